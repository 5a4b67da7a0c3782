#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/manifests/SingleFileManifest.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/net/NetContext.h"
#include "mediaengine/streaming/BitrateSelector.h"
#include "mediaengine/streaming/ClosedCaptionsControl.h"
#include "mediaengine/streaming/CueTag.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/SilentAudioFrames.h"
#include "mediaengine/streaming/StreamingRecords.h"
#include "mediaengine/tests/LoopbackHTTPServer.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/ScratchDir.h"
#include "mediaengine/tests/TimelineDoubles.h"

namespace {

std::string Str(const UTF8String& s) { return s.data ? std::string(s.data, s.length) : std::string(); }

// The presenter's side as a test sees it: everything pushed, kept in order.
class RecordingPresenter : public PresenterSink {
public:
    void PushSample(MediaSample* s, bool) override {
        std::lock_guard<std::mutex> l(m);
        if (!s) {
            // The wake-up that ends each send.
            sendEnds.push_back(samples.size());
            return;
        }
        samples.push_back(DescribeSample(s, true));
        if (Metadata* tag = CueTag::Of(s)) {
            UTF8String type;
            tag->ValueOf(UTF8String("TYPE"), &type);
            cues.push_back({s->time, Str(type)});
        }
        if (s->sampleType == kSampleEndOfSequence) ended = true;
        s->Release();
        cv.notify_all();
    }
    void AttachSource(StreamSource* s) override { source = s; }
    void ReportResult(int32_t code) override { results.push_back(code); }
    void OnSeekDone(int64_t position, int32_t) override { seeks.push_back(position); }
    void EndOfData(int32_t result) override {
        std::lock_guard<std::mutex> l(m);
        endResults.push_back(result);
        cv.notify_all();
    }
    void OnLiveStartMoved(int64_t) override {}
    void SetStartPosition(int64_t p) override { start = p; }
    void RaisePositionLimit(int64_t) override {}
    int64_t GetCurrentPosition() override { return position; }
    int32_t GetBufferTimeMs() override { return 10000; }
    int32_t GetBufferedLengthMs() override { return 10000; }
    void SetMediaInfo(const StreamMediaInfo& info) override { media = info; }
    void RefreshCaptions(int32_t) override {}
    void SetTrickPlayOrigin(int64_t origin) override {
        std::lock_guard<std::mutex> l(m);
        trickOrigins.push_back(origin);
        trickFrom = samples.size();
    }

    bool WaitForEnd(int seconds) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return ended && !endResults.empty(); });
    }
    std::vector<DeliveredSample> Frames(int32_t kind) {
        std::lock_guard<std::mutex> l(m);
        return MediaFrames(samples, kind);
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<DeliveredSample> samples;
    std::vector<int32_t> results, endResults;
    std::vector<int64_t> seeks;
    std::vector<int64_t> trickOrigins;
    std::vector<size_t> sendEnds;  // samples.size() at each wake-up push
    std::vector<std::pair<int64_t, std::string>> cues;  // time and TYPE of each cue event
    size_t trickFrom = 0;  // the first sample pushed on the trick-play clock
    bool ended = false;
    int64_t start = -1;
    std::atomic<int64_t> position{0};  // what the presenter says it plays
    StreamMediaInfo media;
    StreamSource* source = nullptr;
};

struct ListenerLog : StreamerListener {
    void OnTrackInfoChanged(int32_t what) override {
        std::lock_guard<std::mutex> l(m);
        trackChanges.push_back(what);
    }
    void OnNotification(int32_t status, const UTF8String& text, bool error) override {
        std::lock_guard<std::mutex> l(m);
        notifications.push_back({status, Str(text), error});
    }
    void OnTimelineEvent(int32_t status, int64_t, int32_t id, int64_t) override {
        std::lock_guard<std::mutex> l(m);
        if (status == kSuccess) manifestIds.push_back(id);
    }
    void OnManifestLoaded(int32_t status, const UTF8String& text) override {
        std::lock_guard<std::mutex> l(m);
        loaded.push_back({status, Str(text), false});
    }
    // Segments come with their statistics; a media playlist's load with its URL and period alone.
    void OnDownloadInfo(const UTF8String& text) override {
        std::lock_guard<std::mutex> l(m);
        const std::string t = Str(text);
        (t.find(",sizeBytes::=") != std::string::npos ? downloads : playlistLoads).push_back(t);
    }
    struct Entry {
        int32_t code;
        std::string text;
        bool error;
    };
    bool WaitForLoad(int seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            {
                std::lock_guard<std::mutex> l(m);
                if (!loaded.empty()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // How many notifications carried the code; none may be an error. The caller holds m.
    size_t CountWithoutErrors(int32_t code) {
        size_t n = 0;
        for (const Entry& e : notifications) {
            n += e.code == code;
            EXPECT_FALSE(e.error) << e.code << " " << e.text;
        }
        return n;
    }
    std::mutex m;
    std::vector<Entry> notifications, loaded;
    std::vector<std::string> downloads;
    std::vector<std::string> playlistLoads;
    std::vector<int32_t> manifestIds;  // further manifests loaded for the timeline
    std::vector<int32_t> trackChanges;
};

// A streamer with its presenter and listener, for one case.
struct Playback {
    explicit Playback(IEngine* e) : engine(e), s(dynamic_cast<HTTPStreamer*>(e->CreateComponent(kHTTPStreamer))) {
        s->SetListener(&log);
        s->AttachPresenter(&presenter);
    }
    ~Playback() { engine->DestroyComponent(s); }
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    IEngine* engine;
    RecordingPresenter presenter;
    ListenerLog log;
    HTTPStreamer* s;
};

class HTTPStreamerTest : public ::testing::Test {
protected:
    void SetUp() override { engine = Engine::Get(); }
    void TearDown() override {
        engine->Release();
        Kernel::Release();
    }
    HTTPStreamer* NewStreamer() {
        auto* s = dynamic_cast<HTTPStreamer*>(engine->CreateComponent(kHTTPStreamer));
        EXPECT_NE(s, nullptr);
        return s;
    }
    // The paths a server was asked for, in order.
    struct RequestLog {
        std::mutex m;
        std::vector<std::string> paths;
        std::vector<std::string> ranges;  // per path its Range header ("" without one)
        std::vector<std::string> Taken() {
            std::lock_guard<std::mutex> l(m);
            return paths;
        }
        void Forget() {
            std::lock_guard<std::mutex> l(m);
            paths.clear();
            ranges.clear();
        }
    };
    // Routes every file of a folder (the scratch folder when empty) at "/" +
    // prefix + its name, answering ranges; missing names (with the prefix)
    // answer 404; log, when given, keeps every path asked for.
    void Serve(LoopbackHTTPServer& server, const std::string& folder, const std::string& prefix,
               RequestLog* log = nullptr, const std::set<std::string>& missing = {}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir.path() : folder)) {
            if (entry.is_directory()) continue;
            const std::string name = prefix + entry.path().filename().string();
            const std::string file = entry.path().string();
            server.Route("/" + name, [file, name, missing, log](int fd, const LoopbackHTTPServer::Request& r,
                                                               const LoopbackHTTPServer&) {
                if (log) {
                    std::lock_guard<std::mutex> l(log->m);
                    log->paths.push_back(name);
                    auto asked = r.headers.find("range");
                    log->ranges.push_back(asked == r.headers.end() ? "" : asked->second);
                }
                if (missing.count(name)) {
                    LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(404, "Not Found", "", "gone"));
                    return;
                }
                const std::vector<uint8_t> bytes = ReadFile(file);
                const std::string body(bytes.begin(), bytes.end());
                auto range = r.headers.find("range");
                unsigned long long first = 0, last = 0;
                const int fields = range == r.headers.end()
                                       ? 0
                                       : sscanf(range->second.c_str(), "bytes=%llu-%llu", &first, &last);
                if (fields < 1) {
                    LoopbackHTTPServer::Send(fd,
                                             LoopbackHTTPServer::Response(200, "OK", "Accept-Ranges: bytes\r\n", body));
                    return;
                }
                if (first >= body.size()) {
                    LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(416, "Range Not Satisfiable", "", ""));
                    return;
                }
                if (fields < 2 || last >= body.size()) last = body.size() - 1;
                const std::string part = body.substr(first, last - first + 1);
                const std::string header = "Content-Range: bytes " + std::to_string(first) + "-" +
                                           std::to_string(last) + "/" + std::to_string(body.size()) + "\r\n";
                LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(206, "Partial Content", header, part));
            });
        }
    }
    // Serves every file of the scratch folder; missing names answer 404.
    void ServeFolder(LoopbackHTTPServer& server, const std::set<std::string>& missing = {},
                     const std::string& folder = "") {
        Serve(server, folder, "", nullptr, missing);
        server.Start();
    }
    // Our frames placed at ffprobe's time line (the streamer moves the
    // stream's start to the time line's start) and held against its packets.
    // shift: what moves our time line onto ffprobe's (one for every medium);
    // mp4: segments of fragmented MP4, whose frames ffprobe gives as they are.
    static void ExpectSameFramesAsProbe(std::vector<DeliveredSample> ours, const std::vector<ProbedPacket>& probed,
                                        int64_t shift, bool video, bool mp4, const std::string& label) {
        ASSERT_FALSE(ours.empty()) << label;
        ASSERT_FALSE(probed.empty()) << label;
        for (DeliveredSample& d : ours) d.time += shift;
        FrameComparison how;
        how.tolerance = 11112;  // one 90 kHz tick
        how.annexB = video && !mp4;
        how.headerBytes = video || mp4 ? 0 : 7;
        how.checkDecodeTime = !mp4;
        ExpectSameFrames(ours, probed, how, label);
    }

    // A presentation's frames against ffprobe's (DASH, or an MP4 file as one segment): each
    // medium comes in segments of its own and is held on its own time line; the audio frames
    // are ffprobe's but for the last few past the last picture, which the end may leave out.
    static void ExpectEachMediumAsProbe(RecordingPresenter& presenter, const std::vector<ProbedPacket>& probed) {
        const auto ourVideo = presenter.Frames(kMediaVideo), ourAudio = presenter.Frames(kMediaAudio);
        ASSERT_FALSE(ourVideo.empty());
        ASSERT_FALSE(ourAudio.empty());
        const auto probedVideo = OfType(probed, "video");
        ExpectSameFramesAsProbe(ourVideo, probedVideo, probedVideo[0].ptsNs - ourVideo[0].time, true, true, "video");
        std::vector<ProbedPacket> probedAudio = OfType(probed, "audio");
        EXPECT_GE(ourAudio.size() + 3, probedAudio.size());
        std::vector<DeliveredSample> heardAudio = ourAudio;
        const size_t common = std::min(heardAudio.size(), probedAudio.size());
        heardAudio.resize(common);
        probedAudio.resize(common);
        ExpectSameFramesAsProbe(heardAudio, probedAudio, probedAudio[0].ptsNs - heardAudio[0].time, false, true,
                                "audio");
    }

    // Loads url (manifest kind) and plays it to its end; false when it did not load or end.
    // Loads the manifest and starts playing; false when it did not load.
    static bool StartPlaying(Playback& p, const std::string& url, int32_t kind) {
        if (p.s->Load(UTF8String(url.c_str()), kind, kHTTPLoader, 0) != 1 || !p.log.WaitForLoad(20)) return false;
        p.s->SetPlayState(2);
        return true;
    }
    static bool PlayThrough(Playback& p, const std::string& url, int32_t kind) {
        return StartPlaying(p, url, kind) && p.presenter.WaitForEnd(60);
    }

    // A media playlist's "#EXTINF..." lines, each with its URI (after prefix), per segment.
    static std::vector<std::string> PlaylistEntries(const std::string& playlist, const std::string& prefix) {
        std::vector<std::string> entries;
        std::ifstream in(playlist);
        std::string line, info;
        while (std::getline(in, line)) {
            if (line.rfind("#EXTINF", 0) == 0) info = line;
            else if (!line.empty() && line[0] != '#') entries.push_back(info + "\n" + prefix + line + "\n");
        }
        return entries;
    }

    // Loads url (manifest kind), seeks to target (to a key frame near it, with
    // toKeyFrame) and plays to the end; the pictures delivered, which must
    // start with a key frame.
    static std::vector<DeliveredSample> PlayFrom(Playback& p, const std::string& url, int32_t kind, int64_t target,
                                                 bool toKeyFrame = true) {
        EXPECT_EQ(p.s->Load(UTF8String(url.c_str()), kind, kHTTPLoader, 0), 1);
        EXPECT_TRUE(p.log.WaitForLoad(20));
        EXPECT_EQ(p.s->SeekToVirtualTime(target, toKeyFrame), kSuccess);
        EXPECT_TRUE(p.presenter.WaitForEnd(60));
        std::vector<DeliveredSample> video = p.presenter.Frames(kMediaVideo);
        EXPECT_FALSE(video.empty());
        if (!video.empty()) EXPECT_EQ(video[0].type, kSampleKeyFrame);
        return video;
    }

    // Makes an HLS stream with ffmpeg's options, serves it and plays it
    // through; suffix names the segment files (null: one file of byte ranges).
    void PlayToEnd(const std::string& name, const std::string& options, const char* suffix, bool local);

    IEngine* engine = nullptr;
    ScratchDir dir;
};

const char* const kStreamClip =
    "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
    "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac -f hls -hls_time 1 -hls_list_size 0 ";

const char* const kDashClip =
    "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
    "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac -f dash -seg_duration 1 ";

TEST_F(HTTPStreamerTest, LoadRefusesWhatItCannotPlay) {
    HTTPStreamer* s = NewStreamer();
    RecordingPresenter presenter;
    EXPECT_EQ(s->Load(UTF8String("http://127.0.0.1:1/a.m3u8"), 3, kHTTPLoader, 0), kWaitingForInit);
    s->AttachPresenter(&presenter);
    EXPECT_EQ(presenter.source, static_cast<StreamSource*>(s));
    struct Case {
        const char* url;
        int32_t kind;
        int32_t loader;
        int32_t result;
    } cases[] = {
        {"http://127.0.0.1:1/a.m3u8", 7, kHTTPLoader, kUnsupportedConfig},
        {"", 3, kHTTPLoader, kInvalidParameter},
        {"http://127.0.0.1:1/a.m3u8", 3, kLocalFileLoader, kProtocolNotSupported},
        {"/tmp/a.m3u8", 3, kHTTPLoader, kProtocolNotSupported},
        {"http://127.0.0.1:1/a.m3u8", 2, kHTTPLoader, kComponentCreationFailure},
    };
    for (const Case& c : cases) EXPECT_EQ(s->Load(UTF8String(c.url), c.kind, c.loader, 0), c.result) << c.url;
    PeriodTimeline* timeline = reinterpret_cast<PeriodTimeline*>(0x1);
    EXPECT_EQ(s->GetTimeline(&timeline), kNoTimeline);
    EXPECT_EQ(timeline, reinterpret_cast<PeriodTimeline*>(0x1));
    s->AttachPresenter(nullptr);
    EXPECT_EQ(presenter.source, nullptr);
    engine->DestroyComponent(s);
}

// A main manifest on the loopback host name that the network refuses is asked for
// once more at the IPv4 loopback address (the port kept), and only that attempt
// is reported; a document that does not parse is not tried again, and its
// report carries the body.
TEST_F(HTTPStreamerTest, MainManifestLoopbackNameIsRetriedAtTheAddress) {
    LoopbackHTTPServer server;
    server.Route("/bad.m3u8", [](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", "not a playlist"));
    });
    server.Start();
    const std::string served = server.URL("/bad.m3u8");
    const std::string byName = "http://localhost" + served.substr(served.find(':', 5));
    struct Case {
        std::string url;
        bool refused;          // a network failure rather than a document that does not parse
        std::string text;      // what the one report says
    } cases[] = {
        {"http://LOCALHOST:1/a/b.m3u8?x=1", true, "url::=http://127.0.0.1:1/a/b.m3u8?x=1"},
        {byName, false, "url::=" + byName + ",content::=not a playlist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(c.url.c_str()), 3, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        // The thread has stopped once it reported: nothing more comes.
        for (int i = 0; i < 200 && p.s->State() != kStreamerStopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> l(p.log.m);
        ASSERT_EQ(p.log.loaded.size(), 1u);
        const int32_t code = p.log.loaded[0].code;
        if (c.refused)
            EXPECT_TRUE(code == kNetworkUnavailable || code == kNetworkError || code == kHttpTimeOut ||
                        code == kNetworkDown)
                << code;
        else
            EXPECT_EQ(code, kParseError);
        EXPECT_EQ(p.log.loaded[0].text, c.text);
    }
}

// What needs the timeline waits for it; trick play at a rate the profile limits allow is
// always possible.
TEST_F(HTTPStreamerTest, TrackManifestAndCaptionOperationsBeforeATimeline) {
    HTTPStreamer* s = NewStreamer();
    bool changed = true;
    EXPECT_EQ(s->SelectTrack(0, 1, 0, UTF8String("en"), &changed), kInvalidOperation);
    EXPECT_FALSE(changed);
    EXPECT_EQ(s->LoadManifest(3, UTF8String("http://127.0.0.1:1/ad.m3u8"), 7), kWaitingForInit);
    EXPECT_EQ(s->SeekToPeriodTime(0, 0), kWaitingForInit);
    EXPECT_FALSE(s->CanTrickPlay(2.0f));
    SelectorParameters limits;
    limits.maxPlayoutRate = 4.0f;
    s->SetABRParameters(limits);
    EXPECT_TRUE(s->CanTrickPlay(2.0f));
    EXPECT_TRUE(s->CanTrickPlay(4.0f));
    EXPECT_FALSE(s->CanTrickPlay(8.0f));
    EXPECT_FALSE(s->CanTrickPlay(-2.0f));
    s->SetCaptionChannelPresent(0, 1);  // nothing to tell yet
    EXPECT_EQ(s->ReleaseManifest(7), kSuccess);  // no parser holds one
    NetworkingParams config;
    config.keepAlive = false;
    config.customHeaders["X-Test"] = {"1"};
    RequestTracer* tracer = reinterpret_cast<RequestTracer*>(0x10);
    s->SetClient(tracer);
    s->SetNetworkingParams(config);
    EXPECT_FALSE(s->GetNetworkingParams()->keepAlive);
    EXPECT_EQ(s->GetNetworkingParams()->customHeaders.count("X-Test"), 1u);
    EXPECT_EQ(s->GetNetworkingParams()->tracer, nullptr);
    engine->DestroyComponent(s);
}

TEST_F(HTTPStreamerTest, AnHlsStreamFromAServerPlaysToItsEndAsFfprobeReadsIt) {
    struct Case {
        const char* name;
        const char* options;
        const char* segmentSuffix;
        bool local;
    } cases[] = {
        {"ts", "-hls_segment_type mpegts", ".ts", false},
        {"ranges", "-hls_flags single_file", nullptr, false},
        {"fmp4", "-hls_segment_type fmp4", ".m4s", false},
        {"fmp4file", "-hls_segment_type fmp4", ".m4s", true},
        {"aes", "-hls_segment_type mpegts -hls_key_info_file KEYINFO", ".ts", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayToEnd(c.name, c.options, c.segmentSuffix, c.local);
    }
}

void HTTPStreamerTest::PlayToEnd(const std::string& name, const std::string& options, const char* suffix,
                                 bool local) {
    ScratchDir folder;
    const std::string playlist = folder.File(name + ".m3u8");
    std::string args = options;
    const size_t keyInfo = args.find("KEYINFO");
    if (keyInfo != std::string::npos) {
        // AES-128 with a key of our own, named relative to the playlist.
        std::ofstream(folder.File("key.bin"), std::ios::binary) << std::string("0123456789abcdef");
        std::ofstream(folder.File("key.info")) << "key.bin\n" << folder.File("key.bin") << "\n"
                                               << "00112233445566778899aabbccddeeff\n";
        args.replace(keyInfo, 7, "'" + folder.File("key.info") + "'");
    }
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + args + " '" + playlist + "'"));
    // ffprobe reads a key file only when told that its name may end in anything.
    const auto probed = ProbePackets(playlist, keyInfo != std::string::npos ? "-allowed_extensions ALL" : "", true);
    size_t segments = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        segments += suffix ? entry.path().extension() == suffix : 0;
    if (!suffix) segments = 4;
    ASSERT_GE(segments, 4u);
    LoopbackHTTPServer server;
    ServeFolder(server, {}, folder.path());
    const std::string url = local ? playlist : server.URL("/" + name + ".m3u8");
    const std::string segmentBase = local ? folder.File(name) : server.URL("/" + name);

    Playback p(engine);
    p.s->SetListener(&p.log);  // a listener is kept once
    ASSERT_EQ(p.s->Load(UTF8String(url.c_str()), 3, local ? kLocalFileLoader : kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    ASSERT_EQ(p.log.loaded.size(), 1u);
    EXPECT_EQ(p.log.loaded[0].code, kSuccess) << p.log.loaded[0].text;
    EXPECT_EQ(p.log.loaded[0].text, "url::=" + url);
    EXPECT_EQ(p.presenter.start, 0);
    p.s->SetPlayState(2);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));

    const auto probedVideo = OfType(probed, "video");
    const auto ourVideo = p.presenter.Frames(kMediaVideo), ourAudio = p.presenter.Frames(kMediaAudio);
    ASSERT_FALSE(ourVideo.empty());
    ASSERT_FALSE(ourAudio.empty());
    int64_t probedFirst = INT64_MAX;
    for (const ProbedPacket& p : probed) probedFirst = std::min(probedFirst, p.ptsNs);
    // The stream starts at the time line's start (10 ms in) with audio and video in step.
    const int64_t ourFirst = std::min(ourVideo[0].time, ourAudio[0].time);
    EXPECT_LE(ourFirst, 10000000);
    const bool mp4 = suffix && std::string(suffix) == ".m4s";
    // ffprobe places fragmented MP4's audio by its edit list, which the
    // segments' parser does not read: each medium is held on its own there.
    const int64_t shift = mp4 ? OfType(probed, "video")[0].ptsNs - ourVideo[0].time : probedFirst - ourFirst;
    ExpectSameFramesAsProbe(ourVideo, probedVideo, shift, true, mp4, "video");
    // The last segment's audio past the last picture is not sent.
    int64_t lastPicture = 0;
    for (const ProbedPacket& p : probedVideo) lastPicture = std::max(lastPicture, p.ptsNs);
    std::vector<ProbedPacket> probedAudio;
    for (const ProbedPacket& p : OfType(probed, "audio"))
        if (p.ptsNs <= lastPicture) probedAudio.push_back(p);
    const int64_t audioShift = mp4 ? probedAudio[0].ptsNs - ourAudio[0].time : shift;
    if (mp4 && ourAudio.size() < probedAudio.size()) probedAudio.resize(ourAudio.size());
    ExpectSameFramesAsProbe(ourAudio, probedAudio, audioShift, false, mp4, "audio");
    {
        std::lock_guard<std::mutex> l(p.presenter.m);
        // In time order within each segment set, video before audio on a tie.
        int64_t last = INT64_MIN;
        size_t backwards = 0;
        for (const DeliveredSample& d : p.presenter.samples) {
            if (d.type != kSampleAudioFrame && d.type != kSampleKeyFrame && d.type != kSampleFrame) continue;
            if (d.time < last) ++backwards;
            last = d.time;
        }
        EXPECT_LE(backwards, segments);
        EXPECT_EQ(p.presenter.samples.back().type, kSampleEndOfSequence);
        EXPECT_EQ(p.presenter.samples.back().videoCodec, kCodecH264);
    }
    EXPECT_EQ(p.presenter.media.videoCodec, kCodecH264);
    EXPECT_EQ(p.presenter.media.audioCodec, kCodecAAC);
    std::lock_guard<std::mutex> l(p.log.m);
    ASSERT_EQ(p.log.downloads.size(), segments);
    for (size_t i = 0; i < segments; ++i) {
        EXPECT_EQ(p.log.downloads[i].rfind("url::=" + segmentBase, 0), 0u) << p.log.downloads[i];
        EXPECT_NE(p.log.downloads[i].find(",periodIndex::=0,sizeBytes::="), std::string::npos) << p.log.downloads[i];
    }
    for (const auto& n : p.log.notifications) EXPECT_FALSE(n.error) << n.code << " " << n.text;
}

// A DASH presentation made by ffmpeg's dash muxer plays through to its end,
// every frame of each medium as ffprobe reads the same MPD.
TEST_F(HTTPStreamerTest, ADashStreamFromAServerPlaysToItsEndAsFfprobeReadsIt) {
    struct Case {
        const char* name;
        const char* options;
        bool singleFile;
    } cases[] = {
        {"timeline", "-use_template 1 -use_timeline 1", false},
        {"numbers", "-use_template 1 -use_timeline 0", false},
        {"singlefile", "-single_file 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir folder;
        const std::string mpd = folder.File(std::string(c.name) + ".mpd");
        ASSERT_TRUE(Ffmpeg(std::string(kDashClip) + c.options + " '" + mpd + "'"));
        // ffmpeg's own DASH reader does not read byte-range segment lists:
        // the files such an MPD names are probed instead.
        std::vector<ProbedPacket> probed;
        if (c.singleFile) {
            for (const char* stream : {"-stream0.mp4", "-stream1.mp4"})
                for (const ProbedPacket& packet : ProbePackets(folder.File(std::string(c.name) + stream), "", false))
                    probed.push_back(packet);
        } else {
            probed = ProbePackets(mpd, "", false);
        }
        LoopbackHTTPServer server;
        ServeFolder(server, {}, folder.path());
        const std::string url = server.URL("/" + std::string(c.name) + ".mpd");

        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(url.c_str()), 5, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        ASSERT_EQ(p.log.loaded.size(), 1u);
        EXPECT_EQ(p.log.loaded[0].code, kSuccess) << p.log.loaded[0].text;
        EXPECT_EQ(p.log.loaded[0].text, "url::=" + url);
        p.s->SetPlayState(2);
        ASSERT_TRUE(p.presenter.WaitForEnd(60));

        const auto ourVideo = p.presenter.Frames(kMediaVideo), ourAudio = p.presenter.Frames(kMediaAudio);
        ASSERT_FALSE(ourVideo.empty());
        ASSERT_FALSE(ourAudio.empty());
        EXPECT_LE(std::min(ourVideo[0].time, ourAudio[0].time), 10000000);
        ExpectEachMediumAsProbe(p.presenter, probed);
        EXPECT_EQ(p.presenter.media.videoCodec, kCodecH264);
        EXPECT_EQ(p.presenter.media.audioCodec, kCodecAAC);
        std::lock_guard<std::mutex> l(p.log.m);
        // Four video segments as the main track, the audio's as a rendition
        // (its last 10 ms, past the last picture, may not be fetched).
        size_t video = 0, audio = 0;
        for (const std::string& d : p.log.downloads) {
            video += d.rfind("url::=" + server.URL("/"), 0) == 0;
            audio += d.rfind("rendition url::=" + server.URL("/"), 0) == 0;
        }
        EXPECT_EQ(video, 4u);
        EXPECT_GE(audio, 4u);
        EXPECT_EQ(video + audio, p.log.downloads.size());
        for (const auto& n : p.log.notifications) EXPECT_FALSE(n.error) << n.code << " " << n.text;
    }
}

// A plain MP4 file plays as one segment, its frames as ffprobe reads them.
// Adaptation sets and representations that an MPD names by xlink:href, relative and
// absolute, are read from the server and play as the sets written in place did.
TEST_F(HTTPStreamerTest, RemoteAdaptationSetsAndRepresentationsPlayAsTheOnesWrittenInPlace) {
    ScratchDir folder;
    const std::string mpd = folder.File("inline.mpd");
    ASSERT_TRUE(Ffmpeg(std::string(kDashClip) + "-use_template 1 -use_timeline 1 '" + mpd + "'"));
    const std::vector<ProbedPacket> probed = ProbePackets(mpd, "", false);
    const std::vector<uint8_t> bytes = ReadFile(mpd);
    std::string text(bytes.begin(), bytes.end());
    // The two sets and the audio representation, cut out of ffmpeg's MPD.
    auto cut = [&](std::string& from, const std::string& open, const std::string& close, size_t at) {
        const size_t start = from.find(open, at);
        const size_t end = from.find(close, start);
        EXPECT_NE(start, std::string::npos);
        EXPECT_NE(end, std::string::npos);
        std::string element = from.substr(start, end + close.size() - start);
        return std::make_pair(start, element);
    };
    const auto video = cut(text, "<AdaptationSet", "</AdaptationSet>", 0);
    const auto audio = cut(text, "<AdaptationSet", "</AdaptationSet>", video.first + video.second.size());
    std::string audioSet = audio.second;
    const auto audioRep = cut(audioSet, "<Representation", "</Representation>", 0);
    audioSet.replace(audioRep.first, audioRep.second.size(), "<Representation id=\"1\" xlink:href=\"audio-rep.xml\"/>");
    std::ofstream(folder.File("video-set.xml")) << video.second;
    std::ofstream(folder.File("audio-set.xml")) << audioSet;
    std::ofstream(folder.File("audio-rep.xml")) << "<?xml version=\"1.0\"?>\n" << audioRep.second;
    std::ofstream(folder.File("loop-set.xml")) << "<AdaptationSet xlink:href=\"loop-set.xml\"/>";
    std::string remote = text;
    remote.replace(audio.first, audio.second.size(), "<AdaptationSet xlink:href=\"ABSOLUTE\"/>");
    remote.replace(video.first, video.second.size(), "<AdaptationSet xlink:href=\"video-set.xml\"/>");
    std::string loop = text;
    loop.replace(audio.first, audio.second.size(), "<AdaptationSet xlink:href=\"loop-set.xml\"/>");
    // A whole remote period too, naming its sets in turn.
    const auto period = cut(remote, "<Period", "</Period>", 0);
    std::string periodText = period.second;
    periodText.replace(periodText.find("ABSOLUTE"), 8, "audio-set.xml");
    std::ofstream(folder.File("period.xml")) << periodText;
    std::string remotePeriod = remote;
    remotePeriod.replace(period.first, period.second.size(), "<Period id=\"0\" xlink:href=\"period.xml\"/>");
    // A remote document that holds no Period adds nothing: a local Period without sets fails.
    std::ofstream(folder.File("not-a-period.xml")) << video.second;
    std::string notAPeriod = remote;
    notAPeriod.replace(period.first, period.second.size(), "<Period id=\"0\" xlink:href=\"not-a-period.xml\"/>");

    LoopbackHTTPServer server;
    server.Route("/remote.mpd", [remote](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer& s) {
        std::string body = remote;
        body.replace(body.find("ABSOLUTE"), 8, s.URL("/audio-set.xml"));
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", body));
    });
    server.Route("/loop.mpd", [loop](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", loop));
    });
    server.Route("/period.mpd", [remotePeriod](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", remotePeriod));
    });
    server.Route("/not-a-period.mpd", [notAPeriod](int fd, const LoopbackHTTPServer::Request&,
                                                   const LoopbackHTTPServer&) {
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", notAPeriod));
    });
    ServeFolder(server, {}, folder.path());

    {
        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(server.URL("/not-a-period.mpd").c_str()), 5, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        EXPECT_EQ(p.log.loaded[0].code, kParseError);
    }
    {
        // Sets that name themselves end the load with a parse error, not a hang.
        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(server.URL("/loop.mpd").c_str()), 5, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        EXPECT_EQ(p.log.loaded[0].code, kParseError);
    }
    {
        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(server.URL("/period.mpd").c_str()), 5, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        EXPECT_EQ(p.log.loaded[0].code, kSuccess) << p.log.loaded[0].text;
        p.s->SetPlayState(2);
        ASSERT_TRUE(p.presenter.WaitForEnd(60));
        EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), OfType(probed, "video").size());
    }
    Playback p(engine);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/remote.mpd").c_str()), 5, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    ASSERT_EQ(p.log.loaded.size(), 1u);
    ASSERT_EQ(p.log.loaded[0].code, kSuccess) << p.log.loaded[0].text;
    p.s->SetPlayState(2);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    ExpectEachMediumAsProbe(p.presenter, probed);
}

TEST_F(HTTPStreamerTest, AnMp4FilePlaysToItsEndAsOneSegment) {
    for (const char* layout : {"-movflags +faststart", ""}) {
        SCOPED_TRACE(layout);
        ScratchDir folder;
        const std::string file = folder.File("clip.mp4");
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
                           "-c:v libx264 -g 25 -bf 0 -c:a aac " + std::string(layout) + " '" + file + "'"));
        const auto probed = ProbePackets(file, "", false);
        LoopbackHTTPServer server;
        ServeFolder(server, {}, folder.path());
        const std::string url = server.URL("/clip.mp4");
        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(url.c_str()), 4, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        ASSERT_EQ(p.log.loaded.size(), 1u);
        EXPECT_EQ(p.log.loaded[0].code, kSuccess) << p.log.loaded[0].text;
        p.s->SetPlayState(2);
        ASSERT_TRUE(p.presenter.WaitForEnd(60));
        ExpectEachMediumAsProbe(p.presenter, probed);
        // The header told the codecs, the duration and the mean bit rate.
        PeriodTimeline* timeline = nullptr;
        ASSERT_EQ(p.s->GetTimeline(&timeline), kSuccess);
        auto* manifest = dynamic_cast<SingleFileManifest*>(timeline->GetPeriodManifest(-1));
        ASSERT_NE(manifest, nullptr);
        EXPECT_EQ(Str(manifest->codecs).find("avc1."), 0u) << Str(manifest->codecs);
        EXPECT_NE(Str(manifest->codecs).find(";mp4a.40.2"), std::string::npos) << Str(manifest->codecs);
        EXPECT_NEAR(double(manifest->duration), 2e9, 5e7);
        EXPECT_GT(manifest->meanBitrate, 0);
        EXPECT_EQ(manifest->GetTargetDurationMs(), 10000);
        std::lock_guard<std::mutex> l(p.log.m);
        ASSERT_EQ(p.log.downloads.size(), 1u);
        EXPECT_EQ(p.log.downloads[0].rfind("url::=" + url, 0), 0u) << p.log.downloads[0];
    }
}

// The file's own tracks decide its profile: a sound-only file is an audio-only
// profile whose sound comes marked, a file with pictures is not.
TEST_F(HTTPStreamerTest, AnMp4FileWithoutPicturesHasAnAudioOnlyProfile) {
    struct Case {
        const char* name;
        const char* inputs;
        bool audioOnly;
    } cases[] = {
        {"sound.m4a", "-f lavfi -i sine=sample_rate=48000 -t 2 -c:a aac", true},
        {"both.mp4", "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
                     "-c:v libx264 -g 25 -bf 0 -c:a aac", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir folder;
        ASSERT_TRUE(Ffmpeg(std::string(c.inputs) + " '" + folder.File(c.name) + "'"));
        LoopbackHTTPServer server;
        ServeFolder(server, {}, folder.path());
        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(server.URL(std::string("/") + c.name).c_str()), 4, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        ASSERT_EQ(p.log.loaded.size(), 1u);
        ASSERT_EQ(p.log.loaded[0].code, kSuccess) << p.log.loaded[0].text;
        PeriodTimeline* timeline = nullptr;
        ASSERT_EQ(p.s->GetTimeline(&timeline), kSuccess);
        auto* manifest = dynamic_cast<SingleFileManifest*>(timeline->GetPeriodManifest(-1));
        ASSERT_NE(manifest, nullptr);
        ASSERT_EQ(manifest->periods.count, 1u);
        ASSERT_NE(manifest->periods[0]->profile, nullptr);
        EXPECT_EQ(manifest->periods[0]->profile->audioOnly != 0, c.audioOnly);
        EXPECT_EQ(manifest->tracks.video.count, c.audioOnly ? 0u : 1u);
        EXPECT_EQ(manifest->tracks.audio.count, 1u);
        p.s->SetPlayState(2);
        ASSERT_TRUE(p.presenter.WaitForEnd(60));
        const auto sound = p.presenter.Frames(kMediaAudio);
        ASSERT_FALSE(sound.empty());
        size_t marked = 0;
        for (const DeliveredSample& d : sound) marked += (d.flags & kSampleFlagAudioOnly) != 0;
        EXPECT_EQ(marked, c.audioOnly ? sound.size() : 0u);
    }
}

// Sound of a profile without pictures comes marked, so that the presenter does
// not wait for video; sound beside pictures does not.
TEST_F(HTTPStreamerTest, SoundOfAnAudioOnlyProfileIsMarkedAudioOnly) {
    struct Case {
        const char* name;
        const char* inputs;
        const char* codecs;
        bool audioOnly;
    } cases[] = {
        {"sound", "-f lavfi -i sine=sample_rate=48000 -t 3 -c:a aac", "mp4a.40.2", true},
        {"both", "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 "
                 "-c:v libx264 -g 25 -bf 0 -c:a aac", "avc1.f4000a,mp4a.40.2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir folder;
        ASSERT_TRUE(Ffmpeg(std::string(c.inputs) + " -f hls -hls_time 1 -hls_list_size 0 '" +
                           folder.File("media.m3u8") + "'"));
        std::ofstream(folder.File("main.m3u8")) << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000,CODECS=\""
                                                << c.codecs << "\"\nmedia.m3u8\n";
        LoopbackHTTPServer server;
        ServeFolder(server, {}, folder.path());
        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(server.URL("/main.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        p.s->SetPlayState(2);
        ASSERT_TRUE(p.presenter.WaitForEnd(60));
        const auto sound = p.presenter.Frames(kMediaAudio);
        ASSERT_FALSE(sound.empty());
        size_t marked = 0;
        for (const DeliveredSample& d : sound) marked += (d.flags & kSampleFlagAudioOnly) != 0;
        EXPECT_EQ(marked, c.audioOnly ? sound.size() : 0u);
        EXPECT_EQ(p.presenter.Frames(kMediaVideo).empty(), c.audioOnly);
    }
}

TEST_F(HTTPStreamerTest, AMissingSegmentIsSkippedAndTheRestPlays) {
    // Clear, and AES-128 (the network check after the failure starts the
    // tracks' decryption afresh: the segments after the gap decrypt as their own).
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "aes" : "clear");
        ScratchDir folder;
        const std::string playlist = folder.File("clip.m3u8");
        std::string keyed;
        if (encrypted) {
            std::ofstream(folder.File("key.bin"), std::ios::binary) << std::string("0123456789abcdef");
            std::ofstream(folder.File("key.info")) << "key.bin\n" << folder.File("key.bin") << "\n";
            keyed = "-hls_key_info_file '" + folder.File("key.info") + "' ";
        }
        ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + keyed + "-hls_segment_type mpegts '" + playlist + "'"));
        const auto probed = OfType(ProbePackets(playlist, encrypted ? "-allowed_extensions ALL" : "", true), "video");
        LoopbackHTTPServer server;
        ServeFolder(server, {"clip1.ts"}, folder.path());
        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(server.URL("/clip.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
        p.s->SetPlayState(2);
        ASSERT_TRUE(p.presenter.WaitForEnd(60));
        const auto video = p.presenter.Frames(kMediaVideo);
        EXPECT_GE(video.size(), 70u);
        EXPECT_LT(video.size(), 100u);
        // The last two segments' pictures are ffmpeg's.
        ASSERT_GE(video.size(), 50u);
        ASSERT_EQ(probed.size(), 100u);
        const std::vector<DeliveredSample> tail(video.end() - 50, video.end());
        const std::vector<ProbedPacket> probedTail(probed.end() - 50, probed.end());
        ExpectSameFramesAsProbe(tail, probedTail, probedTail[0].ptsNs - tail[0].time, true, false, "after the gap");
        std::lock_guard<std::mutex> l(p.log.m);
        int skipped = 0;
        for (const auto& n : p.log.notifications) {
            if (n.code == kSegmentSkippedOnFailure) {
                ++skipped;
                EXPECT_EQ(n.text, "url::=" + server.URL("/clip1.ts") + ",periodIndex::=0");
            }
        }
        EXPECT_EQ(skipped, 1);
        EXPECT_EQ(p.log.downloads.size(), 3u);  // the other segments
    }
}

TEST_F(HTTPStreamerTest, AMissingManifestIsReportedWithItsUrl) {
    LoopbackHTTPServer server;
    server.Route("/gone.m3u8", [](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(404, "Not Found", "", "no such playlist"));
    });
    server.Start();
    Playback p(engine);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/gone.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    std::lock_guard<std::mutex> l(p.log.m);
    EXPECT_EQ(p.log.loaded[0].code, kFileNotFound);
    EXPECT_EQ(p.log.loaded[0].text, "url::=" + server.URL("/gone.m3u8"));
}

TEST(StreamerText, UrlAuthorityPathAndDownloadStatistics) {
    EXPECT_EQ(Str(ReplaceUrlAuthority(UTF8String("http://localhost:8080/a/b.m3u8?x=1"), "127.0.0.1:8080")),
              "http://127.0.0.1:8080/a/b.m3u8?x=1");
    EXPECT_EQ(Str(ReplaceUrlAuthority(UTF8String("http://LOCALHOST"), "127.0.0.1")), "http://127.0.0.1");
    EXPECT_EQ(Str(ReplaceUrlAuthority(UTF8String("a/b.m3u8"), "h")), "");
    EXPECT_EQ(Str(UrlPath(UTF8String("http://one.example/seg/1.ts"))), "seg/1.ts");
    EXPECT_EQ(Str(UrlPath(UTF8String("https://two.example:81/seg/1.ts"))), "seg/1.ts");
    EXPECT_EQ(Str(UrlPath(UTF8String("http://host"))), "");
    EXPECT_EQ(Str(UrlPath(UTF8String("seg/1.ts"))), "seg/1.ts");
    struct Case {
        DownloadStats stats;
        const char* text;
    } cases[] = {
        {{1048576, 350, 0, 4000000000, 0, UTF8String("")},
         ",periodIndex::=2,sizeBytes::=1048576,downloadTime(ms)::=350,mediaDuration(ms)::=4000"},
        {{10, 1, INT64_MAX, 0, 0, UTF8String("")},
         ",periodIndex::=2,sizeBytes::=10,downloadTime(ms)::=1,mediaDuration(ms)::=0"},
        {{10, 1, 1, 4000000, 0, UTF8String("v")},
         ",periodIndex::=2,sizeBytes::=10,downloadTime(ms)::=1,mediaDuration(ms)::=3,customHeader::=v"},
    };
    for (const Case& c : cases) {
        UTF8StringBuilder b;
        b.InitFromCString("");
        DownloadStatsText(b, c.stats, 2);
        UTF8String t;
        t.InitFromBuilder(b);
        EXPECT_EQ(Str(t), c.text);
    }
}

MediaSample* At(int32_t kind, int64_t time) { return CreateMediaSample(nullptr, kind, kSampleFrame, time, nullptr, 0); }

// The send walk takes the earliest head; on a tie the event, then the picture, then
// the sound. Samples at the very end of the time range are walked too, none is left.
TEST(SampleCollectorOps, TheMergeWalkGoesByTimeAndTakesEverySample) {
    SampleCollector c;
    const struct {
        int32_t kind;
        int64_t time;
    } added[] = {{kMediaAudio, 10}, {kMediaAudio, 20}, {kMediaAudio, INT64_MAX}, {kMediaVideo, 10},
                 {kMediaVideo, 30}, {kMediaVideo, INT64_MAX}, {kMediaData, 10}, {kMediaData, INT64_MAX}};
    for (const auto& a : added) AddToCollector(c, At(a.kind, a.time));
    std::vector<std::pair<int32_t, int64_t>> walked;
    c.audioCursor = c.videoCursor = c.eventCursor = 0;
    while (MediaSample* s = NextInTimeOrder(c)) walked.push_back({s->kind, s->time});
    const std::vector<std::pair<int32_t, int64_t>> expected = {
        {kMediaData, 10},        {kMediaVideo, 10},       {kMediaAudio, 10},       {kMediaAudio, 20},
        {kMediaVideo, 30},       {kMediaData, INT64_MAX}, {kMediaVideo, INT64_MAX}, {kMediaAudio, INT64_MAX}};
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(NextInTimeOrder(c), nullptr);
    // Only one list left.
    SampleCollector sound;
    AddToCollector(sound, At(kMediaAudio, 5));
    EXPECT_EQ(NextInTimeOrder(sound)->time, 5);
    EXPECT_EQ(NextInTimeOrder(sound), nullptr);
}

TEST(SampleCollectorOps, PrependMoveAndAppendKeepOrderAndRanges) {
    SampleCollector c;
    PrependToCollector(c, At(kMediaVideo, 3000));
    PrependToCollector(c, At(kMediaVideo, 1000));
    PrependToCollector(c, At(kMediaData, 9000));
    ASSERT_EQ(c.video.count, 2u);
    EXPECT_EQ(c.video[0]->time, 1000);
    EXPECT_EQ(c.videoMin, 1000);
    EXPECT_EQ(c.videoMax, 3000);
    EXPECT_EQ(c.audioMin, INT64_MAX);
    SampleCollector from;
    AddToCollector(from, At(kMediaAudio, 10));
    AddToCollector(from, At(kMediaAudio, 20));
    SampleCollector to;
    AddToCollector(to, At(kMediaAudio, 30));
    MoveCollector(to, from);
    ASSERT_EQ(to.audio.count, 3u);
    EXPECT_EQ(to.audio[0]->time, 10);
    EXPECT_EQ(to.audio[1]->time, 20);
    EXPECT_EQ(to.audio[2]->time, 30);
    EXPECT_EQ(from.audio.count, 0u);
    EXPECT_EQ(from.audioMin, INT64_MAX);
    AppendCollector(c, to);
    EXPECT_EQ(c.audio.count, 3u);
    EXPECT_EQ(c.FirstTime(), 10);
    EXPECT_EQ(c.LastTime(), 3000);
}

struct Profiles {
    explicit Profiles(std::vector<int32_t> rates, bool firstAudioOnly = false) {
        for (int32_t r : rates) {
            list.push_back(std::make_unique<BitrateProfile>());
            list.back()->bandwidth = r;
        }
        if (firstAudioOnly) list[0]->audioOnly = 1;
        for (auto& p : list) ptrs.push_back(p.get());
    }
    std::vector<std::unique_ptr<BitrateProfile>> list;
    std::vector<BitrateProfile*> ptrs;
};

TEST(BitrateSelection, InitialProfileByPolicyAndLimits) {
    struct Case {
        const char* name;
        SelectorParameters params;
        bool firstAudioOnly;
        int32_t expected;
    } cases[] = {
        {"moderate takes the middle", {}, false, 2},
        {"aggressive takes the top", {kPolicyAggressive}, false, 4},
        {"conservative passes an audio-only first", {kPolicyConservative}, true, 1},
        {"conservative takes the first", {kPolicyConservative}, false, 0},
        {"fixed index, clamped", {kPolicyFixed, 9}, false, 4},
        {"nearest to the initial rate", {kPolicyModerate, 0, 1400000}, false, 2},
        {"highest not above the initial rate", {kPolicyModerate, 0, 1100000}, false, 1},
        {"upper limit", {kPolicyAggressive, 0, 0, 0, 1500000}, false, 2},
        {"lower limit", {kPolicyConservative, 0, 0, 1900000}, false, 3},
    };
    for (const Case& c : cases) {
        ThroughputMeter meter(nullptr, nullptr, false);
        BitrateSelector selector(30000, &meter);
        selector.SetParameters(c.params);
        Profiles p({500000, 1000000, 1500000, 2000000, 3000000}, c.firstAudioOnly);
        EXPECT_EQ(selector.ChooseInitialProfile(p.ptrs.data(), 5, false), c.expected) << c.name;
        EXPECT_EQ(selector.ChooseInitialProfile(p.ptrs.data(), 0, false), -1) << c.name;
    }
}

TEST(BitrateSelection, AffordableProfilesAndExclusions) {
    ThroughputMeter meter(nullptr, nullptr, false);
    BitrateSelector selector(30000, &meter);
    Profiles p({500000, 1000000, 2000000});
    // Moderate headroom is 1.2: 2.4 Mb/s affords the top, 2.3 Mb/s the middle.
    EXPECT_EQ(selector.FindAffordable(2400000, p.ptrs.data(), 3, false), 2);
    EXPECT_EQ(selector.FindAffordable(2300000, p.ptrs.data(), 3, false), 1);
    // Nothing affordable: the lowest usable below the top.
    EXPECT_EQ(selector.FindAffordable(1000, p.ptrs.data(), 3, false), 0);
    p.list[0]->excluded = 1;
    EXPECT_EQ(selector.FindAffordable(1000, p.ptrs.data(), 3, false), 1);
    p.list[1]->disabled = 1;
    EXPECT_EQ(selector.ClampToLimits(2, p.ptrs.data(), 3, false), 2);
    EXPECT_EQ(selector.ClampToLimits(1, p.ptrs.data(), 3, false), -1);
    EXPECT_EQ(selector.ClampToLimits(5, p.ptrs.data(), 3, false), -1);
    // The buffer factor is 1 at the buffer time and grows above it.
    selector.SetBufferTime(10000);
    EXPECT_NEAR(selector.BufferFactor(10000), 1.0, 1e-9);
    EXPECT_GT(selector.BufferFactor(12000), 1.0);
}

}  // namespace

// Keeps the names and details of the spans the streamer traces.
struct TraceLog : RequestTracer {
    int64_t BeginTrace(const char* name, const char* detail, const int64_t*) override {
        std::lock_guard<std::mutex> l(m);
        spans.push_back(std::string(name) + " " + detail);
        return int64_t(spans.size());
    }
    void EndTrace(int64_t, const int64_t*) override {}
    bool Has(const std::string& span) {
        std::lock_guard<std::mutex> l(m);
        return std::find(spans.begin(), spans.end(), span) != spans.end();
    }
    std::mutex m;
    std::vector<std::string> spans;
};

// A playback whose streamer traces into its own log, which outlives the streamer (its
// loaders may still end their spans).
struct TracedPlayback {
    explicit TracedPlayback(IEngine* engine) : p(engine) { p.s->SetClient(&trace); }
    TraceLog trace;
    Playback p;
};

// Each step of a segment's download is traced by the URL it works on: the initialisation
// section's open and parse, the media segment's open, its header parse and its reads. A plain
// MP4 file is its own initialisation section: the loader opened for it serves the media too,
// and no second one is opened.
TEST_F(HTTPStreamerTest, SegmentDownloadStepsAreTracedByTheirUrls) {
    ASSERT_TRUE(Ffmpeg(std::string(kDashClip) + "'" + dir.File("clip.mpd") + "'"));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -t 2 -c:v libx264 -g 25 -bf 0 '" +
                       dir.File("clip.mp4") + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    {
        TracedPlayback traced(engine);
        ASSERT_TRUE(PlayThrough(traced.p, server.URL("/clip.mpd"), 5));
        const std::string init = server.URL("/init-stream0.m4s"), media = server.URL("/chunk-stream0-00001.m4s");
        for (const std::string& span : {"streamer.openInitFile " + init, "streamer.parseInitFile " + init,
                                        "streamer.openFile " + media, "streamer.parseHeaders " + media})
            EXPECT_TRUE(traced.trace.Has(span)) << span;
        EXPECT_TRUE(traced.trace.Has("streamer.downloadSegmentBlock " + media) ||
                    traced.trace.Has("streamer.downloadWholeSegment " + media));
    }
    TracedPlayback traced(engine);
    ASSERT_TRUE(PlayThrough(traced.p, server.URL("/clip.mp4"), 4));
    EXPECT_EQ(traced.p.presenter.Frames(kMediaVideo).size(), 50u);
    std::lock_guard<std::mutex> l(traced.trace.m);
    std::vector<std::string> opens;
    for (const std::string& span : traced.trace.spans)
        if (span.rfind("streamer.openInitFile ", 0) == 0 || span.rfind("streamer.openFile ", 0) == 0) opens.push_back(span);
    EXPECT_EQ(opens, std::vector<std::string>{"streamer.openInitFile " + server.URL("/clip.mp4")});
}

// A failed segment sends the streamer to probe the network; a stop while the
// probe waits on a server that does not answer cancels the probe instead of
// waiting for the server.
TEST_F(HTTPStreamerTest, AStopCancelsANetworkProbeThatWaitsOnTheServer) {
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    // Declared before the server, so that its thread is joined before they go.
    std::mutex m;
    std::condition_variable cv;
    bool failed = false, probing = false, released = false, waitedOut = false;
    LoopbackHTTPServer server;
    Serve(server, "", "");
    server.Route("/clip1.ts", [&](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
        {
            std::lock_guard<std::mutex> l(m);
            failed = true;
        }
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(404, "Not Found", "", "gone"));
    });
    const std::vector<uint8_t> bytes = ReadFile(dir.File("clip.m3u8"));
    const std::string playlist(bytes.begin(), bytes.end());
    server.Route("/clip.m3u8", [&, playlist](int fd, const LoopbackHTTPServer::Request&,
                                             const LoopbackHTTPServer& from) {
        std::unique_lock<std::mutex> l(m);
        if (!failed) {
            l.unlock();
            LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", playlist));
            return;
        }
        // The probe after the failure: no answer until the test lets go (or gives up).
        probing = true;
        cv.notify_all();
        waitedOut = !cv.wait_for(l, std::chrono::seconds(30), [&] { return released || from.Stopping(); });
    });
    server.Start();
    Playback p(engine);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/clip.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
    p.s->SetPlayState(2);
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return probing; }));
    }
    p.s->AttachPresenter(nullptr);  // stops the streamer and joins its thread
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_FALSE(waitedOut);
        released = true;
    }
    cv.notify_all();
}

TEST_F(HTTPStreamerTest, ASeekStartsAtTheKeyFrameBeforeItsTarget) {
    const std::string playlist = dir.File("clip.m3u8");
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + playlist + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    TraceLog trace;  // outlives the streamer, whose loaders may still end their spans
    Playback p(engine);
    p.s->SetClient(&trace);
    EXPECT_EQ(p.s->SeekToVirtualTime(2200000000, true), kWaitingForInit);
    const std::string url = server.URL("/clip.m3u8");
    ASSERT_EQ(p.s->Load(UTF8String(url.c_str()), 3, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    EXPECT_EQ(p.s->SeekToVirtualTime(60000000000, true), kInvalidSeekTime);
    ASSERT_EQ(p.s->SeekToVirtualTime(2200000000, true), kSuccess);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    ASSERT_EQ(p.presenter.seeks.size(), 1u);
    EXPECT_EQ(p.presenter.seeks[0], 2200000000);
    EXPECT_TRUE(trace.Has("streamer.load " + url));
    EXPECT_TRUE(trace.Has("streamer.loadAndParseMainManifest " + url));
    EXPECT_TRUE(trace.Has("streamer.seek pts: 2.200000, period: -1, tokey: true"));
    const auto video = p.presenter.Frames(kMediaVideo);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video[0].type, kSampleKeyFrame);
    // The key frames are a second apart: playing from the one at 2 s gives two seconds of pictures.
    EXPECT_EQ(video.size(), 50u);
}

// A seek into a DASH presentation starts both media at the segment holding the target.
TEST_F(HTTPStreamerTest, ADashSeekStartsAtTheKeyFrameBeforeItsTarget) {
    const std::string mpd = dir.File("clip.mpd");
    ASSERT_TRUE(Ffmpeg(std::string(kDashClip) + "-use_timeline 1 '" + mpd + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    const std::string url = server.URL("/clip.mpd");
    ASSERT_EQ(p.s->Load(UTF8String(url.c_str()), 5, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    ASSERT_EQ(p.s->SeekToVirtualTime(2200000000, true), kSuccess);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    ASSERT_EQ(p.presenter.seeks.size(), 1u);
    EXPECT_EQ(p.presenter.seeks[0], 2200000000);
    const auto video = p.presenter.Frames(kMediaVideo);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video[0].type, kSampleKeyFrame);
    EXPECT_EQ(video.size(), 50u);  // from the key frame at 2 s to the end
    const auto audio = p.presenter.Frames(kMediaAudio);
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(double(audio[0].time), double(video[0].time), 30e6);
    std::lock_guard<std::mutex> l(p.log.m);
    for (const std::string& d : p.log.downloads) EXPECT_EQ(d.find("-00001.m4s"), std::string::npos) << d;
}

TEST_F(HTTPStreamerTest, ALivePlaylistIsRefreshedAndHeldUntilItEnds) {
    const std::string playlist = dir.File("clip.m3u8");
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + playlist + "'"));
    const std::vector<std::string> entries = PlaylistEntries(playlist, "");
    ASSERT_GE(entries.size(), 4u);
    LoopbackHTTPServer server;
    // Every second read of the playlist shows one segment more, then the end:
    // slower than the streamer plays them, so that it reaches the live edge.
    std::atomic<size_t> reads{0};
    server.Route("/live.m3u8", [&](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
        const size_t shown = std::min(entries.size(), 1 + reads++ / 2);
        std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (size_t i = 0; i < shown; ++i) body += entries[i];
        if (shown == entries.size()) body += "#EXT-X-ENDLIST\n";
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", body));
    });
    ServeFolder(server);
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/live.m3u8"), 3));
    EXPECT_GE(reads.load(), entries.size());
    EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), 100u);
    std::lock_guard<std::mutex> l(p.log.m);
    EXPECT_EQ(p.log.downloads.size(), entries.size());
    // Each refresh that read the playlist is announced.
    EXPECT_GE(p.log.playlistLoads.size(), entries.size() - 1);
    for (const std::string& d : p.log.playlistLoads)
        EXPECT_EQ(d.rfind("url::=" + server.URL("/live.m3u8") + ",periodIndex::=", 0), 0u) << d;
    EXPECT_GE(p.log.CountWithoutErrors(kLiveHold), 1u);
}

TEST_F(HTTPStreamerTest, DownloadsHoldAtTheHoldPointUntilItIsRemoved) {
    const std::string playlist = dir.File("clip.m3u8");
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + playlist + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    p.s->SetHoldAt(2000000000);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/clip.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    p.s->SetPlayState(2);
    bool held = false;
    for (int i = 0; i < 3000 && !held; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> l(p.log.m);
        for (const auto& n : p.log.notifications) held |= n.code == kPeriodHold && n.text == "periodIndex::=0";
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), 50u);  // the two segments before 2 s
    {
        std::lock_guard<std::mutex> l(p.presenter.m);
        EXPECT_FALSE(p.presenter.ended);
    }
    p.s->SetHoldAt(0);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), 100u);
}

TEST_F(HTTPStreamerTest, SegmentsWithoutMediaFailFromTheFifthOnAndTheStreamEndsWithTheFailure) {
    std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < 6; ++i) {
        std::string junk(50000, '\0');
        for (size_t k = 0; k < junk.size(); ++k) junk[k] = char((k * 2654435761u + size_t(i)) >> 13);
        std::ofstream(dir.File("junk" + std::to_string(i) + ".ts"), std::ios::binary) << junk;
        body += "#EXTINF:1.0,\njunk" + std::to_string(i) + ".ts\n";
    }
    body += "#EXT-X-ENDLIST\n";
    std::ofstream(dir.File("junk.m3u8")) << body;
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/junk.m3u8"), 3));
    EXPECT_TRUE(p.presenter.Frames(0).empty());
    std::lock_guard<std::mutex> l(p.log.m);
    size_t skipped = 0, final = 0;
    for (const auto& n : p.log.notifications) {
        skipped += n.code == kSegmentSkippedOnFailure && !n.error;
        final += n.error;
    }
    // Four sets that give nothing pass; the fifth and sixth fail as parse
    // errors and are skipped; the end of the stream then reports the failure.
    EXPECT_EQ(skipped, 2u);
    ASSERT_EQ(final, 1u);
    EXPECT_EQ(p.log.notifications.back().code, kFileNotFound);
}

namespace {

// Ten one-second segments, a key frame at the start of each; the audio codec follows.
const char* const kLongClip =
    "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 10 "
    "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -f hls -hls_time 1 -hls_list_size 0 "
    "-hls_segment_type mpegts -c:a ";

struct TrickCase {
    const char* name;
    float speed;
    int64_t origin;
    std::vector<int> segments;  // the segments shown, in order
    bool everyFrame;            // a step of one segment forwards shows every picture
    int64_t firstStart;         // the start of the first segment shown
    const char* audio;          // the stream's audio codec, for ffmpeg
    int32_t silentSize;         // what the silence is made of
    int64_t silentStep;
};

}  // namespace

// Fast forward and rewind over an HLS stream without I-frame playlists, every
// picture against ffprobe's packets of the same files. Forwards the selector
// steps one segment at a time, so every picture is shown at the speed;
// backwards only the key frame of each segment passed, the last one repeated
// every 125 ms in between. Silent AAC runs under it all from 0.
TEST_F(HTTPStreamerTest, TrickPlayShowsThePicturesOnAClockAtItsSpeed) {
    const TrickCase cases[] = {
        // From the origin on one segment further (its duration), to the last
        // but one: the step onto the end ends trick play before that set is sent.
        {"forward 8x", 8.0f, 0, {1, 2, 3, 4, 5, 6, 7, 8}, true, 1000000000, "aac", 102, 46439909},
        // Backwards from the segment holding the origin to the second.
        {"rewind 2x", -2.0f, 9200000000, {9, 8, 7, 6, 5, 4, 3, 2, 1}, false, 9000000000, "aac", 102, 46439909},
        {"rewind 4x over AC-3", -4.0f, 9000000000, {9, 8, 7, 6, 5, 4, 3, 2, 1}, false, 9000000000, "ac3", 896,
         32000000},
        {"rewind 4x over E-AC-3", -4.0f, 9000000000, {9, 8, 7, 6, 5, 4, 3, 2, 1}, false, 9000000000, "eac3", 1792,
         32000000},
        // Without a sound of its own the clock runs on silent AAC.
        {"rewind 2x without sound", -2.0f, 9200000000, {9, 8, 7, 6, 5, 4, 3, 2, 1}, false, 9000000000, "aac -an", 102,
         46439909},
    };
    for (const TrickCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir folder;
        const std::string playlist = folder.File("clip.m3u8");
        ASSERT_TRUE(Ffmpeg(std::string(kLongClip) + c.audio + " '" + playlist + "'"));
        std::vector<ProbedPacket> video = OfType(ProbePackets(playlist, "", true), "video"), keys;
        std::sort(video.begin(), video.end(),
                  [](const ProbedPacket& a, const ProbedPacket& b) { return a.ptsNs < b.ptsNs; });
        for (const ProbedPacket& p : video)
            if (p.key) keys.push_back(p);
        ASSERT_EQ(keys.size(), 10u);
        ASSERT_EQ(video.size(), 250u);
        LoopbackHTTPServer server;
        ServeFolder(server, {}, folder.path());
        // What ffprobe reads, placed on the trick-play clock: each segment's
        // pictures from the time its key frame's segment starts.
        std::vector<std::pair<int64_t, const ProbedPacket*>> expected;
        for (int k : c.segments) {
            const int64_t segmentStart = int64_t(k) * 1000000000;
            const int64_t keyAt = int64_t(double(segmentStart - c.firstStart) / c.speed);
            for (const ProbedPacket& p : video) {
                if (p.ptsNs < keys[size_t(k)].ptsNs || (k + 1 < 10 && p.ptsNs >= keys[size_t(k) + 1].ptsNs)) continue;
                if (!c.everyFrame && !p.key) continue;
                expected.push_back({keyAt + int64_t(double(p.ptsNs - keys[size_t(k)].ptsNs) / c.speed), &p});
            }
            if (!c.everyFrame && k != c.segments.back()) {
                // Repeats of this key frame until the next one is due.
                const int64_t next = int64_t(double(int64_t(k + (c.speed > 0 ? 1 : -1)) * 1000000000 - c.firstStart) /
                                             c.speed);
                for (int64_t t = keyAt + 125000000; t < next; t += 125000000) expected.push_back({t, &keys[size_t(k)]});
            }
        }
        Playback p(engine);
        ASSERT_EQ(p.s->Load(UTF8String(server.URL("/clip.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        p.s->SetPlayState(2);
        {
            // Normal play tells what the stream carries before trick play starts.
            std::unique_lock<std::mutex> l(p.presenter.m);
            ASSERT_TRUE(p.presenter.cv.wait_for(l, std::chrono::seconds(60), [&] {
                for (const DeliveredSample& d : p.presenter.samples)
                    if (d.type == kSampleMediaInfo) return true;
                return false;
            }));
        }
        EXPECT_EQ(p.s->StartTrickPlay(c.origin, c.speed), kSuccess);
        ASSERT_TRUE(p.presenter.WaitForEnd(60));
        std::vector<DeliveredSample> pictures, audio;
        {
            std::lock_guard<std::mutex> l(p.presenter.m);
            // What the presenter was last told of the sound is the silence's codec; a stream
            // without sound is told of the silent AAC's format.
            const DeliveredSample* told = nullptr;
            for (const DeliveredSample& d : p.presenter.samples)
                if (d.type == kSampleMediaInfo && d.bytes.size() == sizeof(StreamMediaInfo)) told = &d;
            ASSERT_NE(told, nullptr);
            StreamMediaInfo info;
            memcpy(&info, told->bytes.data(), sizeof info);
            const int32_t codec = c.silentSize == int32_t(sizeof kSilentAACFrame)  ? kCodecAAC
                                  : c.silentSize == int32_t(sizeof kSilentAC3Frame) ? kCodecAC3
                                                                                    : kCodecEAC3;
            EXPECT_EQ(info.audioCodec, codec);
            if (strstr(c.audio, "-an")) {
                EXPECT_EQ(info.sampleRate, 22050);
                EXPECT_EQ(info.channels, 2);
            }
            ASSERT_EQ(p.presenter.trickOrigins.size(), 1u);
            EXPECT_EQ(p.presenter.trickOrigins[0], c.firstStart);
            for (size_t i = p.presenter.trickFrom; i < p.presenter.samples.size(); ++i) {
                const DeliveredSample& d = p.presenter.samples[i];
                if (d.kind == kMediaVideo && (d.type == kSampleKeyFrame || d.type == kSampleFrame))
                    pictures.push_back(d);
                if (d.kind == kMediaAudio) audio.push_back(d);
            }
            EXPECT_NE(p.presenter.endResults.back(), kSuccess);
        }
        ASSERT_EQ(pictures.size(), expected.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_NEAR(double(pictures[i].time), double(expected[i].first), 1e6) << i;
            EXPECT_EQ(pictures[i].bytes, AnnexBToLengthPrefixed(expected[i].second->data)) << i;
            // Never two pictures at one time.
            if (i) EXPECT_GT(pictures[i].time, pictures[i - 1].time) << i;
        }
        // Silence of the stream's codec from 0 up to the last picture, frame
        // after frame (AAC LC at 22,050 Hz after its configuration).
        const bool aac = c.silentSize == int32_t(sizeof kSilentAACFrame);
        ASSERT_GE(audio.size(), 2u);
        if (aac) {
            EXPECT_EQ(audio[0].type, kSampleAACConfig);
            EXPECT_EQ(audio[0].bytes, (std::vector<uint8_t>{0x13, 0x90}));
            audio.erase(audio.begin());
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i].type, kSampleAudioFrame) << i;
            EXPECT_EQ(audio[i].size, c.silentSize) << i;
            EXPECT_EQ(audio[i].time, int64_t(i) * c.silentStep) << i;
        }
        EXPECT_GE(audio.back().time + c.silentStep, pictures.back().time);
        EXPECT_LT(audio.back().time, pictures.back().time);
    }
}

// Plays the 4 s clip, rewinds it at 4x from 3.5 s to its start and forgets that end of
// stream, so that what ending trick play brings is seen alone.
::testing::AssertionResult RewindToTheStart(Playback& p, const std::string& url) {
    if (p.s->Load(UTF8String(url.c_str()), 3, kHTTPLoader, 0) != 1) return ::testing::AssertionFailure() << "load";
    if (!p.log.WaitForLoad(20)) return ::testing::AssertionFailure() << "no manifest";
    p.s->SetPlayState(2);
    p.s->StartTrickPlay(3500000000, -4.0f);
    if (!p.presenter.WaitForEnd(60)) return ::testing::AssertionFailure() << "the rewind did not end";
    std::lock_guard<std::mutex> l(p.presenter.m);
    p.presenter.ended = false;
    p.presenter.endResults.clear();
    return ::testing::AssertionSuccess();
}

// Ending trick play: at the end of a rewind normal play resumes at the
// period's start and plays every frame to the end.
TEST_F(HTTPStreamerTest, EndingTrickPlayResumesNormalStreaming) {
    const std::string playlist = dir.File("clip.m3u8");
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + playlist + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    ASSERT_TRUE(RewindToTheStart(p, server.URL("/clip.m3u8")));
    size_t from = 0;
    {
        std::lock_guard<std::mutex> l(p.presenter.m);
        from = p.presenter.samples.size();
    }
    EXPECT_EQ(p.s->EndTrickPlay(kTrickEndEOS, true), 0);
    EXPECT_EQ(p.s->State(), kStreamerStreaming);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    std::lock_guard<std::mutex> l(p.presenter.m);
    EXPECT_EQ(p.presenter.seeks.back(), 0);
    std::vector<DeliveredSample> after(p.presenter.samples.begin() + std::ptrdiff_t(from), p.presenter.samples.end());
    EXPECT_EQ(MediaFrames(after, kMediaVideo).size(), 100u);
    EXPECT_FALSE(MediaFrames(after, kMediaAudio).empty());
}

// Ending trick play where the presenter stands: a plain end resumes at the start of the segment
// that holds it; a seek's end returns the position and leaves the seek to come to the caller;
// an end as finished stays ended until asked to go on.
TEST_F(HTTPStreamerTest, EndingTrickPlayAtThePresentersPosition) {
    const std::string playlist = dir.File("clip.m3u8");
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + playlist + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    const struct {
        int32_t kind;
        int64_t resume;
        int32_t state;
        bool seeks;
    } cases[] = {
        {kTrickEndPlay, 2000000000, kStreamerStreaming, true},
        {kTrickEndSeek, 2500000000, kStreamerStreaming, false},
        {kTrickEndEnded, 2000000000, kStreamerEnded, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Playback p(engine);
        ASSERT_TRUE(RewindToTheStart(p, server.URL("/clip.m3u8")));
        size_t seeks = 0;
        {
            std::lock_guard<std::mutex> l(p.presenter.m);
            seeks = p.presenter.seeks.size();
        }
        p.presenter.position = 2500000000;
        EXPECT_EQ(p.s->EndTrickPlay(c.kind, true), c.resume);
        if (c.state == kStreamerEnded) {
            EXPECT_EQ(p.s->State(), kStreamerEnded);
            p.s->ResumeAfterEnded();
        }
        ASSERT_TRUE(p.presenter.WaitForEnd(60));
        std::lock_guard<std::mutex> l(p.presenter.m);
        if (c.seeks) {
            ASSERT_GT(p.presenter.seeks.size(), seeks);
            EXPECT_EQ(p.presenter.seeks.back(), c.resume);
        } else {
            EXPECT_EQ(p.presenter.seeks.size(), seeks);
        }
    }
}

// What the stream carries is told once per medium when it becomes known, not again with
// every segment that carries the same.
TEST_F(HTTPStreamerTest, AnUnchangedMediaInfoIsToldOnce) {
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/clip.m3u8"), 3));
    std::lock_guard<std::mutex> l(p.presenter.m);
    std::vector<int32_t> told;
    for (const DeliveredSample& d : p.presenter.samples)
        if (d.type == kSampleMediaInfo) told.push_back(d.kind);
    EXPECT_EQ(told, (std::vector<int32_t>{kMediaAudio, kMediaVideo}));
}

// Without a read-ahead budget, and in trick play, every segment is read whole.
TEST_F(HTTPStreamerTest, SegmentsAreReadWholeWithoutAReadAheadAndInTrickPlay) {
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    // The reads from the first span that begins with from on.
    auto expectWholeReads = [](TraceLog& trace, const std::string& from) {
        std::lock_guard<std::mutex> l(trace.m);
        const auto begun = std::find_if(trace.spans.begin(), trace.spans.end(),
                                        [&](const std::string& span) { return span.rfind(from, 0) == 0; });
        ASSERT_NE(begun, trace.spans.end()) << from;
        int32_t whole = 0;
        for (auto span = begun; span != trace.spans.end(); ++span) {
            EXPECT_NE(span->rfind("streamer.downloadSegmentBlock ", 0), 0u) << *span;
            whole += span->rfind("streamer.downloadWholeSegment ", 0) == 0;
        }
        EXPECT_GT(whole, 0) << from;
    };
    {
        TracedPlayback traced(engine);
        traced.p.s->SetDownloadAhead(0);
        ASSERT_TRUE(PlayThrough(traced.p, server.URL("/clip.m3u8"), 3));
        expectWholeReads(traced.trace, "streamer.load ");
    }
    TracedPlayback traced(engine);
    ASSERT_TRUE(RewindToTheStart(traced.p, server.URL("/clip.m3u8")));
    expectWholeReads(traced.trace, "streamer.initializeTrickplay ");
}

// Decoded video sizes reach the profile that is playing, from the time it
// started playing on; the other profiles keep theirs.
TEST_F(HTTPStreamerTest, DecodedVideoSizesReachThePlayingProfile) {
    const std::string playlist = dir.File("clip.m3u8");
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + playlist + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/clip.m3u8"), 3));
    BitrateProfile* profile = p.s->GetCurrentProfile();
    ASSERT_NE(profile, nullptr);
    const int32_t width = profile->width, height = profile->height;
    p.s->OnVideoDimensions(1000, 320, 240);  // nothing is playing yet
    EXPECT_EQ(profile->width, width);
    p.s->NoteProfilePlaying(2000, profile);  // the presenter says which profile plays
    p.s->OnVideoDimensions(1999, 320, 240);  // decoded before it played
    p.s->OnVideoDimensions(3000, 0, 240);
    EXPECT_EQ(profile->width, width);
    EXPECT_EQ(profile->height, height);
    p.s->OnVideoDimensions(3000, 320, 240);
    EXPECT_EQ(profile->width, 320);
    EXPECT_EQ(profile->height, 240);
    EXPECT_FALSE(p.s->Selector()->RecordProfileDimensions(4000, 320, 240));
    EXPECT_TRUE(p.s->Selector()->RecordProfileDimensions(4000, 128, 96));
    p.s->Selector()->NoteProfilePlaying(0, nullptr);
    EXPECT_FALSE(p.s->Selector()->RecordProfileDimensions(5000, 64, 48));
    EXPECT_EQ(profile->width, 128);
}

// The frames trick play fills the audio with decode, by ffmpeg, to silence of
// their stated length.
TEST(SilentAudioFrames, DecodeToSilenceOfTheirLength) {
    ScratchDir folder;
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        const char* format;
        int64_t stepNs;
        int rate;
    } cases[] = {
        {"aac", std::vector<uint8_t>(kSilentAACFrame, kSilentAACFrame + sizeof kSilentAACFrame), "aac",
         kSilentAACStepNs, 22050},
        {"ac3", std::vector<uint8_t>(kSilentAC3Frame, kSilentAC3Frame + sizeof kSilentAC3Frame), "ac3",
         kSilentAC3StepNs, 48000},
        {"eac3", std::vector<uint8_t>(kSilentEAC3Frame, kSilentEAC3Frame + sizeof kSilentEAC3Frame), "eac3",
         kSilentEAC3StepNs, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream;
        for (int i = 0; i < 20; ++i) {
            if (std::string(c.name) == "aac") {
                // An ADTS header for AAC LC, 22,050 Hz, two channels.
                const size_t length = c.frame.size() + 7;
                const uint8_t header[7] = {0xFF, 0xF1, (1 << 6) | (7 << 2), uint8_t((2 << 6) | ((length >> 11) & 3)),
                                           uint8_t(length >> 3), uint8_t(((length & 7) << 5) | 0x1F), 0xFC};
                stream.insert(stream.end(), header, header + 7);
            }
            stream.insert(stream.end(), c.frame.begin(), c.frame.end());
        }
        const std::string in = folder.File(std::string("silence.") + c.name), out = folder.File("pcm.raw");
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                  std::streamsize(stream.size()));
        ASSERT_TRUE(Ffmpeg(std::string("-f ") + c.format + " -i '" + in + "' -f s16le -ac 1 '" + out + "'"));
        const std::vector<uint8_t> pcm = ReadFile(out);
        // Twenty frames of the step's length, every sample 0.
        EXPECT_NEAR(double(pcm.size() / 2), 20.0 * double(c.stepNs) * c.rate / 1e9, 2.0);
        EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), std::ptrdiff_t(pcm.size()));
    }
}

// An AES-128 stream whose video and audio rendition name their keys by
// separate key tags and URIs: both read in turns through the one key entry's
// decryptor, each with its own state, and every frame is ffprobe's.
TEST_F(HTTPStreamerTest, AnEncryptedVideoAndAudioRenditionShareOneKeyEntry) {
    std::ofstream(dir.File("key.bin"), std::ios::binary) << std::string("0123456789abcdef");
    std::ofstream(dir.File("key2.bin"), std::ios::binary) << std::string("0123456789abcdef");
    std::ofstream(dir.File("key.info")) << "key.bin\n" << dir.File("key.bin") << "\n00112233445566778899aabbccddeeff\n";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
                       "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac -map 0:v -map 1:a -f hls "
                       "-hls_time 1 -hls_list_size 0 -hls_segment_type mpegts -hls_key_info_file '" +
                       dir.File("key.info") +
                       "' -master_pl_name master.m3u8 -var_stream_map 'v:0,agroup:aud a:0,agroup:aud,default:yes' "
                       "-hls_segment_filename '" + dir.File("seg_%v_%d.ts") + "' '" + dir.File("media_%v.m3u8") + "'"));
    {
        // The audio playlist names its key by another URI.
        std::ifstream in(dir.File("media_1.m3u8"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = text.find("URI=\"key.bin\"");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 13, "URI=\"key2.bin\"");
        std::ofstream(dir.File("media_1.m3u8")) << text;
    }
    const auto probedVideo = OfType(ProbePackets(dir.File("media_0.m3u8"), "-allowed_extensions ALL", true), "video");
    const auto probedAudio = OfType(ProbePackets(dir.File("media_1.m3u8"), "-allowed_extensions ALL", true), "audio");
    ASSERT_EQ(probedVideo.size(), 100u);
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/master.m3u8"), 3));
    const auto ourVideo = p.presenter.Frames(kMediaVideo), ourAudio = p.presenter.Frames(kMediaAudio);
    ASSERT_FALSE(ourVideo.empty());
    ASSERT_FALSE(ourAudio.empty());
    ExpectSameFramesAsProbe(ourVideo, probedVideo, probedVideo[0].ptsNs - ourVideo[0].time, true, false, "video");
    // The audio's bytes, frame by frame, over the frames both have.
    const size_t n = std::min(ourAudio.size(), probedAudio.size());
    ASSERT_GE(n, probedAudio.size() - 3);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(ourAudio[i].bytes, std::vector<uint8_t>(probedAudio[i].data.begin() + 7, probedAudio[i].data.end()))
            << i;
    std::lock_guard<std::mutex> l(p.log.m);
    for (const auto& n : p.log.notifications) EXPECT_FALSE(n.error) << n.code << " " << n.text;
}

// A live DASH presentation whose server adds a segment to the MPD's segment
// timelines every second read and finally turns it static: the streamer
// refreshes the MPD, waits at the live edge and plays every segment once,
// each frame as ffprobe reads the finished presentation.
TEST_F(HTTPStreamerTest, ALiveDashPresentationIsRefreshedUntilItEnds) {
    const std::string mpd = dir.File("done.mpd");
    ASSERT_TRUE(Ffmpeg(std::string(kDashClip) + "-use_template 1 -use_timeline 1 '" + mpd + "'"));
    std::string text;
    {
        std::ifstream in(mpd);
        text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Each representation's timeline as single entries: "t" on the first.
    struct Timeline {
        size_t begin, end;  // the SegmentTimeline element in the text
        std::vector<std::string> entries;
    };
    std::vector<Timeline> timelines;
    for (size_t at = text.find("<SegmentTimeline>"); at != std::string::npos;
         at = text.find("<SegmentTimeline>", at + 1)) {
        Timeline t{at, text.find("</SegmentTimeline>", at) + strlen("</SegmentTimeline>"), {}};
        long long time = 0;
        for (size_t s = text.find("<S ", at); s < t.end; s = text.find("<S ", s + 1)) {
            const std::string element = text.substr(s, text.find("/>", s) - s);
            long long d = 0, r = 0;
            const size_t tAt = element.find(" t=\""), dAt = element.find(" d=\""), rAt = element.find(" r=\"");
            if (tAt != std::string::npos) time = std::stoll(element.substr(tAt + 4));
            d = std::stoll(element.substr(dAt + 4));
            if (rAt != std::string::npos) r = std::stoll(element.substr(rAt + 4));
            for (long long k = 0; k <= r; ++k, time += d)
                t.entries.push_back("<S t=\"" + std::to_string(time) + "\" d=\"" + std::to_string(d) + "\" />");
        }
        timelines.push_back(t);
    }
    ASSERT_EQ(timelines.size(), 2u);
    ASSERT_EQ(timelines[0].entries.size(), 4u);
    const auto probed = ProbePackets(mpd, "", false);
    std::atomic<size_t> reads{0};
    LoopbackHTTPServer server;
    server.Route("/live.mpd", [&](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
        const size_t shown = 1 + reads++ / 2;
        const bool done = shown >= timelines[0].entries.size();
        std::string body = text;
        // Later timelines first, so that the earlier offsets stay right.
        for (size_t i = timelines.size(); i-- > 0;) {
            std::string list = "<SegmentTimeline>";
            // The audio's short last segment comes with the end.
            const size_t n = done ? timelines[i].entries.size() : std::min(shown, timelines[i].entries.size());
            for (size_t k = 0; k < n; ++k) list += timelines[i].entries[k];
            list += "</SegmentTimeline>";
            body.replace(timelines[i].begin, timelines[i].end - timelines[i].begin, list);
        }
        if (!done) {
            const size_t type = body.find("type=\"static\"");
            body.replace(type, strlen("type=\"static\""),
                         "type=\"dynamic\" availabilityStartTime=\"1970-01-01T00:00:00Z\" "
                         "minimumUpdatePeriod=\"PT1S\" timeShiftBufferDepth=\"PT60S\"");
            const size_t duration = body.find("mediaPresentationDuration=\"PT4.0S\"");
            body.erase(duration, strlen("mediaPresentationDuration=\"PT4.0S\""));
        }
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", body));
    });
    ServeFolder(server);
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/live.mpd"), 5));
    EXPECT_GE(reads.load(), 2 * (timelines[0].entries.size() - 1));
    const auto ourVideo = p.presenter.Frames(kMediaVideo);
    const auto probedVideo = OfType(probed, "video");
    ASSERT_FALSE(ourVideo.empty());
    ExpectSameFramesAsProbe(ourVideo, probedVideo, probedVideo[0].ptsNs - ourVideo[0].time, true, true, "video");
    std::lock_guard<std::mutex> l(p.log.m);
    size_t video = 0;
    for (const std::string& d : p.log.downloads) video += d.rfind("url::=" + server.URL("/"), 0) == 0;
    EXPECT_EQ(video, 4u);
    EXPECT_GE(p.log.CountWithoutErrors(kLiveHold), 1u);
}

// The profile changes pushed from sample from on (the caller holds the presenter's lock).
std::vector<ProfileChangeRecord> ProfileChanges(const RecordingPresenter& presenter, size_t from) {
    std::vector<ProfileChangeRecord> changes;
    for (size_t i = from; i < presenter.samples.size(); ++i) {
        const DeliveredSample& d = presenter.samples[i];
        if (d.type != kSampleProfileSwitch || d.bytes.size() != sizeof(ProfileChangeRecord)) continue;
        changes.push_back({});
        memcpy(&changes.back(), d.bytes.data(), sizeof(ProfileChangeRecord));
    }
    return changes;
}

// Until normal play has reported the profile it plays.
bool WaitForAProfileReport(RecordingPresenter& presenter) {
    std::unique_lock<std::mutex> l(presenter.m);
    return presenter.cv.wait_for(l, std::chrono::seconds(60), [&] { return !ProfileChanges(presenter, 0).empty(); });
}

// The clip of kLongClip, seconds long, with an I-frame playlist beside it whose byte ranges
// hold each segment's tables and key frame, and a master playlist naming both (300 kbit/s and
// iframeBandwidth); lengths: each range's length.
void WriteIFrameClip(const ScratchDir& dir, int32_t iframeBandwidth, int seconds, std::vector<int64_t>* lengths) {
    std::string clip = kLongClip;
    clip.replace(clip.find("-t 10 "), 6, "-t " + std::to_string(seconds) + " ");
    ASSERT_TRUE(Ffmpeg(clip + "aac '" + dir.File("clip.m3u8") + "'"));
    std::string iframes = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:1\n#EXT-X-I-FRAMES-ONLY\n";
    for (int k = 0; k < seconds; ++k) {
        const std::string segment = "clip" + std::to_string(k) + ".ts";
        int status = 0;
        // Each video packet's size and position: the range ends where the second one starts.
        const std::string csv = Ffprobe("-select_streams v -show_entries packet=pos -of csv=p=0 '" +
                                            dir.File(segment) + "'",
                                        &status);
        ASSERT_EQ(status, 0);
        std::vector<int64_t> positions;
        for (size_t at = 0; at < csv.size();) {
            const size_t end = csv.find('\n', at);
            const std::string line = csv.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) positions.push_back(std::stoll(line));
            at = end == std::string::npos ? csv.size() : end + 1;
        }
        ASSERT_GE(positions.size(), 2u);
        lengths->push_back(positions[1]);
        iframes += "#EXTINF:1.000000,\n#EXT-X-BYTERANGE:" + std::to_string(positions[1]) + "@0\n" + segment + "\n";
    }
    iframes += "#EXT-X-ENDLIST\n";
    std::ofstream(dir.File("iframes.m3u8")) << iframes;
    std::ofstream(dir.File("master.m3u8"))
        << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=128x96\nclip.m3u8\n"
           "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=" + std::to_string(iframeBandwidth) +
               ",RESOLUTION=128x96,URI=\"iframes.m3u8\"\n";
}

// A master playlist with an I-frame playlist whose byte ranges hold each
// segment's tables and key frame: at 8x the selector takes the I-frame
// profile from the trick-play list and only those ranges are fetched. Each
// key frame comes once and whole, although the I-frame segments' inline
// initialisation section (their first 752 bytes) ends inside it.
TEST_F(HTTPStreamerTest, FastForwardFetchesTheIFramePlaylistsRanges) {
    std::vector<int64_t> lengths;
    WriteIFrameClip(dir, 40000, 10, &lengths);
    if (HasFatalFailure()) return;
    std::vector<ProbedPacket> keys;
    for (const ProbedPacket& p : OfType(ProbePackets(dir.File("clip.m3u8"), "", true), "video"))
        if (p.key) keys.push_back(p);
    std::sort(keys.begin(), keys.end(), [](const ProbedPacket& a, const ProbedPacket& b) { return a.ptsNs < b.ptsNs; });
    ASSERT_EQ(keys.size(), 10u);
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/master.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    p.s->SetPlayState(2);
    ASSERT_TRUE(WaitForAProfileReport(p.presenter));
    size_t downloadsBefore = 0;
    {
        std::lock_guard<std::mutex> l(p.log.m);
        downloadsBefore = p.log.downloads.size();
    }
    p.s->StartTrickPlay(0, 8.0f);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    ASSERT_NE(p.s->GetCurrentProfile(), nullptr);
    EXPECT_EQ(p.s->GetCurrentProfile()->trickPlay, 1);
    std::vector<DeliveredSample> pictures;
    {
        std::lock_guard<std::mutex> l(p.presenter.m);
        for (size_t i = p.presenter.trickFrom; i < p.presenter.samples.size(); ++i) {
            const DeliveredSample& d = p.presenter.samples[i];
            if (d.kind == kMediaVideo && (d.type == kSampleKeyFrame || d.type == kSampleFrame)) pictures.push_back(d);
        }
        // The I-frame profile's rate per step lies below the 300 kbit/s reported before it.
        const std::vector<ProfileChangeRecord> trick = ProfileChanges(p.presenter, p.presenter.trickFrom);
        ASSERT_FALSE(trick.empty());
        EXPECT_EQ(trick[0].iFrame, 1);
        EXPECT_EQ(trick[0].bandwidth, 40000);
        EXPECT_EQ(trick[0].direction, 0);
    }
    // Segments 1 to 8, one key frame each, 125 ms apart on the trick-play clock.
    ASSERT_EQ(pictures.size(), 8u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].type, kSampleKeyFrame);
        EXPECT_NEAR(double(pictures[i].time), double(i) * 125000000.0, 1e6) << i;
        EXPECT_EQ(pictures[i].bytes, AnnexBToLengthPrefixed(keys[i + 1].data)) << i;
    }
    // What trick play fetched: the ranges, not the segments.
    std::lock_guard<std::mutex> l(p.log.m);
    ASSERT_GT(p.log.downloads.size(), downloadsBefore);
    for (size_t i = downloadsBefore; i < p.log.downloads.size(); ++i) {
        const std::string& d = p.log.downloads[i];
        const size_t at = d.find("clip") + 4;
        const int k = std::stoi(d.substr(at));
        const size_t size = d.find("sizeBytes::=");
        ASSERT_NE(size, std::string::npos) << d;
        EXPECT_EQ(std::stoll(d.substr(size + 12)), lengths[size_t(k)]) << d;
    }
}

// A dear I-frame profile over a link that carries a fifth of its rate is taken only every
// eighth segment: what that fetches per second lies below what it fetched before, so the
// change of step is reported as a switch down although the profile stays the same.
TEST_F(HTTPStreamerTest, TrickPlayReportsAStepByWhatItFetchesPerSecond) {
    std::vector<int64_t> lengths;
    // Long enough for the selector to look again: it does not within 15 s of the end.
    WriteIFrameClip(dir, 2000000, 30, &lengths);
    if (HasFatalFailure()) return;
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    p.s->SetBandwidth(400000);
    ASSERT_TRUE(StartPlaying(p, server.URL("/master.m3u8"), 3));
    ASSERT_TRUE(WaitForAProfileReport(p.presenter));
    p.s->StartTrickPlay(0, 8.0f);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    std::lock_guard<std::mutex> l(p.presenter.m);
    const std::vector<ProfileChangeRecord> trick = ProfileChanges(p.presenter, p.presenter.trickFrom);
    const auto stepped = std::find_if(trick.begin(), trick.end(), [](const ProfileChangeRecord& r) { return r.trickStep > 1; });
    ASSERT_NE(stepped, trick.end());
    EXPECT_EQ(stepped->iFrame, 1);
    EXPECT_EQ(stepped->bandwidth, 2000000);
    EXPECT_EQ(stepped->direction, 0) << "step " << stepped->trickStep;
}

// A live stream whose main playlist moves its variant to another path: a
// minute after the first check the streamer reads the main playlist again
// and refreshes the media playlist from the new path from then on, without
// losing a picture.
TEST_F(HTTPStreamerTest, ALiveStreamsMainPlaylistIsReadAgainAfterItsIntervalAndItsVariantsMoveFollowed) {
    constexpr int kSegments = 16;
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 -t 16 "
                       "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac -f hls -hls_time 1 "
                       "-hls_list_size 0 -hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    const std::vector<std::string> entries = PlaylistEntries(dir.File("clip.m3u8"), "/");
    ASSERT_EQ(entries.size(), size_t(kSegments));
    LoopbackHTTPServer server;
    std::mutex m;
    std::vector<std::string> reads;  // the playlists in the order they were read
    const auto started = std::chrono::steady_clock::now();
    server.Route("/master.m3u8", [&](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
        std::string path;
        {
            std::lock_guard<std::mutex> l(m);
            path = reads.empty() ? "/a/live.m3u8" : "/moved/live.m3u8";
            reads.push_back("master");
        }
        LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(
                                         200, "OK", "",
                                         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=600000,CODECS=\"avc1.42c00a,mp4a.40.2\"\n" +
                                             path + "\n"));
    });
    // The live window grows by a segment every 5 s and ends at 70 s, so that
    // the stream is still live when the minute has passed.
    auto live = [&](const std::string& name) {
        return [&, name](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const size_t shown = std::min(entries.size(), size_t(2 + seconds / 5));
            {
                std::lock_guard<std::mutex> l(m);
                reads.push_back(name);
            }
            std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
            for (size_t i = 0; i < shown; ++i) body += entries[i];
            if (seconds >= 70) body += "#EXT-X-ENDLIST\n";
            LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", body));
        };
    };
    server.Route("/a/live.m3u8", live("a"));
    server.Route("/moved/live.m3u8", live("moved"));
    ServeFolder(server);
    Playback p(engine);
    p.s->SetMasterUpdateInterval(1);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/master.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    p.s->SetPlayState(2);
    ASSERT_TRUE(p.presenter.WaitForEnd(120));
    EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), size_t(25 * kSegments));
    std::lock_guard<std::mutex> l(m);
    const auto second = std::find(reads.begin() + 1, reads.end(), "master");
    ASSERT_NE(second, reads.end());
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "master"), 2);
    // Before the second read only the first path, after it only the new one.
    EXPECT_EQ(std::count(reads.begin(), second, "moved"), 0);
    EXPECT_GE(std::count(reads.begin(), second, "a"), 2);
    EXPECT_EQ(std::count(second, reads.end(), "a"), 0);
    EXPECT_GE(std::count(second, reads.end(), "moved"), 2);
    std::lock_guard<std::mutex> n(p.log.m);
    EXPECT_EQ(p.log.CountWithoutErrors(kCannotHandleMainManifestUpdate), 0u);
}

// Marker tags of a playlist reach the presenter as cue events, each once, at
// its offset from the first media of its segment; a pod's end in the last
// segment of a presentation comes a second earlier. Each segment set comes
// with the period's profile list.
TEST_F(HTTPStreamerTest, PlaylistMarkersArriveAsCuesAtTheirOffsetsFromTheirSegments) {
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    std::string text;
    {
        std::ifstream in(dir.File("clip.m3u8"));
        std::string line;
        int segment = 0;
        const char* markers[] = {nullptr, "TYPE=PodBegin,OFFSET=0.5", "TYPE=Note", "TYPE=PodEnd,OFFSET=0.75"};
        while (std::getline(in, line)) {
            if (line.rfind("#EXTINF", 0) == 0 && segment < 4 && markers[segment])
                text += std::string("#EXT-X-MARKER:") + markers[segment] + "\n";
            if (line.rfind("#EXTINF", 0) == 0) ++segment;
            text += line + "\n";
        }
        ASSERT_EQ(segment, 4);
    }
    std::ofstream(dir.File("marked.m3u8")) << text;
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/marked.m3u8"), 3));
    std::lock_guard<std::mutex> l(p.presenter.m);
    std::vector<int64_t> keys;  // where each segment's media starts
    size_t lists = 0;
    for (const DeliveredSample& d : p.presenter.samples) {
        if (d.kind == kMediaVideo && d.type == kSampleKeyFrame) keys.push_back(d.time);
        if (d.type != kSampleStreamTiming) continue;
        ++lists;
        ProfileListRecord head;
        ASSERT_GE(d.bytes.size(), sizeof head);
        memcpy(&head, d.bytes.data(), sizeof head);
        EXPECT_EQ(head.count, 1);
        EXPECT_EQ(head.currentIndex, 0);
        EXPECT_EQ(d.bytes.size(), sizeof head + sizeof(ProfileListEntry));
    }
    EXPECT_EQ(lists, 4u);
    ASSERT_EQ(keys.size(), 4u);
    ASSERT_EQ(p.presenter.cues.size(), 3u);
    const struct {
        const char* type;
        int64_t at;
    } expected[] = {{"PodBegin", keys[1] + 500000000}, {"Note", keys[2]}, {"PodEnd", keys[3] - 250000000}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].type);
        EXPECT_EQ(p.presenter.cues[i].second, expected[i].type);
        // The segment's media starts with its key frame, its audio within a frame of it.
        EXPECT_GE(p.presenter.cues[i].first, expected[i].at);
        EXPECT_LE(p.presenter.cues[i].first, expected[i].at + 30000000);
    }
}

// A variant whose video playlist starts two segments later than its audio
// rendition: the first set's audio and video do not meet, so the set is
// dropped, the audio cursor moved to where the video is and the set fetched
// again; audio and video then start together.
TEST_F(HTTPStreamerTest, AnAudioRenditionThatDoesNotMeetItsVideoIsFetchedAgainWhereTheyMeet) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 6 "
                       "-map 0:v -map 1:a -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac "
                       "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts "
                       "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud' -master_pl_name master.m3u8 "
                       "-hls_segment_filename '" + dir.File("seg_%v_%d.ts") + "' '" + dir.File("media_%v.m3u8") + "'"));
    // The video playlist loses its first two segments, the audio playlist its
    // last two: both list four seconds, the video's two seconds later.
    auto keep = [&](const std::string& name, int from, int to) {
        std::ifstream in(dir.File(name));
        std::string line, text, info;
        int segment = 0;
        while (std::getline(in, line)) {
            if (line.rfind("#EXTINF", 0) == 0) {
                info = line;
            } else if (!line.empty() && line[0] != '#') {
                if (segment >= from && segment < to) text += info + "\n" + line + "\n";
                ++segment;
            } else {
                text += line + "\n";
            }
        }
        ASSERT_GE(segment, 6);
        in.close();
        std::ofstream(dir.File(name)) << text;
    };
    keep("media_0.m3u8", 2, 6);
    keep("media_1.m3u8", 0, 4);
    LoopbackHTTPServer server;
    ServeFolder(server);
    TraceLog trace;  // outlives the streamer, whose loaders may still end their spans
    Playback p(engine);
    p.s->SetClient(&trace);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/master.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    ASSERT_EQ(p.log.loaded[0].code, kSuccess) << p.log.loaded[0].text;
    p.s->SetPlayState(2);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    const auto pictures = p.presenter.Frames(kMediaVideo), sound = p.presenter.Frames(kMediaAudio);
    ASSERT_EQ(pictures.size(), 100u);
    ASSERT_FALSE(sound.empty());
    EXPECT_NEAR(double(sound[0].time), double(pictures[0].time), 30e6);
    // The two seconds of sound that the pictures' first two seconds have (48 kHz frames of 1024 samples).
    EXPECT_NEAR(double(sound.size()), 2 * 48000 / 1024.0, 3);
    bool tested = false;
    {
        std::lock_guard<std::mutex> l(trace.m);
        for (const std::string& span : trace.spans) tested |= span.rfind("streamer.redownload SyncTest dump: a: [", 0) == 0;
    }
    EXPECT_TRUE(tested);
    std::lock_guard<std::mutex> l(p.log.m);
    for (const auto& n : p.log.notifications) EXPECT_FALSE(n.error) << n.code << " " << n.text;
}

namespace {

// Captions shown: the manifests then hand out the subtitle segments.
struct ShownCaptions : ClosedCaptionsControl {
    bool IsEnabled() override { return true; }
    void SetEnabled(bool) override {}
    void GetTracks(TrackDescriptionSet*) override {}
    void SetLanguage(const char*) override {}
    void Flush() override {}
    void SelectTrack(int32_t, int32_t) override {}
};

}  // namespace

namespace {

// The process engine for one streamer of the case's, which sees what the engine is asked
// about it: the first configuration refused (kept with a reference of its own) and, for
// each loader destroyed after it, whether the streamer still held that sample then.
class RefusalWatchingEngine : public ManifestTestEngine {
public:
    using ManifestTestEngine::ManifestTestEngine;
    ~RefusalWatchingEngine() {
        if (refused) refused->Release();
    }
    EngineComponent* CreateComponent(int32_t t) override {
        return t == kHTTPStreamer ? new HTTPStreamer(this) : base->CreateComponent(t);
    }
    void DestroyComponent(EngineComponent* c) override {
        if (auto* streamer = dynamic_cast<HTTPStreamer*>(c)) {
            delete streamer;
            return;
        }
        if (refused && dynamic_cast<LoaderComponent*>(c)) {
            std::lock_guard<std::mutex> l(m);
            loadersGone.push_back(__atomic_load_n(&refused->refCount, __ATOMIC_SEQ_CST) == refusedCount);
        }
        base->DestroyComponent(c);
    }
    bool CheckDecoderSupport(MediaSample* s) override {
        const bool answer = base->CheckDecoderSupport(s);
        if (!answer && !refused) {
            s->AddRef();
            refused = s;
            refusedCount = __atomic_load_n(&s->refCount, __ATOMIC_SEQ_CST);
        }
        return answer;
    }
    std::mutex m;
    std::vector<bool> loadersGone;  // true: while the refused sample was still being handled
    MediaSample* refused = nullptr;
    int32_t refusedCount = 0;  // its references while the streamer handles it
};

}  // namespace

// A decoder configuration the engine remembers as failing is refused before any
// of its pictures reach the presenter; the step is abandoned at once, the caption
// segments it opened ahead let go while the refusal is handled, and the listeners
// hear that the profile is not supported: as an error, since the stream's only
// profile was refused with it and none is left to fail over to (the streamer
// stops rather than fetch and refuse the same profile again and again).
TEST_F(HTTPStreamerTest, ARefusedDecoderConfigurationAbandonsTheStepAndReportsTheProfile) {
    ScratchDir folder;
    std::ofstream(folder.File("subs.vtt")) << "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nFirst line\n";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -i '" +
                       folder.File("subs.vtt") + "' -t 2 -map 0:v -map 1:a -map 2:s -c:v libx264 -pix_fmt yuv420p "
                       "-g 25 -bf 0 -c:a aac -c:s webvtt -f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts "
                       "-var_stream_map 'v:0,a:0,s:0,sgroup:subs' -master_pl_name master.m3u8 -hls_segment_filename '" +
                       folder.File("seg_%v_%d.ts") + "' '" + folder.File("media_%v.m3u8") + "'"));
    // Twice within the repeat window: every H.264 format is refused from then on.
    engine->NoteDecoderFailure(0, 0, 0, 0, kCodecH264);
    engine->NoteDecoderFailure(0, 0, 0, 0, kCodecH264);
    LoopbackHTTPServer server;
    ServeFolder(server, {}, folder.path());
    RefusalWatchingEngine watcher(engine);
    TraceLog trace;
    ShownCaptions captions;
    {
        Playback p(&watcher);
        p.s->SetClosedCaptions(&captions);
        p.s->SetClient(&trace);
        ASSERT_EQ(p.s->Load(UTF8String(server.URL("/master.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
        ASSERT_TRUE(p.log.WaitForLoad(20));
        p.s->SetPlayState(2);
        bool reported = false;
        for (int i = 0; i < 3000 && !reported; ++i) {
            {
                std::lock_guard<std::mutex> l(p.log.m);
                for (const ListenerLog::Entry& e : p.log.notifications)
                    reported = reported || e.code == kVideoProfileNotSupported;
            }
            if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(reported);
        EXPECT_TRUE(p.presenter.Frames(kMediaVideo).empty());
        std::lock_guard<std::mutex> l(p.log.m);
        for (const ListenerLog::Entry& e : p.log.notifications) {
            if (e.code != kVideoProfileNotSupported) continue;
            EXPECT_TRUE(e.error);
            EXPECT_EQ(e.text.rfind("url::=", 0), 0u) << e.text;
            EXPECT_NE(e.text.find(",periodIndex::=0"), std::string::npos) << e.text;
        }
    }
    {
        std::lock_guard<std::mutex> l(trace.m);
        EXPECT_NE(std::find_if(trace.spans.begin(), trace.spans.end(),
                               [](const std::string& span) { return span.rfind("streamer.cacheWebVTT ", 0) == 0; }),
                  trace.spans.end());
    }
    ASSERT_NE(watcher.refused, nullptr);
    std::lock_guard<std::mutex> l(watcher.m);
    ASSERT_FALSE(watcher.loadersGone.empty());
    EXPECT_TRUE(watcher.loadersGone.front()) << "the caption segments opened ahead outlived the refusal";
}

// Two variants, the engine failing the higher one's format: the refused profile
// goes (with any above it), the listeners hear it as a warning, and the stream
// plays from the lower one to its end.
TEST_F(HTTPStreamerTest, ARefusedProfileFailsOverToTheUsableOneBelow) {
    std::filesystem::create_directory(dir.File("lo"));
    std::filesystem::create_directory(dir.File("hi"));
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File("lo") + "/clip.m3u8'"));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
                       "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac -f hls -hls_time 1 "
                       "-hls_list_size 0 -hls_segment_type mpegts '" + dir.File("hi") + "/clip.m3u8'"));
    std::ofstream(dir.File("master.m3u8")) << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000\nlo/clip.m3u8\n"
                                              "#EXT-X-STREAM-INF:BANDWIDTH=900000\nhi/clip.m3u8\n";
    // Twice within the repeat window: 320 x 240 pictures of any profile and level fail.
    engine->NoteDecoderFailure(320, 240, 0, 0, kCodecH264);
    engine->NoteDecoderFailure(320, 240, 0, 0, kCodecH264);
    LoopbackHTTPServer server;
    RequestLog log;
    for (const std::string folder : {"", "lo/", "hi/"}) Serve(server, dir.File(folder), folder, &log);
    server.Start();
    Playback p(engine);
    // The moderate policy starts in the middle: the higher of the two.
    ASSERT_TRUE(PlayThrough(p, server.URL("/master.m3u8"), 3));
    EXPECT_FALSE(p.presenter.Frames(kMediaVideo).empty());
    const std::vector<std::string> requested = log.Taken();
    EXPECT_NE(std::find(requested.begin(), requested.end(), "hi/clip0.ts"), requested.end());
    EXPECT_NE(std::find(requested.begin(), requested.end(), "lo/clip3.ts"), requested.end());
    std::lock_guard<std::mutex> l(p.log.m);
    EXPECT_GE(p.log.CountWithoutErrors(kVideoProfileNotSupported), 1u);
}

// ffmpeg's subtitle rendition of WebVTT segments: the caption segments of a
// step are opened before its media is fetched, each is read once, and each
// document reaches the presenter as ffmpeg wrote it.
TEST_F(HTTPStreamerTest, SubtitleSegmentsAreOpenedAheadOfTheMediaAndDeliveredOnceEach) {
    std::ofstream(dir.File("subs.vtt")) << "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nFirst line\n\n"
                                           "00:00:02.200 --> 00:00:03.000\nSecond line\n\n"
                                           "00:00:03.300 --> 00:00:03.900\nThird line\n";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -i '" +
                       dir.File("subs.vtt") + "' -t 4 -map 0:v -map 1:a -map 2:s -c:v libx264 -g 25 -keyint_min 25 "
                       "-sc_threshold 0 -bf 0 -c:a aac -c:s webvtt -f hls -hls_time 1 -hls_list_size 0 "
                       "-hls_segment_type mpegts -var_stream_map 'v:0,a:0,s:0,sgroup:subs' -master_pl_name master.m3u8 "
                       "-hls_segment_filename '" + dir.File("seg_%v_%d.ts") + "' '" + dir.File("media_%v.m3u8") + "'"));
    std::vector<std::string> documents;
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> bytes = ReadFile(dir.File("media_0" + std::to_string(i) + ".vtt"));
        ASSERT_FALSE(bytes.empty());
        documents.emplace_back(bytes.begin(), bytes.end());
    }
    LoopbackHTTPServer server;
    RequestLog log;
    Serve(server, "", "", &log);
    server.Start();
    ShownCaptions captions;
    TraceLog trace;
    Playback p(engine);
    p.s->SetClosedCaptions(&captions);
    p.s->SetClient(&trace);
    ASSERT_TRUE(PlayThrough(p, server.URL("/master.m3u8"), 3));
    EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), 100u);
    std::vector<std::string> delivered;
    {
        std::lock_guard<std::mutex> l(p.presenter.m);
        for (const DeliveredSample& d : p.presenter.samples)
            if (d.type == kSampleWebVTTDocument) delivered.emplace_back(d.bytes.begin(), d.bytes.end());
    }
    EXPECT_EQ(delivered, documents);
    {
        std::vector<std::string> fetches;
        for (const std::string& name : log.Taken())
            if (name.find(".vtt") != std::string::npos || name.find(".ts") != std::string::npos) fetches.push_back(name);
        // Each caption segment is asked for once: the pass reads what was opened ahead.
        std::sort(fetches.begin(), fetches.end());
        EXPECT_EQ(fetches, (std::vector<std::string>{"media_00.vtt", "media_01.vtt", "media_02.vtt", "media_03.vtt",
                                                     "seg_0_0.ts", "seg_0_1.ts", "seg_0_2.ts", "seg_0_3.ts"}));
    }
    {
        // The first step's window covers every caption segment: all four are
        // opened, in order, before its media.
        std::lock_guard<std::mutex> l(trace.m);
        std::vector<std::string> opened;
        for (const std::string& span : trace.spans)
            if (span.rfind("streamer.preopenFile ", 0) == 0) opened.push_back(span.substr(21));
        std::vector<std::string> expected;
        for (int i = 0; i < 4; ++i) expected.push_back(server.URL("/media_0" + std::to_string(i) + ".vtt"));
        EXPECT_EQ(opened, expected);
    }
    EXPECT_TRUE(trace.Has("streamer.cacheWebVTT cnt:4"));
    EXPECT_TRUE(trace.Has("streamer.loadWebVTT cnt:4"));
    std::lock_guard<std::mutex> l(p.log.m);
    size_t captionReports = 0;
    for (const std::string& d : p.log.downloads) captionReports += d.rfind("caption url::=", 0) == 0;
    EXPECT_EQ(captionReports, 4u);
    for (const auto& n : p.log.notifications) EXPECT_FALSE(n.error) << n.code << " " << n.text;
}

// Segments cut on the second whatever the pictures, key frames every two
// seconds: a seek into a segment without a key frame looks back one segment
// for the key frame before the target, so the pictures start there instead
// of at the next key frame.
TEST_F(HTTPStreamerTest, ASeekIntoASegmentWithoutAKeyFrameLooksBackForTheOneBefore) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 6 "
                       "-c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 -c:a aac -f hls -hls_time 1 "
                       "-hls_flags split_by_time -hls_list_size 0 -hls_segment_type mpegts '" +
                       dir.File("clip.m3u8") + "'"));
    LoopbackHTTPServer server;
    RequestLog log;
    Serve(server, "", "", &log);
    server.Start();
    TraceLog trace;  // outlives the streamer, whose loaders may still end their spans
    Playback p(engine);
    p.s->SetClient(&trace);
    // A seek to its time (not to the nearer key frame, 4 s): from the key
    // frame at 2 s to the end, four seconds of pictures.
    EXPECT_EQ(PlayFrom(p, server.URL("/clip.m3u8"), 3, 3500000000, false).size(), 100u);
    {
        const std::vector<std::string> requested = log.Taken();
        const auto third = std::find(requested.begin(), requested.end(), "clip3.ts");
        ASSERT_NE(third, requested.end());
        EXPECT_NE(std::find(third, requested.end(), "clip2.ts"), requested.end());
    }
    bool traced = false;
    {
        std::lock_guard<std::mutex> l(trace.m);
        for (const std::string& span : trace.spans) traced |= span.rfind("streamer.send Audio[", 0) == 0;
    }
    EXPECT_TRUE(traced);
    // To a key frame: the set ahead brings the one at 4 s, nearer than the one at 2 s.
    Playback toKey(engine);
    EXPECT_EQ(PlayFrom(toKey, server.URL("/clip.m3u8"), 3, 3500000000).size(), 50u);
}

// A playlist may list a segment as longer than the media it holds: an exact seek to a
// time the listing puts inside the segment, but past its last picture, reads on into
// the next segment in the same step and starts at that segment's key frame, instead
// of showing the listed segment's pictures before the target. The segment read on
// into is not fetched a second time.
TEST_F(HTTPStreamerTest, AnExactSeekPastTheMediaOfItsListedSegmentReadsOnIntoTheNext) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
                       "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac -f hls -hls_time 1 "
                       "-hls_list_size 0 -hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    const std::vector<uint8_t> bytes = ReadFile(dir.File("clip.m3u8"));
    const std::string listed(bytes.begin(), bytes.end());
    std::string longer = listed;
    const size_t first = longer.find("#EXTINF:");
    ASSERT_NE(first, std::string::npos);
    longer.replace(first, longer.find(',', first) - first, "#EXTINF:1.600000");
    const size_t target = longer.find("#EXT-X-TARGETDURATION:");
    ASSERT_NE(target, std::string::npos);
    longer.replace(target, longer.find('\n', target) - target, "#EXT-X-TARGETDURATION:2");
    std::ofstream(dir.File("longer.m3u8")) << longer;
    LoopbackHTTPServer server;
    RequestLog log;
    Serve(server, "", "", &log);
    server.Start();
    const struct {
        const char* playlist;
        int64_t target;
        size_t pictures;
    } cases[] = {
        {"/clip.m3u8", 1300000000, 75},    // inside the second segment: from its key frame
        {"/longer.m3u8", 1300000000, 75},  // listed in the first, held by the second
        {"/longer.m3u8", 1700000000, 75},  // listed in the second, which holds it
        {"/longer.m3u8", 600000000, 100},  // inside the first segment's media
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.playlist) + " " + std::to_string(c.target));
        log.Forget();
        Playback p(engine);
        const std::vector<DeliveredSample> pictures = PlayFrom(p, server.URL(c.playlist), 3, c.target, false);
        EXPECT_EQ(pictures.size(), c.pictures);
        const auto sound = p.presenter.Frames(kMediaAudio);
        ASSERT_FALSE(sound.empty());
        if (!pictures.empty()) EXPECT_NEAR(double(sound[0].time), double(pictures[0].time), 25e6);
        const std::vector<std::string> asked = log.Taken();
        for (const char* segment : {"clip1.ts", "clip2.ts", "clip3.ts"})
            EXPECT_EQ(std::count(asked.begin(), asked.end(), std::string(segment)), 1) << segment;
    }
}

// A seek while the header of a fragmented MP4 segment is read from a server that has stopped
// sending: the pass ends for the seek while the parser still waits on the aborted transfer.
// The parser is stopped before the pass lets go of what it would report to, so nothing reaches
// the pass once it has ended, and the stream plays from the seek.
TEST_F(HTTPStreamerTest, ASeekWhileASegmentsHeaderWaitsOnAStalledServerPlaysFromTheSeek) {
    const std::string mpd = dir.File("clip.mpd");
    ASSERT_TRUE(Ffmpeg(std::string(kDashClip) + "-use_timeline 1 '" + mpd + "'"));
    LoopbackHTTPServer server;
    Serve(server, "", "");
    std::mutex m;
    std::condition_variable cv;
    bool stalled = false, released = false;
    const std::string file = dir.File("chunk-stream0-00001.m4s");
    server.Route("/chunk-stream0-00001.m4s", [&, file](int fd, const LoopbackHTTPServer::Request&,
                                                        const LoopbackHTTPServer& from) {
        const std::vector<uint8_t> bytes = ReadFile(file);
        const std::string body(bytes.begin(), bytes.end());
        std::unique_lock<std::mutex> l(m);
        if (stalled) {
            l.unlock();
            LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", body));
            return;
        }
        // The head of the response and a few bytes of its first box, then nothing until the
        // seek was asked for (the server serves nothing else meanwhile).
        LoopbackHTTPServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                         "\r\nConnection: close\r\n\r\n" + body.substr(0, 12));
        stalled = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(60), [&] { return released || from.Stopping(); });
    });
    server.Start();
    Playback p(engine);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/clip.mpd").c_str()), 5, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    p.s->SetPlayState(2);
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return stalled; }));
    }
    const int32_t sought = p.s->SeekToVirtualTime(2200000000, true);
    {
        std::lock_guard<std::mutex> l(m);
        released = true;
    }
    cv.notify_all();
    ASSERT_EQ(sought, kSuccess);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    const auto video = p.presenter.Frames(kMediaVideo);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video[0].type, kSampleKeyFrame);
    EXPECT_EQ(video.size(), 50u);  // from the key frame at 2 s to the end
}

// A seek into an MP4 file: the parser, which read the file's index with its
// header, is positioned at the key frame before the target and delivers the
// media from there.
TEST_F(HTTPStreamerTest, ASeekIntoAnMp4FileParsesFromTheKeyFrameBeforeItsTarget) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 6 "
                       "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac -movflags +faststart '" +
                       dir.File("clip.mp4") + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    TraceLog trace;  // outlives the streamer, whose loaders may still end their spans
    Playback p(engine);
    p.s->SetClient(&trace);
    EXPECT_EQ(PlayFrom(p, server.URL("/clip.mp4"), 4, 3500000000).size(), 75u);  // from the key frame at 3 s
    EXPECT_TRUE(trace.Has("streamer.seekFile pos=3.500000, file=" + server.URL("/clip.mp4")));
    // The parser delivered from the key frame on: three seconds of media, not six.
    std::lock_guard<std::mutex> l(p.log.m);
    ASSERT_EQ(p.log.downloads.size(), 1u);
    const size_t at = p.log.downloads[0].find(",mediaDuration(ms)::=");
    ASSERT_NE(at, std::string::npos) << p.log.downloads[0];
    EXPECT_NEAR(std::stod(p.log.downloads[0].substr(at + 21)), 3000, 100) << p.log.downloads[0];
}

// Two variants of one clip: when a segment of the higher one is missing, the
// selector steps down a profile and the segment comes from the lower one, so
// nothing is skipped.
TEST_F(HTTPStreamerTest, AMissingSegmentOfTheHigherVariantComesFromTheOneBelow) {
    for (const char* name : {"lo", "hi"}) {
        std::filesystem::create_directory(dir.File(name));
        ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File(name) + "/clip.m3u8'"));
    }
    std::ofstream(dir.File("master.m3u8")) << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000\nlo/clip.m3u8\n"
                                              "#EXT-X-STREAM-INF:BANDWIDTH=900000\nhi/clip.m3u8\n";
    LoopbackHTTPServer server;
    RequestLog log;
    for (const std::string folder : {"", "lo/", "hi/"}) Serve(server, dir.File(folder), folder, &log, {"hi/clip2.ts"});
    server.Start();
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/master.m3u8"), 3));
    EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), 100u);
    {
        const std::vector<std::string> requested = log.Taken();
        const auto failed = std::find(requested.begin(), requested.end(), "hi/clip2.ts");
        ASSERT_NE(failed, requested.end());
        EXPECT_NE(std::find(failed, requested.end(), "lo/clip2.ts"), requested.end());
        EXPECT_EQ(std::find(requested.begin(), failed, "lo/clip1.ts"), failed);  // the higher one played before
    }
    std::lock_guard<std::mutex> l(p.log.m);
    EXPECT_EQ(p.log.CountWithoutErrors(kSegmentSkippedOnFailure), 0u);
    EXPECT_EQ(p.log.CountWithoutErrors(kFileNotFound), 1u);
}

TEST(BitrateSelection, AProfileWhosePicturesTheDecoderDropsIsLeftWithThoseAbove) {
    ThroughputMeter meter(nullptr, nullptr, false);
    BitrateSelector selector(30000, &meter);
    Profiles p({500000, 1000000, 2000000, 3000000});
    // Valid figures: 100 offered, 70 shown, the decoder 80 % busy.
    p.list[2]->framesOffered = 100;
    p.list[2]->framesShown = 70;
    p.list[2]->decoderLoad = 80;
    EXPECT_EQ(selector.CheckFrames(2, 3, p.ptrs.data(), 4, false), 2);  // not measured yet
    p.list[2]->statisticsValid = 1;
    EXPECT_EQ(selector.CheckFrames(2, 3, p.ptrs.data(), 4, false), 1);
    EXPECT_EQ(p.list[1]->excluded + p.list[2]->excluded * 2 + p.list[3]->excluded * 4, 6);
    EXPECT_EQ(p.list[2]->excludedInTrickPlay, 0);
    struct Case {
        float offered, shown, load;
        int32_t expected;
    } cases[] = {
        {100, 81, 80, 1},  // a fifth or less dropped
        {100, 70, 74, 1},  // the decoder has room
        {0, 70, 80, 1},    // nothing counted
        {100, 0, 80, 1},
        {100, 10, 75, 0},  // taken back to half the index before the choice
    };
    for (const Case& c : cases) {
        Profiles q({500000, 1000000, 2000000});
        q.list[1]->framesOffered = c.offered;
        q.list[1]->framesShown = c.shown;
        q.list[1]->decoderLoad = c.load;
        q.list[1]->statisticsValid = 1;
        EXPECT_EQ(selector.CheckFrames(1, 1, q.ptrs.data(), 3, true), c.expected) << c.offered << " " << c.shown;
        EXPECT_EQ(q.list[1]->excludedInTrickPlay, c.expected == 0);
    }
}

TEST(StreamerUtilities, ACloneOwnsItsPayloadAndCarriesNoKey) {
    const uint8_t payload[] = {1, 2, 3, 4, 5, 6};
    MediaSample* source = CreateMediaSample(nullptr, kMediaVideo, kSampleKeyFrame, 4000000000, payload, 6);
    ASSERT_NE(source, nullptr);
    source->videoCodec = kCodecH264;
    source->duration = 40000000;
    source->flags = kSampleFlagEncrypted;
    source->keyIdLength = 16;
    source->extra = 7;
    source->ranges.Append({1, 4, 0, 0});
    MediaSample* copy = CloneMediaSample(nullptr, *source);
    ASSERT_NE(copy, nullptr);
    source->Release();
    EXPECT_EQ(copy->kind, kMediaVideo);
    EXPECT_EQ(copy->sampleType, kSampleKeyFrame);
    EXPECT_EQ(copy->videoCodec, kCodecH264);
    EXPECT_EQ(copy->duration, 40000000);
    EXPECT_EQ(copy->time, 0);
    EXPECT_EQ(copy->flags, 0);
    EXPECT_EQ(copy->keyIdLength, 0);
    EXPECT_EQ(copy->extra, 0);
    ASSERT_EQ(copy->ranges.count, 1u);
    EXPECT_EQ(copy->ranges.data[0].length, 4u);
    ASSERT_EQ(copy->size, 6);
    EXPECT_EQ(std::vector<uint8_t>(copy->data, copy->data + 6), std::vector<uint8_t>(payload, payload + 6));
    copy->Release();
    MediaSample* empty = CreateMediaSample(nullptr, kMediaData, kSampleDuration, 1, nullptr, 0);
    MediaSample* emptyCopy = CloneMediaSample(nullptr, *empty);
    EXPECT_EQ(emptyCopy->buffer, nullptr);
    EXPECT_EQ(emptyCopy->size, 0);
    empty->Release();
    emptyCopy->Release();
}

TEST(StreamerUtilities, NetworkingParamsAreTakenWithoutTheTraceClientAndNotFromThemselves) {
    struct NoTrace : RequestTracer {
        int64_t BeginTrace(const char*, const char*, const int64_t*) override { return 0; }
        void EndTrace(int64_t, const int64_t*) override {}
    } tracer;
    NetworkingParams source;
    source.customHeaders["X-Token"] = {"a", "b"};
    source.keepAlive = false;
    source.networkCheckUrl = Latin1String("http://127.0.0.1/check");
    source.tracer = &tracer;
    NetworkingParams target;
    target.tracer = &tracer;
    target.customHeaders["X-Old"] = {"gone"};
    target.Assign(source);
    EXPECT_EQ(target.tracer, nullptr);
    EXPECT_FALSE(target.keepAlive);
    EXPECT_EQ(target.customHeaders.size(), 1u);
    EXPECT_EQ(target.customHeaders["X-Token"], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(target.networkCheckUrl.length, source.networkCheckUrl.length);
    source.Assign(source);
    EXPECT_EQ(source.tracer, &tracer);
    EXPECT_EQ(source.customHeaders.size(), 1u);
}

// The network check asks for the check URL, whose bytes are Latin-1 characters,
// as UTF-8; without one it asks for what it was given.
TEST(StreamerUtilities, NetworkCheckUrlIsLatin1OrTheFallback) {
    NetworkingParams params;
    const UTF8String fallback("http://127.0.0.1/main.m3u8");
    EXPECT_EQ(Str(params.NetworkCheckUrlOr(fallback)), "http://127.0.0.1/main.m3u8");
    params.networkCheckUrl = Latin1String("http://127.0.0.1/ch\xe9" "ck");
    EXPECT_EQ(Str(params.NetworkCheckUrlOr(fallback)), "http://127.0.0.1/ch\xc3\xa9" "ck");
    params.networkCheckUrl = Latin1String("http://127.0.0.1/check");
    EXPECT_EQ(Str(params.NetworkCheckUrlOr(fallback)), "http://127.0.0.1/check");
}

// Parameters of a manifest server given to the streamer reach the timeline:
// the refreshes of a live playlist ask for the buffer length and multiplier.
TEST_F(HTTPStreamerTest, ALivePlaylistIsRefreshedThroughTheManifestServersParameters) {
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    const std::vector<std::string> entries = PlaylistEntries(dir.File("clip.m3u8"), "/");
    LoopbackHTTPServer server;
    std::mutex m;
    std::vector<std::string> reads;
    std::atomic<size_t> count{0};
    auto live = [&](const std::string& path) {
        return [&, path](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
            {
                std::lock_guard<std::mutex> l(m);
                reads.push_back(path);
            }
            const size_t shown = std::min(entries.size(), 1 + count++ / 2);
            std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
            for (size_t i = 0; i < shown; ++i) body += entries[i];
            if (shown == entries.size()) body += "#EXT-X-ENDLIST\n";
            LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(200, "OK", "", body));
        };
    };
    const std::string plain = "/live.m3u8?session=1", asked = plain + "&vebufferlength=1&vemultiplier=3";
    server.Route(plain, live(plain));
    server.Route(asked, live(asked));
    ServeFolder(server);
    Metadata* parameters = new Metadata;
    Metadata::SetValue(parameters, UTF8String("OrvaneManifestServer"), UTF8String("1"));
    Playback p(engine);
    p.s->SetManifestServerParameters(parameters);
    parameters->Release();  // the streamer holds its own reference
    ASSERT_TRUE(PlayThrough(p, server.URL(plain), 3));
    EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), 100u);
    std::lock_guard<std::mutex> l(m);
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[0], plain);  // not known to be live before it is read
    for (size_t i = 1; i < reads.size(); ++i) EXPECT_EQ(reads[i], asked) << i;
}

// Another stream's period inserted at 2 s and the main stream's third second
// removed before playing: the pictures are the main stream's first two
// seconds, the inserted four, then the main stream's last second.
TEST_F(HTTPStreamerTest, AnInsertedPeriodAndARemovedRangePlayInTheirPlaces) {
    for (const char* name : {"main", "break"}) {
        std::filesystem::create_directory(dir.File(name));
        ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File(name) + "/clip.m3u8'"));
    }
    LoopbackHTTPServer server;
    RequestLog log;
    for (const std::string folder : {"main/", "break/"}) Serve(server, dir.File(folder), folder, &log);
    server.Start();
    Playback p(engine);
    EXPECT_EQ(p.s->RemoveByVirtualTime(0, 1, false), kWaitingForInit);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/main/clip.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    ASSERT_EQ(p.s->LoadManifest(3, UTF8String(server.URL("/break/clip.m3u8").c_str()), 5), kAsyncOperationInProgress);
    int32_t id = -1;
    for (int i = 0; i < 2000 && id < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> l(p.log.m);
        if (!p.log.manifestIds.empty()) id = p.log.manifestIds[0];
    }
    ASSERT_GE(id, 0);
    InsertionResult inserted;
    ASSERT_EQ(p.s->InsertByVirtualTime(2000000000, id, 42, 0, false, &inserted), kSuccess);
    EXPECT_EQ(inserted.result, kSuccess);
    // The main stream's third second now lies after the inserted four.
    ASSERT_EQ(p.s->RemoveByVirtualTime(6000000000, 7000000000, false), kSuccess);
    p.s->SetPlayState(2);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), 175u);
    std::vector<std::string> segments;
    for (const std::string& r : log.Taken())
        if (r.find(".ts") != std::string::npos) segments.push_back(r);
    EXPECT_EQ(segments, (std::vector<std::string>{"main/clip0.ts", "main/clip1.ts", "break/clip0.ts",
                                                  "break/clip1.ts", "break/clip2.ts", "break/clip3.ts",
                                                  "main/clip3.ts"}));
}

// ffmpeg's segment lists named by xlink:href: the video's whole list lies in
// a document of its own; the audio keeps its first two segments in place and
// its document adds the rest, the last ones through a further document. Each
// medium plays every frame ffprobe reads from its initialisation and media
// segments joined into one file.
TEST_F(HTTPStreamerTest, RemoteSegmentListsAddTheirSegmentsToThoseWrittenInPlace) {
    const std::string mpd = dir.File("inline.mpd");
    ASSERT_TRUE(Ffmpeg(std::string(kDashClip) + "-use_template 0 -use_timeline 0 '" + mpd + "'"));
    std::vector<ProbedPacket> probed;
    for (const char* stream : {"stream0", "stream1"}) {
        std::vector<std::string> chunks;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind(std::string("chunk-") + stream, 0) == 0)
                chunks.push_back(entry.path().string());
        std::sort(chunks.begin(), chunks.end());
        std::ofstream joined(dir.File(std::string(stream) + ".mp4"), std::ios::binary);
        for (const std::string& part : std::vector<std::string>{dir.File(std::string("init-") + stream + ".m4s")}) {
            const std::vector<uint8_t> b = ReadFile(part);
            joined.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        }
        for (const std::string& part : chunks) {
            const std::vector<uint8_t> b = ReadFile(part);
            joined.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        }
        joined.close();
        for (const ProbedPacket& packet : ProbePackets(dir.File(std::string(stream) + ".mp4"), "", false))
            probed.push_back(packet);
    }
    const std::vector<uint8_t> bytes = ReadFile(mpd);
    std::string text(bytes.begin(), bytes.end());
    const size_t videoStart = text.find("<SegmentList");
    const size_t videoEnd = text.find("</SegmentList>", videoStart) + strlen("</SegmentList>");
    ASSERT_NE(videoStart, std::string::npos);
    const std::string videoList = text.substr(videoStart, videoEnd - videoStart);
    const size_t audioStart = text.find("<SegmentList", videoEnd);
    const size_t audioEnd = text.find("</SegmentList>", audioStart) + strlen("</SegmentList>");
    ASSERT_NE(audioStart, std::string::npos);
    const std::string audioList = text.substr(audioStart, audioEnd - audioStart);
    // The audio list: its opening tag, its initialisation and first two
    // segments stay; the third comes from one document, the rest from another.
    std::vector<std::string> urls;
    for (size_t at = audioList.find("<SegmentURL"); at != std::string::npos; at = audioList.find("<SegmentURL", at + 1))
        urls.push_back(audioList.substr(at, audioList.find("/>", at) + 2 - at));
    ASSERT_GE(urls.size(), 5u);
    const std::string openTag = audioList.substr(0, audioList.find('>') + 1);
    const size_t init = audioList.find("<Initialization");
    const std::string initTag = audioList.substr(init, audioList.find("/>", init) + 2 - init);
    std::string inPlace = openTag.substr(0, openTag.size() - 1) + " xlink:href=\"audio-more.xml\">" + initTag + urls[0] +
                          urls[1] + "</SegmentList>";
    std::string more = "<SegmentList xlink:href=\"audio-last.xml\">" + urls[2] + "</SegmentList>";
    std::string last = "<?xml version=\"1.0\"?>\n<SegmentList>";
    for (size_t i = 3; i < urls.size(); ++i) last += urls[i];
    last += "</SegmentList>";
    std::ofstream(dir.File("audio-more.xml")) << more;
    std::ofstream(dir.File("audio-last.xml")) << last;
    std::ofstream(dir.File("video-list.xml")) << videoList;
    std::string remote = text;
    remote.replace(audioStart, audioEnd - audioStart, inPlace);
    remote.replace(videoStart, videoEnd - videoStart, "<SegmentList xlink:href=\"video-list.xml\"/>");
    std::ofstream(dir.File("remote.mpd")) << remote;
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    ASSERT_EQ(p.s->Load(UTF8String(server.URL("/remote.mpd").c_str()), 5, kHTTPLoader, 0), 1);
    ASSERT_TRUE(p.log.WaitForLoad(20));
    ASSERT_EQ(p.log.loaded[0].code, kSuccess) << p.log.loaded[0].text;
    p.s->SetPlayState(2);
    ASSERT_TRUE(p.presenter.WaitForEnd(60));
    ExpectEachMediumAsProbe(p.presenter, probed);
    std::lock_guard<std::mutex> l(p.log.m);
    size_t audio = 0;
    for (const std::string& d : p.log.downloads) audio += d.find("chunk-stream1-") != std::string::npos;
    // The four segments of the four seconds; ffmpeg's fifth starts at the end.
    EXPECT_EQ(audio, 4u);
    for (int i = 1; i <= 4; ++i) {
        char name[32];
        snprintf(name, sizeof name, "chunk-stream1-%05d.m4s", i);
        EXPECT_NE(std::find_if(p.log.downloads.begin(), p.log.downloads.end(),
                               [&](const std::string& d) { return d.find(name) != std::string::npos; }),
                  p.log.downloads.end())
            << name;
    }
}

// A transport stream with two audio tracks and no media groups: the parser
// tells the manifest the tracks the program carries, the listeners hear that
// the tracks changed once, and the period's track table lists both languages,
// the lower pid as the default.
TEST_F(HTTPStreamerTest, AudioTracksInsideTheSegmentsReachTheTrackTable) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                       "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 3 -map 0:v -map 1:a -map 2:a "
                       "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -c:v libx264 -g 25 -bf 0 -c:a aac "
                       "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/clip.m3u8"), 3));
    EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), 75u);
    {
        std::lock_guard<std::mutex> l(p.log.m);
        EXPECT_EQ(std::count(p.log.trackChanges.begin(), p.log.trackChanges.end(), 4), 1);
    }
    PeriodTimeline* timeline = nullptr;
    ASSERT_EQ(p.s->GetTimeline(&timeline), kSuccess);
    TrackDescriptionSet* tracks = timeline->GetTrackTable(-1);
    ASSERT_NE(tracks, nullptr);
    ASSERT_EQ(tracks->audio.count, 2u);
    EXPECT_EQ(std::string(tracks->audio[0]->language), "eng");
    EXPECT_EQ(std::string(tracks->audio[1]->language), "fre");
    EXPECT_TRUE(tracks->audio[0]->isDefault);
    EXPECT_FALSE(tracks->audio[1]->isDefault);
    EXPECT_LT(tracks->audio[0]->id, tracks->audio[1]->id);
}

// A seek to a key frame goes to the nearer of the two around its target in
// the segment it falls in (two seconds, key frames a second apart): the
// pictures start at 3 s for 2.7 s, at 2 s for the halfway 2.5 s.
TEST_F(HTTPStreamerTest, ASeekToAKeyFrameTakesTheNearerOfTheTwoAroundItsTarget) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
                       "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac -f hls -hls_time 2 "
                       "-hls_list_size 0 -hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    LoopbackHTTPServer server;
    ServeFolder(server);
    const struct {
        int64_t target;
        size_t pictures;
    } cases[] = {{2700000000, 25}, {2500000000, 50}, {2300000000, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Playback p(engine);
        EXPECT_EQ(PlayFrom(p, server.URL("/clip.m3u8"), 3, c.target).size(), c.pictures);
    }
}

// One key frame a second, a segment a second: the key frame after a target
// opens the next segment, which is fetched to learn where it lies; when it is
// the nearer one the seek starts there, and the segment before is not shown.
TEST_F(HTTPStreamerTest, ASeekToAKeyFrameLooksIntoTheNextSegmentForTheOneAfterItsTarget) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
                       "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac -f hls -hls_time 1 "
                       "-hls_list_size 0 -hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    LoopbackHTTPServer server;
    RequestLog log;
    Serve(server, "", "", &log);
    server.Start();
    const struct {
        int64_t target;
        size_t pictures;
    } cases[] = {{1900000000, 50}, {1600000000, 50}, {1300000000, 75}, {3900000000, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        log.Forget();
        Playback p(engine);
        const std::vector<DeliveredSample> pictures = PlayFrom(p, server.URL("/clip.m3u8"), 3, c.target);
        EXPECT_EQ(pictures.size(), c.pictures);
        // The sound starts with the pictures.
        const auto sound = p.presenter.Frames(kMediaAudio);
        ASSERT_FALSE(sound.empty());
        if (!pictures.empty()) EXPECT_NEAR(double(sound[0].time), double(pictures[0].time), 25e6);
        // The segment of the target, then the one after it.
        const std::vector<std::string> asked = log.Taken();
        const std::string at = "clip" + std::to_string(c.target / 1000000000) + ".ts";
        const auto first = std::find(asked.begin(), asked.end(), at);
        ASSERT_NE(first, asked.end());
        if (c.target < 3000000000) {
            ASSERT_NE(first + 1, asked.end());
            EXPECT_EQ(*(first + 1), "clip" + std::to_string(c.target / 1000000000 + 1) + ".ts");
        }
    }
}

// Audio that runs on past the pictures (ffmpeg without -shortest): the stream
// plays every picture and ends, with its sound up to the last picture, whether
// the audio comes as a rendition of its own, as a DASH set or inside the
// segments themselves. A video playlist that lost its first segments has its
// audio met where the pictures start; a short video whose audio track has
// finished its segment first still reads its own to the end.
TEST_F(HTTPStreamerTest, AudioLongerThanItsVideoPlaysToTheEndOfTheStream) {
    const char* const rendition =
        "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts -var_stream_map 'v:0,agroup:aud a:0,agroup:aud' "
        "-master_pl_name master.m3u8 -hls_segment_filename 'FOLDER/seg_%v_%d.ts' 'FOLDER/media_%v.m3u8'";
    struct Case {
        const char* name;
        int videoSeconds;
        const char* options;  // FOLDER stands for the case's folder
        const char* manifest;
        int32_t kind;
        int droppedVideoSegments;  // cut from the head of the video playlist
    } cases[] = {
        {"rendition", 3, rendition, "master.m3u8", 3, 0},
        {"muxed", 3, "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts 'FOLDER/clip.m3u8'", "clip.m3u8", 3, 0},
        {"dash", 3, "-f dash -seg_duration 1 -use_template 1 -use_timeline 1 'FOLDER/clip.mpd'", "clip.mpd", 5, 0},
        {"short rendition", 2, rendition, "master.m3u8", 3, 0},
        {"rendition met later", 5, rendition, "master.m3u8", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir folder;
        std::string options = c.options;
        for (size_t at; (at = options.find("FOLDER")) != std::string::npos;) options.replace(at, 6, folder.path());
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25:duration=" + std::to_string(c.videoSeconds) +
                           " -f lavfi -i sine=sample_rate=48000:duration=" + std::to_string(c.videoSeconds + 2) +
                           " -map 0:v -map 1:a -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac " +
                           options));
        if (c.droppedVideoSegments) {
            std::ifstream in(folder.File("media_0.m3u8"));
            std::string line, text, info;
            int segment = 0;
            while (std::getline(in, line)) {
                if (line.rfind("#EXTINF", 0) == 0) {
                    info = line;
                } else if (!line.empty() && line[0] != '#') {
                    if (segment++ >= c.droppedVideoSegments) text += info + "\n" + line + "\n";
                } else {
                    text += line + "\n";
                }
            }
            in.close();
            std::ofstream(folder.File("media_0.m3u8")) << text;
        }
        LoopbackHTTPServer server;
        RequestLog requests;
        Serve(server, folder.path(), "", &requests);
        server.Start();
        Playback p(engine);
        ASSERT_TRUE(PlayThrough(p, server.URL("/" + std::string(c.manifest)), c.kind));
        const int seconds = c.videoSeconds - c.droppedVideoSegments;
        const auto pictures = p.presenter.Frames(kMediaVideo), sound = p.presenter.Frames(kMediaAudio);
        EXPECT_EQ(pictures.size(), size_t(25 * seconds));
        ASSERT_FALSE(sound.empty());
        // At least the sound under the pictures (48 kHz frames of 1024 samples).
        EXPECT_GE(double(sound.size()), seconds * 48000 / 1024.0 - 3);
        {
            std::lock_guard<std::mutex> l(p.presenter.m);
            EXPECT_EQ(p.presenter.samples.back().type, kSampleEndOfSequence);
            EXPECT_EQ(p.presenter.endResults.size(), 1u);
            if (!p.presenter.endResults.empty()) EXPECT_EQ(p.presenter.endResults[0], kSuccess);
        }
        // Every video segment was read.
        std::vector<std::string> asked = requests.Taken();
        for (int i = c.droppedVideoSegments; c.kind == 3 && i < c.videoSeconds; ++i) {
            const std::string name = std::string(c.manifest) == "clip.m3u8" ? "clip" + std::to_string(i) + ".ts"
                                                                              : "seg_0_" + std::to_string(i) + ".ts";
            EXPECT_NE(std::find(asked.begin(), asked.end(), name), asked.end()) << name;
        }
        std::lock_guard<std::mutex> l(p.log.m);
        for (const auto& n : p.log.notifications) EXPECT_FALSE(n.error) << n.code << " " << n.text;
    }
}

namespace {
// A presenter that runs a step of the test as the first picture arrives.
struct PresenterWithCue : RecordingPresenter {
    void PushSample(MediaSample* s, bool more) override {
        const bool picture = s && s->kind == kMediaVideo;
        RecordingPresenter::PushSample(s, more);
        if (picture && !cued && cue) {
            cued = true;
            cue();
        }
    }
    std::function<void()> cue;
    bool cued = false;
};
}  // namespace

// Two variants whose segments begin between key frames (one every two
// seconds, a segment a second): when the selector moves up, the new variant's
// first segment has no key frame, so the lower variant's segment at the same
// place is fetched again and its pictures fill the gap up to the new key frame.
TEST_F(HTTPStreamerTest, ASwitchIntoASegmentWithoutAKeyFrameSplicesInThePreviousVariantsPictures) {
    for (const char* name : {"lo", "hi"}) {
        std::filesystem::create_directory(dir.File(name));
        // Twenty seconds: the selector holds still in a period's last 15 s.
        ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 "
                                       "-t 20 -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 -c:a aac "
                                       "-f hls -hls_time 1 -hls_flags split_by_time -hls_list_size 0 "
                                       "-hls_segment_type mpegts ") +
                           (std::string(name) == "hi" ? "-b:v 400k '" : "-b:v 100k '") + dir.File(name) +
                           "/clip.m3u8'"));
    }
    std::ofstream(dir.File("master.m3u8")) << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000\nlo/clip.m3u8\n"
                                              "#EXT-X-STREAM-INF:BANDWIDTH=900000\nhi/clip.m3u8\n";
    LoopbackHTTPServer server;
    RequestLog log;
    for (const std::string folder : {"", "lo/", "hi/"}) Serve(server, dir.File(folder), folder, &log);
    server.Start();
    ListenerLog events;
    PresenterWithCue presenter;
    auto* s = dynamic_cast<HTTPStreamer*>(engine->CreateComponent(kHTTPStreamer));
    ASSERT_NE(s, nullptr);
    s->SetListener(&events);
    s->AttachPresenter(&presenter);
    SelectorParameters params;
    params.policy = kPolicyConservative;  // the lower variant first
    s->SetABRParameters(params);
    // With the first picture the selector is told to take the higher one.
    presenter.cue = [&] {
        SelectorParameters up = params;
        up.minBitrate = 900000;
        s->SetABRParameters(up);
    };
    ASSERT_EQ(s->Load(UTF8String(server.URL("/master.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
    ASSERT_TRUE(events.WaitForLoad(20));
    s->SetPlayState(2);
    const bool ended = presenter.WaitForEnd(60);
    engine->DestroyComponent(s);
    ASSERT_TRUE(ended);
    const std::vector<std::string> asked = log.Taken();
    const auto first = std::find(asked.begin(), asked.end(), "hi/clip1.ts");
    ASSERT_NE(first, asked.end());
    EXPECT_EQ(std::find(asked.begin(), first, "hi/clip0.ts"), first);
    ASSERT_NE(first + 1, asked.end());
    EXPECT_EQ(*(first + 1), "lo/clip1.ts");  // fetched again, right after the new variant's segment
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "lo/clip1.ts"), 1);
    // Every picture, one every 40 ms: the lower variant's first two seconds, the higher one's after.
    const auto pictures = presenter.Frames(kMediaVideo);
    ASSERT_EQ(pictures.size(), 500u);
    for (size_t i = 1; i < pictures.size(); ++i)
        ASSERT_NEAR(double(pictures[i].time - pictures[i - 1].time), 40e6, 1e5) << i;
    for (const auto& [name, from] : {std::pair<const char*, size_t>{"lo/clip0.ts", 0}, {"lo/clip1.ts", 25},
                                     {"hi/clip2.ts", 50}, {"hi/clip3.ts", 75}}) {
        SCOPED_TRACE(name);
        const auto probed = OfType(ProbePackets(dir.File(name), "", true), "video");
        ASSERT_EQ(probed.size(), 25u);
        const std::vector<DeliveredSample> ours(pictures.begin() + from, pictures.begin() + from + 25);
        ExpectSameFramesAsProbe(ours, probed, probed[0].ptsNs - ours[0].time, true, false, name);
    }
    std::lock_guard<std::mutex> l(events.m);
    for (const auto& n : events.notifications) EXPECT_FALSE(n.error) << n.code << " " << n.text;
}

// A DASH representation addressed by SegmentBase alone: one MP4 file whose
// index ("sidx", ffmpeg's -global_sidx) names its fragments, written into the
// MPD as its indexRange. It plays from its start and from a seek, every picture
// as ffprobe reads the file, the file fetched whole from its start.
TEST_F(HTTPStreamerTest, ADashSegmentBasePresentationPlaysFromItsStartAndFromASeek) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -t 8 -c:v libx264 -g 25 -keyint_min 25 "
                       "-sc_threshold 0 -bf 0 -f dash -seg_duration 1 -single_file 1 -global_sidx 1 '" +
                       dir.File("sb.mpd") + "'"));
    const std::vector<uint8_t> file = ReadFile(dir.File("sb-stream0.mp4"));
    // Where the movie header and the index lie.
    size_t moovEnd = 0, sidx = 0, sidxEnd = 0;
    for (size_t i = 0; i + 8 <= file.size() && !sidx;) {
        const size_t size = size_t(file[i]) << 24 | size_t(file[i + 1]) << 16 | size_t(file[i + 2]) << 8 | file[i + 3];
        const std::string type(file.begin() + long(i) + 4, file.begin() + long(i) + 8);
        if (type == "moov") moovEnd = i + size;
        if (type == "sidx") sidx = i, sidxEnd = i + size;
        if (size < 8) break;
        i += size;
    }
    ASSERT_GT(sidx, 0u);
    std::string mpd;
    {
        const std::vector<uint8_t> bytes = ReadFile(dir.File("sb.mpd"));
        mpd.assign(bytes.begin(), bytes.end());
    }
    const size_t list = mpd.find("<SegmentList");
    ASSERT_NE(list, std::string::npos);
    const size_t end = mpd.find("</SegmentList>", list) + 14;
    mpd.replace(list, end - list,
                "<SegmentBase indexRange=\"" + std::to_string(sidx) + "-" + std::to_string(sidxEnd - 1) +
                    "\"><Initialization range=\"0-" + std::to_string(moovEnd - 1) + "\"/></SegmentBase>");
    std::ofstream(dir.File("sb.mpd")) << mpd;
    const auto probed = OfType(ProbePackets(dir.File("sb-stream0.mp4"), "", false), "video");
    ASSERT_EQ(probed.size(), 200u);
    LoopbackHTTPServer server;
    RequestLog log;
    Serve(server, "", "", &log);
    server.Start();
    const struct {
        int64_t target;  // INT64_MAX: from the start
        size_t pictures;
    } cases[] = {{INT64_MAX, 200}, {3500000000, 125}, {6200000000, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        log.Forget();
        Playback p(engine);
        std::vector<DeliveredSample> pictures;
        if (c.target == INT64_MAX) {
            ASSERT_TRUE(PlayThrough(p, server.URL("/sb.mpd"), 5));
            pictures = p.presenter.Frames(kMediaVideo);
        } else {
            pictures = PlayFrom(p, server.URL("/sb.mpd"), 5, c.target);
        }
        ASSERT_EQ(pictures.size(), c.pictures);
        const std::vector<ProbedPacket> tail(probed.end() - long(c.pictures), probed.end());
        ExpectSameFramesAsProbe(pictures, tail, tail[0].ptsNs - pictures[0].time, true, true, "video");
        std::lock_guard<std::mutex> l(log.m);
        ASSERT_FALSE(log.paths.empty());
        for (size_t i = 1; i < log.paths.size(); ++i) {
            EXPECT_EQ(log.paths[i], "sb-stream0.mp4");
            EXPECT_TRUE(log.ranges[i].empty() || log.ranges[i] == "bytes=0-") << log.ranges[i];
        }
        std::lock_guard<std::mutex> n(p.log.m);
        for (const auto& e : p.log.notifications) EXPECT_FALSE(e.error) << e.code << " " << e.text;
    }
}

// A rendition's initialisation section is fetched once, however many of its
// segments follow, and again only where the stream names another: fragmented
// MP4 over HLS (one section, and two around a discontinuity) and DASH (a
// section per representation), every picture delivered.
TEST_F(HTTPStreamerTest, InitialisationSectionsAreFetchedOncePerRendition) {
    const std::string fmp4 = "-hls_segment_type fmp4 ";
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + fmp4 + "'" + dir.File("one.m3u8") + "'"));
    // Two runs of their own sections, joined by a discontinuity.
    for (const char* half : {"a", "b"}) {
        ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + fmp4 + "-hls_fmp4_init_filename " + half + "_init.mp4 " +
                           "-hls_segment_filename '" + dir.File(std::string(half) + "%d.m4s") + "' '" +
                           dir.File(std::string(half) + ".m3u8") + "'"));
    }
    {
        std::ofstream joined(dir.File("two.m3u8"));
        joined << "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (const char* half : {"a", "b"}) {
            if (*half == 'b') joined << "#EXT-X-DISCONTINUITY\n";
            joined << "#EXT-X-MAP:URI=\"" << half << "_init.mp4\"\n";
            for (const std::string& entry : PlaylistEntries(dir.File(std::string(half) + ".m3u8"), "")) joined << entry;
        }
        joined << "#EXT-X-ENDLIST\n";
    }
    ASSERT_TRUE(Ffmpeg(std::string(kDashClip) + "-use_template 1 -use_timeline 1 '" + dir.File("d.mpd") + "'"));
    LoopbackHTTPServer server;
    RequestLog log;
    Serve(server, "", "", &log);
    server.Start();
    const struct Case {
        const char* manifest;
        int32_t kind;
        std::vector<std::string> sections;
        size_t pictures;
    } cases[] = {
        {"one.m3u8", 3, {"init.mp4"}, 100},
        {"two.m3u8", 3, {"a_init.mp4", "b_init.mp4"}, 200},
        {"d.mpd", 5, {"init-stream0.m4s", "init-stream1.m4s"}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        log.Forget();
        Playback p(engine);
        ASSERT_TRUE(PlayThrough(p, server.URL(std::string("/") + c.manifest), c.kind));
        EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), c.pictures);
        EXPECT_FALSE(p.presenter.Frames(kMediaAudio).empty());
        const std::vector<std::string> taken = log.Taken();
        size_t media = 0;
        for (const std::string& path : taken) media += path.find(".m4s") != std::string::npos;
        for (const std::string& section : c.sections) {
            EXPECT_EQ(std::count(taken.begin(), taken.end(), section), 1) << section;
            media -= section.find(".m4s") != std::string::npos;
        }
        // Each medium comes in at least four segments.
        EXPECT_GE(media, 4u);
        std::lock_guard<std::mutex> n(p.log.m);
        for (const auto& e : p.log.notifications) EXPECT_FALSE(e.error) << e.code << " " << e.text;
    }
}

namespace {

bool IsSentMedia(const DeliveredSample& d) {
    if (d.kind != kMediaAudio && d.kind != kMediaVideo) return false;
    switch (d.type) {
        case kSampleAudioFrame: case kSampleKeyFrame: case kSampleFrame:
        case kSampleAVCConfig: case kSampleHEVCConfig: case kSampleAACConfig: return true;
        default: return false;
    }
}

}  // namespace

// Real demultiplexed samples reach the presenter interleaved: inside each send
// in time order, a picture before a sound of the same time; from one send to
// the next the sound may run ahead of the pictures by no more than the
// download-ahead time; and every picture and sound frame arrives (one muxed
// track, an audio rendition beside its video, DASH's two tracks).
TEST_F(HTTPStreamerTest, SentSamplesInterleaveByTimeWithinEachSendAndNoneIsLost) {
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File("muxed.m3u8") + "'"));
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
                       "-map 0:v -map 1:a -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac "
                       "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts "
                       "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud' -master_pl_name master.m3u8 "
                       "-hls_segment_filename '" + dir.File("seg_%v_%d.ts") + "' '" + dir.File("media_%v.m3u8") + "'"));
    ASSERT_TRUE(Ffmpeg(std::string(kDashClip) + "-use_template 1 -use_timeline 1 '" + dir.File("d.mpd") + "'"));
    // Each DASH medium's segments as one file: ffprobe then reads every frame they hold
    // (its reader of the MPD leaves out the sound's priming frame).
    ScratchDir probes;
    for (int stream = 0; stream < 2; ++stream) {
        const std::string id = "stream" + std::to_string(stream);
        std::ofstream out(probes.File(id + ".mp4"), std::ios::binary);
        std::vector<std::string> parts = {"init-" + id + ".m4s"};
        for (int n = 1; std::filesystem::exists(dir.File("chunk-" + id + "-0000" + std::to_string(n) + ".m4s")); ++n)
            parts.push_back("chunk-" + id + "-0000" + std::to_string(n) + ".m4s");
        for (const std::string& part : parts) {
            const std::vector<uint8_t> bytes = ReadFile(dir.File(part));
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    LoopbackHTTPServer server;
    ServeFolder(server);
    const struct Case {
        const char* manifest;
        int32_t kind;
        std::string videoProbe, audioProbe;  // what ffprobe reads the same media from
    } cases[] = {
        {"muxed.m3u8", 3, dir.File("muxed.m3u8"), dir.File("muxed.m3u8")},
        {"master.m3u8", 3, dir.File("media_0.m3u8"), dir.File("media_1.m3u8")},
        {"d.mpd", 5, probes.File("stream0.mp4"), probes.File("stream1.mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        const auto probedVideo = OfType(ProbePackets(c.videoProbe, "", false), "video");
        const auto probedSound = OfType(ProbePackets(c.audioProbe, "", false), "audio");
        Playback p(engine);
        ASSERT_TRUE(PlayThrough(p, server.URL(std::string("/") + c.manifest), c.kind));
        std::lock_guard<std::mutex> l(p.presenter.m);
        const std::vector<DeliveredSample>& all = p.presenter.samples;
        ASSERT_GE(p.presenter.sendEnds.size(), 4u);
        size_t from = 0, sends = 0;
        int64_t latest = INT64_MIN;  // of every send before
        for (size_t end : p.presenter.sendEnds) {
            const DeliveredSample* previous = nullptr;
            int64_t latestHere = INT64_MIN;
            for (size_t i = from; i < end; ++i) {
                const DeliveredSample& d = all[i];
                if (!IsSentMedia(d)) continue;
                if (previous) {
                    EXPECT_GE(d.time, previous->time) << "send " << sends << " sample " << i;
                    if (d.time == previous->time) {
                        EXPECT_FALSE(previous->kind == kMediaAudio && d.kind == kMediaVideo) << "sample " << i;
                    }
                } else if (latest != INT64_MIN) {
                    EXPECT_GE(d.time, latest - 2000000000) << "send " << sends;
                }
                previous = &d;
                latestHere = std::max(latestHere, d.time);
            }
            latest = std::max(latest, latestHere);
            from = end;
            ++sends;
        }
        // Every picture, and every sound frame up to the last picture (the end sends nothing
        // of one medium past the other's last sample).
        int64_t lastPicture = INT64_MIN;
        for (const ProbedPacket& v : probedVideo) lastPicture = std::max(lastPicture, v.ptsNs);
        size_t probedAudio = 0;
        for (const ProbedPacket& a : probedSound) probedAudio += a.ptsNs <= lastPicture;
        const auto video = MediaFrames(all, kMediaVideo), audio = MediaFrames(all, kMediaAudio);
        EXPECT_EQ(video.size(), probedVideo.size());
        EXPECT_GE(audio.size() + 1, probedAudio);
        EXPECT_LE(audio.size(), probedSound.size());
        std::lock_guard<std::mutex> n(p.log.m);
        for (const auto& e : p.log.notifications) EXPECT_FALSE(e.error) << e.code << " " << e.text;
    }
}

// A video segment that fails beside an audio rendition is skipped; what follows
// is not pulled back over the gap as a time jump would be (the sets after a skip
// start anew): its pictures keep their distance to those before the gap.
TEST_F(HTTPStreamerTest, AfterASkippedSegmentBesideAnAudioRenditionTheRestKeepsItsTimes) {
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 5 "
                       "-map 0:v -map 1:a -c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -c:a aac "
                       "-f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts "
                       "-var_stream_map 'v:0,agroup:aud a:0,agroup:aud' -master_pl_name master.m3u8 "
                       "-hls_segment_filename '" + dir.File("seg_%v_%d.ts") + "' '" + dir.File("media_%v.m3u8") + "'"));
    // The video variant alone: no audio-only variant to step down to.
    std::ofstream(dir.File("master.m3u8"))
        << "#EXTM3U\n#EXT-X-VERSION:3\n"
           "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"audio_1\",DEFAULT=YES,URI=\"media_1.m3u8\"\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=75900,RESOLUTION=128x96,CODECS=\"avc1.f4000a,mp4a.40.2\",AUDIO=\"aud\"\n"
           "media_0.m3u8\n";
    LoopbackHTTPServer server;
    ServeFolder(server, {"seg_0_2.ts"});
    Playback p(engine);
    ASSERT_TRUE(PlayThrough(p, server.URL("/master.m3u8"), 3));
    const auto pictures = p.presenter.Frames(kMediaVideo);
    // The four segments' pictures but the very last, which lies past the last sound.
    ASSERT_EQ(pictures.size(), 99u);
    // The first picture after the gap comes a second and a frame after the last before it.
    EXPECT_NEAR(double(pictures[50].time - pictures[49].time), 1.04e9, 2e6);
    EXPECT_NEAR(double(pictures[98].time - pictures[0].time), 4.92e9, 2e6);
    std::lock_guard<std::mutex> l(p.log.m);
    size_t skipped = 0;
    for (const auto& n : p.log.notifications) {
        skipped += n.code == kSegmentSkippedOnFailure;
        // No time jump repaired after the skip.
        if (skipped) {
            EXPECT_NE(n.code, kUnreportedTimeDiscontinuityFound);
        }
    }
    EXPECT_EQ(skipped, 1u);
}

// Segments that break off: a transfer that ends before its announced length, and a
// file cut short. Neither stops the stream. The broken transfer fails and is skipped
// with its URL; the cut file gives the pictures ffprobe finds in it. No error reaches
// the listeners, and the segments after play.
TEST_F(HTTPStreamerTest, ASegmentCutShortPlaysWhatItHoldsOrIsSkipped) {
    for (const bool lying : {true, false}) {
        SCOPED_TRACE(lying ? "broken transfer" : "cut file");
        ScratchDir folder;
        const std::string playlist = folder.File("clip.m3u8");
        ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + playlist + "'"));
        const std::vector<uint8_t> whole = ReadFile(folder.File("clip1.ts"));
        ASSERT_GT(whole.size(), 10000u);
        // Half the file, not on a packet boundary.
        const std::string half(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2 + 77));
        ScratchDir cut;
        std::ofstream(cut.File("half.ts"), std::ios::binary) << half;
        const size_t inHalf = OfType(ProbePackets(cut.File("half.ts"), "", false), "video").size();
        ASSERT_GT(inHalf, 5u);
        LoopbackHTTPServer server;
        Serve(server, folder.path(), "");
        const size_t announced = lying ? whole.size() : half.size();
        server.Route("/clip1.ts", [half, announced](int fd, const LoopbackHTTPServer::Request&,
                                                   const LoopbackHTTPServer&) {
            LoopbackHTTPServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) +
                                             "\r\nConnection: close\r\n\r\n" + half);
        });
        server.Start();
        Playback p(engine);
        ASSERT_TRUE(PlayThrough(p, server.URL("/clip.m3u8"), 3));
        const size_t pictures = p.presenter.Frames(kMediaVideo).size();
        // The other three segments whole; of the cut one what ffprobe finds in it (its last
        // picture may be cut inside). A transfer that breaks off fails wherever the parser
        // is when the loader notices: in its header (the segment is skipped with its URL)
        // or while it reads (what it read so far goes, the failure is told without a text).
        EXPECT_GE(pictures, lying ? 75 : 75 + inHalf - 1);
        EXPECT_LE(pictures, 75 + inHalf);
        EXPECT_EQ(p.presenter.endResults.back(), kSuccess);
        std::lock_guard<std::mutex> l(p.log.m);
        size_t skipped = 0;
        for (const auto& n : p.log.notifications) {
            EXPECT_FALSE(n.error) << n.code << " " << n.text;
            if (n.code != kSegmentSkippedOnFailure) continue;
            ++skipped;
            if (!n.text.empty()) {
                EXPECT_EQ(n.text, "url::=" + server.URL("/clip1.ts") + ",periodIndex::=0");
            }
        }
        EXPECT_LE(skipped, lying ? 1u : 0u);
    }
}

// An MP4 file whose sample tables lie (a sample size past the file, counts beyond the
// entries written, a chunk offset past the end) ends, never crashes or hangs: a table
// the parser refuses fails the one segment, which is skipped, and the end reports the
// failure with the file's URL; a count that outruns its table plays what the table holds.
TEST_F(HTTPStreamerTest, AnMp4FileWithLyingSampleTablesEndsWithAFailure) {
    const std::string file = dir.File("clip.mp4");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
                       "-c:v libx264 -g 25 -bf 0 -c:a aac -movflags +faststart '" + file + "'"));
    const std::vector<uint8_t> good = ReadFile(file);
    // Where the first box of a type has its fields (after size, type, version and flags).
    auto fields = [&](const char* type) {
        const std::string bytes(good.begin(), good.end());
        const size_t at = bytes.find(type);
        EXPECT_NE(at, std::string::npos) << type;
        return at == std::string::npos ? size_t(0) : at + 8;
    };
    struct Patch {
        const char* box;
        size_t field;  // byte offset of the 32-bit field written
        uint32_t value;
    };
    const struct Case {
        const char* name;
        std::vector<Patch> patches;
        int32_t end;   // what the presenter is told at the end
        bool pictures;
    } cases[] = {
        {"uniform size past the file", {{"stsz", 0, 0x7FFFFFF0u}}, kParseError, false},
        {"sample count beyond the table", {{"stsz", 4, 0x0FFFFFFFu}}, kSuccess, true},
        {"chunk count beyond the table", {{"stco", 0, 0x0FFFFFFFu}}, kParseError, false},
        {"chunk offset past the end", {{"stco", 4, 0xFFFFFF00u}}, kSuccess, false},
        {"time-to-sample count beyond the table", {{"stts", 0, 0x0FFFFFFFu}}, kParseError, false},
        {"sample-to-chunk count beyond the table", {{"stsc", 0, 0x0FFFFFFFu}}, kParseError, false},
        // A time scale of one tick a second and frames 2^31 - 1 ticks long: times past 2^63 ns.
        {"times beyond nanoseconds", {{"mdhd", 8, 1}, {"stts", 8, 0x7FFFFFFFu}}, kSuccess, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<uint8_t> bad = good;
        for (const Patch& patch : cases[i].patches) {
            const size_t at = fields(patch.box) + patch.field;
            for (int k = 0; k < 4; ++k) bad[at + size_t(k)] = uint8_t(patch.value >> (24 - 8 * k));
        }
        std::ofstream(dir.File("bad" + std::to_string(i) + ".mp4"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
    }
    LoopbackHTTPServer server;
    ServeFolder(server);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string url = server.URL("/bad" + std::to_string(i) + ".mp4");
        Playback p(engine);
        ASSERT_TRUE(PlayThrough(p, url, 4));
        EXPECT_EQ(p.presenter.endResults.back(), c.end);
        EXPECT_EQ(!p.presenter.Frames(kMediaVideo).empty(), c.pictures);
        std::lock_guard<std::mutex> l(p.log.m);
        EXPECT_EQ(p.log.loaded[0].code, kSuccess);
        if (c.end == kSuccess) {
            for (const auto& n : p.log.notifications) EXPECT_FALSE(n.error) << n.code << " " << n.text;
            continue;
        }
        const std::string detail = "url::=" + url + ",periodIndex::=0";
        ASSERT_EQ(p.log.notifications.size(), 2u);
        EXPECT_EQ(p.log.notifications[0].code, kSegmentSkippedOnFailure);
        EXPECT_EQ(p.log.notifications[0].text, detail);
        EXPECT_EQ(p.log.notifications[1].code, kFileNotFound);
        EXPECT_EQ(p.log.notifications[1].text, detail);
        EXPECT_TRUE(p.log.notifications[1].error);
    }
}

namespace {

// A network context that passes every call to a context of the engine's own, and keeps
// the change listener it is given so that a test can report the network as gone.
class RelayNet : public INet {
public:
    RelayNet() : inner(INetImpl::Acquire(true, nullptr)) {}
    ~RelayNet() override { inner->Release(); }
    RelayNet(const RelayNet&) = delete;
    RelayNet& operator=(const RelayNet&) = delete;

    void Release() override {}
    void SetOwner(NetContext* owner) override { inner->SetOwner(owner); }
    NetContext* GetOwner() override { return inner->GetOwner(); }
    void SetProvider(INetProvider* provider) override { inner->SetProvider(provider); }
    void SetIOLimiter(net::IOLimiter* limiter) override { inner->SetIOLimiter(limiter); }
    net::IOLimiter* GetIOLimiter() override { return inner->GetIOLimiter(); }
    SharedRef<HTTPRequestRecord> CreateRequest(const ParsedURLRef& url, int32_t method, bool flag) override {
        return inner->CreateRequest(url, method, flag);
    }
    SharedRef<HTTPHeaderCollection> CreateRequestHeaders() override { return inner->CreateRequestHeaders(); }
    IHttpConnection* OpenConnection(HttpConnectionListener* l, const SharedRef<HTTPRequestRecord>& r) override {
        return inner->OpenConnection(l, r);
    }
    IHttpConnection* OpenConnectionViaOwner(HttpConnectionListener* l, const SharedRef<HTTPRequestRecord>& r) override {
        return inner->OpenConnectionViaOwner(l, r);
    }
    bool SetNetworkChangeListener(AddressChangeWatch::Listener l, void* c) override {
        std::lock_guard<std::mutex> g(m);
        listener = l;
        context = c;
        return true;
    }
    Latin1String GetUserAgent() override { return inner->GetUserAgent(); }
    void SetUserAgent(const Latin1String& agent) override { inner->SetUserAgent(agent); }
    void SetOwnTransport(bool on) override { inner->SetOwnTransport(on); }
    bool GetOwnTransport() override { return inner->GetOwnTransport(); }
    Latin1String GetCookies(const UTF8String& host) override { return inner->GetCookies(host); }
    void SetCookies(const UTF8String& host, const Latin1String& c) override { inner->SetCookies(host, c); }
    void SetConnectionReuse(bool on) override { inner->SetConnectionReuse(on); }
    bool GetConnectionReuse() override { return inner->GetConnectionReuse(); }

    // What the watch of a real context does when the machine's addresses change.
    void Report(bool connected) {
        std::lock_guard<std::mutex> g(m);
        if (listener) listener(context, connected);
    }
    bool Listening() {
        std::lock_guard<std::mutex> g(m);
        return listener != nullptr;
    }

    INetImpl* inner;
    std::mutex m;
    AddressChangeWatch::Listener listener = nullptr;
    void* context = nullptr;
};

}  // namespace

// The stream's network context carries every request (the manifest's and each
// segment's, with the context's user agent), and its reachability reaches the
// listeners: the network going away is told once (44, not an error), a repeat is
// not; the streamer stops listening when it goes.
TEST_F(HTTPStreamerTest, TheNetworkContextCarriesTheRequestsAndTellsWhenTheNetworkGoes) {
    ASSERT_TRUE(Ffmpeg(std::string(kStreamClip) + "-hls_segment_type mpegts '" + dir.File("clip.m3u8") + "'"));
    LoopbackHTTPServer server;
    std::mutex m;
    std::vector<std::string> agents;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string file = entry.path().string();
        server.Route("/" + entry.path().filename().string(),
                     [file, &m, &agents](int fd, const LoopbackHTTPServer::Request& r, const LoopbackHTTPServer&) {
                         {
                             std::lock_guard<std::mutex> l(m);
                             auto agent = r.headers.find("user-agent");
                             agents.push_back(agent == r.headers.end() ? "" : agent->second);
                         }
                         const std::vector<uint8_t> bytes = ReadFile(file);
                         LoopbackHTTPServer::Send(fd, LoopbackHTTPServer::Response(
                                                          200, "OK", "", std::string(bytes.begin(), bytes.end())));
                     });
    }
    server.Start();
    RelayNet net;
    net.SetUserAgent(Latin1String("RelayAgent/1"));
    {
        Playback p(engine);
        p.s->SetNetworkContext(&net);
        EXPECT_TRUE(net.Listening());
        ASSERT_TRUE(PlayThrough(p, server.URL("/clip.m3u8"), 3));
        EXPECT_EQ(p.presenter.Frames(kMediaVideo).size(), 100u);
        {
            std::lock_guard<std::mutex> l(m);
            ASSERT_GE(agents.size(), 5u);  // the playlist and its four segments
            for (const std::string& agent : agents) EXPECT_EQ(agent.rfind("RelayAgent/1", 0), 0u) << agent;
        }
        net.Report(true);
        net.Report(false);
        net.Report(false);
        net.Report(true);
        std::lock_guard<std::mutex> l(p.log.m);
        size_t down = 0;
        for (const auto& n : p.log.notifications) {
            EXPECT_FALSE(n.error) << n.code << " " << n.text;
            if (n.code != kNetworkDown) continue;
            ++down;
            EXPECT_TRUE(n.text.empty());
        }
        EXPECT_EQ(down, 1u);
    }
    EXPECT_FALSE(net.Listening());
}
