#pragma once

// Opens "/dev/null" on each of the descriptors 0, 1 and 2 that is closed, so
// that nothing the program opens later (a socket, the serial port, a device)
// is taken for standard input or output. First thing in main; never throws.
void openStandardDescriptors();
