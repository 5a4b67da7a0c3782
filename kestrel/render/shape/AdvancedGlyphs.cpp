/*
 * Collects the glyphs of advanced text as a fill and renders their bitmaps on demand. Add turns a
 * paint entry into a glyph record that points back at the stored item; Render later follows that
 * pointer, asks the text context for the bitmap and hands its pixels to the record. The bitmaps
 * stay borrowed from the context until the list is destroyed, so the context must outlive the
 * list. NewAdvancedGlyphFill puts such a list into a fill style, and AdvancedGlyphsOf finds it
 * again.
 */
#include "kestrel/render/shape/AdvancedGlyphs.h"

#include <algorithm>
#include <cstring>

#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/shape/FillStyle.h"

namespace kshape {

AdvancedGlyphList::AdvancedGlyphList(AdvancedTextContext* context) : context_(context)
{
    // Render is static, so the hook carries this list as its argument. It holds the list's address
    // and the context's lock, so neither may move while the hook is in use.
    cacheHook.cache = this;
    cacheHook.renderImage = &AdvancedGlyphList::Render;
    cacheHook.lock = &context->GlyphLock();
}

AdvancedGlyphList::~AdvancedGlyphList()
{
    for (Item& item : items_)
        context_->ReleaseGlyphBitmap(item.entry.bitmap);
}

void AdvancedGlyphList::Add(const GlyphPaintEntry& entry, const ColorTransform& cx)
{
    // The record keeps the item's address; a deque leaves its elements in place when it grows at
    // the end, where a vector would move them.
    items_.push_back(Item{entry, GlyphImage{}});
    Item& item = items_.back();
    RunPixel c{uint16_t(entry.colour & 0xFF), uint16_t((entry.colour >> 8) & 0xFF), uint16_t((entry.colour >> 16) & 0xFF),
               uint16_t(entry.colour >> 24)};
    const ColourTransform t = ToColourTransform(cx);
    if (t.present)
        ApplyColourTransform(t, c);
    const uint32_t a = c.a & 0xFF;
    auto pre = [a](uint16_t v) { return uint32_t(Premultiply8(v & 0xFF, a)); };
    GlyphRecord g;
    g.leftX = entry.left;
    g.rightX = entry.right;
    g.firstRow = entry.top;
    g.lastRow = entry.bottom;
    g.colour = a << 24 | pre(c.r) << 16 | pre(c.g) << 8 | pre(c.b);
    g.textData[0] = &item;
    // The class comes from the entry's own colour, before the colour transform, while g.colour
    // holds the transformed and premultiplied one.
    g.colourClass = uint8_t(ColorClass(entry.colour));
    GlyphStyle style;
    const float v[5] = {entry.row.fontSize, 0, entry.row.insideCutoff, entry.row.outsideCutoff, entry.row.weight};
    std::memcpy(style.v, v, sizeof v);
    style.v[1] = entry.row.colorType;
    AddGlyphWithStyle(g, style);
}

bool AdvancedGlyphList::Bounds(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) const
{
    bool any = false;
    for (const Item& item : items_) {
        const GlyphPaintEntry& e = item.entry;
        // Entries without area are skipped so that they cannot stretch the union; if none is left,
        // the outputs stay unset.
        if (e.right <= e.left || e.bottom <= e.top)
            continue;
        if (!any) {
            *left = e.left, *top = e.top, *right = e.right, *bottom = e.bottom;
            any = true;
        } else {
            *left = std::min(*left, e.left), *top = std::min(*top, e.top);
            *right = std::max(*right, e.right), *bottom = std::max(*bottom, e.bottom);
        }
    }
    return any;
}

bool AdvancedGlyphList::Render(void* list, GlyphRecord* g)
{
    auto* self = static_cast<AdvancedGlyphList*>(list);
    auto* item = static_cast<Item*>(g->textData[0]);
    if (!item || !self->context_->RenderGlyphBitmap(&item->entry)) {
        // Marks the record when there is no item or the bitmap cannot be rendered; its image is
        // left as it was.
        g->renderingState = 1;
        return false;
    }
    const aa::AaGlyphBitmap* b = item->entry.bitmap;
    item->image.width = b->width;
    item->image.height = b->height;
    // Shares the bitmap's pixels without copying them, which is why bitmaps are released only in
    // the destructor.
    item->image.pixels = b->pixels;
    // The rows were placed when the glyph was drawn; the bitmap keeps them.
    g->leftX = item->entry.left;
    g->rightX = item->entry.right;
    g->image = &item->image;
    return true;
}

RFillStyle* NewAdvancedGlyphFill(RFillStyle** head, int32_t number, bool subpixel, AdvancedTextContext* context)
{
    auto* f = new RFillStyle;
    f->SetType(subpixel ? kFillGlyphLcd : kFillGlyphGrey);
    // Frees the list the fill holds after SetType, which would otherwise leak when data is
    // replaced.
    delete static_cast<GlyphList*>(f->data);
    f->data = new AdvancedGlyphList(context);
    f->compositeMode = kCompositeOver;
    f->sequence = number;
    f->next = *head;
    *head = f;
    return f;
}

AdvancedGlyphList* AdvancedGlyphsOf(RFillStyle* fill)
{
    if (!fill || (fill->type != kFillGlyphLcd && fill->type != kFillGlyphGrey))
        return nullptr;
    // Glyph fills can also hold a plain GlyphList; the cast then gives null.
    return dynamic_cast<AdvancedGlyphList*>(static_cast<GlyphList*>(fill->data));
}

} // namespace kshape
