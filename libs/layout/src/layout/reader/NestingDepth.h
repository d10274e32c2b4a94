#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace layout {

// Deepest element nesting a layout file may have; real layouts stay far below it.
constexpr std::size_t kMaxNestingDepth = 256;

// Walks the text of a layout file the way the XML reader tokenises it, without
// recursion, and throws boost::property_tree::xml_parser_error naming path and
// the line ("<path>(<line>): elements nested more than 256 deep") when an
// element opens deeper than kMaxNestingDepth. The XML reader and the layout
// reader recurse once per level, so this must run before either sees the text.
// Text the XML reader would reject ends the walk silently: the reader reports
// it, and it reads no further than the walk did.
void checkNestingDepth(std::string_view xml, std::string const& path);

} // namespace layout
