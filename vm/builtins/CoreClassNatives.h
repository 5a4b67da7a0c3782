// The native methods that the builtin block binds for its core classes (Object, Class,
// Function, MethodClosure, Namespace, QName, Number, String, Math) and for the global
// functions of its script. Each has the form the block's glue calls, the method
// environment and the receiver first, and forwards to the class's own operation.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class ClassClosure;
class ErrorClass;
class ErrorObject;
class FunctionObject;
class MethodClosure;
class MethodEnv;
class Namespace;
class NumberClass;
class ObjectClass;
class QNameObject;
class ScriptObject;
class String;
class StringClass;
class ArrayObject;

namespace natives {

// ---- Object (statics, the receiver passed first) and Class
bool objectHasOwnProperty(MethodEnv* env, ObjectClass* cls, Atom obj, String* name);
bool objectPropertyIsEnumerable(MethodEnv* env, ObjectClass* cls, Atom obj, String* name);
void objectSetPropertyIsEnumerable(MethodEnv* env, ObjectClass* cls, Atom obj, String* name, bool enumerable);
bool objectIsPrototypeOf(MethodEnv* env, ObjectClass* cls, Atom self, Atom value);
String* objectToString(MethodEnv* env, ObjectClass* cls, Atom obj);
// Makes every dynamic property of obj not enumerable (the prototype functions).
void objectDontEnum(MethodEnv* env, ObjectClass* cls, Atom obj);
Atom classGetPrototype(MethodEnv* env, ClassClosure* self);

// ---- Function and MethodClosure
Atom functionGetPrototype(MethodEnv* env, FunctionObject* self);
void functionSetPrototype(MethodEnv* env, FunctionObject* self, Atom value);
int32_t functionGetLength(MethodEnv* env, FunctionObject* self);
Atom functionCall(MethodEnv* env, FunctionObject* self, Atom thisArg, int32_t restc, const Atom* restv);
Atom functionApply(MethodEnv* env, FunctionObject* self, Atom thisArg, Atom argArray);
// A closure's prototype cannot be written: ReferenceError 1074.
void methodClosureSetPrototype(MethodEnv* env, MethodClosure* self, Atom value);

// ---- Namespace and QName
Atom namespaceGetPrefix(MethodEnv* env, Namespace* self);
String* namespaceGetURI(MethodEnv* env, Namespace* self);
String* qnameGetLocalName(MethodEnv* env, QNameObject* self);
Atom qnameGetURI(MethodEnv* env, QNameObject* self);
String* qnameToString(MethodEnv* env, QNameObject* self);

// ---- Number's formatting
String* numberToString(MethodEnv* env, NumberClass* cls, double value, uint32_t radix);
String* numberConvert(MethodEnv* env, NumberClass* cls, double value, uint32_t precision, uint32_t mode);
double numberMinValue(MethodEnv* env, NumberClass* cls);

// ---- the math functions of Math and of Number's statics
double mathAbs(MethodEnv* env, ClassClosure* cls, double x);
double mathAcos(MethodEnv* env, ClassClosure* cls, double x);
double mathAsin(MethodEnv* env, ClassClosure* cls, double x);
double mathAtan(MethodEnv* env, ClassClosure* cls, double x);
double mathCeil(MethodEnv* env, ClassClosure* cls, double x);
double mathCos(MethodEnv* env, ClassClosure* cls, double x);
double mathExp(MethodEnv* env, ClassClosure* cls, double x);
double mathFloor(MethodEnv* env, ClassClosure* cls, double x);
double mathLog(MethodEnv* env, ClassClosure* cls, double x);
double mathRound(MethodEnv* env, ClassClosure* cls, double x);
double mathSin(MethodEnv* env, ClassClosure* cls, double x);
double mathSqrt(MethodEnv* env, ClassClosure* cls, double x);
double mathTan(MethodEnv* env, ClassClosure* cls, double x);
double mathAtan2(MethodEnv* env, ClassClosure* cls, double y, double x);
double mathPow(MethodEnv* env, ClassClosure* cls, double x, double y);
double mathMin(MethodEnv* env, ClassClosure* cls, double x, double y, int32_t restc, const Atom* restv);
double mathMax(MethodEnv* env, ClassClosure* cls, double x, double y, int32_t restc, const Atom* restv);
double mathMin2(MethodEnv* env, ClassClosure* cls, double x, double y);
double mathMax2(MethodEnv* env, ClassClosure* cls, double x, double y);
double mathRandom(MethodEnv* env, ClassClosure* cls);

// ---- String: statics take the subject first, instance natives the receiver string
String* stringFromCharCode(MethodEnv* env, StringClass* cls, int32_t restc, const Atom* restv);
Atom stringMatch(MethodEnv* env, StringClass* cls, String* s, Atom pattern);
String* stringReplace(MethodEnv* env, StringClass* cls, String* s, Atom pattern, Atom replacement);
int32_t stringSearch(MethodEnv* env, StringClass* cls, String* s, Atom pattern);
ArrayObject* stringSplit(MethodEnv* env, StringClass* cls, String* s, Atom delimiter, uint32_t limit);
void stringKeepPrototypeCalls(MethodEnv* env, StringClass* cls, Atom charAt, Atom charCodeAt);
int32_t stringGetLength(MethodEnv* env, String* self);
int32_t stringIndexOfInt(MethodEnv* env, String* self, String* sub, int32_t start);
int32_t stringIndexOf(MethodEnv* env, String* self, String* sub, double start);
int32_t stringLastIndexOfInt(MethodEnv* env, String* self, String* sub, int32_t start);
int32_t stringLastIndexOf(MethodEnv* env, String* self, String* sub, double start);
String* stringCharAt(MethodEnv* env, String* self, double index);
double stringCharCodeAt(MethodEnv* env, String* self, double index);
int32_t stringLocaleCompare(MethodEnv* env, String* self, Atom other);
String* stringSliceInt(MethodEnv* env, String* self, int32_t start, int32_t end);
String* stringSlice(MethodEnv* env, String* self, double start, double end);
String* stringSubstringInt(MethodEnv* env, String* self, int32_t start, int32_t end);
String* stringSubstring(MethodEnv* env, String* self, double start, double end);
String* stringSubstrInt(MethodEnv* env, String* self, int32_t start, int32_t count);
String* stringSubstr(MethodEnv* env, String* self, double start, double count);
String* stringToLowerCase(MethodEnv* env, String* self);
String* stringToUpperCase(MethodEnv* env, String* self);

// ---- Error
// Null unless stack traces are on.
String* errorGetStackTrace(MethodEnv* env, ErrorObject* self);
String* errorGetErrorMessage(MethodEnv* env, ErrorClass* self, int32_t index);
// The message of index with each %n (1 to 9) replaced by String(args[n - 1]); a placeholder
// without its argument is dropped, as the core's own messages do.
String* errorFormatMessage(MethodEnv* env, ErrorClass* self, int32_t index, ArrayObject* args);

// ---- the global functions (receiver: the builtin script's global object)
String* globalDecodeURI(MethodEnv* env, ScriptObject* global, String* uri);
String* globalDecodeURIComponent(MethodEnv* env, ScriptObject* global, String* uri);
String* globalEncodeURI(MethodEnv* env, ScriptObject* global, String* uri);
String* globalEncodeURIComponent(MethodEnv* env, ScriptObject* global, String* uri);
String* globalEscape(MethodEnv* env, ScriptObject* global, String* s);
String* globalUnescape(MethodEnv* env, ScriptObject* global, String* s);
bool globalIsNaN(MethodEnv* env, ScriptObject* global, double n);
bool globalIsFinite(MethodEnv* env, ScriptObject* global, double n);
double globalParseInt(MethodEnv* env, ScriptObject* global, String* s, int32_t radix);
double globalParseFloat(MethodEnv* env, ScriptObject* global, String* s);
bool globalIsXMLName(MethodEnv* env, ScriptObject* global, Atom value);
// The block's own prototype functions throw TypeError id naming the method this way
// (1004: invoked on an incompatible object).
void globalThrowTypeError(MethodEnv* env, ScriptObject* global, int32_t id, String* arg);

}  // namespace natives
}  // namespace corvex
