/*
 * Converts text between UTF-8, UTF-16 and legacy code pages, with UTF-8 as the usual halfway form:
 * a source is brought to UTF-8 first and from there to its target. iconv handles the code pages,
 * ICU handles UTF-16 and normalization, and Windows Latin mostly goes through a table. Converted C
 * strings and unit arrays are fresh zero-terminated blocks from FixedMalloc's kData partition,
 * which the receiver owns. Most public conversions turn failure into an empty string, so a caller
 * cannot tell it from empty input; PlatformConvertToSystemEncodingExact gives null instead. The
 * system code page is read from the environment on each call.
 */
#include "host/PlatformText.h"

#include <iconv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gc/FixedMalloc.h"
#include "host/LatinTables.h"
#include "host/TextPrefix.h"

namespace {

// Blocks come zero-filled, and callers count on it: CopyOf writes n bytes into n + 1 and leaves
// the terminator to the allocation. Release them with freeInPartition and kData, as the code below
// does.
char* NewData(size_t bytes) {
    return static_cast<char*>(corvex::FixedMalloc::allocArray(bytes, 1, corvex::FixedMalloc::kZero, true, corvex::FixedMalloc::kData));
}

char* EmptyString() { return NewData(1); }

char* CopyOf(const char* bytes, size_t n) {
    char* out = NewData(n + 1);
    std::memcpy(out, bytes, n);
    return out;
}

// Converts n bytes; with lossy, input the target cannot take becomes '?'
// (one UTF-8 character at a time). Null when the conversion fails.
char* Convert(const char* from, const char* to, const char* in, size_t n, bool lossy) {
    // iconv_open takes the target first, the reverse of this function's own parameter order.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    // The size is a first guess that grows on E2BIG. Progress is kept as the offset used, not as a
    // pointer, because a resize may move the buffer.
    std::vector<char> out(n * 2 + 16);
    char* src = const_cast<char*>(in);
    size_t srcLeft = n;
    size_t used = 0;
    bool failed = false;
    while (srcLeft > 0) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            // iconv has already moved src and srcLeft past what it converted, so the next round
            // resumes there with more room.
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ && lossy) {
            // Skip the character the code page lacks.
            size_t skip = 1;
            while (skip < srcLeft && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
            src += skip;
            srcLeft -= skip;
            if (out.size() - used < 1) out.resize(out.size() * 2);
            out[used++] = '?';
        } else {
            // Also reached in lossy mode when the input ends inside a character: iconv reports
            // EINVAL for that, not EILSEQ, and the whole conversion fails.
            failed = true;
            break;
        }
    }
    if (!failed) {
        // Flush any shift state.
        for (;;) {
            // Stateful encodings such as ISO-2022-JP and HZ may end in a double-byte mode; this
            // call writes the sequence that returns to the initial state. It may need more room
            // too, hence the loop.
            char* dst = out.data() + used;
            size_t dstLeft = out.size() - used;
            if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1)) {
                used = out.size() - dstLeft;
                break;
            }
            if (errno != E2BIG) {
                failed = true;
                break;
            }
            out.resize(out.size() * 2);
        }
    }
    iconv_close(cd);
    if (failed) return nullptr;
    return CopyOf(out.data(), used);
}

constexpr const char* kWindowsLatinName = "CP1252";
constexpr const char* kMacRomanName = "MACINTOSH";

}  // namespace

const char* PlatformSystemCodePageName(bool windowsLatin) {
    const char* lang = nullptr;
    // The first variable that is not empty wins, and its code set is ignored: "ja_JP.UTF-8" still
    // gives CP932.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        lang = std::getenv(var);
        if (lang && *lang) break;
    }
    if (lang) {
        if (HasPrefix(lang, "ja")) return "CP932";
        // Must precede the plain "zh" test, which would match these names and give CP936.
        if (HasPrefix(lang, "zh_TW") || HasPrefix(lang, "zh_HK")) return "CP950";
        if (HasPrefix(lang, "zh")) return "CP936";
        if (HasPrefix(lang, "ko")) return "CP949";
    }
    return windowsLatin ? kWindowsLatinName : kMacRomanName;
}

bool PlatformSystemCodePageIsDoubleByte() {
    // The flag does not matter here, since both Latin names count as single-byte.
    const char* name = PlatformSystemCodePageName(false);
    return std::strcmp(name, kWindowsLatinName) != 0 && std::strcmp(name, kMacRomanName) != 0;
}

bool PlatformSystemCodePageIsLeadByte(uint8_t byte) {
    const char* name = PlatformSystemCodePageName(false);
    // The gap from 0xA0 to 0xDF holds the single-byte half-width katakana, so 0xB1 is no lead byte
    // here, though it is one in the pages below.
    if (!std::strcmp(name, "CP932")) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    if (!std::strcmp(name, "CP950")) return byte >= 0xA1 && byte <= 0xF9;
    if (!std::strcmp(name, "CP949") || !std::strcmp(name, "CP936")) return byte >= 0xA1 && byte <= 0xFE;
    return false;
}

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kHostUTF16 = "UTF-16LE";
#else
constexpr const char* kHostUTF16 = "UTF-16BE";
#endif

bool IsLatinFamily(const char* codePage) {
    return !std::strcmp(codePage, kWindowsLatinName) || !std::strcmp(codePage, kMacRomanName);
}

// Kind 6 in the Latin family is kind 3.
int32_t EffectiveKind(int32_t kind, bool windowsLatin) {
    // Sends a Latin system page down the same path as the Latin kind, so Windows Latin uses the
    // table there as well. The kCodePageSystem cases in the switches are thus left with the East
    // Asian pages.
    return kind == kCodePageSystem && IsLatinFamily(PlatformSystemCodePageName(windowsLatin)) ? kCodePageLatin : kind;
}

uint16_t* NewUnits(size_t units) {
    return static_cast<uint16_t*>(corvex::FixedMalloc::allocArray(units, sizeof(uint16_t), corvex::FixedMalloc::kZero, true,
                                                          corvex::FixedMalloc::kData));
}

size_t UnitCount(const uint16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Windows Latin bytes as UTF-8 by the table.
char* WindowsLatinToUTF8(const char* text) {
    size_t n = std::strlen(text);
    std::vector<char> out;
    out.reserve(3 * n + 1);
    for (const unsigned char* b = reinterpret_cast<const unsigned char*>(text); *b; ++b) {
        if (*b < 0x80) {
            out.push_back(char(*b));
        } else if (*b < 0xA0) {
            // 0x80 to 0x9F is where Windows Latin departs from ISO 8859-1, so these bytes need the
            // table.
            const WindowsLatinEntry& e = WindowsLatinHigh(*b - 0x80);
            out.insert(out.end(), e.bytes, e.bytes + e.length);
        } else {
            // From 0xA0 up the byte equals its Unicode code point and takes two UTF-8 bytes: 0xE9
            // gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
            out.push_back(char(0xC0 | (*b >> 6)));
            out.push_back(char(0x80 | (*b & 0x3F)));
        }
    }
    return CopyOf(out.data(), out.size());
}

// The bytes a UTF-8 lead byte announces.
size_t SequenceLength(unsigned char lead) {
    // Called for leads from 0xC4 up. The old five- and six-byte forms are counted as well, so that
    // such a sequence is replaced by one '?' as a whole.
    if (lead >= 0xFC) return 6;
    if (lead >= 0xF8) return 5;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// UTF-8 as Windows Latin by the table. A sequence cut short by the end of the text consumes
// only what is there.
char* UTF8ToWindowsLatin(const char* utf8) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    std::vector<char> out;
    out.reserve(std::strlen(utf8) + 1);
    while (*p) {
        const unsigned char lead = *p;
        if (lead < 0xC1) {
            // Besides ASCII, this copies continuation bytes that have no lead before them
            // unchanged.
            out.push_back(char(lead));
            ++p;
        } else if (lead <= 0xC3) {
            if (!p[1]) {
                out.push_back('?');
                ++p;
                continue;
            }
            // The cast keeps the low eight bits: C3 A9 gives 0x30C0 | 0x29 = 0x30E9, hence 0xE9.
            out.push_back(char(uint8_t(lead << 6 | (p[1] & 0x3F))));
            p += 2;
        } else {
            int match = -1;
            for (int i = 0; i < kWindowsLatinHighCount && match < 0; ++i) {
                const WindowsLatinEntry& e = WindowsLatinHigh(i);
                // strncmp stops at the text's end: a sequence cut short by it matches nothing.
                if (e.bytes[0] == lead &&
                    std::strncmp(reinterpret_cast<const char*>(e.bytes), reinterpret_cast<const char*>(p), e.length) == 0)
                    match = i;
            }
            size_t take = match >= 0 ? WindowsLatinHigh(match).length : SequenceLength(lead);
            // The table index is the offset from 0x80, so a match at index 5 gives byte 0x85. An
            // unmatched sequence gives one '?'.
            out.push_back(match >= 0 ? char(0x80 + match) : '?');
            while (take-- && *p) ++p;
        }
    }
    return CopyOf(out.data(), out.size());
}

// UTF-16 (n units) as UTF-8 through ICU. A surrogate without its partner becomes U+FFFD, as
// in the core's own conversion, rather than costing the whole text.
char* UnitsToUTF8(const uint16_t* text, size_t n) {
    // A unit takes at most three UTF-8 bytes, so this bound keeps the byte count and its
    // terminator within int32_t.
    if (n > INT32_MAX / 4) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = 0;
    const UChar* units = reinterpret_cast<const UChar*>(text);
    // The first pass has no buffer and just measures, which ICU reports as an overflow. That
    // status must be reset, because ICU functions do nothing when entered with a failure status
    // and the second pass would write no text.
    u_strToUTF8WithSub(nullptr, 0, &bytes, units, int32_t(n), 0xFFFD, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    if (U_FAILURE(status)) return nullptr;
    char* out = NewData(size_t(bytes) + 1);
    u_strToUTF8WithSub(out, bytes + 1, nullptr, units, int32_t(n), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) {
        corvex::FixedMalloc::freeInPartition(out, corvex::FixedMalloc::kData);
        return nullptr;
    }
    return out;
}

// UTF-8 as zero-terminated UTF-16; null when it is not well formed.
uint16_t* UTF8ToUnits(const char* utf8, int32_t* length) {
    size_t len = std::strlen(utf8);
    if (len > INT32_MAX / 2) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // Measures first, as in UnitsToUTF8, but without substitution: one ill-formed sequence fails
    // the whole text.
    u_strFromUTF8(nullptr, 0, &units, utf8, int32_t(len), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    if (U_FAILURE(status)) return nullptr;
    uint16_t* out = NewUnits(size_t(units) + 1);
    u_strFromUTF8(reinterpret_cast<UChar*>(out), units + 1, nullptr, utf8, int32_t(len), &status);
    if (U_FAILURE(status)) {
        corvex::FixedMalloc::freeInPartition(out, corvex::FixedMalloc::kData);
        return nullptr;
    }
    if (length) *length = units;
    return out;
}

// The units of zero-terminated UTF-16 text: host order, or the order its byte-order mark
// gives (the mark itself is no character of the text).
std::vector<uint16_t> UTF16TextUnits(const char* text) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    // Counts byte pairs up to one that is zero in both halves, so the text must end in two zero
    // bytes. Reading bytes spares it any alignment. FE FF 00 41 00 00 counts two pairs, drops the
    // mark and yields the single unit 0x0041.
    size_t count = 0;
    while (b[2 * count] || b[2 * count + 1]) ++count;
    const bool bigMark = count && b[0] == 0xFE && b[1] == 0xFF;
    const bool littleMark = count && b[0] == 0xFF && b[1] == 0xFE;
    const bool big = bigMark || (!littleMark && std::strcmp(kHostUTF16, "UTF-16BE") == 0);
    std::vector<uint16_t> units;
    units.reserve(count);
    for (size_t i = bigMark || littleMark ? 1 : 0; i < count; ++i)
        units.push_back(big ? uint16_t(b[2 * i] << 8 | b[2 * i + 1]) : uint16_t(b[2 * i + 1] << 8 | b[2 * i]));
    return units;
}

// Text of a kind as UTF-8, Latin read as Windows Latin or Mac Roman by the flag; null when it fails.
char* KindToUTF8(const char* text, int32_t kind, bool windowsLatin) {
    switch (EffectiveKind(kind, windowsLatin)) {
        case kCodePageLatin:
            return windowsLatin ? WindowsLatinToUTF8(text)
                                  : Convert(kMacRomanName, "UTF-8", text, std::strlen(text), false);
        case kCodePageShiftJIS:
            return Convert("CP932", "UTF-8", text, std::strlen(text), false);
        case kCodePageUTF16: {
            const std::vector<uint16_t> units = UTF16TextUnits(text);
            // Text that holds nothing but a byte-order mark leaves no units and counts as a
            // failure.
            return units.empty() ? nullptr : UnitsToUTF8(units.data(), units.size());
        }
        case kCodePageSystem:
            return Convert(PlatformSystemCodePageName(windowsLatin), "UTF-8", text, std::strlen(text), false);
        default:
            return nullptr;
    }
}

char* OrEmpty(char* result) { return result ? result : EmptyString(); }

}  // namespace

char* PlatformEncodingToUTF8(const char* text, int32_t kind, bool windowsLatin) {
    if (!text || !*text) return EmptyString();
    return OrEmpty(KindToUTF8(text, kind, windowsLatin));
}

uint16_t* PlatformCodePageToUTF16(const char* text, int32_t* length, int32_t kind, bool windowsLatin) {
    // Set before anything can fail, so the early returns below leave a length that agrees with
    // their empty text.
    if (length) *length = 0;
    if (!text || !*text) return NewUnits(1);
    // UTF-16 skips the detour through UTF-8, so a surrogate without its partner is kept here,
    // where UnitsToUTF8 would replace it.
    if (kind == kCodePageUTF16) {
        const std::vector<uint16_t> units = UTF16TextUnits(text);
        uint16_t* out = NewUnits(units.size() + 1);
        std::memcpy(out, units.data(), units.size() * sizeof(uint16_t));
        if (length) *length = int32_t(units.size());
        return out;
    }
    char* utf8 = KindToUTF8(text, kind, windowsLatin);
    if (!utf8) return NewUnits(1);
    int32_t n = 0;
    uint16_t* out = UTF8ToUnits(utf8, &n);
    // The halfway text is released before the result is checked, so neither outcome leaks it.
    corvex::FixedMalloc::freeInPartition(utf8, corvex::FixedMalloc::kData);
    if (!out) return NewUnits(1);
    if (length) *length = n;
    return out;
}

char* PlatformUTF8ToEncoding(const char* utf8, int32_t kind, bool windowsLatin) {
    if (!utf8 || !*utf8) return EmptyString();
    const size_t n = std::strlen(utf8);
    switch (EffectiveKind(kind, windowsLatin)) {
        case kCodePageLatin:
            return windowsLatin ? UTF8ToWindowsLatin(utf8) : OrEmpty(Convert("UTF-8", kMacRomanName, utf8, n, true));
        case kCodePageShiftJIS:
            return OrEmpty(Convert("UTF-8", "CP932", utf8, n, true));
        case kCodePageUTF16: {
            int32_t units = 0;
            uint16_t* out = UTF8ToUnits(utf8, &units);
            // The result is UTF-16 in host order without a mark, handed over as char*. It can hold
            // zero bytes inside the text, so strlen does not measure it: "A" is 41 00 on a
            // little-endian host.
            return out ? reinterpret_cast<char*>(out) : EmptyString();
        }
        case kCodePageSystem:
            return OrEmpty(Convert("UTF-8", PlatformSystemCodePageName(windowsLatin), utf8, n, true));
        default:
            return EmptyString();
    }
}

char* PlatformConvertToSystemEncoding(const char* utf8, bool windowsLatin) {
    return PlatformUTF8ToEncoding(utf8, kCodePageSystem, windowsLatin);
}

char* PlatformConvertToSystemEncodingExact(const char* utf8, bool windowsLatin) {
    if (!utf8 || !*utf8) return nullptr;
    // Not lossy, so one character the page lacks makes the result null. Goes straight to iconv,
    // without the Windows Latin table the lossy conversion uses.
    return Convert("UTF-8", PlatformSystemCodePageName(windowsLatin), utf8, std::strlen(utf8), false);
}

// Gives the name iconv knows a Windows code page number by, or null for a number not listed; the
// two conversions further down then fall back to Mac Roman.
const char* PlatformWindowsCodePageName(int32_t codePage) {
    switch (codePage) {
        case 1200: return "UTF-16LE";
        case 1201: return "UTF-16BE";
        case 65001: return "UTF-8";
        case 10000: return kMacRomanName;
        case 20127: return "ASCII";
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        case 20932: case 51932: return "EUC-JP";
        case 50220: case 50221: case 50222: return "ISO-2022-JP";
        case 51936: return "GB2312";
        case 51949: return "EUC-KR";
        case 52936: return "HZ";
        case 54936: return "GB18030";
        case 437: return "CP437";
        case 850: return "CP850";
        case 852: return "CP852";
        case 855: return "CP855";
        case 857: return "CP857";
        case 860: return "CP860";
        case 861: return "CP861";
        case 862: return "CP862";
        case 863: return "CP863";
        case 864: return "CP864";
        case 865: return "CP865";
        case 866: return "CP866";
        case 869: return "CP869";
        case 874: return "CP874";
        case 932: return "CP932";
        case 936: return "CP936";
        case 949: return "CP949";
        case 950: return "CP950";
        case 1250: return "CP1250";
        case 1251: return "CP1251";
        case 1252: return "CP1252";
        case 1253: return "CP1253";
        case 1254: return "CP1254";
        case 1255: return "CP1255";
        case 1256: return "CP1256";
        case 1257: return "CP1257";
        case 1258: return "CP1258";
        default: break;
    }
    static const char* const kIsoNames[] = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
                                            "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9"};
    // Nine consecutive numbers stand for parts 1 to 9: 28592 has index 1 and gives ISO-8859-2.
    if (codePage >= 28591 && codePage <= 28599) return kIsoNames[codePage - 28591];
    if (codePage == 28605) return "ISO-8859-15";
    return nullptr;
}

namespace {

// A copy of n units, each unit's bytes swapped when asked, with a terminating zero unit.
uint16_t* CopyUnits(const uint16_t* text, size_t n, bool swap) {
    // A swap turns 0x0041 into 0x4100 but leaves a zero unit zero, so UnitCount finds the end in
    // either byte order.
    uint16_t* out = NewUnits(n + 1);
    for (size_t i = 0; i < n; ++i) out[i] = swap ? uint16_t(text[i] << 8 | text[i] >> 8) : text[i];
    return out;
}

bool IsUTF16Page(int32_t codePage) { return codePage == 1200 || codePage == 1201; }

}  // namespace

char* PlatformUTF16ToWindowsCodePage(const uint16_t* text, int32_t codePage) {
    if (!text) return EmptyString();
    const size_t n = UnitCount(text);
    if (IsUTF16Page(codePage)) return reinterpret_cast<char*>(CopyUnits(text, n, codePage == 1201));
    char* utf8 = UnitsToUTF8(text, n);
    if (!utf8) return EmptyString();
    const char* name = PlatformWindowsCodePageName(codePage);
    char* result = Convert("UTF-8", name ? name : kMacRomanName, utf8, std::strlen(utf8), true);
    // One of the two buffers is returned and the other freed. When the conversion fails or comes
    // out empty, the caller gets the UTF-8 text instead of nothing.
    if (result && *result) {
        corvex::FixedMalloc::freeInPartition(utf8, corvex::FixedMalloc::kData);
        return result;
    }
    if (result) corvex::FixedMalloc::freeInPartition(result, corvex::FixedMalloc::kData);
    return utf8;
}

uint16_t* PlatformWindowsCodePageToUTF16(const char* bytes, int32_t codePage) {
    if (!bytes) return NewUnits(1);
    if (IsUTF16Page(codePage)) {
        const uint16_t* units = reinterpret_cast<const uint16_t*>(bytes);
        return CopyUnits(units, UnitCount(units), codePage == 1201);
    }
    const char* name = PlatformWindowsCodePageName(codePage);
    // Strict, so a byte sequence the page does not define gives null. The input is then tried as
    // UTF-8 in its own right, and the result is empty if it is not well formed either.
    char* utf8 = Convert(name ? name : kMacRomanName, "UTF-8", bytes, std::strlen(bytes), false);
    uint16_t* out = UTF8ToUnits(utf8 ? utf8 : bytes, nullptr);
    if (utf8) corvex::FixedMalloc::freeInPartition(utf8, corvex::FixedMalloc::kData);
    return out ? out : NewUnits(1);
}

void ConvertWindowsLatinToMacRoman(char* text) {
    if (!text) return;
    // Works in place because each byte is replaced by exactly one byte.
    for (unsigned char* b = reinterpret_cast<unsigned char*>(text); *b; ++b) *b = WindowsLatinToMacRoman(*b);
}

std::string TruncateMiddle(const std::string& utf8, uint32_t maxLength) {
    // Character starts: every byte that is not a continuation byte.
    std::vector<size_t> starts;
    for (size_t i = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= maxLength) return utf8;
    // maxLength counts characters, and the three dots are part of it. Ten characters cut to 8 keep
    // (8 - 3) / 2 = 2 at each end, as in "ab...ij". Below 3 the unsigned subtraction would wrap,
    // so nothing is kept and the result is the dots alone, longer than asked.
    const size_t keep = maxLength < 3 ? 0 : (maxLength - 3) / 2;
    // With keep at 0 the index would be starts.size(), one past the end, so the tail is left out.
    const std::string tail = keep ? utf8.substr(starts[starts.size() - keep]) : std::string();
    return utf8.substr(0, starts[keep]) + "..." + tail;
}

// Composes characters to form NFC: "e" with a combining acute, 65 CC 81, becomes C3 A9. Text that
// ICU rejects or that is too long comes back as an unchanged copy, so a null result means a null
// argument.
char* PlatformNormalizeUTF8(const char* utf8) {
    if (!utf8) return nullptr;
    size_t len = std::strlen(utf8);
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be closed here.
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    int32_t units = 0;
    if (U_SUCCESS(status)) u_strFromUTF8(nullptr, 0, &units, utf8, static_cast<int32_t>(len), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    if (U_FAILURE(status) || len > INT32_MAX / 4) return CopyOf(utf8, len);
    // NFC can lengthen UTF-16 text at most threefold, so norm is large enough without a measuring
    // pass.
    std::vector<UChar> in(static_cast<size_t>(units) + 1), norm(static_cast<size_t>(units) * 3 + 1);
    u_strFromUTF8(in.data(), units + 1, nullptr, utf8, static_cast<int32_t>(len), &status);
    int32_t n = U_SUCCESS(status) ? unorm2_normalize(nfc, in.data(), units, norm.data(),
                                                     static_cast<int32_t>(norm.size()), &status)
                                  : 0;
    int32_t bytes = 0;
    if (U_SUCCESS(status)) u_strToUTF8(nullptr, 0, &bytes, norm.data(), n, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    if (U_FAILURE(status)) return CopyOf(utf8, len);
    char* out = NewData(static_cast<size_t>(bytes) + 1);
    u_strToUTF8(out, bytes + 1, nullptr, norm.data(), n, &status);
    if (U_FAILURE(status)) {
        corvex::FixedMalloc::freeInPartition(out, corvex::FixedMalloc::kData);
        return CopyOf(utf8, len);
    }
    return out;
}
