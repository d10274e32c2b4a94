/* Shared by the stand-in libdrm, libgbm and EGL libraries of the display
   tests. Each records every call as one line on standard output, where the
   probe's own lines go too, so one transcript shows the order of all calls. */
#pragma once

#include <stdlib.h>
#include <string.h>

/* Whether name is in the comma-separated list (names of calls to fail). */
static inline int stub_listed(char const* list, char const* name) {
    size_t const n = strlen(name);
    for (char const* p = list; p != NULL && *p != '\0';) {
        char const* end = strchr(p, ',');
        size_t const len = end ? (size_t)(end - p) : strlen(p);
        if (len == n && strncmp(p, name, n) == 0)
            return 1;
        p = end ? end + 1 : NULL;
    }
    return 0;
}
