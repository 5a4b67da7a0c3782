/*
 * Builds dump text by appending to one growing string. The attribute methods all end in
 * AppendString, which adds the leading space and the quotes; closing elements and changing the
 * indent are left to the caller.
 */
#include "modules/text/layout/DumpWriter.h"

#include <cinttypes>
#include <cstdio>

namespace fontengine {

void DumpWriter::AppendIndented(const char* text) {
    for (int32_t i = 0; i < indent; ++i) text_ += "  ";
    text_ += text;
}

void DumpWriter::Append(const char* text) { text_ += text; }

void DumpWriter::AppendFixed(const char* name, int32_t value) {
    // Negating as unsigned also covers the smallest int32_t: m becomes 2147483648 and prints as
    // -1048576.00000000000.
    const uint32_t m = value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value);
    char buffer[64];
    // 1/2048 = 0.00048828125: eleven decimals hold every fraction exactly.
    if (m / 2048 != 0 || !bare_) {
        // The value 3072 gives 1 and 1024 * 48828125 = 50000000000, so 1.50000000000. That product
        // can pass 32 bits, hence uint64_t.
        std::snprintf(buffer, sizeof buffer, "%s%" PRIu32 ".%011" PRIu64, value < 0 ? "-" : "", m / 2048,
                      uint64_t(m % 2048) * 48828125u);
    } else {
        std::snprintf(buffer, sizeof buffer, "%s.%011" PRIu64, value < 0 ? "-" : "", uint64_t(m % 2048) * 48828125u);
    }
    AppendString(name, buffer);
}

void DumpWriter::AppendInt(const char* name, int32_t value) { AppendString(name, std::to_string(value)); }

void DumpWriter::AppendFlag(const char* name, bool value) { AppendString(name, value ? "y" : "n"); }

void DumpWriter::AppendString(const char* name, const std::string& value) {
    text_ += ' ';
    text_ += name;
    text_ += "='" + value + "'";
}

void DumpWriter::AppendColour(const char* name, uint32_t colour) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%08" PRIX32, colour);
    AppendString(name, buffer);
}

void DumpWriter::AppendRotation(int32_t rotation) {
    AppendInt("rotation", rotation >= 1 && rotation <= 3 ? 360 - 90 * rotation : 0);
}

// The tag stays open, so the caller can add attributes and must close it.
void DumpWriter::AppendClusterStart(int32_t xLeft, int32_t xCenter, int32_t xRight) {
    AppendIndented("<cluster");
    AppendFixed("xLeft", xLeft);
    AppendFixed("xCenter", xCenter);
    AppendFixed("xRight", xRight);
}

}  // namespace fontengine
