#pragma once

#include <canvas/KeyReader.h>
#include <gl/GlDrawableBase.h>
#include <gl/programs/TextureBGRA.h>
#include <text/TextRenderer.h>

#include <layout/core/CanvasBase.h>
#include <layout/menu/Navigation.h>
#include <layout/pages/Engine.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class PreviewsZephra;
class PropertyStore;

// The layout engine's canvas on OpenGL ES 2.0, and the owner of the program's
// layout: it loads the layout file (and reloads it with watch), drives the
// navigation from the rotary input and the debug keys, and draws every frame
// from drawables it retains between layout frames. Made with std::make_shared;
// every operation runs on the main thread with the GL context current, and it
// must be destroyed while the context is still current.
class CanvasGl : public layout::CanvasBase, public std::enable_shared_from_this<CanvasGl> {
public:
    // Loads the layout (the path as given when something exists there, else
    // resources/"layouts"/layout) and the fonts under resources, and goes to
    // the page "home"; a layout that cannot be loaded is logged, not thrown.
    // flipY: y points up, so that rows read back come out top row first (the
    // LCD's order). Debug keys are read from keyFd. No GL call. Throws
    // std::invalid_argument without previews, std::filesystem::filesystem_error
    // when a path cannot be tested for a reason other than its absence, and
    // std::runtime_error when the text rasteriser cannot be set up.
    CanvasGl(std::string const& layout, bool watch, std::shared_ptr<PreviewsZephra> previews,
             std::shared_ptr<PropertyStore> store, int width, int height, bool flipY,
             std::filesystem::path const& resources = resourceRoot(), int keyFd = 0);
    ~CanvasGl() override;

    // GL set-up, once, right after construction: viewport, projection, the
    // texture program (GlException when it fails) and the blend state, which
    // stays for the life of the program.
    void init();

    // One frame: reloads a changed layout file (with watch, at most once a
    // second), runs a layout frame when the navigation asks for one, clears to
    // the frame's colour and draws every retained drawable into the frame
    // buffer that is bound. A drawable that throws is logged and skipped; the
    // frame always goes on. When a drawable is an opaque fill over the whole
    // canvas, the clear takes its colour and nothing under it is drawn: the
    // canvas shows the same pixels, and only frame-buffer pixels outside it
    // (when the buffer is larger) show that colour instead of the frame's.
    void step();

    // After step, once per frame: handles the debug keys, then turns a changed
    // rotary position into a navigation step, (position - last) taken modulo
    // modulus and negative above modulus / 2, and a changed button state into
    // a press or release. The first call only records both. Navigation errors
    // are logged. Returns whether the program keeps running: false once Escape
    // was read. Throws GlException when a snapshot's frame buffer cannot be made.
    bool handleInput(bool pressed, int position, int modulus);
    // Takes this knob state as the one the first handleInput compares with,
    // for a source whose start state is known: its steps taken before the
    // first frame then still move the navigation.
    void startInputAt(bool pressed, int position);

    // Clears the frame to a colour word; the retained drawables stay.
    void clear(uint32_t const& colour);

    // The canvas calls of a layout frame, each answered by the retained
    // drawable at the same position when it has the same type.
    void preview(RectT<int> const& rect, std::string const& input) override;
    void rect(RectT<int> const& rect, uint32_t const& fill, uint32_t const& line, int32_t lineWidth,
              int32_t lineGap, float lineSpeed) override;
    std::pair<int32_t, int32_t> text(std::string const& text, layout::DrawState const& state,
                                     int32_t maxWidth, bool fromLayout) override;
    void beginFrame(uint32_t const& colour) override;
    void endFrame() override;

    std::shared_ptr<layout::Engine> engine;
    std::shared_ptr<layout::Navigation> navigation; // its action handler is the application's to set
    std::shared_ptr<PreviewsZephra> previews;
    programs::Matrix4 projection{};
    int width;
    int height;
    bool flipY;
    bool inputSeen = false;
    bool lastPressed = true;
    int lastPosition = 0;
    TextRenderer textRenderer;
    std::string layoutPath;
    bool watchLayout;
    std::vector<std::shared_ptr<GlDrawableBase>> drawables; // in drawing order
    std::size_t cursor = 0; // next drawable to reuse in the current layout frame
    std::shared_ptr<programs::TextureBGRA> textureProgram;
    uint32_t clearColour = 0;

private:
    // The retained drawable of type T at cursor, or a new one made from args
    // in its place (dropping every drawable from cursor on).
    template <class T, class... Args> std::shared_ptr<T> acquire_(Args&&... args);
    void watchLayout_();
    // How many retained drawables, from the first on, the frame covers with
    // the last of them, an opaque fill over the whole canvas (0 without one).
    std::size_t coveredDrawables_() const;
    // Handles at most 101 waiting keys; false when Escape was read.
    bool pollKeys_();
    // Writes "frontis.ppm" with the whole canvas and "lcd_preview<n>.ppm"
    // with the image of each slot n that has one, into the working directory.
    void snapshot_();
    // Reads width x height pixels from the lower left of the bound frame
    // buffer and writes them as a PPM file, top row first.
    void savePpm_(std::string const& path, int width, int height, bool bottomUp);

    KeyReader keys;
};
