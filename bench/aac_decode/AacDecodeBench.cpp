// Decodes the same ADTS streams with our AAC decoder and with libavcodec's,
// from memory to float PCM, and prints the time of each and their ratio.
// Streams are made on first run in the working directory: the LC ones with sox
// and ffmpeg, the HE-AAC ones (v1: SBR, v2: SBR and parametric stereo) by the
// tests' stream writer over an ffmpeg LC core.
//   aac_decode_bench [repeats] [stream name filter]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/media/codecs/AacDecoder.h"
#include "kestrel/media/tests/HeAacStreamWriter.h"

using namespace codecs;

namespace {

struct Stream {
    const char* name;
    const char* make;  // sox signal | ffmpeg encoder arguments; or "heaac" for the stream writer
    heaac::Settings he{};
};

heaac::Settings HeAac(int channels, bool ps)
{
    heaac::Settings s;
    s.channels = channels;
    s.ps = ps;
    // A parametric stereo stream carries a single core channel, so HeAac(2, true) gets the mono
    // rate of 32000; only HeAac(2, false) gets 48000.
    s.coreBitrate = channels == 2 && !ps ? 48000 : 32000;
    return s;
}

const Stream kStreams[] = {
    {"heaac_v1_stereo_44k", "heaac", HeAac(2, false)},
    {"heaac_v1_mono_44k", "heaac", HeAac(1, false)},
    {"heaac_v2_ps_44k", "heaac", HeAac(2, true)},
    {"music_like_stereo_lc_128k", "-r 44100 -c 2 synth 20 sine 220-880 pinknoise gain -10|-profile:a aac_low -b:a 128k"},
    {"speech_like_mono_lc_64k", "-r 32000 -c 1 synth 20 square 3 sine 300-3000 gain -12|-profile:a aac_low -b:a 64k"},
    {"surround_51_lc_384k", "-r 48000 -c 6 synth 20 sine 300 sine 500 pinknoise sine 900 brownnoise sine 60 gain -10|-profile:a aac_low -b:a 384k"},
    {"main_stereo_pred_128k", "-r 44100 -c 2 synth 20 sine 440 sine 660-1200 gain -8|-profile:a aac_main -aac_pred 1 -b:a 128k"},
};

// Returns the whole stream as bytes, making its file first if it cannot be opened; an empty result
// means it could not be made. An existing file is used as it is, so after a change to an entry's
// settings the old aac_bench_ file must be deleted for the change to take effect.
std::vector<uint8_t> Load(const Stream& s)
{
    const std::string aac = std::string("aac_bench_") + s.name + ".aac";
    std::ifstream probe(aac, std::ios::binary);
    if (!probe && std::strcmp(s.make, "heaac") == 0) {
        const std::vector<float> input = heaac::TestSignal(s.he.outputRate, s.he.ps ? 2 : s.he.channels, 20.0);
        const heaac::Stream st = heaac::Encode(input, s.he, ".");
        if (st.coreElements.empty()) return {};
        const std::vector<uint8_t> bytes = st.Adts();
        // The temporary ofstream closes at the end of this statement, so the bytes are on file
        // before probe opens it again.
        std::ofstream(aac, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // A successful open clears the failure left by the first attempt, so the read at the end
        // works on the same object.
        probe.open(aac, std::ios::binary);
    } else if (!probe) {
        std::string spec = s.make;
        // The part before the bar is for sox and the part after it for ffmpeg. The sox part is cut
        // again at " synth", because the format options go before the output name and the effects
        // after it: "-r 44100 -c 2 synth 20 sine 440" becomes "-r 44100 -c 2 'x.wav' synth 20 sine
        // 440". An entry without " synth" would make substr throw.
        const size_t bar = spec.find('|');
        const std::string wav = std::string("aac_bench_") + s.name + ".wav";
        const std::string sox = "sox -R -D -n -b 16 " + spec.substr(0, spec.find(" synth")) + " '" + wav + "'" +
                                spec.substr(spec.find(" synth"), bar - spec.find(" synth")) + " 2>/dev/null";
        const std::string ff = "ffmpeg -v error -y -i '" + wav + "' -c:a aac " + spec.substr(bar + 1) +
                               " -strict experimental '" + aac + "'";
        // ffmpeg runs only once sox has succeeded, as it reads the WAV file that sox writes.
        if (std::system(sox.c_str()) != 0 || std::system(ff.c_str()) != 0) return {};
        probe.open(aac, std::ios::binary);
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
}

// Returns samples per channel decoded.
long DecodeOurs(const std::vector<uint8_t>& data, std::vector<uint8_t>& out)
{
    // The decoder is built anew for each run, so no state carries over between repeats and its
    // set-up counts in the measured time, as it does for libavcodec.
    AacDecoder dec;
    AacOptions options{6, 6, 1, 0};
    dec.SetOptions(&options);
    AacRawParameters params{0, 2, 44100, 2};
    dec.SetRawParameters(&params);
    AacInputBuffer in{data.data(), 0, static_cast<int32_t>(data.size()), static_cast<int32_t>(data.size())};
    long samples = 0;
    while (in.position < in.end) {
        const int32_t before = in.position;
        AacFrameInfo fi{};
        if (dec.ParseFrame(&in, &fi) == 0) {
            // Each frame gets the same memory again: the PCM is thrown away and only the sample
            // count is kept.
            AacOutputBuffer ob{out.data(), 0, static_cast<int32_t>(out.size())};
            AacOutputInfo oi{};
            if (dec.DecodeFrame(&ob, &oi) == 0 && ob.used > 0) samples += oi.samplesPerChannel;
        }
        // A round that consumed no input would repeat forever, so it ends the run. A frame that
        // fails but moves the position is merely skipped.
        if (in.position == before) break;
    }
    return samples;
}

// Returns samples per channel, like DecodeOurs. There is no parser here: the loop cuts the stream
// into ADTS frames itself and sends each one, header included, as a packet.
long DecodeLibav(const std::vector<uint8_t>& data)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long samples = 0;
    size_t pos = 0;
    // Seven bytes is the shortest ADTS header, and the length field read below lies within it.
    while (pos + 7 <= data.size()) {
        // The frame length has 13 bits and includes the header: the low two bits of byte 3, all of
        // byte 4 and the top three bits of byte 5. With 0, 0x2E and 0x60 in those places it is 46
        // * 8 + 3 = 371.
        const size_t len = ((data[pos + 3] & 3u) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5);
        // A length below the header size could leave pos standing still, and one past the end
        // means a cut-off frame; either ends the walk.
        if (len < 7 || pos + len > data.size()) break;
        // The packet only points into data, so data must outlive the call that sends it.
        pkt->data = const_cast<uint8_t*>(data.data() + pos);
        pkt->size = static_cast<int>(len);
        if (avcodec_send_packet(ctx, pkt) == 0)
            while (avcodec_receive_frame(ctx, frame) == 0) samples += frame->nb_samples;
        pos += len;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return samples;
}

template <typename F>
double Seconds(F f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* filter = argc > 2 ? argv[2] : "";
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    // One output buffer of 1 MiB serves all our runs, allocated here so that its cost stays out of
    // the timings.
    std::vector<uint8_t> out(1 << 20);
    std::printf("%-28s %10s %12s %12s %8s\n", "stream", "samples", "ours ms", "libavcodec ms", "ratio");
    double sumOurs = 0, sumAv = 0;
    for (const Stream& s : kStreams) {
        if (!std::strstr(s.name, filter)) continue;
        std::vector<uint8_t> data = Load(s);
        // A stream that cannot be made is left out of both sums, so the total still compares the
        // two decoders on the same set.
        if (data.empty()) {
            std::printf("%-28s could not be made (sox/ffmpeg missing?)\n", s.name);
            continue;
        }
        long ours = 0, av = 0;
        // Alternate the two so that a busy machine slows both alike; keep the best of each.
        double tOurs = 1e30, tAv = 1e30;
        for (int i = 0; i < repeats; ++i) {
            tOurs = std::min(tOurs, Seconds([&] { ours = DecodeOurs(data, out); }));
            tAv = std::min(tAv, Seconds([&] { av = DecodeLibav(data); }));
        }
        // The total line divides summed times rather than averaging the ratios, so streams that
        // take longer weigh more.
        sumOurs += tOurs;
        sumAv += tAv;
        // Both drop the start differently (one block, and SBR's delay); only a gross mismatch is worth a note.
        std::printf("%-28s %10ld %12.2f %12.2f %8.2f%s\n", s.name, ours, tOurs * 1e3, tAv * 1e3, tOurs / tAv,
                    std::labs(ours - av) <= 4096 ? "" : "  (sample counts differ)");
    }
    // When no stream was measured sumAv is 0, and the ratio prints as 0.00 instead of dividing by
    // zero.
    std::printf("%-28s %10s %12.2f %12.2f %8.2f  (ours / libavcodec, lower is faster)\n", "total", "", sumOurs * 1e3,
                sumAv * 1e3, sumAv > 0 ? sumOurs / sumAv : 0.0);
    corvex::GCHeap::destroyInstance();
    return 0;
}
