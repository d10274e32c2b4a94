/*
 * Builds and tunes the one-axis Lanczos resampler. tapCount picks the per-side tap count from the
 * scale ratio, and the constructor bakes that count and the window a into the fragment shader.
 * steps turns the extents into the tap spacing that calcTaps loads as unifStep and unifTapStep,
 * and create runs these in that order on a freshly compiled program.
 */
#include <gl/programs/Lanczos.h>

#include <zarn/logger/logger>

#include <algorithm>
#include <cmath>

namespace programs {

namespace {

// Dividing s by unifStep (step / allocated) measures the position in units of step texels: with
// step 1 and allocated 2048, s = 0.5 becomes 1024, so floor and fract in the fragment shader give
// the tap centre and phase.
char const* vertexSource() {
    return "#ifdef GL_ES\n"
           "precision mediump float;\n"
           "#endif\n"
           "attribute vec4 attrPosition;\n"
           "attribute vec2 attrTexCoord;\n"
           "uniform mat4 unifProjection;\n"
           "uniform mat4 unifModeling;\n"
           "uniform float unifStep;\n"
           "varying vec2 vTexCoord;\n"
           "varying vec2 vTexCoordScaled;\n"
           "void main() {\n"
           "    gl_Position = unifProjection * unifModeling * attrPosition;\n"
           "    vTexCoord = attrTexCoord;\n"
           "    vTexCoordScaled = vec2(vTexCoord.x / unifStep, vTexCoord.y);\n"
           "}\n";
}

// a and taps become literals in the source, which keeps the loop bound TAPS a constant; the loop
// samples 2 * TAPS - 1 texels (5 for TAPS 3). lanczos(0) returns 1 to avoid 0 / 0 in sinc, and
// dividing by weights keeps the output normalised when the samples' weights do not sum to 1.
std::string fragmentSource(int a, int taps) {
    // Negative sums (negative lobes) take the linear branch of the encoding, so
    // pow() only ever sees values it is defined for.
    return std::string(ProgramBase::precisionBlock()) +
           "#define GAMMA 2.4\n"
           "#define TAPS " +
           std::to_string(taps) + "\n" +
           "uniform sampler2D tex0;\n"
           "varying vec2 vTexCoord;\n"
           "varying vec2 vTexCoordScaled;\n"
           "uniform float unifStep;\n"
           "uniform float unifTapStep;\n"
           "const float M_PI = 3.1415;\n"
           "const float a = " +
           std::to_string(a) + ".0; // Lanczos window\n" +
           "float sinc(float x) {\n"
           "    return sin(M_PI * x) / (M_PI * x);\n"
           "}\n"
           "float lanczos(float x) {\n"
           "    if (x == 0.0) return 1.0;\n"
           "    if (abs(x) >= a) return 0.0;\n"
           "    return sinc(x) * sinc(x / a);\n"
           "}\n"
           "vec4 decode(vec4 c) {\n"
           "    vec4 lo = c / 12.92;\n"
           "    vec4 hi = pow((max(c, 0.0) + 0.055) / 1.055, vec4(GAMMA));\n"
           "    return mix(hi, lo, vec4(lessThanEqual(c, vec4(0.04045))));\n"
           "}\n"
           "vec4 encode(vec4 c) {\n"
           "    vec4 lo = c * 12.92;\n"
           "    vec4 hi = 1.055 * pow(max(c, 0.0), vec4(1.0 / GAMMA)) - 0.055;\n"
           "    return mix(hi, lo, vec4(lessThanEqual(c, vec4(0.04045 / 12.92))));\n"
           "}\n"
           "void main() {\n"
           "    float c = vTexCoordScaled.x;\n"
           "    float phase = fract(c) - 0.5;\n"
           "    float centre = floor(c) + 0.5;\n"
           "    vec4 sum = vec4(0.0);\n"
           "    float weights = 0.0;\n"
           "    for (int i = 1 - TAPS; i < TAPS; ++i) {\n"
           "        float fi = float(i);\n"
           "        float w = lanczos((fi - phase) * unifTapStep);\n"
           "        vec4 texel = texture2D(tex0, vec2((centre + fi) * unifStep, vTexCoord.y));\n"
           "        sum += decode(texel) * w;\n"
           "        weights += w;\n"
           "    }\n"
           "    gl_FragColor = encode(sum / weights);\n"
           "}\n";
}

} // namespace

// For 1920 -> 640 with a = 3, the ratio is 3 and n = ceil(9) = 9, capped at maxTaps. An
// enlargement counts as ratio 1, so 640 -> 1920 gives 3, while a = 1 on an enlargement, or 0 / 0,
// falls back to 2.
int Lanczos::tapCount(int source, int destination, int a, int maxTaps) {
    float r = static_cast<float>(source) / static_cast<float>(destination);
    float n = std::ceil(static_cast<float>(a) * std::max(r, 1.0f));
    if (!(n > 1)) // also 0 / 0
        return 2;
    return static_cast<int>(std::min(n, static_cast<float>(maxTaps)));
}

Lanczos::Steps Lanczos::steps(int source, int destination, int allocated, int taps) {
    Steps s;
    s.ratio = static_cast<float>(source) / static_cast<float>(destination);
    s.stepf = s.ratio / static_cast<float>(taps - 1);
    // An empty destination makes the ratio infinite (or NaN): keep the cast defined.
    float const rounded = std::round(s.stepf);
    // For 1920 -> 640 with 8 taps, stepf = 3 / 7 ≈ 0.43 rounds to 0, so step falls back to 1; taps
    // skip texels only once stepf reaches 1.5.
    s.step = rounded >= 1 && rounded < 1e9f ? static_cast<int>(rounded) : 1;
    // Blur falls linearly from 1 at ratio 1 to 0.85 at ratio 1.15 (ratio 1.1 gives 0.9) and stays
    // at 0.85 for any stronger reduction.
    if (s.ratio <= 1)
        s.blur = 1;
    else if (2 - s.ratio < 0.85f)
        s.blur = 0.85f;
    else
        s.blur = std::min(1.0f, 2 - s.ratio);
    // Measured in destination pixels, an enlargement would put the taps whole
    // kernel lobes apart, where the weights vanish; measure it in source pixels.
    s.tapStep =
        s.ratio < 1 ? static_cast<float>(s.step) * s.blur : static_cast<float>(s.step) / s.ratio * s.blur;
    // With the 1920 -> 640 figures (step 1, blur 0.85), tapStep above is 1 / 3 * 0.85 ≈ 0.28. An
    // enlargement gets 1 * 1 = 1. unifStep is the step as a fraction of the allocated width, e.g.
    // 1 / 2048.
    s.unifStep = static_cast<float>(s.step) / static_cast<float>(allocated);
    return s;
}

std::shared_ptr<Lanczos> Lanczos::create(Matrix4 const& projection, int source, int destination,
                                         int allocated, int a, int maxTaps) {
    // The tap count must be fixed before compiling, since it is baked into the shader. calcTaps
    // then relies on the new program still being current from the ProgramBase constructor.
    auto program = std::make_shared<Lanczos>(projection, a, tapCount(source, destination, a, maxTaps));
    program->calcTaps(source, destination, allocated);
    return program;
}

Lanczos::Lanczos(Matrix4 const& projection, int a, int taps)
    : ProgramBase(projection, vertexSource(), fragmentSource(a, taps)),
      unifStep(glGetUniformLocation(glProgram.program, "unifStep")),
      unifTapStep(glGetUniformLocation(glProgram.program, "unifTapStep")), lanczosA(a), taps(taps) {}

void Lanczos::calcTaps(int source, int destination, int allocated) {
    Steps s = steps(source, destination, allocated, taps);
    BOOST_LOG_SEV(my_logger::get(), Logger::debug)
        << "Lanczos::calcTaps " << source << " (" << allocated << ")"
        << " -> " << destination << "| window = " << s.ratio << ", lanczosA = " << lanczosA
        << ", step = " << s.step << ", stepf = " << s.stepf << ", taps = " << taps
        << ", tapStep = " << s.tapStep << ", blur = " << s.blur;
    // glUniform1f writes to whichever program is current, so a later calcTaps on this object must
    // follow selecting its program.
    glUniform1f(unifStep, s.unifStep);
    glUniform1f(unifTapStep, s.tapStep);
}

} // namespace programs
