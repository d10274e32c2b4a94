#pragma once

#include <gl/programs/ProgramBase.h>

namespace programs {

// Per-channel transfer function through a 64-entry lookup table with linear
// interpolation; entry i stands for the input i / 63. Starts as a falling ramp
// (1 to 0). Users load 64 floats into unifCoeffs. GL thread only.
class Eotf : public ProgramBase {
public:
    static constexpr int COEFFS = 64;

    explicit Eotf(Matrix4 const& projection);

    GLint unifCoeffs;
};

} // namespace programs
