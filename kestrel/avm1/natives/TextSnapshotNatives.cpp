// TextSnapshot: the static text of a clip as one run of characters, which script reads,
// searches, hit-tests and selects; and MovieClip.getTextSnapshot, which makes one.
#include <iterator>
#include <memory>

#include "gc/GC.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/StaticTextSnapshot.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {
namespace natives {

namespace {

// A snapshot's record, and the clip it reads, which it does not keep alive.
struct SnapshotPeer : NativePeer {
    ClipRef clip;
    render::StaticTextSnapshot snapshot;
    SObject* Node() const
    {
        ScriptThread* t = clip.get();
        return t ? t->rootObject : nullptr;
    }
    // Collected, the snapshot takes its selection with it, unless the player or the heap is
    // going down anyway.
    ~SnapshotPeer() override
    {
        SObject* node = Node();
        const DisplayList* list = node ? node->GetDisplayList() : nullptr;
        if (!list || list->IsHalted() || corvex::GC::getGC(this)->isDestroying())
            return;
        snapshot.ClearSelections(node);
    }
};

// The receiver's snapshot when the call has one of the argument counts it takes; else null
// (the method then answers undefined).
SnapshotPeer* Snapshot(NativeCall& c, size_t fewest, size_t most)
{
    ScriptObject* self = c.thisValue.AsObject();
    if (!self || c.args.size() < fewest || c.args.size() > most)
        return nullptr;
    return dynamic_cast<SnapshotPeer*>(self->GetNativePeer());
}

ScriptAtom Text(const std::u16string& s)
{
    return ScriptAtom::String(
        (StringRep16::CreateExact(heap::Current(), reinterpret_cast<const uint16_t*>(s.data()), int32_t(s.size()), false)));
}

// The run information of one glyph as a plain object.
ScriptAtom RunInfoObject(Interpreter& in, const render::GlyphRunInfo& info)
{
    ScriptObject* o = in.NewObject();
    if (info.font)
        in.SetMemberByName(o, "font", ScriptAtom::Utf8(info.font->c_str()));
    in.SetMemberByName(o, "color", ScriptAtom::Number(info.color));
    in.SetMemberByName(o, "indexInRun", ScriptAtom::Int(info.indexInRun));
    in.SetMemberByName(o, "height", ScriptAtom::Number(info.height));
    static const char* const kMatrix[] = {"matrix_a", "matrix_b", "matrix_c", "matrix_d", "matrix_tx", "matrix_ty"};
    for (size_t i = 0; i < 6; ++i)
        in.SetMemberByName(o, kMatrix[i], ScriptAtom::Number(info.matrix[i]));
    in.SetMemberByName(o, "selected", ScriptAtom::Boolean(info.selected));
    if (info.corners) {
        static const char* const kCorners[] = {"corner0x", "corner0y", "corner1x", "corner1y",
                                               "corner2x", "corner2y", "corner3x", "corner3y"};
        for (size_t i = 0; i < 8; ++i)
            in.SetMemberByName(o, kCorners[i], ScriptAtom::Number((*info.corners)[i]));
    }
    return ScriptAtom::Object(o);
}

int32_t IntArg(NativeCall& c, size_t i) { return c.interp.ToInt32(c.Arg(i)); }
// An end argument as the last character before it.
int32_t LastArg(NativeCall& c, size_t i) { return render::StaticTextSnapshot::LastBefore(IntArg(c, i)); }

// The procedures of class 1067 by method index: the constructor, then the methods of the
// prototype.
constexpr NativeProc kSnapshotProcs[] = {
    // 0 constructor
    [](NativeCall& c) -> ScriptAtom {
        // Only `new TextSnapshot(clip)` on a fresh object makes a snapshot; anything else
        // leaves the object as it was.
        ScriptObject* self = c.thisValue.AsObject();
        ScriptObject* target = c.Arg(0).AsObject();
        if (!c.construct || c.args.size() != 1 || !FreshObject(self) || !target || !target->IsClip())
            return ScriptAtom();
        ScriptThread* clip = target->GetSObject();
        if (!clip || !clip->rootObject)
            return ScriptAtom();
        auto peer = NewPeer<SnapshotPeer>(c.interp.Heap());
        peer->clip = ClipRef(clip);
        if (peer->snapshot.Build(clip->rootObject)) {
            self->SetKind(ObjectKind::kTextSnapshot);
            self->SetNativePeer(peer);
        }
        return ScriptAtom();
    },
    // 1 getCount
    [](NativeCall& c) -> ScriptAtom {
        SnapshotPeer* s = Snapshot(c, 0, 0);
        return s ? ScriptAtom::Int(s->snapshot.CharCount(s->Node())) : ScriptAtom();
    },
    // 2 setSelected
    [](NativeCall& c) -> ScriptAtom {
        if (SnapshotPeer* s = Snapshot(c, 3, 3))
            s->snapshot.SetSelected(s->Node(), IntArg(c, 0), IntArg(c, 1), c.interp.ToBoolean(c.Arg(2)));
        return ScriptAtom();
    },
    // 3 getSelected
    [](NativeCall& c) -> ScriptAtom {
        SnapshotPeer* s = Snapshot(c, 2, 2);
        return s ? ScriptAtom::Boolean(s->snapshot.GetSelected(s->Node(), IntArg(c, 0), LastArg(c, 1))) : ScriptAtom();
    },
    // 4 getText
    [](NativeCall& c) -> ScriptAtom {
        SnapshotPeer* s = Snapshot(c, 2, 3);
        return s ? Text(s->snapshot.GetText(s->Node(), IntArg(c, 0), LastArg(c, 1), c.interp.ToBoolean(c.Arg(2))))
                 : ScriptAtom();
    },
    // 5 getSelectedText
    [](NativeCall& c) -> ScriptAtom {
        SnapshotPeer* s = Snapshot(c, 0, 1);
        return s ? Text(s->snapshot.GetSelectedText(s->Node(), c.interp.ToBoolean(c.Arg(0)))) : ScriptAtom();
    },
    // 6 hitTestTextNearPos
    [](NativeCall& c) -> ScriptAtom {
        SnapshotPeer* s = Snapshot(c, 2, 3);
        if (!s)
            return ScriptAtom();
        const double reach = c.args.size() > 2 ? c.interp.ToNumber(c.Arg(2)) : 0;
        return ScriptAtom::Number(s->snapshot.HitTestTextNearPos(s->Node(), c.interp.ToNumber(c.Arg(0)),
                                                                 c.interp.ToNumber(c.Arg(1)), reach));
    },
    // 7 findText
    [](NativeCall& c) -> ScriptAtom {
        SnapshotPeer* s = Snapshot(c, 3, 3);
        if (!s)
            return ScriptAtom();
        StringRep16* needle = c.interp.ToString(c.Arg(1));
        const uint16_t* units = needle->GetChars();
        const std::u16string text(reinterpret_cast<const char16_t*>(units), size_t(needle->Length()));
        return ScriptAtom::Number(
            s->snapshot.FindText(s->Node(), IntArg(c, 0), text, c.interp.ToBoolean(c.Arg(2))));
    },
    // 8 setSelectColor
    [](NativeCall& c) -> ScriptAtom {
        if (SnapshotPeer* s = Snapshot(c, 1, 1))
            s->snapshot.SetSelectColor(s->Node(), uint32_t(IntArg(c, 0)));
        return ScriptAtom();
    },
    // 9 getTextRunInfo
    [](NativeCall& c) -> ScriptAtom {
        SnapshotPeer* s = Snapshot(c, 2, 2);
        if (!s)
            return ScriptAtom();
        std::vector<render::GlyphRunInfo> runs;
        if (!s->snapshot.GetTextRunInfo(s->Node(), IntArg(c, 0), LastArg(c, 1), &runs))
            return ScriptAtom::Null();
        AtomVector objects;
        objects.reserve(runs.size());
        for (const render::GlyphRunInfo& info : runs)
            objects.push_back(RunInfoObject(c.interp, info));
        return ScriptAtom::Object(c.interp.NewArray(objects));
    },
};

// The numbers (and findText's text) that a method reads from object arguments, taken first,
// in argument order, whatever the receiver and the count: the script they may run then meets
// no snapshot or clip already looked up.
void ConvertSnapshotArguments(NativeCall& c, int32_t index)
{
    switch (index) {
    case 2:
    case 3:
    case 4:
        ArgumentToNumber(c, 0);
        ArgumentToNumber(c, 1);
        break;
    case 6:
        for (size_t i = 0; i < 3; ++i)
            ArgumentToNumber(c, i);
        break;
    case 7:
        ArgumentToNumber(c, 0);
        ArgumentToText(c, 1);
        break;
    case 8:
        ArgumentToNumber(c, 0);
        break;
    default:
        break;
    }
}

} // namespace

ScriptAtom TextSnapshotNativeProc(NativeCall& c)
{
    const int32_t index = MethodIndex(c);
    ConvertSnapshotArguments(c, index);
    return index >= 0 && index < int32_t(std::size(kSnapshotProcs)) ? kSnapshotProcs[index](c) : ScriptAtom();
}

void InstallTextSnapshot(Interpreter& in)
{
    ScriptObject* proto = in.NewObject();
    NativeClassIn(in, in.Global(), "TextSnapshot", proto, 1067, 0);
    SetNatives(in, proto, 1067,
               "6getCount,6setSelected,6getSelected,6getText,6getSelectedText,6hitTestTextNearPos,6findText,"
               "6setSelectColor,6getTextRunInfo",
               1, kHidden);

    // A new snapshot of the clip, made by the TextSnapshot class the movie sees.
    ScriptObject* clips = NativeAccess::ClipProto(in);
    clips->SetMemberByName("getTextSnapshot", ScriptAtom::Object(in.NewNative([](NativeCall& c) {
                       ScriptObject* ctor = c.interp.GetMemberUtf8(c.interp.Global(), "TextSnapshot").AsObject();
                       if (!ctor || !c.thisValue.AsObject() || !c.thisValue.AsObject()->IsClip())
                           return ScriptAtom();
                       return c.interp.Construct(ctor, {c.thisValue});
                   })),
                   uint16_t(kHidden | kVersion6));
}

} // namespace natives
} // namespace avm1
