// The ID3 version 2 reader: headers it takes and refuses, text, URL and comment frames in
// every encoding, unsynchronised tags, and damaged or cut tags that end the reading quietly.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kestrel/media/sound/Id3Reader.h"
#include "kestrel/media/tests/Deflated.h"
#include "kestrel/media/tests/Id3Tags.h"

namespace {

using Frames = std::vector<std::pair<std::string, std::string>>;

Frames ReadAll(const std::vector<uint8_t>& tag, int32_t* size = nullptr) {
    Id3Reader r;
    const int32_t got = r.ParseHeader(tag.data(), int32_t(tag.size()));
    if (size) *size = got;
    Frames frames;
    const char* id = nullptr;
    const char* text = nullptr;
    while (got > 0 && r.NextFrame(&id, &text)) frames.push_back({id, text});
    return frames;
}

TEST(Id3Reader, TextFramesInEveryEncodingBecomeUtf8) {
    const std::string utf16le = std::string("\xFF\xFE", 2) + std::string("K\0\xE9\0", 4);
    const std::string utf16be = std::string("\xFE\xFF", 2) + std::string("\0K\0\xE9", 4);
    const std::string plainBe = std::string("\0K\0\xE9", 4);
    // A character beyond the basic plane, as a surrogate pair.
    const std::string pair = std::string("\xFF\xFE", 2) + std::string("\x3D\xD8\x00\xDE", 4);
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> tag = id3test::Tag(
            version, 0,
            {id3test::Frame("TIT2", id3test::Text(0, "Caf\xE9"), version),
             id3test::Frame("TPE1", id3test::Text(1, utf16le), version),
             id3test::Frame("TALB", id3test::Text(1, utf16be), version),
             id3test::Frame("TYER", id3test::Text(2, plainBe), version),
             id3test::Frame("TPE2", id3test::Text(1, plainBe), version),
             id3test::Frame("TCON", id3test::Text(3, "Rock\xC3\xA9"), version),
             id3test::Frame("TRCK", id3test::Text(1, pair), version),
             id3test::Frame("TXXX", id3test::Text(0, std::string("label\0value", 11)), version),
             id3test::Frame("COMM", id3test::Text(0, std::string("engdescription\0the comment", 26)), version),
             id3test::Frame("WXXX",
                            id3test::Text(1, std::string("\xFF\xFE"
                                                         "d\0\0\0http://x",
                                                         14)),
                            version),
             id3test::Frame("APIC", {0, 1, 2, 3}, version),
             id3test::Frame("WOAR", id3test::Text(0, "http://kestrel.invalid/"), version)},
            16);
        int32_t size = 0;
        const Frames frames = ReadAll(tag, &size);
        EXPECT_EQ(size, int32_t(tag.size()));
        const Frames expected = {{"TIT2", "Caf\xC3\xA9"},  {"TPE1", "K\xC3\xA9"},
                                 {"TALB", "K\xC3\xA9"},    {"TYER", "K\xC3\xA9"},
                                 {"TPE2", "K\xC3\xA9"},
                                 {"TCON", "Rock\xC3\xA9"}, {"TRCK", "\xF0\x9F\x98\x80"},
                                 {"TXXX", "value"},        {"COMM", "the comment"},
                                 {"WXXX", "http://x"},     {"WOAR", "http://kestrel.invalid/"}};
        EXPECT_EQ(frames, expected);
    }
}

TEST(Id3Reader, HeadersItRefusesAndTagsItCannotReadYet) {
    const std::vector<uint8_t> one = id3test::Frame("TIT2", id3test::Text(0, "x"));
    std::vector<uint8_t> tag = id3test::Tag(3, 0, {one});
    int32_t size = 0;
    // Version 2 tags are taken but give no frames.
    std::vector<uint8_t> v2 = tag;
    v2[3] = 2;
    EXPECT_TRUE(ReadAll(v2, &size).empty());
    EXPECT_EQ(size, int32_t(tag.size()));
    for (uint8_t flags : {uint8_t(0x20), uint8_t(0x01), uint8_t(0x0F)}) {
        std::vector<uint8_t> refused = tag;
        refused[5] = flags;
        ReadAll(refused, &size);
        EXPECT_EQ(size, -1) << int(flags);
    }
    std::vector<uint8_t> v5 = tag;
    v5[3] = 5;
    ReadAll(v5, &size);
    EXPECT_EQ(size, -1);
    // A tag longer than the bytes waits for more.
    std::vector<uint8_t> cut(tag.begin(), tag.end() - 1);
    ReadAll(cut, &size);
    EXPECT_EQ(size, 0);
    Id3Reader r;
    EXPECT_EQ(r.ParseHeader(reinterpret_cast<const uint8_t*>("TAG"), 3), -1);
}

TEST(Id3Reader, AnUnsynchronisedTagDropsTheZeroAfterEachFF) {
    // "a\xFF\x00b": the stored zero after 0xFF goes.
    std::vector<uint8_t> body = {0, 'a', 0xFF, 0x00, 'b'};
    std::vector<uint8_t> tag = id3test::Tag(3, 0x80, {id3test::Frame("TIT2", body)});
    const Frames frames = ReadAll(tag);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].second,
              "a\xC3\xBF"
              "b");
}

// In version 3 the whole tag is unsynchronised and a frame's size counts its bytes once the
// zeros are dropped; in version 4 it counts the stored bytes. Either way the frame after is read.
TEST(Id3Reader, UnsynchronisedFrameSizesFollowTheVersion) {
    const std::vector<uint8_t> stored = {0, 'a', 0xFF, 0x00, 'b'};
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> first = id3test::Frame("TIT2", stored, version);
        if (version == 3) first[7] = 4;  // 0, 'a', 0xFF, 'b'
        const std::vector<uint8_t> tag =
            id3test::Tag(version, 0x80, {first, id3test::Frame("TPE1", id3test::Text(0, "x"), version)});
        EXPECT_EQ(ReadAll(tag), (Frames{{"TIT2", "a\xC3\xBF"
                                                 "b"},
                                        {"TPE1", "x"}}));
    }
}

// A compressed frame: version 3 announces its size in 4 plain bytes (flag 0x80), version 4 in
// a syncsafe data length indicator (flags 0x08 and 0x01). Its text is read once inflated; a
// damaged stream or a wrong announced size ends the walk.
TEST(Id3Reader, CompressedFramesAreInflated) {
    const std::vector<uint8_t> text = id3test::Text(0, "Compressed title, long enough to be worth it");
    const std::vector<uint8_t> stream = Deflated(text);
    struct Case {
        const char* what;
        int32_t announced;  // bytes more or less than the text's
        bool damage;
        Frames expected;
    };
    const Case cases[] = {
        {"whole", 0, false, {{"TIT2", "Compressed title, long enough to be worth it"}, {"TPE1", "after"}}},
        {"damaged stream", 0, true, {}},
        {"announced too large", 1, false, {}},
        {"announced too small", -1, false, {}},
    };
    for (int version : {3, 4})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " v" + std::to_string(version));
            std::vector<uint8_t> body;
            id3test::PutSize(body, uint32_t(int32_t(text.size()) + c.announced), version == 4);
            std::vector<uint8_t> packed = stream;
            if (c.damage) packed[packed.size() / 2] ^= 0x5A;
            body.insert(body.end(), packed.begin(), packed.end());
            const std::vector<uint8_t> tag = id3test::Tag(
                version, 0,
                {id3test::Frame("TIT2", body, version, version == 4 ? 0x09 : 0x80),
                 id3test::Frame("TPE1", id3test::Text(0, "after"), version)});
            EXPECT_EQ(ReadAll(tag), c.expected);
        }
    // Version 4 compression without the announced size: the frame is passed over.
    const std::vector<uint8_t> unsized =
        id3test::Tag(4, 0, {id3test::Frame("TIT2", stream, 4, 0x08), id3test::Frame("TPE1", id3test::Text(0, "after"), 4)});
    EXPECT_EQ(ReadAll(unsized), (Frames{{"TPE1", "after"}}));
}

TEST(Id3Reader, DamagedAndCutTagsEndQuietly) {
    const std::vector<uint8_t> tag =
        id3test::Tag(4, 0,
                     {id3test::Frame("TIT2",
                                     id3test::Text(1, std::string("\xFF\xFE"
                                                                  "a\0b\0",
                                                                  6)),
                                     4),
                      id3test::Frame("COMM", id3test::Text(0, "eng"), 4), id3test::Frame("TXXX", {3}, 4)});
    // Every cut and every single damaged byte: no crash, and never more frames than the tag has.
    for (size_t n = 0; n <= tag.size(); ++n) {
        std::vector<uint8_t> cut(tag.begin(), tag.begin() + std::ptrdiff_t(n));
        EXPECT_LE(ReadAll(cut).size(), 3u);
    }
    for (size_t i = 10; i < tag.size(); ++i)
        for (uint8_t v : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xFF)}) {
            std::vector<uint8_t> bad = tag;
            bad[i] = v;
            EXPECT_LE(ReadAll(bad).size(), 3u);
        }
    // A frame longer than the tag ends the walk.
    std::vector<uint8_t> tooLong = id3test::Tag(
        3, 0, {id3test::Frame("TIT2", id3test::Text(0, "ok")), id3test::Frame("TPE1", id3test::Text(0, "x"))});
    tooLong[10 + 11 + 7] = 0x7F;
    const Frames frames = ReadAll(tooLong);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].second, "ok");
    std::string trimmed = "value \t\r\n";
    TrimTrailingSpace(trimmed);
    EXPECT_EQ(trimmed, "value");
}

}  // namespace
