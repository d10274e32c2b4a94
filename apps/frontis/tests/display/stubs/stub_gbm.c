/* Stand-in "libgbm.so.1": devices and surfaces of three buffer objects each;
   the calls named in STUB_FAIL (or by stub_gbm_set_failing) fail. A surface
   destroyed while one of its buffers is still locked is reported. */
#include "stub_common.h"

#include <display/DrmTypes.h>

#include <stdio.h>
#include <unistd.h>

/* Each surface owns three buffer objects, made with it and freed with it. */
#define BUFFERS 3

struct gbm_device {
    /* Kept only; no other call here reads it. */
    int fd;
};

struct gbm_bo {
    /* Numbers 1 to 3, used in trace lines and in the handle value. */
    int index;
    /* Set by gbm_surface_lock_front_buffer, cleared by gbm_surface_release_buffer. */
    int locked;
    /* Back pointer used for the stride and for the release check. */
    struct gbm_surface* surface;
};

struct gbm_surface {
    struct gbm_bo bos[BUFFERS];
    /* Index where the next lock search starts, so buffers are handed out in rotation. */
    int next;
    uint32_t width, height;
};

/* The probe changes the list while it runs. */
void stub_gbm_set_failing(char const* names) {
    stub_setFailing(names);
}

struct gbm_device* gbm_create_device(int fd) {
    if (stub_fails("gbm_create_device")) {
        printf("gbm: create_device -> null\n");
        return NULL;
    }
    struct gbm_device* d = calloc(1, sizeof *d);
    d->fd = fd;
    printf("gbm: create_device\n");
    return d;
}

void gbm_device_destroy(struct gbm_device* d) {
    printf("gbm: device_destroy\n");
    free(d);
}

struct gbm_surface* gbm_surface_create(struct gbm_device* d, uint32_t width, uint32_t height, uint32_t format,
                                       uint32_t flags) {
    (void)d;
    /* The format's four bytes are printed as text through %.4s. */
    printf("gbm: surface_create %ux%u format %.4s flags %u", width, height, (char const*)&format, flags);
    if (stub_fails("gbm_surface_create")) {
        printf(" -> null\n");
        return NULL;
    }
    printf("\n");
    struct gbm_surface* s = calloc(1, sizeof *s);
    s->width = width;
    s->height = height;
    for (int i = 0; i < BUFFERS; ++i) {
        s->bos[i].index = i + 1;
        s->bos[i].surface = s;
    }
    return s;
}

/* Buffers still locked at destruction are named in the trace before the surface is freed. */
void gbm_surface_destroy(struct gbm_surface* s) {
    printf("gbm: surface_destroy");
    for (int i = 0; i < BUFFERS; ++i)
        if (s->bos[i].locked)
            printf(" (bo%d still locked)", s->bos[i].index);
    printf("\n");
    free(s);
}

/* The next buffer that is not locked, in turn. */
struct gbm_bo* gbm_surface_lock_front_buffer(struct gbm_surface* s) {
    struct gbm_bo* bo = NULL;
    /* The search starts at next and wraps. With next at 0 and bo1 locked, it returns bo2 and sets
       next to 2. STUB_FAIL is checked before each step, so a named failure returns null at once.
       If every buffer is locked, the result is null as well. */
    for (int i = 0; i < BUFFERS && bo == NULL && !stub_fails("gbm_surface_lock_front_buffer"); ++i) {
        int const index = (s->next + i) % BUFFERS;
        if (!s->bos[index].locked) {
            bo = &s->bos[index];
            s->next = (index + 1) % BUFFERS;
        }
    }
    if (bo == NULL) {
        printf("gbm: lock_front_buffer -> null\n");
        return NULL;
    }
    bo->locked = 1;
    printf("gbm: lock_front_buffer -> bo%d\n", bo->index);
    return bo;
}

void gbm_surface_release_buffer(struct gbm_surface* s, struct gbm_bo* bo) {
    /* A buffer that is not locked, or not from this surface, is traced as "(not locked)", but it
       is cleared all the same. */
    printf("gbm: release_buffer bo%d%s\n", bo->index, bo->surface == s && bo->locked ? "" : " (not locked)");
    bo->locked = 0;
}

union gbm_bo_handle gbm_bo_get_handle(struct gbm_bo* bo) {
    union gbm_bo_handle h;
    /* u64 is zeroed first so the bytes beyond u32 are defined; bo1 gets handle 101. */
    h.u64 = 0;
    h.u32 = (uint32_t)(100 + bo->index);
    return h;
}

uint32_t gbm_bo_get_stride(struct gbm_bo* bo) {
    /* Four bytes per pixel of the surface width, whatever format was asked for. */
    return bo->surface->width * 4;
}
