// Streams and manifests whose sizes and counts claim far more than the file holds,
// opened through the engine's file loader and read to their end: what they claim is
// never allocated. Under AddressSanitizer every allocation of the run is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/streaming/PeriodTimeline.h"
#include "mediaengine/tests/EngineFileTest.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/MemoryMP4Stream.h"
#include "mediaengine/tests/ParseDriver.h"
#include "mediaengine/tests/TimelineDoubles.h"

#if defined(KESTREL_SANITIZE) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define KESTREL_COUNTS_ALLOCATIONS 1
#endif
#endif

namespace {

// The most the process held, net of what it freed, since Start, over every thread.
class AllocationPeak {
public:
    AllocationPeak() {
#ifdef KESTREL_COUNTS_ALLOCATIONS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree) != 0;
        available_ = installed;
#endif
    }
    ~AllocationPeak() { armed_.store(false); }
    AllocationPeak(const AllocationPeak&) = delete;
    AllocationPeak& operator=(const AllocationPeak&) = delete;
    bool Available() const { return available_; }
    void Start() {
        held_.store(0);
        peak_.store(0);
        largest_.store(0);
        armed_.store(true);
    }
    // The peak and the largest single block, in bytes.
    std::pair<int64_t, size_t> Stop() {
        armed_.store(false);
        return {peak_.load(), largest_.load()};
    }

private:
#ifdef KESTREL_COUNTS_ALLOCATIONS
    static void OnAllocate(const volatile void*, size_t size) {
        if (!armed_.load(std::memory_order_relaxed)) return;
        const int64_t now = held_.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
        for (int64_t p = peak_.load(std::memory_order_relaxed);
             now > p && !peak_.compare_exchange_weak(p, now, std::memory_order_relaxed);) {
        }
        for (size_t l = largest_.load(std::memory_order_relaxed);
             size > l && !largest_.compare_exchange_weak(l, size, std::memory_order_relaxed);) {
        }
    }
    // Called before the block goes, so that its size is still known.
    static void OnFree(const volatile void* block) {
        if (!armed_.load(std::memory_order_relaxed)) return;
        held_.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(block))),
                        std::memory_order_relaxed);
    }
#endif
    static inline std::atomic<bool> armed_{false};
    static inline std::atomic<int64_t> held_{0};
    static inline std::atomic<int64_t> peak_{0};
    static inline std::atomic<size_t> largest_{0};
    bool available_ = false;
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Be24(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A transport stream ffmpeg wrote, made to lie: every PES claims the longest length,
// every program table section the longest length, and every fifth packet carries an
// adaptation field of 255 bytes.
std::vector<uint8_t> LyingTransportStream(std::vector<uint8_t> ts) {
    for (size_t at = 0, n = 0; at + 188 <= ts.size(); at += 188, ++n) {
        uint8_t* p = &ts[at];
        if (p[0] != 0x47) continue;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const bool start = p[1] & 0x40;
        if (n % 5 == 4) {
            p[3] = uint8_t((p[3] & 0xCF) | 0x30);
            p[4] = 255;
            continue;
        }
        const size_t payload = (p[3] & 0x20) ? 5u + p[4] : 4u;
        if (!start || payload + 8 > 188) continue;
        uint8_t* d = p + payload;
        if (d[0] == 0 && d[1] == 0 && d[2] == 1) {
            d[4] = 0xFF;
            d[5] = 0xFF;
        } else if (pid == 0 || pid == 0x1000) {
            d[1 + d[0] + 1] |= 0x0F;  // past the pointer field: section length 0xFxx
            d[1 + d[0] + 2] = 0xFF;
        }
    }
    return ts;
}

// One FLV tag whose header claims dataSize bytes, followed by the body it has.
std::vector<uint8_t> FlvTag(uint8_t type, uint32_t dataSize, const std::vector<uint8_t>& body) {
    return Cat({{type}, Be24(dataSize), {0, 0, 0, 0}, {0, 0, 0}, body, Be32(uint32_t(body.size()) + 11)});
}

// A script tag whose string value claims 2^31 bytes, then an audio tag claiming
// 16 MB over 100 bytes.
std::vector<uint8_t> LyingFlv() {
    const std::vector<uint8_t> script = Cat({{2, 0, 10},
                                             Bytes("onMetaData"),
                                             {8},
                                             Be32(1),
                                             {0, 5},
                                             Bytes("title"),
                                             {0x0C},
                                             Be32(0x80000000u),
                                             Bytes("short"),
                                             {0, 0, 9}});
    return Cat({Bytes("FLV"),
                {1, 4},
                Be32(9),
                Be32(0),
                FlvTag(18, uint32_t(script.size()), script),
                FlvTag(8, 0xFFFFFF, Cat({{0xAF, 1}, std::vector<uint8_t>(98, 0x21)}))});
}

// Packed audio ffmpeg wrote, each frame's length made the longest there is, so that the
// frames run past the file.
std::vector<uint8_t> LyingAdts(std::vector<uint8_t> adts) {
    for (size_t at = 0; at + 7 <= adts.size(); ++at) {
        if (adts[at] != 0xFF || (adts[at + 1] & 0xF6) != 0xF0) continue;
        adts[at + 3] |= 0x03;
        adts[at + 4] = 0xFF;
        adts[at + 5] |= 0xE0;
    }
    return adts;
}

// The same audio behind an ID3 tag that claims 256 MB less one byte.
std::vector<uint8_t> BehindAHugeTag(const std::vector<uint8_t>& adts) {
    return Cat({Bytes("ID3"), {4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, Bytes("TIT2"), adts});
}

std::vector<uint8_t> LyingMp3(std::vector<uint8_t> mp3) {
    // A frame header whose bit rate index is the largest valid one, every few frames.
    for (size_t at = 0, n = 0; at + 4 <= mp3.size(); ++at) {
        if (mp3[at] != 0xFF || (mp3[at + 1] & 0xE0) != 0xE0) continue;
        if (++n % 3 == 0) mp3[at + 2] = uint8_t((mp3[at + 2] & 0x0F) | 0xE0);
    }
    return mp3;
}

// A fragmented file ffmpeg wrote, followed by a fragment whose run claims 2^31 samples
// of 2^31 bytes each, and a data box claiming close to 2 GiB over 64 bytes.
std::vector<uint8_t> LyingFragments(const std::vector<uint8_t>& mp4) {
    const std::vector<uint8_t> trun =
        Cat({{0, 0, 0x02, 0x01}, Be32(0x80000000u), Be32(0), Be32(0x80000000u), Be32(0x80000000u)});
    const std::vector<uint8_t> tfhd = Cat({{0, 0, 0, 0}, Be32(1)});
    return Cat({mp4,
                Box("moof", Cat({Box("mfhd", Cat({Be32(0), Be32(99)})),
                                 Box("traf", Cat({Box("tfhd", tfhd), Box("trun", trun)}))})),
                Box("mdat", std::vector<uint8_t>(64, 0x5A), 0x7FFFFFF0)});
}

// A cue of a million lines.
std::vector<uint8_t> LongCue() {
    std::string s = "WEBVTT\n\n00:00.000 --> 00:01.000\n";
    s.reserve(s.size() + 2000010);
    for (int i = 0; i < 1000000; ++i) s += "a\n";
    return Bytes(s + "\n00:01.000 --> 00:02.000\nafter\n");
}

std::vector<uint8_t> MillionLinePlaylist() {
    std::string s = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    s.reserve(s.size() + 2000040);
    for (int i = 0; i < 1000000; ++i) s += "#\n";
    return Bytes(s + "#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
}

std::vector<uint8_t> HugeByteRange() {
    return Bytes(
        "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n#EXT-X-BYTERANGE:4611686018427387904@0\na.ts\n"
        "#EXTINF:1,\n#EXT-X-BYTERANGE:4611686018427387904\na.ts\n#EXT-X-ENDLIST\n");
}

std::vector<uint8_t> Mpd(const std::string& attributes, const std::string& timeline) {
    return Bytes("<?xml version=\"1.0\"?>\n<MPD type=\"static\" " + attributes +
                 "><Period><AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.4d401f\"><SegmentTemplate "
                 "timescale=\"1\" media=\"v-$Time$.m4s\" initialization=\"v.mp4\"><SegmentTimeline>" +
                 timeline +
                 "</SegmentTimeline></SegmentTemplate><Representation id=\"v\" bandwidth=\"1000\" width=\"64\" "
                 "height=\"48\"/></AdaptationSet></Period></MPD>");
}

enum class Reader { kParser, kHls, kDash };

struct Case {
    const char* label;
    Reader reader;
    int32_t parserType;
    bool ownThread;      // parsed by the parser's thread, not by calls
    const char* name;    // the file's name
    std::string ffmpeg;  // what ffmpeg writes first, if anything
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> lie;  // over what ffmpeg wrote
    int64_t boundMB;                                                       // most the run may hold above its start
    int64_t claimMB;                                                       // the least of what the input claims
};

class LyingSizeTest : public EngineFileTest {
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.File(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // Parses the file to its end (an end of stream or an error); no unit delivered is
    // larger than the file, so none stands for what a header claimed.
    void ReadThroughParser(const Case& c, const std::string& path, size_t fileSize) {
        SampleRecorder sink(engine);
        ParseWatch watch;
        watch.finished = [&sink] { return sink.ends != 0 || !sink.errors.empty(); };
        watch.received = [&sink] { return sink.samples.size(); };
        ASSERT_TRUE(ParseLocalFile(engine, c.parserType, path, &sink, watch, c.ownThread));
        EXPECT_TRUE(sink.ends || !sink.errors.empty()) << "read to its end";
        for (const DeliveredSample& s : sink.samples) ASSERT_LE(size_t(s.size), fileSize) << "a unit of its claim";
    }
    // Opens the manifest as a timeline's main one and walks its first segments: it is
    // refused, or no segment it hands out has a negative duration or byte length.
    void ReadThroughTimeline(const Case& c, const std::string& path) {
        PeriodTimeline timeline(engine);
        TimelineEventLog listener;
        ResetCountingSelector abr;
        NetworkingParams params;
        timeline.Init(&listener, nullptr, nullptr, &params, &abr);
        ManifestBase* manifest = timeline.CreateManifest(c.reader == Reader::kHls ? 3 : 5, UTF8String(path.c_str()));
        ASSERT_NE(manifest, nullptr);
        UTF8String text;
        const int32_t status = timeline.SetMainManifest(manifest, kLocalFileLoader, 0, &text);
        if (status != kSuccess) manifest->ClearPeriods();
        manifest->Release();
        if (status != kSuccess || timeline.SeekByVirtualTime(0, 0) != kSuccess) return;
        for (int i = 0; i < 1000; ++i) {
            SegmentRequest r;
            if (timeline.GetSegment(&r, 0) != kSuccess) break;
            EXPECT_GE(r.duration, 0) << i;
            EXPECT_GE(r.media.rangeLength, 0) << i;
            uint32_t switched = 0;
            bool flag = false;
            if (r.last || timeline.NextSegment(1, &switched, &flag) != kSuccess) break;
        }
    }
};

TEST_F(LyingSizeTest, ClaimsPastTheFileAreNeverAllocated) {
    const std::string av =
        "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
        "-c:v libx264 -g 10 -c:a aac ";
    const std::string sine = "-f lavfi -i sine=sample_rate=44100 -t 1 ";
    const Case cases[] = {
        {"transport stream", Reader::kParser, kM2TSParser, true, "a.ts", av + "-f mpegts", LyingTransportStream, 8, 0},
        {"flv", Reader::kParser, kThreadedFLVParser, true, "a.flv", "", [](const auto&) { return LyingFlv(); }, 8, 16},
        {"adts", Reader::kParser, kPackedAudioParser, false, "a.aac", sine + "-c:a aac -f adts", LyingAdts, 8, 0},
        {"adts behind an ID3 tag of 256 MB", Reader::kParser, kPackedAudioParser, false, "b.aac",
         sine + "-c:a aac -f adts", BehindAHugeTag, 8, 256},
        {"mp3", Reader::kParser, kPackedAudioParser, false, "a.mp3", sine + "-c:a libmp3lame -f mp3", LyingMp3, 8, 0},
        {"fragmented mp4", Reader::kParser, kMP4Parser, true, "a.mp4", av + "-movflags frag_keyframe+empty_moov",
         LyingFragments, 8, 2048},
        {"webvtt cue of 10^6 lines", Reader::kParser, kWebVTTParser, false, "a.vtt", "",
         [](const auto&) { return LongCue(); }, 16, 0},
        {"playlist of 10^6 lines", Reader::kHls, 0, false, "million.m3u8", "",
         [](const auto&) { return MillionLinePlaylist(); }, 16, 0},
        {"playlist byte range of 2^62", Reader::kHls, 0, false, "range.m3u8", "",
         [](const auto&) { return HugeByteRange(); }, 8, int64_t(1) << 42},
        {"mpd timeline repeated 2^31 times", Reader::kDash, 0, false, "repeat.mpd", "",
         [](const auto&) {
             return Mpd("mediaPresentationDuration=\"PT1000S\"", "<S t=\"0\" d=\"2\" r=\"2147483648\"/>");
         },
         8, 0},
        {"mpd durations that overflow", Reader::kDash, 0, false, "overflow.mpd", "",
         [](const auto&) {
             return Mpd(
                 "mediaPresentationDuration=\"PT9223372036854775807S\"",
                 "<S t=\"9223372036854775000\" d=\"9223372036854775807\" r=\"3\"/><S d=\"9223372036854775807\"/>");
         },
         8, 0},
    };
    AllocationPeak meter;
    if (meter.Available()) {
        // The meter itself sees a block of this thread held to the end.
        meter.Start();
        auto held = std::make_unique<std::vector<uint8_t>>(size_t(3) << 20, uint8_t(1));
        EXPECT_GE(meter.Stop().first, int64_t(3) << 20);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> written;
        if (!c.ffmpeg.empty()) written = ReadFile(MakeFile(std::string("source-") + c.name, c.ffmpeg));
        const std::vector<uint8_t> bytes = c.lie(written);
        ASSERT_FALSE(bytes.empty());
        const std::string path = Write(c.name, bytes);
        meter.Start();
        if (c.reader == Reader::kParser) {
            ReadThroughParser(c, path, bytes.size());
        } else {
            ReadThroughTimeline(c, path);
        }
        const auto [peak, largest] = meter.Stop();
        if (!meter.Available()) continue;
        EXPECT_LT(peak, c.boundMB << 20) << "largest block " << largest << " for a file of " << bytes.size();
        if (c.claimMB) EXPECT_LT(int64_t(largest), c.claimMB << 20);
    }
}

}  // namespace
