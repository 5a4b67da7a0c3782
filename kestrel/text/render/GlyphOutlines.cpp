/*
 * Reads glyph outlines from two sources into one form for the rasterizer: segments with y up,
 * their bounds and an em size. One loader walks SWF shape records, the other converts the font
 * engine's path words, and each leaves a shape that borrows the holder's segment vector. Alignment
 * analysis uses the shape loader in two passes, by code while the font is profiled and then by
 * index for each glyph, and packs the results into the font's zone table, from which
 * ApplyAlignZones unpacks them.
 */
#include "kestrel/text/render/GlyphOutlines.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/text/aa/AlignmentAnalysis.h"
#include "kestrel/text/render/EngineFonts.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/GlyphScaler.h"

namespace {

void HaltPlayerOf(const CharacterDef* font)
{
    // A font without a movie or host halts nothing; the callers still fail on their own.
    if (font && font->movie && font->movie->host)
        font->movie->host->Halt();
}

bool WideOffsets(const CharacterDef& font)
{
    // DefineFont offsets are 16-bit, so its flags are not consulted.
    return font.tagCode != stagDefineFont && (font.font.flags & CharacterDef::Font::kWideOffsets);
}

// The glyphs a font holds; DefineFont keeps no count, its first offset tells.
uint32_t GlyphCount(const CharacterDef& font)
{
    if (font.tagCode != stagDefineFont)
        return font.font.glyphCount;
    // The shapes start right after the table of two-byte entries, so a first offset of 20 means 10
    // glyphs. A negative answer counts as none.
    const int64_t first = font.FontOffsetEntry(0);
    return first < 0 ? 0 : uint32_t(first / 2);
}

enum class Entry { kOk, kCorrupt };

// An offset-table entry that lies inside the glyph data; a wide entry with its top bit set
// is corrupt.
Entry OffsetEntry(const CharacterDef& font, uint32_t index, int64_t* out)
{
    const int64_t v = font.FontOffsetEntry(index);
    // An offset equal to the data length passes, so code that reads from it must still bound its
    // reads. On failure the output keeps its old value.
    if (v < 0 || v > INT32_MAX || v > font.dataLength)
        return Entry::kCorrupt;
    *out = v;
    return Entry::kOk;
}

} // namespace

// Leaves Shape() null and returns false, so a loader can end with it in one step. Halting is kept
// for corrupt data; an empty glyph fails quietly.
bool EdgeOutlineHolder::Fail(bool halt)
{
    if (halt)
        HaltPlayerOf(font_);
    loaded_ = false;
    segments_.clear();
    return false;
}

bool EdgeOutlineHolder::LoadFromShapeGlyph()
{
    // Cleared first, so a failed reload cannot leave the previous glyph's shape in place.
    loaded_ = false;
    segments_.clear();
    if (!font_ || font_->type != kCharFont || font_->tagCode == stagDefineFont4 || !font_->Data())
        return false;
    const CharacterDef& font = *font_;
    // 1. DefineFont3 shapes use a grid twenty times finer.
    const float scale = font.tagCode == stagDefineFont3 ? 20.0f : 1.0f;
    const uint32_t count = GlyphCount(font);
    // 2, 3. The glyph: by index, else the first of its code in the code table.
    uint32_t index = 0;
    if (index_ >= 0) {
        // An index past the count gives no shape but does not halt the player, unlike a bad
        // offset.
        if (uint32_t(index_) >= count)
            return false;
        index = uint32_t(index_);
    } else {
        int64_t table = 0;
        // The entry after the last glyph's holds the code table's offset. DefineFont has no such
        // table, so a lookup by code fails there without halting.
        if (font.tagCode == stagDefineFont || OffsetEntry(font, count, &table) != Entry::kOk)
            return Fail(font.tagCode != stagDefineFont);
        const bool wide = font.font.flags & CharacterDef::Font::kWideCodes;
        const uint8_t* d = font.Data();
        bool found = false;
        for (uint32_t i = 0; i < count; ++i) {
            const int64_t at = table + int64_t(i) * (wide ? 2 : 1);
            // A table cut short ends the search as not found. Wide codes are stored low byte
            // first: 0x41, 0x30 reads as 0x3041.
            if (at + (wide ? 2 : 1) > font.dataLength)
                break;
            const uint16_t code = wide ? uint16_t(d[at] | d[at + 1] << 8) : d[at];
            if (code == code_) {
                index = i;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    int64_t start = 0;
    if (OffsetEntry(font, index, &start) != Entry::kOk)
        return Fail(true);
    (void)WideOffsets;
    // 4. The SHAPE record.
    SParser r;
    // The reader may run to the end of the font's data, not just to the next glyph; the end record
    // is what normally stops it.
    r.Attach(font.Data(), int32_t(start), font.dataLength);
    r.InitBits();
    // The style indices themselves are thrown away, but their widths must be known to skip them,
    // or the records after them would be misread.
    const int fillBits = int(r.GetBits(4)), lineBits = int(r.GetBits(4));
    // 64-bit pens: a run of long edges in malformed data cannot overflow them.
    int64_t x = 0, y = 0;
    int64_t moveX = 0, moveY = 0;
    bool moved = false, edgeSinceMove = false;
    int64_t xMin = INT64_MAX, yMin = INT64_MAX, xMax = INT64_MIN, yMax = INT64_MIN;
    auto grow = [&](int64_t px, int64_t py) {
        xMin = std::min(xMin, px), xMax = std::max(xMax, px);
        yMin = std::min(yMin, py), yMax = std::max(yMax, py);
    };
    auto point = [scale](int64_t v) { return float(v) / scale; };
    int32_t moves = 0;
    // 5. Records to segments.
    for (int guard = 0; !r.eof; ++guard) {
        if (guard > (1 << 22))
            return Fail(true);
        if (r.GetBits(1) == 0) {
            const uint32_t flags = r.GetBits(5);
            if (flags == 0)
                break;
            if (flags & 0x10) // new styles have no place in a glyph
                return Fail(true);
            if (flags & 0x01) {
                const int bits = int(r.GetBits(5));
                // Move coordinates are absolute, while the edges below hold deltas from the pen. x
                // must be read before y, as the stream holds them.
                const int64_t nx = r.GetSBits(bits), ny = r.GetSBits(bits);
                // A repeated move to the same point with no edge between would count an empty
                // contour, so it is dropped.
                if (!(moved && !edgeSinceMove && nx == moveX && ny == moveY)) {
                    aa::ShapeSegment s;
                    s.kind = aa::ShapeSegment::kMove;
                    s.x = point(nx);
                    s.y = -point(ny);
                    segments_.push_back(s);
                    ++moves;
                }
                x = moveX = nx;
                y = moveY = ny;
                moved = true;
                edgeSinceMove = false;
            }
            if (flags & 0x02)
                r.GetBits(fillBits);
            if (flags & 0x04)
                r.GetBits(fillBits);
            if (flags & 0x08)
                r.GetBits(lineBits);
            continue;
        }
        const bool straight = r.GetBits(1);
        // The four-bit field holds the width less two, so deltas take 2 to 17 bits.
        const int bits = int(r.GetBits(4)) + 2;
        aa::ShapeSegment s;
        // A move's point joins the box once an edge leaves it, so a stray move does not widen the
        // bounds.
        grow(x, y);
        if (straight) {
            int64_t dx = 0, dy = 0;
            // The first bit marks a line with both deltas; without it, a second bit tells a
            // vertical line from a horizontal one.
            if (r.GetBits(1)) {
                dx = r.GetSBits(bits);
                dy = r.GetSBits(bits);
            } else if (r.GetBits(1)) {
                dy = r.GetSBits(bits);
            } else {
                dx = r.GetSBits(bits);
            }
            x += dx, y += dy;
            s.kind = aa::ShapeSegment::kLine;
        } else {
            // The control point is relative to the pen and the end point to the control point:
            // from (100, 100), deltas (10, 0) and (10, 20) give control (110, 100) and end (120,
            // 120).
            const int64_t cx = x + r.GetSBits(bits), cy = y + r.GetSBits(bits);
            x = cx + r.GetSBits(bits);
            y = cy + r.GetSBits(bits);
            // The box takes in the control point, so it may be larger than the curve but cannot
            // cut it.
            grow(cx, cy);
            s.kind = aa::ShapeSegment::kQuad;
            s.cx = point(cx);
            s.cy = -point(cy);
        }
        grow(x, y);
        s.x = point(x);
        s.y = -point(y);
        segments_.push_back(s);
        edgeSinceMove = true;
    }
    // 6. A reader that ran past the data.
    if (r.eof)
        return Fail(true);
    // 7. The shape.
    r.FlushBits();
    // A space has no segments, or a lone move; that is valid data, so the player goes on.
    if (segments_.size() <= 1)
        return Fail(false);
    shape_ = aa::GlyphShape();
    shape_.emSize = 1024;
    shape_.code = code_;
    shape_.contourCount = moves;
    shape_.segmentCount = int32_t(segments_.size());
    // Borrowed from the holder: the pointer holds until the next load or the holder's end, so
    // nothing may be appended after this.
    shape_.segments = segments_.data();
    shape_.minX = point(xMin);
    // Negating y swaps the limits: y from -700 to 20 in the file becomes minY -20 and maxY 700.
    shape_.minY = -point(yMax);
    shape_.maxX = point(xMax);
    shape_.maxY = -point(yMin);
    loaded_ = true;
    return true;
}

void ApplyAlignZones(const CharacterDef& font, aa::GlyphShape* shape)
{
    // Zeroed before the lookups, so a glyph without zones does not keep an earlier alignment.
    shape->alignment = aa::PackedAlignment();
    if (!font.font.alignZones)
        return;
    const auto it = font.font.alignZones->find(uint16_t(shape->code));
    if (it == font.font.alignZones->end())
        return;
    // Zone 0 is the vertical stem (position, width), zone 1 the height (baseline, extent).
    const CharacterDef::Font::Zone& z = it->second;
    // Each 32-bit zone splits into its low half and high half: 0x00500010 gives values[0] = 0x0010
    // and values[2] = 0x0050. AnalyzeFontAlignZones packs them the opposite way, so the two must
    // change together.
    shape->alignment.values[0] = uint16_t(uint32_t(z.zone[0]) & 0xFFFF);
    shape->alignment.values[2] = uint16_t(uint32_t(z.zone[0]) >> 16);
    shape->alignment.values[1] = uint16_t(uint32_t(z.zone[1]) & 0xFFFF);
    shape->alignment.values[3] = uint16_t(uint32_t(z.zone[1]) >> 16);
    shape->alignment.flags = z.mask & (aa::kAlignStem | aa::kAlignHeight);
}

uint32_t HashGlyphData(const uint8_t* p, size_t n)
{
    // Built from single bytes, so the hash does not depend on the machine's byte order or on
    // alignment.
    auto word = [](const uint8_t* q) { return uint32_t(q[0]) | uint32_t(q[1]) << 8; };
    uint32_t h = uint32_t(n);
    for (size_t groups = n / 4; groups > 0; --groups, p += 4) {
        h += word(p);
        const uint32_t t = (word(p + 2) << 11) ^ h;
        h = (h << 16) ^ t;
        h += h >> 11;
    }
    // The one to three bytes left after the groups of four: 11 bytes make two groups and a tail of
    // three.
    switch (n & 3) {
    case 3:
        h += word(p);
        h ^= h << 16;
        h ^= uint32_t(p[2]) << 18;
        h += h >> 11;
        break;
    case 2:
        h += word(p);
        h ^= h << 11;
        h += h >> 17;
        break;
    case 1:
        h += p[0];
        h ^= h << 10;
        h += h >> 1;
        break;
    default:
        break;
    }
    // Spreads the last bytes over the whole word. Empty input starts at 0 and stays 0 through
    // these steps.
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 2;
    h += h >> 15;
    h ^= h << 10;
    return h;
}

uint32_t GetFontHash(CharacterDef* font)
{
    if (!font || font->type != kCharFont)
        return 0;
    // Zero means not yet computed, so a failure, which also answers 0, is tried again on the next
    // call.
    if (font->font.fontHash)
        return font->font.fontHash;
    const uint8_t* d = font->Data();
    uint32_t h = 0;
    if (font->tagCode == stagDefineFont4) {
        // A face handed over without tag data is told apart by its engine font.
        if (!d || font->dataLength <= 0) {
            // This identity is returned without being stored in the font's hash field.
            const render::EngineFontData* engine = render::EngineFontOf(font);
            return engine ? engine->fontIdentity : 0;
        }
        h = HashGlyphData(d, size_t(font->dataLength));
    } else {
        if (!d)
            return 0;
        const uint32_t count = GlyphCount(*font);
        const int64_t tableEnd = int64_t(count) * (WideOffsets(*font) ? 4 : 2);
        // The whole offset table must be present before the shapes after it can be measured.
        if (font->dataLength < tableEnd) {
            HaltPlayerOf(font);
            return 0;
        }
        // The shapes run from the offset table's end to the code table; DefineFont has none,
        // so its shapes run to the end of its data.
        int64_t end = font->dataLength;
        // A code table that starts inside the offset table would make the length below negative.
        if (font->tagCode != stagDefineFont && (OffsetEntry(*font, count, &end) != Entry::kOk || end < tableEnd)) {
            HaltPlayerOf(font);
            return 0;
        }
        // With 10 wide offsets the table takes 40 bytes; a code table at 900 leaves bytes 40 to
        // 899, 860 in all, to hash.
        h = HashGlyphData(d + tableEnd, size_t(end - tableEnd));
    }
    font->font.fontHash = h;
    return h;
}

uint16_t GlyphCodeOf(const CharacterDef& font, uint32_t index)
{
    if (font.type != kCharFont || (font.tagCode != stagDefineFont2 && font.tagCode != stagDefineFont3) ||
        index >= font.font.glyphCount || !font.Data())
        return 0;
    int64_t table = 0;
    // Unlike the shape loader, a corrupt offset here answers 0 and does not halt the player.
    if (OffsetEntry(font, font.font.glyphCount, &table) != Entry::kOk)
        return 0;
    const bool wide = font.font.flags & CharacterDef::Font::kWideCodes;
    const int64_t at = table + int64_t(index) * (wide ? 2 : 1);
    if (at + (wide ? 2 : 1) > font.dataLength)
        return 0;
    const uint8_t* d = font.Data();
    return wide ? uint16_t(d[at] | d[at + 1] << 8) : d[at];
}

namespace {

// The shapes the analysis asked for, kept by code while it runs.
struct AnalysedShapes {
    CharacterDef* font;
    // Owning the holders here keeps the shapes handed to the analysis valid until it returns,
    // however many codes it asks for.
    std::map<uint32_t, std::unique_ptr<EdgeOutlineHolder>> byCode;
};

aa::GlyphShape* ShapeForAnalysis(void*, void* fontRef, uint32_t code)
{
    auto* shapes = static_cast<AnalysedShapes*>(fontRef);
    auto& holder = shapes->byCode[code];
    // A holder stays in the map even when its load fails, so asking again for that code answers
    // null without a second parse.
    if (!holder) {
        holder = std::make_unique<EdgeOutlineHolder>(shapes->font, uint16_t(code));
        holder->LoadFromShapeGlyph();
    }
    return holder->Shape();
}

} // namespace

void AnalyzeFontAlignZones(CharacterDef* font, aa::RasterizerHandle* handle)
{
    if (!font || font->type != kCharFont || font->tagCode == stagDefineFont4 || font->font.alignAnalysed ||
        font->font.alignZones)
        return;
    // Set before the work, so a font whose analysis yields no profile is not analysed again.
    font->font.alignAnalysed = true;
    AnalysedShapes shapes{font, {}};
    aa::FontAlignmentProfile* profile = aa::AnalyzeFontAlignment(handle, &shapes, ShapeForAnalysis, nullptr);
    if (!profile)
        return;
    // Created once a profile exists; from then on the font counts as having zones, even if no
    // glyph adds one.
    auto& zones = font->font.alignZones.emplace();
    for (uint32_t i = 0; i < GlyphCount(*font); ++i) {
        const uint16_t code = GlyphCodeOf(*font, i);
        EdgeOutlineHolder holder(font, code, int32_t(i));
        // Blank glyphs get no entry, and ApplyAlignZones then gives them zero alignment.
        if (!holder.LoadFromShapeGlyph() || holder.Shape()->segmentCount <= 1)
            continue;
        aa::AnalyzeGlyphAlignment(handle, profile, holder.Shape());
        const aa::PackedAlignment& a = holder.Shape()->alignment;
        CharacterDef::Font::Zone z;
        z.zone[0] = int32_t(uint32_t(a.values[0]) | uint32_t(a.values[2]) << 16);
        z.zone[1] = int32_t(uint32_t(a.values[1]) | uint32_t(a.values[3]) << 16);
        z.mask = uint8_t(a.flags);
        // Glyphs that share a code share one entry, and the last of them sets it.
        zones[code] = z;
    }
    aa::FreeFontAlignmentProfile(handle, profile);
}

bool EdgeOutlineHolder::LoadFromFontEngine(float emSize)
{
    loaded_ = false;
    segments_.clear();
    auto* font = const_cast<CharacterDef*>(font_);
    // The em must be positive, which also turns away NaN, and at most 32767 so that its 16.16 form
    // fits in 32 bits.
    if (!font || font->type != kCharFont || font->tagCode != stagDefineFont4 || index_ < 0 || !(emSize > 0) ||
        emSize > 32767)
        return false;
    fontengine::GlyphScaler* scaler = render::GetEngineScaler(font);
    render::EngineFontData* d = render::EngineFontOf(font);
    if (!scaler || !d)
        return false;
    // Outlines come y up in 16.16 pixels of the em size: the shape's own orientation.
    const int32_t em = int32_t(std::lround(double(emSize) * 65536));
    fontengine::EngineStatus status = 0;
    // A face standing in for a slanted style it lacks leans by a fifth of the height (x + 0.2 y),
    // as its outlines are drawn elsewhere.
    const int32_t lean = fontengine::IsSyntheticOblique(&status, d->engineFont) ? em / 5 : 0;
    fontengine::GetGlyphOutline(scaler, &status, uint32_t(index_), fontengine::GlyphRequest{em, 0, lean, em, 0, 0},
                                &d->outline);
    // An engine failure gives no shape and does not halt the player.
    if (status != 0 || !d->outline.words)
        return false;
    const int32_t* w = d->outline.words;
    const int32_t n = d->outline.wordCount;
    auto unit = [](int32_t v) { return float(double(v) / 65536); };
    float xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool any = false;
    auto grow = [&](float x, float y) {
        if (!any) {
            xMin = xMax = x, yMin = yMax = y;
            any = true;
        }
        xMin = std::min(xMin, x), xMax = std::max(xMax, x);
        yMin = std::min(yMin, y), yMax = std::max(yMax, y);
    };
    int32_t moves = 0;
    float lastX = 0, lastY = 0;
    for (int32_t i = 0; i < n;) {
        const int32_t kind = w[i];
        // Each command is its kind followed by x, y pairs, so a quadratic takes 1 + 2 * 2 = 5
        // words.
        const int32_t points = kind == fontengine::PathCubicTo ? 3 : kind == fontengine::PathQuadTo ? 2 : 1;
        // An unknown kind or a command cut short ends the walk; the segments read so far are kept.
        if (kind < fontengine::PathMoveTo || kind > fontengine::PathCubicTo || i + 1 + 2 * points > n)
            break;
        const int32_t* p = w + i + 1;
        aa::ShapeSegment s;
        if (kind == fontengine::PathMoveTo) {
            s.kind = aa::ShapeSegment::kMove;
            ++moves;
        } else if (kind == fontengine::PathLineTo) {
            s.kind = aa::ShapeSegment::kLine;
        } else if (kind == fontengine::PathQuadTo) {
            s.kind = aa::ShapeSegment::kQuad;
            s.cx = unit(p[0]), s.cy = unit(p[1]);
            grow(s.cx, s.cy);
        } else {
            // The rasterizer takes quadratics: each half of the cubic becomes one.
            const float x0 = lastX, y0 = lastY;
            const float x1 = unit(p[0]), y1 = unit(p[1]), x2 = unit(p[2]), y2 = unit(p[3]);
            const float x3 = unit(p[4]), y3 = unit(p[5]);
            // Splits the cubic at its middle, which both halves share. For x values 0, 4, 8, 12
            // the controls are 3 and 9 and the joint is 6, the cubic's own midpoint.
            const float ax = (x0 + 3 * x1) / 4, ay = (y0 + 3 * y1) / 4;
            const float bx = (3 * x2 + x3) / 4, by = (3 * y2 + y3) / 4;
            const float mx = (ax + bx) / 2, my = (ay + by) / 2;
            aa::ShapeSegment first;
            first.kind = aa::ShapeSegment::kQuad;
            first.cx = ax, first.cy = ay, first.x = mx, first.y = my;
            grow(ax, ay), grow(mx, my);
            segments_.push_back(first);
            s.kind = aa::ShapeSegment::kQuad;
            s.cx = bx, s.cy = by;
            grow(bx, by);
        }
        // The last pair is the end point, whatever the kind.
        s.x = unit(p[2 * points - 2]);
        s.y = unit(p[2 * points - 1]);
        grow(s.x, s.y);
        // A following cubic needs this point as its start, since the words do not repeat it.
        lastX = s.x, lastY = s.y;
        segments_.push_back(s);
        i += 1 + 2 * points;
    }
    // Nothing to fill: no edge, or edges that enclose no area (a blank glyph's lone segment).
    if (segments_.size() <= 1 || !(xMax > xMin && yMax > yMin)) {
        segments_.clear();
        return false;
    }
    shape_ = aa::GlyphShape();
    // Bounds and segments are in units of this requested em, not the fixed 1024 of shape fonts.
    shape_.emSize = emSize;
    shape_.code = code_;
    shape_.contourCount = moves;
    shape_.segmentCount = int32_t(segments_.size());
    shape_.segments = segments_.data();
    shape_.minX = xMin, shape_.minY = yMin, shape_.maxX = xMax, shape_.maxY = yMax;
    loaded_ = true;
    return true;
}
