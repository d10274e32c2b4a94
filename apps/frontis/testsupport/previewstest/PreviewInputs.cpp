/*
 * Puts a PreviewsZephra in the state the capture leaves it, and reads textures back. bindInputs
 * builds the inputs map from the store, while rgb565Texture and fillSlot load the slots.
 * texturePixels draws a texture 1:1 into its own frame buffer and repacks the read-back bytes as
 * RGB565, so its results compare directly with rgb565 words.
 */
#include <previewstest/PreviewInputs.h>

#include <color/ColorConversion.h>
#include <gl/GlFBO.h>
#include <gl/GlFBOBinding.h>
#include <gl/programs/TextureBGRA.h>
#include <gl/programs/orthographic.h>
#include <properties/PropertyEnvironment.h>

#include <vector>

namespace previewstest {

void bindInputs(PreviewsZephra& previews) {
    // The map is built without the lock and only swapped in under inputsMutex, so a reader never
    // sees it half filled. A missing list leaves the map empty, and a repeated child name keeps
    // its first entry.
    PropertyEnvironment environment(previews.store.get());
    std::map<std::string, std::shared_ptr<PreviewsZephra::InputObservers>> inputs;
    if (auto const list = environment.find("dev.ingest.inputs")) {
        for (auto const& child : list->children()) {
            PropertyEnvironment::Scope scope(environment);
            scope.add("input", child);
            auto observers = std::make_shared<PreviewsZephra::InputObservers>();
            for (auto const* observer : {&observers->w, &observers->h, &observers->format, &observers->eotf,
                                         &observers->eotfForce, &observers->previewSlot, &observers->valid})
                (*observer)->update(environment, [](IntrusivePtr<PropertyDataBase> const&) {});
            inputs.emplace(child->name(), std::move(observers));
        }
    }
    // The lock is made after the local map, so it is released first, and the old entries swapped
    // into that map are destroyed outside it.
    std::lock_guard<std::mutex> lock(previews.inputsMutex);
    previews.inputs.swap(inputs);
}

std::uint16_t rgb565(int r, int g, int b) {
    // Keeps the top 5, 6 and 5 bits: (255, 128, 0) gives 31 << 11 | 32 << 5 | 0 = 0xFC00.
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

std::shared_ptr<GlTexture> rgb565Texture(int w, int h,
                                         std::function<std::uint16_t(int x, int y)> const& pixel) {
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y) * w + x] = pixel(x, y);
    return std::make_shared<GlTexture>(GL_RGB, w, h, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, pixels.data());
}

std::vector<std::uint16_t> texturePixels(GlTexture const& texture) {
    int const w = texture.width, h = texture.height;
    GlFBO target(w, h);
    programs::TextureBGRA program(programs::orthographic(w, h));
    // Blending is off for the draw so each texel is written as it is, and it is put back as it was
    // afterwards.
    GLboolean const blending = glIsEnabled(GL_BLEND);
    glDisable(GL_BLEND);
    {
        GlFBOBinding binding(&target);
        // One texel per pixel, exactly.
        glBindTexture(texture.target, texture.id);
        glTexParameteri(texture.target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(texture.target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        texture.draw(program, {0, 0, static_cast<float>(w), static_cast<float>(h)}, false);
        // The filters are set back to linear whatever they were before.
        glBindTexture(texture.target, texture.id);
        glTexParameteri(texture.target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(texture.target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    if (blending)
        glEnable(GL_BLEND);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    {
        GlFBOBinding binding(&target);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    // The program shows the texture's blue as red and its red as blue.
    std::vector<std::uint16_t> words(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Rounds each 8-bit channel to the nearest 5- or 6-bit level: 255 gives (255 * 31 + 127) /
        // 255 = 31. The word's red comes from the blue byte.
        unsigned const r = (rgba[4 * i + 2] * 31u + 127u) / 255u;
        unsigned const g = (rgba[4 * i + 1] * 63u + 127u) / 255u;
        unsigned const b = (rgba[4 * i] * 31u + 127u) / 255u;
        words[i] = static_cast<std::uint16_t>(r << 11 | g << 5 | b);
    }
    return words;
}

void fillSlot(PreviewsZephra& previews, int n, std::shared_ptr<GlTexture> texture, std::string const& format,
              std::string const& eotf) {
    PreviewSlot& slot = *previews.slots.at(n);
    slot.texture = std::move(texture);
    slot.format = ColorDef::parse(format);
    // An unparsable format leaves the slot's previous conversion in place.
    if (slot.format.valid()) {
        ColorDef source = slot.format;
        if (source.space == ColorDef::YCbCr)
            source.space = ColorDef::CrYCb;
        ColorDef display;
        display.bpc = 0;
        slot.conversion = colorConversion(InputCoefficients(), display, source);
    }
    slot.eotf = EotfDef::parse(eotf);
    // Raised last, after every other field of the slot is set.
    ++slot.generation;
}

} // namespace previewstest
