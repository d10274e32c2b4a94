// The virtual terminal that the DRM display takes for itself, so that the
// console does not draw over its frames and a switch to another terminal
// pauses the scan-out until the terminal is switched back. The state is
// process-wide: the terminal's descriptor, opened once and kept until the
// process ends, and whether the terminal is active.
#pragma once

#include <fpga/SystemRoot.h>

// Every terminal request goes through this call, ::ioctl by default. argument
// is the request's integer or pointer argument, as the kernel takes it. The
// function must be async-signal-safe: the terminal signal handler calls it.
using TerminalIoctl = int (*)(int fd, unsigned long request, unsigned long argument);

// Replaces the terminal request call (tests record the requests instead of
// making them); null restores ::ioctl. Call before openFreeVt().
void setTerminalIoctl(TerminalIoctl ioctl);

// Asks root/dev/console for the first free terminal (VT_OPENQRY), opens
// root/dev/tty<n> read-write without making it the controlling terminal (only
// the first time in the process; later calls reuse that descriptor), switches
// it to graphics mode (KDSETMODE), to process-controlled switching with
// SIGUSR2 to release and SIGUSR1 to acquire (VT_SETMODE), installs
// vtSignalHandler for both signals and activates the terminal (VT_ACTIVATE).
// Main thread. Never throws: each failure is reported with perror on standard
// error; the first three end the attempt, a refused request does not.
void openFreeVt(SystemRoot const& root);

// The handler of SIGUSR1 and SIGUSR2: the terminal becomes active on SIGUSR1
// and inactive on SIGUSR2, and the switch is acknowledged (VT_RELDISP).
// Async-signal-safe; errno is left as it was.
void vtSignalHandler(int signal);

// False between a release signal and the next acquire signal; true before
// the first. Any thread.
bool terminalActive();
