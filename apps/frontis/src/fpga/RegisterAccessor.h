#pragma once

#include <cstddef>
#include <cstdint>

// The one path by which FpgaRegisters loads and stores register words: each
// call is exactly one 32-bit access, so a substitute can observe every access
// in order (a pulse, set then clear, leaves no trace in plain memory).
// FpgaRegisters calls bind() once with the mapped region before any access;
// reg always points at an aligned word inside it. Called on the thread that
// uses the FpgaRegisters.
class RegisterAccessor {
public:
    virtual ~RegisterAccessor() = default;
    virtual void bind(std::uint8_t* /*base*/, std::size_t /*size*/) {}
    virtual std::uint32_t load(volatile std::uint32_t* reg) = 0;
    virtual void store(volatile std::uint32_t* reg, std::uint32_t value) = 0;
};
