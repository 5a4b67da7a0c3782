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

namespace {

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
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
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
            failed = true;
            break;
        }
    }
    if (!failed) {
        // Flush any shift state.
        for (;;) {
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

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

}  // namespace

const char* PlatformSystemCodePageName(bool windowsLatin) {
    const char* lang = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        lang = std::getenv(var);
        if (lang && *lang) break;
    }
    if (lang) {
        if (StartsWith(lang, "ja")) return "CP932";
        if (StartsWith(lang, "zh_TW") || StartsWith(lang, "zh_HK")) return "CP950";
        if (StartsWith(lang, "zh")) return "CP936";
        if (StartsWith(lang, "ko")) return "CP949";
    }
    return windowsLatin ? "CP1252" : "MACINTOSH";
}

char* PlatformEncodingToUTF8(const char* text, int32_t kind, bool windowsLatin) {
    if (!text || !*text) return EmptyString();
    char* result = nullptr;
    switch (kind) {
        case 3:
            result = Convert(windowsLatin ? "CP1252" : "MACINTOSH", "UTF-8", text, std::strlen(text), false);
            break;
        case 4:
            result = Convert("CP932", "UTF-8", text, std::strlen(text), false);
            break;
        case 5: {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
            size_t units = 0;
            while (b[2 * units] || b[2 * units + 1]) ++units;
            const char* from = "UTF-16LE";
            if (units && b[0] == 0xFE && b[1] == 0xFF) from = "UTF-16BE";
            size_t skip = (units && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) ? 2 : 0;
            result = Convert(from, "UTF-8", text + skip, units * 2 - skip, false);
            break;
        }
        case 6:
            result = Convert(PlatformSystemCodePageName(windowsLatin), "UTF-8", text, std::strlen(text), false);
            break;
        default:
            break;
    }
    return result ? result : EmptyString();
}

char* PlatformConvertToSystemEncoding(const char* utf8, bool windowsLatin) {
    if (!utf8 || !*utf8) return EmptyString();
    char* result = Convert("UTF-8", PlatformSystemCodePageName(windowsLatin), utf8, std::strlen(utf8), true);
    return result ? result : EmptyString();
}

char* PlatformNormalizeUTF8(const char* utf8) {
    if (!utf8) return nullptr;
    size_t len = std::strlen(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    int32_t units = 0;
    if (U_SUCCESS(status)) u_strFromUTF8(nullptr, 0, &units, utf8, static_cast<int32_t>(len), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    if (U_FAILURE(status) || len > INT32_MAX / 4) return CopyOf(utf8, len);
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
