/*
 * Writes a binary PPM (P6) from 4-byte pixels, keeping the first three bytes of each. It reports
 * success only if opening, every write and closing all succeed.
 */
#include <images/writePpm.h>

#include <cstdlib>
#include <fstream>

bool writePpm(char const* path, unsigned char const* data, int width, int height, int stride) {
    long long const rowBytes = stride == 0 ? static_cast<long long>(width) * 4 : std::llabs(stride);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << "P6\n" << width << " " << height << " 255\n";
    for (int o = 0; o < height && out; ++o) {
        // A negative stride reverses the rows: output row 0 comes from data + (height - 1) *
        // |stride|.
        int const row = stride >= 0 ? o : height - 1 - o;
        unsigned char const* p = data + row * rowBytes;
        for (int x = 0; x < width; ++x, p += 4)
            out.write(reinterpret_cast<char const*>(p), 3);
    }
    // Buffered bytes only reach the file here; a full disk shows up now.
    out.close();
    return !out.fail();
}
