#include <gl/GlFBO.h>

#include <gl/GlException.h>
#include <gl/glCheck.h>

GlFBO::GlFBO(int width, int height) : GlTexture(GL_RGB, width, height, GL_RGB, GL_UNSIGNED_BYTE, nullptr) {
    glGenFramebuffers(1, &framebuffer);
    if (framebuffer == 0)
        throw GlException("Failed to glGenFramebuffers");
    // Creating one frame buffer while drawing into another must not redirect the
    // rest of that drawing to the screen.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, id, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glCheck(__FILE__, __LINE__);
}

GlFBO::~GlFBO() {
    glDeleteFramebuffers(1, &framebuffer);
}
