#include "kestrel/render/filters/ShaderFilter.h"

#include <algorithm>
#include <climits>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/bitmapdata/CanvasPixels.h"
#include "kestrel/render/filters/FilterSupport.h"
#include "kestrel/render/shader/ShaderPasses.h"

using namespace filters;

namespace {

// An input-table entry over a locked 32-bit canvas. The shader walks rows top down, so a
// canvas that keeps them bottom up is entered at its last row with the stride negated.
ShaderInputEntry CanvasEntry(Canvas* c) {
    uint8_t* base = c->GetBits();
    int32_t stride = c->GetRowBytes();
    if (c->IsBottomUp()) {
        base += int64_t(stride) * (c->Height() - 1);
        stride = -stride;
    }
    return ShaderInputEntry{uint16_t(std::min(c->Width(), 0xFFFF)), uint16_t(std::min(c->Height(), 0xFFFF)),
                            ShaderInputEntry::Format(kShaderPixels8, 4, stride), base};
}

}  // namespace

NativeShaderFilter::~NativeShaderFilter() = default;

void NativeShaderFilter::SetShader(const void* shader, std::shared_ptr<const ShaderSnapshot> snapshot) {
    shader_ = shader;
    snapshot_ = std::move(snapshot);
}

bool NativeShaderFilter::GetOutputRect(const SRECT&, const SRECT& in, SRECT* out, int32_t factor, const FilterScale&) {
    *out = in;
    if (in.IsEmpty()) return true;
    const int64_t f = factor;
    const int64_t xmin = in.xmin - left * f, xmax = in.xmax + right * f, ymin = in.ymin - top * f,
                  ymax = in.ymax + bottom * f;
    if (xmin < INT32_MIN || ymin < INT32_MIN || xmax > INT32_MAX || ymax > INT32_MAX) return false;
    *out = SRECT::Make(int32_t(xmin), int32_t(xmax), int32_t(ymin), int32_t(ymax));
    return true;
}

bool NativeShaderFilter::Apply(BitmapDataHost& host, Canvas* src, const SRECT& srcRect, Canvas* dst,
                               const SRECT& dstRect, const SRECT& bounds, const FilterScale& scale) {
    if (!src || !dst || !snapshot_) return false;
    // A copy with a transparent border of one pixel: samples beyond the image read transparent.
    std::unique_ptr<Canvas> scratch = MakeScratchCanvas(host, src->Width() + 2, src->Height() + 2, src->Format());
    if (!scratch) return false;
    scratch->ClearRect(nullptr);
    CopyRect(src, CanvasRect(src), scratch.get(), SPOINT{1, 1});
    CanvasLock scratchLock(scratch.get(), nullptr);
    if (!scratchLock.Held()) return false;
    CanvasLock dstLock(dst, &dstRect);
    if (!dstLock.Held()) return false;
    RunFilterBands(FilterBandJob(this, host, scratch.get(), srcRect, dst, dstRect, bounds, scale),
                   kFilterBandMinPixels);
    return true;
}

bool NativeShaderFilter::ApplyBand(const FilterBandJob& job) {
    Canvas* src = job.src;
    Canvas* dst = job.dst;
    if (!src || !dst) return false;
    // The band in destination pixels: the destination's pixel (0, 0) lies at (-left, -top).
    SRECT d1;
    if (!OffsetRect(job.dstRect, left, top, &d1)) return false;
    const SRECT d2 = Intersect(d1, CanvasRect(dst));
    if (!HasArea(d2)) return true;
    if (dst->Format() > 1 || src->Format() > 1 || !snapshot_) return false;
    CanvasLock srcLock(src, nullptr), dstLock(dst, &d2);
    if (!srcLock.Held() || !dstLock.Held()) return false;
    if (!dst->GetBits() || !src->GetBits()) return true;
    const std::vector<ShaderInstruction>& program = snapshot_->program;
    ShaderInterpreter* it = CreateShaderInstances(program.data(), program.size(), snapshot_->inputs, false);
    if (!it) return true;

    it->table[0] = CanvasEntry(dst);
    // Texture input 0 is the image; source pixel (x, y) sits at (x + 1, y + 1) of the copy.
    it->table[1] = CanvasEntry(src);
    ShaderInputSlot& image = it->slots[1];
    image.laneStepX = 1;
    image.laneStepY = 0;
    image.rowStepX = 0;
    image.rowStepY = 1;
    image.sampleOffsetX = image.sampleOffsetY = 0.5f;
    const ShaderInputEntry& out = it->table[0];
    RunShaderRect(it, out.data + int64_t(d2.ymin) * out.RowStride() + int64_t(d2.xmin) * 4, 4,
                  float(d2.xmin - left) + 0.5f,
                  float(d2.ymin - top) + 0.5f, d2.xmax - d2.xmin, d2.ymax - d2.ymin);
    DestroyShaderInstances(it);
    return true;
}

NativeFilter* NativeShaderFilter::Clone() const {
    auto* f = new NativeShaderFilter;
    f->left = left;
    f->right = right;
    f->top = top;
    f->bottom = bottom;
    f->SetShader(shader_, snapshot_);
    return f;
}

bool NativeShaderFilter::Equals(const NativeFilter& other) const {
    if (other.GetFileId() != kFilterShader) return false;
    const auto& o = static_cast<const NativeShaderFilter&>(other);
    // Without a shader to name, only the same snapshot is the same filter.
    return o.shader_ == shader_ && (shader_ || o.snapshot_ == snapshot_);
}
