/*
 * Turns the shape records of a character into linked edges and fills that the rasterizer can take.
 * BuildShapeRenderData clears the output, stamps it with the state that Matches later compares,
 * and lets a ShapeParser produce edges from a pool local to the call. Edges with a paintable fill
 * are then copied into the output, and ConvertFill runs once per distinct parsed fill. The list
 * heads and `next` links are raw pointers into the output's own containers, so Clear drops both
 * together.
 */
#include "kestrel/render/RenderData.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"

namespace render {

namespace {

// Gradient squares span 32768 twips; the rasterizer reads them as +-2^22.
constexpr double kGradientUnit = 256.0;

// Device pixels (times 256) to the gradient square (times 256), sampled at pixel centres.
DeviceMatrix GradientDeviceMatrix(const SMATRIX& gradient, const SMATRIX& shape, int32_t factor)
{
    SMATRIX toDevice = Concat(gradient, shape);
    double s = 1.0 / factor;
    SMATRIX toPixels = MakeMatrix(MatrixA(toDevice) * s, MatrixB(toDevice) * s, MatrixC(toDevice) * s,
                                  MatrixD(toDevice) * s, 0, 0);
    // The translation is divided in floating point because the matrix holds it as an integer: 10
    // sub-pixels at factor 4 are 2.5 pixels.
    double tx = toDevice.tx * s, ty = toDevice.ty * s;
    double a = MatrixA(toPixels), b = MatrixB(toPixels), c = MatrixC(toPixels), d = MatrixD(toPixels);
    DeviceMatrix out;
    double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) {
        // A collapsed gradient shows its end colour everywhere.
        out.a = out.d = 0;
        out.tx = 1 << 22;
        out.ty = 0;
        out.computed = 1;
        return out;
    }
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    double itx = -(ia * tx + ic * ty), ity = -(ib * tx + id * ty);
    // Converting a double outside the int32_t range is undefined, and a nearly collapsed gradient
    // has huge inverse terms, so they are held to the range first.
    auto clamp = [](double v) { return int32_t(std::clamp(v, -2147483647.0, 2147483647.0)); };
    out.a = clamp(ia * 65536.0);
    out.b = clamp(ib * 65536.0);
    out.c = clamp(ic * 65536.0);
    out.d = clamp(id * 65536.0);
    // Half of each column is added so that pixel 0 is sampled at 0.5: with ia = 20, ic = 0 and itx
    // = 0 the offset is 10 twips, stored as 2560.
    out.tx = clamp((itx + (ia + ic) * 0.5) * kGradientUnit);
    out.ty = clamp((ity + (ib + id) * 0.5) * kGradientUnit);
    out.computed = 1;
    return out;
}

// One fill as read from the shape, as the rasterizer takes it; null when the fill cannot be
// painted here (bitmap fills wait for the bitmap decoders).
std::unique_ptr<RFillStyle> ConvertFill(const kshape::RFillStyle& in, const SMATRIX& shape, int32_t factor)
{
    auto f = std::make_unique<RFillStyle>();
    switch (in.type) {
    case kshape::RFillStyle::kSolid: {
        f->SetType(kFillSolid);
        f->colour = RunPixel{in.color[kshape::RFillStyle::kBlue], in.color[kshape::RFillStyle::kGreen],
                             in.color[kshape::RFillStyle::kRed], in.color[kshape::RFillStyle::kAlpha]};
        f->compositeMode = f->colour.a >= 255 ? kCompositeOpaque : kCompositeOver;
        return f;
    }
    case kshape::RFillStyle::kGradient: {
        const auto& g = in.gradient;
        GradientRecord record;
        record.count = std::min<uint8_t>(g.count, 16);
        for (int i = 0; i < record.count; ++i) {
            record.ratios[i] = g.ratios[i];
            record.colours[i] = g.colors[i];
        }
        f->SetGradient(nullptr, g.fillStyleType == 0x10, g.spreadInterpolation, uint16_t(g.focalPoint), g.matrix,
                       record);
        f->Gradient()->device = GradientDeviceMatrix(g.matrix, shape, factor);
        return f;
    }
    default:
        return nullptr;
    }
}

} // namespace

RenderData::~RenderData() { Clear(); }

void RenderData::Clear()
{
    for (auto& f : fills)
        f->FreeData();
    fills.clear();
    edges.clear();
    edgeList = nullptr;
    fillList = nullptr;
    clipFill = nullptr;
    edgeBounds = SRECT{};
    built = error = false;
    context = nullptr;
}

// A failed build matches too, since `error` is not compared, so malformed records are not parsed
// again for the same state. Matrices are compared field by field, so the same mapping held in
// another form counts as different.
bool RenderData::Matches(const SMATRIX& m, const ColorTransform& cx, int32_t f, bool clip) const
{
    return built && f == factor && clip == asClip && cx == colorTransform && m.kind == matrix.kind && m.a == matrix.a &&
           m.b == matrix.b && m.c == matrix.c && m.d == matrix.d && m.tx == matrix.tx && m.ty == matrix.ty;
}

bool BuildShapeRenderData(const CharacterDef* ch, const SMATRIX& m, const ColorTransform& cx, int32_t factor,
                          bool asClip, RenderData& out)
{
    out.Clear();
    out.built = true;
    out.matrix = m;
    out.colorTransform = cx;
    out.factor = factor;
    out.asClip = asClip;
    const uint8_t* data = ch ? ch->Data() : nullptr;
    if (!data || ch->type != kCharShape) {
        // Only a shape without data is an error; a null character or another type succeeds with no
        // edges.
        out.error = ch && ch->type == kCharShape;
        return !out.error;
    }

    kshape::ShapeParser parser;
    kshape::EdgePool pool;
    kshape::REdge* list = nullptr;
    parser.Init(ch->movie, data, 0, ch->dataLength, m);
    parser.colorTransform = cx;
    parser.rgba = ch->tagCode >= stagDefineShape3;
    parser.lineStyleKind = ch->tagCode == stagDefineShape4 ? 2 : 0;
    // In DefineShape4, flag 0x4 asks for the non-zero winding rule.
    parser.nonZeroWinding = ch->tagCode == stagDefineShape4 && (ch->shape.flags & 0x4) ? 1 : 0;
    parser.subPixelFactor = factor;
    parser.version = ch->movie ? ch->movie->GetMovieVersion() : 0;
    parser.clipLayer = asClip;
    parser.edgePool = &pool;
    parser.edgeList = &list;
    parser.BuildEdges(true, asClip);
    out.error = parser.Error();

    std::unordered_map<const kshape::RFillStyle*, RFillStyle*> map;
    if (asClip) {
        auto clip = std::make_unique<RFillStyle>();
        clip->SetType(kFillNone);
        out.clipFill = clip.get();
        out.fillList = clip.get();
        out.fills.push_back(std::move(clip));
    }
    auto fillFor = [&](const kshape::RFillStyle* in) -> RFillStyle* {
        if (!in)
            return nullptr;
        // Every fill clips alike, including kinds that ConvertFill turns down.
        if (asClip)
            return out.clipFill;
        auto it = map.find(in);
        if (it != map.end())
            return it->second;
        std::unique_ptr<RFillStyle> f = ConvertFill(*in, m, factor);
        RFillStyle* p = f.get();
        if (f) {
            // Fills are prepended, so with three of them the list runs 2, 1, 0 while `sequence`
            // keeps the order of first use.
            p->sequence = int32_t(out.fills.size());
            p->next = out.fillList;
            out.fillList = p;
            out.fills.push_back(std::move(f));
        }
        // Null results are stored as well, so an unpaintable fill is converted only once.
        map.emplace(in, p);
        return p;
    };

    REdge* tail = nullptr;
    for (kshape::REdge* e = list; e; e = e->next) {
        RFillStyle* a = fillFor(e->fillA);
        RFillStyle* b = fillFor(e->fillB);
        if (!a && !b)
            continue;
        // A deque keeps the addresses of its elements when it grows at the end; `tail`, `next` and
        // `edgeList` rely on that.
        out.edges.emplace_back();
        REdge& r = out.edges.back();
        r.x0 = e->x0;
        r.y0 = e->y0;
        r.cx = e->cx;
        r.cy = e->cy;
        r.x1 = e->x1;
        r.y1 = e->y1;
        r.isLine = e->isLine;
        r.direction = e->direction;
        r.lineStyle = e->lineStyle;
        if (!a) {
            a = b;
            b = nullptr;
        }
        r.fillA = a;
        r.fillB = b;
        // The two-fill rule needs both sides: when fillB was a bitmap and came back null, the edge
        // falls back to even-odd for fillA alone.
        uint8_t rule = e->rule;
        if (asClip)
            rule = REdge::kRuleNonZero;
        else if (!b && rule == REdge::kRuleTwoFills)
            rule = REdge::kRuleEvenOdd;
        r.rule = rule;
        // The control point is included because a curve stays within the hull of its three points.
        // The box can be loose: x values of 0, 10 and 0 give 10 where the curve reaches 5.
        UnionRect(out.edgeBounds, SRECT::Make(std::min({r.x0, r.cx, r.x1}), std::max({r.x0, r.cx, r.x1}),
                                               std::min({r.y0, r.cy, r.y1}), std::max({r.y0, r.cy, r.y1})));
        if (tail)
            tail->next = &r;
        else
            out.edgeList = &r;
        tail = &r;
    }
    pool.FreeList(list);
    return !out.error;
}

} // namespace render
