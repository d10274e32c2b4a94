/*
 * Holds what every program shares. The constructor compiles and links through GlProgram, looks up
 * position, texture-coordinate and both matrix locations, then selects the program and loads
 * identity modelling and the caller's projection. Subclass constructors set their defaults while
 * it is still current.
 */
#include <gl/programs/ProgramBase.h>

namespace programs {

namespace {

constexpr Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

} // namespace

ProgramBase::ProgramBase(Matrix4 const& projection, std::string const& vertexSource,
                         std::string const& fragmentSource)
    : glProgram(vertexSource.c_str(), fragmentSource.c_str()),
      attrPosition(glGetAttribLocation(glProgram.program, "attrPosition")),
      attrTexCoord(glGetAttribLocation(glProgram.program, "attrTexCoord")),
      unifModeling(glGetUniformLocation(glProgram.program, "unifModeling")),
      unifProjection(glGetUniformLocation(glProgram.program, "unifProjection")) {
    // Both matrix uploads below, and each subclass constructor's defaults, go to the current
    // program, so it must be selected first. A location of -1 makes an upload do nothing.
    glUseProgram(glProgram.program);
    glUniformMatrix4fv(unifModeling, 1, GL_FALSE, kIdentity.data());
    glUniformMatrix4fv(unifProjection, 1, GL_FALSE, projection.data());
}

char const* ProgramBase::precisionBlock() {
    return "#ifdef GL_ES\n"
           "precision mediump float;\n"
           "#endif\n";
}

char const* ProgramBase::commonVertexSource() {
    return "attribute vec4 attrPosition;\n"
           "attribute vec2 attrTexCoord;\n"
           "uniform mat4 unifProjection;\n"
           "uniform mat4 unifModeling;\n"
           "varying vec2 vTexCoord;\n"
           "void main() {\n"
           "    gl_Position = unifProjection * unifModeling * attrPosition;\n"
           "    vTexCoord = attrTexCoord;\n"
           "}\n";
}

} // namespace programs
