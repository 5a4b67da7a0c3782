/*
 * Plays HLS playlists, written by hand or produced by ffmpeg, through a PeriodTimeline and checks
 * the variants, segments, renditions and read positions that result. Open makes a manifest, loads
 * it as the timeline's main one and leaves a pointer to it for the test, which then seeks,
 * fetches, steps, switches, refreshes or merges a reloaded master. The recording listener collects
 * the notices that these calls send. Live reloads are played by rewriting a playlist file between
 * two calls. Several tests run TearDown and SetUp again to start on a new timeline with the same
 * scratch directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/manifests/HLSManifest.h"
#include "mediaengine/manifests/HLSPeriod.h"
#include "mediaengine/manifests/HLSPlaylistParser.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/PlaylistCollector.h"
#include "mediaengine/tests/ScratchDir.h"
#include "mediaengine/tests/TimelineDoubles.h"

namespace {

// One second in the nanoseconds that the timeline counts in, so a two-second segment lasts 2 *
// kHlsS.
constexpr int64_t kHlsS = 1000000000;

// A string without data becomes an empty one, which keeps std::string from being built on a null
// pointer.
std::string UrlText(const UTF8String& s) { return s.data ? std::string(s.data, s.length) : std::string(); }

// Four seconds at 25 frames a second with a key frame every 25 frames and none added at scene
// cuts. A segment can start at a key frame, so one-second segments come out evenly, about four per
// clip.
const char* const kHlsClip =
    "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
    "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac ";

class HLSManifestTest : public ::testing::Test {
protected:
    // Tests that start over call this again by hand. It makes a new timeline, but the listener,
    // the parameters and the scratch files belong to the fixture object, and nothing here clears
    // them.
    void SetUp() override {
        engine = Engine::Get();
        timeline = std::make_unique<PeriodTimeline>(engine);
        timeline->Init(&listener, nullptr, nullptr, &params, &abr);
    }
    void TearDown() override {
        // The timeline was built on the engine, so it goes first. The manifest pointer is left as
        // it is and must not be used again until the next Open.
        timeline.reset();
        engine->Release();
        Kernel::Release();
    }
    // Writing to a name that exists replaces the file, which is how a test changes a live playlist
    // between two reloads. The returned path can go straight into Open.
    std::string Write(const std::string& name, const std::string& body) {
        std::ofstream(dir.File(name), std::ios::binary) << body;
        return dir.File(name);
    }
    // The playlist at path as the timeline's main manifest; its status.
    int32_t Open(const std::string& path) {
        // The cast relies on type 3 giving an HLSManifest, the type used wherever this fixture
        // creates one.
        manifest = static_cast<HLSManifest*>(timeline->CreateManifest(3, UTF8String(path.c_str())));
        EXPECT_NE(manifest, nullptr);
        if (!manifest) return -100;
        UTF8String text;
        const int32_t status = timeline->SetMainManifest(manifest, kLocalFileLoader, 0, &text);
        // A manifest that the timeline did not accept has its periods cleared before its reference
        // is dropped, just as the tests do with updates they load themselves.
        if (status != kSuccess) manifest->ClearPeriods();
        // This drops the reference from CreateManifest. After a success the timeline keeps the
        // manifest alive, so the member is a borrowed pointer that lasts no longer than the
        // timeline's hold.
        manifest->Release();
        if (status != kSuccess) manifest = nullptr;
        return status;
    }
    // "master.m3u8": the video variant "v0.m3u8" with its sound in the rendition "v1.m3u8".
    bool WriteAudioRenditionStream() {
        return Ffmpeg(std::string(kHlsClip) + "-map 0:v -map 1:a -f hls -hls_time 1 -hls_list_size 0 "
                                              "-master_pl_name master.m3u8 -var_stream_map 'v:0,agroup:aud "
                                              "a:0,agroup:aud' '" +
                      dir.File("v%v.m3u8") + "'");
    }
    // The segment URLs the timeline hands out from the start to the end.
    std::vector<std::string> Walk() {
        std::vector<std::string> urls;
        EXPECT_EQ(timeline->SeekByVirtualTime(0, 0), kSuccess);
        // The limit of 1000 rounds ends the walk even if the timeline never reports its end. The
        // URL is taken before NextSegment, which moves the cursor on.
        for (int guard = 0; guard < 1000; ++guard) {
            SegmentRequest r;
            const int32_t status = timeline->GetSegment(&r, 0);
            if (status != kSuccess) break;
            urls.push_back(UrlText(r.media.url));
            uint32_t done = 0;
            bool flag = false;
            if (r.last || timeline->NextSegment(1, &done, &flag) != kSuccess) break;
        }
        return urls;
    }

    IEngine* engine = nullptr;
    std::unique_ptr<PeriodTimeline> timeline;
    TimelineEventLog listener;
    ResetCountingSelector abr;
    NetworkingParams params;
    ScratchDir dir;
    HLSManifest* manifest = nullptr;
};


TEST_F(HLSManifestTest, FfmpegMediaPlaylistsPlayThroughTheTimeline) {
    struct Case {
        const char* name;
        const char* options;
    } cases[] = {
        {"ts", "-hls_segment_type mpegts"},
        {"fmp4", "-hls_segment_type fmp4"},
        {"single", "-hls_flags single_file"},
    };
    // Each round starts on a new timeline; the files of the earlier rounds stay in the directory
    // under other names.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string playlist = dir.File(std::string(c.name) + ".m3u8");
        ASSERT_TRUE(Ffmpeg(std::string(kHlsClip) + "-f hls -hls_time 1 -hls_list_size 0 " + c.options + " '" +
                           playlist + "'"));
        ASSERT_EQ(Open(playlist), kSuccess);
        EXPECT_FALSE(manifest->dynamic);
        EXPECT_TRUE(timeline->IsComplete());
        ASSERT_EQ(manifest->variants.count, 1u);
        EXPECT_EQ(manifest->current, manifest->variants[0]);
        // A media playlist opened directly has no master to state a bandwidth, so its one variant
        // has 0.
        EXPECT_EQ(manifest->current->bandwidth, 0);
        ASSERT_EQ(timeline->PeriodCount(), 1u);
        // The encoded streams do not end exactly at four seconds, hence the tolerance of a tenth.
        EXPECT_NEAR(double(timeline->GetVirtualEndTime()) / kHlsS, 4.0, 0.1);
        const std::vector<std::string> urls = Walk();
        ASSERT_EQ(urls.size(), manifest->current->segments.count);
        for (size_t i = 0; i < urls.size(); ++i) {
            // The walk must give the playlist's own order. With single_file the URLs repeat,
            // because the segments are byte ranges of one file.
            EXPECT_EQ(urls[i], UrlText(manifest->current->segments[uint32_t(i)]->GetURL()));
            EXPECT_FALSE(ReadFile(urls[i]).empty()) << urls[i];
        }
        if (std::string(c.name) == "fmp4") {
            SegmentRequest r;
            ASSERT_EQ(timeline->SeekByVirtualTime(0, 0), kSuccess);
            ASSERT_EQ(timeline->GetSegment(&r, 0), kSuccess);
            // Fragmented MP4 segments cannot be decoded without their initialization segment, so
            // the request has to carry it.
            EXPECT_TRUE(r.hasInit);
            EXPECT_FALSE(ReadFile(UrlText(r.init.url)).empty());
        }
        TearDown();
    }
}

TEST_F(HLSManifestTest, FfmpegMasterPlaylistOrdersItsVariants) {
    // The first stream gets 300k and the second 100k, so the master lists the higher rate first
    // while the manifest must order them from low to high.
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc=size=128x96:rate=25 -t 2 -map 0:v -map 0:v -c:v libx264 -g 25 "
                                   "-b:v:0 300k -b:v:1 100k -s:v:1 64x48 -f hls -hls_time 1 -hls_list_size 0 "
                                   "-master_pl_name master.m3u8 -var_stream_map 'v:0 v:1' '") +
                       dir.File("v%v.m3u8") + "'"));
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    ASSERT_EQ(manifest->variants.count, 2u);
    EXPECT_LT(manifest->variants[0]->bandwidth, manifest->variants[1]->bandwidth);
    EXPECT_EQ(manifest->variants[1]->index, 1);
    // The test selector starts with the last profile.
    EXPECT_EQ(manifest->current, manifest->variants[1]);
    // Opening a master loads the media playlist of the chosen variant; the other one waits until
    // something needs it.
    EXPECT_FALSE(manifest->variants[0]->loaded);
    BitrateProfile** profiles = nullptr;
    EXPECT_EQ(timeline->GetProfileCount(-1, &profiles), 2);
    EXPECT_EQ(profiles[1], manifest->current);
    EXPECT_EQ(Walk().size(), manifest->current->segments.count);
    KernelArray<ResourceUrlSet> sets;
    EXPECT_EQ(timeline->CollectPeriodUrls(-1, &sets), kSuccess);
    ASSERT_EQ(sets.count, 1u);
    EXPECT_EQ(UrlText(sets[0].baseUrl), dir.path());
    // Collecting the URLs needs the segments of both variants, so it has loaded the one that was
    // still waiting.
    EXPECT_TRUE(manifest->variants[0]->loaded);
    // The three extra URLs are the master playlist and the two media playlists.
    EXPECT_EQ(sets[0].urls.count,
              3 + manifest->variants[0]->segments.count + manifest->variants[1]->segments.count);
}

// Hand-written playlists for what the tags decide.
std::string LiveWindowText(int first, int count) {
    // Starting at 20 with a count of 4, the text lists s20.ts to s23.ts under media sequence 20.
    // It has no end tag, so the playlist counts as live.
    std::string t = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int i = first; i < first + count; ++i) t += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    return t;
}

const char* const kTwoSegments = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXT-X-ENDLIST\n";

TEST_F(HLSManifestTest, FailedVariantFallsBackToItsBackupOrIsDropped) {
    Write("good.m3u8", kTwoSegments);
    Write("other.m3u8", kTwoSegments);
    // Two streams with the same bandwidth become one variant and its backup. The first URL cannot
    // be read, so the variant takes over good.m3u8 and one notice is sent; with the 100000 stream
    // that leaves two variants.
    Write("master.m3u8",
          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nmissing.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=900000\ngood.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=100000,PROGRAM-ID=1\nother.m3u8\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    ASSERT_EQ(manifest->variants.count, 2u);
    EXPECT_EQ(manifest->alternates.count, 1u);
    EXPECT_EQ(manifest->current->bandwidth, 900000);
    EXPECT_EQ(UrlText(manifest->current->url), dir.File("good.m3u8"));
    EXPECT_EQ(listener.notes.size(), 1u);
    TearDown();

    SetUp();
    // Now the failing stream has no backup, so its variant is dropped and the lower one plays.
    Write("master.m3u8",
          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nmissing.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=100000\nother.m3u8\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    ASSERT_EQ(manifest->variants.count, 1u);
    EXPECT_EQ(manifest->current->bandwidth, 100000);
    TearDown();

    SetUp();
    // With the last variant gone there is nothing to fall back on, and the whole load fails.
    Write("master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nmissing.m3u8\n");
    EXPECT_EQ(Open(dir.File("master.m3u8")), kNoUseableBitrateProfile);
}

// Each media playlist that loads is announced with its URL and period; a failed
// one is a notification instead. A failed I-frame playlist leaves its own list,
// and the variants stay.
TEST_F(HLSManifestTest, LoadedPlaylistsAreAnnouncedAndFailedIFramePlaylistsLeaveTheirList) {
    Write("good.m3u8", kTwoSegments);
    Write("iframes.m3u8",
          "#EXTM3U\n#EXT-X-I-FRAMES-ONLY\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@0\n"
          "a.mp4\n#EXT-X-ENDLIST\n");
    // The I-frame playlist that can be read stands between two that cannot, so removing the failed
    // ones must cope with a gap on either side.
    Write("master.m3u8",
          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\ngood.m3u8\n"
          "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1000,URI=\"gone.m3u8\"\n"
          "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=2000,URI=\"iframes.m3u8\"\n"
          "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=3000,URI=\"gone2.m3u8\"\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    const std::string period = ",periodIndex::=" + std::to_string(timeline->GetCurrentPeriodIndex());
    ASSERT_EQ(listener.downloads.size(), 1u);
    EXPECT_EQ(listener.downloads[0].rfind("url::=" + dir.File("good.m3u8") + ",periodIndex::=", 0), 0u)
        << listener.downloads[0];
    EXPECT_TRUE(listener.notes.empty());
    // Opening has not read the I-frame playlists yet, so the unreachable ones are still listed and
    // no notice has been sent.
    ASSERT_EQ(manifest->iFramePlaylists.count, 3u);
    KernelArray<ResourceUrlSet> sets;
    // This call loads the I-frame playlists: the two failures become notices and leave the list,
    // and the good one is announced as a download.
    EXPECT_EQ(timeline->CollectPeriodUrls(-1, &sets), kSuccess);
    ASSERT_EQ(manifest->variants.count, 1u);
    ASSERT_EQ(manifest->iFramePlaylists.count, 1u);
    EXPECT_EQ(UrlText(manifest->iFramePlaylists[0]->url), dir.File("iframes.m3u8"));
    // The remaining playlist was second in the master and had its index renumbered from 1 to 0.
    EXPECT_EQ(manifest->iFramePlaylists[0]->index, 0);
    EXPECT_TRUE(manifest->SupportsTrickPlay());
    ASSERT_EQ(listener.notes.size(), 2u);
    EXPECT_EQ(listener.notes[0], "5 url::=" + dir.File("gone.m3u8") + period);
    EXPECT_EQ(listener.notes[1], "5 url::=" + dir.File("gone2.m3u8") + period);
    ASSERT_EQ(listener.downloads.size(), 2u);
    EXPECT_EQ(listener.downloads[1], "url::=" + dir.File("iframes.m3u8") + period);
    ASSERT_EQ(sets.count, 1u);
    std::vector<std::string> urls;
    for (const UTF8String& u : sets[0].urls) urls.push_back(UrlText(u));
    // The order is fixed: the master, then the variant's playlist with its segments, then the
    // I-frame playlist with its media, whose initialization segment comes last.
    const std::vector<std::string> expected = {
        dir.File("master.m3u8"), dir.File("good.m3u8"),    dir.File("a.ts"),    dir.File("b.ts"),
        dir.File("iframes.m3u8"), dir.File("a.mp4"), dir.File("init.mp4")};
    EXPECT_EQ(urls, expected);
}

TEST_F(HLSManifestTest, SinkRulesForVariantsAndSegments) {
    // The two streams at 900000 differ in PROGRAM-ID, so they stay separate variants and no backup
    // arises. The first stream names just an AAC codec, which marks it as sound only.
    Write("master.m3u8",
          "#EXTM3U\n#EXTINF:2,\nstray.ts\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\naudio.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"avc1.4d401f,mp4a.40.2\"\nvideo.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=900000,PROGRAM-ID=2,CODECS=\"avc1.4d401f,mp4a.40.2\"\nvideo2.m3u8\n"
          "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=50000,URI=\"iframes.m3u8\"\n");
    Write("audio.m3u8",
          "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@0\nall.ts\n"
          "#EXTINF:2,\n#EXT-X-BYTERANGE:100@100\nall.ts\n"
          "#EXTINF:2,\n#EXT-X-PROGRAM-DATE-TIME:2026-12-30T00:00:10Z\nnext.ts\n#EXTINF:2,\nlast.ts\n#EXT-X-ENDLIST\n");
    Write("k.bin", "0123456789abcdef");
    Write("video.m3u8", kTwoSegments);
    Write("video2.m3u8", kTwoSegments);
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    // The stray segment's implicit playlist gave way to the master's variants.
    ASSERT_EQ(manifest->variants.count, 3u);
    EXPECT_TRUE(manifest->variants[0]->audioOnly);
    EXPECT_FALSE(manifest->variants[1]->audioOnly);
    EXPECT_EQ(manifest->alternates.count, 0u);
    EXPECT_TRUE(timeline->SupportsTrickPlay(-1));
    HLSMediaPlaylist* audio = manifest->variants[0];
    // The sound-only variant has the lowest bandwidth and was not the one chosen, so its playlist
    // has to be loaded here before its segments can be checked.
    ASSERT_TRUE(manifest->LoadMediaPlaylist(audio, false, 0) == kSuccess);
    ASSERT_EQ(audio->segments.count, 4u);
    // The second segment goes on in all.ts at byte 100, where the first one stops, so the two form
    // one run and the key that opens the run serves as initKey.
    EXPECT_EQ(audio->segments[1]->initKey, audio->segments[0]->key);
    // The last segment names another file than the one before it, so the current run starts at
    // index 3.
    EXPECT_EQ(audio->resourceRunStart, 3u);
    ASSERT_NE(audio->segments[0]->key, nullptr);
    int32_t n = 0;
    ASSERT_NE(audio->segments[0]->key->GetKeyBytes(&n), nullptr);
    // An AES-128 key has 16 bytes, and k.bin holds exactly that many characters.
    EXPECT_EQ(n, 16);
    const int64_t dated = audio->segments[2]->programDateTime;
    EXPECT_GT(dated, 1700000000);
    // One dated segment dates the others by adding up durations: two segments of 2 s before it
    // make 4 s less, and one after it makes 2 s more. The values are in seconds.
    EXPECT_EQ(audio->segments[0]->programDateTime, dated - 4);
    EXPECT_EQ(audio->segments[3]->programDateTime, dated + 2);
    EXPECT_EQ(audio->meanSegmentMs, 2000);
}

// An engine whose AC-3 and E-AC-3 decoders are there or not as the case says.
class ProbeAnsweringEngine : public ManifestTestEngine {
public:
    using ManifestTestEngine::ManifestTestEngine;
    bool ProbeDecoder(bool enhanced) override { return enhanced ? eac3 : ac3; }
    bool ac3 = false, eac3 = false;
};

// The variants a master playlist leaves by the audio codecs the engine decodes, and
// which backup streams each keeps.
TEST(HLSManifestSink, AudioFamiliesAndBackupStreams) {
    // This test runs without the fixture, so it gets the engine itself and has to release both
    // engine and kernel at the end.
    IEngine* real = Engine::Get();
    // When AAC and AC-3 variants are mixed, the decoder decides: without it the AC-3 ones go, with
    // it the AAC one goes. AC-3 alone stays even without a decoder, but AC-3 mixed with E-AC-3 and
    // no decoder leaves nothing.
    struct Case {
        const char* name;
        bool ac3, eac3;
        const char* master;
        std::vector<int32_t> bandwidths;     // of the variants left, in playlist order
        std::vector<uint32_t> backups;       // per variant left
        uint32_t alternates;
        bool backupAudioOnly;
    } cases[] = {
        {"aac and ac-3 without an ac-3 decoder", false, false,
         "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d401f,mp4a.40.2\"\na.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2,CODECS=\"avc1.4d401f,ac-3\"\nb.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2,CODECS=\"avc1.4d401f,ac-3\"\nb2.m3u8\n",
         {1}, {0}, 0, false},
        {"aac and ac-3 with one", true, false,
         "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d401f,mp4a.40.2\"\na.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2,CODECS=\"avc1.4d401f,ac-3\"\nb.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=2,CODECS=\"avc1.4d401f,ac-3\"\nb2.m3u8\n",
         {2}, {1}, 1, false},
        {"ac-3 only, no decoder", false, false,
         "#EXT-X-STREAM-INF:BANDWIDTH=2,CODECS=\"avc1.4d401f,ac-3\"\nb.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=3,CODECS=\"avc1.4d401f,ac-3\"\nc.m3u8\n",
         {2, 3}, {0, 0}, 0, false},
        {"ac-3 and e-ac-3, no decoder", false, false,
         "#EXT-X-STREAM-INF:BANDWIDTH=2,CODECS=\"avc1.4d401f,ac-3\"\nb.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=3,CODECS=\"avc1.4d401f,ec-3\"\nc.m3u8\n",
         {}, {}, 0, false},
        {"a backup of sound only", false, false,
         "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"mp4a.40.2\"\na.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"mp4a.40.2\"\na2.m3u8\n",
         {1}, {1}, 1, true},
        // A stream of another audio group is no backup of the variant.
        {"a backup of another audio group", false, false,
         "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"x\"\na.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"y\"\na2.m3u8\n",
         {1}, {0}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeAnsweringEngine engine(real);
        engine.ac3 = c.ac3;
        engine.eac3 = c.eac3;
        auto* m = new HLSManifest(UTF8String("http://h.example/master.m3u8"), nullptr, &engine, false, nullptr);
        const std::string text = std::string("#EXTM3U\n") + c.master;
        // Parsing succeeds even in the case where the codec rules leave no variant, so the caller
        // has to look at the count.
        ASSERT_EQ(m->Parse(text.data(), int64_t(text.size()), m->url, true), kSuccess);
        std::vector<int32_t> bandwidths;
        std::vector<uint32_t> backups;
        for (uint32_t i = 0; i < m->variants.count; ++i) {
            bandwidths.push_back(m->variants[i]->bandwidth);
            // A stream can be listed in the manifest's alternates without being a backup of a
            // variant: in the last case there is one alternate, but the variant refers to none.
            backups.push_back(m->variants[i]->alternateIndices.count);
            EXPECT_EQ(m->variants[i]->index, int32_t(i));
        }
        EXPECT_EQ(bandwidths, c.bandwidths);
        EXPECT_EQ(backups, c.backups);
        ASSERT_EQ(m->alternates.count, c.alternates);
        if (c.alternates) {
            EXPECT_EQ(m->alternates[0]->audioOnly, c.backupAudioOnly);
        }
        // The manifest was given the engine of this round, so it is released before that object
        // leaves the scope.
        m->Release();
    }
    real->Release();
    Kernel::Release();
}

TEST_F(HLSManifestTest, KeysAreReadOncePerUri) {
    std::string body = "#EXTM3U\n";
    // Twenty segments repeat the same key URI. The file is read once and the segments share the
    // result, hence the single cache entry below.
    for (int i = 0; i < 20; ++i) body += "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXTINF:1,\ns" + std::to_string(i) + ".ts\n";
    body += "#EXT-X-KEY:METHOD=AES-128,URI=\"gone.bin\"\n#EXTINF:1,\nz.ts\n#EXT-X-ENDLIST\n";
    Write("k.bin", "fedcba9876543210");
    ASSERT_EQ(Open(Write("keys.m3u8", body)), kSuccess);
    EXPECT_EQ(manifest->keyCache.count, 1u);
    // A key that cannot be read gives a notice but does not fail the load, because the segments
    // with the other key remain usable.
    ASSERT_EQ(listener.notes.size(), 1u);
    EXPECT_EQ(listener.notes[0], "87 url::=" + dir.File("gone.bin") + ",");
    // Nothing at all: the load fails.
    TearDown();
    SetUp();
    // Here the sole segment depends on the missing key, so the load itself fails.
    EXPECT_EQ(Open(Write("nokeys.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"gone.bin\"\n#EXTINF:1,\na.ts\n")),
              kKeyNotFound);
}

TEST_F(HLSManifestTest, RequestUrlParameters) {
    ASSERT_EQ(Open(Write("live.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n")), kSuccess);
    EXPECT_TRUE(timeline->IsDynamic());
    params.randomQueryParameter.InitFromCString("r=");
    // The parameter is joined with "?" when the URL has no query and with "&" when it has one.
    // Just the start is compared, because what follows "r=" is left open.
    const std::string plain = UrlText(manifest->RequestUrl(UTF8String("http://h/p.m3u8")));
    EXPECT_EQ(plain.rfind("http://h/p.m3u8?r=", 0), 0u) << plain;
    const std::string queried = UrlText(manifest->RequestUrl(UTF8String("http://h/p.m3u8?a=1")));
    EXPECT_EQ(queried.rfind("http://h/p.m3u8?a=1&r=", 0), 0u) << queried;
    params.randomQueryParameter = UTF8String();
    Metadata* server = new Metadata;
    Metadata::SetValue(server, UTF8String("OrvaneManifestServer"), UTF8String("1"));
    timeline->SetManifestServerParameters(server);
    manifest->targetDurationMs = 999;
    EXPECT_EQ(UrlText(manifest->RequestUrl(UTF8String("u"))), "u&vebufferlength=0&vemultiplier=3");
    // The timeline lets go of the parameters before the test drops its own reference.
    timeline->SetManifestServerParameters(nullptr);
    server->Release();
}

TEST_F(HLSManifestTest, PeriodCursorAndSpan) {
    // Six segments of two seconds under media sequence 10 carry the numbers 10 to 15. A playlist's
    // position is such a number and not an index.
    std::string body = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:10\n";
    for (int i = 0; i < 6; ++i) body += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    ASSERT_EQ(Open(Write("p.m3u8", body + "#EXT-X-ENDLIST\n")), kSuccess);
    auto* period = static_cast<HLSPeriod*>(timeline->PeriodAt(0));
    HLSMediaPlaylist* p = manifest->current;
    p->position = 10;
    // A step of five from 10 with 12 the last allowed lands on 12.
    EXPECT_EQ(period->StepPlaylist(p, 3, 5), 0);
    EXPECT_EQ(p->position, 12);
    p->position = 15;
    // With no segments held back, nine steps from 15 run off the end. The position stops at 16,
    // one past the last segment, and the result is -1.
    EXPECT_EQ(period->StepPlaylist(p, 0, 9), -1);
    EXPECT_EQ(p->position, 16);
    EXPECT_EQ(period->Seek(100 * kHlsS, 2, 0), kSuccess);
    // A seek past the end that keeps two segments in hand lands on 15 - 2 = 13.
    EXPECT_EQ(p->position, 13);
    // Keeping six of six segments in hand leaves none to land on.
    EXPECT_EQ(period->Seek(0, 6, 0), kInvalidParameter);
    // A negative offset counts from the end: 12 s less 10 s is 2 s, where the second segment
    // starts. The 3 s below falls inside that segment and goes back to the same start.
    EXPECT_EQ(period->SnapToSegmentStart(-10.0, false), 2 * kHlsS);
    EXPECT_EQ(period->SnapToSegmentStart(3.0, false), 2 * kHlsS);
    // A split at the very start would leave an empty first piece, so none is made.
    EXPECT_EQ(period->SplitAt(0), nullptr);
    // Split through the timeline: the two pieces add up.
    int64_t start = 5 * kHlsS, end = 6 * kHlsS;
    bool readHead = false;
    // Cutting 5 s to 6 s out of 12 s leaves a period on either side of the gap and 11 s in total.
    EXPECT_EQ(timeline->RemoveByLocalTime(0, &start, &end, &readHead, false), kSuccess);
    ASSERT_EQ(timeline->PeriodCount(), 2u);
    EXPECT_EQ(timeline->PeriodAt(0)->duration + timeline->PeriodAt(1)->duration, 11 * kHlsS);
    p->position = 10;
    period->StepByTime(0, kHlsS / 4);  // less than a quarter of a segment: no move
    EXPECT_EQ(p->position, 10);
    // Four seconds are two whole segments, which takes the position from 10 to 12.
    period->StepByTime(0, 4 * kHlsS);
    EXPECT_EQ(p->position, 12);
}

// An aborted read is no failure of the playlist: nothing is told, no backup
// stream is taken and the variant stays listed.
TEST_F(HLSManifestTest, AnAbortedPlaylistReadChangesNothing) {
    Write("good.m3u8", kTwoSegments);
    Write("backup.m3u8", kTwoSegments);
    Write("other.m3u8", kTwoSegments);
    Write("master.m3u8",
          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\ngood.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=100000\nother.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=100000\nbackup.m3u8\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    ASSERT_EQ(manifest->variants.count, 2u);
    // Variants are ordered by bandwidth, so the 100000 one comes first. The higher one was chosen
    // at the start, which leaves this one unloaded and able to be read now.
    HLSMediaPlaylist* other = manifest->variants[0];
    ASSERT_EQ(other->bandwidth, 100000);
    ASSERT_FALSE(other->loaded);
    ASSERT_EQ(other->alternateIndices.count, 1u);
    const size_t notes = listener.notes.size(), downloads = listener.downloads.size();
    // The abort stays in force until ResumeReads, so the load in between is refused; the same load
    // at the end of the test then works.
    timeline->AbortReads();
    EXPECT_EQ(manifest->LoadMediaPlaylist(other, true, 0), kOperationAborted);
    timeline->ResumeReads();
    EXPECT_EQ(listener.notes.size(), notes);
    EXPECT_EQ(listener.downloads.size(), downloads);
    EXPECT_EQ(UrlText(other->url), dir.File("other.m3u8"));
    EXPECT_EQ(other->alternateIndices.count, 1u);
    EXPECT_FALSE(other->loaded);
    EXPECT_EQ(manifest->variants.count, 2u);
    // A load that stops early must not leave its playlist behind as the target for later parsing.
    EXPECT_EQ(manifest->fillTarget, nullptr);
    EXPECT_EQ(manifest->LoadMediaPlaylist(other, true, 0), kSuccess);
}

// A step before the live window on the live tail lands on the window's start
// and is told once by the next pick.
TEST_F(HLSManifestTest, AStepBeforeTheLiveWindowIsToldOnce) {
    ASSERT_EQ(Open(Write("live.m3u8", LiveWindowText(20, 4))), kSuccess);
    auto* period = static_cast<HLSPeriod*>(timeline->PeriodAt(0));
    HLSMediaPlaylist* p = manifest->current;
    period->isLiveTail = true;
    p->position = 20;
    EXPECT_EQ(period->StepPlaylist(p, 0, -1), -1);
    EXPECT_EQ(p->position, 20);
    SegmentRequest r;
    // The fetch after the step reports 95 once instead of a segment. The next fetch is ordinary
    // again and gives segment 20, the first of the window.
    EXPECT_EQ(period->GetSegment(&r, 0, 0), 95);
    SegmentRequest again;
    EXPECT_EQ(period->GetSegment(&again, 0, 0), kSuccess);
    EXPECT_EQ(again.sequence, 20);
    // Off the live tail the same step is only the period's start.
    period->isLiveTail = false;
    EXPECT_EQ(period->StepPlaylist(p, 0, -1), -1);
    EXPECT_EQ(p->position, 20);
    SegmentRequest off;
    EXPECT_EQ(period->GetSegment(&off, 0, 0), kSuccess);
}

TEST_F(HLSManifestTest, BadPlaylistsFailCleanly) {
    std::string million = "#EXTM3U\n";
    // A million lines of 11 bytes and the header stay under 12000000, so the string does not have
    // to grow while it is built.
    million.reserve(12000000);
    for (int i = 0; i < 1000000; ++i) million += "#EXT-X-FOO\n";
    // Unknown tags are skipped, however many there are; what fails the playlist is that no segment
    // comes out of it.
    EXPECT_EQ(Open(Write("million.m3u8", million)), kParseError);
    EXPECT_NE(Open(Write("empty.m3u8", "")), kSuccess);
    EXPECT_EQ(Open(Write("tags.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n")), kParseError);
    // Tags that make the implicit playlist but no segment leave nothing to play.
    EXPECT_EQ(Open(Write("map.m3u8", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-ENDLIST\n")), kParseError);
    EXPECT_EQ(Open(Write("key.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n#EXT-X-ENDLIST\n")), kParseError);
    EXPECT_NE(Open(dir.File("absent.m3u8")), kSuccess);
    EXPECT_EQ(Open(Write("master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n../../nowhere.m3u8\n")),
              kNoUseableBitrateProfile);
    // None of the refused playlists may leave a period in the timeline, since one fixture opens
    // them one after another.
    EXPECT_EQ(timeline->PeriodCount(), 0u);
}

}  // namespace

namespace {

// Builds a window of two-second segments named after their sequence numbers. With end set it
// becomes a finished presentation; without it the playlist is live and may be reloaded.
std::string LiveWindow(int first, int count, bool end) {
    std::string t = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int i = first; i < first + count; ++i) t += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    return end ? t + "#EXT-X-ENDLIST\n" : t;
}

TEST_F(HLSManifestTest, LiveReloadsMoveTheWindow) {
    const std::string path = Write("live.m3u8", LiveWindow(0, 4, false));
    ASSERT_EQ(Open(path), kSuccess);
    ASSERT_TRUE(timeline->IsDynamic());
    EXPECT_EQ(timeline->GetLiveStartTime(0), 2 * kHlsS);  // 8 s less three target durations
    // One segment more, one fewer at the head: re-timed from the old start of
    // the new first segment.
    Write("live.m3u8", LiveWindow(1, 4, false));
    bool changed = false;
    EXPECT_EQ(timeline->Refresh(&changed), kSuccess);
    EXPECT_TRUE(changed);
    ASSERT_EQ(timeline->PeriodCount(), 1u);
    EXPECT_EQ(timeline->PeriodAt(0)->localStart, 2 * kHlsS);
    EXPECT_EQ(timeline->PeriodAt(0)->duration, 8 * kHlsS);
    EXPECT_EQ(manifest->current->firstSequence, 1);
    EXPECT_EQ(manifest->current->segments[0]->startTime, 2 * kHlsS);
    // The pointer is taken after the first reload. Finding the same one after a reload without
    // news shows that the playlist object was kept, along with its position.
    HLSMediaPlaylist* kept = manifest->current;
    // The same window again: nothing changes, the playlist stays.
    EXPECT_EQ(timeline->Refresh(&changed), kSuccess);
    EXPECT_FALSE(changed);
    EXPECT_EQ(manifest->current, kept);
    // A window that starts earlier than before is refused.
    Write("live.m3u8", LiveWindow(0, 5, false));
    int64_t windowStart = 0;
    // The window began at 1 and would now begin at 0, so the reload is refused and the playlist in
    // use stays.
    EXPECT_EQ(manifest->Refresh(&changed, nullptr, &windowStart), kLiveWindowMovedBackward);
    EXPECT_EQ(manifest->current, kept);
    // The end of the presentation.
    Write("live.m3u8", LiveWindow(2, 4, true));
    EXPECT_EQ(timeline->Refresh(&changed), kSuccess);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(timeline->IsComplete());
    // Segments 2 to 5 remain, four of two seconds each.
    EXPECT_EQ(timeline->GetVirtualEndTime() - timeline->GetVirtualStartTime(), 8 * kHlsS);
}

TEST_F(HLSManifestTest, ProfileSwitchLoadsAndAlignsTheVariant) {
    Write("low.m3u8", LiveWindow(0, 6, true));
    Write("high.m3u8", LiveWindow(0, 6, true));
    Write("master.m3u8",
          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nlow.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nhigh.m3u8\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    ASSERT_EQ(manifest->current->bandwidth, 800000);
    ASSERT_EQ(timeline->SeekByVirtualTime(5 * kHlsS, 0), kSuccess);
    // Five seconds lie in the segment from 4 s to 6 s, which is number 2.
    EXPECT_EQ(manifest->current->position, 2);
    int32_t index = 0;
    EXPECT_EQ(timeline->SelectProfile(&index, true, -1), kSuccess);
    EXPECT_EQ(manifest->current->bandwidth, 100000);
    EXPECT_TRUE(manifest->current->loaded);
    // The new variant takes over the old one's place, so playback goes on with the same segment
    // number at another rate.
    EXPECT_EQ(manifest->current->position, 2);
    SegmentRequest r;
    ASSERT_EQ(timeline->GetSegment(&r, 0), kSuccess);
    EXPECT_EQ(UrlText(r.media.url), dir.File("s2.ts"));
    // Without alignment the old variant serves until the period steps on.
    index = 1;
    EXPECT_EQ(timeline->SelectProfile(&index, false, 0), kSuccess);
    // Here the selection is just noted for this side. The next step on that side carries it out,
    // clears the mark and goes from segment 2 to segment 3 of the new variant.
    EXPECT_EQ(manifest->pendingSides, 1u);
    uint32_t done = 0;
    bool flag = false;
    EXPECT_EQ(timeline->NextSegment(1, &done, &flag), kSuccess);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(manifest->pendingSides, 0u);
    EXPECT_EQ(manifest->current->bandwidth, 800000);
    EXPECT_EQ(manifest->current->position, 3);
}

// With program times on both variants a switch lands on the segment that starts
// at most half a second before the old position's program time, and a landing
// more than 50 ms off is told as an asymmetric switch.
TEST_F(HLSManifestTest, ASwitchByProgramTimeLandsNearTheOldPosition) {
    // Segment 2 of the old variant has program time 104 s, so the new one may start no earlier
    // than 103.5 s. With a base of 100.04 s its segment 2 is at 104.04 s, close enough to go
    // untold; at 100.4 s it is 400 ms off. With 99.3 s segment 2 falls at 103.3 s, too early, and
    // segment 3 at 105.3 s is taken.
    struct Case {
        const char* name;
        int64_t lowTimeBaseMs;
        int64_t position;
        bool told;
    } cases[] = {
        {"aligned", 100000, 2, false},
        {"40 ms off", 100040, 2, false},
        {"400 ms off", 100400, 2, true},
        {"700 ms early", 99300, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Write("low.m3u8", LiveWindow(0, 6, true));
        Write("high.m3u8", LiveWindow(0, 6, true));
        Write("master.m3u8",
              "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nlow.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nhigh.m3u8\n");
        ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
        HLSMediaPlaylist* high = manifest->current;
        HLSMediaPlaylist* low = manifest->variants[0];
        ASSERT_EQ(high->bandwidth, 800000);
        // The low variant has to be loaded first, because its time base is set by hand below and
        // belongs to the loaded playlist.
        ASSERT_EQ(manifest->LoadMediaPlaylist(low, true, 0), kSuccess);
        ASSERT_EQ(timeline->SeekByVirtualTime(5 * kHlsS, 0), kSuccess);
        ASSERT_EQ(high->position, 2);
        high->timeBase = 100 * kHlsS;
        low->timeBase = c.lowTimeBaseMs * 1000000;
        const size_t before = listener.notes.size();
        EXPECT_EQ(manifest->SwitchToPlaylist(nullptr, &listener, timeline->PeriodAt(0), low, true, -1), kSuccess);
        EXPECT_EQ(manifest->current, low);
        EXPECT_EQ(low->position, c.position);
        size_t asymmetric = 0;
        // Earlier notices are left out by starting at the old count, and those with another number
        // at the front are not counted.
        for (size_t i = before; i < listener.notes.size(); ++i) asymmetric += listener.notes[i].rfind("49 ", 0) == 0;
        EXPECT_EQ(asymmetric, c.told ? 1u : 0u);
        TearDown();
    }
}

}  // namespace

namespace {

TEST_F(HLSManifestTest, MediaGroupsNamesAndTrackTable) {
    Write("v.m3u8", kTwoSegments);
    // None of the renditions has a URI, so they describe tracks inside the variant's own segments.
    // The two streams share bandwidth, codecs and groups and differ in PROGRAM-ID and in the
    // resolution that just one of them states.
    Write("master.m3u8",
          "#EXTM3U\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\"\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"French\",LANGUAGE=\"fr\",DEFAULT=YES\n"
          "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\",DEFAULT=YES\n"
          "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Dansk\",LANGUAGE=\"da\"\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=500000,AUDIO=\"aud\",SUBTITLES=\"subs\",CODECS=\"avc1.4d401f,mp4a.40.2\"\n"
          "v.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=500000,PROGRAM-ID=7,AUDIO=\"aud\",SUBTITLES=\"subs\",RESOLUTION=320x240,CODECS=\"avc1.4d401f,mp4a.40.2\"\n"
          "v.m3u8\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    // The DEFAULT=YES rendition names the audio; the text starts on CC1.
    EXPECT_EQ(UrlText(manifest->audioName), "French");
    EXPECT_EQ(UrlText(manifest->subtitleName), "CC1");
    EXPECT_EQ(UrlText(manifest->videoName), "Main Video");
    EXPECT_TRUE(manifest->HasMatchingMediaGroup());
    HLSRenditionInfo* r = manifest->FindRendition(UTF8String("aud"), 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(UrlText(r->name), "French");
    // Within a group, FindRendition prefers the one that bears the manifest's current audio name,
    // so changing the name changes the answer.
    manifest->audioName.InitFromCString("English");
    EXPECT_EQ(UrlText(manifest->FindRendition(UTF8String("aud"), 1)->name), "English");
    // Group and type must both match: the audio group has nothing of type 3.
    EXPECT_EQ(manifest->FindRendition(UTF8String("aud"), 3), nullptr);
    TrackDescriptionSet* t = timeline->GetTrackTable(-1);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->audio.count, 2u);
    ASSERT_EQ(t->video.count, 1u);
    EXPECT_STREQ(t->video[0]->language, "unknown");
    ASSERT_EQ(t->text.count, 2u);
    EXPECT_EQ(t->text[1]->kind, 2);
    // Equal apart from a missing resolution: one profile.
    EXPECT_EQ(t->profiles.count, 1u);
    bool changed = false;
    // The group has two audio tracks, so index 5 is refused; index 1 below is the French one.
    EXPECT_EQ(timeline->SelectTrack(-1, 1, 5, UTF8String(""), &changed), kInvalidParameter);
    EXPECT_EQ(timeline->SelectTrack(-1, 1, 1, UTF8String(""), &changed), kSuccess);
    EXPECT_TRUE(changed);
    EXPECT_EQ(UrlText(manifest->audioName), "French");
    // This selection empties the audio name. Repeating it changes nothing, and the flag then says
    // so.
    EXPECT_EQ(timeline->SelectTrack(-1, 4, 3, UTF8String(""), &changed), kSuccess);
    EXPECT_TRUE(changed);
    EXPECT_EQ(timeline->SelectTrack(-1, 4, 3, UTF8String(""), &changed), kSuccess);
    EXPECT_FALSE(changed);
    EXPECT_EQ(manifest->audioName.length, 0u);
    // The text choice takes effect although the flag stays false, so a false flag alone does not
    // mean that the selection was ignored.
    EXPECT_EQ(timeline->SelectTrack(-1, 3, 1, UTF8String(""), &changed), kSuccess);
    EXPECT_FALSE(changed);
    EXPECT_EQ(UrlText(manifest->subtitleName), "Dansk");
    EXPECT_EQ(manifest->subtitleKind, 2);
    EXPECT_FALSE(timeline->HasAlternateRenditions());
}

TEST_F(HLSManifestTest, TracksWithoutALanguageAreToldAsUnknown) {
    Write("v.m3u8", kTwoSegments);
    // One audio rendition has no LANGUAGE at all and the other has an empty one. Both must come
    // out as "unknown", so that the table holds a readable string.
    Write("master.m3u8",
          "#EXTM3U\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Commentary\"\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Empty\",LANGUAGE=\"\"\n"
          "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Signs\"\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=500000,AUDIO=\"aud\",SUBTITLES=\"subs\"\n"
          "v.m3u8\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    const TrackDescriptionSet* t = timeline->GetTrackTable(-1);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->audio.count, 2u);
    EXPECT_STREQ(t->audio[0]->language, "unknown");
    EXPECT_STREQ(t->audio[1]->language, "unknown");
    ASSERT_GE(t->text.count, 1u);
    // The rendition is looked up as the last text entry, so the check still holds when other text
    // entries come before it.
    EXPECT_STREQ(t->text[t->text.count - 1]->name, "Signs");
    EXPECT_STREQ(t->text[t->text.count - 1]->language, "unknown");
}

TEST_F(HLSManifestTest, TransportStreamAudioWithoutALanguageIsToldAsUnknown) {
    ASSERT_EQ(Open(Write("p.m3u8", kTwoSegments)), kSuccess);
    // The null language stands for a stream that declares none. The added track takes the place of
    // the general audio entry, which is why the count below is one.
    manifest->AddEmbeddedTrack(0x101, nullptr, 4, "Main");
    const TrackDescriptionSet* t = timeline->GetTrackTable(-1);
    ASSERT_EQ(t->audio.count, 1u);
    EXPECT_STREQ(t->audio[0]->name, "Main");
    EXPECT_STREQ(t->audio[0]->language, "unknown");
}

TEST_F(HLSManifestTest, TransportStreamAudioReplacesTheMainAudioEntry) {
    ASSERT_EQ(Open(Write("p.m3u8", kTwoSegments)), kSuccess);
    EXPECT_FALSE(manifest->HasMatchingMediaGroup());
    // The tracks are added with the higher id first. The table keeps the order in which they came,
    // while the default mark goes to the lowest id, 0x101.
    manifest->AddEmbeddedTrack(0x102, "spa", 7, "Spanish");
    manifest->AddEmbeddedTrack(0x101, "eng", 7, "English");
    TrackDescriptionSet* t = timeline->GetTrackTable(-1);
    ASSERT_EQ(t->audio.count, 2u);
    EXPECT_STREQ(t->audio[0]->name, "Spanish");
    EXPECT_STREQ(t->audio[1]->language, "eng");
    EXPECT_EQ(t->audio[1]->id, 0x101);
    EXPECT_TRUE(t->audio[1]->isDefault);
    EXPECT_FALSE(t->audio[0]->isDefault);
    TearDown();

    // Tracks without an id are never the lowest one.
    SetUp();
    ASSERT_EQ(Open(Write("p.m3u8", kTwoSegments)), kSuccess);
    // An id of -1 means that the track has none. It would compare as the lowest number, so it has
    // to be left out when the default is chosen.
    manifest->AddEmbeddedTrack(-1, "eng", 7, "English");
    t = timeline->GetTrackTable(-1);
    ASSERT_EQ(t->audio.count, 1u);
    EXPECT_EQ(t->audio[0]->id, -1);
    EXPECT_FALSE(t->audio[0]->isDefault);
}

}  // namespace

namespace {

TEST_F(HLSManifestTest, FfmpegAudioRenditionServesTheSecondStream) {
    ASSERT_TRUE(WriteAudioRenditionStream());
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    ASSERT_EQ(manifest->renditions.count, 1u);
    ASSERT_EQ(timeline->SeekByVirtualTime(0, 0), kSuccess);
    SegmentRequest r;
    ASSERT_EQ(timeline->GetSegment(&r, 0), kSuccess);
    // The rendition's own manifest is in place once a segment has been fetched, and its pending
    // mark is cleared.
    ASSERT_NE(manifest->renditions[0].manifest, nullptr);
    EXPECT_EQ(manifest->renditions[0].loadPending, 0);
    EXPECT_TRUE(timeline->HasAlternateRenditions());
    ASSERT_NE(r.set, nullptr);
    // One request now covers two streams: the variant's at index 0 and the audio rendition's at
    // index 1.
    ASSERT_EQ(r.set->GetStreamCount(), 2);
    EXPECT_EQ(r.set->GetStreamKind(0), 3);
    EXPECT_EQ(r.set->GetStreamKind(1), 1);
    // ffmpeg adds the segment number to the playlist's base name, so segment 0 of v0.m3u8 is
    // v00.ts and segment 0 of v1.m3u8 is v10.ts.
    EXPECT_EQ(UrlText(r.set->GetURL(0)), dir.File("v00.ts"));
    EXPECT_EQ(UrlText(r.set->GetURL(1)), dir.File("v10.ts"));
    EXPECT_NE(UrlText(manifest->renditionText).find(",trackType::=AUDIO,trackGroupID::=group_aud,trackName::=audio_1"),
              std::string::npos);
    // Both sides step together to the end.
    int steps = 1;
    uint32_t done = 0;
    bool flag = false;
    while (timeline->NextSegment(3, &done, &flag) == kSuccess) ++steps;
    // The count starts at 1 for the segment already fetched. Side mask 3 moves the variant and the
    // rendition together, and a clip of four seconds gives at least four segments.
    EXPECT_GE(steps, 4);
    KernelArray<ResourceUrlSet> sets;
    EXPECT_EQ(timeline->CollectPeriodUrls(-1, &sets), kSuccess);
    // The variant and the rendition are listed in sets of their own, the rendition's second.
    ASSERT_EQ(sets.count, 2u);
    bool listed = false;
    for (const UTF8String& u : sets[1].urls) listed = listed || UrlText(u) == dir.File("v10.ts");
    EXPECT_TRUE(listed);
}

// The read position of the asked streams: an audio rendition reads apart from
// its variant, and a stream that is not asked has no say.
TEST_F(HLSManifestTest, TheReadPositionOfTheAskedStreamsOnly) {
    ASSERT_TRUE(WriteAudioRenditionStream());
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    ASSERT_EQ(timeline->SeekByVirtualTime(0, 0), kSuccess);
    SegmentRequest r;
    ASSERT_EQ(timeline->GetSegment(&r, 0), kSuccess);
    const int64_t start = timeline->GetReadPosition(false);
    EXPECT_EQ(timeline->GetReadPosition(false, 3, 2), start);
    // The pictures move on two segments; the sound stays.
    uint32_t done = 0;
    bool flag = false;
    // Side 1 steps the variant alone, so the audio rendition's cursor stays where it was.
    ASSERT_EQ(timeline->NextSegment(1, &done, &flag), kSuccess);
    ASSERT_EQ(timeline->NextSegment(1, &done, &flag), kSuccess);
    // With the default arguments the position moves on although the sound has not moved, so those
    // arguments follow the variant.
    const int64_t pictures = timeline->GetReadPosition(false);
    EXPECT_GT(pictures, start + kHlsS);
    struct Case {
        // A stream counts when its bit is in both sides and mask, and the earliest of those that
        // count is the result. For 10 that is the video at bit 8 and the audio at bit 2, so the
        // sound's earlier position wins. When none counts, INT64_MAX leaves a minimum taken over
        // several answers unchanged.
        uint32_t sides, mask;
        int64_t expected;
    } cases[] = {
        {3, 2, start},       // the audio rendition's own cursor
        {1, 2, INT64_MAX},   // its stream not among the sides
        {8, 8, pictures},    // the video, served by the variant
        {10, 10, start},     // both: the earlier
        {0, ~0u, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sides) + "/" + std::to_string(c.mask));
        EXPECT_EQ(timeline->GetReadPosition(false, c.sides, c.mask), c.expected);
    }
}

TEST_F(HLSManifestTest, UnreachableRenditionsFailOrWarn) {
    Write("v.m3u8", kTwoSegments);
    Write("master.m3u8",
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"gone-audio.m3u8\"\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=1000,AUDIO=\"a\"\nv.m3u8\n");
    // Opening succeeds because the rendition's playlist is not read yet; the failure shows at the
    // first fetch.
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    SegmentRequest r;
    EXPECT_EQ(timeline->GetSegment(&r, 0), kRenditionM3u8Error);
    // Without its sound the variant cannot be played as described, so the fetch fails and the
    // variant is marked as disabled.
    EXPECT_EQ(manifest->current->disabled, 1);
    TearDown();
    SetUp();
    Write("master.m3u8",
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"x\",URI=\"gone-subs.m3u8\"\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=1000,SUBTITLES=\"s\"\nv.m3u8\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    // Missing subtitles do not stop playback: the segment is delivered and a notice names the
    // playlist.
    EXPECT_EQ(timeline->GetSegment(&r, 0), kSuccess);
    ASSERT_FALSE(listener.notes.empty());
    EXPECT_EQ(listener.notes.back(), "94 " + dir.File("gone-subs.m3u8"));
}

}  // namespace

namespace {

TEST_F(HLSManifestTest, MasterUpdateDropsAndAddsVariants) {
    for (const char* name : {"a.m3u8", "b.m3u8", "c.m3u8"}) Write(name, LiveWindow(0, 4, true));
    const std::string first = Write("master.m3u8",
                                    "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\na.m3u8\n"
                                    "#EXT-X-STREAM-INF:BANDWIDTH=200000\nb.m3u8\n");
    ASSERT_EQ(Open(first), kSuccess);
    ASSERT_EQ(manifest->current->bandwidth, 200000);
    for (bool align : {false, true}) {
        SCOPED_TRACE(align);
        const std::string second = Write(align ? "m2.m3u8" : "m1.m3u8",
                                         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nc.m3u8\n"
                                         "#EXT-X-STREAM-INF:BANDWIDTH=300000\nc.m3u8\n");
        // The update is a second manifest that is never made the main one. The test loads it, lets
        // the main manifest take over what it needs, and then clears and releases it.
        auto* update = static_cast<HLSManifest*>(timeline->CreateManifest(3, UTF8String(second.c_str())));
        UTF8String text;
        ASSERT_EQ(update->Load(nullptr, false, nullptr, &text, 0), kSuccess);
        const int32_t status = manifest->UpdateMaster(update, &abr, align, timeline->Lock(), &listener, 0);
        update->ClearPeriods();
        update->Release();
        if (!align) {
            // The playing variant at 200000 is not in the new master. Without alignment the
            // manifest will not leave it by itself: it returns this status and goes on playing, so
            // the second round finds it as it was.
            EXPECT_EQ(status, kManifestUpdateToBeHandled);
            EXPECT_EQ(manifest->current->bandwidth, 200000);
            continue;
        }
        EXPECT_EQ(status, kSuccess);
        ASSERT_EQ(manifest->variants.count, 2u);
        // With alignment allowed, playback moves to the 100000 variant, which both masters list
        // and which now has the URL from the new one.
        EXPECT_EQ(manifest->current->bandwidth, 100000);
        EXPECT_EQ(UrlText(manifest->current->url), dir.File("c.m3u8"));
        EXPECT_EQ(manifest->variants[1]->bandwidth, 300000);
    }
}

// A reloaded master is adopted only when its renditions are the same set, each
// matched once on language, type and group; the URIs may change.
TEST_F(HLSManifestTest, MasterUpdateNeedsTheSameRenditions) {
    Write("v.m3u8", LiveWindow(0, 4, true));
    const std::string media = "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",LANGUAGE=\"en\",URI=\"en.m3u8\"\n"
                              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"fr\",LANGUAGE=\"fr\",URI=\"fr.m3u8\"\n";
    const std::string variant = "#EXT-X-STREAM-INF:BANDWIDTH=100000\nv.m3u8\n";
    ASSERT_EQ(Open(Write("master.m3u8", "#EXTM3U\n" + media + variant)), kSuccess);
    // In the third case both new renditions match the old English one and none matches the French
    // one, so equal counts are not enough. The last case lists the same pair in reverse order and
    // is accepted.
    struct Case {
        const char* name;
        std::string renditions;
        int32_t status;
    } cases[] = {
        {"one missing", "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",LANGUAGE=\"en\",URI=\"en.m3u8\"\n",
         kCannotHandleMainManifestUpdate},
        {"other language",
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",LANGUAGE=\"en\",URI=\"en.m3u8\"\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"de\",LANGUAGE=\"de\",URI=\"de.m3u8\"\n",
         kCannotHandleMainManifestUpdate},
        {"matched twice",
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",LANGUAGE=\"en\",URI=\"en.m3u8\"\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en2\",LANGUAGE=\"en\",URI=\"en2.m3u8\"\n",
         kCannotHandleMainManifestUpdate},
        {"new URIs",
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"fr\",LANGUAGE=\"fr\",URI=\"fr2.m3u8\"\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",LANGUAGE=\"en\",URI=\"en2.m3u8\"\n",
         kSuccess},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string second = Write("m" + std::to_string(n++) + ".m3u8", "#EXTM3U\n" + c.renditions + variant);
        auto* update = static_cast<HLSManifest*>(timeline->CreateManifest(3, UTF8String(second.c_str())));
        UTF8String text;
        ASSERT_EQ(update->Load(nullptr, false, nullptr, &text, 0), kSuccess);
        EXPECT_EQ(manifest->UpdateMaster(update, &abr, true, timeline->Lock(), &listener, 0), c.status);
        update->ClearPeriods();
        update->Release();
        ASSERT_EQ(manifest->renditions.count, 2u);
        const bool adopted = c.status == kSuccess;
        // The manifest keeps its own order, so the English rendition stays first and takes
        // en2.m3u8 although the reload lists it second. This case has to stand last, since after
        // it the old URIs expected by the others are gone.
        EXPECT_EQ(UrlText(manifest->renditions[0].uri), dir.File(adopted ? "en2.m3u8" : "en.m3u8"));
        EXPECT_EQ(UrlText(manifest->renditions[1].uri), dir.File(adopted ? "fr2.m3u8" : "fr.m3u8"));
    }
}

// Segment times that would pass the int64 range: the segment is refused with a parse
// error, by the manifest and by the test collector alike, and what came before stays.
// A switch to a variant of another audio group puts that group's rendition where
// the old one's plays, as it puts the variant where the old variant plays.
TEST_F(HLSManifestTest, ASwitchAlignsTheRenditionsOfTheNewVariant) {
    for (const char* name : {"v1", "v2", "a1", "a2"}) {
        std::string body = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        // The segment names carry the playlist's name, so a2s3.ts is number 3 of a2.m3u8 and the
        // URLs checked at the end show which playlist served them.
        for (int i = 0; i < 6; ++i) body += "#EXTINF:2,\n" + std::string(name) + "s" + std::to_string(i) + ".ts\n";
        Write(std::string(name) + ".m3u8", body + "#EXT-X-ENDLIST\n");
    }
    Write("master.m3u8",
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a1\",NAME=\"one\",URI=\"a1.m3u8\"\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a2\",NAME=\"two\",URI=\"a2.m3u8\"\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a1\"\nv1.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=200000,AUDIO=\"a2\"\nv2.m3u8\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    auto* period = static_cast<HLSPeriod*>(timeline->PeriodAt(0));
    HLSMediaPlaylist* from = manifest->current;
    ASSERT_EQ(from->bandwidth, 200000);
    // Switching to the variant that already plays puts its audio rendition's playlist in place,
    // which the lookup that follows depends on.
    ASSERT_EQ(manifest->SwitchToPlaylist(nullptr, &listener, period, from, true, -1), kSuccess);
    HLSMediaPlaylist* fromAudio = manifest->RenditionPlaylist(UTF8String("a2"), 1);
    ASSERT_NE(fromAudio, nullptr);
    // Both cursors go to the fourth segment. Positions are sequence numbers, so they are set and
    // compared relative to the first number of their own playlist.
    from->position = from->firstSequence + 3;
    fromAudio->position = fromAudio->firstSequence + 3;
    ASSERT_EQ(manifest->SwitchToPlaylist(nullptr, &listener, period, manifest->variants[0], true, -1), kSuccess);
    ASSERT_EQ(manifest->current, manifest->variants[0]);
    HLSMediaPlaylist* toAudio = manifest->RenditionPlaylist(UTF8String("a1"), 1);
    ASSERT_NE(toAudio, nullptr);
    EXPECT_EQ(manifest->current->position - manifest->current->firstSequence, 3);
    EXPECT_EQ(toAudio->position - toAudio->firstSequence, 3);
    SegmentRequest r;
    ASSERT_EQ(period->GetSegment(&r, 0, 0), kSuccess);
    ASSERT_EQ(r.set->GetStreamCount(), 2);
    // The fetch confirms the alignment for both streams: number 3 of the new variant goes with
    // number 3 of the new audio group.
    EXPECT_EQ(UrlText(r.set->GetURL(0)), dir.File("v1s3.ts"));
    EXPECT_EQ(UrlText(r.set->GetURL(1)), dir.File("a1s3.ts"));
}

// After a failover the backup stream plays; a reloaded master, with or without
// that backup, leaves it its segments and its reloads.
TEST_F(HLSManifestTest, AMasterUpdateKeepsTheBackupStreamThatPlays) {
    Write("good.m3u8", LiveWindow(0, 4, false));
    Write("backup.m3u8", LiveWindow(0, 4, false));
    const std::string master = Write("master.m3u8",
                                     "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\ngood.m3u8\n"
                                     "#EXT-X-STREAM-INF:BANDWIDTH=100000\nbackup.m3u8\n");
    const std::string withoutBackup = Write("single.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\ngood.m3u8\n");
    for (const std::string& next : {master, withoutBackup}) {
        SCOPED_TRACE(next);
        // The first round uses the timeline that the fixture has set up; the second one starts
        // afresh, because the first has already failed over.
        if (next != master) {
            TearDown();
            SetUp();
        }
        ASSERT_EQ(Open(master), kSuccess);
        ASSERT_EQ(manifest->alternates.count, 1u);
        auto* period = static_cast<HLSPeriod*>(timeline->PeriodAt(0));
        // FailOver makes the backup stream the current playlist, so from here on the manifest
        // plays an entry of its alternates and not of its variants.
        ASSERT_EQ(period->FailOver(nullptr, &listener, 0), kSuccess);
        HLSMediaPlaylist* playing = manifest->current;
        ASSERT_EQ(playing, manifest->alternates[0]);
        ASSERT_EQ(playing->segments.count, 4u);
        auto* update = static_cast<HLSManifest*>(timeline->CreateManifest(3, UTF8String(next.c_str())));
        UTF8String text;
        ASSERT_EQ(update->Load(nullptr, false, nullptr, &text, 0), kSuccess);
        EXPECT_EQ(manifest->UpdateMaster(update, &abr, true, nullptr, &listener, 0), kSuccess);
        update->ClearPeriods();
        update->Release();
        // The very same object must still be playing. A replacement would have lost its segments,
        // its loaded state and its position.
        ASSERT_EQ(manifest->current, playing);
        EXPECT_EQ(playing->segments.count, 4u);
        EXPECT_TRUE(playing->loaded);
        SegmentRequest r;
        EXPECT_EQ(period->GetSegment(&r, 0, 0), kSuccess);
        // Just the backup's file grows, from four segments to five, while good.m3u8 keeps four.
        // Finding five after the reload shows that the backup's own URL was read.
        Write("backup.m3u8", LiveWindow(0, 5, false));
        bool changed = false;
        int64_t start = 0;
        EXPECT_EQ(manifest->Refresh(&changed, nullptr, &start), kSuccess);
        EXPECT_TRUE(changed);
        ASSERT_NE(manifest->current, nullptr);
        EXPECT_EQ(manifest->current->segments.count, 5u);
        // The file goes back to four segments, which the next round expects after its failover.
        Write("backup.m3u8", LiveWindow(0, 4, false));
    }
}

TEST_F(HLSManifestTest, SegmentsEndingPastTheTimeRangeAreRefused) {
    std::string medium = "#EXTM3U\n";
    for (int i = 0; i < 1000; ++i) medium += "#EXTINF:10000000,\nm" + std::to_string(i) + ".ts\n";
    // An int64 of nanoseconds ends at about 9223372036 s. Of the medium segments, 922 end at
    // 9220000000 s and one more would reach 9230000000 s, so 922 are kept. After a media time of
    // 9000000000 s a segment of 2 s fits, but another 300000000 s does not.
    struct Case {
        const char* name;
        std::string text;
        int32_t renditionType;
        int32_t result;
        uint32_t kept;
        int64_t end;  // of the last segment kept
    } cases[] = {
        {"two at the EXTINF limit", "#EXTM3U\n#EXTINF:9200000000,\na.ts\n#EXTINF:9200000000,\nb.ts\n#EXTINF:1,\nc.ts\n",
         0, kParseError, 1, 9200000000 * kHlsS},
        {"near the limit after a large media time",
         "#EXTM3U\n#EXT-X-MEDIA-TIME:9000000000\n#EXTINF:2,\na.ts\n#EXTINF:300000000,\nb.ts\n", 2, kParseError, 1,
         9000000002 * kHlsS},
        {"the first one past the media time",
         "#EXTM3U\n#EXT-X-MEDIA-TIME:9000000000\n#EXTINF:9000000000,\na.ts\n", 2, kParseError, 0, 0},
        {"many medium ones", medium, 0, kParseError, 922, 9220000000 * kHlsS},
        {"just inside the range", "#EXTM3U\n#EXTINF:9200000000,\na.ts\n#EXTINF:23000000,\nb.ts\n#EXT-X-ENDLIST\n",
         0, kSuccess, 2, 9223000000 * kHlsS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UTF8String url("http://h.example/p/list.m3u8");
        auto* m = new HLSManifest(url, timeline.get(), engine, false, nullptr);
        // Parsing stops at the segment that does not fit, so a later short one is not taken
        // either. What was accepted before stays in the playlist and can be examined despite the
        // error.
        EXPECT_EQ(m->Parse(c.text.data(), int64_t(c.text.size()), url, false, c.renditionType), c.result);
        ASSERT_EQ(m->variants.count, 1u);
        HLSMediaPlaylist* p = m->variants[0];
        EXPECT_EQ(p->segments.count, c.kept);
        EXPECT_EQ(p->End(), c.end);
        if (c.kept) {
            EXPECT_EQ(p->totalDurationNs, c.end - p->FirstStart());
            // The mean is held at INT32_MAX: a single segment of 9200000000 s would give
            // 9200000000000 ms. The total counts from the first segment's start, so a large media
            // time does not enter into it.
            EXPECT_EQ(p->meanSegmentMs, std::min<int64_t>(p->totalDurationNs / c.kept / 1000000, INT32_MAX));
            EXPECT_EQ(UrlText(p->segments[c.kept - 1]->uri), c.kept == 922 ? "m921.ts" : c.kept == 1 ? "a.ts" : "b.ts");
        }
        m->Release();

        PlaylistCollector sink;
        // The same text goes through the parser with a collecting sink in place of the manifest,
        // so both receivers must stop at the same segment.
        HLSPlaylistParser parser(nullptr, &sink, c.text.data(), int64_t(c.text.size()), nullptr, false);
        EXPECT_EQ(parser.Parse(sink.url, false, c.renditionType), c.result);
        ASSERT_EQ(sink.segments.size(), c.kept);
        EXPECT_EQ(sink.refused, c.result == kSuccess ? 0 : 1);
        if (c.kept) {
            EXPECT_EQ(sink.segments.back()->startTime + sink.segments.back()->duration, c.end);
        }
    }
    // Through a load the playlist fails as a parse error.
    EXPECT_EQ(Open(Write("far.m3u8", cases[0].text)), kParseError);
}

// A reload or a shift that would move the times past the int64 range is refused
// and leaves the playlist as it was.
TEST_F(HLSManifestTest, RetimingPastTheTimeRangeIsRefused) {
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PROGRAM-DATE-TIME:2026-12-30T00:00:00Z\n";
    // The playlist has no end tag, so it can be reloaded. The long segment puts the start of b at
    // 4620000000 s, which is what makes the reload below too long.
    const std::string path = Write("live.m3u8", head + "#EXTINF:4620000000,\na.ts\n#EXTINF:1,\nb.ts\n");
    ASSERT_EQ(Open(path), kSuccess);
    HLSMediaPlaylist* kept = manifest->current;
    ASSERT_EQ(kept->segments.count, 2u);
    const int64_t end = kept->End();
    // Alone the reload fits; timed on from b's start it would not.
    Write("live.m3u8", head + "#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:1,\nb.ts\n#EXTINF:4620000000,\nc.ts\n");
    // The flag starts as true, so the check below shows that a refused reload resets it.
    bool changed = true;
    int64_t windowStart = 0;
    // The reload would run from 4620000000 s for another 4620000001 s, past the limit of about
    // 9223372036 s. By itself it would end well inside the range.
    EXPECT_EQ(manifest->Refresh(&changed, nullptr, &windowStart), kParseError);
    EXPECT_FALSE(changed);
    EXPECT_EQ(manifest->current, kept);
    EXPECT_EQ(kept->End(), end);
    // Aligning to a media time near the end of the range moves nothing.
    auto* period = static_cast<HLSPeriod*>(timeline->PeriodAt(0));
    ASSERT_NE(period, nullptr);
    const int64_t mediaTime = manifest->mediaTimeNs;
    // Alignment moves the segment at the current position to the given time, so the cursor is put
    // on the first one, which starts at 0.
    kept->position = kept->firstSequence;
    // The shift does not fit, yet the call returns kSuccess, so the unchanged times are the sole
    // sign that nothing was moved.
    EXPECT_EQ(period->AlignByTagLines(INT64_MAX - 1), kSuccess);
    EXPECT_EQ(kept->segments[0]->startTime, 0);
    EXPECT_EQ(kept->End(), end);
    EXPECT_EQ(manifest->mediaTimeNs, mediaTime);
    // A shift that fits still moves the playlist and the media time together.
    EXPECT_EQ(period->AlignByTagLines(kHlsS), kSuccess);
    EXPECT_EQ(kept->segments[0]->startTime, kHlsS);
    EXPECT_EQ(kept->End(), end + kHlsS);
    EXPECT_EQ(manifest->mediaTimeNs, mediaTime + kHlsS);
}

// A rendition reload timed on from the loaded rendition past the int64 range is
// refused; the loaded rendition stays.
TEST_F(HLSManifestTest, RenditionReloadPastTheTimeRangeIsRefused) {
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    Write("v.m3u8", LiveWindow(0, 4, false));
    Write("a.m3u8", head + "#EXTINF:4620000000,\na0.ts\n#EXTINF:1,\na1.ts\n");
    Write("master.m3u8",
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"a.m3u8\"\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=1000,AUDIO=\"a\"\nv.m3u8\n");
    ASSERT_EQ(Open(dir.File("master.m3u8")), kSuccess);
    ASSERT_TRUE(timeline->IsDynamic());
    SegmentRequest r;
    // The fetch loads the audio rendition, which opening the master has not done; the lookups
    // below need its manifest.
    ASSERT_EQ(timeline->GetSegment(&r, 0), kSuccess);
    HLSRenditionInfo* audio = manifest->FindRendition(UTF8String("a"), 1);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(audio->manifest, nullptr);
    HLSManifest* loaded = audio->manifest;
    HLSMediaPlaylist* kept = loaded->current;
    const int64_t end = kept->End();
    Write("a.m3u8", head + "#EXT-X-MEDIA-SEQUENCE:1\n#EXTINF:1,\na1.ts\n#EXTINF:4620000000,\na2.ts\n");
    // Setting the mark by hand makes LoadRenditions read the playlist again. The reload starts at
    // a1, whose old start is 4620000000 s, and from there its 4620000001 s pass the end of the
    // range.
    audio->loadPending = 1;
    EXPECT_EQ(manifest->LoadRenditions(manifest->current, nullptr, 0), kRenditionM3u8Error);
    // The new manifest is dropped and the loaded one keeps its place, so the same pointers and the
    // same end time must be found.
    EXPECT_EQ(audio->manifest, loaded);
    EXPECT_EQ(loaded->current, kept);
    EXPECT_EQ(kept->End(), end);
}

// Start offsets no int64 can hold in ns: a finite one saturates (past either end of
// the playlist), one that is not a number at all is ignored as unreadable.
TEST_F(HLSManifestTest, StartOffsetsPastTheTimeRange) {
    const std::string body = "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXT-X-ENDLIST\n";
    ASSERT_EQ(Open(Write("p.m3u8", "#EXTM3U\n#EXT-X-START:TIME-OFFSET=1e30\n" + body)), kSuccess);
    auto* period = static_cast<HLSPeriod*>(timeline->PeriodAt(0));
    ASSERT_NE(period, nullptr);
    // The offset lies far beyond the four seconds of the playlist, so no preferred start is
    // reported.
    EXPECT_EQ(timeline->GetMediaPreferredStartTime(), -1);
    EXPECT_EQ(period->SnapToSegmentStart(1e30, true), INT64_MAX);
    // Going back that far from the end leaves the playlist, and no segment start can be given.
    EXPECT_EQ(period->SnapToSegmentStart(-1e30, false), -1);
    // A negative offset counts from the end at 4 s. The offset saturates at INT64_MIN first and
    // the end is added afterwards, which cannot overflow.
    EXPECT_EQ(period->SnapToSegmentStart(-1e30, true), INT64_MIN + 4 * kHlsS);
    // An ordinary offset for comparison: 4 s less 3 s is 1 s, which lies in the segment that
    // starts at 0.
    EXPECT_EQ(period->SnapToSegmentStart(-3.0, false), 0);
    // Common number parsers accept these words as floating-point values, so the reader has to turn
    // them away after the conversion as well.
    for (const char* offset : {"nan", "inf", "-inf"}) {
        SCOPED_TRACE(offset);
        TearDown();
        SetUp();
        ASSERT_EQ(Open(Write("q.m3u8", std::string("#EXTM3U\n#EXT-X-START:TIME-OFFSET=") + offset + "\n" + body)),
                  kSuccess);
        EXPECT_EQ(timeline->GetMediaPreferredStartTime(), -1);
    }
}

// A reload of a master playlist of 20 000 variants, one gone and one new: each
// variant that stays takes its reloaded URL, found without searching the reload
// once for every variant.
TEST_F(HLSManifestTest, MasterUpdateOfThousandsOfVariants) {
    Write("a.m3u8", LiveWindow(0, 4, true));
    Write("b.m3u8", LiveWindow(0, 4, true));
    // Starting from 0 the bandwidths run from 1000 to 20999, and from 1 they run from 1001 to
    // 21000. The reload therefore lacks the lowest variant and has one new at the top, with the
    // other 19999 in common.
    auto master = [](int from, const char* uri) {
        std::string m = "#EXTM3U\n";
        for (int i = from; i < from + 20000; ++i)
            m += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(1000 + i) + "\n" + uri + "\n";
        return m;
    };
    ASSERT_EQ(Open(Write("master.m3u8", master(0, "a.m3u8"))), kSuccess);
    const std::string reloaded = Write("m2.m3u8", master(1, "b.m3u8"));
    auto* update = static_cast<HLSManifest*>(timeline->CreateManifest(3, UTF8String(reloaded.c_str())));
    UTF8String text;
    ASSERT_EQ(update->Load(nullptr, false, nullptr, &text, 0), kSuccess);
    EXPECT_EQ(manifest->UpdateMaster(update, &abr, true, timeline->Lock(), &listener, 0), kSuccess);
    update->ClearPeriods();
    update->Release();
    ASSERT_EQ(manifest->variants.count, 20000u);
    for (uint32_t i = 0; i < manifest->variants.count; ++i) {
        // After the merge the list starts at 1001, its indices are renumbered without gaps and the
        // URLs are those of the reload.
        ASSERT_EQ(manifest->variants[i]->bandwidth, int32_t(1001 + i));
        ASSERT_EQ(manifest->variants[i]->index, int32_t(i));
        ASSERT_EQ(UrlText(manifest->variants[i]->url), dir.File("b.m3u8"));
    }
}

}  // namespace
