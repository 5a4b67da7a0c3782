#include "kestrel/media/codecs/SbrFrequencyTables.h"

#include <cmath>
#include <cstdlib>

#include "kestrel/media/codecs/SbrStandardTables.h"

namespace codecs {

namespace sbr {

namespace {

// The SBR rates this decoder supports, with their start and stop band tables.
struct RateBands {
    int32_t rate;
    uint8_t startMin;
    uint8_t stopMin;
    uint8_t offsetRow;  // the row of the start band offsets for the rate
    uint8_t goalBand;   // highest band the patches aim for
};

constexpr RateBands kRates[] = {
    {16000, 24, 48, 0, 64}, {22050, 17, 35, 1, 64}, {24000, 16, 32, 2, 64},
    {32000, 16, 32, 3, 64}, {44100, 12, 23, 4, 46}, {48000, 11, 21, 4, 43},
};

const RateBands* FindRate(int32_t rate)
{
    for (const RateBands& r : kRates)
        if (r.rate == rate) return &r;
    return nullptr;
}

struct Log2Values {
    float v[65];
    float reciprocal[65];
    Log2Values()
    {
        v[0] = 0.0f;
        reciprocal[0] = 0.0f;
        for (int i = 1; i <= 64; ++i) {
            v[i] = static_cast<float>(std::log2(double(i)));
            reciprocal[i] = static_cast<float>(1.0 / i);
        }
    }
};

const Log2Values& Logs()
{
    static const Log2Values values;
    return values;
}

// Rounds a non-negative value half up.
inline int Round(float x) { return static_cast<int>(x + 0.5f); }

// Band widths of a logarithmic region from `start` to `end` over `bands`
// bands: differences of the rounded borders start x (end/start)^(k/bands).
void LogRegion(int start, int end, int bands, uint8_t* widths)
{
    const Log2Values& l = Logs();
    const float step = std::exp2((l.v[end] - l.v[start]) * l.reciprocal[bands]);
    float border = static_cast<float>(start);
    int previous = start;
    for (int k = 0; k < bands; ++k) {
        border *= step;
        const int rounded = k + 1 == bands ? end : Round(border);
        widths[k] = static_cast<uint8_t>(rounded - previous);
        previous = rounded;
    }
}

}  // namespace

const float* Log2Table() { return Logs().v; }

void ShellSort(uint8_t* values, int count)
{
    int gap = 1;
    while (gap * 3 + 1 < count) gap = gap * 3 + 1;
    for (; gap > 0; gap = (gap - 1) / 3) {
        for (int i = gap; i < count; ++i) {
            const uint8_t v = values[i];
            int j = i;
            for (; j >= gap && values[j - gap] > v; j -= gap) values[j] = values[j - gap];
            values[j] = v;
        }
    }
}

bool StartAndStopBands(const SbrHeader& header, int* k0, int* k2)
{
    const RateBands* r = FindRate(header.sampleRate);
    if (!r || header.startFreq > 15 || header.stopFreq > 15) return false;
    *k0 = r->startMin + sbrdata::kStartFreqOffset[r->offsetRow][header.startFreq];
    if (header.stopFreq == 14) {
        *k2 = 2 * *k0;
    } else if (header.stopFreq == 15) {
        *k2 = 3 * *k0;
    } else {
        // The thirteen stop-band steps between stopMin and 64, smallest first.
        uint8_t steps[13];
        const double ratio = 64.0 / r->stopMin;
        int previous = r->stopMin;
        for (int p = 0; p < 13; ++p) {
            const int border = static_cast<int>(std::lround(r->stopMin * std::pow(ratio, (p + 1) / 13.0)));
            steps[p] = static_cast<uint8_t>(border - previous);
            previous = border;
        }
        ShellSort(steps, 13);
        int k = r->stopMin;
        for (int p = 0; p < header.stopFreq; ++p) k += steps[p];
        *k2 = k;
    }
    if (*k2 > 64) *k2 = 64;
    return true;
}

int32_t BuildMasterTable(const SbrHeader& header, uint8_t* table, uint8_t* count)
{
    // 1-3. Supported rate, start and stop bands, and their limits.
    int k0 = 0, k2 = 0;
    if (!StartAndStopBands(header, &k0, &k2)) return -1;
    if (k0 >= k2 || k2 - k0 > 48) return -1;
    if (header.sampleRate == 44100 && k2 - k0 > 35) return -1;
    if (header.sampleRate == 48000 && k2 - k0 > 32) return -1;

    uint8_t widths[64];
    int numBands = 0;
    if (header.freqScale == 0) {
        // 4. Linear bands; the rounding error is spread over the last or first bands.
        const int dk = header.alterScale ? 2 : 1;
        numBands = header.alterScale ? 2 * ((k2 - k0 + 2) / 4) : 2 * ((k2 - k0) / 2);
        if (numBands <= 0) return -1;
        for (int k = 0; k < numBands; ++k) widths[k] = static_cast<uint8_t>(dk);
        int diff = k2 - (k0 + numBands * dk);
        const int incr = diff < 0 ? 1 : -1;
        int k = diff < 0 ? 0 : numBands - 1;
        while (diff != 0) {
            if (k < 0 || k >= numBands || widths[k] <= incr) return -1;
            widths[k] = static_cast<uint8_t>(widths[k] - incr);
            k += incr;
            diff += incr;
        }
    } else {
        // 5. Logarithmic bands, in two regions when the range spans more than 2.245 octaves' worth.
        static constexpr int kBandsPerOctave[4] = {0, 12, 10, 8};
        if (header.freqScale > 3) return -1;
        const int bands = kBandsPerOctave[header.freqScale];
        const bool twoRegions = k0 * 2245 < k2 * 1000;
        const int k1 = twoRegions ? 2 * k0 : k2;
        if (k1 > 64) return -1;
        const float* log2 = Logs().v;
        const int numBands0 = 2 * Round(bands * (log2[k1] - log2[k0]) * 0.5f);
        if (numBands0 <= 0 || numBands0 > 48) return -1;
        LogRegion(k0, k1, numBands0, widths);
        ShellSort(widths, numBands0);
        if (widths[0] == 0) return -1;
        numBands = numBands0;
        if (twoRegions) {
            const float warp = header.alterScale ? 0.76904297f : 1.0f;
            const int numBands1 = 2 * Round(bands * (log2[k2] - log2[k1]) * warp * 0.5f);
            if (numBands1 <= 0 || numBands0 + numBands1 > 48) return -1;
            uint8_t* second = widths + numBands0;
            LogRegion(k1, k2, numBands1, second);
            ShellSort(second, numBands1);
            const int largestFirst = widths[numBands0 - 1];
            if (second[0] < largestFirst) {
                int change = largestFirst - second[0];
                const int half = (second[numBands1 - 1] - second[0]) / 2;
                if (half < change) change = half;
                second[0] = static_cast<uint8_t>(second[0] + change);
                second[numBands1 - 1] = static_cast<uint8_t>(second[numBands1 - 1] - change);
                ShellSort(second, numBands1);
            }
            numBands += numBands1;
        }
    }
    if (numBands > 48) return -1;
    table[0] = static_cast<uint8_t>(k0);
    for (int k = 0; k < numBands; ++k) {
        if (widths[k] == 0) return -1;
        table[k + 1] = static_cast<uint8_t>(table[k] + widths[k]);
    }
    *count = static_cast<uint8_t>(numBands);
    return 0;
}

int32_t DeriveTables(SbrHeader& header)
{
    SbrFrequencyTables* t = header.tables;
    if (!t) return -1;
    // 1-2. Master table and the high resolution table above the crossover band.
    uint8_t master[49];
    uint8_t numMaster = 0;
    if (BuildMasterTable(header, master, &numMaster) != 0) return -1;
    if (numMaster < header.xoverBand) return -1;
    const int numHigh = numMaster - header.xoverBand;
    if (numHigh < 1) return -1;
    // 3. Low resolution: every other high border, the first low band one high band wide when N_high is odd.
    const int numLow = (numHigh + 1) / 2;
    uint8_t low[25];
    low[0] = master[header.xoverBand];
    for (int k = 1; k <= numLow && k < 25; ++k) low[k] = master[header.xoverBand + 2 * k - (numHigh & 1)];
    // 4. Limits of the tables.
    if (numLow < 1 || numLow > 24) return -1;
    const int kx = low[0];
    const int k2 = low[numLow];
    if (kx > 32 || kx >= k2 || k2 > 64) return -1;
    // 5. Noise floor bands.
    const float* log2 = Logs().v;
    int numNoise = header.noiseBands ? static_cast<int>(header.noiseBands * (log2[k2] - log2[kx]) + 0.5f) : 0;
    if (numNoise == 0) numNoise = 1;
    if (numNoise > 5) return -1;

    for (int i = 0; i <= numMaster; ++i) t->masterTable[i] = master[i];
    t->numMaster = numMaster;
    for (int i = 0; i <= numHigh; ++i) t->highTable[i] = master[header.xoverBand + i];
    t->numHigh = static_cast<uint8_t>(numHigh);
    for (int i = 0; i <= numLow; ++i) t->lowTable[i] = low[i];
    t->numLow = static_cast<uint8_t>(numLow);
    int index = 0;
    t->noiseTable[0] = low[0];
    for (int k = 1; k <= numNoise; ++k) {
        index += (numLow - index) / (numNoise + 1 - k);
        t->noiseTable[k] = low[index];
    }
    t->kx = static_cast<uint8_t>(kx);
    t->k2 = static_cast<uint8_t>(k2);
    t->numNoise = t->numNoiseCopy = static_cast<uint8_t>(numNoise);
    return 0;
}

int32_t BuildPatches(SbrPatchTable& pt, int /*patchMode*/, int kx, const uint8_t* master, int numMaster,
                     const uint8_t* noiseTable, int numNoise, int stopBand, int sampleRate)
{
    // 1. The source range ends at k0.
    const int k0 = master[0];
    if (k0 < 5) return 1;
    const int s0 = k0;
    // 2. The band the patches aim for at this rate.
    const RateBands* r = FindRate(sampleRate);
    if (!r) return 0;
    const int goalSb = r->goalBand;
    // 3. The goal as a master border.
    int goal;
    if (k0 >= goalSb) {
        goal = k0;
    } else if (master[numMaster] <= goalSb) {
        goal = master[numMaster];
    } else {
        int i = 1;
        while (i < numMaster && master[i] < goalSb) ++i;
        goal = master[i];
    }

    int n = 0;
    if (kx < stopBand) {
        int t = kx + 1 - k0;
        if (std::abs(goal - stopBand) < 4) goal = stopBand;
        int u = kx;
        // 6. Patch after patch, each as wide as the sources below k0 allow.
        while (u < stopBand) {
            if (n > 5) return -1;
            pt.patches[n].targetStart = pt.patches[n].targetStartCopy = static_cast<uint8_t>(u);
            const int before[3] = {u, goal, t};
            int w = goal - u;
            if (w >= s0 - t) {
                const int b = ((u - t) & ~1) + s0;
                int border = master[0];
                if (border < b)
                    for (int i = 0; i <= numMaster && master[i] <= b; ++i) border = master[i];
                w = border - u;
            }
            if (w > 0) {
                const int shift = (1 - s0 + u + w) & ~1;
                if (u - shift < 0) return -1;
                SbrPatch& p = pt.patches[n];
                p.sourceStart = static_cast<uint8_t>(u - shift);
                p.sourceEnd = static_cast<uint8_t>(u - shift + w);
                p.shift = static_cast<uint8_t>(shift);
                p.width = static_cast<uint8_t>(w);
                ++n;
                u += w;
            }
            if (std::abs(u - goal) < 3) goal = stopBand;
            t = 1;
            // A pass that changed nothing would repeat for ever: no master border
            // lies between u and the source limit, so the range cannot be covered.
            if (before[0] == u && before[1] == goal && before[2] == t) return -1;
        }
        // 7. A narrow last patch is dropped.
        if (n >= 2 && pt.patches[n - 1].width <= 2) --n;
        if (n > SbrPatchTable::kMaxPatches) return -1;
    }
    pt.numPatches = static_cast<uint8_t>(n);
    if (n == 0) {
        pt.lowestSource = static_cast<uint8_t>(kx);
        pt.highestSource = 0;
    } else {
        int lowest = pt.patches[0].sourceStart, highest = pt.patches[0].sourceEnd;
        for (int i = 1; i < n; ++i) {
            if (pt.patches[i].sourceStart < lowest) lowest = pt.patches[i].sourceStart;
            if (pt.patches[i].sourceEnd > highest) highest = pt.patches[i].sourceEnd;
        }
        pt.lowestSource = static_cast<uint8_t>(lowest);
        pt.highestSource = static_cast<uint8_t>(highest);
    }
    // 8. Noise borders and the chirp factors (the same in every crossover class).
    for (int k = 0; k < 5; ++k) pt.noiseBorders[k] = k < numNoise ? noiseTable[k + 1] : 0;
    // The distinct chirp targets of the inverse-filtering modes.
    const float(*bw)[4] = sbrdata::kInvfNewBw;
    const float chirp[5] = {bw[0][0], bw[1][0], bw[1][1], bw[2][0], bw[3][0]};
    for (int k = 0; k < 5; ++k) pt.chirpValues[k] = chirp[k];
    return 0;
}

int32_t BuildLimiterTable(uint8_t* table, uint8_t* count, const uint8_t* lowTable, int numLow, const SbrPatch* patches,
                          int numPatches, int limiterBands)
{
    const int kx = lowTable[0];
    const int k2 = lowTable[numLow];
    // 1. One band over the whole range.
    if (limiterBands == 0) {
        table[0] = 0;
        table[1] = static_cast<uint8_t>(k2 - kx);
        *count = 1;
        return 0;
    }
    if (limiterBands > 3 || numPatches > SbrPatchTable::kMaxPatches) return -1;
    // 2. Candidates: the low borders and the inner patch borders.
    uint8_t c[32];
    int n = 0;
    for (int i = 0; i <= numLow; ++i) c[n++] = static_cast<uint8_t>(lowTable[i] - kx);
    for (int i = 1; i < numPatches; ++i) c[n++] = static_cast<uint8_t>(patches[i].targetStart - kx);
    ShellSort(c, n);
    auto isPatchBorder = [&](int v) {
        if (v == k2 - kx) return true;
        for (int i = 0; i < numPatches; ++i)
            if (patches[i].targetStart - kx == v) return true;
        return false;
    };
    // 3. Candidates closer than 0.49 octave-bands to the previous one are merged.
    static constexpr float kBandsPerOctave[4] = {0.0f, 1.2f, 2.0f, 3.0f};
    const float* log2 = Logs().v;
    const uint8_t removed = static_cast<uint8_t>(k2);
    int left = n;
    int p = 0;
    for (int k = 1; k < n; ++k) {
        const float octaves = (log2[c[k] + kx] - log2[c[p] + kx]) * kBandsPerOctave[limiterBands];
        if (octaves >= 0.49f) {
            p = k;
        } else if (c[k] == c[p] || !isPatchBorder(c[k])) {
            c[k] = removed;
            --left;
        } else if (!isPatchBorder(c[p])) {
            c[p] = removed;
            --left;
            p = k;
        } else {
            p = k;
        }
    }
    ShellSort(c, n);
    const int numLimiter = left - 1;
    if (numLimiter < 1 || numLimiter > 12) return -1;
    for (int i = 0; i <= numLimiter; ++i) table[i] = c[i];
    *count = static_cast<uint8_t>(numLimiter);
    return 0;
}

}  // namespace sbr

}  // namespace codecs
