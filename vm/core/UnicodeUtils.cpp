/*
 * Converts text between UTF-16 and UTF-8, and single code points to and from UTF-8. The two string
 * converters can run with a null destination to count the units needed, then again with a buffer
 * of that size. They report failure as -1, while the single code point functions return a byte
 * count, with 0 for failure. No function writes a terminator.
 */
#include "vm/core/UnicodeUtils.h"

namespace corvex {

namespace {

inline bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Returns the number of bytes, or -1 when a character does not fit. Characters are written whole
// or not at all, but those before the failing one stay in dst.
int32_t utf16ToUtf8(const uint16_t* src, int32_t len, char* dst, int32_t dstCapacity)
{
    int32_t out = 0;
    for (int32_t i = 0; i < len; i++) {
        uint32_t c = src[i];
        char buf[4];
        int32_t n;
        if (c < 0x80) {
            buf[0] = char(c);
            n = 1;
        } else if (c < 0x800) {
            buf[0] = char(0xC0 | (c >> 6));
            buf[1] = char(0x80 | (c & 0x3F));
            n = 2;
        } else {
            // The bound on i + 1 comes first, so a high surrogate at the very end is not paired
            // with a unit past the input. D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 =
            // 0x1F600, written as F0 9F 98 80.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
                const uint32_t cp = 0x10000 + (c - 0xD800) * 0x400 + (src[i + 1] - 0xDC00u);
                i++;
                buf[0] = char(0xF0 | (cp >> 18));
                buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
                buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
                buf[3] = char(0x80 | (cp & 0x3F));
                n = 4;
            } else {
                // A surrogate without its partner becomes U+FFFD, written as EF BF BD.
                if (c >= 0xD800 && c <= 0xDFFF)
                    c = 0xFFFD;
                buf[0] = char(0xE0 | (c >> 12));
                buf[1] = char(0x80 | ((c >> 6) & 0x3F));
                buf[2] = char(0x80 | (c & 0x3F));
                n = 3;
            }
        }
        if (dst) {
            if (out + n > dstCapacity)
                return -1;
            for (int32_t j = 0; j < n; j++)
                dst[out + j] = buf[j];
        }
        out += n;
    }
    return out;
}

// Each pass decodes one sequence into one or two units. A branch that finds its sequence malformed
// leaves nUnits at 0, which sends the byte to the shared fallback below.
int32_t utf8ToUtf16(const char* src, int32_t len, uint16_t* dst, int32_t dstCapacity, bool strict)
{
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    int32_t out = 0;
    int32_t i = 0;
    while (i < len) {
        const uint8_t b = s[i];
        const int32_t left = len - i;
        uint32_t units[2];
        int32_t nUnits = 0;
        int32_t consumed = 0;
        if (b < 0x80) {
            units[0] = b;
            nUnits = 1;
            consumed = 1;
        } else if (b >= 0xC0 && b <= 0xDF) {
            if (left >= 2 && isContinuation(s[i + 1])) {
                const uint32_t v = uint32_t(b & 0x1F) << 6 | (s[i + 1] & 0x3F);
                // Refuses overlong forms: C0 80 decodes to 0, which one byte could hold.
                if (v >= 0x80) {
                    units[0] = v;
                    nUnits = 1;
                    consumed = 2;
                }
            }
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (left >= 3 && isContinuation(s[i + 1]) && isContinuation(s[i + 2])) {
                const uint32_t v = uint32_t(b & 0x0F) << 12 | uint32_t(s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
                if (v >= 0x800) {
                    units[0] = v;
                    nUnits = 1;
                    consumed = 3;
                }
            }
        } else if (b >= 0xF0) {
            if (strict && (b >= 0xF8 || left < 4))
                return -1;
            // Leads of 0xF8 and above, and values past U+10FFFF, would otherwise
            // turn into some other, valid character.
            if (b < 0xF8 && left >= 4 && isContinuation(s[i + 1]) && isContinuation(s[i + 2]) &&
                isContinuation(s[i + 3])) {
                const uint32_t v = uint32_t(b & 0x07) << 18 | uint32_t(s[i + 1] & 0x3F) << 12 |
                                   uint32_t(s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F);
                if (v >= 0x10000 && v <= 0x10FFFF) {
                    // 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its
                    // lower ten, 0x200, give DE00.
                    units[0] = 0xD800 | (((v - 0x10000) >> 10) & 0x3FF);
                    units[1] = 0xDC00 | ((v - 0x10000) & 0x3FF);
                    nUnits = 2;
                    consumed = 4;
                }
            }
        }
        if (nUnits == 0) {
            if (strict)
                return -1;
            // When not strict, a bad byte becomes the unit of the same value and only that byte is
            // consumed, so decoding resumes at the next one. C0 80 thus yields the two units 00C0
            // and 0080.
            units[0] = b;
            nUnits = 1;
            consumed = 1;
        }
        if (dst) {
            if (out + nUnits > dstCapacity)
                return -1;
            for (int32_t j = 0; j < nUnits; j++)
                dst[out + j] = uint16_t(units[j]);
        }
        out += nUnits;
        i += consumed;
    }
    return out;
}

// Decodes the first character of src and returns how many bytes it took. On 0, which also answers
// empty input, codePoint is left unwritten.
int32_t utf8ToUcs4(const char* src, int32_t len, uint32_t* codePoint, bool allowLongForms)
{
    // Smallest value that needs a sequence of each length, indexed by byte count; a smaller result
    // is an overlong form.
    static const uint32_t kMinimum[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (len <= 0)
        return 0;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
    const uint8_t b = s[0];
    int32_t n;
    uint32_t v;
    if (b < 0x80) {
        *codePoint = b;
        return 1;
    } else if (b < 0xC0) {
        return 0;
    } else if (b < 0xE0) {
        n = 2;
        v = b & 0x1F;
    } else if (b < 0xF0) {
        n = 3;
        v = b & 0x0F;
    } else if (b < 0xF8) {
        n = 4;
        v = b & 0x07;
    } else if (b < 0xFC) {
        n = 5;
        v = b & 0x03;
    } else {
        n = 6;
        v = b & 0x01;
    }
    // Without long forms, sequences of four bytes and up are refused, so no result exceeds 0xFFFF.
    if (n >= 4 && !allowLongForms)
        return 0;
    if (n > len)
        return 0;
    for (int32_t i = 1; i < n; i++) {
        if (!isContinuation(s[i]))
            return 0;
        v = v << 6 | (s[i] & 0x3F);
    }
    if (v < kMinimum[n])
        return 0;
    *codePoint = v;
    return n;
}

// Takes no capacity, so dst must have room for up to six bytes. Values above 0x7FFFFFFF return 0
// with nothing written.
int32_t ucs4ToUtf8(uint32_t c, char* dst)
{
    int32_t n;
    uint8_t lead;
    if (c < 0x80) {
        dst[0] = char(c);
        return 1;
    } else if (c < 0x800) {
        n = 2;
        lead = 0xC0;
    } else if (c <= 0xFFFF) {
        n = 3;
        lead = 0xE0;
    } else if (c <= 0x1FFFFF) {
        n = 4;
        lead = 0xF0;
    } else if (c <= 0x3FFFFFF) {
        n = 5;
        lead = 0xF8;
    } else if (c <= 0x7FFFFFFF) {
        n = 6;
        lead = 0xFC;
    } else {
        return 0;
    }
    // Fills from the last byte back, six bits at a time, until c holds just the bits that belong
    // in the lead. For 0x20AC it writes AC, then 82, leaving 2, which makes the lead E2.
    for (int32_t i = n - 1; i > 0; i--) {
        dst[i] = char(0x80 | (c & 0x3F));
        c >>= 6;
    }
    dst[0] = char(lead | c);
    return n;
}

}  // namespace corvex
