// Test helper: writes shape records (style arrays, style changes and edges) with the SWF
// writer, for the shape parser and the render-data tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace shapetest {

using swftest::Writer;

// Writes shape records: style arrays, style changes and edges.
struct ShapeWriter {
    Writer w;
    // Widths in bits of the style indices that Change writes. They must agree with the last
    // StyleBits call, because a reader sizes those indices from the header it wrote.
    int fillBits = 0, lineBits = 0;
    // Appends an alpha byte to each colour. Set it before Fills or Lines, and only for a tag whose
    // colours carry alpha, such as DefineShape3.
    bool rgba = false;

    void Count(size_t n)
    {
        w.Align();
        // The byte 0xFF announces a 16-bit count, so 255 itself must take the long form; 254 is
        // the largest count held in one byte.
        if (n >= 255)
            w.U8(0xFF).U16(uint16_t(n));
        else
            w.U8(uint8_t(n));
    }
    void Color(uint32_t argb)
    {
        w.U8(uint8_t(argb >> 16)).U8(uint8_t(argb >> 8)).U8(uint8_t(argb));
        if (rgba)
            w.U8(uint8_t(argb >> 24));
    }
    ShapeWriter& Fills(const std::vector<uint32_t>& colors)
    {
        Count(colors.size());
        for (uint32_t c : colors) {
            // Fill type 0 is a solid colour.
            w.U8(0);
            Color(c);
        }
        return *this;
    }
    // Plain line styles: width and colour.
    ShapeWriter& Lines(const std::vector<std::pair<uint16_t, uint32_t>>& lines)
    {
        Count(lines.size());
        for (auto& [width, c] : lines) {
            w.U16(width);
            Color(c);
        }
        return *this;
    }
    ShapeWriter& StyleBits(int nf, int nl)
    {
        fillBits = nf;
        lineBits = nl;
        // Each width has a 4-bit field, so 15 is the largest.
        w.Bits(uint32_t(nf), 4).Bits(uint32_t(nl), 4);
        return *this;
    }
    // A style change; -1 leaves a style alone. `newStyles`: the caller writes the arrays next.
    ShapeWriter& Change(int f0, int f1, int line, bool move = false, int32_t x = 0, int32_t y = 0, bool newStyles = false)
    {
        // The leading 0 marks a non-edge record. If no argument asks for a change, all six bits
        // are zero, which reads as the end of the shape. With newStyles, the indices below still
        // use the old widths; Fills, Lines and StyleBits follow in that order.
        w.Bits(0, 1).Bits(newStyles, 1).Bits(line >= 0, 1).Bits(f1 >= 0, 1).Bits(f0 >= 0, 1).Bits(move, 1);
        if (move) {
            int n = Writer::SignedBits({x, y});
            w.Bits(uint32_t(n), 5).SBits(x, n).SBits(y, n);
        }
        if (f0 >= 0)
            w.Bits(uint32_t(f0), fillBits);
        if (f1 >= 0)
            w.Bits(uint32_t(f1), fillBits);
        if (line >= 0)
            w.Bits(uint32_t(line), lineBits);
        return *this;
    }
    ShapeWriter& Move(int32_t x, int32_t y) { return Change(-1, -1, -1, true, x, y); }
    ShapeWriter& Line(int32_t dx, int32_t dy)
    {
        // The field holds the width less 2, hence the minimum: a 12-bit delta is stored as 10. Its
        // 4 bits allow at most 17.
        int n = std::max(Writer::SignedBits({dx, dy}), 2);
        w.Bits(1, 1).Bits(1, 1).Bits(uint32_t(n - 2), 4);
        if (dx && dy)
            w.Bits(1, 1).SBits(dx, n).SBits(dy, n);
        else if (dy)
            w.Bits(0, 1).Bits(1, 1).SBits(dy, n);
        else
            w.Bits(0, 1).Bits(0, 1).SBits(dx, n);
        return *this;
    }
    ShapeWriter& Curve(int32_t cdx, int32_t cdy, int32_t adx, int32_t ady)
    {
        int n = std::max(Writer::SignedBits({cdx, cdy, adx, ady}), 2);
        // The control point is relative to the pen, the anchor to the control point.
        w.Bits(1, 1).Bits(0, 1).Bits(uint32_t(n - 2), 4).SBits(cdx, n).SBits(cdy, n).SBits(adx, n).SBits(ady, n);
        return *this;
    }
    ShapeWriter& End()
    {
        w.Bits(0, 6).Align();
        return *this;
    }
};

} // namespace shapetest
