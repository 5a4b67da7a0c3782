#include "kestrel/media/codecs/PsData.h"

#include <algorithm>
#include <cstring>

#include "kestrel/media/codecs/AacBitReader.h"
#include "kestrel/media/codecs/PsSignalPath.h"
#include "kestrel/media/codecs/SbrHuffman.h"
#include "kestrel/media/codecs/SbrStandardTables.h"

namespace codecs {

// The member initialisers leave the mixing coefficients at zero; the reset sets them to pass the
// mono signal to both channels.
PsData::PsData() { ps::ResetSignalPath(*this); }

namespace ps {

namespace {

constexpr int kBandsOfMode[3] = {10, 20, 34};

int BandsOf(int mode) { return kBandsOfMode[std::clamp(mode, 0, 2)]; }

// One envelope's row of one parameter from its deltas, against the envelope
// before it (time direction) or along the bands (frequency direction).
void DecodeRow(int32_t* row, const int32_t* previous, bool timeDirection, int mode, int low, int high)
{
    const int n = BandsOf(mode);
    // In 10-band mode band j sits at entries 2j and 2j + 1 of a widened row, so band 3 takes its
    // base from previous[6].
    const int stride = mode == 0 ? 2 : 1;  // previous rows of the 10-band mode are widened
    if (timeDirection) {
        for (int j = 0; j < n; ++j) row[j] = std::clamp(previous[j * stride] + row[j], low, high);
    } else {
        row[0] = std::clamp(row[0], low, high);
        for (int j = 1; j < n; ++j) row[j] = std::clamp(row[j - 1] + row[j], low, high);
    }
    // Runs from the top down so that row[j / 2] is read before it is overwritten: entry 19 takes
    // row[9], and entry 1 takes row[0].
    if (mode == 0)
        for (int j = 19; j >= 0; --j) row[j] = row[j / 2];
}

}  // namespace

int64_t ParsePsData(PsData& ps, SbrBitReader& r, int64_t bitsAvailable)
{
    const int64_t start = r.BitsConsumed();
    auto read = [&](int n) { return static_cast<int32_t>(r.ReadBits(n)); };
    // 1. The header, when present; otherwise the last one stays in force.
    if (read(1)) {
        ps.enableIid = read(1);
        if (ps.enableIid) {
            const int mode = read(3);
            // Values 3..5 are the fine-step versions of 0..2: 4 gives iidFine 1 and iidMode 1, 20
            // bands. Values 6 and 7 become modes 3 and 4, which are turned away below.
            ps.iidFine = mode >= 3 && mode <= 5 ? 1 : 0;
            ps.iidMode = mode >= 3 ? mode - 3 : mode;
        }
        ps.enableIcc = read(1);
        if (ps.enableIcc) {
            const int mode = read(3);
            ps.iccMode = mode >= 3 ? mode - 3 : mode;
        }
        ps.enableExt = read(1);
    }
    // 2. Envelopes.
    ps.frameClass = read(1);
    const int idx = read(2);
    ps.numEnv = sbrdata::kPsNumEnv[ps.frameClass][idx];
    if (ps.frameClass)
        for (int e = 0; e < ps.numEnv; ++e) ps.borders[e] = read(5) + 1;
    // 3. Modes this decoder does not know: the rest is passed over.
    if (ps.iidMode > 2 || ps.iccMode > 2) {
        // Makes DecodePsParameters fall back on the previous rows. The bits left are still
        // consumed, so the reader ends where the caller's bit count says.
        ps.dataValid = 0;
        for (int64_t left = bitsAvailable - (r.BitsConsumed() - start); left > 0 && !r.Exhausted(); left -= 8)
            r.ReadBits(left < 8 ? static_cast<int>(left) : 8);
        return r.BitsConsumed() - start;
    }
    // 4. The deltas.
    if (ps.enableIid) {
        const int n = sbrdata::kPsModeBands[ps.iidMode][0];
        for (int e = 0; e < ps.numEnv; ++e) {
            ps.iidDt[e] = read(1);
            const sbrdata::HuffmanBookId book =
                ps.iidFine ? (ps.iidDt[e] ? sbrdata::kIidTimeFine : sbrdata::kIidFreqFine)
                           : (ps.iidDt[e] ? sbrdata::kIidTimeDefault : sbrdata::kIidFreqDefault);
            for (int b = 0; b < n; ++b) ps.iid[e][b] = sbr::DecodeSbrHuffman(book, r);
        }
    }
    if (ps.enableIcc) {
        const int n = sbrdata::kPsModeBands[ps.iccMode][1];
        for (int e = 0; e < ps.numEnv; ++e) {
            ps.iccDt[e] = read(1);
            const sbrdata::HuffmanBookId book = ps.iccDt[e] ? sbrdata::kIccTime : sbrdata::kIccFreq;
            for (int b = 0; b < n; ++b) ps.icc[e][b] = sbr::DecodeSbrHuffman(book, r);
        }
    }
    // Phase parameters are not decoded: their extension is passed over.
    if (ps.enableExt) {
        // A count of 15 is an escape that adds eight more bits, so the extension can be up to 15 +
        // 255 = 270 bytes.
        int count = read(4);
        if (count == 15) count += read(8);
        for (int i = 0; i < count && !r.Exhausted(); ++i) read(8);
    }
    ps.dataValid = 1;
    return r.BitsConsumed() - start;
}

void MapPs34To20(int32_t* x)
{
    // The weights follow how far each narrow band reaches into the wide one, and integer division
    // drops the fraction: 7 and 4 give (14 + 4) / 3 = 6. Entries from 20 on keep their old 34-band
    // values.
    int32_t y[20];
    y[0] = (2 * x[0] + x[1]) / 3;
    y[1] = (x[1] + 2 * x[2]) / 3;
    y[2] = (2 * x[3] + x[4]) / 3;
    y[3] = (x[4] + 2 * x[5]) / 3;
    y[4] = (x[6] + x[7]) / 2;
    y[5] = (x[8] + x[9]) / 2;
    y[6] = x[10];
    y[7] = x[11];
    y[8] = (x[12] + x[13]) / 2;
    y[9] = (x[14] + x[15]) / 2;
    for (int i = 0; i < 4; ++i) y[10 + i] = x[16 + i];
    y[14] = (x[20] + x[21]) / 2;
    y[15] = (x[22] + x[23]) / 2;
    y[16] = (x[24] + x[25]) / 2;
    y[17] = (x[26] + x[27]) / 2;
    y[18] = (x[28] + x[29] + x[30] + x[31]) / 4;
    y[19] = (x[32] + x[33]) / 2;
    std::memcpy(x, y, sizeof(y));
}

void DecodePsParameters(PsData& ps)
{
    const size_t rowBytes = sizeof(ps.iid[0]);
    if (ps.dataValid && ps.numEnv > 0) {
        // 1. Indices per envelope.
        ps.numEnv = std::min(ps.numEnv, 4);
        const int iidLimit = ps.iidFine ? 15 : 7;
        // Envelopes go in order, because a time delta in envelope e builds on the finished row e -
        // 1.
        for (int e = 0; e < ps.numEnv; ++e) {
            if (ps.enableIid)
                DecodeRow(ps.iid[e], e == 0 ? ps.prevIid : ps.iid[e - 1], ps.iidDt[e] != 0, ps.iidMode, -iidLimit,
                          iidLimit);
            else
                std::memset(ps.iid[e], 0, rowBytes);
            if (ps.enableIcc)
                DecodeRow(ps.icc[e], e == 0 ? ps.prevIcc : ps.icc[e - 1], ps.iccDt[e] != 0, ps.iccMode, 0, 7);
            else
                std::memset(ps.icc[e], 0, rowBytes);
        }
    } else {
        // 2. No usable data: the previous frame's parameters stay in force.
        ps.numEnv = 1;
        if (ps.enableIid)
            std::memcpy(ps.iid[0], ps.prevIid, rowBytes);
        else
            std::memset(ps.iid[0], 0, rowBytes);
        if (ps.enableIcc)
            std::memcpy(ps.icc[0], ps.prevIcc, rowBytes);
        else
            std::memset(ps.icc[0], 0, rowBytes);
    }
    // Saved before the 34-band reduction below, so that the next frame's time deltas meet a row of
    // full resolution.
    std::memcpy(ps.prevIid, ps.iid[ps.numEnv - 1], rowBytes);
    std::memcpy(ps.prevIcc, ps.icc[ps.numEnv - 1], rowBytes);
    // The rows now hold indices, not deltas; another call without a new parse repeats the saved
    // parameters.
    ps.dataValid = 0;

    // 4. Envelope borders in QMF slots.
    const int slots = ps.numSlots;
    ps.envBorder[0] = 0;
    if (ps.frameClass) {
        for (int e = 0; e < ps.numEnv; ++e) ps.envBorder[e + 1] = ps.borders[std::min(e, 4)];
        if (ps.envBorder[ps.numEnv] < slots) {
            // The last envelope's parameters hold to the end of the frame.
            std::memcpy(ps.iid[ps.numEnv], ps.iid[ps.numEnv - 1], rowBytes);
            std::memcpy(ps.icc[ps.numEnv], ps.icc[ps.numEnv - 1], rowBytes);
            ++ps.numEnv;
            ps.envBorder[ps.numEnv] = slots;
        }
        // Keeps inner borders rising and leaves a slot for each later envelope: with 32 slots and
        // 3 envelopes, border 1 is at most 30 and border 2 at most 31.
        for (int e = 1; e < ps.numEnv; ++e) {
            if (ps.envBorder[e] > slots - (ps.numEnv - e))
                ps.envBorder[e] = slots - (ps.numEnv - e);
            else if (ps.envBorder[e] <= ps.envBorder[e - 1])
                ps.envBorder[e] = ps.envBorder[e - 1] + 1;
        }
    } else {
        // Equal spans: 1, 2 or 4 envelopes.
        for (int e = 0; e <= ps.numEnv; ++e) ps.envBorder[e] = e * slots / ps.numEnv;
    }
    // 5. 34-band rows to the 20 stereo bands.
    for (int e = 0; e < ps.numEnv; ++e) {
        if (ps.iidMode == 2) MapPs34To20(ps.iid[e]);
        if (ps.iccMode == 2) MapPs34To20(ps.icc[e]);
    }
}

}  // namespace ps

}  // namespace codecs
