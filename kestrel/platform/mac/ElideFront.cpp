#include "kestrel/platform/mac/ElideFront.h"

#include <cstring>

#include "core/TextEncoding.h"

namespace {

constexpr char kEllipsis[] = "...";
// Kept free beside the text.
constexpr int32_t kMargin = 5;

} // namespace

std::optional<std::string> ElideFront(const TextWidthMeasurer& measurer, const char* text, char separator,
                                      int32_t maxWidth) {
    if (!text)
        return std::nullopt;
    const std::string whole = text;
    const int32_t usable = maxWidth - kMargin;
    if (measurer.MeasureWidth(whole.c_str()) <= usable) return whole;
    // Whole characters go from the front until the rest fits behind the ellipsis.
    size_t cut = 0;
    std::string result = kEllipsis + whole;
    while (cut < whole.size() && measurer.MeasureWidth(result.c_str()) > usable) {
        cut += size_t(UTF8SequenceLength(uint8_t(whole[cut])));
        if (cut > whole.size())
            cut = whole.size();
        result = kEllipsis + whole.substr(cut);
    }
    // The rest starts after a separator: the character before the cut is one, or the rest
    // moves on past the next one (when there is one).
    const char* begin = whole.c_str();
    const char* before = UTF8BackChars(begin + cut, 1, begin);
    if (before && separator != '\0' && *before != separator) {
        if (const char* next = std::strchr(before, separator))
            result = kEllipsis + std::string(next + 1);
    }
    return result;
}
