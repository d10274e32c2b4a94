/*
 * Streams the fixed program name, version and bracketed build hash.
 */
#include <app/AppVersion.h>

namespace {

constexpr char kVersion[] = "a20.10.0";
constexpr char kBuildHash[] = "3d11933360";

} // namespace

std::ostream& operator<<(std::ostream& out, AppVersion) {
    return out << "frontis " << kVersion << '[' << kBuildHash << ']';
}
