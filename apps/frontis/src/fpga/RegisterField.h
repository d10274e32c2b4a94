#pragma once

#include <cstdint>

// One field of an FPGA register: the 32-bit register word inside the mapped
// register region, the position of the field's lowest bit and its bits in
// place (already shifted, e.g. 0x1F800 for bits 11-16). Read, written and
// pulsed through FpgaRegisters.
struct RegisterField {
    volatile std::uint32_t* reg;
    std::uint32_t shift;
    std::uint32_t mask;
};
