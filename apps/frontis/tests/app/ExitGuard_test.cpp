/*
 * Checks that ExitGuard calls its function once when its scope ends, whether normally or through
 * an exception, and that a default guard calls nothing.
 */
#include <app/ExitGuard.h>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ExitGuard, CallsOnceAtTheEndOfItsScopeAlsoWhileUnwinding) {
    int calls = 0;
    {
        ExitGuard guard([&] { ++calls; });
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);

    try {
        ExitGuard guard([&] { ++calls; });
        throw std::runtime_error("unwinding");
    } catch (std::runtime_error const&) {
        EXPECT_EQ(calls, 2);
    }

    { ExitGuard nothing; }
    EXPECT_EQ(calls, 2);
}
