#pragma once

#include <layout/reader/IgnoreCase.h>

#include <string>
#include <utility>
#include <vector>

namespace layout {

// The named styles of one layout read. Names compare ignoring case (upper-cased through the global
// locale); the first definition of a name wins. Built and read on the reading thread only.
class Styles {
public:
    // Inserts at the sorted place unless a name equal ignoring case is already there.
    void add(std::string name, std::string text);
    // The text of the style named `name` ignoring case, or "" when there is none.
    std::string get(std::string const& name) const;

    std::vector<std::pair<std::string, std::string>> const& entries() const { return entries_; }
    // The comparison of style names, also used for the element names of the same read.
    IgnoreCase const& ignoreCase() const { return ignoreCase_; }

private:
    IgnoreCase ignoreCase_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

} // namespace layout
