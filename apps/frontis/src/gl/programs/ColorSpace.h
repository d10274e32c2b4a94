#pragma once

#include <gl/programs/ProgramBase.h>

namespace programs {

// Per-pixel affine colour conversion: rgb = M * (rgb - sub) + add, alpha 1.
// Starts as the identity. Users upload M as nine floats in row order with
// transpose GL_FALSE (unifConvMul), add and sub as vec3. GL thread only.
class ColorSpace : public ProgramBase {
public:
    explicit ColorSpace(Matrix4 const& projection);

    GLint unifConvAdd;
    GLint unifConvMul;
    GLint unifConvSub;
};

} // namespace programs
