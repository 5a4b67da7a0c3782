// The video pipeline with codecs of the test's own: the codec choice from the table (hardware
// rows, vendors, unknown ids), the fallback from a failing hardware codec with the sequence
// header replayed, frames through the frame queue, seeking, queue limits and end of stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/video/VideoFrameQueue.h"
#include "kestrel/media/video/VideoPipeline.h"

namespace pipelinetest {
namespace {

using namespace KestrelVideo;
using std::chrono::milliseconds;

// What every fake codec shares with the test.
struct Shared {
    // Guards created, decoded and also every FakeCodec's ready_ list. The codec calls may come
    // from the pipeline's threads while a test reads, so the two logs are only touched under it;
    // the counters below are atomic and need no lock.
    std::mutex lock;
    std::vector<std::string> created;
    std::vector<std::string> decoded;  // "<codec>:<time>[:header]"
    // Pictures handed out by GetVideoFrame and not yet given back through ReleaseVideoFrame. Zero
    // after a seek proves that the pipeline returned each picture it still held.
    std::atomic<int> framesOut{0};
    std::atomic<int> endOfStreams{0};
    // Raised in the FakeCodec constructor and lowered in its destructor, so TearDown can prove by
    // a zero that every codec reference was dropped.
    std::atomic<int> alive{0};
};
// Global because the create functions in the codec table are plain functions that carry no test
// state. It must be set before the first FakeCodec is made and stay set until the last one is
// destroyed, as both constructor and destructor write through it.
Shared* gShared = nullptr;

// kHardwareFails accepts the sequence header and then reports kHardwareFailed, the error that
// makes the pipeline change codecs. kOtherError reports a different code, which must not cause a
// change.
enum class Behaviour { kFrames, kHardwareFails, kOtherError };

// Decodes nothing: Decode notes the payload's time in ready_, and GetVideoFrame turns the oldest
// noted time into a picture. A new codec starts with one reference, owned by whoever called the
// create function, and deletes itself when the last one is released.
class FakeCodec : public VideoCodec {
public:
    FakeCodec(std::string name, Behaviour b, const char* vendor = "")
        : name_(std::move(name)), behaviour_(b), vendor_(vendor) {
        ++gShared->alive;
        std::lock_guard<std::mutex> hold(gShared->lock);
        gShared->created.push_back(name_);
    }
    ~FakeCodec() override { --gShared->alive; }
    void AddRef() override { ++refs_; }
    void Release() override {
        if (--refs_ == 0) delete this;
    }
    bool GetCapabilities(VideoHost*, CodecCapabilities* caps) override {
        caps->flags = 2;
        return true;
    }
    bool Configure(const StreamFormat* format, OutputFormat* out) override {
        // Kept for the error reports in Decode, so the events object has to outlive the codec. In
        // the fixture it does, because TearDown releases the pipeline before the members are
        // destroyed.
        events_ = format->events;
        std::strncpy(out->vendor, vendor_, sizeof out->vendor - 1);
        return true;
    }
    // Returning true means the codec has taken the payload and released it. Returning false leaves
    // the reference with the caller, who may offer the same payload again or pass it to another
    // codec.
    bool Decode(Payload* payload, bool) override {
        // Payloads of this type are consumed without a log entry, so they never show up in the
        // lists the tests compare.
        if (payload->type == Payload::kVideoCodec) {
            payload->Release();
            return true;
        }
        // The failing hardware codec takes the sequence header and fails on the first sample.
        if (behaviour_ == Behaviour::kHardwareFails && payload->length >= 2 && payload->data[1] == 0) {
            payload->Release();
            return true;
        }
        // The sample is not released here, which is what lets the pipeline hand the same one to
        // the software codec afterwards.
        if (behaviour_ == Behaviour::kHardwareFails) {
            events_->DecoderError(9, kHardwareFailed);
            return false;
        }
        if (behaviour_ == Behaviour::kOtherError) {
            events_->DecoderError(9, 5);
            return false;
        }
        {
            std::lock_guard<std::mutex> hold(gShared->lock);
            // A second byte of 0 marks a sequence header. It is logged, as in "software:0:header",
            // but adds nothing to ready_, so it yields no picture.
            const bool header = payload->length >= 2 && payload->data[1] == 0;
            gShared->decoded.push_back(name_ + ":" + std::to_string(payload->time) + (header ? ":header" : ""));
            if (!header) ready_.push_back(payload->time);
        }
        payload->Release();
        return true;
    }
    // Ignores the requested time and gives out pictures in decoding order. Choosing by time and
    // dropping late pictures is therefore the work of the pipeline and its frame queue, not of
    // this codec.
    bool GetVideoFrame(TimeStamp, VideoFrame& frame, bool) override {
        std::lock_guard<std::mutex> hold(gShared->lock);
        if (ready_.empty()) return false;
        frame = VideoFrame{};
        frame.time = ready_.front();
        frame.image = this;
        ready_.erase(ready_.begin());
        ++gShared->framesOut;
        return true;
    }
    void ReleaseVideoFrame(VideoFrame& frame) override {
        // An empty frame was never counted as handed out, so releasing one must not push the count
        // below zero.
        if (!frame.Empty()) --gShared->framesOut;
    }
    void EndOfStream(uint32_t) override { ++gShared->endOfStreams; }

private:
    int refs_ = 1;
    std::string name_;
    Behaviour behaviour_;
    const char* vendor_;
    CodecEvents* events_ = nullptr;
    std::vector<uint32_t> ready_;
};

// Read by MakeHardware at the moment a codec is created. A test has to set this and the vendor
// before Configure; a later change leaves an existing codec as it is. SetUp resets both so that no
// choice leaks into the next test.
Behaviour gHardwareBehaviour = Behaviour::kFrames;
const char* gHardwareVendor = "";
VideoCodec* MakeHardware(VideoHost*) { return new FakeCodec("hardware", gHardwareBehaviour, gHardwareVendor); }
// A create function that yields no codec. The scan has to go on to the next row instead of
// failing, which is how H264 gets from row 1 to row 2.
VideoCodec* MakeNothing(void*) { return nullptr; }
VideoCodec* MakeSoftware(void*) { return new FakeCodec("software", Behaviour::kFrames); }
VideoCodec* MakeVp6(void*) { return new FakeCodec("vp6", Behaviour::kFrames); }

// The position of a row is what CurrentRow reports, so moving one breaks the expected numbers in
// the tests. H264 has rows 0 to 2, with software last; rows 5 to 7 have no create function at all,
// so choosing their codecs must fail.
const VideoCodecTableRow kTestTable[kVideoCodecRows] = {
    {nullptr, MakeHardware, kCodecH264, true},    {MakeNothing, nullptr, kCodecH264, true},
    {MakeSoftware, nullptr, kCodecH264, false},   {MakeVp6, nullptr, kCodecVP6, false},
    {MakeVp6, nullptr, kCodecVP6Alpha, false},    {nullptr, nullptr, kCodecSorenson, false},
    {nullptr, nullptr, kCodecScreenVideo, false}, {nullptr, nullptr, kCodecScreenVideo2, false},
};

// An 8-byte video payload. A packetType of 0 makes it a sequence header for FakeCodec, and the
// default 1 makes it a sample that gives one picture.
class VideoPayload : public Payload {
public:
    VideoPayload(uint32_t t, uint32_t frame, uint8_t packetType = 1) {
        type = kVideo;
        time = t;
        frameType = frame;
        bytes_[0] = 0x17;
        bytes_[1] = packetType;
        // Points into the object itself, so the bytes live exactly as long as the payload and need
        // no freeing of their own.
        data = bytes_;
        length = sizeof bytes_;
    }

private:
    uint8_t bytes_[8] = {};
};

// Polls every 5 ms, so the default of 10000 allows 2000 tries, about ten seconds, and one last
// look after the final sleep. The condition may run many times but never again once it was true,
// so it may have a side effect on success, as Feed's does.
template <typename F>
bool WaitFor(F done, int ms = 10000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return done();
}

class VideoPipelineTest : public ::testing::Test {
protected:
    // The order matters: gShared must point to this test's state before any codec can be made, and
    // the table must be replaced before the first Configure chooses from it.
    void SetUp() override {
        gShared = &shared;
        gHardwareBehaviour = Behaviour::kFrames;
        gHardwareVendor = "";
        pipeline = new VideoPipeline(nullptr);
        pipeline->SetCodecTable(kTestTable);
    }
    // Releasing the pipeline comes first, since the codecs it destroys still count themselves down
    // through gShared. Only then does the alive count mean anything, and only then may the pointer
    // be cleared.
    void TearDown() override {
        pipeline->Release();
        EXPECT_EQ(shared.alive.load(), 0);
        gShared = nullptr;
    }
    // Video only, with pictures going through the frame queue. A queueLimit of 0 lifts the limit
    // on the queued span; tests that need one set it on the returned copy.
    StreamFormat Format(uint32_t codec) {
        StreamFormat f{};
        f.videoCodec = codec;
        f.audioFormat = kNoCodec;
        f.queueLimit = 0;
        f.events = &events;
        f.mode = kModeFrameQueue;
        return f;
    }
    // May be called repeatedly on the same pipeline; each call replaces the codec of the one
    // before. The resulting output format is dropped, as no test looks at it.
    bool Configure(const StreamFormat& f) {
        OutputFormat out{};
        out.outputMode = kOutputCpu;
        return pipeline->Configure(&f, &out);
    }
    // Offers the payload until the pipeline takes it. A refusal leaves it with the caller, so
    // offering the same pointer again is right, and after success the test must not touch it. A
    // failed ASSERT here leaves only Feed, not the calling test.
    void Feed(Payload* p) {
        ASSERT_TRUE(WaitFor([&] { return pipeline->Decode(p, false); }));
    }
    // Returns a copy made under the lock, so a test can compare it while decoding goes on.
    std::vector<std::string> Decoded() {
        std::lock_guard<std::mutex> hold(shared.lock);
        return shared.decoded;
    }
    Shared shared;
    RecordingEvents events;
    VideoPipeline* pipeline = nullptr;
};

TEST_F(VideoPipelineTest, AStreamWithoutVideoHasNoCodec) {
    // A stream without video is a valid configuration, so Configure succeeds and simply makes
    // neither a codec nor a video thread.
    ASSERT_TRUE(Configure(Format(kNoCodec)));
    EXPECT_EQ(pipeline->CurrentVideoCodec(), nullptr);
    EXPECT_FALSE(pipeline->VideoThreadRunning());
}

// All cases run on one pipeline, so each also covers replacing or dropping the codec of the case
// before. The Sorenson case follows one that had a codec and must still end with none.
TEST_F(VideoPipelineTest, TheCodecTableIsScannedInOrder) {
    struct Case {
        const char* name;
        uint32_t codec;
        uint8_t hardwareDisabled;
        uint32_t flags;
        const char* vendor;
        bool configured;
        int32_t row;
    };
    // Disabling hardware passes over rows 0 and 1 and ends at 2. With flag 1 a refused vendor ends
    // there too: row 0 makes a codec that is turned down and row 1 makes nothing. The refused name
    // sits in the middle of the vendor string, so it has to be found anywhere in it.
    const Case cases[] = {
        {"hardware first", kCodecH264, 0, 0, "", true, 0},
        {"hardware disabled", kCodecH264, 1, 0, "", true, 2},
        {"vendor refused", kCodecH264, 0, 1, "The Broadcom Kind", true, 2},
        {"vendor kept without the flag", kCodecH264, 0, 0, "Broadcom", true, 0},
        {"VP6 with alpha", kCodecVP6Alpha, 0, 0, "", true, 4},
        {"no create function", kCodecSorenson, 0, 0, "", false, -1},
        {"unknown id", 1, 0, 0, "", false, -1},
    };
    for (const Case& c : cases) {
        gHardwareVendor = c.vendor;
        StreamFormat f = Format(c.codec);
        f.hardwareDisabled = c.hardwareDisabled;
        f.flags = c.flags;
        EXPECT_EQ(Configure(f), c.configured) << c.name;
        // The row is compared only after a success, so the -1 in the failing cases is never
        // checked.
        if (c.configured) {
            EXPECT_EQ(pipeline->CurrentRow(), c.row) << c.name;
        }
        EXPECT_EQ(pipeline->CurrentVideoCodec() != nullptr, c.configured) << c.name;
    }
}

TEST_F(VideoPipelineTest, AFailingHardwareCodecFallsBackWithTheSequenceHeader) {
    gHardwareBehaviour = Behaviour::kHardwareFails;
    ASSERT_TRUE(Configure(Format(kCodecH264)));
    EXPECT_EQ(pipeline->CurrentRow(), 0);
    Feed(new VideoPayload(0, 1, 0));
    Feed(new VideoPayload(40, 1));
    // The hardware codec returns before it reaches the log, so both entries must come from the
    // software codec. The wait is needed because a payload accepted by Feed is decoded later.
    ASSERT_TRUE(WaitFor([&] { return Decoded().size() >= 2; }));
    EXPECT_EQ(pipeline->CurrentRow(), 2);
    EXPECT_EQ(events.switches.load(), 1);
    EXPECT_TRUE(pipeline->Switched());
    EXPECT_EQ(Decoded(), (std::vector<std::string>{"software:0:header", "software:40"}));
}

TEST_F(VideoPipelineTest, OtherDecoderErrorsAreReportedWithoutSpinning) {
    gHardwareBehaviour = Behaviour::kOtherError;
    ASSERT_TRUE(Configure(Format(kCodecH264)));
    Feed(new VideoPayload(0, 1));
    ASSERT_TRUE(WaitFor([&] { return events.errors.load() > 0; }));
    // At 5 ms a try, 300 ms gives about 60 reports, well below the 150 allowed, while a loop
    // without a pause would far exceed it.
    std::this_thread::sleep_for(milliseconds(300));
    // The payload is offered again at the pending pace (5 ms), not thousands of times.
    EXPECT_LT(events.errors.load(), 150);
    EXPECT_EQ(pipeline->CurrentRow(), 0);
}

TEST_F(VideoPipelineTest, FramesComeOutInTimeOrderAndASeekGivesThemBack) {
    ASSERT_TRUE(Configure(Format(kCodecVP6)));
    for (uint32_t t : {0u, 40u, 80u}) Feed(new VideoPayload(t, 1));
    ASSERT_TRUE(WaitFor([&] { return pipeline->FrameQueue()->Count() == 3; }));
    VideoFrame frame{};
    // kNextFrame takes the earliest picture whatever its time and sets the clock to that picture's
    // time, here 0.
    ASSERT_TRUE(pipeline->GetVideoFrame(kNextFrame, frame, false));
    EXPECT_EQ(frame.time, 0u);
    // FakeCodec leaves the producer unset, so a value here was filled in on the way through the
    // pipeline.
    EXPECT_NE(frame.producer, nullptr);
    EXPECT_EQ(pipeline->Clock(), 0);
    pipeline->ReleaseVideoFrame(frame);
    // Of 40 and 80, only 40 is due at 60, so 80 stays queued. The clock then holds the time asked
    // for, 60, not the 40 of the picture.
    ASSERT_TRUE(pipeline->GetVideoFrame(60, frame, false));
    EXPECT_EQ(frame.time, 40u);
    pipeline->ReleaseVideoFrame(frame);
    EXPECT_EQ(pipeline->Clock(), 60);
    // The picture at 80 is still in the frame queue. The seek must hand it back to the codec, not
    // merely forget it, or framesOut would stay at 1 below.
    ASSERT_TRUE(pipeline->Seek(1000));
    EXPECT_EQ(pipeline->Clock(), 1000);
    EXPECT_EQ(pipeline->FrameQueue()->Count(), 0u);
    EXPECT_EQ(pipeline->VideoQueue().Count(), 0u);
    EXPECT_EQ(shared.framesOut.load(), 0);
    Feed(new VideoPayload(1000, 1));
    ASSERT_TRUE(WaitFor([&] { return pipeline->GetVideoFrame(1000, frame, false); }));
    EXPECT_EQ(frame.time, 1000u);
    pipeline->ReleaseVideoFrame(frame);
}

// The statistics tell the bytes each queue holds, and add each picture the frame queue dropped
// to the caller's running total once, however often they are asked.
TEST_F(VideoPipelineTest, StatisticsCountQueuedBytesAndEachDroppedPictureOnce) {
    ASSERT_TRUE(Configure(Format(kCodecVP6)));
    for (uint32_t t : {0u, 40u, 80u}) Feed(new VideoPayload(t, 1));
    ASSERT_TRUE(WaitFor([&] { return pipeline->FrameQueue()->Count() == 3; }));
    VideoFrame frame{};
    // Asking for 80 passes over 0 and 40, which count as two dropped pictures.
    ASSERT_TRUE(pipeline->GetVideoFrame(80, frame, false));
    EXPECT_EQ(frame.time, 80u) << "the two before it were late";
    pipeline->ReleaseVideoFrame(frame);
    CodecStatistics total{};
    pipeline->GetStatistics(&total);
    EXPECT_EQ(total.droppedTotal, 2u);
    pipeline->GetStatistics(&total);
    EXPECT_EQ(total.droppedTotal, 2u);

    // Without a codec nothing drains the video queue, so its byte count stays still while it is
    // checked.
    ASSERT_TRUE(Configure(Format(kNoCodec)));
    ASSERT_TRUE(pipeline->Decode(new VideoPayload(0, 1), false));
    ASSERT_TRUE(pipeline->Decode(new VideoPayload(40, 2), false));
    CodecStatistics queued{};
    pipeline->GetStatistics(&queued);
    EXPECT_EQ(queued.videoQueued, 16u) << "two payloads of 8 bytes wait for a codec";
    EXPECT_EQ(queued.audioQueued, 0u);
}

TEST_F(VideoPipelineTest, QueueLimitsRefuseAtTheirSpan) {
    StreamFormat f = Format(kNoCodec);
    f.queueLimit = 100;
    ASSERT_TRUE(Configure(f));
    // The queue limit goes by type and time alone here, so a video payload relabelled as audio is
    // enough.
    auto audio = [](uint32_t t) {
        auto* p = new VideoPayload(t, 0);
        p->type = Payload::kAudio;
        return p;
    };
    ASSERT_TRUE(pipeline->Decode(audio(0), false));
    ASSERT_TRUE(pipeline->Decode(audio(90), false));
    ASSERT_TRUE(pipeline->Decode(audio(100), false));
    // 0, 90 and 100 fit the limit of 100, while 110 would stretch the queue past it. The refused
    // payload still belongs to the test, which has to release it.
    Payload* refused = audio(110);
    EXPECT_FALSE(pipeline->Decode(refused, false));
    refused->Release();
    // A full video queue still takes what is already due.
    ASSERT_TRUE(pipeline->Decode(new VideoPayload(0, 1), false));
    ASSERT_TRUE(pipeline->Decode(new VideoPayload(100, 2), false));
    Payload* late = new VideoPayload(200, 2);
    EXPECT_FALSE(pipeline->Decode(late, false));
    late->Release();
    VideoFrame none{};
    // No picture exists, so the result is ignored; the call is made to move the clock to 300. That
    // makes 250 already due, and the full queue takes it although 200 was refused before.
    pipeline->GetVideoFrame(300, none, false);
    EXPECT_TRUE(pipeline->Decode(new VideoPayload(250, 2), false));
    pipeline->SetQueueLimit(0);
    EXPECT_TRUE(pipeline->Decode(audio(500), false));
}

// An audio codec that holds the PCM of one payload until the pipeline pulls it, and refuses
// more meanwhile (as the stream's audio codec does).
class FakeAudioCodec : public VideoCodec {
public:
    void AddRef() override { ++refs_; }
    void Release() override {
        if (--refs_ == 0) delete this;
    }
    bool GetCapabilities(VideoHost*, CodecCapabilities*) override { return true; }
    bool Configure(const StreamFormat*, OutputFormat* out) override {
        out->sampleRate = 44100;
        out->channels = 2;
        out->bytesPerSample = 2;
        return true;
    }
    bool Decode(Payload* payload, bool) override {
        // Refuses without releasing, so the payload stays with the pipeline until PullAudio has
        // emptied the codec.
        if (holding_) return false;
        holding_ = true;
        ++decoded;
        payload->Release();
        return true;
    }
    // Each decoded payload gives exactly one block, filled with silence to its whole capacity.
    // That one-to-one relation is what allows the test to compare decoded with delivered.
    bool PullAudio(AudioBlock* block) override {
        if (!holding_) return false;
        holding_ = false;
        std::memset(block->data, 0, block->capacity);
        block->byteCount = block->capacity;
        ++delivered;
        return true;
    }
    // Static because the pipeline creates the codec itself and the test never holds a pointer to
    // it. The counts outlive the codec, so the test sets them to zero before it starts.
    static std::atomic<int> decoded, delivered;

private:
    int refs_ = 1;
    bool holding_ = false;
};
std::atomic<int> FakeAudioCodec::decoded{0}, FakeAudioCodec::delivered{0};
VideoCodec* MakeAudio(void*) { return new FakeAudioCodec; }

class AudioPayload : public Payload {
public:
    explicit AudioPayload(uint32_t t) {
        type = kAudio;
        time = t;
        data = bytes_;
        length = sizeof bytes_;
    }

private:
    uint8_t bytes_[4] = {0x2F, 0, 0, 0};
};

// Runs without the fixture, so gShared is null and no FakeCodec may be made here; the stream
// therefore has no video.
TEST(VideoPipelineAudio, NothingIsDecodedWhileThePcmRingIsFull) {
    FakeAudioCodec::decoded = 0;
    FakeAudioCodec::delivered = 0;
    auto* pipeline = new VideoPipeline(nullptr, MakeAudio);
    RecordingEvents events;
    StreamFormat f{};
    f.videoCodec = kNoCodec;
    f.audioFormat = 32;
    f.events = &events;
    f.mode = kModeFrameQueue;
    OutputFormat out{};
    out.outputMode = kOutputCpu;
    ASSERT_TRUE(pipeline->Configure(&f, &out));
    // Nobody reads the ring: it fills, and the rest of the payloads stay queued.
    for (uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(pipeline->Decode(new AudioPayload(i * 23), false));
    // Settled once nothing more arrives for a while.
    int settled = -1;
    // Stops when two readings 200 ms apart are equal and not zero, so a slow start is not taken
    // for a full ring. Fifty rounds bound the wait to about ten seconds.
    for (int i = 0; i < 50; ++i) {
        const int now = FakeAudioCodec::delivered.load();
        if (now == settled && now > 0) break;
        settled = now;
        std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_LT(FakeAudioCodec::delivered.load(), 30);
    // Were a payload decoded before there was room for its PCM, the codec would be left holding it
    // and decoded would be one ahead of delivered.
    EXPECT_EQ(FakeAudioCodec::decoded.load(), FakeAudioCodec::delivered.load());
    pipeline->Release();
}

TEST_F(VideoPipelineTest, EachCodecHearsTheEndOfTheStreamOnce) {
    ASSERT_TRUE(Configure(Format(kCodecVP6)));
    Feed(new VideoPayload(0, 1));
    pipeline->EndOfStream(0);
    ASSERT_TRUE(WaitFor([&] { return shared.endOfStreams.load() == 1; }));
    // Gives a repeated notification time to show up; the wait above would already be satisfied by
    // the first.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(shared.endOfStreams.load(), 1);
    // The seek arms the notification again, so the second end of stream must reach the same codec
    // and bring the count to 2.
    pipeline->Seek(0);
    pipeline->EndOfStream(0);
    ASSERT_TRUE(WaitFor([&] { return shared.endOfStreams.load() == 2; }));
    VideoFrame frame{};
    while (pipeline->GetVideoFrame(kNextFrame, frame, true)) pipeline->ReleaseVideoFrame(frame);
}

TEST_F(VideoPipelineTest, ThePipelineNamesEveryCodecAndFormatItPlaysWithinTheCallersRoom) {
    const std::vector<uint32_t> videoAll = {kCodecVP6, kCodecVP6Alpha,    kCodecSorenson,    kCodecH264,
                                            kNoCodec,  kCodecScreenVideo, kCodecScreenVideo2};
    const std::vector<uint32_t> audioAll = {32, 224, 160, 96, 80, 64, 176, 16, 112, 128, 0, 48, kNoCodec};
    // The three rooms are more than both lists need, less than either, and none at all. With 3,
    // for example, each list must be cut to its first three entries.
    for (uint32_t room : {16u, 3u, 0u}) {
        // The arrays are larger than the longest list, 13, so the element just past the written
        // part always exists and shows by its unchanged filler that nothing was written there.
        std::vector<uint32_t> video(16, 0xDEAD), audio(16, 0xDEAD);
        // The counts start at 99 so that a call which fails to set them is noticed, above all with
        // a room of 0.
        CodecCapabilities caps{video.data(), room, 99, audio.data(), room, 99, 0, 0};
        ASSERT_TRUE(pipeline->GetCapabilities(nullptr, &caps)) << room;
        const uint32_t videoCount = std::min<uint32_t>(room, 7), audioCount = std::min<uint32_t>(room, 13);
        EXPECT_EQ(caps.videoCount, videoCount) << room;
        EXPECT_EQ(caps.audioCount, audioCount) << room;
        EXPECT_EQ(caps.flags, 2u) << room;
        EXPECT_EQ(std::vector<uint32_t>(video.begin(), video.begin() + videoCount),
                  std::vector<uint32_t>(videoAll.begin(), videoAll.begin() + videoCount))
            << room;
        EXPECT_EQ(std::vector<uint32_t>(audio.begin(), audio.begin() + audioCount),
                  std::vector<uint32_t>(audioAll.begin(), audioAll.begin() + audioCount))
            << room;
        // Nothing past the room given.
        EXPECT_EQ(video[videoCount], 0xDEADu) << room;
        EXPECT_EQ(audio[audioCount], 0xDEADu) << room;
    }
}

TEST(VideoCodecTable, HardwareRowsComeFirstAndEachCodecHasItsRow) {
    struct Row {
        uint32_t codec;
        bool hardware;
        bool platform;
    };
    // This checks the real table, not kTestTable. The order is part of the contract: a scan from
    // the top must meet both hardware rows for H264 before the software one.
    const Row want[kVideoCodecRows] = {
        {kCodecH264, true, true},          {kCodecH264, true, false},          {kCodecH264, false, false},
        {kCodecVP6, false, false},         {kCodecVP6Alpha, false, false},     {kCodecSorenson, false, false},
        {kCodecScreenVideo, false, false}, {kCodecScreenVideo2, false, false},
    };
    for (int32_t i = 0; i < kVideoCodecRows; ++i) {
        const VideoCodecTableRow& row = kVideoCodecTable[i];
        EXPECT_EQ(row.codec, want[i].codec) << i;
        EXPECT_EQ(row.hardware, want[i].hardware) << i;
        // The platform row makes its codec from the host alone; every other row from the player.
        EXPECT_EQ(row.platformCreate != nullptr, want[i].platform) << i;
        EXPECT_EQ(row.create != nullptr, !want[i].platform) << i;
    }
    // One software codec serves both kinds of VP6, and one both screen videos.
    EXPECT_EQ(kVideoCodecTable[3].create, kVideoCodecTable[4].create);
    EXPECT_EQ(kVideoCodecTable[6].create, kVideoCodecTable[7].create);
}

}  // namespace
}  // namespace pipelinetest
