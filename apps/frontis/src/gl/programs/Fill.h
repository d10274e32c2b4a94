#pragma once

#include <gl/programs/ProgramBase.h>

namespace programs {

// Filled rectangle without a border: every fragment takes the colour of the
// vertices (attrColor, components in [0, 1]), with no per-fragment work beyond
// it. It has no texture coordinate (attrTexCoord is -1). GL thread only.
class Fill : public ProgramBase {
public:
    explicit Fill(Matrix4 const& projection);

    GLint attrColor;
};

} // namespace programs
