#pragma once
#include <functional>
// What the files of built-in classes share: the way methods and classes are installed, and
// the interpreter state they reach.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionDebugAgent.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/ClipRef.h"

class CapabilitySink;

namespace avm1 {

struct NativeAccess {
    static ScriptObject* NumberProto(Interpreter& i) { return i.numberProto_; }
    static ScriptObject* StringProto(Interpreter& i) { return i.stringProto_; }
    static ScriptObject* BooleanProto(Interpreter& i) { return i.booleanProto_; }
    static ScriptObject* ClipProto(Interpreter& i) { return i.clipProto_; }
    static void SetTextFieldProto(Interpreter& i, ScriptObject* proto) { Keep(i.textFieldProto_, proto); }
    static void SetButtonProto(Interpreter& i, ScriptObject* proto) { Keep(i.buttonProto_, proto); }
    static void SetVideoProto(Interpreter& i, ScriptObject* proto) { Keep(i.videoProto_, proto); }
    static ScriptObject* ErrorProto(Interpreter& i) { return i.errorProto_; }
    // The interpreter keeps a counted reference to each prototype it holds.
    static void Keep(ScriptObject*& field, ScriptObject* proto)
    {
        Interpreter::Hold(proto);
        Interpreter::Drop(field);
        field = proto;
    }
    // Whether the last call made from a native threw (the exception then travels on).
    static bool CallThrew(Interpreter& i) { return i.nativeThrew_; }
    // Long native loops count their steps with the actions, so the script time limit stops
    // them too; false once it has.
    static bool Step(Interpreter& i)
    {
        return i.CountAction();
    }
    // A native's own recursion over script values went too deep: actions stop as a script's would.
    static void TooDeep(Interpreter& i) { i.AbortTooDeep(); }
    // The names a for-in loop over `value` meets, in its order.
    static AtomVector EnumeratedNames(Interpreter& i, const ScriptAtom& value)
    {
        const size_t base = i.stack_.size();
        i.Enumerate(value);
        AtomVector names;
        while (i.stack_.size() > base + 1)
            names.push_back(i.Pop());
        if (i.stack_.size() > base)
            i.Pop(); // the end marker
        return names;
    }
};

namespace natives {

constexpr uint16_t kHidden = kDontEnum | kDontDelete;
// Script-made clips and fields live from this display depth on; scripts see depths less it.
constexpr int64_t kScriptDepthOffset = 0x4000;

inline double NaN() { return std::numeric_limits<double>::quiet_NaN(); }

// Math.min and Math.max of two numbers: NaN on either side gives NaN.
inline double MathMinMax(double x, double y, bool isMax) {
    if (std::isnan(x) || std::isnan(y)) return NaN();
    return isMax ? (x > y ? x : y) : (x < y ? x : y);
}

inline void Method(Interpreter& in, ScriptObject* on, const char* name, NativeFunction proc)
{
    on->SetMemberByName(name, ScriptAtom::Object(in.NewNative(std::move(proc))), kHidden);
}

// A class: its constructor under `name` on `owner` (a package object, or the global object),
// with `proto` as prototype. With `makesObject` the constructor makes its object itself;
// otherwise `new` makes it.
inline ScriptObject* ClassIn(Interpreter& in, ScriptObject* owner, const char* name, ScriptObject* proto,
                             NativeFunction ctor, bool makesObject = true) {
    ScriptObject* c = in.NewNative(std::move(ctor), makesObject);
    c->SetMemberByName("prototype", ScriptAtom::Object(proto), kHidden);
    proto->SetMemberByName("constructor", ScriptAtom::Object(c), kHidden);
    owner->SetMemberByName(name, ScriptAtom::Object(c), kHidden);
    c->SetOwner(owner);
    return c;
}
inline ScriptObject* Class(Interpreter& in, const char* name, ScriptObject* proto, NativeFunction ctor,
                           bool makesObject = true) {
    return ClassIn(in, in.Global(), name, proto, std::move(ctor), makesObject);
}

// The package object kestrel.<name> (kestrel.geom, kestrel.display, ...), made when missing;
// the packages are for movies of version 8 and later.
inline ScriptObject* Package(Interpreter& in, const char* name) {
    ScriptObject* kestrel = in.GetMemberUtf8(in.Global(), "kestrel").AsObject();
    if (!kestrel) {
        kestrel = in.NewObject();
        in.Global()->SetMemberByName("kestrel", ScriptAtom::Object(kestrel), kHidden | kVersion8);
        kestrel->SetOwner(in.Global());
    }
    ScriptObject* package = in.GetMemberUtf8(kestrel, name).AsObject();
    if (!package) {
        package = in.NewObject();
        kestrel->SetMemberByName(name, ScriptAtom::Object(package), kHidden);
        package->SetOwner(kestrel);
    }
    return package;
}

// A new object of the global class `name` as the movie has it now: the class's prototype, and
// the class as the object's own constructor. Without such a class, a plain object of
// `fallbackProto` (null: Object's) and no constructor of its own.
inline ScriptObject* NewInstanceOfGlobalClass(Interpreter& in, const char* name, ScriptObject* fallbackProto = nullptr) {
    ScriptObject* cls = in.GetMemberUtf8(in.Global(), name).AsObject();
    ScriptObject* proto = cls ? in.GetMemberUtf8(cls, "prototype").AsObject() : nullptr;
    ScriptObject* o = in.NewObject(ObjectKind::kPlain, proto ? proto : fallbackProto);
    if (proto) o->SetMemberByName("constructor", ScriptAtom::Object(cls), kHidden);
    return o;
}

// The package object kestrel.<name> as a movie left it, or null.
inline ScriptObject* FindPackage(Interpreter& in, const char* name) {
    ScriptObject* kestrel = in.GetMemberUtf8(in.Global(), "kestrel").AsObject();
    return kestrel ? in.GetMemberUtf8(kestrel, name).AsObject() : nullptr;
}

// A hidden getter/setter property of a built-in prototype (a null setter ignores writes).
inline void ProtoAccessor(Interpreter& in, ScriptObject* proto, const char* name, NativeFunction get,
                          NativeFunction set) {
    proto->AddProperty(in.Name(name), ScriptAtom::Object(in.NewNative(std::move(get))),
                       ScriptAtom::Object(in.NewNative(set ? std::move(set) : [](NativeCall&) { return ScriptAtom(); })),
                       kHidden);
}

// A number argument that takes no object for its value: primitives convert as ever and a
// Number object gives its value, but any other object is 0 and the movie is told so.
inline double ToNumberArgument(Interpreter& in, const ScriptAtom& v)
{
    // A clip is no object here: it converts as any value without a number.
    ScriptObject* o = v.IsClip() ? nullptr : v.AsObject();
    if (!o)
        return in.ToNumber(v);
    if (o->Kind() == ObjectKind::kNumber && o->GetPrimitive().IsNumeric())
        return o->GetPrimitive().AsNumber();
    in.Trace("Parameters of type Object are no longer coerced into the required primitive type - number.");
    return 0;
}

// An integer argument that takes no object for its value either: integers as they are,
// anything else as a strict number made an int32.
inline int32_t ToIntegerArgument(Interpreter& in, const ScriptAtom& v)
{
    return v.IsInt() ? v.AsInt() : in.ToInt32(ScriptAtom::Number(ToNumberArgument(in, v)));
}

// A number as int32, toward zero; NaN is 0 and values past the range stop at its ends.
inline int32_t TruncInt32(double v) {
    return std::isnan(v) ? 0 : int32_t(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX)));
}

// The camera and microphone arguments: NaN and the infinities count as 0,
inline double ScriptAtomToFiniteNumber(Interpreter& in, const ScriptAtom& v) {
    const double d = in.ToNumber(v);
    return std::isfinite(d) ? d : 0.0;
}
// and integers round half away from zero; past the int32 range they are INT32_MIN.
inline int32_t ScriptAtomToRoundedInt(Interpreter& in, const ScriptAtom& v) {
    const double x = ScriptAtomToFiniteNumber(in, v);
    const double r = std::trunc(x < 0 ? x - 0.5 : x + 0.5);
    return r < double(INT32_MIN) || r > double(INT32_MAX) ? INT32_MIN : int32_t(r);
}

inline ScriptObject* Wrapper(NativeCall& c, ObjectKind kind, ScriptObject* proto, const ScriptAtom& value)
{
    ScriptObject* o = c.interp.NewObject(kind, proto);
    o->SetPrimitive(value);
    return o;
}

// The primitive of a wrapper receiver, or the receiver itself.
inline ScriptAtom PrimitiveOf(const ScriptAtom& thisValue, ObjectKind kind)
{
    if (ScriptObject* o = thisValue.AsObject())
        return o->Kind() == kind ? o->GetPrimitive() : ScriptAtom();
    return thisValue;
}

// getDepth of a clip or button: its display depth in script terms; undefined without a node.
inline ScriptAtom ScriptDepthOf(Interpreter& in, ScriptThread* clip)
{
    int32_t d = 0;
    if (!clip || !in.Clips() || !in.Clips()->Depth(clip, &d))
        return ScriptAtom();
    return ScriptAtom::Number(double(int64_t(d) - kScriptDepthOffset));
}

// A display property's getter (`set` false) or setter called on `self`: nothing happens without
// a clip, and a setter without an argument does nothing.
inline ScriptAtom DisplayAccessor(NativeCall& c, ScriptThread* self, const char* name, bool set)
{
    ClipHost* clips = c.interp.Clips();
    ScriptAtom out;
    if (!self || !clips)
        return out;
    if (!set)
        clips->GetDisplayProperty(self, name, &out);
    else if (!c.args.empty())
        clips->SetDisplayProperty(self, name, c.args[0]);
    return out;
}

// Runs what follows for an object as code of the movie that made it (its security context is
// the current one until the scope ends): what its handlers make and ask belongs to that
// movie's sandbox, whatever code ran before.
class ObjectContextScope {
public:
    ObjectContextScope(Interpreter& in, const ScriptObject* o) : in_(in), saved_(in.CurrentSecurityContextRef()) {
        if (o && o->HasSecurityContext()) in_.SetCurrentSecurityContext(o->SecurityContextRef());
    }
    ~ObjectContextScope() { in_.SetCurrentSecurityContext(saved_); }
    ObjectContextScope(const ObjectContextScope&) = delete;
    ObjectContextScope& operator=(const ObjectContextScope&) = delete;

private:
    Interpreter& in_;
    std::shared_ptr<const SecurityContext> saved_;
};

// An argument the call covers and that is not undefined (null counts as given).
// An object argument replaced by its text or its number before a call reads it, so that the
// script a conversion runs sees no half-done call; other values stay as they are.
inline void ArgumentToText(NativeCall& c, size_t i)
{
    if (i < c.args.size() && c.args[i].IsObject())
        c.args[i] = ScriptAtom::String(c.interp.ToString(c.args[i]));
}
inline void ArgumentToNumber(NativeCall& c, size_t i)
{
    if (i < c.args.size() && c.args[i].IsObject())
        c.args[i] = ScriptAtom::Number(c.interp.ToNumber(c.args[i]));
}

// Runs `convert`, the conversions of a call's arguments that come before anything else (they
// may run script); false when the calling code's timeline went away meanwhile: the call then
// does nothing. A call without a calling timeline always goes on.
template <class Convert>
bool CallerOutlives(NativeCall& c, const Convert& convert)
{
    const ClipRef caller(c.interp.RunningTimeline());
    const bool hadCaller = caller.get() != nullptr;
    convert();
    return !hadCaller || caller.get();
}

// The receiver a constructor may make an instance of: a plain object without native state of
// its own that is not a function.
inline bool FreshObject(const ScriptObject* o)
{
    return o && o->Kind() == ObjectKind::kPlain && !o->GetNativePeer() && !o->IsFunction();
}

// A connected debugger sees a new instance once the constructor has set it up.
inline void ShowInstance(Interpreter& in, ScriptObject* o)
{
    if (ActionNoticeSink* notices = in.NoticeSink())
        notices->InstanceMade(o);
}

// The object a constructor that only fills in its object works on: the new object under new,
// or the plain object of a movie's subclass whose constructor runs it through super(...). A
// plain call of the constructor, which acts on the global object it was found on, fills none.
inline ScriptObject* FilledObject(const NativeCall& c)
{
    ScriptObject* o = c.thisValue.AsObject();
    if (!o || (!c.construct && (o->Kind() != ObjectKind::kPlain || o->IsFunction() || o == c.interp.Global())))
        return nullptr;
    return o;
}

inline bool Given(const NativeCall& c, size_t i) { return i < c.args.size() && !c.args[i].IsUndefined(); }

// The handler of each listener of the broadcaster under `global` runs with `args`, in the
// order they were added, as a handler of a movie of `version`; false when one stopped every
// running action.
bool Broadcast(Interpreter& in, const char* global, const char* handler, ArgList args, int32_t version);
// The same for the broadcaster object `o`, through its broadcastMessage when a script replaced it.
bool BroadcastThrough(Interpreter& in, ScriptObject* o, const char* handler, ArgList args, int32_t version);
// The same for the listeners of a broadcaster object, past its broadcastMessage.
bool BroadcastTo(Interpreter& in, ScriptObject* o, const char* handler, ArgList args, int32_t version);

// Stores the capability values `fill` writes on the current global object's System.capabilities,
// over what it held.
void FillCapabilities(Interpreter& in, const std::function<void(::CapabilitySink&)>& fill);
// The same for every domain's global object, now and as each is made: `fill` is kept.
void QueryCapabilities(Interpreter& in, std::function<void(::CapabilitySink&)> fill);
// The global AsBroadcaster: broadcastMessage, addListener, removeListener and initialize.
void InstallAsBroadcaster(Interpreter& in);
// What AsBroadcaster.initialize(o) does, after InstallAsBroadcaster: the built-in broadcasters
// (an object or a prototype) are made by it, so their methods are AsBroadcaster's own.
void InitializeBroadcaster(Interpreter& in, ScriptObject* o);
// A text field's event (onChanged, onScroller) told to the listeners on its "_listeners",
// the field as the argument; false when a handler stopped every running action.
bool TellTextFieldListeners(Interpreter& in, ScriptObject* field, const char* handler, int32_t version);
void InstallString(Interpreter& in);
void InstallArray(Interpreter& in);
void InstallKey(Interpreter& in);
// TextSnapshot, and MovieClip.getTextSnapshot (after the clip prototype).
void InstallTextSnapshot(Interpreter& in);
void InstallXMLSocket(Interpreter& in);
void InstallClip(Interpreter& in);
// createTextField(name, depth, x, y, width, height) on the clip the call is for.
ScriptAtom CreateTextFieldOnClip(NativeCall& c);
void InstallMouseAndSelection(Interpreter& in);
void InstallSound(Interpreter& in);
void InstallStage(Interpreter& in);
void InstallSystem(Interpreter& in);
// System.Product, after System.
void InstallProduct(Interpreter& in);
// The product procedures of the native table (class 2201); the product's name comes first.
constexpr int32_t kProductClass = 2201;
enum ProductProcedure : int32_t {
    kProductIsRunning = 0,
    kProductIsInstalled = 1,
    kProductLaunch = 2,
    kProductDownload = 3,
    kProductInstalledVersion = 4,
};
ScriptAtom ProductCall(NativeCall& c, int32_t index);
void InstallGeometry(Interpreter& in);
void InstallBitmapData(Interpreter& in);
void InstallFilters(Interpreter& in);
// kestrel.automation, the last package.
void InstallAutomation(Interpreter& in);
void InstallTextFields(Interpreter& in);
// A number's text in a radix: other radixes than 10 (2 to 36) write it truncated to an int32,
// NaN and values beyond the range as its least.
ScriptAtom RadixText(double d, int32_t radix, int32_t version);
// ASnative, ASconstructor, ASSetNative and ASSetNativeAccessor over the installed classes.
// The names the class library binds on each object, as the table's runs bound them.
using LibraryMembers = std::map<ScriptObject*, std::vector<std::string>>;
void InstallNativeTable(Interpreter& in, LibraryMembers* bound);
// The attribute bits of the library's members; after every class and the table are installed.
void SetLibraryFlags(Interpreter& in, const LibraryMembers& bound);
// The TextRenderer natives (classes 2150 and 2151, one procedure): method 0 and 1 set a font's advanced
// anti-aliasing table, 2 and 3 read and set the movie's override ("default", "on", "off"), 4
// and 5 the quality level, 10 and 11 the display mode ("lcd", "crt").
constexpr int32_t kTextRendererClass = 2151, kTextRendererClass2 = 2150;
ScriptAtom TextRendererCall(NativeCall& c, int32_t method);
// kestrel.text.TextRenderer over those natives.
void InstallTextRenderer(Interpreter& in);

// ASnative(300, any): XML text (args[0]) cut into token objects {type, value, empty, attrs}
// stored as members 0, 1, ... of args[1]; args[2] drops white text. 0 for the whole text, or
// the tokenizer's status where it stopped.
ScriptAtom TokenizeXML(NativeCall& c);
// System.security.PolicyFileResolver.
void InstallPolicyFileResolver(Interpreter& in, ScriptObject* security);
// Button and Video, the script side of buttons and videos on the display list.
void InstallButtonAndVideo(Interpreter& in);
// Accessibility, System.IME (after System and AsBroadcaster) and showRedrawRegions.
void InstallAccessibilityAndIME(Interpreter& in);
// kestrel.external.ExternalInterface, without a container to talk to.
void InstallExternalInterface(Interpreter& in);
// TextField.StyleSheet (after TextField, TextFormat and LoadVars).
void InstallStyleSheet(Interpreter& in);

} // namespace natives
} // namespace avm1
