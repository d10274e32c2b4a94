#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

namespace layout {

class DrawableCollection;
class Styles;

// Attribute getters of the layout reader. `path` is "<xmlattr>." followed by the attribute name
// (matched exactly); every value has its style references expanded first. Main (reading) thread.

// Replaces "@name" and "@name@" by the style's text ("" when unknown); an "@" that starts no
// reference ends the value there. The result is not expanded again.
std::string expandStyleRefs(Styles const& styles, std::string const& value);

// The attribute's text, or `defaultValue` when absent; either is expanded.
std::string getString(Styles const& styles, boost::property_tree::ptree const& element,
                      std::string const& path, std::string const& defaultValue);
std::optional<std::string> getOptionalString(Styles const& styles, boost::property_tree::ptree const& element,
                                             std::string const& path);
// Absent gives none; a present value that is not entirely a number (the empty text included)
// throws boost::bad_lexical_cast.
std::optional<std::int32_t> getOptionalInt(Styles const& styles, boost::property_tree::ptree const& element,
                                           std::string const& path);
std::optional<double> getOptionalDouble(Styles const& styles, boost::property_tree::ptree const& element,
                                        std::string const& path);

// Appends the setters of the element's `x` and then `y`: "+n" and "--n" move relative, anything
// else is absolute; the number is read like C atoi but saturates at the int32 range.
void parsePosition(boost::property_tree::ptree const& element, DrawableCollection& target,
                   Styles const& styles);

// "start", "middle", "end" ignoring case give 0, 1, 2; anything else gives 0.
std::int32_t parseTextAnchor(std::string const& text);

// C atoi without its undefined overflow: out-of-range values saturate.
std::int32_t atoiSaturating(std::string const& text);

} // namespace layout
