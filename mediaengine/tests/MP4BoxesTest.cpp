// The MP4 metadata and common encryption boxes, on files ffmpeg writes and on
// boxes made here.
#include <gtest/gtest.h>

#include "mediaengine/mp4/MP4BoxParser.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemoryMP4Stream.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

struct Walked {
    explicit Walked(std::vector<uint8_t> bytes) : stream(std::move(bytes)), box(0x7FFFFFFF) {
        uint8_t stop = 0;
        parsed = box.Parse(&stream, &stop, -1, -1);
    }
    const MP4MetadataItem* Item(uint32_t tag) const {
        for (const MP4MetadataItem& m : box.metadata) {
            if (m.tag == tag) return &m;
        }
        return nullptr;
    }
    MemoryMP4Stream stream;
    MP4BoxParser box;
    bool parsed = false;
};

std::vector<uint8_t> Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

const std::vector<uint8_t> kType = Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});

// An ilst item: a "data" child of the well-known type around the value.
std::vector<uint8_t> Item(const char* tag, uint32_t type, const std::vector<uint8_t>& value) {
    return Box(tag, Box("data", Cat({Be32(type), Be32(0), value})));
}

TEST(MP4BoxesTest, MetadataThatFfmpegWrites) {
    // 3GP files carry the title as a 3GPP string; the item list of an MP4 file sits
    // in a "meta" full box, whose version and flags this reader takes for a child.
    ScratchDir dir;
    const std::string f = dir.File("tagged.3gp");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=sample_rate=16000 -t 0.5 -c:a aac -metadata title=Seed -f 3gp '" + f + "'"));
    Walked w(ReadFile(f));
    ASSERT_TRUE(w.parsed);
    const MP4MetadataItem* title = w.Item(FourCC("titl"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->valueType, 1);
    EXPECT_EQ(title->text, "Seed");
    const std::string m = dir.File("tagged.m4a");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=sample_rate=16000 -t 0.5 -c:a aac -metadata title=Seed '" + m + "'"));
    Walked items(ReadFile(m));
    EXPECT_TRUE(items.parsed);
    EXPECT_EQ(items.Item(FourCC("\xA9nam")), nullptr);
}

TEST(MP4BoxesTest, MetadataBoxRules) {
    // 3GPP strings: version, flags, language, text.
    const std::vector<uint8_t> head = {0, 0, 0, 0, 0x15, 0xC7};
    {
        Walked w(Cat({kType, Box("moov", Box("udta", Box("titl", {0, 0, 0, 0, 0x15})))}));  // 13 bytes
        EXPECT_TRUE(w.box.Invalid());
    }
    {
        Walked w(Cat({kType, Box("moov", Box("udta", Box("titl", head)))}));  // 14 bytes
        EXPECT_FALSE(w.box.Invalid());
        ASSERT_NE(w.Item(FourCC("titl")), nullptr);
        EXPECT_EQ(w.Item(FourCC("titl"))->text, "");
    }
    {
        std::vector<uint8_t> items = Item("trkn", 0, {0, 0, 0, 3, 0, 12, 0, 0});
        const std::vector<uint8_t> jpeg(100000, 0xD8);
        items = Cat({items, Item("covr", 13, jpeg), Item("\xA9nam", 1, {'A', 'b'})});
        Walked w(Cat({kType, Box("moov", Box("udta", Box("ilst", items)))}));
        ASSERT_NE(w.Item(FourCC("trkn")), nullptr);
        EXPECT_EQ(w.Item(FourCC("trkn"))->integers, (std::vector<int32_t>{3, 12}));
        ASSERT_NE(w.Item(FourCC("covr")), nullptr);
        EXPECT_EQ(w.Item(FourCC("covr"))->data.size(), jpeg.size());
        ASSERT_NE(w.Item(FourCC("\xA9nam")), nullptr) << "the walk goes on after the image";
        EXPECT_EQ(w.Item(FourCC("\xA9nam"))->text, "Ab");
    }
    {
        std::vector<uint8_t> items;
        for (int i = 0; i < 300; ++i) items = Cat({items, Item("\xA9too", 1, {'x'})});
        Walked w(Cat({kType, Box("moov", Box("udta", Box("ilst", items)))}));
        EXPECT_EQ(w.box.metadata.size(), 256u);
    }
    {
        // Entries of 20 bytes are not a multiple of 8: the box is skipped.
        Walked w(Cat({kType, Box("pdin", Cat({{0, 0, 0, 0}, std::vector<uint8_t>(20, 1)})),
                      Box("pdin", Cat({{0, 0, 0, 0}, Be32(1000), Be32(2)}))}));
        EXPECT_FALSE(w.box.Invalid()) << "a skipped box does not count as the first";
    }
}

// Every media sample of the file: the opening pass, then one pass per fragment.
std::vector<MP4SampleInfo> MediaSamples(Walked& w) {
    std::vector<MP4SampleInfo> out;
    uint8_t stop = 0;
    for (int pass = 0; pass < 1000; ++pass) {
        MP4SampleInfo info;
        while (w.box.NextSample(info)) {
            if (info.formatCode == kMP4H264 || info.formatCode == kMP4AAC) out.push_back(info);
        }
        if (!w.box.Fragmented() || w.stream.IsAtEnd()) break;
        w.box.SeekTo(&w.stream, w.box.ResumePosition());
        if (!w.box.ParseFragment(&w.stream, &stop)) break;
    }
    return out;
}

TEST(MP4BoxesTest, EncryptionThatFfmpegWrites) {
    ScratchDir dir;
    for (const char* flags : {"", "-movflags frag_keyframe+empty_moov "}) {
        SCOPED_TRACE(flags);
        const std::string f = dir.File("cenc.mp4");
        ASSERT_TRUE(
            Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v "
                   "libx264 -g 5 -c:a aac -encryption_scheme cenc-aes-ctr -encryption_key "
                   "00112233445566778899aabbccddeeff -encryption_kid 0102030405060708090a0b0c0d0e0f10 " +
                   std::string(flags) + "'" + f + "'"));
        Walked w(ReadFile(f));
        ASSERT_TRUE(w.parsed);
        ASSERT_EQ(w.box.tracks.size(), 2u);
        for (const MP4Track& t : w.box.tracks) {
            EXPECT_EQ(t.protectionScheme, 4);
            EXPECT_EQ(t.tenc.isProtected & 1, 1u);
            EXPECT_EQ(t.tenc.ivSize, 8);
            EXPECT_EQ(t.tenc.keyId[0], 1);
            EXPECT_EQ(t.tenc.keyId[15], 0x10);
        }
        const std::vector<MP4SampleInfo> samples = MediaSamples(w);
        EXPECT_GT(samples.size(), 40u);
        const bool fragmented = *flags != 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const MP4SampleInfo& s = samples[i];
            EXPECT_TRUE(s.flags & 4) << "sample " << i << " encrypted";
            EXPECT_EQ(s.ivSize, 8);
            EXPECT_EQ(s.keyIdLength, 16);
            EXPECT_EQ(s.keyId[15], 0x10);
            // ffmpeg writes no auxiliary information into fragments.
            if (!fragmented) {
                // Outside a fragment the sample encryption box is not kept: the
                // component reads the IVs from the stream.
                EXPECT_GE(s.auxSize, 8) << i;
                EXPECT_GT(s.auxPosition, 0) << i;
                EXPECT_EQ(s.auxData, nullptr) << i;
            }
        }
    }
}

TEST(MP4BoxesTest, ASchemeOtherThanCencLeavesTheTrackClear) {
    const std::vector<uint8_t> schm = Box("schm", Cat({{0, 0, 0, 0}, {'c', 'b', 'c', 's'}, Be32(0x10000)}));
    Walked w(Cat({kType, Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", Box("sinf", schm))))))}));
    ASSERT_EQ(w.box.tracks.size(), 1u);
    EXPECT_EQ(w.box.tracks[0].protectionScheme, 0);
    Walked orphan(
        Cat({kType, Box("moov", Box("sinf", Box("schm", Cat({{0, 0, 0, 0}, {'c', 'e', 'n', 'c'}, Be32(0)}))))}));
    EXPECT_TRUE(orphan.box.Invalid()) << "a scheme without a track";
}

}  // namespace

// A segment index whose times run past what 64 bits of nanoseconds hold is refused whole, as is
// one whose offsets do; the sum used to overflow.
TEST(MP4BoxesTest, ASegmentIndexPastSixtyFourBitsIsRefused) {
    auto sidx = [](uint64_t earliest, uint64_t firstOffset, uint32_t size, uint32_t duration) {
        std::vector<uint8_t> entry = Cat({Be32(size), Be32(duration), Be32(0x90000000)});
        return Box("sidx", Cat({{1, 0, 0, 0}, Be32(1), Be32(1), Be32(uint32_t(earliest >> 32)), Be32(uint32_t(earliest)),
                                Be32(uint32_t(firstOffset >> 32)), Be32(uint32_t(firstOffset)), {0, 0, 0, 2}, entry,
                                entry}));
    };
    {
        Walked w(Cat({kType, sidx(10, 0, 1000, 2)}));
        EXPECT_EQ(w.box.SegmentIndex().size(), 2u);
    }
    for (const auto& bytes : {sidx(8000000000ull, 0, 1000, 1000000000u), sidx(10, 0x7FFFFFFFFFFFFC00ull, 1000, 2),
                              sidx(20000000000ull, 0, 1000, 2)}) {
        Walked w(Cat({kType, bytes}));
        EXPECT_TRUE(w.box.SegmentIndex().empty());
    }
}
