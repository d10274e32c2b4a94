#pragma once

#include <fpga/RegisterAccessor.h>

// The device's own access: one volatile 32-bit load or store on the mapping.
class MappedRegisterAccessor final : public RegisterAccessor {
public:
    std::uint32_t load(volatile std::uint32_t* reg) override { return *reg; }
    void store(volatile std::uint32_t* reg, std::uint32_t value) override { *reg = value; }
};
