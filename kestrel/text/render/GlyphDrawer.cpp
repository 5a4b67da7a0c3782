/*
 * Works out how one embedded glyph is to be painted, without painting it. Init fixes the matrix,
 * scales and turn; SetObject then picks the display mode from the context and that turn, so it
 * must come second; DrawGlyph may follow for many glyphs. DrawGlyph finds the font's tuning table,
 * derives cut-offs from the rows around the text's pixel size, snaps the pen, gets the outline at
 * a suitable em and hands the placement back as an entry. WidthRatio and PixelOffset describe the
 * latest call, so they must be read before the next glyph.
 */
#include "kestrel/text/render/GlyphDrawer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/text/render/GlyphOutlines.h"
#include "modules/text/engine/UnicodeProperties.h"

void GlyphDrawer::Init(AdvancedTextContext* context, double a, double b, double c, double d, double tx, double ty,
                       int32_t factor)
{
    context_ = context;
    displayMode_ = 7;
    const double f = factor > 0 ? factor : 1;
    // 2. Device pixels.
    a_ = float(a / f), b_ = float(b / f), c_ = float(c / f), d_ = float(d / f);
    tx_ = float(tx / f), ty_ = float(ty / f);
    // 3. The scales a twip of text takes, and the turn.
    scaleX_ = float(std::sqrt(a * a + b * b) * 20 / f);
    // Twenty twips make a pixel: 0.2 sub-pixels a twip at factor 4 gives 0.2 * 20 / 4 = 1.
    scaleY_ = float(std::sqrt(c * c + d * d) * 20 / f);
    angle_ = float(-std::atan2(b, a));
}

void GlyphDrawer::SetObject(const TextRenderSettings& settings, int32_t movieVersion, int32_t rootVersion,
                            bool forceGreyscale)
{
    settings_ = settings;
    movieVersion_ = movieVersion;
    rootVersion_ = rootVersion;
    displayMode_ = context_ ? context_->displayMode : 0;
    // Even a turn small enough for DrawGlyph to ignore when fitting switches to greyscale here.
    if (forceGreyscale || angle_ != 0)
        displayMode_ = 0;
}

bool GlyphDrawer::DrawGlyph(CharacterDef* font, uint16_t code, int32_t index, uint32_t colour, int32_t sizeTwips,
                            double px, double py, bool measureOnly, GlyphPaintEntry* out)
{
    // Reset ahead of the early returns, so a dropped glyph does not report the previous one's
    // fitting.
    widthRatio_ = 1;
    pixelOffset_ = 0;
    if (!context_ || !font || font->type != kCharFont)
        return false;
    std::lock_guard<std::recursive_mutex> hold(context_->Lock());
    const bool engineFont = font->tagCode == stagDefineFont4;
    // 1. The object's movie, else the font's.
    const ScriptPlayer* movie = movie_ ? movie_ : font->movie;
    if (!movie)
        return false;
    // 2. Pixels a em.
    const float p = scaleY_ * float(sizeTwips);
    const float pixels = p / 20;
    // 3. The grid fit; near-zero turns count as none when fitting.
    int32_t g = settings_.ResolveGridFitType(context_->defaultGridFitType);
    if (g == 7 || g == 999)
        g = TextRenderSettings::kGridPixel;
    float angle = angle_;
    if (g != 0 && std::fabs(angle) < 0.001f)
        angle = 0;
    // 5. The font's tuning table.
    if (!font->font.cachedCsmTable) {
        // The name matters until a table is cached. An engine font without one borrows a built-in
        // name; a shape font without one halts the player and drops the glyph.
        std::string name;
        if (engineFont) {
            if (!font->FontName(&name) || name.empty())
                name = "Builtin-Notdef";
        } else if (!font->FontName(&name)) {
            if (movie->host)
                movie->host->Halt();
            return false;
        }
        font->font.cachedCsmTable = FindCsmTableForFont(context_->builtinTables, movie, name, *font);
    }
    const CsmFontTable* table = font->font.cachedCsmTable;
    if (!table)
        return false;
    // 6. Rows by the text's lightness.
    const uint32_t r = (colour >> 16) & 0xFF, gg = (colour >> 8) & 0xFF, b = colour & 0xFF;
    // The weights add up to 100, so the sum runs from 0 to 25500: white gives 25500 and is light,
    // mid grey 0x808080 gives 12800 and is dark.
    const uint32_t type = 30 * r + 59 * gg + 11 * b > 20000 ? CsmRow::kLight : CsmRow::kDark;
    const CsmRow *low = nullptr, *high = nullptr;
    table->FindRows(movie, true, type, &low, &high, pixels, &context_->builtinTables);
    // With no row for this lightness the other is tried; the flip relies on the two constants
    // differing just in their lowest bit.
    if (!low && !high)
        table->FindRows(movie, true, type ^ 1, &low, &high, pixels, &context_->builtinTables);
    static const CsmRow kDefaultRow;
    if (!low && !high)
        low = &kDefaultRow;
    // 7. The cut-offs at this size, tuned by the object's sharpness and thickness.
    float inside, outside;
    if (low && high) {
        // Linear between the rows: at 12 pixels, rows for 10 and 20 give t = 0.2, a fifth of the
        // way from low to high.
        const float t = (pixels - low->fontSize) / (high->fontSize - low->fontSize);
        inside = low->insideCutoff + t * (high->insideCutoff - low->insideCutoff);
        outside = low->outsideCutoff + t * (high->outsideCutoff - low->outsideCutoff);
    } else {
        const CsmRow* only = low ? low : high;
        inside = only->insideCutoff;
        outside = only->outsideCutoff;
    }
    const float S = std::clamp(settings_.sharpness / 10000, -0.04f, 0.04f);
    const float T = std::clamp(settings_.thickness / 10000, -0.02f, 0.02f);
    CsmRow copy = low ? *low : *high;
    // Sharpness moves the cut-offs in opposite directions, thickness moves both the same way. At
    // 12 pixels, sharpness 400 gives S = 0.04: inside drops by 0.24 and outside rises by 0.24.
    copy.insideCutoff = inside + pixels * (-0.5f * S - T);
    copy.outsideCutoff = outside + pixels * (0.5f * S - T);
    // 8. The pen in device pixels, snapped on the quarter turns.
    float x = float(a_ * px + c_ * py + tx_), y = float(b_ * px + d_ * py + ty_);
    // Rounding to whole degrees lets a turn within about half a degree of a quarter turn still
    // snap; pi / 2 gives 90.02, hence 90.
    const long degrees = std::lround(angle / 3.141 * 180);
    const bool quarterTurn = degrees % 180 != 0;
    if (degrees % 90 == 0) {
        // On a quarter turn the text runs along the device's y axis, so with fitting on, the finer
        // step moves to y and the whole-pixel step to x.
        if (engineFont && quarterTurn) {
            x = g == 0 ? std::nearbyint(4 * x) / 4 : std::nearbyint(x);
            y = std::nearbyint(4 * y) / 4;
        } else if (engineFont) {
            x = g == 1 ? std::nearbyint(8 * x) / 8 : std::nearbyint(4 * x) / 4;
            y = g == 0 ? std::nearbyint(4 * y) / 4 : std::nearbyint(y);
        } else {
            // Shape fonts sit half a pixel to the right.
            x = g == 1 ? std::nearbyint(8 * x + 4) / 8 : std::nearbyint(4 * x + 2) / 4;
            y = g == 0 ? std::nearbyint(4 * y) / 4 : std::nearbyint(y);
        }
    }
    // From here the pen has y up, as the outlines do; the box below is turned back to y down.
    y = -y;
    // 9. The size in quarter points.
    const int32_t q = int32_t(std::lround(double(sizeTwips) / 5));
    // 10. The request.
    GlyphPaintEntry e;
    e.colour = colour;
    e.font = font;
    e.movie = movie;
    e.angle = angle;
    e.scaleX = scaleX_;
    e.scaleY = scaleY_;
    e.mode = uint8_t(displayMode_ == 7 ? 0 : displayMode_);
    uint32_t fit = angle != 0 ? 0 : uint32_t(g);
    if (g == 1 && movieVersion_ > 9) {
        const int32_t script = fontengine::ScriptOf(code);
        if (script == fontengine::kScriptHan || script == fontengine::kScriptHiragana)
            fit = aa::AaGlyphRequest::kFitStems;
    }
    e.gridFit = uint8_t(fit);
    e.code = code;
    e.index = index;
    e.fontHash = GetFontHash(font);
    e.penX = x;
    e.penY = y;
    e.quarterPoints = int16_t(std::clamp(q, -32768, 32767));
    e.activeVersion = movieVersion_;
    e.rootVersion = rootVersion_;
    e.row = copy;
    // 11. The em the shape is loaded at: engine fonts fitted to the grid are hinted at their
    // pixel size; shape fonts have a fixed em.
    float em = 0;
    if (engineFont) {
        em = 1024;
        // 12-point text has q = 48; at scale 1 the em is 48 * 1 / 4 = 12 pixels.
        if ((g == 1 || g == 2) && degrees % 90 == 0)
            em = float(q) * (quarterTurn ? scaleX_ : scaleY_) / 4;
    }
    e.emSize = em;
    // 12. The outline, placed.
    const aa::NormalizedGlyph* glyph = context_->Outline(font, e.fontHash, code, index, em);
    if (!glyph)
        return false;
    const aa::AaGlyphRequest request = PaintRequest(e, low ? low->outsideCutoff : high->outsideCutoff,
                                                    low ? low->insideCutoff : high->insideCutoff);
    aa::GlyphPlacement placement;
    aa::GlyphScale scale;
    aa::ComputeGlyphPlacement(context_->rasterizer, glyph, request, nullptr, &placement, &scale, nullptr,
                              movieVersion_ > 8);
    // A zero scale on either side leaves the ratio at 1.
    if (scale.unsnappedX != 0 && scale.snappedX != 0)
        widthRatio_ = scale.snappedX / scale.unsnappedX;
    pixelOffset_ = scale.snapX;
    // 13. The entry's box.
    e.left = placement.originX;
    e.right = e.left + placement.width;
    // The vertical range flips: originY -3 with height 12 gives top -9 and bottom 3.
    e.top = int16_t(-(placement.originY + placement.height));
    e.bottom = int16_t(-placement.originY);
    if (!measureOnly && out)
        *out = e;
    return true;
}
