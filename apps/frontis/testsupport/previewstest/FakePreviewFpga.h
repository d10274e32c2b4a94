#pragma once

// The FPGA's side of the preview capture for tests and benchmarks, played
// from the test's own thread between two PreviewsZephra::update calls: a
// stand-in system tree with the register block and the preview buffer
// "udmabuf_previews", the register map over a recording accessor, and the
// device's moves (images written into a slot's tiles, the completion counter,
// the error bit, the decimation exponents). Not thread-safe.

#include <fpga/FpgaRegisters.h>
#include <fpga/MemoryMapping.h>
#include <fpga/UniqueFd.h>
#include <fpgatest/FakeSystemTree.h>
#include <fpgatest/RecordingRegisterAccessor.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace previewstest {

class FakePreviewFpga {
public:
    static constexpr char const* kBufferName = "udmabuf_previews";

    // bufferBytes: the size of the preview buffer; 0 makes none.
    explicit FakePreviewFpga(std::uint64_t bufferBytes = 176160768);

    FpgaRegisters* registers() { return registers_.get(); }
    SystemRoot const& root() const { return tree_.root(); }
    fpgatest::FakeSystemTree const& tree() const { return tree_; }
    fpgatest::RecordingRegisterAccessor& accessor() { return *accessor_; }

    // The slots the program has started captures of, in order.
    std::vector<int> requests() const;
    // Stores of the program with the capture-reset bit set.
    int resetPulses() const;
    // The program's last store to the capture register.
    std::uint32_t lastCaptureStore() const;
    // Forgets the program's accesses so far.
    void clearAccesses() { accessor_->clearAccesses(); }

    // Lays an image of width x height pixels out in slot's region as the FPGA
    // does: tiles of 2048 x 3072 pixels with rows of 4096 bytes, band after
    // band and column after column. Pixels beyond a tile's width are zero.
    void writeImage(int slot, int width, int height, std::function<std::uint16_t(int x, int y)> const& pixel);
    // The completion counter moves on by one (from 15 to 0), with the error bit as given.
    void complete(bool error = false);
    void setDoneCount(std::uint32_t count);
    // Slot's horizontal (0 to 3) and vertical (0 or 1) decimation exponents.
    void setDecimation(int slot, std::uint32_t horizontal, std::uint32_t vertical);

    static constexpr std::uint32_t kCaptureWord = 0x150;
    static constexpr std::uint32_t kDecimationWord = 0x154;

private:
    fpgatest::FakeSystemTree tree_;
    std::shared_ptr<fpgatest::RecordingRegisterAccessor> accessor_;
    std::unique_ptr<FpgaRegisters> registers_;
    UniqueFd bufferFd_;
    MemoryMapping buffer_; // writable view of the preview buffer's device file
};

} // namespace previewstest
