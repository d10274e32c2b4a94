#pragma once

#include <filesystem>

// The program's resource directory (it holds "layouts/" and "fonts/"), found
// once per process from the canonical path of /proc/self/exe: the first that
// exists of <dir>/res.<program name without extension>, <dir>/res and
// <dir>/../share, else <dir>/res. Any kind of file counts as existing.
// Thread-safe; the first call decides. Throws std::filesystem::filesystem_error
// when a candidate cannot be tested for a reason other than its absence (the
// next call then tries again).
std::filesystem::path resourceRoot();
