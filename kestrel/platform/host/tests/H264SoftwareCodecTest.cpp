// H.264 streams made by x264 (through ffmpeg) in FLV files, played through the video pipeline
// with the software H.264 codec on libavcodec: every frame, in presentation order, against
// ffmpeg's own decode of the same file; a seek lands on a key frame and shows nothing before
// its time; damaged samples never break the codec.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/KestrelString.h"
#include "gc/GCHeap.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/media/mp4/MP4FileReader.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/tests/TestVideoPlanes.h"
#include "kestrel/media/video/H264VDAAdapterQMX.h"
#include "kestrel/media/video/VDAVideoCodec.h"
#include "kestrel/media/video/VideoCodecTable.h"
#include "kestrel/media/video/VideoPipeline.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"
#include "kestrel/platform/host/AvcodecH264Decoder.h"
#include "kestrel/platform/host/AvcodecVDADecoder.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"

// Has ffmpeg encode its moving test picture, splits the resulting file into FLV video tag bodies
// and feeds those to a VideoPipeline, to the software codec alone or to the media engine's
// adapter. The usual path is Make, then VideoTags or Mp4VideoTags, then Play, then
// ExpectSameFrames against the pictures from Reference. The base fixture owns the stream's host, a
// scratch folder and, when the process has none, the heap; the fixtures derived from it change the
// host, the way of playing or what is looked at. Decoding goes on while tags are submitted, so a
// refused payload or sample is offered again after the finished frames have been taken and given
// back.
extern char** environ;

namespace h264codectest {
namespace {

using namespace KestrelVideo;

// Starts the program with posix_spawnp, which looks it up on the PATH and uses no shell, so paths
// and options need no quoting. `args` must hold at least the program's name. The call blocks until
// the child ends and returns its exit code, or -1 when it could not be started or waited for.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // argv wants pointers to non-const characters; they point into the strings of `args`, which
    // outlive the call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit code, so it also counts as -1 and cannot be taken for
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty vector. VideoTags turns that into no tags, so the
// trouble shows up in the callers as missing frames.
std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A video payload that owns its bytes: `data` points into the object's own vector, so `bytes` must
// not be resized or replaced once the payload is built.
class TagPayload : public Payload {
public:
    TagPayload(std::vector<uint8_t> body, uint32_t t) : bytes(std::move(body)) {
        type = kVideo;
        time = t;
        data = bytes.data();
        length = static_cast<uint32_t>(bytes.size());
        // The high four bits of the first byte are the frame type: 0x17 gives 1, a key frame, and
        // 0x27 gives 2. An empty body has no first byte to read.
        frameType = bytes.empty() ? 0 : bytes[0] >> 4;
        // The AVC tag header that precedes the coded bytes: one byte of frame type and codec, one
        // of packet type, three of composition offset.
        headerLength = 5;
    }
    std::vector<uint8_t> bytes;
};

// One video tag without its 11-byte FLV tag header. The body still starts with the five AVC header
// bytes, and `time` is the tag's timestamp in milliseconds, before the composition offset is
// added.
struct Tag {
    std::vector<uint8_t> body;
    uint32_t time;
};

// The video tags of an FLV file.
std::vector<Tag> VideoTags(const std::vector<uint8_t>& flv) {
    std::vector<Tag> tags;
    // The file header takes 9 bytes and the size field before the first tag another 4, so the
    // first tag starts at 13. Anything shorter or without the signature gives no tags.
    if (flv.size() < 13 || std::memcmp(flv.data(), "FLV", 3) != 0) return tags;
    size_t at = 13;
    while (at + 11 <= flv.size()) {
        const uint8_t* h = flv.data() + at;
        // Sizes are 24 bits, high byte first: 00 01 2C is a body of 300 bytes.
        const size_t size = (h[1] << 16) | (h[2] << 8) | h[3];
        // The low 24 bits of the timestamp come first and its top 8 bits follow in byte 7, hence
        // the odd order: bytes 4 to 7 holding 00 01 40 00 mean 320 ms.
        const uint32_t time = static_cast<uint32_t>((h[7] << 24) | (h[4] << 16) | (h[5] << 8) | h[6]);
        // A tag whose body is cut off by the end of the file ends the walk; the tags before it are
        // kept.
        if (at + 11 + size > flv.size()) break;
        if (h[0] == 9) tags.push_back({std::vector<uint8_t>(h + 11, h + 11 + size), time});
        // Steps over the 11-byte tag header, the body and the 4-byte size field that follows each
        // tag. Tags of other types are stepped over in the same way.
        at += 11 + size + 4;
    }
    return tags;
}

// The video samples of an MP4 file as the progressive reader yields them, each made into the
// body of an FLV AVC video tag (frame type and codec, packet type, composition offset, bytes).
std::vector<Tag> Mp4VideoTags(const std::vector<uint8_t>& file) {
    std::vector<Tag> tags;
    MemoryDataStore store;
    store.Write(file.data(), static_cast<uint32_t>(file.size()));
    MP4FileReader reader;
    // A file the reader does not accept gives an empty list, which the callers' count checks
    // catch.
    if (!reader.Parse(&store, nullptr, static_cast<int64_t>(file.size()))) return tags;
    MP4SampleRecord r;
    while (reader.NextSample(&r)) {
        uint8_t packetType = 0;
        // Uses the packet types of FLV: 0 for the decoder configuration, 1 for a frame, 2 for the
        // end of the sequence. The configuration keeps the initial 0, and records of other kinds
        // are left out.
        if (r.kind == kMP4KindAvc) {
            packetType = 1;
        } else if (r.kind == kMP4KindAvcEnd) {
            packetType = 2;
        } else if (r.kind != kMP4KindAvcConfig) {
            continue;
        }
        // The offset is stored as 24 bits in two's complement, so -40 becomes 0xFFFFD8. SampleOf
        // extends the sign again when it reads the field.
        const uint32_t cts = static_cast<uint32_t>(r.compositionOffset) & 0xFFFFFF;
        std::vector<uint8_t> body = {static_cast<uint8_t>(r.frameType == kMP4FrameKey ? 0x17 : 0x27), packetType,
                                     static_cast<uint8_t>(cts >> 16), static_cast<uint8_t>(cts >> 8),
                                     static_cast<uint8_t>(cts)};
        // A record that reaches past the end of the file ends the walk, so the insert below stays
        // inside the buffer.
        if (r.offset + r.size > file.size()) break;
        body.insert(body.end(), file.begin() + static_cast<ptrdiff_t>(r.offset),
                    file.begin() + static_cast<ptrdiff_t>(r.offset + r.size));
        tags.push_back({std::move(body), static_cast<uint32_t>(r.time)});
    }
    return tags;
}

// A decoded picture as plain bytes, so that two of them compare with ==. Pictures from Reference
// keep time 0; Take and H264EngineAdapterTest::Shown fill the time in, and ExpectSameFrames checks
// the times apart from the pixels.
struct Picture {
    uint32_t time = 0;
    std::vector<uint8_t> yuv;  // Y, U, V without strides
};

// Has ffmpeg decode the file into raw 4:2:0 next to it and cuts the result into frames, which come
// in presentation order. The size must be the stream's own, since raw output carries none. When
// ffmpeg fails the list is empty.
std::vector<Picture> Reference(const std::string& flv, int w, int h) {
    const std::string raw = flv + ".yuv";
    std::vector<Picture> out;
    // Passthrough writes each decoded frame once. A constant output rate could repeat or drop
    // frames and shift the indexes used for comparing.
    if (RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", flv, "-f", "rawvideo", "-pix_fmt", "yuv420p",
                    "-fps_mode", "passthrough", raw}) != 0)
        return out;
    const std::vector<uint8_t> bytes = Read(raw);
    // Chroma planes are half the size, rounded up: 250x130 needs 32500 + 2 * 125 * 65 = 48750
    // bytes. Leftover bytes smaller than a frame are ignored.
    const size_t frame = static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    for (size_t at = 0; at + frame <= bytes.size(); at += frame)
        out.push_back({0, std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(at),
                                               bytes.begin() + static_cast<ptrdiff_t>(at + frame))});
    return out;
}

// Copies the pixels out row by row without the stride's padding, giving the layout Reference
// reads. The frame must have a `cpuBuffer`, and the copy has to be made before the frame goes back
// to the pipeline.
Picture Take(const VideoFrame& frame) {
    Picture p;
    p.time = frame.time;
    YUVFrameBuffer* b = frame.cpuBuffer;
    const YUVFrameBuffer::Planes& planes = b->planes;
    const int w = static_cast<int>(b->width), h = static_cast<int>(b->height);
    for (int r = 0; r < h; ++r)
        p.yuv.insert(p.yuv.end(), planes.Y + r * planes.strideY, planes.Y + r * planes.strideY + w);
    for (const auto& [plane, stride] : {std::pair{planes.U, planes.strideU}, std::pair{planes.V, planes.strideV}})
        for (int r = 0; r < (h + 1) / 2; ++r)
            p.yuv.insert(p.yuv.end(), plane + r * stride, plane + r * stride + (w + 1) / 2);
    return p;
}

// A stream's host that offers the hardware codec on the host's hardware decoder when told to.
class StreamHost : public PlainVideoHost {
public:
    // Null tells the pipeline that this host has no decoder for the codec; with the flag off,
    // H.264 ends up on row 2 of the codec table, as the software test checks.
    VideoCodec* CreatePlatformDecoder(uint32_t codec, uint32_t) override {
        return hardware && codec == KestrelVideo::kCodecH264 ? CreateVDAVideoCodec(true) : nullptr;
    }
    // Must be set before the pipeline is configured; H264HardwareCodecTest does so in SetUp.
    bool hardware = false;
};

// How a test stream is encoded. The name becomes both a file name in the scratch folder and a test
// name, so it has to be unique in its suite and made of letters, digits and underscores. The
// options may be any ffmpeg output options, filters and colour tags included.
struct Recipe {
    const char* name;
    int width, height;
    std::vector<std::string> x264;  // encoder options
};

// The decoders are installed and the folder made before a test body runs. Tests release their
// pipeline before they check that `host_.buffers` is back at zero, as a living pipeline may still
// hold buffers.
class H264SoftwareCodecTest : public ::testing::TestWithParam<Recipe> {
protected:
    void SetUp() override {
        // The heap is one per process: it is created only when there is none yet, and `ownHeap_`
        // records that, so TearDown never destroys a heap that was there before.
        if (!corvex::GCHeap::instance()) {
            corvex::GCHeap::enterLockAcquire();
            corvex::GCHeap::createInstance(corvex::GCHeapSettings());
            corvex::GCHeap::enterLockRelease();
            ownHeap_ = true;
        }
        InstallAvcodecH264Decoder();
        InstallAvcodecVDADecoder();
        // The process id and the fixture's address keep the folders of test processes running side
        // by side apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("h264codec-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a file that cannot be deleted does not
        // fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        if (ownHeap_) {
            EXPECT_EQ(corvex::GCHeap::destroyInstance(), 0u);
        }
    }
    // Encodes `frames` pictures at 25 frames a second, which is where the 40 ms step in the checks
    // comes from. The path is returned even when ffmpeg failed; the failure is already recorded
    // then, and reading the file gives no tags.
    std::string Make(const Recipe& r, int frames) {
        const std::string flv = (dir_ / (std::string(r.name) + ".flv")).string();
        std::vector<std::string> args = {
            "ffmpeg",
            "-nostdin",
            "-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            "testsrc2=size=" + std::to_string(r.width) + "x" + std::to_string(r.height) + ":rate=25",
            "-frames:v",
            std::to_string(frames),
            "-c:v",
            "libx264",
            "-pix_fmt",
            "yuv420p"};
        // The recipe's options must stand between the input and the output path, since ffmpeg
        // applies options to the file named after them.
        args.insert(args.end(), r.x264.begin(), r.x264.end());
        args.push_back(flv);
        EXPECT_EQ(RunProgram(args), 0);
        return flv;
    }
    // Feeds every tag and collects the frames the pipeline hands out.
    std::vector<Picture> Play(VideoPipeline* pipeline, const std::vector<Tag>& tags, size_t expected) {
        std::vector<Picture> got;
        auto drain = [&] {
            VideoFrame frame{};
            while (pipeline->GetVideoFrame(kNextFrame, frame, true)) {
                // A hardware codec's picture is made available when the frame is shown.
                if (!frame.cpuBuffer && frame.frameSource) frame.frameSource->Present(frame);
                // The pixels are copied before the release below, because the buffer belongs to
                // the pipeline again after it.
                if (frame.cpuBuffer) got.push_back(Take(frame));
                pipeline->ReleaseVideoFrame(frame);
            }
        };
        for (const Tag& t : tags) {
            auto* p = new TagPayload(t.body, t.time);
            // A refusal means there is no room at the moment. Giving back finished frames makes
            // room, so the same payload is offered again after a drain, for 4000 tries of 2 ms,
            // roughly 8 seconds. Once accepted, the payload is the pipeline's and is not touched
            // here again.
            for (int tries = 0; !pipeline->Decode(p, false); ++tries) {
                drain();
                if (tries > 4000) {
                    // A payload that was refused to the end still belongs to this function.
                    p->Release();
                    ADD_FAILURE() << "the pipeline never took the payload at " << t.time;
                    return got;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // Decoding may still be running after the last tag, so this waits for the missing frames,
        // for about 10 seconds at most. A stream that yields fewer than `expected` uses up the
        // whole wait.
        for (int i = 0; i < 5000 && got.size() < expected; ++i) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Also picks up frames that are ready beyond the expected number, so that a surplus shows
        // up in the callers' counts.
        drain();
        return got;
    }
    StreamFormat Format() { return FrameQueueFormat(KestrelVideo::kCodecH264, &host_); }
    // Every frame in presentation order, 40 ms apart (B-frames delay the first by their
    // reordering), equal to the reference's.
    static void ExpectSameFrames(const std::vector<Picture>& ours, const std::vector<Picture>& reference) {
        // A fatal check here ends just this helper; the calling test goes on and still releases
        // its pipeline.
        ASSERT_EQ(ours.size(), reference.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            // Times are measured from the first frame: when reordering moves that one to 80 ms,
            // the next must be at 120 and 160.
            EXPECT_EQ(ours[i].time, ours[0].time + 40 * i) << "frame " << i;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing the bytes of whole
            // pictures.
            EXPECT_TRUE(ours[i].yuv == reference[i].yuv) << "frame " << i << " differs";
        }
    }
    // Plays the head, seeks to 360 ms and plays the rest: the stream resumes at the key frame
    // of 320 ms and shows nothing before the seek's time.
    void SeekAndCheck(const Recipe& r) {
        // A key frame every 8 frames (320 ms).
        Recipe keyed = r;
        // The fixed interval and the disabled scene-cut detection put key frames at frames 0, 8
        // and 16 and nowhere else. The fixed numbers 320 and 8 below depend on it.
        keyed.x264.insert(keyed.x264.end(), {"-g", "8", "-keyint_min", "8", "-sc_threshold", "0"});
        const std::string flv = Make(keyed, 24);
        const std::vector<Picture> reference = Reference(flv, r.width, r.height);
        const std::vector<Tag> tags = VideoTags(Read(flv));
        auto* pipeline = new VideoPipeline(nullptr);
        OutputFormat out{};
        const StreamFormat format = Format();
        ASSERT_TRUE(pipeline->Configure(&format, &out));
        // Play the head, then seek to 360 ms: the stream resumes at the key frame of 320 ms.
        std::vector<Tag> head(tags.begin(), tags.begin() + 6);
        // The six tags are the sequence header and five frames. Only three pictures are waited
        // for, since with B-frames the last ones may be held back until more input comes.
        Play(pipeline, head, 3);
        ASSERT_TRUE(pipeline->Seek(360));
        std::vector<Tag> rest;
        // Besides the frames from 320 ms on, this keeps the tags that are no frames, whatever
        // their time: the sequence header stands at the start of the file, and the decoder is
        // given it again after the seek.
        for (const Tag& t : tags)
            if (t.time >= 320 || t.body.size() < 2 || t.body[1] != 1) rest.push_back(t);
        // B-frames put every presentation time after the decode time by the first sample's offset.
        uint32_t offset = 0;
        for (const Tag& t : tags)
            if (t.body.size() >= 5 && t.body[1] == 1) {
                // The first frame's decode time is 0, so its composition offset is the
                // presentation time of frame 0, and frame i is shown at offset + 40 * i.
                offset = (t.body[2] << 16) | (t.body[3] << 8) | t.body[4];
                break;
            }
        // Rounds up to the first frame at or after 360 ms. With offset 0 it is 399 / 40 = 9, shown
        // at 360. With offset 80 it is 319 / 40 = 7, which the next line raises to 8, shown at
        // 400.
        size_t firstIndex = (360 - offset + 39) / 40;
        if (firstIndex < 8) firstIndex = 8;  // nothing before the key frame the stream resumed at
        const std::vector<Picture> ours = Play(pipeline, rest, 24 - firstIndex);
        ASSERT_FALSE(ours.empty());
        EXPECT_EQ(ours.front().time, offset + 40 * firstIndex);
        for (const Picture& p : ours) {
            EXPECT_GE(p.time, 360u);
            // Turns the time back into a frame number, so a skipped frame does not shift the
            // comparison of those after it; the count is checked separately below.
            const size_t index = (p.time - offset) / 40;
            ASSERT_LT(index, reference.size());
            EXPECT_TRUE(p.yuv == reference[index].yuv) << "frame at " << p.time;
        }
        EXPECT_EQ(ours.size(), 24 - firstIndex);
        pipeline->Release();
    }
    // Cut, bit-flipped and overlong samples: every frame shown is whole.
    void PlayDamaged(const Recipe& r) {
        const std::string flv = Make(r, 12);
        std::vector<Tag> tags = VideoTags(Read(flv));
        // A fixed seed makes the damage the same in every run, so a failure can be repeated.
        uint32_t seed = 12345;
        for (Tag& t : tags) {
            // Only frame packets are damaged. The sequence header stays whole, so the decoder can
            // still be opened.
            if (t.body.size() < 2 || t.body[1] != 1) continue;
            // The multiplication wraps at 32 bits on purpose. The top two bits choose the damage,
            // as the low bits of such a generator repeat after few steps. The first step from
            // 12345 gives 3554416254, whose top bits are 3, so the first frame packet stays whole.
            seed = seed * 1103515245 + 12345;
            switch (seed >> 30) {
                case 0:
                    t.body.resize(t.body.size() / 2);
                    break;  // cut
                case 1:
                    // The position is counted from byte 5, so the flip hits the coded data and
                    // leaves the tag's own header alone.
                    t.body[5 + (seed >> 8) % (t.body.size() - 5)] ^= 0x5A;
                    break;  // flipped
                case 2:
                    // Byte 5 is the highest byte of the first NAL unit's four-byte length, which
                    // now claims more than two billion bytes.
                    t.body[5] = 0x7F;
                    break;  // a NAL length past the end
                default:
                    break;
            }
        }
        auto* pipeline = new VideoPipeline(nullptr);
        OutputFormat out{};
        const StreamFormat format = Format();
        ASSERT_TRUE(pipeline->Configure(&format, &out));
        const std::vector<Picture> ours = Play(pipeline, tags, 12);
        // Damaged frames may be missing from the output, so neither count nor content is compared,
        // only that a shown picture has its full size: w * h of luma and half as much chroma, as
        // the recipes' sizes are even.
        for (const Picture& p : ours) EXPECT_EQ(p.yuv.size(), static_cast<size_t>(r.width * r.height) * 3 / 2);
        pipeline->Release();
        // The pipeline must have given back the host's buffers by now, those of samples it could
        // not decode included.
        EXPECT_EQ(host_.buffers.load(), 0);
    }
    StreamHost host_;
    std::filesystem::path dir_;
    bool ownHeap_ = false;
};

TEST_P(H264SoftwareCodecTest, EveryFrameMatchesTheIndependentDecode) {
    const Recipe& r = GetParam();
    const std::string flv = Make(r, 24);
    const std::vector<Picture> reference = Reference(flv, r.width, r.height);
    ASSERT_EQ(reference.size(), 24u);
    const std::vector<Tag> tags = VideoTags(Read(flv));
    auto* pipeline = new VideoPipeline(nullptr);
    OutputFormat out{};
    out.outputMode = kOutputCpu;
    const StreamFormat format = Format();
    ASSERT_TRUE(pipeline->Configure(&format, &out));
    // The row is read after Configure, before any tag is played, so it shows the choice made from
    // the host's answer alone.
    EXPECT_EQ(pipeline->CurrentRow(), 2);  // the host has no hardware decoder
    KestrelString description;
    ASSERT_TRUE(pipeline->GetDescription(description));
    EXPECT_STREQ(description.c_str(), "Software,H264,MainConcept,,");
    ExpectSameFrames(Play(pipeline, tags, reference.size()), reference);
    pipeline->Release();
    EXPECT_EQ(host_.buffers.load(), 0);
}

TEST_P(H264SoftwareCodecTest, AnMp4FilePlaysEveryFrame) {
    const Recipe& r = GetParam();
    const std::string flv = Make(r, 24);
    // The same stream in an MP4 file, its movie box first.
    const std::string mp4 = (dir_ / (std::string(r.name) + ".mp4")).string();
    ASSERT_EQ(RunProgram(
                  {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", flv, "-c", "copy", "-movflags", "+faststart", mp4}),
              0);
    // The reference is decoded from the MP4 file itself. Its stream is a copy, not a new encoding,
    // so the frame count stays 24.
    const std::vector<Picture> reference = Reference(mp4, r.width, r.height);
    ASSERT_EQ(reference.size(), 24u);
    const std::vector<Tag> tags = Mp4VideoTags(Read(mp4));
    ASSERT_EQ(tags.size(), 26u);  // the configuration, 24 frames, the end of the sequence
    auto* pipeline = new VideoPipeline(nullptr);
    OutputFormat out{};
    const StreamFormat format = Format();
    ASSERT_TRUE(pipeline->Configure(&format, &out));
    ExpectSameFrames(Play(pipeline, tags, reference.size()), reference);
    pipeline->Release();
    EXPECT_EQ(host_.buffers.load(), 0);
}

TEST_P(H264SoftwareCodecTest, ASeekShowsNothingBeforeItsTime) { SeekAndCheck(GetParam()); }

TEST_P(H264SoftwareCodecTest, DamagedSamplesNeverBreakTheCodec) { PlayDamaged(GetParam()); }

// The colour description of the stream's SPS goes with every frame and its buffer's converter.
TEST_P(H264SoftwareCodecTest, FramesCarryTheStreamsColourDescription) {
    // The encoder options for the colour tags and the values the frames must then carry.
    struct Colour {
        std::vector<std::string> options;
        uint32_t matrix;
        uint8_t fullRange;
    };
    // The last row gives the encoder no colour options and pins what a frame says then: matrix 1
    // and limited range, unlike the explicit bt470bg row, whose matrix is 0.
    const Colour colours[] = {{{"-colorspace", "bt470bg", "-color_range", "tv"}, 0, 0},
                              {{"-colorspace", "bt709", "-color_range", "pc"}, 1, 1},
                              {{}, 1, 0}};
    for (const Colour& c : colours) {
        Recipe r = GetParam();
        r.x264.insert(r.x264.end(), c.options.begin(), c.options.end());
        const std::vector<Tag> tags = VideoTags(Read(Make(r, 4)));
        auto* pipeline = new VideoPipeline(nullptr);
        OutputFormat out{};
        const StreamFormat format = Format();
        ASSERT_TRUE(pipeline->Configure(&format, &out));
        // Frames are checked and given back one by one: the codec holds input while three are out.
        int checked = 0;
        auto check = [&] {
            VideoFrame f{};
            while (pipeline->GetVideoFrame(kNextFrame, f, true)) {
                // The values are checked both on the frame and on its buffer, because a converter
                // that works from the buffer sees only the latter.
                EXPECT_EQ(f.colourMatrix, c.matrix);
                EXPECT_EQ(f.fullRange, c.fullRange);
                EXPECT_EQ(f.cpuBuffer->colourMatrix, c.matrix);
                EXPECT_EQ(f.cpuBuffer->fullRange, c.fullRange);
                EXPECT_EQ(f.displayWidth, static_cast<uint32_t>(r.width));
                EXPECT_EQ(f.displayHeight, static_cast<uint32_t>(r.height));
                pipeline->ReleaseVideoFrame(f);
                ++checked;
            }
        };
        for (const Tag& t : tags) {
            Payload* p = new TagPayload(t.body, t.time);
            while (!pipeline->Decode(p, false)) {
                check();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // The last frames may come out after the last tag was taken, so the check goes on for up
        // to about 10 seconds until the four frames are seen.
        for (int i = 0; i < 5000 && checked < 4; ++i) {
            check();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(checked, 4);
        pipeline->Release();
    }
}

// Two streams of different picture sizes and profiles joined into one, the second's times
// following the first's: the second sequence header reopens the decoder, and every picture of
// both is ffmpeg's decode of its own file, at its own size.
TEST_F(H264SoftwareCodecTest, APictureSizeChangingMidStreamShowsBothStreamsPictures) {
    // These tests use the fixture without a parameter, so they name their recipes here and must
    // not call GetParam.
    const Recipe first{"small_main", 176, 96, {"-profile:v", "main"}};
    const Recipe second{"large_high", 320, 240, {"-profile:v", "high", "-bf", "2", "-x264-params", "slices=2"}};
    const std::string firstFlv = Make(first, 12), secondFlv = Make(second, 12);
    std::vector<Picture> reference = Reference(firstFlv, first.width, first.height);
    const std::vector<Picture> later = Reference(secondFlv, second.width, second.height);
    ASSERT_EQ(reference.size(), 12u);
    ASSERT_EQ(later.size(), 12u);
    reference.insert(reference.end(), later.begin(), later.end());
    std::vector<Tag> tags = VideoTags(Read(firstFlv));
    for (Tag t : VideoTags(Read(secondFlv))) {
        // Twelve frames of 40 ms move the second stream to 480 ms, right behind the first. Its
        // sequence header moves along and stays ahead of its frames.
        t.time += 12 * 40;
        tags.push_back(std::move(t));
    }
    auto* pipeline = new VideoPipeline(nullptr);
    OutputFormat out{};
    out.outputMode = kOutputCpu;
    const StreamFormat format = Format();
    ASSERT_TRUE(pipeline->Configure(&format, &out));
    const std::vector<Picture> ours = Play(pipeline, tags, reference.size());
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        // ExpectSameFrames does not fit here: the two streams can have different composition
        // offsets, so the step across the join need not be 40 ms. The times only have to grow.
        if (i > 0) {
            EXPECT_GT(ours[i].time, ours[i - 1].time) << "frame " << i;
        }
        EXPECT_TRUE(ours[i].yuv == reference[i].yuv) << "frame " << i << " differs";
    }
    pipeline->Release();
    EXPECT_EQ(host_.buffers.load(), 0);
}

// The sizes matter as well as the profiles: 250x130 and 200x90 are not multiples of 16, so they
// are coded as 256x144 and 208x96 and need cropping, while the other two fill their macroblocks
// exactly.
const Recipe kRecipes[] = {
    {"baseline", 320, 240, {"-profile:v", "baseline"}},
    {"main_bframes", 250, 130, {"-profile:v", "main", "-bf", "3"}},
    {"high_slices", 352, 288, {"-profile:v", "high", "-bf", "2", "-x264-params", "slices=4"}},
    {"high_cropped", 200, 90, {"-profile:v", "high", "-x264-params", "b-pyramid=normal:ref=4"}},
};
INSTANTIATE_TEST_SUITE_P(Streams, H264SoftwareCodecTest, ::testing::ValuesIn(kRecipes),
                         [](const ::testing::TestParamInfo<Recipe>& info) { return std::string(info.param.name); });

// The codec's dump of the parameter sets of streams made with known settings, against ffprobe's
// reading of the same file and the encoder's options.
std::mutex gInfoLock;
// Filled by the writer below and guarded by `gInfoLock`, as log lines may come from a thread other
// than the test's.
std::vector<std::string> gInfoLines;
const MediaLogWriter kInfoLog = {[](int32_t level) { return level <= 1; },
                                 [](int32_t, const char* text) {
                                     std::lock_guard<std::mutex> hold(gInfoLock);
                                     gInfoLines.emplace_back(text);
                                 },
                                 nullptr};

// The value of the dump's line for the field, "" when there is none.
std::string DumpField(const std::vector<std::string>& lines, const std::string& name) {
    // The name is the text before the first ": " with its padding removed, so "level_idc   : 30
    // (3)" yields "30 (3)". Title lines end in a bare colon and are skipped. The first match wins.
    for (const std::string& l : lines) {
        const size_t colon = l.find(": ");
        if (colon == std::string::npos) continue;
        std::string field = l.substr(0, colon);
        while (!field.empty() && field.back() == ' ') field.pop_back();
        if (field == name) return l.substr(colon + 2);
    }
    return "";
}

// What the dump must say for a recipe where ffprobe's output does not supply the answer. An empty
// `primaries` leaves the colour lines unchecked.
struct InfoCase {
    Recipe recipe;
    // The encoder's ref= (more with B-frames: x264 keeps room for their reordering).
    uint32_t refs;
    const char* entropy;    // by the profile
    const char* aspectIdc;  // square pixels when the encoder is given none
    const char* primaries;  // "" when the encoder was given no colour description
    const char* matrix;
};

class H264ParameterSetLog : public H264SoftwareCodecTest {
protected:
    // Has ffprobe write the first video stream's properties as key=value lines and splits each at
    // its first '='. The map is empty when ffprobe fails, and the test stops on that before it
    // reads any field.
    std::map<std::string, std::string> Probe(const std::string& file) {
        const std::string out = file + ".probe";
        std::map<std::string, std::string> fields;
        if (RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", "-of",
                        "default=noprint_wrappers=1", "-o", out, file}) != 0)
            return fields;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);)
            if (const size_t eq = line.find('='); eq != std::string::npos)
                fields[line.substr(0, eq)] = line.substr(eq + 1);
        return fields;
    }
    // Decodes just the first tag, which must be the sequence header, since that is where the
    // parameter sets are. The writer is installed before the codec exists and removed before the
    // lines are copied.
    std::vector<std::string> Dump(const std::vector<Tag>& tags) {
        {
            // Held only for the clearing: the writer takes the same lock, so keeping it during
            // Decode could block the dump.
            std::lock_guard<std::mutex> hold(gInfoLock);
            gInfoLines.clear();
        }
        InstallMediaLog(MediaLogCategory::kH264Info, &kInfoLog);
        VideoCodec* codec = CreateH264SoftwareAdapter(nullptr);
        EXPECT_NE(codec, nullptr);
        if (codec) {
            OutputFormat out{};
            const StreamFormat format = Format();
            EXPECT_TRUE(codec->Configure(&format, &out));
            EXPECT_TRUE(codec->Decode(new TagPayload(tags.front().body, tags.front().time), false));
            codec->Stop(false);
            codec->Release();
        }
        InstallMediaLog(MediaLogCategory::kH264Info, nullptr);
        std::lock_guard<std::mutex> hold(gInfoLock);
        return gInfoLines;
    }
};

TEST_F(H264ParameterSetLog, TheDumpSaysWhatFfprobeAndTheEncoderOptionsSay) {
    // The recipes differ in what the dump has to tell apart: no B-frames with an aspect from the
    // standard's table (12:11), and cropping with one that is not in the table (5:4), which is
    // therefore written out as custom.
    const InfoCase cases[] = {
        {{"baseline_level30", 320, 240, {"-profile:v", "baseline", "-level", "3.0", "-x264-params", "ref=2"}},
         2,
         "0 (CAVLC)",
         "1 (Square)",
         "",
         ""},
        {{"main_specific_aspect",
          250,
          130,
          {"-profile:v", "main", "-level", "2.1", "-bf", "0", "-x264-params", "ref=3", "-vf", "setsar=12/11",
           "-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc", "gamma28", "-color_range", "tv"}},
         3,
         "1 (CABAC)",
         "2 (Specific 12:11)",
         "5 (ITU-R rec BT.470-6 (B,G))",
         "5 (KR = 0.299; KB = 0.114)"},
        {{"high_custom_aspect_cropped",
          200,
          90,
          {"-profile:v", "high", "-level", "3.1", "-x264-params", "ref=4", "-vf", "setsar=5/4", "-colorspace", "bt709",
           "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "pc"}},
         4,
         "1 (CABAC)",
         "255 (Custom)",
         "1 (ITU-R rec BT.709-5)",
         "1 (KR = 0.2126; KB = 0.0722)"},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.recipe.name);
        const std::string flv = Make(c.recipe, 2);
        std::map<std::string, std::string> probe = Probe(flv);
        ASSERT_FALSE(probe.empty());
        const std::vector<std::string> lines = Dump(VideoTags(Read(flv)));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "************ H264 SPS dump:");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "************* H264 PPS dump:"), lines.end());
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        SCOPED_TRACE(all);

        // ffprobe's names: "Constrained Baseline" (constraint_set1 set too), "Main", "High".
        const std::string& profile = probe["profile"];
        const char* idc = profile.find("Baseline") != std::string::npos ? "66 (Baseline)"
                          : profile == "Main"                           ? "77 (Main)"
                                                                        : "100 (High)";
        EXPECT_EQ(DumpField(lines, "profile_idc"), idc);
        if (profile == "Constrained Baseline") {
            // The first two of the four flags must be set; the other two are left open.
            EXPECT_EQ(DumpField(lines, "constraint_set0123_flag").substr(0, 2), "11");
        }
        const int level = std::stoi(probe["level"]);
        // The level is ten times its usual number and a zero after the point is dropped: 30 reads
        // "30 (3)" and 21 reads "21 (2.1)".
        EXPECT_EQ(DumpField(lines, "level_idc"), std::to_string(level) + " (" + std::to_string(level / 10) +
                                                     (level % 10 ? "." + std::to_string(level % 10) : "") + ")");
        const int w = std::stoi(probe["width"]), h = std::stoi(probe["height"]);
        // Pictures are coded in whole macroblocks of 16 pixels: 250x130 becomes 256x144. Cropping
        // is expected exactly when this rounding changes a side.
        const int codedW = (w + 15) / 16 * 16, codedH = (h + 15) / 16 * 16;
        EXPECT_EQ(DumpField(lines, "Frame dimension"),
                  std::to_string(codedW) + "x" + std::to_string(codedH) + " Progressive");
        EXPECT_EQ(DumpField(lines, "Cropped dimension"), std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(DumpField(lines, "frame_cropping_flag"), codedW != w || codedH != h ? "true" : "false");
        if (codedW != w || codedH != h) {
            // 4:2:0 crops in pairs of pixels.
            EXPECT_EQ(DumpField(lines, "frame_crop_right_offset"),
                      std::to_string((codedW - w) / 2) + " (" + std::to_string(codedW - w) + " pixels)");
            EXPECT_EQ(DumpField(lines, "frame_crop_bottom_offset"),
                      std::to_string((codedH - h) / 2) + " (" + std::to_string(codedH - h) + " pixels)");
        }
        EXPECT_EQ(DumpField(lines, "chroma_format_idc"), "1 (YUV 420)");
        EXPECT_EQ(DumpField(lines, "bit_depth_luma_minus8"), "0 (8 bits)");
        EXPECT_EQ(DumpField(lines, "num_ref_frames"), std::to_string(c.refs));
        EXPECT_EQ(DumpField(lines, "entropy_coding_mode_flag"), c.entropy);
        // The flag sits in an optional part at the end of the picture parameter set, which the
        // High profile stream has. For the others the line must be absent, which DumpField reports
        // as an empty string.
        EXPECT_EQ(DumpField(lines, "transform_8x8_mode_flag"), profile == "High" ? "true" : "");
        EXPECT_EQ(DumpField(lines, "vui_parameters_present_flag"), "true");
        // x264 counts two ticks a frame.
        const std::string& rate = probe["r_frame_rate"];
        // ffprobe gives the rate as a fraction: "25/1" is 25 frames a second, so the expected
        // clock is "50.000".
        const double fps = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
        char clock[32];
        std::snprintf(clock, sizeof clock, "%.3f", 2 * fps);
        EXPECT_EQ(DumpField(lines, "clock rate"), clock);
        EXPECT_EQ(DumpField(lines, "aspect_ratio_idc"), c.aspectIdc);
        const std::string& sar = probe["sample_aspect_ratio"];
        const int sarW = std::stoi(sar.substr(0, sar.find(':'))), sarH = std::stoi(sar.substr(sar.find(':') + 1));
        // The space is part of the comparison, so that an expected 1:1 does not match a dump that
        // says 1:10.
        EXPECT_EQ(DumpField(lines, "Pixel aspect ratio").substr(0, sar.size() + 1), sar + " ");
        // Only the width is stretched, in whole numbers: 250 at 12:11 is 3000 / 11 = 272, and 200
        // at 5:4 is 250.
        EXPECT_EQ(DumpField(lines, "Display dimension"), std::to_string(w * sarW / sarH) + "x" + std::to_string(h));
        if (std::string(c.aspectIdc) == "255 (Custom)") {
            EXPECT_EQ(DumpField(lines, "sar_width"), std::to_string(sarW));
            EXPECT_EQ(DumpField(lines, "sar_height"), std::to_string(sarH));
        }
        if (*c.primaries) {
            EXPECT_EQ(DumpField(lines, "video_full_range_flag"), probe["color_range"] == "pc" ? "true" : "false");
            EXPECT_EQ(DumpField(lines, "colour_primaries"), c.primaries);
            EXPECT_EQ(DumpField(lines, "matrix_coefficients"), c.matrix);
        }
    }
}

// The same streams through the codec table's first row: the hardware codec on the host's
// hardware decoder, whose pictures come at their coded size in packed 4:2:2 and are made
// 4:2:0 pictures of the display size when the frame is shown.
class H264HardwareCodecTest : public H264SoftwareCodecTest {
protected:
    void SetUp() override {
        H264SoftwareCodecTest::SetUp();
        host_.hardware = true;
    }
    // Plays the whole stream from the hardware row, which is left for `row` by the end.
    void PlayWhole(const Recipe& r, int frames, int row) {
        const std::string flv = Make(r, frames);
        const std::vector<Picture> reference = Reference(flv, r.width, r.height);
        ASSERT_EQ(reference.size(), size_t(frames));
        auto* pipeline = new VideoPipeline(nullptr);
        OutputFormat out{};
        const StreamFormat format = Format();
        ASSERT_TRUE(pipeline->Configure(&format, &out));
        // Row 0 is expected even for a stream the hardware later refuses: the refusal comes with
        // the sequence header, after Configure. The row is therefore checked again once the stream
        // has been played.
        EXPECT_EQ(pipeline->CurrentRow(), 0);
        KestrelString description;
        ASSERT_TRUE(pipeline->GetDescription(description));
        EXPECT_STREQ(description.c_str(), "AppleVA,H264,,,Video");
        ExpectSameFrames(Play(pipeline, VideoTags(Read(flv)), reference.size()), reference);
        EXPECT_EQ(pipeline->CurrentRow(), row);
        pipeline->Release();
        EXPECT_EQ(host_.buffers.load(), 0);
    }
};

TEST_P(H264HardwareCodecTest, EveryFrameMatchesTheIndependentDecode) { PlayWhole(GetParam(), 24, 0); }

TEST_P(H264HardwareCodecTest, ASeekShowsNothingBeforeItsTime) { SeekAndCheck(GetParam()); }

TEST_P(H264HardwareCodecTest, DamagedSamplesNeverBreakTheCodec) { PlayDamaged(GetParam()); }

// Hardware decoders take pictures from 192 x 160 up.
const Recipe kHardwareRecipes[] = {
    {"baseline", 320, 240, {"-profile:v", "baseline"}},
    {"main_bframes_cropped", 250, 170, {"-profile:v", "main", "-bf", "3"}},
    {"high_slices", 352, 288, {"-profile:v", "high", "-bf", "2", "-x264-params", "slices=4"}},
};
INSTANTIATE_TEST_SUITE_P(Streams, H264HardwareCodecTest, ::testing::ValuesIn(kHardwareRecipes),
                         [](const ::testing::TestParamInfo<Recipe>& info) { return std::string(info.param.name); });

// A picture smaller than the hardware takes: the hardware codec reports its failure at the
// sequence header and the stream plays in software from that header on.
TEST_F(H264HardwareCodecTest, AStreamTheHardwareRefusesPlaysInSoftware) {
    // At 176x96 the picture is below the smallest size in both directions. It has to end on row 2
    // with its 12 frames complete, so the header and the frames after it must not be lost in the
    // change.
    PlayWhole(Recipe{"small", 176, 96, {"-profile:v", "main"}}, 12, 2);
}

// The media engine's decoding through the same hardware decoder: the samples of the FLV file
// and of the MP4 file made from it as the engine's samples (the record, the access units, times
// in nanoseconds), every picture the adapter hands out shown on its plane and read back from
// the decoder's packed picture inside the plane's crop, against ffmpeg's decode.
class H264EngineAdapterTest : public H264SoftwareCodecTest {
protected:
    static constexpr int64_t kNsPerMs = 1'000'000;

    // The picture inside the plane's crop as planar 4:2:0: luma from the odd bytes of each row,
    // chroma from the even rows (the packed picture repeats each chroma row twice).
    static Picture Shown(const coreplayer::VideoPlane& plane, VDAImage* image, int64_t time) {
        Picture p;
        p.time = static_cast<uint32_t>(time / kNsPerMs);
        // The byte positions used below hold for this packing only.
        EXPECT_EQ(image->PixelFormat(), kPixelFormatPacked422);
        // Without the lock there is no address to read. The picture then stays empty and the
        // comparison with the reference fails.
        if (!image->LockBaseAddress(true)) return p;
        const uint8_t* base = image->BaseAddress();
        const int32_t stride = image->BytesPerRow();
        // The crop is taken off on all four sides, which brings the coded size back to the size of
        // the reference picture.
        const int32_t x0 = plane.cropLeft, y0 = plane.cropTop;
        const int32_t w = plane.width - plane.cropLeft - plane.cropRight;
        const int32_t h = plane.height - plane.cropTop - plane.cropBottom;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) p.yuv.push_back(base[(y0 + y) * stride + 2 * (x0 + x) + 1]);
        // Four bytes cover two pixels: U at 0, V at 2 and the two lumas at 1 and 3. Hence the 4 *
        // pair + 2 * component, with U collected completely before V. The left crop is halved to
        // count pairs, so it has to be even.
        for (int32_t component = 0; component < 2; ++component)
            for (int32_t y = 0; y < (h + 1) / 2; ++y)
                for (int32_t x = 0; x < (w + 1) / 2; ++x)
                    p.yuv.push_back(base[(y0 + 2 * y) * stride + 4 * (x0 / 2 + x) + 2 * component]);
        image->UnlockBaseAddress(true);
        return p;
    }
    // Splits a tag body into what the engine wants: the kind of sample, the presentation time and
    // the bytes behind the five-byte header. A body too short for the header gives null, and the
    // caller skips it.
    static MediaSample* SampleOf(const Tag& t) {
        if (t.body.size() < 5) return nullptr;
        const uint8_t packetType = t.body[1];
        const int32_t type = packetType == 0         ? kSampleAVCConfig
                             : packetType == 2       ? kSampleEndOfSequence
                             : (t.body[0] >> 4) == 1 ? kSampleKeyFrame
                                                     : kSampleFrame;
        int32_t offset = (t.body[2] << 16) | (t.body[3] << 8) | t.body[4];
        // Extends the sign of the 24-bit offset: 0xFFFFD8 is 16777176, and less 16777216 it is
        // -40.
        if (offset & 0x800000) offset -= 0x1000000;
        // The engine's time is the presentation time: a tag at 320 ms with an offset of 80 becomes
        // 400,000,000 ns.
        return CreateMediaSample(nullptr, kMediaVideo, type, (int64_t(t.time) + offset) * kNsPerMs, t.body.data() + 5,
                                 static_cast<int32_t>(t.body.size()) - 5);
    }
    // The counterpart of Play for the engine's adapter, with the same retry and waiting limits.
    // The adapter is released before the engine it was made with, and the kernel use last; the
    // early return keeps the same order.
    std::vector<Picture> PlayThroughTheEngineAdapter(const std::vector<Tag>& tags, size_t expected) {
        std::vector<Picture> got;
        // A kernel use of the case's own, given back at its end: a player may hold the kernel too.
        Kernel::Create(0, nullptr, nullptr);
        IEngine* engine = Engine::Get();
        videotest::TestOwner screen(1280, 720);
        auto* adapter = new H264VDAAdapterQMX(&screen, engine);
        EXPECT_TRUE(adapter->Init());
        EngineStreamFormat format;
        StreamOutputInfo out;
        EXPECT_TRUE(adapter->Configure(format, out));
        auto drain = [&] {
            media::VideoFrame frame;
            while (adapter->GetVideoFrame(media::kNextFrame, frame, true)) {
                auto* record = static_cast<H264VDAFrameRecord*>(frame.source);
                coreplayer::VideoPlane* plane = nullptr;
                // The plane describes where the picture lies inside the decoder's image, so it is
                // filled in before the pixels are read. Both are read before the frame is
                // released.
                EXPECT_TRUE(adapter->FillFrame(record, &plane));
                if (plane) got.push_back(Shown(*plane, record->image, frame.time));
                adapter->ReleaseVideoFrame(frame);
                // Starts the next request from an empty frame, so nothing of the released one is
                // left in it.
                frame = {};
            }
        };
        for (const Tag& t : tags) {
            MediaSample* sample = SampleOf(t);
            if (!sample) continue;
            for (int tries = 0; !adapter->Submit(sample, false); ++tries) {
                drain();
                // A failed adapter will not take the sample later either, so the wait ends at
                // once. The refused sample is still this function's to release.
                if (tries > 4000 || adapter->Failed()) {
                    sample->Release();
                    ADD_FAILURE() << "the adapter never took the sample at " << t.time;
                    adapter->Release();
                    engine->Release();
                    Kernel::Release();
                    return got;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // Announces that no more samples follow before the remaining pictures are waited for.
        adapter->SignalEndOfStream();
        for (int i = 0; i < 5000 && got.size() < expected; ++i) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        drain();
        EXPECT_FALSE(adapter->Failed());
        adapter->Release();
        engine->Release();
        Kernel::Release();
        return got;
    }
};

TEST_P(H264EngineAdapterTest, EveryFrameOfTheFlvAndMp4FilesMatchesTheIndependentDecode) {
    const Recipe& r = GetParam();
    const std::string flv = Make(r, 24);
    const std::vector<Picture> reference = Reference(flv, r.width, r.height);
    ASSERT_EQ(reference.size(), 24u);
    ExpectSameFrames(PlayThroughTheEngineAdapter(VideoTags(Read(flv)), reference.size()), reference);
    const std::string mp4 = (dir_ / (std::string(r.name) + ".mp4")).string();
    ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", flv, "-c", "copy", mp4}), 0);
    // The MP4 file holds a copy of the same coded stream, so the FLV file's reference serves for
    // both.
    ExpectSameFrames(PlayThroughTheEngineAdapter(Mp4VideoTags(Read(mp4)), reference.size()), reference);
}

INSTANTIATE_TEST_SUITE_P(Streams, H264EngineAdapterTest, ::testing::ValuesIn(kHardwareRecipes),
                         [](const ::testing::TestParamInfo<Recipe>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace h264codectest
