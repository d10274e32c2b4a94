/*
 * Builds the lookup-table transfer program. Its fragment shader scales each channel by COEFFS - 1,
 * reads the two neighbouring unifCoeffs entries and blends them by the fraction. The constructor
 * seeds the table with a falling ramp.
 */
#include <gl/programs/Eotf.h>

namespace programs {

namespace {

std::string fragmentSource() {
    // For input 0.5 the scaled index is 31.5, so entries 31 and 32 are mixed half and half. Input
    // 1.0 gives 63, and idx1 is clamped to 63 so the read stays inside the array.
    return std::string(ProgramBase::precisionBlock()) + "#define COEFFS " + std::to_string(Eotf::COEFFS) +
           "\n" +
           "uniform sampler2D tex0;\n"
           "uniform float unifCoeffs[COEFFS];\n"
           "varying vec2 vTexCoord;\n"
           "void main() {\n"
           "    vec4 rgba = texture2D(tex0, vTexCoord) * float(COEFFS - 1);\n"
           "    vec3 idx0 = floor(rgba.rgb);\n"
           "    vec3 col0 = vec3(unifCoeffs[int(idx0.r)], unifCoeffs[int(idx0.g)], "
           "unifCoeffs[int(idx0.b)]);\n"
           "    vec3 idx1 = min(idx0 + 1.0, float(COEFFS - 1));\n"
           "    vec3 col1 = vec3(unifCoeffs[int(idx1.r)], unifCoeffs[int(idx1.g)], "
           "unifCoeffs[int(idx1.b)]);\n"
           "    rgba.rgb = mix(col0, col1, fract(rgba.rgb));\n"
           "    gl_FragColor = rgba;\n"
           "}\n";
}

} // namespace

Eotf::Eotf(Matrix4 const& projection)
    : ProgramBase(projection, commonVertexSource(), fragmentSource()),
      unifCoeffs(glGetUniformLocation(glProgram.program, "unifCoeffs")) {
    GLfloat ramp[COEFFS];
    for (int i = 0; i < COEFFS; ++i)
        ramp[i] = static_cast<GLfloat>(COEFFS - 1 - i) / (COEFFS - 1);
    glUniform1fv(unifCoeffs, COEFFS, ramp);
}

} // namespace programs
