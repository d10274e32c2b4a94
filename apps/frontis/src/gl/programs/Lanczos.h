#pragma once

#include <gl/programs/ProgramBase.h>

#include <memory>

namespace programs {

// One-dimensional Lanczos resampling along the texture's s axis, in linear light
// (taps are decoded from sRGB, the weighted mean is encoded again). The preview
// scaler draws two passes with transposed texture coordinates to filter both
// axes. One program serves one pair of extents. GL thread only.
class Lanczos : public ProgramBase {
public:
    // The tap spacing for one pair of extents (all in single precision).
    struct Steps {
        float ratio;    // source / destination
        float stepf;    // ratio / (taps - 1)
        int step;       // source texels between neighbouring taps
        float blur;     // kernel widening on reduction
        float tapStep;  // kernel argument per tap
        float unifStep; // step in normalised texture coordinates
    };

    // Compiles a program for the extents, loads its step uniforms (leaving it in
    // use) and logs the tap calculation at debug level. Throws on compile or
    // link failure.
    static std::shared_ptr<Lanczos> create(Matrix4 const& projection, int source, int destination,
                                           int allocated, int a, int maxTaps);

    // a is the window, taps the per-side tap count baked into the shader.
    Lanczos(Matrix4 const& projection, int a, int taps);

    // Computes the steps, logs them and loads unifStep and unifTapStep into the
    // program in use (it does not select this program).
    void calcTaps(int source, int destination, int allocated);

    static int tapCount(int source, int destination, int a, int maxTaps);
    // Enlargement measures the kernel in source pixels (tapStep 1), so that every
    // output pixel's weights sum to 1; reduction widens it by the ratio.
    static Steps steps(int source, int destination, int allocated, int taps);

    GLint unifStep;
    GLint unifTapStep;
    int lanczosA;
    int taps;
};

} // namespace programs
