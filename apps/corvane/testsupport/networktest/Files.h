// Files and stub tools in a test's temporary tree.
#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace networktest {

void writeFile(boost::filesystem::path const& path, std::string const& text, unsigned mode = 0644);
std::string readFile(boost::filesystem::path const& path);
// The file's lines without their line feeds; none when it does not exist.
std::vector<std::string> readLines(boost::filesystem::path const& path);

// An executable shell script at dir/name that appends one line to `log`: its
// own name, then " " and each argument. With "-a" as its first argument it
// also copies its standard input to dir/name.stdin. Ends with `exitStatus`.
boost::filesystem::path writeRecordingStub(boost::filesystem::path const& dir, std::string const& name,
                                           boost::filesystem::path const& log, int exitStatus = 0);

} // namespace networktest
