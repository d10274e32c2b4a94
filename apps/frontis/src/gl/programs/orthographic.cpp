/*
 * Fills a column-major orthographic matrix: for width 800, scale 2 / 800 and offset -1 map x from
 * 0..800 to -1..1.
 */
#include <gl/programs/orthographic.h>

namespace programs {

Matrix4 orthographic(int width, int height, bool yUp) {
    Matrix4 m{};
    m[0] = 2.0f / static_cast<float>(width);
    m[5] = (yUp ? 2.0f : -2.0f) / static_cast<float>(height);
    m[10] = -1;
    m[12] = -1;
    m[13] = yUp ? -1.0f : 1.0f;
    m[14] = -0.0f;
    m[15] = 1;
    return m;
}

} // namespace programs
