/*
 * Captures the FPGA's preview image of each enabled input slot, one slot per request, and keeps
 * each image as an RGB565 texture for the drawables and JPEG snapshots. The main thread calls
 * update every frame. Each call refreshes the slot settings when invalidated, then finishes or
 * times out the pending request. A finished image is copied from the mapped buffer (or filled as a
 * fake without registers) and uploaded, the JPEG step runs, and the next enabled slot is requested
 * in round-robin order. Construction must go through create, since init_ needs shared_from_this.
 * releaseGl must run on the GL thread before the last reference goes, or the destructor abandons
 * the GL objects.
 */
#include <previews/PreviewsZephra.h>

#include <previews/GlDrawablePreview.h>

#include <diagnostics/UsecTimerScope.h>
#include <fpga/FpgaRegisters.h>
#include <gl/GlFBO.h>
#include <gl/glCheck.h>
#include <gl/programs/TextureBGRA.h>
#include <images/Jpeg.h>

#include <zarn/logger/logger>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>

namespace {

// Pointer-to-member tables indexed by slot, so that readSlot reaches a slot's decimation register
// with registers_->*.
RegisterField const FpgaRegisters::*const kHDecimation[PreviewsZephra::SLOTS] = {
    &FpgaRegisters::previewHDecimation0, &FpgaRegisters::previewHDecimation1,
    &FpgaRegisters::previewHDecimation2, &FpgaRegisters::previewHDecimation3,
    &FpgaRegisters::previewHDecimation4, &FpgaRegisters::previewHDecimation5,
    &FpgaRegisters::previewHDecimation6,
};
RegisterField const FpgaRegisters::*const kVDecimation[PreviewsZephra::SLOTS] = {
    &FpgaRegisters::previewVDecimation0, &FpgaRegisters::previewVDecimation1,
    &FpgaRegisters::previewVDecimation2, &FpgaRegisters::previewVDecimation3,
    &FpgaRegisters::previewVDecimation4, &FpgaRegisters::previewVDecimation5,
    &FpgaRegisters::previewVDecimation6,
};

// Tiles that an image of width x height pixels occupies in a slot region.
std::int64_t tilesFor(std::int32_t width, std::int32_t height) {
    // Ceiling division in 64 bits: a width one pixel past a multiple of kTileWidth takes one more
    // column, and sizes near the int32 limit cannot overflow.
    std::int64_t const columns =
        (std::int64_t(width) + PreviewsZephra::kTileWidth - 1) / PreviewsZephra::kTileWidth;
    std::int64_t const bands =
        (std::int64_t(height) + PreviewsZephra::kTileRows - 1) / PreviewsZephra::kTileRows;
    return columns * bands;
}

// GL objects of captures that went without releaseGl(). Kept, never
// destroyed (not even at exit), so that no destructor makes a GL call;
// their names go with the context.
void abandon(std::shared_ptr<void> object) {
    // Both objects are made with new and never deleted, so nothing is destroyed at exit, and the
    // mutex serialises captures that go at the same time.
    static auto* const mutex = new std::mutex;
    static auto* const objects = new std::vector<std::shared_ptr<void>>;
    // A null pointer, such as an object already released, is not kept.
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(*mutex);
    objects->push_back(std::move(object));
}

} // namespace

// Makes one observer for each input property the capture follows.
PreviewsZephra::InputObservers::InputObservers()
    : w(std::make_shared<PropertyObserver>("input.w")), h(std::make_shared<PropertyObserver>("input.h")),
      format(std::make_shared<PropertyObserver>("input.format")),
      eotf(std::make_shared<PropertyObserver>("input.eotf")),
      eotfForce(std::make_shared<PropertyObserver>("input.eotfForce")),
      previewSlot(std::make_shared<PropertyObserver>("input.previewSlot")),
      valid(std::make_shared<PropertyObserver>("input.valid")) {}

std::shared_ptr<PreviewsZephra> PreviewsZephra::create(std::shared_ptr<PropertyStore> const& store,
                                                       FpgaRegisters* registers, char const* bufferName,
                                                       bool const& jpegEnabled, bool const& fake,
                                                       std::shared_ptr<UsecTimer> makeJpegTimer,
                                                       std::shared_ptr<UsecTimer> readJpegTimer,
                                                       SystemRoot const& root) {
    // A null bufferName becomes empty, and then no buffer is mapped.
    auto previews = std::make_shared<PreviewsZephra>(
        UseCreate{}, store, registers, bufferName ? bufferName : "", jpegEnabled, fake,
        std::move(makeJpegTimer), std::move(readJpegTimer), root);
    // init_ runs after make_shared because it calls shared_from_this, which cannot work inside the
    // constructor.
    previews->init_();
    return previews;
}

PreviewsZephra::PreviewsZephra(UseCreate, std::shared_ptr<PropertyStore> storeIn, FpgaRegisters* registers,
                               std::string const& bufferName, bool jpegEnabled, bool fake,
                               std::shared_ptr<UsecTimer> makeJpegTimer,
                               std::shared_ptr<UsecTimer> readJpegTimer, SystemRoot const& root)
    : store(std::move(storeIn)), registers_(registers), requestTime_(std::chrono::steady_clock::now()),
      jpegEnabled_(jpegEnabled), lastJpegTime_(requestTime_),
      jpegBusy_(std::make_shared<std::atomic<bool>>(false)), makeJpegTimer_(std::move(makeJpegTimer)),
      readJpegTimer_(std::move(readJpegTimer)), fake_(fake) {
    // The buffer is mapped only when there are registers and a name; without it, readSlot falls
    // back to fillFake_.
    if (registers_ && !bufferName.empty()) {
        previewBuffer_ = std::make_unique<Udmabuf>(bufferName, O_RDONLY, root);
        // A buffer smaller than kBufferMinBytes throws std::runtime_error before anything is
        // mapped.
        if (previewBuffer_->size() < kBufferMinBytes)
            throw std::runtime_error("previews buffer too small? (" + std::to_string(previewBuffer_->size()) +
                                     " < " + std::to_string(kBufferMinBytes));
        previewMemory_ = previewBuffer_->map();
    }
    resetCapture();
    // Every slot gets a record here, so update and releaseGl dereference slots[i] without
    // checking.
    for (auto& slot : slots)
        slot = std::make_unique<PreviewSlot>();
    GLint size = 0;
    // Needs a current GL context; the value caps the image width and height in readSlot.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    glCheck(__FILE__, __LINE__);
    maxTextureSize = size;
}

PreviewsZephra::~PreviewsZephra() {
    // After releaseGl nothing is left and the destructor returns here. Otherwise the objects go to
    // abandon, so no GL call happens in the destructor.
    bool left = jpegFbo_ || jpegProgram_ || jpegDrawable_;
    for (auto const& slot : slots)
        left = left || (slot && slot->texture);
    if (!left)
        return;
    BOOST_LOG_SEV(my_logger::get(), Logger::error)
        << "[Previews] GL objects were not released before the capture went; left to the GL context";
    abandon(std::move(jpegFbo_));
    abandon(std::move(jpegProgram_));
    abandon(std::move(jpegDrawable_));
    for (auto& slot : slots)
        if (slot)
            abandon(std::move(slot->texture));
}

void PreviewsZephra::init_() {
    // The delayed actions get only a weak reference, so a pending action never keeps the capture
    // alive.
    std::weak_ptr<PreviewsZephra> self = shared_from_this();
    rebindAction_.init(kActionDelay, &PreviewsZephra::bindInputProperties_, self);
    refreshAction_.init(kActionDelay, &PreviewsZephra::invalidateSlots_, self);
    // Fake inputs are made only in fake mode without registers, and then the inputs are read from
    // _fake.inputs instead of dev.ingest.inputs.
    if (!fake_ || registers_) {
        inputsObserver_ = std::make_shared<PropertyObserver>("dev.ingest.inputs");
    } else {
        createFakeInputs_();
        inputsObserver_ = std::make_shared<PropertyObserver>("_fake.inputs");
    }
    currentInputObserver_ = std::make_shared<PropertyObserver>("dev.ingest.inputCurrent");
    // Binds once now; later rebinds go through rebindAction_.
    bindInputProperties_();
}

void PreviewsZephra::invalidateSlots_() {
    // Only clears the flag; the refresh itself runs in the next update on the main thread.
    slotsCurrent_.exchange(false);
}

std::int32_t PreviewsZephra::update(UsecTimer* previewTimer, UsecTimer* textureTimer) {
    // exchange sets the flag before refreshing, so an invalidation that arrives during
    // refreshSlots_ leaves it false, and the next frame refreshes again.
    if (!slotsCurrent_.exchange(true))
        refreshSlots_();

    std::int32_t result = -1;
    std::int32_t const pending = pendingSlot_;
    if (pending >= 0 && pending < SLOTS) {
        PreviewSlot& record = *slots[pending];
        // Without registers nothing runs in hardware, so the requested slot is read at once.
        if (!registers_) {
            readSlot(pending, record, previewTimer, textureTimer);
            result = pending;
        } else if (static_cast<std::int32_t>(registers_->read(registers_->previewDoneCount)) ==
                   expectedCount_) {
            // Only an unchanged counter means the capture still runs (it wraps).
            if (std::chrono::steady_clock::now() - requestTime_ < kCaptureTimeout)
                return -1;
            // After kCaptureTimeout with no change in the done count, the capture is reset with
            // two pulses and the slot is marked not ready; update then goes on to the JPEG step
            // and the next request. Before the timeout, update returns -1 at once, leaving the
            // request pending and skipping both.
            registers_->pulse(registers_->previewReset);
            registers_->pulse(registers_->previewReset);
            record.ready = false;
        } else if (registers_->read(registers_->previewError) != 0) {
            // A reported error resets the capture and drops the slot's image, and the next request
            // follows in this same call.
            registers_->pulse(registers_->previewReset);
            record.ready = false;
        } else {
            // A changed done count with no error means the image is complete.
            readSlot(pending, record, previewTimer, textureTimer);
            result = pending;
        }
    }

    if (jpegEnabled_)
        jpegStep_(jpegSlot_);

    // Round robin from nextSlot_: the first enabled slot in cyclic order is requested, and
    // requestSlot_ moves nextSlot_ past it. For example, with nextSlot_ at 5 and slots 1 and 6
    // enabled, i = 5 is skipped and slot 6 is requested; the next frame starts at 0 and requests
    // slot 1.
    for (std::int32_t i = nextSlot_; i < nextSlot_ + SLOTS; ++i) {
        if (slots[i % SLOTS]->enabled) {
            requestSlot_(i % SLOTS);
            return result;
        }
    }
    // With no enabled slot nothing is pending, so the next update reads nothing.
    pendingSlot_ = -1;
    return result;
}

void PreviewsZephra::requestSlot_(std::int32_t slot) {
    pendingSlot_ = slot;
    requestTime_ = std::chrono::steady_clock::now();
    if (registers_) {
        // The done count is taken before the request, so any later change marks completion.
        expectedCount_ = static_cast<std::int32_t>(registers_->read(registers_->previewDoneCount));
        registers_->pulse(registers_->previewRequest);
        // The slot is selected as a one-hot mask, 1 << slot, between the request and start pulses.
        registers_->write(registers_->previewSlotSelect, 1u << slot);
        registers_->pulse(registers_->previewStart);
    } else {
        // Without registers this value is never compared, since update reads at once.
        expectedCount_ = -1;
    }
    nextSlot_ = (slot + 1) % SLOTS;
}

bool PreviewsZephra::readSlot(std::int32_t slot, PreviewSlot& record, UsecTimer* previewTimer,
                              UsecTimer* textureTimer) {
    if (slot < 0 || slot >= SLOTS)
        throw std::out_of_range("No preview slot " + std::to_string(slot));
    // Unset input sizes (-1) give a non-positive width, so such an image is refused.
    std::int32_t const w = record.inputWidth, h = record.inputHeight;
    std::uint32_t hx = 0, vx = 0;
    if (registers_) {
        // The registers hold exponents, so the image is the input divided by 2^hx and 2^vx. For
        // example, a 3840 x 2160 input with hx = vx = 1 gives 1920 x 1080.
        hx = registers_->read(registers_->*kHDecimation[slot]);
        vx = registers_->read(registers_->*kVDecimation[slot]);
    } else if (w > 1920) {
        hx = vx = 1;
    }
    // The texture limit clamps each side after decimation.
    std::int32_t const width = std::min(w / (std::int32_t(1) << hx), maxTextureSize);
    std::int32_t const height = std::min(h / (std::int32_t(1) << vx), maxTextureSize);
    // The size is stored even when it is refused below.
    record.width = width;
    record.height = height;

    // The size comes from the server: it must not make the copy leave the
    // slot's region, nor choose how much is allocated.
    bool const fits = width > 0 && height > 0 && tilesFor(width, height) <= kTilesPerSlot;
    if (!fits) {
        record.ready = false;
        // Logged only when the refused size changes, so a stuck input does not flood the log.
        if (!record.refused || record.refusedWidth != width || record.refusedHeight != height) {
            record.refused = true;
            record.refusedWidth = width;
            record.refusedHeight = height;
            BOOST_LOG_SEV(my_logger::get(), Logger::error)
                << "[Previews] Slot " << slot << ": no image of " << width << " x " << height
                << " pixels (input " << w << " x " << h
                << "); a slot holds 1 to 4096 x 3072 or 2048 x 6144 pixels";
        }
        return false;
    }
    record.refused = false;
    record.stride = width;
    // The staging copy is exactly width x height, with stride equal to width; resize keeps the
    // vector's capacity when the image shrinks.
    record.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));

    {
        UsecTimerScope<> timing(previewTimer);
        if (previewMemory_)
            copyFromBuffer_(slot, record);
        else
            fillFake_(slot, record, width, height, record.stride);
    }
    {
        UsecTimerScope<> timing(textureTimer);
        upload_(record);
    }
    record.ready = true;
    return true;
}

void PreviewsZephra::copyFromBuffer_(std::int32_t slot, PreviewSlot& record) {
    // Tiles lie band after band and, within a band, column after column; the
    // size check keeps them inside the slot's region.
    std::uint8_t const* source = previewMemory_ + slot * kSlotBytes;
    // Bands of kTileRows rows (outer loop) and tile columns (inner loop) follow the buffer's
    // order. Edge tiles copy only the part inside the image, yet the source still moves on by a
    // whole kTileBytes.
    for (std::int32_t y0 = 0; y0 < record.height; y0 += kTileRows) {
        std::int32_t const rows = std::min(kTileRows, record.height - y0);
        for (std::int32_t x0 = 0; x0 < record.width; x0 += kTileWidth) {
            std::size_t const bytes = static_cast<std::size_t>(std::min(kTileWidth, record.width - x0)) * 2;
            // Each tile row lies kTileRowBytes after the one before it, and each RGB565 pixel
            // takes 2 bytes.
            for (std::int32_t k = 0; k < rows; ++k)
                std::memcpy(&record.pixels[static_cast<std::size_t>(y0 + k) * record.stride + x0],
                            source + k * kTileRowBytes, bytes);
            source += kTileBytes;
        }
    }
}

void PreviewsZephra::upload_(PreviewSlot& record) {
    // Rows of 2-byte pixels are packed: with GL's default of 4 an odd width
    // would be read skewed and past the end of the pixels.
    GLint previousAlignment = 4;
    // The previous alignment is restored afterwards, so other uploads keep their own setting.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    // An existing texture is reused at the new size; the first image creates it.
    if (record.texture)
        record.texture->upload(record.width, record.height, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                               record.pixels.data());
    else
        record.texture =
            std::make_shared<GlTexture>(GL_RGB, record.width, record.height, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
                                        record.pixels.data(), GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    glCheck(__FILE__, __LINE__);
}

void PreviewsZephra::resetCapture() {
    // Without registers there is no hardware to reset.
    if (!registers_)
        return;
    // Reset first, then enable; main calls this again after re-initialising the display.
    registers_->pulse(registers_->previewReset);
    registers_->write(registers_->previewEnable, 1);
}

void PreviewsZephra::releaseGl() {
    // Needs the GL context current. Afterwards the destructor finds nothing to abandon.
    jpegDrawable_.reset();
    jpegProgram_.reset();
    jpegFbo_.reset();
    for (auto& slot : slots)
        slot->texture.reset();
}

PreviewsZephra::ListenerHandle PreviewsZephra::addListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // Handles come from a counter that only goes up, so removing one never touches another
    // listener.
    ListenerHandle const handle = nextListener_++;
    // push_front means the newest listener is called first.
    listeners_.push_front(Listener{handle, std::move(listener)});
    return handle;
}

void PreviewsZephra::removeListener(ListenerHandle handle) {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    listeners_.remove_if([handle](Listener const& listener) { return listener.handle == handle; });
}

void PreviewsZephra::notifyListeners() {
    // Callbacks run with the mutex held, so a callback that adds or removes a listener would lock
    // it again, which std::mutex does not allow.
    std::lock_guard<std::mutex> lock(listenersMutex_);
    for (auto const& listener : listeners_)
        listener.callback();
}
