// HE-AAC streams through the decoder's frame driver: the start-up delay,
// streams whose SBR data starts late or stops, the SBR switch, chunked
// feeding, damaged SBR and PS payloads, and the packet form of FLV audio with
// implicit and explicit signalling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "AacTestSupport.h"
#include "HeAacCompare.h"
#include "HeAacStreamWriter.h"
#include "kestrel/media/codecs/AacDecoder.h"
#include "kestrel/media/codecs/SbrFrequencyTables.h"
#include "kestrel/media/netstream/sound/AacSoundDecompressor.h"
#include "kestrel/media/sound/SoundDescriptor.h"

using namespace codecs;
using namespace aactest;

namespace heaacstreamtest {

enum Kind { kMono, kStereo, kParametric };

// One stream of each kind per process: making them costs an ffmpeg run and an analysis.
const heaac::Stream& StreamOf(Kind kind) {
    static std::map<Kind, heaac::Stream> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    heaac::Settings s;
    s.channels = kind == kMono ? 1 : 2;
    s.ps = kind == kParametric;
    s.coreBitrate = kind == kStereo ? 48000 : 32000;
    const std::vector<float> input = heaac::TestSignal(s.outputRate, s.channels, 1.5);
    return made[kind] = heaac::Encode(input, s, WorkDir());
}

// Decodes units one by one, keeping what each DecodeFrame reported.
struct Blocks {
    std::vector<AacOutputInfo> infos;
    std::vector<float> samples;
    int failures = 0;
};

Blocks DecodeUnits(const std::vector<std::vector<uint8_t>>& units, const AacOptions& options, int coreRate,
                   int coreChannels) {
    Blocks b;
    AacDecoder dec;
    dec.SetOptions(&options);
    AacRawParameters raw{2, 2, coreRate, coreChannels};
    dec.SetRawParameters(&raw);
    std::vector<uint8_t> out(1 << 16);
    for (const auto& u : units) {
        AacInputBuffer in{u.data(), 0, int32_t(u.size()), int32_t(u.size())};
        AacFrameInfo fi{};
        if (dec.ParseFrame(&in, &fi) != 0) {
            ++b.failures;
            continue;
        }
        AacOutputBuffer ob{out.data(), 0, int32_t(out.size())};
        AacOutputInfo oi{};
        if (dec.DecodeFrame(&ob, &oi) != 0) {
            ++b.failures;
            continue;
        }
        b.infos.push_back(oi);
        const float* f = reinterpret_cast<const float*>(out.data());
        b.samples.insert(b.samples.end(), f, f + ob.used / 4);
    }
    return b;
}

std::vector<std::vector<uint8_t>> Units(const heaac::Stream& st) {
    std::vector<std::vector<uint8_t>> u;
    for (size_t i = 0; i < st.coreElements.size(); ++i) u.push_back(st.Unit(i));
    return u;
}

const AacOptions kOptions{6, 2, 1, 0};

int Samples(const AacOutputInfo& i) { return i.channels > 0 ? i.byteCount / (4 * i.channels) : 0; }

TEST(HeAacFrames, StartUpDelay) {
    struct Case {
        Kind kind;
        int second;  // samples per channel written by the second block
        int channels;
    };
    for (const Case& c :
         {Case{kMono, 2048 - 1069, 1}, Case{kStereo, 2048 - 1069, 2}, Case{kParametric, 2048 - 1922, 2}}) {
        const heaac::Stream& st = StreamOf(c.kind);
        ASSERT_FALSE(st.coreElements.empty());
        const Blocks b = DecodeUnits(Units(st), kOptions, st.coreRate, st.coreChannels);
        ASSERT_EQ(b.failures, 0);
        ASSERT_GE(b.infos.size(), 3u);
        EXPECT_EQ(b.infos[0].byteCount, 0) << "the first block only primes";
        EXPECT_EQ(b.infos[0].sampleRate, 2 * st.coreRate);
        EXPECT_EQ(Samples(b.infos[1]), c.second);
        EXPECT_EQ(b.infos[1].channels, c.channels);
        EXPECT_EQ(Samples(b.infos[2]), 2048);
        EXPECT_EQ(b.infos[2].sampleRate, 2 * st.coreRate);
    }
}

TEST(HeAacFrames, SbrDataStartingLateDropsNothingThen) {
    const heaac::Stream& st = StreamOf(kMono);
    std::vector<std::vector<uint8_t>> units;
    for (size_t i = 0; i < st.coreElements.size(); ++i) units.push_back(i < 4 ? st.Unit(i, heaac::Bits{}) : st.Unit(i));
    const Blocks b = DecodeUnits(units, kOptions, st.coreRate, st.coreChannels);
    ASSERT_EQ(b.failures, 0);
    EXPECT_EQ(Samples(b.infos[1]), 1024);
    EXPECT_EQ(b.infos[3].sampleRate, st.coreRate);
    EXPECT_EQ(Samples(b.infos[4]), 2048) << "the SBR stage starts without a delay to take off";
    EXPECT_EQ(b.infos[4].sampleRate, 2 * st.coreRate);
}

TEST(HeAacFrames, WithTheSwitchOffTheCoreRateStays) {
    const heaac::Stream& st = StreamOf(kParametric);
    const AacOptions off{6, 2, 0, 0};
    const Blocks b = DecodeUnits(Units(st), off, st.coreRate, st.coreChannels);
    ASSERT_EQ(b.failures, 0);
    for (size_t i = 1; i < b.infos.size(); ++i) {
        EXPECT_EQ(b.infos[i].sampleRate, st.coreRate);
        EXPECT_EQ(b.infos[i].channels, 1);
        EXPECT_EQ(Samples(b.infos[i]), 1024);
    }
}

TEST(HeAacFrames, BlocksThatLoseTheirPayloadsKeepRateAndChannels) {
    // Once a stream runs SBR, blocks without payloads still come out at its rate and channel count.
    for (Kind kind : {kMono, kStereo, kParametric}) {
        const heaac::Stream& st = StreamOf(kind);
        std::vector<std::vector<uint8_t>> units;
        for (size_t i = 0; i < st.coreElements.size(); ++i)
            units.push_back(i >= 10 && i < 14 ? st.Unit(i, heaac::Bits{}) : st.Unit(i));
        const Blocks b = DecodeUnits(units, kOptions, st.coreRate, st.coreChannels);
        ASSERT_EQ(b.failures, 0);
        for (size_t i = 2; i < b.infos.size(); ++i) {
            EXPECT_EQ(b.infos[i].sampleRate, 2 * st.coreRate) << kind << " block " << i;
            EXPECT_EQ(b.infos[i].channels, st.outputChannels) << kind << " block " << i;
            EXPECT_EQ(Samples(b.infos[i]), 2048) << kind << " block " << i;
        }
    }
}

TEST(HeAacFrames, ARateChangeMakesANewSbrStageWithoutANewDelay) {
    // Raw units of one stream, new raw parameters, then another stream's units.
    const heaac::Stream& st = StreamOf(kMono);
    heaac::Settings s;
    s.outputRate = 48000;
    const heaac::Stream other = heaac::Encode(heaac::TestSignal(48000, 1, 0.5), s, WorkDir());
    ASSERT_FALSE(other.coreElements.empty());
    AacDecoder dec;
    dec.SetOptions(&kOptions);
    std::vector<uint8_t> out(1 << 16);
    std::vector<AacOutputInfo> infos;
    for (const heaac::Stream* part : {&st, &other}) {
        AacRawParameters raw{2, 2, part->coreRate, 1};
        ASSERT_EQ(dec.SetRawParameters(&raw), 0);
        for (size_t i = 0; i < part->coreElements.size(); ++i) {
            const std::vector<uint8_t> u = part->Unit(i);
            AacInputBuffer in{u.data(), 0, int32_t(u.size()), int32_t(u.size())};
            AacFrameInfo fi{};
            ASSERT_EQ(dec.ParseFrame(&in, &fi), 0);
            AacOutputBuffer ob{out.data(), 0, int32_t(out.size())};
            AacOutputInfo oi{};
            ASSERT_EQ(dec.DecodeFrame(&ob, &oi), 0);
            infos.push_back(oi);
        }
    }
    const size_t first = st.coreElements.size();
    EXPECT_EQ(infos[first - 1].sampleRate, 44100);
    EXPECT_EQ(infos[first].sampleRate, 48000);
    for (size_t i = first; i < infos.size(); ++i) EXPECT_EQ(Samples(infos[i]), 2048) << "no second delay, block " << i;
}

TEST(HeAacFrames, ConcealmentLastsAsLongAsTheBlock) {
    // With concealment on, a block that does not parse gives a block's length of silence.
    const heaac::Stream& st = StreamOf(kStereo);
    std::vector<std::vector<uint8_t>> units = Units(st);
    units[8][0] |= 0xE0;  // the first element becomes an end element: bad syntax
    const AacOptions conceal{6, 2, 1, 1};
    const Blocks b = DecodeUnits(units, conceal, st.coreRate, st.coreChannels);
    ASSERT_GE(b.infos.size(), 10u);
    EXPECT_EQ(Samples(b.infos[8]), 2048);
    EXPECT_EQ(b.infos[8].sampleRate, 2 * st.coreRate);
    EXPECT_EQ(b.infos[8].channels, 2);
}

TEST(HeAacFrames, ChunkedFeedingGivesTheWholeStreamsOutput) {
    for (Kind kind : {kStereo, kParametric}) {
        const std::vector<uint8_t> adts = StreamOf(kind).Adts();
        const Pcm whole = DecodeAdts(adts, 2);
        ASSERT_GT(whole.samples.size(), 0u);
        for (size_t chunk : {1u, 7u, 100u, 1500u}) {
            const Pcm parts = DecodeAdts(adts, 2, false, chunk);
            EXPECT_EQ(parts.failures, 0) << chunk;
            EXPECT_TRUE(parts.samples == whole.samples) << kind << " in chunks of " << chunk;
        }
    }
}

// ---------------------------------------------------------------- damage

// The SNR of a span of a decode's low band against the clean decode's, and their energy ratio in dB.
void CompareSpan(const std::vector<double>& got, const std::vector<double>& want, size_t from, size_t to, double* snr,
                 double* ratioDb) {
    double s = 0, n = 0, g = 0;
    for (size_t i = from; i < to && i < got.size() && i < want.size(); ++i) {
        s += want[i] * want[i];
        g += got[i] * got[i];
        n += (got[i] - want[i]) * (got[i] - want[i]);
    }
    *snr = n > 0 ? 10 * std::log10(s / n) : 200.0;
    *ratioDb = 10 * std::log10((g + 1) / (s + 1));
}

// Header fields of a payload of type 13 that carries a header: after the
// extension type (4 bits) and bs_header_flag come bs_amp_res, bs_start_freq,
// bs_stop_freq and bs_xover_band.
constexpr size_t kHeaderFlagAt = 4, kStartFreqAt = 6, kXoverBandAt = 14;

void SetField(heaac::Bits& b, size_t at, int n, uint32_t value) {
    for (int i = 0; i < n; ++i)
        if (((value >> (n - 1 - i)) & 1) != b.Get(at + size_t(i), 1)) b.Flip(at + size_t(i));
}

// A header field set to `value`, in payloads that carry a header.
heaac::Bits WithHeaderField(const heaac::Bits& p, size_t at, int n, uint32_t value) {
    heaac::Bits d = p;
    if (p.count > at + size_t(n) && p.Get(kHeaderFlagAt, 1)) SetField(d, at, n, value);
    return d;
}

// The first envelope's start value at its largest, in single-element payloads
// with a header whose first envelope is coded along the bands: far above the
// highest level a frame may decode to.
heaac::Bits WithEnvelopeOutOfRange(const heaac::Bits& p) {
    heaac::Bits d = p;
    if (p.count < 64 || !p.Get(kHeaderFlagAt, 1)) return d;
    size_t at = 19;
    const bool extra1 = p.Get(at++, 1) != 0, extra2 = p.Get(at++, 1) != 0;
    at += (extra1 ? 5 : 0) + (extra2 ? 6 : 0);
    if (p.Get(at++, 1)) at += 4;  // bs_data_extra
    // The time grid, as sbr_grid() lays it out.
    const uint32_t frameClass = p.Get(at, 2);
    at += 2;
    int numEnv = 1;
    if (frameClass == 0) {
        numEnv = 1 << p.Get(at, 2);
        at += 3;
    } else {
        at += frameClass == 3 ? 4 : 2;  // the absolute borders
        int rel = 0;
        for (int n = frameClass == 3 ? 2 : 1; n > 0; --n, at += 2) rel += int(p.Get(at, 2));
        at += 2 * size_t(rel);
        numEnv = rel + 1;
        at += size_t(std::ceil(std::log2(double(numEnv + 1))));  // bs_pointer
        at += size_t(numEnv);                                    // bs_freq_res
    }
    if (p.Get(at, 1) != 0) return d;              // the first envelope coded in time direction
    at += size_t(numEnv) + (numEnv > 1 ? 2 : 1);  // bs_df_env and bs_df_noise
    SbrFrequencyTables t;
    SbrHeader h;
    h.sampleRate = 44100;
    h.startFreq = uint8_t(p.Get(kStartFreqAt, 4));
    h.stopFreq = uint8_t(p.Get(kStartFreqAt + 4, 4));
    h.xoverBand = uint8_t(p.Get(kXoverBandAt, 3));
    if (extra1) {
        h.freqScale = uint8_t(p.Get(21, 2));
        h.alterScale = uint8_t(p.Get(23, 1));
        h.noiseBands = uint8_t(p.Get(24, 2));
    }
    h.tables = &t;
    if (sbr::DeriveTables(h) != 0) return d;
    at += 2 * size_t(t.numNoise);  // bs_invf_mode
    const int startBits = (frameClass == 0 && numEnv == 1) || p.Get(5, 1) == 0 ? 7 : 6;
    if (p.count < at + size_t(startBits)) return d;
    SetField(d, at, startBits, (1u << startBits) - 1);
    return d;
}

TEST(HeAacDamagedPayloads, TheFrameKeepsItsCoreAndTheStreamItsFormat) {
    struct Damage {
        const char* name;
        heaac::Bits (*make)(const heaac::Bits& payload, size_t extensionAt);
        int countChange;  // of the fill element, against the payload's size
        bool whereFound;  // into the next payload that has the field, not every fifth one
    };
    const Damage damages[] = {
        {"cut by a third", [](const heaac::Bits& p, size_t) { return p.Slice(0, (p.count * 2 / 3) & ~size_t(7)); }, 0,
         false},
        {"cut to the type", [](const heaac::Bits& p, size_t) { return p.Slice(0, 8); }, 0, false},
        {"bits flipped",
         [](const heaac::Bits& p, size_t) {
             heaac::Bits d = p;
             for (size_t i = 9; i < d.count; i += 23) d.Flip(i);
             return d;
         },
         0, false},
        {"extension size that lies",
         [](const heaac::Bits& p, size_t at) {
             heaac::Bits d = p;
             if (at) d.Flip(at);  // the top bit of bs_extension_size
             return d;
         },
         0, false},
        {"fill count too large", [](const heaac::Bits& p, size_t) { return p; }, 2, false},
        {"fill count too small", [](const heaac::Bits& p, size_t) { return p; }, -2, false},
        // Band tables other than the stream's (the highest start band): the frame's
        // data is read with the wrong band counts.
        {"other band tables", [](const heaac::Bits& p, size_t) { return WithHeaderField(p, kStartFreqAt, 4, 15); }, 0,
         true},
        // Out-of-range indices: a crossover band past the bands of the master table,
        // an envelope level above the highest.
        {"crossover band out of range",
         [](const heaac::Bits& p, size_t) {
             return WithHeaderField(WithHeaderField(p, kStartFreqAt, 4, 15), kXoverBandAt, 3, 7);
         },
         0, true},
        {"envelope level out of range", [](const heaac::Bits& p, size_t) { return WithEnvelopeOutOfRange(p); }, 0,
         true},
    };
    for (Kind kind : {kMono, kStereo, kParametric}) {
        const heaac::Stream& st = StreamOf(kind);
        const std::vector<std::vector<uint8_t>> clean = Units(st);
        const Blocks reference = DecodeUnits(clean, kOptions, st.coreRate, st.coreChannels);
        ASSERT_EQ(reference.failures, 0);
        for (const Damage& d : damages) {
            // The envelope is found by the layout of a single element's data.
            if (kind == kStereo && d.make == damages[std::size(damages) - 1].make) continue;
            SCOPED_TRACE(std::string(d.name) + " in stream kind " + std::to_string(kind));
            std::vector<std::vector<uint8_t>> units = clean;
            std::vector<size_t> damaged;
            for (size_t i = 6; i < units.size(); ++i) {
                const heaac::Bits p = d.make(st.payloads[i], st.extensionSizeAt[i]);
                if (d.whereFound && p.bytes == st.payloads[i].bytes) continue;
                units[i] = st.Unit(i, p, std::max(1, int(p.count / 8) + d.countChange));
                damaged.push_back(i);
                i += 4;
            }
            if (d.whereFound) {
                ASSERT_GE(damaged.size(), 3u) << "the stream offers the damage often enough";
            }
            const AacOptions conceal{6, 2, 1, 1};
            const Blocks b = DecodeUnits(units, conceal, st.coreRate, st.coreChannels);
            ASSERT_EQ(b.infos.size(), reference.infos.size()) << "every block gives output";
            ASSERT_EQ(b.samples.size(), reference.samples.size());
            const int ch = st.outputChannels;
            // Two QMF bands below the SBR range: the real-valued banks of a pair alias into the band below it.
            const double cutoff = st.sbrStartHz - 2 * st.outputRate / 128;
            std::vector<std::vector<double>> got, want;
            for (int c = 0; c < ch; ++c) {
                got.push_back(heaac::LowBand(heaac::Signal{b.samples, ch, st.outputRate}, c, cutoff));
                want.push_back(heaac::LowBand(heaac::Signal{reference.samples, ch, st.outputRate}, c, cutoff));
            }
            size_t at = 0;
            for (size_t i = 0; i < b.infos.size(); ++i) {
                const AacOutputInfo& x = b.infos[i];
                if (i > 0) {
                    EXPECT_EQ(x.channels, st.outputChannels) << "block " << i;
                    EXPECT_EQ(x.sampleRate, 2 * st.coreRate) << "block " << i;
                    EXPECT_EQ(Samples(x), Samples(reference.infos[i])) << "block " << i;
                }
                const size_t n = size_t(std::max(Samples(x), 0));
                if (std::find(damaged.begin(), damaged.end(), i) != damaged.end() && n > 0) {
                    // The block is the core's output with the SBR band concealed, or silence.
                    bool silent = true;
                    for (size_t j = at * size_t(ch); j < (at + n) * size_t(ch); ++j)
                        silent = silent && b.samples[j] == 0.0f;
                    for (int c = 0; c < ch && !silent; ++c) {
                        double snr, ratio;
                        CompareSpan(got[size_t(c)], want[size_t(c)], at, at + n, &snr, &ratio);
                        // Parametric stereo holds the last parameters: the same energy, a
                        // slightly different image.
                        if (kind == kParametric)
                            EXPECT_LT(std::fabs(ratio), 3.0) << "block " << i << " channel " << c;
                        else
                            EXPECT_GT(snr, 30.0) << "block " << i << " channel " << c;
                    }
                }
                at += n;
            }
        }
    }
}

// ---------------------------------------------------------------- the packet form of FLV audio

std::vector<uint8_t> Packet(uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p(payload.size() + 1);
    p[0] = type;
    std::copy(payload.begin(), payload.end(), p.begin() + 1);
    return p;
}

TEST(HeAacPackets, ImplicitAndExplicitConfigurationsPlayAtTheOutputRate) {
    for (Kind kind : {kStereo, kParametric}) {
        const heaac::Stream& st = StreamOf(kind);
        const Pcm direct = DecodeAdts(st.Adts(), 2);
        for (int way = 0; way < 3; ++way) {
            const std::vector<uint8_t> config = way == 0   ? st.ImplicitConfig()
                                                : way == 1 ? st.ExplicitConfig()
                                                           : st.BackwardCompatibleConfig();
            AacSoundDecompressor dec(nullptr);
            SoundDescriptor d;
            std::vector<int16_t> out;
            auto give = [&](const std::vector<uint8_t>& packet) {
                d.flags =
                    SoundDecompressor::kCodecAac | (3u << 2) | SoundDescriptor::kSixteenBit | SoundDescriptor::kStereo;
                d.data = packet.data();
                d.dataLength = int32_t(packet.size());
                d.sampleCount = 0;
                dec.Setup(&d, false, 0);
            };
            give(Packet(0, config));
            ASSERT_TRUE(dec.Configured()) << "configuration " << way;
            for (size_t i = 0; i < st.coreElements.size(); ++i) {
                give(Packet(1, st.Unit(i)));
                std::vector<int16_t> buffer(1 << 15);
                const int32_t n = dec.Decompress(reinterpret_cast<uint8_t*>(buffer.data()), 1 << 14, nullptr);
                out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * n);
            }
            // 44.1 kHz out of the SBR stage needs no resampling: the frames are the decoder's, as 16-bit stereo.
            ASSERT_EQ(out.size() / 2, direct.samples.size() / size_t(direct.channels)) << "configuration " << way;
            const std::vector<int16_t> want = ToS16(direct.samples);
            size_t mismatches = 0;
            for (size_t i = 0; i < out.size() / 2; ++i) {
                const int16_t l = want[i * size_t(direct.channels)];
                const int16_t r = direct.channels == 2 ? want[i * 2 + 1] : l;
                mismatches += std::abs(out[2 * i] - l) > 1 || std::abs(out[2 * i + 1] - r) > 1;
            }
            EXPECT_EQ(mismatches, 0u) << "configuration " << way;
        }
    }
}

}  // namespace heaacstreamtest
