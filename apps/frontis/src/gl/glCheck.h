#pragma once

// Reports the first queued GL error, if any, on standard error as
// "GL error <n> @ <file>:<line>". Never throws; later errors stay queued for the
// next check. GL thread only. Use as glCheck(__FILE__, __LINE__).
void glCheck(char const* file, int line);
