#pragma once

// Marks every descriptor from `first` upwards close-on-exec, so that a
// program about to be executed keeps only those below it (0 to 2: its
// standard input, output and error). For the child between fork and exec:
// async-signal-safe, never fails (a descriptor it cannot mark stays as it is).
void markCloseOnExecFrom(int first) noexcept;
