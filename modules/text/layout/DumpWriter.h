#pragma once
// The XML text the layout dumps are written in: indented element starts and the attributes of
// their values (21.11 fixed values with all eleven decimals, integers, y/n flags, strings,
// colours as eight hexadecimal digits, quarter-turn rotations in degrees).
#include <cstdint>
#include <string>

namespace fontengine {

class DumpWriter {
public:
    // bareFraction leaves out the 0 before the point of a value under one in magnitude.
    explicit DumpWriter(int32_t level = 0, bool bareFraction = false) : indent(level), bare_(bareFraction) {}

    // Two spaces a level, then the text.
    void AppendIndented(const char* text);
    void Append(const char* text);
    // " name='v'" with the integer part and exactly eleven decimals of the 21.11 value.
    void AppendFixed(const char* name, int32_t value);
    void AppendInt(const char* name, int32_t value);
    void AppendFlag(const char* name, bool value);
    // The value as it is, not escaped.
    void AppendString(const char* name, const std::string& value);
    void AppendColour(const char* name, uint32_t colour);
    // Quarter turns 1, 2, 3 are 270, 180 and 90 degrees; anything else 0.
    void AppendRotation(int32_t rotation);

    // An indented cluster element's start with its left, centre and right edges (21.11).
    void AppendClusterStart(int32_t xLeft, int32_t xCenter, int32_t xRight);

    int32_t indent = 0;
    const std::string& Text() const { return text_; }

protected:
    bool bare_;
    std::string text_;
};

}  // namespace fontengine
