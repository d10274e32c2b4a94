/*
 * Builds the untextured fill program. Its own vertex shader transforms the position and passes
 * attrColor on as a varying, and the fragment shader writes that colour unchanged.
 */
#include <gl/programs/Fill.h>

namespace programs {

namespace {

char const* vertexSource() {
    return "attribute vec4 attrPosition;\n"
           "attribute vec4 attrColor;\n"
           "uniform mat4 unifProjection;\n"
           "uniform mat4 unifModeling;\n"
           "varying vec4 vColor;\n"
           "void main() {\n"
           "    gl_Position = unifProjection * unifModeling * attrPosition;\n"
           "    vColor = attrColor;\n"
           "}\n";
}

std::string fragmentSource() {
    return std::string(ProgramBase::precisionBlock()) + "varying vec4 vColor;\n"
                                                        "void main() {\n"
                                                        "    gl_FragColor = vColor;\n"
                                                        "}\n";
}

} // namespace

// This vertex shader declares no attrTexCoord, so the base class gets location -1 for it; only
// attrColor is looked up here.
Fill::Fill(Matrix4 const& projection)
    : ProgramBase(projection, vertexSource(), fragmentSource()),
      attrColor(glGetAttribLocation(glProgram.program, "attrColor")) {}

} // namespace programs
