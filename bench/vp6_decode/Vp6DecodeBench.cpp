// Our VP6 decoder against libavcodec's (vp6f, and vp6a for the stream with alpha) on the same
// streams, written at start-up by the tests' own VP6 writer: boolean-coded and Huffman-coded
// coefficients, bilinear and bicubic prediction with the loop filter, and alpha. Both sides
// decode the same frames held in memory into YUV planes (ours through the handle interface as
// the video adapters call it, without conversion). Rounds alternate between the two after a
// warm-up and the best round of each counts, in processor time. Prints the time ratio ours /
// libavcodec (below 1 means ours is faster), and a digest of every picture each side decoded
// (visible Y, U, V and alpha rows), so that a change to the decoder can be shown to keep every
// pixel. `vp6_decode_bench ours [n]` decodes each stream (or stream n only) once with ours alone,
// for a profiler.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "Vp6TestStreams.h"
#include "bench/common/ThreadClock.h"
#include "gc/GCHeap.h"
#include "kestrel/media/vp6/VP6Decoder.h"

using namespace codecs;
using namespace vp6test;

namespace {

// FNV-1a over the visible rows of a plane.
void Digest(uint64_t* h, const uint8_t* plane, int stride, int width, int height) {
    if (plane == nullptr) return;
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = plane + static_cast<ptrdiff_t>(r) * stride;
        for (int c = 0; c < width; ++c) *h = (*h ^ row[c]) * 0x100000001b3ull;
    }
}

size_t DecodeOurs(const Stream& s, double* sum, uint64_t* digest) {
    VP6DecoderHandle* colour = VP6DecoderOpen();
    VP6DecoderHandle* alpha = s.alpha ? VP6DecoderOpen() : nullptr;
    size_t frames = 0;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        if (alpha != nullptr) {
            const std::vector<uint8_t>& a = s.alphaFrames[i];
            if (s.keyFrames[i])
                VP6DecoderProbe(alpha, a.data(), static_cast<int32_t>(a.size()), nullptr, nullptr, nullptr);
            VP6DecoderDecode(alpha, a.data(), static_cast<int32_t>(a.size()));
            VP6DecoderRender(alpha, nullptr, s.width, s.height, nullptr, nullptr);
            VP6DecoderAttachAlpha(colour, alpha);
        }
        const std::vector<uint8_t>& f = s.frames[i];
        if (s.keyFrames[i])
            VP6DecoderProbe(colour, f.data(), static_cast<int32_t>(f.size()), nullptr, nullptr, nullptr);
        VP6DecoderDecode(colour, f.data(), static_cast<int32_t>(f.size()));
        if (VP6DecoderRender(colour, nullptr, s.width, s.height, nullptr, nullptr) == 0) {
            ++frames;
            const DecodedPicture& p = colour->picture;
            *sum += p.planes->Y[s.width / 2];
            if (digest != nullptr) {
                Digest(digest, p.planes->Y, p.lumaStride, s.width, s.height);
                Digest(digest, p.planes->U, p.chromaStride, s.width / 2, s.height / 2);
                Digest(digest, p.planes->V, p.chromaStride, s.width / 2, s.height / 2);
                Digest(digest, p.planes->A, p.alphaStride, s.width, s.height);
            }
        }
    }
    VP6DecoderClose(alpha);
    VP6DecoderClose(colour);
    return frames;
}

size_t DecodeLibav(const Stream& s, const std::vector<std::vector<uint8_t>>& payloads, double* sum, uint64_t* digest) {
    const AVCodec* codec = avcodec_find_decoder_by_name(s.alpha ? "vp6a" : "vp6f");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(1 + AV_INPUT_BUFFER_PADDING_SIZE));
    ctx->extradata[0] = static_cast<uint8_t>((s.codedWidth - s.width) << 4 | (s.codedHeight - s.height));
    ctx->extradata_size = 1;
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t frames = 0;
    for (const std::vector<uint8_t>& p : payloads) {
        pkt->data = const_cast<uint8_t*>(p.data());
        pkt->size = static_cast<int>(p.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        if (avcodec_send_packet(ctx, pkt) < 0) continue;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++frames;
            *sum += frame->data[0][s.width / 2];
            if (digest != nullptr) {
                Digest(digest, frame->data[0], frame->linesize[0], s.width, s.height);
                Digest(digest, frame->data[1], frame->linesize[1], s.width / 2, s.height / 2);
                Digest(digest, frame->data[2], frame->linesize[2], s.width / 2, s.height / 2);
                if (s.alpha) Digest(digest, frame->data[3], frame->linesize[3], s.width, s.height);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return frames;
}

template <typename F>
double Seconds(F&& f) {
    const double start = ThreadMillis();
    f();
    return (ThreadMillis() - start) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    const bool oursAlone = argc > 1 && std::strcmp(argv[1], "ours") == 0;
    // Our decoder takes its memory from FixedMalloc, which needs the page heap.
    corvex::GCHeap::enterLockAcquire();
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
    // name, w, h, frames, version, filterHeader, multiStream, huffman, q, alpha, filterMode,
    // threshold, maxVector, selection, loopFilter, updates, reorder, keyInterval
    const Recipe recipes[] = {
        {"640x360 boolean, bilinear", 640, 360, 40, 8, 0, true, false, 24, false, 0, 0, 0, 16, 0, 0.02, false, 20},
        {"640x360 boolean, bicubic + loop filter", 640, 360, 40, 8, 1, true, false, 28, false, 1, 0, 0, 12, 2, 0.02,
         false, 20},
        {"640x360 Huffman", 640, 360, 40, 8, 0, true, true, 24, false, 0, 0, 0, 16, 0, 0.02, false, 20},
        {"320x240 alpha (VP6A)", 320, 240, 40, 8, 0, true, false, 24, true, 0, 0, 0, 16, 0, 0.02, false, 20},
        {"320x240 fine quantiser", 320, 240, 40, 8, 0, true, false, 6, false, 0, 0, 0, 16, 0, 0.0, false, 20},
    };
    if (oursAlone) {
        const int only = argc > 2 ? std::atoi(argv[2]) : -1;
        for (int i = 0; i < static_cast<int>(std::size(recipes)); ++i) {
            if (only >= 0 && i != only) continue;
            const Recipe& r = recipes[i];
            const Stream s = MakeStream(r);
            double sum = 0;
            uint64_t digest = 0xcbf29ce484222325ull;
            const size_t n = DecodeOurs(s, &sum, &digest);
            std::printf("%-40s %zu frames, digest %016llx\n", r.name.c_str(), n,
                        static_cast<unsigned long long>(digest));
        }
        corvex::GCHeap::destroyInstance();
        return 0;
    }
    std::printf("%-40s %10s %10s %14s\n", "stream", "ours ms", "libav ms", "ours / libav");
    double totalOurs = 0, totalAv = 0;
    for (const Recipe& r : recipes) {
        const Stream s = MakeStream(r);
        // libavcodec reads up to its padding past each packet.
        std::vector<std::vector<uint8_t>> payloads;
        for (size_t i = 0; i < s.frames.size(); ++i) {
            payloads.push_back(TagPayload(s, i));
            payloads.back().resize(payloads.back().size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        }
        double s1 = 0, s2 = 0;
        size_t n1 = 0, n2 = 0;
        double ours = 1e9, av = 1e9;
        uint64_t d1 = 0xcbf29ce484222325ull, d2 = d1;
        for (int round = -1; round < 10; ++round) {  // round -1 warms up and takes the digests
            const double a = Seconds([&] { n1 = DecodeOurs(s, &s1, round < 0 ? &d1 : nullptr); });
            const double b = Seconds([&] { n2 = DecodeLibav(s, payloads, &s2, round < 0 ? &d2 : nullptr); });
            if (round < 0) continue;
            ours = std::min(ours, a);
            av = std::min(av, b);
        }
        totalOurs += ours;
        totalAv += av;
        std::printf("%-40s %10.2f %10.2f %14.2f   (%zu / %zu frames, digest %016llx / %016llx)\n", r.name.c_str(),
                    ours * 1e3, av * 1e3, ours / av, n1, n2, static_cast<unsigned long long>(d1),
                    static_cast<unsigned long long>(d2));
    }
    std::printf("%-40s %10.2f %10.2f %14.2f\n", "total", totalOurs * 1e3, totalAv * 1e3, totalOurs / totalAv);
    corvex::GCHeap::destroyInstance();
    return 0;
}
