#pragma once

// The FPGA's side of the LCD hand-off, on a thread of its own, over the
// recording register accessor and the LCD buffer's device file: it offers a
// page (page valid, page select), waits for the acknowledgement, withdraws the
// offer, waits for frame done, records the frame the page then holds and
// offers the other page. Frame done without an acknowledgement before it is
// recorded as an error. Its fields are read-only to the program, as on the
// device: a store of the program leaves them as the FPGA set them.
// Construct it after the display (which restarts the LCD); destroy it first.

#include <fpgatest/FakeSystemTree.h>
#include <fpgatest/RecordingRegisterAccessor.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeFpga {
public:
    struct Frame {
        std::uint32_t page;
        std::vector<std::uint16_t> pixels; // the page's first frameBytes, as words
    };

    FakeFpga(fpgatest::RecordingRegisterAccessor& registers, fpgatest::FakeSystemTree const& tree,
             std::string const& lcdBuffer, std::size_t frameBytes);
    ~FakeFpga();
    FakeFpga(FakeFpga const&) = delete;
    FakeFpga& operator=(FakeFpga const&) = delete;

    // Waits until count frames are recorded and the next page is offered.
    bool waitForFrames(std::size_t count) const;
    std::vector<Frame> frames() const;
    std::vector<std::string> errors() const;

private:
    void run_();
    void offer_(bool valid, std::uint32_t page);
    // Waits for a store of the program with bit set, from access index from on.
    bool waitForStore_(std::size_t from, std::uint32_t bit, std::size_t& at);

    fpgatest::RecordingRegisterAccessor& registers_;
    std::string devicePath_;
    fpgatest::FakeSystemTree const& tree_;
    std::size_t frameBytes_;
    std::atomic<bool> stop_{false};

    // The register word is the program's last store with the FPGA's fields
    // put in; both sides rewrite it under this lock, so neither loses the
    // other's bits.
    std::mutex wordMutex_;
    std::uint32_t programWord_ = 0;
    std::uint32_t readOnlyBits_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Frame> frames_;
    std::vector<std::string> errors_;
    bool offered_ = false;
    std::thread thread_;
};
