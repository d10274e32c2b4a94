/*
 * Builds the texture program that pairs the shared textured vertex shader with a fragment shader
 * swapping red and blue through .bgra.
 */
#include <gl/programs/TextureBGRA.h>

namespace programs {

namespace {

std::string fragmentSource() {
    return std::string(ProgramBase::precisionBlock()) +
           "uniform sampler2D tex0;\n"
           "varying vec2 vTexCoord;\n"
           "void main() {\n"
           "    gl_FragColor = texture2D(tex0, vTexCoord).bgra;\n"
           "}\n";
}

} // namespace

TextureBGRA::TextureBGRA(Matrix4 const& projection)
    : ProgramBase(projection, commonVertexSource(), fragmentSource()) {}

} // namespace programs
