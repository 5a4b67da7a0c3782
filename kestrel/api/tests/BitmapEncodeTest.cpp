// BitmapData.encode from script: the argument errors in their order, the byte array's position
// and marks, and the bytes themselves, dumped by the movie and read back by libpng and libjpeg.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/api/tests/support/StagePixels.h"

using namespace kestrel_api_test;
using namespace kestrel_api_test::bitmap_script;

namespace {

// The arguments text holds the instructions that push the constructor's values, and count is
// handed on separately, so the two must agree: Uint(20) + Null() goes with 2, an empty string with
// 0.
std::string EncoderOptions(const char* cls, const std::string& arguments, int count)
{
    // The joined name is a temporary that lives to the end of the full expression, so the pointer
    // from c_str() is valid for the whole call.
    return Construct((std::string("\"kestrel.display\"::") + cls).c_str(), arguments, count);
}

// A 4 x 3 bitmap in local 1 with four known pixels, then encode(rect, options) kept in local 2.
std::string EncodedBitmap(const std::string& rect, const std::string& options, bool transparent = true)
{
    // Pixels not set here keep the half-transparent fill 0x80336699. The three set are opaque red
    // at (0, 0), opaque green at (3, 0) and blue with alpha 0x40 at (0, 2), so opaque and
    // translucent colours both pass through the encoder.
    return New(1, 4, 3, transparent, 0x80336699) + Void(1, "setPixel32", Int(0) + Int(0) + Uint(0xFFFF0000), 3) +
           Void(1, "setPixel32", Int(3) + Int(0) + Uint(0xFF00FF00), 3) +
           Void(1, "setPixel32", Int(0) + Int(2) + Uint(0x400000FF), 3) +
           Store(2, Call(1, "encode", rect + options, 2));
}

// Splits on whitespace and reads each word as hex, with no need for zero padding: "49 bc 1" gives
// 0x49, 0xBC, 0x01. An empty line gives an empty vector, and a word that doesn't start as a number
// makes std::stoul throw.
std::vector<uint8_t> TracedBytes(const std::string& line)
{
    std::vector<uint8_t> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        out.push_back(uint8_t(std::stoul(word, nullptr, 16)));
    return out;
}

TEST(BitmapEncode, ArgumentErrorsComeInTheirOrder)
{
    // The whole first traced line is compared, because error number 2006 is expected as an
    // ArgumentError for a bad rectangle but as a RangeError for a bad encoder number. The count
    // given to encode is 2, or 3 where the byte array in local 3 is passed as well.
    struct Case {
        const char* what;
        std::string body;
        const char* error;
    } cases[] = {
        {"null rectangle", New(1, 4, 3) + Call(1, "encode", Null() + EncoderOptions("PNGEncoderOptions", "", 0), 2),
         "TypeError: Error #2007: Parameter rectangle must be non-null."},
        {"null compressor", New(1, 4, 3) + Call(1, "encode", Rect(0, 0, 4, 3) + Null(), 2),
         "TypeError: Error #2007: Parameter compressor must be non-null."},
        {"zero width", New(1, 4, 3) + Call(1, "encode", Rect(0, 0, 0, 3) + EncoderOptions("PNGEncoderOptions", "", 0), 2),
         "ArgumentError: Error #2006: The supplied index is out of bounds."},
        {"outside the bitmap",
         New(1, 4, 3) + Call(1, "encode", Rect(10, 0, 4, 3) + EncoderOptions("PNGEncoderOptions", "", 0), 2),
         "ArgumentError: Error #2006: The supplied index is out of bounds."},
        {"jpeg quality 101",
         New(1, 4, 3) + Call(1, "encode", Rect(0, 0, 4, 3) + EncoderOptions("JPEGEncoderOptions", Uint(101), 1), 2),
         "RangeError: Error #2006: The supplied index is out of bounds."},
        {"jpeg xr quantization 101",
         New(1, 4, 3) + Call(1, "encode", Rect(0, 0, 4, 3) + EncoderOptions("JPEGXREncoderOptions", Uint(101), 1), 2),
         "RangeError: Error #2006: The supplied index is out of bounds."},
        {"jpeg xr colour space outside the four",
         New(1, 4, 3) + Call(1, "encode",
                             Rect(0, 0, 4, 3) +
                                 EncoderOptions("JPEGXREncoderOptions", Uint(20) + "        pushstring \"4:1:1\"\n", 2),
                             2),
         "ArgumentError: Error #2004: One of the parameters is invalid."},
        {"jpeg xr null colour space",
         New(1, 4, 3) + Call(1, "encode", Rect(0, 0, 4, 3) + EncoderOptions("JPEGXREncoderOptions", Uint(20) + Null(), 2), 2),
         "TypeError: Error #2007: Parameter colorspace must be non-null."},
        {"jpeg xr trim 256",
         New(1, 4, 3) +
             Call(1, "encode",
                  Rect(0, 0, 4, 3) +
                      EncoderOptions("JPEGXREncoderOptions", Uint(20) + "        pushstring \"auto\"\n" + Uint(256), 3),
                  2),
         "RangeError: Error #2006: The supplied index is out of bounds."},
        {"a plain object", New(1, 4, 3) + Call(1, "encode", Rect(0, 0, 4, 3) + "        newobject 0\n", 2),
         "ArgumentError: Error #2004: One of the parameters is invalid."},
        {"a shareable array",
         New(1, 4, 3) + Store(3, Construct("\"kestrel.utils\"::ByteArray", "", 0)) + Set(3, "shareable", Bool(true)) +
             Call(1, "encode", Rect(0, 0, 4, 3) + EncoderOptions("PNGEncoderOptions", "", 0) + Local("getlocal", 3), 3),
         "ArgumentError: Error #3735: This API cannot accept shared ByteArrays."},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = PlayDocument(c.body);
        // Guards lines[0] below. A failure here ends the test, while a wrong message lets the
        // remaining cases run.
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines[0], c.error) << c.what;
    }
}

TEST(BitmapEncode, PngHoldsTheClippedRectangleStraight)
{
    // The rectangle spans x from -2 to 38, and its overlap with the bitmap is columns 0 to 3,
    // hence the 4 x 3 image expected below.
    const std::vector<std::string> lines =
        PlayDocument(EncodedBitmap(Rect(-2, 0, 40, 3), EncoderOptions("PNGEncoderOptions", "", 0)) + Trace(Get(2, "position")) +
             Trace(Get(2, "length")) + TraceBytes(2));
    ASSERT_EQ(lines.size(), 3u) << lines[0];
    EXPECT_EQ(lines[0], lines[1]) << "the position ends after the bytes";
    const std::vector<uint8_t> file = TracedBytes(lines[2]);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(ReadPng(file, &w, &h, &rgba));
    ASSERT_EQ(w, 4u);
    ASSERT_EQ(h, 3u);
    // Packs the RGBA bytes into 0xAARRGGBB, the layout setPixel32 takes, so values compare
    // directly. With w at 4, pixel (0, 2) starts at byte (2 * 4 + 0) * 4 = 32.
    auto at = [&](int x, int y) {
        const uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    };
    EXPECT_EQ(at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(at(3, 0), 0xFF00FF00u);
    EXPECT_EQ(at(0, 2) >> 24, 0x40u);
    // Blue left multiplied by its alpha would read about 0x40 here instead of 0xFF.
    EXPECT_EQ(at(0, 2) & 0xFF, 0xFFu) << "unpremultiplied within rounding";
    // No setPixel32 touched (1, 1), so it shows the alpha of the fill.
    EXPECT_EQ(at(1, 1) >> 24, 0x80u);
}

TEST(BitmapEncode, JpegLandsAtThePositionOfTheArrayGiven)
{
    // Ten bytes written first, the position left at 10: they stay, and the image follows them.
    const std::string array = Store(3, Construct("\"kestrel.utils\"::ByteArray", "", 0)) +
                              Void(3, "writeUTFBytes", "        pushstring \"0123456789\"\n", 1);
    // The strictequals result is on the stack before trace's receiver is found, so swap puts the
    // receiver beneath its argument, as callpropvoid needs.
    const std::string body = New(1, 16, 8, false, 0xFF2080C0) + array +
                             Store(2, Call(1, "encode",
                                           Rect(0, 0, 16, 8) + EncoderOptions("JPEGEncoderOptions", Uint(90), 1) +
                                               Local("getlocal", 3),
                                           3)) +
                             "        getlocal2\n        getlocal3\n        strictequals\n" +
                             "        findpropstrict trace\n        swap\n        callpropvoid trace, 1\n" +
                             Trace(Get(3, "position")) + Trace(Get(3, "length")) + TraceBytes(3);
    const std::vector<std::string> lines = PlayDocument(body);
    ASSERT_EQ(lines.size(), 4u) << lines[0];
    EXPECT_EQ(lines[0], "true") << "the array given is the one returned";
    EXPECT_EQ(lines[1], lines[2]);
    std::vector<uint8_t> file = TracedBytes(lines[3]);
    ASSERT_GT(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 10), "0123456789");
    // The decoder is given file.data() as the start of the stream, so the ten text bytes must go
    // first.
    file.erase(file.begin(), file.begin() + 10);

    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before jpeg_create_decompress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    // libjpeg reads straight from the vector, so file must stay alive and unchanged until decoding
    // ends.
    jpeg_mem_src(&c, file.data(), file.size());
    ASSERT_EQ(jpeg_read_header(&c, TRUE), JPEG_HEADER_OK);
    // jpeg_read_header sets a default output colour space, so this choice must come after it and
    // before jpeg_start_decompress.
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    EXPECT_EQ(c.output_width, 16u);
    EXPECT_EQ(c.output_height, 8u);
    std::vector<uint8_t> row(c.output_width * 3);
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&c, &r, 1);
    // Only one of the eight rows was read, and jpeg_finish_decompress raises an error when rows
    // remain, so decoding is aborted.
    jpeg_abort_decompress(&c);
    jpeg_destroy_decompress(&c);
    // JPEG is lossy even for a flat colour, so each channel may be off by 3: red passes from 29 to
    // 35.
    EXPECT_NEAR(row[0], 0x20, 3);
    EXPECT_NEAR(row[1], 0x80, 3);
    EXPECT_NEAR(row[2], 0xC0, 3);
}

TEST(BitmapEncode, JpegXrAutoIsFourFourFourAndTheArrayCanBeSharedAfterwards)
{
    const std::string colour = "        pushstring \"auto\"\n";
    const std::string full = "        pushstring \"4:4:4\"\n";
    // The second result goes to local 4, so local 2 still holds the first array when shareable is
    // set on it at the end.
    const std::string body =
        EncodedBitmap(Rect(0, 0, 4, 3), EncoderOptions("JPEGXREncoderOptions", Uint(0) + colour, 2)) + TraceBytes(2) +
        Store(4, Call(1, "encode", Rect(0, 0, 4, 3) + EncoderOptions("JPEGXREncoderOptions", Uint(0) + full, 2), 2)) +
        TraceBytes(4) + Set(2, "shareable", Bool(true)) + Trace(Get(2, "shareable"));
    const std::vector<std::string> lines = PlayDocument(body);
    ASSERT_EQ(lines.size(), 3u) << lines[0];
    EXPECT_EQ(lines[0], lines[1]);
    // Searching with rfind from position 0 can match only at the start, which makes this a prefix
    // test. The trailing space makes the fourth byte exactly 1, not a longer word such as 1f.
    EXPECT_EQ(lines[0].rfind("49 49 bc 1 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[2], "true") << "the encoder's mark is gone once encode returns";
}

}  // namespace
