/*
 * Plays the FPGA side of the LCD page hand-off over the recorded register accesses. A store hook
 * keeps the program's last LCD word and puts the FPGA-owned bits back into it. A thread started in
 * the constructor loops through the hand-off: offer, wait for the acknowledge, withdraw the offer,
 * wait for frame done, read the page and offer the other page. Frames and errors are appended
 * under mutex_ and announced on changed_.
 */
#include "FakeFpga.h"

#include <chrono>
#include <cstring>

namespace {

constexpr std::uint32_t lcdRegister = 0x158;
constexpr std::uint32_t pageAck = 1u << 3;
constexpr std::uint32_t frameDone = 1u << 4;
constexpr std::uint32_t pageValid = 1u << 5;
constexpr std::uint32_t pageSelect = 1u << 6;
constexpr std::uint32_t readOnlyMask = pageValid | pageSelect;
constexpr std::uint32_t pageBytes = 0x100000;

} // namespace

FakeFpga::FakeFpga(fpgatest::RecordingRegisterAccessor& registers, fpgatest::FakeSystemTree const& tree,
                   std::string const& lcdBuffer, std::size_t frameBytes)
    : registers_(registers), devicePath_("/dev/" + lcdBuffer), tree_(tree), frameBytes_(frameBytes),
      programWord_(registers.deviceRead(lcdRegister)) {
    registers_.setStoreHook([this](std::uint32_t offset, std::uint32_t value) {
        if (offset != lcdRegister)
            return;
        std::lock_guard<std::mutex> lock(wordMutex_);
        programWord_ = value;
        // The read-only bits are cleared from the program's word before the FPGA's are ORed in, so
        // a store of 0x40 cannot set pageSelect.
        registers_.deviceWrite(offset, (programWord_ & ~readOnlyMask) | readOnlyBits_);
    });
    thread_ = std::thread([this] { run_(); });
}

FakeFpga::~FakeFpga() {
    // The thread notices stop_ within one 20 ms wait and is joined before the hook is removed.
    stop_ = true;
    thread_.join();
    registers_.setStoreHook(nullptr);
}

void FakeFpga::offer_(bool valid, std::uint32_t page) {
    std::lock_guard<std::mutex> lock(wordMutex_);
    readOnlyBits_ = (valid ? pageValid : 0) | (page != 0 ? pageSelect : 0);
    registers_.deviceWrite(lcdRegister, (programWord_ & ~readOnlyMask) | readOnlyBits_);
}

bool FakeFpga::waitForStore_(std::size_t from, std::uint32_t bit, std::size_t& at) {
    using Access = fpgatest::RecordingRegisterAccessor::Access;
    using Kind = fpgatest::RecordingRegisterAccessor::Kind;
    while (!stop_) {
        bool const found = registers_.waitFor(
            [&](std::vector<Access> const& accesses) {
                for (std::size_t i = from; i < accesses.size(); ++i) {
                    Access const& a = accesses[i];
                    if (a.kind == Kind::store && a.offset == lcdRegister && (a.value & bit) != 0) {
                        at = i;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::milliseconds(20));
        if (found)
            return true;
    }
    return false;
}

void FakeFpga::run_() {
    std::uint32_t page = 0;
    // Accesses made before the thread started are ignored.
    std::size_t from = registers_.accesses().size();
    offer_(true, page);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        offered_ = true;
    }
    changed_.notify_all();
    while (!stop_) {
        std::size_t ackAt = 0, doneAt = 0;
        // Either bit ends the wait, so a frame done without an acknowledge is caught and recorded,
        // and the loop goes on anyway.
        if (!waitForStore_(from, pageAck | frameDone, ackAt))
            return;
        if ((registers_.accesses()[ackAt].value & pageAck) == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back("frame done before the page was acknowledged");
        }
        offer_(false, page);
        if (!waitForStore_(ackAt + 1, frameDone, doneAt))
            return;
        // Page 1 is read from offset 0x100000. Halving the byte count drops an odd last byte.
        std::string const bytes = tree_.readBytes(devicePath_, std::uint64_t(page) * pageBytes, frameBytes_);
        Frame frame{page, std::vector<std::uint16_t>(bytes.size() / 2)};
        std::memcpy(frame.pixels.data(), bytes.data(), frame.pixels.size() * 2);
        from = doneAt + 1;
        page ^= 1;
        offer_(true, page);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(std::move(frame));
        }
        changed_.notify_all();
    }
}

bool FakeFpga::waitForFrames(std::size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // offered_ makes even a count of 0 wait for the first offer; the result is false after 30
    // seconds.
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return offered_ && frames_.size() >= count; });
}

std::vector<FakeFpga::Frame> FakeFpga::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<std::string> FakeFpga::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}
