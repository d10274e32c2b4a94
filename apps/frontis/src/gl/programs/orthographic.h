#pragma once

#include <gl/programs/ProgramBase.h>

namespace programs {

// Orthographic projection of a width x height pixel target, near -1 and far 1:
// x from 0 at the left; y from 0 at the bottom (yUp) or from 0 at the top.
// Frame-buffer passes use y up, so that row 0 of the target is its first row.
Matrix4 orthographic(int width, int height, bool yUp = true);

} // namespace programs
