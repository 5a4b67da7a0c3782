// What the player API's natives take from their method's environment: its toplevel and core
// as the player's own types, number properties and new Rectangles, and the stage's units.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"

namespace kestrel_api {

// Whether `cls` is the player's own class of the dotted name: a subclass of it, or a movie's
// class of the same short name in another package, is not.
inline bool IsPlayerClass(corvex::ClassClosure* cls, const char* dottedName)
{
    return static_cast<PlayerToplevel*>(cls->toplevel())->findClassByName(dottedName) == cls;
}

// ArgumentError 2012 when `cls` is the player's own abstract class of the dotted name; its
// subclasses pass.
inline void RefuseAbstractBase(corvex::ClassClosure* cls, const char* dottedName)
{
    const char* dot = std::strrchr(dottedName, '.');
    corvex::String* name = cls->ivtable()->traits->name();
    if (name && name->equalsLatin1(dot ? dot + 1 : dottedName) && IsPlayerClass(cls, dottedName))
        cls->toplevel()->throwArgumentError1(corvex::ErrorId::kClassCannotBeInstantiated, name);
}

// A script string as UTF-8 text, embedded zeros kept; "" for null.
inline std::string Utf8Text(const corvex::String* s)
{
    if (!s)
        return {};
    corvex::StringUTF8Buffer text(s);
    return std::string(text.c_str(), size_t(text.length()));
}

// UTF-8 text as a script string.
inline corvex::String* ScriptText(corvex::AvmCore* core, const std::string& text)
{
    return core->newStringUTF8(text.c_str(), int32_t(text.size()));
}

// The entries of a script vector or array as UTF-8 text; "" for those that are not strings.
inline std::vector<std::string> Utf8List(corvex::ScriptObject* list)
{
    std::vector<std::string> out;
    const uint32_t n = list->getLengthProperty();
    for (uint32_t i = 0; i < n; ++i) {
        const corvex::Atom a = list->getUintProperty(i);
        out.push_back(corvex::atomKind(a) == corvex::kStringType && !corvex::isNull(a)
                          ? Utf8Text(static_cast<corvex::String*>(corvex::atomPtr(a)))
                          : std::string());
    }
    return out;
}

// The value of an object's public property `name`, getters run (script exceptions pass through).
inline corvex::Atom PublicMember(corvex::Toplevel* t, corvex::Atom object, const char* name)
{
    corvex::AvmCore* core = t->core();
    corvex::Multiname mn(core->findPublicNamespace(), core->internConstantStringLatin1(name));
    return t->getproperty(object, &mn, static_cast<corvex::ScriptObject*>(corvex::atomPtr(object))->vtable());
}

// Positions are kept in twips on the display list.
inline constexpr double kTwipsPerPixel = 20.0;

inline PlayerToplevel* Top(corvex::MethodEnv* env) { return static_cast<PlayerToplevel*>(env->toplevel()); }
inline PlayerAvmCore* Core(corvex::MethodEnv* env) { return static_cast<PlayerAvmCore*>(env->core()); }
// The world errors a native raises for its call are made in: the calling code's.
inline PlayerToplevel* CallerTop(corvex::MethodEnv* env) { return Top(env)->callerToplevel(); }

// An instance of a class scripts may not construct, made by the player: `allowed`, the flag
// its constructor tests, is set while it is made.
inline corvex::ScriptObject* ConstructWhileAllowed(corvex::MethodEnv* env, const char* className, bool& allowed)
{
    corvex::ClassClosure* cls = Top(env)->findClassByName(className);
    corvex::Atom argv[1] = {corvex::nullObjectAtom};
    allowed = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{allowed};
    return static_cast<corvex::ScriptObject*>(corvex::atomPtr(cls->construct(0, argv)));
}

// Whether `value` is an instance of the class (null: of none).
inline bool IsInstanceOfClass(corvex::Atom value, corvex::ClassClosure* cls)
{
    return cls && corvex::isObjectAtom(value) &&
           static_cast<corvex::ScriptObject*>(corvex::atomPtr(value))->traits()->isSubtypeOf(cls->ivtable()->traits);
}

// Whether `value` is an instance of the player API class of that dotted name.
inline bool IsInstanceOf(corvex::MethodEnv* env, corvex::Atom value, const char* dottedName)
{
    return corvex::isObjectAtom(value) && IsInstanceOfClass(value, Top(env)->findClassByName(dottedName));
}

// The public property `name` of o as a number.
inline double NumberProperty(corvex::MethodEnv* env, corvex::ScriptObject* o, const char* name) {
    return corvex::AvmCore::number(
        env->toplevel()->getpublicproperty(o->toAtom(), env->core()->internConstantStringLatin1(name)));
}

// Twips of a pixel value, truncated toward zero and clamped to 32 bits; NaN is 0.
inline int32_t TruncatedTwips(double pixels) {
    const double t = pixels * kTwipsPerPixel;
    return std::isnan(t) ? 0 : int32_t(std::clamp(std::trunc(t), double(INT32_MIN), double(INT32_MAX)));
}

// A new kestrel.geom.Rectangle, in pixels.
inline corvex::ScriptObject* NewRectangle(corvex::MethodEnv* env, double x, double y, double w, double h) {
    return Top(env)->newRectangle(x, y, w, h);
}

// A new Array of the texts, each interned.
inline corvex::ArrayObject* InternedTextArray(corvex::MethodEnv* env, const std::vector<std::string>& texts) {
    auto* arrays = static_cast<corvex::ArrayClass*>(Top(env)->builtinClass(corvex::Toplevel::kArrayClass));
    corvex::ArrayObject* out = arrays->newArray(0);
    for (const std::string& text : texts) {
        const corvex::Atom a = Core(env)->internStringUTF8(text.data(), int32_t(text.size()))->toAtom();
        out->push(&a, 1);
    }
    return out;
}

}  // namespace kestrel_api
