/*
 * Saves the bound frame buffer and viewport, then binds the fbo with a viewport of its used width
 * and height; the destructor puts both back.
 */
#include <gl/GlFBOBinding.h>

GlFBOBinding::GlFBOBinding(GlFBO const* fbo) {
    if (fbo == nullptr)
        return;
    active = true;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo->framebuffer);
    glGetIntegerv(GL_VIEWPORT, previousViewport);
    glViewport(0, 0, fbo->width, fbo->height);
}

GlFBOBinding::~GlFBOBinding() {
    if (!active)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
}
