// Our MP3 decoder against libavcodec's float MP3 decoder on the same files, made
// at start-up from sox signals encoded by lame. Both sides decode the same bytes
// held in memory to interleaved 16-bit PCM (libavcodec's float output converted
// the way ours is: clamped and truncated). Rounds alternate between the two after
// a warm-up, and the best round of each counts, in processor time. Prints decode
// speed and the ratio (libavcodec time / our time: above 1 means ours is faster).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>

}

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "kestrel/media/codecs/MP3Decoder.h"
#include "kestrel/media/codecs/MP3LayerIII.h"

using namespace codecs;

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::pair<size_t, size_t>> Frames(const std::vector<uint8_t>& data) {
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t i = 0; i + 4 <= data.size();) {
        MP3HeaderRecord h;
        const uint32_t word = (uint32_t(data[i]) << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3];
        if (!MP3HeaderRecord::Check(word, &h)) {
            ++i;
            continue;
        }
        const size_t length = static_cast<size_t>(h.frameLengthBits / 8);
        if (i + length > data.size()) break;
        frames.emplace_back(i, length);
        i += length;
    }
    return frames;
}

// Returns samples decoded (all channels), with a checksum to keep the work alive.
size_t DecodeOurs(const std::vector<uint8_t>& data, double* sum) {
    MP3Decoder::Handle h = nullptr;
    MP3Decoder::Create(&h);
    static int16_t out[4608];
    size_t fed = 0, samples = 0;
    for (;;) {
        if (fed < data.size()) {
            const int32_t n =
                MP3Decoder::Feed(&h, static_cast<int32_t>(std::min<size_t>(4096, data.size() - fed)), data.data() + fed);
            if (n > 0) fed += static_cast<size_t>(n);
        }
        int32_t bytes = 0;
        const int32_t r = MP3Decoder::Decode(&h, out, sizeof(out), &bytes, nullptr, nullptr);
        if (r == MP3Decoder::kFrame) {
            samples += static_cast<size_t>(bytes / 2);
            *sum += out[100];
        } else if (r == MP3Decoder::kNeedInput && fed < data.size()) {
            continue;
        } else {
            break;
        }
    }
    MP3Decoder::Destroy(&h);
    return samples;
}

// Planar float frames to interleaved 16 bits, as our decoder delivers them.
void ToInterleaved16(const AVFrame* frame, int16_t* out) {
    const int channels = frame->ch_layout.nb_channels;
    for (int ch = 0; ch < channels; ++ch) {
        const float* in = reinterpret_cast<const float*>(frame->extended_data[ch]);
        for (int i = 0; i < frame->nb_samples; ++i) {
            const float v = std::clamp(in[i] * 32768.0f, -32767.0f, 32767.0f);
            out[i * channels + ch] = static_cast<int16_t>(v);
        }
    }
}

size_t DecodeLibav(const std::vector<uint8_t>& data, const std::vector<std::pair<size_t, size_t>>& frames,
                   double* sum) {
    static int16_t out[4608];
    const AVCodec* codec = avcodec_find_decoder_by_name("mp3float");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t samples = 0;
    for (const auto& [at, length] : frames) {
        pkt->data = const_cast<uint8_t*>(data.data() + at);
        pkt->size = static_cast<int>(length);
        if (avcodec_send_packet(ctx, pkt) < 0) continue;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            samples += static_cast<size_t>(frame->nb_samples * frame->ch_layout.nb_channels);
            ToInterleaved16(frame, out);
            *sum += out[100];
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return samples;
}

// Processor time of this thread, so that time spent preempted on a busy machine
// counts for neither side.
double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename F>
double Seconds(F&& f) {
    const double start = ThreadSeconds();
    f();
    return ThreadSeconds() - start;
}

}  // namespace

int main() {
    // Our decoder takes its memory from FixedMalloc, which needs the page heap.
    corvex::GCHeap::enterLockAcquire();
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
    const std::string dir = "/tmp/kestrel_mp3_bench_" + std::to_string(getpid()) + "/";
    std::system(("mkdir -p " + dir).c_str());
    struct Case {
        const char* name;
        const char* signal;
        const char* lame;
    };
    const Case cases[] = {
        {"44.1k stereo 128k CBR (music-like)", "synth 20 pinknoise synth sine amod 3 gain -8", "-b 128"},
        {"44.1k stereo VBR V2 (noise)", "synth 20 whitenoise gain -10", "-V 2"},
        {"44.1k stereo 320k (sweep)", "synth 20 sine 20-20000 gain -6", "-b 320"},
        {"22.05k mono 48k (MPEG-2)", "synth 20 sine 200-8000 gain -6", "--resample 22.05 -m m -b 48"},
        {"8k stereo 16k (MPEG-2.5)", "synth 20 sine 100-3000 gain -6", "--resample 8 -b 16"},
    };
    std::printf("%-36s %10s %10s %8s\n", "file", "ours ms", "libav ms", "ratio");
    double totalOurs = 0, totalAv = 0;
    for (const Case& c : cases) {
        const std::string wav = dir + "in.wav", mp3 = dir + "in.mp3";
        const std::string make = std::string("sox -n -r 44100 -c 2 -b 16 ") + wav + " " + c.signal +
                                 " >/dev/null 2>&1 && lame --quiet -t " + c.lame + " " + wav + " " + mp3;
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s\n", c.name);
            return 1;
        }
        const std::vector<uint8_t> data = ReadFile(mp3);
        const auto frames = Frames(data);
        double s1 = 0, s2 = 0;
        size_t n1 = 0, n2 = 0;
        double ours = 1e9, av = 1e9;
        for (int round = -1; round < 15; ++round) {  // round -1 warms up
            const double a = Seconds([&] { n1 = DecodeOurs(data, &s1); });
            const double b = Seconds([&] { n2 = DecodeLibav(data, frames, &s2); });
            if (round < 0) continue;
            ours = std::min(ours, a);
            av = std::min(av, b);
        }
        totalOurs += ours;
        totalAv += av;
        std::printf("%-36s %10.2f %10.2f %8.2f   (%zu / %zu samples)\n", c.name, ours * 1e3, av * 1e3, av / ours, n1,
                    n2);
    }
    std::printf("%-36s %10.2f %10.2f %8.2f\n", "total", totalOurs * 1e3, totalAv * 1e3, totalAv / totalOurs);
    std::system(("rm -rf " + dir).c_str());
    corvex::GCHeap::destroyInstance();
    return 0;
}
