#pragma once
// A text shortened from the front to fit a width: "..." takes the place of its start, and the
// cut moves on to just after a separator, so that what stays is the significant end (for a
// domain name, whole labels at the right). The caller measures.
#include <cstdint>
#include <optional>
#include <string>

#include "kestrel/platform/mac/TextWidthMeasurer.h"

// The text itself when it fits (a copy); none for no text.
std::optional<std::string> ElideFront(const TextWidthMeasurer& measurer, const char* text, char separator,
                                      int32_t maxWidth);
