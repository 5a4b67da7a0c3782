/*
 * Gives the shadow filter's effect its colour from a ramp built out of gradient stops. The
 * inherited pixel loop blurs, offsets and composites, and calls EffectColor to turn an effect
 * value into a premultiplied ramp entry. The ramp is derived from the stops, so RebuildRamp has to
 * run after they change and before pixels are filtered. ReadRecord fills the stops first and
 * rebuilds at the end; Clone copies both.
 */
#include "kestrel/render/filters/GradientFilter.h"

#include <algorithm>

#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/swf/SParser.h"

using namespace filters;

NativeGradientFilter::NativeGradientFilter(bool bevelForm) {
    inner = true;
    bevel = bevelForm;
    RebuildRamp();
}

void NativeGradientFilter::RebuildRamp() { BuildGradientRamp(gradient, ramp, 0); }

uint32_t NativeGradientFilter::EffectColor(int32_t e, uint32_t, uint32_t) const {
    // 1. An arithmetic shift: the bevel's E may be negative.
    int64_t i = (int64_t(e) * strength) >> 8;
    // 2. E = 0 lands in the middle of the bevel's gradient.
    if (bevel) i = (i + 256) / 2;
    // At strength 256 a bevel's E of -255, 0 and 255 picks entries 0, 128 and 255. Higher
    // strengths overshoot and stay on the end entries.
    return ramp[std::clamp<int64_t>(i, 0, 255)];
}

NativeFilter* NativeGradientFilter::Clone() const {
    auto* f = new NativeGradientFilter(bevel);
    f->CopyParameters(*this);
    f->gradient = gradient;
    std::copy(std::begin(ramp), std::end(ramp), f->ramp);
    return f;
}

bool NativeGradientFilter::Equals(const NativeFilter& other) const {
    if (!NativeShadowFilter::Equals(other)) return false;
    const auto& o = static_cast<const NativeGradientFilter&>(other);
    if (gradient.count != o.gradient.count) return false;
    for (int32_t i = 0; i < gradient.count; ++i)
        if (gradient.colours[i] != o.gradient.colours[i] || gradient.ratios[i] != o.gradient.ratios[i]) return false;
    return true;
}

NativeGradientFilter* NativeGradientFilter::ReadRecord(SParser& p, bool bevelForm) {
    auto* f = new NativeGradientFilter(bevelForm);
    // Every announced stop is consumed; the first 16 are kept.
    int32_t n = p.GetByte();
    f->gradient.count = uint8_t(std::min(n, kMaxStops));
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = p.GetRGB(true);
        if (i < kMaxStops) f->gradient.colours[i] = c;
    }
    for (int32_t i = 0; i < n; ++i) {
        uint8_t r = p.GetByte();
        if (i < kMaxStops) f->gradient.ratios[i] = r;
    }
    f->ReadBlurOffsetStrength(p);
    f->ReadFlags(p, true, 4);
    // The lookup ignores both base colours, but Equals compares them, so they get fixed values.
    f->color = f->shadowColor = 0xFF000000u;
    f->bevel = bevelForm;
    f->RebuildRamp();
    return f;
}
