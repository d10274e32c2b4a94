#pragma once

#include <gl/programs/ProgramBase.h>

namespace programs {

// Filled rectangle with a border band, solid or in moving diagonal dashes.
// Vertices carry position, the offset in pixels from the rectangle's corner
// (attrTexCoord) and the fill colour (attrColor, components in [0, 1]). The
// border band is s <= border.x, t <= border.y, s >= border.z or t >= border.w;
// a gap above 0 draws it in dashes gap / 2 pixels long along s + t, shifted by
// the frame step. GL thread only.
class Rectangle : public ProgramBase {
public:
    explicit Rectangle(Matrix4 const& projection);

    GLint attrColor;
    GLint unifFrameStep;
    GLint unifLineBorder;
    GLint unifLineColor;
    GLint unifLineGap;
};

} // namespace programs
