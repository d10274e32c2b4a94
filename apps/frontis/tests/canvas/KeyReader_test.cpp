#include <canvas/KeyReader.h>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

class KeyReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds), 0); }
    void TearDown() override {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    void closeWriter() {
        close(fds[1]);
        fds[1] = -1;
    }
    void type(std::string const& bytes) {
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int fds[2] = {-1, -1};
};

TEST_F(KeyReaderTest, HandsOutWaitingBytesOneByOneWithoutWaiting) {
    KeyReader keys(fds[0]);
    EXPECT_EQ(keys.next(), -1);
    type("a\xff\n");
    EXPECT_EQ(keys.next(), 'a');
    EXPECT_EQ(keys.next(), 0xff);
    EXPECT_EQ(keys.next(), '\n');
    EXPECT_EQ(keys.next(), -1);
    EXPECT_TRUE(keys.open());
}

TEST_F(KeyReaderTest, EndOfInputClosesTheReaderForGood) {
    KeyReader keys(fds[0]);
    type("x");
    closeWriter();
    // Bytes written before the end still come.
    EXPECT_EQ(keys.next(), 'x');
    EXPECT_EQ(keys.next(), -1);
    EXPECT_FALSE(keys.open());
    // Closed, it no longer looks at the descriptor, which would report its end on every poll.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(keys.next(), -1);
}

} // namespace
