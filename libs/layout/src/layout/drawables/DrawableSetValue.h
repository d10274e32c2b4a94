#pragma once

#include <cstdint>

#include <layout/drawables/DrawableBase.h>

namespace layout {

// Common data of the pen position setters: an absolute value or a relative move.
class DrawableSetValue : public DrawableBase {
public:
    DrawableSetValue(int32_t value, bool absolute) : value(value), absolute(absolute) {}

    void observe(PropertyEnvironment&) override {}
    std::string toString() override { return "SetValue(" + std::to_string(value) + ")"; }

    int32_t value;
    bool absolute;

protected:
    // Relative moves wrap like the canvas's 32-bit coordinates instead of overflowing.
    int32_t apply(int32_t current) const {
        return absolute ? value
                        : static_cast<int32_t>(static_cast<uint32_t>(current) + static_cast<uint32_t>(value));
    }
};

} // namespace layout
