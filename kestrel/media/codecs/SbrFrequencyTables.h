#pragma once
// The frequency band tables of spectral band replication: from the SBR header
// to the master, high, low, noise-floor and limiter band tables and the patches
// that copy low QMF bands upwards. All values are QMF band indices.
#include <cstdint>

namespace codecs {

struct SbrFrequencyTables {
    uint8_t numLow = 0;     // N_low, 1-24
    uint8_t numHigh = 0;    // N_high
    uint8_t numNoise = 0;   // N_Q, 1-5
    uint8_t numMaster = 0;  // N_master
    uint8_t kx = 0;         // first SBR band, at most 32
    uint8_t k2 = 0;         // end of the SBR range, at most 64
    uint8_t limiterTable[13] = {};  // borders relative to kx
    uint8_t numLimiter = 0;         // N_L, 1-12
    uint8_t numNoiseCopy = 0;
    uint8_t lowTable[25] = {};
    uint8_t highTable[49] = {};
    uint8_t noiseTable[6] = {};
    uint8_t masterTable[49] = {};
};

// The SBR header of one element and the state of its decoding.
struct SbrHeader {
    int32_t state = 0;  // 0 no usable header yet; 1 defaults (no high band); 2 header and tables valid
    uint8_t errorFlag = 0;
    uint8_t previousErrorFlag = 0;
    uint8_t numTimeSlots = 16;
    uint8_t rate = 2;
    uint16_t frameLength = 1024;
    // Wide enough for every rate a configuration can name, so an unsupported
    // one is refused by value instead of wrapping onto a supported one.
    int32_t sampleRate = 0;
    int32_t channelMode = 0;  // 1 single, 2 pair, 3 parametric stereo
    uint8_t ampRes = 1;
    uint8_t startFreq = 5;
    uint8_t stopFreq = 0;
    uint8_t xoverBand = 0;
    uint8_t freqScale = 2;
    uint8_t alterScale = 1;
    uint8_t noiseBands = 2;
    uint8_t limiterBands = 2;
    uint8_t limiterGains = 2;
    uint8_t interpolFreq = 1;
    uint8_t smoothingMode = 1;
    SbrFrequencyTables* tables = nullptr;
};

struct SbrPatch {
    uint8_t sourceStart;
    uint8_t sourceEnd;
    uint8_t targetStart;
    uint8_t targetStartCopy;
    uint8_t shift;  // targetStart - sourceStart
    uint8_t width;
};

// The patches of one element, shared by the high-band generators of its channels.
struct SbrPatchTable {
    static constexpr int kMaxPatches = 6;
    uint8_t numSlots = 32;
    uint8_t numPatches = 0;
    uint8_t lowestSource = 0;
    uint8_t highestSource = 0;
    uint8_t noiseBorders[5] = {};
    SbrPatch patches[kMaxPatches] = {};
    float chirpValues[5] = {};
};

namespace sbr {

// log2 of the integers 0-64, log2 0 counted as 0.
const float* Log2Table();

// Ascending sort with the gaps 1, 4, 13, ... (3h + 1).
void ShellSort(uint8_t* values, int count);

// The first band k0 and the end band k2 of the SBR range that the header's
// start and stop codes give at its SBR rate; false for an unsupported rate.
bool StartAndStopBands(const SbrHeader& header, int* k0, int* k2);

// 0, or -1 when the header's parameters give no usable master table.
int32_t BuildMasterTable(const SbrHeader& header, uint8_t* table, uint8_t* count);

// Master, high, low and noise tables into header.tables: 0 or -1.
int32_t DeriveTables(SbrHeader& header);

// 0, 1 (k0 below 5) or -1 (too many patches, or no way to cover the range).
int32_t BuildPatches(SbrPatchTable& patchTable, int patchMode, int kx, const uint8_t* masterTable, int numMaster,
                     const uint8_t* noiseTable, int numNoise, int stopBand, int sampleRate);

// 0 or -1 (no limiter band, or more than 12).
int32_t BuildLimiterTable(uint8_t* table, uint8_t* count, const uint8_t* lowTable, int numLow, const SbrPatch* patches,
                          int numPatches, int limiterBands);

}  // namespace sbr

}  // namespace codecs
