#pragma once
// The QMF banks of spectral band replication: a 32-band analysis of the core
// signal and a 64-band synthesis at twice its rate, in the complex
// (high-quality) and the real (low-power) form, with the fast transforms they
// are built on. The analysis runs at half the amplitude of the textbook bank
// and the synthesis makes up for it, so that the envelope energies of this
// decoder are a quarter of the bitstream's nominal ones.
#include <cstdint>

namespace codecs {

struct PsData;

struct QmfBank {
    int32_t bandCount = 0;  // 32 analysis, 64 synthesis
    const float* prototype = nullptr;
    const float* const* smallTwiddles = nullptr;  // {preCos, preSin, post} for 4, 8, 16 and 32 points
    const float* preCos = nullptr;
    const float* preSin = nullptr;
    const float* post = nullptr;
    const float* rotCos = nullptr;  // analysis only
    const float* rotSin = nullptr;
    float* history = nullptr;  // analysis: the last 320 input samples, oldest first
    float* overlap = nullptr;  // synthesis: the 128 values v of the last slots, a ring of rows
    int32_t slotCount = 32;
    int32_t kx = 0;
    int32_t upperBand = 0;
    int32_t overlapLength = 0;
    int32_t overlapStart = 0;  // row of the newest slot's v
};

namespace sbr {

constexpr int kQmfAnalysisHistory = 320;
// The synthesis keeps the v of the last ten slots, and room for the eight it
// computes at a time: twenty rows.
constexpr int kQmfSynthesisRows = 20;
constexpr int kQmfSynthesisOverlap = kQmfSynthesisRows * 128;

// Sets up a bank over the shared tables and the caller's buffers (zeroed).
void InitAnalysisBank(QmfBank& bank, float* history);
void InitSynthesisBank(QmfBank& bank, float* overlap);

// 32 x slotCount input samples into bands 0..31 of the slots (real parts
// only when lowPower). Bands kx..31 of the complex form are left unrotated.
void QmfAnalysis(const float* input, float* const* realSlots, float* const* imagSlots, QmfBank& bank, bool lowPower);

// 64 output samples per slot; the slots are used as work space. With psActive,
// parametric stereo turns each slot into the left channel first and leaves the
// right channel's subband samples in the slot afterwards.
void QmfSynthesis(float* const* realSlots, float* const* imagSlots, float* output, QmfBank& bank, bool lowPower,
                  PsData* ps, bool psActive);

// The synthesis of a parametric-stereo channel: the left channel out of the
// slots with leftBank, the right one with rightBank, without the right
// channel passing through the slots (what QmfSynthesis with psActive and a
// second QmfSynthesis of the slots give).
void QmfSynthesisStereo(float* const* realSlots, float* const* imagSlots, float* leftOutput, QmfBank& leftBank,
                        PsData& stereoState, float* rightOutput, QmfBank& rightBank);

// Transforms, in place, unscaled.
void ComplexFft(float* data, int n);                       // n = 4, 8, 16, 32 complex values, interleaved
void DctIV(float* data, const QmfBank& bank);              // bandCount points
void DstIV(float* data, const QmfBank& bank);              // bandCount points
void DctIVSmall(float* data, int n, const QmfBank& bank);  // n = 2, 4, 8, 16, 32
void DctII(float* data, int n, const QmfBank& bank);       // n = 2 .. 64
void DctIII(float* data, int n, const QmfBank& bank);      // n = 2 .. 64

}  // namespace sbr

}  // namespace codecs
