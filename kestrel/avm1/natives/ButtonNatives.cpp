// Button and Video: the script side of buttons and videos on the display list. A button's
// object answers the display properties as clips do (tabIndex, filters, blendMode,
// cacheAsBitmap and scale9Grid among them) and hears its transitions' events; `enabled`,
// `useHandCursor` and `trackAsMenu` are read by the display list and the window. A video's
// smoothing and deblocking belong to its character, so every instance of it shares them.
#include <cmath>
#include <iterator>

#include "kestrel/avm1/natives/NetStreamNatives.h"
#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/render/SObject.h"

namespace avm1 {

namespace {

using namespace natives;

constexpr uint8_t kVideoSmoothing = 0x1;
constexpr uint8_t kVideoDeblockingShift = 1;
constexpr uint8_t kVideoDeblockingMask = 0x7 << kVideoDeblockingShift;
constexpr int32_t kMaxDeblocking = 7;

// The receiver's timeline when it is a button (or a video) still on the display list.
ScriptThread* ButtonSelf(const NativeCall& c) {
    ScriptObject* o = c.thisValue.AsObject();
    ScriptThread* t = o && c.interp.Clips() ? o->GetSObject() : nullptr;
    return t && c.interp.Clips()->IsButton(t) ? t : nullptr;
}

ScriptThread* VideoSelf(const NativeCall& c) {
    ScriptObject* o = c.thisValue.AsObject();
    ScriptThread* t = o && c.interp.Clips() ? o->GetSObject() : nullptr;
    return t && c.interp.Clips()->IsVideo(t) ? t : nullptr;
}

// A video accessor of the render flags.
ScriptAtom VideoFlagGet(NativeCall& c, bool smoothing) {
    ScriptThread* self = VideoSelf(c);
    uint8_t flags = 0;
    if (!self || !c.interp.Clips()->VideoFlags(self, &flags)) return ScriptAtom();
    if (smoothing) return ScriptAtom::Boolean(flags & kVideoSmoothing);
    return ScriptAtom::Int((flags & kVideoDeblockingMask) >> kVideoDeblockingShift);
}

ScriptAtom VideoFlagSet(NativeCall& c, bool smoothing) {
    if (c.args.empty()) return ScriptAtom();
    // The value is read before the video is looked up: its conversion may run script.
    const bool on = smoothing && c.interp.ToBoolean(c.Arg(0));
    const double v = smoothing ? 0 : c.interp.ToNumber(c.Arg(0));
    ScriptThread* self = VideoSelf(c);
    uint8_t flags = 0;
    if (!self || !c.interp.Clips()->VideoFlags(self, &flags)) return ScriptAtom();
    if (smoothing) {
        flags = on ? uint8_t(flags | kVideoSmoothing) : uint8_t(flags & ~kVideoSmoothing);
    } else {
        // Whole levels 0 to 7; negative and NaN values are 0.
        const int32_t level = std::isnan(v) || v < 0 ? 0 : v > kMaxDeblocking ? kMaxDeblocking : int32_t(v);
        flags = uint8_t((flags & ~kVideoDeblockingMask) | (level << kVideoDeblockingShift));
    }
    c.interp.Clips()->SetVideoFlags(self, flags);
    return ScriptAtom();
}

ScriptAtom VideoSize(NativeCall& c, bool width) {
    ScriptThread* self = VideoSelf(c);
    int32_t w = 0, h = 0;
    if (!self || !c.interp.Clips()->VideoFrameSize(self, &w, &h)) return ScriptAtom();
    return ScriptAtom::Int(width ? w : h);
}

// The display accessors of Button.prototype from index 4, a getter and a setter each.
constexpr const char* kButtonAccessors[] = {"scale9Grid", "filters", "cacheAsBitmap", "blendMode"};
constexpr int32_t kFirstButtonAccessor = 4;

}  // namespace

namespace natives {

ScriptAtom ButtonNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    if (index == 0) {
        // A button made by script has no display object: its tabIndex answers nothing, as one
        // whose button has left the display list.
        ScriptObject* o = c.construct ? c.thisValue.AsObject() : nullptr;
        if (FreshObject(o)) {
            o->SetKind(ObjectKind::kButton);
            o->AddNativeProperty(
                "tabIndex",
                [](NativeCall& call, int32_t at) { return DisplayAccessor(call, ButtonSelf(call), "tabIndex", at == 2); },
                1, 2, kHidden);
        }
        return ScriptAtom();
    }
    // tabIndex's getter (1) and setter (2), as the constructor's property calls them.
    if (index == 1 || index == 2) return DisplayAccessor(c, ButtonSelf(c), "tabIndex", index == 2);
    if (index == 3) return ScriptDepthOf(c.interp, ButtonSelf(c));
    const int32_t at = index - kFirstButtonAccessor;
    if (at < 0 || at >= int32_t(2 * std::size(kButtonAccessors))) return ScriptAtom();
    return DisplayAccessor(c, ButtonSelf(c), kButtonAccessors[at / 2], at % 2 == 1);
}

namespace {

// attachVideo(source) (1): a net stream or a camera shows its frames in the video; anything
// else that is no object lets go of the current source (another object changes nothing).
// The source the video already shows stays as it is: letting it go and taking it again would
// start its picture over.
ScriptAtom AttachVideoSource(NativeCall& c) {
    ScriptThread* self = VideoSelf(c);
    if (!self || c.args.empty()) return ScriptAtom();
    if (!c.Arg(0).IsObject()) {
        DetachCameraFromVideo(c.interp, self->rootObject);
        c.interp.Clips()->DetachVideoSource(self);
    } else if (CameraInstance* camera = FindCameraInstance(c.interp, c.Arg(0))) {
        if (camera->Shows(self->rootObject)) return ScriptAtom();
        c.interp.Clips()->DetachVideoSource(self);
        DetachCameraFromVideo(c.interp, self->rootObject);
        camera->AddVideoSink(self->rootObject);
    } else if (ScriptObject* source = c.Arg(0).AsObject()) {
        if (AttachNetStreamToVideo(source, self->rootObject)) {
            DetachCameraFromVideo(c.interp, self->rootObject);
            self->rootObject->Modify();
        }
    }
    return ScriptAtom();
}

}  // namespace

// Video: the constructor (0), which does nothing, attachVideo (1), clear (2) and the getters
// and setters of width (32, 33), height (34, 35), smoothing (36, 37) and deblocking (38, 39);
// the size is read-only.
ScriptAtom VideoNativeProc(NativeCall& c) {
    switch (MethodIndex(c)) {
        case 1:
            return AttachVideoSource(c);
        case 2:
            if (ScriptThread* self = VideoSelf(c)) c.interp.Clips()->ClearVideo(self);
            return ScriptAtom();
        case 32:
            return VideoSize(c, true);
        case 34:
            return VideoSize(c, false);
        case 36:
            return VideoFlagGet(c, true);
        case 37:
            return VideoFlagSet(c, true);
        case 38:
            return VideoFlagGet(c, false);
        case 39:
            return VideoFlagSet(c, false);
        default:
            return ScriptAtom();
    }
}

void InstallButtonAndVideo(Interpreter& in) {
    ScriptObject* button = in.NewObject();
    NativeClassIn(in, in.Global(), "Button", button, 105, 0);
    NativeAccess::SetButtonProto(in, button);
    button->SetMemberByName("useHandCursor", ScriptAtom::Boolean(true), kHidden);
    button->SetMemberByName("enabled", ScriptAtom::Boolean(true), kHidden);
    SetNatives(in, button, 105, "getDepth", 3, kHidden);
    SetNativeAccessors(in, button, 105, "8scale9Grid,8filters,8cacheAsBitmap,8blendMode", kFirstButtonAccessor, kHidden);

    ScriptObject* video = in.NewObject();
    NativeClassIn(in, in.Global(), "Video", video, 667, 0);
    NativeAccess::SetVideoProto(in, video);
    SetNatives(in, video, 667, "6attachVideo,6clear", 1, kHidden);
    SetNativeAccessors(in, video, 667, "width,height,smoothing,deblocking", 32, kHidden);
}

}  // namespace natives
}  // namespace avm1
