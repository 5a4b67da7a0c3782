// kestrel.geom.Transform: a live view of one clip's matrix, colour transform and bounds. The
// geometry values it hands out are made by the geometry classes' constructors, looked up by
// name.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "kestrel/avm1/natives/ColorNatives.h"
#include "kestrel/avm1/natives/ScriptRecords.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {
namespace natives {

namespace {

// The clip a Transform was made for, held weakly: a clip made anew at its path is found
// again.
struct TransformTarget : NativePeer {
    WeakHandleRef clip;
};

SObject* NodeOf(ScriptThread* clip) { return clip && !clip->closed ? clip->rootObject : nullptr; }

SObject* TargetOf(const ScriptAtom& self) {
    ScriptObject* o = self.AsObject();
    auto* t = o ? dynamic_cast<TransformTarget*>(o->GetNativePeer()) : nullptr;
    ScriptObject* clip = t ? t->clip.Resolve() : nullptr;
    return clip ? NodeOf(clip->GetSObject()) : nullptr;
}

double Pixels(int32_t twips) { return twips / 20.0; }

ScriptAtom MakeMatrix(Interpreter& in, const SMATRIX& m) {
    return MakeGeometry(
        in, "Matrix",
        {ScriptAtom::Number(m.GetA()), ScriptAtom::Number(m.GetB()), ScriptAtom::Number(m.GetC()),
         ScriptAtom::Number(m.GetD()), ScriptAtom::Number(Pixels(m.tx)), ScriptAtom::Number(Pixels(m.ty))});
}

void Changed(SObject* node) {
    node->Modify(SObject::kChanged);
    if (node->thread && node->thread->movie && node->thread->movie->version >= 9)
        node->flags |= SObject::kScriptModified;
}

}  // namespace

ScriptAtom ClipTransform(Interpreter& in, ScriptObject* clip) {
    return MakeGeometry(in, "Transform", {ScriptAtom::Object(clip)});
}

bool ApplyTransform(SObject* to, const ScriptAtom& transform) {
    ScriptObject* t = transform.AsObject();
    if (!to || !t || t->Kind() != ObjectKind::kTransform) return false;
    SObject* from = TargetOf(transform);
    if (!from) return false;
    to->SetMatrix(from->matrix);
    to->SetColorTransform(from->cxform);
    Changed(to);
    return true;
}

ScriptAtom MakeGeometry(Interpreter& in, const char* className, ArgList args) {
    ScriptObject* geom = FindPackage(in, "geom");
    ScriptObject* ctor = geom ? in.GetMemberUtf8(geom, className).AsObject() : nullptr;
    if (!ctor || !ctor->IsFunction()) return ScriptAtom();
    return in.Construct(ctor, args);
}

ScriptAtom MakeGeometry(Interpreter& in, const char* className, std::initializer_list<ScriptAtom> args) {
    ArgBuffer buffer;
    for (const ScriptAtom& a : args) buffer.push_back(a);
    return MakeGeometry(in, className, buffer.List());
}

namespace {

// Under new with exactly one clip: the object new made stands for the clip, or transforms
// nothing when the clip is no longer on the display list; anything else gives undefined.
ScriptAtom ConstructTransform(NativeCall& c) {
    ScriptObject* clip = c.args.size() == 1 ? c.Arg(0).AsObject() : nullptr;
    const bool isClip = c.args.size() == 1 && (c.Arg(0).IsClip() || (clip && clip->IsClip()));
    ScriptObject* self = c.construct ? c.thisValue.AsObject() : nullptr;
    if (!self) return ScriptAtom();
    if (!isClip) {
        c.thisValue = ScriptAtom();
        return ScriptAtom();
    }
    if (!clip || !NodeOf(clip->GetSObject())) return ScriptAtom();
    self->SetKind(ObjectKind::kTransform);
    auto target = NewPeer<TransformTarget>(c.interp.Heap());
    target->clip = clip->GetWeakHandle();
    target->clip->byPath = true;
    self->SetNativePeer(target);
    return ScriptAtom();
}

// The accessors of the prototype by their getter's index in class 1106 (the setter's is the
// next; read-only ones ignore stores).
struct TransformAccessor {
    int32_t getter;
    NativeProc get;
    NativeProc set;
};
constexpr TransformAccessor kTransformAccessors[] = {
    {101,
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            return node ? MakeMatrix(c.interp, node->matrix) : ScriptAtom();
        },
        [](NativeCall& c) {
            SMATRIX read;
            bool complete = false;
            // All six members or nothing; the clip keeps its own form of matrix. The clip is
            // looked up after the members are read: their conversions may take it away, or
            // end the timeline that called, which ends the call.
            if (!CallerOutlives(c, [&] { complete = ToMatrix(c.interp, c.Arg(0), &read); }) || !complete)
                return ScriptAtom();
            SObject* node = TargetOf(c.thisValue);
            if (!node) return ScriptAtom();
            SMATRIX m = node->matrix;
            m.SetIdentity(node->IsVersion8Content());
            m.Set(read.tx, read.ty, read.GetA(), read.GetB(), read.GetC(), read.GetD());
            node->SetMatrix(m);
            Changed(node);
            return ScriptAtom();
        }},
    {103,
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            return node ? MakeMatrix(c.interp, node->GetConcatenatedMatrix(false)) : ScriptAtom();
        },
        [](NativeCall&) { return ScriptAtom(); }},
    {105,
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            return node ? MakeColorTransform(c.interp, node->cxform) : ScriptAtom();
        },
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            ::ColorTransform cx;
            if (!node || !ReadColorTransform(c.Arg(0), &cx)) return ScriptAtom();
            node->SetColorTransform(cx);
            Changed(node);
            return ScriptAtom();
        }},
    {107,
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            return node ? MakeColorTransform(c.interp, node->GetConcatenatedColorTransform()) : ScriptAtom();
        },
        [](NativeCall&) { return ScriptAtom(); }},
    {109,
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            if (!node) return ScriptAtom();
            const SRECT r = node->GetPixelBounds();
            return MakeGeometry(c.interp, "Rectangle",
                                {ScriptAtom::Int(r.xmin), ScriptAtom::Int(r.ymin), ScriptAtom::Int(r.xmax - r.xmin),
                                 ScriptAtom::Int(r.ymax - r.ymin)});
        },
        [](NativeCall&) { return ScriptAtom(); }},
};

}  // namespace

ScriptAtom TransformNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    if (index == 0) return ConstructTransform(c);
    bool setter = false;
    const TransformAccessor* a = AccessorAt(kTransformAccessors, index, &setter);
    return a ? (setter ? a->set : a->get)(c) : ScriptAtom();
}

void InstallTransform(Interpreter& in, ScriptObject* geom) {
    ScriptObject* proto = in.NewObject();
    NativeClassIn(in, geom, "Transform", proto, 1106, 0);
    SetNativeAccessors(in, proto, 1106, "8matrix,8concatenatedMatrix,8colorTransform,8concatenatedColorTransform,8pixelBounds",
                       101, kHidden);
}

}  // namespace natives
}  // namespace avm1
