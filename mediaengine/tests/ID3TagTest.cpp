/*
 * Builds ID3v2 tags byte by byte and checks the status ReadID3Tag returns together with the name
 * and value pairs it passes to its sink. Frame makes a frame, Tag puts the tag header in front,
 * and Read runs the reader and hands back what CollectingSink gathered. A table covers headers,
 * text encodings and cut or padded data. Separate tests cover an oversized claim, tags from real
 * ffmpeg output, and calls without a sink or data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mediaengine/engine/ID3TagReader.h"
#include "mediaengine/kernel/UTF8String.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies by length, so a NUL inside a value survives and the entries outlive the strings passed
// in.
struct CollectingSink : MetadataSink {
    Entries entries;
    bool Add(const UTF8String& name, const UTF8String& value) override {
        entries.emplace_back(std::string(name.data, name.length), std::string(value.data, value.length));
        return true;
    }
};

using TagBytes = std::string;

// A frame with its size written as whole bytes, seven bits in each.
TagBytes Frame(const std::string& id, const TagBytes& body, uint32_t claimed = UINT32_MAX) {
    // UINT32_MAX stands for the true body size. A claim of 50 on the three-byte body of the "Me"
    // frame writes 50 but appends three bytes, which gives a frame that is cut short.
    uint32_t n = claimed == UINT32_MAX ? static_cast<uint32_t>(body.size()) : claimed;
    TagBytes f = id;
    for (int shift : {21, 14, 7, 0}) f += static_cast<char>((n >> shift) & 0x7F);
    // Two zero flag bytes complete the ten-byte frame header.
    f += std::string(2, '\0');
    return f + body;
}

// The most significant group comes first, so 200 becomes 00 00 01 48, as 200 is 1 * 128 + 72. Bits
// above the lowest 28 are dropped.
TagBytes SyncSafe(uint32_t n) {
    TagBytes s;
    for (int shift : {21, 14, 7, 0}) s += static_cast<char>((n >> shift) & 0x7F);
    return s;
}

// A tag header in front of body; the size counts the header too, as the
// reader takes it.
TagBytes Tag(const TagBytes& body, char version = 4, char flags = 0, int64_t size = -1) {
    // A size of 0 or more is written as given, whatever the body holds. Two 13-byte title frames
    // with a size of 10 + 13 = 23 make a tag that ends after the first.
    uint32_t n = size < 0 ? static_cast<uint32_t>(body.size() + 10) : static_cast<uint32_t>(size);
    return TagBytes("ID3") + version + '\0' + flags + SyncSafe(n) + body;
}

// Runs the reader on an exactly sized heap copy, so that a read past the end
// of the data is caught by the address sanitizer.
EngineStatus Read(const TagBytes& tag, Entries* out) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[tag.size() ? tag.size() : 1]);
    std::memcpy(copy.get(), tag.data(), tag.size());
    // The entries go out even when the reader fails, since the frames before the bad spot may have
    // been delivered by then.
    CollectingSink sink;
    EngineStatus status = ReadID3Tag(&sink, copy.get(), static_cast<int32_t>(tag.size()));
    *out = std::move(sink.entries);
    return status;
}

// A byte order mark in UTF-8. The reader converts the mark along with the rest of a UTF-16 text,
// so it heads the expected value.
const TagBytes kBom = "\xEF\xBB\xBF";

struct Case {
    const char* what;
    TagBytes tag;
    EngineStatus status;
    Entries entries;
};

}  // namespace

TEST(ID3TagTest, TableOfTags) {
    using namespace std::string_literals;
    // The s suffix keeps NUL bytes in the bodies; a plain literal would end at the first one.
    const TagBytes title = Frame("TIT2", "\x03Hi"s);
    // Status and entries are checked apart, because a tag that goes wrong midway fails and still
    // delivers the frames before that point. An empty frame is delivered when another frame
    // follows, but not when its header ends the data. The extended header size counts its own four
    // bytes: 6 covers them and the two zero bytes behind. A top bit in that size gives
    // kParseError, unlike the kId3ParseError of the tag size.
    const Case cases[] = {
        {"nine bytes", Tag("").substr(0, 9), kId3ParseError, {}},
        {"not ID3", "ID4" + Tag(title).substr(3), kId3ParseError, {}},
        {"version 2", Tag(title, 2), kIncompatibleVersion, {}},
        {"version 5", Tag(title, 5), kIncompatibleVersion, {}},
        {"size byte with top bit", Tag(title).replace(6, 1, "\x80"), kId3ParseError, {}},
        {"latin-1 text", Tag(title), kSuccess, {{"TIT2", "Hi"}}},
        {"version 3", Tag(title, 3), kSuccess, {{"TIT2", "Hi"}}},
        {"PRIV is never text", Tag(Frame("PRIV", "owner\0\x01\x02"s)), kSuccess, {{"PRIV", "owner\0\x01\x02"s}}},
        {"body byte above 3", Tag(Frame("XYZW", "\x05\x00\x41"s)), kSuccess, {{"XYZW", "\x05\x00\x41"s}}},
        {"TXXX", Tag(Frame("TXXX", "\x03song\0la"s)), kSuccess, {{"TXXXsong", "la"}}},
        {"WXXX", Tag(Frame("WXXX", "\x00home\0http://h/"s)), kSuccess, {{"WXXXhome", "http://h/"}}},
        {"TXXX without NUL stops", Tag(title + Frame("TXXX", "\x03song"s) + title), kId3ParseError, {{"TIT2", "Hi"}}},
        {"NUL kept in text", Tag(Frame("TIT2", "\x00" "a\0b"s)), kSuccess, {{"TIT2", "a\0b"s}}},
        {"UTF-16BE", Tag(Frame("TIT2", "\x02\x00\x41\x00\x42"s)), kSuccess, {{"TIT2", "AB"}}},
        {"UTF-16BE odd byte dropped", Tag(Frame("TIT2", "\x02\x00\x41\x00"s)), kSuccess, {{"TIT2", "A"}}},
        {"UTF-16 big-endian mark", Tag(Frame("TIT2", "\x01\xFE\xFF\x00\x41"s)), kSuccess, {{"TIT2", kBom + "A"}}},
        // A little-endian mark makes the text little-endian; the mark stays.
        {"UTF-16 little-endian mark", Tag(Frame("TIT2", "\x01\xFF\xFE\x41\x00\xEB\x00"s)), kSuccess,
         {{"TIT2", kBom + "A\xC3\xAB"}}},
        {"UTF-16 little-endian pair", Tag(Frame("TIT2", "\x01\xFF\xFE\x3D\xD8\x00\xDE"s)), kSuccess,
         {{"TIT2", kBom + "\xF0\x9F\x98\x80"}}},
        {"UTF-16 without mark is big-endian", Tag(Frame("TIT2", "\x01\x00\x41"s)), kSuccess, {{"TIT2", "A"}}},
        {"padding after frames", Tag(title + Frame("TPE1", "\x03Me"s) + std::string(20, '\0')), kId3ParseError,
         {{"TIT2", "Hi"}, {"TPE1", "Me"}}},
        {"frame cut short", Tag(title + Frame("TPE1", "\x03Me"s, 50)), kId3ParseError,
         {{"TIT2", "Hi"}, {"TPE1", "Me"}}},
        {"tag size ends the frames", Tag(title + title, 4, 0, 10 + title.size()), kSuccess, {{"TIT2", "Hi"}}},
        {"header without a body at the end", Tag(title + Frame("TIT2", ""), 4, 0, 100), kId3ParseError,
         {{"TIT2", "Hi"}}},
        {"empty frame before another", Tag(Frame("TCOM", "") + title), kSuccess, {{"TCOM", ""}, {"TIT2", "Hi"}}},
        {"empty text frame at padding", Tag(title + std::string(11, '\0')), kId3ParseError, {{"TIT2", "Hi"}}},
        {"extended header", Tag(SyncSafe(6) + "\0\0"s + title, 4, 0x40), kSuccess, {{"TIT2", "Hi"}}},
        {"extended header size top bit", Tag("\x80\0\0\x06\0\0"s + title, 4, 0x40), kParseError, {}},
        {"extended header past the end", Tag(SyncSafe(200) + title, 4, 0x40), kId3ParseError, {}},
        {"too short for a frame header", Tag(title + "TPE1"), kId3ParseError, {{"TIT2", "Hi"}}},
    };
    for (const Case& c : cases) {
        Entries got;
        EXPECT_EQ(Read(c.tag, &got), c.status) << c.what;
        EXPECT_EQ(got, c.entries) << c.what;
    }
}

// The largest size a frame header can claim (FF FF FF FF, about 539 MB) is
// cut to the data there is: no allocation of the claimed size.
TEST(ID3TagTest, HugeClaimedFrameIsReadCutShort) {
    using namespace std::string_literals;
    // 1 selects UTF-16 and 3 byte text, while 7 lies above the encodings, so the cut is tried on
    // each kind of body.
    for (char enc : {'\x01', '\x03', '\x07'}) {
        TagBytes frame = Frame("TIT2", enc + "\x00\x41\x00\x42"s);
        // Frame masks each size byte to seven bits, so the FF bytes are put in afterwards, over
        // offsets 4 to 7 behind the id.
        frame.replace(4, 4, "\xFF\xFF\xFF\xFF");
        Entries got;
        EXPECT_EQ(Read(Tag(frame), &got), kId3ParseError);
        ASSERT_EQ(got.size(), 1u) << int(enc);
        EXPECT_EQ(got[0].first, "TIT2");
    }
}

// Tags written by ffmpeg: version 3 stores non-Latin-1 text as UTF-16 with a
// little-endian mark, version 4 as UTF-8; each text ends with a NUL (a UTF-16
// NUL gives no character).
TEST(ID3TagTest, TagsWrittenByFfmpeg) {
    const std::string kNul(1, '\0');
    // The last character lies above U+FFFF, so in version 3 it is stored as a surrogate pair that
    // the reader has to join.
    const std::string artist = "Zo\xC3\xAB \xF0\x9F\x98\x80";
    struct {
        const char* version;
        std::string artistValue;
    } runs[] = {{"3", kBom + artist}, {"4", artist + kNul}};
    for (const auto& run : runs) {
        ScratchDir dir;
        int status = -1;
        RunCommand("sox -n -r 8000 -c 1 '" + dir.File("in.wav") + "' synth 0.1 sine 440", &status);
        ASSERT_EQ(status, 0) << "sox";
        RunCommand(std::string("ffmpeg -nostdin -v error -y -i '") + dir.File("in.wav") +
                       "' -c:a libmp3lame -id3v2_version " + run.version +
                       " -metadata 'title=Kestrel Song' -metadata 'artist=" + artist + "' -metadata mood=calm '" +
                       dir.File("out.mp3") + "'",
                   &status);
        ASSERT_EQ(status, 0) << "ffmpeg";
        std::ifstream in(dir.File("out.mp3"), std::ios::binary);
        TagBytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(file.size(), 10u);
        uint32_t size = 0;
        // Seven bits come from each byte: 00 00 02 17 gives 2 * 128 + 23 = 279. The stored size
        // leaves out the ten header bytes, so size + 10 bytes hold the whole tag and the audio
        // behind it is cut off.
        for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<uint8_t>(file[i]) & 0x7F);
        ASSERT_LE(size + 10u, file.size());
        Entries got;
        // The status depends on how much padding follows the frames.
        Read(file.substr(0, size + 10), &got);
        ASSERT_EQ(got.size(), 4u) << run.version;
        EXPECT_EQ(got[0], Entries::value_type("TIT2", "Kestrel Song" + kNul));
        EXPECT_EQ(got[1], Entries::value_type("TPE1", run.artistValue));
        EXPECT_EQ(got[2], Entries::value_type("TXXXmood", "calm" + kNul));
        // The fourth frame is added by ffmpeg itself. Its text goes on with a version, so only the
        // start is compared.
        EXPECT_EQ(got[3].first, "TSSE");
        EXPECT_EQ(got[3].second.substr(0, 4), "Lavf");
    }
}

TEST(ID3TagTest, NoSinkOrNoData) {
    CollectingSink sink;
    // The size of 10 counts just this header, so the tag is complete without a frame and reads as
    // a success.
    const uint8_t header[10] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
    EXPECT_EQ(ReadID3Tag(nullptr, header, 10), kId3ParseError);
    EXPECT_EQ(ReadID3Tag(&sink, nullptr, 10), kId3ParseError);
    EXPECT_EQ(ReadID3Tag(&sink, header, -5), kId3ParseError);
    EXPECT_EQ(ReadID3Tag(&sink, header, 10), kSuccess);
    // The sink is shared by the calls above, so this also shows that the refused ones added
    // nothing.
    EXPECT_TRUE(sink.entries.empty());
}
