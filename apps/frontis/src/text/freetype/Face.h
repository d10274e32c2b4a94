#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>

namespace freetype {

class Library;

// One FreeType face (face index 0 of a font file) with the metrics of its
// current size. Every face shares the process-wide FreeType library, which is
// made by the first load and released once the process ends and the last face
// is gone. Not copyable; kept through std::shared_ptr. Use from one thread at
// a time (FreeType faces are not thread-safe).
class Face {
public:
    Face() = default;
    ~Face();
    Face(Face const&) = delete;
    Face& operator=(Face const&) = delete;

    // Opens the face, replacing one loaded before. Throws std::runtime_error
    // "Failed to initialize FreeType (err: N)" or "Failed to load FreeType face
    // '<path>' (err: N)".
    void load(std::string const& path);

    // Outline face: sets the pixel size (0 for one of them means the same as
    // the other). Bitmap-only face: selects the strike whose width is nearest
    // to pixelWidth (the first of equals). Refreshes ascender, descender and height.
    // Throws std::runtime_error "Failed to FT_Set_Pixel_Sizes (err: N)", "No
    // fixed sizes available" or "Failed to FT_Select_Size (err: N)", and
    // std::logic_error before a load.
    void setSize(int pixelWidth, int pixelHeight);

    FT_Face face = nullptr;
    int ascender = 0;  // 26.6
    int descender = 0; // 26.6; 0 for a bitmap strike
    int height = 0;    // 26.6 line spacing
    bool scalable = false;

private:
    std::shared_ptr<Library> library_;
};

} // namespace freetype
