// The colour classes: Color, which reads and writes a clip's colour transform in percentages
// and offsets, and kestrel.geom.ColorTransform, a value of eight numbers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>

#include "kestrel/avm1/natives/ColorNatives.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SwfRecords.h"

namespace avm1 {
namespace natives {

namespace {

using Channel = ::ColorTransform::Channel;

// The low 16 bits of an integer, as the transform's fields keep them.
int16_t Field(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

void Store(SObject* node, const ::ColorTransform& cx) {
    node->SetColorTransform(cx);
    node->Modify(SObject::kChanged);
    node->flags |= SObject::kScriptModified;
}

// The node of the clip a Color object's target names from the running code; null when none.
SObject* TargetNode(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!self) return nullptr;
    ScriptAtom target;
    if (!c.interp.GetMember(self, c.interp.Name("target"), &target) || target.IsUndefined()) return nullptr;
    ScriptThread* from = c.interp.RunningTimeline();
    if (!from && c.interp.Clips()) from = c.interp.Clips()->Root();
    ScriptThread* clip =
        from ? c.interp.ResolvePathFrom(from, c.interp.ToUtf8(target), c.interp.Version() >= 7) : nullptr;
    if (!clip || clip->closed) return nullptr;
    // The player's own settings content keeps its colours from every other code.
    ScriptObject* object = c.interp.ClipObject(clip);
    const SecurityContext* owner = object ? object->GetSecurityContext() : nullptr;
    const SecurityContext* running = c.interp.CurrentSecurityContext();
    if (owner && owner->IsExactDomainForced() && running && running != owner) return nullptr;
    return clip->rootObject;
}

// The channels in the order of the script members: red, green, blue, alpha.
constexpr Channel kScriptOrder[4] = {::ColorTransform::kRed, ::ColorTransform::kGreen, ::ColorTransform::kBlue,
                                     ::ColorTransform::kAlpha};
constexpr const char* kMultiplierNames[4] = {"ra", "ga", "ba", "aa"};
constexpr const char* kOffsetNames[4] = {"rb", "gb", "bb", "ab"};

// The methods of class 700 by index. The arguments are read before the target is looked
// up: script a conversion runs may take the clip away.
constexpr NativeProc kColorProcs[] = {
    // 0 setRGB
    [](NativeCall& c) -> ScriptAtom {
        if (c.args.empty()) return ScriptAtom();
        const int32_t n = c.interp.ToInt32(c.Arg(0));
        SObject* node = TargetNode(c);
        if (!node) return ScriptAtom();
        ::ColorTransform cx = node->cxform;
        const int32_t rgb[3] = {(n >> 16) & 255, (n >> 8) & 255, n & 255};
        for (int i = 0; i < 3; ++i) {
            cx.multiply[kScriptOrder[i]] = 0;
            cx.add[kScriptOrder[i]] = int16_t(rgb[i]);
        }
        cx.flags = ::ColorTransform::kHasMultiply;
        if (cx.add[::ColorTransform::kAlpha] != 0 || (n & 0xFFFFFF) != 0) cx.flags |= ::ColorTransform::kHasAdd;
        Store(node, cx);
        return ScriptAtom();
    },
    // 1 setTransform
    [](NativeCall& c) -> ScriptAtom {
        ScriptObject* from = c.Arg(0).IsNullish() ? nullptr : c.interp.ToObject(c.Arg(0));
        if (!from) return ScriptAtom();
        // The members the object has, as numbers.
        std::optional<double> multipliers[4], offsets[4];
        for (int i = 0; i < 4; ++i) {
            ScriptAtom v;
            if (c.interp.GetMember(from, c.interp.Name(kMultiplierNames[i]), &v)) multipliers[i] = c.interp.ToNumber(v);
            if (c.interp.GetMember(from, c.interp.Name(kOffsetNames[i]), &v)) offsets[i] = c.interp.ToNumber(v);
        }
        SObject* node = TargetNode(c);
        if (!node) return ScriptAtom();
        ::ColorTransform cx = node->cxform;
        for (int i = 0; i < 4; ++i) {
            if (multipliers[i]) cx.multiply[kScriptOrder[i]] = Field(TruncInt32(*multipliers[i] * 256.0 / 100.0));
            if (offsets[i]) cx.add[kScriptOrder[i]] = Field(c.interp.ToInt32(ScriptAtom::Number(*offsets[i])));
        }
        UpdateColorTransformKind(cx);
        Store(node, cx);
        return ScriptAtom();
    },
    // 2 getRGB
    [](NativeCall& c) -> ScriptAtom {
        SObject* node = TargetNode(c);
        if (!node) return ScriptAtom();
        const ::ColorTransform& cx = node->cxform;
        const int32_t rgb = int32_t(uint32_t(int32_t(cx.add[::ColorTransform::kRed])) << 16 |
                                    uint32_t(int32_t(cx.add[::ColorTransform::kGreen])) << 8 |
                                    uint32_t(int32_t(cx.add[::ColorTransform::kBlue])));
        return ScriptAtom::Number(rgb);
    },
    // 3 getTransform
    [](NativeCall& c) -> ScriptAtom {
        SObject* node = TargetNode(c);
        if (!node) return ScriptAtom();
        const ::ColorTransform& cx = node->cxform;
        ScriptObject* out = c.interp.NewObject();
        for (int i = 0; i < 4; ++i) {
            c.interp.SetMemberByName(out, kMultiplierNames[i],
                                     ScriptAtom::Number(cx.multiply[kScriptOrder[i]] * 100.0 / 256.0));
            c.interp.SetMemberByName(out, kOffsetNames[i], ScriptAtom::Number(cx.add[kScriptOrder[i]]));
        }
        return ScriptAtom::Object(out);
    },
};

void InstallColor(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    Class(
        in, "Color", proto,
        [](NativeCall& c) {
            // The target is fixed for the object's life: hidden, kept and read only.
            if (ScriptObject* o = c.thisValue.AsObject())
                c.interp.SetMemberByName(o, "target", c.Arg(0), kHidden | kReadOnly);
            return ScriptAtom();
        },
        false);
    SetNatives(in, proto, 700, "setRGB,setTransform,getRGB,getTransform", 0, kHidden);
}

// A ColorTransform's values, in the constructor's order: the four multipliers, then the
// four offsets, each red, green, blue, alpha.
struct ColorValues : NativePeer {
    double v[8] = {1, 1, 1, 1, 0, 0, 0, 0};
};

ColorValues* ValuesOf(const ScriptAtom& a) {
    ScriptObject* o = a.AsObject();
    return o ? dynamic_cast<ColorValues*>(o->GetNativePeer()) : nullptr;
}

ScriptAtom ConstructColorTransform(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!self || !c.construct) return ScriptAtom();
    auto values = NewPeer<ColorValues>(c.interp.Heap());
    if (c.args.size() >= 8) {
        for (int i = 0; i < 8; ++i) values->v[i] = c.interp.ToNumber(c.args[size_t(i)]);
    } else if (const ColorValues* from = c.args.size() == 1 ? ValuesOf(c.Arg(0)) : nullptr) {
        *values = *from;
    }
    self->SetKind(ObjectKind::kColorTransform);
    self->SetNativePeer(values);
    return ScriptAtom();
}

ScriptAtom ConcatColorTransform(NativeCall& c) {
    ColorValues* self = ValuesOf(c.thisValue);
    const ColorValues* second = ValuesOf(c.Arg(0));
    if (!self || !second) return ScriptAtom();
    for (int i = 0; i < 4; ++i) {
        self->v[4 + i] = second->v[4 + i] * self->v[i] + self->v[4 + i];
        self->v[i] *= second->v[i];
    }
    return ScriptAtom();
}

// rgb: the offsets of red, green and blue as one colour; a store sets them and clears the
// three multipliers.
ScriptAtom ColorTransformRgb(NativeCall& c, ColorValues* self, bool set) {
    if (!set) {
        const uint32_t rgb = uint32_t(TruncInt32(self->v[4])) << 16 | uint32_t(TruncInt32(self->v[5])) << 8 |
                             uint32_t(TruncInt32(self->v[6]));
        return ScriptAtom::Number(int32_t(rgb));
    }
    const int32_t n = c.interp.ToInt32(c.Arg(0));
    self->v[0] = self->v[1] = self->v[2] = 0;
    self->v[4] = (n >> 16) & 255;
    self->v[5] = (n >> 8) & 255;
    self->v[6] = n & 255;
    return ScriptAtom();
}

// The accessors of the prototype by their getter's index in class 1105, in the order they are
// made, with the value each reads (-1: rgb).
struct ColorAccessor {
    int32_t getter;
    const char* name;
    int32_t value;
};
constexpr ColorAccessor kColorAccessors[] = {
    {103, "8redMultiplier", 0}, {105, "8greenMultiplier", 1}, {107, "8blueMultiplier", 2}, {101, "8alphaMultiplier", 3},
    {111, "8redOffset", 4},     {113, "8greenOffset", 5},     {115, "8blueOffset", 6},     {109, "8alphaOffset", 7},
    {117, "8rgb", -1},
};

void InstallColorTransform(Interpreter& in) {
    ScriptObject* geom = Package(in, "geom");
    ScriptObject* proto = in.NewObject();
    NativeClassIn(in, geom, "ColorTransform", proto, 1105, 0);
    InstallTransform(in, geom);

    // "(redMultiplier=1, ..., alphaOffset=0)", each value by string addition.
    Method(in, proto, "toString", [](NativeCall& c) {
        Interpreter& in = c.interp;
        ScriptObject* self = in.ToObject(c.thisValue);
        if (!self) return ScriptAtom();
        static const char* const kParts[] = {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier",
                                             "redOffset",     "greenOffset",     "blueOffset",     "alphaOffset"};
        std::string text = "(";
        for (const char* part : kParts) {
            if (text.size() > 1) text += ", ";
            text += std::string(part) + "=" + in.ToUtf8(in.GetMemberUtf8(self, part));
        }
        return ScriptAtom::Utf8((text + ")").c_str(), in.Version());
    });
    SetNatives(in, proto, 1105, "concat", 1, kHidden);
    for (const ColorAccessor& a : kColorAccessors) SetNativeAccessors(in, proto, 1105, a.name, a.getter, kHidden);
}

}  // namespace

ScriptAtom ColorNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    return index >= 0 && index < int32_t(std::size(kColorProcs)) ? kColorProcs[index](c) : ScriptAtom();
}

ScriptAtom ColorTransformNativeProc(NativeCall& c) {
    const int32_t index = MethodIndex(c);
    bool setter = false;
    const ColorAccessor* a = index > 1 ? AccessorAt(kColorAccessors, index, &setter) : nullptr;
    // Numbers are taken from objects before the receiver is looked at, whatever it is, also
    // from the arguments of a constructor that then keeps the identity. A single argument of
    // the constructor stays: it may be the transform to copy.
    const size_t numbers = index == 0 ? (c.args.size() >= 2 ? std::min<size_t>(c.args.size(), 8) : 0)
                                      : (setter ? std::min<size_t>(c.args.size(), 1) : 0);
    for (size_t i = 0; i < numbers; ++i)
        if (c.args[i].IsObject()) c.args[i] = ScriptAtom::Number(c.interp.ToNumber(c.args[i]));
    if (index == 0) return ConstructColorTransform(c);
    if (index == 1) return ConcatColorTransform(c);
    ColorValues* self = a && !(setter && c.args.empty()) ? ValuesOf(c.thisValue) : nullptr;
    if (!self) return ScriptAtom();
    if (a->value < 0) return ColorTransformRgb(c, self, setter);
    if (!setter) return ScriptAtom::Number(self->v[a->value]);
    self->v[a->value] = c.interp.ToNumber(c.Arg(0));
    return ScriptAtom();
}

ScriptAtom MakeColorTransform(Interpreter& in, const ::ColorTransform& cx) {
    AtomVector args;
    for (Channel ch : kScriptOrder) args.push_back(ScriptAtom::Number(cx.multiply[ch] / 256.0));
    for (Channel ch : kScriptOrder) args.push_back(ScriptAtom::Number(cx.add[ch]));
    return MakeGeometry(in, "ColorTransform", std::move(args));
}

bool ToColorTransform(const ScriptAtom& value, double out[8]) {
    const ScriptObject* o = value.AsObject();
    const ColorValues* v = o && o->Kind() == ObjectKind::kColorTransform ? ValuesOf(value) : nullptr;
    if (!v) return false;
    std::copy(std::begin(v->v), std::end(v->v), out);
    return true;
}

bool ReadColorTransform(const ScriptAtom& value, ::ColorTransform* out) {
    double v[8];
    if (!ToColorTransform(value, v)) return false;
    for (int i = 0; i < 4; ++i) {
        out->multiply[kScriptOrder[i]] = Field(TruncInt32(v[i] * 256.0));
        out->add[kScriptOrder[i]] = Field(TruncInt32(v[4 + i]));
    }
    UpdateColorTransformKind(*out);
    return true;
}

void InstallColors(Interpreter& in) {
    InstallColor(in);
    InstallColorTransform(in);
}

void UpdateColorTransformKind(::ColorTransform& cx) {
    cx.flags = 0;
    for (int i = 0; i < 4; ++i) {
        if (cx.multiply[i] != 256) cx.flags |= ::ColorTransform::kHasMultiply;
        if (cx.add[i] != 0) cx.flags |= ::ColorTransform::kHasAdd;
    }
}

}  // namespace natives
}  // namespace avm1
