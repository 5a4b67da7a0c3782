// What the script layers set on a node: the scales, rotation and size kept beside its matrix
// (so that reading back what a script wrote loses neither precision nor skew), the matrix
// itself, its blend mode, cache-as-bitmap and mask.
#include <cmath>
#include <cstring>

#include "core/FixedMath.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/text/field/EditText.h"

namespace {

constexpr double kFixedOne = 65536.0;

// Toward zero, saturating; NaN gives 0 (the conversions script values go through).
int32_t TruncInt(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::trunc(v);
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : int32_t(v);
}

int32_t RoundInt(double v) { return RoundToInt(v); }

// (s * t + 0x8000) >> 16 of a 16.16 scale and a 16.16 sine or cosine.
int64_t ScaleTerm(int32_t s, int32_t t) { return (int64_t(s) * t + 32768) >> 16; }

// The node's size in pixels in its parent's space, with strokes.
void SizeInPixels(const SObject* n, double* w, double* h)
{
    SRECT r = n->GetBounds(false, false);
    if (r.IsEmpty()) {
        *w = *h = 0;
        return;
    }
    *w = (double(r.xmax) - r.xmin) / 20.0;
    *h = (double(r.ymax) - r.ymin) / 20.0;
}

const char* const kBlendModeNames[] = {"opaque",   "normal", "layer",  "multiply", "screen",
                                       "lighten",  "darken", "difference", "add",  "subtract",
                                       "invert",   "alpha",  "erase",  "overlay",  "hardlight"};
constexpr int32_t kNamedBlendModes = int32_t(sizeof(kBlendModeNames) / sizeof(kBlendModeNames[0]));

// The cached surface must be drawn again at the next layout.
void InvalidateCachedSurface(SObject* n)
{
    if (n->HasCacheReasons())
        n->Aux().ownRenderTarget->redrawForced = true;
}

// The node forgets its mask (or the node it masks) and stops being a mask.
void Unlink(SObject* x)
{
    x->SetMaskPartner(nullptr);
    x->flags &= ~uint32_t(SObject::kIsMask);
}

constexpr uint32_t kMaskChangeBits = SObject::kChanged | SObject::kForcedChange;

} // namespace

bool SObject::IsVersion8Content() const
{
    // A movie of version 6 loaded into one of version 8 takes its matrices in the float form the
    // player uses for all of it.
    if (DisplayList* list = GetDisplayList())
        if (const int32_t answer = list->Version8Content(); answer >= 0)
            return answer != 0;
    const ScriptPlayer* movie = character && character->movie ? character->movie : thread ? thread->movie : nullptr;
    return !movie || movie->GetMovieVersion() >= 8;
}

void SObject::UpdateTransformProperties()
{
    // The fields are read from the matrix in the form the content calls for; the stored
    // matrix keeps the form it came in, so what is drawn does not move.
    SMATRIX m = matrix;
    if (IsVersion8Content()) {
        // 1. Float form, double arithmetic.
        if (!m.IsFloat())
            m.ToFloat();
        const double a = m.fa, b = m.fb, c = m.fc, d = m.fd;
        xScale = std::sqrt(a * a + b * b) * 100;
        yScale = std::sqrt(c * c + d * d) * 100;
        xAxisAngle = FixedAtan2(RoundInt(b * kFixedOne), RoundInt(a * kFixedOne), 16, 16);
        yAxisAngle = FixedAtan2(RoundInt(c * -kFixedOne), RoundInt(d * kFixedOne), 16, 16);
    } else {
        // 2. Fixed form, integer arithmetic.
        if (m.IsFloat())
            m.ToFixed();
        xScale = double(int64_t(SPOINT{m.a, m.b}.Length()) * 100 / 65536);
        yScale = double(int64_t(SPOINT{m.c, m.d}.Length()) * 100 / 65536);
        xAxisAngle = FixedAtan2(m.b, m.a, 16, 16);
        yAxisAngle = FixedAtan2(m.c == INT32_MIN ? INT32_MAX : -m.c, m.d, 16, 16);
    }
    rotation = xAxisAngle / kFixedOne;
}

void SObject::SetTransformProperty(int32_t code, double v)
{
    const bool sizing = code == kPropertyWidth || code == kPropertyHeight;
    double w0 = 0, h0 = 0;
    if (sizing)
        SizeInPixels(this, &w0, &h0);
    // 1. The field the code names.
    switch (code) {
    case kPropertyXScale:
        xScale = v;
        break;
    case kPropertyYScale:
        yScale = v;
        break;
    case kPropertyRotation:
        rotation = v;
        break;
    case kPropertyWidth:
    case kPropertyHeight: {
        if (EditText* field = TextField()) {
            // A text field is sized by its own rectangle, not by scaling it: the right or
            // bottom edge moves, the matrix stays. A negative size, or the size it has (after
            // auto-size), changes nothing.
            if (!(v >= 0)) break;
            // The edges the field shows: a pending auto-size has moved them first.
            const SRECT& shown = field->ApplyAutoSize();
            SRECT r = shown.IsEmpty() ? SRECT::Make(0, 0, 0, 0) : shown;
            const int64_t edge = int64_t(TruncInt(v * 20)) + (code == kPropertyWidth ? r.xmin : r.ymin);
            int32_t& moved = code == kPropertyWidth ? r.xmax : r.ymax;
            const int32_t to = int32_t(std::clamp<int64_t>(edge, INT32_MIN, INT32_MAX));
            if (to == moved) return;
            moved = to;
            field->SetDefinedBounds(r);
            Modify(kChanged);
            return;
        }
        if (kind == kCharEditText) {
            // A text field node without its field yet: its character's rectangle at its own
            // scale is its size, and the scale gives it another.
            if (!(v >= 0)) break;
            const SRECT own = GetLocalBounds(true);
            const double extent = own.IsEmpty() ? 0
                                  : code == kPropertyWidth ? double(own.xmax) - own.xmin
                                                           : double(own.ymax) - own.ymin;
            double& scale = code == kPropertyWidth ? xScale : yScale;
            if (TruncInt(extent * scale / 100) == TruncInt(v * 20))
                return;
            scale = extent == 0 ? 0 : double(TruncInt(v * 20)) / extent * 100;
            break;
        }
        // The node at 100 % on both axes, turned and skewed as it is.
        const double keepX = xScale, keepY = yScale;
        xScale = yScale = 100;
        SetTransformProperty(-1, 0);
        double w1 = 0, h1 = 0;
        SizeInPixels(this, &w1, &h1);
        xScale = keepX, yScale = keepY;
        auto ratio = [](double num, double den) { return den == 0 ? 0 : num / den * 100; };
        if (code == kPropertyWidth) {
            xScale = ratio(v, w1);
            yScale = ratio(h0, h1);
        } else {
            xScale = ratio(w0, w1);
            yScale = ratio(v, h1);
        }
        break;
    }
    default:
        break;
    }
    // 2. The matrix from the fields, the translation kept.
    const double x = std::isnan(xScale) ? 0 : xScale, y = std::isnan(yScale) ? 0 : yScale;
    const int32_t r = std::isnan(rotation) ? 0 : TruncInt(rotation * kFixedOne);
    const int32_t sx = TruncInt(x / 100 * kFixedOne), sy = TruncInt(y / 100 * kFixedOne);
    const int32_t skew = int32_t(int64_t(yAxisAngle) - xAxisAngle);
    const int32_t turned = int32_t(int64_t(r) + skew);
    const int64_t a = ScaleTerm(sx, FixedCos(r, 16, 16)), b = ScaleTerm(sx, FixedSin(r, 16, 16));
    const int64_t c = -ScaleTerm(sy, FixedSin(turned, 16, 16)), d = ScaleTerm(sy, FixedCos(turned, 16, 16));
    if (IsVersion8Content()) {
        matrix.mode = SMATRIX::kFloatMode;
        matrix.fa = float(double(a) / kFixedOne);
        matrix.fb = float(double(b) / kFixedOne);
        matrix.fc = float(double(c) / kFixedOne);
        matrix.fd = float(double(d) / kFixedOne);
    } else {
        auto clamp = [](int64_t t) { return int32_t(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX)); };
        matrix.mode = SMATRIX::kFixedMode;
        matrix.a = clamp(a), matrix.b = clamp(b), matrix.c = clamp(c), matrix.d = clamp(d);
    }
    // 3. A new size marks the node; the other codes leave that to the caller.
    if (sizing) {
        double w2 = 0, h2 = 0;
        SizeInPixels(this, &w2, &h2);
        if (w2 != w0 || h2 != h0)
            Modify(kChanged);
    }
}

const char* SObject::BlendModeName(int32_t mode)
{
    return mode >= 0 && mode < kNamedBlendModes ? kBlendModeNames[mode] : nullptr;
}

int32_t SObject::BlendModeFromName(const std::string& name)
{
    for (int32_t i = 0; i < kNamedBlendModes; ++i) {
        if (name == kBlendModeNames[i])
            return i;
    }
    return -1;
}

void SObject::SetBlendModeProperty(int32_t mode)
{
    if (mode < 0 || mode > 15)
        return;
    if (mode != blendMode) {
        blendMode = uint8_t(mode);
        Modify(kChanged);
        // A cached node composites its surface with the mode: the surface's area repaints.
        if (HasCacheReasons())
            flags |= kVisibilityChanged;
    }
    MarkScriptModified();
}

void SObject::MarkScriptModified()
{
    if (thread) {
        const ScriptPlayer* movie = thread->movie;
        if (!movie || movie->GetMovieVersion() < 9)
            return;
    }
    flags |= kScriptModified;
}

bool SObject::GetCacheAsBitmapProperty() const
{
    const RenderTarget* own = Aux().ownRenderTarget;
    return own && (own->cacheReasons & (RenderTarget::kCacheAsBitmap | RenderTarget::kFilters));
}

void SObject::SetCacheAsBitmapProperty(bool on)
{
    SetCacheAsBitmapRequest(on);
    MarkScriptModified();
}

void SObject::SetCacheAsBitmapRequest(bool on)
{
    DisplayList* list = GetDisplayList();
    // Nothing to turn off on a node without a target of its own: making one here would hide
    // it from the list's cached-surface layout, which later reasons then reuse unlaid-out.
    if (!on && !Aux().ownRenderTarget)
        return;
    // The node's own target, made on demand for the list it draws into.
    if (list)
        list->EnsureOwnRenderTarget(this);
    else if (!Aux().ownRenderTarget)
        SetOwnRenderTarget(new RenderTarget(nullptr, nullptr));
    RenderTarget* own = Aux().ownRenderTarget;
    if (list && on)
        list->cachedSurfacesUsed = true;
    const uint32_t reasons = on ? own->cacheReasons | RenderTarget::kCacheAsBitmap
                                : own->cacheReasons & ~uint32_t(RenderTarget::kCacheAsBitmap);
    if (reasons != own->cacheReasons) {
        own->cacheReasons = reasons;
        own->redrawForced = true;
        if (list)
            list->renderTargetsChanged = true;
        Modify(kChanged);
    }
}

bool SObject::SetMask(SObject* mask, bool redrawMask)
{
    if (mask == this)
        return false;
    // 2. A cached node draws its surface again under the new mask (and a cached mask its own,
    // where the caller's rules ask for it).
    InvalidateCachedSurface(this);
    if (mask && redrawMask)
        InvalidateCachedSurface(mask);
    // 3. The old mask lets go.
    if (SObject* old = Aux().maskPartner; old && old->Aux().maskPartner == this) {
        Unlink(old);
        old->Modify(kMaskChangeBits);
        InvalidateCachedSurface(old);
    }
    Unlink(this);
    clipDepth = 0;
    // 5. The mask leaves what it masked before.
    if (mask) {
        if (SObject* before = mask->Aux().maskPartner; before && before != this) {
            Unlink(before);
            before->Modify(kMaskChangeBits);
        }
        mask->SetMaskPartner(this);
        mask->flags |= kIsMask;
        mask->clipDepth = 0;
        mask->Modify(kMaskChangeBits);
    }
    SetMaskPartner(mask);
    flags &= ~uint32_t(kIsMask);
    Modify(kMaskChangeBits);
    return true;
}

void SObject::SetMatrix(const SMATRIX& m)
{
    matrix = m;
    // 2. Older timelines keep the script fields as they were.
    if (thread && (!thread->movie || thread->movie->GetMovieVersion() < 9))
        return;
    if (!matrix.IsFloat())
        matrix.ToFloat();
    rotation = 0;
    xAxisAngle = yAxisAngle = 0;
    xScale = yScale = 100;
    double a = matrix.GetA(), b = matrix.GetB(), c = matrix.GetC(), d = matrix.GetD();
    // 4. A pure scale on one axis.
    if (b == 0 && c == 0 && d == 1) {
        xScale = a * 100;
        return;
    }
    if (a == 1 && b == 0 && c == 0) {
        yScale = d * 100;
        return;
    }
    // 5. A mirrored matrix keeps its mirror on the y axis.
    xScale = std::sqrt(a * a + b * b) * 100;
    yScale = std::sqrt(c * c + d * d) * 100;
    if (a * d - b * c < 0) {
        yScale = -yScale;
        c = -c;
        d = -d;
    }
    rotation = std::atan2(b, a) * 180 / M_PI;
    xAxisAngle = FixedAtan2(RoundInt(b * kFixedOne), RoundInt(a * kFixedOne), 16, 16);
    yAxisAngle = FixedAtan2(RoundInt(-c * kFixedOne), RoundInt(d * kFixedOne), 16, 16);
}

void SObject::CountSubtreeListeners(int32_t* touch, int32_t* gesture) const
{
    int32_t t = 0, g = 0;
    ForEachInSubtree(this, [&](const SObject* n) {
        t += n->touchListeners;
        g += n->gestureListeners;
        return true;
    });
    *touch = t;
    *gesture = g;
}
