/*
 * Checks that TerminalMode turns canonical input and echo off on a terminal while the object lives
 * and puts the original local modes back when it is destroyed, and that a pipe or a descriptor of
 * -1 is left untouched, with active() false.
 */
#include <app/TerminalMode.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

tcflag_t localModes(int fd) {
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    return t.c_lflag;
}

} // namespace

TEST(TerminalMode, ATerminalIsRawWhileTheObjectLivesAndRestoredAfter) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    tcflag_t const before = localModes(slave);
    ASSERT_TRUE(before & ICANON);
    ASSERT_TRUE(before & ECHO);
    {
        TerminalMode mode(slave);
        EXPECT_TRUE(mode.active());
        tcflag_t const raw = localModes(slave);
        EXPECT_FALSE(raw & ICANON);
        EXPECT_FALSE(raw & ECHO);
        // Setting the two cleared flags again must give back the original word exactly, so a
        // change to any other local mode would show as a mismatch.
        EXPECT_EQ(raw | ICANON | ECHO, before); // nothing else changed
    }
    EXPECT_EQ(localModes(slave), before);
    ::close(master);
    ::close(slave);
}

TEST(TerminalMode, AnythingElseIsLeftAlone) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    {
        TerminalMode mode(pipeFds[0]);
        EXPECT_FALSE(mode.active());
    }
    TerminalMode closed(-1);
    EXPECT_FALSE(closed.active());
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}
