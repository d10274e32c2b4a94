/*
 * Checks FpgaRegisters against a hand-written table of its 34 fields: each field's register
 * address, shift and mask, and that read, write and pulse change only that field's bits. The
 * fixture builds the registers over a fake system tree with a UIO device and a
 * RecordingRegisterAccessor. Tests preload register words with deviceWrite, read them back with
 * deviceRead, and compare the exact sequence of loads and stores. The later tests use the device
 * accessor on a mapped file, check the smallest region accepted, and check the error when the
 * device directory is missing.
 */
#include <fpga/FpgaRegisters.h>

#include <fpgatest/FakeSystemTree.h>
#include <fpgatest/RecordingRegisterAccessor.h>
#include <fpgatest/errorOf.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fpgatest::errorOf;
using fpgatest::RecordingRegisterAccessor;
using Access = RecordingRegisterAccessor::Access;
using Kind = RecordingRegisterAccessor::Kind;

struct FieldCase {
    char const* name;
    // A pointer to member, so one loop can reach every field of the fixture's object. The mask is
    // the field's bits in place: rotaryCount, shifted 11 with mask 0x1F800, is six bits wide. At
    // 0x154 the fields interleave, with a 2-bit H field and a 1-bit V field in each 3-bit step.
    RegisterField const FpgaRegisters::*field;
    std::uint32_t offset;
    std::uint32_t shift;
    std::uint32_t mask;
};

// The register layout as the FPGA defines it, written out by hand.
FieldCase const fields[] = {
    {"lcdBit0", &FpgaRegisters::lcdBit0, 0x158, 0, 0x1},
    {"lcdEnableA", &FpgaRegisters::lcdEnableA, 0x158, 1, 0x2},
    {"lcdEnableB", &FpgaRegisters::lcdEnableB, 0x158, 2, 0x4},
    {"lcdPageAck", &FpgaRegisters::lcdPageAck, 0x158, 3, 0x8},
    {"lcdFrameDone", &FpgaRegisters::lcdFrameDone, 0x158, 4, 0x10},
    {"lcdPageValid", &FpgaRegisters::lcdPageValid, 0x158, 5, 0x20},
    {"lcdPageSelect", &FpgaRegisters::lcdPageSelect, 0x158, 6, 0x40},
    {"lcdReset", &FpgaRegisters::lcdReset, 0x158, 9, 0x200},
    {"rotaryButton", &FpgaRegisters::rotaryButton, 0x158, 10, 0x400},
    {"rotaryCount", &FpgaRegisters::rotaryCount, 0x158, 11, 0x1F800},
    {"previewSlotSelect", &FpgaRegisters::previewSlotSelect, 0x150, 0, 0xFF},
    {"previewEnable", &FpgaRegisters::previewEnable, 0x150, 8, 0x100},
    {"previewReset", &FpgaRegisters::previewReset, 0x150, 9, 0x200},
    {"previewStart", &FpgaRegisters::previewStart, 0x150, 10, 0x400},
    {"previewBits11to13", &FpgaRegisters::previewBits11to13, 0x150, 11, 0x3800},
    {"previewError", &FpgaRegisters::previewError, 0x150, 14, 0x4000},
    {"previewRequest", &FpgaRegisters::previewRequest, 0x150, 15, 0x8000},
    {"previewDoneCount", &FpgaRegisters::previewDoneCount, 0x150, 16, 0xF0000},
    {"previewHDecimation0", &FpgaRegisters::previewHDecimation0, 0x154, 0, 0x3},
    {"previewHDecimation1", &FpgaRegisters::previewHDecimation1, 0x154, 3, 0x18},
    {"previewHDecimation2", &FpgaRegisters::previewHDecimation2, 0x154, 6, 0xC0},
    {"previewHDecimation3", &FpgaRegisters::previewHDecimation3, 0x154, 9, 0x600},
    {"previewHDecimation4", &FpgaRegisters::previewHDecimation4, 0x154, 12, 0x3000},
    {"previewHDecimation5", &FpgaRegisters::previewHDecimation5, 0x154, 15, 0x18000},
    {"previewHDecimation6", &FpgaRegisters::previewHDecimation6, 0x154, 18, 0xC0000},
    {"previewHDecimation7", &FpgaRegisters::previewHDecimation7, 0x154, 21, 0x600000},
    {"previewVDecimation0", &FpgaRegisters::previewVDecimation0, 0x154, 2, 0x4},
    {"previewVDecimation1", &FpgaRegisters::previewVDecimation1, 0x154, 5, 0x20},
    {"previewVDecimation2", &FpgaRegisters::previewVDecimation2, 0x154, 8, 0x100},
    {"previewVDecimation3", &FpgaRegisters::previewVDecimation3, 0x154, 11, 0x800},
    {"previewVDecimation4", &FpgaRegisters::previewVDecimation4, 0x154, 14, 0x4000},
    {"previewVDecimation5", &FpgaRegisters::previewVDecimation5, 0x154, 17, 0x20000},
    {"previewVDecimation6", &FpgaRegisters::previewVDecimation6, 0x154, 20, 0x100000},
    {"previewVDecimation7", &FpgaRegisters::previewVDecimation7, 0x154, 23, 0x800000},
};

// A register word with bits on both sides of every field.
constexpr std::uint32_t pattern = 0xA5C3965Au;

// Builds an expected accessor record of kind, register offset and value.
Access load(std::uint32_t offset, std::uint32_t value) {
    return {Kind::load, offset, value};
}
Access store(std::uint32_t offset, std::uint32_t value) {
    return {Kind::store, offset, value};
}

// Lays out four bytes low first, the form compared against the fake device file: 0x20 becomes 0x20
// followed by three zero bytes.
std::string littleEndian(std::uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

class FpgaRegistersTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.addUioDevice();
        registers = std::make_unique<FpgaRegisters>("80000000.shm", tree.root(), recorder);
    }

    fpgatest::FakeSystemTree tree;
    // Shared, so the test can still inspect and drive the accessor after handing it to
    // FpgaRegisters.
    std::shared_ptr<RecordingRegisterAccessor> recorder = std::make_shared<RecordingRegisterAccessor>();
    std::unique_ptr<FpgaRegisters> registers;
};

TEST_F(FpgaRegistersTest, DescriptorsMatchTheRegisterLayout) {
    // Keeps the table at exactly 34 rows, so a lost or added row fails here.
    ASSERT_EQ(sizeof fields / sizeof fields[0], 34u);
    for (FieldCase const& c : fields) {
        RegisterField const& f = (*registers).*c.field;
        // The field's register pointer must equal the mapping base plus the table offset.
        EXPECT_EQ(reinterpret_cast<std::uint8_t volatile*>(f.reg), registers->base() + c.offset) << c.name;
        EXPECT_EQ(f.shift, c.shift) << c.name;
        EXPECT_EQ(f.mask, c.mask) << c.name;
    }
}

// Three words are used per field: the pattern gives its masked, shifted bits; the mask alone gives
// all ones of its width (63 for rotaryCount); the complement gives 0. Each read must be a single
// load with no store.
TEST_F(FpgaRegistersTest, ReadTakesOnlyTheFieldsBits) {
    for (FieldCase const& c : fields) {
        RegisterField const& f = (*registers).*c.field;
        recorder->clearAccesses();
        recorder->deviceWrite(c.offset, pattern);
        EXPECT_EQ(registers->read(f), (pattern & c.mask) >> c.shift) << c.name;
        recorder->deviceWrite(c.offset, c.mask);
        EXPECT_EQ(registers->read(f), c.mask >> c.shift) << c.name;
        recorder->deviceWrite(c.offset, ~c.mask);
        EXPECT_EQ(registers->read(f), 0u) << c.name;
        EXPECT_EQ(recorder->accesses(), (std::vector<Access>{load(c.offset, pattern), load(c.offset, c.mask),
                                                             load(c.offset, ~c.mask)}))
            << c.name;
    }
}

// Each write is one load followed by one store with only the field's bits replaced. Writing
// 0xFFFFFFFF sets just the field, so the neighbouring bits keep the pattern.
TEST_F(FpgaRegistersTest, WriteReplacesOnlyTheFieldsBits) {
    for (FieldCase const& c : fields) {
        RegisterField const& f = (*registers).*c.field;
        recorder->clearAccesses();
        recorder->deviceWrite(c.offset, pattern);
        registers->write(f, 0);
        std::uint32_t const cleared = pattern & ~c.mask;
        registers->write(f, 0xFFFFFFFFu); // masked to the field's width
        std::uint32_t const filled = pattern | c.mask;
        EXPECT_EQ(recorder->deviceRead(c.offset), filled) << c.name;
        EXPECT_EQ(recorder->accesses(),
                  (std::vector<Access>{load(c.offset, pattern), store(c.offset, cleared),
                                       load(c.offset, cleared), store(c.offset, filled)}))
            << c.name;
    }
}

// A pulse stores 1 and then 0, each as a load and a store, while the bits outside the field keep
// their earlier value. For a wider field, 1 sets only its lowest bit: for rotaryCount that is bit
// 11 alone.
TEST_F(FpgaRegistersTest, PulseSetsOneThenClearsTheField) {
    for (FieldCase const& c : fields) {
        RegisterField const& f = (*registers).*c.field;
        // Once from a cleared field and once from a set one: both end at 0.
        for (std::uint32_t before : {pattern & ~c.mask, pattern | c.mask}) {
            recorder->clearAccesses();
            recorder->deviceWrite(c.offset, before);
            registers->pulse(f);
            std::uint32_t const one = (before & ~c.mask) | (1u << c.shift);
            std::uint32_t const after = before & ~c.mask;
            EXPECT_EQ(recorder->deviceRead(c.offset), after) << c.name;
            EXPECT_EQ(recorder->accesses(),
                      (std::vector<Access>{load(c.offset, before), store(c.offset, one), load(c.offset, one),
                                           store(c.offset, after)}))
                << c.name;
        }
    }
}

// lcdEnableA is one bit at shift 1, so writing 3 keeps only the low bit and gives 0x2. At 0x154,
// 0xC0 fills previewHDecimation2 (mask 0xC0, reads 3) and misses previewVDecimation2 (mask 0x100,
// reads 0).
TEST_F(FpgaRegistersTest, FieldValuesOfTheUnit) {
    registers->write(registers->lcdEnableA, 3);
    EXPECT_EQ(recorder->deviceRead(0x158), 0x2u);

    recorder->deviceWrite(0x150, 0xFFFFFF00u);
    registers->write(registers->previewSlotSelect, 1u << 5);
    EXPECT_EQ(recorder->deviceRead(0x150), 0xFFFFFF20u);

    recorder->deviceWrite(0x158, 0x0001F800u);
    EXPECT_EQ(registers->read(registers->rotaryCount), 63u);
    recorder->deviceWrite(0x150, 0x000F0000u);
    EXPECT_EQ(registers->read(registers->previewDoneCount), 15u);
    recorder->deviceWrite(0x154, 0x000000C0u);
    EXPECT_EQ(registers->read(registers->previewHDecimation2), 3u);
    EXPECT_EQ(registers->read(registers->previewVDecimation2), 0u);
}

TEST_F(FpgaRegistersTest, DeviceAccessorWorksOnTheMappedRegion) {
    fpgatest::FakeSystemTree unit;
    // The region starts inside its page, as the driver may report it.
    std::uint64_t const start = unit.addUioDevice("80000000.shm", 0x1000, 0x40);
    unit.writeBytes("/dev/uio0", start + 0x158, littleEndian(0x0001F800u));
    FpgaRegisters direct("80000000.shm", unit.root());
    EXPECT_EQ(direct.read(direct.rotaryCount), 63u);

    direct.write(direct.previewSlotSelect, 0x20);
    direct.pulse(direct.previewStart);
    // After pulsing previewStart (bit 10) the word is 0x20 again: the pulse ends at 0 and leaves
    // the slot select alone.
    EXPECT_EQ(unit.readBytes("/dev/uio0", start + 0x150, 4), littleEndian(0x20u));
}

TEST_F(FpgaRegistersTest, RegionMustHoldTheLastRegister) {
    struct Case {
        std::uint64_t size;
        bool accepted;
    };
    // The last register sits at 0x158 and is four bytes wide, so the region needs 0x15C, that is
    // 348 bytes. Sizes 0x158 and 0x15B fall short and are refused.
    for (Case const c : {Case{0x158, false}, Case{0x15B, false}, Case{0x15C, true}}) {
        fpgatest::FakeSystemTree small;
        small.addUioDevice("80000000.shm", c.size);
        std::string const error = errorOf([&] { FpgaRegisters("80000000.shm", small.root()); });
        if (c.accepted)
            EXPECT_EQ(error, "(no exception)");
        else
            EXPECT_EQ(error, "FPGA register region of '" + small.path("/dev/uio0") + "' holds " +
                                 std::to_string(c.size) + " bytes, the registers need 348");
    }
}

TEST_F(FpgaRegistersTest, DeviceErrorsReachTheCaller) {
    // A tree without any UIO device fails with an error naming the device's uio directory in
    // sysfs.
    fpgatest::FakeSystemTree empty;
    EXPECT_EQ(errorOf([&] { FpgaRegisters("80000000.shm", empty.root()); }),
              "Failed to open '" + empty.path("/sys/devices/platform/amba/80000000.shm/uio") +
                  "' Driver not loaded?");
}

} // namespace
