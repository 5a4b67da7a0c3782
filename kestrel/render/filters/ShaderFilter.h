#pragma once
// The shader filter: every output pixel is a script's pixel shader run at the pixel's centre,
// with the filtered image as the shader's first texture input (transparent beyond its edges)
// and the inputs the script bound as the others. The output grows by the extension amounts.
#include <cstdint>
#include <memory>

#include "kestrel/render/filters/NativeFilter.h"
#include "kestrel/render/shader/ShaderSnapshot.h"

class NativeShaderFilter : public NativeFilter {
public:
    static constexpr int32_t kKind = 0;

    NativeShaderFilter() = default;
    ~NativeShaderFilter() override;
    int32_t GetKind() const override { return kKind; }
    int32_t GetFileId() const override { return kFilterShader; }
    const char* GetClassName() const override { return "kestrel.filters.ShaderFilter"; }
    // The input grown by the extension amounts times `factor`.
    bool GetOutputRect(const SRECT& bounds, const SRECT& in, SRECT* out, int32_t factor,
                       const FilterScale& scale) override;
    bool Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst, const SRECT& dstRect,
               const SRECT& bounds, const FilterScale& scale) override;
    // The source canvas is the bordered copy Apply makes.
    bool ApplyBand(const FilterBandJob& job) override;
    // Shares the snapshot: it never changes once shared.
    NativeFilter* Clone() const override;
    // Filters of the same shader are equal, whatever their extensions; without a shader, those
    // of the same snapshot.
    bool Equals(const NativeFilter& other) const override;

    // `shader` names the script's shader object; it is compared, never followed.
    void SetShader(const void* shader, std::shared_ptr<const ShaderSnapshot> snapshot);
    const void* Shader() const { return shader_; }
    const std::shared_ptr<const ShaderSnapshot>& Snapshot() const { return snapshot_; }

    // Pixels added on each side; never negative.
    int32_t left = 0, right = 0, top = 0, bottom = 0;

private:
    const void* shader_ = nullptr;
    std::shared_ptr<const ShaderSnapshot> snapshot_;
};
