/*
 * Plays the FPGA side of preview capture against a fake system tree. The constructor builds a UIO
 * device with the default block "80000000.shm", 0x10000 bytes at map 0, and creates FpgaRegisters
 * over a recording accessor. When bufferBytes is nonzero, it also maps the preview udmabuf
 * read-write. The query methods scan the program's recorded stores to the capture word. The device
 * moves change words through deviceRead/deviceWrite, which are not recorded, and write image tiles
 * straight into the mapping.
 */
#include <previewstest/FakePreviewFpga.h>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>

namespace previewstest {

namespace {

// Capture word layout as used here: bits 0 to 7 select a slot one-hot, bit 9 resets, bit 10
// starts, bit 14 flags an error and bits 16 to 19 hold the completion count.
constexpr std::uint32_t kStartBit = 1u << 10;
constexpr std::uint32_t kResetBit = 1u << 9;
constexpr std::uint32_t kErrorBit = 1u << 14;
constexpr std::uint32_t kCountShift = 16;
constexpr std::uint32_t kCountMask = 0xFu << kCountShift;
// A slot holds two tiles; a tile is kTileRows rows of kRowBytes (3072 x 4096), and a row is
// kTileWidth pixels of 2 bytes.
constexpr std::uint64_t kSlotBytes = 25165824;
constexpr std::uint64_t kTileBytes = 12582912;
constexpr int kTileWidth = 2048;
constexpr int kTileRows = 3072;
constexpr std::uint64_t kRowBytes = 4096;

} // namespace

FakePreviewFpga::FakePreviewFpga(std::uint64_t bufferBytes)
    : accessor_(std::make_shared<fpgatest::RecordingRegisterAccessor>()) {
    tree_.addUioDevice();
    registers_ = std::make_unique<FpgaRegisters>("80000000.shm", tree_.root(), accessor_);
    // With no buffer, buffer_ stays unmapped, so writeImage must not be called.
    if (bufferBytes == 0)
        return;
    tree_.addUdmabuf(kBufferName, bufferBytes);
    bufferFd_ = UniqueFd::open(tree_.path(std::string("/dev/") + kBufferName), O_RDWR);
    buffer_ = MemoryMapping(bufferFd_.get(), bufferBytes, PROT_READ | PROT_WRITE, 0);
}

std::vector<int> FakePreviewFpga::requests() const {
    std::vector<int> slots;
    std::uint32_t previous = 0;
    for (auto const& access : accessor_->stores()) {
        if (access.offset != kCaptureWord)
            continue;
        // Counts only rising edges of the start bit, and anything but exactly one select bit gives
        // -1: the stores 0x404, 0x404, 0, 0x401 give slots 2 then 0.
        if ((access.value & kStartBit) && !(previous & kStartBit)) {
            std::uint32_t const select = access.value & 0xFF;
            int slot = 0;
            while (slot < 8 && select != (1u << slot))
                ++slot;
            slots.push_back(slot < 8 ? slot : -1);
        }
        previous = access.value;
    }
    return slots;
}

int FakePreviewFpga::resetPulses() const {
    int pulses = 0;
    // Counts every store with the reset bit set, not edges, so a pulse that sets and then clears
    // the bit counts once.
    for (auto const& access : accessor_->stores())
        if (access.offset == kCaptureWord && (access.value & kResetBit))
            ++pulses;
    return pulses;
}

std::uint32_t FakePreviewFpga::lastCaptureStore() const {
    std::uint32_t last = 0;
    for (auto const& access : accessor_->stores())
        if (access.offset == kCaptureWord)
            last = access.value;
    return last;
}

void FakePreviewFpga::writeImage(int slot, int width, int height,
                                 std::function<std::uint16_t(int x, int y)> const& pixel) {
    std::uint8_t* tile = buffer_.data() + std::uint64_t(slot) * kSlotBytes;
    std::vector<std::uint16_t> row(kTileWidth);
    // The tile pointer moves on one tile per column and then per band from the slot's start: 3000
    // x 2000 fills two tiles, and the second has 952 real pixels and zeros beyond them.
    for (int y0 = 0; y0 < height; y0 += kTileRows) {
        for (int x0 = 0; x0 < width; x0 += kTileWidth) {
            int const n = std::min(kTileWidth, width - x0);
            for (int k = 0; k < std::min(kTileRows, height - y0); ++k) {
                std::fill(row.begin(), row.end(), std::uint16_t(0));
                for (int x = 0; x < n; ++x)
                    row[std::size_t(x)] = pixel(x0 + x, y0 + k);
                // The whole row is copied, so pixels past n come from the zero fill above.
                std::memcpy(tile + std::uint64_t(k) * kRowBytes, row.data(), kRowBytes);
            }
            tile += kTileBytes;
        }
    }
}

void FakePreviewFpga::complete(bool error) {
    std::uint32_t const word = accessor_->deviceRead(kCaptureWord);
    // The count wraps modulo 16, so 15 becomes 0; the old error bit is cleared before the new one
    // is set.
    std::uint32_t const count = ((word >> kCountShift) + 1) & 0xF;
    accessor_->deviceWrite(kCaptureWord, (word & ~(kCountMask | kErrorBit)) | (count << kCountShift) |
                                             (error ? kErrorBit : 0));
}

void FakePreviewFpga::setDoneCount(std::uint32_t count) {
    std::uint32_t const word = accessor_->deviceRead(kCaptureWord);
    accessor_->deviceWrite(kCaptureWord, (word & ~kCountMask) | ((count & 0xF) << kCountShift));
}

void FakePreviewFpga::setDecimation(int slot, std::uint32_t horizontal, std::uint32_t vertical) {
    std::uint32_t const shift = 3 * std::uint32_t(slot);
    std::uint32_t word = accessor_->deviceRead(kDecimationWord) & ~(7u << shift);
    // Each slot has 3 bits, with horizontal in the low two and vertical above them: slot 2 with
    // exponents 3 and 1 sets 0x1C0.
    word |= ((horizontal & 3) | ((vertical & 1) << 2)) << shift;
    accessor_->deviceWrite(kDecimationWord, word);
}

} // namespace previewstest
