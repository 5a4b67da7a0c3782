#pragma once
// The constant tables of spectral band replication and parametric stereo that
// no formula gives: the QMF prototype window, the noise table, the Huffman
// books and a few small tables. They are generated at build time from the
// CSV files of kestrel/media/codecs/data/aac-sbr-ps/ (its README gives each
// table's conventions); nothing here is typed in by hand.
#include <cstdint>

namespace codecs {

namespace sbrdata {

// The prototype window c[0..639] of the QMF banks, as printed (with its sign
// jumps at 128, 256, 384 and 512).
extern const float kQmfWindow[640];

// The 512 complex values (real, imaginary) of the noise generator.
extern const float kNoiseTable[512][2];

// k0 offsets by bs_start_freq, one row per SBR rate range: 16000, 22050,
// 24000, 32000, 44100 to 64000, above 64000 Hz.
extern const int8_t kStartFreqOffset[6][16];

// The smoothing filter of the gains and noise levels, newest slot first.
extern const float kHSmooth[5];

// The chirp target by (bs_invf_mode, previous bs_invf_mode).
extern const float kInvfNewBw[4][4];

// The limiter's largest gain (amplitude) by bs_limiter_gains.
extern const float kLimGain[4];

// Limiter bands per octave by bs_limiter_bands (index 0 unused).
extern const float kLimiterBandsPerOctave[4];

// Chirp smoothing: new and previous weights when the chirp falls, then otherwise.
extern const float kChirpWeights[4];
extern const float kChirpZeroThreshold;

struct HuffmanCode {
    int16_t value;   // the decoded delta
    uint8_t length;  // bits
    uint32_t code;   // MSB first as read
};

struct HuffmanBook {
    const HuffmanCode* codes;
    int32_t count;
};

// The books, in the order the generator writes them.
enum HuffmanBookId : int32_t {
    kEnvTime15,
    kEnvFreq15,
    kEnvBalanceTime15,
    kEnvBalanceFreq15,
    kEnvTime30,
    kEnvFreq30,
    kEnvBalanceTime30,
    kEnvBalanceFreq30,
    kNoiseTime30,
    kNoiseBalanceTime30,
    kIidFreqDefault,
    kIidTimeDefault,
    kIidFreqFine,
    kIidTimeFine,
    kIccFreq,
    kIccTime,
    kIpdFreq,
    kIpdTime,
    kOpdFreq,
    kOpdTime,
    kHuffmanBookCount
};

extern const HuffmanBook kHuffmanBooks[kHuffmanBookCount];

// Parametric stereo: the 13-tap hybrid prototypes (columns: 8 and 2 bands of
// the 20-band configuration, 12, 8 and 4 bands of the 34-band one).
extern const float kHybridPrototypes[13][5];
// The intensity grids in dB by index (-7..7 and -15..15, stored from the lowest).
extern const int8_t kIidDbDefault[15];
extern const int8_t kIidDbFine[31];
// The coherence grid rho by index.
extern const float kIccRho[8];
// The decorrelator's all-pass links: delay in slots, fractional delay q, a.
extern const float kAllpassLinks[3][3];
// (Hybrid) band to parameter band in the 20- and 34-band configurations.
extern const uint8_t kPsBandToParameter20[71];
extern const uint8_t kPsBandToParameter34[91];
// IID, ICC and IPD/OPD band counts by iid_mode / icc_mode 0-5.
extern const uint8_t kPsModeBands[6][3];
// Envelope count by (frame_class, num_env_idx).
extern const uint8_t kPsNumEnv[2][4];

struct PsConstants {
    float fractionalDelayQ;  // q_phi
    float peakDecay;
    float transientImpact;  // gamma
    float smoothing;
    float decaySlope;
    float decayCutoff;     // in the 20-band configuration's combined band index
    float allpassBands;    // combined bands below this use the all-pass chain
    float shortDelayBand;  // combined bands from this on use the one-slot delay
};
extern const PsConstants kPsConstants;

}  // namespace sbrdata

}  // namespace codecs
