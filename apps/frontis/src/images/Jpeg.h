#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

// One encoded JPEG image in memory. Made only by createFrom and shared as
// std::shared_ptr<Jpeg>; never changed afterwards, so any thread may read it.
class Jpeg {
public:
    // Input pixel format: 1 is YCbCr, every other value RGB.
    enum ColorSpace : int { Rgb = 0, YCbCr = 1 };

    // Writes every remaining scanline, each through writeScanlines (never
    // by calling libjpeg directly, whose errors can only return to us there).
    using RowWriter = std::function<void(jpeg_compress_struct&)>;

    // Feeds rows of width x 3 bytes straight from the caller's buffer.
    struct Writer24 {
        const unsigned char* data;
        int32_t stride; // bytes from one row start to the next
        void operator()(jpeg_compress_struct& cinfo) const;
    };

    // Feeds rows of width 4-byte pixels (e.g. GL_RGBA read-back), keeping bytes 0, 1 and 2.
    struct Writer32 {
        const unsigned char* data;
        int64_t stride; // bytes from one row start to the next
        void operator()(jpeg_compress_struct& cinfo) const;
    };

    Jpeg() = default;
    Jpeg(Jpeg const&) = delete;
    Jpeg& operator=(Jpeg const&) = delete;
    ~Jpeg();

    // Compresses a width x height image whose scanlines `writer` writes (it is
    // called once, after compression has started, and must write every row).
    // Throws std::bad_function_call for an empty writer and std::runtime_error
    // "JPEG compression failed: <libjpeg's text>" for any libjpeg error (zero
    // size, missing scanlines, ...). Any thread.
    static std::shared_ptr<Jpeg> createFrom(RowWriter const& writer, int width, int height,
                                            ColorSpace colorSpace, int quality);

    // jpeg_write_scanlines for a compressor of createFrom, from inside its
    // writer. A libjpeg error comes back here and leaves as the
    // std::runtime_error of createFrom, so it never unwinds libjpeg's frames.
    static JDIMENSION writeScanlines(jpeg_compress_struct& cinfo, JSAMPARRAY rows, JDIMENSION count);

    unsigned char* data = nullptr; // malloc'd JPEG bytes, freed with free()
    unsigned long size = 0;        // number of bytes at data
};
