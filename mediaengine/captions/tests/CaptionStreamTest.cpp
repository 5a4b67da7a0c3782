// Captions of a stream: CEA-608 written by our own writer into the SEI units of an H.264 stream
// ffmpeg made, and WebVTT subtitles ffmpeg cut beside its segments, cut into HLS segments by
// ffmpeg, served from a loopback server and played through the streamer; a presenter of the
// test's hands the caption units, documents and picture times to the caption component in
// presentation order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/captions/tests/CaptionTestOutput.h"
#include "mediaengine/captions/tests/CaptionWriter.h"
#include "mediaengine/captions/tests/FreeTypeReference.h"
#include "mediaengine/captions/tests/SubtitledStream.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/tests/LoopbackHTTPServer.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

using namespace captiontest;

// Keeps what the streamer pushes; the test presents it afterwards, in order.
class HoldingPresenter : public PresenterSink, public PresenterLink {
public:
    ~HoldingPresenter() override {
        for (MediaSample* s : samples) s->Release();
    }
    void PushSample(MediaSample* s, bool) override {
        std::lock_guard<std::mutex> l(m);
        if (!s) {
            // What the streamer sent together is complete.
            ++batches;
            cv.notify_all();
            return;
        }
        samples.push_back(s);
        if (s->sampleType == kSampleEndOfSequence) ended = true;
        cv.notify_all();
    }
    void AttachSource(StreamSource*) override {}
    void ReportResult(int32_t) override {}
    void OnSeekDone(int64_t, int32_t) override {
        std::lock_guard<std::mutex> l(m);
        ++seeks;
    }
    void EndOfData(int32_t) override {
        std::lock_guard<std::mutex> l(m);
        endOfData = true;
        ++endsOfData;
        cv.notify_all();
    }
    void OnLiveStartMoved(int64_t) override {}
    void SetStartPosition(int64_t) override {}
    void RaisePositionLimit(int64_t) override {}
    int64_t GetCurrentPosition() override { return 0; }
    int32_t GetBufferTimeMs() override { return 10000; }
    int32_t GetBufferedLengthMs() override { return 10000; }
    void SetMediaInfo(const StreamMediaInfo&) override {}
    void RefreshCaptions(int32_t) override {}
    void SetTrickPlayOrigin(int64_t) override {}

    void AddListener(PresenterListener* l) override {
        if (std::find(listeners.begin(), listeners.end(), l) == listeners.end()) listeners.push_back(l);
    }
    void RemoveListener(PresenterListener* l) override {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
    }
    int64_t MapMediaTime(int64_t t, int32_t) override { return t; }

    bool WaitForEnd(int seconds) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return ended && endOfData; });
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<MediaSample*> samples;
    std::vector<PresenterListener*> listeners;
    bool ended = false, endOfData = false;
    int seeks = 0, endsOfData = 0, batches = 0;
};

// Serves every file of a folder at "/" + its name.
void ServeFolder(LoopbackHTTPServer& server, const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().string();
        server.Route("/" + entry.path().filename().string(),
                     [file](int fd, const LoopbackHTTPServer::Request&, const LoopbackHTTPServer&) {
                         const std::vector<uint8_t> bytes = ReadFile(file);
                         LoopbackHTTPServer::Send(
                             fd, LoopbackHTTPServer::Response(200, "OK", "", std::string(bytes.begin(), bytes.end())));
                     });
    }
    server.Start();
}

// Tells when the streamer's manifest has loaded.
struct LoadWatch : StreamerListener {
    void OnTrackInfoChanged(int32_t) override {}
    void OnNotification(int32_t, const UTF8String&, bool) override {}
    void OnTimelineEvent(int32_t, int64_t, int32_t, int64_t) override {}
    void OnManifestLoaded(int32_t status, const UTF8String&) override {
        std::lock_guard<std::mutex> l(m);
        loaded = true;
        result = status;
        cv.notify_all();
    }
    bool Wait(int seconds) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return loaded; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool loaded = false;
    int32_t result = -1;
};

constexpr const char* kPictures = "testsrc=size=320x180:rate=25";
constexpr const char* kEnglish =
    "WEBVTT\n\n00:00:00.500 --> 00:00:01.800\nHELLO\n\n00:00:02.200 --> 00:00:03.600\nWORLD\n";

// ffmpeg's subtitled stream, served from dir/hls: the default rendition cut from cues and,
// when further is not empty, a second one cut from it.
bool MakeStream(ScratchDir& dir, const std::string& cues, const std::string& further = "") {
    std::filesystem::create_directories(dir.File("hls"));
    return MakeSubtitledHls(dir.File("hls"), kPictures, "", cues) &&
           (further.empty() || AddSubtitleRendition(dir.File("hls"), kPictures, "", further, "french", "fr"));
}

// What the caption component shows over one span of picture times (ms); null: nothing.
struct ExpectedCue {
    int64_t from, to;
    const char* text;
};

// Presents each picture's time in order and, over the spans given, checks the cue the component
// shows and its pixels: white text low in the black caption frame, or no pixel lit. The count of
// pictures checked.
size_t CheckCuesAtPictureTimes(HoldingPresenter& presenter, ClosedCaptions* cc, FrameOutput& out,
                               const std::vector<ExpectedCue>& expected) {
    size_t checked = 0;
    for (MediaSample* s : presenter.samples) {
        if (s->sampleType != kSampleKeyFrame && s->sampleType != kSampleFrame) continue;
        for (PresenterListener* l : presenter.listeners) l->OnTime(s->time);
        const int64_t ms = s->time / 1000000;
        for (const ExpectedCue& e : expected) {
            if (ms < e.from || ms > e.to) continue;
            SCOPED_TRACE(ms);
            EXPECT_TRUE(cc->WaitForIdle(kWait));
            const auto& shown = cc->ShownCues();
            std::vector<uint32_t> pixels = out.Picture();
            auto bright = [](uint32_t p) { return (p >> 16 & 0xFF) > 128; };
            size_t lit = 0;
            for (uint32_t p : pixels) lit += bright(p);
            if (!e.text) {
                EXPECT_TRUE(shown.empty());
                EXPECT_EQ(lit, 0u);
            } else {
                EXPECT_EQ(shown.size(), 1u);
                if (!shown.empty()) EXPECT_EQ(shown[0]->text, e.text);
                EXPECT_GT(lit, 200u);
                size_t high = 0;
                for (size_t i = 0; i < pixels.size() / 2; ++i) high += bright(pixels[i]);
                EXPECT_EQ(high, 0u);
            }
            ++checked;
        }
    }
    return checked;
}

// Hands the caption component the documents the streamer pushed from index first on; their count.
size_t PresentDocuments(HoldingPresenter& presenter, size_t first = 0) {
    std::lock_guard<std::mutex> l(presenter.m);
    size_t documents = 0;
    for (size_t i = first; i < presenter.samples.size(); ++i) {
        MediaSample* s = presenter.samples[i];
        if (s->sampleType != kSampleWebVTTDocument) continue;
        ++documents;
        for (PresenterListener* listener : presenter.listeners) listener->OnSample(s);
    }
    return documents;
}

// The streamer playing the stream at path to a holding presenter, with the caption component on.
struct SubtitledPlayback {
    explicit SubtitledPlayback(IEngine* engine) : engine(engine) {
        RegisterClosedCaptions();
        streamer = dynamic_cast<HTTPStreamer*>(engine->CreateComponent(kHTTPStreamer));
        cc = dynamic_cast<ClosedCaptions*>(engine->CreateComponent(kClosedCaptions));
        if (!streamer || !cc) return;
        streamer->SetListener(&watch);
        streamer->AttachPresenter(&presenter);
        cc->AttachPresenter(&presenter);
        cc->AttachStreamer(streamer);
        streamer->SetClosedCaptions(cc);
        cc->SetListener(&out);
        cc->SetEnabled(true);
    }
    ~SubtitledPlayback() {
        if (cc) cc->SetListener(nullptr);
        if (streamer) streamer->SetClosedCaptions(nullptr);
        if (cc) engine->DestroyComponent(cc);
        if (streamer) engine->DestroyComponent(streamer);
    }
    // Loaded and played to the end of what the streamer fetches; play is asked for at once, as
    // a movie asks, while the manifest still loads.
    void PlayToEnd(const std::string& url, int32_t kind = 3) {
        ASSERT_TRUE(streamer && cc);
        ASSERT_EQ(streamer->Load(UTF8String(url.c_str()), kind, kHTTPLoader, 0), 1);
        streamer->SetPlayState(2);
        ASSERT_TRUE(watch.Wait(30));
        ASSERT_EQ(watch.result, kSuccess);
        ASSERT_TRUE(presenter.WaitForEnd(60));
    }

    IEngine* engine;
    HoldingPresenter presenter;
    LoadWatch watch;
    FrameOutput out{640, 360};
    HTTPStreamer* streamer = nullptr;
    ClosedCaptions* cc = nullptr;
};

// A subtitle rendition of an HLS stream (ffmpeg's WebVTT segments beside its transport
// stream ones), the group's default: its documents come while captions are on, and once it
// is chosen (after the stream was fetched to its end, its documents already presented) each
// cue shows over the pictures of its time and only there, drawn into the caption frame.
TEST(CaptionStream, WebVttCuesOfASubtitleRenditionShowAtTheirTimes) {
    ScratchDir dir;
    ASSERT_TRUE(MakeStream(dir, kEnglish));
    LoopbackHTTPServer server;
    ServeFolder(server, dir.File("hls"));

    IEngine* engine = Engine::Get();
    {
        SubtitledPlayback play(engine);
        play.PlayToEnd(server.URL("/master.m3u8"));
        if (HasFatalFailure()) return;
        // The documents are due at once, before any picture.
        EXPECT_EQ(PresentDocuments(play.presenter), 4u);
        // The text tracks: the ten caption services, then the rendition.
        bool changed = false;
        EXPECT_EQ(play.streamer->SelectTrack(0, 3, 10, UTF8String(), &changed), kNullOperation);
        ASSERT_TRUE(play.cc->WaitForIdle(kWait));
        EXPECT_GE(CheckCuesAtPictureTimes(play.presenter, play.cc, play.out,
                                          {{0, 400, nullptr},
                                           {600, 1700, "HELLO"},
                                           {1900, 2100, nullptr},
                                           {2300, 3500, "WORLD"},
                                           {3700, 4000, nullptr}}),
                  70u);
    }
    engine->Release();
    Kernel::Release();
}

// Two languages in one subtitle group. The stream is fetched to its end with the first, the
// default, and its documents are presented; then the second is chosen. Its segments are fetched
// without a seek (the choice answers that nothing plays again) and its cues, only its, show at
// their times, in the component and in the caption frame's pixels.
TEST(CaptionStream, AnotherSubtitleLanguageChosenAfterTheStreamWasFetchedShowsItsCues) {
    ScratchDir dir;
    ASSERT_TRUE(MakeStream(dir, kEnglish,
                           "WEBVTT\n\n00:00:00.800 --> 00:00:01.500\nBONJOUR\n\n00:00:02.600 --> 00:00:03.300\nMONDE\n"));
    LoopbackHTTPServer server;
    ServeFolder(server, dir.File("hls"));

    IEngine* engine = Engine::Get();
    {
        SubtitledPlayback play(engine);
        play.PlayToEnd(server.URL("/master.m3u8"));
        if (HasFatalFailure()) return;
        EXPECT_EQ(PresentDocuments(play.presenter), 4u);
        size_t pushed = 0;
        int seeks = 0, batches = 0;
        {
            std::lock_guard<std::mutex> l(play.presenter.m);
            pushed = play.presenter.samples.size();
            seeks = play.presenter.seeks;
            batches = play.presenter.batches;
        }
        // Text tracks: the ten caption services, the default rendition, then the second language.
        bool changed = false;
        EXPECT_EQ(play.streamer->SelectTrack(0, 3, 11, UTF8String(), &changed), kNullOperation);
        EXPECT_FALSE(changed);
        // Its documents come after the end, no seek before them.
        auto texts = [&] {
            std::string all;
            for (size_t i = pushed; i < play.presenter.samples.size(); ++i) {
                const MediaSample* s = play.presenter.samples[i];
                if (s->sampleType == kSampleWebVTTDocument)
                    all.append(reinterpret_cast<const char*>(s->data), size_t(s->size));
            }
            return all;
        };
        {
            std::unique_lock<std::mutex> l(play.presenter.m);
            ASSERT_TRUE(play.presenter.cv.wait_for(l, std::chrono::seconds(60),
                                                   [&] { return play.presenter.batches > batches; }));
            const std::string all = texts();
            EXPECT_NE(all.find("BONJOUR"), std::string::npos) << all;
            EXPECT_NE(all.find("MONDE"), std::string::npos) << all;
            EXPECT_EQ(all.find("HELLO"), std::string::npos);
            EXPECT_EQ(play.presenter.seeks, seeks);
        }
        EXPECT_EQ(PresentDocuments(play.presenter, pushed), 4u);
        ASSERT_TRUE(play.cc->WaitForIdle(kWait));
        EXPECT_GE(CheckCuesAtPictureTimes(play.presenter, play.cc, play.out,
                                          {{0, 700, nullptr},
                                           {900, 1400, "BONJOUR"},
                                           {1650, 2500, nullptr},
                                           {2700, 3200, "MONDE"},
                                           {3450, 4000, nullptr}}),
                  70u);
        // The end was told once, before the second language's documents.
        std::lock_guard<std::mutex> l(play.presenter.m);
        EXPECT_EQ(play.presenter.endsOfData, 1);
    }
    engine->Release();
    Kernel::Release();
}

// What the streamer pushed from index first on: the texts of its WebVTT documents, joined.
std::string DocumentTexts(HoldingPresenter& presenter, size_t first) {
    std::string all;
    for (size_t i = first; i < presenter.samples.size(); ++i) {
        const MediaSample* s = presenter.samples[i];
        if (s->sampleType == kSampleWebVTTDocument) all.append(reinterpret_cast<const char*>(s->data), size_t(s->size));
    }
    return all;
}

// Chooses text track index once the stream was fetched to its end; waits for what the choice
// fetches and gives the index of the first sample it pushed. Nothing seeks for it.
size_t ChooseTextTrackAtTheEnd(SubtitledPlayback& play, int32_t index) {
    size_t pushed = 0;
    int seeks = 0, batches = 0;
    {
        std::lock_guard<std::mutex> l(play.presenter.m);
        pushed = play.presenter.samples.size();
        seeks = play.presenter.seeks;
        batches = play.presenter.batches;
    }
    bool changed = false;
    EXPECT_EQ(play.streamer->SelectTrack(0, 3, index, UTF8String(), &changed), kNullOperation);
    EXPECT_FALSE(changed);
    std::unique_lock<std::mutex> l(play.presenter.m);
    EXPECT_TRUE(play.presenter.cv.wait_for(l, std::chrono::seconds(60),
                                           [&] { return play.presenter.batches > batches; }));
    EXPECT_EQ(play.presenter.seeks, seeks);
    return pushed;
}

// The times ffprobe finds for the samples of cues in fragmented MP4 (ms), and their sizes.
std::string ProbedSamples(const std::string& init, const std::string& segment, const std::string& scratch) {
    const std::vector<uint8_t> a = ReadFile(init), b = ReadFile(segment);
    std::ofstream joined(scratch, std::ios::binary);
    joined.write(reinterpret_cast<const char*>(a.data()), std::streamsize(a.size()));
    joined.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    joined.close();
    int status = 0;
    return RunCommand("ffprobe -v error -show_entries packet=pts,size -of csv=p=0 '" + scratch + "'", &status);
}

// A DASH presentation by ffmpeg with a text adaptation set the test added to its MPD: one WebVTT
// file its representation's BaseURL names, ffmpeg's 2 s WebVTT segments a template numbers, or
// cues in 2 s fragmented MP4 segments after an initialisation section (WebVTT samples, or one
// TTML document of ffmpeg's a segment), or one TTML file (ffmpeg's, its set named by its mime
// type alone). The text track follows the
// ten caption services; chosen once the stream was fetched to its end, it is fetched without a
// seek and each cue shows over the pictures of its time and only there, drawn into the caption
// frame.
TEST(CaptionStream, DashTextTrackChosenAtTheEndShowsItsCuesAtTheirTimes) {
    enum Layout { kOneFile, kWebVttSegments, kMp4Segments, kTtmlFile, kTtmlMp4Segments };
    for (Layout layout : {kOneFile, kWebVttSegments, kMp4Segments, kTtmlFile, kTtmlMp4Segments}) {
        SCOPED_TRACE(layout);
        ScratchDir dir;
        const std::string folder = dir.File("dash");
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(MakeDash(folder, kPictures, ""));
        if (layout == kMp4Segments) {
            ASSERT_TRUE(AddDashMp4TextTrack(folder, {{500, 1800, "HELLO"}, {2200, 3600, "WORLD"}}, "english", "en", 2, 4));
            // ffprobe reads the writer's samples at the cues' times: a gap, the cue, a gap.
            EXPECT_EQ(ProbedSamples(folder + "/english-init.mp4", folder + "/english-1.m4s", dir.File("probe.mp4")),
                      "0,8\n500,37\n1800,8\n");
            EXPECT_EQ(ProbedSamples(folder + "/english-init.mp4", folder + "/english-2.m4s", dir.File("probe.mp4")),
                      "2000,8\n2200,37\n3600,8\n");
        } else if (layout == kTtmlMp4Segments) {
            ASSERT_TRUE(AddDashMp4TextTrack(folder, {{500, 1800, "HELLO"}, {2200, 3600, "WORLD"}}, "english", "en", 2,
                                            4, true));
            // ffprobe reads one TTML sample a segment, at the segment's time.
            EXPECT_EQ(ProbedSamples(folder + "/english-init.mp4", folder + "/english-2.m4s", dir.File("probe.mp4"))
                          .substr(0, 5),
                      "2000,");
        } else {
            ASSERT_TRUE(AddDashTextTrack(folder, kEnglish, "english", "en", layout == kWebVttSegments ? 2 : 0,
                                         layout == kTtmlFile));
        }
        LoopbackHTTPServer server;
        ServeFolder(server, folder);

        IEngine* engine = Engine::Get();
        {
            SubtitledPlayback play(engine);
            play.PlayToEnd(server.URL("/stream.mpd"), 5);
            if (HasFatalFailure()) return;
            // No text track was chosen: nothing of it was fetched.
            EXPECT_EQ(PresentDocuments(play.presenter), 0u);
            const size_t pushed = ChooseTextTrackAtTheEnd(play, 10);
            const std::string texts = DocumentTexts(play.presenter, pushed);
            EXPECT_NE(texts.find("HELLO"), std::string::npos) << texts;
            EXPECT_NE(texts.find("WORLD"), std::string::npos) << texts;
            EXPECT_EQ(PresentDocuments(play.presenter, pushed), layout == kOneFile || layout == kTtmlFile ? 1u : 2u);
            ASSERT_TRUE(play.cc->WaitForIdle(kWait));
            EXPECT_GE(CheckCuesAtPictureTimes(play.presenter, play.cc, play.out,
                                              {{0, 400, nullptr},
                                               {600, 1700, "HELLO"},
                                               {1900, 2100, nullptr},
                                               {2300, 3500, "WORLD"},
                                               {3700, 4000, nullptr}}),
                      70u);
        }
        engine->Release();
        Kernel::Release();
    }
}

// Two text adaptation sets, English in one file and French in 2 s segments. English is chosen
// once the stream was loaded and comes with the media's steps; French, chosen after the end, is
// fetched without a seek, and only its cues show at their times.
TEST(CaptionStream, AnotherDashTextTrackChosenAfterTheEndShowsOnlyItsCues) {
    ScratchDir dir;
    const std::string folder = dir.File("dash");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(MakeDash(folder, kPictures, ""));
    ASSERT_TRUE(AddDashTextTrack(folder, kEnglish, "english", "en"));
    ASSERT_TRUE(AddDashTextTrack(
        folder, "WEBVTT\n\n00:00:00.800 --> 00:00:01.500\nBONJOUR\n\n00:00:02.600 --> 00:00:03.300\nMONDE\n", "french",
        "fr", 2));
    LoopbackHTTPServer server;
    ServeFolder(server, folder);

    IEngine* engine = Engine::Get();
    {
        SubtitledPlayback play(engine);
        ASSERT_TRUE(play.streamer && play.cc);
        ASSERT_EQ(play.streamer->Load(UTF8String(server.URL("/stream.mpd").c_str()), 5, kHTTPLoader, 0), 1);
        ASSERT_TRUE(play.watch.Wait(30));
        ASSERT_EQ(play.watch.result, kSuccess);
        bool changed = false;
        play.streamer->SelectTrack(0, 3, 10, UTF8String(), &changed);
        play.streamer->SetPlayState(2);
        ASSERT_TRUE(play.presenter.WaitForEnd(60));
        {
            std::lock_guard<std::mutex> l(play.presenter.m);
            const std::string english = DocumentTexts(play.presenter, 0);
            EXPECT_NE(english.find("HELLO"), std::string::npos) << english;
            // The one file came once.
            EXPECT_EQ(english.find("HELLO"), english.rfind("HELLO")) << english;
        }
        const size_t pushed = ChooseTextTrackAtTheEnd(play, 11);
        const std::string french = DocumentTexts(play.presenter, pushed);
        EXPECT_NE(french.find("BONJOUR"), std::string::npos) << french;
        EXPECT_NE(french.find("MONDE"), std::string::npos) << french;
        EXPECT_EQ(french.find("HELLO"), std::string::npos) << french;
        EXPECT_EQ(PresentDocuments(play.presenter, pushed), 2u);
        ASSERT_TRUE(play.cc->WaitForIdle(kWait));
        EXPECT_GE(CheckCuesAtPictureTimes(play.presenter, play.cc, play.out,
                                          {{0, 700, nullptr},
                                           {900, 1400, "BONJOUR"},
                                           {1650, 2500, nullptr},
                                           {2700, 3200, "MONDE"},
                                           {3450, 4000, nullptr}}),
                  70u);
    }
    engine->Release();
    Kernel::Release();
}

TEST(CaptionStream, CaptionsInAnHlsStreamAreDecodedAndDrawnOverTheirPictures) {
    ScratchDir dir;
    int status = 0;
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -t 4 -c:v libx264 -g 25 "
               "-keyint_min 25 -sc_threshold 0 -bf 0 -bsf:v h264_metadata=aud=insert -f h264 '" +
                   dir.File("plain.h264") + "'",
               &status);
    ASSERT_EQ(status, 0);

    // Two pop-on captions, two pairs a picture from pictures 0 and 50; padding elsewhere.
    const std::vector<std::pair<uint8_t, uint8_t>> first = PopOn("HELLO"), second = PopOn("WORLD");
    std::vector<std::vector<std::pair<uint8_t, uint8_t>>> perPicture(100);
    size_t endOfFirst = 0, endOfSecond = 0;
    for (size_t i = 0; i < first.size(); ++i) perPicture[i / 2].push_back(first[i]), endOfFirst = i / 2;
    for (size_t i = 0; i < second.size(); ++i) perPicture[50 + i / 2].push_back(second[i]), endOfSecond = 50 + i / 2;
    // End of caption is sent twice; the first copy shows the caption.
    endOfFirst = (first.size() - 2) / 2;
    endOfSecond = 50 + (second.size() - 2) / 2;

    size_t picture = 0;
    const Bytes stream = WithCaptions(NalUnits(ReadFile(dir.File("plain.h264"))), perPicture, &picture);
    ASSERT_GE(picture, 100u);
    std::ofstream(dir.File("captioned.h264"), std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    std::filesystem::create_directories(dir.File("hls"));
    RunCommand("ffmpeg -nostdin -v error -y -framerate 25 -i '" + dir.File("captioned.h264") +
                   "' -c copy -f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts '" +
                   dir.File("hls/captions.m3u8") + "'",
               &status);
    ASSERT_EQ(status, 0);

    LoopbackHTTPServer server;
    ServeFolder(server, dir.File("hls"));

    IEngine* engine = Engine::Get();
    RegisterClosedCaptions();
    {
        HoldingPresenter presenter;
        auto* streamer = dynamic_cast<HTTPStreamer*>(engine->CreateComponent(kHTTPStreamer));
        auto* cc = dynamic_cast<ClosedCaptions*>(engine->CreateComponent(kClosedCaptions));
        ASSERT_NE(streamer, nullptr);
        ASSERT_NE(cc, nullptr);
        streamer->AttachPresenter(&presenter);
        cc->AttachPresenter(&presenter);
        cc->AttachStreamer(streamer);
        streamer->SetClosedCaptions(cc);
        FrameOutput out(640, 360);
        cc->SetListener(&out);
        cc->SetEnabled(true);
        cc->SelectTrack(kCaptionsCEA608, 0);
        ASSERT_EQ(streamer->Load(UTF8String(server.URL("/captions.m3u8").c_str()), 3, kHTTPLoader, 0), 1);
        streamer->SetPlayState(2);
        ASSERT_TRUE(presenter.WaitForEnd(60));

        // Present: each caption unit, and the time of each picture.
        struct Shown {
            size_t captionUnit;
            std::string text;
            std::vector<uint32_t> picture;
        };
        std::vector<Shown> changes;
        std::string showing;
        // Pictures whose caption units were seen (the first also carries x264's own SEI).
        size_t captionUnits = 0;
        int64_t lastCaptionTime = INT64_MIN;
        for (MediaSample* s : presenter.samples) {
            for (PresenterListener* l : presenter.listeners) {
                if (s->sampleType == kSampleCaptionData) l->OnSample(s);
                if (s->sampleType == kSampleKeyFrame || s->sampleType == kSampleFrame) l->OnTime(s->time);
            }
            if (s->sampleType != kSampleCaptionData) continue;
            if (s->time != lastCaptionTime) ++captionUnits;
            lastCaptionTime = s->time;
            ASSERT_TRUE(cc->WaitForIdle(kWait));
            const CEA608Decoder& d = cc->Cea608();
            const std::string text = d.windows[d.displayed].RowText(14);
            if (text != showing) {
                changes.push_back({captionUnits - 1, text, out.Picture()});
                showing = text;
            }
        }
        EXPECT_GE(captionUnits, 100u);
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0].text, "HELLO");
        EXPECT_EQ(changes[0].captionUnit, endOfFirst);
        EXPECT_EQ(changes[1].text, "WORLD");
        EXPECT_EQ(changes[1].captionUnit, endOfSecond);

        // 640 x 360: insets 76 and 43, cells 11 x 18; row 15 of the grid from 43 + 1 + 14 x 18.
        const double size = 18 / FontUnitsHeight();
        const double a = 11.0 / 18.0 * 1.914;
        const double top = 14 * 18 + 1 - 0.1 * std::floor(size * FontUnitsHeight() + 1e-9);
        for (const Shown& c : changes) {
            SCOPED_TRACE(c.text);
            const std::vector<uint8_t> reference =
                FreeTypeText(c.text, size, a, 76 + 1, 43 + top + size * FontAscent(), 640, 360);
            double ours = 0, theirs = 0, difference = 0;
            for (size_t i = 0; i < reference.size(); ++i) {
                const double red = c.picture[i] >> 16 & 0xFF;
                ours += red;
                theirs += reference[i];
                difference += std::fabs(red - reference[i]);
            }
            ASSERT_GT(theirs, 0);
            EXPECT_NEAR(ours / theirs, 1.0, 0.05);
            EXPECT_LT(difference / theirs, 0.25);
        }
        cc->SetListener(nullptr);
        streamer->SetClosedCaptions(nullptr);
        engine->DestroyComponent(cc);
        EXPECT_TRUE(presenter.listeners.empty());
        engine->DestroyComponent(streamer);
    }
    engine->Release();
    Kernel::Release();
}

}  // namespace
