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
    // Object and Function are two constructors of one procedure.
    ScriptObject* object = NativeClassIn(in, in.Global(), "Object", op, 101, 9);
    // Movies of version 5 see only toString and valueOf.
    SetNatives(in, op, 101,
               "6watch,6unwatch,6addProperty,valueOf,toString,6hasOwnProperty,6isPrototypeOf,6isPropertyEnumerable", 0,
               kHidden);
    // The receiver's own toString.
    Method(in, op, "toLocaleString", [](NativeCall& c) {
        ScriptObject* o = c.thisValue.AsObject();
        return o ? c.interp.CallMethodByName(o, "toString", c.thisValue, ArgList()) : ScriptAtom();
    });
    SetNatives(in, object, 101, "registerClass", 8, kHidden);
    // Object's own members can be neither listed, deleted nor replaced.
    for (uint32_t i = 0; i < object->SlotCount(); ++i)
        if (!object->Slot(i)->IsHole())
            object->SetVariableFlags(object->Slot(i), kHidden | kReadOnly);

    ScriptObject* fp = in.FunctionPrototype();
    NativeClassIn(in, in.Global(), "Function", fp, 101, 9);
    // Movies below version 6 do not see Function.
    if (ScriptVariable* slot = in.Global()->FindVariable(in.Name("Function"), true))
        in.Global()->SetVariableFlags(slot, kVersion6);
    SetNatives(in, fp, 101, "6call,6apply", 10, kHidden);
    Method(in, fp, "toString", [](NativeCall&) { return ScriptAtom::Utf8("[type Function]"); });

    SetNatives(in, in.Global(), 1, "ASSetPropFlags", 0, kHidden);
}

void InstallNumberAndBoolean(Interpreter& in)
{
    ScriptObject* np = NativeAccess::NumberProto(in);
    np->SetPrimitive(ScriptAtom::Int(0));
    ScriptObject* number = NativeClassIn(in, in.Global(), "Number", np, 106, 2);
    number->SetMemberByName("MAX_VALUE", ScriptAtom::Number(std::numeric_limits<double>::max()), kHidden | kReadOnly);
    number->SetMemberByName("MIN_VALUE", ScriptAtom::Number(std::numeric_limits<double>::denorm_min()), kHidden | kReadOnly);
    number->SetMemberByName("NaN", ScriptAtom::Number(NaN()), kHidden | kReadOnly);
    number->SetMemberByName("POSITIVE_INFINITY", ScriptAtom::Number(INFINITY), kHidden | kReadOnly);
    number->SetMemberByName("NEGATIVE_INFINITY", ScriptAtom::Number(-INFINITY), kHidden | kReadOnly);
    SetNatives(in, np, 106, "valueOf,toString", 0, kHidden);

    ScriptObject* bp = NativeAccess::BooleanProto(in);
    bp->SetPrimitive(ScriptAtom::Boolean(false));
    NativeClassIn(in, in.Global(), "Boolean", bp, 107, 2);
    SetNatives(in, bp, 107, "valueOf,toString", 0, kHidden);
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

// What the global object gets once the library is in: the automation globals go unless the
// platform runs tests, and each object a global names carries that name (the debugger's and
// the class chain's name for it).
void FinishGlobalObject(Interpreter& in)
{
    ScriptObject* g = in.Global();
    if (!in.testAutomation || !*in.testAutomation)
        for (const char* name : {"StageCapture", "ActionGenerator"})
            g->DeleteMember(in.Name(name));
    for (uint32_t i = 0; i < g->SlotCount(); ++i) {
        ScriptVariable* slot = g->Slot(i);
        ScriptObject* o = slot->IsHole() ? nullptr : slot->value.Get().AsObject();
        const ScriptAtom name = o ? slot->GetNameAtom() : ScriptAtom();
        if (o && !o->GetName().SameWord(name))
            o->SetName(name);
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

namespace {

// Number (class 106) and Boolean (107): valueOf (0) and toString (1) of their objects, and the
// class's constructor (2), which as a function gives the value and under new makes the fresh
// object new made an instance holding it.
ScriptAtom WrapperNativeProc(NativeCall& c, ObjectKind kind)
{
    const bool number = kind == ObjectKind::kNumber;
    switch (MethodIndex(c)) {
    case 0:
    case 1: {
        // A primitive receiver stands for its wrapper, which must be of the class.
        const ScriptAtom v = PrimitiveOf(c.thisValue, kind);
        if (number ? !v.IsNumeric() : !v.IsBoolean())
            return ScriptAtom();
        if (MethodIndex(c) == 0)
            return v;
        if (!number)
            return ScriptAtom::Utf8(v.AsBool() ? "true" : "false");
        const int32_t radix = c.args.empty() ? 10 : TruncInt32(ToNumberArgument(c.interp, c.Arg(0)));
        return RadixText(v.AsNumber(), radix, c.interp.Version());
    }
    case 2: {
        // Number() of nothing is 0, Boolean() of nothing undefined; new Boolean() is false.
        if (!number && !c.construct && c.args.empty())
            return ScriptAtom();
        const ScriptAtom v = number ? ScriptAtom::Number(c.args.empty() ? 0.0 : c.interp.ToNumber(c.Arg(0)))
                                    : ScriptAtom::Boolean(c.interp.ToBoolean(c.Arg(0)));
        if (!c.construct)
            return v;
        // Any other receiver is left as it is.
        if (ScriptObject* self = c.thisValue.AsObject(); FreshObject(self)) {
            self->SetKind(kind);
            self->SetPrimitive(v);
            ShowInstance(c.interp, self);
        }
        return ScriptAtom();
    }
    default:
        return ScriptAtom();
    }
}

} // namespace

ScriptAtom NumberNativeProc(NativeCall& c)
{
    return WrapperNativeProc(c, ObjectKind::kNumber);
}

ScriptAtom BooleanNativeProc(NativeCall& c)
{
    return WrapperNativeProc(c, ObjectKind::kBoolean);
}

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
    // The debugger's console switch, which has nothing to switch in this player.
    Method(in, in.Global(), "enableDebugConsole", [](NativeCall&) { return ScriptAtom(); });
    InstallNumberAndBoolean(in);
    InstallString(in);
    InstallArray(in);
    // Before every object and prototype it makes a broadcaster.
    InstallAsBroadcaster(in);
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
    InstallAutomation(in);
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
    FinishGlobalObject(in);
}

} // namespace avm1
