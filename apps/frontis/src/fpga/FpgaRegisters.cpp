/*
 * Maps the FPGA's UIO register region, checks that it reaches the last register word used, and
 * builds each field's register pointer and in-place mask from a word offset, a low bit and a
 * width. Every later read, write and pulse goes through the accessor, which is bound to the region
 * once every field exists.
 */
#include <fpga/FpgaRegisters.h>

#include <fpga/MappedRegisterAccessor.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr std::uint32_t previewControl = 0x150;
constexpr std::uint32_t previewDecimation = 0x154;
constexpr std::uint32_t lcdControl = 0x158;
// The region must reach the end of the highest word used: 0x158 + 4 = 0x15C, which is 348 bytes.
constexpr std::int64_t regionBytesNeeded = lcdControl + 4;

std::uint8_t* mapRegion(UioDevice& uio) {
    std::uint8_t* base = uio.map();
    // The size is checked after mapping; a region of 0x100 bytes throws, because 256 < 348.
    if (uio.size() < regionBytesNeeded)
        throw std::runtime_error("FPGA register region of '" + uio.devicePath() + "' holds " +
                                 std::to_string(uio.size()) + " bytes, the registers need " +
                                 std::to_string(regionBytesNeeded));
    return base;
}

} // namespace

// Members start in declaration order, with uio_, base_ and accessor_ before the fields, so field_
// already sees the mapped base_.
FpgaRegisters::FpgaRegisters(char const* device, SystemRoot const& root,
                             std::shared_ptr<RegisterAccessor> accessor)
    : uio_(std::make_unique<UioDevice>(device, root)), base_(mapRegion(*uio_)),
      accessor_(accessor ? std::move(accessor) : std::make_shared<MappedRegisterAccessor>()),
      lcdBit0(field_(lcdControl, 0, 1)), lcdEnableA(field_(lcdControl, 1, 1)),
      lcdEnableB(field_(lcdControl, 2, 1)), lcdPageAck(field_(lcdControl, 3, 1)),
      lcdFrameDone(field_(lcdControl, 4, 1)), lcdPageValid(field_(lcdControl, 5, 1)),
      lcdPageSelect(field_(lcdControl, 6, 1)), lcdReset(field_(lcdControl, 9, 1)),
      rotaryButton(field_(lcdControl, 10, 1)), rotaryCount(field_(lcdControl, 11, 6)),

      previewSlotSelect(field_(previewControl, 0, 8)), previewEnable(field_(previewControl, 8, 1)),
      previewReset(field_(previewControl, 9, 1)), previewStart(field_(previewControl, 10, 1)),
      previewBits11to13(field_(previewControl, 11, 3)), previewError(field_(previewControl, 14, 1)),
      previewRequest(field_(previewControl, 15, 1)), previewDoneCount(field_(previewControl, 16, 4)),

      previewHDecimation0(field_(previewDecimation, 0, 2)),
      previewHDecimation1(field_(previewDecimation, 3, 2)),
      previewHDecimation2(field_(previewDecimation, 6, 2)),
      previewHDecimation3(field_(previewDecimation, 9, 2)),
      previewHDecimation4(field_(previewDecimation, 12, 2)),
      previewHDecimation5(field_(previewDecimation, 15, 2)),
      previewHDecimation6(field_(previewDecimation, 18, 2)),
      previewHDecimation7(field_(previewDecimation, 21, 2)),
      previewVDecimation0(field_(previewDecimation, 2, 1)),
      previewVDecimation1(field_(previewDecimation, 5, 1)),
      previewVDecimation2(field_(previewDecimation, 8, 1)),
      previewVDecimation3(field_(previewDecimation, 11, 1)),
      previewVDecimation4(field_(previewDecimation, 14, 1)),
      previewVDecimation5(field_(previewDecimation, 17, 1)),
      previewVDecimation6(field_(previewDecimation, 20, 1)),
      previewVDecimation7(field_(previewDecimation, 23, 1)) {
    // Called last, after every field has been built, and before any access through the accessor.
    accessor_->bind(base_, std::size_t(uio_->size()));
}

RegisterField FpgaRegisters::field_(std::uint32_t offset, std::uint32_t lowBit, std::uint32_t width) const {
    // The mask is width ones shifted to lowBit: width 6 at bit 11 gives (1 << 6) - 1 = 0x3F, then
    // 0x3F << 11 = 0x1F800.
    return {reinterpret_cast<volatile std::uint32_t*>(base_ + offset), lowBit,
            ((1u << width) - 1u) << lowBit};
}

std::uint32_t FpgaRegisters::read(RegisterField const& field) const {
    // Example, rotaryCount from a register holding 0x0000F800: 0xF800 & 0x1F800 = 0xF800, and
    // 0xF800 >> 11 = 31.
    return (accessor_->load(field.reg) & field.mask) >> field.shift;
}

void FpgaRegisters::write(RegisterField const& field, std::uint32_t value) {
    std::uint32_t const old = accessor_->load(field.reg);
    // The value is shifted and then masked, so bits wider than the field are dropped: writing 5 to
    // the 1-bit field at bit 3 gives (5 << 3) & 0x8 = 0x8.
    accessor_->store(field.reg, (old & ~field.mask) | ((value << field.shift) & field.mask));
}

void FpgaRegisters::pulse(RegisterField const& field) {
    write(field, 1);
    // The register is loaded again instead of reusing the value just stored, so bits that changed
    // between the two stores are kept in the clearing store.
    accessor_->store(field.reg, accessor_->load(field.reg) & ~field.mask);
}
