#pragma once

// Readers of the small text files and directories through which Linux
// describes devices (sysfs attributes, the FPGA manager state, udmabuf and UIO
// entries). A missing or unreadable path is never an exception here: each
// function returns its "nothing" value instead. No shared state; callable from
// any thread. Paths are taken as given: join them under a SystemRoot first.

#include <cstdint>
#include <string>

// The file's first line without its line feed; "" for an empty, missing or
// unreadable file.
std::string readFirstLine(std::string const& path);

// The number on the file's first line, read as strtoll does in base 0 (0x/0X
// hexadecimal, a leading 0 octal, else decimal; leading blanks and a sign
// accepted; conversion stops at the first character that does not fit; a line
// without a number gives 0). -1 for an empty, missing or unreadable file.
std::int64_t readIntegerFile(std::string const& path);

// Name of the first entry, in directory order, that the directory itself
// reports as a directory and whose name does not start with '.'; symbolic links
// and entries of unknown type are passed over. "" when there is none or the
// directory cannot be read.
std::string firstSubdirectory(std::string const& path);

// The number in a sysfs attribute that sizes or places a memory mapping, read
// strictly: decimal digits, "0x"/"0X" and hexadecimal digits, or "0" and octal
// digits, optionally followed by one line feed, and nothing else. Returns -1
// when the file cannot be opened or read. Throws std::runtime_error naming the
// path and the text for any other content (empty, signed, blank, trailing
// characters, too large for 64 bits) and for a value outside [min, max]
// (min >= 0).
std::int64_t readSysfsNumber(std::string const& path, std::int64_t min, std::int64_t max);
