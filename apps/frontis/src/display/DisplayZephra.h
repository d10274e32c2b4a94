#pragma once

#include <display/DisplayBase.h>
#include <display/GlContextBase.h>
#include <fpga/FpgaRegisters.h>
#include <fpga/SystemRoot.h>
#include <fpga/Udmabuf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class UsecTimer;

// The front panel's display: owns the GL context every frame is drawn with
// and, when the FPGA's register block is there, hands each finished frame to
// the FPGA that drives the LCD. After the GL present it waits (at most about
// 200 ms) for the FPGA to offer one of the two 1 MiB pages of the LCD buffer,
// acknowledges it, reads the frame back into that page as RGB565 (from the
// second present on), flushes the buffer to the device and signals frame done.
// The knob comes from the LCD register fields, or without registers from the
// context's input events.
//
// Owned uniquely by main; main thread only (the GL thread, and the only one
// that touches the registers), construction and destruction included.
// Destruction unmaps and closes the LCD buffer, then destroys the context; the
// register map is not touched.
class DisplayZephra : public DisplayBase {
public:
    static constexpr std::int64_t lcdPageBytes = 0x100000;
    static constexpr std::int64_t lcdBufferMinBytes = 2 * lcdPageBytes;

    // registers: the FPGA register block, or null without the FPGA; not owned,
    // and it must outlive the display. lcdBufferName: the udmabuf under root
    // that holds the LCD pages ("udmabuf_lcd"); empty for a handshake without
    // read-back. fake: the off-screen frame is 1024 x 768 instead of 1024 x 100.
    // Creates and initialises a GlContextEgl under root (loadGlLibraries()
    // must have run), then, with registers, opens and maps the LCD buffer and
    // restarts the LCD (reinit()).
    // Throws what the context's init throws, std::out_of_range when a frame of
    // the context's size would not fit one LCD page, std::runtime_error "LCD
    // buffer too small?" for a buffer below 2 MiB or of unknown size, and the
    // std::runtime_error of Udmabuf when the buffer cannot be opened or mapped.
    DisplayZephra(FpgaRegisters* registers, std::string const& lcdBufferName, bool fake,
                  SystemRoot const& root = SystemRoot());

    // The same on a given context, which is initialised here (tests).
    DisplayZephra(std::unique_ptr<GlContextBase> context, FpgaRegisters* registers,
                  std::string const& lcdBufferName, bool fake, SystemRoot const& root = SystemRoot());

    ~DisplayZephra() override;
    DisplayZephra(DisplayZephra const&) = delete;
    DisplayZephra& operator=(DisplayZephra const&) = delete;

    // Hands the context's events to the knob state: quit ends the program,
    // button sets the pressed state, knob steps move the position modulo 64.
    // False when this call saw a quit event or the context returned false.
    bool pollEvents() override;

    // present(nullptr, nullptr).
    void present() override;

    // Presents the GL frame and, with registers, does the LCD hand-off;
    // handoff (may be null) receives the time of the whole hand-off, readback
    // (may be null) that of the read-back. A page never offered ends the wait
    // after 200 ms without a report and the hand-off goes on. Throws what the
    // context's present throws, before any register access. GL errors of the
    // read-back go to standard error; a read GL refuses leaves the page as it
    // was (the LCD gets no new frame this time) and the handshake goes on.
    void present(UsecTimer* handoff, UsecTimer* readback);

    // True when there are registers and both LCD enables read 0.
    bool needsReinit() const;

    // Clears the whole LCD buffer and, with registers, resets the LCD output
    // and enables it again.
    void reinit();

    // 0 to 63: 63 minus the register's knob count, or the position kept from
    // the context's events.
    std::int32_t rotaryPosition() const;
    // With registers, true while the button field reads 0; else the state
    // kept from the context's events.
    bool rotaryPressed() const;

    // The frame size, as the context set it.
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    // True with a register map: the canvas then draws upside down, so that
    // the read-back's first row is the picture's top row.
    bool hasRegisters() const { return hasRegisters_; }

private:
    void onEvent_(GlContextBase::Event event, bool state, bool& running);

    FpgaRegisters* registers_;
    std::unique_ptr<GlContextBase> context_;
    std::unique_ptr<Udmabuf> lcdBuffer_;
    std::uint8_t* lcdMemory_ = nullptr;
    bool presentedOnce_ = false;
    std::int32_t width_;
    std::int32_t height_;
    bool hasRegisters_;
    std::int32_t softwarePosition_ = 0;
    bool softwarePressed_ = false;
    std::vector<std::uint8_t> readbackStaging_;
};
