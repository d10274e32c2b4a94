#pragma once

#include <string>
#include <string_view>

// Outside text (file names, request lines) made safe for one log line:
// control characters (C0, DEL and C1) and bytes that are not valid UTF-8
// become "\xNN", one escape per byte. Everything else, valid multi-byte
// characters included, is copied as it is.
std::string logEscaped(std::string_view text);
