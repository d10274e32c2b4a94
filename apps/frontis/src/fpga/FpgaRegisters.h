#pragma once

#include <fpga/RegisterAccessor.h>
#include <fpga/RegisterField.h>
#include <fpga/SystemRoot.h>
#include <fpga/UioDevice.h>

#include <cstdint>
#include <memory>

// The FPGA's control registers: the memory region of the platform device's UIO
// device, mapped read-write at creation, and a descriptor for every register
// field the program uses. Register words (offsets into the region):
// 0x150 preview capture control and status, 0x154 preview decimation per slot,
// 0x158 LCD hand-off, LCD control and front-panel knob.
//
// Owned uniquely; destroying it unmaps the region. Main thread only: there is
// no lock, and a write or pulse is a read-modify-write of the whole register,
// not atomic with respect to the FPGA. Every read loads the register afresh.
class FpgaRegisters {
public:
    // Maps the UIO region of device under root (see UioDevice, whose
    // std::runtime_error propagates). A region too small for the last register
    // word used (0x158 + 4 bytes) throws std::runtime_error. Every access goes
    // through accessor; without one, volatile loads and stores on the mapping.
    explicit FpgaRegisters(char const* device, SystemRoot const& root = SystemRoot(),
                           std::shared_ptr<RegisterAccessor> accessor = nullptr);
    FpgaRegisters(FpgaRegisters const&) = delete;
    FpgaRegisters& operator=(FpgaRegisters const&) = delete;

    // (register & mask) >> shift.
    std::uint32_t read(RegisterField const& field) const;
    // Loads the register and stores it with the field replaced by value, which
    // is masked to the field's width; the other bits keep the value loaded.
    void write(RegisterField const& field, std::uint32_t value);
    // Writes 1 into the field, then loads the register again and stores it with
    // the field cleared; no delay between the two stores.
    void pulse(RegisterField const& field);

    // Start of the mapped register region.
    std::uint8_t* base() const { return base_; }

private:
    RegisterField field_(std::uint32_t offset, std::uint32_t lowBit, std::uint32_t width) const;

    std::unique_ptr<UioDevice> uio_;
    std::uint8_t* base_;
    std::shared_ptr<RegisterAccessor> accessor_;

public:
    // Register 0x158, by rising bit.
    RegisterField const lcdBit0;       // bit 0, unused
    RegisterField const lcdEnableA;    // bit 1, write/read: LCD output enable
    RegisterField const lcdEnableB;    // bit 2, write/read: second LCD output enable
    RegisterField const lcdPageAck;    // bit 3, pulse: acknowledges the offered page
    RegisterField const lcdFrameDone;  // bit 4, pulse: frame written to the page
    RegisterField const lcdPageValid;  // bit 5, read: a page is offered
    RegisterField const lcdPageSelect; // bit 6, read: which 1 MiB page to write
    RegisterField const lcdReset;      // bit 9, pulse: resets the LCD output
    RegisterField const rotaryButton;  // bit 10, read: 0 while pressed
    RegisterField const rotaryCount;   // bits 11-16, read: position is 63 minus this

    // Register 0x150, by rising bit.
    RegisterField const previewSlotSelect; // bits 0-7, write: one-hot slot of the next capture
    RegisterField const previewEnable;     // bit 8, write: capture enabled
    RegisterField const previewReset;      // bit 9, pulse: resets the capture
    RegisterField const previewStart;      // bit 10, pulse: starts the selected capture
    RegisterField const previewBits11to13; // bits 11-13, unused
    RegisterField const previewError;      // bit 14, read: the capture failed
    RegisterField const previewRequest;    // bit 15, pulse: before each capture request
    RegisterField const previewDoneCount;  // bits 16-19, read: completion counter

    // Register 0x154: slot s holds bits 3s to 3s+2, the low two the horizontal
    // decimation exponent, the top one the vertical.
    RegisterField const previewHDecimation0;
    RegisterField const previewHDecimation1;
    RegisterField const previewHDecimation2;
    RegisterField const previewHDecimation3;
    RegisterField const previewHDecimation4;
    RegisterField const previewHDecimation5;
    RegisterField const previewHDecimation6;
    RegisterField const previewHDecimation7;
    RegisterField const previewVDecimation0;
    RegisterField const previewVDecimation1;
    RegisterField const previewVDecimation2;
    RegisterField const previewVDecimation3;
    RegisterField const previewVDecimation4;
    RegisterField const previewVDecimation5;
    RegisterField const previewVDecimation6;
    RegisterField const previewVDecimation7;
};
