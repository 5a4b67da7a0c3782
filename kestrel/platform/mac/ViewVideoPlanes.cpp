// The view's stage-video planes, the canvases and decoders it hands out, the stage's GPU layers
// and the full-screen news it gives the movie's scripts.
#include <memory>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/mac/CPUVideoPlane.h"
#include "host/RunInEntryFrame.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/stage3d/Context3DObject.h"
#include "kestrel/stage3d/Stage3DObject.h"

namespace coreplayer {

// Decides whether stage video is drawn by the display context's hardware or by the CPU, and keeps
// the linked list of planes that both paths index by position. New nodes go to the front, and
// changes to the list set planesChanged for a later pass to pick up. Creating planes, video
// objects and decoders holds lock_ while the display context is used, and a missing context leads
// to a fallback or null. The rest looks after the fixed Stage3D slots and passes full-screen
// changes on to the script callbacks.
bool View::HardwareVideoPlanesDisabled() const
{
    // Without a player or its globals the answer is false, so hardware stays permitted.
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    return globals && globals->hwVideoPlanesDisabled;
}

VideoPlane* View::CreateVideoPlane(VideoPlaneOwner* owner)
{
    CriticalSectionLock hold(lock_);
    const bool disabled = HardwareVideoPlanesDisabled();
    if (!disabled && displayContext_) {
        // A null plane from the context is no error: control falls through to the CPU plane below.
        if (VideoPlane* plane = displayContext_->CreateHardwareVideoPlane(owner)) return plane;
    }
    auto* plane = new CPUVideoPlane(this, owner);
    PlatformGlobals* globals = player ? player->Globals() : nullptr;
    plane->workers = globals ? globals->Workers() : nullptr;
    // Marks appear only when the setting turned hardware off, not when the context was missing or
    // declined.
    plane->debugMarks = disabled;
    return plane;
}

void* View::CreatePlatformVideoObject(int32_t kind, int32_t flag)
{
    CriticalSectionLock hold(lock_);
    if (HardwareVideoPlanesDisabled() || !displayContext_) return nullptr;
    return displayContext_->CreatePlatformVideoObject(kind, flag);
}

KestrelVideo::VideoCodec* View::CreateVideoDecoder(int32_t codec, bool contextOnly)
{
    KestrelVideo::VideoCodec* decoder = nullptr;
    // The setting blocks only requests that insist on the context. With hardware disabled and
    // contextOnly false, the context is still asked first.
    if (!(HardwareVideoPlanesDisabled() && contextOnly)) {
        CriticalSectionLock hold(lock_);
        if (displayContext_) decoder = displayContext_->CreateVideoDecoder(codec, contextOnly);
    }
    // The lock's scope has ended here, so the client is called without lock_ held. A contextOnly
    // caller gets null instead of this fallback.
    if (!decoder && !contextOnly) decoder = client_->CreateVideoDecoder(codec);
    return decoder;
}

KestrelVideo::VideoCodec* View::CreateStreamVideoDecoder(int32_t codec)
{
    CriticalSectionLock hold(lock_);
    if (HardwareVideoPlanesDisabled() || !displayContext_) return nullptr;
    return displayContext_->CreateStreamVideoDecoder(codec);
}

void View::AddVideoPlane(VideoPlaneNode* node)
{
    if (!node) return;
    // Adding at the front makes the newest plane index 0 and moves each older one up by one.
    node->next = videoPlanes;
    videoPlanes = node;
    ++planeCount;
    planesChanged = true;
}

VideoPlaneNode* View::GetVideoPlaneAt(int32_t n) const
{
    VideoPlaneNode* node = videoPlanes;
    for (int32_t i = 0; node && i < n; ++i) node = node->next;
    // A negative n skips the loop and would otherwise yield the first node, hence the check here.
    // An n past the end has already run to null.
    return n >= 0 ? node : nullptr;
}

VideoPlaneNode* View::FindVideoPlane(const void* owner) const
{
    // Should several nodes share an owner, the one added last is found first.
    for (VideoPlaneNode* node = videoPlanes; node; node = node->next)
        if (node->owner == owner) return node;
    return nullptr;
}

VideoPlaneNode* View::FindVideoPlaneBySource(const void* source) const
{
    for (VideoPlaneNode* node = videoPlanes; node; node = node->next)
        if (node->source == source) return node;
    return nullptr;
}

void View::InvalidateVideoPlanes(bool redrawAll)
{
    planesChanged = true;
    if (redrawAll && screen_) screen_->InvalidateAll();
}

// Unlinks one plane and releases what is held under its index; a node not among the counted ones
// is ignored. With planes A, B, C, removing B finds index 1, releases 1, links A to C and leaves
// planeCount at 2.
void View::RemoveVideoPlane(VideoPlaneNode* node)
{
    // Only the first planeCount nodes are the stage's.
    int32_t index = -1;
    // Pointing at the link rather than the node lets the head and a middle node be unlinked by the
    // same assignment.
    VideoPlaneNode** link = &videoPlanes;
    for (int32_t i = 0; *link && i < planeCount; ++i, link = &(*link)->next) {
        if (*link == node) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    // The release goes by position, so it comes before the unlinking, while index still names this
    // node.
    if (displayContext_) displayContext_->ReleaseVideoPlane(index);
    if (index < kCpuPlaneSlots) cpuPlanes[size_t(index)] = nullptr;
    // The list holds no counted references: a node its owner is about to free leaves it now,
    // and the planes behind it take their orders again with the next plane pass.
    *link = node->next;
    node->next = nullptr;
    --planeCount;
    planesChanged = true;
}

void View::ClearVideoPlanes()
{
    // From the last: the planes before it keep their orders while it goes.
    for (int32_t index = planeCount; index-- > 0;) {
        if (displayContext_) displayContext_->ReleaseVideoPlane(index);
        if (index < kCpuPlaneSlots) cpuPlanes[size_t(index)] = nullptr;
    }
    for (VideoPlaneNode* node = videoPlanes; node;) {
        // The successor is read before the link is cut. Nodes are not deleted here, only detached,
        // so none keeps a pointer into the old list.
        VideoPlaneNode* next = node->next;
        node->next = nullptr;
        node = next;
    }
    videoPlanes = nullptr;
    planeCount = 0;
    planesChanged = true;
}

Canvas* View::CreateCanvas(int32_t width, int32_t height, uint32_t format, uint32_t flags)
{
    if (displayContext_) return displayContext_->CreateCanvas(width, height, format, flags);
    // With no display context only a sub-canvas can be made, by the client, which takes the format
    // before the size.
    if (flags & Canvas::kFlagSubCanvas) return client_->CreateCaptureCanvas(format, width, height, flags);
    return nullptr;
}

kestrel_stage3d::Stage3DObject* View::GetStage3D(int32_t index) const
{
    return index >= 0 && index < kStage3DSlots ? stage3Ds_[size_t(index)] : nullptr;
}

void View::SetStage3D(int32_t index, kestrel_stage3d::Stage3DObject* stage3D)
{
    if (index < 0 || index >= kStage3DSlots) return;
    kestrel_stage3d::Stage3DObject*& slot = stage3Ds_[size_t(index)];
    // Setting the same object again leaves its context alone; a different one, or null, disposes
    // the old context before the slot is overwritten. The old Stage3DObject itself is not deleted
    // here.
    if (slot && slot != stage3D) {
        if (kestrel_stage3d::Context3DObject* context = slot->context()) context->Dispose(slot->toplevel(), true);
    }
    slot = stage3D;
}

void View::UpdateStage3DPlanes()
{
    if (!displayContext_) return;
    for (kestrel_stage3d::Stage3DObject* layer : stage3Ds_)
        if (layer) layer->UpdateBounds();
}

void View::ProcessStage3DRequests(kestrel_stage3d::Stage3DView* view)
{
    if (!displayContext_ || !view) return;
    for (kestrel_stage3d::Stage3DObject* layer : stage3Ds_)
        if (layer) layer->ProcessContextRequest(view);
}

void View::OnFullScreenChanged(bool fullScreen, bool interactive)
{
    // Nested in the desktop's own entry (the switch is its callback's work), an abort of the
    // scripts comes back to that entry, which deals with the player.
    if (!fullScreenToScripts) return;
    RunInEntryFrame([&] { fullScreenToScripts(fullScreen, interactive); });
}

void View::DispatchFullScreenInteractiveAccepted()
{
    if (!fullScreenInteractiveAcceptedToScripts) return;
    RunInEntryFrame([&] { fullScreenInteractiveAcceptedToScripts(); });
}

}  // namespace coreplayer
