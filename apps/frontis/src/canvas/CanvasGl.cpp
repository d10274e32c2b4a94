/*
 * Draws the layout's pages with OpenGL. preview(), rect() and text() each take the drawable at a
 * running cursor when it has the wanted type, so a frame that repeats the last one's sequence
 * reuses its objects. beginFrame() rewinds the cursor and endFrame() drops what the frame did not
 * reach. step() may reload the layout, lets navigation update and redraw, then clears and draws
 * the kept drawables. handleInput() turns knob positions into rotate and press calls, and reads
 * keys that toggle preview options, save snapshots or end the program.
 */
#include <canvas/CanvasGl.h>

#include <canvas/GlColour.h>
#include <canvas/GlDrawableRect.h>
#include <canvas/GlDrawableText.h>
#include <gl/GlFBOBinding.h>
#include <gl/glCheck.h>
#include <gl/programs/ColorSpace.h>
#include <gl/programs/orthographic.h>
#include <images/writePpm.h>
#include <previews/GlDrawablePreview.h>
#include <previews/PreviewsZephra.h>

#include <layout/pages/Page.h>
#include <properties/PropertyStore.h>
#include <zarn/logger/logger>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iomanip>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// pollKeys_ reads at most this many keys per turn, so queued input cannot hold up a frame.
constexpr int kKeysPerFrame = 101;
constexpr int kEnter = 10;
constexpr int kEscape = 27;
constexpr std::chrono::nanoseconds kWatchPeriod{999'999'999};

// The layout watch is the process's, not the canvas's.
std::optional<std::chrono::steady_clock::time_point> lastCheck;
// Starts at -1 so that the first check reloads the layout, whether or not it changed since
// start-up.
std::int64_t lastModified = -1;

// Throws from the initializer list, so no CanvasGl exists without a capture.
std::shared_ptr<PreviewsZephra> checked(std::shared_ptr<PreviewsZephra> previews) {
    if (!previews)
        throw std::invalid_argument("CanvasGl needs the preview capture");
    return previews;
}

void clearTo(uint32_t colour) {
    GlColour const c = GlColour::of(colour);
    glClearColor(c.r, c.g, c.b, c.a);
    glClear(GL_COLOR_BUFFER_BIT);
}

void logFailure(std::exception const& e) {
    BOOST_LOG_SEV(my_logger::get(), Logger::error) << "[Canvas] " << e.what();
}

} // namespace

CanvasGl::CanvasGl(std::string const& layout, bool watch, std::shared_ptr<PreviewsZephra> previewsIn,
                   std::shared_ptr<PropertyStore> store, int width, int height, bool flipY,
                   fs::path const& resources, int keyFd)
    : engine(std::make_shared<layout::Engine>(std::move(store))),
      navigation(std::make_shared<layout::Navigation>(engine, ChangeOrigin::user)),
      previews(checked(std::move(previewsIn))), width(width), height(height), flipY(flipY),
      watchLayout(watch), keys(keyFd) {
    // A layout that exists as given (absolute, or relative to the working directory) is used as
    // is; otherwise the name is looked up under resources/layouts.
    layoutPath = fs::exists(layout) ? layout : (resources / "layouts" / layout).string();
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
        << "[Canvas] Loading layout " << std::quoted(layoutPath, '"', '&');
    try {
        // A layout that fails to load is logged and the canvas is built anyway; goHome() and the
        // watch go on from there.
        engine->load(layoutPath);
    } catch (std::exception const& e) {
        logFailure(e);
    }
    navigation->goHome();
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Canvas] Initializing text renderer";
    textRenderer.loadFonts(resources);
}

CanvasGl::~CanvasGl() = default;

void CanvasGl::init() {
    // Needs a current GL context, so it is a separate call after construction; the texture program
    // takes this projection.
    projection = programs::orthographic(width, height, flipY);
    glViewport(0, 0, width, height);
    glCheck(__FILE__, __LINE__);
    textureProgram = std::make_shared<programs::TextureBGRA>(projection);
    glCheck(__FILE__, __LINE__);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glCheck(__FILE__, __LINE__);
}

void CanvasGl::watchLayout_() {
    auto const now = std::chrono::steady_clock::now();
    // The first call only starts the period; nothing is read.
    if (!lastCheck) {
        lastCheck = now;
        return;
    }
    if (now - *lastCheck <= kWatchPeriod)
        return;
    lastCheck = now;
    // Any failure (the file being rewritten, a broken layout) waits for the
    // next change of the file; the pages in use stay.
    try {
        // Whole seconds: a second write within the same second as the one loaded does not count as
        // a change.
        auto const modified = std::chrono::duration_cast<std::chrono::seconds>(
                                  fs::last_write_time(layoutPath).time_since_epoch())
                                  .count();
        if (modified == lastModified)
            return;
        lastModified = modified;
        engine->load(layoutPath);
        navigation->reload();
    } catch (std::exception const&) {
    }
}

void CanvasGl::step() {
    if (watchLayout)
        watchLayout_();
    // When update() returns false, drawFrame is skipped and the drawables kept from an earlier
    // frame are drawn again.
    if (navigation->update()) {
        try {
            drawFrame(navigation->current, navigation->menuPage());
        } catch (std::exception const& e) {
            // What the traversal reached stays; the rest of the frame goes.
            logFailure(e);
            endFrame();
        }
    }
    // An opaque fill over the whole canvas hides all that lies under it, the
    // clear included: the frame is cleared to its colour instead, and what it
    // hides is not drawn.
    std::size_t const hidden = coveredDrawables_();
    // Example: with a text, a full-canvas opaque rect and a preview, hidden is 2. The clear takes
    // the rect's fill, the text and the rect get drawHidden(), and only the preview is drawn.
    clearTo(hidden > 0 ? static_cast<GlDrawableRect const&>(*drawables[hidden - 1]).fill : clearColour);
    for (std::size_t i = 0; i < drawables.size(); ++i) {
        if (i < hidden) {
            drawables[i]->drawHidden();
            continue;
        }
        try {
            // A failing drawable is logged and the rest are still drawn.
            drawables[i]->draw(textureProgram);
        } catch (std::exception const& e) {
            logFailure(e);
        }
    }
}

std::size_t CanvasGl::coveredDrawables_() const {
    // Searches from the top, so the last covering rect wins and everything up to it counts as
    // hidden.
    for (std::size_t i = drawables.size(); i > 0; --i) {
        auto const* rect = dynamic_cast<GlDrawableRect const*>(drawables[i - 1].get());
        if (rect && rect->covers(width, height))
            return i;
    }
    return 0;
}

bool CanvasGl::handleInput(bool pressed, int position, int modulus) {
    if (!pollKeys_())
        return false;
    // The first reading is only the baseline: there is no rotate or press for whatever the knob
    // showed at the start.
    if (!inputSeen) {
        inputSeen = true;
        lastPosition = position;
        lastPressed = pressed;
        return true;
    }
    if (position != lastPosition) {
        std::int64_t delta = std::int64_t(position) - lastPosition;
        lastPosition = position;
        if (modulus > 0) {
            // Wraps to the nearest turn: with 64, a move from 63 to 1 gives +2, 1 to 63 gives -2,
            // and 0 to 32 stays +32.
            delta = (delta + modulus) % modulus;
            if (delta > modulus / 2)
                delta -= modulus;
        }
        try {
            // The clamp only matters without a modulus, where delta is the raw difference.
            navigation->rotate(static_cast<int>(std::clamp<std::int64_t>(delta, INT32_MIN, INT32_MAX)));
        } catch (std::exception const& e) {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << e.what();
        }
    }
    if (pressed != lastPressed) {
        lastPressed = pressed;
        try {
            // Called on both edges: true on press and false on release.
            navigation->press(pressed);
        } catch (std::exception const& e) {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << e.what();
        }
    }
    return true;
}

void CanvasGl::startInputAt(bool pressed, int position) {
    // Marks input as seen, so the next handleInput() already acts on any change from these values.
    inputSeen = true;
    lastPressed = pressed;
    lastPosition = position;
}

void CanvasGl::clear(uint32_t const& colour) {
    clearTo(colour);
}

template <class T, class... Args> std::shared_ptr<T> CanvasGl::acquire_(Args&&... args) {
    if (cursor < drawables.size()) {
        if (auto reused = std::dynamic_pointer_cast<T>(drawables[cursor])) {
            ++cursor;
            return reused;
        }
        // A type mismatch drops the drawable at the cursor and all after it, since they would no
        // longer line up with this frame's calls.
        drawables.erase(drawables.begin() + static_cast<std::ptrdiff_t>(cursor), drawables.end());
    }
    auto made = std::make_shared<T>(std::forward<Args>(args)...);
    drawables.push_back(made);
    ++cursor;
    return made;
}

void CanvasGl::preview(RectT<int> const& rect, std::string const& input) {
    try {
        acquire_<GlDrawablePreview>(previews, projection)->update(rect, input);
    } catch (std::exception const& e) {
        logFailure(e);
    }
}

void CanvasGl::rect(RectT<int> const& rect, uint32_t const& fill, uint32_t const& line, int32_t lineWidth,
                    int32_t lineGap, float lineSpeed) {
    try {
        acquire_<GlDrawableRect>(projection)->set(rect, fill, line, lineWidth, lineGap, lineSpeed);
    } catch (std::exception const& e) {
        logFailure(e);
    }
}

std::pair<int32_t, int32_t> CanvasGl::text(std::string const& text, layout::DrawState const& state,
                                           int32_t maxWidth, bool fromLayout) {
    // When acquiring itself throws, drawable stays null and the pen falls back to the draw state's
    // position.
    std::shared_ptr<GlDrawableText> drawable;
    try {
        drawable = acquire_<GlDrawableText>(&textRenderer, width, height);
        return drawable->update(text, state, maxWidth, fromLayout);
    } catch (std::exception const& e) {
        logFailure(e);
        // Where a text that could not be laid out leaves the pen.
        return drawable ? drawable->pen : std::pair<int, int>{state.x, state.y};
    }
}

void CanvasGl::beginFrame(uint32_t const& colour) {
    clearColour = colour;
    // Only the cursor rewinds; the drawables stay for reuse until endFrame() trims them.
    cursor = 0;
}

void CanvasGl::endFrame() {
    if (cursor < drawables.size())
        drawables.erase(drawables.begin() + static_cast<std::ptrdiff_t>(cursor), drawables.end());
}

bool CanvasGl::pollKeys_() {
    for (int n = 0; n < kKeysPerFrame; ++n) {
        int const key = keys.next();
        if (key < 0)
            break;
        switch (key) {
        case kEnter:
            snapshot_();
            break;
        case kEscape:
            return false;
        case 'e':
            previews->eotfEnabled = !previews->eotfEnabled;
            BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "EOTF: " << int(previews->eotfEnabled);
            break;
        case 's':
            previews->scalerEnabled = !previews->scalerEnabled;
            BOOST_LOG_SEV(my_logger::get(), Logger::notice)
                << "Preview scaler: " << int(previews->scalerEnabled);
            break;
        default:
            break;
        }
    }
    return true;
}

void CanvasGl::snapshot_() {
    // The canvas is written bottom-up unless it is drawn with flipY.
    savePpm_("frontis.ppm", width, height, !flipY);

    // One framebuffer serves all slots, starting at the canvas's size.
    GlFBO fbo(width, height);
    programs::ColorSpace program(projection);
    for (int n = 0; n < PreviewsZephra::SLOTS; ++n) {
        PreviewSlot const* record = previews->slots[n].get();
        if (!record || !record->texture)
            continue;
        GlTexture const& texture = *record->texture;
        int const g = texture.width, h = texture.height;
        // Grows only: each image covers g x h at the lower left.
        if (fbo.width < g || fbo.height < h) {
            fbo.upload(std::max(fbo.width, g), std::max(fbo.height, h), GL_RGB, GL_UNSIGNED_BYTE, nullptr);
            glCheck(__FILE__, __LINE__);
        }
        GlFBOBinding binding(&fbo);
        glCheck(__FILE__, __LINE__);
        // The viewport and projection are set per image, since the slots can differ in size.
        glViewport(0, 0, g, h);
        programs::Matrix4 const imageProjection = programs::orthographic(g, h);
        glUseProgram(program.glProgram.program);
        glUniformMatrix4fv(program.unifProjection, 1, GL_FALSE, imageProjection.data());
        texture.draw(program, {0, 0, static_cast<float>(g), static_cast<float>(h)}, false);
        // Files are named by slot index; empty slots are skipped, which leaves gaps in the
        // numbers.
        savePpm_("lcd_preview" + std::to_string(n) + ".ppm", g, h, false);
    }
}

void CanvasGl::savePpm_(std::string const& path, int w, int h, bool bottomUp) {
    // Four bytes per RGBA pixel: 800 × 480 needs 1,536,000.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0) * 4, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // bottomUp negates the row stride, e.g. -3200 instead of 3200 for an 800-pixel row.
    if (!writePpm(path.c_str(), pixels.data(), w, h, bottomUp ? -4 * w : 4 * w)) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << "[Canvas] Failed to save " << path;
        return;
    }
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "Saved " << path << " (" << w << " x " << h << ")";
}
