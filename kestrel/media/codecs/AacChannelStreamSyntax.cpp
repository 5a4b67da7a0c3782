/*
 * Turns the bits of AAC channel elements into window layout, band data and spectra, written
 * straight into the channel records the caller passes in. The element parsers set the element kind
 * and, for a pair with a common window, the shared layout, then pass each channel to
 * ParseChannelStream. That reads sections, scale factors, pulses and TNS data before the spectrum,
 * since layout and codebooks decide how the spectral bits are split. Values are dequantised while
 * they are decoded, from tables built once and then only read. Failures come back as negative
 * numbers: -3 for storage, -4 for gain control, -5 for rejected or exhausted data; the records may
 * then be partly updated.
 */
#include "kestrel/media/codecs/AacChannelStreamSyntax.h"

#include <cstring>

#include "kestrel/media/codecs/AacBitReader.h"
#include "kestrel/media/codecs/AacDecoderState.h"
#include "kestrel/media/codecs/AacMemory.h"
#include "kestrel/media/codecs/AacSpectralTools.h"
#include "kestrel/media/codecs/AacTables.h"

namespace codecs {

void AacLog(int32_t, const char*) {}

namespace {

// Unpacked values of every codeword index of codebooks 1-11 and, per value,
// the position of its sign bit (unsigned codebooks) counted from the last one,
// and its dequantised magnitude before the band gain (signed for signed books).
struct CodeValues {
    int32_t v[4];
    float m[4];
    // For the values 1, 0, 2, 1 the shifts are 2, 0, 1, 0: the first non-zero value owns the
    // highest of the three sign bits. A zero value gets shift 0 as a filler, which is harmless
    // because negating zero changes nothing.
    uint8_t signShift[4];
};

struct CodebookValues {
    // The first index is the codebook number itself, so row 0 stays unused. 289 is 17 * 17, the
    // size of codebook 11, the largest; smaller books fill only the front of their row.
    CodeValues values[12][289];
    CodebookValues()
    {
        const float* pow43 = AacPow43Table();
        for (int cb = 1; cb <= 11; ++cb) {
            const bool quad = cb <= 4;
            const bool isSigned = cb == 1 || cb == 2 || cb == 5 || cb == 6;
            // The number of values each digit of an index can take. Signed books are shifted by
            // off to centre on zero: codebook 5 has nine values per digit and an offset of 4,
            // giving -4 to 4.
            const int mod = quad ? 3 : (cb <= 6 ? 9 : (cb <= 8 ? 8 : (cb <= 10 ? 13 : 17)));
            const int off = isSigned ? (mod - 1) / 2 : 0;
            const int count = quad ? 81 : mod * mod;
            for (int i = 0; i < count; ++i) {
                CodeValues& e = values[cb][i];
                int32_t* v = e.v;
                if (quad) {
                    // The index is a four-digit number in base 3, first value in the highest
                    // digit. Index 50 of codebook 1 has the digits 1, 2, 1, 2 and becomes 0, 1, 0,
                    // 1 after the offset of 1.
                    v[0] = i / 27 - off;
                    v[1] = i / 9 % 3 - off;
                    v[2] = i / 3 % 3 - off;
                    v[3] = i % 3 - off;
                } else {
                    // Only two values are set here, yet the loops below read four. The other two
                    // are zero because the table's one instance is a static object, zeroed before
                    // its constructor runs; an automatic instance would read indeterminate values.
                    v[0] = i / mod - off;
                    v[1] = i % mod - off;
                }
                int nz = 0;
                for (int j = 0; j < 4; ++j) {
                    nz += v[j] != 0;
                    e.m[j] = v[j] < 0 ? -pow43[-v[j]] : pow43[v[j]];
                }
                int rank = 0;
                for (int j = 0; j < 4; ++j) e.signShift[j] = v[j] ? static_cast<uint8_t>(nz - 1 - rank++) : 0;
            }
        }
    }
};

const CodebookValues& Values()
{
    // Built on the first call; the language makes concurrent first calls wait until the
    // constructor has finished.
    static const CodebookValues values;
    return values;
}

// The entry of the codeword at the top of 32 peeked bits (no code is longer).
__attribute__((always_inline)) inline const AacHuffEntry* Lookup(const AacHuffmanBook& book, uint32_t bits)
{
    constexpr int kRoot = kAacHuffmanRootBits;
    const AacHuffEntry* e = &book.table[bits >> (32 - kRoot)];
    // In a root entry with subBits set, index is the start of a second-level table, picked from by
    // the bits that follow the root bits. The test also avoids a shift by 32, which is undefined.
    if (e->subBits) e = &book.table[e->index + ((bits << kRoot) >> (32 - e->subBits))];
    return e;
}

template <typename Reader>
__attribute__((always_inline)) inline int DecodeSymbol(Reader& r, const AacHuffmanBook& book)
{
    const AacHuffEntry* e = Lookup(book, r.PeekPadded(32));
    // The length of the final entry must cover the whole codeword, root bits included, since
    // nothing else is consumed for it.
    r.Consume(e->length);
    return e->index;
}

template <typename T>
T* Ensure(T*& slot, const char* message, bool& failed)
{
    if (!slot) {
        slot = AacNew<T>();
        if (!slot) {
            AacLog(1, message);
            failed = true;
        }
    }
    return slot;
}

// Magnitude of an escaped value of codebook 11; -1 for an escape prefix longer than 8.
template <typename Reader>
int32_t ReadEscape(Reader& r)
{
    int n = 0;
    while (r.ReadBit()) {
        if (++n > 8) return -1;
    }
    n += 4;
    // A prefix of n ones and a zero is followed by n + 4 bits. The prefix 110 gives n = 2, so six
    // bits are added to 64 for a range of 64 to 127. The longest prefix, eight ones, reaches 4096
    // + 4095 = 8191.
    return (1 << n) + static_cast<int32_t>(r.ReadBits(n));
}

// The float of the magnitude m with the sign of q.
inline float WithSign(float m, int32_t q)
{
    uint32_t bits;
    std::memcpy(&bits, &m, sizeof(bits));
    // The sign is merged in with OR, so m must not be negative: a sign bit already set could not
    // be cleared. Copying through memcpy keeps the bit access within the aliasing rules.
    bits |= static_cast<uint32_t>(q) & 0x80000000u;
    std::memcpy(&m, &bits, sizeof(m));
    return m;
}

// Decodes one band of one window: width values in codewords of Step values,
// as quantised values into out and dequantised with gain into spectrum.
template <int Step, bool Unsigned, bool Escape, typename Reader>
int32_t DecodeBand(Reader& r, const AacHuffmanBook& book, const CodeValues* values, int32_t* out, float* spectrum,
                   int width, float gain)
{
    // Each codeword writes Step values, so width has to be a multiple of Step or the last one
    // would write past the band.
    for (int k = 0; k < width; k += Step) {
        if (!Unsigned) {
            // No code of the signed books is longer than 13 bits, so one peek
            // holds two codewords; taken only where both surely fit the data.
            if (k + Step < width && r.BitsLeft() >= 32) {
                const uint32_t bits = r.PeekPadded(32);
                const AacHuffEntry* a = Lookup(book, bits);
                // The first codeword is shifted out before the second lookup. Even after 13 bits
                // are gone, 19 real bits remain for a code of at most 13.
                const AacHuffEntry* b = Lookup(book, bits << a->length);
                r.Consume(a->length + b->length);
                const CodeValues& ea = values[a->index];
                const CodeValues& eb = values[b->index];
                std::memcpy(out + k, ea.v, Step * sizeof(int32_t));
                std::memcpy(out + k + Step, eb.v, Step * sizeof(int32_t));
                for (int j = 0; j < Step; ++j) spectrum[k + j] = ea.m[j] * gain;
                for (int j = 0; j < Step; ++j) spectrum[k + Step + j] = eb.m[j] * gain;
                // Accounts for the second codeword; the loop header adds the step for the first.
                k += Step;
                continue;
            }
            const CodeValues& e = values[DecodeSymbol(r, book)];
            std::memcpy(out + k, e.v, Step * sizeof(int32_t));
            for (int j = 0; j < Step; ++j) spectrum[k + j] = e.m[j] * gain;
            continue;
        }
        // The codeword and the sign bits of its non-zero values, in order,
        // taken together exactly as single ReadBit calls would take them.
        const uint32_t bits = r.PeekPadded(32);
        const AacHuffEntry* h = Lookup(book, bits);
        r.Consume(h->length + h->signBits);
        const CodeValues& e = values[h->index];
        // Moves the sign bits down to the bottom of the word. With a length of 5 and two sign
        // bits, the shifts are 5 left and 30 right. Without sign bits the right shift would be 32,
        // which is undefined, hence the test.
        const uint32_t signs = h->signBits ? (bits << h->length) >> (32 - h->signBits) : 0;
        int32_t q[Step];
        float m[Step];
#pragma GCC unroll 4
        for (int j = 0; j < Step; ++j) {
            const int32_t negative = static_cast<int32_t>((signs >> e.signShift[j]) & 1u);
            // Two's complement negation without a branch: 3 with negative = 1 becomes (3 ^ -1) + 1
            // = -4 + 1 = -3, and negative = 0 leaves the value alone.
            q[j] = (e.v[j] ^ -negative) + negative;
            m[j] = e.m[j];
        }
        if (Escape) {
            // A magnitude of 16 announces an escape sequence. These follow the sign bits of both
            // values, first value first, so this loop must run after the signs are consumed and in
            // this order.
            for (int j = 0; j < 2; ++j) {
                if (q[j] != 16 && q[j] != -16) continue;
                const int32_t a = ReadEscape(r);
                if (a < 0) return -5;
                q[j] = q[j] < 0 ? -a : a;
                m[j] = AacPow43Table()[a < 8191 ? a : 8191];
            }
        }
        std::memcpy(out + k, q, sizeof(q));
        for (int j = 0; j < Step; ++j) spectrum[k + j] = WithSign(m[j] * gain, q[j]);
    }
    return 0;
}

template <typename Reader>
int32_t ReadSpectralData(Reader& r, AacChannelStream* s)
{
    AacChannel* c = s->channel;
    const bool isShort = c->windowSequence == kEightShort;
    const CodebookValues& vt = Values();
    const float* gains = AacScaleGainTable();
    int32_t* spectrum = s->spectrum;
    float* values = c->spectrumValues;
    const int windowLength = isShort ? 128 : 1024;
    int window = 0;
    for (int g = 0; g < 8 && c->windowGroupLength[g] > 0; ++g) {
        const int groupLength = c->windowGroupLength[g];
        int offset = 0;
        for (int b = 0; b < c->maxSfb; ++b) {
            const int width = c->swbWidth[b];
            const AacSection& section = c->sectionInfo[g * c->maxSfb + b];
            const int cb = section.codebook;
            for (int w = 0; w < groupLength; ++w) {
                // Short windows lie 128 values apart. If the first group holds three windows, then
                // window 2 of the second group at band offset 8 starts at 128 * (3 + 2) + 8 = 648.
                const int at = windowLength * (window + w) + offset;
                int32_t* out = spectrum + at;
                float* dequantised = values + at;
                // These codebooks have no codewords in the spectral data, so no bits may be read
                // here. Both buffers are cleared because they can still hold values of an earlier
                // block.
                if (cb == 0 || cb >= 12) {
                    // Noise and intensity bands are filled in by their tools.
                    std::memset(out, 0, width * sizeof(int32_t));
                    std::memset(dequantised, 0, width * sizeof(float));
                    continue;
                }
                const AacHuffmanBook& book = AacHuffmanBookFor(cb);
                const CodeValues* cv = vt.values[cb];
                const float gain = gains[section.value & 255];
                int32_t result;
                switch (cb) {
                case 1:
                case 2:
                    result = DecodeBand<4, false, false>(r, book, cv, out, dequantised, width, gain);
                    break;
                case 3:
                case 4:
                    result = DecodeBand<4, true, false>(r, book, cv, out, dequantised, width, gain);
                    break;
                case 5:
                case 6:
                    result = DecodeBand<2, false, false>(r, book, cv, out, dequantised, width, gain);
                    break;
                case 11:
                    result = DecodeBand<2, true, true>(r, book, cv, out, dequantised, width, gain);
                    break;
                default:
                    result = DecodeBand<2, true, false>(r, book, cv, out, dequantised, width, gain);
                    break;
                }
                if (result < 0) return result;
            }
            offset += width;
        }
        // Above the last coded band every window is silent.
        for (int w = 0; w < groupLength; ++w) {
            const int at = windowLength * (window + w) + offset;
            std::memset(spectrum + at, 0, (windowLength - offset) * sizeof(int32_t));
            std::memset(values + at, 0, (windowLength - offset) * sizeof(float));
        }
        window += groupLength;
        if (!isShort) break;
    }
    return 0;
}

}  // namespace

// With right set, the layout is read once and given to both channels of a pair; otherwise right is
// null and only the stream's own channel is filled. ParseChannelStream depends on the group
// lengths, maxSfb and band widths set here.
int32_t ParseIcsInfo(AacBitReader& r, AacChannelStream* stream, AacChannelStream* right)
{
    AacChannel* c = stream->channel;
    AacChannel* rc = right ? right->channel : nullptr;
    const AacDecoderState* st = c->state;
    int sfIndex = st ? st->samplingFrequencyIndex : 4;
    // Keeps the index within the band tables, whatever the decoder state holds.
    if (sfIndex < 0 || sfIndex > 11) sfIndex = 11;
    const int objectType = st ? st->objectType : 2;
    if (r.ReadBit() || r.HasOverrun()) return -5;
    c->windowSequence = static_cast<int32_t>(r.ReadBits(2));
    c->windowShape = static_cast<int32_t>(r.ReadBit());
    if (rc && rc->ltp) rc->ltp->present = 0;
    for (int i = 0; i < 9; ++i) c->windowGroupLength[i] = 0;
    // The first window always opens group 0, so only the other seven need a grouping bit. The
    // ninth entry stays zero and ends the list even when there are eight groups.
    c->windowGroupLength[0] = 1;
    bool failed = false;
    if (c->windowSequence == kEightShort) {
        const AacBandTable& bands = AacShortBands(sfIndex);
        const int32_t maxSfb = static_cast<int32_t>(r.ReadBits(4));
        const uint32_t grouping = r.ReadBits(7);
        if (maxSfb > bands.count) return -5;  // the record keeps only values that index its tables
        c->numSwb = bands.count;
        c->swbWidth = bands.width;
        c->maxSfb = maxSfb;
        int g = 0;
        // A set bit joins the next window to the current group, a clear bit opens a new one. The
        // bits 1011000 give groups of 2, 3, 1, 1 and 1 windows, eight in all.
        for (int bit = 6; bit >= 0; --bit) {
            if (grouping & (1u << bit))
                ++c->windowGroupLength[g];
            else
                c->windowGroupLength[++g] = 1;
        }
    } else {
        const AacBandTable& bands = AacLongBands(sfIndex);
        const int32_t maxSfb = static_cast<int32_t>(r.ReadBits(6));
        if (maxSfb > bands.count) return -5;
        c->numSwb = bands.count;
        c->swbWidth = bands.width;
        c->maxSfb = maxSfb;
        const int predLimit = AacPredictionMaxBands(sfIndex);
        const int sfbLimit = c->maxSfb < predLimit ? c->maxSfb : predLimit;
        if (objectType == 1) {
            // Storage is obtained before the presence bit is read, so it exists after any accepted
            // long-window block, even one that does not use the tool. The copy to the right
            // channel below relies on that.
            Ensure(c->prediction, "Cannot allocate prediction storage", failed);
            if (rc) Ensure(rc->prediction, "Cannot allocate prediction storage", failed);
            if (failed) return -3;
            c->prediction->present = 0;
            c->prediction->sfbLimit = sfbLimit;
        } else {
            Ensure(c->ltp, "Cannot allocate LTP storage", failed);
            if (rc) Ensure(rc->ltp, "Cannot allocate LTP storage", failed);
            if (failed) return -3;
            c->ltp->present = 0;
            if (rc) rc->ltp->present = 0;
        }
        if (r.ReadBit()) {
            if (objectType == 1) {
                PredictionData* p = c->prediction;
                p->present = 1;
                p->reset = static_cast<int32_t>(r.ReadBit());
                if (p->reset) {
                    p->resetGroup = static_cast<int32_t>(r.ReadBits(5));
                    if (p->resetGroup == 0 || p->resetGroup == 31) return -5;
                }
                const int n = p->sfbLimit < 41 ? p->sfbLimit : 41;
                for (int b = 0; b < n; ++b) p->used[b] = static_cast<int32_t>(r.ReadBit());
            } else {
                // Unlike the prediction data, which the right channel copies, each channel of a
                // pair has its own presence bit and parameters here, left before right.
                LtpData* chans[2] = {c->ltp, rc ? rc->ltp : nullptr};
                for (LtpData* l : chans) {
                    if (!l) continue;
                    l->present = static_cast<int32_t>(r.ReadBit());
                    if (!l->present) continue;
                    l->lag = static_cast<int32_t>(r.ReadBits(11));
                    l->coef = static_cast<int32_t>(r.ReadBits(3));
                    // At most 40 flags are sent: a maxSfb of 49 still reads only 40, and reading
                    // more would misplace every later field.
                    l->lastBand = c->maxSfb < 40 ? c->maxSfb : 40;
                    for (int b = 0; b < l->lastBand; ++b) l->longUsed[b] = static_cast<int32_t>(r.ReadBit());
                }
            }
        }
    }
    if (rc) {
        // The right channel takes the common window only once it is known to be valid.
        rc->windowSequence = c->windowSequence;
        rc->windowShape = c->windowShape;
        rc->numSwb = c->numSwb;
        rc->maxSfb = c->maxSfb;
        rc->swbWidth = c->swbWidth;
        for (int i = 0; i < 8; ++i) rc->windowGroupLength[i] = c->windowGroupLength[i];
        rc->windowGroupLength[8] = 0;
        // Both prediction objects exist only on the path that allocated them, so this condition
        // has to match it: object type 1 and no short windows.
        if (objectType == 1 && c->windowSequence != kEightShort) {
            PredictionData* src = c->prediction;
            PredictionData* dst = rc->prediction;
            dst->present = src->present;
            dst->reset = src->reset;
            dst->resetGroup = src->resetGroup;
            for (int b = 0; b < 41; ++b) dst->used[b] = src->used[b];
            dst->sfbLimit = src->sfbLimit;
        }
    }
    return 0;
}

// With commonWindow set, the caller must already have run ParseIcsInfo for this channel, because
// the layout is then taken as it stands. Otherwise it is read here, just after the global gain.
int32_t ParseChannelStream(AacBitReader& r, AacChannelStream* s, bool commonWindow)
{
    AacChannel* c = s->channel;
    s->globalGain = static_cast<int32_t>(r.ReadBits(8));
    if (!commonWindow) {
        int32_t result = ParseIcsInfo(r, s, nullptr);
        if (result < 0) return result;
    }
    const bool isShort = c->windowSequence == kEightShort;
    const int maxSfb = c->maxSfb;

    // Section data.
    const int lengthBits = isShort ? 3 : 5;
    // An increment with all bits set means that another one follows. For long windows 31 then 4
    // makes a section of 35 bands, and a section of exactly 31 is sent as 31 then 0.
    const uint32_t escape = isShort ? 7 : 31;
    for (int g = 0; g < 8 && c->windowGroupLength[g] > 0; ++g) {
        int k = 0;
        while (k < maxSfb) {
            const int cb = static_cast<int>(r.ReadBits(4));
            // A section may have length zero and then moves k nowhere, so the loop relies on this
            // check to end when the data runs out.
            if (r.HasOverrun()) return -5;
            if (cb == 12) return -5;
            // Intensity codebooks are accepted only in the right channel of a pair, which is why
            // the element kind must be set before this function runs.
            if ((cb == 14 || cb == 15) && c->elementKind != kPairRight) return -5;
            int end = k;
            uint32_t inc;
            do {
                inc = r.ReadBits(lengthBits);
                if (r.HasOverrun()) return -5;
                end += static_cast<int>(inc);
                // Checked before the entries are written, so a section cannot run into the next
                // group's row or past the table.
                if (end > maxSfb) return -5;
            } while (inc == escape);
            for (; k < end; ++k) c->sectionInfo[g * maxSfb + k].codebook = cb;
        }
        if (!isShort) break;
    }

    // Scale factors, intensity positions and noise energies.
    const AacHuffmanBook& sfBook = AacHuffmanBookFor(0);
    // Three separate running values, each carried on across bands and groups. A symbol codes the
    // difference plus 60, so symbol 57 lowers its running value by 3.
    int32_t scale = s->globalGain;
    int32_t position = 0;
    int32_t noise = 0;
    bool firstNoise = true;
    for (int g = 0; g < 8 && c->windowGroupLength[g] > 0; ++g) {
        for (int b = 0; b < maxSfb; ++b) {
            AacSection& sec = c->sectionInfo[g * maxSfb + b];
            switch (sec.codebook) {
            case 0:
                sec.value = 0;
                break;
            case 13:
                if (firstNoise) {
                    firstNoise = false;
                    // The first noise band has nine plain bits instead of a Huffman difference: a
                    // global gain of 100 with the bits 256 gives 10. Later noise bands add
                    // differences to that.
                    noise = s->globalGain - 346 + static_cast<int32_t>(r.ReadBits(9));
                } else {
                    noise += DecodeSymbol(r, sfBook) - 60;
                }
                sec.value = noise;
                break;
            case 14:
            case 15:
                position += DecodeSymbol(r, sfBook) - 60;
                sec.value = position;
                break;
            default:
                scale += DecodeSymbol(r, sfBook) - 60;
                // Every intermediate value is checked, not just the last, since each one is stored
                // and later picks an entry of the gain table.
                if (scale < 0 || scale > 255) return -5;
                sec.value = scale;
                break;
            }
        }
        if (!isShort) break;
    }

    s->pulsePresent = static_cast<int32_t>(r.ReadBit());
    if (s->pulsePresent) {
        if (isShort) return -5;
        s->numberPulse = static_cast<int32_t>(r.ReadBits(2));
        s->pulseStartSfb = static_cast<int32_t>(r.ReadBits(6));
        // The field holds the number of pulses less one, so one to four are read. They are only
        // stored here and applied once the spectrum has been decoded.
        for (int i = 0; i <= s->numberPulse; ++i) {
            s->pulseOffset[i] = static_cast<int32_t>(r.ReadBits(5));
            s->pulseAmp[i] = static_cast<int32_t>(r.ReadBits(4));
        }
    }

    if (r.ReadBit()) {
        bool failed = false;
        TnsData* t = Ensure(c->tns, "Cannot allocate TNS storage", failed);
        if (failed) return -3;
        t->present = 1;
        const AacDecoderState* st = c->state;
        const int objectType = st ? st->objectType : 2;
        int sfIndex = st ? st->samplingFrequencyIndex : 4;
        t->maxOrder = isShort ? 7 : (objectType == 1 ? 20 : 12);
        t->maxBands = (sfIndex >= 12 || sfIndex < 0) ? 0 : AacTnsMaxBands(sfIndex, isShort, objectType);
        const int windows = isShort ? 8 : 1;
        for (int w = 0; w < windows; ++w) {
            t->nFilt[w] = static_cast<int32_t>(r.ReadBits(isShort ? 1 : 2));
            if (!t->nFilt[w]) continue;
            t->coefRes[w] = static_cast<int32_t>(r.ReadBit());
            for (int f = 0; f < t->nFilt[w]; ++f) {
                t->length[w][f] = static_cast<int32_t>(r.ReadBits(isShort ? 4 : 6));
                t->order[w][f] = static_cast<int32_t>(r.ReadBits(isShort ? 3 : 5));
                if (!t->order[w][f]) continue;
                t->direction[w][f] = static_cast<int32_t>(r.ReadBit());
                t->coefCompress[w][f] = static_cast<int32_t>(r.ReadBit());
                // Coefficients take 2 to 4 bits. With 3 bits, a raw 6 has its top bit set and
                // becomes 6 - 8 = -2, stored as 48; the bias of 50 maps the full range of -8 to 7
                // onto 42 to 57.
                const int bits = t->coefRes[w] + 3 - t->coefCompress[w][f];
                for (int i = 0; i < t->order[w][f]; ++i) {
                    int32_t v = static_cast<int32_t>(r.ReadBits(bits));
                    if (v & (1 << (bits - 1))) v -= 1 << bits;
                    t->coef[w][f][i] = v + 50;
                }
            }
        }
    } else if (c->tns) {
        // The storage outlives the block, so the flag has to be cleared or the filters of an
        // earlier block would still count as present.
        c->tns->present = 0;
    }

    s->gainControlPresent = static_cast<int32_t>(r.ReadBit());
    if (s->gainControlPresent) return -4;

    int32_t result;
    if (r.CrcActive()) {
        result = ReadSpectralData(r, s);
    } else {
        AacBitCursor cursor = r.Cursor();
        result = ReadSpectralData(cursor, s);
        // The cursor advances on its own, so its position is handed back before anything else
        // reads from r, and also when decoding failed.
        r.Commit(cursor);
    }
    if (result < 0) return result;

    if (s->pulsePresent) {
        if (s->pulseStartSfb >= c->numSwb) return -5;
        int k = 0;
        for (int b = 0; b < s->pulseStartSfb; ++b) k += c->swbWidth[b];
        for (int i = 0; i <= s->numberPulse; ++i) {
            k += s->pulseOffset[i];
            if (k > 1023) return -5;
            int32_t& v = s->spectrum[k];
            // A pulse moves the value away from zero: with an amplitude of 3, 5 becomes 8 and -5
            // becomes -8. Zero counts as negative and becomes -3. A pulse offset of 0 hits the
            // same position again and builds on the changed value.
            v = v > 0 ? v + s->pulseAmp[i] : v - s->pulseAmp[i];
            // Only coded bands carry the changed value into the spectrum.
            int band = 0;
            // Finds the band that holds k. With widths 4, 4 and 8, k = 9 passes the bands ending
            // at 4 and 8 and stops at band 2.
            for (int start = 0; band < c->maxSfb && start + c->swbWidth[band] <= k; ++band) start += c->swbWidth[band];
            if (band >= c->maxSfb) continue;
            const AacSection& section = c->sectionInfo[band];
            if (section.codebook < 1 || section.codebook > 11) continue;
            const int32_t a = v < 0 ? -v : v;
            // Computed afresh from the new quantised value, because the power law does not let a
            // pulse be added after dequantising. The limit matters here: 8191 plus a pulse of 15
            // would index past 8191.
            c->spectrumValues[k] =
                WithSign(AacPow43Table()[a < 8191 ? a : 8191] * AacScaleGainTable()[section.value & 255], v);
        }
    }
    return 0;
}

int32_t ParseSingleChannel(AacBitReader& r, AacChannelStream* s, bool isLfe)
{
    r.ReadBits(4);
    // Set before parsing, since it makes the section reader refuse intensity codebooks in an
    // element with no left channel to refer to.
    s->channel->elementKind = isLfe ? kLfe : kSingle;
    int32_t result = ParseChannelStream(r, s, false);
    return result < 0 ? result : 0;
}

int32_t ParseChannelPair(AacBitReader& r, AacChannelStream* left, AacChannelStream* right, bool crcProtected)
{
    r.ReadBits(4);
    const bool commonWindow = r.ReadBit() != 0;
    AacChannel* lc = left->channel;
    lc->elementKind = kPairLeft;
    right->channel->elementKind = kPairRight;
    bool failed = false;
    JointStereoData* js = Ensure(lc->jointStereo, "Cannot allocate storage for joint coding data", failed);
    if (failed) return -3;
    // Cleared even without a common window, because the storage is kept between blocks and an old
    // mask must not be applied to this one.
    js->msMaskPresent = 0;
    if (commonWindow) {
        int32_t result = ParseIcsInfo(r, left, right);
        if (result < 0) return result;
        js->msMaskPresent = static_cast<int32_t>(r.ReadBits(2));
        if (js->msMaskPresent == 3) return -5;
        // Only mode 1 sends flags, one for each band of each group, laid out like the section
        // table. Modes 0 and 2 read none, and 3 is rejected.
        if (js->msMaskPresent == 1) {
            for (int g = 0; g < 8 && lc->windowGroupLength[g] > 0; ++g) {
                for (int b = 0; b < lc->maxSfb; ++b) js->msUsed[g * lc->maxSfb + b] = static_cast<int32_t>(r.ReadBit());
                if (lc->windowSequence != kEightShort) break;
            }
        }
    }
    int32_t result = ParseChannelStream(r, left, commonWindow);
    if (result < 0) return result;
    if (crcProtected) {
        if (r.CrcActive() && r.CrcCount() < r.CrcLimit()) {
            r.SaveLookahead();
            // While the CRC is still below its limit, the right channel is parsed once ahead and
            // then again after the lookahead is restored. The repeat is harmless to the spectrum:
            // it is fully rewritten each time, so pulses are not added twice.
            result = ParseChannelStream(r, right, commonWindow);
            if (result < 0) return result;
            r.RestoreLookahead();
        }
        r.FinishCrc();
        r.StartCrc(128);
    }
    result = ParseChannelStream(r, right, commonWindow);
    return result < 0 ? result : 0;
}

}  // namespace codecs
