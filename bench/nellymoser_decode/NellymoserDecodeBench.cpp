// Decodes the same Nellymoser frames with our decoder and with libavcodec's,
// from memory, and prints the time of each and their ratio. The frames are
// made on first run with sox and ffmpeg in the working directory.
//   nellymoser_decode_bench [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/media/codecs/Nellymoser.h"

using namespace codecs;

namespace {

// The 64-byte frames of the audio tags of an FLV file.
std::vector<uint8_t> Frames(const char* name, const char* synth)
{
    // A .flv already in the working directory is used as it stands and synth is then ignored, so a
    // changed synth string takes effect only once the old file is deleted.
    const std::string flv = std::string("nelly_bench_") + name + ".flv";
    std::ifstream probe(flv, std::ios::binary);
    if (!probe) {
        const std::string wav = std::string("nelly_bench_") + name + ".wav";
        // synth stays unquoted so that the shell splits it into sox's separate effect arguments.
        const std::string sox = "sox -R -D -n -r 8000 -c 1 -b 16 '" + wav + "' " + synth + " 2>/dev/null";
        const std::string ff = "ffmpeg -v error -y -i '" + wav + "' -c:a nellymoser '" + flv + "'";
        if (std::system(sox.c_str()) != 0 || std::system(ff.c_str()) != 0) return {};
        probe.open(flv, std::ios::binary);
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> frames;
    // The first tag follows the 9-byte FLV header and the 4-byte size field after it.
    size_t at = 13;
    while (at + 11 <= file.size()) {
        const size_t size = (size_t(file[at + 1]) << 16) | (file[at + 2] << 8) | file[at + 3];
        if (at + 11 + size > file.size()) break;
        // Type 8 is audio. The first body byte describes the sound format, so the frames start at
        // at + 12: a size of 257 gives 256 bytes, four 64-byte frames.
        if (file[at] == 8 && size > 1)
            frames.insert(frames.end(), file.begin() + long(at + 12), file.begin() + long(at + 11 + size));
        at += 11 + size + 4;
    }
    // A partial frame at the end is cut off, because both decode loops step by kFrameBytes and
    // would read past the vector otherwise.
    frames.resize(frames.size() / Nellymoser::kFrameBytes * Nellymoser::kFrameBytes);
    return frames;
}

// Each call makes a new decoder, since the codec carries state from frame to frame; its set-up is
// therefore part of the measured time, as in DecodeLibav.
long DecodeOurs(std::vector<uint8_t>& frames)
{
    NellymoserHandle* h = nullptr;
    Nellymoser::CreateDecoder(&h);
    int16_t samples[Nellymoser::kFrameSamples];
    long n = 0;
    for (size_t at = 0; at < frames.size(); at += Nellymoser::kFrameBytes) {
        NellymoserBuffers b{samples, 0, frames.data() + at, Nellymoser::kFrameBytes, 0, 0, 0, 0};
        // A frame that fails adds nothing, so it shows up in main as differing sample counts.
        if (Nellymoser::Decode(h, &b) == 0) n += b.sampleCount;
    }
    Nellymoser::DestroyDecoder(&h);
    return n;
}

long DecodeLibav(std::vector<uint8_t>& frames)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_NELLYMOSER);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Bare frames carry neither rate nor channel layout, so both are set before avcodec_open2;
    // 8000 is the rate given to sox.
    ctx->sample_rate = 8000;
    ctx->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long n = 0;
    for (size_t at = 0; at < frames.size(); at += Nellymoser::kFrameBytes) {
        // The packet only borrows the vector's memory: its buf stays null, so av_packet_free
        // leaves the frames alone.
        pkt->data = frames.data() + at;
        pkt->size = Nellymoser::kFrameBytes;
        if (avcodec_send_packet(ctx, pkt) == 0)
            while (avcodec_receive_frame(ctx, frame) == 0) n += frame->nb_samples;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return n;
}

template <typename F> double Seconds(F f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    const struct {
        const char* name;
        const char* synth;
    } kSignals[]
        = {{"speech_like", "synth 60 square 3 sine 300-3000 gain -12"}, {"noise", "synth 60 pinknoise gain -10"}};
    std::printf("%-14s %10s %10s %14s %7s\n", "stream", "samples", "ours ms", "libavcodec ms", "ratio");
    for (const auto& s : kSignals) {
        std::vector<uint8_t> frames = Frames(s.name, s.synth);
        if (frames.empty()) {
            std::printf("%-14s could not be made (sox/ffmpeg missing?)\n", s.name);
            continue;
        }
        long ours = 0, av = 0;
        double tOurs = 1e30, tAv = 1e30;
        for (int i = 0; i < repeats; ++i) {
            // The decoders take turns within each repeat, so a slow spell of the machine weighs on
            // both, and the minimum drops the disturbed runs.
            tOurs = std::min(tOurs, Seconds([&] { ours = DecodeOurs(frames); }));
            tAv = std::min(tAv, Seconds([&] { av = DecodeLibav(frames); }));
        }
        // Below 1 our decoder is the faster: 2 ms against 4 ms prints 0.50.
        std::printf("%-14s %10ld %10.2f %14.2f %7.2f%s\n", s.name, ours, tOurs * 1e3, tAv * 1e3, tOurs / tAv,
            ours == av ? "" : "  (sample counts differ)");
    }
    corvex::GCHeap::destroyInstance();
    return 0;
}
