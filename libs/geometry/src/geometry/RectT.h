#pragma once

// Axis-aligned rectangle in canvas units; the canvas defines origin and y direction.
template <typename T> struct RectT {
    T x;
    T y;
    T w;
    T h;
};
