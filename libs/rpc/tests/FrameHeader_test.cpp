/*
 * Checks the frame header codec. writeFrameHeader writes a start byte followed by the body length
 * as LEB128: seven bits per byte, with the high bit set on every byte but the last.
 * readFrameHeader parses that back from a cursor and a count of available bytes. A successful read
 * moves the cursor past the header and lowers the count by the same amount. An incomplete header
 * leaves both untouched and returns kFrameNeedMoreBytes, while a wrong start byte or an over-long
 * length throws std::runtime_error.
 */
#include <rpc/FrameHeader.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Bytes = std::vector<uint8_t>;

// Worked for 300: its low seven bits are 0x2C, written as 0xAC with the continuation bit, and 300
// >> 7 = 2 follows as the last byte. The all-ones length needs ten bytes, nine full ones and a
// final 0x01 for its top bit.
TEST(FrameHeader, WritesLeb128Lengths) {
    struct Case {
        uint64_t length;
        Bytes expected;
    } const cases[] = {
        {0, {0x01, 0x00}},
        {127, {0x01, 0x7F}},
        {128, {0x01, 0x80, 0x01}},
        {300, {0x01, 0xAC, 0x02}},
        {16384, {0x01, 0x80, 0x80, 0x01}},
        {~uint64_t(0), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    Bytes out{0xAA, 0xBB}; // replaced, not appended to
    for (auto const& c : cases) {
        writeFrameHeader(out, c.length, kFramePlain);
        EXPECT_EQ(out, c.expected) << c.length;
    }
}

// The fourth case, 2^35 - 1, is the largest length five length bytes hold. The trailing 0xEE in
// the first case stays unread, so only the header counts as consumed. The start byte comes back
// through the optional third argument, and 0x0E is accepted here as well as 0x01.
TEST(FrameHeader, ReadsLengthsAndAdvances) {
    struct Case {
        Bytes input;
        uint64_t length;
        std::size_t consumed;
        uint8_t start;
    } const cases[] = {
        {{0x01, 0x7F, 0xEE}, 127, 2, 0x01},
        {{0x0E, 0xAC, 0x02}, 300, 3, 0x0E},
        {{0x01, 0x80, 0x80, 0x80, 0x80, 0x01}, 268435456, 6, 0x01},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 34359738367ull, 6, 0x01},
    };
    for (auto const& c : cases) {
        uint8_t const* cursor = c.input.data();
        std::size_t available = c.input.size();
        uint8_t start = 0;
        EXPECT_EQ(readFrameHeader(cursor, available, &start), c.length);
        EXPECT_EQ(cursor - c.input.data(), std::ptrdiff_t(c.consumed));
        EXPECT_EQ(available, c.input.size() - c.consumed);
        EXPECT_EQ(start, c.start);
    }
}

// Each input stops inside the header: empty, start byte only, or with continuation bits still set.
// The reader must then leave the cursor where it was, so a later call can retry from the same
// start once more bytes have come.
TEST(FrameHeader, IncompleteHeaderConsumesNothing) {
    for (Bytes const& input : {Bytes{}, Bytes{0x01}, Bytes{0x01, 0x80}, Bytes{0x01, 0xFF, 0xFF, 0xFF}}) {
        uint8_t const* cursor = input.data();
        std::size_t available = input.size();
        EXPECT_EQ(readFrameHeader(cursor, available), kFrameNeedMoreBytes);
        EXPECT_EQ(cursor, input.data());
        EXPECT_EQ(available, input.size());
    }
}

// The error for a bad start byte shows the received byte in lowercase hex. Five length bytes that
// all carry the continuation bit are refused at once, before any sixth byte is looked at.
TEST(FrameHeader, FramingErrors) {
    struct Case {
        Bytes input;
        char const* what;
    } const cases[] = {
        {{0x02, 0x00}, "SOF Expected got 0x02"},
        {{'{', 0x00}, "SOF Expected got 0x7b"},
        {{0x01, 0x80, 0x80, 0x80, 0x80, 0x80}, "Message length is too long!"},
    };
    for (auto const& c : cases) {
        uint8_t const* cursor = c.input.data();
        std::size_t available = c.input.size();
        try {
            readFrameHeader(cursor, available);
            ADD_FAILURE() << c.what;
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}
