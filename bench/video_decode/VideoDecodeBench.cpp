// Decodes the same Sorenson Spark and screen-video streams with our decoders and with
// libavcodec's (one thread), from memory, and prints the processor time of each pass over a
// stream and their ratio. The streams are made on first run with ffmpeg in the working directory.
//   video_decode_bench [rounds [stream]]   (one stream by name, for profiling)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "bench/common/ThreadClock.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/video/ScreenVideoDecoder.h"

using namespace codecs;

namespace {

// One row of the table in main. The name serves both as the command-line selector and as part of
// the file name; encoder, source and options are pasted into the ffmpeg command; codec picks the
// decoder on both sides.
struct Stream {
    const char* name;
    const char* encoder;
    const char* source;
    const char* options;
    int width, height;
    AVCodecID codec;
};

// The video tag bodies of an FLV file made by ffmpeg.
std::vector<std::vector<uint8_t>> Tags(const Stream& s) {
    // The name is the only key to the stored file, so a row whose size or options change keeps
    // reading the old stream until the file is deleted or the row is renamed.
    const std::string flv = std::string("video_bench_") + s.name + ".flv";
    std::ifstream probe(flv, std::ios::binary);
    if (!probe) {
        const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(s.source) +
                               "=size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                               ":rate=25 -frames:v 150 -c:v " + s.encoder + " " + s.options + " '" + flv + "'";
        // An empty result makes main print its message and go on to the next stream.
        if (std::system(ff.c_str()) != 0) return {};
        probe.open(flv, std::ios::binary);
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> tags;
    // The FLV header takes 9 bytes and the zeroth previous-tag-size field 4, so the first tag
    // starts at 13.
    size_t at = 13;
    while (at + 11 <= file.size()) {
        // The body size is 24 bits, big-endian: bytes 00 01 02 give 258, and the next tag then
        // lies 11 + 258 + 4 = 273 bytes further on.
        const size_t size = (size_t(file[at + 1]) << 16) | (file[at + 2] << 8) | file[at + 3];
        // A tag cut off by the end of the file ends the walk; the whole tags before it are kept.
        if (at + 11 + size > file.size()) break;
        // Type 9 is video. Bodies of one byte are dropped because the Spark and libavcodec paths
        // skip the first byte and need something after it.
        if (file[at] == 9 && size > 1)
            tags.emplace_back(file.begin() + long(at + 11), file.begin() + long(at + 11 + size));
        at += 11 + size + 4;
    }
    return tags;
}

// Returns how many tags decoded without error, which main compares with libavcodec's count. A new
// decoder is opened for each pass, so no state carries over between rounds.
long DecodeOurs(const Stream& s, const std::vector<std::vector<uint8_t>>& tags, std::vector<uint8_t>& pixels) {
    long n = 0;
    if (s.codec == AV_CODEC_ID_FLV1) {
        SorensonDecoderHandle* h = SorensonDecoderOpen(s.width, s.height);
        const int32_t never[2] = {kSorensonOptionPostFilter, 1};
        SorensonDecoderSetOption(h, never);
        for (const auto& t : tags) n += SorensonDecoderDecode(h, t.data() + 1, uint32_t(t.size() - 1), nullptr) == 0;
        SorensonDecoderClose(h);
        return n;
    }
    ScreenVideoZlibDecoder d;
    for (const auto& t : tags) {
        ScreenVideoPacketHeader ph{};
        if (!ScreenVideoReadPacketHeader(t.data(), int32_t(t.size()), &ph)) continue;
        // The dimensions come with each packet, so the decoder is configured every time. A packet
        // that fails any step is left out of the count, and the pass goes on.
        if (!d.Configure(ph.width, ph.height, ph.blockWidth, ph.blockHeight)) continue;
        if (d.DecodePacket(t.data(), int32_t(t.size()), ph.codecId) < 0) continue;
        // Four bytes a pixel, 1,228,800 for 640x480. The caller owns the buffer, so later passes
        // of the same size reuse its memory.
        pixels.resize(size_t(ph.width) * ph.height * 4);
        d.Draw(pixels.data(), int64_t(ph.width) * 4);
        ++n;
    }
    return n;
}

long DecodeLibav(const Stream& s, std::vector<std::vector<uint8_t>>& tags) {
    const AVCodec* codec = avcodec_find_decoder(s.codec);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The clock counts the calling thread only, so decoding on other threads would go unmeasured.
    ctx->thread_count = 1;
    ctx->width = s.width, ctx->height = s.height;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long n = 0;
    // libavcodec's decoders take the frame after the tag's first byte, whose frame type says
    // which packets are key frames.
    for (auto& t : tags) {
        // The packet only borrows the tag's bytes and has no buffer reference, so av_packet_free
        // leaves them to the vector.
        pkt->data = t.data() + 1;
        pkt->size = int(t.size() - 1);
        // The frame type is the high four bits: 0x12 gives 1, a key frame, and 0x22 gives 2, which
        // sets no flag.
        pkt->flags = (t[0] >> 4) == 1 ? AV_PKT_FLAG_KEY : 0;
        if (avcodec_send_packet(ctx, pkt) == 0)
            while (avcodec_receive_frame(ctx, frame) == 0) ++n;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    // The heap is created before any of our decoders and destroyed after the last is closed; the
    // dequantizer table is held across all passes and released in between.
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    av_log_set_level(AV_LOG_QUIET);
    SorensonDequantTableAcquire();
    const Stream kStreams[] = {
        {"spark_cif_q4", "flv", "testsrc2", "-q:v 4 -g 50", 352, 288, AV_CODEC_ID_FLV1},
        {"spark_vga_4mv", "flv", "testsrc2", "-q:v 3 -flags +mv4 -g 50", 640, 480, AV_CODEC_ID_FLV1},
        {"spark_qvga_q12", "flv", "mandelbrot", "-q:v 12 -g 50", 320, 240, AV_CODEC_ID_FLV1},
        {"screen_v1_vga", "flashsv", "testsrc2", "-g 25", 640, 480, AV_CODEC_ID_FLASHSV},
        {"screen_v2_vga", "flashsv2", "testsrc2", "-g 25", 640, 480, AV_CODEC_ID_FLASHSV2},
    };
    std::printf("%-16s %7s %10s %14s %7s\n", "stream", "frames", "ours ms", "libavcodec ms", "ratio");
    std::vector<uint8_t> pixels;
    for (const Stream& s : kStreams) {
        if (!only.empty() && only != s.name) continue;
        std::vector<std::vector<uint8_t>> tags = Tags(s);
        if (tags.empty()) {
            std::printf("%-16s could not be made (ffmpeg missing?)\n", s.name);
            continue;
        }
        // Each round overwrites these, so the counts printed are those of the last pass.
        long ours = 0, av = 0;
        // Processor time of this thread, best of alternating rounds of at least 200 ms each.
        const PairedMillis t = BestOfAlternatingRounds([&] { ours = DecodeOurs(s, tags, pixels); },
                                                       [&] { av = DecodeLibav(s, tags); }, repeats, 200);
        std::printf("%-16s %7ld %10.2f %14.2f %7.2f%s\n", s.name, ours, t.ours, t.reference, t.ours / t.reference,
                    ours == av ? "" : "  (frame counts differ)");
    }
    SorensonDequantTableRelease();
    corvex::GCHeap::destroyInstance();
    return 0;
}
