#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frame of the server link: a start byte (0x01 plain, 0x0E encrypted body), the
// body length as unsigned LEB128 (at most 5 bytes on input), then the body.
constexpr uint8_t kFramePlain = 0x01;
constexpr uint8_t kFrameEncrypted = 0x0E;
constexpr uint64_t kFrameNeedMoreBytes = ~uint64_t(0);

// Replaces `out` with the start byte and the full 64-bit length.
void writeFrameHeader(std::vector<uint8_t>& out, uint64_t bodyLength, uint8_t startByte);

// Reads a header at `cursor`. On success advances cursor/available past it,
// stores the start byte when asked and returns the body length. Returns
// kFrameNeedMoreBytes, consuming nothing, when the header is incomplete.
// Throws std::runtime_error for a wrong start byte or more than 5 length bytes.
uint64_t readFrameHeader(uint8_t const*& cursor, std::size_t& available, uint8_t* startByte = nullptr);
