// MovieClip: the methods of clips (timeline control, child clips and depths, bounds,
// coordinates and hit tests, dragging, loads, masks) over the clip operations of the runner,
// and the clip members that are not display properties.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>

#include "kestrel/avm1/natives/DrawingNatives.h"
#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

namespace {

using namespace natives;

// The deepest display depth script may place or move a clip to.
constexpr int64_t kMaxScriptDepth = 0x7EFFFFFC;

ScriptThread* Self(const NativeCall& c)
{
    ScriptObject* o = c.thisValue.AsObject();
    return o && c.interp.Clips() ? o->GetSObject() : nullptr;
}

// A clip argument: a clip, or a path from the running code's timeline (from the receiver
// outside code). Null for anything that names none.
ScriptThread* ClipArg(NativeCall& c, size_t i, ScriptThread* self)
{
    const ScriptAtom& v = c.Arg(i);
    if (ScriptObject* o = v.AsObject(); o && o->GetSObject())
        return o->GetSObject();
    if (v.IsNullish())
        return nullptr;
    const std::string path = c.interp.ToUtf8(v);
    if (path.empty())
        return nullptr;
    ScriptThread* from = c.interp.RunningTarget();
    return c.interp.ResolvePathFrom(from ? from : self, path, c.interp.Version() >= 7);
}

// A script depth argument as a display depth (the integer rule wraps, as for every integer).
int64_t DisplayDepthArg(NativeCall& c, size_t i) { return int64_t(c.interp.ToInt32(c.Arg(i))) + kScriptDepthOffset; }

bool InScriptRange(int64_t display) { return display >= 0 && display <= kMaxScriptDepth; }

// Clips made by script: code of version 5 gets nothing back even when the clip was made.
ScriptAtom MadeClip(NativeCall& c, ScriptThread* made)
{
    if (!made || c.interp.Version() <= 5)
        return ScriptAtom();
    return ScriptAtom::Object(c.interp.ClipObject(made));
}

// The copy takes the enumerable members of the initialisation object.
void CopyInitMembers(Interpreter& in, ScriptObject* init, ScriptObject* to)
{
    for (size_t i = 0; i < init->SlotCount(); ++i) {
        const ScriptVariable* m = init->Slot(uint32_t(i));
        if (m->IsHole() || (m->GetFlags() & kDontEnum))
            continue;
        StringRep16* name = m->Name();
        ScriptAtom value;
        in.GetMember(init, name, &value);
        in.SetMember(to, name, value);
    }
}

// The send method of a load: "GET" or "POST" in any case, else none.
uint8_t MethodBits(NativeCall& c, size_t i)
{
    if (!Given(c, i))
        return 0;
    const std::string method = c.interp.ToUtf8(c.Arg(i));
    return strcasecmp(method.c_str(), "POST") == 0 ? kGetUrlPost : strcasecmp(method.c_str(), "GET") == 0 ? kGetUrlGet : 0;
}

// Twips as a rectangle holds them: within what the list's rectangles reach.
int32_t ClampTwips(double v) { return int32_t(std::clamp(v, double(SRECT::kHugeMin), double(SRECT::kHugeMax))); }

// A pixel value as whole twips (NaN as 0).
int32_t PixelsToTwips(double v)
{
    return std::isnan(v) ? 0 : int32_t(std::clamp(std::trunc(v * kTwipsPerPixel), double(INT32_MIN), double(INT32_MAX)));
}

// The clip's bounds in the space of `space` (the stage's when null): its own bounds, each
// corner carried to the stage and into the space. An empty rectangle stays empty.
bool BoundsIn(ClipHost* clips, ScriptThread* clip, ScriptThread* space, bool withoutStrokes, SRECT* out)
{
    SRECT own;
    if (!clips->LocalBounds(clip, withoutStrokes, &own))
        return false;
    if (own.IsEmpty() || space == clip) {
        *out = own;
        return true;
    }
    SRECT r;
    for (int corner = 0; corner < 4; ++corner) {
        const SPOINT p = own.GetHandlePoint(corner);
        double x = p.x, y = p.y;
        if (!clips->MapPoint(clip, true, &x, &y) || (space && !clips->MapPoint(space, false, &x, &y)))
            return false;
        const int32_t cx = ClampTwips(x), cy = ClampTwips(y);
        r.Union(SRECT::Make(cx, cx, cy, cy));
    }
    *out = r;
    return true;
}

ScriptAtom BoundsObject(NativeCall& c, bool withoutStrokes)
{
    ScriptThread* self = Self(c);
    ScriptThread* space = Given(c, 0) ? ClipArg(c, 0, self) : self;
    SRECT r;
    if (!self || !space || !BoundsIn(c.interp.Clips(), self, space, withoutStrokes, &r))
        return ScriptAtom();
    ScriptObject* o = c.interp.NewObject();
    o->SetMemberByName("xMin", ScriptAtom::Number(r.xmin / kTwipsPerPixel));
    o->SetMemberByName("xMax", ScriptAtom::Number(r.xmax / kTwipsPerPixel));
    o->SetMemberByName("yMin", ScriptAtom::Number(r.ymin / kTwipsPerPixel));
    o->SetMemberByName("yMax", ScriptAtom::Number(r.ymax / kTwipsPerPixel));
    return ScriptAtom::Object(o);
}

// localToGlobal and globalToLocal: the point's own numeric "x" and "y" are rewritten in place
// (no setter runs); a point without both changes nothing.
ScriptAtom ConvertPoint(NativeCall& c, bool toStage)
{
    ScriptThread* self = Self(c);
    ScriptObject* point = c.Arg(0).AsObject();
    if (!self || c.args.size() != 1 || !point)
        return ScriptAtom();
    ScriptVariable* xm = point->FindVisible(c.interp.Name("x"), c.interp.Version());
    ScriptVariable* ym = point->FindVisible(c.interp.Name("y"), c.interp.Version());
    if (!xm || !ym)
        return ScriptAtom();
    if (point->IsAccessor(xm) || point->IsAccessor(ym) || !xm->value.Get().IsNumeric() || !ym->value.Get().IsNumeric())
        return ScriptAtom();
    double x = PixelsToTwips(xm->value.Get().AsNumber()), y = PixelsToTwips(ym->value.Get().AsNumber());
    if (!c.interp.Clips()->MapPoint(self, toStage, &x, &y))
        return ScriptAtom();
    point->SetValue(xm, ScriptAtom::Number(x / kTwipsPerPixel));
    point->SetValue(ym, ScriptAtom::Number(y / kTwipsPerPixel));
    return ScriptAtom();
}

ScriptAtom HitTest(NativeCall& c)
{
    ScriptThread* self = Self(c);
    ClipHost* clips = c.interp.Clips();
    if (!self || c.args.empty())
        return ScriptAtom::Boolean(false);
    if (c.args.size() >= 2) {
        // A point of level 0's space (pixels, truncated to twips), as _root._xmouse gives it,
        // carried to the stage; then on the shapes or in the bounds.
        double x = PixelsToTwips(c.interp.ToNumber(c.Arg(0)));
        double y = PixelsToTwips(c.interp.ToNumber(c.Arg(1)));
        const bool shape = c.args.size() >= 3 && c.interp.ToBoolean(c.Arg(2));
        if (ScriptThread* level0 = clips->Level(0); level0 && !clips->MapPoint(level0, true, &x, &y))
            return ScriptAtom::Boolean(false);
        return ScriptAtom::Boolean(clips->HitTestPoint(self, ClampTwips(x), ClampTwips(y), shape));
    }
    // The stage bounds of the two clips touch (closed rectangles).
    ScriptThread* other = ClipArg(c, 0, self);
    SRECT r1, r2;
    if (!other || !BoundsIn(clips, self, nullptr, false, &r1) || !BoundsIn(clips, other, nullptr, false, &r2))
        return ScriptAtom::Boolean(false);
    if (r1.IsEmpty() || r2.IsEmpty() || r2.xmax < r1.xmin || r1.xmax < r2.xmin || r2.ymax < r1.ymin)
        return ScriptAtom::Boolean(false);
    return ScriptAtom::Boolean(r1.ymax >= r2.ymin);
}

ScriptAtom SwapDepths(NativeCall& c)
{
    ScriptThread* self = Self(c);
    ClipHost* clips = c.interp.Clips();
    int32_t own = 0;
    if (!self || c.args.empty() || !clips->Depth(self, &own))
        return ScriptAtom();
    int64_t other = 0;
    const ScriptAtom& v = c.Arg(0);
    ScriptObject* o = v.AsObject();
    if (v.IsNumeric() || (o && o->Kind() == ObjectKind::kNumber)) {
        other = DisplayDepthArg(c, 0);
    } else {
        ScriptThread* target = ClipArg(c, 0, self);
        int32_t d = 0;
        if (!target || !clips->Siblings(self, target) || !clips->Depth(target, &d))
            return ScriptAtom();
        other = d;
    }
    if (InScriptRange(own) && InScriptRange(other))
        clips->SwapDepths(self, int32_t(other));
    return ScriptAtom();
}

ScriptAtom GetURL(NativeCall& c)
{
    ScriptThread* self = Self(c);
    if (!self || c.args.empty())
        return ScriptAtom();
    const std::string window = Given(c, 1) ? c.interp.ToUtf8(c.Arg(1)) : std::string();
    c.interp.Clips()->GetURL(self, c.interp.ToUtf8(c.Arg(0)), window, MethodBits(c, 2));
    return ScriptAtom();
}

// loadMovie, loadVariables and unloadMovie: the URL loads into the clip itself.
NativeFunction LoadIntoClip(uint8_t flags, bool takesUrl)
{
    return [flags, takesUrl](NativeCall& c) {
        ScriptThread* self = Self(c);
        if (!self || (takesUrl && c.args.empty()))
            return ScriptAtom();
        ClipHost* clips = c.interp.Clips();
        const std::string url = takesUrl ? c.interp.ToUtf8(c.Arg(0)) : std::string();
        clips->LoadMovie(self, url, clips->TargetPath(self, false),
                         uint8_t(kGetUrlTargetIsClip | flags | (takesUrl ? MethodBits(c, 1) : 0)));
        return ScriptAtom();
    };
}

// What a method turns its object arguments into before it looks at anything else (clips are
// not objects here: they stay as they are).
enum class Pre {
    kNone,
    kAttach,     // text, name, number, and an object of a primitive
    kSwap,       // text unless a Number object
    kPoint,      // an object of a primitive
    kHitTest,    // numbers for a point, text for a clip
    kText,       // text
    kDuplicate,  // text, number, and an object of a primitive
    kDrag,       // numbers for the rectangle
    kNumber,     // number
};

bool PlainObject(const ScriptAtom& v)
{
    const ScriptObject* o = v.AsObject();
    return o && !o->IsClipObject();
}

void PreConvert(NativeCall& c, Pre pre)
{
    Interpreter& in = c.interp;
    ArgList a = c.args;
    auto text = [&](size_t i) {
        if (i < a.size() && PlainObject(a[i]))
            a[i] = ScriptAtom::String(in.ToString(a[i]));
    };
    auto name = [&](size_t i) {
        if (i < a.size() && PlainObject(a[i]))
            a[i] = ScriptAtom::Name(in.ToName(a[i]));
    };
    auto number = [&](size_t i) {
        if (i < a.size() && PlainObject(a[i]))
            a[i] = ScriptAtom::Number(in.ToNumber(a[i]));
    };
    auto wrapper = [&](size_t i) {
        if (i < a.size() && !a[i].IsObject() && !a[i].IsNullish())
            if (ScriptObject* o = in.ToObject(a[i]))
                a[i] = ScriptAtom::Object(o);
    };
    switch (pre) {
    case Pre::kNone:
        break;
    case Pre::kAttach:
        text(0), name(1), number(2), wrapper(3);
        break;
    case Pre::kSwap:
        if (!a.empty() && a[0].AsObject() && a[0].AsObject()->Kind() != ObjectKind::kNumber)
            text(0);
        break;
    case Pre::kPoint:
        wrapper(0);
        break;
    case Pre::kHitTest:
        if (a.size() >= 2)
            number(0), number(1);
        else
            text(0);
        break;
    case Pre::kText:
        text(0);
        break;
    case Pre::kDuplicate:
        text(0), number(1), wrapper(2);
        break;
    case Pre::kDrag:
        for (size_t i = 1; i <= 4; ++i)
            number(i);
        break;
    case Pre::kNumber:
        number(0);
        break;
    }
}

// A method of clips: its arguments are converted first (which may run script); when the
// calling code's timeline went away meanwhile, the call does nothing.
template <class Proc>
ScriptAtom RunConverted(NativeCall& c, Pre pre, const Proc& proc)
{
    if (pre == Pre::kNone)
        return proc(c);
    if (!CallerOutlives(c, [&] { PreConvert(c, pre); }))
        return ScriptAtom();
    return proc(c);
}

void ClipMethod(Interpreter& in, ScriptObject* proto, const char* name, uint16_t versionBit, NativeFunction proc,
                Pre pre = Pre::kNone)
{
    if (pre != Pre::kNone)
        proc = [pre, proc = std::move(proc)](NativeCall& c) { return RunConverted(c, pre, proc); };
    proto->SetMemberByName(name, ScriptAtom::Object(in.NewNative(std::move(proc))), uint16_t(kHidden | versionBit));
}

// A timeline control of the clip itself.
ScriptAtom TimelineStep(NativeCall& c, void (ClipHost::*step)(ScriptThread*))
{
    if (ScriptThread* self = Self(c))
        (c.interp.Clips()->*step)(self);
    return ScriptAtom();
}

ScriptAtom GotoFrame(NativeCall& c, bool play)
{
    if (ScriptThread* self = Self(c); self && !c.args.empty())
        c.interp.GotoFrameOf(self, c.Arg(0), play, 0);
    return ScriptAtom();
}

ScriptAtom ClipBytes(NativeCall& c, bool loaded)
{
    ScriptThread* self = Self(c);
    int32_t have = 0, total = 0;
    if (!self || !c.interp.Clips()->Bytes(self, &have, &total))
        return ScriptAtom();
    return ScriptAtom::Number(loaded ? have : total);
}

// The display accessors of MovieClip.prototype by their getter's index; the setter's is the
// next.
struct IndexedAccessor {
    int32_t getter;
    const char* name;
};
constexpr IndexedAccessor kClipAccessors[] = {
    {200, "tabIndex"}, {300, "_lockroot"}, {401, "cacheAsBitmap"}, {403, "opaqueBackground"}, {405, "scrollRect"},
    {417, "filters"},  {419, "transform"}, {500, "blendMode"},     {502, "forceSmoothing"},
};

// The runs of those accessors' names from their first index, a version before a name for the
// members older movies do not see.
constexpr std::pair<int32_t, const char*> kClipAccessorRuns[] = {
    {200, "tabIndex"},          {300, "_lockroot"},  {401, "8cacheAsBitmap,8opaqueBackground,8scrollRect"},
    {417, "8filters,8transform"}, {500, "8blendMode"}, {502, "8forceSmoothing"},
};

// The clip a method that makes a child acts on, with at least `needed` arguments, and the
// display depth its second argument gives (any depth a display list can hold); null without.
ScriptThread* ParentOfNewChild(NativeCall& c, size_t needed, int32_t* display)
{
    ScriptThread* self = Self(c);
    if (!self || c.args.size() < needed)
        return nullptr;
    const int64_t depth = DisplayDepthArg(c, 1);
    if (depth > INT32_MAX)
        return nullptr;
    *display = int32_t(depth);
    return self;
}

// A clip method of the table and the conversions its arguments take first.
struct ClipMethodEntry {
    NativeProc proc;
    Pre pre;
};

// The methods of class 900 from index 0, in index order.
const ClipMethodEntry kClipMethods[] = {
    // 0 attachMovie
    {[](NativeCall& c) -> ScriptAtom {
        ScriptThread* self = Self(c);
        if (!self || c.args.size() < 3)
            return ScriptAtom();
        const std::string linkage = c.interp.ToUtf8(c.Arg(0));
        const std::string name = c.interp.ToUtf8(c.Arg(1));
        const int64_t display = DisplayDepthArg(c, 2);
        ScriptObject* init = c.args.size() >= 4 ? c.interp.ToObject(c.Arg(3)) : nullptr;
        // Depths below the display list only from code of version 5 and before.
        if (linkage.empty() || (display < 0 && c.interp.Version() > 5) || display > kMaxScriptDepth)
            return ScriptAtom();
        ScriptThread* made = c.interp.Clips()->AttachClip(self, linkage, name, int32_t(display));
        if (made && init)
            CopyInitMembers(c.interp, init, c.interp.ClipObject(made));
        // The registered class's constructor runs now, after the init object's members.
        if (made)
            c.interp.BindClipClass(made);
        return MadeClip(c, made);
    }, Pre::kAttach},
    // 1 swapDepths
    {&SwapDepths, Pre::kSwap},
    // 2 localToGlobal
    {[](NativeCall& c) -> ScriptAtom { return ConvertPoint(c, true); }, Pre::kPoint},
    // 3 globalToLocal
    {[](NativeCall& c) -> ScriptAtom { return ConvertPoint(c, false); }, Pre::kPoint},
    // 4 hitTest
    {&HitTest, Pre::kHitTest},
    // 5 getBounds
    {[](NativeCall& c) -> ScriptAtom { return BoundsObject(c, false); }, Pre::kText},
    // 6 getBytesTotal
    {[](NativeCall& c) -> ScriptAtom { return ClipBytes(c, false); }, Pre::kNone},
    // 7 getBytesLoaded
    {[](NativeCall& c) -> ScriptAtom { return ClipBytes(c, true); }, Pre::kNone},
    // 8 attachAudio: the clip plays a microphone's sound (anything else stops it)
    {[](NativeCall& c) -> ScriptAtom {
        if (ScriptThread* self = Self(c); self && !c.args.empty())
            AttachAudioToClip(c.interp, self, c.Arg(0));
        return ScriptAtom();
    }, Pre::kNone},
    // 9 attachVideo: video belongs to Video objects; on a clip the method does nothing
    {[](NativeCall&) -> ScriptAtom { return ScriptAtom(); }, Pre::kNone},
    // 10 getDepth
    {[](NativeCall& c) -> ScriptAtom { return ScriptDepthOf(c.interp, Self(c)); }, Pre::kNone},
    // 11 setMask: null or undefined takes the mask away
    {[](NativeCall& c) -> ScriptAtom {
        ScriptThread* self = Self(c);
        if (!self || c.args.empty())
            return ScriptAtom();
        if (c.Arg(0).IsNullish())
            return ScriptAtom::Boolean(c.interp.Clips()->SetMask(self, nullptr));
        ScriptThread* mask = ClipArg(c, 0, self);
        return ScriptAtom::Boolean(mask && c.interp.Clips()->SetMask(self, mask));
    }, Pre::kText},
    // 12 to 17: timeline control, as the actions of the same names do it
    // 12 play
    {[](NativeCall& c) -> ScriptAtom { return TimelineStep(c, &ClipHost::Play); }, Pre::kNone},
    // 13 stop
    {[](NativeCall& c) -> ScriptAtom { return TimelineStep(c, &ClipHost::Stop); }, Pre::kNone},
    // 14 nextFrame
    {[](NativeCall& c) -> ScriptAtom { return TimelineStep(c, &ClipHost::NextFrame); }, Pre::kNone},
    // 15 prevFrame
    {[](NativeCall& c) -> ScriptAtom { return TimelineStep(c, &ClipHost::PrevFrame); }, Pre::kNone},
    // 16 gotoAndPlay
    {[](NativeCall& c) -> ScriptAtom { return GotoFrame(c, true); }, Pre::kText},
    // 17 gotoAndStop
    {[](NativeCall& c) -> ScriptAtom { return GotoFrame(c, false); }, Pre::kText},
    // 18 duplicateMovieClip
    {[](NativeCall& c) -> ScriptAtom {
        ScriptThread* self = Self(c);
        if (!self || c.args.empty())
            return ScriptAtom();
        // The depth wraps as every integer argument does; out of range depths are refused by
        // the duplication.
        const int64_t display = c.args.size() >= 2 ? DisplayDepthArg(c, 1) : kScriptDepthOffset;
        const int32_t depth = display > INT32_MAX ? -1 : int32_t(display);
        ScriptThread* copy = c.interp.Clips()->DuplicateClip(self, c.interp.ToUtf8(c.Arg(0)), depth);
        if (ScriptObject* init = copy && c.args.size() >= 3 ? c.Arg(2).AsObject() : nullptr)
            CopyInitMembers(c.interp, init, c.interp.ClipObject(copy));
        if (copy)
            c.interp.BindClipClass(copy);
        return MadeClip(c, copy);
    }, Pre::kDuplicate},
    // 19 removeMovieClip
    {[](NativeCall& c) -> ScriptAtom {
        if (ScriptThread* self = Self(c))
            c.interp.Clips()->RemoveClip(self, c.interp.Version());
        return ScriptAtom();
    }, Pre::kNone},
    // 20 startDrag: one clip at a time, optionally kept inside a rectangle of its parent
    {[](NativeCall& c) -> ScriptAtom {
        ScriptThread* self = Self(c);
        if (!self)
            return ScriptAtom();
        const bool lockCenter = c.interp.ToBoolean(c.Arg(0));
        if (!Given(c, 1)) {
            c.interp.Clips()->StartDrag(self, lockCenter, nullptr);
            return ScriptAtom();
        }
        const SRECT bounds = DragBounds(c.interp.ToInt32(c.Arg(1)), c.interp.ToInt32(c.Arg(2)),
                                        c.interp.ToInt32(c.Arg(3)), c.interp.ToInt32(c.Arg(4)));
        c.interp.Clips()->StartDrag(self, lockCenter, &bounds);
        return ScriptAtom();
    }, Pre::kDrag},
    // 21 stopDrag: ends whichever clip's drag, whatever the receiver
    {[](NativeCall& c) -> ScriptAtom {
        if (ClipHost* clips = c.interp.Clips())
            clips->StopDrag();
        return ScriptAtom();
    }, Pre::kNone},
    // 22 getNextHighestDepth
    {[](NativeCall& c) -> ScriptAtom {
        ScriptThread* self = Self(c);
        if (!self)
            return ScriptAtom();
        std::vector<int32_t> depths;
        c.interp.Clips()->ChildDepths(self, &depths);
        int64_t highest = -1;
        for (int32_t d : depths)
            if (d <= kMaxScriptDepth)
                highest = std::max(highest, int64_t(d) - kScriptDepthOffset);
        return ScriptAtom::Number(double(std::max<int64_t>(highest + 1, 0)));
    }, Pre::kNone},
    // 23 getInstanceAtDepth
    {[](NativeCall& c) -> ScriptAtom {
        ScriptThread* self = Self(c);
        if (!self || c.Arg(0).IsUndefined())
            return ScriptAtom();
        const int64_t display = DisplayDepthArg(c, 0);
        ScriptThread* child = nullptr;
        if (display > kMaxScriptDepth || display < INT32_MIN ||
            !c.interp.Clips()->ChildAtDepth(self, int32_t(display), &child) || !child)
            return ScriptAtom();
        // A clip of another movie's security context only as the player allows.
        if (ScriptObject* root = child->movie ? c.interp.ClipObject(child->movie) : nullptr; root && !c.interp.MayReach(root))
            return ScriptAtom();
        return ScriptAtom::Object(c.interp.ClipObject(child));
    }, Pre::kNumber},
    // 24 getSWFVersion
    {[](NativeCall& c) -> ScriptAtom {
        ScriptThread* self = Self(c);
        return ScriptAtom::Int(self ? c.interp.Clips()->MovieVersion(self) : -1);
    }, Pre::kNone},
    // 25 attachBitmap
    {&AttachBitmap, Pre::kNone},
    // 26 getRect
    {[](NativeCall& c) -> ScriptAtom { return BoundsObject(c, true); }, Pre::kText},
};

} // namespace

namespace natives {

ScriptAtom CreateEmptyMovieClip(NativeCall& c)
{
    int32_t display = 0;
    ScriptThread* self = ParentOfNewChild(c, 2, &display);
    if (!self)
        return ScriptAtom();
    ScriptThread* made = c.interp.Clips()->AttachClip(self, std::string(), c.interp.ToUtf8(c.Arg(0)), display);
    // Its class now: the queued one would undo what the script gives the clip meanwhile.
    if (made)
        c.interp.BindClipClass(made);
    return MadeClip(c, made);
}

ScriptAtom CreateTextFieldOnClip(NativeCall& c)
{
    int32_t display = 0;
    ScriptThread* self = ParentOfNewChild(c, 6, &display);
    if (!self)
        return ScriptAtom();
    // Pixels to twips, held to what a coordinate can store.
    auto twips = [&](size_t i) {
        return int32_t(std::clamp<int64_t>(int64_t(c.interp.ToInt32(c.Arg(i))) * 20, INT32_MIN, INT32_MAX));
    };
    ScriptThread* made = c.interp.Clips()->CreateTextField(self, c.interp.ToUtf8(c.Arg(0)), display, twips(2),
                                                            twips(3), twips(4), twips(5));
    // The new field's object exists at once, as its constructor ran; only movies of version 8
    // on get it back.
    ScriptObject* field = made ? c.interp.ClipObject(made) : nullptr;
    if (!field || self->FileVersion() < 8)
        return ScriptAtom();
    return ScriptAtom::Object(field);
}

ScriptAtom MovieClipNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    if (index >= 0 && index < int32_t(std::size(kClipMethods))) {
        const ClipMethodEntry& m = kClipMethods[index];
        return RunConverted(c, m.pre, m.proc);
    }
    bool setter = false;
    const IndexedAccessor* a = AccessorAt(kClipAccessors, index, &setter);
    return a ? DisplayAccessor(c, Self(c), a->name, setter) : ScriptAtom();
}

void InstallClip(Interpreter& in)
{
    ScriptObject* proto = NativeAccess::ClipProto(in);
    proto->SetMemberByName("toString", ScriptAtom::Object(in.NewNative([](NativeCall& c) {
        return ScriptAtom::String(c.interp.ToString(c.thisValue));
    })), kHidden);
    Class(in, "MovieClip", proto, [](NativeCall&) { return ScriptAtom(); }, false);

    SetNatives(in, proto, 900,
               "attachMovie,swapDepths,localToGlobal,globalToLocal,hitTest,getBounds,getBytesTotal,getBytesLoaded,"
               "6attachAudio,6attachVideo,6getDepth,6setMask,play,stop,nextFrame,prevFrame,gotoAndPlay,gotoAndStop,"
               "duplicateMovieClip,removeMovieClip,startDrag,stopDrag,7getNextHighestDepth,7getInstanceAtDepth,"
               "getSWFVersion",
               0, kHidden);
    SetNatives(in, proto, 900, "8getRect", 26, kHidden);

    // Child clips.
    SetNatives(in, proto, 104, "createTextField", 200, kHidden);

    // Loads, through the getURL paths of the actions.
    ClipMethod(in, proto, "getURL", 0, GetURL);
    ClipMethod(in, proto, "loadMovie", 0, LoadIntoClip(0, true));
    ClipMethod(in, proto, "loadVariables", 0, LoadIntoClip(kGetUrlVariables, true));
    ClipMethod(in, proto, "unloadMovie", 0, LoadIntoClip(0, false));

    // The display properties, for objects that inherit from clips and for the table's callers;
    // a clip's own members answer first.
    for (const auto& [first, names] : kClipAccessorRuns)
        SetNativeAccessors(in, proto, 900, names, first, kHidden);

    // Clips take the pointer and show the hand over their button events until told otherwise.
    proto->SetMemberByName("useHandCursor", ScriptAtom::Boolean(true), kHidden);
    proto->SetMemberByName("enabled", ScriptAtom::Boolean(true), kHidden);
    // What a method name asks of getURL and the loads: 1 GET, 2 POST, 0 neither.
    Method(in, proto, "meth", [](NativeCall& c) {
        const std::string method = c.interp.ToString(c.Arg(0))->ToLowerCopy()->ToUTF8();
        return ScriptAtom::Int(method == "get" ? 1 : method == "post" ? 2 : 0);
    });
}

} // namespace natives
} // namespace avm1
