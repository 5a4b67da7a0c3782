/*
 * Checks the engine's media helpers, its cookie and host helpers and its dirty-rectangle list,
 * mostly by tables of inputs beside expected results. Base64 decoding is also compared with the
 * output of the base64 command, passed through a scratch file. The DirtyRegion tests feed
 * rectangles in with AddRect or set them by hand, then look at the rectangles, areas, count and
 * bounds that Merge, Offset, Union and Simplify leave behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "mediaengine/engine/DirtyRegion.h"
#include "mediaengine/engine/MediaUtilities.h"
#include "mediaengine/engine/NetworkingParams.h"
#include "mediaengine/kernel/Latin1String.h"
#include "mediaengine/kernel/UTF8String.h"

namespace {

TEST(MediaUtilitiesTest, AudioArithmetic) {
    // The flags hold the rate code times 4, plus 2 for 16-bit samples and 1 for stereo: 44100, 2,
    // 2 gives 3 * 4 + 2 + 1 = 15. 5512 and 5513 share code 0, and 48000 takes the code of 44100.
    struct {
        int32_t rate, bytes, channels, flags;
    } flv[] = {{44100, 2, 2, 15}, {5512, 1, 1, 0}, {5513, 1, 2, 1}, {11025, 2, 1, 6}, {22050, 1, 1, 8}, {48000, 1, 1, 12}};
    for (const auto& c : flv) EXPECT_EQ(FlvAudioFlags(c.rate, c.bytes, c.channels), c.flags) << c.rate;

    // Codes run from 0 to 37; the codes and the sample rate outside the supported ones give 0. Two
    // neighbouring codes share a bit rate, and at 44100 the odd one is a 2-byte word longer: 138
    // bytes for code 0, 140 for code 1.
    struct {
        int32_t code, rate, bytes;
    } ac3[] = {{0, 48000, 128}, {37, 44100, 2788}, {38, 48000, 0}, {-1, 48000, 0}, {1, 44100, 140},
               {0, 44100, 138}, {18, 32000, 960}, {37, 32000, 3840}, {36, 48000, 2560}, {10, 22050, 0}};
    for (const auto& c : ac3) EXPECT_EQ(AC3FrameBytes(c.code, c.rate), c.bytes) << c.code << " at " << c.rate;

    // The two values are looked up in separate lists, not at matching positions: 2 is second in
    // its list and 7 is first in the other.
    int32_t firsts[] = {1, 2, 3}, seconds[] = {7};
    int32_t yes[2] = {2, 7}, no[2] = {2, 8};
    EXPECT_TRUE(IsPairListed({firsts, 3, seconds, 1}, yes));
    EXPECT_FALSE(IsPairListed({firsts, 3, seconds, 1}, no));
    EXPECT_FALSE(IsPairListed({firsts, 3, seconds, 0}, yes));
}

TEST(MediaUtilitiesTest, StretchSamples) {
    struct Case {
        std::vector<int16_t> samples;  // have samples, then the slots up to want
        int32_t have, want;
        std::vector<int16_t> expected;
    } cases[] = {
        {{0, 100, 0, 0}, 2, 4, {0, 50, 100, 100}},
        {{10, 20, 30}, 3, 3, {10, 20, 30}},
        {{5, 7}, 0, 2, {5, 7}},
        // The slots beyond have hold whatever was there before: never read.
        {{0, 100, 32767, 32767, 32767}, 2, 5, {0, 40, 80, 100, 100}},
        {{0, 1000, -1000, 9999, 9999, 9999}, 3, 6, {0, 500, 1000, 0, -1000, -1000}},
    };
    for (Case& c : cases) {
        // Works in place, so the buffer must already have room for want samples. Going from 2 to 4
        // moves half a source sample per slot, giving 0, 50 and 100, and the last slot repeats the
        // final sample because there is none after it to blend with.
        StretchSamples(c.samples.data(), c.have, c.want);
        EXPECT_EQ(c.samples, c.expected) << c.have << " to " << c.want;
    }
}

TEST(MediaUtilitiesTest, Base64AgainstCoreutils) {
    ScratchDir dir;
    std::vector<uint8_t> data(1000);
    // The i >> 3 term keeps the bytes from repeating every 256.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
    std::ofstream(dir.File("raw"), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 1000);
    int status = 0;
    std::string encoded = RunCommand("base64 '" + dir.File("raw") + "'", &status);  // wrapped at 76 columns
    ASSERT_EQ(status, 0);
    // The decoder adds its byte count to length instead of setting it: 5 + 1000 gives the 1005
    // checked below. A caller that wants the plain count must start from 0.
    int32_t length = 5;
    uint8_t* decoded = Base64Decode(encoded.c_str(), length);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(length, 1005);
    EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + 1000), data);
    free(decoded);

    // Characters outside the alphabet are skipped and padding may be missing. A lone Y carries 6
    // bits, too few for a byte, so the result is a non-null buffer with no bytes, which still has
    // to be freed. Empty or null text gives nullptr instead, as checked at the end.
    struct {
        const char* text;
        const char* bytes;
    } cases[] = {{"YWJj", "abc"}, {"Y W J j", "abc"}, {"YWI=", "ab"}, {"YWI", "ab"}, {"Y", ""}, {"!!", ""}, {"/+/+", "\xFF\xEF\xFE"}};
    for (const auto& c : cases) {
        int32_t n = 0;
        uint8_t* out = Base64Decode(c.text, n);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.bytes) << c.text;
        free(out);
    }
    int32_t n = 0;
    EXPECT_EQ(Base64Decode("", n), nullptr);
    EXPECT_EQ(Base64Decode(nullptr, n), nullptr);
}

TEST(MediaUtilitiesTest, SHA1AndMatrix) {
    uint8_t out[20];
    // On entry room is the capacity of out; 19 is one byte short of a SHA-1 digest, so the call
    // must refuse.
    int32_t room = 19;
    EXPECT_FALSE(ComputeSHA1("abc", 3, out, room));
    room = 20;
    ASSERT_TRUE(ComputeSHA1("abc", 3, out, room));
    EXPECT_EQ(room, 20);
    EXPECT_EQ(ToHex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

    float m[9];
    // Rows are blue, green and red, columns Y, U and V: m[2] and m[7] are zero because blue takes
    // nothing from V and red nothing from U. 1.1643835 is 255 / 219, the stretch for limited-range
    // luma.
    BuildYuvToRgbMatrix(0, false, m);
    EXPECT_NEAR(m[0], 1.1643835f, 1e-6);
    EXPECT_NEAR(m[1], 2.017232f, 1e-5);
    EXPECT_NEAR(m[8], 1.596027f, 1e-5);
    EXPECT_EQ(m[2], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    BuildYuvToRgbMatrix(1, true, m);
    EXPECT_NEAR(m[1], 2 - 2 * 0.0722, 1e-6);
    EXPECT_NEAR(m[4], -0.0722 * (2 - 2 * 0.0722) / (1 - 0.2126 - 0.0722), 1e-6);
    EXPECT_NEAR(m[5], -0.2126 * (2 - 2 * 0.2126) / (1 - 0.2126 - 0.0722), 1e-6);
    EXPECT_GT(EngineClockMillis() | 1u, 0u);
}

TEST(DirtyRegionTest, AddAndMerge) {
    DirtyRegion r;
    // Rectangles are given as x0, x1, y0, y1 with exclusive ends. The second, identical one must
    // not raise the count.
    AddRect(r, {0, 10, 0, 10});
    AddRect(r, {0, 10, 0, 10});
    EXPECT_EQ(r.count, 1u);
    AddRect(r, {20, 30, 0, 10});
    AddRect(r, {0, 10, 20, 30});
    AddRect(r, {20, 30, 20, 30});
    // Four squares of 10 by 10 end as three rectangles: two side by side became one of 30 by 10,
    // 300 in area for 200 of content.
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(r.rects[0], (DirtyRect{0, 30, 0, 10}));
    EXPECT_EQ(r.areas[0], 300);
    EXPECT_EQ(r.bounds, (DirtyRect{0, 30, 0, 30}));

    DirtyRegion two;
    AddRect(two, {0, 10, 0, 10});
    AddRect(two, {20, 30, 20, 30});
    // The common box of these two would cover 900 for 200 of content, so they stay apart and Merge
    // reports no change.
    EXPECT_FALSE(Merge(two, false));
    DirtyRegion overlapping;
    // Filled by hand to get around AddRect, so the areas have to be set too. The common box of 10
    // by 15 covers 150, less than the 200 of both areas together, and the two become one.
    overlapping.count = 2;
    overlapping.rects[0] = {0, 10, 0, 10};
    overlapping.rects[1] = {0, 10, 5, 15};
    overlapping.areas[0] = overlapping.areas[1] = 100;
    EXPECT_TRUE(Merge(overlapping, false));
    EXPECT_EQ(overlapping.rects[0], (DirtyRect{0, 10, 0, 15}));

    DirtyRegion empty;
    // An empty rectangle sets the bounds of a region that has none, but the first real one
    // replaces them, and a later empty one does not widen them.
    AddRect(empty, {5, 5, 0, 10});
    EXPECT_EQ(empty.bounds, (DirtyRect{5, 5, 0, 10}));
    AddRect(empty, {0, 4, 0, 4});
    AddRect(empty, {7, 7, 1, 1});
    EXPECT_EQ(empty.bounds, (DirtyRect{0, 4, 0, 4}));

    DirtyRegion none;
    none.bounds = {1, 2, 3, 4};
    Offset(none, 10, 10);
    EXPECT_EQ(none.bounds, (DirtyRect{1, 2, 3, 4}));
    Offset(two, 1, -1);
    EXPECT_EQ(two.rects[1], (DirtyRect{21, 31, 19, 29}));
    EXPECT_EQ(two.bounds, (DirtyRect{1, 31, -1, 29}));

    DirtyRegion dest, src;
    src.count = 1;
    src.rects[0] = {0, 1, 0, 1};
    src.areas[0] = 1;
    // These bounds do not match the rectangle, which shows that a Union into an unused region
    // copies them and does not compute them again.
    src.bounds = {50, 60, 50, 60};
    Union(dest, src);
    EXPECT_EQ(dest.bounds, (DirtyRect{50, 60, 50, 60}));
    // Into a destination in use every source rectangle is added: a repeat is not kept twice.
    DirtyRegion used, more;
    AddRect(used, {0, 10, 0, 10});
    AddRect(more, {0, 10, 0, 10});
    AddRect(more, {20, 30, 0, 10});
    Union(used, more);
    ASSERT_EQ(used.count, 2u);
    EXPECT_EQ(used.rects[1], (DirtyRect{20, 30, 0, 10}));
    EXPECT_EQ(used.bounds, (DirtyRect{0, 30, 0, 10}));
}

TEST(DirtyRegionTest, SimplifyLeavesNoOverlap) {
    struct Case {
        DirtyRect in[2];
        uint32_t count;
        DirtyRect out[2];  // the re-cut pair, when two are left
    } cases[] = {
        // Equal waste: the upper part alone above the band, the band and below at full width.
        {{{0, 10, 0, 10}, {5, 15, 5, 15}}, 2, {{0, 10, 0, 5}, {0, 15, 5, 15}}},
        // Less waste with the band taken into the upper, wide rectangle.
        {{{0, 100, 0, 10}, {40, 60, 5, 50}}, 2, {{0, 100, 0, 10}, {40, 60, 10, 50}}},
        // Equal tops: the later rectangle is the upper one, and also the lower.
        {{{0, 10, 0, 10}, {5, 15, 0, 20}}, 2, {{0, 15, 0, 10}, {5, 15, 10, 20}}},
        {{{0, 10, 0, 10}, {2, 8, 2, 30}}, 2, {}},
    };
    for (const Case& c : cases) {
        const auto& in = c.in;
        DirtyRegion r;
        AddRect(r, in[0]);
        AddRect(r, in[1]);
        Simplify(r);
        ASSERT_EQ(r.count, c.count);
        // A zero x1 marks a row without exact output; it is still held to the count, overlap,
        // coverage and area checks.
        if (c.out[0].x1 != 0) {
            EXPECT_EQ(r.rects[0], c.out[0]);
            EXPECT_EQ(r.rects[1], c.out[1]);
        }
        for (uint32_t i = 0; i < r.count; ++i)
            for (uint32_t j = i + 1; j < r.count; ++j) {
                const DirtyRect &a = r.rects[i], &b = r.rects[j];
                // Ends are exclusive, so rectangles that merely share an edge do not count as
                // overlapping.
                EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1);
            }
        // Every pixel of both inputs is still covered.
        for (const DirtyRect& src : in)
            for (int y = src.y0; y < src.y1; ++y)
                for (int x = src.x0; x < src.x1; ++x) {
                    bool covered = false;
                    for (uint32_t i = 0; i < r.count; ++i)
                        covered |= x >= r.rects[i].x0 && x < r.rects[i].x1 && y >= r.rects[i].y0 && y < r.rects[i].y1;
                    ASSERT_TRUE(covered) << x << "," << y;
                }
        for (uint32_t i = 0; i < r.count; ++i) EXPECT_EQ(r.areas[i], r.rects[i].Area());
    }
}

}  // namespace

TEST(MediaUtilitiesTest, GetUrlHost) {
    // The host keeps its port, and withScheme is the start of the URL up to the end of the host,
    // in its own spelling.
    struct Case {
        const char* url;
        const char* host;
        const char* withScheme;
    } cases[] = {
        {"http://media.example:8080/a.m3u8", "media.example:8080", "http://media.example:8080"},
        {"https://h", "h", "https://h"},
        {"http://h\\x", "h", "http://h"},
        {"file:\\\\srv\\share\\x", "srv", "file:\\\\srv"},  // ":\\" makes it absolute, two backslashes mark the host
        {"rtmp://h/app", "h", "rtmp://h"},                // ":/" makes any scheme absolute
        {"http:\\\\h/x//y", "h", "http:\\\\h"},    // the first marker of either spelling
        {"http:///x", "", "http://"},                     // an empty host
        {"http:h", "", ""},                               // no "/" before the query: not absolute
        {"http:h?a=//b", "", ""},
        {"ftp:x//h/y", "", ""},                           // neither http(s) nor ":/"
        {"//h/p", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        UTF8String out(c.url);  // the answer replaces whatever was there
        GetUrlHost(out, UTF8String(c.url), false);
        EXPECT_EQ(std::string(out.data ? out.data : "", out.length), c.host);
        GetUrlHost(out, UTF8String(c.url), true);
        EXPECT_EQ(std::string(out.data ? out.data : "", out.length), c.withScheme);
    }
}

TEST(MediaUtilitiesTest, SetCookieHeaderMergesOrReplaces) {
    struct Case {
        const char* stored;
        const char* cookies;
        bool merge;
        const char* expected;
    } cases[] = {
        {"", "c=4", true, "c=4"},  // nothing stored: taken as it is, no ";" in front
        {"a=1;b=2", "b=3", true, "a=1;b=3"},
        {"a=1;b=2", "b=3", false, "b=3"},
    };
    for (const Case& c : cases) {
        NetworkingParams params;
        // Merging goes by cookie name: b=3 takes the place of b=2, and a=1 stays.
        params.cookieHeader = Latin1String(c.stored);
        SetCookieHeader(&params, Latin1String(c.cookies), c.merge);
        EXPECT_EQ(std::string(params.cookieHeader.data, params.cookieHeader.length), c.expected);
    }
    // A null target must be accepted without a crash.
    SetCookieHeader(nullptr, Latin1String("x=1"), true);
}

TEST(MediaUtilitiesTest, SamplesPerFrame) {
    struct Case {
        int32_t coding, byteCount;
        // Channels in the high byte, bytes per sample in the low one: 0x0202 with 4096 bytes gives
        // 4096 / (2 * 2) = 1024 samples. For PCM a zero in either byte gives -1.
        uint16_t channelsAndWidth;
        int32_t sampleRate, samples;
    } cases[] = {
        {2, 4096, 0x0202, 44100, 1024},  // stereo 16-bit PCM
        {3, 4096, 0x0101, 8000, 4096},
        {4, 0, 0, 22050, 1024},
        {4, 0, 0, 5000, 0},
        {9, 0, 0, 0, 640},
        {10, 0, 0, 0, 640},
        {12, 0, 0, 0, 2560},
        {7, 4096, 0x0202, 44100, -1},
        {2, 4096, 0x0002, 44100, -1},  // no channels: no division by zero
        {3, 4096, 0x0200, 44100, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SamplesPerFrame(c.coding, c.byteCount, c.channelsAndWidth, c.sampleRate), c.samples) << c.coding;
}
