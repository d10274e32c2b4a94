#pragma once

#include <gl/GlDrawableBase.h>
#include <gl/GlFBO.h>
#include <gl/programs/ColorSpace.h>
#include <gl/programs/Eotf.h>
#include <gl/programs/Lanczos.h>
#include <previews/PreviewsZephra.h>

#include <geometry/RectT.h>

#include <memory>
#include <optional>
#include <string>

// The live picture of one preview slot in a rectangle of the canvas: the
// slot's image, optionally resampled by the two-pass Lanczos scaler, through
// the slot's colour conversion and, for HDR transfer functions, a lookup-table
// pass. Frame buffers, programs and the table are rebuilt only when sizes, the
// slot, its transfer function or the passes in use change. Main thread only,
// GL context current; made with std::make_shared.
class GlDrawablePreview : public GlDrawableBase {
public:
    // Keeps previews (not null: std::invalid_argument) and the canvas's
    // projection and makes the colour program (GlException on failure).
    GlDrawablePreview(std::shared_ptr<PreviewsZephra> previews, programs::Matrix4 const& projection);
    // Removes the listener, so the capture never calls into a drawable that is gone.
    ~GlDrawablePreview() override;

    // Shows input in rect. A new input or rect looks the slot up again; the
    // first update also adds a listener to the capture that looks the slot of
    // the current input up again whenever the capture's inputs change. Takes
    // the capture's inputs mutex and then its listener mutex, never both.
    void update(RectT<int> const& rect, std::string const& input);

    // Shows slot in rect without following an input (the capture's own
    // off-screen render); adds no listener.
    void setSource(RectT<int> const& rect, int slot);

    // Draws the slot's image into rect; nothing for a slot outside 0 to 6,
    // an empty record, a record without texture or an empty rect. program is
    // not used. Throws GlException when a frame buffer cannot be made and
    // what programs::Lanczos throws.
    void draw(std::shared_ptr<programs::TextureBGRA> const& program) override;

    // The texture the colour pass samples: the record's own, or with the
    // scaler on, the result of the two scaler passes at the rect's size.
    GlTexture const& scale_(PreviewSlot const& record);

    programs::Matrix4 projection;
    std::string input;
    std::shared_ptr<PreviewsZephra> const previews;
    std::optional<PreviewsZephra::ListenerHandle> listener;
    std::shared_ptr<programs::ColorSpace> colourProgram;
    std::shared_ptr<GlFBO> eotfFbo; // exists while the transfer-function pass runs
    programs::Matrix4 fboProjection{};
    std::shared_ptr<programs::Eotf> eotfProgram;
    // The slot and generation the lookup table was made for: a drawable that
    // moves to another slot rebuilds it even when the generations are equal.
    int lutGeneration = -1;
    int lutSlot = -1;
    std::shared_ptr<GlFBO> scalerFbo1;
    std::shared_ptr<GlFBO> scalerFbo2;
    std::shared_ptr<programs::Lanczos> scalerProgram1;
    std::shared_ptr<programs::Lanczos> scalerProgram2;
    RectT<int> rect{0, 0, 0, 0};
    int slot = -1;

private:
    // Loads the 64 entries of the record's transfer function, sRGB-encoded.
    void loadTable_(PreviewSlot const& record);
};
