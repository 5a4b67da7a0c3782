/*
 * Turns property operations on a proxy into calls of its hook methods. Each override converts its
 * name or index to an atom, and forward finds the hook's slot in ProxyClass and enters the method
 * at that slot of the object's own vtable. Names arriving as multinames become QName objects, and
 * indexes become strings. The static natives at the end are the default hook bodies, which throw,
 * plus the attribute test.
 */
#include "vm/builtins/ProxyObject.h"

#include <alloca.h>

#include <cstring>
#include <new>

#include "vm/builtins/QNameClass.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/VTable.h"

namespace corvex {

namespace {

// Argument lists up to this size are built on the stack.
constexpr size_t kStackArgumentBytes = 4000;

// "true unless the result is exactly false".
bool notFalse(Atom a) { return a != falseAtom; }

}  // namespace

ProxyObject* ProxyObject::create(VTable* ivtable, ScriptObject* delegate) {
    return ::new (ClassClosure::allocInstance(ivtable, sizeof(ProxyObject))) ProxyObject(ivtable, delegate);
}

// ---- forwarding

Atom ProxyObject::forward(ProxyClass::Hook h, int32_t argc, Atom* argv) const {
    // The slot number comes from the Proxy class but is applied to this object's vtable, so an
    // override in a script subclass is the method that runs. argv[0] is overwritten here, so
    // callers leave it unset; argc counts the arguments after it.
    Toplevel* t = toplevel();
    // A builtin class of another type yields null here and is treated like a missing hook, ending
    // in the same error.
    auto* cls = dynamic_cast<ProxyClass*>(t->builtinClass(ProxyClass::kClassNumber));
    const uint32_t slot = cls ? cls->hookSlot(h) : ProxyClass::kNoSlot;
    if (slot == ProxyClass::kNoSlot) t->throwIllegalOperationError(ProxyClass::notImplementedError(h));
    argv[0] = toAtom();
    return vtable()->methods()[slot]->coerceEnter(argc, argv);
}

Atom ProxyObject::forward1(ProxyClass::Hook h, Atom a) const {
    // The 0 only reserves the receiver slot that forward fills.
    Atom argv[2] = {0, a};
    return forward(h, 1, argv);
}

Atom ProxyObject::forward2(ProxyClass::Hook h, Atom a, Atom b) const {
    Atom argv[3] = {0, a, b};
    return forward(h, 2, argv);
}

// Makes a new object on each call, so a hook can tell namespace and attribute flag from the QName
// it receives.
Atom ProxyObject::qnameOf(const Multiname* name) const {
    auto* cls = static_cast<QNameClass*>(toplevel()->builtinClass(Toplevel::kQNameClass));
    return QNameObject::create(cls, *name)->toAtom();
}

// Index 7 reaches the hook as the string "7", not as a number.
Atom ProxyObject::indexName(uint32_t i) const { return core()->internUint32(i)->toAtom(); }

// ---- by atom

Atom ProxyObject::getAtomProperty(Atom name) const { return forward1(ProxyClass::kGetProperty, name); }

void ProxyObject::setAtomProperty(Atom name, Atom value) { forward2(ProxyClass::kSetProperty, name, value); }

// A hook that returns undefined, null or 0 therefore still reports success; just the false atom
// means the property was not deleted.
bool ProxyObject::deleteAtomProperty(Atom name) { return notFalse(forward1(ProxyClass::kDeleteProperty, name)); }

// The same test applies here: a hasProperty hook without a return value answers that the property
// exists.
bool ProxyObject::hasAtomProperty(Atom name) const { return notFalse(forward1(ProxyClass::kHasProperty, name)); }

// ---- by multiname: the name as a new QName

Atom ProxyObject::getMultinameProperty(const Multiname* name) const {
    return forward1(ProxyClass::kGetProperty, qnameOf(name));
}

void ProxyObject::setMultinameProperty(const Multiname* name, Atom value) {
    forward2(ProxyClass::kSetProperty, qnameOf(name), value);
}

bool ProxyObject::deleteMultinameProperty(const Multiname* name) {
    return notFalse(forward1(ProxyClass::kDeleteProperty, qnameOf(name)));
}

bool ProxyObject::hasMultinameProperty(const Multiname* name) const {
    return notFalse(forward1(ProxyClass::kHasProperty, qnameOf(name)));
}

// ---- by index: the index's decimal text

Atom ProxyObject::getUintProperty(uint32_t i) const { return forward1(ProxyClass::kGetProperty, indexName(i)); }

void ProxyObject::setUintProperty(uint32_t i, Atom value) { forward2(ProxyClass::kSetProperty, indexName(i), value); }

bool ProxyObject::delUintProperty(uint32_t i) { return notFalse(forward1(ProxyClass::kDeleteProperty, indexName(i))); }

bool ProxyObject::hasUintProperty(uint32_t i) const {
    return notFalse(forward1(ProxyClass::kHasProperty, indexName(i)));
}

// ---- calls, descendants, enumeration

Atom ProxyObject::callProperty(const Multiname* name, int32_t argc, Atom* argv) {
    // The hook gets the called name as its first argument, followed by the caller's own arguments.
    const Atom qname = qnameOf(name);
    // The receiver slot, the QName, then the call's arguments.
    const size_t count = size_t(argc < 0 ? 0 : argc) + 2;
    // With 8-byte atoms the stack limit is 500 entries: a call with 498 arguments still fits, and
    // one with 499 goes to the heap.
    const size_t bytes = count * sizeof(Atom);
    GC* g = gc();
    Atom* heap = nullptr;
    Atom* args;
    if (bytes <= kStackArgumentBytes) {
        args = static_cast<Atom*>(alloca(bytes));
    } else {
        // Scanned as it stands while the hook runs; given back once it returns.
        heap = static_cast<Atom*>(g->alloc(bytes, GCAllocFlags::Zero | GCAllocFlags::ContainsPointers));
        args = heap;
    }
    // args[0] stays unset until forward writes the receiver into it.
    args[1] = qname;
    // Copying starts at argv + 1 because argv[0] is the receiver slot of the original call, which
    // forward replaces with this object. With no arguments nothing is copied and argv is not read.
    if (count > 2) std::memcpy(args + 2, argv + 1, (count - 2) * sizeof(Atom));
    // The receiver does not count as an argument but the QName does: for argc 3, count is 5 and
    // the hook is entered with 4.
    const Atom result = forward(ProxyClass::kCallProperty, int32_t(count - 1), args);
    if (heap) g->free(heap);
    return result;
}

Atom ProxyObject::getDescendants(const Multiname* name) const {
    return forward1(ProxyClass::kGetDescendants, qnameOf(name));
}

int32_t ProxyObject::nextNameIndex(int32_t index) {
    // The hook may return any value; it is converted to an integer because the enumeration
    // protocol works with int32_t indexes.
    return AvmCore::integer(forward1(ProxyClass::kNextNameIndex, core()->intToAtom(index)));
}

// The index is handed over as a number atom, unlike the property indexes above, which go as text.
Atom ProxyObject::nextName(int32_t index) { return forward1(ProxyClass::kNextName, core()->intToAtom(index)); }

Atom ProxyObject::nextValue(int32_t index) { return forward1(ProxyClass::kNextValue, core()->intToAtom(index)); }

// ---- natives

namespace {
// Being noreturn, it lets the natives below that have a return type end without a return
// statement.
[[noreturn]] void notImplemented(MethodEnv* env, ProxyClass::Hook h) {
    env->toplevel()->throwIllegalOperationError(ProxyClass::notImplementedError(h));
}
}  // namespace

// The default bodies ignore their arguments and raise the same error id that forward raises when
// the slot is missing, so both cases look alike to a script.
Atom ProxyObject::defaultGetProperty(MethodEnv* env, ProxyObject*, Atom) { notImplemented(env, ProxyClass::kGetProperty); }
void ProxyObject::defaultSetProperty(MethodEnv* env, ProxyObject*, Atom, Atom) {
    notImplemented(env, ProxyClass::kSetProperty);
}
// The rest arguments are dropped unread, as the call fails whatever they are.
Atom ProxyObject::defaultCallProperty(MethodEnv* env, ProxyObject*, Atom, int32_t, const Atom*) {
    notImplemented(env, ProxyClass::kCallProperty);
}
Atom ProxyObject::defaultHasProperty(MethodEnv* env, ProxyObject*, Atom) { notImplemented(env, ProxyClass::kHasProperty); }
Atom ProxyObject::defaultDeleteProperty(MethodEnv* env, ProxyObject*, Atom) {
    notImplemented(env, ProxyClass::kDeleteProperty);
}
Atom ProxyObject::defaultGetDescendants(MethodEnv* env, ProxyObject*, Atom) {
    notImplemented(env, ProxyClass::kGetDescendants);
}
int32_t ProxyObject::defaultNextNameIndex(MethodEnv* env, ProxyObject*, int32_t) {
    notImplemented(env, ProxyClass::kNextNameIndex);
}
Atom ProxyObject::defaultNextName(MethodEnv* env, ProxyObject*, int32_t) { notImplemented(env, ProxyClass::kNextName); }
Atom ProxyObject::defaultNextValue(MethodEnv* env, ProxyObject*, int32_t) { notImplemented(env, ProxyClass::kNextValue); }

// A value that is not a QName, such as a plain string, gives false rather than an error.
bool ProxyObject::isAttribute(MethodEnv*, ProxyObject*, Atom name) {
    QNameObject* q = QNameObject::fromAtom(name);
    return q && q->isAttr();
}

}  // namespace corvex
