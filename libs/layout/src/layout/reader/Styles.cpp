/*
 * Keeps the style entries sorted by the case-ignoring order, so add and get each find a name with
 * one binary search, and add can insert without re-sorting.
 */
#include <layout/reader/Styles.h>

#include <algorithm>

namespace layout {

namespace {

struct NameLess {
    IgnoreCase const& ignoreCase;
    bool operator()(std::pair<std::string, std::string> const& entry, std::string const& name) const {
        return ignoreCase.less(entry.first, name);
    }
};

} // namespace

void Styles::add(std::string name, std::string text) {
    auto const it = std::lower_bound(entries_.begin(), entries_.end(), name, NameLess{ignoreCase_});
    // lower_bound gives the first entry not less than name, and only that one can equal it
    // ignoring case, so a later "Title" after "title" is dropped.
    if (it != entries_.end() && ignoreCase_.equal(it->first, name))
        return;
    entries_.emplace(it, std::move(name), std::move(text));
}

std::string Styles::get(std::string const& name) const {
    auto const it = std::lower_bound(entries_.begin(), entries_.end(), name, NameLess{ignoreCase_});
    if (it != entries_.end() && ignoreCase_.equal(it->first, name))
        return it->second;
    return {};
}

} // namespace layout
