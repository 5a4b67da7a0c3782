// The progressive MP4 reader on files that ffmpeg and x264 make from their own test pictures and
// tones (moov first or last, with and without edit lists, baseline, main with slices and high
// with B-frames, a timed-text track from ffmpeg's mov_text encoder): every sample it yields matches what ffprobe reports for the same file
// (position, size, decode time, composition offset, key frames), the configuration records point
// at the codec configurations, the movie box is found only once it has arrived whole, and
// damaged movie boxes end in a refusal, never in a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/mp4/MP4DataMessages.h"
#include "kestrel/media/mp4/MP4FileReader.h"
#include "kestrel/media/mp4/XMPScanner.h"
#include "kestrel/media/tests/MP4TestFiles.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"
#include "kestrel/net/rtmp/AMFValueReader.h"

namespace mp4readertest {
namespace {

using videotest::ReadFile;
using videotest::Shell;

std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::vector<std::string> Split(const std::string& line, char by) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, by)) fields.push_back(field);
    return fields;
}

struct Packet {
    int64_t pts = 0, dts = 0;
    uint64_t size = 0, pos = 0;
    bool key = false;
};

// ffprobe's packets of each stream, with times in the stream's own units (edit lists ignored,
// as the player's reader ignores them), and each stream's time scale.
struct Probe {
    std::map<int, std::vector<Packet>> packets;
    std::map<int, int64_t> timescale;
};

Probe RunFfprobe(const std::string& file) {
    Probe probe;
    for (const std::string& line :
         Split(Capture("ffprobe -v error -show_entries stream=index,time_base -of csv=p=0 '" + file + "'"), '\n')) {
        const std::vector<std::string> f = Split(line, ',');
        if (f.size() == 2 && f[1].rfind("1/", 0) == 0) probe.timescale[std::stoi(f[0])] = std::stoll(f[1].substr(2));
    }
    for (const std::string& line :
         Split(Capture("ffprobe -v error -ignore_editlist 1 -show_entries packet=stream_index,pts,dts,size,pos,flags "
                       "-of csv=p=0 '" +
                       file + "'"),
               '\n')) {
        const std::vector<std::string> f = Split(line, ',');
        if (f.size() < 6) continue;
        Packet p;
        p.pts = std::stoll(f[1]);
        p.dts = std::stoll(f[2]);
        p.size = std::stoull(f[3]);
        p.pos = std::stoull(f[4]);
        p.key = f[5].find('K') != std::string::npos;
        probe.packets[std::stoi(f[0])].push_back(p);
    }
    return probe;
}

int32_t Ms(int64_t t, int64_t timescale) {
    return static_cast<int32_t>(std::nearbyint(static_cast<double>(t) / static_cast<double>(timescale) * 1000.0));
}

std::unique_ptr<MemoryDataStore> Store(const std::vector<uint8_t>& bytes, size_t length) {
    auto store = std::make_unique<MemoryDataStore>();
    if (length) store->Write(bytes.data(), static_cast<uint32_t>(length));
    int64_t at = 0;
    store->Seek(0, kSeekFromStart, &at);
    return store;
}

// Offset of the first top-level box of the type, or -1.
int64_t TopLevelBox(const std::vector<uint8_t>& file, const char* type) {
    size_t at = 0;
    while (at + 8 <= file.size()) {
        const uint64_t size =
            uint64_t(file[at]) << 24 | uint64_t(file[at + 1]) << 16 | uint64_t(file[at + 2]) << 8 | file[at + 3];
        if (memcmp(&file[at + 4], type, 4) == 0) return static_cast<int64_t>(at);
        if (size < 8) return -1;
        at += size;
    }
    return -1;
}

std::vector<MP4SampleRecord> AllRecords(MP4FileReader& reader, size_t limit) {
    std::vector<MP4SampleRecord> records;
    MP4SampleRecord r;
    while (records.size() < limit && reader.NextSample(&r)) records.push_back(r);
    return records;
}

// The body's handler name and its properties.
struct Message {
    std::string handler;
    AMFValue properties;
};

bool ReadMessage(const std::vector<uint8_t>& body, bool amf3, Message* out) {
    const size_t skip = amf3 ? 1 : 0;
    if (body.size() < skip || (amf3 && body[0] != 0)) return false;
    AMFByteStream in(body.data() + skip, body.size() - skip);
    AMFValueReader reader(in);
    AMFValue name;
    if (!reader.ReadAmf0(&name) || !name.IsString()) return false;
    out->handler = name.text;
    return reader.ReadAmf0(&out->properties) && in.AtEnd();
}

std::vector<std::string> Names(const AMFValue& v) {
    std::vector<std::string> names;
    for (const AMFValue::Member& m : v.members) names.push_back(m.first);
    return names;
}

// The H.264 track's encoding unless a case gives its own: B-frames, so that composition offsets
// are written.
constexpr const char* kHighWithBFrames = "-profile:v high -bf 2";

// A movie with an H.264 track encoded as given, an AAC track and a timed-text track, muxed with
// the given options.
bool MakeMovie(const kestrel::testing::ScratchFolder& dir, const std::string& out, const std::string& muxOptions,
               const std::string& videoOptions = kHighWithBFrames) {
    const std::string srt = dir / "cues.srt";
    FILE* f = fopen(srt.c_str(), "w");
    if (!f) return false;
    fputs("1\n00:00:00,100 --> 00:00:00,600\nHello <b>bold</b> world\n\n2\n00:00:00,700 --> 00:00:01,200\nSecond\n", f);
    fclose(f);
    return Shell(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -i '" +
        srt + "' -t 2 -map 0:v -map 1:a -map 2:s -c:v libx264 " + videoOptions +
        " -g 12 -c:a aac -b:a 64k "
        "-c:s mov_text -metadata title=Kestrel -metadata:s:a:0 language=eng " +
        muxOptions + " '" + out + "'");
}

struct MuxCase {
    const char* name;
    const char* options;
    bool moovFirst;
    // A version 1 composition table: ffprobe moves its decode times back by the most negative
    // offset, so that no picture shows before it is decoded; what is shown when stays.
    bool signedOffsets = false;
    const char* video = kHighWithBFrames;
    int profile = 100;  // the profile the configuration record names
    bool compositionTable = true;
};

// Each case muxes its own movie in its own folder.
class MP4AgainstFfprobe : public ::testing::TestWithParam<MuxCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.made());
        file = dir / "movie.mp4";
        ASSERT_TRUE(MakeMovie(dir, file, GetParam().options, GetParam().video));
        bytes = ReadFile(file);
        moov = TopLevelBox(bytes, "moov");
        ASSERT_GT(moov, 0);
    }
    kestrel::testing::ScratchFolder dir;
    std::string file;
    std::vector<uint8_t> bytes;
    int64_t moov = -1;
};

TEST_P(MP4AgainstFfprobe, SamplesMatchFfprobesPackets) {
    EXPECT_EQ(GetParam().moovFirst, moov < TopLevelBox(bytes, "mdat"));

    auto store = Store(bytes, bytes.size());
    MP4FileReader reader;
    ASSERT_TRUE(reader.Parse(store.get(), nullptr, static_cast<int64_t>(bytes.size())));
    EXPECT_EQ(moov + 8, reader.MoovPosition());
    ASSERT_EQ(3u, reader.TrackCount());
    EXPECT_TRUE(reader.HasAVC());
    EXPECT_TRUE(reader.HasText());
    EXPECT_EQ(10, reader.AudioKind());
    EXPECT_EQ(GetParam().profile, reader.AvcProfile(0));
    // Only a stream with B-frames has a composition table; without one every offset is zero.
    const char ctts[] = "ctts";
    const bool hasCtts = std::search(bytes.begin() + moov, bytes.end(), ctts, ctts + 4) != bytes.end();
    EXPECT_EQ(GetParam().compositionTable, hasCtts);

    const std::vector<MP4SampleRecord> records = AllRecords(reader, 100000);
    EXPECT_EQ(reader.SampleCount(), records.size());
    const Probe probe = RunFfprobe(file);
    ASSERT_EQ(3u, probe.packets.size());

    std::map<int, std::vector<MP4SampleRecord>> byTrack;
    int32_t lastTime = INT32_MIN;
    for (const MP4SampleRecord& r : records) {
        // One decode-time order over all tracks (the end of the AVC sequence comes last, at
        // that track's own end).
        if (r.kind != kMP4KindAvcEnd) EXPECT_GE(r.time, lastTime);
        lastTime = r.time;
        if (r.kind == kMP4KindAvcConfig) {
            ASSERT_LT(r.offset + 4, bytes.size());
            EXPECT_EQ(1, bytes[r.offset]);  // configurationVersion
            EXPECT_EQ(GetParam().profile, bytes[r.offset + 1]);
            EXPECT_EQ(0u, r.track);
            EXPECT_TRUE(byTrack[0].empty()) << "before the track's first sample";
        } else if (r.kind == kMP4KindAacConfig) {
            ASSERT_GE(r.size, 2u);
            EXPECT_EQ(2, bytes[r.offset] >> 3);  // low complexity
            EXPECT_TRUE(byTrack[1].empty());
        } else if (r.kind != kMP4KindAvcEnd) {
            byTrack[r.track].push_back(r);
        }
    }
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(kMP4KindAvcEnd, records.back().kind);

    const MP4SampleKind kinds[3] = {kMP4KindAvc, kMP4KindAac, kMP4KindText};
    for (int track = 0; track < 3; ++track) {
        const std::vector<Packet>& packets = probe.packets.at(track);
        const std::vector<MP4SampleRecord>& mine = byTrack[track];
        const int64_t scale = probe.timescale.at(track);
        ASSERT_EQ(packets.size(), mine.size()) << "track " << track;
        ASSERT_FALSE(mine.empty()) << "track " << track;
        const int64_t shift = Ms(packets[0].dts, scale) - mine[0].time;
        if (!GetParam().signedOffsets || track != 0) EXPECT_EQ(0, shift) << "track " << track;
        // ffprobe lists each stream's packets in decode order.
        for (size_t i = 0; i < mine.size(); ++i) {
            SCOPED_TRACE("track " + std::to_string(track) + " sample " + std::to_string(i));
            EXPECT_EQ(kinds[track], mine[i].kind);
            EXPECT_EQ(packets[i].pos, mine[i].offset);
            EXPECT_EQ(packets[i].size, mine[i].size);
            EXPECT_EQ(Ms(packets[i].dts, scale) - shift, mine[i].time);
            EXPECT_EQ(Ms(packets[i].pts, scale), int64_t(mine[i].time) + mine[i].compositionOffset);
            if (track == 0) EXPECT_EQ(packets[i].key ? kMP4FrameKey : kMP4FrameUnmarked, mine[i].frameType);
        }
    }
}

TEST_P(MP4AgainstFfprobe, MovieBoxIsReadOnlyOnceItHasArrived) {
    const int64_t moovEnd = moov + (int64_t(bytes[moov]) << 24 | int64_t(bytes[moov + 1]) << 16 |
                                    int64_t(bytes[moov + 2]) << 8 | bytes[moov + 3]);
    MP4FileReader reader;
    for (size_t have = 0; have <= bytes.size(); have += 2048) {
        auto store = Store(bytes, have);
        const bool read = reader.Parse(store.get(), nullptr, -1);
        EXPECT_FALSE(reader.Failed()) << have;
        EXPECT_EQ(static_cast<int64_t>(have) >= moovEnd, read) << have;
    }
    // A whole file without its movie box cannot be played.
    const size_t cut = static_cast<size_t>(GetParam().moovFirst ? moovEnd - 100 : moov);
    auto truncated = Store(bytes, cut);
    EXPECT_FALSE(reader.Parse(truncated.get(), nullptr, static_cast<int64_t>(cut)));
    EXPECT_TRUE(reader.Failed());
    reader.Reset();
    auto whole = Store(bytes, bytes.size());
    EXPECT_TRUE(reader.Parse(whole.get(), nullptr, static_cast<int64_t>(bytes.size())));
}

INSTANTIATE_TEST_SUITE_P(Muxings, MP4AgainstFfprobe,
                         ::testing::Values(MuxCase{"MoovFirstWithEditLists", "-movflags +faststart", true},
                                           MuxCase{"MoovLastWithEditLists", "-use_editlist 1", false},
                                           MuxCase{"MoovLastWithoutEditLists", "-use_editlist 0", false},
                                           // Pictures shown before their decode time: a version 1
                                           // composition table of signed offsets.
                                           MuxCase{"NegativeCompositionOffsets",
                                                   "-movflags +faststart+negative_cts_offsets", true, true},
                                           // No B-frames, so no composition table at all.
                                           MuxCase{"BaselineWithoutCompositionTable", "-movflags +faststart", true,
                                                   false, "-profile:v baseline", 66, false},
                                           // Several slices to a picture, more B-frames.
                                           MuxCase{"MainWithSlices", "-use_editlist 0", false, false,
                                                   "-profile:v main -bf 3 -x264-params slices=4", 77}),
                         [](const auto& info) { return std::string(info.param.name); });

// A test's own movie, muxed with the given options in its own folder.
class MuxedMovie : public ::testing::Test {
protected:
    void Mux(const std::string& options) {
        ASSERT_TRUE(dir_.made());
        file_ = dir_ / "movie.mp4";
        ASSERT_TRUE(MakeMovie(dir_, file_, options));
        bytes_ = ReadFile(file_);
    }
    kestrel::testing::ScratchFolder dir_;
    std::string file_;
    std::vector<uint8_t> bytes_;
};

class MP4Messages : public MuxedMovie {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Mux("-movflags +faststart"));
        store_ = Store(bytes_, bytes_.size());
        ASSERT_TRUE(reader_.Parse(store_.get(), nullptr, static_cast<int64_t>(bytes_.size())));
    }
    std::unique_ptr<MemoryDataStore> store_;
    MP4FileReader reader_;
};

TEST_F(MP4Messages, OnMetaDataDescribesTheFile) {
    MetadataMessageWriter writer(&reader_, false);
    Message m;
    ASSERT_TRUE(ReadMessage(BuildOnMetaData(writer), false, &m));
    EXPECT_EQ("onMetaData", m.handler);
    const AMFValue& p = m.properties;
    const std::vector<std::string> expected = {"duration",      "moovposition",   "width",      "height",
                                               "videocodecid",  "audiocodecid",   "avcprofile", "avclevel",
                                               "aacaot",        "videoframerate", "seekpoints", "audiosamplerate",
                                               "audiochannels", "tags",           "trackinfo"};
    EXPECT_EQ(expected, Names(p));
    EXPECT_NEAR(2.0, p.Get("duration")->number, 0.05);
    EXPECT_EQ(reader_.MoovPosition(), p.Get("moovposition")->number);
    EXPECT_EQ(160, p.Get("width")->number);
    EXPECT_EQ(120, p.Get("height")->number);
    EXPECT_EQ("avc1", p.GetString("videocodecid"));
    EXPECT_EQ("mp4a", p.GetString("audiocodecid"));
    EXPECT_EQ(100, p.Get("avcprofile")->number);
    EXPECT_EQ(11, p.Get("avclevel")->number);  // ffprobe: level 11
    EXPECT_EQ(2, p.Get("aacaot")->number);
    EXPECT_EQ(25, p.Get("videoframerate")->number);
    EXPECT_EQ(44100, p.Get("audiosamplerate")->number);
    EXPECT_EQ(1, p.Get("audiochannels")->number);

    // The seek points are ffprobe's key frames.
    const Probe probe = RunFfprobe(file_);
    std::vector<const Packet*> keys;
    for (const Packet& k : probe.packets.at(0))
        if (k.key) keys.push_back(&k);
    const AMFValue& points = *p.Get("seekpoints");
    ASSERT_EQ(keys.size(), points.elements.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(static_cast<double>(keys[i]->pos), points.elements[i].Get("offset")->number);
        EXPECT_DOUBLE_EQ(Ms(keys[i]->dts, probe.timescale.at(0)) / 1000.0, points.elements[i].Get("time")->number);
    }

    // Item-list tags under their codes as Latin-1 text.
    ASSERT_NE(nullptr, p.Get("tags"));
    EXPECT_EQ("Kestrel", p.Get("tags")->GetString("\xC2\xA9nam"));
    EXPECT_EQ(0u, p.Get("tags")->GetString("\xC2\xA9too").rfind("Lavf", 0));

    const AMFValue& tracks = *p.Get("trackinfo");
    ASSERT_EQ(3u, tracks.elements.size());
    EXPECT_EQ(12800, tracks.elements[0].Get("timescale")->number);
    EXPECT_EQ("eng", tracks.elements[1].GetString("language"));
    EXPECT_EQ("avc1", tracks.elements[0].Get("sampledescription")->elements[0].GetString("sampletype"));
    const AMFValue& text = tracks.elements[2].Get("sampledescription")->elements[0];
    EXPECT_EQ("tx3g", text.GetString("sampletype"));
    ASSERT_NE(nullptr, text.Get("defaultstyle"));
    ASSERT_NE(nullptr, text.Get("fonttable"));
    EXPECT_FALSE(text.Get("fonttable")->elements.empty());
    EXPECT_EQ(nullptr, p.Get("movieHeaderBoxMatrix"));
}

TEST_F(MP4Messages, Amf3ModeAddsTheMatrices) {
    MetadataMessageWriter writer(&reader_, true);
    Message m;
    ASSERT_TRUE(ReadMessage(BuildOnMetaData(writer), true, &m));
    const AMFValue* movie = m.properties.Get("movieHeaderBoxMatrix");
    ASSERT_NE(nullptr, movie);
    ASSERT_EQ(6u, movie->elements.size());
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(identity[i], movie->elements[i].number);
    const AMFValue* tracks = m.properties.Get("trackHeaderBoxMatrix");
    ASSERT_NE(nullptr, tracks);
    EXPECT_EQ(1u, tracks->elements.size());
}

TEST_F(MP4Messages, TimedTextSamplesBecomeOnTextData) {
    std::vector<std::string> texts;
    MP4SampleRecord r;
    while (reader_.NextSample(&r)) {
        if (r.kind != kMP4KindText) continue;
        ASSERT_LE(r.offset + r.size, bytes_.size());
        MetadataMessageWriter writer(&reader_, false);
        auto body = BuildOnTextData(writer, r.track, bytes_.data() + r.offset, r.size);
        ASSERT_TRUE(body.has_value());
        Message m;
        ASSERT_TRUE(ReadMessage(*body, false, &m));
        EXPECT_EQ("onTextData", m.handler);
        EXPECT_EQ(2, m.properties.Get("trackid")->number);
        texts.push_back(m.properties.GetString("text"));
        if (texts.back() == "Hello bold world") {
            // ffmpeg's encoder keeps the bold run as a style record.
            const AMFValue* style = m.properties.Get("style");
            ASSERT_NE(nullptr, style);
            ASSERT_FALSE(style->elements.empty());
            bool bold = false;
            for (const AMFValue& s : style->elements)
                bold = bold || (s.Get("startchar")->number == 6 && s.Get("endchar")->number == 10 &&
                                (static_cast<int>(s.Get("facestyleflags")->number) & 1));
            EXPECT_TRUE(bold);
        }
    }
    std::vector<std::string> cues;
    for (const std::string& t : texts)
        if (!t.empty()) cues.push_back(t);
    EXPECT_EQ((std::vector<std::string>{"Hello bold world", "Second"}), cues);
}

TEST_F(MP4Messages, ARotatedTrackReportsItsDisplaySize) {
    const std::string rotated = dir_ / "rotated.mp4";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i '" + file_ + "' -map 0 -c copy -metadata:s:v:0 rotate=90 '" +
                      rotated + "'"));
    const std::vector<uint8_t> bytes = ReadFile(rotated);
    auto store = Store(bytes, bytes.size());
    MP4FileReader reader;
    ASSERT_TRUE(reader.Parse(store.get(), nullptr, static_cast<int64_t>(bytes.size())));
    MetadataMessageWriter writer(&reader, false);
    Message m;
    ASSERT_TRUE(ReadMessage(BuildOnMetaData(writer), false, &m));
    // The matrix {0, -1, 1, 0} turns 160 x 120 into 120 x -159, the height as unsigned.
    EXPECT_EQ(120, m.properties.Get("width")->number);
    EXPECT_EQ(4294967296.0 - 159, m.properties.Get("height")->number);
}

TEST_F(MP4Messages, XmpPacketFollowingTheMovieBoxIsFound) {
    const std::string packet = "<x:xmpmeta xmlns:x='urn:example:meta/'><rdf:RDF/></x:xmpmeta>";
    // Moov last: the packet right after it is found.
    const std::string last = dir_ / "last.mp4";
    ASSERT_TRUE(MakeMovie(dir_, last, "-use_editlist 0"));
    std::vector<uint8_t> withXmp = ReadFile(last);
    const std::vector<uint8_t> box = mp4test::XmpBox(packet);
    withXmp.insert(withXmp.end(), box.begin(), box.end());
    auto store = Store(withXmp, withXmp.size());
    XMPScanner scanner;
    ASSERT_TRUE(scanner.Scan(store.get(), nullptr, static_cast<int64_t>(withXmp.size())));
    EXPECT_EQ(packet, scanner.Packet());
    Message m;
    ASSERT_TRUE(ReadMessage(BuildOnXMPData(scanner, false), false, &m));
    EXPECT_EQ("onXMPData", m.handler);
    EXPECT_EQ(packet, m.properties.GetString("data"));

    // Moov first: the media data follows it, and a packet behind that is not looked for.
    std::vector<uint8_t> behind = bytes_;
    behind.insert(behind.end(), box.begin(), box.end());
    auto store2 = Store(behind, behind.size());
    XMPScanner late;
    EXPECT_FALSE(late.Scan(store2.get(), nullptr, static_cast<int64_t>(behind.size())));
    EXPECT_TRUE(late.Done());
}

TEST_F(MP4Messages, ImageDataCarriesBytesOnlyInAmf3) {
    const uint8_t picture[3] = {0xFF, 0xD8, 0xFF};
    MetadataMessageWriter amf0(&reader_, false), amf3(&reader_, true), outside(&reader_, false);
    Message m;
    ASSERT_TRUE(ReadMessage(*BuildOnImageData(amf0, 1, picture, 3), false, &m));
    EXPECT_EQ((std::vector<std::string>{"trackid"}), Names(m.properties));
    ASSERT_TRUE(ReadMessage(*BuildOnImageData(amf3, 1, picture, 3), true, &m));
    ASSERT_NE(nullptr, m.properties.Get("data"));
    EXPECT_EQ(std::string("\xFF\xD8\xFF", 3), m.properties.Get("data")->text);
    EXPECT_FALSE(BuildOnImageData(outside, 3, picture, 3).has_value());
}

// The movie box's own rules on an ffmpeg file (movie box last, so that boxes can be added at
// the end without moving the media data), each case a few bytes changed where ffmpeg wrote them.
class MP4MovieBoxRules : public MuxedMovie {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Mux("-use_editlist 0"));
        moov_ = TopLevelBox(bytes_, "moov");
        ASSERT_GT(moov_, TopLevelBox(bytes_, "mdat"));
        ASSERT_EQ(bytes_.size(), static_cast<size_t>(moov_ + Get32(bytes_, moov_)));
    }
    static uint32_t Get32(const std::vector<uint8_t>& b, int64_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    }
    static void Put32(std::vector<uint8_t>& b, int64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    }
    // The offset of the first box of this type inside the movie box (its first track's, for
    // per-track boxes).
    int64_t Inside(const char* type) const {
        for (int64_t at = moov_ + 8; at + 8 <= static_cast<int64_t>(bytes_.size()); ++at)
            if (memcmp(&bytes_[at + 4], type, 4) == 0) return at;
        ADD_FAILURE() << type;
        return moov_;
    }
    // `box`'s bytes appended to the file, inside the movie box or after it.
    std::vector<uint8_t> Appended(int64_t box, bool insideMovie) const {
        std::vector<uint8_t> b = bytes_;
        b.insert(b.end(), bytes_.begin() + box, bytes_.begin() + box + Get32(bytes_, box));
        if (insideMovie) Put32(b, moov_, static_cast<uint32_t>(b.size() - moov_));
        return b;
    }
    struct Outcome {
        bool parsed = false, failed = false;
        uint32_t tracks = 0;
        uint64_t samples = 0;
    };
    static Outcome Read(const std::vector<uint8_t>& b, MP4FileReader& reader) {
        auto store = Store(b, b.size());
        Outcome o;
        o.parsed = reader.Parse(store.get(), nullptr, static_cast<int64_t>(b.size()));
        o.failed = reader.Failed();
        o.tracks = reader.TrackCount();
        o.samples = reader.SampleCount();
        return o;
    }
    // The changed file reads as the intact one: parsed, not failed, the same tracks and samples.
    static void ExpectSameMovie(const Outcome& intact, const std::vector<uint8_t>& b) {
        MP4FileReader reader;
        const Outcome o = Read(b, reader);
        EXPECT_TRUE(o.parsed);
        EXPECT_FALSE(o.failed);
        EXPECT_EQ(intact.tracks, o.tracks);
        EXPECT_EQ(intact.samples, o.samples);
    }
    // The first track delivers nothing; every audio sample ffprobe finds is delivered.
    void ExpectTrackZeroLeftOut(MP4FileReader& reader) const {
        size_t audio = 0;
        for (const MP4SampleRecord& r : AllRecords(reader, 100000)) {
            EXPECT_NE(0u, r.track);
            audio += r.kind == kMP4KindAac;
        }
        EXPECT_EQ(RunFfprobe(file_).packets.at(1).size(), audio);
    }
    int64_t moov_ = -1;
};

// A sample table without entries is what a fragmented file's movie box holds; such a movie is
// not played. The sync-sample table alone may be empty.
TEST_F(MP4MovieBoxRules, EmptySampleTablesFailTheFile) {
    MP4FileReader whole;
    const Outcome intact = Read(bytes_, whole);
    ASSERT_TRUE(intact.parsed);
    const struct {
        const char* type;
        std::vector<int64_t> zeroed;  // the fields set to 0, from the box's start
        bool fails;
    } cases[] = {
        {"stts", {12}, true}, {"ctts", {12}, true}, {"stsc", {12}, true},
        {"stco", {12}, true}, {"stsz", {12, 16}, true}, {"stss", {12}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> b = bytes_;
        const int64_t box = Inside(c.type);
        for (int64_t field : c.zeroed) Put32(b, box + field, 0);
        MP4FileReader reader;
        const Outcome o = Read(b, reader);
        EXPECT_EQ(!c.fails, o.parsed);
        EXPECT_EQ(c.fails, o.failed);
        if (!c.fails) EXPECT_TRUE(reader.IsComplete(0));
    }
    // A constant sample size with no count is a table, not an empty one.
    std::vector<uint8_t> constant = bytes_;
    Put32(constant, Inside("stsz") + 12, 100);
    Put32(constant, Inside("stsz") + 16, 0);
    MP4FileReader reader;
    EXPECT_TRUE(Read(constant, reader).parsed);
}

TEST_F(MP4MovieBoxRules, AFragmentedFileIsRefused) {
    const std::string fragmented = dir_ / "fragmented.mp4";
    ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i '" + file_ + "' -c copy -movflags frag_keyframe+empty_moov '" +
                      fragmented + "'"));
    // ffprobe finds every packet in the fragments; the movie box itself has none.
    const Probe probe = RunFfprobe(fragmented);
    ASSERT_EQ(RunFfprobe(file_).packets.at(0).size(), probe.packets.at(0).size());
    const std::vector<uint8_t> b = ReadFile(fragmented);
    ASSERT_GT(TopLevelBox(b, "moof"), TopLevelBox(b, "moov"));
    MP4FileReader reader;
    const Outcome o = Read(b, reader);
    EXPECT_FALSE(o.parsed);
    EXPECT_TRUE(o.failed);
}

TEST_F(MP4MovieBoxRules, AFragmentBoxBeforeTheMovieIsPassedOver) {
    MP4FileReader whole;
    const Outcome intact = Read(bytes_, whole);
    ASSERT_TRUE(intact.parsed);
    // ffmpeg's 8-byte 'free' box in front of the media data, renamed.
    const int64_t free = TopLevelBox(bytes_, "free");
    ASSERT_GT(free, 0);
    ASSERT_EQ(8u, Get32(bytes_, free));
    // The boxes only fragments and protected entries hold are no more than unknown boxes here.
    for (const char* type : {"moof", "mvex", "traf", "mfhd", "tfhd", "tfdt", "trun", "trex", "avcn", "sidx", "frma",
                             "sinf", "schi", "schm", "tenc", "pssh", "senc", "saiz", "saio", "sbgp", "sgpd"}) {
        SCOPED_TRACE(type);
        std::vector<uint8_t> b = bytes_;
        memcpy(&b[free + 4], type, 4);
        MP4FileReader reader;
        const Outcome o = Read(b, reader);
        EXPECT_TRUE(o.parsed);
        EXPECT_EQ(intact.tracks, o.tracks);
        EXPECT_EQ(intact.samples, o.samples);
        EXPECT_EQ(moov_ + 8, reader.MoovPosition());
    }
}

TEST_F(MP4MovieBoxRules, NothingAfterTheMovieBoxIsRead) {
    MP4FileReader whole;
    const Outcome intact = Read(bytes_, whole);
    ASSERT_TRUE(intact.parsed);
    ASSERT_EQ(3u, intact.tracks);
    // A copy of the first track, and a box too short to be one, behind the movie box.
    std::vector<uint8_t> b = Appended(Inside("trak"), false);
    b.insert(b.end(), {0, 0, 0, 4, 'f', 'r', 'e', 'e'});
    ExpectSameMovie(intact, b);
}

TEST_F(MP4MovieBoxRules, ASecondMovieHeaderFailsTheFile) {
    MP4FileReader reader;
    const Outcome o = Read(Appended(Inside("mvhd"), true), reader);
    EXPECT_FALSE(o.parsed);
    EXPECT_TRUE(o.failed);
}

// A table whose count claims more entries than its box holds ends the reading of its own
// track's tables there; the other tracks are read and play.
TEST_F(MP4MovieBoxRules, ATableRunningPastItsBoxEndsOnlyItsLevel) {
    const int64_t stss = Inside("stss");
    std::vector<uint8_t> b = bytes_;
    Put32(b, stss + 12, Get32(b, stss + 12) + 1000);
    MP4FileReader reader;
    const Outcome o = Read(b, reader);
    ASSERT_TRUE(o.parsed);
    EXPECT_FALSE(o.failed);
    EXPECT_EQ(3u, o.tracks);
    // ffmpeg writes the sync samples before the composition, chunk and size tables.
    EXPECT_FALSE(reader.IsComplete(0));
    EXPECT_TRUE(reader.IsComplete(1));
    EXPECT_TRUE(reader.IsComplete(2));
    ExpectTrackZeroLeftOut(reader);
}

// Bytes after the movie box's last child too few for a box header end the movie box's level
// there: the movie plays as without them, also when the size fits and the type does not.
TEST_F(MP4MovieBoxRules, AHeaderCutByTheMovieBoxEndEndsItsLevel) {
    MP4FileReader whole;
    const Outcome intact = Read(bytes_, whole);
    ASSERT_TRUE(intact.parsed);
    const std::vector<std::vector<uint8_t>> tails = {{0, 0}, {0, 0, 0, 16}, {0, 0, 0, 16, 'f', 'r', 'e'}};
    for (const std::vector<uint8_t>& tail : tails) {
        SCOPED_TRACE(tail.size());
        std::vector<uint8_t> b = bytes_;
        b.insert(b.end(), tail.begin(), tail.end());
        Put32(b, moov_, static_cast<uint32_t>(b.size() - moov_));
        ExpectSameMovie(intact, b);
    }
}

// A track without a sample size table is never complete and delivers nothing.
TEST_F(MP4MovieBoxRules, ATrackWithoutSampleSizesDeliversNothing) {
    std::vector<uint8_t> b = bytes_;
    memcpy(&b[Inside("stsz") + 4], "free", 4);
    MP4FileReader reader;
    const Outcome o = Read(b, reader);
    ASSERT_TRUE(o.parsed);
    EXPECT_FALSE(o.failed);
    EXPECT_FALSE(reader.IsComplete(0));
    EXPECT_TRUE(reader.IsComplete(1));
    ExpectTrackZeroLeftOut(reader);
}

// A sample description table may count up to 149,796 entries, of which those its box holds are
// read.
TEST_F(MP4MovieBoxRules, TheDescriptionCountHasItsLimit) {
    const int64_t stsd = Inside("stsd");
    for (const auto& [count, fails] : {std::pair{140000u, false}, {149796u, false}, {149797u, true}, {0u, true}}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> b = bytes_;
        Put32(b, stsd + 12, count);
        MP4FileReader reader;
        const Outcome o = Read(b, reader);
        EXPECT_EQ(!fails, o.parsed);
        EXPECT_EQ(fails, o.failed);
    }
}

// A media header of zero duration leaves its track incomplete, and is read no further (its
// language is not kept); the other tracks still play.
TEST_F(MP4MovieBoxRules, AMediaHeaderWithoutDurationDoesNotCount) {
    const int64_t mdhd = Inside("mdhd");
    ASSERT_EQ(0, bytes_[mdhd + 8]) << "version 0: uint32 times";
    ASSERT_NE(0u, Get32(bytes_, mdhd + 24));
    std::vector<uint8_t> b = bytes_;
    Put32(b, mdhd + 24, 0);
    MP4FileReader whole;
    ASSERT_TRUE(Read(bytes_, whole).parsed);
    ASSERT_NE(0, whole.Track(0).language);
    MP4FileReader reader;
    ASSERT_TRUE(Read(b, reader).parsed);
    EXPECT_EQ(0, reader.Track(0).language);
    EXPECT_EQ(whole.Track(1).language, reader.Track(1).language);
    EXPECT_FALSE(reader.IsComplete(0));
    EXPECT_TRUE(reader.IsComplete(1));
    ExpectTrackZeroLeftOut(reader);
}

// Damaged movie boxes: bytes flipped and boxes cut, each read to the end of its samples and
// through the messages, never crashing (the sanitizers watch) or running on without end.
TEST_F(MP4Messages, DamagedMovieBoxesNeverCrash) {
    const int64_t moov = TopLevelBox(bytes_, "moov");
    const int64_t mdat = TopLevelBox(bytes_, "mdat");
    std::mt19937 random(57);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = bytes_;
        if (round % 3 == 2) {
            damaged.resize(static_cast<size_t>(moov + random() % (mdat - moov)));
        } else {
            for (int k = 0; k < 1 + round % 7; ++k)
                damaged[static_cast<size_t>(moov + random() % (mdat - moov))] ^= uint8_t(1 << (random() % 8));
        }
        auto store = Store(damaged, damaged.size());
        MP4FileReader reader;
        if (!reader.Parse(store.get(), nullptr, static_cast<int64_t>(damaged.size()))) continue;
        const std::vector<MP4SampleRecord> records = AllRecords(reader, 4 * reader.SampleCount() + 1000);
        EXPECT_LT(records.size(), 4 * reader.SampleCount() + 1000) << "round " << round;
        for (const MP4SampleRecord& r : records) {
            if (r.kind != kMP4KindText || r.offset + r.size > damaged.size()) continue;
            MetadataMessageWriter w(&reader, false);
            BuildOnTextData(w, r.track, damaged.data() + r.offset, r.size);
        }
        MetadataMessageWriter w(&reader, round % 2 == 0);
        Message m;
        EXPECT_TRUE(ReadMessage(BuildOnMetaData(w), round % 2 == 0, &m)) << "round " << round;
    }
}

// The reader's limit is on the samples it delivers. Two intra-only H.264 tracks (no sync-sample
// tables, so that a chunk's sample count is taken as it stands): only the first AVC track plays,
// and a few bytes that make the second claim millions of samples leave the file playable, while
// the same bytes in the played track refuse it.
TEST(MP4SampleLimit, CountsOnlyTheTracksThatPlay) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::string file = dir / "two-video.mp4";
    ASSERT_TRUE(
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=48x32:rate=25 -f lavfi -i "
              "testsrc=size=48x32:rate=25 -t 1 -map 0:v -map 1:v -c:v libx264 -g 1 '" +
              file + "'"));
    const std::vector<uint8_t> bytes = ReadFile(file);
    const size_t frames = RunFfprobe(file).packets[0].size();
    ASSERT_GT(frames, 0u);
    std::vector<size_t> chunkMaps;
    for (size_t at = 0; at + 24 <= bytes.size(); ++at)
        if (memcmp(&bytes[at + 4], "stsc", 4) == 0) chunkMaps.push_back(at);
    ASSERT_EQ(2u, chunkMaps.size());
    const struct {
        size_t track;
        bool parsed;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track);
        std::vector<uint8_t> b = bytes;
        const size_t map = chunkMaps[c.track];
        // One run from the first chunk on (ffmpeg's one sample a chunk), now of 800000 samples a
        // chunk: its 25 chunks claim twenty million, more than the limit.
        ASSERT_EQ(1u,
                  uint32_t(b[map + 12]) << 24 | uint32_t(b[map + 13]) << 16 | uint32_t(b[map + 14]) << 8 | b[map + 15]);
        const uint32_t perChunk = 800000;
        for (int i = 0; i < 4; ++i) b[map + 20 + i] = uint8_t(perChunk >> (24 - 8 * i));
        auto store = Store(b, b.size());
        MP4FileReader reader;
        EXPECT_EQ(c.parsed, reader.Parse(store.get(), nullptr, static_cast<int64_t>(b.size())));
        EXPECT_EQ(!c.parsed, reader.Failed());
        if (!c.parsed) continue;
        // Every picture of the first track, with its configuration and end records.
        EXPECT_EQ(frames + 2, reader.SampleCount());
        size_t pictures = 0;
        for (const MP4SampleRecord& r : AllRecords(reader, 1000)) {
            EXPECT_EQ(0u, r.track);
            pictures += r.kind == kMP4KindAvc;
        }
        EXPECT_EQ(frames, pictures);
    }
}

}  // namespace
}  // namespace mp4readertest
