#pragma once

#include <previews/PreviewSlot.h>

#include <properties/PropertyObserver.h>
#include <properties/PropertyStore.h>

#include <array>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The front-panel side of the FPGA's preview capture: seven slot records, the
// inputs it follows and the listeners of the canvas's preview drawables.
// Always owned through std::shared_ptr (made by create). Slot records and the
// two switches belong to the main thread; the inputs map and the listener
// list have a mutex each.
class PreviewsZephra : public std::enable_shared_from_this<PreviewsZephra> {
    struct UseCreate {};

public:
    static constexpr int SLOTS = 7;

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

    // The capture over the inputs of store, with seven empty slot records.
    // Makes no GL call.
    static std::shared_ptr<PreviewsZephra> create(std::shared_ptr<PropertyStore> const& store);

    PreviewsZephra(UseCreate, std::shared_ptr<PropertyStore> store);
    PreviewsZephra(PreviewsZephra const&) = delete;
    PreviewsZephra& operator=(PreviewsZephra const&) = delete;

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
    bool eotfEnabled = true;    // the transfer-function pass of HDR previews
    bool scalerEnabled = false; // the Lanczos scaler of previews
    // Input name to the observers of that input; guarded by inputsMutex.
    std::map<std::string, std::shared_ptr<InputObservers>> inputs;
    std::mutex inputsMutex;

private:
    struct Listener {
        ListenerHandle handle;
        std::function<void()> callback;
    };

    std::forward_list<Listener> listeners;
    std::mutex listenersMutex;
    ListenerHandle nextListener = 1; // guarded by listenersMutex
};
