/*
 * Converts text between UTF-8, UTF-16 and the system's encodings, and measures, compares and
 * case-maps zero-terminated UTF-16. UTF8ToUTF16N and UTF16ToUTF8N work in a caller's buffer and,
 * given a null one, only count; the allocating converters build on them and hand the new buffer to
 * the caller. DecodeSequence, DecodeStep and DecodeBlocksSSSE3 each carry the decoding rules, and
 * room and processor decide which runs, so a change of rule belongs in all three. Malformed bytes
 * do not stop a decode, but a sequence cut off by the end of the text does.
 */
#include "core/TextEncoding.h"

#include <climits>
#include <cstring>

#include "core/KestrelString.h"
#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "host/PlatformText.h"
#include "core/UnicodeCaseMapping.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Lengths by lead byte: stray continuation bytes count as single bytes.
constexpr int8_t LengthOf(unsigned b) {
    // The length comes from the lead byte alone, and five- and six-byte forms count whole, so that
    // F8 with its four followers is consumed as one character.
    return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
}

struct LengthTable {
    int8_t len[256];
    constexpr LengthTable() : len() {
        for (unsigned i = 0; i < 256; ++i) len[i] = LengthOf(i);
    }
};
constexpr LengthTable kLengths;

// What combining the bytes six bits at a time adds beyond the code point, in
// 32-bit arithmetic (the values of the published conversion reference code).
constexpr uint32_t kOffsets[7] = {0, 0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};
constexpr uint8_t kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the n bytes at s (all present) into one or two units; answers the
// number of units.
inline int DecodeSequence(const uint8_t* s, int n, uint16_t* unit, uint16_t* second) {
    uint32_t v = 0;
    // The marker bits are summed in and taken off in one subtraction: E2 82 AC adds up to 0xE412C,
    // and less 0xE2080 that is 0x20AC. Continuation bytes are not checked, so C3 41 gives 0x81,
    // and a sum below the offset wraps to a huge value that ends as 0xFFFD.
    for (int i = 0; i < n; ++i) v = (v << 6) + s[i];
    v -= kOffsets[n];
    // Only this range needs a pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
    if (v >= 0x10000 && v <= 0x10FFFF) {
        v -= 0x10000;
        *unit = static_cast<uint16_t>(0xD800 + (v >> 10));
        *second = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
        return 2;
    }
    *second = 0;
    *unit = (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0xFFFD : static_cast<uint16_t>(v);
    return 1;
}

// Encodes a code point of up to four bytes into buf; answers the byte count.
inline int EncodeCodePoint(uint32_t cp, char* buf) {
    int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // Six bits go into each byte from the last one back: 0x20AC fills AC, then 82, and the 2 left
    // over joins the mark E0 as E2.
    for (int i = n - 1; i > 0; --i) {
        buf[i] = static_cast<char>(0x80 | (cp & 0x3F));
        cp >>= 6;
    }
    buf[0] = static_cast<char>(kFirstByteMark[n] | cp);
    return n;
}

// One UTF-16 character into buf; *consumed gets 1 or 2.
inline int EncodeUnits(uint16_t unit, uint16_t next, char* buf, int* consumed) {
    *consumed = 1;
    if (!IsHighSurrogate(unit)) return EncodeCodePoint(unit, buf);
    if (next != 0 && IsLowSurrogate(next)) {
        *consumed = 2;
        return EncodeCodePoint(0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(next) - 0xDC00), buf);
    }
    // A high surrogate without its partner takes one unit and becomes U+FFFD, so the next unit is
    // read again on its own.
    return EncodeCodePoint(0xFFFD, buf);
}

// Number of leading bytes below 0x80 in [s, s + n), looked at 16 at a time.
inline int32_t AsciiRun(const uint8_t* s, int32_t n) {
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        // The mask holds the top bit of each byte, so its lowest set bit is the first byte of 0x80
        // or above.
        int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

// Widens n ASCII bytes into units.
inline void WidenAscii(const uint8_t* s, int32_t n, uint16_t* out) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < n; ++i) out[i] = s[i];
}


#if defined(__x86_64__)
// Shuffles that gather the kept 16-bit lanes of eight to the front.
struct CompactTable {
    // Each row is indexed by a mask of lanes to keep: mask 5 keeps lanes 0 and 2, so its row
    // starts 0, 1, 4, 5 and its count is 2.
    uint8_t shuffle[256][16];
    uint8_t count[256];  // lanes kept
    constexpr CompactTable() : shuffle(), count() {
        for (int mask = 0; mask < 256; ++mask) {
            int k = 0;
            for (int lane = 0; lane < 8; ++lane) {
                if (mask & (1 << lane)) {
                    shuffle[mask][2 * k] = static_cast<uint8_t>(2 * lane);
                    shuffle[mask][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
                    ++k;
                }
            }
            for (int i = 2 * k; i < 16; ++i) shuffle[mask][i] = 0x80;
            count[mask] = static_cast<uint8_t>(k);
        }
    }
};
constexpr CompactTable kCompact;

// Decodes 16-byte blocks of whole one- to four-byte sequences with their
// continuation bytes where they belong and four-byte values in range; on such
// text the player's rules and the standard decoding agree (surrogate values
// still become U+FFFD).
// Stops before the first byte that is anything else, or 18 bytes before the
// end; the caller goes on from there. Never writes more units than it
// consumes bytes.
__attribute__((target("ssse3"), always_inline)) inline void DecodeBlocksSSSE3(const uint8_t*& pIn, const uint8_t* end, uint16_t*& oIn) {
    const uint8_t* p = pIn;
    uint16_t* o = oIn;
    const __m128i zero = _mm_setzero_si128();
    // The loads at p + 1 and p + 2 reach 18 bytes from p. A round may also store 16 units whatever
    // it keeps, which fits because o is never further along than p and the output has at least as
    // many units as the input has bytes.
    while (end - p >= 18) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(b) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(b, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(b, zero));
            p += 16;
            o += 16;
            continue;
        }
        auto bytes = [](int v) { return _mm_set1_epi8(static_cast<char>(v)); };
        __m128i top4 = _mm_and_si128(b, bytes(0xF0));
        __m128i m4 = zero;
        unsigned ge5 = 0, l4 = 0;
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(top4, bytes(0xF0)))) {
            __m128i top5 = _mm_and_si128(b, bytes(0xF8));
            m4 = _mm_cmpeq_epi8(top5, bytes(0xF0));
            ge5 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(top5, bytes(0xF8))));
            l4 = static_cast<unsigned>(_mm_movemask_epi8(m4));
        }
        // Each compare leaves 0xFF in the bytes of one class, and movemask turns that into one bit
        // per byte, bit 0 being the byte at p.
        __m128i m3 = _mm_cmpeq_epi8(top4, bytes(0xE0));
        __m128i m2 = _mm_cmpeq_epi8(_mm_and_si128(b, bytes(0xE0)), bytes(0xC0));
        __m128i mc = _mm_cmpeq_epi8(_mm_and_si128(b, bytes(0xC0)), bytes(0x80));
        unsigned l3 = static_cast<unsigned>(_mm_movemask_epi8(m3));
        unsigned l2 = static_cast<unsigned>(_mm_movemask_epi8(m2));
        unsigned c = static_cast<unsigned>(_mm_movemask_epi8(mc));
        // n1 and n2 hold, in each lane, the byte one and two places on, so a lead can be combined
        // with its followers without moving lanes.
        __m128i n1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        __m128i n2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i low6 = _mm_set1_epi16(0x3F);

        // The first byte that is a five-or-six-byte lead, breaks the pattern
        // of continuation bytes, or leads a four-byte sequence outside
        // U+10000-U+10FFFF ends the part decoded here; so does a sequence
        // that runs past it.
        unsigned expected = ((l2 << 1) | (l3 << 1) | (l3 << 2) | (l4 << 1) | (l4 << 2) | (l4 << 3)) & 0xFFFF;
        // The exclusive or catches both a missing continuation byte and one that no lead asked
        // for.
        unsigned bad = ge5 | (c ^ expected);
        __m128i high10[2];
        // Four-byte values need 21 bits, more than a lane has, so only the part above the low ten
        // bits is built, from three bytes: F0 9F 98 gives 0x7D.
        for (int half = 0; l4 && half < 2; ++half) {
            __m128i b16 = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            __m128i x1 = half ? _mm_unpackhi_epi8(n1, zero) : _mm_unpacklo_epi8(n1, zero);
            __m128i x2 = half ? _mm_unpackhi_epi8(n2, zero) : _mm_unpacklo_epi8(n2, zero);
            // The code point shifted right by ten.
            high10[half] = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(b16, _mm_set1_epi16(7)), 8),
                                                     _mm_slli_epi16(_mm_and_si128(x1, low6), 2)),
                                        _mm_srli_epi16(_mm_and_si128(x2, low6), 4));
        }
        if (l4) {
            // 0x40 and 0x43F are 0x10000 and 0x10FFFF shifted right by ten, so the compares find
            // values outside the range of pairs.
            __m128i outLo = _mm_or_si128(_mm_cmplt_epi16(high10[0], _mm_set1_epi16(0x40)),
                                         _mm_cmpgt_epi16(high10[0], _mm_set1_epi16(0x43F)));
            __m128i outHi = _mm_or_si128(_mm_cmplt_epi16(high10[1], _mm_set1_epi16(0x40)),
                                         _mm_cmpgt_epi16(high10[1], _mm_set1_epi16(0x43F)));
            // Only lanes with a four-byte lead count here; in the other lanes high10 holds nothing
            // meaningful.
            bad |= l4 & static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(outLo, outHi)));
        }
        int limit = bad ? __builtin_ctz(bad) : 16;
        auto from = [](int k) { return k <= 0 ? 0xFFFFu : (0xFFFFu << k) & 0xFFFFu; };
        // A lead whose sequence would reach past limit is not decoded here. With limit 16, a
        // three-byte lead at byte 14 needs byte 16, so consumed becomes 14 and the next round
        // starts at that lead.
        unsigned straddle =
            ((l2 & from(limit - 1)) | (l3 & from(limit - 2)) | (l4 & from(limit - 3))) & ((1u << limit) - 1);
        int consumed = straddle ? __builtin_ctz(straddle) : limit;
        // Nothing whole stands at the front: the caller decodes one character itself, which keeps
        // it moving.
        if (consumed == 0) break;
        // Lead bytes and ASCII give a unit each; a four-byte sequence gives
        // its low surrogate on the lane after its lead.
        unsigned keep = (~c | (l4 << 1)) & ((1u << consumed) - 1);
        // The shift is done on bytes before the split into halves, so a lead at byte 7 marks lane
        // 8 in the upper half.
        __m128i m4next = l4 ? _mm_slli_si128(m4, 1) : zero;

        for (int half = 0; half < 2; ++half) {
            __m128i b16 = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            __m128i x1 = half ? _mm_unpackhi_epi8(n1, zero) : _mm_unpacklo_epi8(n1, zero);
            __m128i x2 = half ? _mm_unpackhi_epi8(n2, zero) : _mm_unpacklo_epi8(n2, zero);
            __m128i v = b16;
            if (l2) {
                // Pairing the mask with itself widens each 0xFF byte to a full 16-bit lane, which
                // then selects between v2 and the value so far.
                __m128i k2 = half ? _mm_unpackhi_epi8(m2, m2) : _mm_unpacklo_epi8(m2, m2);
                __m128i v2 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b16, _mm_set1_epi16(0x1F)), 6),
                                          _mm_and_si128(x1, low6));
                v = _mm_or_si128(_mm_and_si128(k2, v2), _mm_andnot_si128(k2, v));
            }
            if (l3) {
                __m128i k3 = half ? _mm_unpackhi_epi8(m3, m3) : _mm_unpacklo_epi8(m3, m3);
                // Shifting by 12 pushes the lead's marker bits out of the lane, so it needs no
                // mask: E2 leaves 0x2000.
                __m128i v3 = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(b16, 12),
                                                       _mm_slli_epi16(_mm_and_si128(x1, low6), 6)),
                                          _mm_and_si128(x2, low6));
                __m128i sur = _mm_and_si128(
                    k3, _mm_cmpeq_epi16(_mm_and_si128(v3, _mm_set1_epi16(static_cast<short>(0xF800))),
                                        _mm_set1_epi16(static_cast<short>(0xD800))));
                v = _mm_or_si128(_mm_and_si128(k3, v3), _mm_andnot_si128(k3, v));
                v = _mm_or_si128(_mm_and_si128(sur, _mm_set1_epi16(static_cast<short>(0xFFFD))),
                                 _mm_andnot_si128(sur, v));
            }
            if (l4) {
                __m128i k4 = half ? _mm_unpackhi_epi8(m4, m4) : _mm_unpacklo_epi8(m4, m4);
                __m128i k4n = half ? _mm_unpackhi_epi8(m4next, m4next) : _mm_unpacklo_epi8(m4next, m4next);
                // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 in the same addition:
                // 0x7D gives 0xD83D.
                __m128i hi = _mm_add_epi16(high10[half], _mm_set1_epi16(static_cast<short>(0xD7C0)));
                // On the lane after the lead, x1 and x2 are the sequence's third and fourth bytes:
                // 98 80 gives 0xDE00.
                __m128i lo = _mm_or_si128(_mm_or_si128(_mm_set1_epi16(static_cast<short>(0xDC00)),
                                                       _mm_slli_epi16(_mm_and_si128(x1, _mm_set1_epi16(0x0F)), 6)),
                                          _mm_and_si128(x2, low6));
                v = _mm_or_si128(_mm_and_si128(k4, hi), _mm_andnot_si128(k4, v));
                v = _mm_or_si128(_mm_and_si128(k4n, lo), _mm_andnot_si128(k4n, v));
            }
            unsigned k8 = (keep >> (8 * half)) & 0xFF;
            __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompact.shuffle[k8]));
            // The kept lanes are packed to the front and all eight are stored, but o moves on only
            // by the number kept, so the next store overwrites the rest.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(v, shuffle));
            o += kCompact.count[k8];
        }
        p += consumed;
        // A bad byte stopped this round, and DecodeStep has to deal with it; a sequence that only
        // crosses the block's end does not stop the loop.
        if (limit < 16) break;
    }
    pIn = p;
    oIn = o;
}

#endif

// One character of UTF-8 to UTF-16 where the output has room for it. False
// when the text ends in an incomplete sequence; *result is then the answer.
__attribute__((always_inline)) inline bool DecodeStep(const uint8_t*& p, const uint8_t* end, uint16_t*& o,
                                                      uint16_t* out, int32_t outUnits, int32_t* result) {
    uint32_t b = *p;
    if (b < 0x80) {
        *o++ = static_cast<uint16_t>(b);
        ++p;
        return true;
    }
    // Each short cut requires its whole sequence, so a cut one falls through to the length check
    // below, as do the five- and six-byte leads.
    if ((b & 0xF0) == 0xE0 && end - p >= 3) {
        uint32_t v = (uint32_t(p[0]) << 12) + (uint32_t(p[1]) << 6) + p[2] - kOffsets[3];
        *o++ = (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0xFFFD : static_cast<uint16_t>(v);
        p += 3;
        return true;
    }
    if ((b & 0xE0) == 0xC0 && end - p >= 2) {
        // At most 0x83F, or wrapped past zero when the second byte is below
        // 0x80.
        uint32_t v = (uint32_t(p[0]) << 6) + p[1] - kOffsets[2];
        *o++ = v > 0x10FFFF ? 0xFFFD : static_cast<uint16_t>(v);
        p += 2;
        return true;
    }
    if ((b & 0xF8) == 0xF0 && end - p >= 4) {
        uint32_t v = (uint32_t(p[0]) << 18) + (uint32_t(p[1]) << 12) + (uint32_t(p[2]) << 6) + p[3] - kOffsets[4];
        if (v >= 0x10000 && v <= 0x10FFFF) {
            v -= 0x10000;
            o[0] = static_cast<uint16_t>(0xD800 + (v >> 10));
            o[1] = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
            o += 2;
        } else {
            *o++ = (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0xFFFD : static_cast<uint16_t>(v);
        }
        p += 4;
        return true;
    }
    if (b < 0xC0) {  // stray continuation byte: its own value
        *o++ = static_cast<uint16_t>(b);
        ++p;
        return true;
    }
    int n = kLengths.len[b];
    if (end - p < n) {
        // Incomplete last sequence: the text ends here, and the terminator
        // is stored (there is room: units never outnumber bytes).
        int32_t idx = static_cast<int32_t>(o - out);
        // A text cut at its last character, such as 41 E2 82, gives the unit 0x41, a stored zero
        // and the result 2, so the count includes the zero.
        if (outUnits >= 2) {
            out[idx] = 0;
            *result = idx + 1;
        } else {
            out[0] = 0;
            *result = 0;
        }
        return false;
    }
    uint16_t second;
    if (DecodeSequence(p, n, o, &second) == 2) *++o = second;
    ++o;
    p += n;
    return true;
}

// UTF-8 to UTF-16 with at least as many units of room as bytes of input. No
// sequence gives more units than it has bytes, so every character fits and
// no room checks are needed.
int32_t DecodeWithRoom(const uint8_t* s, int32_t bytes, uint16_t* out, int32_t outUnits) {
    const uint8_t* p = s;
    const uint8_t* end = s + bytes;
    uint16_t* o = out;
    int32_t result;
    while (p < end) {
        if (!DecodeStep(p, end, o, out, outUnits, &result)) return result;
    }
    return static_cast<int32_t>(o - out);
}

#if defined(__x86_64__)
// The same with the block decoder, one character at a time between blocks.
__attribute__((target("ssse3"))) int32_t DecodeWithRoomSSSE3(const uint8_t* s, int32_t bytes, uint16_t* out,
                                                              int32_t outUnits) {
    const uint8_t* p = s;
    const uint8_t* end = s + bytes;
    uint16_t* o = out;
    int32_t result;
    // The block decoder may stop at a byte it cannot take, so one step by the plain rules follows
    // each call, which also guarantees progress when a call consumes nothing.
    while (end - p >= 18) {
        DecodeBlocksSSSE3(p, end, o);
        if (p < end && !DecodeStep(p, end, o, out, outUnits, &result)) return result;
    }
    while (p < end) {
        if (!DecodeStep(p, end, o, out, outUnits, &result)) return result;
    }
    return static_cast<int32_t>(o - out);
}

// Read before its initialiser has run, the flag is false and the plain decoder is used. The SSSE3
// function must not be called without this test, since it is compiled for those instructions
// whatever the rest of the program targets.
const bool kHaveSSSE3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

int32_t UTF8SequenceLength(uint8_t leadByte) { return kLengths.len[leadByte]; }

// Steps back count characters, landing on a byte that is not a continuation byte, or on begin.
// Null means begin came before the count was used up; a count of 0 gives pos back.
const char* UTF8BackChars(const char* pos, int32_t count, const char* begin) {
    for (int32_t step = 0; step < count; ++step) {
        if (pos <= begin) return nullptr;
        --pos;
        while (pos > begin && (static_cast<uint8_t>(*pos) & 0xC0) == 0x80) --pos;
    }
    return pos;
}

int32_t UTF8DecodeOne(const uint8_t* s, const uint8_t* end, uint16_t* unit, uint16_t* second) {
    *second = 0;
    if (s >= end) {
        *unit = 0;
        return 0;
    }
    int n = kLengths.len[*s];
    // 0 says that nothing was consumed: a cut sequence gives U+FFFD, and a caller that loops has
    // to stop on 0 or it stays on the same byte.
    if (end - s < n) {
        *unit = *s ? 0xFFFD : 0;
        return 0;
    }
    DecodeSequence(s, n, unit, second);
    return n;
}

int32_t UTF16EncodeOne(uint16_t unit, uint16_t next, char* out, const char* outEnd) {
    char buf[4];
    int consumed;
    int n = EncodeUnits(unit, next, buf, &consumed);
    // Nothing is written when the bytes do not fit. A result of 4 means a pair, so next has been
    // used as well.
    if (outEnd - out < n) return 0;
    std::memcpy(out, buf, n);
    return n;
}

int32_t UTF16ToUTF8N(const uint16_t* src, int32_t units, char* out, int32_t outSize) {
    if (!src || units <= 0) return 0;
    if (!out) {
        // Every unit counts by its own value, so a pair counts six bytes: an
        // over-estimate that writing never exceeds. Written for the
        // vectoriser.
        int64_t total = 0;
        for (int32_t i = 0; i < units; ++i) {
            uint16_t u = src[i];
            total += 1 + (u >= 0x80) + (u >= 0x800);
        }
        return static_cast<int32_t>(total);
    }
    int32_t o = 0;
    for (int32_t i = 0; i < units;) {
        uint16_t u = src[i];
        if (u < 0x80 && o < outSize) {
            out[o++] = static_cast<char>(u);
            ++i;
            continue;
        }
        uint16_t next = (i + 1 < units) ? src[i + 1] : 0;
        char buf[4];
        int consumed;
        int n = EncodeUnits(u, next, buf, &consumed);
        // The conversion is all or nothing: text that does not fit leaves an empty string and
        // returns 0. On success no terminator is added.
        if (outSize - o < n) {
            if (outSize > 0) out[0] = 0;
            return 0;
        }
        std::memcpy(out + o, buf, n);
        o += n;
        i += consumed;
    }
    return o;
}

int32_t UTF8ToUTF16N(const char* src, int32_t bytes, uint16_t* out, int32_t outUnits) {
    if (!src || bytes <= 0) return 0;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    if (!out) {
        // Counting answers 0 for a text with a cut last sequence, whereas writing can keep what
        // came before it.
        int32_t count = 0, pos = 0;
        while (pos < bytes) {
            int32_t run = AsciiRun(s + pos, bytes - pos);
            count += run;
            pos += run;
            if (pos >= bytes) break;
            int n = kLengths.len[s[pos]];
            if (bytes - pos < n) return 0;  // the walk would end past the input
            uint16_t u, second;
            count += DecodeSequence(s + pos, n, &u, &second);
            pos += n;
        }
        return count;
    }
    auto full = [&]() {
        if (outUnits > 0) out[0] = 0;
        return 0;
    };
    int32_t idx = 0, pos = 0;
    // With a unit of room for each byte nothing can overflow, so the decoders without room checks
    // take over.
    if (outUnits >= bytes) {
#if defined(__x86_64__)
        if (kHaveSSSE3) return DecodeWithRoomSSSE3(s, bytes, out, outUnits);
#endif
        return DecodeWithRoom(s, bytes, out, outUnits);
    }
    while (pos < bytes) {
        int32_t room = outUnits - idx;
        if (room > 0) {
            int32_t run = AsciiRun(s + pos, bytes - pos < room ? bytes - pos : room);
            WidenAscii(s + pos, run, out + idx);
            idx += run;
            pos += run;
            if (pos >= bytes) break;
        }
        int n = kLengths.len[s[pos]];
        if (bytes - pos < n) {
            // Incomplete last sequence: the text ends here. The terminator
            // is only stored when it fits.
            if (outUnits >= 2 && idx < outUnits) {
                out[idx] = 0;
                return idx + 1;
            }
            return full();
        }
        uint16_t u, second;
        int units = DecodeSequence(s + pos, n, &u, &second);
        // A pair is not split: with one unit of room left it fails the whole call.
        if (idx + units > outUnits) return full();
        out[idx++] = u;
        if (units == 2) out[idx++] = second;
        pos += n;
    }
    return idx;
}

int32_t DetectBOM(const uint8_t* b) {
    // The zero test guards short text: b[1] is read only after a nonzero b[0], and b[2] only after
    // EF BB. Without a known mark the answer is the system encoding.
    if (!b || b[0] == 0 || b[1] == 0) return kEncodingSystem;
    if (b[0] == 0xFE && b[1] == 0xFF) return kEncodingUTF16BE;
    if (b[0] == 0xFF && b[1] == 0xFE) return kEncodingUTF16LE;
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return kEncodingUTF8;
    return kEncodingSystem;
}

bool IsUTF16CodePage(int32_t codePage) { return codePage == 1200 || codePage == 1201; }

int32_t UTF16Length(const uint16_t* s) {
    int32_t n = 0;
    while (s[n]) ++n;
    return n;
}

uint16_t* UTF16Copy(uint16_t* dst, const uint16_t* src) {
    // The extra unit carries the terminator across. dst needs room for it, and the two must not
    // overlap, as memcpy requires.
    std::memcpy(dst, src, (static_cast<size_t>(UTF16Length(src)) + 1) * sizeof(uint16_t));
    return dst;
}

int32_t UTF16Compare(const uint16_t* a, const uint16_t* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}

int32_t UTF16NCompare(const uint16_t* a, const uint16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
        if (a[i] == 0) break;
    }
    return 0;
}

int32_t UTF16NICompare(const uint16_t* a, const uint16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int32_t x = corvex::unicodeToLower(a[i]), y = corvex::unicodeToLower(b[i]);
        if (x != y) return x - y;
        if (a[i] == 0) break;
    }
    return 0;
}

void UTF16ToUpperInPlace(uint16_t* s) {
    for (; *s; ++s) *s = corvex::unicodeToUpper(*s);
}

void UTF16ToLowerInPlace(uint16_t* s) {
    for (; *s; ++s) *s = corvex::unicodeToLower(*s);
}

bool IsASCII(const char* text) {
    if (!text) return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p >= 0x80) return false;
    return true;
}

namespace {

uint16_t* NewUnits(size_t n) {
    return static_cast<uint16_t*>(corvex::FixedMalloc::allocArray(n, sizeof(uint16_t), 0, true, corvex::FixedMalloc::kData));
}

// Unlike NewUnits this asks for zeroed memory: EmptyString and the UTF-8 copy in ConvertTextToUTF8
// get their terminator from that, while users of NewUnits store their own.
char* NewBytes(size_t n) {
    return static_cast<char*>(corvex::FixedMalloc::allocArray(n, 1, corvex::FixedMalloc::kZero, true, corvex::FixedMalloc::kData));
}

void FreeData(void* p) { corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kData); }

char* EmptyString() { return NewBytes(1); }

inline uint16_t Swap16(uint16_t u) { return static_cast<uint16_t>((u >> 8) | (u << 8)); }

// UTF-16 given as bytes (possibly unaligned, either order) to UTF-8. A first
// unit of zero gives an empty string.
char* UTF16BytesToUTF8(const char* bytes, bool bigEndian) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    if (b[0] == 0 && b[1] == 0) return EmptyString();
    // Only an aligned little-endian buffer is read as units where it stands; anything else is
    // first rebuilt byte by byte.
    if (!bigEndian && reinterpret_cast<uintptr_t>(bytes) % alignof(uint16_t) == 0)
        return UTF16ToUTF8(reinterpret_cast<const uint16_t*>(bytes), false);
    // An aligned copy in host order.
    size_t units = 0;
    while (b[2 * units] || b[2 * units + 1]) ++units;
    uint16_t* copy = NewUnits(units + 1);
    for (size_t i = 0; i < units; ++i)
        copy[i] = bigEndian ? static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1])
                            : static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    copy[units] = 0;
    char* result = UTF16ToUTF8(copy, false);
    FreeData(copy);
    return result;
}

}  // namespace

uint16_t* UTF8ToUTF16(const char* text) {
    size_t len = text ? std::strlen(text) : 0;
    // From here on lengths are int32_t, and len + 1 has to fit as well.
    if (len > static_cast<size_t>(INT32_MAX - 1)) corvex::GCHeap::abortObjectTooLarge();
    int32_t l = static_cast<int32_t>(len);
    uint16_t* out = NewUnits(len + 1);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    // The prefix of bytes below 0xC0 is copied as it is: ASCII runs
    // sixteen at a time, stray continuation bytes one by one.
    int32_t i = 0;
    while (i < l) {
        int32_t run = AsciiRun(s + i, l - i);
        WidenAscii(s + i, run, out + i);
        i += run;
        // Stopping at the first byte of 0xC0 or above leaves i at the start of a character, where
        // UTF8ToUTF16N can take over with room for every byte left.
        if (i >= l || s[i] >= 0xC0) break;
        out[i] = s[i];
        ++i;
    }
    int32_t count = i + UTF8ToUTF16N(text + i, l - i, out + i, l - i);
    // The buffer was sized by bytes, so multi-byte text leaves slack; from 129 spare units up it
    // moves to an exact block. 100 three-byte characters take 300 bytes and leave 200 units spare.
    if (l - count >= 129) {
        uint16_t* exact = NewUnits(static_cast<size_t>(count) + 1);
        std::memcpy(exact, out, static_cast<size_t>(count) * sizeof(uint16_t));
        FreeData(out);
        out = exact;
    }
    out[count] = 0;
    // Non-empty text that gave no units, such as a lone lead byte, answers null, which differs
    // from the empty string returned for null or empty text.
    if (l > 0 && count == 0) {
        FreeData(out);
        return nullptr;
    }
    return out;
}

char* UTF16ToUTF8(const uint16_t* text, bool bigEndian) {
    if (!text || text[0] == 0) return EmptyString();
    int32_t units = UTF16Length(text);
    uint16_t* swapped = nullptr;
    if (bigEndian) {
        swapped = NewUnits(static_cast<size_t>(units) + 1);
        for (int32_t i = 0; i <= units; ++i) swapped[i] = Swap16(text[i]);
        text = swapped;
    }
    // A surrogate pair counts six bytes here but takes four, so need may exceed what is written
    // and the terminator goes at written.
    int32_t need = UTF16ToUTF8N(text, units, nullptr, 0);
    char* out = NewBytes(static_cast<size_t>(need) + 1);
    int32_t written = UTF16ToUTF8N(text, units, out, need);
    if (swapped) FreeData(swapped);
    if (written == 0) {
        FreeData(out);
        return nullptr;
    }
    out[written] = 0;
    return out;
}

char* ConvertTextToUTF8(const char* text, int32_t kind, bool windowsLatin) {
    if (!text) return EmptyString();
    switch (kind) {
        case kEncodingUTF8: {
            size_t n = std::strlen(text);
            char* out = NewBytes(n + 1);
            std::memcpy(out, text, n);
            return out;
        }
        case kEncodingUTF16BE: return UTF16BytesToUTF8(text, true);
        case kEncodingUTF16LE: return UTF16BytesToUTF8(text, false);
        case kEncodingLatin:
        case kEncodingShiftJIS:
        case kEncodingPlatformUTF16:
        case kEncodingSystem:
            return *text ? PlatformEncodingToUTF8(text, kind, windowsLatin) : EmptyString();
        default: return EmptyString();
    }
}

char* NormalizeUTF8NFC(const char* text) { return PlatformNormalizeUTF8(text); }

uint16_t* UTF16DupSwap(const uint16_t* src, int32_t codePage) {
    int32_t units = src ? UTF16Length(src) : 0;
    uint16_t* out = NewUnits(static_cast<size_t>(units) + 1);
    for (int32_t i = 0; i < units; ++i) out[i] = codePage == 1201 ? Swap16(src[i]) : src[i];
    out[units] = 0;
    return out;
}

// Null stays null here, while SystemCodePageToUTF8Dup turns it into an empty string.
char* EscapeHighBytesDup(const char* text, int32_t swfVersion) {
    if (!text) return nullptr;
    if (IsASCII(text)) return StrDup(text);
    KestrelString scratch;
    scratch.AppendEscapedHighBytes(text, swfVersion);
    return StrDup(scratch.c_str());
}

char* SystemCodePageToUTF8Dup(const char* text, int32_t swfVersion, bool useCodepage) {
    if (!text) return EmptyString();
    // Conversion needs all three: a high byte, version 6 or later and useCodepage. Otherwise the
    // bytes are copied as they are, and a conversion that answers null gives an empty string.
    if (!IsASCII(text) && swfVersion >= 6 && useCodepage) {
        char* converted = PlatformEncodingToUTF8(text, kEncodingSystem, true);
        return converted ? converted : EmptyString();
    }
    return StrDup(text);
}
