// Static text (DefineText, DefineText2) as render data: the text records are read from the
// character's raw bytes on every build, and each glyph becomes its font's outline, read by the
// shape parser through the glyph's matrix and filled by the non-zero rule. Text fields draw
// the glyphs their layout placed the same way.
#include <cmath>
#include <cstring>

#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/shape/Curve.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/text/field/EditText.h"

namespace kshape {

namespace {

// Text record style bits.
constexpr uint8_t kHasFont = 0x08;
constexpr uint8_t kHasColour = 0x04;
constexpr uint8_t kHasY = 0x02;
constexpr uint8_t kHasX = 0x01;
// Glyph and advance fields are at most a word wide.
constexpr int kMaxFieldBits = 32;
// Font units per em.
constexpr int32_t kEmSquare = 1024;
constexpr int32_t kEmSquareFont3 = 20480;

// A font that static text can draw from: a font with outlines in the glyph-table form.
const CharacterDef* OutlineFont(const CharacterDef* ch)
{
    if (!ch || ch->type != kCharFont || ch->font.compact || ch->tagCode == stagDefineFont4)
        return nullptr;
    return ch;
}

// The glyphs a font holds. DefineFont keeps no count: its offset table, whose first entry
// points just past it, tells.
uint32_t GlyphCount(const CharacterDef* font)
{
    if (font->tagCode != stagDefineFont)
        return font->font.glyphCount;
    const int64_t first = font->FontOffsetEntry(0);
    return first < 0 ? 0 : uint32_t(first / 2);
}

// The byte offset of a glyph's outline in the font's data; -1 when the table does not hold a
// sound entry (one past the data, a wide entry with its top bit set among them).
int64_t GlyphOffset(const CharacterDef* font, uint32_t index)
{
    const int64_t v = font->FontOffsetEntry(index);
    if (v < 0 || v >= font->dataLength)
        return -1;
    return v;
}

// Glyph space (font units) to text space at a text height.
SMATRIX PlacementScale(const SMATRIX& placement, uint32_t height, int32_t em, bool floatForm)
{
    SMATRIX m = placement;
    if (floatForm) {
        m.kind = SMATRIX::kFloatMode;
        m.fa = m.fd = float(double(height) * (1.0 / em));
        m.fb = m.fc = 0;
    } else {
        m.kind = SMATRIX::kFixedMode;
        // An integer ratio: 64 for the small em, 3 (not 3.2) for DefineFont3's.
        m.a = m.d = int32_t(height * uint32_t(SMATRIX::kOne / em));
        m.b = m.c = 0;
    }
    return m;
}

} // namespace

// One glyph's outline through `m` (glyph units to the pass's space), filled with `fill` under
// the non-zero rule; false when the font's data is malformed.
bool RenderDataBuilder::AddGlyphOutline(RenderData& data, const CharacterDef* font, uint32_t index, const SMATRIX& m,
                                        RFillStyle* fill, RasterContext* rc, bool prepare, const RenderRequest& r)
{
    const int64_t offset = GlyphOffset(font, index);
    if (offset < 0)
        return false;
    ShapeParser p;
    p.Init(font->movie, font->Data(), int32_t(offset), font->dataLength, m);
    p.nonZeroWinding = 1;
    p.prepareFills = prepare;
    p.rasterContext = rc;
    p.subPixelFactor = r.subPixelFactor;
    p.fills = {nullptr, fill};
    p.fillCount = 1;
    p.version = font->movie->GetMovieVersion();
    p.edgePool = pool_;
    p.edgeList = &data.edges;
    p.BuildEdges(false, r.outlineOnly);
    const bool failed = p.Error();
    p.fills.assign(1, nullptr);
    p.Release();
    return !failed;
}

BuildResult RenderDataBuilder::BuildText(RenderData& data, const RenderRequest& r)
{
    const CharacterDef* c = r.character;
    ScriptPlayer* movie = c->movie;
    auto malformed = [c] {
        if (c->movie && c->movie->host)
            c->movie->host->Halt();
        return BuildResult::kError;
    };
    if (!c->Data())
        return BuildResult::kNothing;
    SParser reader;
    reader.Attach(c->Data(), 0, c->dataLength);
    const bool floatForm = movie->GetMovieVersion() >= 8;
    RasterContext* rc = r.rasterContext && r.rasterContext->target ? r.rasterContext : nullptr;
    const bool prepare = rc && !r.measureOnly;
    data.pool = pool_;

    // 1. Text space to the pass's space; the two field widths.
    SMATRIX textMatrix;
    reader.GetMatrix(&textMatrix);
    const SMATRIX toTarget = render::Concat(textMatrix, r.matrix);
    const int glyphBits = reader.GetByte();
    const int advanceBits = reader.GetByte();
    if (glyphBits > kMaxFieldBits || advanceBits > kMaxFieldBits)
        return malformed();
    // 2. A clip layer paints every glyph with one mask fill, whatever the records' colours.
    // (Advanced anti-aliasing needs the text fields' render settings and glyph renderer, which
    // this player does not have: glyphs are always outlines.)
    RFillStyle* mask = r.clipLayer ? CreateMaskFillStyle(&data.fills, rc) : nullptr;
    int32_t fillNumber = 1;

    // 3. Per record, the font, colour, position and height in force.
    const CharacterDef* font = nullptr;
    RFillStyle* fill = mask;
    SMATRIX placement;
    placement.SetIdentity(floatForm);
    uint32_t glyphsLeft = 0;
    for (;;) {
        if (glyphsLeft == 0) {
            reader.FlushBits();
            reader.InitBits();
            if (reader.pos >= reader.Length())
                break;
            const uint8_t style = reader.GetByte();
            if (style == 0 || reader.eof)
                break;
            if (style & kHasFont)
                font = OutlineFont(movie->FindCharacter(reader.GetWord()));
            if (style & kHasColour) {
                const uint32_t argb = reader.GetRGB(c->tagCode == stagDefineText2);
                if (!mask) {
                    fill = NewFillStyle(&data.fills, fillNumber++);
                    SetSolidArgb(fill, argb, r.colorTransform);
                    if (prepare)
                        fill->Prepare(rc);
                }
            }
            if (style & kHasX)
                placement.tx = int16_t(reader.GetWord());
            if (style & kHasY)
                placement.ty = int16_t(reader.GetWord());
            if (style & kHasFont) {
                const uint32_t height = reader.GetWord();
                const int32_t em = font && font->tagCode == stagDefineFont3 ? kEmSquareFont3 : kEmSquare;
                placement = PlacementScale(placement, height, em, floatForm);
            }
            glyphsLeft = reader.GetByte();
            reader.InitBits();
            if (reader.eof)
                break;
            continue;
        }
        // 4. One glyph entry; bits taken past the data make the text malformed.
        const uint32_t index = reader.GetBits(glyphBits);
        const int32_t advance = reader.GetSBits(advanceBits);
        --glyphsLeft;
        if (int64_t(reader.pos) * 8 - reader.bitsLeft > int64_t(reader.Length()) * 8)
            return malformed();
        // 5. The glyph's outline; an index past the font draws nothing and does not advance.
        if (font) {
            const uint32_t count = GlyphCount(font);
            if (count != 0 && index >= count)
                continue;
            if (fill && !AddGlyphOutline(data, font, index, render::Concat(placement, toTarget), fill, rc, prepare, r))
                return malformed();
        }
        // 6. The pen moves on.
        placement.tx = int32_t(uint32_t(placement.tx) + uint32_t(advance));
    }
    return BuildResult::kBuilt;
}

namespace {

// A device glyph's contours as edges: font units (y up) to field twips at the glyph's size
// and place, then through the pass's matrix. Cubic segments are split into quadratic halves.
class DeviceGlyphEdges : public DeviceFace::OutlineSink {
public:
    DeviceGlyphEdges(const PlacedGlyph& g, const SMATRIX& m, int32_t unitsPerEm, EdgeBuilder* b)
        : matrix_(m), scale_(double(g.size) / unitsPerEm), x0_(g.x), y0_(g.baseline), builder_(b)
    {
    }
    ~DeviceGlyphEdges() override { Close(); }
    void MoveTo(double x, double y) override
    {
        Close();
        start_ = last_ = Map(x, y);
        open_ = true;
    }
    void LineTo(double x, double y) override { Add(SCurve::SetLine(last_, Map(x, y))); }
    void QuadTo(double cx, double cy, double x, double y) override { Add(SCurve::Set(last_, Map(cx, cy), Map(x, y))); }
    void CubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) override
    {
        // Each half of the cubic is close to the quadratic through the mean of its controls.
        const double px = lx_, py = ly_;
        const double m01x = (px + c1x) / 2, m01y = (py + c1y) / 2, m12x = (c1x + c2x) / 2, m12y = (c1y + c2y) / 2;
        const double m23x = (c2x + x) / 2, m23y = (c2y + y) / 2;
        const double ax = (m01x + m12x) / 2, ay = (m01y + m12y) / 2, bx = (m12x + m23x) / 2, by = (m12y + m23y) / 2;
        const double midx = (ax + bx) / 2, midy = (ay + by) / 2;
        QuadTo((m01x + ax) / 2, (m01y + ay) / 2, midx, midy);
        QuadTo((bx + m23x) / 2, (by + m23y) / 2, x, y);
    }

private:
    SPOINT Map(double x, double y)
    {
        lx_ = x, ly_ = y;
        const double tx = x0_ + x * scale_, ty = y0_ - y * scale_;
        const double a = matrix_.GetA(), b = matrix_.GetB(), c = matrix_.GetC(), d = matrix_.GetD();
        return SPOINT{int32_t(std::lround(a * tx + c * ty + matrix_.tx)), int32_t(std::lround(b * tx + d * ty + matrix_.ty))};
    }
    void Add(const SCurve& c)
    {
        builder_->AddCurve(c);
        last_ = c.anchor2;
    }
    void Close()
    {
        if (open_ && (last_.x != start_.x || last_.y != start_.y))
            builder_->AddCurve(SCurve::SetLine(last_, start_));
        open_ = false;
    }
    SMATRIX matrix_;
    double scale_;
    double x0_, y0_;
    EdgeBuilder* builder_;
    SPOINT start_{}, last_{};
    double lx_ = 0, ly_ = 0;
    bool open_ = false;
};

} // namespace

void RenderDataBuilder::AddDeviceGlyph(RenderData& data, const PlacedGlyph& g, const SMATRIX& m, RFillStyle* fill,
                                       int32_t version)
{
    EdgeBuilder b;
    b.Init(version, pool_, &data.edges);
    b.fill0 = fill;
    b.rule = REdge::kRuleNonZero;
    DeviceGlyphEdges edges(g, m, g.device->UnitsPerEm(), &b);
    g.device->Outline(g.index, &edges);
}

BuildResult RenderDataBuilder::BuildEditText(RenderData& data, const RenderRequest& r)
{
    EditText* field = r.textField;
    const CharacterDef* c = r.character;
    RasterContext* rc = r.rasterContext && r.rasterContext->target ? r.rasterContext : nullptr;
    const bool prepare = rc && !r.measureOnly;
    const int32_t factor = rc ? rc->subpixelFactor : r.subPixelFactor;
    const int32_t version = c && c->movie ? c->movie->GetMovieVersion() : field->GetMovieVersion();
    const bool floatForm = version >= 8;
    data.pool = pool_;
    std::vector<PlacedGlyph> glyphs;
    std::vector<FieldRect> under, over;
    field->CollectDrawing(&glyphs, &under, &over);
    field->needsRedraw = false;

    // One fill per colour; a clip layer paints everything with its mask fill.
    RFillStyle* mask = r.clipLayer ? CreateMaskFillStyle(&data.fills, rc) : nullptr;
    std::vector<std::pair<uint32_t, RFillStyle*>> fills;
    auto fillOf = [&](uint32_t argb) {
        if (mask)
            return mask;
        for (auto& [colour, fill] : fills) {
            if (colour == argb)
                return fill;
        }
        RFillStyle* fill = NewFillStyle(&data.fills, int32_t(fills.size()) + 1);
        SetSolidArgb(fill, argb, r.colorTransform);
        if (prepare)
            fill->Prepare(rc);
        fills.emplace_back(argb, fill);
        return fill;
    };
    for (const FieldRect& rect : under)
        AddRectangleEdges(rect.rect, r.matrix, fillOf(rect.color), pool_, &data.edges, version, factor, false);
    for (const PlacedGlyph& g : glyphs) {
        if (g.device) {
            AddDeviceGlyph(data, g, r.matrix, fillOf(g.color), version);
            continue;
        }
        SMATRIX placement;
        placement.SetIdentity(floatForm);
        placement.tx = g.x;
        placement.ty = g.baseline;
        const int32_t em = g.font->tagCode == stagDefineFont3 ? kEmSquareFont3 : kEmSquare;
        placement = PlacementScale(placement, uint32_t(g.size), em, floatForm);
        if (!AddGlyphOutline(data, g.font, g.index, render::Concat(placement, r.matrix), fillOf(g.color), rc, prepare,
                             r)) {
            if (c && c->movie && c->movie->host)
                c->movie->host->Halt();
            return BuildResult::kError;
        }
    }
    for (const FieldRect& rect : over)
        AddRectangleEdges(rect.rect, r.matrix, fillOf(rect.color), pool_, &data.edges, version, factor, false);
    return BuildResult::kBuilt;
}

} // namespace kshape
