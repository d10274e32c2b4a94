/* Shared by the stand-in libdrm, libgbm and EGL libraries of the display
   tests. Each records every call as one line on standard output, where the
   probe's own lines go too, so one transcript shows the order of all calls. */
#pragma once

#include <stdio.h>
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

/* The calls this library fails: STUB_FAIL until stub_setFailing() replaces
   the list. Each library that includes this file has its own list. */
static char stub_failing[256];
static int stub_failingSet;

static inline void stub_setFailing(char const* names) {
    snprintf(stub_failing, sizeof stub_failing, "%s", names);
    stub_failingSet = 1;
}

static inline int stub_fails(char const* name) {
    if (!stub_failingSet)
        stub_setFailing(getenv("STUB_FAIL") ? getenv("STUB_FAIL") : "");
    return stub_listed(stub_failing, name);
}
