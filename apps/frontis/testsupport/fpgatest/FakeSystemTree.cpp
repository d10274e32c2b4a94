/*
 * Builds a throwaway imitation of the sysfs and /dev entries the device code reads, inside a
 * temporary directory that the SystemRoot points at. Every system path is turned into a real path
 * below that directory through root_.path(). Attribute files are written as text in the form the
 * drivers use. Device nodes are empty regular files grown with resize_file, so they stay sparse
 * but can be opened and mapped at full length.
 */
#include <fpgatest/FakeSystemTree.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace fpgatest {

namespace {

// Formats value as "0x" plus hex digits, zero-padded to width digits; width 0 pads nothing, so
// hex(0x10000, 8) gives "0x00010000" and hex(0, 0) gives "0x0".
std::string hex(std::uint64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", width, static_cast<unsigned long long>(value));
    return text;
}

} // namespace

// Relies on directory_ being declared before root_, so the temporary directory already exists when
// its path is read here.
FakeSystemTree::FakeSystemTree() : root_(directory_.path()) {}

std::uint64_t FakeSystemTree::pageSize() {
    return std::uint64_t(::sysconf(_SC_PAGESIZE));
}

void FakeSystemTree::makeDirectory(std::string_view systemPath) const {
    fs::create_directories(path(systemPath));
}

void FakeSystemTree::writeFile(std::string_view systemPath, std::string const& text) const {
    fs::path const p = path(systemPath);
    // Creating the parents lets one call make a nested attribute such as
    // /sys/class/udmabuf/<name>/size in an empty tree.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error("Cannot write " + p.string());
}

std::string FakeSystemTree::readFile(std::string_view systemPath) const {
    std::ifstream in(path(systemPath), std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + path(systemPath));
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string FakeSystemTree::readBytes(std::string_view systemPath, std::uint64_t offset,
                                      std::size_t length) const {
    std::ifstream in(path(systemPath), std::ios::binary);
    std::string bytes(length, '\0');
    // A range that runs past the end of the file fails the read and throws, rather than returning
    // the missing bytes as zeros.
    if (!in.seekg(std::streamoff(offset)) || !in.read(bytes.data(), std::streamsize(length)))
        throw std::runtime_error("Cannot read " + std::to_string(length) + " bytes at " +
                                 std::to_string(offset) + " of " + path(systemPath));
    return bytes;
}

void FakeSystemTree::writeBytes(std::string_view systemPath, std::uint64_t offset,
                                std::string const& bytes) const {
    // Opening for both input and output keeps the existing contents, so only the given range
    // changes; this mode does not create the file, so it must already exist.
    std::fstream io(path(systemPath), std::ios::binary | std::ios::in | std::ios::out);
    if (!io.seekp(std::streamoff(offset)) || !io.write(bytes.data(), std::streamsize(bytes.size())) ||
        !io.flush())
        throw std::runtime_error("Cannot write " + std::to_string(bytes.size()) + " bytes at " +
                                 std::to_string(offset) + " of " + path(systemPath));
}

void FakeSystemTree::addUdmabuf(std::string const& name, std::uint64_t size) const {
    std::string const control = "/sys/class/udmabuf/" + name;
    writeFile(control + "/size", std::to_string(size) + "\n");
    writeFile(control + "/sync_direction", "");
    writeFile(control + "/sync_for_device", "");
    writeFile("/dev/" + name, "");
    // Growing the empty node without writing data leaves it sparse, so a large buffer costs no
    // disk space.
    fs::resize_file(path("/dev/" + name), size);
}

std::uint64_t FakeSystemTree::addUioDevice(std::string const& device, std::uint64_t size,
                                           std::uint64_t offset, std::string const& uio, int mapIndex) const {
    std::string const region =
        "/sys/devices/platform/amba/" + device + "/uio/" + uio + "/maps/map" + std::to_string(mapIndex);
    writeFile(region + "/size", hex(size, 8) + "\n");
    writeFile(region + "/offset", hex(offset, 0) + "\n");
    std::uint64_t const page = pageSize();
    // Each map index gets its own page-aligned window in the node, matching how a UIO device
    // selects region N at page offset N.
    std::uint64_t const start = std::uint64_t(mapIndex) * page;
    writeFile("/dev/" + uio, "");
    // Rounds offset plus size up to whole pages: with 4096-byte pages, mapIndex 1, offset 0x100
    // and size 0x10000, the file is 4096 + 0x11000 bytes long and the region starts at 4352.
    fs::resize_file(path("/dev/" + uio), start + (offset + size + page - 1) / page * page);
    return start + offset;
}

void FakeSystemTree::setFpgaState(std::string const& text) const {
    writeFile("/sys/class/fpga_manager/fpga0/state", text + "\n");
}

} // namespace fpgatest
