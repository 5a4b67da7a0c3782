#pragma once
// The gradient glow and gradient bevel: the glow and bevel with their colour taken from a
// ramp of up to 16 stops. One class; `bevel` chooses the form.
#include <cstdint>

#include "kestrel/render/filters/ShadowFilter.h"
#include "kestrel/render/raster/GradientRamp.h"

class NativeGradientFilter : public NativeShadowFilter {
public:
    static constexpr int32_t kGlowKind = 32;
    static constexpr int32_t kBevelKind = 33;
    static constexpr int32_t kMaxStops = 16;

    explicit NativeGradientFilter(bool bevelForm);
    int32_t GetKind() const override { return bevel ? kBevelKind : kGlowKind; }
    int32_t GetFileId() const override { return bevel ? kFilterGradientBevel : kFilterGradientGlow; }
    const char* GetClassName() const override {
        return bevel ? "kestrel.filters.GradientBevelFilter" : "kestrel.filters.GradientGlowFilter";
    }
    NativeFilter* Clone() const override;
    bool Equals(const NativeFilter& other) const override;
    // Rebuilds the ramp from the stops; every change of the stops calls it.
    void RebuildRamp();

    static NativeGradientFilter* ReadRecord(SParser& parser, bool bevelForm);

    GradientRecord gradient;  // straight ARGB stops, each with its own alpha
    uint32_t ramp[257] = {};  // premultiplied

protected:
    uint32_t EffectColor(int32_t e, uint32_t highlight, uint32_t shadow) const override;
};
