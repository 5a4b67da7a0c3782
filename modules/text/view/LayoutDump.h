#pragma once
// The XML description of a laid-out caption view: its paragraphs, their lines, every glyph
// (font, size, position, rotation, colour), embedded run and cluster (caret and word-boundary
// flags). Positions are 21.11 values written with all eleven decimals.
#include <cstdint>
#include <vector>

#include "modules/text/layout/DumpWriter.h"

namespace fontengine {
struct FontFace;
}

namespace textview {

class LineBox;

class LayoutDumpWriter : public fontengine::DumpWriter {
public:
    explicit LayoutDumpWriter(int32_t level = 0) : DumpWriter(level, true) {}

    // isEmbedded, fontName, isBold and isItalic of a face: the name and styles its name table
    // gives first, the face's own synthetic styles where it gives none.
    void WriteFontAttributes(fontengine::FontFace* face);
    // A line element with its glyphs and clusters, the line standing at (x, y) (21.11).
    void DumpLine(const LineBox& line, int32_t x, int32_t y, int32_t ascent, int32_t descent, uint32_t rotation);

    // The frame glyphs are placed in: the line's, or the embedded run's being written.
    int32_t frameX = 0, frameY = 0;
    uint32_t frameRotation = 0;
    std::vector<int32_t> savedFrames;  // x, y, rotation of each run's enclosing frame
};

}  // namespace textview
