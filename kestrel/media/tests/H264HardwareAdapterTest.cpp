// The H.264 hardware adapter over a slice decoder of the test's own, on a stream that x264 makes
// (through ffmpeg): what reaches the decoder for each answer to the configuration (the record
// whole, or its parameter sets as Annex B units), the hardware failure reported once when the
// decoder refuses, the end of a sequence kept from the decoder, and no frame before a
// configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/H264HardwareAdapter.h"
#include "kestrel/media/video/H264SliceDecoder.h"
#include "kestrel/media/video/H264Utils.h"

namespace h264hardwaretest {
namespace {

using namespace KestrelVideo;

// Records what it is given; answers the configuration as told.
class RecordingSlices : public H264SliceDecoder {
public:
    // The tests use three answers for the configuration: 1 takes the record whole, 0 asks for the
    // parameter sets as data, and -1 refuses. With endFrameAnswer false, EndFrame fails for every
    // frame.
    explicit RecordingSlices(int32_t configAnswer, bool endFrameAnswer = true)
        : configAnswer_(configAnswer), endFrameAnswer_(endFrameAnswer) {}
    bool BeginFrame(int32_t, uint32_t) override {
        ++frames;
        return true;
    }
    // Only kData bytes are kept, joined over all frames and never cleared. For any other phase
    // just the marker is noted, in order, and the data pointer is not read.
    bool SubmitData(int32_t, const uint8_t* data, int32_t length, int32_t phase) override {
        if (phase == kData) {
            annexB.insert(annexB.end(), data, data + length);
        } else {
            phases.push_back(phase);
        }
        return true;
    }
    int32_t SubmitConfig(const uint8_t* record, int32_t length) override {
        ++configs;
        // The first byte of an AVC configuration record is its version, 1. An empty record leaves
        // configVersion at -1, so a test can tell it from a real one.
        if (length > 0) configVersion = record[0];
        return configAnswer_;
    }
    bool EndFrame() override { return endFrameAnswer_; }
    bool GetVideoFrame(TimeStamp, VideoFrame&, VideoHost*, bool) override { return false; }
    void ReleaseVideoFrame(VideoFrame&) override {}
    bool Seek(uint32_t) override { return true; }
    bool Stop(bool) override { return true; }
    void EndOfStream(CodecEvents*, uint32_t) override {}
    void SetEvents(CodecEvents* e) override { events = e; }
    bool GetDescription(KestrelString&) override { return false; }
    void Accept(Payload*) override {}
    bool Commit() override { return true; }

    // The type of each unit after a start code in the Annex B data given.
    std::vector<int> UnitTypes() const {
        std::vector<int> types;
        // A four-byte start code (0 0 0 1) matches once, at its last three bytes. The low five
        // bits of the next byte are the unit type: 0x67 & 0x1F = 7, an SPS. Adding 3 to i, not
        // subtracting it from the size, keeps an empty buffer from wrapping round; a start code
        // with nothing after it is not counted.
        for (size_t i = 0; i + 3 < annexB.size(); ++i)
            if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) types.push_back(annexB[i + 3] & 0x1F);
        return types;
    }

    int frames = 0, configs = 0, configVersion = -1;
    std::vector<uint8_t> annexB;
    std::vector<int> phases;
    CodecEvents* events = nullptr;

private:
    int32_t configAnswer_;
    bool endFrameAnswer_;
};

// Hands its slice decoder to the first caller that asks for H.264 and then holds null, so a second
// request gets none. It never deletes the decoder, given out or not.
class SliceHost : public PlainVideoHost {
public:
    explicit SliceHost(RecordingSlices* s) : slices(s) {}
    void* CreateHardwareDecoder(uint32_t codec, OutputFormat*) override {
        return codec == kCodecH264 ? std::exchange(slices, nullptr) : nullptr;
    }
    RecordingSlices* slices;
};

// Hardware decoders take pictures from 192 x 160 up.
std::vector<videotest::FlvTag> X264Tags(const kestrel::testing::ScratchFolder& dir,
                                        const std::string& size = "320x240") {
    // The size is part of the name, so the 128x96 stream of one test does not overwrite the
    // 320x240 one that SetUp made in the same folder.
    const std::string flv = dir / ("avc" + size + ".flv");
    // A failed ffmpeg run gives an empty list, which the callers' checks on the tag count turn
    // into a test failure.
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                          ":rate=25 -frames:v 4 -c:v libx264 -profile:v main -pix_fmt yuv420p '" + flv + "'"))
        return {};
    std::vector<videotest::FlvTag> video;
    // FLV tag type 9 is video; the file's script data is left out, so the first tag kept is the
    // sequence header.
    for (videotest::FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv)))
        if (t.type == 9) video.push_back(std::move(t));
    return video;
}

// The 5 matches the AVC video header in FLV: one byte for frame type and codec, one for packet
// type, three for composition time. When Decode returns true the payload belongs to the codec;
// when it returns false the caller still has to release it.
Payload* Avc(const videotest::FlvTag& t) { return new BytesPayload(Payload::kVideo, t.body, t.time, 5); }

// Ties one adapter to its recorder, host and events. The format points at the host and events
// members, so an Adapter must stay where it was built. Configure is left to each test.
struct Adapter {
    explicit Adapter(RecordingSlices* s) : recorder(s), host(s) {
        format = FrameQueueFormat(kCodecH264, &host);
        format.events = &events;
    }
    // Runs before the members are destroyed, so the host and events still exist while the codec
    // shuts down.
    ~Adapter() { codec->Release(); }
    // Kept for reading only: the host gives its own pointer away, and the tests still need to see
    // what was recorded.
    RecordingSlices* recorder;
    SliceHost host;
    RecordingEvents events;
    StreamFormat format{};
    VideoCodec* codec = CreateH264HardwareAdapter(nullptr);
};

class H264HardwareAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        tags_ = X264Tags(dir_);
        // The sequence header, four frames, the end of the sequence.
        ASSERT_EQ(6u, tags_.size());
        // The second byte of the body is the AVC packet type: 0 for the sequence header, 1 for
        // pictures, 2 for the end of the sequence. The tests below index tags_ on the strength of
        // this order.
        ASSERT_EQ(0, tags_[0].body[1]);
        ASSERT_EQ(2, tags_.back().body[1]);
    }
    kestrel::testing::ScratchFolder dir_;
    std::vector<videotest::FlvTag> tags_;
};

TEST_F(H264HardwareAdapterTest, ARecordTakenWholeSendsNoParameterSetAsData) {
    Adapter a(new RecordingSlices(1));
    OutputFormat out{};
    ASSERT_TRUE(a.codec->Configure(&a.format, &out));
    EXPECT_EQ(kOutputHardware, out.outputMode);
    EXPECT_EQ(&a.events, a.recorder->events);
    EXPECT_TRUE(a.recorder->firstFrame);
    VideoFrame f{};
    EXPECT_FALSE(a.codec->GetVideoFrame(kNextFrame, f, false)) << "nothing before a configuration";
    // All six tags must be accepted, the end of the sequence included, although that one starts no
    // frame.
    for (const auto& t : tags_) EXPECT_TRUE(a.codec->Decode(Avc(t), false)) << t.time;
    EXPECT_EQ(1, a.recorder->configs);
    EXPECT_EQ(1, a.recorder->configVersion);
    // Types 7 and 8 are SPS and PPS. The record already carried them, so they must not come a
    // second time as data.
    for (int type : a.recorder->UnitTypes()) EXPECT_TRUE(type != 7 && type != 8) << "parameter set " << type;
    // One frame for the header and one per picture; the end of the sequence reaches no frame.
    EXPECT_EQ(5, a.recorder->frames);
    EXPECT_EQ(0, a.events.errors.load());
}

TEST_F(H264HardwareAdapterTest, ParameterSetsGoAsOneUnitWhenTheDecoderAsks) {
    Adapter a(new RecordingSlices(0));
    OutputFormat out{};
    ASSERT_TRUE(a.codec->Configure(&a.format, &out));
    Payload* header = Avc(tags_[0]);
    if (!a.codec->Decode(header, false)) {
        header->Release();
        // FAIL returns from the test at once, so the refused header has to be released before it.
        FAIL() << "the sequence header was refused";
    }
    std::vector<int> types = a.recorder->UnitTypes();
    ASSERT_EQ(2u, types.size());
    EXPECT_EQ(7, types[0]);  // SPS
    EXPECT_EQ(8, types[1]);  // PPS
    // A single open and close pair for two parameter sets shows that both travelled inside one
    // unit.
    EXPECT_EQ((std::vector<int>{H264SliceDecoder::kOpenUnit, H264SliceDecoder::kCloseUnit}), a.recorder->phases);
    ASSERT_TRUE(a.codec->Decode(Avc(tags_[1]), false));
    types = a.recorder->UnitTypes();
    // The recorder's data still begins with the SPS and PPS checked above, so the search skips
    // those two. Type 5 is the slice of an IDR picture.
    EXPECT_NE(types.end(), std::find(types.begin() + 2, types.end(), 5)) << "the key frame's slice";
}

TEST_F(H264HardwareAdapterTest, PayloadsWithoutAPacketTypeAreTakenAndNeverReachTheDecoder) {
    Adapter a(new RecordingSlices(1));
    OutputFormat out{};
    ASSERT_TRUE(a.codec->Configure(&a.format, &out));
    ASSERT_TRUE(a.codec->Decode(Avc(tags_[0]), false));
    // An empty body, and one whose only byte, 0x17, says key frame and AVC but has no packet type
    // after it.
    const std::vector<std::vector<uint8_t>> bodies = {{}, {0x17}};
    for (const std::vector<uint8_t>& body : bodies) {
        Payload* p = new BytesPayload(Payload::kVideo, body, 40, 1);
        if (!a.codec->Decode(p, false)) {
            p->Release();
            ADD_FAILURE() << body.size() << " bytes refused: the stream would wait on it for ever";
        }
    }
    // The one frame is the sequence header's; neither short body may begin another.
    EXPECT_EQ(1, a.recorder->frames);
    EXPECT_EQ(0, a.events.errors.load());
    EXPECT_TRUE(a.codec->Decode(Avc(tags_[1]), false)) << "the stream goes on";
}

TEST_F(H264HardwareAdapterTest, ARefusedConfigurationIsReportedOnceAndStopsTheAdapter) {
    // The recorder refuses the configuration, so the hardware has failed before any picture is
    // sent.
    Adapter a(new RecordingSlices(-1));
    OutputFormat out{};
    ASSERT_TRUE(a.codec->Configure(&a.format, &out));
    Payload* header = Avc(tags_[0]);
    EXPECT_FALSE(a.codec->Decode(header, false));
    EXPECT_EQ(1, a.events.errors.load());
    Payload* frame = Avc(tags_[1]);
    EXPECT_FALSE(a.codec->Decode(frame, false)) << "the payloads stay with the pipeline";
    // The count is still 1: the second refusal is silent, because the failure was already reported
    // with the header.
    EXPECT_EQ(1, a.events.errors.load());
    header->Release();
    frame->Release();
}

TEST_F(H264HardwareAdapterTest, AFrameTheDecoderCannotEndFailsTheHardware) {
    Adapter a(new RecordingSlices(1, false));
    OutputFormat out{};
    ASSERT_TRUE(a.codec->Configure(&a.format, &out));
    // EndFrame answers false from the start, yet the header is expected to be taken; the failure
    // has to show on the first picture.
    ASSERT_TRUE(a.codec->Decode(Avc(tags_[0]), false));
    Payload* frame = Avc(tags_[1]);
    EXPECT_FALSE(a.codec->Decode(frame, false));
    EXPECT_EQ(1, a.events.errors.load());
    frame->Release();
}

TEST_F(H264HardwareAdapterTest, APictureTooSmallForTheHardwareFallsBackOnce) {
    const std::vector<videotest::FlvTag> small = X264Tags(dir_, "128x96");
    ASSERT_FALSE(small.empty());
    // The answer 0 is not a refusal, so the failure expected here comes from the picture's size
    // and not from the recorder.
    Adapter a(new RecordingSlices(0));
    OutputFormat out{};
    ASSERT_TRUE(a.codec->Configure(&a.format, &out));
    Payload* header = Avc(small[0]);
    EXPECT_FALSE(a.codec->Decode(header, false));
    EXPECT_EQ(1, a.events.errors.load());
    header->Release();
}

TEST(H264HardwareAdapter, AHostWithoutASliceDecoderFailsTheConfiguration) {
    PlainVideoHost host;
    VideoCodec* codec = CreateH264HardwareAdapter(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecH264, &host);
    OutputFormat out{};
    EXPECT_FALSE(codec->Configure(&format, &out));
    // A codec whose configuration failed still has to be released by its creator.
    codec->Release();
}

}  // namespace
}  // namespace h264hardwaretest
