/*
 * Drives a GL context that draws each frame and, when FPGA registers are given, hands the finished
 * frame to the LCD through pages of a mapped Udmabuf and reads the rotary knob. Construction
 * initialises the context, checks and maps the optional buffer, then calls reinit() to clear it
 * and reset and enable the LCD. present() shows the frame, waits for a page to be offered,
 * acknowledges it, reads the frame back as RGB565 into the selected page and pulses frame done.
 * Without registers, the context's input events move a software knob position and button instead.
 */
#include <display/DisplayZephra.h>

#include <display/GlContextEgl.h>
#include <display/readRgb565.h>

#include <diagnostics/UsecTimer.h>
#include <diagnostics/UsecTimerScope.h>
#include <gl/GlApi.h>
#include <gl/glCheck.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>

namespace {

// Knob positions run from 0 to knobRange - 1; the software knob wraps within this range.
constexpr std::int32_t knobRange = 64;

void checkFrameFitsPage(std::int32_t width, std::int32_t height) {
    // Two bytes per pixel, computed in 64 bits so the product cannot overflow before the
    // comparison; 1024 x 768 needs 1572864 bytes.
    std::int64_t const bytes = std::int64_t(width) * height * 2;
    if (width <= 0 || height <= 0 || bytes > DisplayZephra::lcdPageBytes)
        throw std::out_of_range("LCD frame of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels does not fit one LCD page of " +
                                std::to_string(DisplayZephra::lcdPageBytes) + " bytes");
}

} // namespace

// Builds an EGL context from root; the other constructor accepts any GlContextBase.
DisplayZephra::DisplayZephra(FpgaRegisters* registers, std::string const& lcdBufferName, bool fake,
                             SystemRoot const& root)
    : DisplayZephra(std::make_unique<GlContextEgl>(root), registers, lcdBufferName, fake, root) {}

DisplayZephra::DisplayZephra(std::unique_ptr<GlContextBase> context, FpgaRegisters* registers,
                             std::string const& lcdBufferName, bool fake, SystemRoot const& root)
    : registers_(registers), context_(std::move(context)), width_(1024), height_(fake ? 768 : 100),
      hasRegisters_(registers != nullptr) {
    // The context is initialised even without registers, so pollEvents() and present() still work
    // on a context-only display.
    context_->init(width_, height_);
    if (registers_ == nullptr)
        return;
    // An empty buffer name leaves lcdMemory_ null, which skips the read-back in present() and the
    // clearing in reinit().
    if (!lcdBufferName.empty()) {
        // The read-back writes a whole frame into one page.
        checkFrameFitsPage(width_, height_);
        lcdBuffer_ = std::make_unique<Udmabuf>(lcdBufferName, O_RDWR, root);
        if (lcdBuffer_->size() < lcdBufferMinBytes)
            throw std::runtime_error("LCD buffer too small?");
        lcdBuffer_->setSyncDirection(2);
        lcdMemory_ = lcdBuffer_->map();
    }
    // Reached only with registers: zeroes the mapped buffer, then resets and enables the LCD.
    reinit();
}

DisplayZephra::~DisplayZephra() = default;

bool DisplayZephra::pollEvents() {
    bool running = true;
    // Only the quit event clears running, so the result is false once either the context or a quit
    // event ends the run.
    bool const contextRunning = context_->pollEvents(
        [this, &running](GlContextBase::Event event, char, bool state) { onEvent_(event, state, running); });
    return contextRunning && running;
}

void DisplayZephra::onEvent_(GlContextBase::Event event, bool state, bool& running) {
    switch (event) {
    case GlContextBase::Event::quit:
        running = false;
        break;
    case GlContextBase::Event::button:
        softwarePressed_ = state;
        break;
    case GlContextBase::Event::knobDown:
        // Only presses move the knob; adding knobRange - 1 instead of subtracting 1 keeps the
        // modulo non-negative, so 0 steps down to 63.
        if (state)
            softwarePosition_ = (softwarePosition_ + knobRange - 1) % knobRange;
        break;
    case GlContextBase::Event::knobUp:
        if (state)
            softwarePosition_ = (softwarePosition_ + 1) % knobRange;
        break;
    default:
        break;
    }
}

void DisplayZephra::present() {
    present(nullptr, nullptr);
}

void DisplayZephra::present(UsecTimer* handoff, UsecTimer* readback) {
    context_->present();
    if (registers_ == nullptr)
        return;

    // The scope lasts to the end of the function, so the handoff time covers the wait, the
    // acknowledgement, the read-back and the frame-done pulse.
    UsecTimerScope<> handoffScope(handoff);
    // The bit is tested before the time, so a page offered late is still taken.
    auto const waitStart = std::chrono::steady_clock::now();
    // Polls about every microsecond for up to just under 0.2 seconds; when the time runs out the
    // page is acknowledged anyway.
    while (registers_->read(registers_->lcdPageValid) == 0) {
        if (std::chrono::steady_clock::now() - waitStart > std::chrono::nanoseconds(199999999))
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(1));
    }
    registers_->pulse(registers_->lcdPageAck);

    // The first frame is not read back: the page keeps the zeros of reinit().
    if (lcdMemory_ != nullptr && presentedOnce_) {
        std::uint32_t const page = registers_->read(registers_->lcdPageSelect);
        // The device picks the page; the constructor checked that one frame fits in lcdPageBytes,
        // so the read-back stays inside this page.
        std::uint8_t* target = lcdMemory_ + page * lcdPageBytes;
        GLenum error = GL_NO_ERROR;
        {
            UsecTimerScope<> readbackScope(readback);
            // What the frame's drawing left queued is reported first, so that
            // only the read's own error keeps the frame from the LCD.
            glCheck("display_zephra", 154);
            error = readRgb565(width_, height_, target, readbackStaging_);
            reportGlError(error, "display_zephra", 154);
        }
        // A refused read wrote nothing: the page keeps what it held and the
        // device is told of no change.
        if (error == GL_NO_ERROR)
            lcdBuffer_->syncForDevice();
    }
    // Set on the first present with registers, so read-backs start from the second frame.
    presentedOnce_ = true;
    registers_->pulse(registers_->lcdFrameDone);
}

bool DisplayZephra::needsReinit() const {
    // True only with registers and both enable registers reading zero, the opposite of the ones
    // reinit() writes.
    return registers_ != nullptr && registers_->read(registers_->lcdEnableA) == 0 &&
           registers_->read(registers_->lcdEnableB) == 0;
}

void DisplayZephra::reinit() {
    if (lcdMemory_ != nullptr)
        std::memset(lcdMemory_, 0, std::size_t(lcdBuffer_->size()));
    if (registers_ != nullptr) {
        registers_->pulse(registers_->lcdReset);
        registers_->write(registers_->lcdEnableA, 1);
        registers_->write(registers_->lcdEnableB, 1);
    }
}

std::int32_t DisplayZephra::rotaryPosition() const {
    if (registers_ == nullptr)
        return softwarePosition_;
    // The count is reversed: a register count of 0 gives position 63, and 63 gives 0.
    return std::int32_t(knobRange - 1) - std::int32_t(registers_->read(registers_->rotaryCount));
}

bool DisplayZephra::rotaryPressed() const {
    if (registers_ == nullptr)
        return softwarePressed_;
    // The button register reads 0 while the knob is pressed.
    return registers_->read(registers_->rotaryButton) == 0;
}
