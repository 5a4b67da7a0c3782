// The built-in classes the interpreter starts with: Object, Function, Number, Boolean, Math,
// the global functions and Error; String, Array, Key, MovieClip and Mouse live in their own
// files.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/KestrelString.h"
#include "core/MathUtils.h"
#include "core/PercentEscape.h"
#include "core/TextEncoding.h"
#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/natives/NetStreamNatives.h"
#include "kestrel/avm1/natives/ColorNatives.h"
#include "kestrel/avm1/natives/ContextMenuNatives.h"
#include "kestrel/avm1/natives/DateNatives.h"
#include "kestrel/avm1/natives/DrawingNatives.h"
#include "kestrel/avm1/natives/IntervalNatives.h"
#include "kestrel/avm1/natives/LoadNatives.h"
#include "kestrel/avm1/natives/LocalConnectionNatives.h"
#include "kestrel/avm1/natives/FileReferenceRules.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/natives/CameraNatives.h"
#include "kestrel/avm1/natives/MicrophoneNatives.h"
#include "kestrel/avm1/natives/PrintJobNatives.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/avm1/natives/XMLNatives.h"
#include "kestrel/avm1/object/NumberRoutines.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/NumberText.h"

namespace avm1 {

namespace {

using namespace natives;

void InstallObjectAndFunction(Interpreter& in)
{
    ScriptObject* op = in.ObjectPrototype();
    // Object and Function share one procedure: an object as it is, a primitive's wrapper,
    // a new object for nothing, undefined or null. Under new the object that new made (of
    // the called class's prototype) stands unless an argument takes its place.
    auto objectOf = [](NativeCall& c) -> ScriptAtom {
        if (c.construct) {
            ScriptObject* self = c.thisValue.AsObject();
            const bool fresh = self && self->Kind() == ObjectKind::kPlain && !self->GetNativePeer() && !self->IsFunction();
            if (fresh && !c.Arg(0).IsNullish())
                if (ScriptObject* o = c.interp.ToObject(c.Arg(0)))
                    c.thisValue = ScriptAtom::Object(o);
            return ScriptAtom();
        }
        ScriptObject* o = c.interp.ToObject(c.Arg(0));
        return ScriptAtom::Object(o ? o : c.interp.NewObject());
    };
    ScriptObject* object = Class(in, "Object", op, objectOf, false);
    Method(in, op, "toString", [](NativeCall& c) {
        ScriptObject* o = c.thisValue.AsObject();
        return ScriptAtom::Utf8(o && o->IsFunction() ? "[type Function]" : "[object Object]");
    });
    // The receiver's own toString.
    Method(in, op, "toLocaleString", [](NativeCall& c) {
        ScriptObject* o = c.thisValue.AsObject();
        return o ? c.interp.Call(c.interp.GetMemberUtf8(o, "toString"), c.thisValue, ArgList()) : ScriptAtom();
    });
    // registerClass(symbol, class): the class constructed on clips of that export name; null
    // or undefined removes the name's class. Anything else is refused.
    Method(in, object, "registerClass", [](NativeCall& c) {
        if (c.args.size() < 2)
            return ScriptAtom::Boolean(false);
        ScriptObject* cls = c.Arg(1).AsObject();
        if (!c.Arg(1).IsNullish() && !(cls && cls->IsFunction()))
            return ScriptAtom::Boolean(false);
        return ScriptAtom::Boolean(c.interp.RegisterClass(c.interp.ToName(c.Arg(0)), cls));
    });
    Method(in, op, "valueOf", [](NativeCall& c) { return c.thisValue; });
    // Own members that count as own (not the constructor that new stored), and those of them
    // that enumerate.
    auto ownMember = [](NativeCall& c, uint16_t excluded) {
        ScriptObject* o = c.thisValue.AsObject();
        if (!o || c.args.empty())
            return false;
        ScriptVariable* s = o->FindVariable(c.interp.ToName(c.Arg(0)), c.interp.Version() >= 7);
        return s && !(s->GetFlags() & excluded);
    };
    Method(in, op, "hasOwnProperty", [ownMember](NativeCall& c) { return ScriptAtom::Boolean(ownMember(c, kNotOwn)); });
    Method(in, op, "isPropertyEnumerable", [ownMember](NativeCall& c) {
        return ScriptAtom::Boolean(ownMember(c, kDontEnum));
    });
    Method(in, op, "isPrototypeOf", [](NativeCall& c) {
        ScriptObject* self = c.thisValue.AsObject();
        // A primitive stands for its wrapper, whose prototype is its class's.
        ScriptObject* o = c.Arg(0).IsNullish() ? nullptr : c.interp.ToObject(c.Arg(0));
        int steps = 0;
        for (ScriptObject* p = o ? o->GetProto() : nullptr; p && steps < Interpreter::kMaxProtoSteps; p = p->GetProto(), ++steps)
            if (p == self)
                return ScriptAtom::Boolean(true);
        return ScriptAtom::Boolean(false);
    });
    Method(in, op, "watch", [](NativeCall& c) {
        ScriptObject* o = c.thisValue.AsObject();
        if (!o || c.args.size() < 2)
            return ScriptAtom::Boolean(false);
        // Names are case-sensitive when the root movie is of version 7 or later.
        ClipHost* clips = c.interp.Clips();
        ScriptThread* root = clips ? clips->Root() : nullptr;
        const bool caseSensitive = root ? clips->MovieVersion(root) >= 7 : c.interp.Version() >= 7;
        return ScriptAtom::Boolean(o->Watch(c.interp.ToName(c.Arg(0)), c.Arg(1), c.Arg(2), caseSensitive));
    });
    Method(in, op, "unwatch", [](NativeCall& c) {
        ScriptObject* o = c.thisValue.AsObject();
        if (!o || c.args.empty())
            return ScriptAtom::Boolean(false);
        return ScriptAtom::Boolean(o->Unwatch(c.interp.ToName(c.Arg(0))));
    });
    Method(in, op, "addProperty", [](NativeCall& c) {
        ScriptObject* o = c.thisValue.AsObject();
        if (!o || c.args.size() < 3)
            return ScriptAtom::Boolean(false);
        const bool added = o->AddProperty(c.interp.ToName(c.Arg(0)), c.Arg(1), c.Arg(2), 0);
        if (ActionNoticeSink* notices = c.interp.NoticeSink(); added && notices)
            notices->GetterPropertyAdded(o);
        return ScriptAtom::Boolean(added);
    });
    // Movies of version 5 see only toString and valueOf.
    for (const char* name : {"watch", "unwatch", "addProperty", "hasOwnProperty", "isPrototypeOf", "isPropertyEnumerable"}) {
        if (ScriptVariable* slot = op->FindVariable(in.Name(name), true))
            op->SetVariableFlags(slot, kVersion6);
    }
    // Object's own members can be neither listed, deleted nor replaced.
    for (uint32_t i = 0; i < object->SlotCount(); ++i)
        if (!object->Slot(i)->IsHole())
            object->SetVariableFlags(object->Slot(i), kHidden | kReadOnly);

    ScriptObject* fp = in.FunctionPrototype();
    Class(in, "Function", fp, objectOf, false);
    // Movies below version 6 do not see Function.
    if (ScriptVariable* slot = in.Global()->FindVariable(in.Name("Function"), true))
        in.Global()->SetVariableFlags(slot, kVersion6);
    // The receiver of call and apply: the first argument's object (a primitive's wrapper),
    // the global object without one. Code may not call a function on an object of a domain
    // it cannot reach: that would hand the foreign object's members to the caller's function.
    auto target = [](NativeCall& c) -> ScriptObject* {
        ScriptObject* o = c.args.empty() ? nullptr : c.interp.ToObject(c.args[0]);
        if (!o)
            o = c.interp.Global();
        return c.interp.MayReach(o, 1) ? o : nullptr;
    };
    Method(in, fp, "call", [target](NativeCall& c) {
        ScriptObject* f = c.thisValue.AsObject();
        ScriptObject* self = f && f->IsFunction() ? target(c) : nullptr;
        if (!self)
            return ScriptAtom();
        AtomVector rest(c.args.size() > 1 ? c.args.begin() + 1 : c.args.end(), c.args.end());
        return c.interp.Call(c.thisValue, ScriptAtom::Object(self), std::move(rest));
    });
    Method(in, fp, "apply", [target](NativeCall& c) {
        ScriptObject* f = c.thisValue.AsObject();
        ScriptObject* self = f && f->IsFunction() ? target(c) : nullptr;
        if (!self)
            return ScriptAtom();
        AtomVector rest;
        // A primitive list stands for its wrapper: a string passes as many (undefined)
        // arguments as it has characters.
        ScriptObject* a = c.args.size() >= 2 && !c.args[1].IsNullish() ? c.interp.ToObject(c.args[1]) : nullptr;
        if (a) {
            int32_t n = c.interp.ToInt32(c.interp.GetMemberUtf8(a, "length"));
            for (int32_t i = 0; i < n && i < 0x10000; ++i)
                rest.push_back(c.interp.GetMemberUtf8(a, std::to_string(i).c_str()));
        }
        return c.interp.Call(c.thisValue, ScriptAtom::Object(self), std::move(rest));
    });
    Method(in, fp, "toString", [](NativeCall&) { return ScriptAtom::Utf8("[type Function]"); });

    SetNatives(in, in.Global(), 1, "ASSetPropFlags", 0, kHidden);
}

void InstallNumberAndBoolean(Interpreter& in)
{
    ScriptObject* np = NativeAccess::NumberProto(in);
    np->SetPrimitive(ScriptAtom::Int(0));
    ScriptObject* number = Class(in, "Number", np, [np](NativeCall& c) {
        double v = c.args.empty() ? 0.0 : c.interp.ToNumber(c.Arg(0));
        if (!c.construct)
            return ScriptAtom::Number(v);
        return ScriptAtom::Object(Wrapper(c, ObjectKind::kNumber, np, ScriptAtom::Number(v)));
    });
    number->SetMemberByName("MAX_VALUE", ScriptAtom::Number(std::numeric_limits<double>::max()), kHidden | kReadOnly);
    number->SetMemberByName("MIN_VALUE", ScriptAtom::Number(std::numeric_limits<double>::denorm_min()), kHidden | kReadOnly);
    number->SetMemberByName("NaN", ScriptAtom::Number(NaN()), kHidden | kReadOnly);
    number->SetMemberByName("POSITIVE_INFINITY", ScriptAtom::Number(INFINITY), kHidden | kReadOnly);
    number->SetMemberByName("NEGATIVE_INFINITY", ScriptAtom::Number(-INFINITY), kHidden | kReadOnly);
    Method(in, np, "valueOf", [](NativeCall& c) { return PrimitiveOf(c.thisValue, ObjectKind::kNumber); });
    Method(in, np, "toString", [](NativeCall& c) {
        ScriptAtom v = PrimitiveOf(c.thisValue, ObjectKind::kNumber);
        if (!v.IsNumeric())
            return ScriptAtom();
        const int32_t radix = c.args.empty() ? 10 : TruncInt32(ToNumberArgument(c.interp, c.Arg(0)));
        return RadixText(v.AsNumber(), radix, c.interp.Version());
    });

    ScriptObject* bp = NativeAccess::BooleanProto(in);
    bp->SetPrimitive(ScriptAtom::Boolean(false));
    Class(in, "Boolean", bp, [bp](NativeCall& c) {
        bool v = c.interp.ToBoolean(c.Arg(0));
        if (!c.construct)
            return c.args.empty() ? ScriptAtom() : ScriptAtom::Boolean(v);
        return ScriptAtom::Object(Wrapper(c, ObjectKind::kBoolean, bp, ScriptAtom::Boolean(v)));
    });
    Method(in, bp, "valueOf", [](NativeCall& c) { return PrimitiveOf(c.thisValue, ObjectKind::kBoolean); });
    Method(in, bp, "toString", [](NativeCall& c) {
        ScriptAtom v = PrimitiveOf(c.thisValue, ObjectKind::kBoolean);
        if (!v.IsBoolean())
            return ScriptAtom();
        return ScriptAtom::Utf8(v.AsBool() ? "true" : "false");
    });
}

void InstallMath(Interpreter& in)
{
    ScriptObject* math = in.NewObject();
    in.Global()->SetMemberByName("Math", ScriptAtom::Object(math), kHidden);
    struct Constant {
        const char* name;
        double value;
    } constants[] = {{"E", M_E},         {"LN10", M_LN10},   {"LN2", M_LN2},        {"LOG10E", M_LOG10E},
                     {"LOG2E", M_LOG2E}, {"PI", M_PI},       {"SQRT1_2", M_SQRT1_2}, {"SQRT2", M_SQRT2}};
    for (const Constant& k : constants)
        math->SetMemberByName(k.name, ScriptAtom::Number(k.value), kHidden | kReadOnly);
    SetNatives(in, math, 200, "abs,min,max,sin,cos,atan2,tan,exp,log,sqrt,round,random,floor,ceil,atan,asin,acos,pow", 0,
               kHidden);
    SetNatives(in, in.Global(), 200, "isNaN,isFinite", 18, kHidden);
}

void InstallGlobals(Interpreter& in)
{
    ScriptObject* g = in.Global();
    g->SetMemberByName("NaN", ScriptAtom::Number(NaN()), kHidden);
    g->SetMemberByName("Infinity", ScriptAtom::Number(INFINITY), kHidden);
    // In the order the globals were made before the table made them.
    SetNatives(in, g, 100, "trace", 4, kHidden);
    SetNatives(in, g, 100, "parseFloat", 3, kHidden);
    SetNatives(in, g, 100, "escape,unescape,parseInt", 0, kHidden);
}

// A class for each comma-separated name: its instances are Errors whose name and message are
// the class's name, its constructor storing the message it is given.
void SetupErrorClasses(Interpreter& in, const std::string& names)
{
    ScriptObject* error = in.GetMemberUtf8(in.Global(), "Error").AsObject();
    if (!error)
        return;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(',', start);
        if (end == std::string::npos)
            end = names.size();
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        ScriptObject* proto = in.Construct(error, ArgList()).AsObject();
        if (!proto)
            continue;
        in.SetMemberByName(proto, "name", ScriptAtom::Utf8(name.c_str()));
        in.SetMemberByName(proto, "message", ScriptAtom::Utf8(name.c_str()));
        Class(in, name.c_str(), proto, [](NativeCall& c) {
            if (ScriptObject* o = c.thisValue.AsObject())
                c.interp.SetMemberByName(o, "message", c.Arg(0));
            return ScriptAtom();
        }, false);
    }
}

// AsSetupError, and with it EvalError, ReferenceError, SyntaxError, TypeError and URIError.
void InstallErrorClasses(Interpreter& in)
{
    Method(in, in.Global(), "AsSetupError", [](NativeCall& c) {
        if (!c.args.empty())
            SetupErrorClasses(c.interp, c.interp.ToUtf8(c.Arg(0)));
        return ScriptAtom();
    });
    SetupErrorClasses(in, "EvalError,ReferenceError,SyntaxError,TypeError,URIError");
}

} // namespace

namespace natives {

ScriptAtom RadixText(double d, int32_t radix, int32_t version)
{
    if (radix == 10 || radix < 2 || radix > 36)
        return ScriptAtom::Utf8(Interpreter::NumberToText(d).c_str(), version);
    // Other radixes write the value truncated to an int32; values beyond it and NaN are its
    // least.
    const int32_t i = d > -2147483649.0 && d < 2147483648.0 ? int32_t(d) : INT32_MIN;
    char* text = CorePlayer::IntToString(i, radix);
    ScriptAtom out = ScriptAtom::Utf8(text ? text : "", version);
    StrFree(text);
    return out;
}

} // namespace natives

void InstallNatives(Interpreter& in)
{
    InstallObjectAndFunction(in);
    InstallNumberAndBoolean(in);
    InstallString(in);
    InstallArray(in);
    InstallKey(in);
    InstallXML(in);
    InstallXMLSocket(in);
    InstallFileReference(in);
    InstallNetConnection(in);
    InstallNetStream(in);
    InstallClipLoader(in);
    InstallRequestHeaderGlobals(in);
    InstallDate(in);
    InstallSound(in);
    InstallStage(in);
    InstallSystem(in);
    InstallProduct(in);
    InstallMath(in);
    InstallGlobals(in);
    InstallClip(in);
    InstallTextSnapshot(in);
    // Before the classes whose prototypes are broadcasters made by it.
    InstallAsBroadcaster(in);
    InstallTextFields(in);
    InstallButtonAndVideo(in);
    InstallMouseAndSelection(in);
    InstallDrawing(in);
    InstallColors(in);
    InstallIntervals(in);
    InstallAccessibilityAndIME(in);
    InstallExternalInterface(in);
    InstallSharedObject(in);
    InstallLocalConnection(in);
    InstallContextMenu(in);
    InstallPrintJob(in);
    InstallCamera(in);
    InstallMicrophone(in);
    // The names Microphone.setCodec takes.
    ScriptObject* codecs = in.NewObject();
    in.Global()->SetMemberByName("SoundCodec", ScriptAtom::Object(codecs), kHidden);
    codecs->SetMemberByName("SPEEX", ScriptAtom::Utf8("Speex"));
    codecs->SetMemberByName("NELLYMOSER", ScriptAtom::Utf8("NellyMoser"));
    InstallTextRenderer(in);
    InstallGeometry(in);
    InstallBitmapData(in);
    InstallFilters(in);
    InstallStyleSheet(in);
    Class(in, "Error", NativeAccess::ErrorProto(in), [](NativeCall& c) {
        if (ScriptObject* o = c.thisValue.AsObject(); o && !c.Arg(0).IsUndefined())
            o->SetMemberByName("message", c.Arg(0));
        return ScriptAtom();
    }, false);
    ScriptObject* ep = NativeAccess::ErrorProto(in);
    ep->SetMemberByName("name", ScriptAtom::Utf8("Error"), kDontEnum);
    ep->SetMemberByName("message", ScriptAtom::Utf8("Error"), kDontEnum);
    Method(in, ep, "toString", [](NativeCall& c) {
        ScriptObject* o = c.thisValue.AsObject();
        return o ? ScriptAtom::String(c.interp.ToString(c.interp.GetMemberUtf8(o, "message"))) : ScriptAtom();
    });
    InstallErrorClasses(in);
    // Last: the table takes every class's built-ins as installed.
    LibraryMembers bound;
    InstallNativeTable(in, &bound);
    SetLibraryFlags(in, bound);
}

} // namespace avm1
