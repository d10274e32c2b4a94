/*
 * Loads a P6 file into memory and answers queries for a pixel's colour and for counts of pixels
 * that differ from a background.
 */
#include <programtest/PpmImage.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace programtest {

PpmImage PpmImage::read(std::filesystem::path const& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open " + path.string());
    std::string magic;
    int maximum = 0;
    PpmImage image;
    file >> magic >> image.width >> image.height >> maximum;
    // The header must be the magic, width, height and 255 separated by whitespace, with exactly
    // one newline before the pixels.
    if (magic != "P6" || maximum != 255 || image.width <= 0 || image.height <= 0 || file.get() != '\n')
        throw std::runtime_error("not a P6 picture: " + path.string());
    image.pixels.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // A 4 x 2 picture must have exactly 24 pixel bytes after the header.
    if (image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 3)
        throw std::runtime_error("wrong pixel count in " + path.string());
    return image;
}

std::uint32_t PpmImage::at(int x, int y) const {
    std::size_t const i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    // pixels.at throws std::out_of_range past the end. Bytes 0x12 0x34 0x56 give 0x123456.
    auto byte = [&](std::size_t k) { return std::uint32_t(static_cast<unsigned char>(pixels.at(i + k))); };
    return byte(0) << 16 | byte(1) << 8 | byte(2);
}

int PpmImage::inkCount(int x0, int y0, int x1, int y1, std::uint32_t background) const {
    int n = 0;
    // An empty or inverted rectangle counts 0.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += at(x, y) != background;
    return n;
}

} // namespace programtest
