#pragma once

#include <gl/programs/ProgramBase.h>

namespace programs {

// Draws a texture whose bytes are blue, green, red, alpha (text bitmaps uploaded
// as GL_RGBA) in its true colours; alpha passes through. GL thread only.
class TextureBGRA : public ProgramBase {
public:
    explicit TextureBGRA(Matrix4 const& projection);
};

} // namespace programs
