// Sorenson Spark streams that ffmpeg's flv encoder makes, through the video pipeline's software
// Sorenson codec: every frame equal to the decoder's own output and within 50 dB of ffmpeg's
// decode, a change of picture size shown in the same call, the codec's seek rule, and its
// decoders' shared code trees given up when the heap aborts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/KestrelString.h"
#include "core/testing/ScratchFolder.h"
#include "gc/tests/GCHeapTestAccess.h"
#include "kestrel/media/MediaCounter.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/sorenson/SorensonVlc.h"
#include "kestrel/media/tests/PipelinePlay.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/SorensonSWAdapter.h"
#include "kestrel/media/video/VideoPipeline.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

namespace sorensonpipelinetest {
namespace {

using namespace KestrelVideo;
using videotest::FlvTag;
using videotest::YuvFrame;

// The body goes in whole, its first byte (frame type and codec) included, unlike the bare pictures
// given to the decoder in DecodeDirectly. The payload is a plain pointer: once Decode has taken it
// the tests leave it alone, and after a refusal the caller still holds it.
Payload* Video(const std::vector<uint8_t>& body, uint32_t time) {
    return new BytesPayload(Payload::kVideo, body, time);
}

// Reads the frame's CPU buffer, which must not be null, so it has to run before ReleaseVideoFrame.
// The size is the buffer's own, not the frame's display size.
YuvFrame Take(const VideoFrame& f) {
    const YUVFrameBuffer* b = f.cpuBuffer;
    return videotest::CopyPlanes(b->planes.Y, b->planes.strideY, b->planes.U, b->planes.V, b->planes.strideU,
                                 static_cast<int>(b->width), static_cast<int>(b->height));
}

// Gives an empty list when ffmpeg fails, so each caller asserts the count before it indexes. The
// file's path is handed out only on success, for the test that also has ffmpeg decode it.
std::vector<FlvTag> Make(const kestrel::testing::ScratchFolder& dir, const std::string& name, int w, int h, int n,
                         const std::string& options, std::string* file = nullptr) {
    const std::string flv = dir / (name + ".flv");
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                          std::to_string(h) + ":rate=25 -frames:v " + std::to_string(n) + " -c:v flv " + options +
                          " '" + flv + "'"))
        return {};
    if (file) *file = flv;
    std::vector<FlvTag> video;
    // Type 9 is FLV's video tag. Dropping the others, such as the metadata tag, leaves one tag a
    // picture, so tag i is picture i.
    for (FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv)))
        if (t.type == 9) video.push_back(std::move(t));
    return video;
}

// Our decoder on the same frames, directly.
std::vector<YuvFrame> DecodeDirectly(const std::vector<FlvTag>& tags) {
    // The table is held from before the first decoder opens until after the last one closes. The
    // release below therefore has to stay behind SorensonDecoderClose.
    codecs::SorensonDequantTableAcquire();
    std::vector<YuvFrame> out;
    // The size is only a first guess: a stream of 96 x 64 gets result 30 on its first frame and a
    // new decoder below.
    codecs::SorensonDecoderHandle* h = codecs::SorensonDecoderOpen(320, 240);
    for (const FlvTag& t : tags) {
        // The first byte belongs to the FLV tag and the decoder wants the picture alone. An empty
        // body would make size() - 1 wrap round to a huge length.
        int32_t result = codecs::SorensonDecoderDecode(h, t.body.data() + 1, uint32_t(t.body.size() - 1), nullptr);
        // Result 30 is taken as a picture of another size than the decoder was opened for. The
        // header is probed for the real size, and the same frame is decoded again in a new
        // decoder, since the first attempt gave no picture. The new decoder holds no earlier
        // picture, so a change of size has to come with a key frame.
        if (result == 30) {
            uint32_t w = 0, hh = 0;
            codecs::SorensonDecoderProbe(h, t.body.data() + 1, uint32_t(t.body.size() - 1), nullptr, &w, &hh);
            codecs::SorensonDecoderClose(h);
            h = codecs::SorensonDecoderOpen(int32_t(w), int32_t(hh));
            result = codecs::SorensonDecoderDecode(h, t.body.data() + 1, uint32_t(t.body.size() - 1), nullptr);
        }
        // A frame that fails leaves no entry, so the result can be shorter than the tags and its
        // indexes would then shift.
        if (result != 0) continue;
        codecs::PlaneSet planes{};
        int32_t ls = 0, cs = 0, as = 0;
        codecs::SorensonDecoderGetPlanes(h, &planes, &ls, &cs, &as);
        // The size is read from the handle's current picture, so it stays right after the decoder
        // was replaced in the middle of the list.
        out.push_back(videotest::CopyPlanes(planes.Y, ls, planes.U, planes.V, cs, h->picture.width, h->picture.height));
    }
    codecs::SorensonDecoderClose(h);
    codecs::SorensonDequantTableRelease();
    return out;
}

// Collects copies of the frames the pipeline shows. A time is noted before the buffer is looked
// at, so times and pictures line up only while every frame has a CPU buffer; one without is
// answered with false.
std::vector<YuvFrame> Play(VideoPipeline* pipeline, const std::vector<FlvTag>& tags, size_t expected,
                           std::vector<uint32_t>* times = nullptr) {
    std::vector<YuvFrame> got;
    videotest::PlayThroughPipeline(pipeline, tags, expected, [&](const VideoFrame& f) {
        if (times) times->push_back(f.time);
        if (!f.cpuBuffer) return false;
        got.push_back(Take(f));
        return true;
    });
    return got;
}

TEST(SorensonPipeline, FramesEqualTheDecodersOwnAndFfmpegs) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    std::string flv;
    // With a key frame at least every 10 pictures, the rounding differences from ffmpeg add up
    // over 9 inter pictures at most, which keeps the 50 dB bound below within reach.
    const std::vector<FlvTag> tags = Make(dir, "spark", 176, 144, 30, "-q:v 5 -g 10", &flv);
    ASSERT_EQ(30u, tags.size());
    const std::vector<YuvFrame> direct = DecodeDirectly(tags);
    const std::vector<YuvFrame> ffmpeg = videotest::FfmpegDecode(flv, dir / "ref.yuv", 176, 144);
    ASSERT_EQ(30u, ffmpeg.size());
    PlainVideoHost host;
    // Ended by Release() at the bottom, not by delete. The host is declared first because it has
    // to outlive the pipeline, and its buffer count is read after the release.
    auto* pipeline = new VideoPipeline(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecSorenson, &host);
    OutputFormat out{};
    ASSERT_TRUE(pipeline->Configure(&format, &out));
    // The row and the description pin down which codec was picked. Without them the picture
    // comparisons could pass on some other decoder.
    EXPECT_EQ(5, pipeline->CurrentRow());
    KestrelString text;
    ASSERT_TRUE(pipeline->GetDescription(text));
    EXPECT_STREQ("Software,Sorenson,Sorenson,,", text.c_str());
    std::vector<uint32_t> times;
    const std::vector<YuvFrame> got = Play(pipeline, tags, direct.size(), &times);
    ASSERT_EQ(direct.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Equal times show that frames come out in tag order, none skipped or doubled, which is
        // what allows direct[i] and ffmpeg[i] to be compared with got[i].
        EXPECT_EQ(tags[i].time, times[i]);
        EXPECT_TRUE(videotest::SamePictures(direct[i], got[i])) << "frame " << i;
        EXPECT_GE(videotest::LumaPsnr(ffmpeg[i], got[i]), 50.0) << "frame " << i;
    }
    pipeline->Release();
    // A count other than zero here would mean that a frame or the codec still held one of the
    // host's buffers.
    EXPECT_EQ(host.buffers.load(), 0);
}

TEST(SorensonPipeline, ANewPictureSizeShowsInTheSameCall) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    // Three pictures with -g 3 make one group that starts with a key frame, so the larger stream
    // can be decoded from its first picture without the smaller one's.
    std::vector<FlvTag> tags = Make(dir, "small", 320, 240, 3, "-g 3");
    const std::vector<FlvTag> large = Make(dir, "large", 640, 480, 3, "-g 3");
    ASSERT_EQ(3u, tags.size());
    ASSERT_EQ(3u, large.size());
    for (FlvTag t : large) {
        // At 25 pictures a second the small stream has the times 0, 40 and 80, so a shift of 120
        // moves the large one to 120, 160 and 200 and the times keep rising.
        t.time += 120;
        tags.push_back(std::move(t));
    }
    PlainVideoHost host;
    // The codec is driven without the pipeline, so that each Decode is followed by exactly one
    // GetVideoFrame. A size change that needed a second call would fail at time 120.
    VideoCodec* codec = CreateSorensonAdapter(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecSorenson, &host);
    OutputFormat out{};
    ASSERT_TRUE(codec->Configure(&format, &out));
    std::vector<uint32_t> widths;
    for (const FlvTag& t : tags) {
        ASSERT_TRUE(codec->Decode(Video(t.body, t.time), false));
        VideoFrame f{};
        ASSERT_TRUE(codec->GetVideoFrame(kNextFrame, f, false)) << t.time;
        widths.push_back(f.displayWidth);
        codec->ReleaseVideoFrame(f);
    }
    EXPECT_EQ((std::vector<uint32_t>{320, 320, 320, 640, 640, 640}), widths);
    codec->Release();
    EXPECT_EQ(host.buffers.load(), 0);
}

// Only the heap's out-of-memory abort frees the trees, whatever the decoders open; the codec's
// next picture builds them again and is decoded as it would have been.
TEST(SorensonPipeline, TheHeapsAbortFreesTheCodeTreesAndTheNextPictureBuildsThem) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::vector<FlvTag> tags = Make(dir, "abort", 96, 64, 3, "-g 3");
    ASSERT_EQ(3u, tags.size());
    // This run opens and closes its own decoders before the codec exists, so the tree checks below
    // concern the codec's trees only.
    const std::vector<YuvFrame> direct = DecodeDirectly(tags);
    ASSERT_EQ(3u, direct.size());
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    ASSERT_NE(heap, nullptr);
    PlainVideoHost host;
    VideoCodec* codec = CreateSorensonAdapter(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecSorenson, &host);
    OutputFormat out{};
    ASSERT_TRUE(codec->Configure(&format, &out));
    // An ASSERT in here leaves only the lambda, not the test. The picture is compared before the
    // frame goes back to the codec.
    auto decode = [&](size_t i) {
        ASSERT_TRUE(codec->Decode(Video(tags[i].body, tags[i].time), false)) << i;
        VideoFrame f{};
        ASSERT_TRUE(codec->GetVideoFrame(kNextFrame, f, false)) << i;
        EXPECT_TRUE(videotest::SamePictures(direct[i], Take(f))) << "frame " << i;
        codec->ReleaseVideoFrame(f);
    };
    // Builds the trees; otherwise the first two cases would find them missing for the wrong
    // reason.
    decode(0);
    const struct {
        corvex::MemoryStatus status;
        bool freed;
    } cases[] = {{corvex::kMemorySoftLimit, false}, {corvex::kMemoryFreeRequest, false}, {corvex::kMemoryAbort, true}};
    // The order of the cases matters: the abort comes last because nothing rebuilds the trees
    // between cases. Each case looks at the tree before the heap is set back to normal.
    for (const auto& c : cases) {
        corvex::GCHeapTestAccess::notifyStatus(heap, c.status);
        const bool freed = codecs::SorensonDecodeTree(codecs::kVlcTcoef) == nullptr;
        corvex::GCHeapTestAccess::notifyStatus(heap, corvex::kMemoryNormal);
        EXPECT_EQ(freed, c.freed) << c.status;
    }
    // With -g 3 pictures 1 and 2 can refer back to picture 0, so a match also shows that the abort
    // left the codec's reference picture intact.
    decode(1);
    EXPECT_NE(codecs::SorensonDecodeTree(codecs::kVlcTcoef), nullptr);
    decode(2);
    codec->Release();
    // The rebuilt trees were the codec's alone, and its callback went with it.
    EXPECT_EQ(codecs::SorensonDecodeTree(codecs::kVlcTcoef), nullptr);
    // The codec is gone by now; a callback it had left registered would be run by this abort on a
    // released object. The heap is then put back to normal for the tests that follow.
    corvex::GCHeapTestAccess::notifyStatus(heap, corvex::kMemoryAbort);
    corvex::GCHeapTestAccess::notifyStatus(heap, corvex::kMemoryNormal);
    EXPECT_EQ(host.buffers.load(), 0);
}

TEST(SorensonPipeline, AfterASeekEarlierFramesAreDecodedButNotShown) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::vector<FlvTag> tags = Make(dir, "seek", 96, 64, 3, "");
    ASSERT_EQ(3u, tags.size());
    PlainVideoHost host;
    VideoCodec* codec = CreateSorensonAdapter(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecSorenson, &host);
    OutputFormat out{};
    ASSERT_TRUE(codec->Configure(&format, &out));
    // The target is set before the first payload. 4960 lies one picture before it and is held
    // back, while 5000 is equal to it and is already shown.
    codec->Seek(5000);
    VideoFrame f{};
    ASSERT_TRUE(codec->Decode(Video(tags[0].body, 4960), false));
    // The picture is hidden but was still decoded: tags[1] may be coded as differences from it.
    // The failed call also uses the payload up, for the next Decode is accepted.
    EXPECT_FALSE(codec->GetVideoFrame(kNextFrame, f, false));
    ASSERT_TRUE(codec->Decode(Video(tags[1].body, 5000), false));
    // A second payload waits while a frame is pending.
    Payload* waiting = Video(tags[2].body, 5040);
    // The refusal leaves the payload with the caller, and the same pointer is offered again once
    // GetVideoFrame has made room. Deleting it here would break the second Decode.
    EXPECT_FALSE(codec->Decode(waiting, false));
    ASSERT_TRUE(codec->GetVideoFrame(kNextFrame, f, false));
    EXPECT_EQ(5000u, f.time);
    codec->ReleaseVideoFrame(f);
    EXPECT_TRUE(codec->Decode(waiting, false));
    ASSERT_TRUE(codec->GetVideoFrame(kNextFrame, f, false));
    codec->ReleaseVideoFrame(f);
    codec->Release();
    EXPECT_EQ(host.buffers.load(), 0);
}

// The codec's creation, each picture's size and a failed picture with its code reach the "VP6"
// category, the one all of the pipeline's software codecs write to.
std::vector<std::pair<int32_t, std::string>> gCodecLines;
// The three functions are, in order, the level filter, the line writer and the error writer. They
// capture nothing, so the lines go to a global. An error's code is stored where a level would be,
// and the "error: " prefix tells the two apart.
const MediaLogWriter kTestCodecLog{
    [](int32_t level) { return level <= 2; },
    [](int32_t level, const char* text) { gCodecLines.emplace_back(level, text); },
    [](int32_t code, const char* text) { gCodecLines.emplace_back(code, std::string("error: ") + text); }};

TEST(SorensonPipeline, TheCodecLogsItsPicturesAndFailures) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::vector<FlvTag> tags = Make(dir, "log", 96, 64, 1, "");
    ASSERT_EQ(1u, tags.size());
    // Installed before the codec is created, since its creation is the first line expected.
    InstallMediaLog(MediaLogCategory::kVP6, &kTestCodecLog);
    gCodecLines.clear();
    PlainVideoHost host;
    VideoCodec* codec = CreateSorensonAdapter(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecSorenson, &host);
    OutputFormat out{};
    ASSERT_TRUE(codec->Configure(&format, &out));
    ASSERT_TRUE(codec->Decode(Video(tags[0].body, 0), false));
    VideoFrame f{};
    ASSERT_TRUE(codec->GetVideoFrame(kNextFrame, f, false));
    codec->ReleaseVideoFrame(f);
    // The header reads; the macroblocks are cut off.
    const std::vector<uint8_t> cut(tags[0].body.begin(), tags[0].body.begin() + 13);
    // Decode only takes the payload, so even a cut one is accepted; the failure shows in
    // GetVideoFrame and in the log.
    ASSERT_TRUE(codec->Decode(Video(cut, 40), false));
    EXPECT_FALSE(codec->GetVideoFrame(kNextFrame, f, false));
    codec->Release();
    // The writer is removed so that later tests add nothing to the global list.
    InstallMediaLog(MediaLogCategory::kVP6, nullptr);
    // The first picture is decoded twice: by the decoder opened at 320 x 240, then by one of
    // its own size.
    const std::vector<std::pair<int32_t, std::string>> expected{{1, "Created a sorenson decoder"},
                                                                {2, "Decoding a frame 96 by 64"},
                                                                {2, "Decoding a frame 96 by 64"},
                                                                {2, "Decoding a frame 96 by 64"}};
    // One line for the creation, two for the first picture, one for the cut picture, whose header
    // still gives its size, and one for the failure. The fifth is checked apart because its code
    // only has to differ from zero.
    ASSERT_EQ(5u, gCodecLines.size());
    const std::vector<std::pair<int32_t, std::string>> first(gCodecLines.begin(), gCodecLines.begin() + 4);
    EXPECT_EQ(expected, first);
    EXPECT_NE(0, gCodecLines[4].first);
    EXPECT_EQ("error: Failed to decode a frame", gCodecLines[4].second);
    EXPECT_EQ(host.buffers.load(), 0);
}

// Every call of the codec's picture routine is timed by the profiler's counter of its name, the
// refused ones and the second call of a picture size change among them, each entered once and
// left once, all under one counter id.
struct CounterCalls {
    std::string name;
    int32_t entered = 0, left = 0;
    // Takes an entry on entering and another on leaving, so five calls leave ten.
    std::vector<int32_t> ids;
};
CounterCalls gCounted;
// The first function hands out the counter's id. Being a fixed 77, it makes any other id passed to
// the enter or leave function stand out in the final comparison.
const MediaCounterHooks kTestCounters{[] { return int32_t(77); },
                                      [](int32_t id, const char* name) {
                                          gCounted.name = name;
                                          gCounted.ids.push_back(id);
                                          ++gCounted.entered;
                                      },
                                      [](int32_t id) {
                                          gCounted.ids.push_back(id);
                                          ++gCounted.left;
                                      }};

TEST(SorensonPipeline, EveryPictureIsTimedByTheProfiler) {
    kestrel::testing::ScratchFolder dir;
    ASSERT_TRUE(dir.made());
    const std::vector<FlvTag> tags = Make(dir, "timed", 96, 64, 1, "");
    ASSERT_EQ(1u, tags.size());
    PlainVideoHost host;
    VideoCodec* codec = CreateSorensonAdapter(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecSorenson, &host);
    OutputFormat out{};
    ASSERT_TRUE(codec->Configure(&format, &out));
    // Hooks go in just before the first decode and the tallies are cleared, so only the cases
    // below are counted.
    InstallMediaCounters(&kTestCounters);
    gCounted = {};
    const struct {
        std::vector<uint8_t> body;
        bool shown;
        int32_t calls;  // a new picture size decodes the payload again
    } cases[] = {
        {tags[0].body, true, 2},
        {tags[0].body, true, 1},
        {{0x02, 0x00, 0x00}, false, 1},  // frame type 0
        {std::vector<uint8_t>(tags[0].body.begin(), tags[0].body.begin() + 13), false, 1},
    };
    // A running total, since the tallies are not cleared between cases: 2, 3, 4 and then 5. The
    // second case needs one call because the decoder already has the picture's size.
    int32_t calls = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(codec->Decode(Video(c.body, 0), false));
        VideoFrame f{};
        EXPECT_EQ(codec->GetVideoFrame(kNextFrame, f, false), c.shown);
        // Only a call that succeeded handed out a frame to give back.
        if (c.shown) codec->ReleaseVideoFrame(f);
        calls += c.calls;
        EXPECT_EQ(gCounted.entered, calls);
        EXPECT_EQ(gCounted.left, calls);
    }
    InstallMediaCounters(nullptr);
    codec->Release();
    // The counter carries the routine's full signature, so renaming the class, the method or a
    // parameter type means changing this text as well.
    EXPECT_EQ(gCounted.name,
              "virtual bool KestrelVideo::SorensonSWAdapter::DecompressVideo(KestrelVideo::Payload *, "
              "KestrelVideo::VideoFrame &)");
    EXPECT_EQ(gCounted.ids, std::vector<int32_t>(size_t(calls) * 2, 77));
    EXPECT_EQ(host.buffers.load(), 0);
}

}  // namespace
}  // namespace sorensonpipelinetest
