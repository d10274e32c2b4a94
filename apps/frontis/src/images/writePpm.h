#pragma once

// Writes a binary PPM ("P6") of width x height 4-byte pixels, keeping bytes 0, 1
// and 2 of each (red, green, blue of GL_RGBA data). |stride| is the byte distance
// between rows (0 means width x 4); a negative stride means the buffer holds the
// rows bottom-up, and the file still starts with the top row. Replaces an
// existing file. A file that cannot be created is silently not written.
void writePpm(char const* path, unsigned char const* data, int width, int height, int stride);
