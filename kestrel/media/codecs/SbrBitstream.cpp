#include "kestrel/media/codecs/SbrBitstream.h"

#include <cmath>

namespace codecs {

namespace sbr {

namespace {

enum FrameClass { kFixFix = 0, kFixVar = 1, kVarFix = 2, kVarVar = 3 };

constexpr uint32_t kCrcPolynomial = 0x233;  // x^10 + x^9 + x^5 + x^4 + x + 1 without the x^10 term

uint32_t Read(SbrBitReader& r, int n) { return static_cast<uint32_t>(r.ReadBits(n)); }

// Bits of bs_pointer: ceil(log2(L_E + 1)).
int PointerBits(int numEnv) { return static_cast<int>(std::log2(float(numEnv + 1)) + 0.992188f); }

void FixFixPreset(SbrFrameData& d, int numEnv, bool highRes)
{
    static constexpr uint8_t kBorders[3][5] = {{0, 16}, {0, 8, 16}, {0, 4, 8, 12, 16}};
    const int preset = numEnv == 1 ? 0 : numEnv == 2 ? 1 : 2;
    d.numEnvelopes = static_cast<uint8_t>(numEnv);
    for (int i = 0; i <= numEnv; ++i) d.envelopeBorders[i] = kBorders[preset][i];
    for (int i = 0; i < numEnv; ++i) d.freqRes[i] = highRes ? 1 : 0;
    d.transientEnvelope = -1;
    d.numNoiseFloors = numEnv == 1 ? 1 : 2;
    d.noiseBorders[0] = 0;
    d.noiseBorders[1] = numEnv == 1 ? 16 : 8;
    d.noiseBorders[2] = 16;
}

}  // namespace

int32_t ParseHeader(SbrHeader& h, SbrBitReader& r, int previousElementId)
{
    const uint8_t ampRes = static_cast<uint8_t>(Read(r, 1));
    const uint8_t start = static_cast<uint8_t>(Read(r, 4));
    const uint8_t stop = static_cast<uint8_t>(Read(r, 4));
    const uint8_t xover = static_cast<uint8_t>(Read(r, 3));
    Read(r, 2);  // reserved
    const bool extra1 = Read(r, 1) != 0;
    const bool extra2 = Read(r, 1) != 0;
    uint8_t freqScale = 2, alterScale = 1, noiseBands = 2;
    if (extra1) {
        freqScale = static_cast<uint8_t>(Read(r, 2));
        alterScale = static_cast<uint8_t>(Read(r, 1));
        noiseBands = static_cast<uint8_t>(Read(r, 2));
    }
    uint8_t limiterBands = 2, limiterGains = 2, interpolFreq = 1, smoothingMode = 1;
    if (extra2) {
        limiterBands = static_cast<uint8_t>(Read(r, 2));
        limiterGains = static_cast<uint8_t>(Read(r, 2));
        interpolFreq = static_cast<uint8_t>(Read(r, 1));
        smoothingMode = static_cast<uint8_t>(Read(r, 1));
    }
    // Only the fields that shape the band tables force a reset.
    const bool reset = h.state != 2 || start != h.startFreq || stop != h.stopFreq || xover != h.xoverBand ||
                       freqScale != h.freqScale || alterScale != h.alterScale || noiseBands != h.noiseBands;
    h.channelMode = previousElementId == 1 ? 2 : 1;
    h.ampRes = ampRes;
    h.startFreq = start;
    h.stopFreq = stop;
    h.xoverBand = xover;
    h.freqScale = freqScale;
    h.alterScale = alterScale;
    h.noiseBands = noiseBands;
    h.limiterBands = limiterBands;
    h.limiterGains = limiterGains;
    h.interpolFreq = interpolFreq;
    h.smoothingMode = smoothingMode;
    return reset ? 1 : 0;
}

int32_t ParseGrid(SbrBitReader& r, int numTimeSlots, SbrFrameData& d)
{
    const int frameClass = static_cast<int>(Read(r, 2));
    d.frameClass = static_cast<uint8_t>(frameClass);
    if (frameClass == kFixFix) {
        const int tmp = static_cast<int>(Read(r, 2));
        if (tmp == 3) return 0;  // eight envelopes
        const int numEnv = 1 << tmp;
        const bool highRes = Read(r, 1) != 0;
        if (numTimeSlots == 16) {
            FixFixPreset(d, numEnv, highRes);
        } else {
            d.numEnvelopes = static_cast<uint8_t>(numEnv);
            for (int i = 0; i < numEnv; ++i) d.freqRes[i] = highRes ? 1 : 0;
        }
        return 1;
    }

    int absLead = 0, absTrail = numTimeSlots;
    int numRelLead = 0, numRelTrail = 0;
    int relLead[4] = {}, relTrail[4] = {};
    if (frameClass == kFixVar) {
        absTrail += static_cast<int>(Read(r, 2));
        numRelTrail = static_cast<int>(Read(r, 2));
        for (int i = 0; i < numRelTrail; ++i) relTrail[i] = 2 * static_cast<int>(Read(r, 2)) + 2;
    } else if (frameClass == kVarFix) {
        absLead = static_cast<int>(Read(r, 2));
        numRelLead = static_cast<int>(Read(r, 2));
        for (int i = 0; i < numRelLead; ++i) relLead[i] = 2 * static_cast<int>(Read(r, 2)) + 2;
    } else {
        absLead = static_cast<int>(Read(r, 2));
        absTrail += static_cast<int>(Read(r, 2));
        numRelLead = static_cast<int>(Read(r, 2));
        numRelTrail = static_cast<int>(Read(r, 2));
        if (numRelLead + numRelTrail > 4) return 0;
        for (int i = 0; i < numRelLead; ++i) relLead[i] = 2 * static_cast<int>(Read(r, 2)) + 2;
        for (int i = 0; i < numRelTrail; ++i) relTrail[i] = 2 * static_cast<int>(Read(r, 2)) + 2;
    }
    const int numEnv = numRelLead + numRelTrail + 1;
    const int pointer = static_cast<int>(Read(r, PointerBits(numEnv)));
    if (pointer > numEnv) return 0;
    for (int e = 0; e < numEnv; ++e) {
        const int res = static_cast<int>(Read(r, 1));
        d.freqRes[frameClass == kFixVar ? numEnv - 1 - e : e] = static_cast<uint8_t>(res);
    }

    // Envelope borders: leading ones counted from the first, trailing ones back from the last.
    int borders[6];
    borders[0] = absLead;
    borders[numEnv] = absTrail;
    for (int l = 1; l <= numRelLead; ++l) borders[l] = borders[l - 1] + relLead[l - 1];
    for (int l = numRelLead + 1; l < numEnv; ++l) {
        int b = absTrail;
        for (int i = 0; i < numEnv - l; ++i) b -= relTrail[i];
        borders[l] = b;
    }
    for (int l = 0; l <= numEnv; ++l)
        if (borders[l] < 0 || borders[l] > 255) return 0;

    int transient;
    int middle;
    if (frameClass == kVarFix) {
        transient = pointer <= 1 ? -1 : pointer - 1;
        middle = pointer == 0 ? 1 : pointer == 1 ? numEnv - 1 : pointer - 1;
    } else {
        transient = pointer == 0 ? -1 : numEnv + 1 - pointer;
        middle = pointer > 1 ? numEnv + 1 - pointer : numEnv - 1;
    }
    d.numEnvelopes = static_cast<uint8_t>(numEnv);
    for (int l = 0; l <= numEnv; ++l) d.envelopeBorders[l] = static_cast<uint8_t>(borders[l]);
    d.transientEnvelope = static_cast<int8_t>(transient);
    d.numNoiseFloors = numEnv > 1 ? 2 : 1;
    d.noiseBorders[0] = d.envelopeBorders[0];
    if (numEnv > 1) {
        d.noiseBorders[1] = d.envelopeBorders[middle];
        d.noiseBorders[2] = d.envelopeBorders[numEnv];
    } else {
        d.noiseBorders[1] = d.envelopeBorders[numEnv];
    }
    return 1;
}

int32_t CheckGrid(const SbrFrameData& d, int numTimeSlots)
{
    const int le = d.numEnvelopes, lq = d.numNoiseFloors;
    if (le < 1 || le > 5 || lq < 1 || lq > 2) return 0;
    if (numTimeSlots != 16) return 0;  // frames of 960 samples are not decoded
    const uint8_t* t = d.envelopeBorders;
    if (t[le] < numTimeSlots || t[le] > numTimeSlots + 3) return 0;
    if (t[0] > 3 || t[0] >= t[le]) return 0;
    for (int l = 1; l <= le; ++l)
        if (t[l] <= t[l - 1]) return 0;
    if (d.transientEnvelope > le) return 0;
    if (le == 1 && lq > 1) return 0;
    const uint8_t* q = d.noiseBorders;
    if (q[0] != t[0] || q[lq] != t[le]) return 0;
    for (int k = 1; k <= lq; ++k)
        if (q[k] <= q[k - 1]) return 0;
    for (int k = 0; k < lq; ++k) {
        bool found = false;
        for (int l = 0; l < le; ++l) found = found || q[k] == t[l];
        if (!found) return 0;
    }
    return 1;
}

uint32_t SbrCrc(SbrBitReader reader, int64_t bitCount)
{
    uint32_t crc = 0;
    auto feed = [&](uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            const uint32_t feedback = ((crc >> 9) ^ (bits >> i)) & 1u;
            crc = (crc << 1) & 0x3FFu;
            if (feedback) crc ^= kCrcPolynomial;
        }
    };
    if (bitCount > reader.BitsLeft()) bitCount = reader.BitsLeft();
    for (; bitCount >= 16; bitCount -= 16) feed(static_cast<uint32_t>(reader.ReadBits(16)), 16);
    if (bitCount > 0) feed(static_cast<uint32_t>(reader.ReadBits(static_cast<int>(bitCount))), static_cast<int>(bitCount));
    return crc;
}

int32_t CheckSbrCrc(SbrBitReader& reader, int64_t bitCount)
{
    const uint32_t expected = Read(reader, 10);
    return SbrCrc(reader, bitCount) == expected ? 1 : 0;
}

}  // namespace sbr

}  // namespace codecs
