/*
 * Draws one preview slot's picture into a canvas rectangle in up to four GL passes. Two optional
 * Lanczos passes resample the slot texture to the rect's size through a transposed intermediate
 * buffer, the colour pass applies the slot's conversion, and for HDR input a lookup-table pass
 * re-encodes the result. update and setSource choose the slot and rect, and draw then runs the
 * passes. Frame buffers, programs and the table are reused until a size, the slot or its
 * generation changes. The listener added by the first update keeps the slot in step with the
 * capture's inputs.
 */
#include <previews/GlDrawablePreview.h>

#include <gl/GlFBOBinding.h>
#include <gl/glCheck.h>
#include <gl/programs/orthographic.h>

#include <color/EotfConfig.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

bool sameRect(RectT<int> const& a, RectT<int> const& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

RectT<float> floats(RectT<int> const& r) {
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w),
            static_cast<float>(r.h)};
}

// Leaves the texture bound on its target, and the draw that follows samples it with these filters.
void setFiltering(GlTexture const& texture, GLint filter) {
    glBindTexture(texture.target, texture.id);
    glTexParameteri(texture.target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(texture.target, GL_TEXTURE_MAG_FILTER, filter);
}

// Runs in the member initialiser, so the const previews member is never null: a null pointer
// throws std::invalid_argument before the colour program is made.
std::shared_ptr<PreviewsZephra> checked(std::shared_ptr<PreviewsZephra> previews) {
    if (!previews)
        throw std::invalid_argument("GlDrawablePreview needs the preview capture");
    return previews;
}

} // namespace

GlDrawablePreview::GlDrawablePreview(std::shared_ptr<PreviewsZephra> previews,
                                     programs::Matrix4 const& projection)
    : projection(projection), previews(checked(std::move(previews))),
      colourProgram(std::make_shared<programs::ColorSpace>(projection)) {}

GlDrawablePreview::~GlDrawablePreview() {
    if (listener)
        previews->removeListener(*listener);
}

// An unchanged input and rect cost nothing. Otherwise the slot is looked up now, and the listener
// (added only once) repeats the lookup whenever the capture notifies.
void GlDrawablePreview::update(RectT<int> const& newRect, std::string const& newInput) {
    if (newInput == input && sameRect(newRect, rect))
        return;
    input = newInput;
    rect = newRect;
    slot = previews->previewSlot(input);
    if (listener)
        return;
    // shared_from_this needs the drawable to be owned by a shared_ptr already, hence make_shared.
    // The listener keeps only a weak reference, so it never keeps the drawable alive and does
    // nothing once it is gone.
    std::weak_ptr<GlDrawablePreview> weak = std::static_pointer_cast<GlDrawablePreview>(shared_from_this());
    listener = previews->addListener([weak] {
        if (auto self = weak.lock())
            self->slot = self->previews->previewSlot(self->input);
    });
}

// Leaves input untouched and adds no listener; if update ran before, its listener still sets slot
// from input on each notification.
void GlDrawablePreview::setSource(RectT<int> const& newRect, int newSlot) {
    if (newSlot == slot && sameRect(newRect, rect))
        return;
    rect = newRect;
    slot = newSlot;
}

GlTexture const& GlDrawablePreview::scale_(PreviewSlot const& record) {
    GlTexture const& texture = *record.texture;
    // With the scaler off, the colour pass samples the record's texture directly and linear
    // filtering does the resizing.
    if (!previews->scalerEnabled) {
        setFiltering(texture, GL_LINEAR);
        return texture;
    }
    int const srcW = texture.width, srcH = texture.height, w = rect.w, h = rect.h;
    // scalerFbo1 is srcH wide and w tall, so the first pass resamples source rows (srcW to w) into
    // columns, and the second resamples the other axis (srcH to h) into a w x h buffer. For
    // example, a 1920 x 1080 image in a 480 x 270 rect passes through a 1080 x 480 buffer.
    bool rebuild = true;
    if (scalerFbo1 && scalerFbo2) {
        bool const resized1 = scalerFbo1->upload(srcH, w, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        bool const resized2 = scalerFbo2->upload(w, h, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        // Both programs are rebuilt on the first call, and again whenever either buffer's upload
        // reports a change, since the sizes are built into them.
        rebuild = resized1 || resized2 || !scalerProgram1 || !scalerProgram2;
    } else {
        scalerFbo1 = std::make_shared<GlFBO>(srcH, w);
        scalerFbo2 = std::make_shared<GlFBO>(w, h);
    }
    if (rebuild) {
        scalerProgram1 =
            programs::Lanczos::create(programs::orthographic(srcH, w), srcW, w, texture.allocWidth, 3, 21);
        scalerProgram2 =
            programs::Lanczos::create(programs::orthographic(w, h), srcH, h, scalerFbo1->allocWidth, 3, 21);
    }
    {
        // Rows of the source become columns of the first pass...
        GlFBOBinding binding(scalerFbo1.get());
        // Nearest filtering leaves the resampling to the Lanczos programs.
        setFiltering(texture, GL_NEAREST);
        texture.draw(*scalerProgram1, {0, 0, static_cast<float>(srcH), static_cast<float>(w)}, true);
        glCheck(__FILE__, __LINE__);
    }
    {
        // ...and turn back into rows in the second.
        GlFBOBinding binding(scalerFbo2.get());
        setFiltering(*scalerFbo1, GL_NEAREST);
        scalerFbo1->draw(*scalerProgram2, {0, 0, static_cast<float>(w), static_cast<float>(h)}, true);
        glCheck(__FILE__, __LINE__);
    }
    // The result already matches the rect, so the colour pass samples it pixel for pixel.
    setFiltering(*scalerFbo2, GL_NEAREST);
    return *scalerFbo2;
}

void GlDrawablePreview::loadTable_(PreviewSlot const& record) {
    auto const config = makeEotfConfig(record.eotf, 100, EotfOverrides{0, 0, 0, false}, true);
    GLfloat table[programs::Eotf::COEFFS];
    for (int i = 0; i < programs::Eotf::COEFFS; ++i) {
        // Entry i samples the signal at i / (COEFFS - 1), so the first entry is at 0 and the last
        // at 1.
        float const signal = static_cast<float>(i) / (programs::Eotf::COEFFS - 1);
        double const v = static_cast<float>(config->transfer->apply(signal));
        // Linear light is re-encoded with the sRGB curve. For example, 1.0 gives 1.055 - 0.055 =
        // 1.0, and 0.0031308, where the two branches meet, gives about 0.04045.
        double const encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        // No lower bound: the lookup's interpolation takes what it gets.
        table[i] = std::min(static_cast<float>(encoded), 1.0f);
    }
    // glUniform writes to the current program, so the Eotf program is bound first.
    glUseProgram(eotfProgram->glProgram.program);
    glUniform1fv(eotfProgram->unifCoeffs, programs::Eotf::COEFFS, table);
    glCheck(__FILE__, __LINE__);
}

void GlDrawablePreview::draw(std::shared_ptr<programs::TextureBGRA> const&) {
    if (slot < 0 || slot >= PreviewsZephra::SLOTS)
        return;
    PreviewSlot const* record = previews->slots[slot].get();
    // An empty rect would make empty frame buffers and scaler steps of 0 / 0.
    if (!record || !record->texture || !colourProgram || rect.w <= 0 || rect.h <= 0)
        return;
    GlTexture const& source = scale_(*record);

    bool rebuild = false;
    // The lookup pass runs only for an HDR transfer function with the capture's EOTF switch on.
    // The table is reloaded when the rect-sized buffer is made or resized, or when the slot or its
    // generation changed.
    if (previews->eotfEnabled && record->eotf.isHdr()) {
        if (eotfFbo && eotfProgram) {
            rebuild = eotfFbo->upload(rect.w, rect.h, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        } else {
            eotfFbo = std::make_shared<GlFBO>(rect.w, rect.h);
            eotfProgram = std::make_shared<programs::Eotf>(projection);
            rebuild = true;
        }
        if (record->generation != lutGeneration || slot != lutSlot) {
            lutGeneration = record->generation;
            lutSlot = slot;
            rebuild = true;
        }
        fboProjection = programs::orthographic(rect.w, rect.h);
    } else {
        // Leaving the HDR path frees the buffer and program, so coming back to it builds both
        // again and reloads the table.
        eotfFbo.reset();
        eotfProgram.reset();
    }

    glUseProgram(colourProgram->glProgram.program);
    // When drawing into the buffer, the colour pass uses fboProjection and draws at the origin;
    // when drawing straight to the canvas, it uses the canvas projection and draws at rect.
    glUniformMatrix4fv(colourProgram->unifProjection, 1, GL_FALSE,
                       eotfFbo ? fboProjection.data() : projection.data());
    // Only a record whose format was read gets its conversion matrix, offset and subtrahend
    // uploaded; the matrix is copied row by row.
    if (record->format.valid()) {
        ColorConversion const& c = record->conversion;
        GLfloat matrix[9];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                matrix[3 * r + k] = static_cast<GLfloat>(c.matrix(r, k));
        glUniformMatrix3fv(colourProgram->unifConvMul, 1, GL_FALSE, matrix);
        glUniform3f(colourProgram->unifConvAdd, static_cast<GLfloat>(c.add(0)),
                    static_cast<GLfloat>(c.add(1)), static_cast<GLfloat>(c.add(2)));
        glUniform3f(colourProgram->unifConvSub, static_cast<GLfloat>(c.sub(0)),
                    static_cast<GLfloat>(c.sub(1)), static_cast<GLfloat>(c.sub(2)));
    }
    glCheck(__FILE__, __LINE__);
    {
        GlFBOBinding binding(eotfFbo.get());
        source.draw(*colourProgram,
                    eotfFbo ? RectT<float>{0, 0, static_cast<float>(rect.w), static_cast<float>(rect.h)}
                            : floats(rect),
                    false);
        glCheck(__FILE__, __LINE__);
    }
    if (eotfFbo && eotfProgram) {
        // The table is loaded after the colour pass, and only when marked for rebuild.
        if (rebuild)
            loadTable_(*record);
        // The Eotf program was made with the canvas projection, so this last pass puts the buffer
        // at rect.
        eotfFbo->draw(*eotfProgram, floats(rect), false);
        glCheck(__FILE__, __LINE__);
    }
}
