#pragma once

#include <cstddef>

// Where a crash leaves its dump unless told otherwise; the build hash of the
// version banner is part of the name.
inline constexpr char kDefaultCrashDumpPath[] = "/var/tmp/frontis.3d11933360.crash.dmp";

// A dump holds at most this many frame addresses, each a 64-bit word in the
// machine's byte order, innermost first, then a zero word.
inline constexpr std::size_t kCrashDumpMaxFrames = 128;
inline constexpr std::size_t kCrashDumpMaxBytes = (kCrashDumpMaxFrames + 1) * 8;

// Reports a crash of the previous run, sets up core dumps and installs
// crashSignalHandler for SIGABRT, SIGBUS, SIGFPE, SIGILL and SIGSEGV, on an
// alternate signal stack for the calling thread.
//
// A dump left at dumpPath is moved to dumpPath + ".last" and printed between
// two banner lines on standard output, but only when it is a regular file
// (not a link), owned by this process's user and no larger than
// kCrashDumpMaxBytes; anything else there is left alone with a log line.
// With printStack (the debug option) a soft core-dump limit of 0 is raised
// to the hard limit.
//
// dumpPath may be null (no dump); otherwise it must stay valid for the rest
// of the process. Main thread, before any other thread exists. Throws only
// std::bad_alloc.
void installCrashHandler(char const* dumpPath, bool printStack);

// The handler of the crash signals: writes the dump, writes
// "!!! Signal <n> !!!!" on standard output (and with printStack the frames)
// and ends the process at once with exit status 256 - n. No destructor, exit
// handler or stream flush runs. Never returns; async-signal-safe.
[[noreturn]] void crashSignalHandler(int signal);
