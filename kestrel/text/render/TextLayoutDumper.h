#pragma once
// The XML description of a text-engine line, for debugging layouts: its metrics, every glyph
// (font, size, position, rotation, colour), inline graphic and embedded run, and its clusters
// with their caret and word-boundary flags. Positions and metrics are 21.11 fixed values,
// written with all eleven decimals. The caller writes the enclosing elements through the same
// dumper.
#include <cstdint>
#include <string>

#include "modules/text/layout/DumpWriter.h"

namespace fontengine {
struct DrawRecording;
struct FontFace;
}

// The quarter-turn rotation of an offset (dx, dy) from (x, y): 1, 2 and 3 turn it by 90, 180
// and 270 degrees; any other value leaves it.
void RotateOffsetByQuarterTurns(int32_t x, int32_t y, int32_t turns, int32_t dx, int32_t dy, int32_t* outX,
                                int32_t* outY);

class TextLayoutDumper : public fontengine::DumpWriter {
public:
    // How a graphic element of the line (its object id and its record's text attributes) finds
    // its place among the owner's children: -1 when it has no display object there.
    using GraphicChildIndex = int32_t (*)(void* owner, int32_t object, const uint64_t* attributes);

    explicit TextLayoutDumper(int32_t indent = 0);

    // One line element from the line's recording, at origin 0 with no rotation.
    void DumpLine(void* owner, GraphicChildIndex childIndex, const fontengine::DrawRecording* line, int32_t ascent,
                  int32_t descent, int32_t rotation);
    void DumpLineBody(const fontengine::DrawRecording* line, int32_t originX, int32_t originY, int32_t ascent,
                      int32_t descent, int32_t rotation);

private:
    struct Walk;
    void AppendFontAttributes(fontengine::FontFace* face);
    void DumpElements(const fontengine::DrawRecording* line);
    void DumpClusters(const fontengine::DrawRecording* line);

    void* owner_ = nullptr;
    GraphicChildIndex childIndex_ = nullptr;
    int32_t rotation_ = 4;
    int32_t originX_ = 0, originY_ = 0;
    int32_t savedX_ = 0, savedY_ = 0, savedRotation_ = 0;
};
