/*
 * Builds the colour-conversion program from the shared textured vertex shader and a fragment
 * shader that computes (rgb - sub) * M + add with alpha forced to 1. The constructor then looks up
 * the three conversion uniforms and loads an identity conversion.
 */
#include <gl/programs/ColorSpace.h>

namespace programs {

namespace {

std::string fragmentSource() {
    // A row vector times the matrix uploaded in row order is M * v.
    return std::string(ProgramBase::precisionBlock()) +
           "uniform sampler2D tex0;\n"
           "uniform vec3 unifConvAdd;\n"
           "uniform mat3 unifConvMul;\n"
           "uniform vec3 unifConvSub;\n"
           "varying vec2 vTexCoord;\n"
           "void main() {\n"
           "    vec3 rgb = texture2D(tex0, vTexCoord).rgb;\n"
           "    rgb = (rgb - unifConvSub) * unifConvMul + unifConvAdd;\n"
           "    gl_FragColor = vec4(rgb, 1.0);\n"
           "}\n";
}

constexpr GLfloat kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

} // namespace

ColorSpace::ColorSpace(Matrix4 const& projection)
    : ProgramBase(projection, commonVertexSource(), fragmentSource()),
      unifConvAdd(glGetUniformLocation(glProgram.program, "unifConvAdd")),
      unifConvMul(glGetUniformLocation(glProgram.program, "unifConvMul")),
      unifConvSub(glGetUniformLocation(glProgram.program, "unifConvSub")) {
    // These uploads reach this program only because the ProgramBase constructor has already made
    // it current. The identity is symmetric, so its row or column order makes no difference.
    glUniformMatrix3fv(unifConvMul, 1, GL_FALSE, kIdentity3);
    glUniform3f(unifConvAdd, 0, 0, 0);
    glUniform3f(unifConvSub, 0, 0, 0);
}

} // namespace programs
