#include <previews/loadFakePreviews.h>

#include <zarn/logger/logger>

#include <boost/spirit/home/x3.hpp>

#include <cstddef>
#include <fstream>
#include <string>

namespace {

namespace x3 = boost::spirit::x3;
namespace ascii = boost::spirit::x3::ascii;

constexpr std::int32_t kMaxSide = 8192;
// The header is read from this many first bytes; a colour format text that
// runs past them leaves the line end unseen, which fails the header.
constexpr std::size_t kHeaderBytes = 4096;

struct Header {
    std::string magic;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t maxValue = 0;
    std::string format;
    std::size_t rasterOffset = 0;
};

// Reads the tokens one by one, so that a failure leaves every value read
// before it for the message. The header is ASCII: its bytes are read as
// unsigned codes and classified as ASCII, so a byte of 0x80 or above is no
// graphic character and fails the header like any other stray byte (as a
// plain char it would reach the C library's classification negative).
bool parseHeader(std::string const& bytes, Header& header) {
    auto const space = ascii::char_(" \t\n\v\f\r");
    auto const blank = ascii::char_(" \t");
    auto const* const begin = reinterpret_cast<unsigned char const*>(bytes.data());
    auto const* const end = begin + bytes.size();
    auto const* it = begin;
    bool const ok = x3::parse(it, end, x3::omit[*space] >> +ascii::graph, header.magic) &&
                    x3::parse(it, end, x3::omit[+space] >> x3::int_, header.width) &&
                    x3::parse(it, end, x3::omit[+space] >> x3::int_, header.height) &&
                    x3::parse(it, end, x3::omit[+space] >> x3::int_, header.maxValue) &&
                    x3::parse(it, end, -(x3::omit[+blank] >> *(ascii::graph | blank)), header.format) &&
                    x3::parse(it, end, (x3::lit('\r') >> x3::lit('\n')) | x3::lit('\n') | x3::lit('\r'));
    header.rasterOffset = static_cast<std::size_t>(it - begin);
    return ok;
}

void loadOne(std::string const& path, FakePreviewPicture& entry) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return;
    std::string bytes(kHeaderBytes, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));

    Header header;
    if (!parseHeader(bytes, header) || header.magic != "P6" || header.maxValue != 255) {
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
            << "[Previews] Failed to load " << path << " (" << header.magic << " " << header.width << " x "
            << header.height << " " << header.maxValue << " " << header.format << ")";
        return;
    }
    if (header.width <= 0 || header.height <= 0 || header.width > kMaxSide || header.height > kMaxSide) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error)
            << "[Previews] Failed to load " << path << ": " << header.width << " x " << header.height
            << " pixels (1 to " << kMaxSide << " each way)";
        return;
    }

    // At most 8192 x 8192 x 3 bytes: the count fits 64 bits whatever the
    // header said, and a file too short for it is refused before anything
    // is allocated for it.
    std::size_t const rowBytes = static_cast<std::size_t>(header.width) * 3;
    std::uint64_t const rasterBytes = std::uint64_t(rowBytes) * std::uint64_t(header.height);
    file.clear();
    file.seekg(0, std::ios::end);
    std::streamoff const fileBytes = file.tellg();
    std::uint64_t const available = fileBytes > static_cast<std::streamoff>(header.rasterOffset)
                                        ? static_cast<std::uint64_t>(fileBytes) - header.rasterOffset
                                        : 0;
    auto const refuseShort = [&](std::uint64_t held) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error)
            << "[Previews] Failed to load " << path << ": the raster holds " << held << " of " << rasterBytes
            << " bytes";
    };
    if (available < rasterBytes)
        return refuseShort(available);

    file.seekg(static_cast<std::streamoff>(header.rasterOffset));
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(header.width) * header.height);
    std::vector<unsigned char> row(rowBytes);
    std::uint64_t read = 0;
    for (std::int32_t y = 0; y < header.height; ++y) {
        file.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(rowBytes));
        read += static_cast<std::uint64_t>(file.gcount());
        // The file shrank since it was measured.
        if (static_cast<std::size_t>(file.gcount()) != rowBytes)
            return refuseShort(read);
        std::uint16_t* out = pixels.data() + static_cast<std::size_t>(y) * header.width;
        for (std::int32_t x = 0; x < header.width; ++x)
            out[x] = fakeRgb565(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }

    entry.pixels = std::move(pixels);
    entry.width = header.width;
    entry.height = header.height;
    if (!header.format.empty()) {
        entry.format = ColorDef::parse(header.format);
    } else {
        entry.format = ColorDef();
        entry.format.bpc = 8;
    }
    entry.eotf = EotfDef();
    entry.eotf.function = EotfDef::Pq;
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[Previews] Loaded " << path << " (" << entry.width
                                                     << " x " << entry.height << ") - " << entry.format;
    entry.loaded = true;
}

} // namespace

bool loadFakePreviews(FakePreviewPictures& table) {
    for (std::size_t s = 0; s < table.size(); ++s)
        loadOne("preview" + std::to_string(s) + ".ppm", table[s]);
    return true;
}
