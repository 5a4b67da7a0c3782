// JPEG XR pictures made by our own encoder, read back by the bitmap decoder: lossless files give
// back every pixel, lossy ones stay within the codec's loss, cut or damaged files fail cleanly.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/bitmap/BitmapBuild.h"
#include "kestrel/render/bitmap/BitmapEncoders.h"
#include "kestrel/render/bitmap/JpegXrDecoder.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/tests/ImageFixtures.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using fixtures::Bytes;

// Premultiplied 0xAARRGGBB pixels of a gradient picture, alpha varying when transparent.
std::vector<uint32_t> XrPicture(int32_t w, int32_t h, bool transparent)
{
    // Pixels are stored row by row from the top, so pixel (x, y) is at y * w + x. XrEncode and the
    // comparisons in the tests index by the same rule.
    std::vector<uint32_t> px;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The remainder is 0 to 199, so a varying alpha stays between 56 and 255 and no pixel
            // is fully transparent, which would wipe out its colour.
            const uint32_t a = transparent ? 255 - uint32_t(x * 7 + y * 3) % 200 : 255;
            // The operators bind left to right: wrap at 256, multiply by alpha, then divide with
            // truncation. At x = 1, y = 0 alpha is 248 and blue is 45 * 248 / 255 = 43. No channel
            // can exceed its alpha, as premultiplied pixels require.
            const uint32_t b = uint32_t(x * 5 + 40) % 256 * a / 255, g = uint32_t(y * 9 + 20) % 256 * a / 255,
                           r = uint32_t((x + y) * 4) % 256 * a / 255;
            px.push_back(a << 24 | r << 16 | g << 8 | b);
        }
    return px;
}

// Copies the pixels into a canvas and encodes that. Failures are reported with EXPECT because
// gtest's ASSERT macros need a function returning void; a failed encode therefore still returns
// whatever is in `file`.
Bytes XrEncode(const std::vector<uint32_t>& px, int32_t w, int32_t h, bool transparent, uint32_t quantization,
             JpegXrColorSpace cs = JpegXrColorSpace::k444)
{
    CGBitmapCanvas c(nullptr, w, h, transparent ? kCanvasPremultiplied32 : kCanvasOpaque32, 0);
    EXPECT_TRUE(c.CreateBacking());
    c.LockBits(nullptr);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = px[size_t(y * w + x)];
            // Rows are stepped by the canvas's own row bytes, which need not equal w * 4.
            uint8_t* p = c.GetBits() + y * c.GetRowBytes() + x * 4;
            // Written low byte first whatever the host's byte order: 0x80FF1020 becomes 20 10 FF
            // 80, that is blue, green, red, alpha.
            p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
        }
    c.UnlockBits(false);
    Bytes file;
    // The rectangle takes both x limits first, then both y limits. A quantization of 0 is what the
    // lossless tests pass.
    EXPECT_TRUE(EncodeJpegXr(&c, SRECT::Make(0, w, 0, h), transparent, quantization, cs, 0, &file));
    return file;
}

// The decoded bitmap's pixels as 0xAARRGGBB, empty when the decode failed.
std::vector<uint32_t> XrDecode(const Bytes& file, bool* ok, bool* alpha = nullptr, int32_t* w = nullptr,
                             int32_t* h = nullptr)
{
    PixelBuffer b;
    // The reader gets pointers to the file's bytes and to `b`, so both are kept alive until it is
    // done. Decode runs only if ReadHeader succeeded.
    JpegXrImageReader reader(file.data(), file.size(), &b);
    *ok = reader.ReadHeader() && reader.Decode();
    std::vector<uint32_t> out;
    // The test is on the pixels, not on `*ok`. Without pixels `alpha`, `w` and `h` are not
    // written, so the caller still sees the values it started with.
    if (!b.Bits())
        return out;
    if (alpha)
        *alpha = b.HasAlpha();
    if (w)
        *w = b.Width();
    if (h)
        *h = b.Height();
    b.LockBits();
    for (int32_t y = 0; y < b.Height(); ++y) {
        // The row offset is computed in 64 bits, and by row bytes rather than width, so any
        // padding at the end of a row is stepped over.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(b.LockedBits() + int64_t(y) * b.RowBytes());
        out.insert(out.end(), row, row + b.Width());
    }
    b.UnlockBits();
    return out;
}

TEST(JpegXrDecoder, LosslessFilesGiveBackEveryPixel)
{
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        // Neither side is a multiple of the 16-pixel macroblock, so the right and bottom edges end
        // in partly used macroblocks that must be cropped correctly.
        const int32_t w = 37, h = 19;
        const std::vector<uint32_t> px = XrPicture(w, h, transparent);
        const Bytes file = XrEncode(px, w, h, transparent, 0);
        // `alpha` starts as the opposite of the expected answer, so a decode that does not set it
        // fails the check below.
        bool ok = false, alpha = !transparent;
        int32_t dw = 0, dh = 0;
        const std::vector<uint32_t> back = XrDecode(file, &ok, &alpha, &dw, &dh);
        EXPECT_TRUE(ok);
        EXPECT_EQ(transparent, alpha);
        EXPECT_EQ(w, dw);
        EXPECT_EQ(h, dh);
        EXPECT_EQ(px, back);
    }
}

TEST(JpegXrDecoder, LossyFilesStayWithinTheCodecsLoss)
{
    const int32_t w = 64, h = 48;
    const std::vector<uint32_t> px = XrPicture(w, h, false);
    for (JpegXrColorSpace cs : {JpegXrColorSpace::k444, JpegXrColorSpace::k420}) {
        bool ok = false;
        const std::vector<uint32_t> back = XrDecode(XrEncode(px, w, h, false, 10, cs), &ok);
        // These two checks must stop the test: the loop below indexes `back` by the size of `px`.
        ASSERT_TRUE(ok);
        ASSERT_EQ(px.size(), back.size());
        double sum = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            // Loss is allowed in the colours alone; an opaque picture must come back with alpha
            // exactly 255.
            EXPECT_EQ(0xFF000000u, back[i] & 0xFF000000u);
            for (int s = 0; s < 24; s += 8) {
                const double e = double((px[i] >> s) & 0xFF) - double((back[i] >> s) & 0xFF);
                sum += e * e;
            }
        }
        // Peak signal-to-noise ratio over the three colour channels, 64 * 48 * 3 = 9216 samples.
        // 40 dB allows a mean squared error of about 6.5, 20 dB about 650. An exact result divides
        // by zero in floating point, gives infinity and passes.
        const double psnr = 10 * std::log10(255.0 * 255.0 / (sum / double(px.size() * 3)));
        // 4:2:0 halves the colour resolution both ways, which smears the hard steps where the
        // gradients wrap (blue falls from 255 to 4 at x = 44), so its limit is much lower.
        EXPECT_GT(psnr, cs == JpegXrColorSpace::k444 ? 40.0 : 20.0);
    }
}

TEST(JpegXrDecoder, CutOrDamagedFilesFailCleanly)
{
    const int32_t w = 48, h = 64;
    const std::vector<uint32_t> px = XrPicture(w, h, false);
    const Bytes file = XrEncode(px, w, h, false, 0);
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes zeroed = file;
    // The first eight bytes stay, so the signature and the directory offset at byte 4 are intact
    // and what they lead to is blank.
    for (size_t i = 8; i < zeroed.size() && i < 64; ++i)
        zeroed[i] = 0;
    const std::vector<Case> cases = {
        {"empty", {}},
        {"the signature alone", Bytes(file.begin(), file.begin() + 4)},
        {"cut inside the directory", Bytes(file.begin(), file.begin() + 40)},
        {"a zeroed directory", zeroed},
        {"not JPEG XR", Bytes(300, 0x5A)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelBuffer b;
        // The reader is used directly here because XrDecode would skip Decode after a failed
        // header. The empty case passes size 0 with a data pointer that may be null.
        JpegXrImageReader reader(c.data.data(), c.data.size(), &b);
        EXPECT_FALSE(reader.ReadHeader());
        // Decode must refuse by itself when called after a failed ReadHeader, and must leave the
        // buffer without pixels.
        EXPECT_FALSE(reader.Decode());
        EXPECT_EQ(nullptr, b.Bits());
    }
}

// A directory entry of a JPEG XR container. An entry `inTail` holds an offset into the bytes
// WithEntries appends, which it makes an offset into the file.
struct XrEntry {
    // In the file an entry takes 12 bytes: tag and type of two bytes, then count and value of
    // four.
    uint16_t tag, type;
    // `count` is in units of the type, not bytes. Data of up to four bytes sits in `value` itself;
    // longer data is reached through an offset there.
    uint32_t count, value;
    bool inTail = false;
};

// Reads four bytes, lowest first. The index is not checked, so `at + 3` must lie inside the data.
uint32_t Le32(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24); }

// Where WithEntries puts its tail: after the directory it copies, `added` entries more and the
// (empty) link to a next directory.
uint32_t XrTailAt(const Bytes& file, size_t added)
{
    const uint32_t count = file[Le32(file, 4)] | file[Le32(file, 4) + 1] << 8;
    // Two bytes of count, 12 per entry, four of link. A 1000-byte file with 10 entries and one
    // added has its tail at 1000 + 2 + 132 + 4 = 1138.
    return uint32_t(file.size() + 2 + 12 * (count + added) + 4);
}

// The file with its directory copied to its end, `added` entries after its own, then `tail`.
Bytes WithEntries(const Bytes& file, const std::vector<XrEntry>& added, const Bytes& tail = {})
{
    // `at` is where the file's present directory starts, and its first two bytes are the entry
    // count.
    const uint32_t at = Le32(file, 4), count = file[at] | file[at + 1] << 8;
    const uint32_t tailAt = XrTailAt(file, added.size());
    swftest::Writer w;
    w.Raw(file).U16(uint16_t(count + added.size()));
    // The entries are copied without their count. Offsets inside them stay valid because the
    // original bytes keep their place at the front of the result.
    w.Raw(Bytes(file.begin() + at + 2, file.begin() + at + 2 + 12 * count));
    for (const XrEntry& e : added)
        w.U16(e.tag).U16(e.type).U32(e.count).U32(e.inTail ? tailAt + e.value : e.value);
    w.U32(0).Raw(tail);
    Bytes out = w.bytes;
    // Points the header's directory offset, at byte 4, to the old end of the file, where the copy
    // starts. The first directory stays in the bytes but nothing in the header leads to it.
    for (int i = 0; i < 4; ++i)
        out[4 + size_t(i)] = uint8_t(file.size() >> (8 * i));
    return out;
}

// Directory entries jxrlib would assert on (ending the process) or follow without end are
// refused; the same kinds of entry in the forms it reads leave the picture as it was.
TEST(JpegXrDecoder, MetadataEntriesJxrlibCannotReadAreRefused)
{
    const int32_t w = 24, h = 20;
    const std::vector<uint32_t> px = XrPicture(w, h, false);
    const Bytes file = XrEncode(px, w, h, false, 0);
    // Types: 1 byte, 2 ASCII, 3 short, 4 long.
    enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4 };
    // Three characters fill the count of 3, so no NUL falls within the string; the zero in the
    // fourth byte lies outside it.
    const uint32_t abc = 'a' | 'b' << 8 | 'c' << 16;
    // A camera data directory at the tail's start whose one entry links back to it.
    const uint32_t loopAt = XrTailAt(file, 1);
    // `loopAt` is already an offset into the file, so its entry leaves `inTail` false. It holds
    // only for a case that adds exactly one entry, as XrTailAt was told.
    const Bytes loop = swftest::Writer().U16(1).U16(0x8769).U16(kLong).U32(1).U32(loopAt).U32(0).bytes;
    // One linking to an interoperability directory after it, as camera files have.
    const uint32_t exifAt = XrTailAt(file, 2), interopAt = exifAt + 2 + 12 + 4;
    // The first directory is 2 + 12 + 4 = 18 bytes long, and the second starts right behind it at
    // `interopAt`. The offsets assume two added entries, which is why the case using them also
    // adds a software name.
    const Bytes exif = swftest::Writer()
                           .U16(1).U16(0xA005).U16(kLong).U32(1).U32(interopAt).U32(0)
                           .U16(1).U16(0x0001).U16(kAscii).U32(4).Raw({'R', '9', '8', 0}).U32(0)
                           .bytes;
    // Too long for the four bytes of an entry, so it has to go in the tail.
    const Bytes text = swftest::Writer().Str("Kestrel test").bytes;
    struct Case {
        const char* name;
        std::vector<XrEntry> entries;
        Bytes tail;
        bool readable;
    };
    // Small values are packed low byte first. 'a' | 'b' << 8 with count 3 is "ab" and its NUL; 1
    // << 16 as two shorts is 0, then 1. Captions hold 16-bit characters: 'A' in four bytes is A
    // and a NUL, while 'a' | 'b' << 16 leaves no room for one.
    const std::vector<Case> cases = {
        {"a software name of a type jxrlib does not read", {{0x0131, 14592, 1, 0}}, {}, false},
        {"a description of shorts", {{0x010E, kShort, 1, 7}}, {}, false},
        {"an artist of no characters", {{0x013B, kAscii, 0, 0}}, {}, false},
        {"a copyright without its NUL", {{0x8298, kAscii, 3, abc}}, {}, false},
        {"a camera make past the data", {{0x010F, kAscii, 100, 0x7FFFFFF0}}, {}, false},
        {"a rating of three shorts", {{0x4746, kShort, 3, 0, true}}, Bytes(6, 0), false},
        {"a page number of one short", {{0x0129, kShort, 1, 1}}, {}, false},
        {"a caption of one byte", {{0x9C9B, kByte, 1, 0}}, {}, false},
        {"a caption without its NUL", {{0x9C9B, kByte, 4, 'a' | 'b' << 16}}, {}, false},
        {"an orientation jxrlib does not know", {{0xBC02, kByte, 1, 8}}, {}, false},
        {"a camera data directory linking to itself", {{0x8769, kLong, 1, loopAt}}, loop, false},
        {"short strings in their entries and a long one after",
         {{0x010E, kAscii, 3, 'a' | 'b' << 8}, {0x0131, kAscii, uint32_t(text.size()), 0, true}},
         text,
         true},
        {"ratings, a page number and a caption",
         {{0x4746, kShort, 1, 3}, {0x4749, kShort, 1, 50}, {0x0129, kShort, 2, 1 << 16}, {0x9C9B, kByte, 4, 'A'}},
         {},
         true},
        {"an orientation jxrlib knows", {{0xBC02, kByte, 1, 0}}, {}, true},
        {"camera data linking to interoperability data", {{0x8769, kLong, 1, exifAt}, {0x0131, kAscii, 2, 'k'}}, exif,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes changed = WithEntries(file, c.entries, c.tail);
        bool ok = false;
        const std::vector<uint32_t> back = XrDecode(changed, &ok);
        EXPECT_EQ(c.readable, ok);
        // A refused file must also yield no pixels, not merely report failure.
        EXPECT_EQ(c.readable ? px : std::vector<uint32_t>{}, back);
        DisplayList list;
        int32_t dw = 0, dh = 0;
        // The size query takes its own way to the same bytes and must accept and refuse the same
        // files as the full decode.
        EXPECT_EQ(c.readable, list.ReadImageSize(ScriptPlayer::kLoadJpegXr, changed.data(), int32_t(changed.size()), &dw, &dh));
    }
}

// Entries jxrlib does not read (padding, private tags, a link it only follows further down)
// reach no terminal: it would write a line to stderr for each. The picture is the same, the
// caller's data untouched, and the entries it reads still count.
TEST(JpegXrDecoder, EntriesJxrlibSkipsAreNotReportedOnStderr)
{
    const int32_t w = 24, h = 20;
    const std::vector<uint32_t> px = XrPicture(w, h, false);
    const Bytes file = XrEncode(px, w, h, false, 0);
    enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4 };
    struct Case {
        const char* name;
        std::vector<XrEntry> entries;
        bool readable;
    };
    std::vector<XrEntry> many;
    // Tags 0xC000 to 0xC0C7, all different, each with a single long.
    for (uint16_t tag = 0xC000; tag < 0xC000 + 200; ++tag)
        many.push_back({tag, kLong, 1, tag});
    const std::vector<Case> cases = {
        {"padding", {{0xEA1C, 7, 4, 0}}, true},
        {"private tags among those it reads", {{0x8001, kShort, 1, 5}, {0x010E, kAscii, 3, 'a' | 'b' << 8}, {0x9999, kLong, 1, 0}}, true},
        {"an interoperability link at the top", {{0xA005, kLong, 1, 0}}, true},
        {"two hundred of them", many, true},
        {"one beside an entry that makes the file unreadable", {{0x9999, kLong, 1, 0}, {0xBC02, kLong, 1, 8}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes changed = WithEntries(file, c.entries);
        const Bytes before = changed;
        // The capture must be ended by GetCapturedStderr, so nothing between the two may leave the
        // test early. Results are kept in variables and checked afterwards.
        testing::internal::CaptureStderr();
        bool ok = false;
        const std::vector<uint32_t> back = XrDecode(changed, &ok);
        DisplayList list;
        int32_t dw = 0, dh = 0;
        const bool sized = list.ReadImageSize(ScriptPlayer::kLoadJpegXr, changed.data(), int32_t(changed.size()), &dw, &dh);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ("", said);
        EXPECT_EQ(c.readable, ok);
        EXPECT_EQ(c.readable, sized);
        EXPECT_EQ(c.readable ? px : std::vector<uint32_t>{}, back);
        // Compared with the copy taken before decoding, this shows that neither the decode nor the
        // size query altered the input.
        EXPECT_EQ(before, changed);
    }
}

TEST(JpegXrDecoder, AnImagePlaneCutShortKeepsItsFirstRows)
{
    const int32_t w = 48, h = 64;
    const std::vector<uint32_t> px = XrPicture(w, h, false);
    const Bytes file = XrEncode(px, w, h, false, 0);
    // Both cuts fall in the image data, unlike the 40-byte cut above that ends inside the
    // directory and makes ReadHeader fail.
    for (size_t keep : {file.size() * 3 / 4, file.size() / 2}) {
        SCOPED_TRACE(keep);
        const Bytes cut(file.begin(), file.begin() + ptrdiff_t(keep));
        bool ok = false;
        const std::vector<uint32_t> back = XrDecode(cut, &ok);
        // Missing image data still counts as success, with a buffer of full size. Just the first
        // 16 of the 64 rows are compared; nothing is required of the others.
        EXPECT_TRUE(ok);
        ASSERT_EQ(px.size(), back.size());
        // The first macroblock row decodes as it was encoded.
        for (size_t i = 0; i < size_t(w) * 16; ++i)
            ASSERT_EQ(px[i], back[i]) << i;
    }
}

TEST(JpegXrDecoder, BitmapTagsAndLoadedFilesReadTheSize)
{
    const int32_t w = 21, h = 13;
    const std::vector<uint32_t> px = XrPicture(w, h, true);
    const Bytes file = XrEncode(px, w, h, true, 0);
    const Bytes tag = fixtures::BitmapTag(stagDefineBitsJPEG2, file);
    for (bool headerOnly : {true, false}) {
        SCOPED_TRACE(headerOnly ? "header" : "pixels");
        BitmapBuildEnv env;
        PixelBuffer b;
        b.SetSourceTag(nullptr, tag.data(), uint32_t(tag.size()));
        // With `headerOnly` the size, alpha and format must be known while no pixels exist yet.
        // Each round starts from a new buffer, so the second cannot profit from the first.
        b.BuildCharacterBits(&env, headerOnly);
        EXPECT_FALSE(env.failed);
        EXPECT_EQ(w, b.Width());
        EXPECT_EQ(h, b.Height());
        EXPECT_TRUE(b.HasAlpha());
        EXPECT_EQ(kPixel32, b.Format());
        EXPECT_EQ(!headerOnly, b.GetBits() != nullptr);
        if (!headerOnly) {
            b.LockBits();
            // Row 5, column 7 is index 5 * 21 + 7 = 112. Being off both axes, it would show
            // swapped coordinates or a wrong row step.
            EXPECT_EQ(px[size_t(5 * w + 7)], reinterpret_cast<const uint32_t*>(b.LockedBits() + 5 * b.RowBytes())[7]);
            b.UnlockBits();
        }
    }
    DisplayList list;
    int32_t dw = 0, dh = 0;
    EXPECT_TRUE(list.ReadImageSize(ScriptPlayer::kLoadJpegXr, file.data(), int32_t(file.size()), &dw, &dh));
    EXPECT_EQ(w, dw);
    EXPECT_EQ(h, dh);
    // Ten bytes hold the signature and the directory offset but not the directory, so no size can
    // be read.
    EXPECT_FALSE(list.ReadImageSize(ScriptPlayer::kLoadJpegXr, file.data(), 10, &dw, &dh));
}

}  // namespace

namespace {

uint16_t Half(float v)
{
    // Values here are 0 or in [2^-14, 2): normal halves, no rounding needed for the chosen ones.
    if (v == 0)
        return 0;
    int e = 0;
    const float m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
    // A half has five exponent bits biased by 15 and ten fraction bits after an implied leading 1,
    // hence the doubled mantissa and `e - 1`. 1 gives 0x3C00, 0.5 gives 0x3800 and 1.5 gives
    // 0x3E00. Zero has no leading 1 and is returned earlier.
    return uint16_t((e - 1 + 15) << 10 | uint16_t((m * 2 - 1) * 1024));
}

TEST(JpegXrDecoder, WiderPixelFormatsComeToEightBitChannels)
{
    struct Case {
        const char* name;
        uint8_t tag;
        Bytes pixels;  // 2 x 1
        uint32_t first, second;
        int tolerance;
    };
    auto le16 = [](std::initializer_list<uint16_t> v) {
        Bytes b;
        for (uint16_t x : v)
            b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
        return b;
    };
    // In the 48-bit case the channels come red first, and 0x1234 becomes 0x12. Half alpha is 127.5
    // on the 8-bit scale, so the float case needs some tolerance.
    const std::vector<Case> cases = {
        {"48-bit RGB keeps the high bytes", 0x15, le16({0xFFFF, 0x8000, 0x0000, 0x1234, 0xFF00, 0x0100}), 0xFFFF8000,
         0xFF12FF01, 0},
        {"half-float RGBA, opaque white and black at half alpha", 0x3A,
         le16({Half(1), Half(1), Half(1), Half(1), 0, 0, 0, Half(0.5f)}), 0xFFFFFFFF, 0x80000000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file;
        ASSERT_TRUE(EncodeJpegXrPixels(c.pixels, 2, 1, c.tag, &file));
        bool ok = false;
        const std::vector<uint32_t> back = XrDecode(file, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(2u, back.size());
        for (int k = 0; k < 2; ++k)
            for (int s = 0; s < 32; s += 8) {
                // The channels are compared as signed ints, so the difference may go below zero
                // before its absolute value is taken.
                const int want = int(((k ? c.second : c.first) >> s) & 0xFF), got = int((back[size_t(k)] >> s) & 0xFF);
                EXPECT_LE(std::abs(want - got), c.tolerance) << k << " " << s << std::hex << " " << back[size_t(k)];
            }
    }
}

}  // namespace

namespace {

TEST(JpegXrDecoder, ColoursAreScaledByASeparateAlphaPlaneWithRounding)
{
    // Blue, green, red, alpha: the encoder keeps the alpha of this format in its own plane.
    const Bytes bgra = {255, 100, 0, 128, 10, 20, 30, 255};
    Bytes file;
    ASSERT_TRUE(EncodeJpegXrPixels(bgra, 2, 1, 0x0F, &file));
    bool ok = false, alpha = false;
    const std::vector<uint32_t> back = XrDecode(file, &ok, &alpha);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(alpha);
    // The input colours are not premultiplied: blue 255 exceeds alpha 128. Green becomes 100 * 128
    // / 255 = 50.2, stored as 0x32.
    ASSERT_EQ(2u, back.size());
    // 255 x 128 rounds to 128, where truncation would give 127.
    EXPECT_EQ(0x80003280u, back[0]);
    // At alpha 255 the colours pass unchanged: 30, 20, 10 are 1E, 14, 0A.
    EXPECT_EQ(0xFF1E140Au, back[1]);
}

}  // namespace
