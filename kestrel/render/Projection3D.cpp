#include "kestrel/render/Projection3D.h"

#include <algorithm>
#include <cmath>

#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/Curve.h"

namespace {

Matrix44 Identity44()
{
    Matrix44 m;
    m.SetDiagonal(1);
    return m;
}

// Sutherland-Hodgman against one side: keeps the vertices where `inside` holds and inserts
// the crossing of each edge that changes sides, the other coordinates interpolated linearly.
template <typename Distance>
int32_t ClipPolygon(float (*v)[4], int32_t n, Distance distance)
{
    float out[ProjectionState::kMaxVertices][4];
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float* a = v[i];
        const float* b = v[(i + 1) % n];
        const float da = distance(a), db = distance(b);
        if (da >= 0 && m < ProjectionState::kMaxVertices)
            std::copy(a, a + 4, out[m++]);
        if ((da >= 0) != (db >= 0) && m < ProjectionState::kMaxVertices) {
            const float t = da / (da - db);
            for (int k = 0; k < 4; ++k)
                out[m][k] = a[k] + (b[k] - a[k]) * t;
            ++m;
        }
    }
    for (int32_t i = 0; i < m; ++i)
        std::copy(out[i], out[i] + 4, v[i]);
    return m;
}

int32_t FloorMultiple(int64_t v, int32_t f)
{
    int64_t r = v % f;
    return int32_t(std::clamp<int64_t>(v - (r < 0 ? r + f : r), INT32_MIN, INT32_MAX));
}

} // namespace

Projection3D::Projection3D(const Projection3D* source, const SMATRIX& m)
{
    projection.SetDiagonal(1);
    unscaled.SetDiagonal(1);
    if (source) {
        subpixelFactor = source->subpixelFactor;
        std::copy(source->centre, source->centre + 2, centre);
        std::copy(source->halfSize, source->halfSize + 2, halfSize);
        std::copy(source->scaledCentre, source->scaledCentre + 2, scaledCentre);
        fieldOfView = source->fieldOfView;
    }
    // The area the parameters describe: half-sizes are a fortieth of it.
    Build(int32_t(halfSize[0] * 40), int32_t(halfSize[1] * 40), int32_t(subpixelFactor), m);
}

void Projection3D::Init(const SMATRIX& m, int32_t factor, const SRECT& stage, double fieldOfViewDegrees)
{
    fieldOfView = fieldOfViewDegrees * kRadiansPerDegree;
    const int32_t w = stage.IsEmpty() ? kDefaultArea : stage.xmax - stage.xmin;
    const int32_t h = stage.IsEmpty() ? kDefaultArea : stage.ymax - stage.ymin;
    halfSize[0] = float(w) / 40, halfSize[1] = float(h) / 40;
    scaledCentre[0] = halfSize[0] * float(factor), scaledCentre[1] = halfSize[1] * float(factor);
    built = false;
    Build(w, h, factor, m);
}

void Projection3D::Build(int32_t widthTwips, int32_t heightTwips, int32_t factor, const SMATRIX& m)
{
    if (built)
        return;
    factor = std::max(factor, 1);
    subpixelFactor = float(factor);
    // 1. The projection centre: half the area in sub-pixels.
    const float cx = float(widthTwips) * float(factor) / 40, cy = float(heightTwips) * float(factor) / 40;
    centre[0] = cx, centre[1] = cy;
    // 2. The perspective: x and y over z, x scaled by f, y by f in the area's aspect.
    const float f = float(std::cos(fieldOfView / 2) / std::sin(fieldOfView / 2));
    Matrix44 perspective;
    perspective.SetDiagonal(0);
    perspective.at(0, 0) = f;
    perspective.at(1, 1) = cy != 0 ? cx / cy * f : f;
    perspective.at(2, 2) = 1;
    perspective.at(2, 3) = 1;
    focalLength = f * cx;
    zNear = focalLength / 20;
    // 3. Back from the normalised view to sub-pixels: the centre scale, the scaled centre as
    // the origin, then the placement's own scale and offset beyond the sub-pixel factor.
    const double unit = double(factor) / 20;
    const double ra = m.GetA() / unit, rb = m.GetB() / unit, rc = m.GetC() / unit, rd = m.GetD() / unit;
    Matrix44 place = Identity44();
    place.at(0, 0) = float(cx * ra), place.at(0, 1) = float(cx * rb);
    place.at(1, 0) = float(cy * rc), place.at(1, 1) = float(cy * rd);
    place.at(3, 0) = float(scaledCentre[0] * ra + scaledCentre[1] * rc + m.tx);
    place.at(3, 1) = float(scaledCentre[0] * rb + scaledCentre[1] * rd + m.ty);
    Matrix44::Multiply(projection, perspective, place);
    Matrix44 scale = Identity44();
    scale.at(0, 0) = cx, scale.at(1, 1) = cy;
    Matrix44::Multiply(unscaled, perspective, scale);
    built = true;
}

ProjectionState::ProjectionState(RenderTarget* owner) : owner(owner)
{
    matrix.SetDiagonal(1);
    working.SetDiagonal(1);
}

ProjectionState::~ProjectionState() { fill_.FreeData(); }

bool ProjectionState::ProjectRect(const Projection3D& projection, const SRECT& rect, SRECT* out, bool keep)
{
    out->SetEmpty();
    if (rect.IsEmpty() || rect.xmin == rect.xmax || rect.ymin == rect.ymax)
        return false;
    // 2. The corners in view space.
    float v[kMaxVertices][4];
    for (int i = 0; i < 4; ++i) {
        const SPOINT p = rect.GetHandlePoint(i);
        const float point[3] = {float(p.x), float(p.y), 0};
        const Vector4f q = working.TransformPointToVector4(point);
        v[i][0] = q.x, v[i][1] = q.y, v[i][2] = q.z, v[i][3] = 1;
    }
    // 3. The plane's projective map, for drawing and for points mapped back.
    if (keep) {
        Matrix44 full;
        Matrix44::Multiply(full, working, projection.projection);
        const double h[3][3] = {{full.at(0, 0), full.at(0, 1), full.at(0, 3)},
                                {full.at(1, 0), full.at(1, 1), full.at(1, 3)},
                                {full.at(3, 0), full.at(3, 1), full.at(3, 3)}};
        haveInverse_ = Matrix44::Invert3(h, inverse_);
        keptRect_ = rect;
        keptFactor_ = projection.subpixelFactor;
    }
    // 4. Nothing behind the near plane is seen.
    int32_t n = ClipPolygon(v, 4, [&](const float* p) { return p[2] - projection.zNear; });
    // 5. Onto the target.
    for (int32_t i = 0; i < n; ++i) {
        const float point[3] = {v[i][0], v[i][1], v[i][2]};
        const Vector4f q = projection.projection.TransformPointToVector4(point);
        const float w = q.w != 0 ? q.w : 1;
        v[i][0] = q.x / w, v[i][1] = q.y / w, v[i][2] = q.z, v[i][3] = q.w;
    }
    // 6-7. Kept within the window on both axes.
    const float window = kWindow * projection.subpixelFactor;
    for (int axis = 0; axis < 2; ++axis) {
        n = ClipPolygon(v, n, [&](const float* p) { return p[axis] + window; });
        n = ClipPolygon(v, n, [&](const float* p) { return window - p[axis]; });
    }
    if (keep) {
        vertexCount = uint8_t(n);
        for (int32_t i = 0; i < n; ++i)
            std::copy(v[i], v[i] + 4, vertices[i]);
    }
    // 9. Whole pixels around what is left.
    if (n == 0) {
        *out = SRECT::Make(0, 0, 0, 0);
        return true;
    }
    float x0 = v[0][0], x1 = v[0][0], y0 = v[0][1], y1 = v[0][1];
    for (int32_t i = 1; i < n; ++i) {
        x0 = std::min(x0, v[i][0]), x1 = std::max(x1, v[i][0]);
        y0 = std::min(y0, v[i][1]), y1 = std::max(y1, v[i][1]);
    }
    const int32_t f = std::max(int32_t(projection.subpixelFactor), 1);
    SRECT r = SRECT::Make(FloorMultiple(std::lround(x0), f), FloorMultiple(std::lround(x1) + f - 1, f),
                          FloorMultiple(std::lround(y0), f), FloorMultiple(std::lround(y1) + f - 1, f));
    if (r.xmin == r.xmax || r.ymin == r.ymax)
        return false;
    *out = r;
    return true;
}

void ProjectionState::Translate(float dx, float dy)
{
    for (int32_t i = 0; i < vertexCount; ++i) {
        vertices[i][0] += dx;
        vertices[i][1] += dy;
    }
    if (!haveInverse_)
        return;
    // The same plane, seen moved: screen points are taken back by the move first.
    for (int c = 0; c < 3; ++c)
        inverse_[2][c] -= dx * inverse_[0][c] + dy * inverse_[1][c];
}

PixelBuffer* ProjectionState::GetSurfaceBitmap()
{
    if (owner) {
        if (PixelBuffer* pixels = owner->OutputPixels())
            return pixels;
    }
    return surface_;
}

bool ProjectionState::DrawQuad(RasterContext* rc, RFillStyle* clip, kshape::EdgePool* pool, REdge** edges,
                               const ColourTransform* ct, LayerDescriptor* layers)
{
    if (*edges) {
        pool->FreeList(*edges);
        *edges = nullptr;
    }
    PixelBuffer* pixels = GetSurfaceBitmap();
    if (!pixels || vertexCount < 3 || !haveInverse_)
        return false;
    // 1. The perspective fill over the surface.
    fill_.FreeData();
    fill_.SetMappedBitmap(ct, pixels, true, (rc->qualityFlags & 1) != 0);
    if (fill_.type != kFillMappedBitmap)
        return false;
    MappedBitmapFillData* d = fill_.Mapped();
    // A target pixel (X, Y) is sampled at its centre, (X + 1/2) f sub-pixels; the surface's
    // pixel i covers the rectangle's sub-pixels from xmin + i f.
    const double f = keptFactor_;
    double g[3][3];
    for (int c = 0; c < 3; ++c) {
        g[0][c] = f * inverse_[0][c];
        g[1][c] = f * inverse_[1][c];
        g[2][c] = inverse_[2][c] + f / 2 * (inverse_[0][c] + inverse_[1][c]);
    }
    const double originU = keptRect_.xmin / f + 0.5, originV = keptRect_.ymin / f + 0.5;
    for (int r = 0; r < 3; ++r) {
        d->mapping[r] = float((g[r][0] / f - originU * g[r][2]) * 65536);
        d->mapping[3 + r] = float((g[r][1] / f - originV * g[r][2]) * 65536);
        d->mapping[6 + r] = float(g[r][2]);
    }
    const int32_t w = std::min<int32_t>(pixels->Width(), int32_t((int64_t(keptRect_.xmax) - keptRect_.xmin) / f));
    const int32_t h = std::min<int32_t>(pixels->Height(), int32_t((int64_t(keptRect_.ymax) - keptRect_.ymin) / f));
    // Just short of the last texel, so that a smoothed sample there still has the next
    // texel on the surface to blend with (at the full fraction) rather than one past it.
    // A surface 32768 pixels or more across has a limit past 32 bits: held at the largest the
    // fill's 16.16 coordinates reach, so that its first 32768 columns or rows still show.
    auto limit = [](int32_t side) {
        return int32_t(std::clamp<int64_t>(int64_t(std::max(side - 1, 0)) * 65536 - 1, 0, INT32_MAX));
    };
    d->limitU = limit(w);
    d->limitV = limit(h);
    fill_.next = nullptr;
    fill_.Prepare(rc);
    // 2. The polygon's edges.
    kshape::EdgeBuilder b;
    b.Init(kLatestMovieVersion, pool, edges);
    b.fill0 = &fill_;
    b.rule = REdge::kRuleNonZero;
    for (int32_t i = 0; i < vertexCount; ++i) {
        const float* p = vertices[i];
        const float* q = vertices[(i + 1) % vertexCount];
        const SPOINT a{int32_t(std::lround(p[0])), int32_t(std::lround(p[1]))};
        const SPOINT z{int32_t(std::lround(q[0])), int32_t(std::lround(q[1]))};
        if (a.y != z.y)
            b.AddCurve(kshape::SCurve::SetLine(a, z));
    }
    return rc->AddShape(*edges, &fill_, clip, layers);
}

bool ProjectionState::Unproject(float x, float y, float* localX, float* localY) const
{
    if (!haveInverse_)
        return false;
    double p[3];
    for (int c = 0; c < 3; ++c)
        p[c] = x * inverse_[0][c] + y * inverse_[1][c] + inverse_[2][c];
    if (!(std::abs(p[2]) > 1e-12))
        return false;
    *localX = float(p[0] / p[2]);
    *localY = float(p[1] / p[2]);
    return true;
}
