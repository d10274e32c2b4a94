/*
 * Keeps style entries in a vector sorted by name under a case-insensitive order, so add and get
 * both find their place with lower_bound. A match is then confirmed with iequals. add ignores a
 * name that is already present in any case, keeping the text that came first.
 */
#include <layout/Styles.h>

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>

namespace layout {

namespace {

// Case-insensitive ordering between an entry's name and a bare name. lower_bound calls the
// overload that takes the entry first.
struct NameLess {
    bool operator()(std::pair<std::string, std::string> const& entry, std::string const& name) const
    {
        return boost::algorithm::ilexicographical_compare(entry.first, name);
    }
    bool operator()(std::string const& name, std::pair<std::string, std::string> const& entry) const
    {
        return boost::algorithm::ilexicographical_compare(name, entry.first);
    }
};

} // namespace

void Styles::add(std::string name, std::string text)
{
    auto const it = std::lower_bound(entries_.begin(), entries_.end(), name, NameLess{});
    if (it != entries_.end() && boost::algorithm::iequals(it->first, name))
        return;
    // Inserting at the lower_bound position keeps the vector sorted for later searches.
    entries_.emplace(it, std::move(name), std::move(text));
}

std::string Styles::get(std::string const& name) const
{
    auto const it = std::lower_bound(entries_.begin(), entries_.end(), name, NameLess{});
    if (it != entries_.end() && boost::algorithm::iequals(it->first, name))
        return it->second;
    // An unknown name gives an empty string.
    return {};
}

} // namespace layout
