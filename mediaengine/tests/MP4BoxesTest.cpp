// The MP4 metadata and common encryption boxes, on files ffmpeg writes and on
// boxes made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mediaengine/mp4/MP4BoxParser.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemoryMP4Stream.h"
#include "mediaengine/tests/ScratchDir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define KESTREL_ALLOCATED_BYTES() __sanitizer_get_current_allocated_bytes()
#endif
#endif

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
        // Integers in groups of four bytes, the last group shorter; a text ends at its first NUL.
        const std::vector<uint8_t> items = Cat({Item("tmpo", 21, {0x01, 0x2C}), Item("cpil", 21, {1}),
                                               Item("\xA9" "cmt", 1, {'A', 'b', 0, 'c'})});
        Walked w(Cat({kType, Box("moov", Box("udta", Box("ilst", items)))}));
        ASSERT_NE(w.Item(FourCC("tmpo")), nullptr);
        EXPECT_EQ(w.Item(FourCC("tmpo"))->integers, (std::vector<int32_t>{300}));
        ASSERT_NE(w.Item(FourCC("cpil")), nullptr);
        EXPECT_EQ(w.Item(FourCC("cpil"))->integers, (std::vector<int32_t>{1}));
        ASSERT_NE(w.Item(FourCC("\xA9" "cmt")), nullptr);
        EXPECT_EQ(w.Item(FourCC("\xA9" "cmt"))->text, "Ab");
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

// A box whose header gives its size in 64 bits, so that its payload begins 16 bytes in.
std::vector<uint8_t> LargeBox(const char* type, const std::vector<uint8_t>& payload) {
    const uint64_t size = 16 + payload.size();
    std::vector<uint8_t> out = Be32(1);
    out.insert(out.end(), type, type + 4);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(size >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The descriptive boxes measure their payloads from the end of whichever header they have.
TEST(MP4BoxesTest, MetadataBoxesWithLargeHeaders) {
    const std::vector<uint8_t> title = Cat({{0, 0, 0, 0, 0x15, 0xC7}, {'H', 'i'}});
    Walked w(Cat({kType, LargeBox("pdin", Cat({{0, 0, 0, 0}, Be32(1000), Be32(2)})),
                  Box("moov", Box("udta", LargeBox("titl", title)))}));
    EXPECT_FALSE(w.box.Invalid());
    ASSERT_EQ(w.box.downloadRates.size(), 1u);
    EXPECT_EQ(w.box.downloadRates[0].rate, 1000u);
    EXPECT_EQ(w.box.downloadRates[0].initialDelay, 2u);
    ASSERT_NE(w.Item(FourCC("titl")), nullptr);
    EXPECT_EQ(w.Item(FourCC("titl"))->text, "Hi");
    // Too short for a language and one character, measured the same way.
    Walked shortTitle(Cat({kType, Box("moov", Box("udta", LargeBox("titl", {0, 0, 0, 0, 0x15})))}));
    EXPECT_TRUE(shortTitle.box.Invalid());
}

// Every media sample of the file: the opening pass, then one pass per fragment.
std::vector<MP4SampleInfo> MediaSamples(MP4BoxParser& box, MemoryMP4Stream& stream) {
    std::vector<MP4SampleInfo> out;
    uint8_t stop = 0;
    for (int pass = 0; pass < 1000; ++pass) {
        MP4SampleInfo info;
        while (box.NextSample(info)) {
            if (info.formatCode == kMP4H264 || info.formatCode == kMP4AAC) out.push_back(info);
        }
        if (!box.Fragmented() || stream.IsAtEnd()) break;
        box.SeekTo(&stream, box.ResumePosition());
        if (!box.ParseFragment(&stream, &stop)) break;
    }
    return out;
}
std::vector<MP4SampleInfo> MediaSamples(Walked& w) { return MediaSamples(w.box, w.stream); }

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
                // A plain movie's IVs are in the sample encryption box of its track,
                // after the media data: they come from there.
                EXPECT_GE(s.auxSize, 8) << i;
                EXPECT_GT(s.auxPosition, 0) << i;
                EXPECT_NE(s.auxData, nullptr) << i;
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

TEST(MP4BoxesTest, TheWalkAndTheSampleTablesKeepTheirRules) {
    auto inSampleTable = [](const std::vector<uint8_t>& boxes) {
        return Cat({kType, Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", boxes)))))});
    };
    const std::vector<uint8_t> stco = Box("stco", Cat({Be32(0), Be32(1), Be32(0x80000000u)}));
    const std::vector<uint8_t> title = Box("titl", {0, 0, 0, 0, 0x15, 0xC7, 'A', 0});
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        int64_t searchLimit;
        bool parsed, invalid;
        std::function<void(const MP4BoxParser&, const MemoryMP4Stream&)> check;
    } cases[] = {
        {"free and uuid boxes before the movie are passed over",
         Cat({kType, Box("free", {1, 2, 3}), Box("uuid", std::vector<uint8_t>(20, 7)), Box("moov", Box("trak", {}))}),
         -1, true, false, [](const MP4BoxParser& b, const MemoryMP4Stream&) { EXPECT_EQ(b.tracks.size(), 1u); }},
        // A spherical-video description outside any track, which only the file reader reads.
        {"a spherical-video uuid box before the movie is passed over too",
         Cat({kType, Box("uuid", Cat({{0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93, 0x88, 0x14, 0x58, 0x7A, 0x02,
                                        0x52, 0x1F, 0xDD},
                                       {'<', 'x', '/', '>', 0}})),
              Box("moov", Box("trak", {}))}),
         -1, true, false, [](const MP4BoxParser& b, const MemoryMP4Stream&) { EXPECT_EQ(b.tracks.size(), 1u); }},
        {"a box of size 0 at the top runs to the end of the data",
         Cat({kType, Box("moov", Box("trak", {})), Box("mdat", {1, 2, 3, 4}, 0)}), -1, true, false,
         [](const MP4BoxParser&, const MemoryMP4Stream& s) { EXPECT_EQ(s.at, static_cast<int64_t>(s.data.size())); }},
        {"a movie box past the end of the data stops the pass", Cat({kType, Box("moov", {1, 2, 3}, 64)}), -1, false,
         false, nullptr},
        {"... and with a search limit before its end the file is no MP4", Cat({kType, Box("moov", {1, 2, 3}, 64)}),
         40, false, true, nullptr},
        {"a constant sample size is a table of one size",
         inSampleTable(Box("stsz", Cat({Be32(0), Be32(512), Be32(100)}))), -1, true, false,
         [](const MP4BoxParser& b, const MemoryMP4Stream&) {
             EXPECT_EQ(b.tracks[0].stsz, std::vector<uint32_t>{512});
         }},
        {"sizes the box cannot hold are not read",
         inSampleTable(Box("stsz", Cat({Be32(0), Be32(0), Be32(100), Be32(7), Be32(9)}))), -1, true, false,
         [](const MP4BoxParser& b, const MemoryMP4Stream&) {
             EXPECT_EQ(b.tracks[0].stsz, (std::vector<uint32_t>{7, 9}));
         }},
        {"a chunk offset of 0x80000000 lies at 2 GiB", inSampleTable(stco), -1, true, false,
         [](const MP4BoxParser& b, const MemoryMP4Stream&) {
             EXPECT_EQ(b.tracks[0].chunkOffsets, std::vector<int64_t>{0x80000000ll});
         }},
        {"two chunk offset tables mark the file invalid", inSampleTable(Cat({stco, stco})), -1, false, true, nullptr},
        {"a meta box written with a version has no children",
         Cat({kType, Box("moov", Box("udta", Box("meta", Cat({Be32(0), title}))))}), -1, true, false,
         [](const MP4BoxParser& b, const MemoryMP4Stream&) { EXPECT_TRUE(b.metadata.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemoryMP4Stream stream(c.bytes);
        MP4BoxParser box(63);
        uint8_t stop = 0;
        EXPECT_EQ(box.Parse(&stream, &stop, c.searchLimit, -1), c.parsed);
        EXPECT_EQ(box.Invalid(), c.invalid);
        if (c.check) c.check(box, stream);
    }
}

// A track whose sample table holds one description, after the track's header when one is given.
std::vector<uint8_t> WithDescription(const std::vector<uint8_t>& entry, const std::vector<uint8_t>& tkhd = {}) {
    const std::vector<uint8_t> stsd = Box("stsd", Cat({Be32(0), Be32(1), entry}));
    return Cat({kType, Box("moov", Box("trak", Cat({tkhd, Box("mdia", Box("minf", Box("stbl", stsd)))})))});
}

std::vector<uint8_t> VisualEntry(const char* format, uint16_t frames, const std::vector<uint8_t>& config) {
    std::vector<uint8_t> fields = Cat({std::vector<uint8_t>(6, 0), {0, 1}, std::vector<uint8_t>(16, 0),
                                       {0x01, 0x40, 0x00, 0xF0}, std::vector<uint8_t>(8, 0), Be32(0),
                                       {uint8_t(frames >> 8), uint8_t(frames)}, std::vector<uint8_t>(32, 0),
                                       {0x00, 0x18, 0xFF, 0xFF}, config});
    return Box(format, fields);
}

TEST(MP4BoxesTest, SampleDescriptionsGiveTheCodecStringsAndSizes) {
    const std::vector<uint8_t> avcC = Box("avcC", {1, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x00});
    std::vector<uint8_t> hvc(23, 0);
    hvc[0] = 1;
    hvc[1] = 0x01;
    hvc[2] = 0x60;
    hvc[6] = 0xB0;
    hvc[12] = 93;
    // Main 10, high tier, profile space 1, compatible with profile 2 and with flag 31.
    std::vector<uint8_t> main10 = hvc;
    main10[1] = 0x40 | 0x20 | 0x02;
    main10[2] = 0x20;
    main10[5] = 0x01;
    main10[12] = 123;
    main10[7] = 0x90;
    // An AAC entry: 2 channels, 16 bits, 44.1 kHz; its esds carries object type 0x40 and the
    // AudioSpecificConfig 0x12 0x10 (AAC LC, 44.1 kHz, stereo).
    const std::vector<uint8_t> esds =
        Box("esds", Cat({Be32(0), {3, 25, 0, 1, 0}, {4, 17, 0x40}, std::vector<uint8_t>(12, 0), {5, 2, 0x12, 0x10}}));
    const std::vector<uint8_t> mp4a = Box(
        "mp4a", Cat({std::vector<uint8_t>(6, 0), {0, 1}, {0, 0}, std::vector<uint8_t>(6, 0), {0, 2, 0, 16},
                     Be32(0), Be32(44100u << 16), esds}));
    struct Case {
        const char* label;
        std::vector<uint8_t> entry;
        const char* codec;
        bool enabled;
    } cases[] = {
        {"avc1", VisualEntry("avc1", 1, avcC), "avc1.64001f", true},
        {"avc3", VisualEntry("avc3", 1, avcC), "avc3.64001f", true},
        // The form of the CODECS attribute packagers write for the same stream: the entry's
        // code, the compatibility flags with flag 0 lowest, constraint bytes to the last non-zero.
        {"hvc1", VisualEntry("hvc1", 1, Box("hvcC", hvc)), "hvc1.1.6.L93.b0", true},
        {"hev1", VisualEntry("hev1", 1, Box("hvcC", hvc)), "hev1.1.6.L93.b0", true},
        {"hvc1 Main 10", VisualEntry("hvc1", 1, Box("hvcC", main10)), "hvc1.A2.80000004.H123.b0.90", true},
        // Encrypted entries carry the configuration of their original format.
        {"encv of avc3", VisualEntry("encv", 1, Cat({Box("sinf", Box("frma", {'a', 'v', 'c', '3'})), avcC})),
         "avc3.64001f", true},
        {"encv of hvc1",
         VisualEntry("encv", 1, Cat({Box("sinf", Box("frma", {'h', 'v', 'c', '1'})), Box("hvcC", hvc)})),
         "hvc1.1.6.L93.b0", true},
        {"encv of hev1",
         VisualEntry("encv", 1, Cat({Box("sinf", Box("frma", {'h', 'e', 'v', '1'})), Box("hvcC", hvc)})),
         "hev1.1.6.L93.b0", true},
        {"a frame count of 2", VisualEntry("avc1", 2, avcC), "", false},
        {"mp4a", mp4a, "mp4a.40.2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walked w(WithDescription(c.entry));
        ASSERT_EQ(w.box.tracks.size(), 1u);
        const MP4Track& t = w.box.tracks[0];
        EXPECT_EQ(t.codec, c.codec);
        EXPECT_EQ(t.enabled, c.enabled);
        ASSERT_EQ(t.entries.size(), 1u);
        if (t.video) {
            // The identity matrix leaves the coded size.
            EXPECT_EQ(t.displayWidth, 320);
            EXPECT_EQ(t.displayHeight, 240);
        } else {
            EXPECT_EQ(t.entries[0].sampleRate, 44100.0);
            EXPECT_EQ(t.entries[0].channels, 2);
        }
    }
}

// An MP3 description ("esds" without decoder-specific information) chooses the sound only
// while none is chosen: the first sound track plays, and a later one does not join it.
TEST(MP4BoxesTest, AnMP3DescriptionTakesTheSoundOnlyWhileNoneIsChosen) {
    auto soundEntry = [](const std::vector<uint8_t>& tail) {
        const std::vector<uint8_t> esds = Box(
            "esds", Cat({Be32(0), {3, 25, 0, 1, 0}, {4, 17, uint8_t(tail.size() == 1 ? 0x6B : 0x40)},
                         std::vector<uint8_t>(12, 0), tail}));
        return Box("mp4a", Cat({std::vector<uint8_t>(6, 0), {0, 1}, {0, 0}, std::vector<uint8_t>(6, 0), {0, 2, 0, 16},
                                Be32(0), Be32(44100u << 16), esds}));
    };
    const std::vector<uint8_t> aac = soundEntry({5, 2, 0x12, 0x10});
    const std::vector<uint8_t> mp3 = soundEntry({6});
    auto trak = [](const std::vector<std::vector<uint8_t>>& entries) {
        std::vector<uint8_t> all;
        for (const std::vector<uint8_t>& e : entries) all = Cat({all, e});
        const std::vector<uint8_t> stsd = Box("stsd", Cat({Be32(0), Be32(uint32_t(entries.size())), all}));
        return Box("trak", Box("mdia", Box("minf", Box("stbl", stsd))));
    };
    struct Case {
        const char* label;
        std::vector<uint8_t> movie;
        int32_t track, format;
        std::vector<bool> enabled;
        const char* codec;
    } cases[] = {
        {"MP3 alone", Box("moov", trak({mp3})), 0, kMP4MP3, {true}, "mp3"},
        {"AAC, then an MP3 track", Box("moov", Cat({trak({aac}), trak({mp3})})), 0, kMP4AAC, {true, false},
         "mp4a.40.2"},
        {"MP3, then an AAC track", Box("moov", Cat({trak({mp3}), trak({aac})})), 0, kMP4MP3, {true, false}, "mp3"},
        {"one track, AAC then MP3", Box("moov", trak({aac, mp3})), 0, kMP4AAC, {true}, "mp4a.40.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walked w(Cat({kType, c.movie}));
        ASSERT_EQ(w.box.tracks.size(), c.enabled.size());
        EXPECT_EQ(w.box.audioTrack, c.track);
        EXPECT_EQ(w.box.audioFormat, c.format);
        for (size_t i = 0; i < c.enabled.size(); ++i) EXPECT_EQ(w.box.tracks[i].enabled, c.enabled[i]) << i;
        EXPECT_EQ(w.box.tracks[size_t(c.track)].codec, c.codec);
    }
}

TEST(MP4BoxesTest, RotatedAndMirroredTracksShowAPictureOfPositiveSize) {
    // A version 0 track header whose matrix has the terms a, b, c, d (16.16).
    auto tkhd = [](int32_t a, int32_t b, int32_t c, int32_t d) {
        std::vector<uint8_t> matrix;
        for (int32_t v : {a, b, 0, c, d, 0, 0, 0, 0x40000000}) {
            const std::vector<uint8_t> word = Be32(static_cast<uint32_t>(v));
            matrix.insert(matrix.end(), word.begin(), word.end());
        }
        return Box("tkhd", Cat({Be32(3), Be32(0), Be32(0), Be32(1), Be32(0), Be32(0), std::vector<uint8_t>(16, 0),
                                matrix, Be32(320u << 16), Be32(240u << 16)}));
    };
    const std::vector<uint8_t> avcC = Box("avcC", {1, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x00});
    struct Case {
        const char* label;
        int32_t a, b, c, d;
        int32_t width, height;
    } cases[] = {
        {"identity", 0x10000, 0, 0, 0x10000, 320, 240},
        {"turned a quarter", 0, 0x10000, -0x10000, 0, 240, 320},
        {"turned half", -0x10000, 0, 0, -0x10000, 320, 240},
        {"turned three quarters", 0, -0x10000, 0x10000, 0, 240, 320},
        {"mirrored", -0x10000, 0, 0, 0x10000, 320, 240},
        {"half size", 0x8000, 0, 0, 0x8000, 160, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walked w(WithDescription(VisualEntry("avc1", 1, avcC), tkhd(c.a, c.b, c.c, c.d)));
        ASSERT_EQ(w.box.tracks.size(), 1u);
        const MP4Track& t = w.box.tracks[0];
        EXPECT_EQ(t.matrix[1], c.b);
        EXPECT_EQ(t.displayWidth, c.width);
        EXPECT_EQ(t.displayHeight, c.height);
        ASSERT_EQ(t.entries.size(), 1u);
        EXPECT_EQ(t.entries[0].width, c.width);
        EXPECT_EQ(t.entries[0].height, c.height);
    }
}

// The file with the bytes put at the end (or the start) of the first box of the path (each step
// the first child of that type), the sizes of the boxes around them grown to match.
std::vector<uint8_t> InsertAtEnd(std::vector<uint8_t> bytes, const std::vector<std::string>& path,
                                 const std::vector<uint8_t>& inserted, bool atStart = false) {
    auto be32 = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    std::vector<size_t> heads;
    size_t from = 0, to = bytes.size();
    for (const std::string& type : path) {
        size_t at = from;
        while (at + 8 <= to && std::string(bytes.begin() + long(at) + 4, bytes.begin() + long(at) + 8) != type)
            at += be32(at);
        if (at + 8 > to) return {};
        heads.push_back(at);
        from = at + 8;
        to = at + be32(at);
    }
    for (size_t h : heads) {
        const uint32_t size = be32(h) + static_cast<uint32_t>(inserted.size());
        for (int i = 0; i < 4; ++i) bytes[h + size_t(i)] = uint8_t(size >> (24 - 8 * i));
    }
    bytes.insert(bytes.begin() + long(atStart ? from : to), inserted.begin(), inserted.end());
    return bytes;
}

// A file ffmpeg encrypts with the key ID that ends in 0x10: 64 x 48 video at 10 frames a second
// and what the options add.
std::string EncryptedFile(ScratchDir& dir, const std::string& options) {
    const std::string f = dir.File("cenc.mp4");
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 " + options +
                       " -c:v libx264 -g 5 -encryption_scheme cenc-aes-ctr -encryption_key "
                       "00112233445566778899aabbccddeeff -encryption_kid 0102030405060708090a0b0c0d0e0f10 '" +
                       f + "'"));
    return f;
}

// "seig" sample groups of the runs {sample count, description index}, and the one description
// they name, whose key ID ends in 0xEE.
std::vector<uint8_t> SeigGroups(const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    std::vector<uint8_t> payload = Cat({Be32(0), {'s', 'e', 'i', 'g'}, Be32(static_cast<uint32_t>(runs.size()))});
    for (const auto& r : runs) payload = Cat({payload, Be32(r.first), Be32(r.second)});
    return Box("sbgp", payload);
}
// The box's version 1 has a default length (or, when it is 0, a length per entry), version 2 a
// default description index, both before the count.
std::vector<uint8_t> SeigDescription(uint8_t isProtected, uint8_t ivSize, uint8_t version = 0,
                                     uint32_t defaultLength = 20) {
    std::vector<uint8_t> key(16, 0xA0);
    key[15] = 0xEE;
    std::vector<uint8_t> head = Cat({{version, 0, 0, 0}, {'s', 'e', 'i', 'g'}});
    if (version == 1) head = Cat({head, Be32(defaultLength)});
    if (version >= 2) head = Cat({head, Be32(1)});
    const std::vector<uint8_t> length = version == 1 && defaultLength == 0 ? Be32(20) : std::vector<uint8_t>{};
    return Box("sgpd", Cat({head, Be32(1), length, {0, 0, isProtected, ivSize}, key}));
}

TEST(MP4BoxesTest, SampleGroupsChooseTheKeyOfTheirSamples) {
    ScratchDir dir;
    const std::vector<uint8_t> file = ReadFile(EncryptedFile(dir, "-t 1"));
    // One run over every sample, naming the one "seig" description.
    const std::vector<uint8_t> sbgp = SeigGroups({{100000, 1}});
    struct Case {
        const char* label;
        uint8_t isProtected;
        uint8_t ivSize;
        int32_t keyIdLength;
        uint8_t lastKeyByte;
        uint8_t version = 0;
        uint32_t defaultLength = 20;
    } cases[] = {
        {"a protected description gives its own key", 1, 16, 16, 0xEE},
        {"a description that is not protected leaves the samples clear", 0, 0, 0, 0},
        {"version 1 with a default length", 1, 16, 16, 0xEE, 1, 20},
        {"version 1 with a length per entry", 1, 16, 16, 0xEE, 1, 0},
        {"version 2, a default index before the count", 1, 16, 16, 0xEE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> sgpd = SeigDescription(c.isProtected, c.ivSize, c.version, c.defaultLength);
        Walked w(InsertAtEnd(file, {"moov", "trak", "mdia", "minf", "stbl"}, Cat({sbgp, sgpd})));
        ASSERT_TRUE(w.parsed);
        ASSERT_EQ(w.box.tracks.size(), 1u);
        ASSERT_EQ(w.box.tracks[0].groups.size(), 1u);
        const std::vector<MP4SampleInfo> samples = MediaSamples(w);
        ASSERT_EQ(samples.size(), 10u);
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].ivSize, c.ivSize) << i;
            EXPECT_EQ(samples[i].keyIdLength, c.keyIdLength) << i;
            EXPECT_EQ(samples[i].keyId[15], c.lastKeyByte) << i;
        }
    }
}

// The IV and the subsample map of a sample's auxiliary information, as common encryption lays
// them out.
struct AuxInfo {
    std::vector<uint8_t> iv;
    int64_t clearAndProtected = 0;
};
AuxInfo ReadAux(const MP4SampleInfo& s) {
    AuxInfo a;
    if (!s.auxData || s.auxSize < s.ivSize) return a;
    a.iv.assign(s.auxData, s.auxData + s.ivSize);
    const uint8_t* p = s.auxData + s.ivSize;
    const int32_t left = s.auxSize - s.ivSize;
    if (left < 2) return a;
    const int32_t count = p[0] << 8 | p[1];
    for (int32_t i = 0; i < count && 2 + 6 * (i + 1) <= left; ++i) {
        const uint8_t* e = p + 2 + 6 * i;
        a.clearAndProtected += (e[0] << 8 | e[1]) + (int64_t(e[2]) << 24 | e[3] << 16 | e[4] << 8 | e[5]);
    }
    return a;
}

TEST(MP4BoxesTest, APlainMovieFindsTheAuxiliaryInformationOfEverySample) {
    // Three seconds: ffmpeg writes each track in many chunks, with one offset for all of the
    // track's auxiliary information.
    ScratchDir dir;
    const std::vector<uint8_t> file = ReadFile(EncryptedFile(dir, "-f lavfi -i sine=sample_rate=48000 -t 3 -c:a aac"));
    Walked w(file);
    ASSERT_TRUE(w.parsed);
    ASSERT_EQ(w.box.tracks.size(), 2u);
    const std::vector<MP4SampleInfo> samples = MediaSamples(w);
    std::set<std::vector<uint8_t>> ivs[2];
    size_t counts[2] = {};
    for (size_t i = 0; i < samples.size(); ++i) {
        const MP4SampleInfo& s = samples[i];
        ASSERT_LT(s.trackIndex, 2);
        ASSERT_NE(s.auxData, nullptr) << i;
        const AuxInfo a = ReadAux(s);
        ASSERT_EQ(a.iv.size(), 8u) << i;
        // Every sample is encrypted under its own counter.
        EXPECT_TRUE(ivs[s.trackIndex].insert(a.iv).second) << "sample " << i << " repeats an IV";
        ++counts[s.trackIndex];
        // A video sample's subsamples cover it whole.
        if (s.formatCode == kMP4H264) {
            EXPECT_EQ(a.clearAndProtected, s.size) << i;
        }
    }
    EXPECT_EQ(counts[0], 30u);
    EXPECT_GT(counts[1], 100u);

    // Sample groups count the samples of the whole track too: the first ten take the group's
    // key, the rest the track's.
    Walked grouped(InsertAtEnd(file, {"moov", "trak", "mdia", "minf", "stbl"},
                               Cat({SeigGroups({{10, 1}, {20, 0}}), SeigDescription(1, 16)})));
    ASSERT_TRUE(grouped.parsed);
    int32_t video = 0;
    for (const MP4SampleInfo& s : MediaSamples(grouped)) {
        if (s.trackIndex != 0) continue;
        EXPECT_EQ(s.keyId[15], video < 10 ? 0xEE : 0x10) << "video sample " << video;
        EXPECT_EQ(s.ivSize, video < 10 ? 16 : 8) << "video sample " << video;
        ++video;
    }
    EXPECT_EQ(video, 30);
}

TEST(MP4BoxesTest, TheSampleGroupsOfAFragmentKeyOnlyItsOwnSamples) {
    // Two fragments of five video samples; the first one's groups give its samples a key of
    // their own, the second has none: its samples take the track's key. A fragment names its
    // own descriptions from 0x10001 on (as key rotation writes them), or as the movie's are named.
    ScratchDir dir;
    const std::vector<uint8_t> file = ReadFile(EncryptedFile(dir, "-t 1 -movflags frag_keyframe+empty_moov"));
    for (uint32_t description : {1u, 0x10001u}) {
        SCOPED_TRACE(description);
        Walked w(InsertAtEnd(file, {"moof", "traf"},
                             Cat({SeigGroups({{100, description}}), SeigDescription(1, 16)})));
        ASSERT_TRUE(w.parsed);
        const std::vector<MP4SampleInfo> samples = MediaSamples(w);
        ASSERT_EQ(samples.size(), 10u);
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(samples[i].keyId[15], i < 5 ? 0xEE : 0x10) << i;
            EXPECT_EQ(samples[i].ivSize, i < 5 ? 16 : 8) << i;
        }
    }
}

// Auxiliary information whose offset lands past what a position holds, or that has no offset at
// all, names no place (-1): the sum with the fragment's base used to overflow, and the missing
// offset to point at the file's first bytes.
TEST(MP4BoxesTest, AuxiliaryInformationWithoutAPlaceInTheStreamHasNone) {
    ScratchDir dir;
    const std::vector<uint8_t> file = ReadFile(EncryptedFile(dir, "-t 1 -movflags frag_keyframe+empty_moov"));
    const std::vector<uint8_t> saiz = Box("saiz", Cat({Be32(0), {16}, Be32(5)}));
    auto saio = [](uint64_t offset) {
        return Box("saio", Cat({{1, 0, 0, 0}, Be32(1), Be32(uint32_t(offset >> 32)), Be32(uint32_t(offset))}));
    };
    const struct {
        const char* label;
        std::vector<uint8_t> offsets;
    } cases[] = {
        {"near the end of 64 bits", saio(0x7FFFFFFFFFFFFFF0ull)},
        {"past 63 bits", saio(0xFFFFFFFFFFFFFF00ull)},
        {"without offsets", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Walked w(InsertAtEnd(file, {"moof", "traf"}, Cat({saiz, c.offsets})));
        ASSERT_TRUE(w.parsed);
        const std::vector<MP4SampleInfo> samples = MediaSamples(w);
        ASSERT_EQ(samples.size(), 10u);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(samples[i].auxSize, 16) << i;
            EXPECT_EQ(samples[i].auxPosition, -1) << i;
            EXPECT_EQ(samples[i].auxData, nullptr) << i;
        }
    }
}

// A box of 64-bit size may claim more than memory holds; while the stream's length is not known,
// nothing cuts the claim to the data. Its payload is taken as it arrives, and the walk ends where
// the data does.
// A stream whose end is not known yet: boxes may claim any size.
struct UnsizedStream : MemoryMP4Stream {
    using MemoryMP4Stream::MemoryMP4Stream;
    bool GetLength(int64_t* length) override {
        *length = INT64_MAX;
        return true;
    }
    bool IsLengthFinal() override { return false; }
};

TEST(MP4BoxesTest, EncryptionBoxesClaimingMoreThanTheStreamHoldsEndTheWalk) {
    auto large = [](const char* type, uint64_t size, const std::vector<uint8_t>& payload) {
        return Cat({{0, 0, 0, 1, uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])},
                    Be32(uint32_t(size >> 32)), Be32(uint32_t(size)), payload});
    };
    ScratchDir dir;
    const std::vector<uint8_t> file = ReadFile(EncryptedFile(dir, "-t 1 -movflags frag_keyframe+empty_moov"));
    for (const char* type : {"senc", "pssh"}) {
        SCOPED_TRACE(type);
        UnsizedStream stream(Cat({file, large("moof", 1ull << 50, large(type, 1ull << 49, std::vector<uint8_t>(64, 7)))}));
        MP4BoxParser box(0x7FFFFFFF);
        uint8_t stop = 0;
        ASSERT_TRUE(box.Parse(&stream, &stop, -1, -1));
        EXPECT_EQ(MediaSamples(box, stream).size(), 10u) << "the fragments before it";
        EXPECT_TRUE(box.protectionData.empty());
    }
}

TEST(MP4BoxesTest, ItemValuesClaimingMoreThanTheStreamHoldsEndTheWalk) {
    // Notes the most memory in use whenever it is read.
    struct MeasuredStream : UnsizedStream {
        using UnsizedStream::UnsizedStream;
        int32_t Read(uint8_t* d, int32_t n, int32_t* got) override {
#ifdef KESTREL_ALLOCATED_BYTES
            peak = std::max(peak, KESTREL_ALLOCATED_BYTES());
#endif
            return MemoryMP4Stream::Read(d, n, got);
        }
        size_t peak = 0;
    };
    // Every box claims close to 2 GiB; the picture's bytes that follow are 64.
    auto claimed = [](const char* type, uint32_t size, const std::vector<uint8_t>& payload) {
        return Box(type, payload, size);
    };
    const std::vector<uint8_t> picture = Cat({Be32(13), Be32(0), std::vector<uint8_t>(64, 0xD8)});
    const std::vector<uint8_t> text = Cat({Be32(1), Be32(0), std::vector<uint8_t>(64, 'a')});
    for (const auto& [label, value] : {std::pair{"picture", picture}, std::pair{"text", text}}) {
        SCOPED_TRACE(label);
        const std::vector<uint8_t> item = claimed(label == std::string("text") ? "\xA9nam" : "covr", 0x7FFFFFC0,
                                                  claimed("data", 0x7FFFFFB0, value));
        MeasuredStream stream(Cat({kType, claimed("moov", 0x7FFFFFF0,
                                                  claimed("udta", 0x7FFFFFE0, claimed("ilst", 0x7FFFFFD0, item)))}));
        MP4BoxParser box(0x7FFFFFFF);
        uint8_t stop = 0;
#ifdef KESTREL_ALLOCATED_BYTES
        const size_t before = KESTREL_ALLOCATED_BYTES();
#endif
        box.Parse(&stream, &stop, -1, -1);
        EXPECT_TRUE(box.metadata.empty()) << "a value whose bytes never came is not kept";
#ifdef KESTREL_ALLOCATED_BYTES
        // A picture may take 4 MiB: its bytes are taken as they come, not all at once.
        EXPECT_LT(stream.peak > before ? stream.peak - before : 0, size_t(2) << 20);
#endif
    }
}

TEST(MP4BoxesTest, BoxesAfterAProtectionSystemBoxAreRead) {
    // Packagers write a protection system box per system, before the tracks or after them.
    ScratchDir dir;
    const std::vector<uint8_t> file = ReadFile(EncryptedFile(dir, "-f lavfi -i sine=sample_rate=48000 -t 1 -c:a aac"));
    auto pssh = [](uint8_t system) {
        return Box("pssh", Cat({Be32(0), std::vector<uint8_t>(16, system), Be32(4), {system, 1, 2, 3}}));
    };
    const std::vector<uint8_t> first = pssh(0xAA);
    Walked w(InsertAtEnd(file, {"moov"}, Cat({first, pssh(0xBB)}), true));
    ASSERT_TRUE(w.parsed);
    EXPECT_EQ(w.box.tracks.size(), 2u);
    EXPECT_GT(MediaSamples(w).size(), 40u);
    // The movie's protection data is the first box's payload after its version and flags.
    EXPECT_EQ(w.box.protectionData, std::vector<uint8_t>(first.begin() + 12, first.end()));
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

namespace {

// A recognised track ("text", so that it takes part in the walk) of a fragmented movie: the
// tables of its movie box are empty.
std::vector<uint8_t> FragmentedTextTrack(uint32_t id) {
    const std::vector<uint8_t> tkhd =
        Box("tkhd", Cat({Be32(0), std::vector<uint8_t>(8, 0), Be32(id), std::vector<uint8_t>(60, 0)}));
    const std::vector<uint8_t> mdhd = Box("mdhd", Cat({Be32(0), Be32(0), Be32(0), Be32(1000), Be32(0), Be32(0)}));
    const std::vector<uint8_t> stbl =
        Box("stbl", Cat({Box("stsd", Cat({Be32(0), Be32(1), Box("text", {0, 0, 0, 0, 0, 0, 0, 1})})),
                         Box("stts", Cat({Be32(0), Be32(0)})), Box("stsc", Cat({Be32(0), Be32(0)})),
                         Box("stsz", Cat({Be32(0), Be32(0), Be32(0)})), Box("stco", Cat({Be32(0), Be32(0)}))}));
    return Box("trak", Cat({tkhd, Box("mdia", Cat({mdhd, Box("minf", stbl)}))}));
}

std::vector<uint8_t> Trex(uint32_t id, uint32_t duration, uint32_t size, uint32_t flags) {
    return Box("trex", Cat({Be32(0), Be32(id), Be32(1), Be32(duration), Be32(size), Be32(flags)}));
}

// A track fragment with one run of samples of the given sizes (durations 1) at the data offset.
std::vector<uint8_t> Traf(const std::vector<uint8_t>& tfhd, int32_t dataOffset, const std::vector<uint32_t>& sizes) {
    std::vector<uint8_t> trun = Cat({Be32(0x301), Be32(uint32_t(sizes.size())), Be32(uint32_t(dataOffset))});
    for (uint32_t size : sizes) trun = Cat({trun, Be32(1), Be32(size)});
    return Box("traf", Cat({Box("tfhd", tfhd), Box("tfdt", Cat({Be32(0), Be32(0)})), Box("trun", trun)}));
}

// Two text tracks (IDs 1 and 2) and one fragment, read the way the component reads them: the
// opening pass, then a fragment pass from the fragment's start, then the walk of its samples.
struct FragmentWalk {
    FragmentWalk(const std::vector<uint8_t>& trex, const std::vector<uint8_t>& trafs)
        : moofStart(0), stream({}), box(63) {
        const std::vector<uint8_t> movie =
            Cat({kType, Box("moov", Cat({Box("mvex", trex), FragmentedTextTrack(1), FragmentedTextTrack(2)}))});
        moofStart = static_cast<int64_t>(movie.size());
        stream.data = Cat({movie, Box("moof", Cat({Box("mfhd", Cat({Be32(0), Be32(1)})), trafs})),
                           Box("mdat", std::vector<uint8_t>(64, 0))});
        uint8_t stop = 0;
        opened = box.Parse(&stream, &stop, -1, -1);
        box.ResetReader();
        stream.Seek(moofStart, true);
        fragmentRead = box.ParseFragment(&stream, &stop);
        for (MP4SampleInfo info; box.NextSample(info);) samples.push_back({info.trackIndex, info.position - moofStart});
    }
    int64_t moofStart;
    MemoryMP4Stream stream;
    MP4BoxParser box;
    bool opened = false, fragmentRead = false;
    std::vector<std::pair<int, int64_t>> samples;  // track index, position from the fragment's start
};

}  // namespace

TEST(MP4BoxesTest, FragmentHeadersAndRunsKeepTheirRules) {
    const std::vector<uint8_t> both = Cat({Trex(1, 10, 20, 0x30), Trex(2, 11, 21, 0x31)});
    struct Case {
        const char* label;
        std::vector<uint8_t> trex, trafs;
        std::vector<std::pair<int, int64_t>> samples;
        std::function<void(const MP4BoxParser&)> check;
    } cases[] = {
        {"a header giving only the description index takes the rest from its track's extends", both,
         Traf(Cat({Be32(0x02), Be32(2), Be32(1)}), 100, {4}), {{1, 100}},
         [](const MP4BoxParser& b) {
             const MP4Track& t = b.tracks[1];
             EXPECT_EQ(t.defaultDescriptionIndex, 1u);
             EXPECT_EQ(t.defaultDuration, 11u);
             EXPECT_EQ(t.defaultSize, 21u);
             EXPECT_EQ(t.defaultFlags, 0x31u);
         }},
        {"a track without extends or defaults has zero defaults", Trex(1, 10, 20, 0x30),
         Traf(Cat({Be32(0), Be32(2)}), 100, {4}), {{1, 100}},
         [](const MP4BoxParser& b) {
             const MP4Track& t = b.tracks[1];
             EXPECT_EQ(t.defaultDuration, 0u);
             EXPECT_EQ(t.defaultSize, 0u);
             EXPECT_EQ(t.defaultFlags, 0u);
         }},
        {"a negative data offset lies before the fragment", both, Traf(Cat({Be32(0), Be32(1)}), -8, {4}), {{0, -8}},
         nullptr},
        // The first track's later samples lie at file positions, the second track's first one
        // at a place in the fragment: both are compared as file positions.
        {"the samples of two track fragments come in file order", both,
         Cat({Traf(Cat({Be32(0), Be32(1)}), 1000, {10, 10, 10}), Traf(Cat({Be32(0), Be32(2)}), 1030, {10, 10})}),
         {{0, 1000}, {0, 1010}, {0, 1020}, {1, 1030}, {1, 1040}}, nullptr},
        {"... whichever track fragment comes first in the fragment", both,
         Cat({Traf(Cat({Be32(0), Be32(2)}), 1020, {10, 10}), Traf(Cat({Be32(0), Be32(1)}), 1000, {10, 10})}),
         {{0, 1000}, {0, 1010}, {1, 1020}, {1, 1030}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FragmentWalk w(c.trex, c.trafs);
        EXPECT_TRUE(w.opened);
        EXPECT_TRUE(w.fragmentRead);
        ASSERT_EQ(w.box.tracks.size(), 2u);
        EXPECT_EQ(w.samples, c.samples);
        if (c.check) c.check(w.box);
    }
}

TEST(MP4BoxesTest, ASegmentIndexMapsTimesToFragments) {
    // Version 1, time scale 90000, earliest time 0, first offset 500, three references of two
    // seconds each; pad adds bytes the index does not account for.
    auto sidx = [](size_t pad) {
        std::vector<uint8_t> payload = Cat({{1, 0, 0, 0}, Be32(1), Be32(90000), Be32(0), Be32(0), Be32(0), Be32(500),
                                            {0, 0, 0, 3}});
        for (uint32_t size : {100u, 200u, 300u}) payload = Cat({payload, Be32(size), Be32(180000), Be32(0x90000000)});
        return Box("sidx", Cat({payload, std::vector<uint8_t>(pad, 0)}));
    };
    EXPECT_EQ(sidx(0).size(), 76u);
    const std::vector<uint8_t> after = Box("moov", Box("trak", {}));
    struct Case {
        const char* label;
        size_t pad;
        size_t tracks;  // the movie box after the index is read only when the pass goes on
    } cases[] = {
        {"an index of its own size", 0, 1},
        {"an index larger than its references stops the pass once they are stored", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Walked w(Cat({kType, sidx(c.pad), after}));
        EXPECT_EQ(w.box.tracks.size(), c.tracks);
        const std::vector<MP4SegmentIndexEntry>& index = w.box.SegmentIndex();
        ASSERT_EQ(index.size(), 3u);
        // The fix-up of the movie box that follows makes the positions positions in the stream.
        const int64_t base = c.tracks ? static_cast<int64_t>(kType.size() + 76) : 0;
        const int64_t starts[] = {0, 2000000000, 4000000000}, positions[] = {500, 600, 800};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(index[i].position, base + positions[i]) << i;
            EXPECT_EQ(index[i].startTime, starts[i]) << i;
            EXPECT_EQ(index[i].duration, 2000000000) << i;
            EXPECT_EQ(index[i].referencedSize, 100u * (i + 1)) << i;
            EXPECT_EQ(index[i].startsWithSap, 1) << i;
            EXPECT_EQ(index[i].sapType, 1) << i;
        }
        int64_t position = 0, start = 0;
        EXPECT_EQ(w.box.FindSegmentByTime(2500000000, &position, &start), 0);
        EXPECT_EQ(position, base + 600);
        EXPECT_EQ(start, 2000000000);
        EXPECT_EQ(w.box.FindSegmentByTime(6000000000, &position, &start), kMP4NoSegment);
    }
}

namespace {

// A track of a plain movie whose tables are given: time-to-sample runs {count, delta}, sample
// sizes, chunk offsets with one run of samples per chunk each, and composition offsets.
struct PlainTrack {
    std::vector<std::vector<uint8_t>> entries = {Box("text", {0, 0, 0, 0, 0, 0, 0, 1})};
    uint32_t timescale = 1000;
    std::vector<std::pair<uint32_t, uint32_t>> stts, ctts;
    std::vector<uint32_t> sizes, chunks;
    std::vector<std::array<uint32_t, 3>> stsc = {{1, 1, 1}};  // first chunk, samples per chunk, description
    std::vector<uint8_t> moreBoxes;  // after the tables

    std::vector<uint8_t> Bytes() const {
        auto table = [](const char* type, uint32_t count, const std::vector<uint8_t>& entries) {
            return Box(type, Cat({Be32(0), Be32(count), entries}));
        };
        std::vector<uint8_t> all, times, offsets, runs, sizeTable, composition;
        for (const std::vector<uint8_t>& e : entries) all = Cat({all, e});
        for (const auto& [count, delta] : stts) times = Cat({times, Be32(count), Be32(delta)});
        for (const auto& [count, offset] : ctts) composition = Cat({composition, Be32(count), Be32(offset)});
        for (uint32_t c : chunks) offsets = Cat({offsets, Be32(c)});
        for (const auto& r : stsc) runs = Cat({runs, Be32(r[0]), Be32(r[1]), Be32(r[2])});
        for (uint32_t s : sizes) sizeTable = Cat({sizeTable, Be32(s)});
        // The sizes: none constant, then one per sample.
        std::vector<uint8_t> stbl =
            Cat({table("stsd", uint32_t(entries.size()), all), table("stts", uint32_t(stts.size()), times),
                 table("stsc", uint32_t(stsc.size()), runs),
                 Box("stsz", Cat({Be32(0), Be32(0), Be32(uint32_t(sizes.size())), sizeTable})),
                 table("stco", uint32_t(chunks.size()), offsets)});
        if (!ctts.empty()) stbl = Cat({stbl, table("ctts", uint32_t(ctts.size()), composition)});
        stbl = Cat({stbl, moreBoxes});
        const std::vector<uint8_t> mdhd =
            Box("mdhd", Cat({Be32(0), Be32(0), Be32(0), Be32(timescale), Be32(0), Be32(0)}));
        return Box("trak", Box("mdia", Cat({mdhd, Box("minf", Box("stbl", stbl))})));
    }
};

struct WalkedSample {
    int track;
    int64_t position;
    int32_t size;
    int64_t decodeTime, compositionOffset;
    int32_t formatCode;
    bool operator==(const WalkedSample& o) const {
        return track == o.track && position == o.position && size == o.size && decodeTime == o.decodeTime &&
               compositionOffset == o.compositionOffset && formatCode == o.formatCode;
    }
};
std::ostream& operator<<(std::ostream& out, const WalkedSample& s) {
    return out << "{track " << s.track << " at " << s.position << " size " << s.size << " decode " << s.decodeTime
               << " offset " << s.compositionOffset << " format " << s.formatCode << "}";
}

}  // namespace

TEST(MP4BoxesTest, TheSampleWalkOfAPlainMovieKeepsFileOrderAndItsTables) {
    auto track = [](std::vector<uint32_t> chunks, std::vector<uint32_t> sizes) {
        PlainTrack t;
        t.chunks = std::move(chunks);
        t.sizes = std::move(sizes);
        t.stts = {{uint32_t(t.sizes.size()), 10}};
        return t;
    };
    PlainTrack shortTimes = track({100}, {4, 4, 4});
    shortTimes.stsc = {{1, 3, 1}};
    shortTimes.stts = {{1, 10}, {1, 10}};  // of two runs: a single one gives every sample its delta
    // The second chunk uses a description of a format nothing plays.
    PlainTrack unknown = track({100, 200}, {4, 4});
    unknown.entries.push_back(Box("abcd", {0, 0, 0, 0, 0, 0, 0, 2}));
    unknown.stsc = {{1, 1, 1}, {2, 1, 2}};
    PlainTrack timed = track({100, 200}, {4, 4});
    timed.timescale = 90000;
    timed.stts = {{2, 90000}};
    timed.ctts = {{2, 3003}};
    constexpr int32_t kText = kMP4Text;
    struct Case {
        const char* label;
        std::vector<PlainTrack> tracks;
        std::vector<WalkedSample> samples;
    } cases[] = {
        {"chunks that alternate in the file come in file order",
         {track({100, 300}, {4, 4}), track({200, 400}, {4, 4})},
         {{0, 100, 4, 0, 0, kText}, {1, 200, 4, 0, 0, kText}, {0, 300, 4, 10000000, 0, kText},
          {1, 400, 4, 10000000, 0, kText}}},
        {"chunks at one position come lower track first",
         {track({100}, {4}), track({100}, {4})},
         {{0, 100, 4, 0, 0, kText}, {1, 100, 4, 0, 0, kText}}},
        {"a track ends where its time-to-sample table does",
         {shortTimes},
         {{0, 100, 4, 0, 0, kText}, {0, 104, 4, 10000000, 0, kText}}},
        {"samples of an unknown description are passed over", {unknown}, {{0, 100, 4, 0, 0, kText}}},
        {"times in nanoseconds",
         {timed},
         {{0, 100, 4, 0, 33366666, kText}, {0, 200, 4, 1000000000, 33366666, kText}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> traks;
        for (const PlainTrack& t : c.tracks) traks = Cat({traks, t.Bytes()});
        Walked w(Cat({kType, Box("moov", traks)}));
        ASSERT_TRUE(w.parsed);
        std::vector<WalkedSample> samples;
        // A movie without video ends with no end of sequence.
        for (MP4SampleInfo info; w.box.NextSample(info);)
            samples.push_back({info.trackIndex, info.position, info.size, info.decodeTime, info.compositionOffset,
                               info.formatCode});
        EXPECT_EQ(samples, c.samples);
    }
}

// A protected track of a plain movie without sample groups: every sample takes the track's
// defaults, and auxiliary information of one size lies after that of the earlier samples.
TEST(MP4BoxesTest, TheDefaultsOfAProtectedTrackKeyEverySample) {
    std::vector<uint8_t> key(16);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
    const std::vector<uint8_t> schm = Box("schm", Cat({Be32(0), Be32(FourCC("cenc")), Be32(0x10000)}));
    const std::vector<uint8_t> tenc = Box("tenc", Cat({Be32(0), {0, 0, 1, 8}, key}));
    const std::vector<uint8_t> sinf = Box("sinf", Cat({Box("frma", {'a', 'v', 'c', '1'}), schm, Box("schi", tenc)}));
    PlainTrack t;
    t.entries = {VisualEntry("encv", 1, Cat({sinf, Box("avcC", {1, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x00})}))};
    t.chunks = {1000};
    t.sizes = {4, 4, 4, 4};
    t.stts = {{4, 10}};
    t.stsc = {{1, 4, 1}};
    t.moreBoxes = Cat({Box("saiz", Cat({Be32(0), {16}, Be32(4)})), Box("saio", Cat({Be32(0), Be32(1), Be32(100)}))});
    Walked w(Cat({kType, Box("moov", t.Bytes())}));
    ASSERT_TRUE(w.parsed);
    std::vector<int64_t> positions;
    for (MP4SampleInfo info; w.box.NextSample(info);) {
        if (info.formatCode != kMP4H264) continue;
        SCOPED_TRACE(positions.size());
        EXPECT_EQ(info.ivSize, 8);
        ASSERT_EQ(info.keyIdLength, 16);
        EXPECT_EQ(std::vector<uint8_t>(info.keyId, info.keyId + 16), key);
        EXPECT_EQ(info.flags & 4, 4) << "encrypted";
        EXPECT_EQ(info.auxSize, 16);
        positions.push_back(info.auxPosition);
    }
    EXPECT_EQ(positions, (std::vector<int64_t>{100, 116, 132, 148}));
}
