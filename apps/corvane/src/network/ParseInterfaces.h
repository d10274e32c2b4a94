#pragma once

#include <boost/utility/string_view.hpp>

#include <string>

// Reading of the system's interfaces file (the "iface NAME FAMILY" stanzas).
namespace ParseInterfaces {

// Name of the first interface other than "lo" whose "iface" line starts in the
// first column and whose family word begins with "inet" (inet6 counts too).
// Returns the empty string when no line qualifies.
// Throws std::runtime_error "Failed to open '<path>'" when the file cannot be read.
std::string firstInet(boost::string_view const& path);

} // namespace ParseInterfaces
