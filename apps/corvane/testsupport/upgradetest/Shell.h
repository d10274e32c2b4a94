// Shell commands and the files of a test's tree.
#pragma once

#include <string>

namespace upgradetest {

// Runs `command` through /bin/sh; returns its exit status (-1 when it did not exit).
int shell(std::string const& command);
// Single-quoted for /bin/sh.
std::string quote(std::string const& text);

// Throws std::runtime_error when the file cannot be read or written.
std::string readFile(std::string const& path);
void writeFile(std::string const& path, std::string const& bytes);

} // namespace upgradetest
