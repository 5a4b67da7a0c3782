// Cut, bit-flipped and lying streams for every container parser: each must end
// with an error, an end of stream or skipped units, never a crash, a hang or an
// allocation of what the data claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/mp4/MP4BoxParser.h"
#include "mediaengine/parsers/MP4Parser.h"
#include "mediaengine/tests/EngineFileTest.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemoryMP4Stream.h"
#include "mediaengine/tests/ScratchDir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define KESTREL_HEAP_SIZE() __sanitizer_get_heap_size()
#endif
#endif

namespace {

class DamagedStreamTest : public EngineFileTest {
protected:
    std::vector<uint8_t> Make(const std::string& name, const std::string& args) {
        return ReadFile(MakeFile(name, args));
    }
    // Parses the bytes and checks that the heap grew by no more than a few times
    // the input (the parsers' buffers), whatever sizes the data claims.
    void ParseBounded(int32_t type, const std::vector<uint8_t>& bytes, const std::string& label) {
#ifdef KESTREL_HEAP_SIZE
        const size_t before = KESTREL_HEAP_SIZE();
#endif
        SampleRecorder sink(engine);
        ParseBytes(engine, type, bytes, sink, 3000);
#ifdef KESTREL_HEAP_SIZE
        // Other threads of the process (a loader's connection cache) may free
        // memory meanwhile: a heap that shrank grew by nothing.
        const size_t after = KESTREL_HEAP_SIZE();
        const size_t grown = after > before ? after - before : 0;
        EXPECT_LT(grown, 64u << 20) << label;
#endif
        (void)label;
    }
    // Truncations and bit flips of a valid stream.
    void Damage(int32_t type, const std::vector<uint8_t>& good, const std::string& label) {
        std::mt19937 random(1234);
        for (int i = 1; i <= 16; ++i) {
            std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() * i / 17));
            ParseBounded(type, cut, label + " cut " + std::to_string(i));
        }
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> flipped = good;
            const int flips = 1 + static_cast<int>(random() % 32);
            for (int k = 0; k < flips; ++k)
                flipped[random() % flipped.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            ParseBounded(type, flipped, label + " flip " + std::to_string(i));
        }
    }
};

const char* const kSource =
    "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
    "-c:v libx264 -g 10 -bf 1 -c:a aac ";

TEST_F(DamagedStreamTest, CutAndFlippedStreams) {
    Damage(kM2TSParser, Make("a.ts", std::string(kSource) + "-f mpegts"), "ts");
    Damage(kDemuxDispatcher, Make("b.ts", std::string(kSource) + "-f mpegts"), "dispatched ts");
    Damage(kMP4Parser, Make("a.mp4", kSource), "mp4");
    Damage(kMP4Parser, Make("f.mp4", std::string(kSource) + "-movflags frag_keyframe+empty_moov"), "fragmented mp4");
    Damage(kThreadedFLVParser, Make("a.flv", std::string(kSource) + "-f flv"), "flv");
    Damage(kPackedAudioParser, Make("a.aac", "-f lavfi -i sine -t 1 -c:a aac -f adts"), "adts");
    Damage(kPackedAudioParser, Make("a.ac3", "-f lavfi -i sine -t 1 -c:a ac3 -f ac3"), "ac3");
    Damage(kWebVTTParser, std::vector<uint8_t>{'W', 'E', 'B', 'V', 'T', 'T', '\n', '\n', '0', '0', ':', '0', '1'},
           "vtt");
}

// A box inside moov/trak/mdia/minf/stbl.
std::vector<uint8_t> InSampleTable(const std::vector<uint8_t>& box) {
    return Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", box)))));
}

const std::vector<uint8_t> kFtyp = Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});

TEST_F(DamagedStreamTest, MP4BoxesThatLie) {
    // Boxes nested 10,000 deep, each claiming to hold the rest.
    std::vector<uint8_t> nested;
    const int depth = 10000;
    for (int i = 0; i < depth; ++i) {
        const uint32_t size = static_cast<uint32_t>(8 * (depth - i));
        const char* type = i % 2 ? "trak" : "moov";
        for (int shift = 24; shift >= 0; shift -= 8) nested.push_back(uint8_t(size >> shift));
        nested.insert(nested.end(), type, type + 4);
    }
    std::vector<uint8_t> counts;
    for (uint32_t v : {0u, 0x00400000u}) {  // stsz: sample size 0, 4 million sizes claimed
        for (int shift = 24; shift >= 0; shift -= 8) counts.push_back(uint8_t(v >> shift));
    }
    std::vector<uint8_t> trunCount = {0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF};  // 2^31 samples, no fields
    std::vector<uint8_t> stscCount = {0, 0, 0, 0, 0x00, 0x15, 0x55, 0x55};  // 1,398,101 runs claimed
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"nested 10000 deep", Cat({kFtyp, nested})},
        {"a moov larger than the file", Cat({kFtyp, Box("moov", {1, 2, 3}, 0x7FFFFFF0)})},
        {"a box of size 4", Cat({kFtyp, Box("moov", {}, 4)})},
        {"a largesize of 2^63", Cat({kFtyp, {0, 0, 0, 1, 'm', 'o', 'o', 'v', 0x80, 0, 0, 0, 0, 0, 0, 0}})},
        {"stsz claiming 4 million sizes", Cat({kFtyp, InSampleTable(Box("stsz", Cat({{0, 0, 0, 0}, counts})))})},
        {"stsc claiming 1.4 million runs", Cat({kFtyp, InSampleTable(Box("stsc", stscCount))})},
        {"trun claiming 2^31 samples",
         Cat({kFtyp, Box("moov", Box("mvex", Box("trex", std::vector<uint8_t>(24, 0)))),
              Box("moof", Box("traf", Cat({Box("tfhd", {0, 0, 0, 0, 0, 0, 0, 0}), Box("trun", trunCount)})))})},
        {"a pssh shorter than its header", Cat({kFtyp, Box("moov", Box("pssh", {0, 0}))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ParseBounded(kMP4Parser, c.bytes, c.label);
    }
    // The walk itself refuses nesting that deep, and box sizes below their header.
    for (const Case& c : {cases[0], cases[2], cases[3]}) {
        MemoryMP4Stream s(c.bytes);
        MP4BoxParser box(63);
        uint8_t stop = 0;
        EXPECT_FALSE(box.Parse(&s, &stop, -1, -1)) << c.label;
        EXPECT_TRUE(box.Invalid()) << c.label;
    }
}

// Overwrites the 32-bit value at the offset from the first box of the type.
void Patch32(std::vector<uint8_t>& bytes, const char* type, ptrdiff_t offset, uint32_t value) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(type);
    auto at = std::search(bytes.begin(), bytes.end(), t, t + 4);
    ASSERT_NE(at, bytes.end()) << type;
    const size_t p = static_cast<size_t>(at - bytes.begin() + offset);
    ASSERT_LE(p + 4, bytes.size());
    for (int i = 0; i < 4; ++i) bytes[p + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

TEST_F(DamagedStreamTest, MP4TimesBeyondNanosecondsSaturate) {
    struct Patch {
        const char* box;
        ptrdiff_t offset;
        uint32_t value;
    };
    struct Case {
        const char* name;
        const char* args;
        std::vector<Patch> patches;
        bool endsAtTheLimit;
    } cases[] = {
        // A time scale of 1 tick a second and 2^31 - 1 ticks a frame: the times run past 2^63 ns.
        {"long.mp4", "-bf 0 -movflags faststart", {{"mdhd", 16, 1}, {"stts", 16, 0x7FFFFFFFu}}, true},
        // The first fragment's base decode time just below 2^63 ticks: its samples' decode
        // times and their composition offsets run past what the tick count can hold.
        {"late.mp4", "-bf 2 -movflags frag_keyframe+empty_moov", {{"tfdt", 8, 0x7FFFFFFFu}, {"tfdt", 12, 0xFFFFFF00u}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes =
            Make(c.name, std::string("-f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v libx264 ") + c.args);
        for (const Patch& p : c.patches) Patch32(bytes, p.box, p.offset, p.value);
        SampleRecorder sink(engine);
        ParseBytes(engine, kMP4Parser, bytes, sink);
        const auto frames = MediaFrames(sink.samples, kMediaVideo);
        ASSERT_FALSE(frames.empty());
        for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].decodeTime, frames[i - 1].decodeTime) << i;
        for (const DeliveredSample& f : frames) EXPECT_GE(f.time, 0);
        if (c.endsAtTheLimit) EXPECT_EQ(frames.back().decodeTime, INT64_MAX);
    }
}

TEST_F(DamagedStreamTest, AFragmentInsideTheMovieBoxIsDeliveredOnce) {
    // A fragmented file ffmpeg wrote, as the MP4 fuzz target left it: the movie box
    // claims the first header of the fragment behind it, among other damage, so that
    // each fragment pass would start over at that fragment.
    const std::vector<uint8_t> bytes =
        ReadFile(std::string(KESTREL_MEDIA_TEST_SOURCE_DIR) + "/fixtures/fragment-inside-movie.mp4");
    ASSERT_FALSE(bytes.empty());
    SampleRecorder sink(engine);
    ParseBytes(engine, kMP4Parser, bytes, sink);
    std::map<std::pair<int32_t, int64_t>, int> seen;
    for (const DeliveredSample& s : MediaFrames(sink.samples)) {
        const std::pair<int32_t, int64_t> key(s.kind, s.decodeTime);
        EXPECT_EQ(++seen[key], 1) << "delivered again";
        if (seen[key] > 1) break;
    }
    EXPECT_LT(sink.samples.size(), 200u);
}

}  // namespace
