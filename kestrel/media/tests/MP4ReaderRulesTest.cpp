// The progressive MP4 reader's rules on small files written box by box: which tracks it plays,
// how it orders and marks their samples, what it reports of their descriptions, and how the
// timed-text samples of a track become "onTextData".
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/mp4/MP4DataMessages.h"
#include "kestrel/media/mp4/MP4FileReader.h"
#include "kestrel/media/tests/MP4TestFiles.h"
#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"
#include "kestrel/net/rtmp/AMFValueReader.h"

namespace mp4rulestest {
namespace {

using namespace mp4test;

// An AudioSpecificConfig: object type, frequency index 4 (44100 Hz), two channels.
Bytes Asc(uint8_t objectType) { return {uint8_t(objectType << 3 | 4 >> 1), uint8_t((4 & 1) << 7 | 2 << 3)}; }

// Builds an mp4a track whose object type sits in the AudioSpecificConfig that Asc packs: type 2
// gives the bytes 0x12 0x10. The timescale equals the sampling rate and a sample lasts 1024 ticks,
// so the second one begins at 1024 / 44100 s, about 23 ms. Callers that need another entry, table
// or timescale overwrite the field in the returned spec.
TrackSpec Aac(uint8_t objectType, std::vector<uint32_t> sizes = {5, 6}) {
    TrackSpec t;
    t.entry = AudioEntry("mp4a", 2, 44100, Esds(Asc(objectType)));
    t.sizes = std::move(sizes);
    t.timescale = 44100;
    t.delta = 1024;
    return t;
}

// Writes a file's bytes into a memory store and parses them in the constructor. The outcome is
// kept rather than asserted, because several tests expect a file to fail; a test that goes on to
// use the tables or records asserts parsed() first.
class Opened {
public:
    explicit Opened(const Bytes& file) : bytes_(file) {
        store_.Write(bytes_.data(), uint32_t(bytes_.size()));
        int64_t at = 0;
        // Writing comes before parsing on the same store, so the position is put back to byte 0
        // for Parse to begin at the first box.
        store_.Seek(0, kSeekFromStart, &at);
        // The null second argument means that no closing flag is watched; ClosingStopsInsideATable
        // calls Parse itself to pass one.
        parsed_ = reader.Parse(&store_, nullptr, int64_t(bytes_.size()));
    }
    bool parsed() const { return parsed_; }
    // Drains the reader through NextSample, in the order the reader delivers. The size is tested
    // before the call, so at most 1000 records are taken; the test with 16 million samples counts
    // on getting exactly 1000 back.
    std::vector<MP4SampleRecord> Records() {
        std::vector<MP4SampleRecord> out;
        MP4SampleRecord r;
        while (out.size() < 1000 && reader.NextSample(&r)) out.push_back(r);
        return out;
    }
    // Builds the "onMetaData" body and decodes it again, so tests look at values instead of bytes.
    // The AMF3 form has one byte in front, which is skipped; what follows is read with ReadAmf0 in
    // both forms. The message name is read first just to get past it. Callers keep the returned
    // value in a variable while they use pointers that its Get hands out.
    AMFValue MetaData(bool amf3) {
        MetadataMessageWriter w(&reader, amf3);
        const std::vector<uint8_t> body = BuildOnMetaData(w);
        AMFByteStream in(body.data() + (amf3 ? 1 : 0), body.size() - (amf3 ? 1 : 0));
        AMFValueReader values(in);
        AMFValue name, properties;
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(values.ReadAmf0(&name) && values.ReadAmf0(&properties));
        return properties;
    }
    MP4FileReader reader;

private:
    Bytes bytes_;
    MemoryDataStore store_;
    bool parsed_ = false;
};

TEST(MP4ReaderRules, AnAvcConfigurationOfAnotherVersionFailsTheFile) {
    TrackSpec t = Avc();
    // The first argument of AvcC is the configuration's version, here 2 where the other tests use
    // 1.
    t.entry = VisualEntry("avc1", 64, 48, AvcC(2));
    Opened f(Movie({t}));
    EXPECT_FALSE(f.parsed());
    // A false result from Parse does not tell a bad file from a closed reader: a closed one leaves
    // Failed() false, as ClosingStopsInsideATable checks.
    EXPECT_TRUE(f.reader.Failed());
}

TEST(MP4ReaderRules, AudioOfAnotherObjectTypeIsNotPlayedAndTheNextTrackIs) {
    // Tracks 1 and 2 are equally playable, so the choice between them shows that order decides,
    // while track 0 shows that a track of object type 29 does not use up the audio choice.
    Opened f(Movie({Aac(29), Aac(2), Aac(2)}));
    ASSERT_TRUE(f.parsed());
    EXPECT_FALSE(f.reader.IsSelected(0));
    EXPECT_TRUE(f.reader.IsSelected(1));
    EXPECT_FALSE(f.reader.IsSelected(2)) << "the first playable audio track wins";
    EXPECT_EQ(1, f.reader.AudioTrack());
    EXPECT_EQ(10, f.reader.AudioKind());
    for (const MP4SampleRecord& r : f.Records()) EXPECT_EQ(1u, r.track);
}

// Audio entries of other codes than .mp3 and mp4a are passed over: an AAC configuration inside
// one must not take the audio track from the mp4a track that follows.
TEST(MP4ReaderRules, OnlyMp3AndMp4aEntriesAreAudio) {
    for (const char* format : {"aac ", "enca", "ac-3"}) {
        SCOPED_TRACE(format);
        TrackSpec other = Aac(2);
        // The configuration is the same as in the playable track behind it, so nothing but the
        // entry's four-character code can make the reader pass this track over.
        other.entry = AudioEntry(format, 2, 44100, Esds(Asc(2)));
        Opened f(Movie({other, Aac(2)}));
        ASSERT_TRUE(f.parsed());
        EXPECT_FALSE(f.reader.IsSelected(0));
        EXPECT_TRUE(f.reader.IsSelected(1));
        EXPECT_EQ(1, f.reader.AudioTrack());
        EXPECT_EQ(10, f.reader.AudioKind());
        for (const MP4SampleRecord& r : f.Records()) EXPECT_EQ(1u, r.track);
    }
}

TEST(MP4ReaderRules, AnExplicitSamplingFrequencyIsRead) {
    TrackSpec t = Aac(2);
    // Object type 2, index 15, then 48000 in 24 bits, then channel configuration 1.
    const uint32_t rate = 48000;
    // Five bytes hold 40 bits: 5 of object type from bit 35, 4 of index from bit 31, 24 of rate
    // from bit 7 and 4 of channels from bit 3, with the lowest 3 left zero. For 48000 (0xBB80) the
    // bytes are 17 80 5D C0 08.
    const uint64_t bits = uint64_t(2) << 35 | uint64_t(15) << 31 | uint64_t(rate) << 7 | uint64_t(1) << 3;
    // The entry itself says two channels at 44100 Hz while its configuration says one at 48000 Hz.
    // The values expected below therefore show that the configuration wins over the entry.
    t.entry = AudioEntry(
        "mp4a", 2, 44100,
        Esds({uint8_t(bits >> 32), uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)}));
    Opened f(Movie({t}));
    ASSERT_TRUE(f.parsed());
    const AMFValue meta = f.MetaData(false);
    EXPECT_EQ(48000, meta.Get("audiosamplerate")->number);
    EXPECT_EQ(1, meta.Get("audiochannels")->number);
}

TEST(MP4ReaderRules, SamplesOfALaterAudioDescriptionGetItsConfiguration) {
    TrackSpec t = Aac(2, {4, 4});
    t.entry = Cat({AudioEntry("mp4a", 2, 44100, Esds(Asc(2))), AudioEntry("mp4a", 2, 44100, Esds(Asc(5)))});
    t.entryCount = 2;
    // After the count of 1 comes one run: from chunk 1 on, 2 samples to a chunk, using description
    // 2. Both samples thus belong to the second entry, whose object type is 5.
    t.stsc = FullBox("stsc", 0, Cat({U32(1), U32(1), U32(2), U32(2)}));
    const Bytes file = Movie({t});
    Opened f(file);
    ASSERT_TRUE(f.parsed());
    const std::vector<MP4SampleRecord> records = f.Records();
    // One configuration record comes before the two samples; unlike an AVC track, the audio track
    // has no end record.
    ASSERT_EQ(3u, records.size());
    ASSERT_EQ(kMP4KindAacConfig, records[0].kind);
    ASSERT_EQ(2u, records[0].size);
    // Checked before the iterators below are formed from the offset, which would otherwise be able
    // to point past the end of the file's bytes.
    ASSERT_LE(records[0].offset + 2, file.size());
    // A configuration record carries no bytes of its own: its offset and size point at the
    // configuration inside the sample description. Asc(5) is 2A 10 and Asc(2) is 12 10, so the
    // first byte tells which description was used.
    EXPECT_EQ(Asc(5), Bytes(file.begin() + long(records[0].offset), file.begin() + long(records[0].offset) + 2));
}

TEST(MP4ReaderRules, AvcConfigurationBehindAnotherChildBoxIsFound) {
    TrackSpec t = Avc();
    // The 'pasp' box comes first among the entry's children, so the reader has to walk over it by
    // its size to reach the configuration with profile 77 and level 31.
    t.entry = VisualEntry("avc1", 64, 48, Cat({Box("pasp", Cat({U32(1), U32(1)})), AvcC(1, 77, 31)}));
    Opened f(Movie({t}));
    ASSERT_TRUE(f.parsed());
    EXPECT_TRUE(f.reader.HasAVC());
    EXPECT_EQ(77, f.reader.AvcProfile(0));
    EXPECT_EQ(31, f.reader.AvcLevel(0));
}

// Only VP6 and AVC entries make a track the video track: an HEVC or avc3 track after an AVC one
// leaves the AVC track the video track, whose profile and level are reported, and is no video
// track of the matrices either.
TEST(MP4ReaderRules, OnlyVp6AndAvcEntriesMakeTheVideoTrack) {
    for (const char* other : {"hvc1", "hev1", "avc3"}) {
        SCOPED_TRACE(other);
        TrackSpec avc = Avc(), later = Avc();
        avc.entry = VisualEntry("avc1", 64, 48, AvcC(1, 77, 31));
        // Size, profile and level all differ from the first track's, so that 77 and 31 in the
        // metadata can have come from track 0 alone.
        later.entry = VisualEntry(other, 96, 64, AvcC(1, 100, 40));
        Opened f(Movie({avc, later}));
        ASSERT_TRUE(f.parsed());
        EXPECT_EQ(0, f.reader.VideoTrack());
        EXPECT_TRUE(f.reader.IsSelected(0));
        EXPECT_FALSE(f.reader.IsSelected(1));
        const AMFValue meta = f.MetaData(true);
        EXPECT_EQ(77, meta.Get("avcprofile")->number);
        EXPECT_EQ(31, meta.Get("avclevel")->number);
        const AMFValue* matrices = meta.Get("trackHeaderBoxMatrix");
        ASSERT_NE(matrices, nullptr);
        EXPECT_EQ(1u, matrices->elements.size());
    }
}

TEST(MP4ReaderRules, AvcRecordsFrameTheSamples) {
    Opened f(Movie({Avc()}));
    ASSERT_TRUE(f.parsed());
    const std::vector<MP4SampleRecord> r = f.Records();
    // Three frames lie between a configuration record and an end record, and SampleCount()
    // includes those two as well.
    ASSERT_EQ(5u, r.size());
    EXPECT_EQ(f.reader.SampleCount(), r.size());
    EXPECT_EQ(kMP4KindAvcConfig, r[0].kind);
    // Without a sync-sample table only the first frame is a key frame.
    EXPECT_EQ(kMP4FrameKey, r[1].frameType);
    EXPECT_EQ(kMP4FrameUnmarked, r[2].frameType);
    EXPECT_EQ(kMP4FrameUnmarked, r[3].frameType);
    EXPECT_EQ(kMP4KindAvcEnd, r[4].kind);
    EXPECT_EQ(3000, r[4].time);
    // Offsets are positions in the file: the second frame begins right behind the first, which is
    // 10 bytes long.
    EXPECT_EQ(r[1].offset + 10, r[2].offset);
}

TEST(MP4ReaderRules, EqualTimesAlternateByTrackIndex) {
    TrackSpec a = Aac(2, {4, 4}), b = Avc({3, 3});
    // With the same timescale and duration both tracks have samples at exactly 0 and 40 ms, so
    // time alone cannot order them and the lower track index must go first each time.
    a.timescale = b.timescale = 1000;
    a.delta = b.delta = 40;
    Opened f(Movie({a, b}));
    ASSERT_TRUE(f.parsed());
    std::vector<std::pair<uint8_t, int32_t>> order;
    for (const MP4SampleRecord& r : f.Records())
        if (r.kind == kMP4KindAac || r.kind == kMP4KindAvc) order.push_back({r.track, r.time});
    const std::vector<std::pair<uint8_t, int32_t>> expected = {{0, 0}, {1, 0}, {0, 40}, {1, 40}};
    EXPECT_EQ(expected, order);
}

TEST(MP4ReaderRules, AudioSyncSamplesAreMarkedAsOtherFrames) {
    TrackSpec a = Aac(2, {4, 4, 4});
    // The table counts samples from 1, so this marks the first and the third of the three. A
    // listed audio sample becomes kMP4FrameOther, where a listed video sample becomes
    // kMP4FrameKey.
    a.tables = Stss({1, 3});
    Opened f(Movie({a}));
    ASSERT_TRUE(f.parsed());
    std::vector<uint8_t> types;
    for (const MP4SampleRecord& r : f.Records())
        if (r.kind == kMP4KindAac) types.push_back(r.frameType);
    EXPECT_EQ((std::vector<uint8_t>{kMP4FrameOther, kMP4FrameUnmarked, kMP4FrameOther}), types);
}

TEST(MP4ReaderRules, AnEmptySyncTableLeavesTheTrackCompleteAndOneWithoutSizesIsNot) {
    TrackSpec withEmptySync = Avc(), withoutSizes = Aac(2);
    // A sync-sample table that is there but has no entries, which is not the same as having no
    // table.
    withEmptySync.tables = Stss({});
    withoutSizes.withoutSizes = true;
    Opened f(Movie({withEmptySync, withoutSizes}));
    ASSERT_TRUE(f.parsed());
    EXPECT_TRUE(f.reader.IsComplete(0));
    EXPECT_FALSE(f.reader.IsComplete(1));
    // The incomplete track does not fail the file; it just contributes no records, not even its
    // configuration.
    for (const MP4SampleRecord& r : f.Records()) EXPECT_EQ(0u, r.track);
}

TEST(MP4ReaderRules, RepeatedFirstChunksUseTheLastRun) {
    TrackSpec t = Avc({5, 6});
    // Two runs that both begin at chunk 1: the second (2 samples) holds.
    t.stsc = FullBox("stsc", 0, Cat({U32(2), U32(1), U32(7), U32(1), U32(1), U32(2), U32(1)}));
    Opened f(Movie({t}));
    ASSERT_TRUE(f.parsed());
    size_t frames = 0;
    for (const MP4SampleRecord& r : f.Records()) frames += r.kind == kMP4KindAvc;
    EXPECT_EQ(2u, frames);
}

TEST(MP4ReaderRules, AFewBytesMayCountMillionsOfSamplesUpToTheLimit) {
    struct Case {
        uint32_t perTrack;
        bool parsed;
        uint64_t count;  // with the AVC and AAC configuration and end records
    };
    // Two tracks of 8,000,000 samples and three extra records make 16,000,003, which is accepted;
    // two of 9,000,000 make 18,000,000, which is refused. The limit lies somewhere between the
    // two.
    for (const Case& c : {Case{8000000, true, 16000003}, Case{9000000, false, 0}}) {
        SCOPED_TRACE(c.perTrack);
        const Bytes file = Movie({OfUniformSamples(Avc(), c.perTrack), OfUniformSamples(Aac(2), c.perTrack)});
        // Shows that the sample count comes from a few table fields and not from the size of the
        // file, so a check against the file's length could not hold it down.
        ASSERT_LT(file.size(), 2048u);
        Opened f(file);
        EXPECT_EQ(c.parsed, f.parsed());
        EXPECT_EQ(!c.parsed, f.reader.Failed());
        if (!c.parsed) continue;
        EXPECT_EQ(c.count, f.reader.SampleCount());
        const std::vector<MP4SampleRecord> records = f.Records();
        // This is the cap in Records(), not the number of samples in the file.
        ASSERT_EQ(1000u, records.size());
        EXPECT_EQ(kMP4KindAvcConfig, records[0].kind);
    }
}

// A store that raises the caller's closing flag once a read has passed `at`, and counts what is
// read after that.
class ClosingStore : public MemoryDataStore {
public:
    ClosingStore(const Bytes& file, int64_t at) : at_(at) {
        Write(file.data(), uint32_t(file.size()));
        int64_t p = 0;
        Seek(0, kSeekFromStart, &p);
    }
    // The flag goes up after the read that passes at_, so that read is not counted and every later
    // one is. Once the flag is up, count is dereferenced and must not be null.
    bool Read(void* buffer, uint32_t length, uint32_t* count) override {
        const bool ok = MemoryDataStore::Read(buffer, length, count);
        int64_t p = 0;
        if (closing) readAfterClosing += *count;
        else if (Tell(&p) && p > at_) closing = 1;
        return ok;
    }
    // Volatile because Parse is given its address and has to notice the value changing while it
    // runs.
    volatile uint8_t closing = 0;
    uint64_t readAfterClosing = 0;

private:
    int64_t at_;
};

// The closing flag is checked at every table entry: a closing reader stops inside a large table
// rather than reading it to its end.
TEST(MP4ReaderRules, ClosingStopsInsideATable) {
    TrackSpec t = Avc();
    // The entry count, then 100,000 entries of 8 bytes, each giving one sample an offset of 0:
    // 800,000 bytes of table.
    Bytes offsets = U32(100000);
    const Bytes entry = Cat({U32(1), U32(0)});
    for (uint32_t i = 0; i < 100000; ++i) offsets.insert(offsets.end(), entry.begin(), entry.end());
    t.tables = FullBox("ctts", 0, offsets);
    const Bytes file = Movie({t});
    int64_t ctts = 0;
    while (memcmp(&file[ctts + 4], "ctts", 4) != 0) ++ctts;
    // The loop stopped at the box's size field, four bytes ahead of its type. Taking off 16 bytes
    // for the header, the version and flags, and the count, 1000 bytes in is entry 123, well
    // inside the table.
    ClosingStore store(file, ctts + 1000);
    MP4FileReader reader;
    EXPECT_FALSE(reader.Parse(&store, &store.closing, int64_t(file.size())));
    // Being closed is not an error of the file, so Parse returns false without the reader counting
    // as failed.
    EXPECT_FALSE(reader.Failed());
    // Without this the next check would also hold if the flag had never been raised, since the
    // counter would still be 0.
    ASSERT_TRUE(store.closing);
    EXPECT_LT(store.readAfterClosing, 100000u) << "of an 800,000-byte table";
}

TEST(MP4ReaderRules, SeekPointsAreInWholeMilliseconds) {
    TrackSpec t = Avc({3, 3});
    t.timescale = 30000;
    // A sample lasts 1001 / 30000 s = 33.37 ms. The second seek point is therefore given as 0.033,
    // while the frame rate keeps its fraction at about 29.97.
    t.delta = 1001;
    t.tables = Stss({1, 2});
    Opened f(Movie({t}));
    ASSERT_TRUE(f.parsed());
    const AMFValue meta = f.MetaData(false);
    const AMFValue& points = *meta.Get("seekpoints");
    ASSERT_EQ(2u, points.elements.size());
    EXPECT_EQ(0, points.elements[0].Get("time")->number);
    EXPECT_DOUBLE_EQ(0.033, points.elements[1].Get("time")->number);
    EXPECT_NEAR(30000.0 / 1001, meta.Get("videoframerate")->number, 1e-9);
}

// A video track lists its seek points only with a sync-sample table, an empty one as an empty
// list; a track without one (every sample a sync sample) lists none.
TEST(MP4ReaderRules, SeekPointsComeFromTheSyncSampleTableOnly) {
    const struct {
        Bytes tables;
        bool listed;
        size_t points;
    } cases[] = {{Stss({}), true, 0}, {Stss({2}), true, 1}, {{}, false, 0}};
    for (const auto& c : cases) {
        TrackSpec t = Avc();
        t.tables = c.tables;
        Opened f(Movie({t}));
        ASSERT_TRUE(f.parsed());
        const AMFValue meta = f.MetaData(false);
        const AMFValue* points = meta.Get("seekpoints");
        // A missing property and an empty list mean different things here, so presence is checked
        // first and the number of points after it.
        ASSERT_EQ(c.listed, points != nullptr) << c.points;
        if (points) {
            EXPECT_TRUE(points->Is(AMFValue::Kind::kArray));
            EXPECT_EQ(c.points, points->elements.size());
        }
        // The frame rate is there either way.
        EXPECT_NE(meta.Get("videoframerate"), nullptr);
    }
}

// A string value of 65,535 bytes is a short string, one byte more a long one; a name is cut to
// 65,535 bytes.
TEST(MP4ReaderRules, StringsLongerThanAShortStringAreLongStrings) {
    const struct {
        size_t length;
        uint8_t marker;
        size_t header;
    } cases[] = {{65535, 0x02, 3}, {65536, 0x0C, 5}};
    for (const auto& c : cases) {
        // No reader is needed for writing plain strings and names, so null is passed.
        MetadataMessageWriter w(nullptr, false);
        w.StringValue(std::string(c.length, 'x'));
        w.Name(std::string(c.length, 'y'));
        const std::vector<uint8_t> body = w.Finish();
        // The string's header is a marker byte plus a length of 2 or 4 bytes, hence 3 or 5. Then
        // come the string, the name's 2-byte length with 65,535 bytes, and 3 closing bytes. For a
        // length of 65,536 that is 5 + 65536 + 2 + 65535 + 3 = 131,081.
        ASSERT_EQ(body.size(), c.header + c.length + 2 + 65535 + 3) << c.length;
        EXPECT_EQ(body[0], c.marker) << c.length;
        EXPECT_EQ(body[c.header + c.length], 0xFF) << "a name's length is cut to 65,535";
        EXPECT_EQ(body[c.header + c.length + 1], 0xFF);
    }
}

// Each seek point names the time and file offset of the sample it marks, as the records give
// them, also where the time-to-sample table is shorter than the samples it times.
TEST(MP4ReaderRules, SeekPointsLieWhereTheirSamplesAre) {
    struct Case {
        const char* name;
        Bytes stts;
    };
    // The tables time four samples. In the last case they begin at 0, 300, 1000 and 1700 ticks, so
    // the marked samples 1, 3 and 4 lie at 0, 1000 and 1700. In the second case the table runs out
    // after the first sample.
    const Case cases[] = {
        {"one entry for all", FullBox("stts", 0, Cat({U32(1), U32(4), U32(500)}))},
        {"one entry counting fewer samples", FullBox("stts", 0, Cat({U32(1), U32(1), U32(500)}))},
        {"two entries", FullBox("stts", 0, Cat({U32(2), U32(1), U32(300), U32(3), U32(700)}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four different sizes, so that a seek point taken from a neighbouring sample would show a
        // wrong offset.
        TrackSpec t = Avc({3, 5, 7, 9});
        t.stts = c.stts;
        t.tables = Stss({1, 3, 4});
        Opened f(Movie({t}));
        ASSERT_TRUE(f.parsed());
        // The expected values are collected from the records, not written down as constants: the
        // test holds the reader's sample sequence and its metadata against each other.
        std::vector<std::pair<double, double>> marked;
        for (const MP4SampleRecord& r : f.Records())
            if (r.kind == kMP4KindAvc && r.frameType == kMP4FrameKey) marked.push_back({r.time / 1000.0, double(r.offset)});
        const AMFValue meta = f.MetaData(false);
        const AMFValue& points = *meta.Get("seekpoints");
        // Both lengths are asserted before the loop indexes the two lists side by side.
        ASSERT_EQ(3u, marked.size());
        ASSERT_EQ(3u, points.elements.size());
        for (size_t i = 0; i < marked.size(); ++i) {
            EXPECT_EQ(marked[i].first, points.elements[i].Get("time")->number) << i;
            EXPECT_EQ(marked[i].second, points.elements[i].Get("offset")->number) << i;
        }
    }
}

TEST(MP4ReaderRules, ARotationMatrixTurnsTheDisplaySize) {
    // The first two columns of the matrix are 16.16 fixed point: 0x10000 is 1 and 0x8000 is one
    // half. In the quarter turn the height becomes 640 × 1 = 640, and the width comes out
    // negative: it is reported as -479 taken as an unsigned 32-bit number, 4294966817. In the
    // second case 40000 × 0.5 = 20000; read as a signed 16-bit number the width would have been
    // -25536.
    const struct {
        uint16_t width, height;
        std::vector<int32_t> matrix;
        double displayWidth, displayHeight;
    } cases[] = {
        {640, 480, {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000}, 4294967296.0 - 479, 640},
        // The entry's sizes are unsigned: 40000 pixels across at half width show 20000.
        {40000, 100, {0x8000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}, 20000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        TrackSpec t = Avc();
        t.entry = VisualEntry("avc1", c.width, c.height, AvcC());
        t.matrix = c.matrix;
        Opened f(Movie({t}));
        ASSERT_TRUE(f.parsed());
        const AMFValue meta = f.MetaData(false);
        EXPECT_EQ(c.displayWidth, meta.Get("width")->number);
        EXPECT_EQ(c.displayHeight, meta.Get("height")->number);
    }
}

TEST(MP4ReaderRules, AVisualEntryOfTwoFramesIsPassedOver) {
    TrackSpec t = Avc();
    t.entry = Cat({VisualEntry("avc1", 64, 48, AvcC(), 2), VisualEntry("avc1", 64, 48, AvcC(1, 88, 20))});
    // The loop below finds the type "stsd". Four bytes of type and four of version and flags lie
    // ahead of the 32-bit big-endian count, so its lowest byte is 11 bytes on from the start of
    // the type.
    Bytes file = Movie({t});
    // The description box counts two entries.
    for (size_t i = 0; i + 8 < file.size(); ++i)
        if (memcmp(&file[i], "stsd", 4) == 0) file[i + 11] = 2;
    Opened f(file);
    ASSERT_TRUE(f.parsed());
    // The entry of two frames still takes its place in the list, so description indexes keep their
    // meaning; the profile comes from the second entry.
    EXPECT_EQ(2u, f.reader.Track(0).entries.size());
    EXPECT_EQ(88, f.reader.AvcProfile(0));
}

TEST(MP4ReaderRules, AssetStringsAndCoverPicturesBecomeTags) {
    // 0x15C7 packs a language code as three 5-bit letters, each counted from 0x60: 5, 14 and 7 are
    // "eng". The code becomes part of the tag's name, "titl-eng".
    const Bytes title = FullBox("titl", 0, Cat({U16(0x15C7), Text("Kestrel"), Bytes{0}}));
    const auto data = [](uint32_t type, const Bytes& value) { return Box("data", Cat({U32(type), U32(0), value})); };
    // Two 'data' boxes inside one 'covr' make a list of two pictures, in file order.
    const Bytes ilst = Box("ilst", Cat({Box("covr", Cat({data(13, {0xFF, 0xD8}), data(13, {0xFF, 0xD9, 0})})),
                                        Box("trkn", data(0, {0, 0, 0, 3, 0, 9, 0, 0}))}));
    const Bytes udta = Box("udta", Cat({title, FullBox("meta", 0, ilst)}));
    Opened f(Movie({Avc()}, udta));
    ASSERT_TRUE(f.parsed());
    const AMFValue amf0 = f.MetaData(false);
    const AMFValue& tags = *amf0.Get("tags");
    EXPECT_EQ("Kestrel", tags.GetString("titl-eng"));
    EXPECT_EQ(0, tags.Get("covr")->number) << "no pictures without the newer format";
    ASSERT_EQ(2u, tags.Get("trkn")->elements.size());
    EXPECT_EQ(3, tags.Get("trkn")->elements[0].number);
    EXPECT_EQ(9, tags.Get("trkn")->elements[1].number);
    const AMFValue amf3 = f.MetaData(true);
    const AMFValue& covers = *amf3.Get("tags")->Get("covr");
    ASSERT_EQ(2u, covers.elements.size());
    EXPECT_EQ(std::string("\xFF\xD8", 2), covers.elements[0].text);
    // The length is given because the picture ends in a zero byte, which must survive and which a
    // plain C string would lose.
    EXPECT_EQ(std::string("\xFF\xD9\0", 3), covers.elements[1].text);
}

// Integer items are read four bytes at a time (a shorter last group too); the number pairs of
// 'trkn' and 'disk' need six bytes; 'purl' is text whatever its type says; an unknown type
// stores nothing.
TEST(MP4ReaderRules, ItemListValuesFollowTheirTypes) {
    const auto item = [](const char* name, uint32_t type, const Bytes& value) {
        return Box(name, Box("data", Cat({U32(type), U32(0), value})));
    };
    // Worked through: 'tmpo' has a single group of two bytes, 120; 'rate' has nine bytes, so
    // groups 1, 2 and the lone byte 7; 'trkn' has six bytes, a 32-bit 2 and a 16-bit 5; 'disk' has
    // five, so the groups 2 and 0.
    const Bytes ilst = Box("ilst", Cat({item("tmpo", 21, {0, 120}), item("cpil", 21, {1}),
                                        item("trkn", 0, {0, 0, 0, 2, 0, 5}), item("disk", 0, {0, 0, 0, 2, 0}),
                                        item("rate", 0, {0, 0, 0, 1, 0, 0, 0, 2, 7}), item("purl", 0, Text("x:y")),
                                        item("odd ", 7, {1, 2, 3})}));
    Opened f(Movie({Avc()}, Box("udta", FullBox("meta", 0, ilst))));
    ASSERT_TRUE(f.parsed());
    const AMFValue meta = f.MetaData(false);
    const AMFValue& tags = *meta.Get("tags");
    EXPECT_EQ(120, tags.Get("tmpo")->number);
    EXPECT_EQ(1, tags.Get("cpil")->number);
    const AMFValue* rate = tags.Get("rate");
    ASSERT_NE(nullptr, rate);
    ASSERT_EQ(3u, rate->elements.size());
    EXPECT_EQ(1, rate->elements[0].number);
    EXPECT_EQ(2, rate->elements[1].number);
    EXPECT_EQ(7, rate->elements[2].number);
    EXPECT_EQ("x:y", tags.GetString("purl"));
    EXPECT_EQ(nullptr, tags.Get("odd "));
    // Six bytes make the pair; five are read as integers.
    for (const auto& [name, values] : {std::pair{"trkn", std::vector<double>{2, 5}}, {"disk", {2, 0}}}) {
        SCOPED_TRACE(name);
        const AMFValue* v = tags.Get(name);
        ASSERT_NE(nullptr, v);
        ASSERT_EQ(values.size(), v->elements.size());
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], v->elements[i].number);
    }
}

// At most 256 tags are kept; the rest of the list is passed over.
TEST(MP4ReaderRules, TheTagListHoldsAtMost256Tags) {
    Bytes items;
    for (int i = 0; i < 300; ++i) items = Cat({items, Box("tmpo", Box("data", Cat({U32(21), U32(0), Bytes{1}})))});
    Opened f(Movie({Avc()}, Box("udta", FullBox("meta", 0, Box("ilst", items)))));
    ASSERT_TRUE(f.parsed());
    // The 300 items share one name and still fill the list one by one, so the limit counts
    // repeated names separately.
    EXPECT_EQ(256u, f.reader.Tables().metadata.size());
}

// Progressive-download hints: entries of eight bytes; a payload of another length is passed
// over, one without entries or a second box fails the file.
TEST(MP4ReaderRules, DownloadHintsHaveTheirRules) {
    const Bytes two = FullBox("pdin", 0, Cat({U32(1000), U32(3), U32(2000), U32(1)}));
    Opened f(Movie({Avc()}, two));
    ASSERT_TRUE(f.parsed());
    const AMFValue meta = f.MetaData(false);
    const AMFValue* hints = meta.Get("progressivedownloadinfo");
    ASSERT_NE(nullptr, hints);
    ASSERT_EQ(2u, hints->elements.size());
    EXPECT_EQ(2000, hints->elements[1].Get("rate")->number);
    EXPECT_EQ(1, hints->elements[1].Get("initialdelay")->number);
    // Ten bytes of payload are no multiple of eight. The box is dropped as a whole, including the
    // complete entry at its start, and the file still parses.
    Opened uneven(Movie({Avc()}, FullBox("pdin", 0, Cat({U32(1000), U32(3), U16(0)}))));
    ASSERT_TRUE(uneven.parsed());
    EXPECT_TRUE(uneven.reader.Tables().downloadRates.empty());
    EXPECT_TRUE(Opened(Movie({Avc()}, FullBox("pdin", 0, {}))).reader.Failed());
    EXPECT_TRUE(Opened(Movie({Avc()}, Cat({two, two}))).reader.Failed());
}

// The spherical-video box describes the last track read, up to the first NUL of its text; other
// 'uuid' boxes are passed over, and one before any track fails the file.
TEST(MP4ReaderRules, TheSphericalVideoBoxDescribesTheLastTrack) {
    const Bytes id = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93, 0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};
    // After the 16-byte identifier comes the text; the bytes behind the NUL must not turn up in
    // the result.
    const Bytes spherical = Box("uuid", Cat({id, Text("<rdf:Spherical/>"), Bytes{0}, Text("tail")}));
    // Movie's second argument is placed behind the track and its third, used in the last check,
    // ahead of it. XmpBox supplies another 'uuid' box, which must neither be taken for the
    // description nor stop the search.
    Opened f(Movie({Avc()}, Cat({mp4test::XmpBox("<x/>"), spherical})));
    ASSERT_TRUE(f.parsed());
    EXPECT_EQ("<rdf:Spherical/>", f.reader.Track(0).sphericalInfo);
    const AMFValue meta = f.MetaData(true);
    const AMFValue* info = meta.Get("sphericalVideoInfo");
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(1u, info->elements.size());
    EXPECT_EQ("<rdf:Spherical/>", info->elements[0].text);
    // The property belongs to the AMF3 form of the message alone.
    EXPECT_EQ(nullptr, f.MetaData(false).Get("sphericalVideoInfo"));
    EXPECT_TRUE(Opened(Movie({Avc()}, {}, spherical)).reader.Failed());
}

TEST(MP4ReaderRules, AChapterListBeforeTheFirstTrackFailsTheFile) {
    // One chapter: a count of 1, a 64-bit start time of 0, a title length of 3 and the title.
    const Bytes chapters = Box("udta", FullBox("chpl", 0, Cat({Bytes{1}, U64(0), Bytes{3}, Text("One")})));
    Opened before(Movie({Avc()}, {}, chapters));
    EXPECT_TRUE(before.reader.Failed());
    Opened after(Movie({Avc()}, chapters));
    ASSERT_TRUE(after.parsed());
    const AMFValue meta = after.MetaData(false);
    ASSERT_EQ(1u, meta.Get("chapters")->elements.size());
    EXPECT_EQ("One", meta.Get("chapters")->elements[0].GetString("title"));
}

TEST(MP4ReaderRules, TextDescriptionsAreReported) {
    TrackSpec t;
    t.entry = TextEntry();
    t.sizes = {2};
    Opened f(Movie({t}));
    ASSERT_TRUE(f.parsed());
    EXPECT_TRUE(f.reader.HasText());
    const AMFValue meta = f.MetaData(false);
    const AMFValue& d = meta.Get("trackinfo")->elements[0].Get("sampledescription")->elements[0];
    EXPECT_EQ("tx3g", d.GetString("sampletype"));
    EXPECT_EQ(0x20000000, d.Get("displayflags")->number);
    // The justification byte is reported unsigned: 255, where a signed reading would give -1.
    EXPECT_EQ(255, d.Get("verticaljustification")->number);
    EXPECT_EQ(400, d.Get("defaulttextbox")->Get("right")->number);
    EXPECT_EQ(18, d.Get("defaultstyle")->Get("fontsize")->number);
    EXPECT_EQ("Serif", d.Get("fonttable")->elements[0].GetString("fontname"));
    EXPECT_EQ("eng", meta.Get("trackinfo")->elements[0].GetString("language"));
}

TEST(MP4ReaderRules, AQuickTimeTextDescriptionReportsTheDefaultLayout) {
    TrackSpec t;
    // Six reserved bytes and a data reference index come first, then 40 filler bytes where the
    // layout would be. If they were read as a layout, the display flags would come out as
    // 0x55555555 instead of 0.
    t.entry = Box("text", Cat({Bytes(6, 0), U16(1), Bytes(40, 0x55)}));
    t.sizes = {2};
    Opened f(Movie({t}));
    ASSERT_TRUE(f.parsed());
    const AMFValue meta = f.MetaData(false);
    const AMFValue& d = meta.Get("trackinfo")->elements[0].Get("sampledescription")->elements[0];
    EXPECT_EQ("text", d.GetString("sampletype"));
    ASSERT_NE(nullptr, d.Get("displayflags"));
    EXPECT_EQ(0, d.Get("displayflags")->number);
    ASSERT_NE(nullptr, d.Get("defaultstyle"));
    EXPECT_EQ(0, d.Get("defaultstyle")->Get("fontsize")->number);
    EXPECT_EQ(nullptr, d.Get("fonttable"));
}

// A timed-text sample and what it should become. When accepted is false, the expected properties
// and text are not looked at.
struct TextCase {
    const char* name;
    Bytes sample;
    bool accepted;
    std::vector<std::string> properties;  // after "trackid" and "text"
    std::string text;
};

class TimedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TimedText, SampleBecomesOnTextData) {
    TrackSpec t;
    t.entry = TextEntry();
    t.sizes = {2};
    // The movie supplies the text track's description and the movie timescale of 600; the sample
    // under test is not in the file but goes straight to BuildOnTextData. Karaoke times are
    // divided by that timescale: 900 / 600 = 1.5 s.
    Opened f(Movie({t}, {}, {}, 600));
    ASSERT_TRUE(f.parsed());
    const TextCase& c = GetParam();
    MetadataMessageWriter w(&f.reader, false);
    const auto body = BuildOnTextData(w, 0, c.sample.data(), int64_t(c.sample.size()));
    ASSERT_EQ(c.accepted, body.has_value());
    // A rejected sample gives no body, so nothing is left to decode; the assertion above has
    // already matched this with the case.
    if (!body) return;
    AMFByteStream in(body->data(), body->size());
    AMFValueReader values(in);
    AMFValue name, p;
    ASSERT_TRUE(values.ReadAmf0(&name) && values.ReadAmf0(&p));
    EXPECT_EQ("onTextData", name.text);
    std::vector<std::string> names;
    for (const auto& m : p.members) names.push_back(m.first);
    std::vector<std::string> expected = {"trackid", "text"};
    expected.insert(expected.end(), c.properties.begin(), c.properties.end());
    // Compares names in order, so a property that is missing, extra or out of place fails the
    // case.
    EXPECT_EQ(expected, names);
    EXPECT_EQ(c.text, p.GetString("text"));
    if (const AMFValue* style = p.Get("style")) {
        ASSERT_EQ(1u, style->elements.size());
        EXPECT_EQ(0x11223344, style->elements[0].Get("textcolor")->number);
    }
    if (const AMFValue* k = p.Get("karaoke")) {
        EXPECT_EQ(1.5, k->Get("starttime")->number);  // 900 / the movie's 600
        EXPECT_TRUE(k->Get("highlight")->elements.empty());
    }
}

// The common start of most cases: a 16-bit byte count and the text, with the boxes to follow. A
// count larger than the sample is no error: 9 with three bytes present gives "Hel". Text that
// begins with FE FF is UTF-16, the mark being part of the count, and is turned into UTF-8: 00 E9
// becomes C3 A9.
const Bytes kHi = Cat({U16(2), Text("Hi")});

// Boxes are held to stricter rules than the text. A style record takes 12 bytes, so a count of 2
// with 8 bytes present rejects the sample, as do a box size of 4, below its own 8-byte header, and
// a link of 9 bytes with 2 present. Two zero bytes at the end, too few for a header, merely end
// the boxes, and an unknown box is stepped over so that the 'twrp' behind it still counts.
INSTANTIATE_TEST_SUITE_P(
    Samples, TimedText,
    ::testing::Values(
        TextCase{"OnlyTheLength", {0, 0}, true, {}, ""},
        TextCase{"StyleEndingTheSample",
                 Cat({kHi, Box("styl", Cat({U16(1), U16(0), U16(2), U16(1), Bytes{1, 12}, U32(0x11223344)}))}),
                 true,
                 {"style"},
                 "Hi"},
        TextCase{"StyleRecordCut",
                 Cat({kHi, Box("styl", Cat({U16(2), U16(0), U16(2), U16(1), Bytes{1, 12}}))}),
                 false,
                 {},
                 ""},
        TextCase{"ZeroBytesEndTheBoxes", Cat({kHi, Box("blnk", Cat({U16(0), U16(1)})), U16(0)}), true, {"blink"}, "Hi"},
        TextCase{"KaraokeWithoutEntries", Cat({kHi, Box("krok", Cat({U32(900), U16(0)}))}), true, {"karaoke"}, "Hi"},
        TextCase{"UnknownBoxSkipped", Cat({kHi, Box("xxxx", {1, 2, 3}), Box("twrp", {1})}), true, {"wrapflag"}, "Hi"},
        TextCase{"BoxSizeBelowItsHeader", Cat({kHi, U32(4), Text("hlit")}), false, {}, ""},
        TextCase{"HyperlinkRunningPastTheSample",
                 Cat({kHi, Box("href", Cat({U16(0), U16(2), Bytes{9}, Text("ab")}))}),
                 false,
                 {},
                 ""},
        TextCase{"Utf16Text", Cat({U16(6), Bytes{0xFE, 0xFF, 0, 'O', 0x00, 0xE9}}), true, {}, "O\xC3\xA9"},
        TextCase{"TextCutByTheSample", Cat({U16(9), Text("Hel")}), true, {}, "Hel"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mp4rulestest
