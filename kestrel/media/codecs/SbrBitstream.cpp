/*
 * Parses the SBR side data of an AAC stream into a header and per-channel frame data. Each step
 * goes on from where the shared bit reader stands, so the order of the reads is the format itself
 * and can't be changed. A channel element reads its time grid first, because the envelope and
 * noise floor counts decide how many direction flags and coded values follow. Those values are
 * stored as start values and deltas and aren't summed here. The header's band tables must be in
 * place before channel data is parsed. When a channel parser returns 0, the frame data may already
 * be partly overwritten.
 */
#include "kestrel/media/codecs/SbrBitstream.h"

#include <cmath>
#include <cstring>

#include "kestrel/media/codecs/PsData.h"
#include "kestrel/media/codecs/SbrHuffman.h"

namespace codecs {

namespace sbr {

namespace {

// The values are the two-bit codes ParseGrid reads. The first half of a name describes the leading
// border and the second half the trailing one: Fix lies on the frame edge, Var up to three slots
// later.
enum FrameClass { kFixFix = 0, kFixVar = 1, kVarFix = 2, kVarVar = 3 };

constexpr uint32_t kCrcPolynomial = 0x233;  // x^10 + x^9 + x^5 + x^4 + x + 1 without the x^10 term

uint32_t Read(SbrBitReader& r, int n) { return static_cast<uint32_t>(r.ReadBits(n)); }

// Bits of bs_pointer: ceil(log2(L_E + 1)).
int PointerBits(int numEnv) { return static_cast<int>(std::log2(float(numEnv + 1)) + 0.992188f); }

// Equal envelopes over 16 slots. Four envelopes give borders 0, 4, 8, 12, 16 and noise borders 0,
// 8, 16, so the inner noise border falls on an envelope border, as CheckGrid demands.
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

// Returns 1 when the band tables have to be rebuilt and 0 when they still fit; 0 is not a failure
// here. When an extra flag is clear, its fields go back to the defaults instead of keeping the
// previous header's values.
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
    // The stores come after the comparison above, which needs the old values. ParseChannelPairData
    // later refuses a header whose mode isn't 2.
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

// Reads the envelope and noise borders of one channel, returning 0 for a grid that can't be
// represented. It doesn't check that the borders ascend; CheckGrid does that, so the two are run
// together through ReadGrid.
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
            // No borders are written for other slot counts. CheckGrid turns such a frame down
            // before it looks at them.
            d.numEnvelopes = static_cast<uint8_t>(numEnv);
            for (int i = 0; i < numEnv; ++i) d.freqRes[i] = highRes ? 1 : 0;
        }
        return 1;
    }

    // Absolute borders are slot positions, relative ones are envelope lengths of 2, 4, 6 or 8
    // slots, from 2 * code + 2.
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
        // Four relative borders make five envelopes and six borders, which is exactly what the
        // local border array holds.
        if (numRelLead + numRelTrail > 4) return 0;
        for (int i = 0; i < numRelLead; ++i) relLead[i] = 2 * static_cast<int>(Read(r, 2)) + 2;
        for (int i = 0; i < numRelTrail; ++i) relTrail[i] = 2 * static_cast<int>(Read(r, 2)) + 2;
    }
    const int numEnv = numRelLead + numRelTrail + 1;
    // The pointer field can hold more than the envelope count: four envelopes take 3 bits, so
    // codes 5 to 7 can arrive and have to be refused. Otherwise the envelope index derived from
    // them below would be zero or negative.
    const int pointer = static_cast<int>(Read(r, PointerBits(numEnv)));
    if (pointer > numEnv) return 0;
    for (int e = 0; e < numEnv; ++e) {
        const int res = static_cast<int>(Read(r, 1));
        // A FixVar frame sends its resolution flags from the last envelope back to the first, in
        // the same direction as its relative borders.
        d.freqRes[frameClass == kFixVar ? numEnv - 1 - e : e] = static_cast<uint8_t>(res);
    }

    // Envelope borders: leading ones counted from the first, trailing ones back from the last.
    int borders[6];
    borders[0] = absLead;
    borders[numEnv] = absTrail;
    for (int l = 1; l <= numRelLead; ++l) borders[l] = borders[l - 1] + relLead[l - 1];
    // With absTrail 17 and relTrail {2, 4} there are three envelopes: border 2 is 17 - 2 = 15 and
    // border 1 is 17 - 2 - 4 = 11, giving 0, 11, 15, 17.
    for (int l = numRelLead + 1; l < numEnv; ++l) {
        int b = absTrail;
        for (int i = 0; i < numEnv - l; ++i) b -= relTrail[i];
        borders[l] = b;
    }
    // The borders are narrowed to bytes below. Three trailing lengths of 8 from slot 16 reach -8,
    // which would turn into 248 if it weren't caught here.
    for (int l = 0; l <= numEnv; ++l)
        if (borders[l] < 0 || borders[l] > 255) return 0;

    // transient is the envelope index the pointer marks, or -1 for none; middle is the envelope
    // border where the second noise floor starts. With three envelopes in a FixVar frame, pointer
    // 2 gives 2 for both, while pointer 1 gives transient 3, just past the last envelope, and
    // middle 2. With more than one envelope, middle lies between 1 and numEnv - 1, so neither
    // noise floor is empty.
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

// Accepts a grid only if its borders strictly ascend, it starts at slot 0 to 3 and it ends at slot
// 16 to 19. The counts are tested first because they index the border arrays afterwards.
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
    // An index equal to the envelope count is legal: ParseGrid produces it for pointer 1.
    if (d.transientEnvelope > le) return 0;
    if (le == 1 && lq > 1) return 0;
    const uint8_t* q = d.noiseBorders;
    if (q[0] != t[0] || q[lq] != t[le]) return 0;
    for (int k = 1; k <= lq; ++k)
        if (q[k] <= q[k - 1]) return 0;
    // Each noise floor has to start on an envelope border, so that no envelope is split between
    // two floors.
    for (int k = 0; k < lq; ++k) {
        bool found = false;
        for (int l = 0; l < le; ++l) found = found || q[k] == t[l];
        if (!found) return 0;
    }
    return 1;
}

// Takes the reader by value, so the caller's position stays put and the same bits can be parsed
// afterwards. The 10-bit register starts at zero and takes bits from the highest down: a single 1
// bit gives 0x233, and a 0 bit after it gives 0x255.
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
    // A count beyond the end of the data is cut to what is left. The rest goes in pieces of 16
    // bits and a remainder, for example 35 as 16, 16 and 3.
    if (bitCount > reader.BitsLeft()) bitCount = reader.BitsLeft();
    for (; bitCount >= 16; bitCount -= 16) feed(static_cast<uint32_t>(reader.ReadBits(16)), 16);
    if (bitCount > 0) feed(static_cast<uint32_t>(reader.ReadBits(static_cast<int>(bitCount))), static_cast<int>(bitCount));
    return crc;
}

// bitCount covers the bits after the 10-bit checksum. The caller's reader moves past the checksum
// alone and is then at the first covered bit.
int32_t CheckSbrCrc(SbrBitReader& reader, int64_t bitCount)
{
    const uint32_t expected = Read(reader, 10);
    return SbrCrc(reader, bitCount) == expected ? 1 : 0;
}

namespace {

// A Huffman-coded delta, doubled for a balance channel.
float Delta(sbrdata::HuffmanBookId book, SbrBitReader& r, int shift)
{
    // Multiplying, unlike shifting the delta itself, is well defined for negative deltas in every
    // C++ standard.
    return static_cast<float>(DecodeSbrHuffman(book, r) * (1 << shift));
}

// One flag per envelope, then one per noise floor: 0 means coded across frequency from an absolute
// start value, 1 means deltas in time for all bands.
void ReadDirections(SbrFrameData& d, SbrBitReader& r)
{
    for (int e = 0; e < d.numEnvelopes; ++e) d.dfEnv[e] = static_cast<uint8_t>(Read(r, 1));
    for (int l = 0; l < d.numNoiseFloors; ++l) d.dfNoise[l] = static_cast<uint8_t>(Read(r, 1));
}

void ReadInverseFiltering(SbrFrameData& d, int numNoise, SbrBitReader& r)
{
    for (int k = 0; k < numNoise && k < 5; ++k) d.invfMode[k] = static_cast<int32_t>(Read(r, 2));
}

void ReadHarmonics(SbrFrameData& d, int numHigh, SbrBitReader& r)
{
    // Cleared before the flag is read, so a frame without harmonics doesn't inherit those of the
    // frame before.
    std::memset(d.addHarmonic, 0, sizeof(d.addHarmonic));
    if (!Read(r, 1)) return;
    for (int k = 0; k < numHigh && k < 48; ++k) d.addHarmonic[k] = static_cast<uint8_t>(Read(r, 1));
}

// Copies the time grid alone. A coupled right channel still reads its own direction flags and
// values.
void CopyGrid(const SbrFrameData& from, SbrFrameData& to)
{
    to.frameClass = from.frameClass;
    to.numEnvelopes = from.numEnvelopes;
    std::memcpy(to.envelopeBorders, from.envelopeBorders, sizeof(to.envelopeBorders));
    std::memcpy(to.freqRes, from.freqRes, sizeof(to.freqRes));
    to.transientEnvelope = from.transientEnvelope;
    to.numNoiseFloors = from.numNoiseFloors;
    std::memcpy(to.noiseBorders, from.noiseBorders, sizeof(to.noiseBorders));
}

bool ReadGrid(const SbrHeader& h, SbrFrameData& d, SbrBitReader& r)
{
    return ParseGrid(r, h.numTimeSlots, d) && CheckGrid(d, h.numTimeSlots);
}

}  // namespace

// Needs the grid, the coupling mode and the direction flags in place. The envelopes are packed one
// after another without gaps, each with the high or low band count its resolution selects.
int32_t ParseEnvelope(const SbrHeader& header, SbrFrameData& d, SbrBitReader& r)
{
    const SbrFrequencyTables& t = *header.tables;
    // A FixFix frame with one envelope uses resolution 0 whatever the header says, which changes
    // both the codebooks and the width of the start value.
    d.ampRes = (d.frameClass == kFixFix && d.numEnvelopes == 1) ? 0 : header.ampRes;
    int values = 0;
    for (int e = 0; e < d.numEnvelopes; ++e) values += d.freqRes[e] ? t.numHigh : t.numLow;
    // Checked before the first write, since the loop below stores through a moving pointer without
    // testing bounds.
    if (values > SbrFrameData::kMaxEnvelopeValues) return 0;
    d.numEnvelopeValues = values;
    const bool balance = d.coupling == 2;
    const int shift = balance ? 1 : 0;
    sbrdata::HuffmanBookId timeBook, freqBook;
    int startBits;
    if (d.ampRes == 0) {
        timeBook = balance ? sbrdata::kEnvBalanceTime15 : sbrdata::kEnvTime15;
        freqBook = balance ? sbrdata::kEnvBalanceFreq15 : sbrdata::kEnvFreq15;
        startBits = balance ? 6 : 7;
    } else {
        timeBook = balance ? sbrdata::kEnvBalanceTime30 : sbrdata::kEnvTime30;
        freqBook = balance ? sbrdata::kEnvBalanceFreq30 : sbrdata::kEnvFreq30;
        startBits = balance ? 5 : 6;
    }
    float* v = d.envelope;
    for (int e = 0; e < d.numEnvelopes; ++e) {
        const int n = d.freqRes[e] ? t.numHigh : t.numLow;
        if (d.dfEnv[e] == 0) {
            // The start value is doubled for a balance channel just like the deltas, so a code of
            // 12 is stored as 24.
            v[0] = static_cast<float>(Read(r, startBits) << shift);
            for (int k = 1; k < n; ++k) v[k] = Delta(freqBook, r, shift);
        } else {
            for (int k = 0; k < n; ++k) v[k] = Delta(timeBook, r, shift);
        }
        v += n;
    }
    return 1;
}

void ParseNoise(int numNoise, SbrFrameData& d, SbrBitReader& r)
{
    numNoise = numNoise < 0 ? 0 : (numNoise > 5 ? 5 : numNoise);
    const bool balance = d.coupling == 2;
    const int shift = balance ? 1 : 0;
    const sbrdata::HuffmanBookId timeBook = balance ? sbrdata::kNoiseBalanceTime30 : sbrdata::kNoiseTime30;
    // Noise has codebooks of its own for time deltas only; frequency deltas share the envelope
    // books.
    const sbrdata::HuffmanBookId freqBook = balance ? sbrdata::kEnvBalanceFreq30 : sbrdata::kEnvFreq30;
    for (int l = 0; l < d.numNoiseFloors && l < 2; ++l) {
        // The second floor follows the first directly: with three noise bands it starts at index
        // 3.
        float* v = d.noise + l * numNoise;
        if (numNoise == 0) continue;
        if (d.dfNoise[l] == 0) {
            v[0] = static_cast<float>(Read(r, 5) << shift);
            for (int k = 1; k < numNoise; ++k) v[k] = Delta(freqBook, r, shift);
        } else {
            for (int k = 0; k < numNoise; ++k) v[k] = Delta(timeBook, r, shift);
        }
    }
}

// Returns 0 only for parametric stereo data when ps is null. psRead is raised but not cleared
// here, so the caller has to set it to false beforehand.
int32_t ParseExtendedData(SbrBitReader& r, SbrHeader&, PsData* ps, bool* psRead)
{
    if (!Read(r, 1)) return 1;
    int64_t size = Read(r, 4);
    // 15 is an escape code: a size of 20 bytes is sent as 15 followed by 5, and the largest is 15
    // + 255 = 270.
    if (size == 15) size += Read(r, 8);
    const int64_t bits = size * 8;
    const int64_t start = r.BitsConsumed();
    auto left = [&] { return bits - (r.BitsConsumed() - start); };
    bool seen = false;
    // A size that claims more than the payload holds must not keep the loop
    // reading nothing for ever.
    while (left() > 7 && !r.Exhausted()) {
        const int id = static_cast<int>(Read(r, 2));
        if (id == 2 && !ps) return 0;
        if (id == 2 && !seen) {
            ps::ParsePsData(*ps, r, left());
            seen = true;
            if (psRead) *psRead = true;
            continue;
        }
        // Any other element, or a second stereo one, is skipped with all whole bytes left. From 16
        // bits, the id leaves 14, one byte is skipped and 6 fill bits remain.
        for (int64_t n = left() / 8; n > 0; --n) Read(r, 8);
    }
    // The fill bits.
    const int64_t rest = left();
    if (rest > 0 && rest < 8) Read(r, static_cast<int>(rest));
    return 1;
}

int32_t ParseSingleChannelData(SbrHeader& h, SbrFrameData& d, PsData* ps, SbrBitReader& r, bool* psRead)
{
    const SbrFrequencyTables& t = *h.tables;
    d.coupling = 0;
    if (Read(r, 1)) Read(r, 4);
    if (!ReadGrid(h, d, r)) return 0;
    ReadDirections(d, r);
    // A first envelope coded across frequency doesn't build on the previous frame, so decoding can
    // recover from an earlier error here.
    if (d.dfEnv[0] == 0) h.errorFlag = 0;
    ReadInverseFiltering(d, t.numNoise, r);
    if (!ParseEnvelope(h, d, r)) return 0;
    ParseNoise(t.numNoise, d, r);
    ReadHarmonics(d, t.numHigh, r);
    return ParseExtendedData(r, h, ps, psRead);
}

int32_t ParseChannelPairData(SbrHeader& h, SbrFrameData& left, SbrFrameData& right, SbrBitReader& r)
{
    const SbrFrequencyTables& t = *h.tables;
    if (Read(r, 1)) {
        Read(r, 4);
        Read(r, 4);
    }
    // A pair element under a header that came with a single element.
    if (h.channelMode != 2) {
        // Any state other than 2 makes ParseHeader report a reset for the next header.
        h.state = 1;
        return 0;
    }
    const bool coupled = Read(r, 1) != 0;
    // Set before any values are read, because ParseEnvelope and ParseNoise choose the balance
    // codebooks for mode 2.
    left.coupling = coupled ? 1 : 0;
    right.coupling = coupled ? 2 : 0;
    if (!ReadGrid(h, left, r)) return 0;
    if (coupled)
        CopyGrid(left, right);
    else if (!ReadGrid(h, right, r))
        return 0;
    ReadDirections(left, r);
    ReadDirections(right, r);
    // Both channels must start without reference to the previous frame before the error is lifted.
    if (left.dfEnv[0] == 0 && right.dfEnv[0] == 0) h.errorFlag = 0;
    ReadInverseFiltering(left, t.numNoise, r);
    if (coupled)
        std::memcpy(right.invfMode, left.invfMode, sizeof(right.invfMode));
    else
        ReadInverseFiltering(right, t.numNoise, r);
    // Coupled channels are sent as envelope and noise of the left, then of the right; independent
    // ones as both envelopes, then both noise sets. Merging the branches would misread one of the
    // two layouts.
    if (coupled) {
        if (!ParseEnvelope(h, left, r)) return 0;
        ParseNoise(t.numNoise, left, r);
        if (!ParseEnvelope(h, right, r)) return 0;
        ParseNoise(t.numNoise, right, r);
    } else {
        if (!ParseEnvelope(h, left, r) || !ParseEnvelope(h, right, r)) return 0;
        ParseNoise(t.numNoise, left, r);
        ParseNoise(t.numNoise, right, r);
    }
    ReadHarmonics(left, t.numHigh, r);
    ReadHarmonics(right, t.numHigh, r);
    // With no stereo state passed, a parametric stereo element in a channel pair makes the parse
    // fail.
    return ParseExtendedData(r, h, nullptr, nullptr);
}

}  // namespace sbr

}  // namespace codecs
