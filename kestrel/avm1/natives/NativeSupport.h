#pragma once
// What the files of built-in classes share: the way methods and classes are installed, and
// the interpreter state they reach.
#include <limits>

#include "kestrel/avm1/interp/Interpreter.h"

namespace avm1 {

struct NativeAccess {
    static ScriptObject* NumberProto(Interpreter& i) { return i.numberProto_; }
    static ScriptObject* StringProto(Interpreter& i) { return i.stringProto_; }
    static ScriptObject* BooleanProto(Interpreter& i) { return i.booleanProto_; }
    static ScriptObject* ClipProto(Interpreter& i) { return i.clipProto_; }
    static void SetTextFieldProto(Interpreter& i, ScriptObject* proto) { i.textFieldProto_ = proto; }
    static ScriptObject* ErrorProto(Interpreter& i) { return i.errorProto_; }
    // Whether the last call made from a native threw (the exception then travels on).
    static bool CallThrew(Interpreter& i) { return i.nativeThrew_; }
    // Long native loops count their steps with the actions, so the script time limit stops
    // them too; false once it has.
    static bool Step(Interpreter& i)
    {
        return ++i.actionCounter_ % Interpreter::kActionsPerTimeCheck != 0 || i.CheckTime();
    }
};

namespace natives {

constexpr uint16_t kHidden = kDontEnum | kDontDelete;
// Script-made clips and fields live from this display depth on; scripts see depths less it.
constexpr int64_t kScriptDepthOffset = 0x4000;

inline double NaN() { return std::numeric_limits<double>::quiet_NaN(); }

inline void Method(Interpreter& in, ScriptObject* on, const char* name, NativeProc proc)
{
    on->PutUtf8(name, ScriptAtom::Object(in.NewNative(std::move(proc))), kHidden);
}

// A class: its constructor under `name` on the global object, with `proto` as prototype.
// With `makesObject` the constructor makes its object itself; otherwise `new` makes it.
inline ScriptObject* Class(Interpreter& in, const char* name, ScriptObject* proto, NativeProc ctor, bool makesObject = true)
{
    ScriptObject* c = in.NewNative(std::move(ctor), makesObject);
    c->PutUtf8("prototype", ScriptAtom::Object(proto), kHidden);
    proto->PutUtf8("constructor", ScriptAtom::Object(c), kHidden);
    in.Global()->PutUtf8(name, ScriptAtom::Object(c), kHidden);
    return c;
}

inline ScriptObject* Wrapper(NativeCall& c, ObjectKind kind, ScriptObject* proto, ScriptAtom value)
{
    ScriptObject* o = c.interp.NewObject(kind, proto);
    o->primitive = std::move(value);
    return o;
}

// The primitive of a wrapper receiver, or the receiver itself.
inline ScriptAtom PrimitiveOf(const ScriptAtom& thisValue, ObjectKind kind)
{
    if (ScriptObject* o = thisValue.AsObject())
        return o->Kind() == kind ? o->primitive : ScriptAtom();
    return thisValue;
}

// An argument the call covers and that is not undefined (null counts as given).
inline bool Given(const NativeCall& c, size_t i) { return i < c.args.size() && !c.args[i].IsUndefined(); }

// addListener and removeListener on `o` (an object or a prototype), over its "_listeners".
void ListenerMethods(Interpreter& in, ScriptObject* o);
// Makes `o` tell listeners of its events: its listener list, addListener and removeListener.
void MakeBroadcaster(Interpreter& in, ScriptObject* o);
// The handler of each listener of the broadcaster under `global` runs with `args`, in the
// order they were added, as a handler of a movie of `version`; false when one stopped every
// running action.
bool Broadcast(Interpreter& in, const char* global, const char* handler, const std::vector<ScriptAtom>& args,
               int32_t version);

void InstallString(Interpreter& in);
void InstallArray(Interpreter& in);
void InstallKey(Interpreter& in);
void InstallClip(Interpreter& in);
void InstallMouseAndSelection(Interpreter& in);
void InstallSound(Interpreter& in);
void InstallStage(Interpreter& in);
void InstallSystem(Interpreter& in);
void InstallTextFields(Interpreter& in);

} // namespace natives
} // namespace avm1
