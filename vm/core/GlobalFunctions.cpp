/*
 * Implements the script-level functions that code and decode URI text, escape and unescape
 * strings, and parse or test numbers. Each string function picks a template loop for the string's
 * 8-bit or 16-bit units; encoders write ASCII through a small buffer into a string builder, and
 * decoders write 16-bit units into scratch room as long as the input. The URI loops report
 * ill-formed text by failing, which becomes a null string and only in the outermost functions a
 * URIError. escape and unescape accept every input.
 */
#include "vm/core/GlobalFunctions.h"

#include <cstdint>
#include <cstring>

#include "gc/GC.h"
#include "core/MathUtils.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/UnicodeUtils.h"

namespace corvex {

namespace {

// Sets of ASCII characters, bit c % 32 of word c / 32.
typedef uint32_t CharSet[4];

constexpr bool isAlnum(uint32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Builds one 32-bit word of a set at compile time. For example '-' is 45, so it sets bit 13 of
// word 1, which covers the characters 32 to 63.
constexpr uint32_t setWord(int32_t word, bool alnum, const char* extra)
{
    uint32_t w = 0;
    for (uint32_t c = uint32_t(word) * 32; c < uint32_t(word + 1) * 32; c++) {
        bool in = alnum && isAlnum(c);
        for (const char* p = extra; *p; p++)
            in = in || uint32_t(*p) == c;
        if (in)
            w |= 1u << (c % 32);
    }
    return w;
}

#define KESTREL_CHAR_SET(alnum, extra) \
    {setWord(0, alnum, extra), setWord(1, alnum, extra), setWord(2, alnum, extra), setWord(3, alnum, extra)}

// The enumerators index the rows of kCharSets, so both must keep the same order.
enum { kUnescapedInComponent, kReserved, kEscapeSafe };
constexpr CharSet kCharSets[3] = {
    KESTREL_CHAR_SET(true, "-_.!~*'()"),
    KESTREL_CHAR_SET(false, "#$&+,/:;=?@"),
    KESTREL_CHAR_SET(true, "*+-./@_"),
};
#undef KESTREL_CHAR_SET

// The range test comes first because a set has just four words; a unit of 128 or more is in no
// set. For '/' (47) the test reads bit 15 of word 1.
inline bool inSet(int32_t set, uint32_t c) { return c < 128 && (kCharSets[set][c >> 5] >> (c & 31)) & 1; }

// The bit of the behaviour fixes that lets decodeURI accept four-byte UTF-8 forms.
constexpr uint32_t kFourByteUTF8Flag = 0x8000;

// What parseFloat answers for text that holds no number.
constexpr uint64_t kNaNBits = 0x7FFFFFFFE0000000ull;

const char kHexDigits[] = "0123456789ABCDEF";

inline int32_t hexValue(uint32_t c)
{
    if (c >= '0' && c <= '9')
        return int32_t(c - '0');
    if (c >= 'A' && c <= 'F')
        return int32_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return int32_t(c - 'a' + 10);
    return -1;
}

// The value of count hexadecimal digits at s[i], or -1.
template <class T>
int32_t hexDigitsAt(const T* s, int32_t len, int32_t i, int32_t count)
{
    // All the digits must lie inside the text, so a cut-off escape such as "%4" at the end gives
    // -1 without reading past it.
    if (i + count > len)
        return -1;
    int32_t v = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t d = hexValue(s[i + k]);
        if (d < 0)
            return -1;
        // For "41" this goes from 4 to 4 << 4 | 1 = 0x41. The callers ask for at most four digits,
        // so a value never turns negative and cannot be taken for -1.
        v = v << 4 | d;
    }
    return v;
}

// The byte of the escape "%XY" at s[i], or -1.
template <class T>
int32_t escapedByteAt(const T* s, int32_t len, int32_t i)
{
    // The index is tested before s[i] is read, so a caller may pass a position at or past the end.
    return i < len && s[i] == '%' ? hexDigitsAt(s, len, i + 1, 2) : -1;
}

// Calls f with a pointer to the units in their stored width. f is a generic callable and must
// return the same type for both widths.
template <class F>
auto withUnits(const String* s, F f)
{
    return s->is8Bit() ? f(s->chars8()) : f(s->chars16());
}

// ASCII output gathered in small steps into a string builder.
class AsciiSink {
public:
    explicit AsciiSink(GC* gc) : m_builder(gc) {}
    void put(char c)
    {
        // Flushing before the write keeps m_used within the buffer. What is still buffered reaches
        // the builder only through finish, so that has to be the last call.
        if (m_used == sizeof m_buffer)
            flush();
        m_buffer[m_used++] = c;
    }
    void putHex(uint32_t value, int32_t digits)
    {
        // Goes from the highest digit to the lowest, so 0xE9 with two digits gives "E9", and a
        // small value gets leading zeros.
        for (int32_t k = digits - 1; k >= 0; k--)
            put(kHexDigits[(value >> (4 * k)) & 0xF]);
    }
    String* finish(AvmCore* core)
    {
        flush();
        return m_builder.toString(core);
    }

private:
    void flush()
    {
        m_builder.append(m_buffer, m_used);
        m_used = 0;
    }
    StringBuilder m_builder;
    char m_buffer[256];
    size_t m_used = 0;
};

template <class T>
bool encodeUnits(const T* s, int32_t len, bool component, AsciiSink& out)
{
    for (int32_t i = 0; i < len; i++) {
        uint32_t c = s[i];
        // Reserved characters such as '/' stay as they are for a whole URI, but become escapes
        // such as "%2F" in a component.
        if (inSet(kUnescapedInComponent, c) || (!component && inSet(kReserved, c))) {
            out.put(char(c));
            continue;
        }
        // A low surrogate met here has no high one before it, since a valid pair is consumed
        // together below. Such text has no UTF-8 form, so coding fails.
        if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= len || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            // For the pair D83D DE00 this is 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600, which is
            // written as "%F0%9F%98%80".
            c = (c - 0xD800) * 0x400 + (uint32_t(s[i + 1]) - 0xDC00) + 0x10000;
            i++;
        }
        char bytes[6];
        const int32_t n = ucs4ToUtf8(c, bytes);
        for (int32_t k = 0; k < n; k++) {
            out.put('%');
            out.putHex(uint8_t(bytes[k]), 2);
        }
    }
    return true;
}

// Decodes into out (room for len units); the unit count, or -1 for a text that is
// not a well-formed URI.
template <class T>
int32_t decodeUnits(const T* s, int32_t len, bool component, bool fourByteForms, wchar16* out)
{
    // n never passes the number of units read: an escape takes at least three units and gives one,
    // a four-byte form takes twelve and gives two, and a kept escape is copied one to one. Room
    // for len units is therefore enough.
    int32_t n = 0;
    for (int32_t i = 0; i < len; i++) {
        if (s[i] != '%') {
            out[n++] = wchar16(s[i]);
            continue;
        }
        const int32_t start = i;
        const int32_t lead = escapedByteAt(s, len, i);
        if (lead < 0)
            return -1;
        // Leaves i on the second hex digit, and the loop's own step moves past it.
        i += 2;
        if (lead < 0x80) {
            // In a whole URI an escaped reserved character keeps its escape, so "%2F" stays "%2F"
            // with its digits in their original case, while a component gives "/".
            if (component || !inSet(kReserved, uint32_t(lead))) {
                out[n++] = wchar16(lead);
            } else {
                for (int32_t k = start; k <= i; k++)
                    out[n++] = wchar16(s[k]);
            }
            continue;
        }
        // 0x80 to 0xBF can only continue a sequence, and 0xF8 and above would start one longer
        // than four bytes.
        if ((lead & 0xC0) == 0x80 || lead >= 0xF8)
            return -1;
        const int32_t count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // Each further byte takes three units, and i is on the last digit of the first. For
        // "%E2%82%AC" that is 2 + 3 * 2 = 8, just inside the length of 9.
        if (i + 3 * (count - 1) >= len)
            return -1;
        char bytes[4] = {char(lead)};
        for (int32_t k = 1; k < count; k++) {
            const int32_t b = escapedByteAt(s, len, i + 1);
            if (b < 0 || (b & 0xC0) != 0x80)
                return -1;
            bytes[k] = char(b);
            i += 3;
        }
        uint32_t cp;
        // The conversion must use up exactly the bytes that the lead byte announced; any other
        // answer makes the text ill-formed.
        if (utf8ToUcs4(bytes, count, &cp, fourByteForms) != count)
            return -1;
        if (cp <= 0xFFFF) {
            out[n++] = wchar16(cp);
        } else if (cp <= 0x10FFFF) {
            // Splits 0x1F600 into D83D and DE00. The low half needs no subtraction, because
            // 0x10000 has no bits among the lowest ten.
            out[n++] = wchar16(0xD800 + ((cp - 0x10000) >> 10));
            out[n++] = wchar16(0xDC00 + (cp & 0x3FF));
        } else {
            return -1;
        }
    }
    return n;
}

template <class T>
void escapeUnits(const T* s, int32_t len, AsciiSink& out)
{
    for (int32_t i = 0; i < len; i++) {
        // Works on single units, so each half of a surrogate pair gets its own "%u" escape and no
        // input can fail. 0xE9 gives "%E9" and 0x20AC gives "%u20AC".
        const uint32_t c = s[i];
        if (inSet(kEscapeSafe, c)) {
            out.put(char(c));
        } else if (c > 0xFF) {
            out.put('%');
            out.put('u');
            out.putHex(c, 4);
        } else {
            out.put('%');
            out.putHex(c, 2);
        }
    }
}

template <class T>
int32_t unescapeUnits(const T* s, int32_t len, wchar16* out)
{
    int32_t n = 0;
    for (int32_t i = 0; i < len; i++) {
        if (s[i] != '%') {
            out[n++] = wchar16(s[i]);
            continue;
        }
        // The long form needs six units from i on: in "%u20AC" with length 6, i = 0 is below 1 and
        // passes. With fewer units left the short form is tried, and it fails on the 'u'.
        const bool wide = i < len - 5 && s[i + 1] == 'u';
        const int32_t first = wide ? i + 2 : i + 1;
        const int32_t digits = wide ? 4 : 2;
        const int32_t v = hexDigitsAt(s, len, first, digits);
        // A malformed escape is no error: the '%' is kept, and the units after it are read again
        // as ordinary text.
        if (v < 0) {
            out[n++] = '%';
        } else {
            out[n++] = wchar16(v);
            i = first + digits - 1;
        }
    }
    return n;
}

// Runs fill (units, room) over a scratch buffer of len units and makes a string of
// the units it wrote; null when fill answers -1.
template <class F>
String* withScratchUnits(AvmCore* core, int32_t len, F fill)
{
    // Up to 512 units stay in the local array; 513 or more take room on the collector's side
    // stack.
    constexpr int32_t kLocalUnits = 512;
    wchar16 local[kLocalUnits];
    wchar16* units = local;
    GC* gc = core->getGC();
    GC::AllocaMark mark{};
    const bool big = len > kLocalUnits;
    if (big)
        units = static_cast<wchar16*>(GC::allocaPush(gc, size_t(len) * sizeof(wchar16), mark));
    const int32_t n = fill(units);
    // The string is made before the side stack is popped, since units may point into that room.
    String* result = n < 0 ? nullptr : core->newStringUTF16(units, n);
    if (big)
        GC::allocaPopTo(gc, mark.top);
    return result;
}

inline String* orNullText(AvmCore* core, String* s) { return s ? s : core->constantString(AvmCore::kNullString); }

// The coded text, or URIError 1052 naming the function when there is none.
String* orURIError(Toplevel* toplevel, String* result, const char* function)
{
    // The coding functions answer null instead of throwing, so their text builders and scratch
    // room are already gone here. That matters because a script exception jumps out without
    // running destructors.
    if (!result)
        toplevel->throwErrorOfClass(Toplevel::kURIErrorClass, GlobalFunctions::kInvalidURIError,
                                    toplevel->core()->newStringLatin1(function));
    return result;
}

}  // namespace

String* GlobalFunctions::decodeURI(Toplevel* toplevel, String* uri)
{
    return orURIError(toplevel, decode(toplevel->core(), uri, false), "decodeURI");
}

String* GlobalFunctions::decodeURIComponent(Toplevel* toplevel, String* uri)
{
    return orURIError(toplevel, decode(toplevel->core(), uri, true), "decodeURIComponent");
}

String* GlobalFunctions::encodeURI(Toplevel* toplevel, String* uri)
{
    return orURIError(toplevel, encode(toplevel->core(), uri, false), "encodeURI");
}

String* GlobalFunctions::encodeURIComponent(Toplevel* toplevel, String* uri)
{
    return orURIError(toplevel, encode(toplevel->core(), uri, true), "encodeURIComponent");
}

String* GlobalFunctions::escape(Toplevel* toplevel, String* s) { return escape(toplevel->core(), s); }

String* GlobalFunctions::unescape(Toplevel* toplevel, String* s) { return unescape(toplevel->core(), s); }

bool GlobalFunctions::isXMLName(Toplevel* toplevel, Atom value) { return toplevel->core()->isXMLName(value); }

bool GlobalFunctions::isNaN(double d) { return MathUtils::isNaN(d); }

// isInfinite is compared with zero, as its answer is a number and not a plain yes or no.
bool GlobalFunctions::isFinite(double d) { return MathUtils::isInfinite(d) == 0 && !MathUtils::isNaN(d); }

double GlobalFunctions::parseInt(String* s, int32_t radix)
{
    // A null string is parsed as the four letters "null", whereas parseFloat goes straight to NaN
    // for it.
    if (!s)
        return MathUtils::parseIntDigits("null", 4, radix, false);
    return MathUtils::parseIntDigits(s, radix, false);
}

double GlobalFunctions::parseFloat(String* s)
{
    double d;
    if (s && MathUtils::convertStringToDouble(s, &d, false))
        return d;
    // Copies the bit pattern itself, so the result is this exact NaN and does not depend on what a
    // failed conversion left in d.
    std::memcpy(&d, &kNaNBits, sizeof d);
    return d;
}

String* GlobalFunctions::encode(AvmCore* core, String* s, bool component)
{
    s = orNullText(core, s);
    AsciiSink out(core->getGC());
    const bool ok = withUnits(s, [&](auto units) { return encodeUnits(units, s->length(), component, out); });
    // After a failure the text gathered so far is dropped with the sink.
    return ok ? out.finish(core) : nullptr;
}

String* GlobalFunctions::decode(AvmCore* core, String* s, bool component)
{
    s = orNullText(core, s);
    // Read on each call, so the answer for four-byte forms follows the behaviour settings that are
    // current at that moment.
    const bool fourByteForms = core->currentBugCompatibility()->isSet(kFourByteUTF8Flag);
    return withScratchUnits(core, s->length(), [&](wchar16* out) {
        return withUnits(s, [&](auto units) { return decodeUnits(units, s->length(), component, fourByteForms, out); });
    });
}

String* GlobalFunctions::escape(AvmCore* core, String* s)
{
    s = orNullText(core, s);
    AsciiSink out(core->getGC());
    withUnits(s, [&](auto units) { escapeUnits(units, s->length(), out); });
    return out.finish(core);
}

String* GlobalFunctions::unescape(AvmCore* core, String* s)
{
    s = orNullText(core, s);
    return withScratchUnits(core, s->length(), [&](wchar16* out) {
        return withUnits(s, [&](auto units) { return unescapeUnits(units, s->length(), out); });
    });
}

}  // namespace corvex
