// The render targets a back end draws into: the back buffer's own, and a cache of up to 16
// for render-to-texture configurations, reused across frames and purged of those a frame
// did not use.
#include "kestrel/stage3d/Context3DBackend.h"

namespace kestrel_stage3d {

// Leaves colorBindings_ and the back buffer's target alone. With the in-use index at -1, the next
// GetRenderTarget cannot take the kSame path; it still ends the uploads of old bindings, but has
// no target to unset them from.
void Context3DBackend::PurgeRenderTargets()
{
    for (int32_t i = 0; i < renderTargetCount_; ++i) {
        delete renderTargets_[i].target;
        renderTargets_[i] = {};
    }
    renderTargetCount_ = 0;
    renderTargetInUse_ = -1;
    renderTargetPurge = false;
}

// Compares the outputs the executing draw state asks for with those bound by the last call, and
// rebinds only on a difference. Null means no state is executing or a target could not be made or
// configured; `changed` is then not written.
Context3DRenderTarget* Context3DBackend::GetRenderTarget(bool* changed)
{
    Context3DDrawState* r = executing_;
    if (!r)
        return nullptr;
    bool changedHere = true;
    const int32_t outputs = profile >= kProfileStandardConstrained ? kColorOutputCount : 1;
    Context3DColorOutput* out = r->colorOutputs;
    // With several outputs, anti-aliasing is turned off in the draw state itself. This has to
    // precede the comparison below: the bindings record the adjusted 0, and comparing them with
    // the requested value would rebind on every call.
    if (out[0].texture && profile >= kProfileStandardConstrained) {
        bool more = false;
        for (int32_t e = 1; e < outputs; ++e)
            more |= out[e].texture != nullptr;
        if (more)
            for (int32_t e = 0; e < kColorOutputCount; ++e)
                if (out[e].texture)
                    out[e].antiAlias = 0;
    }
    enum Mode { kBackBufferFresh, kBackBufferAfterUnbind, kSame, kRebind } mode;
    bool anyBinding = false;
    for (const ColorBinding& b : colorBindings_)
        anyBinding |= b.texture != nullptr;
    if (!out[0].texture) {
        mode = anyBinding ? kBackBufferAfterUnbind : kBackBufferFresh;
    } else {
        // Output 0 alone chooses between texture and back buffer. kSame needs a target in use and
        // agreement in every slot, including which slots are empty.
        mode = renderTargetInUse_ >= 0 ? kSame : kRebind;
        for (int32_t e = 0; e < kColorOutputCount && mode == kSame; ++e) {
            const ColorBinding& b = colorBindings_[e];
            const Context3DColorOutput& o = out[e];
            if (b.texture || o.texture)
                if (!b.texture || !o.texture || b.textureId != o.texture->id() || b.surfaceSelector != o.surfaceSelector ||
                    b.antiAlias != o.antiAlias)
                    mode = kRebind;
        }
    }
    if (mode == kRebind || mode == kBackBufferAfterUnbind) {
        Context3DRenderTarget* bound = renderTargetInUse_ >= 0 ? renderTargets_[renderTargetInUse_].target : nullptr;
        for (int32_t e = 0; e < kColorOutputCount; ++e) {
            ColorBinding& b = colorBindings_[e];
            if (!b.texture)
                continue;
            // The texture has been drawn into, so what was derived from it is out of date. A cube
            // texture tracks this per face, face 3 setting bit 0x8; the range check keeps the
            // shift defined.
            if (b.texture->GetKind() == kKindTexture)
                static_cast<Context3DTexture*>(b.texture)->mipsStale = 1;
            else if (b.texture->GetKind() == kKindCubeTexture && b.surfaceSelector >= 0 && b.surfaceSelector < 32)
                static_cast<Context3DCubeTexture*>(b.texture)->staleFaces |= 1u << b.surfaceSelector;
            if (bound) {
                if (e == 0)
                    bound->UnsetColorTexture(b.texture, b.surfaceSelector);
                else
                    bound->UnsetColorTextureAt(b.texture, b.surfaceSelector, e);
            }
            // Pairs with the BeginUpload made when this binding was recorded.
            b.texture->EndUpload();
            b = {};
        }
        renderTargetInUse_ = -1;
    }
    if (renderTargetPurge) {
        // Walks downwards because a deleted slot is filled from the end, with an entry already
        // looked at. With three targets and only slot 1 unused, slot 2 is kept, then moves into
        // slot 1, and an in-use index of 2 becomes 1. Clearing the flag of a survivor makes it
        // earn its place again before the next purge.
        for (int32_t i = renderTargetCount_ - 1; i >= 0; --i) {
            // The target the bindings still name counts as used, whether or not this frame
            // chose it again: destroying it would leave the in-use index on a freed target.
            if (renderTargets_[i].inUse || i == renderTargetInUse_) {
                renderTargets_[i].inUse = false;
                continue;
            }
            delete renderTargets_[i].target;
            const int32_t last = renderTargetCount_ - 1;
            renderTargets_[i] = renderTargets_[last];
            renderTargets_[last] = {};
            if (renderTargetInUse_ == last)
                renderTargetInUse_ = i;
            --renderTargetCount_;
        }
        renderTargetPurge = false;
    }
    if (mode == kRebind) {
        for (int32_t e = 0; e < kColorOutputCount; ++e) {
            Context3DColorOutput& o = out[e];
            if (!o.texture)
                continue;
            o.texture->BeginUpload();
            colorBindings_[e] = {o.texture, o.texture->id(), o.surfaceSelector, o.width, o.height, o.antiAlias};
        }
        // Format and the optimise flag come from output 0, as do the size, anti-aliasing and depth
        // settings; further outputs play no part in the cache lookup.
        Context3DTextureBase* t0 = out[0].texture;
        const int32_t format = t0->format;
        const bool optimize = t0->optimizeForRenderToTexture != 0;
        int32_t chosen = -1;
        for (int32_t i = 0; i < renderTargetCount_ && chosen < 0; ++i)
            if (renderTargets_[i].target->Matches(out[0].width, out[0].height, out[0].antiAlias,
                                                  out[0].enableDepthAndStencil, format, optimize, nullptr, nullptr))
                chosen = i;
        if (chosen < 0) {
            if (renderTargetCount_ < kRenderTargetCacheSize) {
                Context3DRenderTarget* made = CreateRenderTarget(false);
                if (!made)
                    return nullptr;
                // Counted only once the target exists, so a failed creation leaves no empty slot
                // for the search to dereference.
                chosen = renderTargetCount_++;
                renderTargets_[chosen] = {made, false};
            } else {
                // A full cache gives up the configuration in its last slot, whose target is
                // configured anew in place.
                chosen = kRenderTargetCacheSize - 1;
            }
            // On failure the in-use index is still -1 while the bindings are recorded, so the next
            // call goes through the unbinding above and ends their uploads.
            if (!renderTargets_[chosen].target->Configure(out[0].width, out[0].height, out[0].antiAlias,
                                                          out[0].enableDepthAndStencil, format, optimize, false))
                return nullptr;
        }
        renderTargets_[chosen].inUse = true;
        renderTargetInUse_ = chosen;
        Context3DRenderTarget* target = renderTargets_[chosen].target;
        target->SetColorTexture(t0, out[0].surfaceSelector);
        for (int32_t e = 1; e < kColorOutputCount; ++e)
            if (out[e].texture)
                target->SetColorTextureAt(out[e].texture, out[e].surfaceSelector, e);
        if (changed)
            *changed = true;
        return target;
    }
    if (mode == kSame) {
        if (changed)
            *changed = false;
        return renderTargets_[renderTargetInUse_].target;
    }
    Context3DRenderTarget* back = backBufferTarget.get();
    if (!back)
        return nullptr;
    const auto& bb = r->backBuffer;
    // The back buffer reports no change only if its target already matches and no texture was
    // bound before. Coming back from a texture counts as a change even when the configuration is
    // the same.
    if (!back->Matches(bb.width, bb.height, bb.antiAlias, bb.depthAndStencil, 1, false, nullptr, nullptr)) {
        if (!back->Configure(bb.width, bb.height, bb.antiAlias, bb.depthAndStencil, 1, false, true))
            return nullptr;
        back->reconfigured = 1;
    } else if (mode == kBackBufferFresh) {
        changedHere = false;
    }
    if (changed)
        *changed = changedHere;
    return back;
}

}  // namespace kestrel_stage3d
