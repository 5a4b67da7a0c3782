// The software H.264 codec's own rules over a decoder of the test's own: the frame limit from
// the picture-buffer size, a repeated sequence header, the in-band settings payload and
// pictures before a seek target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/media/MediaLog.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/video/H264DecoderKit.h"
#include "kestrel/media/video/H264SoftwareAdapter.h"
#include "kestrel/media/video/VideoCodecTable.h"

namespace h264adaptertest {
namespace {

using namespace KestrelVideo;

// One picture for every sample it is asked to decode, stamped with the sample's time.
class PictureEachSample : public H264KitDecoder {
public:
    // Static because the codec makes its decoders through MakeDecoder and the tests never hold
    // one. The values outlast a test, so SetUp puts them back.
    static inline int pictureBuffer = 4;
    static inline int resets = 0;
    void Reset() override { ++resets; }
    int32_t Push(const uint8_t*, int32_t length) override {
        // Counts non-empty pushes and reports the whole length as consumed. The bytes themselves
        // are never looked at.
        held_ += length > 0;
        return length;
    }
    void AttachTime(int32_t time) override { time_ = time; }
    void DecodeHeld() override {
        // However many pushes came before, one picture results, stamped with the time attached
        // last. With nothing held there is none.
        if (held_) ready_.push_back(time_);
        held_ = 0;
    }
    bool NextPicture(H264KitPicture* p) override {
        if (ready_.empty()) return false;
        *p = H264KitPicture{};
        p->time = ready_.front();
        ready_.erase(ready_.begin());
        p->width = 16;
        p->height = 16;
        for (int i = 0; i < 3; ++i) {
            // All three planes share one zeroed 256-byte buffer, which is enough for 16 rows of
            // stride 16. It belongs to the decoder, so the pointers are good only as long as the
            // decoder lives.
            p->planes[i] = plane_;
            p->strides[i] = 16;
        }
        p->display = true;
        return true;
    }
    bool InErrorState() override { return false; }
    void Flush() override { ready_.clear(); }
    int32_t PictureBufferSize() override { return pictureBuffer; }
    void ApplySetting(int32_t, int32_t) override {}

private:
    int held_ = 0;
    int32_t time_ = 0;
    std::vector<int32_t> ready_;
    uint8_t plane_[16 * 16] = {};
};

H264KitDecoder* MakeDecoder() { return new PictureEachSample; }

class TagPayload : public Payload {
public:
    // The payload owns its bytes, and data points into that vector, so it is set only after the
    // move and the vector must not be resized later.
    TagPayload(std::vector<uint8_t> b, uint32_t t, uint32_t frame) : bytes(std::move(b)) {
        type = kVideo;
        time = t;
        frameType = frame;
        data = bytes.data();
        length = static_cast<uint32_t>(bytes.size());
        headerLength = 5;
    }
    std::vector<uint8_t> bytes;
};

// A Baseline record with a tiny SPS (all fields zero after the profile) and PPS.
TagPayload* Config(uint8_t level = 30) {
    // After the five-byte FLV header comes the record: version 1, profile 66, the level, 0xFF for
    // four-byte unit lengths, 0xE1 for one SPS of 4 bytes, then one PPS of 2 bytes. Another level,
    // such as 31, changes the record and so makes it a new sequence header and not a repeat.
    return new TagPayload(
        {0x17, 0, 0, 0, 0, 1, 66, 0, level, 0xFF, 0xE1, 0, 4, 0x67, 66, 0, level, 1, 0, 2, 0x68, 0xCE}, 0, 1);
}
TagPayload* Sample(uint32_t time, bool key = true) {
    // 0x17 marks a key frame and 0x27 an inter frame. Packet type 1 and a zero composition time
    // follow, then the length 3 in four bytes and a three-byte unit. Both kinds carry the same
    // unit, starting 0x65, so only the tag byte and frameType tell them apart.
    return new TagPayload({static_cast<uint8_t>(key ? 0x17 : 0x27), 1, 0, 0, 0, 0, 0, 0, 3, 0x65, 0x88, 0x80}, time,
                          key ? 1 : 2);
}

class H264SoftwareAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The kit has to be in place before the codec is created and configured, as it supplies
        // the decoder.
        InstallH264DecoderKit(MakeDecoder);
        PictureEachSample::pictureBuffer = 4;
        PictureEachSample::resets = 0;
        // The cast gives the tests FramesOut, WaitingForKey and the setting fields.
        codec = static_cast<H264MainConceptAdapter*>(CreateH264SoftwareAdapter(nullptr));
        ASSERT_NE(codec, nullptr);
        StreamFormat format = FrameQueueFormat(kCodecH264, &host);
        // Well above the 30 samples that the frame-limit test can send, leaving the count of
        // frames out as the limit under test.
        format.queueLimit = 100;
        OutputFormat out{};
        ASSERT_TRUE(codec->Configure(&format, &out));
        EXPECT_EQ(out.outputMode, kOutputSoftware);
    }
    void TearDown() override {
        // Frames go back while the codec still exists. Only after its release can the host's
        // buffer count be expected to reach zero.
        for (VideoFrame& f : held) codec->ReleaseVideoFrame(f);
        codec->Release();
        InstallH264DecoderKit(nullptr);
        EXPECT_EQ(host.buffers.load(), 0);
    }
    // Takes every ready frame and keeps it out.
    void TakeAll() {
        // Frames kept here still count in FramesOut, which is how the tests bring the codec to its
        // limit.
        VideoFrame f{};
        while (codec->GetVideoFrame(0, f, false)) held.push_back(f);
    }
    PlainVideoHost host;
    H264MainConceptAdapter* codec = nullptr;
    std::vector<VideoFrame> held;
};

TEST_F(H264SoftwareAdapterTest, TheFrameLimitFollowsThePictureBuffer) {
    struct Case {
        int pictureBuffer;
        int limit;
    };
    // A buffer of 16 pictures allows 13 frames out. Buffers of 4 and of 1 both allow 3, so a small
    // buffer does not push the limit below that.
    for (const Case c : {Case{16, 13}, Case{4, 3}, Case{1, 3}}) {
        PictureEachSample::pictureBuffer = c.pictureBuffer;
        ASSERT_TRUE(codec->Decode(Config(), false));
        int accepted = 0;
        // At most 30 samples, 40 ms apart. The loop normally ends earlier, at the first refusal,
        // where the payload is still the test's to release.
        for (uint32_t t = 0; t < 40 * 30; t += 40) {
            TagPayload* p = Sample(t);
            if (!codec->Decode(p, false)) {
                p->Release();
                break;
            }
            ++accepted;
            TakeAll();
        }
        EXPECT_EQ(accepted, c.limit) << c.pictureBuffer;
        EXPECT_EQ(codec->FramesOut(), c.limit);
        for (VideoFrame& f : held) codec->ReleaseVideoFrame(f);
        // Emptied so that TearDown does not release the same frames again.
        held.clear();
        EXPECT_EQ(codec->FramesOut(), 0);
    }
}

TEST_F(H264SoftwareAdapterTest, ARepeatedSequenceHeaderChangesNothing) {
    ASSERT_TRUE(codec->Decode(Config(), false));
    ASSERT_TRUE(codec->Decode(Sample(0), false));
    const int resets = PictureEachSample::resets;
    ASSERT_TRUE(codec->Decode(Config(), false));
    EXPECT_EQ(PictureEachSample::resets, resets);
    // An inter frame is the telling sample: had the repeated header begun a new session, it would
    // be dropped while waiting for a key frame, and only one picture would come out.
    ASSERT_TRUE(codec->Decode(Sample(40, false), false));
    TakeAll();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].time, 40u);
}

// A new sequence header ends the session, but not the pictures it decoded before: those not yet
// taken are handed out first, then the new session's.
TEST_F(H264SoftwareAdapterTest, PicturesOfAnEndedSessionAreStillHandedOut) {
    ASSERT_TRUE(codec->Decode(Config(), false));
    ASSERT_TRUE(codec->Decode(Sample(0), false));
    ASSERT_TRUE(codec->Decode(Sample(40, false), false));
    // Level 31 differs from the 30 before it, so this header ends the session while two pictures
    // are still waiting.
    ASSERT_TRUE(codec->Decode(Config(31), false));
    ASSERT_TRUE(codec->Decode(Sample(80), false));
    TakeAll();
    std::vector<uint32_t> times;
    for (const VideoFrame& f : held) times.push_back(f.time);
    EXPECT_EQ(times, (std::vector<uint32_t>{0, 40, 80}));
    EXPECT_EQ(codec->FramesOut(), 3);
}

// A seek drops what was decoded before it, in an ended session as in the current one.
TEST_F(H264SoftwareAdapterTest, ASeekDropsThePicturesOfAnEndedSession) {
    ASSERT_TRUE(codec->Decode(Config(), false));
    ASSERT_TRUE(codec->Decode(Sample(0), false));
    ASSERT_TRUE(codec->Decode(Config(31), false));
    ASSERT_TRUE(codec->Decode(Sample(80), false));
    ASSERT_TRUE(codec->Seek(10000));
    // Nothing was taken before the seek, so both waiting pictures, at 0 and at 80, must be gone
    // from the count.
    EXPECT_EQ(codec->FramesOut(), 0);
    ASSERT_TRUE(codec->Decode(Sample(10000), false));
    TakeAll();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].time, 10000u);
}

TEST_F(H264SoftwareAdapterTest, InterFramesBeforeTheFirstKeyFrameAreDropped) {
    ASSERT_TRUE(codec->Decode(Config(), false));
    // The sample is accepted, not refused: Decode returns true and takes the payload, but no
    // picture comes of it.
    ASSERT_TRUE(codec->Decode(Sample(0, false), false));
    TakeAll();
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(codec->WaitingForKey());
    ASSERT_TRUE(codec->Decode(Sample(40), false));
    TakeAll();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].time, 40u);
}

TEST_F(H264SoftwareAdapterTest, TheSettingsPayloadSetsTheInBandSettings) {
    // Packet type 3 with a single byte of settings. The value 0x35 must come out as the four
    // fields checked below, and no sequence header is needed first.
    TagPayload* settings = new TagPayload({0x17, 3, 0, 0, 0, 0x35}, 0, 1);
    ASSERT_TRUE(codec->Decode(settings, false));
    EXPECT_EQ(codec->threadSetting, 4);
    EXPECT_EQ(codec->immediateSetting, 1);
    EXPECT_EQ(codec->filterSetting, 0);
    EXPECT_EQ(codec->noGpuSetting, 1);
}

TEST_F(H264SoftwareAdapterTest, PicturesBeforeASeekTargetAreNotHandedOut) {
    ASSERT_TRUE(codec->Decode(Config(), false));
    ASSERT_TRUE(codec->Decode(Sample(0), false));
    TakeAll();
    ASSERT_TRUE(codec->Seek(10000));
    // The key frame at 9960 lies before the target, but the inter frames after it depend on it, so
    // it is decoded and not shown.
    for (uint32_t t : {9960u, 10000u, 10040u}) ASSERT_TRUE(codec->Decode(Sample(t, t == 9960), false));
    TakeAll();
    // The picture at 0, taken before the seek, is still held; with those at 10000 and 10040 that
    // makes three.
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[1].time, 10000u);
    EXPECT_EQ(held[2].time, 10040u);
}

// The "H264" category hears of the decoder's profile, the mode it decodes in, its picture-buffer
// size, every unit sent and picture got (debug level 4), a seek and an end of sequence.
std::vector<std::string> gH264Lines;
// Accepts every level and stores each line as its level, a space and the text, as in "1 Flush
// After Seek". The lambdas capture nothing, so the lines go to a global.
const MediaLogWriter kTestH264Log{
    [](int32_t) { return true; },
    [](int32_t level, const char* text) { gH264Lines.push_back(std::to_string(level) + " " + text); }, nullptr};

TEST_F(H264SoftwareAdapterTest, TheCodecsStepsAreLogged) {
    InstallMediaLog(MediaLogCategory::kH264, &kTestH264Log);
    gH264Lines.clear();
    ASSERT_TRUE(codec->Decode(Config(), false));
    ASSERT_TRUE(codec->Decode(Sample(40), false));
    TakeAll();
    codec->Seek(0);
    // Packet type 2 with no data after the header is the end of the sequence.
    ASSERT_TRUE(codec->Decode(new TagPayload({0x17, 2, 0, 0, 0}, 80, 1), false));
    // Taken out before the checks, so the codec's release in TearDown adds no lines.
    InstallMediaLog(MediaLogCategory::kH264, nullptr);
    std::string all;
    for (const std::string& l : gH264Lines) all += l + "\n";
    size_t at = 0;
    for (const char* line : {"1 H264 Decoder profile: 66\n", "1 Changing DPBSize to 4", "4 Sending 3 bytes for time 40",
                             "4 Got picture for time 40", "1 Flush After Seek", "1 Received an EOS"}) {
        // Each search starts just past the beginning of the last match, so the lines must come in
        // this order, with others allowed in between. A missing line leaves the position alone,
        // and the rest are still checked.
        const size_t found = all.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order in\n" << all;
        if (found != std::string::npos) at = found + 1;
    }
}

}  // namespace
}  // namespace h264adaptertest
