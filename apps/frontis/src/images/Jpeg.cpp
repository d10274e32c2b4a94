#include <images/Jpeg.h>

#include <jerror.h>

#include <csetjmp>
#include <cstdio>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kInitialOutput = 4096;

// libjpeg's default error_exit ends the process, and a C++ exception thrown
// from it would unwind libjpeg's C frames. Ours jumps back to the one guarded
// call that entered the library (see guarded), whose caller then throws.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool armed = false;
    char message[JMSG_LENGTH_MAX] = {};

    static ErrorManager& of(j_common_ptr cinfo) { return *reinterpret_cast<ErrorManager*>(cinfo->err); }
};

[[noreturn]] void jumpOnError(j_common_ptr cinfo) {
    ErrorManager& err = ErrorManager::of(cinfo);
    (*cinfo->err->format_message)(cinfo, err.message);
    if (!err.armed) {
        // libjpeg entered without guarded: there is no frame to return to.
        std::fprintf(stderr, "JPEG compression failed outside a guarded call: %s\n", err.message);
        std::abort();
    }
    err.armed = false;
    std::longjmp(err.jump, 1);
}

// Runs one libjpeg call; false when the library reported an error. Between
// setjmp and the library there are only frames without destructors to run,
// which is what makes the jump back well-defined.
template <class Call> bool guarded(j_compress_ptr cinfo, Call const& call) {
    ErrorManager& err = ErrorManager::of(reinterpret_cast<j_common_ptr>(cinfo));
    err.armed = true;
    if (setjmp(err.jump) != 0)
        return false;
    call();
    err.armed = false;
    return true;
}

[[noreturn]] void throwError(j_compress_ptr cinfo) {
    throw std::runtime_error(std::string("JPEG compression failed: ") +
                             ErrorManager::of(reinterpret_cast<j_common_ptr>(cinfo)).message);
}

void check(j_compress_ptr cinfo, bool ok) {
    if (!ok)
        throwError(cinfo);
}

// A malloc'd output buffer that grows by realloc and always stays owned by the
// Jpeg. The library's own memory destination keeps grown buffers to itself
// until the end, so an error half-way would leave the Jpeg with a freed pointer.
struct MemoryDestination {
    jpeg_destination_mgr pub;
    Jpeg* out;
    size_t capacity;

    static MemoryDestination& of(j_compress_ptr cinfo) {
        return *reinterpret_cast<MemoryDestination*>(cinfo->dest);
    }

    static void init(j_compress_ptr cinfo) {
        MemoryDestination& d = of(cinfo);
        if (!d.out->data) {
            d.out->data = static_cast<unsigned char*>(std::malloc(kInitialOutput));
            if (!d.out->data)
                ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
            d.capacity = kInitialOutput;
        }
        d.pub.next_output_byte = d.out->data;
        d.pub.free_in_buffer = d.capacity;
    }

    static boolean grow(j_compress_ptr cinfo) {
        MemoryDestination& d = of(cinfo);
        size_t const bigger = d.capacity * 2;
        auto* p = static_cast<unsigned char*>(std::realloc(d.out->data, bigger));
        if (!p)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
        d.out->data = p;
        d.pub.next_output_byte = p + d.capacity;
        d.pub.free_in_buffer = bigger - d.capacity;
        d.capacity = bigger;
        return TRUE;
    }

    static void term(j_compress_ptr cinfo) {
        MemoryDestination& d = of(cinfo);
        d.out->size = static_cast<unsigned long>(d.capacity - d.pub.free_in_buffer);
    }
};

} // namespace

Jpeg::~Jpeg() {
    std::free(data);
}

std::shared_ptr<Jpeg> Jpeg::createFrom(RowWriter const& writer, int width, int height, ColorSpace colorSpace,
                                       int quality) {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    check(&cinfo, guarded(&cinfo, [&] { jpeg_create_compress(&cinfo); }));
    std::unique_ptr<jpeg_compress_struct, void (*)(jpeg_compress_struct*)> guard(
        &cinfo, [](jpeg_compress_struct* c) { jpeg_destroy_compress(c); });

    auto result = std::make_shared<Jpeg>();
    MemoryDestination dest{};
    dest.pub.init_destination = &MemoryDestination::init;
    dest.pub.empty_output_buffer = &MemoryDestination::grow;
    dest.pub.term_destination = &MemoryDestination::term;
    dest.out = result.get();
    cinfo.dest = &dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = colorSpace == YCbCr ? JCS_YCbCr : JCS_RGB;

    check(&cinfo, guarded(&cinfo, [&] {
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
    }));
    writer(cinfo);
    check(&cinfo, guarded(&cinfo, [&] { jpeg_finish_compress(&cinfo); }));
    return result;
}

JDIMENSION Jpeg::writeScanlines(jpeg_compress_struct& cinfo, JSAMPARRAY rows, JDIMENSION count) {
    JDIMENSION written = 0;
    check(&cinfo, guarded(&cinfo, [&] { written = jpeg_write_scanlines(&cinfo, rows, count); }));
    return written;
}

void Jpeg::Writer24::operator()(jpeg_compress_struct& cinfo) const {
    while (cinfo.next_scanline < cinfo.image_height) {
        // Signed 64-bit offsets so a bottom-up buffer (negative stride) stays in bounds.
        JSAMPROW row = const_cast<unsigned char*>(data) + static_cast<int64_t>(cinfo.next_scanline) * stride;
        writeScanlines(cinfo, &row, 1);
    }
}

void Jpeg::Writer32::operator()(jpeg_compress_struct& cinfo) const {
    std::vector<unsigned char> buffer(size_t(cinfo.image_width) * 3);
    JSAMPROW row = buffer.data();
    while (cinfo.next_scanline < cinfo.image_height) {
        unsigned char const* src = data + static_cast<int64_t>(cinfo.next_scanline) * stride;
        for (JDIMENSION i = 0; i < cinfo.image_width; ++i) {
            buffer[3 * i] = src[4 * i];
            buffer[3 * i + 1] = src[4 * i + 1];
            buffer[3 * i + 2] = src[4 * i + 2];
        }
        writeScanlines(cinfo, &row, 1);
    }
}
