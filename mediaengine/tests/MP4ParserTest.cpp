#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/parsers/MP4Parser.h"
#include "mediaengine/tests/EngineFileTest.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemoryMP4Stream.h"
#include "mediaengine/tests/MemorySource.h"
#include "mediaengine/tests/OpenedMP4File.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

const char* const kVideo = "-f lavfi -i testsrc=size=160x120:rate=25 ";
const char* const kAudio = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
// Key frames every second and nowhere else, so that each fragment holds one GOP.
const char* const kGop = "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 ";
const char* const kEncryption =
    "-encryption_scheme cenc-aes-ctr -encryption_key 00112233445566778899aabbccddeeff "
    "-encryption_kid 0102030405060708090a0b0c0d0e0f10";

class MP4ParserTest : public EngineFileTest {
protected:
    std::string Make(const std::string& name, const std::string& args) { return MakeFile(name, args); }
    // ffprobe reads the raw media times when told to leave the edit lists alone,
    // as this parser does.
    // bytes: the frames' bytes too (samples read from where their runs say). decodeTimes false:
    // ffprobe moves its times by the smallest negative composition offset (the decoding times
    // of a plain movie back, the presentation times of a fragmented one forward by probeShiftNs),
    // and only the presentation times are compared.
    void ExpectMatchesProbe(const std::string& file, const std::string& label, bool bytes = false,
                            bool decodeTimes = true, int64_t probeShiftNs = 0) {
        auto probed = ProbePackets(file, "-ignore_editlist 1", bytes);
        SampleRecorder sink(engine, bytes);
        ParseFile(engine, kMP4Parser, file, sink);
        FrameComparison how;
        how.tolerance = 1000;  // the nanosecond conversions of both round differently
        how.checkDecodeTime = decodeTimes;
        for (ProbedPacket& p : probed) p.ptsNs -= probeShiftNs;
        for (const char* kind : {"video", "audio"}) {
            const auto ours = MediaFrames(sink.samples, kind[0] == 'v' ? kMediaVideo : kMediaAudio);
            const auto theirs = OfType(probed, kind);
            ExpectSameFrames(ours, theirs, how, label + " " + kind);
            for (size_t i = 0; bytes && i < ours.size() && i < theirs.size(); ++i)
                EXPECT_EQ(ours[i].bytes, theirs[i].data) << label << " " << kind << " frame " << i << " bytes";
        }
        EXPECT_EQ(sink.ends, 1) << label;
    }
};

TEST_F(MP4ParserTest, PacketsEqualFfprobeOverATableOfFiles) {
    struct Case {
        const char* name;
        std::string args;
        bool bytes = false;
        bool decodeTimes = true;
        int64_t probeShiftNs = 0;
    } cases[] = {
        {"both.mp4", std::string(kVideo) + kAudio + "-t 3 " + kGop + "-bf 2 -c:a aac"},
        // Signed composition offsets (a version 1 "ctts"), some of them negative.
        {"negative-offsets.mp4", std::string(kVideo) + "-t 2 " + kGop + "-bf 2 -movflags negative_cts_offsets", false,
         false},
        {"audio.m4a", std::string(kAudio) + "-t 2 -c:a aac"},
        // Only key frames: ffmpeg writes no sync-sample table.
        {"all-intra.mp4", std::string(kVideo) + "-t 1 -c:v libx264 -g 1 -bf 0"},
        {"hevc.mp4", std::string(kVideo) + "-t 2 -c:v libx265 -x265-params log-level=error -tag:v hvc1"},
        // Encrypted H.264 and HEVC: the samples as they are stored.
        {"cenc-avc.mp4", std::string(kVideo) + "-t 2 " + kGop + "-bf 2 " + kEncryption},
        {"cenc-hevc.mp4",
         std::string(kVideo) + "-t 2 -c:v libx265 -x265-params log-level=error -tag:v hvc1 " + kEncryption},
        {"ac3.mp4", std::string(kAudio) + "-t 2 -c:a ac3"},
        {"eac3.mp4", std::string(kAudio) + "-t 2 -c:a eac3"},
        // QuickTime movies keep the configuration box of an AC-3 entry inside a "wave" box.
        {"ac3.mov", std::string(kAudio) + "-t 2 -c:a ac3"},
        {"eac3.mov", std::string(kAudio) + "-t 2 -c:a eac3"},
        {"fragmented-negative-offsets.mp4",
         std::string(kVideo) + "-t 2 " + kGop + "-bf 2 -movflags negative_cts_offsets+frag_keyframe+empty_moov", false,
         false, 40000000},
        {"fragmented.mp4",
         std::string(kVideo) + kAudio + "-t 3 " + kGop + "-bf 0 -c:a aac " + "-movflags frag_keyframe+empty_moov"},
        {"fragmented-moof-base.mp4", std::string(kVideo) + kAudio + "-t 3 " + kGop + "-bf 1 -c:a aac " +
                                         "-movflags frag_keyframe+empty_moov+default_base_moof"},
        // Several runs in a track fragment, and several key frames in a fragment.
        {"fragmented-interleaved.mp4", std::string(kVideo) + kAudio + "-t 3 " + kGop + "-bf 0 -c:a aac " +
                                           "-movflags frag_keyframe+empty_moov -frag_interleave 1",
         true},
        {"fragmented-gops.mp4",
         std::string(kVideo) + kAudio + "-t 3 " + kGop + "-bf 0 -c:a aac " + "-movflags empty_moov -frag_duration 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectMatchesProbe(Make(c.name, c.args), c.name, c.bytes, c.decodeTimes, c.probeShiftNs);
    }
}

// ffmpeg writes MP3 as an MPEG-4 sound entry ("mp4a") whose decoder descriptor names MP3:
// its frames are MP3, with no AAC configuration, in a plain file and a fragmented one.
TEST_F(MP4ParserTest, MP3InAnMpeg4SoundEntryComesAsMP3) {
    for (const std::string flags : {"", "-movflags frag_keyframe+empty_moov "}) {
        SCOPED_TRACE(flags);
        const std::string f = Make(flags.empty() ? "mp3.mp4" : "mp3-fragmented.mp4",
                                   std::string(kVideo) + kAudio + "-t 1 " + kGop + "-bf 0 -c:a libmp3lame " + flags);
        ExpectMatchesProbe(f, "mp3");
        SampleRecorder sink(engine);
        ParseFile(engine, kMP4Parser, f, sink);
        size_t frames = 0;
        for (const DeliveredSample& d : sink.samples) {
            if (d.kind != kMediaAudio) continue;
            EXPECT_EQ(d.type, kSampleAudioFrame);
            EXPECT_EQ(d.audioCodec, kCodecMP3);
            ++frames;
        }
        EXPECT_GT(frames, 30u);
    }
}

// Every DTS variant the reader takes as the movie's sound comes as audio frames of its codec,
// as the format announces it.
TEST_F(MP4ParserTest, EveryDtsVariantComesAsAudioFramesOfItsCodec) {
    // One sound track of two 4-byte samples in one chunk, its data in the media data box.
    auto movie = [](const char* format, uint32_t dataOffset) {
        const std::vector<uint8_t> fields = Cat({std::vector<uint8_t>(6, 0), {0, 1}, {0, 0}, std::vector<uint8_t>(6, 0),
                                                 {0, 2, 0, 16}, Be32(0), Be32(48000u << 16)});
        const std::vector<uint8_t> entry = Box(format, Cat({fields, Box("ddts", std::vector<uint8_t>(20, 0))}));
        const std::vector<uint8_t> stbl =
            Box("stbl", Cat({Box("stsd", Cat({Be32(0), Be32(1), entry})),
                             Box("stts", Cat({Be32(0), Be32(1), Be32(2), Be32(512)})),
                             Box("stsc", Cat({Be32(0), Be32(1), Be32(1), Be32(2), Be32(1)})),
                             Box("stsz", Cat({Be32(0), Be32(0), Be32(2), Be32(4), Be32(4)})),
                             Box("stco", Cat({Be32(0), Be32(1), Be32(dataOffset)}))}));
        const std::vector<uint8_t> mdhd =
            Box("mdhd", Cat({Be32(0), Be32(0), Be32(0), Be32(48000), Be32(1024), Be32(0)}));
        return Cat({Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0}),
                    Box("moov", Box("trak", Box("mdia", Cat({mdhd, Box("minf", stbl)}))))});
    };
    struct Case {
        const char* format;
        int32_t codec;
    } cases[] = {{"dtsc", kCodecDTSC}, {"dtse", kCodecDTSE}, {"dtsh", kCodecDTSH}, {"dtsl", kCodecDTSL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const uint32_t dataOffset = static_cast<uint32_t>(movie(c.format, 0).size() + 8);
        SampleRecorder sink(engine);
        ParseBytes(engine, kMP4Parser, Cat({movie(c.format, dataOffset), Box("mdat", {1, 2, 3, 4, 5, 6, 7, 8})}), sink);
        ASSERT_EQ(sink.samples.size(), 2u);
        for (const DeliveredSample& d : sink.samples) {
            EXPECT_EQ(d.kind, kMediaAudio);
            EXPECT_EQ(d.type, kSampleAudioFrame);
            EXPECT_EQ(d.audioCodec, c.codec);
            EXPECT_EQ(d.size, 4);
        }
        EXPECT_EQ(sink.ends, 1);
    }
}

TEST_F(MP4ParserTest, ConfigurationSamplesLeadEachTrackAndAPlainMovieEndsItsVideo) {
    struct Case {
        const char* name;
        const char* codec;
        int32_t configType, videoCodec;
    } cases[] = {
        {"both.mp4", "-c:v libx264 ", kSampleAVCConfig, kCodecH264},
        // The end of an HEVC track is an HEVC end of sequence.
        {"both-hevc.mp4", "-c:v libx265 -x265-params log-level=error -tag:v hvc1 ", kSampleHEVCConfig, kCodecHEVC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = Make(c.name, std::string(kVideo) + kAudio + "-t 1 " + c.codec +
                                               "-g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac");
        SampleRecorder sink(engine);
        ParseFile(engine, kMP4Parser, f, sink);
        int videoConfigs = 0, aacConfigs = 0, ends = 0;
        bool videoBeforeConfig = false, audioBeforeConfig = false;
        for (const DeliveredSample& s : sink.samples) {
            videoConfigs += s.type == c.configType;
            aacConfigs += s.type == kSampleAACConfig;
            ends += s.type == kSampleEndOfSequence;
            if (s.kind == kMediaVideo && s.type == kSampleKeyFrame && !videoConfigs) videoBeforeConfig = true;
            if (s.type == kSampleAudioFrame && !aacConfigs) audioBeforeConfig = true;
            if (s.kind == kMediaVideo) EXPECT_EQ(s.videoCodec, c.videoCodec) << "type " << s.type;
        }
        EXPECT_EQ(videoConfigs, 1);
        EXPECT_EQ(aacConfigs, 1);
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(videoBeforeConfig);
        EXPECT_FALSE(audioBeforeConfig);
        ASSERT_FALSE(sink.samples.empty());
        EXPECT_EQ(sink.samples.back().type, kSampleEndOfSequence);
    }
}

TEST_F(MP4ParserTest, SeekStartsAtTheKeyFrameBeforeTheTimeWithTheLatestConfigurations) {
    const std::string f = Make("gop.mp4", std::string(kVideo) + kAudio + "-t 3 " + kGop + "-bf 0 -c:a aac");
    SampleRecorder sink(engine);
    OpenedFile file(engine, f, sink);
    ASSERT_TRUE(file.opened);
    MP4Parser* parser = file.parser;
    ASSERT_EQ(parser->Seek(1500000000), kSuccess);
    ASSERT_EQ(sink.seeks.size(), 2u);
    // The key frame at 1 s; the audio frame just before it, when there is one, starts the list.
    EXPECT_LE(sink.seeks[0], 1000000000);
    EXPECT_GT(sink.seeks[0], 950000000);
    parser->ParseFor(false, 200000000);
    ASSERT_GE(sink.samples.size(), 3u);
    EXPECT_EQ(sink.samples[0].type, kSampleAACConfig);
    EXPECT_EQ(sink.samples[1].type, kSampleAVCConfig);
    bool sawKey = false;
    for (const DeliveredSample& s : sink.samples) {
        EXPECT_GE(s.time, sink.seeks[0]);  // earlier samples come with the seek's time
        if (s.type == kSampleKeyFrame) {
            EXPECT_FALSE(sawKey) << "only the key frame at 1 s lies in the window";
            sawKey = true;
            EXPECT_EQ(s.time, 1000000000);
        }
    }
    EXPECT_TRUE(sawKey);
    // The request counts from the time asked for: delivery pauses once a sample passes 1.7 s.
    EXPECT_GT(sink.samples.back().time, 1700000000);
    EXPECT_LT(sink.samples.back().time, 1800000000);
}

// The output is called without the parser's lock, so a seek may come while it holds a
// sample (here from inside the call, as the lock allows): delivery goes on from the seek.
TEST_F(MP4ParserTest, ASeekMadeWhileASampleIsOutTakesEffectAtOnce) {
    const std::string f = Make("gop.mp4", std::string(kVideo) + kAudio + "-t 3 " + kGop + "-bf 0 -c:a aac");
    struct SeekingSink : SampleRecorder {
        using SampleRecorder::SampleRecorder;
        int32_t OnSample(MediaSample* sample, int32_t more) override {
            const int32_t result = SampleRecorder::OnSample(sample, more);
            if (parser && mark == SIZE_MAX) {
                mark = samples.size();
                parser->Seek(500000000);
            }
            return result;
        }
        MP4Parser* parser = nullptr;
        size_t mark = SIZE_MAX;  // the samples delivered before the second seek
    } sink(engine);
    OpenedFile file(engine, f, sink);
    ASSERT_TRUE(file.opened);
    ASSERT_EQ(file.parser->Seek(2500000000), kSuccess);
    sink.parser = file.parser;
    file.parser->ParseFor(false, 200000000);
    ASSERT_EQ(sink.mark, 1u) << "the second seek came with the first configuration of the first";
    ASSERT_GE(sink.samples.size(), sink.mark + 4);
    EXPECT_EQ(sink.samples[0].type, kSampleAACConfig);
    // The second seek's configurations come once, its sound's first, then its media from 0 s;
    // nothing more of the first seek's.
    EXPECT_EQ(sink.samples[1].type, kSampleAACConfig);
    EXPECT_EQ(std::count_if(sink.samples.begin() + 1, sink.samples.end(),
                            [](const DeliveredSample& s) { return s.type == kSampleAACConfig; }),
              1);
    EXPECT_EQ(std::count_if(sink.samples.begin() + 1, sink.samples.end(),
                            [](const DeliveredSample& s) { return s.type == kSampleAVCConfig; }),
              1);
    const auto key = std::find_if(sink.samples.begin() + 1, sink.samples.end(),
                                  [](const DeliveredSample& s) { return s.type == kSampleKeyFrame; });
    ASSERT_NE(key, sink.samples.end());
    EXPECT_EQ(key->time, 0);
}

TEST_F(MP4ParserTest, StreamsThatAreNotMP4FailToOpen) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"an mdat first", {0, 0, 0, 16, 'm', 'd', 'a', 't', 1, 2, 3, 4, 5, 6, 7, 8}},
        {"text", std::vector<uint8_t>(64, 'x')},
        {"too short", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::string f = dir.File("bad.mp4");
        std::ofstream(f, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        auto* loader = static_cast<LocalFileLoader*>(engine->CreateComponent(kLocalFileLoader));
        auto* parser = static_cast<MP4Parser*>(engine->CreateComponent(kMP4Parser));
        EXPECT_EQ(parser->Open(nullptr), kWaitingForInit) << "no source yet";
        loader->Attach(parser);
        LoadRequest r;
        r.url = UTF8String(f.c_str());
        ASSERT_EQ(loader->Open(r, nullptr), kSuccess);
        OpenWaiter w;
        parser->Open(&w);
        for (int i = 0; i < 1000 && !w.opened && w.failures.empty(); ++i) usleep(5000);
        EXPECT_EQ(w.opened, 0) << c.label;
        ASSERT_EQ(w.failures.size(), 1u) << c.label;
        EXPECT_EQ(parser->GetState(), kParserWrongFormat) << c.label;
        EXPECT_EQ(parser->ParseAll(false), kParseError) << c.label;
        engine->DestroyComponent(parser);
        engine->DestroyComponent(loader);
    }
}

// Holds every read back until the test opens the gate.
class GatedSource : public MemorySource {
public:
    using MemorySource::MemorySource;
    EngineStatus RequestData(int32_t n) override {
        ++waiting;
        gate.wait();
        return MemorySource::RequestData(n);
    }
    // Until a read waits at the gate.
    void AwaitReader() const {
        while (!waiting) std::this_thread::yield();
    }
    std::shared_future<void> gate;
    std::atomic<int> waiting{0};
};

TEST_F(MP4ParserTest, ARequestMadeWhileTheOpenFailsEndsWithAnError) {
    // An ftyp, then a movie box whose size is below its header: the opening pass fails.
    std::vector<uint8_t> bytes = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                  0, 0, 2, 0,  0,   0,   0,   4,   'm', 'o', 'o', 'v'};
    auto* parser = static_cast<MP4Parser*>(engine->CreateComponent(kMP4Parser));
    std::promise<void> open;
    GatedSource source(bytes);
    source.gate = open.get_future().share();
    source.Attach(parser);
    SampleRecorder sink(engine);
    parser->SetOutput(&sink);
    OpenWaiter w;
    ASSERT_EQ(parser->Open(&w), kSuccess);
    // The request is made before the parse thread has read a byte.
    auto request = std::async(std::launch::async, [&] { return parser->ParseAll(false); });
    usleep(100000);
    open.set_value();
    const bool answered = request.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the request waits for a thread that has stopped";
    if (!answered) parser->Abort();
    EXPECT_EQ(request.get(), kParseError);
    EXPECT_EQ(w.failures.size(), 1u);
    EXPECT_TRUE(sink.samples.empty());
    parser->SetOutput(nullptr);
    source.Attach(nullptr);
    engine->DestroyComponent(parser);
}

// Runs of version 1 carry signed composition offsets: B-frames shown before their decode
// time. ffprobe moves the whole presentation by the writer's shift, so the times are
// compared from the first frame on.
TEST_F(MP4ParserTest, NegativeCompositionOffsetsOfFragmentsComeBeforeTheDecodeTime) {
    const std::string f = Make("negative-cts.mp4", std::string(kVideo) + "-t 2 " + kGop +
                                                       "-bf 2 -movflags frag_keyframe+empty_moov+negative_cts_offsets");
    SampleRecorder sink(engine);
    ParseFile(engine, kMP4Parser, f, sink);
    const auto ours = MediaFrames(sink.samples, kMediaVideo);
    const auto theirs = OfType(ProbePackets(f, "-ignore_editlist 1", false), "video");
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_FALSE(ours.empty());
    int early = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(double(ours[i].time - ours[0].time), double(theirs[i].ptsNs - theirs[0].ptsNs), 1000.0)
            << "frame " << i;
        EXPECT_NEAR(double(ours[i].decodeTime), double(theirs[i].dtsNs), 1000.0) << "frame " << i;
        early += ours[i].time < ours[i].decodeTime;
    }
    EXPECT_GT(early, 0) << "the file has B-frames shown before their decode time";
}

// Where the file's top-level boxes of the type start, and their payload lengths.
struct TopLevelBox {
    int64_t position, payload;
};
std::vector<TopLevelBox> TopLevelBoxes(const std::vector<uint8_t>& bytes, const char* type) {
    std::vector<TopLevelBox> out;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const uint64_t size = uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 | uint64_t(bytes[at + 2]) << 8 |
                              bytes[at + 3];
        if (size < 8) break;
        if (memcmp(&bytes[at + 4], type, 4) == 0)
            out.push_back({static_cast<int64_t>(at), static_cast<int64_t>(size) - 8});
        at += static_cast<size_t>(size);
    }
    return out;
}

TEST_F(MP4ParserTest, PacingSeekPointsAndTheSegmentListOfAPlainMovie) {
    const std::string f = Make("sound.m4a", std::string(kAudio) + "-t 3 -c:a aac");
    SampleRecorder sink(engine);
    OpenedFile file(engine, f, sink);
    ASSERT_TRUE(file.opened);
    // The movie's one segment: the media data and the movie's duration.
    const Array<SegmentEntry>& segments = file.segments;
    ASSERT_EQ(segments.count, 1u);
    MP4Parser* parser = file.parser;
    EXPECT_EQ(segments.data[0].position, 0);
    const auto media = TopLevelBoxes(ReadFile(f), "mdat");
    ASSERT_FALSE(media.empty());
    EXPECT_EQ(segments.data[0].size, media.back().payload);
    EXPECT_EQ(segments.data[0].startTime, 0);
    int status = 0;
    const double duration = atof(Ffprobe("-v error -show_entries format=duration -of csv=p=0 '" + f + "'", &status).c_str());
    EXPECT_NEAR(double(segments.data[0].duration), duration * 1e9, 1e6);
    // Without video every frame with a later time is a seek point: the latest at or before the time.
    const auto frames = OfType(ProbePackets(f, "-ignore_editlist 1"), "audio");
    ASSERT_GT(frames.size(), 100u);
    int64_t time = frames[70].ptsNs + 1, position = 0;
    bool atEnd = true;
    ASSERT_EQ(parser->FindSeekPoint(time, position, atEnd), kSuccess);
    EXPECT_FALSE(atEnd);
    EXPECT_NEAR(double(time), double(frames[70].ptsNs), 1000.0);
    EXPECT_GT(position, 0);
    // A request for two seconds from the first frame, then the rest, then one past the end.
    EXPECT_EQ(parser->ParseFor(false, 2000000000), kSuccess);
    auto delivered = MediaFrames(sink.samples, kMediaAudio);
    ASSERT_FALSE(delivered.empty());
    EXPECT_GT(delivered.back().time, delivered.front().time + 2000000000);
    EXPECT_LT(delivered.back().time, delivered.front().time + 2100000000);
    EXPECT_EQ(sink.ends, 0);
    EXPECT_EQ(parser->ParseAll(false), kSuccess);
    EXPECT_EQ(MediaFrames(sink.samples, kMediaAudio).size(), frames.size());
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(parser->ParseFor(false, 1000000000), kEof);
    EXPECT_EQ(sink.ends, 2) << "told of the end again";
}

// The movie header rewritten as version 1 with a 64-bit duration past what nanoseconds hold
// (the movie box is the file's last box, so nothing behind it moves).
TEST_F(MP4ParserTest, AMovieDurationPastNanosecondsSaturates) {
    std::vector<uint8_t> bytes = ReadFile(Make("long.m4a", std::string(kAudio) + "-t 1 -c:a aac"));
    const auto movies = TopLevelBoxes(bytes, "moov");
    ASSERT_EQ(movies.size(), 1u);
    ASSERT_EQ(size_t(movies[0].position + 8 + movies[0].payload), bytes.size());
    const std::string_view tag = "mvhd";
    const auto header = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()) - 4;
    ASSERT_EQ(header[3], 108) << "a version 0 header";
    const std::vector<uint8_t> timescale(header + 20, header + 24), rest(header + 28, header + 108);
    std::vector<uint8_t> v1 = {0, 0, 0, 120, 'm', 'v', 'h', 'd', 1, 0, 0, 0};
    v1.insert(v1.end(), 16, 0);  // creation and modification times
    v1.insert(v1.end(), timescale.begin(), timescale.end());
    const uint8_t duration[8] = {0x40, 0, 0, 0, 0, 0, 0, 0};  // 2^62 ticks
    v1.insert(v1.end(), duration, duration + 8);
    v1.insert(v1.end(), rest.begin(), rest.end());
    const size_t at = size_t(header - bytes.begin());
    bytes.erase(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at) + 108);
    bytes.insert(bytes.begin() + std::ptrdiff_t(at), v1.begin(), v1.end());
    bytes[size_t(movies[0].position) + 3] = uint8_t(bytes[size_t(movies[0].position) + 3] + 12);
    const std::string f = dir.File("long-header.m4a");
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    SampleRecorder sink(engine);
    OpenedFile file(engine, f, sink);
    ASSERT_TRUE(file.opened);
    ASSERT_EQ(file.segments.count, 1u);
    EXPECT_EQ(file.segments.data[0].duration, INT64_MAX);
}

TEST_F(MP4ParserTest, ASegmentIndexListsTheFragmentsAndSeeksToThem) {
    // One key frame a second, one fragment per key frame, all listed in one "sidx".
    const std::string f = Make("indexed.mp4", std::string(kVideo) + "-t 3 " + kGop + "-bf 0 " +
                                                  "-movflags frag_keyframe+empty_moov+global_sidx");
    const auto fragments = TopLevelBoxes(ReadFile(f), "moof");
    ASSERT_EQ(fragments.size(), 3u);
    SampleRecorder sink(engine);
    OpenedFile file(engine, f, sink);
    ASSERT_TRUE(file.opened);
    MP4Parser* parser = file.parser;
    const Array<SegmentEntry>& segments = file.segments;
    ASSERT_EQ(segments.count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(segments.data[i].position, fragments[i].position) << i;
        EXPECT_EQ(segments.data[i].startTime, int64_t(i) * 1000000000) << i;
        EXPECT_EQ(segments.data[i].duration, 1000000000) << i;
    }
    ASSERT_EQ(parser->Seek(1500000000), kSuccess);
    ASSERT_EQ(sink.seeks.size(), 2u);
    EXPECT_EQ(sink.seeks[0], 1000000000);
    parser->ParseFor(false, 200000000);
    const auto frames = MediaFrames(sink.samples, kMediaVideo);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().time, 1000000000);
    EXPECT_EQ(frames.front().type, kSampleKeyFrame);
}

// A fragmented stream whose segments come one source after another (their data placed
// from their own fragment headers): a later Open keeps the movie header the first one read.
TEST_F(MP4ParserTest, ALaterSegmentOfAFragmentedStreamOpensWithTheHeaderAlreadyRead) {
    const std::string f = Make("segments.mp4", std::string(kVideo) + "-t 3 " + kGop + "-bf 0 " +
                                                   "-movflags frag_keyframe+empty_moov+default_base_moof");
    const std::vector<uint8_t> bytes = ReadFile(f);
    const auto fragments = TopLevelBoxes(bytes, "moof");
    ASSERT_EQ(fragments.size(), 3u);
    const auto cut = bytes.begin() + fragments[1].position;
    MemorySource first(std::vector<uint8_t>(bytes.begin(), cut));
    MemorySource second(std::vector<uint8_t>(cut, bytes.end()));
    auto* parser = static_cast<MP4Parser*>(engine->CreateComponent(kMP4Parser));
    SampleRecorder sink(engine);
    parser->SetOutput(&sink);
    for (MemorySource* source : {&first, &second}) {
        source->Attach(parser);
        OpenWaiter w;
        ASSERT_EQ(parser->Open(&w), kSuccess);
        for (int i = 0; i < 1000 && !w.opened && w.failures.empty(); ++i) usleep(5000);
        ASSERT_EQ(w.opened, 1);
        for (int i = 0; i < 100 && parser->GetState() == kParserParsing; ++i) parser->ParseAll(false);
        ASSERT_TRUE(parser->BoxParser()->Fragmented());
    }
    const auto ours = MediaFrames(sink.samples, kMediaVideo);
    const auto theirs = OfType(ProbePackets(f, "-ignore_editlist 1"), "video");
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(double(ours[i].time), double(theirs[i].ptsNs), 1000.0) << i;
    parser->SetOutput(nullptr);
    first.Attach(nullptr);
    second.Attach(nullptr);
    engine->DestroyComponent(parser);
}

// What the owner does while "ParseThread" is inside a read of the opening pass.
TEST_F(MP4ParserTest, OperationsDuringTheOpeningPassWaitForTheThread) {
    const std::vector<uint8_t> file =
        ReadFile(Make("open.mp4", std::string(kVideo) + kAudio + "-t 1 " + kGop + "-bf 0 -c:a aac"));
    enum Operation { kAbort, kStartParse };
    for (const Operation operation : {kAbort, kStartParse}) {
        SCOPED_TRACE(operation == kAbort ? "Abort" : "StartParse");
        auto* parser = static_cast<MP4Parser*>(engine->CreateComponent(kMP4Parser));
        std::promise<void> open;
        GatedSource source(file);
        source.gate = open.get_future().share();
        source.Attach(parser);
        OpenWaiter w;
        ASSERT_EQ(parser->Open(&w), kSuccess);
        source.AwaitReader();
        // The call waits for the read under way, which the gate lets go only later.
        auto call = std::async(std::launch::async, [&] {
            return operation == kAbort ? (parser->Abort(), kSuccess) : parser->StartParse(0);
        });
        usleep(50000);
        open.set_value();
        EXPECT_EQ(call.get(), kSuccess);
        EXPECT_EQ(w.opened, 0);
        if (operation == kAbort) {
            EXPECT_EQ(w.failures, std::vector<int32_t>{kOperationAborted}) << "told once, of the abort";
        } else {
            EXPECT_TRUE(w.failures.empty());
            EXPECT_EQ(parser->GetState(), kParserParsing);
        }
        source.Attach(nullptr);
        engine->DestroyComponent(parser);
    }
}

TEST_F(MP4ParserTest, ADecryptionContextSetsTheTimeWindowOfAPlainMovie) {
    const std::string f = Make("window.mp4", std::string(kVideo) + "-t 3 " + kGop + "-bf 0");
    struct Window : ParserContext {
        int64_t GetStartTime() override { return start; }
    };
    struct Case {
        const char* label;
        int64_t start, duration;
        int64_t request;
        int64_t lastAfter, lastBefore;
        int ends;
    } cases[] = {
        // The request counts from the window's start; the duration is left unlimited.
        {"from 1 s", 1000000000, INT64_MAX, 200000000, 1200000000, 1300000000, 0},
        {"the first second", 0, 1000000000, INT64_MAX, 900000000, 1100000000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SampleRecorder sink(engine);
        OpenedFile file(engine, f, sink);
        ASSERT_TRUE(file.opened);
        MP4Parser* parser = file.parser;
        Window window;
        window.start = c.start;
        window.duration = c.duration;
        parser->SetDecryptionContext(&window, 0);
        parser->ParseFor(false, c.request);
        const auto frames = MediaFrames(sink.samples, kMediaVideo);
        ASSERT_FALSE(frames.empty());
        EXPECT_GT(frames.back().time, c.lastAfter);
        EXPECT_LT(frames.back().time, c.lastBefore);
        EXPECT_EQ(sink.ends, c.ends);
    }
}

TEST_F(MP4ParserTest, EncryptedSamplesOfAPlainMovieComeWithTheirIVs) {
    // The IVs lie in the tracks' sample encryption boxes, in the movie box after the media data.
    const std::string f = Make("cenc.mp4", std::string(kVideo) + kAudio + "-t 1 " + kGop +
                                               "-c:a aac -encryption_scheme cenc-aes-ctr -encryption_key "
                                               "00112233445566778899aabbccddeeff -encryption_kid "
                                               "0102030405060708090a0b0c0d0e0f10 ");
    ExpectMatchesProbe(f, "cenc");
    SampleRecorder sink(engine);
    ParseFile(engine, kMP4Parser, f, sink);
    for (const DeliveredSample& d : MediaFrames(sink.samples)) {
        EXPECT_TRUE(d.flags & kSampleFlagEncrypted);
        // H.264 slices are encrypted past their headers; AAC frames whole.
        EXPECT_EQ(d.ranges.empty(), d.kind == kMediaAudio);
    }
}

}  // namespace
