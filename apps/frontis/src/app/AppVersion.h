#pragma once

#include <ostream>

// The build's identity: streams as "frontis a20.10.0[3d11933360]", the
// version and, in brackets, the build hash (also part of the crash dump's
// name).
struct AppVersion {};

std::ostream& operator<<(std::ostream& out, AppVersion);
