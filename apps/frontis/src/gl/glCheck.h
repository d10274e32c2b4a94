#pragma once

// Reports the first queued GL error, if any, on standard error as
// "GL error <n> @ <file>:<line>". Never throws; later errors stay queued for the
// next check. GL thread only. Use as glCheck(__FILE__, __LINE__).
void glCheck(char const* file, int line);

// Reports error as glCheck does, unless it is GL_NO_ERROR (0): for an error
// the caller has taken off GL's queue itself, to act on it. Never throws.
void reportGlError(unsigned error, char const* file, int line);
