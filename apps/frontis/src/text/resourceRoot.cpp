#include <text/resourceRoot.h>

#include <unistd.h>

#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The link's target, or empty when it cannot be read.
fs::path executablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t const n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink truncates silently: a full buffer may hold a cut path.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // Weakly: a replaced executable reads as "<path> (deleted)", and its
    // directory still leads to the resources.
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(buffer, error);
    return error ? fs::path(buffer) : canonical;
}

fs::path findResourceRoot() {
    fs::path const executable = executablePath();
    fs::path const dir = executable.parent_path();
    fs::path const candidates[] = {
        dir / ("res." + executable.stem().string()),
        dir / "res",
        dir.parent_path() / "share",
    };
    for (auto const& candidate : candidates)
        if (fs::exists(candidate))
            return candidate;
    return dir / "res";
}

} // namespace

fs::path resourceRoot() {
    static fs::path const root = findResourceRoot();
    return root;
}
