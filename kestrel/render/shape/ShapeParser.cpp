/*
 * Reads shape and morph records bit by bit and turns them into device edges with the fills they
 * paint with. Init attaches the data and resets the state, after which the caller sets its options
 * and runs BuildEdges or BuildMorphEdges. Both read the style arrays, then loop over ReadRecord,
 * which moves the pen and the current style indices, and pass the results to an OutlineBuilder.
 * Truncated or malformed data shows up as reader.eof, which the loops test before they use a
 * record. With a scale-9 mapper, edges are tracked in a second mapping and the fills are stretched
 * once the outline is finished.
 */
#include "kestrel/render/shape/ShapeParser.h"

#include <algorithm>
#include <cmath>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/shape/OutlineBuilder.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace kshape {

namespace {

// Pen arithmetic wraps rather than overflowing on long runs of large deltas.
int32_t Add(int32_t a, int32_t b)
{
    // Signed overflow is undefined in C++, so the sum is made in unsigned arithmetic, which wraps.
    return int32_t(uint32_t(a) + uint32_t(b));
}

} // namespace

// Maps the vector (length, length) and divides its size by the square root of 2, which averages
// the two axes. With x scaled by 3 and y by 1, a length of 20 becomes (60, 20), of size 63.2, and
// the result is 45.
int32_t ScaleLength(const SMATRIX& m, int32_t length)
{
    double x, y;
    if (m.kind & 1) {
        x = double(m.fa) * length + double(m.fc) * length;
        y = double(m.fb) * length + double(m.fd) * length;
    } else {
        x = (double(m.a) + double(m.c)) * length / 65536.0;
        y = (double(m.b) + double(m.d)) * length / 65536.0;
    }
    double v = std::nearbyint(std::hypot(x, y) / std::sqrt(2.0));
    return int32_t(std::min(v, double(INT32_MAX)));
}

int32_t ShapeParser::Factor() const
{
    return rasterContext ? rasterContext->subpixelFactor : subPixelFactor;
}

// Options such as rasterContext, bitmaps, scale9, tolerant and ratio are reset here, so they must
// be set after this call. Fields like version and the edge pool are not touched and remain the
// caller's to supply.
void ShapeParser::Init(ScriptPlayer* owner, const uint8_t* data, int32_t start, int32_t length, const SMATRIX& m)
{
    Release();
    movie = owner;
    fillList = &ownFills;
    matrix = m;
    colorTransform = ColorTransform{};
    ratio = 0;
    styleBase = lineCount = fillCount = 0;
    // Entry 0 of both arrays stands for "no style", so an index of 0 can be looked up like the
    // others and gives a null fill.
    fills.assign(1, nullptr);
    lines.assign(1, ShapeLineStyle{});
    fillBits = lineBits = 0;
    rgba = smoothBitmaps = tolerant = lineStyleKind = nonZeroWinding = 0;
    prepareFills = 1;
    rasterContext = nullptr;
    bitmaps = nullptr;
    activeVersion = 0;
    scale9 = nullptr;
    // The pen cannot be mapped yet because the mapper is set after Init; this marker makes
    // ReadRecord map the origin when it first needs it.
    scale9Pen = {SRECT::kEmptyCoord, SRECT::kEmptyCoord};
    fillBounds.Clear();
    maskFill_ = nullptr;
    lineIndex = fill0Index = fill1Index = 0;
    pen = {};
    devicePen = TransformPoint(matrix, pen);
    reader.Attach(data, start < 0 ? 0 : start, length);
    reader.InitBits();
    // A bad range leaves the parser in its end state, so the build loops stop without emitting an
    // edge.
    if (start < 0 || (length >= 0 && start > length) || !data)
        reader.eof = true;
}

// Frees the fills on the parser's own list. Fills made on a list of the caller's, when fillList
// was pointed elsewhere, stay with that list.
void ShapeParser::Release()
{
    FreeFillList(ownFills);
    maskFill_ = nullptr;
    reader.Detach();
    fills.assign(1, nullptr);
    lines.assign(1, ShapeLineStyle{});
    fillCount = lineCount = 0;
}

void ShapeParser::CheckEnd()
{
    // Bit reads past the data yield zeros; once more bits were taken than the data holds,
    // the record was truncated.
    int64_t consumed = int64_t(reader.pos) * 8 - reader.bitsLeft;
    // With 3 bytes fetched and 5 bits left over, 19 bits were taken; data of 2 bytes holds 16, so
    // that record was cut short.
    if (consumed > int64_t(reader.Length()) * 8)
        reader.eof = true;
}

// A count byte of 0xFF announces a 16-bit count, which is raised to at least atLeast. For fills
// (255), 0xFF followed by 3 gives 255, and followed by 300 gives 300.
int32_t ShapeParser::ReadCount(int32_t atLeast)
{
    int32_t n = reader.GetByte();
    if (n == 0xFF)
        n = std::max<int32_t>(reader.GetWord(), atLeast);
    return n;
}

RFillStyle* ShapeParser::NewFill(int32_t number)
{
    return NewFillStyle(fillList, number);
}

// Width of a line in device sub-pixels, depending on the axes it scales along. With both scalings
// off the matrix has no say: 40 twips at factor 4 are 40 * 4 / 20 = 8. With one off, the extent
// along the other axis is used. These non-scaling widths are at least 1, even for 0 twips, while a
// normally scaled line may come out as 0.
int32_t DeviceLineWidth(const SMATRIX& m, int32_t factor, int32_t twips, uint16_t flags)
{
    bool noH = flags & ShapeLineStyle::kNoHScale, noV = flags & ShapeLineStyle::kNoVScale;
    if (!noH && !noV)
        return ScaleLength(m, twips);
    int64_t w;
    if (noH && noV) {
        w = int64_t(twips) * factor / 20;
    } else {
        SMATRIX linear = m;
        // A width is an extent and not a position, so the translation must not add to it.
        linear.tx = linear.ty = 0;
        SPOINT v = TransformPoint(linear, {twips, twips});
        // A mirrored axis maps to a negative extent; the stroke keeps its magnitude.
        w = std::abs(int64_t(noH ? v.y : v.x));
    }
    return int32_t(std::clamp<int64_t>(w, 1, INT32_MAX));
}

uint16_t ShapeParser::DeviceWidth(uint16_t twips, uint16_t flags) const
{
    bool scaled = !(flags & (ShapeLineStyle::kNoHScale | ShapeLineStyle::kNoVScale));
    // Under a scale-9 grid a scaling line takes its width without the cells, so it does not change
    // as the line crosses from one cell to another. Non-scaling lines go by the node's matrix as
    // usual.
    int64_t w = scaled && scale9 ? scale9->ScaleLength(twips) : DeviceLineWidth(matrix, Factor(), twips, flags);
    return uint16_t(std::clamp<int64_t>(w, 0, 0xFFFF));
}

// Reads the fill array, the line array and the bit widths of the indices that later records use.
// On false the arrays may be partly filled, with null entries left among the fills, so the caller
// must not go on to use them.
bool ShapeParser::ReadStyles()
{
    reader.FlushBits();
    reader.InitBits();

    int32_t n = ReadCount(255);
    fills.assign(size_t(n) + 1, nullptr);
    fillCount = n;
    for (int32_t i = 1; i <= n && !reader.eof; ++i) {
        // Fills are numbered first and line fills after them: 3 fills and 2 lines from base 0 get
        // 1..3 and 4..5. The next arrays of the shape start from base 5, so numbers are not reused
        // within it.
        RFillStyle* f = NewFill(styleBase + i);
        fills[size_t(i)] = f;
        ReadFillStyle(f);
        PrepareFill(f, prepareFills != 0);
    }
    if (reader.eof) {
        lines.assign(1, ShapeLineStyle{});
        lineCount = 0;
        return false;
    }

    n = ReadCount(128);
    lines.assign(size_t(n) + 1, ShapeLineStyle{});
    lineCount = n;
    for (int32_t i = 1; i <= n && !reader.eof; ++i) {
        ShapeLineStyle& l = lines[size_t(i)];
        // A line paints through a fill style too, so it gets a fill of its own on the same list.
        RFillStyle* f = NewFill(styleBase + fillCount + i);
        ReadLineStyle(l, f);
        l.fill = f;
    }
    reader.InitBits();
    fillBits = int(reader.GetBits(4));
    lineBits = int(reader.GetBits(4));
    CheckEnd();
    return !reader.eof;
}

// The reads must stay in this order, as the fields follow one another without tags. The miter
// limit is present just for miter joins, and the default set first holds for the rest; a limit
// that is read is raised to at least 0x100.
void ShapeParser::ReadLineStyle(ShapeLineStyle& l, RFillStyle* f)
{
    uint16_t width = reader.GetWord();
    l.miterLimit = 0x300;
    if (lineStyleKind == 0) {
        l.width = DeviceWidth(width, 0);
        SetSolidArgb(f, reader.GetRGB(rgba), colorTransform);
    } else {
        l.flags = reader.GetWord();
        if ((l.flags & ShapeLineStyle::kJoinMask) == ShapeLineStyle::kJoinMiter)
            l.miterLimit = std::max<uint16_t>(reader.GetWord(), 0x100);
        l.width = DeviceWidth(width, l.flags);
        if (l.flags & ShapeLineStyle::kHasFill)
            ReadFillStyle(f);
        else
            SetSolidArgb(f, reader.GetRGB(true), colorTransform);
    }
    PrepareFill(f, prepareFills != 0);
}

// The bits of the type byte are tested in order, gradient before bitmap, and zero means a solid
// colour. Early returns on eof leave the fill as NewFill made it.
void ShapeParser::ReadFillStyle(RFillStyle* f)
{
    uint8_t type = reader.GetByte();
    if (reader.eof)
        return;
    if (type & 0x10) {
        SMATRIX m;
        reader.GetMatrix(&m);
        if (reader.eof)
            return;
        uint8_t header = reader.GetByte();
        GradientRecord g;
        // The low four bits are the count, so at most 15 entries follow. The two upper pairs are
        // swapped into SetGradient's order: a header of 0x52 means 2 entries, spread 1 and
        // interpolation 1, giving 1 << 2 | 1 = 5.
        g.count = header & 0x0F;
        int spread = header >> 6 & 3;
        uint16_t bits = uint16_t(spread << 2 | (header >> 4 & 3));
        for (int i = 0; i < g.count; ++i) {
            g.ratios[i] = reader.GetByte();
            g.colours[i] = reader.GetRGB(rgba);
        }
        uint16_t focal = 0;
        if (type == 0x13)
            focal = reader.GetWord();
        ColourTransform ct = ToColourTransform(colorTransform);
        // A radial gradient with a spread mode other than pad is drawn as a focal one (focus 0).
        f->SetGradient(&ct, type == 0x10, bits, focal, m, g);
        if (LowersAlpha(colorTransform))
            f->compositeMode = kCompositeOver;
    } else if (type & 0x40) {
        uint16_t id = reader.GetWord();
        SMATRIX m;
        reader.GetMatrix(&m);
        if (reader.eof)
            return;
        // The dictionary resolves import aliases to the characters they name.
        CharacterDef* ch = movie ? movie->FindCharacter(id) : nullptr;
        // Without a movie, a matching bitmap character or a pixel source this is null, and the
        // fill falls back to red with an identity colour transform, so the node's colours do not
        // tint it.
        PixelBuffer* pixels = ch && ch->type == kCharBits && bitmaps ? bitmaps->PixelsOf(ch) : nullptr;
        if (pixels && pixels->Width() > 0 && pixels->Height() > 0) {
            // Bit 0x02 asks for unsmoothed pixels, but smoothBitmaps overrides it.
            bool smoothed = smoothBitmaps || !(type & 0x02);
            ColourTransform ct = ToColourTransform(colorTransform);
            f->SetBitmap(&ct, pixels, m, (type & 0x01) != 0, smoothed);
        } else {
            // A missing bitmap, or a character of another kind, draws opaque red.
            SetSolidArgb(f, kFallbackRed, ColorTransform{});
        }
    } else if (type == 0) {
        SetSolidArgb(f, reader.GetRGB(rgba), colorTransform);
    } else {
        // The length of an unknown type's data is not known, so what follows could not be read in
        // step; parsing stops here.
        reader.eof = true;
    }
    CheckEnd();
}

// Works out a gradient's or bitmap's device matrix and, if asked, prepares the fill for the raster
// context. Without a context, as when measuring, it does nothing. The optional stretch is what
// StretchFills passes for a scale-9 grid, and stretchAfter says on which side of the node's matrix
// it applies.
void ShapeParser::PrepareFill(RFillStyle* f, bool prepareNow, const Affine* stretch, bool stretchAfter)
{
    if (!rasterContext)
        return;
    int32_t factor = Factor();
    if (f->type == kFillGradient) {
        GradientFillData* g = f->Gradient();
        GradientDeviceMatrix(g->matrix, matrix, factor, g->gradientBits, stretch, stretchAfter, g->device);
    } else if (f->type == kFillBitmap) {
        BitmapFillData* b = f->Bitmap();
        BitmapDeviceMatrix(b->matrix, matrix, factor, stretch, stretchAfter, b->device);
    }
    if (prepareNow) {
        // Preparing again (a scale-9 stretch) first lets go of what the last preparation held.
        if (f->IsPrepared())
            f->FreeData();
        f->Prepare(rasterContext);
    }
}

// Reads one record and answers 0 for an edge, kEndOfShape for the end, or the mask of a style
// change. An edge lands in out, and in out9 as mapped by the grid; a style change alters the
// parser's pen, indices and arrays instead. Callers must check reader.eof before trusting the
// answer.
int ShapeParser::ReadRecord(ShapeCurve& out, ShapeCurve* out9)
{
    if (!scale9)
        out9 = nullptr;
    if (out9 && scale9Pen.x == SRECT::kEmptyCoord)
        scale9Pen = scale9->Map({0, 0});
    if (reader.GetBit()) {
        out.anchor1 = devicePen;
        out.isLine = uint8_t(reader.GetBit());
        // The field holds the size of the deltas less 2, so they are 2 to 17 bits wide.
        int bits = int(reader.GetBits(4)) + 2;
        if (out9) {
            out9->anchor1 = scale9Pen;
            out9->isLine = out.isLine;
        }
        // The second delta starts from the control point, not from the old anchor. From (100,
        // 100), deltas (50, 0) and (0, 50) give the control (150, 100) and the anchor (150, 150).
        if (!out.isLine) {
            pen.x = Add(pen.x, reader.GetSBits(bits));
            pen.y = Add(pen.y, reader.GetSBits(bits));
            out.control = TransformPoint(matrix, pen);
            if (out9)
                out9->control = scale9->Map(pen);
            pen.x = Add(pen.x, reader.GetSBits(bits));
            pen.y = Add(pen.y, reader.GetSBits(bits));
            out.anchor2 = TransformPoint(matrix, pen);
            if (out9)
                out9->anchor2 = scale9->Map(pen);
        } else {
            // One bit says that both deltas follow; if it is clear, the next bit picks a vertical
            // (1) or a horizontal (0) line with a single delta.
            if (reader.GetBit()) {
                pen.x = Add(pen.x, reader.GetSBits(bits));
                pen.y = Add(pen.y, reader.GetSBits(bits));
            } else if (reader.GetBit()) {
                pen.y = Add(pen.y, reader.GetSBits(bits));
            } else {
                pen.x = Add(pen.x, reader.GetSBits(bits));
            }
            out.anchor2 = TransformPoint(matrix, pen);
            // The control point is derived from the mapped ends, separately for each mapping, so
            // that a line stays straight in both.
            out.control = SCurve::SetLine(out.anchor1, out.anchor2).control;
            if (out9) {
                out9->anchor2 = scale9->Map(pen);
                out9->control = SCurve::SetLine(out9->anchor1, out9->anchor2).control;
            }
        }
        // The next edge starts from exactly this rounded point, which leaves no gaps between
        // edges. The pen itself stays in shape units, so rounding does not build up along the
        // path.
        devicePen = out.anchor2;
        if (out9)
            scale9Pen = out9->anchor2;
        CheckEnd();
        return 0;
    }
    int mask = int(reader.GetBits(5));
    if (mask == 0) {
        CheckEnd();
        return kEndOfShape;
    }
    if (mask & kMaskMoveTo) {
        int bits = int(reader.GetBits(5));
        // A move gives the position from the shape's origin, so it replaces the pen where edges
        // add to it.
        pen.x = reader.GetSBits(bits);
        pen.y = reader.GetSBits(bits);
        devicePen = TransformPoint(matrix, pen);
        if (out9)
            scale9Pen = scale9->Map(pen);
    }
    // The indices are read with the widths of the arrays in force so far. New arrays come last in
    // the record, and these indices are then looked up in them.
    if (mask & kMaskFillStyle0)
        fill0Index = int32_t(reader.GetBits(fillBits));
    if (mask & kMaskFillStyle1)
        fill1Index = int32_t(reader.GetBits(fillBits));
    if (mask & kMaskLineStyle)
        lineIndex = int32_t(reader.GetBits(lineBits));
    CheckEnd();
    if (mask & kMaskNewStyles) {
        // The base must advance before ReadStyles overwrites the two counts.
        styleBase += lineCount + fillCount;
        ReadStyles();
    }
    // Indices are checked on each style change, since new, shorter arrays can put an old index out
    // of range. Such an index becomes 0 and is an error unless the parser is tolerant, as it is
    // for a morph's end shape, which has indices but no arrays of its own.
    bool bad = false;
    for (int32_t* index : {&fill0Index, &fill1Index}) {
        if (*index > fillCount) {
            *index = 0;
            bad = true;
        }
    }
    if (lineIndex > lineCount) {
        lineIndex = 0;
        bad = true;
    }
    if (bad && !tolerant)
        reader.eof = true;
    return mask;
}

// Drops the line paints and, with replaceFills, points the numbered fills at one shared mask fill.
// Entry 0 stays null, so areas without a fill stay outside the mask. The replaced fills remain on
// the list and are freed with it.
void ShapeParser::UseMaskStyles(bool replaceFills)
{
    if (replaceFills) {
        // One mask fill serves every style array of the shape, and it stays at the head of the
        // list, where the clip bracket looks for it.
        if (!maskFill_) {
            maskFill_ = CreateMaskFillStyle(fillList, rasterContext);
        } else if (*fillList != maskFill_) {
            // Fills read with newer arrays may have taken the head of the list, so the mask fill
            // is unlinked and put back in front.
            for (RFillStyle** link = fillList; *link; link = &(*link)->next) {
                if (*link == maskFill_) {
                    *link = maskFill_->next;
                    maskFill_->next = *fillList;
                    *fillList = maskFill_;
                    break;
                }
            }
        }
        for (int32_t i = 1; i <= fillCount; ++i)
            fills[size_t(i)] = maskFill_;
    }
    for (ShapeLineStyle& l : lines)
        l.fill = nullptr;
}

// noLines wins over clipLayer: such an outline keeps its own fills and loses just its lines. This
// must run again after each new set of arrays, because reading them restores real paints.
void ShapeParser::UseBuildStyles(bool noLines)
{
    if (noLines)
        UseMaskStyles(false);
    else if (clipLayer)
        UseMaskStyles(true);
}

// Fits painted fills to the grid by mapping the first rectangle measured for a fill onto the
// second and preparing the fill with that stretch. The bounds are complete after the last edge, so
// this belongs at the end of a build. Fills without usable bounds are prepared unstretched.
void ShapeParser::StretchFills(bool shapeSpace)
{
    for (RFillStyle* f = *fillList; f; f = f->next) {
        const FillBounds::Pair* b = fillBounds.Find(f);
        if (b && IsPaintedFill(f) && !b->first.IsEmpty() && !b->second.IsEmpty()) {
            Affine stretch = Affine::From(RectToRect(b->first, b->second, true));
            PrepareFill(f, prepareFills != 0, &stretch, !shapeSpace);
        } else {
            PrepareFill(f, prepareFills != 0);
        }
    }
}

// Builds the edges of a plain shape. With readStyles false the data starts directly at the index
// widths, and the entries already in fills are used. If the data breaks off, the edges emitted
// before that stay in the list and reader.eof reports it.
void ShapeParser::BuildEdges(bool readStyles, bool noLines)
{
    OutlineBuilder out(version, edgePool, edgeList, unsplitEdges, &fillBounds, Factor(), strokes,
                       scale9 ? &matrix : nullptr);
    if (readStyles) {
        if (!ReadStyles())
            return;
        UseBuildStyles(noLines);
    } else {
        reader.FlushBits();
        reader.InitBits();
        fillBits = int(reader.GetBits(4));
        lineBits = int(reader.GetBits(4));
    }

    ShapeCurve c, c9;
    while (!reader.eof) {
        int mask = ReadRecord(c, &c9);
        if (reader.eof || mask == kEndOfShape)
            break;
        if (mask == 0) {
            out.Edge(c, c9);
            continue;
        }
        // Arrays brought in part way are masks or outlines as the first ones were.
        if (mask & kMaskNewStyles)
            UseBuildStyles(noLines);
        if (mask & (kMaskFillStyle0 | kMaskFillStyle1)) {
            RFillStyle* f0 = fills[size_t(fill0Index)];
            RFillStyle* f1 = fills[size_t(fill1Index)];
            // A lone fill is moved to the first slot: indices 0 and 3 give fills[3] and null. The
            // last argument is 0 for two fills, otherwise 2 for non-zero winding and 1 without it.
            if (!f0) {
                f0 = f1;
                f1 = nullptr;
            }
            out.Fills(f0, f1, f0 && f1 ? 0 : nonZeroWinding ? 2 : 1);
        }
        // A move restarts the line even when its style is unchanged, because the stroke does not
        // continue across the jump.
        if (mask & (kMaskMoveTo | kMaskLineStyle)) {
            const ShapeLineStyle& l = lines[size_t(lineIndex)];
            out.Line(l, lineIndex, l.fill && !noLines);
        }
    }
    out.EndLine();
    if (scale9)
        StretchFills(out.MeasuredInShapeSpace());
    // The reader is left on a byte boundary.
    reader.FlushBits();
    reader.InitBits();
    if (reader.pos > reader.Length())
        reader.eof = true;
}

// --- morph shapes ---------------------------------------------------------

namespace {

int32_t Lerp16(int32_t s, int32_t e, int32_t ratio)
{
    return int32_t(int16_t(uint16_t(uint32_t(Interpolate(s, e, ratio)))));
}

// Blends the four bytes one by one, so that no channel carries into its neighbour.
uint32_t LerpColour(uint32_t s, uint32_t e, int32_t ratio)
{
    uint32_t r = 0;
    for (int shift = 0; shift < 32; shift += 8)
        r |= uint32_t(Interpolate(int32_t(s >> shift & 0xFF), int32_t(e >> shift & 0xFF), ratio) & 0xFF) << shift;
    return r;
}

SPOINT LerpPoint(SPOINT s, SPOINT e, int32_t ratio)
{
    return {Interpolate(s.x, e.x, ratio), Interpolate(s.y, e.y, ratio)};
}

} // namespace

// Reads the start and end values of a fill in pairs and makes the fill for the current ratio. The
// layout differs from the plain one: both matrices come before the gradient header, and colours
// carry alpha whatever rgba says.
void ShapeParser::ReadMorphFillStyle(RFillStyle* f)
{
    uint8_t type = reader.GetByte();
    if (reader.eof)
        return;
    // The player's content decides, not the movie that defined the morph.
    bool version8 = (activeVersion ? activeVersion : version) >= 8;
    if (type & 0x10) {
        SMATRIX m0, m1;
        reader.GetMatrix(&m0);
        reader.GetMatrix(&m1);
        if (reader.eof)
            return;
        SMATRIX m = Interpolate(m0, m1, ratio, version8);
        uint8_t header = reader.GetByte();
        GradientRecord g;
        int32_t count = header & 0x0F;
        bool translucent = false;
        for (int32_t i = 0; i < count; ++i) {
            int32_t r0 = reader.GetByte();
            uint32_t c0 = reader.GetRGB(true);
            int32_t r1 = reader.GetByte();
            uint32_t c1 = reader.GetRGB(true);
            g.ratios[i] = uint8_t(Interpolate(r0, r1, ratio));
            g.colours[i] = InterpolateRGBA(c0, c1, ratio);
            // Either end being translucent is enough to have the gradient composited, even at a
            // ratio where the blended colours are opaque.
            translucent = translucent || (c0 >> 24) != 255 || (c1 >> 24) != 255;
        }
        g.count = uint8_t(count);
        uint16_t focal = 0;
        if (type == 0x13) {
            int32_t s0 = int16_t(reader.GetWord());
            int32_t s1 = int16_t(reader.GetWord());
            focal = uint16_t(Lerp16(s0, s1, ratio));
        }
        ColourTransform ct = ToColourTransform(colorTransform);
        f->SetGradient(&ct, type == 0x10, uint16_t((header >> 6 & 3) << 2 | (header >> 4 & 3)), focal, m, g);
        if (translucent || LowersAlpha(colorTransform))
            f->compositeMode = kCompositeOver;
    } else if (type & 0x40) {
        uint16_t id = reader.GetWord();
        SMATRIX m0, m1;
        reader.GetMatrix(&m0);
        reader.GetMatrix(&m1);
        if (reader.eof)
            return;
        // Older content keeps the start placement of a bitmap at every ratio.
        SMATRIX m = version8 ? Interpolate(m0, m1, ratio, true) : m0;
        CharacterDef* ch = movie ? movie->FindCharacter(id) : nullptr;
        PixelBuffer* pixels = ch && ch->type == kCharBits && bitmaps ? bitmaps->PixelsOf(ch) : nullptr;
        if (pixels && pixels->Width() > 0 && pixels->Height() > 0) {
            ColourTransform ct = ToColourTransform(colorTransform);
            f->SetBitmap(&ct, pixels, m, (type & 0x01) != 0, smoothBitmaps || !(type & 0x02));
        } else {
            SetSolidArgb(f, kFallbackRed, ColorTransform{});
        }
    } else {
        // Solid, and any other type byte read as one.
        uint32_t c0 = reader.GetRGB(true);
        uint32_t c1 = reader.GetRGB(true);
        SetSolidArgb(f, LerpColour(c0, c1, ratio), colorTransform);
    }
    CheckEnd();
}

// Reads the paired style arrays, which must lie before the end shape's edges at endEdges; that is
// checked ahead of each style. Unlike ReadStyles it leaves the index widths to the caller.
bool ShapeParser::ReadMorphStyles(int32_t endEdges)
{
    reader.FlushBits();
    reader.InitBits();
    auto beforeEnd = [&] {
        if (reader.pos >= endEdges)
            reader.eof = true;
        return !reader.eof;
    };
    int32_t n = ReadCount(255);
    fills.assign(size_t(n) + 1, nullptr);
    fillCount = n;
    for (int32_t i = 1; i <= n; ++i) {
        if (!beforeEnd())
            return false;
        RFillStyle* f = NewFill(styleBase + i);
        fills[size_t(i)] = f;
        ReadMorphFillStyle(f);
        PrepareFill(f, prepareFills != 0);
    }
    if (reader.eof)
        return false;
    n = ReadCount(128);
    lines.assign(size_t(n) + 1, ShapeLineStyle{});
    lineCount = n;
    for (int32_t i = 1; i <= n; ++i) {
        if (!beforeEnd())
            return false;
        ShapeLineStyle& l = lines[size_t(i)];
        RFillStyle* f = NewFill(styleBase + fillCount + i);
        l.fill = f;
        uint16_t w0 = reader.GetWord(), w1 = reader.GetWord();
        uint16_t width = uint16_t(Interpolate(w0, w1, ratio));
        l.miterLimit = 0x300;
        if (lineStyleKind == 0) {
            l.width = DeviceWidth(width, 0);
            uint32_t c0 = reader.GetRGB(true), c1 = reader.GetRGB(true);
            SetSolidArgb(f, LerpColour(c0, c1, ratio), colorTransform);
        } else {
            l.flags = reader.GetWord();
            if ((l.flags & ShapeLineStyle::kJoinMask) == ShapeLineStyle::kJoinMiter)
                l.miterLimit = std::max<uint16_t>(reader.GetWord(), 0x100);
            // DeviceWidth would raise a non-scaling line of width 0 to 1, so zero is kept apart;
            // BuildMorphEdges then draws no line for it.
            l.width = width == 0 ? 0 : DeviceWidth(width, l.flags);
            // The minimum of 1 in DeviceLineWidth would keep such a line visible, hence this
            // separate test of both axes.
            if (l.flags & (ShapeLineStyle::kNoHScale | ShapeLineStyle::kNoVScale)) {
                // A non-scaling line of a node squashed flat disappears.
                SMATRIX linear = matrix;
                linear.tx = linear.ty = 0;
                SPOINT v = TransformPoint(linear, {100, 100});
                if (v.x == 0 || v.y == 0)
                    l.width = 0;
            }
            if (l.flags & ShapeLineStyle::kHasFill) {
                ReadMorphFillStyle(f);
            } else {
                uint32_t c0 = reader.GetRGB(true), c1 = reader.GetRGB(true);
                SetSolidArgb(f, LerpColour(c0, c1, ratio), colorTransform);
            }
        }
        PrepareFill(f, prepareFills != 0);
    }
    return !reader.eof;
}

// Walks two edge lists in step, this parser on the start shape and a second one on the end shape,
// and emits the blend of each pair of edges. Styles come from the start shape's records; style
// changes in the end shape serve to move its pen.
void ShapeParser::BuildMorphEdges(bool noLines)
{
    OutlineBuilder out(version, edgePool, edgeList, unsplitEdges, &fillBounds, Factor(), strokes,
                       scale9 ? &matrix : nullptr);
    reader.FlushBits();
    reader.InitBits();
    uint32_t offset = reader.GetDWord();
    int32_t afterOffset = reader.pos;
    // The top bit is refused so that the offset fits a signed value, and the sum is made in 64
    // bits so that it cannot overflow. An offset of 200 read up to byte 10 puts the end edges at
    // 210, which must not exceed the length.
    if (reader.eof || (offset & 0x80000000u) || int64_t(afterOffset) + offset > reader.Length()) {
        reader.eof = true;
        return;
    }
    int32_t endEdges = afterOffset + int32_t(offset);

    ShapeParser end;
    end.Init(movie, reader.Data(), endEdges, reader.Length(), matrix);
    // These settings follow Init because it clears them.
    end.tolerant = 1;
    end.scale9 = scale9;
    end.version = version;
    end.reader.InitBits();
    end.fillBits = int(end.reader.GetBits(4));
    end.lineBits = int(end.reader.GetBits(4));
    // A player that a fatal error halted draws no more morphs (its other content may have
    // been what was corrupt).
    if (movie && movie->host && movie->host->IsHalted())
        return;

    if (!ReadMorphStyles(endEdges))
        return;
    UseBuildStyles(noLines);
    reader.InitBits();
    fillBits = int(reader.GetBits(4));
    lineBits = int(reader.GetBits(4));

    ShapeCurve c0, c1, g0, g1;
    // The blend is a line just when both edges are; a line paired with a curve becomes a curve,
    // using the line's derived control point.
    auto lerpCurve = [this](const SCurve& a, const SCurve& b) {
        return SCurve{LerpPoint(a.anchor1, b.anchor1, ratio), LerpPoint(a.control, b.control, ratio),
                      LerpPoint(a.anchor2, b.anchor2, ratio), uint8_t(a.isLine && b.isLine)};
    };
    while (!reader.eof) {
        int mask = ReadRecord(c0, &g0);
        if (reader.eof)
            break;
        if (mask == 0) {
            // The end shape's matching edge; it may have one extra style change before it.
            int endMask = end.ReadRecord(c1, &g1);
            if (endMask != 0 && !end.Error())
                endMask = end.ReadRecord(c1, &g1);
            // An end shape that runs out of edges early simply ends the morph with the edges made
            // so far, while broken data in it is passed on as this parser's error.
            if (endMask != 0 || end.Error()) {
                if (end.Error())
                    reader.eof = true;
                break;
            }
            out.Edge(lerpCurve(c0, c1), lerpCurve(g0, g1));
            continue;
        }
        if (mask == kEndOfShape)
            break;
        if (mask & (kMaskMoveTo | kMaskLineStyle)) {
            const ShapeLineStyle& l = lines[size_t(lineIndex)];
            out.Line(l, lineIndex, l.fill && l.width != 0 && !noLines);
        }
        if (mask & (kMaskFillStyle0 | kMaskFillStyle1)) {
            RFillStyle* f0 = fills[size_t(fill0Index)];
            RFillStyle* f1 = fills[size_t(fill1Index)];
            if (f0 == f1)
                f1 = nullptr;
            // The rasterizer takes a single fill on the left side only.
            if (!f0) {
                f0 = f1;
                f1 = nullptr;
            }
            out.Fills(f0, f1, f1 ? 0 : nonZeroWinding ? 2 : 1);
        }
    }
    // The last stroke is closed first, as StretchFills relies on the bounds of the finished
    // outline.
    out.EndLine();
    if (scale9)
        StretchFills(out.MeasuredInShapeSpace());
    reader.FlushBits();
    reader.InitBits();
}

} // namespace kshape
