/*
 * Looks pages up by name in the sorted page list and swaps in whole new lists, both under one
 * mutex.
 */
#include <layout/pages/Engine.h>

#include <algorithm>

#include <layout/pages/Page.h>

namespace layout {

Engine::Engine(std::shared_ptr<PropertyStore> store) : store(std::move(store)) {}

std::shared_ptr<Page> Engine::findPage(std::string const& name) {
    std::lock_guard<std::mutex> lock(pagesMutex);
    // A binary search, so it is correct only while the list stays sorted by name, as swapPages
    // requires.
    auto const found = std::lower_bound(
        pages.begin(), pages.end(), name,
        [](std::shared_ptr<Page> const& page, std::string const& key) { return page->name < key; });
    if (found == pages.end() || (*found)->name != name)
        return nullptr;
    return *found;
}

void Engine::swapPages(std::vector<std::shared_ptr<Page>>& newPages) {
    std::lock_guard<std::mutex> lock(pagesMutex);
    pages.swap(newPages);
}

} // namespace layout
