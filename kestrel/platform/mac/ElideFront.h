#pragma once
// A text shortened from the front to fit a width: "..." takes the place of its start, and the
// cut moves on to just after a separator, so that what stays is the significant end (for a
// domain name, whole labels at the right). The caller measures.
#include <cstdint>
#include <optional>
#include <string>

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The width of the UTF-8 text.
    virtual int32_t Width(const char* utf8) const = 0;
};

// The text itself when it fits (a copy); none for no text.
std::optional<std::string> ElideFront(const TextMeasurer& measurer, const char* text, char separator,
                                      int32_t maxWidth);
