// PreviewsZephra: following the inputs in the property tree, the slot records
// they give, and the generated inputs and pictures that stand in for the
// server and the FPGA.
#include <previews/PreviewsZephra.h>

#include <previews/FakePreviewPicture.h>
#include <previews/loadFakePreviews.h>

#include <color/ColorConversion.h>
#include <properties/PropertyEnvironment.h>

#include <zarn/logger/logger>

#include <algorithm>
#include <limits>

namespace {

// The target of every conversion: what the display shows.
ColorDef displayFormat() {
    ColorDef display;
    display.bpc = 0;
    return display;
}

// The observed node's value when the whole path resolved to a node that has one.
IntrusivePtr<PropertyDataBase> presentValue(PropertyObserver const& observer) {
    if (!observer.complete())
        return {};
    IntrusivePtr<Property> const node = observer.node();
    return node ? node->value() : IntrusivePtr<PropertyDataBase>();
}

// A size from the server as an int32; beyond that range it saturates, so that
// it is refused as too large rather than wrapping to a plausible size.
std::int32_t sizeOf(PropertyObserver const& observer) {
    auto const value = presentValue(observer);
    if (!value)
        return 0;
    std::int64_t const v = value->toInteger();
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::string textOf(PropertyObserver const& observer) {
    auto const value = presentValue(observer);
    return value ? value->toString() : std::string();
}

bool isValid(PropertyObserver const& observer) {
    IntrusivePtr<Property> const node = observer.node();
    if (!observer.complete() || !node)
        return false;
    auto const value = node->value();
    if (value)
        return value->toBool();
    // A node without a value of its own stands for the children it groups.
    return !node->children().empty();
}

bool sameConversion(ColorDef const& a, ColorDef const& b) {
    return a.range == b.range && a.space == b.space && a.standard == b.standard && a.bpc == b.bpc;
}

// v in 0..254.
std::uint16_t grey(std::int64_t v) {
    auto const level = static_cast<unsigned char>(v);
    return fakeRgb565(level, level, level);
}

// Patterns repeat every 255 (bands) and 32 (grid) steps.
constexpr std::int32_t kPatternPeriod = 255 * 32;

struct FakeInput {
    char const* name;
    std::int64_t slot;
};
constexpr FakeInput kFakeInputs[] = {{"dp", 1},   {"hdmi", 2}, {"sdi1", 3},
                                     {"sdi2", 4}, {"sdi3", 5}, {"sdi4", 6}};

} // namespace

std::int32_t PreviewsZephra::previewSlot(std::string const& input) {
    std::lock_guard<std::mutex> lock(inputsMutex);
    auto const found = inputs.find(input);
    if (found == inputs.end())
        return -1;
    // An input without a slot is not shown; slot 0 belongs to another input.
    auto const value = presentValue(*found->second->previewSlot);
    if (!value)
        return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value->toInteger()));
}

void PreviewsZephra::bindInputProperties_() {
    std::weak_ptr<PreviewsZephra> const weak = shared_from_this();
    // A value that is there (or a node without one) only needs the slot
    // records rebuilt. A null from an observer that is no longer complete
    // means its node went, or that part of its path appeared: only then is a
    // new binding due. A property that exists without a value must not rebind
    // at every binding's first call.
    auto const onValue = [weak](PropertyObserver const* observer) {
        return [weak, observer](IntrusivePtr<PropertyDataBase> const& value) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!value && !observer->complete())
                self->rebindAction_.trigger();
            else
                self->refreshAction_.trigger();
        };
    };

    std::lock_guard<std::mutex> binding(bindMutex_);
    PropertyEnvironment environment(store.get());
    {
        std::lock_guard<std::mutex> current(currentInputMutex_);
        currentInputObserver_->update(environment, onValue(currentInputObserver_.get()));
    }
    // Inputs come and go as children of this node, which is notified then.
    inputsObserver_->update(environment, [weak](IntrusivePtr<PropertyDataBase> const&) {
        if (auto self = weak.lock())
            self->rebindAction_.trigger();
    });

    std::map<std::string, std::shared_ptr<InputObservers>> bound;
    // children() copies the list under the tree's reader lock and lets go of
    // it: binding takes that lock again, which would deadlock with a writer
    // waiting in between.
    for (IntrusivePtr<Property> const& input : inputsObserver_->children()) {
        PropertyEnvironment::Scope scope(environment);
        scope.add("input", input);
        auto observers = std::make_shared<InputObservers>();
        for (auto const* observer : {&observers->w, &observers->h, &observers->format, &observers->eotf,
                                     &observers->eotfForce, &observers->previewSlot, &observers->valid})
            (*observer)->update(environment, onValue(observer->get()));
        bound.emplace(input->name(), std::move(observers));
    }
    {
        std::lock_guard<std::mutex> lock(inputsMutex);
        inputs.swap(bound);
    }
    // The old observers detach from their nodes here, outside the inputs mutex.
    bound.clear();
    refreshAction_.trigger();
}

void PreviewsZephra::refreshSlots_() {
    for (auto& slot : slots)
        slot->enabled = false;
    {
        std::lock_guard<std::mutex> lock(inputsMutex);
        for (auto const& [name, observers] : inputs) {
            // As previewSlot(): an input without a slot value has no slot.
            auto const slotValue = presentValue(*observers->previewSlot);
            if (!slotValue)
                continue;
            auto const n = static_cast<std::uint32_t>(slotValue->toInteger());
            if (n >= static_cast<std::uint32_t>(SLOTS))
                continue;
            PreviewSlot& record = *slots[n];
            if (!isValid(*observers->valid)) {
                record.inputWidth = 0;
                record.inputHeight = 0;
                record.enabled = false;
                continue;
            }
            record.inputWidth = sizeOf(*observers->w);
            record.inputHeight = sizeOf(*observers->h);

            ColorDef const format = ColorDef::parse(textOf(*observers->format));
            if (format.valid() && !sameConversion(format, record.format)) {
                // The texture holds the components in the order Cr, Y, Cb.
                ColorDef source = format;
                if (source.space == ColorDef::YCbCr)
                    source.space = ColorDef::CrYCb;
                record.conversion = colorConversion(InputCoefficients(), displayFormat(), source);
            }
            record.format = format;

            EotfDef eotf = EotfDef::parse(textOf(*observers->eotfForce));
            if (eotf.function == EotfDef::Unknown)
                eotf = EotfDef::parse(observers->eotf->stringValue());
            if (eotf != record.eotf) {
                record.eotf = eotf;
                ++record.generation;
            }
            record.enabled = true;
        }
    }
    jpegSlot_ = previewSlot(currentInput_());
    notifyListeners();
}

std::string PreviewsZephra::currentInput_() {
    std::lock_guard<std::mutex> lock(currentInputMutex_);
    return currentInputObserver_->stringValue();
}

void PreviewsZephra::createFakeInputs_() {
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Previews] Generating fake inputs";
    ColorDef format;
    format.bpc = 8;
    std::string const formatText = ColorDef::toString(format);
    std::string const eotfText = EotfDef::toString(EotfDef());
    // "_fake" with a child "inputs", so that "_fake.inputs" resolves as a dotted path.
    IntrusivePtr<Property> const list =
        store->root->getOrCreateChild("_fake", {})->getOrCreateChild("inputs", {});
    for (FakeInput const& fake : kFakeInputs) {
        IntrusivePtr<Property> const input = list->getOrCreateChild(fake.name, {});
        input->getOrCreateChild("w", makePropertyData(std::int64_t(1920)));
        input->getOrCreateChild("h", makePropertyData(std::int64_t(1080)));
        input->getOrCreateChild("format", makePropertyData(formatText));
        input->getOrCreateChild("eotf", makePropertyData(eotfText));
        input->getOrCreateChild("previewSlot", makePropertyData(fake.slot));
        input->getOrCreateChild("valid", makePropertyData(true));
    }
}

void PreviewsZephra::fillFake_(std::int32_t slot, PreviewSlot& record, std::int32_t width,
                               std::int32_t height, std::int32_t stride) {
    if (!fakePictures_) {
        fakePictures_ = std::make_unique<FakePreviewPictures>();
        loadFakePreviews(*fakePictures_);
    }
    FakePreviewPicture const& picture = (*fakePictures_)[static_cast<std::size_t>(slot)];
    std::uint16_t* const pixels = record.pixels.data();
    if (picture.loaded) {
        std::int32_t const rows = std::min(height, picture.height);
        std::int32_t const columns = std::min(width, picture.width);
        for (std::int32_t y = 0; y < rows; ++y) {
            std::uint16_t const* from = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width;
            std::copy(from, from + columns, pixels + static_cast<std::size_t>(y) * stride);
        }
        if (picture.format.valid()) {
            record.format = picture.format;
            record.conversion = colorConversion(InputCoefficients(), displayFormat(), record.format);
        }
        if (picture.eotf.function != EotfDef::Unknown)
            record.eotf = picture.eotf;
    } else {
        std::int64_t const c = record.frameCounter;
        for (std::int32_t y = 0; y < height; ++y) {
            std::uint16_t* row = pixels + static_cast<std::size_t>(y) * stride;
            switch (slot % 3) {
            case 0:
                std::fill(row, row + width, grey((c + 255 * std::int64_t(y) / height) % 255));
                break;
            case 1:
                for (std::int32_t x = 0; x < width; ++x)
                    row[x] = grey((c + 255 * std::int64_t(x) / width) % 255);
                break;
            default:
                for (std::int32_t x = 0; x < width; ++x)
                    row[x] = (c + x) % 32 == 0 || (c + y) % 32 == 0 ? 0xFFFF : 0;
                break;
            }
        }
    }
    record.frameCounter = (record.frameCounter + 1) % kPatternPeriod;
}
