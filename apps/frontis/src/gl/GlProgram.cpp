#include <gl/GlProgram.h>

#include <gl/GlException.h>
#include <gl/InfoLog.h>

#include <stdexcept>

// The shader members are built in the initializer list before the program, so if either shader
// throws, no program exists yet.
GlProgram::GlProgram(char const* vertexSource, char const* fragmentSource)
    : vertex(vertexSource, GL_VERTEX_SHADER), fragment(fragmentSource, GL_FRAGMENT_SHADER) {
    program = glCreateProgram();
    if (program == 0)
        throw GlException("Failed to glCreateProgram");
    glAttachShader(program, vertex.id);
    glAttachShader(program, fragment.id);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE)
        return;

    std::string message = withInfoLog("Error linking program", program, glGetProgramiv, glGetProgramInfoLog);
    // The destructor does not run when a constructor throws, so the program is deleted here; the
    // shaders already built are released by their own destructors.
    glDeleteProgram(program);
    program = 0;
    throw std::runtime_error(message);
}

GlProgram::~GlProgram() {
    if (program != 0)
        glDeleteProgram(program);
}
