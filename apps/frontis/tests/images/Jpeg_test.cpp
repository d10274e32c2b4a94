/*
 * Checks Jpeg::createFrom, which compresses the rows a row writer hands to the library into an
 * in-memory JPEG held as data and size. The writer is Writer24 for 3-byte pixels, Writer32 for
 * 4-byte ones, or any callable taking the jpeg_compress_struct. Tests either decode the result
 * again with imagestest::decodeJpeg or compare the encoded bytes of equivalent inputs. The error
 * test checks that failures raised inside the library surface as std::runtime_error with a fixed
 * prefix, and that compression still works afterwards.
 */
#include <images/Jpeg.h>

#include <imagestest/decodeJpeg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using imagestest::Decoded;

Decoded decode(Jpeg const& jpeg) {
    return imagestest::decodeJpeg(jpeg.data, jpeg.size);
}

// Smooth colour ramps survive quality 95 within a few levels per channel.
std::vector<unsigned char> ramp(int w, int h, int bpp) {
    // The size_t cast keeps w * h * bpp from overflowing int.
    std::vector<unsigned char> px(size_t(w) * h * bpp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &px[(size_t(y) * w + x) * bpp];
            // Red climbs from 0 at x = 0 to 255 at x = w - 1 and green likewise down the rows, so
            // w and h must both exceed 1.
            p[0] = static_cast<unsigned char>(x * 255 / (w - 1));
            p[1] = static_cast<unsigned char>(y * 255 / (h - 1));
            p[2] = 128;
            if (bpp == 4)
                p[3] = static_cast<unsigned char>(x ^ y); // must be dropped
        }
    return px;
}

std::vector<unsigned char> bytes(Jpeg const& j) {
    // Copying the compressed bytes into a vector lets two encodings be compared with ==.
    return {j.data, j.data + j.size};
}

} // namespace

TEST(Jpeg, TinyImageIsCompleteWithExactSize) {
    unsigned char const px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // The stride of 6 is two pixels of three bytes.
    auto jpeg = Jpeg::createFrom(Jpeg::Writer24{px, 6}, 2, 2, Jpeg::Rgb, 75);
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size, 4u);
    // A complete stream begins with the start-of-image marker FF D8 and ends with the end-of-image
    // marker FF D9, so size must not include trailing slack.
    EXPECT_EQ(jpeg->data[0], 0xFF);
    EXPECT_EQ(jpeg->data[1], 0xD8);
    EXPECT_EQ(jpeg->data[jpeg->size - 2], 0xFF);
    EXPECT_EQ(jpeg->data[jpeg->size - 1], 0xD9);
    Decoded d = decode(*jpeg); // a decoder reading exactly size bytes finds the whole image
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.height, 2);
}

TEST(Jpeg, DecodesToTheEncodedPixels) {
    int const w = 64, h = 48;
    auto const src = ramp(w, h, 3);
    auto jpeg = Jpeg::createFrom(Jpeg::Writer24{src.data(), w * 3}, w, h, Jpeg::Rgb, 95);
    Decoded d = decode(*jpeg);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    int worst = 0;
    for (size_t i = 0; i < src.size(); ++i)
        worst = std::max(worst, std::abs(int(src[i]) - int(d.rgb[i])));
    EXPECT_LE(worst, 12);
}

TEST(Jpeg, Writer32DropsTheFourthByteAndMatchesWriter24) {
    int const w = 40, h = 30;
    auto const rgba = ramp(w, h, 4);
    auto const rgb = ramp(w, h, 3);
    auto a = Jpeg::createFrom(Jpeg::Writer32{rgba.data(), w * 4}, w, h, Jpeg::Rgb, 75);
    auto b = Jpeg::createFrom(Jpeg::Writer24{rgb.data(), w * 3}, w, h, Jpeg::Rgb, 75);
    // Identical bytes show that the fourth byte of each pixel has no effect on the encoding.
    EXPECT_EQ(bytes(*a), bytes(*b));
}

TEST(Jpeg, NegativeStrideReadsBottomUpRows) {
    int const w = 32, h = 32;
    auto const topDown = ramp(w, h, 4);
    std::vector<unsigned char> bottomUp(topDown.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(&topDown[size_t(y) * w * 4], w * 4, &bottomUp[size_t(h - 1 - y) * w * 4]);
    auto a = Jpeg::createFrom(Jpeg::Writer32{topDown.data(), w * 4}, w, h, Jpeg::Rgb, 75);
    // The pointer is the last row of bottomUp, which holds the image's top row; the negative
    // stride steps back through the buffer to the others.
    auto b = Jpeg::createFrom(Jpeg::Writer32{&bottomUp[size_t(h - 1) * w * 4], -w * 4}, w, h, Jpeg::Rgb, 75);
    EXPECT_EQ(bytes(*a), bytes(*b));
}

TEST(Jpeg, YCbCrInputIsConvertedByTheDecoder) {
    // Mid-grey in YCbCr is Y=128, Cb=Cr=128; red-ish is Y=76, Cb=85, Cr=255.
    int const w = 16, h = 16;
    std::vector<unsigned char> px(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = 76;
        px[i + 1] = 85;
        px[i + 2] = 255;
    }
    // Passing YCbCr means the pixels are stored as given and the decoder converts them, so 76, 85,
    // 255 must come back near pure red.
    auto jpeg = Jpeg::createFrom(Jpeg::Writer24{px.data(), w * 3}, w, h, Jpeg::YCbCr, 95);
    Decoded d = decode(*jpeg);
    EXPECT_NEAR(d.rgb[0], 255, 6);
    EXPECT_NEAR(d.rgb[1], 0, 6);
    EXPECT_NEAR(d.rgb[2], 0, 6);
}

// Every error comes back through our own frames: the writer's row buffer is
// released on the way out (ASan's leak check would see it otherwise).
TEST(Jpeg, LibraryErrorsReachTheCallerAsExceptions) {
    std::vector<unsigned char> noise(256 * 256 * 3);
    unsigned v = 1;
    for (auto& b : noise)
        b = static_cast<unsigned char>((v = v * 1103515245u + 12345u) >> 24);

    struct Case {
        char const* name;
        Jpeg::RowWriter writer;
        int width, height;
    };
    Case const cases[] = {
        {"zero width", Jpeg::Writer24{noise.data(), 0}, 0, 16},
        {"zero height", Jpeg::Writer24{noise.data(), 48}, 16, 0},
        {"negative size", Jpeg::Writer24{noise.data(), 48}, -16, 16},
        {"no scanlines", [](jpeg_compress_struct&) {}, 16, 16},
        // The error rises inside a writer that owns a row buffer.
        {"a row after an abort",
         [](jpeg_compress_struct& c) {
             std::vector<unsigned char> row(16 * 3);
             JSAMPROW p = row.data();
             Jpeg::writeScanlines(c, &p, 1);
             // After the abort the next row is an error raised while row is still alive, so the
             // exception has to unwind through this lambda and free it.
             jpeg_abort_compress(&c);
             Jpeg::writeScanlines(c, &p, 1);
         },
         16, 16},
        // Enough noise is written for the output buffer to grow before the error.
        {"half the scanlines",
         [&](jpeg_compress_struct& c) {
             // Stopping at half the rows leaves the image incomplete when compression is finished.
             while (c.next_scanline < c.image_height / 2) {
                 JSAMPROW row = noise.data() + size_t(c.next_scanline) * 256 * 3;
                 Jpeg::writeScanlines(c, &row, 1);
             }
         },
         256, 256},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Jpeg::createFrom(c.writer, c.width, c.height, Jpeg::Rgb, 75);
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            // rfind with position 0 only matches at the start, so this checks that the message
            // begins with the prefix.
            EXPECT_EQ(std::string(e.what()).rfind("JPEG compression failed: ", 0), 0u) << e.what();
        }
    }
    // The compressor still works after an error.
    auto ok = Jpeg::createFrom(Jpeg::Writer24{noise.data(), 256 * 3}, 256, 256, Jpeg::Rgb, 75);
    EXPECT_EQ(decode(*ok).width, 256);
}

TEST(Jpeg, EmptyWriterThrowsBadFunctionCall) {
    // Calling an empty std::function throws bad_function_call, which reaches the caller as it is
    // rather than as a runtime_error.
    EXPECT_THROW(Jpeg::createFrom(Jpeg::RowWriter{}, 8, 8, Jpeg::Rgb, 75), std::bad_function_call);
}
