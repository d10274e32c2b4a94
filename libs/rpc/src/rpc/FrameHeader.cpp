/*
 * Writes and reads the frame header: a start byte, then the body length in 7-bit groups, lowest
 * group first, where a set top bit means another byte follows.
 */
#include <rpc/FrameHeader.h>

#include <cstdio>
#include <stdexcept>

void writeFrameHeader(std::vector<uint8_t>& out, uint64_t length, uint8_t startByte) {
    out.clear();
    out.push_back(startByte);
    // For a length of 300 (0x12C) this writes 0xAC and then 0x02; any length under 128 takes one
    // byte.
    while (length >= 0x80) {
        out.push_back(static_cast<uint8_t>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    out.push_back(static_cast<uint8_t>(length));
}

uint64_t readFrameHeader(uint8_t const*& cursor, std::size_t& available, uint8_t* startByte) {
    if (available == 0)
        return kFrameNeedMoreBytes;
    uint8_t const start = cursor[0];
    if (start != kFramePlain && start != kFrameEncrypted) {
        char text[32];
        std::snprintf(text, sizeof text, "SOF Expected got 0x%02x", int(start));
        throw std::runtime_error(text);
    }
    uint64_t length = 0;
    // Reading 0xAC and then 0x02 gives 44 + (2 << 7) = 300 and advances the cursor by 3 bytes,
    // start byte included; until the last length byte has arrived, nothing is consumed.
    for (std::size_t i = 0; i < 5; ++i) {
        if (1 + i >= available)
            return kFrameNeedMoreBytes;
        uint8_t const b = cursor[1 + i];
        length |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            if (startByte)
                *startByte = start;
            cursor += 2 + i;
            available -= 2 + i;
            return length;
        }
    }
    throw std::runtime_error("Message length is too long!");
}
