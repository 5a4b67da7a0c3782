// kestrel.geom.Transform: a live view of one clip's matrix, colour transform and bounds. The
// geometry values it hands out are made by the geometry classes' constructors, looked up by
// name.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "kestrel/avm1/natives/ColorNatives.h"
#include "kestrel/avm1/natives/ScriptRecords.h"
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

void InstallTransform(Interpreter& in, ScriptObject* geom) {
    ScriptObject* proto = in.NewObject();
    // A new expression without exactly one clip gives undefined; a clip that is no longer on
    // the display list gives a plain object that transforms nothing.
    ScriptObject* ctor = in.NewNative(
        [proto](NativeCall& c) {
            ScriptObject* clip = c.args.size() == 1 ? c.Arg(0).AsObject() : nullptr;
            const bool isClip = c.args.size() == 1 && (c.Arg(0).IsClip() || (clip && clip->IsClip()));
            if (!c.construct || !isClip) return ScriptAtom();
            if (!clip || !NodeOf(clip->GetSObject()))
                return ScriptAtom::Object(c.interp.NewObject(ObjectKind::kPlain, proto));
            ScriptObject* self = c.interp.NewObject(ObjectKind::kTransform, proto);
            auto target = NewPeer<TransformTarget>(c.interp.Heap());
            target->clip = clip->GetWeakHandle();
            target->clip->byPath = true;
            self->SetNativePeer(target);
            return ScriptAtom::Object(self);
        },
        true);
    ctor->SetMemberByName("prototype", ScriptAtom::Object(proto), kHidden);
    proto->SetMemberByName("constructor", ScriptAtom::Object(ctor), kHidden);
    geom->SetMemberByName("Transform", ScriptAtom::Object(ctor), kHidden);

    auto accessor = [&in, proto](const char* name, NativeFunction get, NativeFunction set) {
        ProtoAccessor(in, proto, name, std::move(get), std::move(set));
    };
    accessor(
        "matrix",
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            return node ? MakeMatrix(c.interp, node->matrix) : ScriptAtom();
        },
        [](NativeCall& c) {
            SMATRIX read;
            // All six members or nothing; the clip keeps its own form of matrix. The clip is
            // looked up after the members are read: their conversions may take it away.
            if (!ToMatrix(c.interp, c.Arg(0), &read)) return ScriptAtom();
            SObject* node = TargetOf(c.thisValue);
            if (!node) return ScriptAtom();
            SMATRIX m = node->matrix;
            m.SetIdentity(node->IsVersion8Content());
            m.Set(read.tx, read.ty, read.GetA(), read.GetB(), read.GetC(), read.GetD());
            node->SetMatrix(m);
            Changed(node);
            return ScriptAtom();
        });
    accessor(
        "concatenatedMatrix",
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            return node ? MakeMatrix(c.interp, node->GetConcatenatedMatrix(false)) : ScriptAtom();
        },
        nullptr);
    accessor(
        "colorTransform",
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
        });
    accessor(
        "concatenatedColorTransform",
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            return node ? MakeColorTransform(c.interp, node->GetConcatenatedColorTransform()) : ScriptAtom();
        },
        nullptr);
    accessor(
        "pixelBounds",
        [](NativeCall& c) {
            SObject* node = TargetOf(c.thisValue);
            if (!node) return ScriptAtom();
            const SRECT r = node->GetPixelBounds();
            return MakeGeometry(c.interp, "Rectangle",
                                {ScriptAtom::Int(r.xmin), ScriptAtom::Int(r.ymin), ScriptAtom::Int(r.xmax - r.xmin),
                                 ScriptAtom::Int(r.ymax - r.ymin)});
        },
        nullptr);
}

}  // namespace natives
}  // namespace avm1
