/*
 * Wraps one FreeType face: load opens the file against a process-wide library handle made on first
 * use, and setSize fixes the pixel size and caches ascender, descender and height. A face must be
 * loaded before setSize is called. Each face holds a shared_ptr to the library, and ~Face closes
 * the face before that member is released, so the library is freed only after its last face.
 */
#include <text/freetype/Face.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace freetype {

// The process-wide library handle. Faces hold it so that it outlives them
// even when a face is destroyed during static destruction.
class Library {
public:
    Library() {
        if (FT_Error const error = FT_Init_FreeType(&handle))
            throw std::runtime_error("Failed to initialize FreeType (err: " + std::to_string(error) + ")");
    }
    ~Library() { FT_Done_FreeType(handle); }
    Library(Library const&) = delete;
    Library& operator=(Library const&) = delete;

    FT_Library handle = nullptr;
};

namespace {

// Made on first use; a failed initialisation is tried again by the next load.
std::shared_ptr<Library> sharedLibrary() {
    static std::shared_ptr<Library> const library = std::make_shared<Library>();
    return library;
}

} // namespace

Face::~Face() {
    if (face != nullptr)
        FT_Done_Face(face);
}

void Face::load(std::string const& path) {
    auto library = sharedLibrary();
    FT_Face loaded = nullptr;
    if (FT_Error const error = FT_New_Face(library->handle, path.c_str(), 0, &loaded))
        throw std::runtime_error("Failed to load FreeType face '" + path +
                                 "' (err: " + std::to_string(error) + ")");
    // The previous face is closed only after the new one has opened, so a failed load leaves the
    // earlier face and its metrics in place.
    if (face != nullptr)
        FT_Done_Face(face);
    face = loaded;
    library_ = std::move(library);
    scalable = FT_IS_SCALABLE(face);
}

void Face::setSize(int pixelWidth, int pixelHeight) {
    if (face == nullptr)
        throw std::logic_error("FreeType face used before it was loaded");
    if (scalable) {
        // FreeType clamps the sizes to 1..65535 pixels.
        if (FT_Error const error =
                FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(pixelWidth), static_cast<FT_UInt>(pixelHeight)))
            throw std::runtime_error("Failed to FT_Set_Pixel_Sizes (err: " + std::to_string(error) + ")");
        // Without an active size object, the face-level values are taken instead of the size
        // metrics.
        if (face->size != nullptr) {
            ascender = static_cast<int>(face->size->metrics.ascender);
            descender = static_cast<int>(face->size->metrics.descender);
            height = static_cast<int>(face->size->metrics.height);
        } else {
            ascender = face->ascender;
            descender = face->descender;
            height = face->height;
        }
        return;
    }
    if (face->num_fixed_sizes <= 0)
        throw std::runtime_error("No fixed sizes available");
    // For example, strike widths 16, 32 and 64 with pixelWidth 40 give distances 24, 8 and 24, so
    // best becomes 1. Because the comparison is strict, a tie keeps the earlier strike.
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i)
        if (std::abs(face->available_sizes[i].width - pixelWidth) <
            std::abs(face->available_sizes[best].width - pixelWidth))
            best = i;
    if (FT_Error const error = FT_Select_Size(face, best))
        throw std::runtime_error("Failed to FT_Select_Size (err: " + std::to_string(error) + ")");
    // Strike heights are whole pixels, so multiplying by 64 gives 26.6. The strike height serves
    // as both the ascender and the line spacing.
    ascender = height = face->available_sizes[best].height * 64;
    descender = 0;
}

} // namespace freetype
