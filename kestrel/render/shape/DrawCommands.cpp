/*
 * Records drawing calls as commands packed into one growing array of 32-bit words and keeps the
 * fill and stroke bounds up to date as they arrive. Gradients, bitmaps and shaders go into side
 * tables and their command holds an index; paths and triangle meshes go into PathData and their
 * command holds ranges. The drawing methods share the pen position and the current line width and
 * miter limit, so the order of calls decides the bounds. A method appends its command, updates the
 * bounds and pen, and ends with Changed. Copy replays the commands through the same methods into a
 * new list.
 */
#include "kestrel/render/shape/DrawCommands.h"

#include <algorithm>
#include <cmath>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/shape/Curve.h"

namespace kshape {

namespace {

// Length in words of each command, indexed by its code and including the header word. A field
// written by Put must end within it: the seven fields of a triangle command end at byte 32, which
// takes 8 words.
constexpr int32_t kWords[13] = {3, 8, 3, 3, 5, 7, 4, 1, 6, 8, 7, 8, 1};

// Writes the low bytes of a value at a byte offset, lowest byte first within each word whatever
// the host's byte order. Put(c, 6, 0x1234, 2) sets bits 16 to 23 of c[1] to 0x34 and bits 24 to 31
// to 0x12, leaving the rest of the word as it was.
void Put(uint32_t* c, int32_t offset, uint32_t value, int32_t bytes)
{
    for (int32_t i = 0; i < bytes; ++i) {
        int32_t at = offset + i;
        uint32_t shift = uint32_t(at % 4 * 8);
        c[at / 4] = (c[at / 4] & ~(0xFFu << shift)) | ((value >> (8 * i) & 0xFF) << shift);
    }
}

SRECT Grown(SRECT r, int32_t g)
{
    // An empty rectangle must stay empty: growing it would turn nothing into an area around its
    // marker values.
    if (r.IsEmpty())
        return r;
    r.xmin -= g;
    r.ymin -= g;
    r.xmax += g;
    r.ymax += g;
    if (r.xmin > r.xmax || r.ymin > r.ymax)
        r.SetEmpty();
    return r;
}

SRECT PointsBounds(std::initializer_list<SPOINT> pts)
{
    SRECT r;
    for (SPOINT p : pts) {
        SRECT one = SRECT::Make(p.x, p.x, p.y, p.y);
        UnionRect(r, one);
    }
    return r;
}

// Packs an alpha percentage as percent times 255, so 50 becomes 12750 and 100 becomes 25500, which
// still fits 16 bits. Copy divides by 255 to get the percentage back.
uint16_t AlphaField(double percent)
{
    // Written as a negated test so that NaN also becomes 0.
    if (!(percent >= 0))
        percent = 0;
    return uint16_t(std::lround(std::min(percent, 100.0) * 255));
}

// A script coordinate in pixels as twips; what is not a number counts as 0.
float TwipsOf(double pixels)
{
    double v = pixels * 20.0;
    return std::isfinite(v) ? float(v) : 0.0f;
}

// The owned data a paint command names by index; null for an index past the table.
template <typename Table>
auto OwnedOf(Table& table, const uint32_t* c) -> decltype(&table[0])
{
    // The unsigned cast makes a negative index huge, so one comparison rejects both ends.
    uint32_t index = uint32_t(DrawCommandList::Int(c, 8));
    return index < table.size() ? &table[index] : nullptr;
}

} // namespace

DrawCommandList::~DrawCommandList()
{
    ReleaseOwned();
}

// Lets go of everything the commands refer to by index. The commands themselves stay, so the
// caller must drop them too, as Clear does.
void DrawCommandList::ReleaseOwned()
{
    for (BitmapRef& b : bitmaps_)
        if (b.bitmap)
            b.bitmap->Release(false);
    bitmaps_.clear();
    gradients_.clear();
    for (ShaderRef& sh : shaders_)
        DestroyShaderInstances(sh.job);
    shaders_.clear();
    // After the fills let go of their bitmaps.
    std::vector<std::shared_ptr<KeptAlive>> kept = std::move(keptAlive_);
    // The member was emptied by the move, so anything these destructors reach through the list
    // finds no half-destroyed entries.
    kept.clear();
}

int32_t DrawCommandList::Words(int32_t code)
{
    return code >= 0 && code <= 12 ? kWords[code] : 1;
}

// Runs after every recorded command, once its bounds are in. Up to version 7 the edge bounds are
// simply the stroke bounds, which is why AddSegmentBounds leaves them alone there. Once any miter
// limit has been set, each further command marks the bounds stale. The callback comes last so that
// it sees the finished state.
void DrawCommandList::Changed()
{
    lastMeasured.valid = false;
    if (version_ <= 7)
        edgeBounds = strokeBounds;
    if (maxMiterLimit > 0)
        boundsStale = true;
    if (onChange)
        onChange();
}

// Reserves a zeroed command and writes its header: the code in byte 0 and the length in words in
// byte 1. Bytes 2 and 3 stay free, and MoveTo, LineTo and LineStyle keep a flag there. The
// returned pointer holds only until the next Append, which may move the buffer.
uint32_t* DrawCommandList::Append(int32_t code)
{
    int32_t words = Words(code);
    int32_t at = count ? used_ : 0;
    if (at + words > capacity_) {
        // Grows by half, so 100 words become 150; the next line covers a step too small for the
        // command.
        int32_t grown = capacity_ ? capacity_ * 3 / 2 : kFirstCapacity;
        grown = std::max(grown, at + words);
        std::unique_ptr<uint32_t[]> bigger(new uint32_t[size_t(grown)]());
        if (buffer_)
            std::copy(buffer_.get(), buffer_.get() + used_, bigger.get());
        buffer_ = std::move(bigger);
        capacity_ = grown;
    }
    uint32_t* c = buffer_.get() + at;
    // The words may hold old commands, since Clear keeps the buffer, and Put changes only the
    // bytes it is given.
    std::fill(c, c + words, 0u);
    c[0] = uint32_t(code) | uint32_t(words) << 8;
    used_ = at + words;
    lastAt_ = at;
    ++count;
    return c;
}

// How far a stroke can reach from its path: half the width rounded up, or more with a miter. The
// limit is in 256ths, so width 100 and limit 768 (3.0) give (768 + 256) * 100 / 512 = 200, against
// 50 without a miter.
int32_t DrawCommandList::HalfStroke() const
{
    int32_t h = (lineWidth + 1) / 2;
    if (miterLimit > 0)
        h = std::max(h, int32_t((int64_t(miterLimit) + 256) * lineWidth / 512));
    return h;
}

// Version 8 and later use the tight bounds and half the stroke. Earlier versions take the loose
// bounds, control point included, grown by the full line width.
void DrawCommandList::AddSegmentBounds(const SRECT& tight, const SRECT& loose)
{
    if (version_ >= 8) {
        UnionRect(edgeBounds, tight);
        UnionRect(strokeBounds, Grown(tight, HalfStroke()));
    } else {
        UnionRect(strokeBounds, Grown(loose, lineWidth));
    }
}

void DrawCommandList::SolidFill(uint32_t rgb, bool noFill, double alphaPercent)
{
    uint32_t* c = Append(kSolidFill);
    Put(c, 4, noFill, 1);
    Put(c, 6, AlphaField(alphaPercent), 2);
    Put(c, 8, noFill ? 0xFFFFFF : rgb & 0xFFFFFF, 4);
    Changed();
}

// Stores the gradient in the side table and records its index. More than 16 stops are cut to 16; a
// ratio outside 0 to 255 returns false before anything has been recorded.
bool DrawCommandList::GradientFill(bool linear, int32_t n, const int32_t* ratios, const double* alphas,
                                   const uint32_t* colours, const SMATRIX& matrix, bool avm1, uint32_t flags,
                                   bool lineFill)
{
    Gradient g;
    g.matrix = matrix;
    n = std::clamp(n, 0, 16);
    for (int32_t i = 0; i < n; ++i) {
        if (ratios[i] < 0 || ratios[i] > 255)
            return false;
        double a = std::clamp(std::isnan(alphas[i]) ? 0.0 : alphas[i], 0.0, 100.0);
        g.record.ratios[i] = uint8_t(ratios[i]);
        // The alpha is truncated, not rounded: 50 percent gives 127.
        g.record.colours[i] = (colours[i] & 0xFFFFFF) | uint32_t(a / 100.0 * 255.0) << 24;
    }
    g.record.count = uint8_t(n);
    gradients_.push_back(g);
    uint32_t* c = Append(kGradientFill);
    Put(c, 4, avm1, 1);
    Put(c, 5, lineFill, 1);
    Put(c, 6, linear ? 1 : 0, 2);
    Put(c, 8, uint32_t(gradients_.size() - 1), 4); // the owned gradient, by index
    Put(c, 24, flags, 4);
    Changed();
    return true;
}

const DrawCommandList::Gradient* DrawCommandList::GradientOf(const uint32_t* c) const
{
    return OwnedOf(gradients_, c);
}

void DrawCommandList::MoveTo(int32_t x, int32_t y, bool hidden)
{
    uint32_t* c = Append(kMoveTo);
    Put(c, 2, hidden, 1);
    Put(c, 4, uint32_t(x), 4);
    Put(c, 8, uint32_t(y), 4);
    // A hidden move is recorded but leaves the pen where it was. No move extends the bounds; its
    // point counts only once a segment starts from it.
    if (!hidden) {
        penX = x;
        penY = y;
    }
    Changed();
}

void DrawCommandList::LineTo(int32_t x, int32_t y, bool pen)
{
    uint32_t* c = Append(kLineTo);
    Put(c, 3, pen, 1);
    Put(c, 4, uint32_t(x), 4);
    Put(c, 8, uint32_t(y), 4);
    SRECT r = PointsBounds({{penX, penY}, {x, y}});
    AddSegmentBounds(r, r);
    penX = x;
    penY = y;
    Changed();
}

void DrawCommandList::CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay)
{
    uint32_t* c = Append(kCurveTo);
    Put(c, 4, uint32_t(cx), 4);
    Put(c, 8, uint32_t(cy), 4);
    Put(c, 12, uint32_t(ax), 4);
    Put(c, 16, uint32_t(ay), 4);
    SCurve q = SCurve::Set({penX, penY}, {cx, cy}, {ax, ay});
    // The loose box takes in the control point, which the curve itself need not reach.
    AddSegmentBounds(q.TightBounds(), PointsBounds({{penX, penY}, {cx, cy}, {ax, ay}}));
    penX = ax;
    penY = ay;
    Changed();
}

void DrawCommandList::CubicCurveTo(int32_t c1x, int32_t c1y, int32_t c2x, int32_t c2y, int32_t ax, int32_t ay)
{
    uint32_t* c = Append(kCubicTo);
    const int32_t v[6] = {c1x, c1y, c2x, c2y, ax, ay};
    for (int32_t i = 0; i < 6; ++i)
        Put(c, 4 + 4 * i, uint32_t(v[i]), 4);
    const float p[4][2] = {{float(penX), float(penY)}, {float(c1x), float(c1y)}, {float(c2x), float(c2y)},
                           {float(ax), float(ay)}};
    float b[4];
    CubicBounds(p, b);
    SRECT r = SRECT::Make(int32_t(std::lround(b[0])), int32_t(std::lround(b[1])), int32_t(std::lround(b[2])),
                          int32_t(std::lround(b[3])));
    // Both bounds are updated whatever the version; up to version 7 Changed then overwrites the
    // edge bounds with the stroke bounds.
    UnionRect(edgeBounds, r);
    UnionRect(strokeBounds, Grown(r, HalfStroke()));
    penX = ax;
    penY = ay;
    Changed();
}

// Records a line style and makes it current for the bounds of the segments that follow. Thickness
// is limited to 255 and stored times 20, at most 5100. The miter limit counts only when the flag
// bits 0x30 equal 0x20, and is then at least 256; otherwise it is 0.
void DrawCommandList::LineStyle(int32_t thickness, uint32_t rgb, bool noLine, uint16_t flags, double alphaPercent,
                                uint16_t miter)
{
    int32_t width = std::clamp(thickness, 0, 255) * 20;
    int32_t limit = (flags & 0x30) == 0x20 ? std::max<int32_t>(miter, 256) : 0;
    maxMiterLimit = std::max(maxMiterLimit, limit);
    uint32_t* c = Append(kLineStyle);
    Put(c, 2, noLine, 1);
    Put(c, 4, uint32_t(limit), 2);
    Put(c, 6, flags, 2);
    Put(c, 8, uint32_t(width), 2);
    Put(c, 10, AlphaField(alphaPercent), 2);
    Put(c, 12, rgb & 0xFFFFFF, 4);
    lineWidth = width;
    miterLimit = limit;
    // With neither bit of 0x6 set the stroke counts as scaling, with both as non-scaling, and with
    // just one as both kinds, since it scales along one axis only.
    if (!(flags & 0x6)) {
        hasScalingStroke = true;
    } else {
        hasNonScalingStroke = true;
        if ((flags & 0x6) != 0x6)
            hasScalingStroke = true;
    }
    Changed();
}

void DrawCommandList::EndFill()
{
    Append(kEndFill);
    Changed();
}

void DrawCommandList::BitmapFill(PixelBufferHandle* bitmap, const SMATRIX& matrix, bool repeat, bool smooth,
                                 bool lineFill)
{
    if (!bitmap || !bitmap->target)
        return;
    BitmapRef b;
    b.matrix = matrix;
    // The list holds its own handle on the pixels and gives it up in ReleaseOwned.
    b.bitmap = PixelBufferHandle::Share(bitmap->target);
    bitmaps_.push_back(b);
    uint32_t* c = AppendPaint(kBitmapFill, lineFill, bitmaps_.size() - 1);
    Put(c, 6, repeat, 1);
    Put(c, 7, smooth, 1);
    Changed();
}

// Common part of the bitmap and shader commands. The caller has already pushed the data, so its
// index is the table's size less one; it may still fill in bytes 6 and 7 and must call Changed
// itself.
uint32_t* DrawCommandList::AppendPaint(int32_t code, bool lineFill, size_t owned)
{
    uint32_t* c = Append(code);
    Put(c, 4, 1, 1);
    Put(c, 5, lineFill, 1);
    Put(c, 8, uint32_t(owned), 4); // the owned data, by index
    return c;
}

const DrawCommandList::BitmapRef* DrawCommandList::BitmapOf(const uint32_t* c) const
{
    return OwnedOf(bitmaps_, c);
}

void DrawCommandList::ShaderFill(std::shared_ptr<const ShaderSource> shader, const SMATRIX& matrix, bool lineFill)
{
    if (!shader)
        return;
    ShaderRef sh;
    sh.matrix = matrix;
    sh.shader = std::move(shader);
    shaders_.push_back(std::move(sh));
    AppendPaint(kShaderFill, lineFill, shaders_.size() - 1);
    Changed();
}

const DrawCommandList::ShaderRef* DrawCommandList::ShaderOf(const uint32_t* c) const
{
    return OwnedOf(shaders_, c);
}

// Creates the shader's instances on first use and keeps them in the table entry for later calls,
// until ReleaseOwned destroys them. While creation yields null, each call tries again.
ShaderInterpreter* DrawCommandList::ShaderJobOf(const uint32_t* c) const
{
    ShaderRef* sh = OwnedOf(shaders_, c);
    if (!sh || !sh->shader)
        return nullptr;
    if (!sh->job)
        sh->job = CreateShaderInstances(sh->shader->program.data(), sh->shader->program.size(), sh->shader->inputs, true);
    return sh->job;
}

PathData& DrawCommandList::EnsurePaths()
{
    if (!paths_)
        paths_ = std::make_unique<PathData>(collector_);
    return *paths_;
}

// Records ranges into the path data, which must already exist. The bounds depend on the current
// pen and line style, and the pen ends up where the path does.
void DrawCommandList::AppendPath(const PathRange& range, int32_t winding, bool continuation)
{
    uint32_t* c = Append(kPath);
    Put(c, 4, uint32_t(range.firstCommand), 4);
    Put(c, 8, uint32_t(range.endCommand), 4);
    Put(c, 12, uint32_t(range.firstValue), 4);
    Put(c, 16, uint32_t(range.endValue), 4);
    Put(c, 20, uint32_t(winding), 4);
    Put(c, 24, continuation, 4);
    SRECT fill, stroke;
    PenPosition pen =
        paths_->PathBounds(range, lineWidth, miterLimit, version_, &fill, &stroke, {float(penX), float(penY)});
    UnionRect(edgeBounds, fill);
    UnionRect(strokeBounds, stroke);
    // Clamped before rounding, because a float position may lie outside the 32-bit range.
    penX = int32_t(std::lround(std::clamp<double>(pen.x, -2147483647.0, 2147483647.0)));
    penY = int32_t(std::lround(std::clamp<double>(pen.y, -2147483647.0, 2147483647.0)));
    Changed();
}

// Copies a path given in pixels into the path data as twips and records it. Input without commands
// or without at least one coordinate pair is ignored, and a failed allocation records no command.
void DrawCommandList::DrawPath(const int32_t* commands, int32_t commandCount, const double* coords,
                               int32_t coordCount, int32_t winding)
{
    if (!commands || !coords || commandCount <= 0 || coordCount < 2)
        return;
    PathData& d = EnsurePaths();
    PathRange r;
    int32_t* cmds = d.AppendCommands(commandCount + 1, &r.firstCommand, &r.endCommand);
    float* values = cmds ? d.AppendValues(coordCount + 2, &r.firstValue, &r.endValue) : nullptr;
    if (!values)
        return;
    std::copy(commands, commands + commandCount, cmds);
    // The extra move closes the path's last subpath.
    cmds[commandCount] = kPathMoveTo;
    for (int32_t i = 0; i < coordCount; ++i)
        values[i] = TwipsOf(coords[i]);
    values[coordCount] = values[coordCount + 1] = 0;
    bool continuation = false;
    // A path right after another with the same winding continues it, so the two fill as one. This
    // must be read before MoveTo appends, since that changes which command is last. The count
    // guards against a stale position left by Clear.
    if (count) {
        const uint32_t* last = buffer_.get() + lastAt_;
        continuation = (last[0] & 0xFF) == kPath && Int(last, 20) == winding;
    }
    if (!continuation)
        MoveTo(0, 0, true);
    AppendPath(r, winding, continuation);
}

// The fields are three start and end pairs, for vertices, indices and texture coordinates,
// followed by the culling mode. The pen does not move.
void DrawCommandList::AppendTriangles(const int32_t f[7])
{
    uint32_t* c = Append(kTriangles);
    for (int32_t i = 0; i < 7; ++i)
        Put(c, 4 + 4 * i, uint32_t(f[i]), 4);
    SRECT fill, stroke;
    PathData::MeshBounds(paths_->values.data, f[0], f[1], lineWidth, miterLimit, &fill, &stroke);
    UnionRect(edgeBounds, fill);
    UnionRect(strokeBounds, stroke);
    Changed();
}

// The counts are of single numbers, not of points or triangles. Indices and texture coordinates
// are optional and leave their range at 0, 0 when absent. The command is appended last, so a
// failed allocation on the way records nothing.
void DrawCommandList::DrawTriangles(const double* vertices, int32_t vertexCount, const int32_t* indices,
                                    int32_t indexCount, const double* uvt, int32_t uvtCount, int32_t culling)
{
    if (!vertices || vertexCount < 2)
        return;
    PathData& d = EnsurePaths();
    int32_t f[7] = {0, 0, 0, 0, 0, 0, culling};
    float* v = d.AppendValues(vertexCount, &f[0], &f[1]);
    if (!v)
        return;
    for (int32_t i = 0; i < vertexCount; ++i)
        v[i] = TwipsOf(vertices[i]);
    if (indices && indexCount > 0) {
        int32_t* ix = d.AppendCommands(indexCount, &f[2], &f[3]);
        if (!ix)
            return;
        std::copy(indices, indices + indexCount, ix);
    }
    if (uvt && uvtCount > 0) {
        float* t = d.AppendFloats(uvtCount, &f[4], &f[5]);
        if (!t)
            return;
        // Texture coordinates are not positions and so are not scaled to twips.
        for (int32_t i = 0; i < uvtCount; ++i)
            t[i] = std::isfinite(uvt[i]) ? float(uvt[i]) : 0.0f;
    }
    MoveTo(0, 0, true);
    AppendTriangles(f);
}

// Outlines a rectangle for the fill the caller has already started, then ends that fill. The last
// line returns to the origin so that a stroke covers the left side too.
void DrawCommandList::FillRectFromOrigin(int32_t width, int32_t height) {
    MoveTo(0, 0);
    LineTo(width, 0);
    LineTo(width, height);
    LineTo(0, height);
    LineTo(0, 0);
    EndFill();
}

// Empties the list and resets the pen, line style and bounds, but keeps the word buffer for the
// next drawing; ReleaseStorage frees it.
void DrawCommandList::Clear()
{
    count = 0;
    used_ = 0;
    ReleaseOwned();
    if (paths_)
        paths_->Clear();
    strokeBounds.SetEmpty();
    edgeBounds.SetEmpty();
    boundsStale = false;
    lastMeasured.valid = false;
    hasNonScalingStroke = hasScalingStroke = false;
    pixelSnapping = 0;
    maxMiterLimit = lineWidth = miterLimit = penX = penY = 0;
    if (onChange)
        onChange();
}

void DrawCommandList::ReleaseStorage()
{
    // Commands still in the list need the buffer.
    if (count != 0)
        return;
    buffer_.reset();
    capacity_ = used_ = lastAt_ = 0;
}

// Replaying instead of copying words gives the new list its own side tables and bounds worked out
// by the rules of the given version. The change callback is not carried over.
std::unique_ptr<DrawCommandList> DrawCommandList::Copy(int32_t version) const
{
    auto out = std::make_unique<DrawCommandList>(version);
    out->pixelSnapping = pixelSnapping;
    out->collector_ = collector_;
    // The path data is copied whole before the replay, so the ranges in path and triangle commands
    // stay valid as they are.
    if (paths_)
        out->paths_.reset(paths_->Copy(collector_));
    // An object that offers nothing for a copy is left out.
    for (const std::shared_ptr<KeptAlive>& k : keptAlive_)
        if (std::shared_ptr<KeptAlive> copy = k->ForCopy()) out->keptAlive_.push_back(std::move(copy));
    ForEach([&](const uint32_t* c) {
        switch (c[0] & 0xFF) {
        case kSolidFill:
            out->SolidFill(uint32_t(Int(c, 8)), Byte(c, 4) != 0, Half(c, 6) / 255.0);
            break;
        case kGradientFill:
            if (const Gradient* g = GradientOf(c)) {
                int32_t ratios[16];
                double alphas[16];
                uint32_t colours[16];
                for (int32_t i = 0; i < g->record.count; ++i) {
                    ratios[i] = g->record.ratios[i];
                    // The tiny addition keeps the truncation in GradientFill from losing a step:
                    // 127 becomes 49.80 percent, and a rounding error just below would come back
                    // as 126.
                    alphas[i] = (g->record.colours[i] >> 24) * 100.0 / 255.0 + 1e-9;
                    colours[i] = g->record.colours[i];
                }
                out->GradientFill(Half(c, 6) == 1, g->record.count, ratios, alphas, colours, g->matrix,
                                  Byte(c, 4) != 0, uint32_t(Int(c, 24)), Byte(c, 5) != 0);
            }
            break;
        case kMoveTo:
            out->MoveTo(Int(c, 4), Int(c, 8), Byte(c, 2) != 0);
            break;
        case kLineTo:
            out->LineTo(Int(c, 4), Int(c, 8), Byte(c, 3) != 0);
            break;
        case kCurveTo:
            out->CurveTo(Int(c, 4), Int(c, 8), Int(c, 12), Int(c, 16));
            break;
        case kCubicTo:
            out->CubicCurveTo(Int(c, 4), Int(c, 8), Int(c, 12), Int(c, 16), Int(c, 20), Int(c, 24));
            break;
        case kLineStyle:
            // Undoes the factor of 20, without loss because LineStyle stored a whole multiple.
            out->LineStyle(Half(c, 8) / 20, uint32_t(Int(c, 12)), Byte(c, 2) != 0, Half(c, 6), Half(c, 10) / 255.0,
                           Half(c, 4));
            break;
        case kEndFill:
            out->EndFill();
            break;
        case kBitmapFill:
            if (const BitmapRef* b = BitmapOf(c))
                out->BitmapFill(b->bitmap, b->matrix, Byte(c, 6) != 0, Byte(c, 7) != 0, Byte(c, 5) != 0);
            break;
        case kShaderFill:
            if (const ShaderRef* sh = ShaderOf(c))
                out->ShaderFill(sh->shader, sh->matrix, Byte(c, 5) != 0);
            break;
        case kPath:
            if (paths_) {
                PathRange r{Int(c, 4), Int(c, 8), Int(c, 12), Int(c, 16)};
                out->AppendPath(r, Int(c, 20), Int(c, 24) != 0);
            }
            break;
        case kTriangles:
            if (paths_) {
                int32_t f[7];
                for (int32_t i = 0; i < 7; ++i)
                    f[i] = Int(c, 4 + 4 * i);
                out->AppendTriangles(f);
            }
            break;
        case kSpare:
            out->Append(kSpare);
            out->Changed();
            break;
        default:
            break;
        }
    });
    return out;
}

// Bounds of a cubic as xmin, xmax, ymin, ymax: its two ends plus the points where the derivative
// of either coordinate is zero. Controls count only through the curve they shape.
void CubicBounds(const float p[4][2], float out[4])
{
    constexpr float kEmpty = 134217728.0f; // 2^27
    out[0] = out[2] = kEmpty;
    out[1] = out[3] = -kEmpty;
    auto add = [out](float x, float y) {
        out[0] = std::min(out[0], x);
        out[1] = std::max(out[1], x);
        out[2] = std::min(out[2], y);
        out[3] = std::max(out[3], y);
    };
    // An end whose x is exactly the empty marker is left out.
    for (int i : {0, 3})
        if (p[i][0] != kEmpty)
            add(p[i][0], p[i][1]);
    auto at = [p](float t, int axis) {
        float u = 1 - t;
        return u * u * u * p[0][axis] + 3 * u * u * t * p[1][axis] + 3 * u * t * t * p[2][axis] +
               t * t * t * p[3][axis];
    };
    for (int axis = 0; axis < 2; ++axis) {
        // The derivative is a*t*t + b*t + c. Its roots strictly between 0 and 1 are the turning
        // points; the ends are already in.
        float a = 3 * (-p[0][axis] + 3 * p[1][axis] - 3 * p[2][axis] + p[3][axis]);
        float b = 6 * (p[0][axis] - 2 * p[1][axis] + p[2][axis]);
        float c = 3 * (p[1][axis] - p[0][axis]);
        if (a == 0) {
            // A derivative linear along the axis still has its one root: an arch whose
            // controls stand level has its extreme there.
            if (b != 0) {
                // For y values 0, 30, 30, 0 this has a = 0, b = -180 and c = 90, so t = 0.5 and
                // the curve peaks at 22.5.
                float t = -c / b;
                if (t > 0 && t < 1)
                    add(at(t, 0), at(t, 1));
            }
            continue;
        }
        float disc = b * b - 4 * a * c;
        // Without a real root the coordinate never turns back, so the ends bound it.
        if (disc < 0)
            continue;
        float s = std::sqrt(disc);
        for (float t : {(-b + s) / (2 * a), (-b - s) / (2 * a)})
            if (t > 0 && t < 1)
                add(at(t, 0), at(t, 1));
    }
}

} // namespace kshape
