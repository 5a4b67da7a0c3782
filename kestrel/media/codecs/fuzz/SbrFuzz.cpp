// libFuzzer target of the SBR side information: a header at one of the SBR
// rates (first byte), its band tables, patches and limiter bands, then frame
// after frame a time grid with envelope and noise deltas taken from the input,
// decoded for a single channel or a coupled pair; and parametric stereo
// deltas decoded to indices. Every result must stay in range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/media/codecs/PsData.h"
#include "kestrel/media/codecs/SbrBitstream.h"
#include "kestrel/media/codecs/SbrEnvelopeDecoder.h"

using namespace codecs;

namespace {

// Looks at the decoded envelope only. The second loop bound matters because numEnvelopeValues
// keeps its full sum even when that sum exceeds the array and the frame was rejected. NaN compares
// false with 0, so the sign test alone would let it through.
void CheckFinite(const SbrFrameData& d)
{
    for (int i = 0; i < d.numEnvelopeValues && i < SbrFrameData::kMaxEnvelopeValues; ++i)
        if (!std::isfinite(d.envelope[i]) || d.envelope[i] < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static constexpr int kRates[8] = {16000, 22050, 24000, 32000, 44100, 48000, 88200, 11025};
    // The low three bits pick the rate and bit 3 the pair: a first byte of 0x0B gives index 3,
    // 32000, with two channels.
    const int rate = kRates[data[0] & 7];
    const bool pair = (data[0] & 8) != 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    // Grown before Init so that the reader gets the final buffer's pointer. The bit count leaves
    // the slack out: with size 11 there are 26 bytes but 80 readable bits.
    bytes.resize(bytes.size() + 16, 0);  // the payload record's slack
    SbrBitReader r;
    r.Init(bytes.data(), int64_t(size - 1) * 8);

    SbrFrequencyTables tables;
    SbrHeader h;
    h.sampleRate = rate;
    // Set before DeriveTables, which fills the local tables that the patch, limiter and delta code
    // below reads directly.
    h.tables = &tables;
    sbr::ParseHeader(h, r, pair ? 1 : 0);
    if (sbr::DeriveTables(h) != 0) return 0;
    SbrPatchTable patches;
    if (sbr::BuildPatches(patches, 0, tables.kx, tables.masterTable, tables.numMaster, tables.noiseTable,
                          tables.numNoise, tables.k2, rate) != 0)
        return 0;
    // A patch may copy only from bands below kx, and its target must end within the 64 bands.
    for (int i = 0; i < patches.numPatches; ++i)
        if (patches.patches[i].sourceEnd > tables.kx || patches.patches[i].targetStart + patches.patches[i].width > 64)
            __builtin_trap();
    uint8_t limiter[13];
    uint8_t numLimiter = 0;
    if (sbr::BuildLimiterTable(limiter, &numLimiter, tables.lowTable, tables.numLow, patches.patches,
                               patches.numPatches, h.limiterBands) == 0 &&
        (numLimiter < 1 || numLimiter > 12))
        __builtin_trap();
    h.state = 2;

    // Declared outside the loop because both carry state from one frame to the next, while d
    // starts anew each time.
    SbrFrameInfo info[2];
    PsData ps;
    while (r.BitsLeft() > 0) {
        SbrFrameData d[2];
        const int channels = pair ? 2 : 1;
        bool ok = true;
        for (int c = 0; c < channels && ok; ++c) {
            ok = sbr::ParseGrid(r, 16, d[c]) && sbr::CheckGrid(d[c], 16);
            d[c].ampRes = h.ampRes;
            // The bit is consumed only for a pair, one per channel; a set bit gives 1 for the
            // first channel and 2 for the second.
            d[c].coupling = pair && (r.ReadBits(1) != 0) ? c + 1 : 0;
            for (int e = 0; e < d[c].numEnvelopes; ++e) d[c].dfEnv[e] = static_cast<uint8_t>(r.ReadBits(1));
            d[c].dfNoise[0] = static_cast<uint8_t>(r.ReadBits(1));
            d[c].dfNoise[1] = static_cast<uint8_t>(r.ReadBits(1));
            int values = 0;
            for (int e = 0; e < d[c].numEnvelopes; ++e) values += d[c].freqRes[e] ? tables.numHigh : tables.numLow;
            // Clearing ok stops the fill below from writing past envelope.
            if (values > SbrFrameData::kMaxEnvelopeValues) ok = false;
            d[c].numEnvelopeValues = values;
            // Integer division truncates toward zero, so the deltas are whole steps from -32 to
            // 31: byte 0xF9 is -7 and gives -1.
            for (int i = 0; i < values && ok; ++i) d[c].envelope[i] = float(int8_t(r.ReadBits(8)) / 4);
            for (int i = 0; i < d[c].numNoiseFloors * tables.numNoise; ++i)
                d[c].noise[i] = float(int8_t(r.ReadBits(8)) / 4);
        }
        // Saved before errorFlag changes. Once set, the flag lasts until a good frame draws a 1
        // bit; a bad frame doesn't read that bit.
        h.previousErrorFlag = h.errorFlag;
        if (!ok) h.errorFlag = 1;
        if (ok && r.ReadBits(1)) h.errorFlag = 0;  // a frequency-coded first envelope
        info[0].lastBorder = static_cast<uint8_t>(16 + r.ReadBits(2));
        // Runs for rejected frames too, with errorFlag set.
        sbr::DecodeEnvelopesAndNoise(h, d[0], info[0], pair ? &d[1] : nullptr, pair ? &info[1] : nullptr);
        CheckFinite(d[0]);
        if (pair) CheckFinite(d[1]);
        // Must follow the decode, which needs the previous frame's values in info.
        for (int c = 0; c < channels; ++c) {
            info[c].prevCoupling = d[c].coupling;
            info[c].prevAmpRes = static_cast<uint8_t>(d[c].ampRes);
        }

        ps.dataValid = static_cast<int32_t>(r.ReadBits(1));
        ps.enableIid = static_cast<int32_t>(r.ReadBits(1));
        ps.enableIcc = static_cast<int32_t>(r.ReadBits(1));
        // The remainder keeps the mode a valid index into kBands: 3 becomes 0.
        ps.iidMode = static_cast<int32_t>(r.ReadBits(2) % 3);
        ps.iccMode = static_cast<int32_t>(r.ReadBits(2) % 3);
        ps.iidFine = static_cast<int32_t>(r.ReadBits(1));
        ps.frameClass = static_cast<int32_t>(r.ReadBits(1));
        static constexpr int kFixedEnvelopes[4] = {0, 1, 2, 4};
        const int envIndex = static_cast<int>(r.ReadBits(2));
        // May be 0 here, yet the check after the decode demands at least 1.
        ps.numEnv = ps.frameClass ? envIndex + 1 : kFixedEnvelopes[envIndex];
        for (int e = 0; e < ps.numEnv && ps.dataValid; ++e) {
            ps.borders[e] = static_cast<int32_t>(r.ReadBits(5)) + 1;
            ps.iidDt[e] = static_cast<int32_t>(r.ReadBits(1));
            ps.iccDt[e] = static_cast<int32_t>(r.ReadBits(1));
            // Deltas only for the envelopes and bands of a valid frame, as the parser reads them.
            static constexpr int kBands[3] = {10, 20, 34};
            // Deltas span -16 to 15; the decode replaces them in place with the indices checked
            // below.
            for (int j = 0; j < kBands[ps.iidMode]; ++j) ps.iid[e][j] = int8_t(r.ReadBits(8)) / 8;
            for (int j = 0; j < kBands[ps.iccMode]; ++j) ps.icc[e][j] = int8_t(r.ReadBits(8)) / 8;
        }
        ps::DecodePsParameters(ps);
        // Envelopes must cover the frame from slot 0 to numSlots, each at least one slot long,
        // though the borders drawn above come in any order.
        if (ps.numEnv < 1 || ps.numEnv > 5 || ps.envBorder[0] != 0 || ps.envBorder[ps.numEnv] != ps.numSlots)
            __builtin_trap();
        for (int e = 0; e < ps.numEnv; ++e) {
            if (ps.envBorder[e + 1] <= ps.envBorder[e]) __builtin_trap();
            for (int j = 0; j < 20; ++j)
                if (ps.iid[e][j] < -15 || ps.iid[e][j] > 15 || ps.icc[e][j] < 0 || ps.icc[e][j] > 7) __builtin_trap();
        }
    }
    return 0;
}
