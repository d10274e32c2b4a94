#pragma once

#include <previews/FakePreviewPicture.h>
#include <previews/PreviewSlot.h>

#include <fpga/SystemRoot.h>
#include <fpga/Udmabuf.h>

#include <properties/PropertyObserver.h>
#include <properties/PropertyStore.h>
#include <properties/ThreadPool.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FpgaRegisters;
class GlDrawablePreview;
class GlFBO;
class Jpeg;
class UsecTimer;
namespace programs {
class TextureBGRA;
}

// The front-panel side of the FPGA's preview capture. Once per frame it
// collects the slot it asked the FPGA for in the previous frame, copies the
// image from the shared preview buffer into the slot's texture and asks for
// the next slot of a valid input; without the FPGA's buffer it fills slots
// with loaded pictures or moving test patterns instead. It follows the
// server's inputs ("dev.ingest.inputs", or its own "_fake.inputs") through
// property observers, and without a `server` option hands a JPEG of the
// current input's preview to jpegSink about once a second.
//
// Always owned through std::shared_ptr (made by create). Threads: update,
// readSlot, resetCapture, waitJpeg, releaseGl, the slot records, the two
// switches and every GL object belong to the main thread (the GL thread);
// the input bindings run on the pool thread, and JPEG encoding too. The
// inputs map, the current-input observer and the listener list have a mutex
// each.
//
// GL objects are released only by releaseGl(); the destructor makes no GL
// call, as it may run on the pool thread or after the display is gone.
class PreviewsZephra : public std::enable_shared_from_this<PreviewsZephra> {
    struct UseCreate {};

public:
    static constexpr int SLOTS = 7;
    // The preview buffer: seven slot regions of two tiles each. A tile holds
    // 3072 rows of up to 2048 RGB565 pixels, every row 4096 bytes long.
    static constexpr std::int64_t kBufferMinBytes = 176160768;
    static constexpr std::int64_t kSlotBytes = 25165824;
    static constexpr std::int32_t kTileWidth = 2048;
    static constexpr std::int32_t kTileRows = 3072;
    static constexpr std::int64_t kTileRowBytes = 4096;
    static constexpr std::int64_t kTileBytes = kTileRows * kTileRowBytes;
    static constexpr std::int64_t kTilesPerSlot = kSlotBytes / kTileBytes;
    // The JPEG snapshot's box (and off-screen frame buffer) and its cadence.
    static constexpr std::int32_t kJpegWidth = 800;
    static constexpr std::int32_t kJpegHeight = 600;
    static constexpr std::chrono::nanoseconds kJpegInterval{1000000000};
    // The delay of the rebinding and of the slot refresh after a change.
    static constexpr std::chrono::nanoseconds kActionDelay{100000000};
    // How long a requested capture may take before it is abandoned.
    static constexpr std::chrono::nanoseconds kCaptureTimeout{100000000};

    // The observers of one input's properties, bound with the input's node as
    // the scope variable "input".
    struct InputObservers {
        // Seven observers on their paths, not bound yet.
        InputObservers();

        std::shared_ptr<PropertyObserver> w;
        std::shared_ptr<PropertyObserver> h;
        std::shared_ptr<PropertyObserver> format;
        std::shared_ptr<PropertyObserver> eotf;
        std::shared_ptr<PropertyObserver> eotfForce;
        std::shared_ptr<PropertyObserver> previewSlot;
        std::shared_ptr<PropertyObserver> valid;
    };

    // Identifies one added listener.
    using ListenerHandle = std::uint64_t;
    // Receives each JPEG snapshot with the name "preview"; called on the pool
    // thread for pictures and on the main thread for the blank one.
    using JpegSink = std::function<void(std::string const& name, std::shared_ptr<Jpeg> const& image)>;

    // Makes the capture and binds it to the inputs of store. Main thread,
    // with the GL context current (reads GL_MAX_TEXTURE_SIZE); the thread
    // pool's loop must exist (its delayed actions run there).
    //  - registers: the FPGA's registers, not owned, may be null; must outlive
    //    the capture's last update/resetCapture.
    //  - bufferName: with registers and a non-empty name, the udmabuf of the
    //    preview buffer below root, opened read-only and mapped; empty (or no
    //    registers): slots show loaded pictures or test patterns.
    //  - jpegEnabled: make JPEG snapshots (true when no `server` option).
    //  - fake: without registers, generate six inputs under "_fake.inputs".
    //  - makeJpegTimer, readJpegTimer: record the encoding and the read-back;
    //    may be null.
    // Throws std::runtime_error "previews buffer too small? (<size> < 176160768"
    // for a short (or unreadable) buffer, the Udmabuf errors, and what the first
    // binding throws. With registers, pulses the capture reset and enables it.
    static std::shared_ptr<PreviewsZephra>
    create(std::shared_ptr<PropertyStore> const& store, FpgaRegisters* registers, char const* bufferName,
           bool const& jpegEnabled, bool const& fake, std::shared_ptr<UsecTimer> makeJpegTimer,
           std::shared_ptr<UsecTimer> readJpegTimer, SystemRoot const& root = SystemRoot());

    PreviewsZephra(UseCreate, std::shared_ptr<PropertyStore> store, FpgaRegisters* registers,
                   std::string const& bufferName, bool jpegEnabled, bool fake,
                   std::shared_ptr<UsecTimer> makeJpegTimer, std::shared_ptr<UsecTimer> readJpegTimer,
                   SystemRoot const& root);
    PreviewsZephra(PreviewsZephra const&) = delete;
    PreviewsZephra& operator=(PreviewsZephra const&) = delete;
    // Makes no GL call: GL objects that releaseGl() did not release are left
    // to the context (logged at severity 2). Does not wait for a JPEG encode.
    ~PreviewsZephra();

    // The per-frame step, main thread, GL context current. Rebuilds the slot
    // records when the inputs changed, collects the pending slot (reads it
    // into its texture, or drops it on an FPGA error or after 100 ms), makes
    // the JPEG step and requests the next enabled slot. Returns the slot read
    // in this call, or -1. Never waits for the FPGA. Throws GlException when
    // the JPEG snapshot's frame buffer or program cannot be made, and
    // std::system_error on a mutex failure. previewTimer records the copy,
    // textureTimer the upload; either may be null.
    std::int32_t update(UsecTimer* previewTimer, UsecTimer* textureTimer);

    // Copies slot's image into record's texture (from the preview buffer, or a
    // picture or pattern without one); false, and the record not ready, when
    // the image has no size or does not fit a slot region (at most two tiles:
    // 4096 x 3072 or 2048 x 6144 pixels), which is logged once per change at
    // severity 2. Main thread, GL context current. A slot outside 0 to 6
    // throws std::out_of_range.
    bool readSlot(std::int32_t slot, PreviewSlot& record, UsecTimer* previewTimer, UsecTimer* textureTimer);

    // Pulses the capture reset and enables the capture; nothing without
    // registers. A pending request is kept: it completes or times out. Main
    // thread; call after the LCD output was re-initialised.
    void resetCapture();

    // Ends the JPEG snapshots for good and waits until an encoding in flight
    // has been handed to the sink (its error, if any, is logged). Returns at
    // once when snapshots are off. Main thread, at shut-down, while the pool
    // still runs; afterwards jpegSink is no longer called.
    void waitJpeg();

    // Releases every GL object of the capture: the slot textures and the
    // snapshot's frame buffer, program and drawable. Main thread, with the context that made
    // them current, before the display goes; call waitJpeg() first. Slots
    // keep their other state; a later update() would make new textures.
    void releaseGl();

    // The preview slot of the named input: the integer value of its
    // "previewSlot" property, cut to 32 bits and not range-checked; -1 when
    // the input is not in `inputs` or that property is not bound or has no
    // value. Any thread; takes the inputs mutex (std::system_error when it
    // cannot be locked).
    std::int32_t previewSlot(std::string const& input);

    // Puts a listener at the head of the list (it is called first) and
    // returns its handle. Must not be called from inside a listener.
    ListenerHandle addListener(std::function<void()> listener);
    // Unlinks and destroys that listener; an unknown or removed handle does
    // nothing. Must not be called from inside a listener.
    void removeListener(ListenerHandle handle);
    // Calls every listener, newest first, with the listener mutex held; a
    // listener may call previewSlot. Main thread, after the slot records were
    // refreshed. What a listener throws propagates and ends the walk.
    void notifyListeners();

    std::shared_ptr<PropertyStore> const store;
    // Index 0 to 6; the preview drawables read these on the main thread
    // without a lock and skip an empty entry.
    std::array<std::unique_ptr<PreviewSlot>, SLOTS> slots;
    std::int32_t maxTextureSize = 0; // GL_MAX_TEXTURE_SIZE, read at creation
    bool eotfEnabled = true;         // the transfer-function pass of HDR previews
    bool scalerEnabled = false;      // the Lanczos scaler of previews
    // Input name to the observers of that input; guarded by inputsMutex.
    std::map<std::string, std::shared_ptr<InputObservers>> inputs;
    std::mutex inputsMutex;
    // Receives the snapshots; set by the program after create, before the
    // first update, and not changed afterwards. Must accept calls from both
    // threads. Without a sink no snapshot is made.
    JpegSink jpegSink;

private:
    struct Listener {
        ListenerHandle handle;
        std::function<void()> callback;
    };
    class SentinelClearFlag;

    void init_();
    // (Re)binds the two top-level observers and rebuilds `inputs`; ends by
    // triggering the slot refresh. Main thread once (init_), then the pool.
    void bindInputProperties_();
    // The refresh action: the next update() rebuilds the slot records.
    void invalidateSlots_();
    // Turns the inputs' properties into the slot records and calls the listeners.
    void refreshSlots_();
    // The name in "dev.ingest.inputCurrent"; empty when there is none.
    std::string currentInput_();
    void createFakeInputs_();
    void fillFake_(std::int32_t slot, PreviewSlot& record, std::int32_t width, std::int32_t height,
                   std::int32_t stride);
    void copyFromBuffer_(std::int32_t slot, PreviewSlot& record);
    void upload_(PreviewSlot& record);
    void requestSlot_(std::int32_t slot);
    void jpegStep_(std::int32_t slot);
    bool renderJpegSource_(std::int32_t slot);
    void jpegBeginReadback_(std::unique_ptr<SentinelClearFlag> sentinel);
    std::shared_ptr<Jpeg> blankJpeg_();
    // Logs the error of a finished encoding and lets go of its future.
    void takeJpegResult_();

    FpgaRegisters* const registers_;
    ThreadPool::DelayedAction rebindAction_;
    ThreadPool::DelayedAction refreshAction_;
    std::unique_ptr<Udmabuf> previewBuffer_;
    std::uint8_t const* previewMemory_ = nullptr;

    std::forward_list<Listener> listeners_;
    std::mutex listenersMutex_;
    ListenerHandle nextListener_ = 1; // guarded by listenersMutex_

    std::chrono::steady_clock::time_point requestTime_;
    std::int32_t pendingSlot_ = -1;
    std::int32_t nextSlot_ = 0;
    std::int32_t jpegSlot_ = -1;
    std::int32_t expectedCount_ = -1;

    std::shared_ptr<PropertyObserver> inputsObserver_;
    // Rebound on the pool and read by the main thread's slot refresh: both
    // under currentInputMutex_, so that the refresh never sees the observer
    // half way to a new node (its node and whether the path resolved are two
    // fields).
    std::shared_ptr<PropertyObserver> currentInputObserver_;
    std::mutex currentInputMutex_;
    std::mutex bindMutex_; // one binding at a time (main thread and pool)
    std::atomic<bool> slotsCurrent_{false};

    bool jpegEnabled_;
    std::chrono::steady_clock::time_point lastJpegTime_;
    // Shared with the sentinel of an encoding in flight, which may outlive
    // the capture by the moments the pool needs to destroy its handler.
    std::shared_ptr<std::atomic<bool>> jpegBusy_;
    std::shared_ptr<Jpeg> blankPicture_;
    std::future<void> jpegTask_;
    std::shared_ptr<UsecTimer> makeJpegTimer_;
    std::shared_ptr<UsecTimer> readJpegTimer_;
    std::unique_ptr<GlFBO> jpegFbo_;
    std::shared_ptr<GlDrawablePreview> jpegDrawable_;
    std::shared_ptr<programs::TextureBGRA> jpegProgram_;
    bool readbackPending_ = false;
    std::int32_t jpegWidth_ = 0;
    std::int32_t jpegHeight_ = 0;
    // RGBA read-back, shared with the encoding in flight; the main thread
    // touches it only while no encoding is in flight.
    std::shared_ptr<std::vector<std::uint32_t>> jpegPixels_;

    bool const fake_;
    std::unique_ptr<FakePreviewPictures> fakePictures_; // loaded at the first fill
};
