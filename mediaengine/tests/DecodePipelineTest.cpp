// The decode pipeline over the engine's own decoders, on streams that ffmpeg and x264 write from
// ffmpeg's test sources: pictures come out in presentation order with the pixels of ffmpeg's
// own decode, PCM comes out as it went in, and damaged input ends the stream instead of
// stopping it. The queues' rules are held against small tables of times.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "mediaengine/decode/DecodePipeline.h"
#include "mediaengine/decode/FrameQueue.h"
#include "mediaengine/decode/PcmQueue.h"
#include "mediaengine/decode/PictureFactory.h"
#include "mediaengine/decode/SoftwareVideoFrame.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/presenter/FramePool.h"
#include "mediaengine/tests/EngineFileTest.h"

namespace decode_pipeline_test {

constexpr int64_t kMs = 1000000;
// Long enough for a loaded machine; the cases end on conditions, well before it.
constexpr auto kPatience = std::chrono::seconds(120);

class RecordingListener : public DecoderListener {
public:
    void DecoderKindChanged(int32_t a, int32_t v) override {
        std::lock_guard<std::mutex> l(lock);
        kinds.push_back({a, v});
    }
    void EndOfStream(int32_t kind) override {
        std::lock_guard<std::mutex> l(lock);
        ends.push_back(kind);
    }
    void FormatChanged(const void* layout) override {
        std::lock_guard<std::mutex> l(lock);
        formats.push_back(*static_cast<const AudioFormatLayout*>(layout));
    }
    void Report(int32_t kind, int32_t code, media::TimeStamp, bool recordOnly) override {
        std::lock_guard<std::mutex> l(lock);
        reports.push_back({kind, code, recordOnly ? 1 : 0});
    }
    size_t Ends() {
        std::lock_guard<std::mutex> l(lock);
        return ends.size();
    }
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> kinds;
    std::vector<int32_t> ends;
    std::vector<AudioFormatLayout> formats;
    std::vector<std::array<int32_t, 3>> reports;
};

struct Picture {
    int64_t time;
    int32_t width, height;
    std::vector<uint8_t> yuv;  // tightly packed planes, as ffmpeg writes raw video
    std::vector<uint8_t> bgra;      // the picture rendered to RGB, bytes as ffmpeg's bgra
    VideoBuffer* buffer = nullptr;  // which picture it came in (compared only)
};

Picture Capture(const media::VideoFrame& frame) {
    Picture p{frame.time, frame.picture->GetWidth(), frame.picture->GetHeight(), {}, {}, frame.picture};
    std::vector<uint32_t> rgb(size_t(p.width) * size_t(p.height));
    RGBRenderTarget target;
    target.pixels = rgb.data();
    target.stride = p.width * 4;
    target.width = p.width;
    target.rows = p.height;
    if (!rgb.empty() && frame.picture->RenderRGB(target))
        for (uint32_t px : rgb)
            for (int shift : {0, 8, 16, 24}) p.bgra.push_back(uint8_t(px >> shift));
    const PicturePlanes* planes = frame.picture->Lock();
    if (!planes) return p;
    const int32_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    for (int32_t r = 0; r < p.height; ++r)
        p.yuv.insert(p.yuv.end(), planes->y + int64_t(r) * planes->lumaStride, planes->y + int64_t(r) * planes->lumaStride + p.width);
    for (const uint8_t* plane : {planes->cb, planes->cr})
        for (int32_t r = 0; r < ch; ++r)
            p.yuv.insert(p.yuv.end(), plane + int64_t(r) * planes->chromaStride, plane + int64_t(r) * planes->chromaStride + cw);
    frame.picture->Unlock();
    return p;
}

class DecodePipelineTest : public EngineFileTest {
protected:
    void SetUp() override {
        EngineFileTest::SetUp();
        pipeline = dynamic_cast<DecodePipeline*>(engine->CreateComponent(kDecodePipeline));
        ASSERT_NE(pipeline, nullptr);
    }
    void TearDown() override {
        if (pipeline) engine->DestroyComponent(pipeline);
        pool.reset();
        EngineFileTest::TearDown();
    }

    EngineStreamFormat Format(uint32_t video, uint32_t audio) {
        EngineStreamFormat f;
        f.videoCodec = video;
        f.audioCodec = audio;
        f.bufferLimitMs = 1000;
        f.listener = &listener;
        f.decodeMode = 2;
        return f;
    }

    // The stream's samples as the transport stream parser delivers them.
    std::vector<DeliveredSample> Parse(const std::string& file) {
        SampleRecorder sink(engine, true);
        ParseFile(engine, kM2TSParser, file, sink);
        return sink.samples;
    }

    MediaSample* Sample(const DeliveredSample& d, int64_t shift = 0) {
        MediaSample* s = CreateMediaSample(engine->GetBufferPool(), d.kind, d.type, d.time + shift, d.bytes.data(),
                                           int32_t(d.bytes.size()));
        s->videoCodec = d.videoCodec;
        s->audioCodec = d.audioCodec;
        return s;
    }

    // Takes every picture due, in order.
    void TakePictures() {
        media::VideoFrame frame;
        while (pipeline->GetVideoFrame(media::kNextFrame, frame, false)) {
            pictures.push_back(Capture(frame));
            pipeline->ReleaseVideoFrame(frame);
            frame = media::VideoFrame{};
        }
    }

    // Offers the sample until the pipeline takes it, taking pictures meanwhile.
    void Feed(MediaSample* s) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!pipeline->Submit(s, true)) {
            TakePictures();
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the pipeline never took a sample";
                s->Release();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void FeedVideo(const std::vector<DeliveredSample>& samples, int64_t shift = 0) {
        for (const DeliveredSample& d : samples)
            if (d.kind == kMediaVideo) Feed(Sample(d, shift));
    }

    // Ends the stream and takes pictures until the end is reported.
    bool Drain() {
        pipeline->SignalEndOfStream();
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!listener.Ends()) {
            TakePictures();
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        TakePictures();
        return true;
    }

    // ffmpeg's own decode of the file, frame by frame (input options before the file, output
    // options after it; by default its planes).
    std::vector<std::vector<uint8_t>> Reference(const std::string& file, int32_t width, int32_t height,
                                                const std::string& input = "", const std::string& output = "",
                                                size_t frameBytes = 0) {
        const std::string raw = file + ".raw";
        EXPECT_TRUE(Ffmpeg("-nostdin -v error -y " + input + " -i '" + file + "' " +
                           (output.empty() ? "-pix_fmt yuv420p" : output) + " -f rawvideo '" + raw + "'"));
        const std::vector<uint8_t> all = ReadFile(raw);
        if (!frameBytes) frameBytes = size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
        std::vector<std::vector<uint8_t>> frames;
        for (size_t at = 0; at + frameBytes <= all.size(); at += frameBytes)
            frames.emplace_back(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(at + frameBytes));
        return frames;
    }

    std::string MakeH264(const std::string& name, const std::string& size, int frames) {
        return MakeFile(name, "-nostdin -v error -y -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " +
                                  std::to_string(frames) +
                                  " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 12 -f mpegts");
    }

    void ExpectPicturesMatch(size_t from, const std::vector<std::vector<uint8_t>>& reference, int32_t width,
                             int32_t height, const std::string& label) {
        ASSERT_GE(pictures.size(), from + reference.size()) << label;
        for (size_t i = 0; i < reference.size(); ++i) {
            const Picture& p = pictures[from + i];
            EXPECT_EQ(p.width, width) << label << " picture " << i;
            EXPECT_EQ(p.height, height) << label << " picture " << i;
            EXPECT_TRUE(p.yuv == reference[i]) << label << " picture " << i << " differs from ffmpeg's decode";
        }
    }

    DecodePipeline* pipeline = nullptr;
    // The owner's picture allocator of a case that gives one; it outlives the pipeline.
    std::unique_ptr<FramePool> pool;
    RecordingListener listener;
    std::vector<Picture> pictures;
};

TEST_F(DecodePipelineTest, PicturesOfAStreamWithBFramesComeInOrderWithFfmpegsPixels) {
    const std::string file = MakeH264("bframes.ts", "160x120", 30);
    const auto samples = Parse(file);
    EngineStreamFormat format = Format(kCodecH264, kCodecNone);
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(format, out));
    EXPECT_EQ(pipeline->ChosenRow(), 2);
    EXPECT_EQ(out.videoDecoderKind, 2);
    EXPECT_FALSE(pipeline->HasAudioDecoder());
    FeedVideo(samples);
    ASSERT_TRUE(Drain());
    const auto reference = Reference(file, 160, 120);
    ASSERT_EQ(reference.size(), 30u);
    EXPECT_EQ(pictures.size(), reference.size());
    for (size_t i = 1; i < pictures.size(); ++i) EXPECT_LT(pictures[i - 1].time, pictures[i].time) << i;
    ExpectPicturesMatch(0, reference, 160, 120, "B-frames");
    EXPECT_EQ(listener.ends, std::vector<int32_t>{1});
}

// The stream's cropping window, cut on the left and top too (where libavcodec would keep
// columns to keep its planes aligned), in pictures from the owner's allocator, which has them
// back to hand out again; rendered to RGB by the engine as ffmpeg converts the same pictures.
TEST_F(DecodePipelineTest, CroppedPicturesFromTheOwnersAllocatorShowTheWindowAndConvertAsFfmpegConverts) {
    struct Case {
        const char* name;
        const char* x264;
        int32_t width, height;
        const char* matrix;
        const char* range;
    } cases[] = {
        {"window", "-x264-params crop-rect=6,4,2,8", 56, 36, "bt601", "tv"},
        // Not a whole number of macroblocks: the encoder's own window.
        {"size", "-vf scale=62:46", 62, 46, "bt601", "tv"},
        {"bt709 full range", "-colorspace bt709 -color_range pc", 64, 48, "bt709", "pc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = MakeFile(std::string(c.name) + ".ts",
                                          "-nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 20 "
                                          "-pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -g 12 " +
                                              std::string(c.x264) + " -f mpegts");
        pictures.clear();
        listener.ends.clear();
        if (pipeline) engine->DestroyComponent(pipeline);
        pipeline = nullptr;
        pool = std::make_unique<FramePool>(engine);
        EngineStreamFormat format = Format(kCodecH264, kCodecNone);
        format.ownerSink = static_cast<PictureFactory*>(pool.get());
        StreamOutputInfo out;
        pipeline = dynamic_cast<DecodePipeline*>(engine->CreateComponent(kDecodePipeline));
        ASSERT_NE(pipeline, nullptr);
        ASSERT_TRUE(pipeline->Configure(format, out));
        FeedVideo(Parse(file));
        ASSERT_TRUE(Drain());
        // ffmpeg cuts the whole window only when told its planes need not stay aligned.
        const bool full = std::string(c.range) == "pc";
        const auto planes =
            Reference(file, c.width, c.height, "-flags unaligned", full ? "-pix_fmt yuvj420p" : "-pix_fmt yuv420p");
        ASSERT_EQ(planes.size(), 20u);
        ExpectPicturesMatch(0, planes, c.width, c.height, c.name);
        const auto rgb =
            Reference(file, c.width, c.height, "-flags unaligned",
                      std::string("-vf scale=in_color_matrix=") + c.matrix + ":in_range=" + c.range + ",format=bgra",
                      size_t(c.width) * c.height * 4);
        ASSERT_EQ(rgb.size(), 20u);
        const int32_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        for (size_t i = 0; i < rgb.size() && i < pictures.size(); ++i) {
            const Picture& p = pictures[i];
            ASSERT_EQ(p.bgra.size(), rgb[i].size()) << i;
            int worst = 0;
            size_t compared = 0;
            for (int32_t r = 0; r < c.height; ++r)
                for (int32_t x = 0; x < c.width; ++x) {
                    const size_t chroma = size_t(c.width) * c.height + size_t(r / 2) * cw + size_t(x / 2);
                    const int y = p.yuv[size_t(r) * c.width + size_t(x)], cb = p.yuv[chroma],
                              cr = p.yuv[chroma + size_t(cw) * ch];
                    // Limited range holds its values to its extremes; ffmpeg goes past them.
                    if (!full && (y < 16 || y > 235 || cb < 16 || cb > 240 || cr < 16 || cr > 240)) continue;
                    ++compared;
                    for (size_t b = 0; b < 3; ++b) {
                        const size_t at = (size_t(r) * c.width + size_t(x)) * 4 + b;
                        worst = std::max(worst, std::abs(int(p.bgra[at]) - int(rgb[i][at])));
                    }
                }
            // ffmpeg's SIMD conversion keeps fewer fraction bits than the tables.
            EXPECT_LE(worst, 3) << "picture " << i;
            EXPECT_GT(compared, size_t(c.width) * c.height * 9 / 10) << "picture " << i;
        }
        // A few pictures served the whole stream, and all came back.
        std::vector<VideoBuffer*> distinct;
        for (const Picture& p : pictures)
            if (std::find(distinct.begin(), distinct.end(), p.buffer) == distinct.end()) distinct.push_back(p.buffer);
        EXPECT_LE(pool->Made(), 10u);
        EXPECT_LE(distinct.size(), size_t(pool->Made()));
        EXPECT_GT(pool->Kept(), 0u);
        engine->DestroyComponent(pipeline);
        pipeline = nullptr;
    }
}

// A resolution change mid-stream decodes both sizes in order, whether the second stream's
// configuration records come with it or its sequence parameter set only inside its pictures:
// then the decoder reports the sequence found outside the record, once (its second key frame
// is of the sequence in force).
TEST_F(DecodePipelineTest, AResolutionChangeMidStreamDecodesBothSizes) {
    const std::string small = MakeH264("small.ts", "160x120", 14);
    const std::string large = MakeH264("large.ts", "320x240", 26);
    const struct Case {
        const char* name;
        bool records;
        std::vector<std::array<int32_t, 3>> reports;
    } cases[] = {
        {"with its configuration records", true, {}},
        {"sequence in its pictures only", false, {{kMediaVideo, kSpsPpsFoundOutsideAvcc, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pictures.clear();
        StreamOutputInfo out;
        ASSERT_TRUE(pipeline->Configure(Format(kCodecH264, kCodecNone), out));
        FeedVideo(Parse(small));
        std::vector<DeliveredSample> second;
        for (const DeliveredSample& d : Parse(large))
            if (c.records || d.type != kSampleAVCConfig) second.push_back(d);
        // The second stream continues the first's timeline.
        FeedVideo(second, 10000 * kMs);
        ASSERT_TRUE(Drain());
        ASSERT_EQ(pictures.size(), 40u);
        ExpectPicturesMatch(0, Reference(small, 160, 120), 160, 120, "first size");
        ExpectPicturesMatch(14, Reference(large, 320, 240), 320, 240, "second size");
        {
            std::lock_guard<std::mutex> l(listener.lock);
            EXPECT_EQ(listener.reports, c.reports);
        }
        engine->DestroyComponent(pipeline);
        listener.reports.clear();
        listener.ends.clear();
        pipeline = dynamic_cast<DecodePipeline*>(engine->CreateComponent(kDecodePipeline));
        ASSERT_NE(pipeline, nullptr);
    }
}

TEST_F(DecodePipelineTest, ASegmentCutShortDecodesAsFfmpegDecodesTheSameBytes) {
    const std::string whole = MakeH264("whole.ts", "160x120", 36);
    std::vector<uint8_t> bytes = ReadFile(whole);
    // Cut on a packet boundary part way through, as a download that stopped leaves it.
    const size_t cut = bytes.size() * 3 / 5 / 188 * 188;
    bytes.resize(cut);
    const std::string file = dir.File("cut.ts");
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(Format(kCodecH264, kCodecNone), out));
    FeedVideo(Parse(file));
    ASSERT_TRUE(Drain());
    const auto reference = Reference(file, 160, 120);
    ASSERT_GT(reference.size(), 5u);
    ASSERT_LT(reference.size(), 36u);
    // The picture the cut went through may be missing from ours: its bytes never ended.
    EXPECT_GE(pictures.size() + 1, reference.size());
    EXPECT_LE(pictures.size(), reference.size());
    const size_t same = std::min(pictures.size(), reference.size() - 1);
    ExpectPicturesMatch(0, std::vector<std::vector<uint8_t>>(reference.begin(), reference.begin() + ptrdiff_t(same)),
                        160, 120, "cut");
}

TEST_F(DecodePipelineTest, AFlushStartsAgainFromTheNextKeyFrame) {
    const std::string file = MakeH264("seek.ts", "160x120", 36);
    const auto samples = Parse(file);
    std::vector<size_t> keys;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].kind == kMediaVideo && samples[i].type == kSampleKeyFrame) keys.push_back(i);
    ASSERT_EQ(keys.size(), 3u);
    EngineStreamFormat f = Format(kCodecH264, 2);
    f.audio = {44100, 2, 2};
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(f, out));
    // The first group of pictures, then a seek to the second key frame.
    for (size_t i = 0; i < keys[1]; ++i)
        if (samples[i].kind == kMediaVideo) Feed(Sample(samples[i]));
    TakePictures();
    const int64_t target = samples[keys[1]].time;
    pipeline->Flush(target);
    pictures.clear();
    // Sound from before the seek's position never reaches the decoder.
    const uint8_t pcm[400] = {1, 2, 3, 4};
    Feed(CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAudioFrame, target - 100 * kMs, pcm, 400));
    Feed(CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAudioFrame, target, pcm, 400));
    // The configuration comes again, as a stream fetched from a new place brings it.
    for (size_t i = 0; i < keys[1]; ++i)
        if (samples[i].type == kSampleAVCConfig) Feed(Sample(samples[i]));
    for (size_t i = keys[1]; i < samples.size(); ++i)
        if (samples[i].kind == kMediaVideo) Feed(Sample(samples[i]));
    std::vector<uint8_t> sound;
    uint8_t buffer[1000];
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (sound.size() < 400 && std::chrono::steady_clock::now() < until) {
        AudioReadRequest r{buffer, sizeof buffer, 0, 0};
        if (pipeline->GetAudio(r)) {
            EXPECT_EQ(r.firstTime, target);
            sound.insert(sound.end(), buffer, buffer + r.written);
        }
        TakePictures();
    }
    ASSERT_TRUE(Drain());
    EXPECT_EQ(sound.size(), 400u);
    const auto reference = Reference(file, 160, 120);
    ASSERT_EQ(reference.size(), 36u);
    ExpectPicturesMatch(0, std::vector<std::vector<uint8_t>>(reference.begin() + 12, reference.end()), 160, 120,
                        "after the seek");
    EXPECT_EQ(pictures.size(), 24u);
}

// A stream taken up between two key frames (a live stream joined, a segment cut at its head):
// the pictures before the first key frame cannot be decoded whole and are not shown; decoding
// starts at the key frame, with ffmpeg's pixels from there on.
TEST_F(DecodePipelineTest, PicturesBeforeTheFirstKeyFrameAreDropped) {
    const std::string file = MakeH264("joined.ts", "160x120", 36);
    const auto samples = Parse(file);
    std::vector<size_t> keys;
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].kind == kMediaVideo && samples[i].type == kSampleKeyFrame) keys.push_back(i);
    ASSERT_EQ(keys.size(), 3u);
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(Format(kCodecH264, kCodecNone), out));
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].kind == kMediaVideo && (i > keys[0] || samples[i].type == kSampleAVCConfig))
            Feed(Sample(samples[i]));
    ASSERT_TRUE(Drain());
    const auto reference = Reference(file, 160, 120);
    ASSERT_EQ(reference.size(), 36u);
    ASSERT_EQ(pictures.size(), 24u);
    EXPECT_EQ(pictures.front().time, samples[keys[1]].time);
    ExpectPicturesMatch(0, std::vector<std::vector<uint8_t>>(reference.begin() + 12, reference.end()), 160, 120,
                        "from the key frame");
}

// A configuration sample too short to be a record (empty, or cut before its first parameter
// set's count) is ignored: the configuration in force stays, and every picture decodes as
// ffmpeg decodes it.
TEST_F(DecodePipelineTest, AConfigurationTooShortToBeARecordLeavesTheDecoderAsItWas) {
    const std::string file = MakeH264("short.ts", "160x120", 24);
    const auto samples = Parse(file);
    const auto reference = Reference(file, 160, 120);
    ASSERT_EQ(reference.size(), 24u);
    for (const size_t length : {size_t(0), size_t(4), size_t(6)}) {
        SCOPED_TRACE(length);
        pictures.clear();
        listener.reports.clear();
        StreamOutputInfo out;
        ASSERT_TRUE(pipeline->Configure(Format(kCodecH264, kCodecNone), out));
        bool injected = false;
        for (const DeliveredSample& d : samples) {
            if (d.kind != kMediaVideo) continue;
            Feed(Sample(d));
            if (!injected && d.type == kSampleKeyFrame) {
                // After the first picture: a record's first bytes, or none.
                std::vector<uint8_t> cut(length, 0x01);
                MediaSample* junk = CreateMediaSample(engine->GetBufferPool(), kMediaVideo, kSampleAVCConfig, d.time,
                                                      cut.data(), int32_t(cut.size()));
                junk->videoCodec = kCodecH264;
                Feed(junk);
                injected = true;
            }
        }
        ASSERT_TRUE(injected);
        ASSERT_TRUE(Drain());
        EXPECT_EQ(pictures.size(), reference.size());
        ExpectPicturesMatch(0, reference, 160, 120, "around the short configuration");
        EXPECT_TRUE(listener.reports.empty());
        engine->DestroyComponent(pipeline);
        listener.ends.clear();
        pipeline = dynamic_cast<DecodePipeline*>(engine->CreateComponent(kDecodePipeline));
        ASSERT_NE(pipeline, nullptr);
    }
}

TEST_F(DecodePipelineTest, DamagedVideoEndsTheStreamWithoutStoppingIt) {
    const std::string file = MakeH264("whole.ts", "160x120", 24);
    std::vector<uint8_t> bytes = ReadFile(file);
    struct Case {
        const char* label;
        std::function<void(std::vector<DeliveredSample>&)> damage;
    };
    const Case cases[] = {
        {"cut in half", [](std::vector<DeliveredSample>& s) { s.resize(s.size() / 2); }},
        {"pictures truncated",
         [](std::vector<DeliveredSample>& s) {
             for (auto& d : s)
                 if (d.type != kSampleAVCConfig && d.bytes.size() > 8) d.bytes.resize(d.bytes.size() / 3);
         }},
        {"noise for pictures",
         [](std::vector<DeliveredSample>& s) {
             uint32_t x = 12345;
             for (auto& d : s)
                 if (d.type != kSampleAVCConfig)
                     for (auto& b : d.bytes) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
         }},
        {"garbage configuration",
         [](std::vector<DeliveredSample>& s) {
             for (auto& d : s)
                 if (d.type == kSampleAVCConfig) d.bytes.assign(5, 0xFF);
         }},
        {"no configuration",
         [](std::vector<DeliveredSample>& s) {
             std::erase_if(s, [](const DeliveredSample& d) { return d.type == kSampleAVCConfig; });
         }},
    };
    const auto whole = Parse(file);
    for (const Case& c : cases) {
        auto samples = whole;
        c.damage(samples);
        pictures.clear();
        listener.ends.clear();
        StreamOutputInfo out;
        ASSERT_TRUE(pipeline->Configure(Format(kCodecH264, kCodecNone), out)) << c.label;
        FeedVideo(samples);
        EXPECT_TRUE(Drain()) << c.label << ": no end";
        EXPECT_LE(pictures.size(), 24u) << c.label;
    }
}

// A decoder of the owner's that takes the configuration and two pictures, then gives up as a
// hardware decoder does.
class FailingDecoder : public IDecoder {
public:
    explicit FailingDecoder(int32_t* taken) : taken_(taken) {}
    bool GetCapabilities(void*, DecoderCapabilities&) override { return true; }
    bool Configure(const EngineStreamFormat& f, StreamOutputInfo& out) override {
        listener_ = f.listener;
        out.videoDecoderKind = 3;
        return true;
    }
    bool Submit(MediaSample* s, bool) override {
        if (*taken_ >= 3) {
            listener_->Report(kMediaVideo, kReportHardwareDecoderFailed, s->time, true);
            return false;
        }
        ++*taken_;
        s->Release();
        return true;
    }
    void SignalEndOfStream() override {}
    void Flush(media::TimeStamp) override {}

private:
    int32_t* taken_;
    DecoderListener* listener_ = nullptr;
};

class OneFailingDecoder : public DecoderProvider {
public:
    IDecoder* CreateVideoDecoder(uint32_t) override { return made++ ? nullptr : new FailingDecoder(&taken); }
    int32_t made = 0;
    int32_t taken = 0;
};

TEST_F(DecodePipelineTest, AFailingHardwareDecoderIsReplacedWithoutLosingPictures) {
    const std::string file = MakeH264("fallback.ts", "160x120", 12);
    OneFailingDecoder provider;
    pipeline->SetDecoderProvider(&provider);
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(Format(kCodecH264, kCodecNone), out));
    EXPECT_EQ(pipeline->ChosenRow(), -1);
    EXPECT_EQ(out.videoDecoderKind, 3);
    FeedVideo(Parse(file));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(provider.taken, 3);
    EXPECT_EQ(pipeline->ChosenRow(), 2);
    EXPECT_EQ(pipeline->OutputInfo().videoDecoderKind, 2);
    // The configuration and the pictures since the key frame were decoded again.
    ExpectPicturesMatch(0, Reference(file, 160, 120), 160, 120, "after the fallback");
    EXPECT_EQ(pictures.size(), 12u);
    std::lock_guard<std::mutex> l(listener.lock);
    ASSERT_FALSE(listener.kinds.empty());
    EXPECT_EQ(listener.kinds.back().second, 2);
}

TEST_F(DecodePipelineTest, AVideoOnlyStreamEndsAfterItsLastPicture) {
    const std::string file = MakeH264("end.ts", "160x120", 10);
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(Format(kCodecH264, kCodecNone), out));
    FeedVideo(Parse(file));
    pipeline->SignalEndOfStream();
    // No picture was taken yet: the end cannot have come.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(listener.Ends(), 0u);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(pictures.size(), 10u);
}

TEST_F(DecodePipelineTest, ConfigureAnswersByTheDecodersFound) {
    struct Case {
        uint32_t video, audio, mode;
        bool configures, hasVideo, hasAudio;
    };
    const Case cases[] = {
        {kCodecH264, kCodecNone, 2, true, true, false},
        // No HEVC decoder: the audio still plays.
        {kCodecHEVC, 2, 2, true, false, true},
        {kCodecHEVC, kCodecNone, 2, false, false, false},
        // The pipeline refuses the stream in mode 1.
        {kCodecH264, 2, 1, false, false, false},
        // No codec for the audio.
        {kCodecNone, 99, 2, false, false, false},
    };
    for (const Case& c : cases) {
        EngineStreamFormat f = Format(c.video, c.audio);
        f.decodeMode = c.mode;
        f.audio = {44100, 2, 2};
        StreamOutputInfo out;
        EXPECT_EQ(pipeline->Configure(f, out), c.configures) << c.video << "/" << c.audio;
        if (!c.configures) continue;
        EXPECT_EQ(pipeline->HasVideoDecoder(), c.hasVideo) << c.video << "/" << c.audio;
        EXPECT_EQ(pipeline->HasAudioDecoder(), c.hasAudio) << c.video << "/" << c.audio;
    }
}

// A decoder of the owner's that answers the two callback queries (as a decoder whose
// acceptance of configurations the engine is to ask does).
class AnsweringDecoder : public IDecoder {
public:
    bool GetCapabilities(void*, DecoderCapabilities&) override { return true; }
    bool Configure(const EngineStreamFormat&, StreamOutputInfo&) override { return true; }
    bool Submit(MediaSample* s, bool) override {
        s->Release();
        return true;
    }
    void SignalEndOfStream() override {}
    void Flush(media::TimeStamp) override {}
    int64_t QueryFirstCallback() override { return 0x1234; }
    int64_t QuerySecondCallback() override { return 0x5678; }
};

class AnsweringProvider : public DecoderProvider {
public:
    IDecoder* CreateVideoDecoder(uint32_t) override { return new AnsweringDecoder; }
};

TEST_F(DecodePipelineTest, ItListsTheSoundCodecsItsDecoderTakesAndPassesOnItsVideoDecodersQueries) {
    // Before and after Configure: the audio decoder's codecs (linear PCM, SWF ADPCM, AAC) and
    // none; never MP3 or AC-3, which no decoder of its plays.
    for (const bool configured : {false, true}) {
        if (configured) {
            EngineStreamFormat f = Format(kCodecH264, kCodecAAC);
            f.audio = {44100, 2, 2};
            StreamOutputInfo out;
            ASSERT_TRUE(pipeline->Configure(f, out));
        }
        uint32_t videoIds[16], audioIds[16];
        DecoderCapabilities caps{videoIds, 16, 0, audioIds, 16, 0, 0, false};
        ASSERT_TRUE(pipeline->GetCapabilities(nullptr, caps));
        const std::vector<uint32_t> video(videoIds, videoIds + caps.videoCount);
        const std::vector<uint32_t> audio(audioIds, audioIds + caps.audioCount);
        EXPECT_EQ(video, (std::vector<uint32_t>{kCodecH264, kCodecNone})) << configured;
        EXPECT_EQ(audio, (std::vector<uint32_t>{2, 3, 4, kCodecAAC, kCodecNone})) << configured;
        EXPECT_EQ(caps.word, 2);
        // A list with room for fewer is cut to it.
        DecoderCapabilities small{videoIds, 1, 0, audioIds, 2, 0, 0, false};
        ASSERT_TRUE(pipeline->GetCapabilities(nullptr, small));
        EXPECT_EQ(small.videoCount, 1);
        EXPECT_EQ(small.audioCount, 2);
    }
    // The callback queries are its video decoder's: the software decoder's two functions,
    // which answer true, and the answers of a decoder of the owner's.
    const auto accept =
        reinterpret_cast<bool (*)(MediaSample*)>(static_cast<uintptr_t>(pipeline->QueryFirstCallback()));
    const auto hook = reinterpret_cast<uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)>(
        static_cast<uintptr_t>(pipeline->QuerySecondCallback()));
    ASSERT_NE(accept, nullptr);
    ASSERT_NE(hook, nullptr);
    EXPECT_TRUE(accept(nullptr));
    EXPECT_EQ(hook(0, 0, 0, 0, 0), 1u);
    AnsweringProvider provider;
    pipeline->SetDecoderProvider(&provider);
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(Format(kCodecH264, kCodecNone), out));
    EXPECT_EQ(pipeline->QueryFirstCallback(), 0x1234);
    EXPECT_EQ(pipeline->QuerySecondCallback(), 0x5678);
    pipeline->SetDecoderProvider(nullptr);
    // The software video decoder itself: H.264 alone, no sound, the same word.
    EngineComponent* component = engine->CreateComponent(kSoftwareH264Decoder);
    auto* decoder = dynamic_cast<IDecoder*>(component);
    ASSERT_NE(decoder, nullptr);
    uint32_t videoIds[4], audioIds[4];
    DecoderCapabilities caps{videoIds, 4, 0, audioIds, 4, 3, 0, false};
    EXPECT_TRUE(decoder->GetCapabilities(nullptr, caps));
    EXPECT_EQ(std::vector<uint32_t>(videoIds, videoIds + caps.videoCount), std::vector<uint32_t>{kCodecH264});
    EXPECT_EQ(caps.audioCount, 0);
    EXPECT_EQ(caps.word, 2);
    engine->DestroyComponent(component);
}

// A decoder of the owner's that takes nothing: the pipeline's video queue fills.
class StuckDecoder : public IDecoder {
public:
    bool GetCapabilities(void*, DecoderCapabilities&) override { return true; }
    bool Configure(const EngineStreamFormat&, StreamOutputInfo&) override { return true; }
    bool Submit(MediaSample*, bool) override { return false; }
    void SignalEndOfStream() override {}
    void Flush(media::TimeStamp) override {}
};

class StuckProvider : public DecoderProvider {
public:
    IDecoder* CreateVideoDecoder(uint32_t) override { return new StuckDecoder; }
};

TEST_F(DecodePipelineTest, AFullVideoQueueRefusesOnlySamplesAheadOfThePosition) {
    StuckProvider provider;
    pipeline->SetDecoderProvider(&provider);
    EngineStreamFormat f = Format(kCodecH264, kCodecNone);
    f.bufferLimitMs = 100;
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(f, out));
    const uint8_t bytes[4] = {};
    auto make = [&](int64_t ms) {
        MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kMediaVideo, kSampleFrame, ms * kMs, bytes, 4);
        s->videoCodec = kCodecH264;
        return s;
    };
    // The video thread holds one sample at most; the queue behind it fills to its span.
    bool refused = false;
    for (int64_t ms = 0; ms < 2000 && !refused; ms += 40) {
        MediaSample* s = make(ms);
        if (!pipeline->Submit(s, true)) {
            refused = true;
            s->Release();
        }
    }
    ASSERT_TRUE(refused);
    media::VideoFrame frame;
    EXPECT_FALSE(pipeline->GetVideoFrame(10000 * kMs, frame, false));
    MediaSample* behind = make(5000);
    EXPECT_TRUE(pipeline->Submit(behind, true));
    MediaSample* ahead = make(20000);
    EXPECT_FALSE(pipeline->Submit(ahead, true));
    ahead->Release();
}

// A decoder of the owner's that takes nothing until it is opened, then keeps the times of what
// it takes.
class GatedDecoder : public IDecoder {
public:
    bool GetCapabilities(void*, DecoderCapabilities&) override { return true; }
    bool Configure(const EngineStreamFormat&, StreamOutputInfo&) override { return true; }
    bool Submit(MediaSample* s, bool) override {
        ++offered;
        if (!open) return false;
        std::lock_guard<std::mutex> l(lock);
        taken.push_back(s->time / kMs);
        s->Release();
        return true;
    }
    void SignalEndOfStream() override {}
    void Flush(media::TimeStamp) override {}
    std::vector<int64_t> Taken() {
        std::lock_guard<std::mutex> l(lock);
        return taken;
    }
    std::atomic<bool> open{false};
    std::atomic<int32_t> offered{0};

private:
    std::mutex lock;
    std::vector<int64_t> taken;
};

class GatedProvider : public DecoderProvider {
public:
    IDecoder* CreateVideoDecoder(uint32_t) override { return made = new GatedDecoder; }
    GatedDecoder* made = nullptr;
};

// Pictures still waiting to be decoded when the clock passes them are skipped up to the key
// frame before it, and count among the dropped pictures as those passed once decoded do.
TEST_F(DecodePipelineTest, PicturesTheClockPassedBeforeTheirDecodeCountAsDropped) {
    GatedProvider provider;
    pipeline->SetDecoderProvider(&provider);
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(Format(kCodecH264, kCodecNone), out));
    ASSERT_NE(provider.made, nullptr);
    const uint8_t bytes[4] = {};
    struct Queued {
        int64_t ms;
        int32_t type;
    } const queued[] = {{0, kSampleKeyFrame}, {40, kSampleFrame}, {80, kSampleFrame}, {120, kSampleKeyFrame},
                        {160, kSampleFrame}};
    for (const Queued& q : queued) {
        MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kMediaVideo, q.type, q.ms * kMs, bytes, 4);
        s->videoCodec = kCodecH264;
        ASSERT_TRUE(pipeline->Submit(s, true));
        // The first is offered, and held, before the others queue behind it.
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (provider.made->offered == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The clock is at 150 ms before the decoder takes anything.
    media::VideoFrame frame;
    EXPECT_FALSE(pipeline->GetVideoFrame(150 * kMs, frame, false));
    DecodeStatistics before{};
    pipeline->GetStatistics(before);
    EXPECT_EQ(before.droppedPictures, 0u);
    provider.made->open = true;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (provider.made->Taken().size() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The held first goes in; 40 and 80 lie before the key frame the clock has passed.
    EXPECT_EQ(provider.made->Taken(), (std::vector<int64_t>{0, 120, 160}));
    DecodeStatistics after{};
    pipeline->GetStatistics(after);
    EXPECT_EQ(after.droppedPictures, 2u);
}

// An owner's allocator that counts the pictures it made and those that came back.
class CountingAllocator final : public PictureFactory {
public:
    std::unique_ptr<VideoBuffer> CreatePicture(int32_t width, int32_t height, int32_t format, int32_t alignment,
                                               int32_t flags) override {
        std::unique_ptr<VideoBuffer> p = SoftwarePictureFactory().CreatePicture(width, height, format, alignment, flags);
        if (p) ++made;
        return p;
    }
    void ReturnPicture(std::unique_ptr<VideoBuffer>) override { ++returned; }
    std::atomic<uint32_t> made{0}, returned{0};
};

// The pictures the software decoder holds and drops unseen, whether the clock passed them, a
// flush voided them, the graphics resources they may live in went or the decoder went with
// them, go back to the owner's allocator (an output's own pictures are its to destroy).
TEST_F(DecodePipelineTest, PicturesTheSoftwareDecoderDropsUnseenGoBackToTheOwnersAllocator) {
    const std::vector<DeliveredSample> samples = Parse(MakeH264("held.ts", "64x48", 12));
    enum Leave { kPassed, kFlushed, kGraphicsReleased, kDestroyed };
    const struct Case {
        const char* name;
        Leave leave;
    } cases[] = {{"passed by the clock", kPassed},
                 {"flushed", kFlushed},
                 {"graphics released", kGraphicsReleased},
                 {"destroyed", kDestroyed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingAllocator allocator;
        EngineComponent* component = engine->CreateComponent(kSoftwareH264Decoder);
        auto* decoder = dynamic_cast<IDecoder*>(component);
        ASSERT_NE(decoder, nullptr);
        EngineStreamFormat format = Format(kCodecH264, kCodecNone);
        format.ownerSink = static_cast<PictureFactory*>(&allocator);
        StreamOutputInfo out;
        ASSERT_TRUE(decoder->Configure(format, out));
        // Fed until it holds all it takes, then the pictures it keeps for reordering come out.
        for (const DeliveredSample& d : samples) {
            if (d.kind != kMediaVideo) continue;
            MediaSample* s = Sample(d);
            if (!decoder->Submit(s, true)) {
                s->Release();
                break;
            }
        }
        decoder->SignalEndOfStream();
        const uint32_t held = allocator.made;
        ASSERT_GE(held, 2u);
        EXPECT_EQ(allocator.returned.load(), 0u);
        if (c.leave == kPassed) {
            media::VideoFrame frame;
            ASSERT_TRUE(decoder->GetVideoFrame(3600000 * kMs, frame, false));
            decoder->ReleaseVideoFrame(frame);
            DecodeStatistics stats{};
            decoder->GetStatistics(stats);
            EXPECT_EQ(stats.droppedPictures, held - 1);
        } else if (c.leave == kFlushed) {
            decoder->Flush(media::kTimeNotSet);
        } else if (c.leave == kGraphicsReleased) {
            // It decodes on without them.
            EXPECT_TRUE(decoder->ReleaseGraphicsResources());
        }
        if (c.leave != kDestroyed) {
            EXPECT_FALSE(decoder->GetNextFrameTime(nullptr));
            EXPECT_EQ(allocator.returned.load(), held);
        }
        engine->DestroyComponent(component);
        EXPECT_EQ(allocator.returned.load(), held);
        EXPECT_EQ(allocator.made.load(), held);
    }
}

TEST_F(DecodePipelineTest, PcmComesOutAsItWentInWithSilenceForAGap) {
    // A second of a sine from ffmpeg, 44100 Hz stereo 16-bit, in samples of 1024 frames.
    const std::string raw = MakeFile("tone.raw", "-nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
                                                 "-t 1 -ac 2 -f s16le");
    const std::vector<uint8_t> pcm = ReadFile(raw);
    ASSERT_EQ(pcm.size(), 44100u * 4);
    EngineStreamFormat f = Format(kCodecNone, 2);
    f.audio = {44100, 2, 2};
    f.bufferLimitMs = 0;
    StreamOutputInfo out;
    ASSERT_TRUE(pipeline->Configure(f, out));
    EXPECT_EQ(out.audioSampleRate, 44100u);
    EXPECT_EQ(out.audioChannels, 2);
    EXPECT_EQ(out.audioDecoderKind, 1);
    constexpr size_t kChunk = 4096;
    const int64_t chunkNs = int64_t(kChunk / 4) * 1000000000 / 44100;
    std::vector<MediaSample*> samples;
    int64_t t = 0;
    for (size_t at = 0; at < pcm.size(); at += kChunk) {
        const size_t n = std::min(kChunk, pcm.size() - at);
        samples.push_back(CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAudioFrame, t, &pcm[at], int32_t(n)));
        samples.back()->audioCodec = 2;
        t += chunkNs;
        if (samples.size() == 5) {
            // An end of period: 10 ms of silence before the next PCM; and a sample that is
            // nothing of the decoder's, which must not stop the sound.
            samples.push_back(CreateMediaSample(engine->GetBufferPool(), kMediaAudio, 3, t, nullptr, 0));
            samples.push_back(CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleCaptionData, t, nullptr, 0));
            t += 10 * kMs;
        }
    }
    std::vector<uint8_t> got;
    std::vector<std::pair<size_t, int64_t>> times;
    uint8_t buffer[3000];
    auto pull = [&] {
        AudioReadRequest r{buffer, sizeof buffer, 0, 0};
        while (pipeline->GetAudio(r)) {
            times.push_back({got.size(), r.firstTime});
            got.insert(got.end(), buffer, buffer + r.written);
            r = AudioReadRequest{buffer, sizeof buffer, 0, 0};
        }
    };
    for (MediaSample* s : samples) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!pipeline->Submit(s, true) && std::chrono::steady_clock::now() < until) pull();
    }
    pipeline->SignalEndOfStream();
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!listener.Ends() && std::chrono::steady_clock::now() < until) {
        pull();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pull();
    ASSERT_EQ(listener.Ends(), 1u);
    // 10 ms at 44100 Hz stereo 16-bit: 1764 bytes of silence after the fifth sample.
    const size_t gapAt = 5 * kChunk;
    ASSERT_EQ(got.size(), pcm.size() + 1764);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + gapAt, got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + gapAt, got.begin() + gapAt + 1764, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(pcm.begin() + gapAt, pcm.end(), got.begin() + gapAt + 1764));
    // Each read's time is that of its first byte.
    for (auto [offset, time] : times) {
        const int64_t expected =
            offset < gapAt ? int64_t(offset / 4) * 1000000000 / 44100
                           : offset < gapAt + 1764 ? 5 * chunkNs + int64_t((offset - gapAt) / 4) * 1000000000 / 44100
                                                   : 5 * chunkNs + 10 * kMs + int64_t((offset - gapAt - 1764) / 4) * 1000000000 / 44100;
        EXPECT_NEAR(double(time), double(expected), 2.0 * 1000000000 / 44100) << "at byte " << offset;
    }
}

TEST_F(DecodePipelineTest, LinearPcmOfEveryCodecIdComesOutWhole) {
    // Codec id 3 claims stereo whatever the layout: a mono stream's samples, larger than a PCM
    // buffer, must still come out whole and within the buffers.
    struct Case {
        uint32_t codec;
        uint8_t channels;
    };
    for (const Case& c : {Case{2, 2}, Case{3, 1}, Case{2, 1}}) {
        EngineStreamFormat f = Format(kCodecNone, c.codec);
        f.audio = {22050, c.channels, 2};
        f.bufferLimitMs = 0;
        StreamOutputInfo out;
        listener.ends.clear();
        ASSERT_TRUE(pipeline->Configure(f, out));
        std::vector<uint8_t> pcm(16384);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7 + 1);
        MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAudioFrame, 0, pcm.data(),
                                           int32_t(pcm.size()));
        ASSERT_TRUE(pipeline->Submit(s, true));
        pipeline->SignalEndOfStream();
        std::vector<uint8_t> got;
        uint8_t buffer[1000];
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!listener.Ends() && std::chrono::steady_clock::now() < until) {
            AudioReadRequest r{buffer, sizeof buffer, 0, 0};
            if (pipeline->GetAudio(r)) got.insert(got.end(), buffer, buffer + r.written);
        }
        EXPECT_EQ(got.size(), pcm.size()) << c.codec << "/" << int(c.channels);
        EXPECT_TRUE(got == pcm) << c.codec << "/" << int(c.channels);
    }
}

TEST_F(DecodePipelineTest, TheAudioDecoderReportsTheEndOnlyOnceItsLastSampleIsUsedUp) {
    // The pipeline ends the stream when this report has come and its PCM queue is empty: a
    // report while the decoder still holds sound would end the stream with that sound unread.
    EngineComponent* made = engine->CreateComponent(kAudioDecoder);
    auto* decoder = dynamic_cast<IDecoder*>(made);
    ASSERT_NE(decoder, nullptr);
    EngineStreamFormat f = Format(kCodecNone, 2);
    f.audio = {22050, 2, 2};
    StreamOutputInfo out;
    ASSERT_TRUE(decoder->Configure(f, out));
    std::vector<uint8_t> pcm(16384);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 5 + 3);
    ASSERT_TRUE(decoder->Submit(
        CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAudioFrame, 0, pcm.data(), int32_t(pcm.size())),
        true));
    decoder->SignalEndOfStream();
    std::vector<uint8_t> got;
    uint8_t buffer[4096];
    for (int reads = 0; reads < 16; ++reads) {
        AudioReadRequest r{buffer, sizeof buffer, 0, 0};
        if (!decoder->GetAudio(r)) break;
        got.insert(got.end(), buffer, buffer + r.written);
        EXPECT_EQ(listener.Ends(), 0u) << "ended with " << got.size() << " of " << pcm.size() << " bytes out";
    }
    EXPECT_TRUE(got == pcm);
    AudioReadRequest r{buffer, sizeof buffer, 0, 0};
    EXPECT_FALSE(decoder->GetAudio(r));
    EXPECT_EQ(listener.ends, std::vector<int32_t>{kMediaAudio});
    engine->DestroyComponent(made);
}

TEST_F(DecodePipelineTest, SwfAdpcmDecodesAsFfmpegDecodesIt) {
    struct Case {
        int rate, channels;
    };
    for (const Case& c : {Case{22050, 1}, Case{44100, 2}, Case{11025, 2}}) {
        const std::string tag = std::to_string(c.rate) + "_" + std::to_string(c.channels);
        const std::string flv = MakeFile("adpcm" + tag + ".flv",
                                         "-nostdin -v error -y -f lavfi -i sine=frequency=330:sample_rate=" +
                                             std::to_string(c.rate) + ":duration=1 -ac " + std::to_string(c.channels) +
                                             " -c:a adpcm_swf -f flv");
        const std::string raw = flv + ".s16";
        ASSERT_TRUE(Ffmpeg("-nostdin -v error -y -i '" + flv + "' -f s16le '" + raw + "'"));
        const std::vector<uint8_t> reference = ReadFile(raw);
        const auto packets = OfType(ProbePackets(flv, "", true), "audio");
        ASSERT_FALSE(packets.empty()) << tag;
        EngineStreamFormat f = Format(kCodecNone, 4);
        f.audio = {uint32_t(c.rate), uint8_t(c.channels), 2};
        f.bufferLimitMs = 0;
        StreamOutputInfo out;
        listener.ends.clear();
        ASSERT_TRUE(pipeline->Configure(f, out)) << tag;
        std::vector<uint8_t> got;
        uint8_t buffer[3000];
        auto pull = [&] {
            AudioReadRequest r{buffer, sizeof buffer, 0, 0};
            while (pipeline->GetAudio(r)) {
                got.insert(got.end(), buffer, buffer + r.written);
                r = AudioReadRequest{buffer, sizeof buffer, 0, 0};
            }
        };
        for (const ProbedPacket& p : packets) {
            MediaSample* s = CreateMediaSample(engine->GetBufferPool(), kMediaAudio, kSampleAudioFrame, p.ptsNs,
                                               p.data.data(), int32_t(p.data.size()));
            ASSERT_TRUE(pipeline->Submit(s, true));
        }
        pipeline->SignalEndOfStream();
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!listener.Ends() && std::chrono::steady_clock::now() < until) {
            pull();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The end comes once every byte has been read: nothing is left for a later read.
        const size_t atEnd = got.size();
        pull();
        EXPECT_EQ(got.size(), atEnd) << tag << ": sound came after the end";
        EXPECT_EQ(got.size(), reference.size()) << tag;
        EXPECT_TRUE(got == reference) << tag << ": the sound differs from ffmpeg's decode";
    }
}

TEST(FrameQueueTest, PicturesAreHandedOutFromTheMidpointOn) {
    struct Releaser : FrameReleaser {
        void GiveBack(media::VideoFrame& f) override { back.push_back(f.time / kMs); }
        std::vector<int64_t> back;
    } releaser;
    FrameQueue q(&releaser);
    auto at = [](int64_t ms) {
        media::VideoFrame f;
        f.time = ms * kMs;
        return f;
    };
    ASSERT_TRUE(q.Insert(at(40)));
    media::VideoFrame f;
    ASSERT_TRUE(q.Take(40 * kMs, f, false));
    EXPECT_EQ(f.time, 40 * kMs);
    ASSERT_TRUE(q.Insert(at(80)));
    EXPECT_FALSE(q.Take(50 * kMs, f, false));
    EXPECT_TRUE(q.Take(50 * kMs, f, true));
    ASSERT_TRUE(q.Insert(at(120)));
    EXPECT_TRUE(q.Take(100 * kMs, f, false));
    EXPECT_EQ(f.time, 120 * kMs);
    // A picture of the same time replaces the queued one without a drop; a later request
    // passes pictures that are due no more.
    ASSERT_TRUE(q.Insert(at(200)));
    ASSERT_TRUE(q.Insert(at(200)));
    EXPECT_EQ(q.Dropped(), 0u);
    EXPECT_EQ(releaser.back, std::vector<int64_t>{200});
    ASSERT_TRUE(q.Insert(at(240)));
    ASSERT_TRUE(q.Insert(at(280)));
    EXPECT_FALSE(q.Insert(at(320)));
    EXPECT_TRUE(q.Take(290 * kMs, f, false));
    EXPECT_EQ(f.time, 280 * kMs);
    EXPECT_EQ(q.Dropped(), 2u);
}

TEST(PcmQueueTest, AGapIsSilenceUntilTheNextBufferAndALayoutChangeIsReportedWhereItStarts) {
    RecordingListener listener;
    PcmQueue q(10, 4096, 44100 * 4, &listener);
    PcmQueue::Buffer* gap = q.Acquire();
    ASSERT_NE(gap, nullptr);
    q.CommitGap(gap, 1000 * kMs);
    PcmQueue::Buffer* pcm = q.Acquire();
    std::fill(pcm->data.begin(), pcm->data.begin() + 400, uint8_t(7));
    q.CommitPcm(pcm, 1010 * kMs, 400);
    AudioFormatLayout layout{22050, 1, 2, 0, 2};
    q.CommitFormat(q.Acquire(), layout);
    PcmQueue::Buffer* after = q.Acquire();
    q.CommitPcm(after, 2000 * kMs, 100);
    uint8_t out[5000];
    media::TimeStamp t = 0;
    // 10 ms at 44100 Hz stereo 16-bit, then the PCM; the layout change stops the read.
    EXPECT_EQ(q.Read(out, 1000, &t), 1000u);
    EXPECT_EQ(t, 1000 * kMs);
    EXPECT_EQ(q.Read(out, 5000, &t), 764u + 400u);
    EXPECT_EQ(t, 1000 * kMs + media::TimeStamp(250 * 1000000000ull / 44100));
    EXPECT_TRUE(std::all_of(out, out + 764, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(out + 764, out + 1164, [](uint8_t b) { return b == 7; }));
    EXPECT_EQ(q.Read(out, 5000, &t), 0u);
    ASSERT_EQ(listener.formats.size(), 1u);
    EXPECT_EQ(listener.formats[0].sampleRate, 22050u);
    EXPECT_EQ(q.Read(out, 5000, &t), 100u);
    EXPECT_EQ(t, 2000 * kMs);
    // Nine buffers at most are handed out: one always stays back.
    int handed = 0;
    while (PcmQueue::Buffer* b = q.Acquire()) {
        q.CommitPcm(b, 0, 1);
        ++handed;
    }
    EXPECT_EQ(handed, 9);
}

TEST(PcmQueueTest, AGapWaitsForTheSoundAfterItHoweverEarlyTheReaderComes) {
    // The reader reaches the gap before the decode thread has queued what follows it: the gap
    // is still 10 ms of silence, no more, however often it asked meanwhile.
    RecordingListener listener;
    PcmQueue q(10, 4096, 44100 * 4, &listener);
    q.CommitGap(q.Acquire(), 1000 * kMs);
    uint8_t out[5000];
    std::fill(out, out + sizeof out, uint8_t(9));
    media::TimeStamp t = 0;
    EXPECT_EQ(q.Read(out, 3000, &t), 0u);
    EXPECT_EQ(q.Read(out, 3000, &t), 0u);
    // A layout marker behind the gap does not end it: the sound after the marker does.
    AudioFormatLayout layout{44100, 2, 2, 0, 2};
    q.CommitFormat(q.Acquire(), layout);
    EXPECT_EQ(q.Read(out, 3000, &t), 0u);
    EXPECT_TRUE(listener.formats.empty());
    PcmQueue::Buffer* pcm = q.Acquire();
    std::fill(pcm->data.begin(), pcm->data.begin() + 400, uint8_t(7));
    q.CommitPcm(pcm, 1010 * kMs, 400);
    EXPECT_EQ(q.Read(out, 5000, &t), 1764u);
    EXPECT_EQ(t, 1000 * kMs);
    EXPECT_TRUE(std::all_of(out, out + 1764, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(q.Read(out, 5000, &t), 0u);
    EXPECT_EQ(listener.formats.size(), 1u);
    EXPECT_EQ(q.Read(out, 5000, &t), 400u);
    EXPECT_EQ(t, 1010 * kMs);
    // Sound without a time after a gap is played at once, not held back for good.
    q.CommitGap(q.Acquire(), 2000 * kMs);
    PcmQueue::Buffer* untimed = q.Acquire();
    std::fill(untimed->data.begin(), untimed->data.begin() + 100, uint8_t(5));
    q.CommitPcm(untimed, media::kNoTime, 100);
    EXPECT_EQ(q.Read(out, 5000, &t), 100u);
    EXPECT_TRUE(std::all_of(out, out + 100, [](uint8_t b) { return b == 5; }));
    EXPECT_EQ(q.Read(out, 5000, &t), 0u);
}

TEST(PcmQueueTest, AGapIsWholeFramesSoTheSoundAfterItKeepsItsChannels) {
    // Gaps whose length in bytes is not whole frames, before and after a change to mono.
    RecordingListener listener;
    PcmQueue q(10, 4096, 44100 * 4, &listener, 4);
    struct Case {
        media::TimeStamp length;
        uint32_t silence;
    };
    // 1023.99 frames of stereo 16-bit: 4095 bytes, cut to 4092; 2.01 ms: 354.56, cut to 352.
    const Case stereo[] = {{23219954, 4092}, {2010000, 352}};
    media::TimeStamp at = 0;
    uint8_t out[8192];
    media::TimeStamp t = 0;
    for (const Case& c : stereo) {
        q.CommitGap(q.Acquire(), at);
        PcmQueue::Buffer* pcm = q.Acquire();
        std::fill(pcm->data.begin(), pcm->data.begin() + 8, uint8_t(7));
        q.CommitPcm(pcm, at + c.length, 8);
        EXPECT_EQ(q.Read(out, sizeof out, &t), c.silence + 8) << c.length;
        EXPECT_TRUE(std::all_of(out, out + c.silence, [](uint8_t b) { return b == 0; })) << c.length;
        EXPECT_TRUE(std::all_of(out + c.silence, out + c.silence + 8, [](uint8_t b) { return b == 7; })) << c.length;
        at += c.length + kMs;
    }
    AudioFormatLayout mono{44100, 1, 2, 0, 2};
    q.CommitFormat(q.Acquire(), mono);
    EXPECT_EQ(q.Read(out, sizeof out, &t), 0u);
    // 1023.99 frames of mono 16-bit: 2047 bytes, cut to 2046.
    q.CommitGap(q.Acquire(), at);
    q.CommitPcm(q.Acquire(), at + 23219954, 8);
    EXPECT_EQ(q.Read(out, sizeof out, &t), 2046u + 8u);
}

TEST(PcmQueueTest, AGapOfADayIsSilenceAndNotCutShortByItsByteCount) {
    // At 48000 Hz stereo 16-bit a gap of some 27 hours (a jump of about a 90 kHz clock's
    // wrap) times the byte rate passes 64 bits: the silence must not come out as nothing.
    RecordingListener listener;
    constexpr uint32_t kRate = 48000 * 4;
    PcmQueue q(10, 4096, kRate, &listener, 4);
    const media::TimeStamp day = media::TimeStamp(UINT64_MAX / kRate + 1);
    q.CommitGap(q.Acquire(), 0);
    q.CommitPcm(q.Acquire(), day, 8);
    uint8_t out[8000];
    media::TimeStamp t = 0;
    for (int i = 0; i < 3; ++i) {
        std::fill(out, out + sizeof out, uint8_t(7));
        EXPECT_EQ(q.Read(out, sizeof out, &t), 8000u);
        EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(t, media::TimeStamp(16000ull * 1000000000 / kRate));
}

}  // namespace decode_pipeline_test
