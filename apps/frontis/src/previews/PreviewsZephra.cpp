#include <previews/PreviewsZephra.h>

PreviewsZephra::InputObservers::InputObservers()
    : w(std::make_shared<PropertyObserver>("input.w")), h(std::make_shared<PropertyObserver>("input.h")),
      format(std::make_shared<PropertyObserver>("input.format")),
      eotf(std::make_shared<PropertyObserver>("input.eotf")),
      eotfForce(std::make_shared<PropertyObserver>("input.eotfForce")),
      previewSlot(std::make_shared<PropertyObserver>("input.previewSlot")),
      valid(std::make_shared<PropertyObserver>("input.valid")) {}

std::shared_ptr<PreviewsZephra> PreviewsZephra::create(std::shared_ptr<PropertyStore> const& store) {
    return std::make_shared<PreviewsZephra>(UseCreate{}, store);
}

PreviewsZephra::PreviewsZephra(UseCreate, std::shared_ptr<PropertyStore> store) : store(std::move(store)) {
    for (auto& slot : slots)
        slot = std::make_unique<PreviewSlot>();
}

std::int32_t PreviewsZephra::previewSlot(std::string const& input) {
    std::lock_guard<std::mutex> lock(inputsMutex);
    auto const found = inputs.find(input);
    if (found == inputs.end())
        return -1;
    PropertyObserver const& observer = *found->second->previewSlot;
    // An input without a slot is not shown; slot 0 belongs to another input.
    if (!observer.complete())
        return -1;
    auto const node = observer.node();
    auto const value = node ? node->value() : IntrusivePtr<PropertyDataBase>();
    if (!value)
        return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value->toInteger()));
}

PreviewsZephra::ListenerHandle PreviewsZephra::addListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listenersMutex);
    ListenerHandle const handle = nextListener++;
    listeners.push_front(Listener{handle, std::move(listener)});
    return handle;
}

void PreviewsZephra::removeListener(ListenerHandle handle) {
    std::lock_guard<std::mutex> lock(listenersMutex);
    listeners.remove_if([handle](Listener const& listener) { return listener.handle == handle; });
}

void PreviewsZephra::notifyListeners() {
    std::lock_guard<std::mutex> lock(listenersMutex);
    for (auto const& listener : listeners)
        listener.callback();
}
