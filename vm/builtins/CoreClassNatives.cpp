/*
 * Connects script-visible members of the core classes, the math functions and the global functions
 * to their C++ implementations. Each native takes the method environment first and the receiver
 * second, then arguments already in their C++ types, or as atoms where the implementation has to
 * see the raw value. Nearly all of them forward directly, picking the toplevel or core out of the
 * environment where the callee wants one. The exceptions with logic of their own are the error
 * message formatter, the enumerability sweep and the lookup of the methods behind two String
 * prototype functions.
 */
#include "vm/builtins/CoreClassNatives.h"

#include <cmath>
#include <vector>

#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ErrorObject.h"
#include "vm/builtins/FunctionObject.h"
#include "vm/builtins/MathClass.h"
#include "core/MathUtils.h"
#include "vm/builtins/NamespaceClass.h"
#include "vm/builtins/NumberClass.h"
#include "vm/builtins/ObjectClass.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/StringMethods.h"
#include "vm/core/AvmCore.h"
#include "vm/core/GlobalFunctions.h"
#include "vm/core/MethodClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/StringClass.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"
#include "vm/core/ErrorIds.h"

namespace corvex {
namespace natives {

// ---- Object and Class

bool objectHasOwnProperty(MethodEnv*, ObjectClass* cls, Atom obj, String* name) {
    // The class is only the receiver of the C++ call; the value being asked about is obj, passed
    // as an atom so that it need not be an object.
    return cls->_hasOwnProperty(obj, name);
}

bool objectPropertyIsEnumerable(MethodEnv*, ObjectClass* cls, Atom obj, String* name) {
    return cls->_propertyIsEnumerable(obj, name);
}

void objectSetPropertyIsEnumerable(MethodEnv*, ObjectClass* cls, Atom obj, String* name, bool enumerable) {
    cls->_setPropertyIsEnumerable(obj, name, enumerable);
}

bool objectIsPrototypeOf(MethodEnv*, ObjectClass* cls, Atom self, Atom value) {
    // self is the candidate prototype and value the object whose chain is in question; swapping
    // them would reverse the answer.
    return cls->_isPrototypeOf(self, value);
}

String* objectToString(MethodEnv*, ObjectClass* cls, Atom obj) { return cls->_toString(obj); }

// Hides the properties an object enumerates at the time of the call. Properties added later are
// unaffected.
void objectDontEnum(MethodEnv* env, ObjectClass*, Atom value) {
    // This must precede the cast below, since only an object atom holds a ScriptObject pointer.
    // Numbers and strings get the same error as null.
    if (!isObjectAtom(value)) env->toplevel()->throwNullArgumentError("o");
    ScriptObject* obj = static_cast<ScriptObject*>(atomPtr(value));
    // Names first: the table is not walked while it is written.
    std::vector<Atom> names;
    // Index 0 starts the walk, and an index that is not positive ends it. An object with nothing
    // to enumerate leaves names empty and is not changed.
    for (int32_t i = obj->nextNameIndex(0); i > 0; i = obj->nextNameIndex(i)) names.push_back(obj->nextName(i));
    for (Atom name : names) obj->setAtomPropertyIsEnumerable(name, false);
}

Atom classGetPrototype(MethodEnv*, ClassClosure* self) { return self->get_prototype(); }

// ---- Function and MethodClosure

Atom functionGetPrototype(MethodEnv*, FunctionObject* self) { return self->get_prototype(); }

void functionSetPrototype(MethodEnv*, FunctionObject* self, Atom value) { self->set_prototype(value); }

int32_t functionGetLength(MethodEnv*, FunctionObject* self) { return self->get_length(); }

String* errorGetStackTrace(MethodEnv*, ErrorObject* self) { return self->getStackTrace(); }

String* errorGetErrorMessage(MethodEnv*, ErrorClass* self, int32_t index) { return self->getErrorMessage(index); }

// Builds an error's text by putting arguments in place of %1 to %9. For "%1 is not %2." with ["a",
// "b"], the first match appends "a" and sets copied to 2; the match at index 10 appends " is not "
// and "b" and sets copied to 12; the last line adds ".".
String* errorFormatMessage(MethodEnv*, ErrorClass* self, int32_t index, ArrayObject* args) {
    AvmCore* core = self->core();
    String* format = self->getErrorMessage(index);
    // A null array counts as no arguments.
    const uint32_t argc = args ? args->getLength() : 0;
    String* out = core->emptyString();
    int32_t copied = 0;
    // Stopping one character short keeps charAt(i + 1) inside the string, so a '%' at the very end
    // stays as text.
    for (int32_t i = 0; i + 1 < format->length(); i++) {
        const uint16_t digit = format->charAt(i + 1);
        // Only one digit is read: "%12" is argument 1 followed by a literal '2'. "%0" and "%%"
        // match nothing and are copied along with the surrounding text.
        if (format->charAt(i) != '%' || digit < '1' || digit > '9') continue;
        out = String::concat(core, out, format->substring(core, copied, i));
        const uint32_t n = digit - '1';
        // A placeholder without an argument disappears from the result, because copied moves past
        // it either way.
        if (n < argc) out = String::concat(core, out, core->string(args->getUintProperty(n)));
        copied = i + 2;
        // Together with the loop's own step this skips the digit just used.
        i++;
    }
    // With no placeholder found, copied is still 0 and the whole format is returned as the text.
    return String::concat(core, out, format->substring(core, copied, format->length()));
}

// restc counts only the arguments after thisArg. The caller's argument array is passed on
// directly, without a copy, and the cast merely drops const to fit the signature of call.
Atom functionCall(MethodEnv*, FunctionObject* self, Atom thisArg, int32_t restc, const Atom* restv) {
    return self->call(thisArg, const_cast<Atom*>(restv), restc);
}

// Unlike functionCall, the arguments arrive as one atom, and unpacking or rejecting it is left to
// apply.
Atom functionApply(MethodEnv*, FunctionObject* self, Atom thisArg, Atom argArray) {
    return self->apply(thisArg, argArray);
}

// The property is read-only: an assignment raises a reference error naming "prototype" and the
// receiver's traits, whatever the value.
void methodClosureSetPrototype(MethodEnv* env, MethodClosure* self, Atom) {
    AvmCore* core = env->core();
    env->toplevel()->throwReferenceErrorName(ErrorId::kReadOnlyWrite, core->internConstantStringLatin1("prototype"),
                                             self->vtable()->traits);
}

// ---- Namespace and QName

Atom namespaceGetPrefix(MethodEnv*, Namespace* self) { return NamespaceClass::get_prefix(self); }

String* namespaceGetURI(MethodEnv*, Namespace* self) { return NamespaceClass::get_uri(self); }

String* qnameGetLocalName(MethodEnv*, QNameObject* self) { return self->get_localName(); }

Atom qnameGetURI(MethodEnv*, QNameObject* self) { return self->getURI(); }

String* qnameToString(MethodEnv*, QNameObject* self) { return self->toText(); }

// ---- Number

String* numberToString(MethodEnv*, NumberClass* cls, double value, uint32_t radix) {
    return cls->_numberToString(value, radix);
}

String* numberConvert(MethodEnv*, NumberClass* cls, double value, uint32_t precision, uint32_t mode) {
    return cls->_convert(value, precision, mode);
}

double numberMinValue(MethodEnv*, NumberClass* cls) { return cls->_minValue(); }

// ---- math

double mathAbs(MethodEnv*, ClassClosure*, double x) { return MathClass::abs(x); }
// The C library functions report no script error for arguments outside their domain: acos(2) and
// asin(2) are NaN.
double mathAcos(MethodEnv*, ClassClosure*, double x) { return std::acos(x); }
double mathAsin(MethodEnv*, ClassClosure*, double x) { return std::asin(x); }
double mathAtan(MethodEnv*, ClassClosure*, double x) { return std::atan(x); }
double mathCeil(MethodEnv*, ClassClosure*, double x) { return MathClass::ceil(x); }
double mathCos(MethodEnv*, ClassClosure*, double x) { return std::cos(x); }
double mathExp(MethodEnv*, ClassClosure*, double x) { return std::exp(x); }
double mathFloor(MethodEnv*, ClassClosure*, double x) { return MathClass::floor(x); }
// log(0) is negative infinity, and a negative argument gives NaN.
double mathLog(MethodEnv*, ClassClosure*, double x) { return std::log(x); }
// std::round is no replacement here: it takes -2.5 to -3, while ECMAScript rounds halves upward,
// to -2.
double mathRound(MethodEnv*, ClassClosure*, double x) { return MathClass::round(x); }
double mathSin(MethodEnv*, ClassClosure*, double x) { return std::sin(x); }
double mathSqrt(MethodEnv*, ClassClosure*, double x) { return std::sqrt(x); }
double mathTan(MethodEnv*, ClassClosure*, double x) { return std::tan(x); }
// y comes first, as in the C library: atan2(1, 0) is half of pi.
double mathAtan2(MethodEnv*, ClassClosure*, double y, double x) { return std::atan2(y, x); }
// std::pow is no replacement here: it answers 1 for pow(1, NaN), where ECMAScript requires NaN.
double mathPow(MethodEnv*, ClassClosure*, double x, double y) { return Math_pow(x, y); }

// The first two values arrive as doubles, while the rest are still atoms that need converting,
// restc of them.
double mathMin(MethodEnv* env, ClassClosure*, double x, double y, int32_t restc, const Atom* restv) {
    return MathClass::min(env->toplevel(), x, y, restc, restv);
}

double mathMax(MethodEnv* env, ClassClosure*, double x, double y, int32_t restc, const Atom* restv) {
    return MathClass::max(env->toplevel(), x, y, restc, restv);
}

// The two-argument forms have no rest list, and they take the core instead of the toplevel.
double mathMin2(MethodEnv* env, ClassClosure*, double x, double y) { return MathClass::min2(env->core(), x, y); }

double mathMax2(MethodEnv* env, ClassClosure*, double x, double y) { return MathClass::max2(env->core(), x, y); }

// Number's random draws from the same generator as Math's, made when first needed.
double mathRandom(MethodEnv* env, ClassClosure*) {
    // The Math class is looked up in the toplevel because the receiver may be another class, which
    // would make casting it to MathClass wrong.
    return static_cast<MathClass*>(env->toplevel()->builtinClass(Toplevel::kMathClass))->random();
}

// ---- String

String* stringFromCharCode(MethodEnv*, StringClass* cls, int32_t restc, const Atom* restv) {
    // The order turns round here: natives receive the count before the pointer, fromCharCode the
    // pointer before the count.
    return cls->fromCharCode(restv, restc);
}

Atom stringMatch(MethodEnv*, StringClass* cls, String* s, Atom pattern) { return cls->_match(s, pattern); }

String* stringReplace(MethodEnv*, StringClass* cls, String* s, Atom pattern, Atom replacement) {
    return cls->_replace(s, pattern, replacement);
}

int32_t stringSearch(MethodEnv*, StringClass* cls, String* s, Atom pattern) { return cls->_search(s, pattern); }

ArrayObject* stringSplit(MethodEnv*, StringClass* cls, String* s, Atom delimiter, uint32_t limit) {
    return cls->_split(s, delimiter, limit);
}

// Tells the String class which methods stand behind two function values. What is passed on is the
// MethodInfo, not the function object, so two closures over one method count as the same.
void stringKeepPrototypeCalls(MethodEnv* env, StringClass* cls, Atom charAt, Atom charCodeAt) {
    Traits* functionType = env->core()->builtinTraits(BUILTIN_function);
    const auto methodOf = [&](Atom f) -> const MethodInfo* {
        // A value that is not an object, or that plain turns down, is passed on as null.
        if (!isObjectAtom(f)) return nullptr;
        FunctionObject* fn = FunctionObject::plain(functionType, static_cast<ScriptObject*>(atomPtr(f)));
        return fn ? fn->callEnv()->method() : nullptr;
    };
    cls->keepPrototypeCalls(methodOf(charAt), methodOf(charCodeAt));
}

int32_t stringGetLength(MethodEnv*, String* self) { return StringMethods::get_length(self); }

// The Int natives take 32-bit positions and call the underscored StringMethods. Their counterparts
// take doubles, which can also carry NaN, infinities and positions beyond the 32-bit range.
int32_t stringIndexOfInt(MethodEnv*, String* self, String* sub, int32_t start) {
    return StringMethods::_indexOf(self, sub, start);
}

int32_t stringIndexOf(MethodEnv*, String* self, String* sub, double start) {
    return StringMethods::indexOf(self, sub, start);
}

int32_t stringLastIndexOfInt(MethodEnv*, String* self, String* sub, int32_t start) {
    return StringMethods::_lastIndexOf(self, sub, start);
}

int32_t stringLastIndexOf(MethodEnv*, String* self, String* sub, double start) {
    return StringMethods::lastIndexOf(self, sub, start);
}

String* stringCharAt(MethodEnv*, String* self, double index) { return String_charAtD(self, index); }

// The double result leaves room for NaN, which ECMAScript gives for an index outside the string.
double stringCharCodeAt(MethodEnv*, String* self, double index) { return String_charCodeAtDD(self, index); }

// The other operand stays an atom, so localeCompare decides how a value that is not a string
// compares.
int32_t stringLocaleCompare(MethodEnv*, String* self, Atom other) { return StringMethods::localeCompare(self, other); }

String* stringSliceInt(MethodEnv*, String* self, int32_t start, int32_t end) {
    return StringMethods::_slice(self, start, end);
}

String* stringSlice(MethodEnv*, String* self, double start, double end) { return StringMethods::slice(self, start, end); }

String* stringSubstringInt(MethodEnv*, String* self, int32_t start, int32_t end) {
    return StringMethods::_substring(self, start, end);
}

// The second number is an end index, whereas substr takes a count: in ECMAScript terms, on
// "abcdef" substring(2, 4) is "cd" and substr(2, 4) is "cdef".
String* stringSubstring(MethodEnv*, String* self, double start, double end) {
    return StringMethods::substring(self, start, end);
}

String* stringSubstrInt(MethodEnv*, String* self, int32_t start, int32_t count) {
    return StringMethods::_substr(self, start, count);
}

String* stringSubstr(MethodEnv*, String* self, double start, double count) {
    return StringMethods::substr(self, start, count);
}

String* stringToLowerCase(MethodEnv*, String* self) { return StringMethods::toLowerCase(self); }

String* stringToUpperCase(MethodEnv*, String* self) { return StringMethods::toUpperCase(self); }

// ---- global functions

String* globalDecodeURI(MethodEnv* env, ScriptObject*, String* uri) {
    return GlobalFunctions::decodeURI(env->toplevel(), uri);
}

String* globalDecodeURIComponent(MethodEnv* env, ScriptObject*, String* uri) {
    return GlobalFunctions::decodeURIComponent(env->toplevel(), uri);
}

String* globalEncodeURI(MethodEnv* env, ScriptObject*, String* uri) {
    return GlobalFunctions::encodeURI(env->toplevel(), uri);
}

String* globalEncodeURIComponent(MethodEnv* env, ScriptObject*, String* uri) {
    return GlobalFunctions::encodeURIComponent(env->toplevel(), uri);
}

String* globalEscape(MethodEnv* env, ScriptObject*, String* s) { return GlobalFunctions::escape(env->toplevel(), s); }

String* globalUnescape(MethodEnv* env, ScriptObject*, String* s) {
    return GlobalFunctions::unescape(env->toplevel(), s);
}

// This and the next three natives pass no toplevel, so the outcome, including a failed parse, has
// to be expressed in the return value.
bool globalIsNaN(MethodEnv*, ScriptObject*, double n) { return GlobalFunctions::isNaN(n); }

bool globalIsFinite(MethodEnv*, ScriptObject*, double n) { return GlobalFunctions::isFinite(n); }

// A double can hold both NaN and integers too large for 32 bits.
double globalParseInt(MethodEnv*, ScriptObject*, String* s, int32_t radix) { return GlobalFunctions::parseInt(s, radix); }

double globalParseFloat(MethodEnv*, ScriptObject*, String* s) { return GlobalFunctions::parseFloat(s); }

// The value stays an atom so that isXMLName sees its original type, before any conversion to a
// string.
bool globalIsXMLName(MethodEnv* env, ScriptObject*, Atom value) {
    return GlobalFunctions::isXMLName(env->toplevel(), value);
}

// The caller supplies the error id and a single string for its message.
void globalThrowTypeError(MethodEnv* env, ScriptObject*, int32_t id, String* arg) {
    env->toplevel()->throwTypeError1(id, arg);
}

}  // namespace natives
}  // namespace corvex
