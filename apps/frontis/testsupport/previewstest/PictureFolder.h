// Test support for the preview pictures: a fresh temporary folder made the
// working directory (the pictures are read from there) for the helper's life.
#pragma once

#include <testkit/TemporaryDirectory.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace previewstest {

// The bytes of these values (0 to 255), as a picture file holds them.
inline std::string bytesOf(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

class PictureFolder {
public:
    // Makes the folder and goes there; throws std::runtime_error when it cannot be made.
    PictureFolder() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder_.path());
    }
    // Goes back to the previous working directory; the folder is removed after.
    ~PictureFolder() { std::filesystem::current_path(previous_); }
    PictureFolder(PictureFolder const&) = delete;
    PictureFolder& operator=(PictureFolder const&) = delete;

    // Writes a file of these bytes into the folder.
    void write(std::string const& name, std::string const& bytes) const {
        std::ofstream(folder_.path() / name, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path previous_;
    testkit::TemporaryDirectory folder_{"fake_previews"};
};

} // namespace previewstest
