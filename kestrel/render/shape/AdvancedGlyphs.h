#pragma once
// The glyph-list fill of advanced anti-aliased text: one paint entry a glyph, whose bitmap the
// text code renders (or finds in its cache) when the rasterizer first paints the glyph's rows;
// the list gives every bitmap back when the render data goes.
#include <deque>

#include "kestrel/render/raster/GlyphList.h"
#include "kestrel/text/render/AdvancedTextContext.h"

class RFillStyle;
struct ColorTransform;

namespace kshape {

class AdvancedGlyphList : public GlyphList {
public:
    explicit AdvancedGlyphList(AdvancedTextContext* context);
    ~AdvancedGlyphList() override;

    // The entry, in its colour after the colour transform.
    void Add(const GlyphPaintEntry& entry, const ColorTransform& cx);
    // The union of the entries' boxes in device pixels; false when there are none.
    bool Bounds(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const;

private:
    struct Item {
        GlyphPaintEntry entry;
        GlyphImage image;
    };
    static bool Render(void* list, GlyphRecord* glyph);

    AdvancedTextContext* context_;
    std::deque<Item> items_;
};

// A new glyph-list fill (sub-pixel colour or greyscale) at the head of `head`, holding an
// advanced glyph list.
RFillStyle* NewAdvancedGlyphFill(RFillStyle** head, int32_t number, bool subpixel, AdvancedTextContext* context);
AdvancedGlyphList* AdvancedGlyphsOf(RFillStyle* fill);

} // namespace kshape
