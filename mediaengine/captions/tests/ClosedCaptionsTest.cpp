#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/captions/tests/CaptionTestOutput.h"
#include "mediaengine/captions/tests/CaptionWriter.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"

namespace {

using namespace captiontest;


MediaSample* Sample(int32_t type, const Bytes& bytes, int64_t time = 0, int32_t flags = 0) {
    MediaSample* s = CreateMediaSample(nullptr, kMediaData, type, time, bytes.data(), int32_t(bytes.size()));
    s->flags = flags;
    return s;
}

class ClosedCaptionsTest : public CaptionComponentTest {
protected:
    void SetUp() override {
        CaptionComponentTest::SetUp();
        if (!cc) return;
        cc->SetEnabled(true);
        cc->SelectTrack(kCaptionsCEA608, 0);
    }
    std::string Shown() {
        EXPECT_TRUE(cc->WaitForIdle(kWait));
        const CEA608Decoder& d = cc->Cea608();
        return d.windows[d.displayed].RowText(14);
    }
    void Feed(MediaSample* s) {
        cc->OnSample(s);
        s->Release();
    }
};

TEST_F(ClosedCaptionsTest, CaptionsInSeiUnitsReachTheDecoder) {
    // "00 00" inside the payload is escaped in the NAL unit.
    auto pairs = PopOn("HELLO");
    pairs.insert(pairs.begin(), {0x80 & 0x7F, 0x00});  // a pair with a zero byte is dropped
    Feed(Sample(kSampleCaptionData, SeiUnit(UserData(pairs))));
    EXPECT_EQ(Shown(), "HELLO");
    // T.35 payloads that are not ATSC caption data are ignored.
    cc->FeedUserData(UserData(PopOn("WRONG"), 0x01).data(), int32_t(UserData(PopOn("WRONG")).size()));
    Bytes notCc = UserData(PopOn("NOPE"));
    notCc[7] = 4;
    cc->FeedUserData(notCc.data(), int32_t(notCc.size()));
    EXPECT_EQ(Shown(), "HELLO");
    // A count past the payload's end reads what is there.
    Bytes cut = UserData(PopOn("CUT"));
    cut[8] = 0x40 | 31;
    cut.pop_back();
    cc->FeedUserData(cut.data(), int32_t(cut.size()));
    EXPECT_EQ(Shown(), "CUT");
    // Pairs with bad parity are dropped: the caption never ends.
    Bytes bad = UserData(PopOn("BAD"));
    for (size_t i = 10; i + 2 < bad.size(); i += 3) bad[i + 1] ^= 0x80;
    cc->FeedUserData(bad.data(), int32_t(bad.size()));
    EXPECT_EQ(Shown(), "CUT");
}

// The streamer marks the first and the last caption sample of each segment
// set; the last of a set delivered again as the first of the next is decoded
// once, but a set's only caption sample (both marks) is decoded.
TEST_F(ClosedCaptionsTest, APictureDeliveredTwiceBringsItsCaptionsOnce) {
    // Two end-of-caption codes would flip the memories back: pop-on text that
    // arrives twice shows the other memory.
    Feed(Sample(kSampleCaptionData, SeiUnit(UserData(PopOn("ONE"))), 1000, 8 | 16));
    EXPECT_EQ(Shown(), "ONE");
    Feed(Sample(kSampleCaptionData, SeiUnit(UserData(PopOn("TWO"))), 2000, 16));
    EXPECT_EQ(Shown(), "TWO");
    Feed(Sample(kSampleCaptionData, SeiUnit(UserData(PopOn("TWO"))), 2000, 8));
    EXPECT_EQ(Shown(), "TWO");
    Feed(Sample(kSampleCaptionData, SeiUnit(UserData(PopOn("THREE"))), 3000, 8));
    EXPECT_EQ(Shown(), "THREE");
}

// T.35 user data of cc_data constructs {flags, byte 1, byte 2}, as they stand.
Bytes Constructs(const std::vector<std::array<uint8_t, 3>>& constructs) {
    Bytes b = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, uint8_t(0x40 | constructs.size()), 0xFF};
    for (const auto& c : constructs) b.insert(b.end(), c.begin(), c.end());
    return b;
}

// DTVCC packets are gathered from the constructs of one or more user data payloads: a start
// posts the packet gathered before it, however short, and a packet runs on across payloads.
TEST_F(ClosedCaptionsTest, DtvccPacketsAreGatheredAcrossConstructs) {
    // Service 1: define window 0, visible, and write "Hi" (the packet's sequence number 0 or 1).
    auto packet = [](uint8_t sequence) {
        return std::vector<std::array<uint8_t, 3>>{{0xFF, uint8_t(sequence << 6), 0x29}, {0xFE, 0x98, 0x38},
                                                  {0xFE, 10, 20},  {0xFE, 0x00, 31}, {0xFE, 0x09, 'H'},
                                                  {0xFE, 'i', 0x00}};
    };
    const std::array<uint8_t, 3> end = {0xFA, 0x00, 0x00};
    const auto first = packet(0);
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
        std::string text;
    } cases[] = {
        {"one payload", {Constructs([&] { auto p = packet(0); p.push_back(end); return p; }())}, "Hi"},
        {"split across payloads",
         {Constructs({first.begin(), first.begin() + 3}), Constructs({first.begin() + 3, first.end()}),
          Constructs({end})},
         "Hi"},
        // Without the 2-byte packet (sequence 0) the next one's sequence 1 is not the expected one.
        {"a start right after a start",
         {Constructs({{0xFF, 0x00, 0x00}}), Constructs([&] { auto p = packet(1); p.push_back(end); return p; }())},
         "Hi"},
        {"an out-of-sequence packet", {Constructs([&] { auto p = packet(1); p.push_back(end); return p; }())}, ""},
    };
    for (const Case& c : cases) {
        // A component of its own: sequence 0 expected, no window defined.
        engine->DestroyComponent(cc);
        cc = dynamic_cast<ClosedCaptions*>(engine->CreateComponent(kClosedCaptions));
        ASSERT_NE(cc, nullptr);
        cc->SetEnabled(true);
        cc->SelectTrack(kCaptionsCEA708, 0);
        for (const Bytes& payload : c.payloads) cc->FeedUserData(payload.data(), int32_t(payload.size()));
        ASSERT_TRUE(cc->WaitForIdle(kWait));
        EXPECT_EQ(cc->Cea708().windows[0].RowText(0), c.text) << c.name;
    }
}

// Padding pairs (0x80 0x80 with their parity) reach the line-21 decoder, which sets up its
// memories for them and shows nothing.
TEST_F(ClosedCaptionsTest, PaddingSetsUpTheLine21Memories) {
    const Bytes zero = Constructs({{0xFC, 0x80, 0x00}});  // a zero byte: dropped before the decoder
    cc->FeedUserData(zero.data(), int32_t(zero.size()));
    EXPECT_EQ(Shown(), "");
    EXPECT_FALSE(cc->Cea608().windows[0].defined);
    const Bytes padding = Constructs({{0xFC, 0x80, 0x80}});
    cc->FeedUserData(padding.data(), int32_t(padding.size()));
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(cc->Cea608().windows[0].defined);
    EXPECT_TRUE(cc->Cea608().windows[1].defined);
}

TEST_F(ClosedCaptionsTest, TimeJumpsClearWhatIsShown) {
    struct Case {
        int64_t to;
        bool clears;
    } cases[] = {{19600000000, false}, {19400000000, true}, {31000000000, true}, {29000000000, false}};
    const int64_t at = 20000000000;
    for (const Case& c : cases) {
        cc->OnTime(at);
        cc->FeedUserData(UserData(PopOn("TEXT")).data(), int32_t(UserData(PopOn("TEXT")).size()));
        EXPECT_EQ(Shown(), "TEXT");
        cc->OnTime(c.to);
        EXPECT_EQ(Shown(), c.clears ? "" : "TEXT") << c.to;
        EXPECT_EQ(cc->CurrentTime(), c.to);
    }
    // Disabling clears too, and nothing is written while disabled.
    cc->SetEnabled(false);
    cc->FeedUserData(UserData(PopOn("OFF")).data(), int32_t(UserData(PopOn("OFF")).size()));
    EXPECT_EQ(Shown(), "");
}

TEST_F(ClosedCaptionsTest, StyleSettings) {
    const char* keys[] = {"font",         "font_color",   "background_color", "font_opacity", "background_opacity",
                          "fill_opacity", "font_edge",    "size",             "bottom_inset", "safe_area",
                          "no_such_key",  "fill_color"};
    const char* values[] = {"system:Noto Sans", "white", "bright_cyan", "100", "1000",
                            "abc",              "raised", "large",      "10%", "5%,8%",
                            "x",                "default"};
    cc->SetStyle(keys, values, 12);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    const CaptionStyle& s = cc->Style();
    EXPECT_EQ(s.fontKind, 8);
    EXPECT_EQ(s.systemFontName, "Noto Sans");
    EXPECT_TRUE(s.fontColorSet);
    EXPECT_EQ(s.fontColor, 0xFFC0C0C0u);  // "white" is not full white
    EXPECT_EQ(s.backgroundColor, 0xFF00FFFFu);
    EXPECT_TRUE(s.fontOpacitySet);
    EXPECT_EQ(s.fontOpacity, 100);
    EXPECT_FALSE(s.backgroundOpacitySet);
    EXPECT_FALSE(s.fillOpacitySet);
    EXPECT_EQ(s.fontEdge, 1);
    EXPECT_EQ(s.size, 3);
    EXPECT_EQ(s.bottomInset, "10%");
    EXPECT_EQ(s.safeArea, "5%,8%");
    EXPECT_FALSE(s.fillColorSet);
    const char* more[] = {"font", "font_edge", "font_opacity", "size"};
    const char* moreValues[] = {"casual", "sparkles", "255", "huge"};
    cc->SetStyle(more, moreValues, 4);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    EXPECT_EQ(cc->Style().fontKind, 5);
    EXPECT_FALSE(cc->Style().fontEdgeSet);
    EXPECT_EQ(cc->Style().fontOpacity, 255);
    EXPECT_EQ(cc->Style().size, 3);  // an unknown size leaves it
}

TEST_F(ClosedCaptionsTest, TracksAndLanguages) {
    TrackDescriptionSet tracks;
    cc->GetTracks(&tracks);
    ASSERT_EQ(tracks.text.count, 10u);
    const char* names[] = {"CC1", "CC2", "CC3", "CC4", "CS1", "CS2", "CS3", "CS4", "CS5", "CS6"};
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_STREQ(tracks.text[i]->name, names[i]);
        EXPECT_EQ(tracks.text[i]->kind, i < 4 ? 0 : 1);
    }
    for (const char* rtl : {"ar", "arabic", "he", "heb"}) {
        cc->SetLanguage(rtl);
        EXPECT_TRUE(cc->RightToLeft()) << rtl;
        EXPECT_DOUBLE_EQ(cc->LineAdjustment(), 0.22);
    }
    cc->SetLanguage(nullptr);
    EXPECT_TRUE(cc->RightToLeft());
    cc->SetLanguage("en");
    EXPECT_FALSE(cc->RightToLeft());
    EXPECT_DOUBLE_EQ(cc->LineAdjustment(), 0);
}

// Cues of WebVTT documents, each on its own time line: an offset from its
// X-TIMESTAMP-MAP, one cue repeated in two consecutive documents shown once.
TEST_F(ClosedCaptionsTest, WebVTTCuesActiveAtTheTime) {
    cc->SelectTrack(kCaptionsWebVTT, 0);
    const std::string first =
        "WEBVTT\n\n00:00:01.000 --> 00:00:04.000\nfirst\n\n00:00:03.000 --> 00:00:06.000\nacross\n";
    const std::string second = "WEBVTT\n\n00:00:03.000 --> 00:00:06.000\nacross\n\n00:00:05.000 --> 00:00:07.000\n"
                               "second <00:00:05.500>later\n";
    // LOCAL 00:00:12 at MPEGTS 1,980,000 (22 s): the document runs 10 s behind.
    const std::string mapped = "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:12.000,MPEGTS:1980000\n\n"
                               "00:00:12.000 --> 00:00:13.000\nmapped\n";
    for (const std::string* doc : {&first, &second, &mapped})
        Feed(Sample(kSampleWebVTTDocument, Bytes(doc->begin(), doc->end())));
    struct Case {
        int64_t time;
        std::vector<std::string> texts;
    } cases[] = {
        {500000000, {}},
        {2000000000, {"first"}},
        {3500000000, {"first", "across"}},
        {5200000000, {"across", "second <00:00:05.500>later"}},
        {6500000000, {"second <00:00:05.500>later"}},
        {22000000000, {"mapped"}},
    };
    for (const Case& c : cases) {
        cc->OnTime(c.time);
        ASSERT_TRUE(cc->WaitForIdle(kWait));
        std::vector<std::string> shown;
        for (const WebVTTCue* cue : cc->ShownCues()) shown.push_back(cue->text);
        EXPECT_EQ(shown, c.texts) << c.time;
    }
    EXPECT_EQ(cc->CueListCount(), 3u);
    cc->Flush();
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    EXPECT_EQ(cc->CueListCount(), 0u);
    EXPECT_TRUE(cc->ShownCues().empty());
}

// A WebVTT document whose first release away from the test's thread (the caption thread's,
// once it has handled the document) waits until the test lets it go on.
struct ReleaseGate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, open = false;
    std::thread::id test = std::this_thread::get_id();
};
class GatedSample : public MediaSample {
public:
    explicit GatedSample(ReleaseGate* gate) : gate_(gate) {}
    int32_t Release() override {
        if (std::this_thread::get_id() != gate_->test && !held_.exchange(true)) {
            std::unique_lock<std::mutex> l(gate_->lock);
            gate_->entered = true;
            gate_->changed.notify_all();
            gate_->changed.wait(l, [this] { return gate_->open; });
        }
        return MediaSample::Release();
    }

private:
    ReleaseGate* gate_;
    std::atomic<bool> held_{false};
};

// Holds the caption thread inside the message of a WebVTT document until the gate opens.
void HoldTheWorker(ClosedCaptions* cc, ReleaseGate* gate) {
    const std::string doc = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nheld\n";
    auto* sample = new GatedSample(gate);
    sample->kind = kMediaData;
    sample->sampleType = kSampleWebVTTDocument;
    sample->buffer = AllocateMediaBuffer(nullptr, int32_t(doc.size()));
    memcpy(sample->buffer->data, doc.data(), doc.size());
    sample->buffer->length = int32_t(doc.size());
    sample->data = sample->buffer->data;
    sample->size = int32_t(doc.size());
    cc->OnSample(sample);
    sample->Release();
    std::unique_lock<std::mutex> l(gate->lock);
    ASSERT_TRUE(gate->changed.wait_for(l, std::chrono::seconds(60), [&] { return gate->entered; }));
}

void OpenGate(ReleaseGate* gate) {
    {
        std::lock_guard<std::mutex> l(gate->lock);
        gate->open = true;
    }
    gate->changed.notify_all();
}

TEST_F(ClosedCaptionsTest, DestructionWaitsForTheWorkerToFinishItsMessage) {
    cc->SelectTrack(kCaptionsWebVTT, 0);
    ReleaseGate gate;
    HoldTheWorker(cc, &gate);
    // The caption thread is inside its message. A destruction that stops waiting for it
    // would end while it is held here, and free what it goes on to touch.
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        engine->DestroyComponent(cc);
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const bool endedWhileHeld = destroyed;
    OpenGate(&gate);
    destroyer.join();
    cc = nullptr;
    EXPECT_FALSE(endedWhileHeld);
}

// Renders put off while caption data waits are each made once the queue drains: the window
// written first is drawn, not only the one written last.
TEST_F(ClosedCaptionsTest, EveryWindowWhoseRenderWasPutOffIsDrawn) {
    FrameOutput output(1280, 720);
    cc->SetListener(&output);
    cc->SelectTrack(kCaptionsCEA708, 0);
    cc->OnTime(0);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    ReleaseGate gate;
    HoldTheWorker(cc, &gate);
    // Queued behind the held message: text into window 0, text into window 1, one more pair.
    const Bytes queued[] = {DtvccUserData(DtvccPacket(0, {0x98, 0x38, 10, 20, 0x00, 31, 0x09, 'o', 'n', 'e'})),
                            DtvccUserData(DtvccPacket(1, {0x99, 0x38, 50, 20, 0x00, 31, 0x09, 't', 'w', 'o'})),
                            UserData({{0x00, 0x00}})};
    for (const Bytes& data : queued) cc->FeedUserData(data.data(), int32_t(data.size()));
    OpenGate(&gate);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    for (int window : {0, 1}) {
        const std::vector<uint32_t>& pixels = cc->WindowSurface(window).pixels;
        EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0; })) << window;
    }
    cc->SetListener(nullptr);
}

// Times past what nanoseconds hold: a cue that ends thousands of years on is
// shown from its start, and an offset that is no number counts as none.
TEST_F(ClosedCaptionsTest, CueTimesPastTheRangeOfNanoseconds) {
    cc->SelectTrack(kCaptionsWebVTT, 0);
    const std::string forever = "WEBVTT\n\n00:00:01.000 --> 99999999999:00:00.000\nforever\n";
    const std::string noNumber = "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:nan\n\n"
                                 "00:00:01.000 --> 00:00:03.000\nunmapped\n";
    for (const std::string* doc : {&forever, &noNumber})
        Feed(Sample(kSampleWebVTTDocument, Bytes(doc->begin(), doc->end())));
    cc->OnTime(2000000000);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    std::vector<std::string> shown;
    for (const WebVTTCue* cue : cc->ShownCues()) shown.push_back(cue->text);
    EXPECT_EQ(shown, (std::vector<std::string>{"forever", "unmapped"}));
}

// A cue nested without end is shown on the caption thread's own stack.
TEST_F(ClosedCaptionsTest, ADeeplyNestedCueIsShownOnTheCaptionThread) {
    cc->SelectTrack(kCaptionsWebVTT, 0);
    std::string doc = "WEBVTT\n\n00:00:01.000 --> 00:00:04.000\n";
    for (int i = 0; i < 200000; ++i) doc += "<b>";
    doc += "deep\n";
    Feed(Sample(kSampleWebVTTDocument, Bytes(doc.begin(), doc.end())));
    cc->OnTime(2000000000);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    ASSERT_EQ(cc->ShownCues().size(), 1u);
}

// The layout follows the video rectangle the output reports, the safe area
// and the size the viewer chose.
TEST_F(ClosedCaptionsTest, TheLayoutFollowsTheVideoAndTheSettings) {
    FrameOutput output(1920, 1080);
    cc->SetListener(&output);
    cc->OnTime(1000);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    int32_t rect[4];
    cc->GetVideoRect(rect);
    EXPECT_EQ(rect[2], 1920);
    EXPECT_EQ(cc->Insets().x, 230);
    EXPECT_EQ(cc->Grid(0).cellWidth, 34);
    EXPECT_EQ(cc->Grid(0).cellHeight, 54);
    EXPECT_EQ(cc->Grid(0).gridColumns, 32);
    const char* keys[] = {"safe_area", "size"};
    const char* values[] = {"30%", "large"};
    cc->SetStyle(keys, values, 2);
    ASSERT_TRUE(cc->WaitForIdle(kWait));
    EXPECT_EQ(cc->Insets().x, 480);
    EXPECT_EQ(cc->Insets().y, 270);
    EXPECT_EQ(cc->Grid(0).gridColumns, 24);
    cc->SetListener(nullptr);
}

}  // namespace
