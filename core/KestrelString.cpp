#include "core/KestrelString.h"

#include <bit>
#include <cctype>
#include <climits>
#include <cstring>
#include <type_traits>

#include "core/PlayerNumberText.h"
#include "core/TextEncoding.h"
#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "host/PlatformText.h"

namespace {

constexpr AsciiCaseTable MakeCaseTable(unsigned from, unsigned to) {
    AsciiCaseTable t{};
    for (unsigned c = from; c <= to; ++c) t.x[c] = 0x20;
    return t;
}

// Zero-filled: a single zero byte is all that is ever read.
char gSharedEmpty[8] = {};

char* AllocChars(size_t n, bool zero) {
    return static_cast<char*>(corvex::FixedMalloc::allocArray(n, 1, zero ? corvex::FixedMalloc::kZero : 0, true, corvex::FixedMalloc::kData));
}

inline uint8_t Lower(uint8_t c) { return AsciiLower(c); }
inline bool IsAsciiAlnum(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
inline char HexUpper(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

// Digits of v in the radix, most significant first; answers the count.
int UnsignedDigits(uint64_t v, unsigned radix, char* buf) {
    char tmp[64];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[v % radix];
        v /= radix;
    } while (v);
    for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    return n;
}

// Converts to the system code page for the movies that ask for it; the
// caller frees a non-null result. Null keeps the text as it is.
char* ToSystemCodePage(const char* text) { return PlatformConvertToSystemEncoding(text, true); }

}  // namespace

constinit const AsciiCaseTable kLowerCaseXor = MakeCaseTable(0x41, 0x5A);
constinit const AsciiCaseTable kUpperCaseXor = MakeCaseTable(0x61, 0x7A);

char* KestrelString::SharedEmpty() { return gSharedEmpty; }

void StrFree(void* p) { corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kData); }

KestrelString::KestrelString(const char* text) { Set(text, -1); }

KestrelString::KestrelString(const KestrelString& other) {
    if (&other == this || !other.buffer) return;
    Set(other.buffer, -1);
}

KestrelString KestrelString::KestrelStringReserve(int32_t cap) {
    KestrelString s;
    if (cap > 0) {
        s.buffer = AllocChars(static_cast<size_t>(cap), true);
        s.capacity = cap;
    }
    return s;
}

KestrelString KestrelString::KestrelStringSubstring(const KestrelString& source, int32_t first, int32_t last) {
    KestrelString s;
    int32_t len = source.length;
    if (last == -1) last = len - 1;
    if (!source.buffer || first < 0 || first >= len || last < first || last >= len) return s;
    size_t count = static_cast<size_t>(last - first + 1);
    char* tmp = AllocChars(count + 1, false);
    std::memcpy(tmp, source.buffer + first, count);
    tmp[count] = 0;
    s.Set(tmp, -1);
    StrFree(tmp);
    return s;
}

KestrelString KestrelString::KestrelStringFromHexBytes(const uint8_t* bytes, int32_t count) {
    KestrelString s;
    for (int32_t i = 0; i < count; ++i) {
        s.AppendChar("0123456789abcdef"[bytes[i] >> 4]);
        s.AppendChar("0123456789abcdef"[bytes[i] & 0xF]);
    }
    return s;
}

KestrelString& KestrelString::operator=(const KestrelString& other) {
    if (&other == this) return *this;
    if (!other.buffer)
        Clear();
    else
        Set(other.buffer, -1);
    return *this;
}

KestrelString& KestrelString::Assign(const char* text) {
    Set(text, -1);
    return *this;
}

void KestrelString::FreeBuffer() {
    if (buffer && buffer != gSharedEmpty) StrFree(buffer);
}

void KestrelString::Clear() {
    FreeBuffer();
    buffer = nullptr;
    length = 0;
    capacity = 0;
}

void KestrelString::Set(const char* chars, int32_t n) {
    size_t count = 0;
    if (chars && n != 0) count = n < 0 ? std::strlen(chars) : strnlen(chars, static_cast<size_t>(n));
    if (count == 0) {
        FreeBuffer();
        buffer = gSharedEmpty;
        length = 0;
        capacity = 1;
        return;
    }
    if (count > static_cast<size_t>(INT32_MAX - 1)) corvex::GCHeap::instance()->abortOutOfMemory();
    if (count >= static_cast<size_t>(capacity)) {
        // chars cannot lie in the old block here: text there is shorter
        // than the block.
        FreeBuffer();
        buffer = AllocChars(count + 1, true);
        capacity = static_cast<int32_t>(count + 1);
    }
    std::memmove(buffer, chars, count);
    buffer[count] = 0;
    length = static_cast<int32_t>(count);
}

void KestrelString::Truncate(uint32_t newLength) {
    if (newLength < static_cast<uint32_t>(length)) {
        buffer[newLength] = 0;
        length = static_cast<int32_t>(newLength);
    }
}

bool KestrelString::Equals(const KestrelString& other) const {
    if (&other == this) return true;
    if (buffer && other.buffer) return std::strcmp(buffer, other.buffer) == 0;
    return !buffer && !other.buffer;
}

bool KestrelString::EqualsCString(const char* text) const {
    if (text == buffer) return true;
    if (!text || !buffer) return false;
    return std::strcmp(buffer, text) == 0;
}

void KestrelString::ToLowerASCII() {
    for (int32_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(Lower(static_cast<uint8_t>(buffer[i])));
}

double KestrelString::CharCodeAt(int32_t index) const {
    if (index < 0 || index >= length) return std::bit_cast<double>(uint64_t{0x7FFFFFFFFFFFFFFF});
    return static_cast<double>(static_cast<int8_t>(buffer[index]));
}

// Makes room by the growth rule; e is the length before a one-byte append
// or the length after a longer one.
void KestrelString::GrowForAppend(int32_t e) {
    if (e + 1 < capacity) return;
    int64_t newCap = capacity <= 1023 ? int64_t{e} + 257 : int64_t{e} + 1 + capacity / 2;
    if (newCap > INT32_MAX) corvex::GCHeap::instance()->abortOutOfMemory();
    char* block = AllocChars(static_cast<size_t>(newCap), true);
    if (buffer) std::memcpy(block, buffer, static_cast<size_t>(length) + 1);
    FreeBuffer();
    buffer = block;
    capacity = static_cast<int32_t>(newCap);
}

int32_t KestrelString::AppendChar(int ch) {
    GrowForAppend(length);
    buffer[length++] = static_cast<char>(ch);
    buffer[length] = 0;
    return length;
}

void KestrelString::AppendCString(const char* text) {
    if (text) AppendCStringN(text, INT32_MAX);
}

int32_t KestrelString::AppendCStringN(const char* text, int32_t n) {
    if (!text || n < 0) return 0;
    size_t count = strnlen(text, static_cast<size_t>(n));
    if (count > static_cast<size_t>(INT32_MAX - 1 - length)) corvex::GCHeap::instance()->abortOutOfMemory();
    // The text may lie in this string's own block, which growing frees.
    ptrdiff_t inside = -1;
    if (buffer && text >= buffer && text < buffer + capacity) inside = text - buffer;
    GrowForAppend(length + static_cast<int32_t>(count));
    if (inside >= 0) text = buffer + inside;
    std::memmove(buffer + length, text, count);
    length += static_cast<int32_t>(count);
    buffer[length] = 0;
    return length;
}

void KestrelString::AppendThreeChars(const char* text) {
    // A shorter text ends at its terminator rather than reading past it.
    for (int i = 0; i < 3 && text && text[i]; ++i) AppendChar(text[i]);
}

void KestrelString::AppendInt(int64_t value, int32_t radix) {
    if (radix < 2 || radix > 36) return;
    char buf[66];
    int n = 0;
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0 && radix == 10) {
        buf[n++] = '-';
        magnitude = 0 - magnitude;
    }
    n += UnsignedDigits(magnitude, static_cast<unsigned>(radix), buf + n);
    buf[n] = 0;
    AppendCStringN(buf, n);
}

void KestrelString::AppendIntPadded(int32_t value, int32_t minWidth) {
    char buf[16];
    int n = 0;
    uint64_t magnitude = static_cast<uint64_t>(static_cast<int64_t>(value));
    if (value < 0) {
        buf[n++] = '-';
        magnitude = 0 - magnitude;
    }
    n += UnsignedDigits(magnitude, 10, buf + n);
    buf[n] = 0;
    for (int32_t pad = minWidth - n; pad > 0; --pad) AppendChar('0');
    AppendCStringN(buf, n);
}

void KestrelString::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void KestrelString::Format(const char* format, ...) {
    Clear();
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void KestrelString::AppendFormatV(const char* format, va_list args) {
    if (!format) return;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            AppendChar(*f);
            continue;
        }
        char code = *++f;
        if (!code) return;
        switch (code) {
            case '%': AppendChar('%'); break;
            case '2': AppendIntPadded(va_arg(args, int32_t), 2); break;
            case '3': AppendThreeChars(va_arg(args, const char*)); break;
            case 'b': AppendChar(va_arg(args, int32_t) ? 't' : 'f'); break;
            case 'c': AppendChar(va_arg(args, int32_t)); break;
            case 'd': AppendInt(va_arg(args, int32_t), 10); break;
            case 'f': {
                char* text = NumberToText(va_arg(args, double));
                if (text && *text) AppendCString(text);
                if (text) StrFree(text);
                break;
            }
            case 'p':
                AppendCStringN("0x", 2);
                AppendInt(static_cast<int64_t>(reinterpret_cast<uintptr_t>(va_arg(args, void*))), 16);
                break;
            case 's': AppendCString(va_arg(args, const char*)); break;
            case 'x': AppendInt(static_cast<int64_t>(va_arg(args, int32_t)), 16); break;
            default: break;  // unknown code: both bytes dropped, nothing consumed
        }
    }
}

void KestrelString::AppendPercentHex(uint8_t byte) {
    AppendChar('%');
    AppendChar(HexUpper(byte >> 4));
    AppendChar(HexUpper(byte));
}

void KestrelString::AppendURLEncoded(const char* text, int32_t swfVersion, bool spaceAsPlus, bool useCodepage) {
    if (!text) return;
    char* converted = (swfVersion >= 6 && useCodepage) ? ToSystemCodePage(text) : nullptr;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(converted ? converted : text); *p; ++p) {
        if (IsAsciiAlnum(*p)) {
            AppendChar(*p);
        } else if (*p == ' ' && spaceAsPlus) {
            AppendChar('+');
        } else {
            AppendPercentHex(*p);
        }
    }
    if (converted) StrFree(converted);
}

void KestrelString::AppendEscapedHighBytes(const char* text, int32_t swfVersion) {
    if (!text) return;
    char* converted = swfVersion >= 6 ? ToSystemCodePage(text) : nullptr;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(converted ? converted : text); *p; ++p) {
        if (*p < 0x80) {
            AppendChar(*p);
        } else {
            AppendPercentHex(*p);
        }
    }
    if (converted) StrFree(converted);
}

char* KestrelString::EscapeForURL(bool escapeAscii) const {
    if (length == 0 || !buffer) return nullptr;
    KestrelString scratch;
    auto escape = [&scratch](uint8_t c) { scratch.AppendPercentHex(c); };
    const uint8_t* s = reinterpret_cast<const uint8_t*>(buffer);
    for (int32_t i = 0; i < length;) {
        int32_t n = UTF8SequenceLength(s[i]);
        if (n == 1) {
            uint8_t c = s[i++];
            if (escapeAscii && !(IsAsciiAlnum(c) || c == '-' || c == '.'))
                escape(c);
            else
                scratch.AppendChar(c);
            continue;
        }
        // Every byte of a longer sequence; the terminator ends it early.
        for (int32_t k = 0; k < n && i < length && s[i]; ++k) escape(s[i++]);
    }
    char* out = AllocChars(static_cast<size_t>(scratch.length) + 1, true);
    std::memcpy(out, scratch.buffer, static_cast<size_t>(scratch.length) + 1);
    return out;
}

char* StrDup(const char* s) {
    if (!s) return nullptr;
    return StrNDup(s, std::strlen(s));
}

char* StrNDup(const void* bytes, size_t n) {
    if (!bytes) return nullptr;
    char* out = AllocChars(n + 1, true);
    std::memcpy(out, bytes, n);
    out[n] = 0;
    return out;
}

char* StrConcatDup(const char* a, const char* b) {
    if (!a || !b) return nullptr;
    size_t la = std::strlen(a), lb = std::strlen(b);
    char* out = AllocChars(la + lb + 1, true);
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, lb + 1);
    return out;
}

char* StrAllocEmpty(size_t n) { return AllocChars(n + 1, true); }

int StrICompare(const char* a, const char* b) {
    const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
    while (*x && Lower(*x) == Lower(*y)) {
        ++x;
        ++y;
    }
    return static_cast<int>(Lower(*x)) - static_cast<int>(Lower(*y));
}

int StrNICompare(const char* a, const char* b, size_t n) {
    const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i) {
        int d = static_cast<int>(Lower(x[i])) - static_cast<int>(Lower(y[i]));
        if (d != 0 || x[i] == 0) return d;
    }
    return 0;
}

bool StrIEqual(const char* a, const char* b) {
    if (!a || !b) return false;
    return StrICompare(a, b) == 0;
}

bool StrEqualCase(const char* a, const char* b, bool caseSensitive) {
    if (!a || !b) return false;
    return caseSensitive ? std::strcmp(a, b) == 0 : StrICompare(a, b) == 0;
}

namespace {

template <typename Unit, typename Map>
const Unit* PrefixMatch(const Unit* s, const char* prefix, Map map) {
    if (!s || !prefix) return nullptr;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(prefix);
    for (; *p; ++p, ++s) {
        uint32_t unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(*s));
        if (map(unit) != map(*p)) return nullptr;
    }
    return s;
}

const auto kSame = [](uint32_t c) { return c; };
const auto kToUpper = [](uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 0x20 : c; };

template <typename Unit>
int32_t ParseInt(const Unit* s, size_t n) {
    if (!s || n == 0) return 0;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '-') {
        negative = true;
        ++i;
    }
    uint32_t v = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + static_cast<uint32_t>(s[i] - '0');
    return static_cast<int32_t>(negative ? 0 - v : v);
}

}  // namespace

const char* StrPrefix(const char* s, const char* prefix) { return PrefixMatch(s, prefix, kSame); }

const char* StrIPrefix(const char* s, const char* prefix) { return PrefixMatch(s, prefix, kToUpper); }

const char* StrIPrefixSkipSpace(const char* s, const char* prefix) {
    if (!s || !prefix) return nullptr;
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    return StrIPrefix(s, prefix);
}

const uint16_t* UTF16PrefixCString(const uint16_t* s, const char* prefix) { return PrefixMatch(s, prefix, kSame); }

const uint16_t* UTF16IPrefixCString(const uint16_t* s, const char* prefix) {
    return PrefixMatch(s, prefix, kToUpper);
}

char* SkipLeadingSlashes(char* s) {
    if (!s || s[0] != '/') return s;
    return s[1] == '/' ? s + 2 : s + 1;
}

int32_t StrToInt(const char* s) { return ParseInt(s, SIZE_MAX); }

int32_t StrToIntN(const char* s, size_t n) { return ParseInt(s, n); }

int32_t UTF16ToInt(const uint16_t* s) { return ParseInt(s, SIZE_MAX); }

char* StrChr(const char* s, int c) {
    for (; *s; ++s)
        if (static_cast<int>(static_cast<signed char>(*s)) == c) return const_cast<char*>(s);
    return nullptr;
}

char* StrRChr(char* s, int c) {
    char* found = nullptr;
    for (; *s; ++s)
        if (static_cast<int>(static_cast<signed char>(*s)) == c) found = s;
    return found;
}

int32_t StrIndexOf(const char* s, int c) {
    const char* p = StrChr(s, c);
    return p ? static_cast<int32_t>(p - s) : -1;
}

namespace {

template <typename Eq>
const char* Search(const char* s, const char* needle, Eq eq) {
    if (!needle || !*needle) return s;
    for (; *s; ++s) {
        size_t i = 0;
        while (needle[i] && s[i] && eq(static_cast<uint8_t>(s[i]), static_cast<uint8_t>(needle[i]))) ++i;
        if (!needle[i]) return s;
    }
    return nullptr;
}

}  // namespace

char* StrStr(char* s, const char* needle) {
    return const_cast<char*>(Search(s, needle, [](uint8_t a, uint8_t b) { return a == b; }));
}

char* StrIStr(char* s, const char* needle) {
    return const_cast<char*>(Search(s, needle, [](uint8_t a, uint8_t b) { return Lower(a) == Lower(b); }));
}

int32_t StrFind(const char* s, const char* needle) {
    if (!needle || !*needle) return 0;
    const char* p = Search(s, needle, [](uint8_t a, uint8_t b) { return a == b; });
    return p ? static_cast<int32_t>(p - s) : -1;
}

char HexDigitChar(uint32_t v) { return HexUpper(v); }

int32_t HexDigitValue(uint32_t ch) {
    if (ch >= '0' && ch <= '9') return static_cast<int32_t>(ch - '0');
    if (ch >= 'A' && ch <= 'F') return static_cast<int32_t>(ch - 'A' + 10);
    if (ch >= 'a' && ch <= 'f') return static_cast<int32_t>(ch - 'a' + 10);
    return -1;
}

bool IsHexDigit(uint32_t ch) { return HexDigitValue(ch) >= 0; }

int32_t ParseHexPair(int hi, int lo, uint8_t* out) {
    int32_t h = HexDigitValue(static_cast<uint32_t>(hi));
    if (h < 0) return 0;
    int32_t l = HexDigitValue(static_cast<uint32_t>(lo));
    if (l < 0) return 1;
    *out = static_cast<uint8_t>(h * 16 + l);
    return 2;
}

char* NumberToText(double v) { return StrDup(PlayerNumberText(v).c_str()); }
