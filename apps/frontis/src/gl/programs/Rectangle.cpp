/*
 * Builds the bordered-rectangle program. Its vertex shader passes the fill colour and pixel
 * offsets on as varyings. The fragment shader replaces the fill with unifLineColor inside the
 * border band, either solidly or only in the dash halves of the pattern. The constructor sets
 * solid, transparent defaults.
 */
#include <gl/programs/Rectangle.h>

namespace programs {

namespace {

char const* vertexSource() {
    return "attribute vec4 attrPosition;\n"
           "attribute vec4 attrColor;\n"
           "attribute vec2 attrTexCoord;\n"
           "uniform mat4 unifProjection;\n"
           "uniform mat4 unifModeling;\n"
           "varying vec4 vColor;\n"
           "varying vec2 vTexCoord;\n"
           "void main() {\n"
           "    gl_Position = unifProjection * unifModeling * attrPosition;\n"
           "    vColor = attrColor;\n"
           "    vTexCoord = attrTexCoord;\n"
           "}\n";
}

std::string fragmentSource() {
    // With gap 8, a fragment where s + t + frameStep = 13 has mod 5 >= 4 and takes the line
    // colour, while 10 gives 2 < 4 and keeps the fill. Raising frameStep slides the dashes along
    // the diagonal, and gap 0 or less skips the test, drawing the band solid.
    return std::string(ProgramBase::precisionBlock()) +
           "uniform float unifFrameStep;\n"
           "uniform vec4 unifLineBorder;\n"
           "uniform vec4 unifLineColor;\n"
           "uniform float unifLineGap;\n"
           "varying vec4 vColor;\n"
           "varying vec2 vTexCoord;\n"
           "void main() {\n"
           "    float s = vTexCoord.x;\n"
           "    float t = vTexCoord.y;\n"
           "    vec4 color = vColor;\n"
           "    if (unifLineGap <= 0.0 || mod(s + t + unifFrameStep, unifLineGap) >= unifLineGap / 2.0) {\n"
           "        if (s <= unifLineBorder.x || t <= unifLineBorder.y ||\n"
           "            s >= unifLineBorder.z || t >= unifLineBorder.w) {\n"
           "            color = unifLineColor;\n"
           "        }\n"
           "    }\n"
           "    gl_FragColor = color;\n"
           "}\n";
}

} // namespace

Rectangle::Rectangle(Matrix4 const& projection)
    : ProgramBase(projection, vertexSource(), fragmentSource()),
      attrColor(glGetAttribLocation(glProgram.program, "attrColor")),
      unifFrameStep(glGetUniformLocation(glProgram.program, "unifFrameStep")),
      unifLineBorder(glGetUniformLocation(glProgram.program, "unifLineBorder")),
      unifLineColor(glGetUniformLocation(glProgram.program, "unifLineColor")),
      unifLineGap(glGetUniformLocation(glProgram.program, "unifLineGap")) {
    // The defaults are a solid band s <= 0, t <= 0, s >= 1 or t >= 1 in transparent black, with no
    // dash movement. Callers set border, colour and gap for their own rectangle.
    glUniform4f(unifLineBorder, 0, 0, 1, 1);
    glUniform4f(unifLineColor, 0, 0, 0, 0);
    glUniform1f(unifLineGap, 0);
    glUniform1f(unifFrameStep, 0);
}

} // namespace programs
