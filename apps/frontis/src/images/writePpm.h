#pragma once

// Writes a binary PPM ("P6") of width x height 4-byte pixels, keeping bytes 0, 1
// and 2 of each (red, green, blue of GL_RGBA data). |stride| is the byte distance
// between rows (0 means width x 4); a negative stride means the buffer holds the
// rows bottom-up, and the file still starts with the top row. Replaces an
// existing file. Returns true when the whole file was written; false when it
// could not be created or a write failed (what was written then stays).
bool writePpm(char const* path, unsigned char const* data, int width, int height, int stride);
