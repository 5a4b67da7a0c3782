#pragma once
// Comparison of two decodes of one HE-AAC stream: alignment by the core band,
// the core band's waveform match, and the SBR band's energy per frame and
// per band of 1 kHz.
#include <string>
#include <vector>

namespace heaac {

struct Comparison {
    long lag = 0;          // our sample n is the reference's n + lag
    double coreSnrDb = 0;  // below the SBR range, over the aligned span
    int frames = 0;        // frames of 2048 samples compared
    int cells = 0;         // frame x band pairs with energy in the reference
    int within1Db = 0;
    int within3Db = 0;
    double worstDb = 0;  // largest |ours - reference| over the cells
    double meanAbsDb = 0;
    std::vector<double> bandMeanDb;  // per 1 kHz band, mean signed difference
    // The core band's energy the same way, for streams whose low band legitimately differs in waveform.
    int coreCells = 0;
    int coreWithin1Db = 0;
    double coreMeanAbsDb = 0;
};

// Interleaved float samples at 16-bit scale.
struct Signal {
    std::vector<float> samples;
    int channels = 0;
    int rate = 0;
};

// ffmpeg's decode of a file (ADTS or MP4), as interleaved float at 16-bit scale.
// ffmpeg gives two channels for every single-channel stream that may carry
// parametric stereo; channels (when above 0) asks for that many.
Signal ReferenceDecode(const std::string& file, const std::string& workDir, int channels = 0);

// Compares channel by channel; coreHz: top of the core band, sbrStopHz: top of the SBR range.
Comparison Compare(const Signal& ours, const Signal& reference, int coreHz, int sbrStopHz);

std::string Describe(const Comparison& c);

// One channel of a signal below cutoffHz.
std::vector<double> LowBand(const Signal& s, int channel, double cutoffHz);

}  // namespace heaac
