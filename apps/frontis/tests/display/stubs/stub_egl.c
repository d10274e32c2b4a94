/* Stand-in EGL and GL ES library ("libEGL.so.1", and "libGL.so.1" as a link to
   it): an EGL whose client extensions are STUB_EGL_CLIENT_EXTENSIONS ("none":
   no string at all; unset: the GBM platform), with three configs in EGL's
   order, deepest first:
     config 1: 10-10-10, window and pixel buffer, native visual XR30
     config 2: 8-8-8-8, window and pixel buffer, native visual AR24
     config 3: 8-8-8, window and pixel buffer, native visual XR24
   Like Mesa it refuses EGL_RENDER_BUFFER for pixel buffers. The calls named in
   STUB_FAIL fail (eglGetDisplayGbm: no display for a GBM device; config3: the
   XR24 config is not offered). GL entry points do nothing. */
#include "stub_common.h"

#include <EGL/egl.h>
#include <gl/GlEntryPointList.inc>

#include <stdint.h>
#include <stdio.h>

/* The handles are small fixed integers cast to pointers, and name() maps each one back to a word
   for the printed trace. Pbuffer handles start at 0x21, so they fall between the window and
   context values. */
#define DISPLAY_DEFAULT ((EGLDisplay)1)
#define DISPLAY_GBM ((EGLDisplay)2)
#define SURFACE_WINDOW ((EGLSurface)0x10)
#define CONTEXT ((EGLContext)0x30)

/* Each failing call sets this. eglGetError returns it and resets it to EGL_SUCCESS, so an error is
   reported once. */
static EGLint lastError = EGL_SUCCESS;
/* Counts the pbuffer surfaces created so far. It only grows, so each new pbuffer gets a new handle
   and trace name. */
static int pbuffers;

/* Records the error and returns EGL_FALSE, so a failing Boolean call needs only one statement. */
static EGLBoolean failWith(EGLint error) {
    lastError = error;
    return EGL_FALSE;
}

/* Turns a handle into a label for trace lines. It uses four rotating static buffers, so up to four
   generated labels can sit in one printf, as in eglMakeCurrent. The slot advances even when a
   fixed word is returned. */
static char const* name(void const* handle) {
    static char text[4][32];
    static int slot;
    char* out = text[slot++ % 4];
    uintptr_t const h = (uintptr_t)handle;
    /* A zero handle is EGL_NO_DISPLAY, EGL_NO_SURFACE or EGL_NO_CONTEXT alike, and prints as
       "none". */
    if (h == 0)
        return "none";
    if (handle == DISPLAY_DEFAULT)
        return "default";
    if (handle == DISPLAY_GBM)
        return "gbm";
    if (handle == SURFACE_WINDOW)
        return "window";
    if (handle == CONTEXT)
        return "context";
    /* Any handle not matched above is taken as a pbuffer: handle 0x21 prints "pbuffer1" and 0x23
       prints "pbuffer3". */
    snprintf(out, 32, "pbuffer%u", (unsigned)(h - 0x20));
    return out;
}

/* One row per offered config. The id doubles as the EGLConfig handle value, surfaces holds
   EGL_SURFACE_TYPE bits, and visual is what EGL_NATIVE_VISUAL_ID returns. */
struct config {
    EGLint id, red, green, blue, alpha, surfaces, visual;
};
/* eglGetConfigs and eglChooseConfig hand configs out in this row order. */
static struct config const configs[] = {
    {1, 10, 10, 10, 0, EGL_WINDOW_BIT | EGL_PBUFFER_BIT, 0x30335258},
    {2, 8, 8, 8, 8, EGL_WINDOW_BIT | EGL_PBUFFER_BIT, 0x34325241},
    {3, 8, 8, 8, 0, EGL_WINDOW_BIT | EGL_PBUFFER_BIT, 0x34325258},
};
#define CONFIGS ((EGLint)(sizeof configs / sizeof configs[0]))

/* Config handles are the ids 1 to 3, so handle n maps to configs[n-1]. Any other value, null
   included, gives NULL, which eglGetConfigAttrib turns into EGL_BAD_CONFIG. */
static struct config const* configOf(EGLConfig c) {
    uintptr_t const id = (uintptr_t)c;
    return id >= 1 && id <= (uintptr_t)CONFIGS ? &configs[id - 1] : NULL;
}

EGLint eglGetError(void) {
    EGLint const e = lastError;
    lastError = EGL_SUCCESS;
    return e;
}

/* Any native display other than EGL_DEFAULT_DISPLAY counts as a GBM device. Each kind fails on its
   own STUB_FAIL name. */
EGLDisplay eglGetDisplay(EGLNativeDisplayType native) {
    int const gbm = native != EGL_DEFAULT_DISPLAY;
    if (stub_fails(gbm ? "eglGetDisplayGbm" : "eglGetDisplayDefault")) {
        printf("egl: GetDisplay %s -> none\n", gbm ? "gbm device" : "default");
        lastError = EGL_BAD_PARAMETER;
        return EGL_NO_DISPLAY;
    }
    printf("egl: GetDisplay %s\n", gbm ? "gbm device" : "default");
    return gbm ? DISPLAY_GBM : DISPLAY_DEFAULT;
}

/* Reports version 1.4. A null major or minor pointer is skipped rather than written. */
EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
    printf("egl: Initialize %s\n", name(dpy));
    if (stub_fails("eglInitialize"))
        return failWith(EGL_NOT_INITIALIZED);
    if (major)
        *major = 1;
    if (minor)
        *minor = 4;
    return EGL_TRUE;
}

EGLBoolean eglTerminate(EGLDisplay dpy) {
    printf("egl: Terminate %s\n", name(dpy));
    return EGL_TRUE;
}

/* With no display this answers the client extension query whatever `what` is. If the variable is
   unset it answers the GBM platform list. If it is "none" it answers NULL with EGL_BAD_DISPLAY.
   Any other value is returned as it stands. */
char const* eglQueryString(EGLDisplay dpy, EGLint what) {
    if (dpy == EGL_NO_DISPLAY) {
        char const* client = getenv("STUB_EGL_CLIENT_EXTENSIONS");
        if (client == NULL)
            return "EGL_EXT_platform_base EGL_MESA_platform_gbm";
        if (strcmp(client, "none") == 0) {
            lastError = EGL_BAD_DISPLAY;
            return NULL;
        }
        return client;
    }
    switch (what) {
    case EGL_VERSION:
        return "1.4 stub";
    case EGL_VENDOR:
        return "Stub";
    case EGL_CLIENT_APIS:
        return "OpenGL_ES";
    case EGL_EXTENSIONS:
        return "EGL_KHR_stub";
    }
    /* Any other name on a real display gives NULL and EGL_BAD_PARAMETER. */
    lastError = EGL_BAD_PARAMETER;
    return NULL;
}

/* With out NULL this counts all three configs. Otherwise it fills at most size entries: size 2
   gives configs 1 and 2 and a count of 2. The count pointer must not be null. */
EGLBoolean eglGetConfigs(EGLDisplay dpy, EGLConfig* out, EGLint size, EGLint* count) {
    (void)dpy;
    *count = 0;
    for (EGLint i = 0; i < CONFIGS && (out == NULL || *count < size); ++i) {
        if (out)
            out[*count] = (EGLConfig)(uintptr_t)configs[i].id;
        ++*count;
    }
    return EGL_TRUE;
}

EGLBoolean eglChooseConfig(EGLDisplay dpy, EGLint const* attributes, EGLConfig* out, EGLint size,
                           EGLint* count) {
    (void)dpy;
    /* Only surface type and the red, green and blue minimum sizes are used; other attributes,
       alpha among them, are skipped. The defaults are a window surface and no size minimum. */
    EGLint surfaces = EGL_WINDOW_BIT, red = 0, green = 0, blue = 0;
    for (EGLint const* a = attributes; a && a[0] != EGL_NONE; a += 2) {
        if (a[0] == EGL_SURFACE_TYPE)
            surfaces = a[1];
        else if (a[0] == EGL_RED_SIZE)
            red = a[1];
        else if (a[0] == EGL_GREEN_SIZE)
            green = a[1];
        else if (a[0] == EGL_BLUE_SIZE)
            blue = a[1];
    }
    /* The STUB_FAIL check comes before anything is printed or count is written, so a failing call
       leaves count as it was. */
    if (stub_fails("eglChooseConfig"))
        return failWith(EGL_BAD_ATTRIBUTE);
    /* Only a call that fills an array prints a trace line, so a counting call leaves no line. Any
       surface type other than exactly EGL_WINDOW_BIT is labelled "pbuffer". */
    if (out)
        printf("egl: ChooseConfig %s ->", surfaces == EGL_WINDOW_BIT ? "window" : "pbuffer");
    *count = 0;
    for (EGLint i = 0; i < CONFIGS; ++i) {
        struct config const* c = &configs[i];
        /* A config must offer every requested surface bit and at least each requested size: asking
           for red 10 matches config 1 only. Because of short-circuiting, "config3" is consulted
           only when config 3 would otherwise match. */
        if ((c->surfaces & surfaces) != surfaces || c->red < red || c->green < green || c->blue < blue ||
            (c->id == 3 && stub_fails("config3")))
            continue;
        if (out) {
            /* When filling, the loop stops at size; when counting, every match is counted. */
            if (*count >= size)
                break;
            out[*count] = (EGLConfig)(uintptr_t)c->id;
            printf(" %d", c->id);
        }
        ++*count;
    }
    if (out)
        printf("\n");
    return EGL_TRUE;
}

EGLBoolean eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value) {
    (void)dpy;
    struct config const* c = configOf(config);
    if (c == NULL)
        return failWith(EGL_BAD_CONFIG);
    /* Answers six attributes; any other gives EGL_BAD_ATTRIBUTE. The value pointer must not be
       null. */
    switch (attribute) {
    case EGL_RED_SIZE:
        *value = c->red;
        return EGL_TRUE;
    case EGL_GREEN_SIZE:
        *value = c->green;
        return EGL_TRUE;
    case EGL_BLUE_SIZE:
        *value = c->blue;
        return EGL_TRUE;
    case EGL_ALPHA_SIZE:
        *value = c->alpha;
        return EGL_TRUE;
    case EGL_NATIVE_VISUAL_ID:
        *value = c->visual;
        return EGL_TRUE;
    case EGL_SURFACE_TYPE:
        *value = c->surfaces;
        return EGL_TRUE;
    }
    return failWith(EGL_BAD_ATTRIBUTE);
}

EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType window,
                                  EGLint const* attributes) {
    /* The trace only says whether a native window was given and whether the attribute list is
       non-empty. */
    printf("egl: CreateWindowSurface %s config %d on %s%s", name(dpy), (int)(uintptr_t)config,
           window ? "the gbm surface" : "nothing",
           attributes && attributes[0] != EGL_NONE ? " with attributes" : "");
    if (stub_fails("eglCreateWindowSurface")) {
        printf(" -> none\n");
        lastError = EGL_BAD_ALLOC;
        return EGL_NO_SURFACE;
    }
    printf("\n");
    /* Every window surface gets the same handle. */
    return SURFACE_WINDOW;
}

EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, EGLint const* attributes) {
    EGLint width = 0, height = 0;
    int renderBuffer = 0;
    /* Width and height are read only for the trace; any EGL_RENDER_BUFFER entry, whatever its
       value, marks the call for refusal. */
    for (EGLint const* a = attributes; a && a[0] != EGL_NONE; a += 2) {
        if (a[0] == EGL_WIDTH)
            width = a[1];
        else if (a[0] == EGL_HEIGHT)
            height = a[1];
        else if (a[0] == EGL_RENDER_BUFFER)
            renderBuffer = 1;
    }
    printf("egl: CreatePbufferSurface %s config %d %dx%d%s", name(dpy), (int)(uintptr_t)config, width, height,
           renderBuffer ? " with EGL_RENDER_BUFFER" : "");
    /* EGL_RENDER_BUFFER is refused with EGL_BAD_ATTRIBUTE before STUB_FAIL is consulted; only then
       does a named failure give EGL_BAD_ALLOC. */
    if (renderBuffer || stub_fails("eglCreatePbufferSurface")) {
        printf(" -> none\n");
        lastError = renderBuffer ? EGL_BAD_ATTRIBUTE : EGL_BAD_ALLOC;
        return EGL_NO_SURFACE;
    }
    /* The pre-increment makes the first pbuffer 0x21, "pbuffer1". A refused call uses up no
       number. */
    EGLSurface s = (EGLSurface)(uintptr_t)(0x20 + ++pbuffers);
    printf(" -> %s\n", name(s));
    return s;
}

EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface) {
    printf("egl: DestroySurface %s %s\n", name(dpy), name(surface));
    return EGL_TRUE;
}

/* Every surface attribute reads as 0. The value pointer must not be null. */
EGLBoolean eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value) {
    (void)dpy;
    (void)surface;
    (void)attribute;
    *value = 0;
    return EGL_TRUE;
}

EGLBoolean eglBindAPI(EGLenum api) {
    printf("egl: BindAPI %s\n", api == EGL_OPENGL_ES_API ? "OpenGL ES" : "other");
    return EGL_TRUE;
}

EGLenum eglQueryAPI(void) {
    return EGL_OPENGL_ES_API;
}

EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share, EGLint const* attributes) {
    EGLint version = 0;
    /* Only EGL_CONTEXT_CLIENT_VERSION is read; without it the trace shows version 0. */
    for (EGLint const* a = attributes; a && a[0] != EGL_NONE; a += 2)
        if (a[0] == EGL_CONTEXT_CLIENT_VERSION)
            version = a[1];
    printf("egl: CreateContext %s config %d share %s version %d\n", name(dpy), (int)(uintptr_t)config,
           name(share), version);
    if (stub_fails("eglCreateContext")) {
        lastError = EGL_BAD_MATCH;
        return EGL_NO_CONTEXT;
    }
    /* Every context gets the same handle, whatever share context is passed. */
    return CONTEXT;
}

EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext context) {
    printf("egl: DestroyContext %s %s\n", name(dpy), name(context));
    return EGL_TRUE;
}

EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext context) {
    /* The four names in this one line use all four of name()'s buffers. */
    printf("egl: MakeCurrent %s draw %s read %s %s\n", name(dpy), name(draw), name(read), name(context));
    if (stub_fails("eglMakeCurrent"))
        return failWith(EGL_BAD_MATCH);
    return EGL_TRUE;
}

EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) {
    printf("egl: SwapBuffers %s %s\n", name(dpy), name(surface));
    if (stub_fails("eglSwapBuffers"))
        return failWith(EGL_BAD_SURFACE);
    return EGL_TRUE;
}

/* GL_LOADER_GLES2_ENTRY_POINTS applies this macro to each GL ES 2 entry point name, defining each
   as a function taking nothing that returns at once. */
#define STUB_GL(name)                                                                                        \
    void name(void) {}
GL_LOADER_GLES2_ENTRY_POINTS(STUB_GL)
