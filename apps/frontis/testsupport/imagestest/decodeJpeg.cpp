/*
 * Decodes JPEG bytes held in memory to packed RGB with libjpeg. The library's fatal-error handler
 * is replaced with one that formats the message and longjmps back into decodeInto, which then
 * returns false. decodeJpeg destroys the decompressor on both paths before throwing that message.
 */
#include <imagestest/decodeJpeg.h>

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

namespace imagestest {

namespace {

// pub must be the first member so that the pointer in cinfo->err can be cast back to the whole
// ErrorManager.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jumpOnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// No object with a destructor lives in this frame (out lives in the
// caller's), so the jump back from libjpeg skips none.
bool decodeInto(jpeg_decompress_struct& cinfo, ErrorManager& err, unsigned char const* data, std::size_t size,
                Decoded& out) {
    // setjmp returns 0 on the first pass, and nonzero when jumpOnError jumps back here after a
    // libjpeg failure.
    if (setjmp(err.jump) != 0)
        return false;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Asking for RGB output turns grayscale JPEGs into three channels, so the layout of Decoded
    // always holds.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.rgb.data() + std::size_t(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

} // namespace

Decoded decodeJpeg(unsigned char const* data, std::size_t size) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    jpeg_create_decompress(&cinfo);
    Decoded out;
    bool const ok = decodeInto(cinfo, err, data, size, out);
    // The decompressor is destroyed before the throw, and the text is copied into the exception
    // while err is still in scope.
    jpeg_destroy_decompress(&cinfo);
    if (!ok)
        throw std::runtime_error(err.message);
    return out;
}

} // namespace imagestest
