#pragma once

#include <gl/GlFBO.h>

// Scope object: draws into a GlFBO (viewport = its used size) and restores the
// previous frame buffer and viewport when destroyed. A null fbo makes it
// inactive: no GL call at all. Nested bindings unwind in reverse order. GL thread.
class GlFBOBinding {
public:
    explicit GlFBOBinding(GlFBO const* fbo);
    ~GlFBOBinding();
    GlFBOBinding(GlFBOBinding const&) = delete;
    GlFBOBinding& operator=(GlFBOBinding const&) = delete;

    GLint previousFramebuffer = 0;
    GLint previousViewport[4] = {0, 0, 0, 0};
    bool active = false;
};
