#pragma once

#include <algorithm>
#include <locale>
#include <string>

namespace layout {

// Name comparisons ignoring case: each character upper-cased through the global locale's ctype, as
// taken when the object was made. Keeps the facet so a comparison does not look it up per character.
class IgnoreCase {
public:
    IgnoreCase() : facet_(&std::use_facet<std::ctype<char>>(locale_)) {}
    IgnoreCase(IgnoreCase const& other)
        : locale_(other.locale_), facet_(&std::use_facet<std::ctype<char>>(locale_)) {}
    IgnoreCase& operator=(IgnoreCase const&) = delete;

    bool equal(std::string const& a, char const* b) const {
        std::size_t i = 0;
        for (; i < a.size() && b[i]; ++i) {
            if (facet_->toupper(a[i]) != facet_->toupper(b[i]))
                return false;
        }
        return i == a.size() && !b[i];
    }

    bool equal(std::string const& a, std::string const& b) const {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (facet_->toupper(a[i]) != facet_->toupper(b[i]))
                return false;
        }
        return true;
    }

    // Upper-cased characters compare as char; a prefix sorts first.
    bool less(std::string const& a, std::string const& b) const {
        std::size_t const n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            char const ua = facet_->toupper(a[i]);
            char const ub = facet_->toupper(b[i]);
            if (ua != ub)
                return ua < ub;
        }
        return a.size() < b.size();
    }

private:
    std::locale locale_;
    std::ctype<char> const* facet_;
};

} // namespace layout
