/* Stand-in "libdrm.so.2": a card with the connectors that STUB_DRM_CONNECTORS
   describes, "id:state:modes:encoder" separated by ';' (state connected,
   disconnected or null for a connector that cannot be read; modes as
   "1024x600,800x480", possibly none). Every encoder drives CRTC 51. The calls
   named in STUB_FAIL (or by stub_drm_set_failing) fail. An entry point defined
   away on the command line (name=stub_absent_...) is missing. */
#include "stub_common.h"

#include <display/DrmTypes.h>

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

/* readConnectors stops after this many entries, so any later entries in STUB_DRM_CONNECTORS are
   never reported by GetResources or found by GetConnector. */
#define MAX_CONNECTORS 8

/* The probe changes the list while it runs. */
void stub_drm_set_failing(char const* names) {
    /* Replaces this library's own list and marks it as set, so later stub_fails calls no longer
       read STUB_FAIL from the environment. */
    stub_setFailing(names);
}

/* The file the descriptor names, by its last path element ("card0"). */
static char const* fdName(int fd) {
    /* Static, so each call overwrites the name the previous call returned; callers pass it
       straight to printf. */
    static char path[512];
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    /* One byte is held back for the terminator, which readlink never writes itself. */
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return "(bad fd)";
    path[n] = '\0';
    char const* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct connectorSpec {
    uint32_t id;
    char state[16];
    char modes[128];
    uint32_t encoder;
};

/* Parses STUB_DRM_CONNECTORS anew on every call and stops at the first entry neither pattern
   accepts; for example "31:connected:1024x600,800x480:41;32:null::0" gives two specs, the second
   with no modes. */
static int readConnectors(struct connectorSpec* specs) {
    char const* text = getenv("STUB_DRM_CONNECTORS");
    int count = 0;
    while (text != NULL && *text != '\0' && count < MAX_CONNECTORS) {
        struct connectorSpec* s = &specs[count];
        memset(s, 0, sizeof *s);
        unsigned id = 0, encoder = 0;
        /* The second pattern takes a connector with no modes, whose empty field the first
           pattern's mode scanset cannot match. */
        if (sscanf(text, "%u:%15[a-z]:%127[0-9x,]:%u", &id, s->state, s->modes, &encoder) != 4 &&
            sscanf(text, "%u:%15[a-z]::%u", &id, s->state, &encoder) != 3)
            break;
        s->id = id;
        s->encoder = encoder;
        ++count;
        /* Each entry ends at the next ';'; an entry without one is the last. */
        text = strchr(text, ';');
        text = text ? text + 1 : NULL;
    }
    return count;
}

drmModeRes* drmModeGetResources(int fd) {
    if (stub_fails("drmModeGetResources")) {
        printf("drm: GetResources %s -> null\n", fdName(fd));
        return NULL;
    }
    struct connectorSpec specs[MAX_CONNECTORS];
    int const count = readConnectors(specs);
    drmModeRes* res = calloc(1, sizeof *res);
    res->count_connectors = count;
    /* One extra zeroed slot, so even a card with no connectors gets a real allocation for the
       caller to free. */
    res->connectors = calloc((size_t)count + 1, sizeof(uint32_t));
    printf("drm: GetResources %s ->", fdName(fd));
    for (int i = 0; i < count; ++i) {
        res->connectors[i] = specs[i].id;
        printf(" %u", specs[i].id);
    }
    printf("\n");
    return res;
}

void drmModeFreeResources(drmModeRes* res) {
    printf("drm: FreeResources\n");
    if (res)
        free(res->connectors);
    free(res);
}

drmModeConnector* drmModeGetConnector(int fd, uint32_t id) {
    (void)fd;
    struct connectorSpec specs[MAX_CONNECTORS];
    int const count = readConnectors(specs);
    for (int i = 0; i < count; ++i) {
        if (specs[i].id != id)
            continue;
        /* The "null" state makes a known connector unreadable: NULL is returned as for an unknown
           id, but with its own transcript line. */
        if (strcmp(specs[i].state, "null") == 0) {
            printf("drm: GetConnector %u -> null\n", id);
            return NULL;
        }
        drmModeConnector* c = calloc(1, sizeof *c);
        c->connector_id = id;
        c->encoder_id = specs[i].encoder;
        /* Any state other than "connected", not only "disconnected", is reported as
           DRM_MODE_DISCONNECTED. */
        c->connection = strcmp(specs[i].state, "connected") == 0 ? DRM_MODE_CONNECTED : DRM_MODE_DISCONNECTED;
        /* Room for four modes: further modes are dropped, and a mode that does not parse as WxH
           ends the list early. */
        c->modes = calloc(4, sizeof(drmModeModeInfo));
        for (char const* m = specs[i].modes; *m != '\0' && c->count_modes < 4;) {
            unsigned w = 0, h = 0;
            if (sscanf(m, "%ux%u", &w, &h) != 2)
                break;
            /* Only the sizes and the name are filled in; the clock and all timings stay zero from
               calloc. */
            c->modes[c->count_modes].hdisplay = (uint16_t)w;
            c->modes[c->count_modes].vdisplay = (uint16_t)h;
            snprintf(c->modes[c->count_modes].name, DRM_DISPLAY_MODE_LEN, "%ux%u", w, h);
            ++c->count_modes;
            m = strchr(m, ',');
            if (m == NULL)
                break;
            ++m;
        }
        printf("drm: GetConnector %u -> %s, %d modes\n", id, specs[i].state, c->count_modes);
        return c;
    }
    printf("drm: GetConnector %u -> unknown\n", id);
    return NULL;
}

void drmModeFreeConnector(drmModeConnector* c) {
    printf("drm: FreeConnector %u\n", c ? c->connector_id : 0);
    if (c)
        free(c->modes);
    free(c);
}

drmModeEncoder* drmModeGetEncoder(int fd, uint32_t id) {
    (void)fd;
    if (stub_fails("drmModeGetEncoder")) {
        printf("drm: GetEncoder %u -> null\n", id);
        return NULL;
    }
    drmModeEncoder* e = calloc(1, sizeof *e);
    e->encoder_id = id;
    e->crtc_id = 51;
    printf("drm: GetEncoder %u -> crtc %u\n", id, e->crtc_id);
    return e;
}

void drmModeFreeEncoder(drmModeEncoder* e) {
    printf("drm: FreeEncoder %u\n", e ? e->encoder_id : 0);
    free(e);
}

drmModeCrtc* drmModeGetCrtc(int fd, uint32_t id) {
    (void)fd;
    if (stub_fails("drmModeGetCrtc")) {
        printf("drm: GetCrtc %u -> null\n", id);
        return NULL;
    }
    drmModeCrtc* c = calloc(1, sizeof *c);
    c->crtc_id = id;
    printf("drm: GetCrtc %u\n", id);
    return c;
}

void drmModeFreeCrtc(drmModeCrtc* c) {
    printf("drm: FreeCrtc %u\n", c ? c->crtc_id : 0);
    free(c);
}

/* Ids count up from 201 for the life of the process and RmFB never returns one, so every
   successful AddFB in a transcript shows a new id. */
static uint32_t nextFramebuffer = 201;

int drmModeAddFB(int fd, uint32_t width, uint32_t height, uint8_t depth, uint8_t bpp, uint32_t pitch,
                 uint32_t bo, uint32_t* id) {
    /* The request is printed before the failure check, so a failing call still shows its
       arguments, with " -> EINVAL" ending the same line. */
    printf("drm: AddFB %s %ux%u depth %u bpp %u pitch %u handle %u", fdName(fd), width, height, depth, bpp,
           pitch, bo);
    if (stub_fails("drmModeAddFB")) {
        printf(" -> EINVAL\n");
        errno = EINVAL;
        /* A failure is given both as the negative error number and in errno. */
        return -EINVAL;
    }
    *id = nextFramebuffer++;
    printf(" -> fb %u\n", *id);
    return 0;
}

int drmModeRmFB(int fd, uint32_t id) {
    printf("drm: RmFB %s fb %u\n", fdName(fd), id);
    return 0;
}

int drmModeSetCrtc(int fd, uint32_t crtc, uint32_t fb, uint32_t x, uint32_t y, uint32_t* connectors,
                   int count, drmModeModeInfo* mode) {
    printf("drm: SetCrtc %s crtc %u fb %u at %u,%u connectors", fdName(fd), crtc, fb, x, y);
    for (int i = 0; i < count; ++i)
        printf(" %u", connectors[i]);
    /* mode is dereferenced without a check, so every caller has to pass a mode. */
    printf(" mode %ux%u", mode->hdisplay, mode->vdisplay);
    /* As with AddFB, the whole request line is already written, and the failure check decides only
       how it ends. */
    if (stub_fails("drmModeSetCrtc")) {
        printf(" -> EBUSY\n");
        errno = EBUSY;
        return -EBUSY;
    }
    printf("\n");
    return 0;
}
