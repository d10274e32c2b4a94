/*
 * Creates, sources and compiles one shader; on failure it builds the message with the info log
 * before deleting the shader.
 */
#include <gl/GlShader.h>

#include <gl/GlException.h>
#include <gl/InfoLog.h>

#include <stdexcept>

GlShader::GlShader(char const* source, GLenum type) {
    id = glCreateShader(type);
    if (id == 0)
        throw GlException("Failed to glCreateShader");
    glShaderSource(id, 1, &source, nullptr);
    glCompileShader(id);
    GLint status = GL_FALSE;
    glGetShaderiv(id, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE)
        return;

    std::string message = withInfoLog("Error compiling shader", id, glGetShaderiv, glGetShaderInfoLog);
    // A throwing constructor gets no destructor call, so the shader is deleted here.
    glDeleteShader(id);
    id = 0;
    throw std::runtime_error(message);
}

GlShader::~GlShader() {
    if (id != 0)
        glDeleteShader(id);
}
