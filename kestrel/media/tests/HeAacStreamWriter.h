#pragma once
// Makes HE-AAC streams for the tests and the benchmark, since no encoder of
// them is at hand: the AAC-LC core comes from ffmpeg's encoder at half the
// output rate (from our own halving of the input), and the SBR and
// parametric-stereo payloads are written here from a simple analysis of the
// same input: a 64-band QMF analysis gives the envelope energies, the noise
// floors, the inverse-filtering modes and the sinusoids; the time grid follows
// the signal's transients through all four frame classes; stereo pairs are
// coupled where the channels are alike; parametric stereo takes intensity,
// coherence and phase differences of the two input channels. Each payload goes
// into a fill element right after the core's channel element.
#include <cstdint>
#include <string>
#include <vector>

namespace heaac {

// Bits, most significant first.
struct Bits {
    std::vector<uint8_t> bytes;
    size_t count = 0;

    void Put(uint32_t value, int n);
    void Append(const Bits& other);
    uint32_t Get(size_t pos, int n) const;
    void Flip(size_t pos);
    Bits Slice(size_t from, size_t n) const;
};

struct Settings {
    int outputRate = 44100;  // the core runs at half of it
    int channels = 1;        // input channels; the core's too, unless ps
    bool ps = false;         // a mono core and parametric stereo from the two input channels
    int psMode = 1;          // bands of intensity and coherence: 0 ten, 1 twenty, 2 thirty-four
    bool psFine = false;     // fine intensity grid
    bool psPhase = false;    // phase differences (IPD/OPD) in the PS extension
    int coreBitrate = 32000;
    int ampRes = 1;  // 1: 3 dB steps, 0: 1.5 dB
    int startFreq = 5;
    int stopFreq = 9;
    int xoverBand = 0;
    int freqScale = 2;
    int alterScale = 1;
    int noiseBands = 2;
    int limiterBands = 2;
    int limiterGains = 2;
    int interpolFreq = 1;
    int smoothingMode = 1;
    int headerEvery = 1;  // blocks from one SBR header to the next
    bool crc = false;     // payloads of extension type 14
    int coupling = -1;    // stereo: -1 where the channels are alike, 0 never, 1 always
};

// What the stream's payloads exercise, for the tests to check their own fixtures.
struct Coverage {
    unsigned frameClasses = 0;  // bit per class: 1 FIXFIX, 2 FIXVAR, 4 VARFIX, 8 VARVAR
    int lowResEnvelopes = 0, highResEnvelopes = 0;
    int ampRes15Frames = 0, ampRes30Frames = 0;
    int coupledFrames = 0, uncoupledFrames = 0;
    int sinusoids = 0;
    int transients = 0;
    int timeDeltas = 0, freqDeltas = 0;
    unsigned invfModes = 0;  // bit per mode
    int noiseFloorsTwo = 0;
    int psFrames = 0, psPhaseFrames = 0, psVariableFrames = 0;
    int largestPayload = 0;  // bytes
};

struct Stream {
    int coreRate = 0;
    int outputRate = 0;
    int coreChannels = 0;
    int outputChannels = 0;
    int sbrStartHz = 0;                   // lower edge of the SBR range (kx)
    int sbrStopHz = 0;                    // upper edge (usb)
    std::vector<Bits> coreElements;       // each block's channel element, up to its end element
    std::vector<Bits> payloads;           // each block's fill payload (the extension type first), whole bytes
    std::vector<size_t> extensionSizeAt;  // bit of bs_extension_size in the payload, or 0
    Coverage coverage;

    // A block with the given payload (none when empty) and fill count (-1: the payload's size).
    std::vector<uint8_t> Unit(size_t i, const Bits& payload, int count = -1) const;
    std::vector<uint8_t> Unit(size_t i) const { return Unit(i, payloads[i]); }
    std::vector<uint8_t> Adts() const;
    std::vector<uint8_t> AdtsOf(const std::vector<std::vector<uint8_t>>& units) const;
    // AudioSpecificConfig: LC only (SBR found in the stream), explicit with object type 5,
    // or LC with the SBR (and PS) sync extensions after it.
    std::vector<uint8_t> ImplicitConfig() const;
    std::vector<uint8_t> ExplicitConfig() const;
    std::vector<uint8_t> BackwardCompatibleConfig() const;
    std::vector<uint8_t> Mp4(const std::vector<uint8_t>& config) const;
};

// Our own test signal at `rate`: a melody of harmonic notes, noise bursts with
// sharp onsets, steady high tones and, for two channels, different mixes and
// delays per channel. Interleaved, 16-bit full scale at 32768.
std::vector<float> TestSignal(int rate, int channels, double seconds);

// The stream for an input at settings.outputRate (interleaved). Empty units when ffmpeg failed.
Stream Encode(const std::vector<float>& input, const Settings& settings, const std::string& workDir);

}  // namespace heaac
