// The routines behind compiled code's helper calls. Each does what the interpreter does
// for the same instruction, so that compiled and interpreted runs cannot be told apart.
#include "vm/jit/codegen/JitHelpers.h"

#include <cmath>
#include <new>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/FunctionObject.h"
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/ExceptionHandlerTable.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/MethodFrame.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/Sampler.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/jit/codegen/BindingCache.h"
#include "vm/jit/codegen/LirCodegen.h"
#include "vm/jit/codegen/PassOn.h"
#include "vm/jit/codegen/RoutineCall.h"

namespace corvex::jit {
namespace {

// Does the work that compiled code leaves to calls: arithmetic on atoms, property access, calls,
// allocation, exceptions and the upkeep of the method record chain. Compiled code reaches the
// routines through the descriptors of helpers(), which pair an address with argument codes, so a
// signature and its table entry must change together. Many routines just fetch the toplevel or a
// vtable and pass on to the runtime; others try a quick path on the atoms' tags first and fall
// back to the general operation. The record routines share core->currentMethodFrame, whose head
// must be the right method whenever an interrupt, a sample or an error looks at it.
bool bothInts(Atom a, Atom b) { return atomKind(a) == kIntptrType && atomKind(b) == kIntptrType; }
bool bothDoubles(Atom a, Atom b) { return atomKind(a) == kDoubleType && atomKind(b) == kDoubleType; }
// For number atoms alone: whatever is not an integer atom is read as a boxed double.
double numberOf(Atom a) { return atomKind(a) == kIntptrType ? double(atomGetIntptr(a)) : atomGetDouble(a); }

// An object answers with its own vtable; for other atoms toVTable needs the toplevel to find one.
VTable* vtableOf(Toplevel* toplevel, Atom a) {
    return isObjectAtom(a) ? static_cast<ScriptObject*>(atomPtr(a))->vtable() : toVTable(toplevel, a);
}

// Stops null and undefined, nothing else: the cast relies on the atom being an object by then.
ScriptObject* checkedObjectOf(MethodEnv* env, Atom a) {
    if (isNullOrUndefined(a)) env->nullcheckfail(a);
    return static_cast<ScriptObject*>(atomPtr(a));
}

// The name of an indexed access made complete with its run-time part.
void completeName(AvmCore* core, const Multiname* m, Atom index, Multiname& out) {
    // Works on a copy, because m is shared by every run of the instruction and must keep its
    // run-time flag.
    out.setMultiname(*m);
    // A QName used as an index brings its own namespace along, so it sets more than the name.
    if (QNameObject* q = QNameObject::fromAtom(index)) {
        q->copyTo(out);
    } else {
        out.name = core->intern(index);
        // With the name filled in the flag has to go, or the lookup would still take the name as
        // missing.
        out.flags &= ~Multiname::RTNAME;
    }
}

// Accepts 0 to 4294967295 on an object; -1, 4294967296 and boxed doubles are refused. *i is
// written just on success, so callers must not read it otherwise. Success also means that obj can
// be cast to ScriptObject without a further test.
bool indexOf(Atom obj, Atom index, uint32_t* i) {
    if (atomKind(index) != kIntptrType || atomGetIntptr(index) < 0 || atomGetIntptr(index) > int64_t(0xFFFFFFFFu))
        return false;
    if (!isObjectAtom(obj)) return false;
    *i = uint32_t(atomGetIntptr(index));
    return true;
}

}  // namespace

Atom doubleToAtom(AvmCore* core, double d) noexcept { return core->doubleToAtom(d); }
// Answers the same as doubleToAtom; doubleBoxer picks one of the two by a configuration bit.
Atom doubleToAtom_sse2(AvmCore* core, double d) noexcept { return core->doubleToAtom(d); }
int32_t integerOfDouble(double d) noexcept { return AvmCore::integer_d(d); }
double numberOfAtom(Atom a) noexcept { return AvmCore::number(a); }
int32_t integerOfAtom(Atom a) noexcept { return AvmCore::integer(a); }
// Exactly 0 or 1 in a full int32_t, so compiled code can compare or widen the result directly.
int32_t booleanOfAtom(Atom a) noexcept { return AvmCore::boolean(a) ? 1 : 0; }

Atom coerceAtom(MethodEnv* env, Atom a, Traits* t) noexcept {
    return coerceArgument(env->core(), a, t, env->toplevel());
}

double unboxNumber(Atom a) noexcept { return AvmCore::number_d(a); }
// For number atoms alone. An integer atom can hold more than 32 bits and is cut to the low ones:
// 4294967295 gives -1 and 4294967301 gives 5. The detour through unsigned types makes that a plain
// truncation.
int32_t unboxInteger(Atom a) noexcept {
    return atomIsIntptr(a) ? int32_t(uint32_t(uint64_t(atomGetIntptr(a)))) : AvmCore::integer_d(atomGetDouble(a));
}

double modulo(double x, double y) noexcept { return AvmCore::modulo(x, y); }

Atom addAtoms(AvmCore* core, Atom a, Atom b) noexcept {
    if (bothInts(a, b)) {
        // An atom spends its low bits on the tag, so both values are well short of 64 bits and the
        // sum cannot overflow.
        const int64_t s = atomGetIntptr(a) + atomGetIntptr(b);
        // A sum too large for an integer atom leaves the whole if chain and is made by op_add.
        if (atomIsValidIntptrValue(s)) return atomFromIntptr(s);
    } else if (atomIsNumber(a) && atomIsNumber(b)) {
        // Reached with at least one double, since two integers took the first branch; numberOf
        // widens the other operand.
        return core->doubleToAtom(numberOf(a) + numberOf(b));
    }
    return op_add(core, a, b);
}

// Null equals just null, and the test comes before the pointers are used. Both atoms must be
// strings or null, as the tags are not looked at.
int32_t stringEquals(Atom a, Atom b) noexcept {
    if (isNull(a) || isNull(b)) return isNull(a) && isNull(b);
    return static_cast<const String*>(atomPtr(a))->equals(static_cast<const String*>(atomPtr(b)));
}

// Two integers or two doubles are compared in place; mixed and other operands go to the runtime's
// comparison, which may convert them.
int32_t compareAtoms(AvmCore* core, int32_t kind, Atom a, Atom b) noexcept {
    const bool ints = bothInts(a, b), doubles = bothDoubles(a, b);
    // The operands are unpacked just when both have the matching tag, since reading another atom
    // as a double would follow a wrong pointer. The zeros otherwise are not used.
    const int64_t x = ints ? atomGetIntptr(a) : 0, y = ints ? atomGetIntptr(b) : 0;
    const double dx = doubles ? atomGetDouble(a) : 0, dy = doubles ? atomGetDouble(b) : 0;
    switch (kind) {
        case kLess:
            if (ints) return x < y;
            if (doubles) return dx < dy;
            return AvmCore::compare(a, b) == trueAtom;
        case kLessEquals:
            if (ints) return x <= y;
            if (doubles) return dx <= dy;
            // a <= b is asked as "b < a is false". Comparing with NaN answers neither trueAtom nor
            // falseAtom, so testing for falseAtom, rather than for not true, keeps the result
            // false there. With 3 and 5, compare(5, 3) is falseAtom and the answer is true.
            return AvmCore::compare(b, a) == falseAtom;
        case kGreater:
            if (ints) return x > y;
            if (doubles) return dx > dy;
            return AvmCore::compare(b, a) == trueAtom;
        case kGreaterEquals:
            if (ints) return x >= y;
            if (doubles) return dx >= dy;
            // The same turn as for kLessEquals: a >= b holds when a < b is definitely false.
            return AvmCore::compare(a, b) == falseAtom;
        case kEquals:
            // With equal tags the whole atoms can be compared.
            if (ints) return a == b;
            // Compared by value, not by atom: two boxes may hold the same number, NaN differs from
            // itself, and 0 equals -0.
            if (doubles) return dx == dy;
            return core->equals(a, b) == trueAtom;
        // Strict equality takes whatever kind is not named above, so a new kind needs its own case
        // before this one.
        default:
            if (ints) return a == b;
            if (doubles) return dx == dy;
            return AvmCore::stricteq(a, b) == trueAtom;
    }
}

void stackLimitReached(MethodEnv* env) noexcept {
    // The interpreter makes this check before it links the method's record: the error, and
    // an interrupt served here, must see the caller innermost. The record, the chain's head,
    // goes back when the service returns; a throw leaves it to the catching frame.
    AvmCore* core = env->core();
    // Takes the chain's head for the record of the method being entered, so that record must be
    // linked before the call.
    MethodFrame* entered = core->currentMethodFrame;
    core->currentMethodFrame = entered->next();
    core->handleInterrupt(env->toplevel());
    core->currentMethodFrame = entered;
}

// Links the method's record at the first point that needs it. The order is fixed: sample, fill the
// record, take over the caller's mark, serve a pending interrupt, link, and test the stack last.
void linkRecordLate(MethodEnv* env, MethodFrame* record) noexcept {
    // Linked, it is the chain's head while its method's code runs.
    AvmCore* core = env->core();
    // Makes repeated calls harmless: paths that meet may each ask for the link, and the later ones
    // find it done.
    if (core->currentMethodFrame == record) return;
    // Taken before the link, so the sample still shows the caller as innermost.
    if (core->sampleCheck()) core->takeSample();
    MethodFrame* caller = core->currentMethodFrame;
    *record = MethodFrame();
    // Filled but not linked yet: an interrupt is served with the caller innermost.
    MethodFrame* head = caller;
    // The record gets a local copy of the head, so the core's own chain stays as it was until the
    // store below.
    record->enterLinked(head, env);
    // The caller's mark is good for one callee: the record takes it over and the caller is
    // cleared, so the next callee does not find it again.
    if (!(env->method()->flags & MethodInfo::NON_INTERRUPTIBLE) && caller && caller->passedOnTo(env)) {
        record->setPassOn(MethodFrame::kPassesOn);
        caller->passOnToNone();
        // Served while the caller is still the chain's head; once the record is linked, the
        // interrupted method would appear to be this one.
        if (core->interruptReason() != 0) interrupt(env);
    }
    core->currentMethodFrame = record;
    // Below the frame's floor, so that a check that passes here passes there.
    volatile char here = 0;
    // Has to follow the link, because stackLimitReached unlinks the head and would otherwise take
    // out the caller.
    if (reinterpret_cast<uintptr_t>(&here) < core->stackLimit()) stackLimitReached(env);
}

// The cell is cleared just when the record is about to be linked. On a later call it may already
// hold a value, which the early return preserves.
void linkRecordLateWithCell(MethodEnv* env, MethodFrame* record, Atom* cell) noexcept {
    if (env->core()->currentMethodFrame == record) return;
    *cell = 0;
    linkRecordLate(env, record);
}

void takeSample(AvmCore* core) noexcept { core->takeSample(); }

// Tolerates a core that has no sampler.
void sampleCheck(AvmCore* core) noexcept {
    if (core->sampler) core->sampler->sampleCheck();
}

// In a method marked non-interruptible a safepoint request is still served; other reasons are
// passed over here. With no reason set the call does nothing, so it may be made on suspicion.
void interrupt(MethodEnv* env) noexcept {
    AvmCore* core = env->core();
    const bool interruptible = !(env->method()->flags & MethodInfo::NON_INTERRUPTIBLE);
    const int32_t reason = core->interruptReason();
    if (reason != 0 && (interruptible || reason == AvmCore::kSafepointInterrupt))
        core->handleInterruptInScript(env->toplevel(), interruptible);
}

// Compiled code can call this for either cause: the sample and the interrupt are both tested again
// here.
void sampleOrInterrupt(MethodEnv* env) noexcept {
    AvmCore* core = env->core();
    if (core->sampleCheck()) core->takeSample();
    interrupt(env);
}

Atom findProperty(MethodEnv* env, Atom* scopes, int32_t depth, const Multiname* name, int32_t strict,
                  Atom* withBase) noexcept {
    // env->scope() holds the scopes the method was created in, while scopes and depth give those
    // it has pushed itself.
    return env->findproperty(env->scope(), scopes, depth, name, strict != 0, withBase);
}

Atom getProperty(MethodEnv* env, Atom obj, const Multiname* name) noexcept {
    Toplevel* toplevel = env->toplevel();
    return toplevel->getproperty(obj, name, vtableOf(toplevel, obj));
}

void setProperty(MethodEnv* env, Atom obj, const Multiname* name, Atom value) noexcept {
    Toplevel* toplevel = env->toplevel();
    toplevel->setproperty(obj, name, value, vtableOf(toplevel, obj));
}

void initProperty(MethodEnv* env, Atom obj, const Multiname* name, Atom value) noexcept {
    env->initproperty(obj, name, value, vtableOf(env->toplevel(), obj));
}

// Tries three readings of the index in turn: an array index, a dictionary key, then a name. With
// an object, 7 goes to getUintProperty(7), while -1 ends as the name \"-1\" unless the object is a
// dictionary that takes it as a key.
Atom getIndexed(MethodEnv* env, Atom obj, const Multiname* name, Atom index) noexcept {
    uint32_t i;
    if (indexOf(obj, index, &i)) return static_cast<ScriptObject*>(atomPtr(obj))->getUintProperty(i);
    // A dictionary keeps its key as the atom it is; this test must precede completeName, which
    // would turn the key into a string.
    if (ScriptObject::isDictionaryLookup(index, obj))
        return static_cast<ScriptObject*>(atomPtr(obj))->getAtomProperty(index);
    // The completed name lives on this stack frame and serves just the one lookup.
    Multiname complete;
    completeName(env->core(), name, index, complete);
    Toplevel* toplevel = env->toplevel();
    return toplevel->getproperty(obj, &complete, vtableOf(toplevel, obj));
}

// Takes the same three steps in the same order as getIndexed. They have to agree, or a value
// stored under an index would not be found by reading it.
void setIndexed(MethodEnv* env, Atom obj, const Multiname* name, Atom index, Atom value) noexcept {
    uint32_t i;
    if (indexOf(obj, index, &i)) return static_cast<ScriptObject*>(atomPtr(obj))->setUintProperty(i, value);
    if (ScriptObject::isDictionaryLookup(index, obj))
        return static_cast<ScriptObject*>(atomPtr(obj))->setAtomProperty(index, value);
    Multiname complete;
    completeName(env->core(), name, index, complete);
    Toplevel* toplevel = env->toplevel();
    toplevel->setproperty(obj, &complete, value, vtableOf(toplevel, obj));
}

// A negative int is no array index, so it goes back to an atom and is looked up through
// getIndexed.
Atom getElementInt(MethodEnv* env, Atom obj, const Multiname* name, int32_t index) noexcept {
    if (index >= 0 && isObjectAtom(obj)) return static_cast<ScriptObject*>(atomPtr(obj))->getUintProperty(uint32_t(index));
    return getIndexed(env, obj, name, env->core()->intToAtom(index));
}

// Needs no sign test: 3000000000 is a good index here, where the same bits as an int would be
// negative. The general path remains for values that are not objects.
Atom getElementUint(MethodEnv* env, Atom obj, const Multiname* name, uint32_t index) noexcept {
    if (isObjectAtom(obj)) return static_cast<ScriptObject*>(atomPtr(obj))->getUintProperty(index);
    return getIndexed(env, obj, name, env->core()->uintToAtom(index));
}

// The counterpart of getElementInt, with the same split between index and name.
void setElementInt(MethodEnv* env, Atom obj, const Multiname* name, int32_t index, Atom value) noexcept {
    if (index >= 0 && isObjectAtom(obj))
        return static_cast<ScriptObject*>(atomPtr(obj))->setUintProperty(uint32_t(index), value);
    setIndexed(env, obj, name, env->core()->intToAtom(index), value);
}

// The counterpart of getElementUint; the upper half of the range is stored by index as well.
void setElementUint(MethodEnv* env, Atom obj, const Multiname* name, uint32_t index, Atom value) noexcept {
    if (isObjectAtom(obj)) return static_cast<ScriptObject*>(atomPtr(obj))->setUintProperty(index, value);
    setIndexed(env, obj, name, env->core()->uintToAtom(index), value);
}

namespace {

Atom callPropertyBound(Toplevel* toplevel, VTable* vt, Binding b, const Multiname* name, int32_t argc, Atom* argv,
                       int32_t lex) {
    // Kept apart because argv[0] may be overwritten below, while the property must still be read
    // from the original object.
    const Atom receiver = argv[0];
    AvmCore* core = toplevel->core();
    // A method gets its receiver, also from callproplex.
    if (bindingKind(b) == BKIND_METHOD) {
        // b must come from vt's own traits, since its id indexes this method table directly.
        MethodEnv* callee = vt->methods()[bindingId(b)];
        return callPassingOn(core, callee, [&] { return callee->coerceEnter(argc, argv); });
    }
    // For the lexical form of the call, a function that is not a method gets null as its receiver.
    if (lex) argv[0] = nullObjectAtom;
    // A function held in a slot is called as script calls it.
    const MethodEnv* held = nullptr;
    // The slot is read in advance just to learn which method will run, for callPassingOn.
    // Accessors, unbound names and receivers that are not objects leave held null, and
    // callPropertyByBinding makes the call in either case.
    if ((bindingKind(b) == BKIND_VAR || bindingKind(b) == BKIND_CONST) && isObjectAtom(receiver))
        if (ScriptObject* f = static_cast<ScriptObject*>(atomPtr(receiver))->getSlotObject(bindingId(b)))
            held = functionCallee(core, f->toAtom());
    return callPassingOn(core, held,
                         [&] { return callPropertyByBinding(toplevel, receiver, name, argc, argv, vt, b); });
}

}  // namespace

// Binds a name that comes from the constant pool, through the lookup made for such names;
// callRuntimeNamed does the same for a name completed at run time.
Atom callProperty(MethodEnv* env, const Multiname* name, int32_t argc, Atom* argv, int32_t lex) noexcept {
    Toplevel* toplevel = env->toplevel();
    VTable* vt = vtableOf(toplevel, argv[0]);
    return callPropertyBound(toplevel, vt, getPoolNameBinding(toplevel, vt->traits, name).binding, name, argc, argv,
                             lex);
}

Atom callSlotFunction(MethodEnv* env, Atom f, int32_t argc, Atom* argv) noexcept {
    // Must come first: the call below casts f to an object without a further test.
    if (!isObjectAtom(f)) env->toplevel()->throwNotAFunction();
    AvmCore* core = env->core();
    return callPassingOn(core, functionCallee(core, f),
                         [&] { return static_cast<ScriptObject*>(atomPtr(f))->call(argc, argv); });
}

// Takes the general getBinding, because a name built by runtimeName is a temporary and not an
// entry of the pool.
Atom callRuntimeNamed(MethodEnv* env, const Multiname* name, int32_t argc, Atom* argv, int32_t lex) noexcept {
    Toplevel* toplevel = env->toplevel();
    VTable* vt = vtableOf(toplevel, argv[0]);
    return callPropertyBound(toplevel, vt, getBinding(toplevel, vt->traits, name), name, argc, argv, lex);
}

// No lookup by name: dispId has to be a valid index in the method table of the receiver's vtable.
Atom callMethod(MethodEnv* env, int32_t dispId, int32_t argc, Atom* argv) noexcept {
    VTable* vt = vtableOf(env->toplevel(), argv[0]);
    MethodEnv* callee = vt->methods()[dispId];
    return callPassingOn(env->core(), callee, [&] { return callee->coerceEnter(argc, argv); });
}

// An object whose class implements iface is called directly. When no implementation is found, or
// the receiver is not an object, the call falls back to the name, so name must denote the same
// method.
Atom callInterface(MethodEnv* env, MethodInfo* iface, const Multiname* name, int32_t argc, Atom* argv,
                   int32_t lex) noexcept {
    if (isObjectAtom(argv[0])) {
        VTable* vt = static_cast<ScriptObject*>(atomPtr(argv[0]))->vtable();
        if (MethodEnv* m = env->core()->execMgr()->findInterfaceMethod(vt, iface))
            return callPassingOn(env->core(), m, [&] { return m->coerceEnter(argc, argv); });
    }
    return callProperty(env, name, argc, argv, lex);
}

// argv[0] is the object that holds the constructor, and its vtable is where name is looked up.
Atom constructProperty(MethodEnv* env, const Multiname* name, int32_t argc, Atom* argv) noexcept {
    Toplevel* toplevel = env->toplevel();
    return constructprop(toplevel, name, argc, argv, vtableOf(toplevel, argv[0]));
}

// Slot numbers count from 1 in the bytecode and from 0 in the object: slot 1 reads index 0, so
// slot must be at least 1.
Atom getSlot(MethodEnv* env, Atom obj, int32_t slot) noexcept {
    return checkedObjectOf(env, obj)->getSlotAtom(uint32_t(slot - 1));
}

// Numbered as in getSlot. The value is coerced to the slot's type on the way in, so callers may
// pass an atom of another type.
void setSlot(MethodEnv* env, Atom obj, int32_t slot, Atom value) noexcept {
    checkedObjectOf(env, obj)->coerceAndSetSlot(uint32_t(slot - 1), value);
}

// where must lie inside object: the barrier needs the owner to tell the collector about the new
// reference, which a plain store would hide from it.
void writeAtomSlot(ScriptObject* object, Atom* where, Atom value) noexcept {
    AvmCore::atomWriteBarrier(object->gc(), object, where, value);
}

// The outermost scope is the global one. A method created with no outer scopes has it as the first
// scope it pushed itself, so scopes[0] must be filled by then.
Atom globalScope(MethodEnv* env, Atom* scopes) noexcept {
    ScopeChain* scope = env->scope();
    return scope->getSize() > 0 ? scope->getScope(0) : scopes[0];
}

Atom newFunction(MethodEnv* env, MethodInfo* function, Atom* scopes) noexcept {
    return env->newfunction(function, scopes)->toAtom();
}

Atom newActivation(MethodEnv* env) noexcept { return env->newActivation()->toAtom(); }

// handler is an index into the method's exception table, the same numbering that beginCatch
// returns.
Atom newCatch(MethodEnv* env, int32_t handler) noexcept {
    return env->newcatch(env->method()->handlerTable()->exceptions[handler].scopeTraits)->toAtom();
}

Atom newClass(MethodEnv* env, Traits* classTraits, Atom base, Atom* scopes) noexcept {
    Traits* classType = env->core()->builtinTraits(BUILTIN_class);
    // Coerced to Class before the cast below, which has no check of its own. While the core has no
    // traits for Class this step is skipped.
    if (classType && !acceptsUnchanged(base, classType)) base = corvex::coerceAtom(env->toplevel(), base, classType);
    // A class without a base arrives as a null atom and is passed on as a null pointer.
    ClassClosure* baseClass = isNull(base) ? nullptr : static_cast<ClassClosure*>(atomPtr(base));
    return env->newclass(classTraits, baseClass, env->scope(), scopes)->toAtom();
}

Atom outerScope(MethodEnv* env, int32_t index) noexcept { return env->scope()->getScope(index); }

// Null and undefined cannot be pushed as scopes; other values pass with no effect.
void checkScope(MethodEnv* env, Atom value) noexcept {
    if (isNullOrUndefined(value)) env->nullcheckfail(value);
}

Atom newArray(MethodEnv* env, Atom* values, int32_t count) noexcept {
    auto* arrayClass = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    return arrayClass->newArrayFromAtoms(values, count)->toAtom();
}

Atom newObject(MethodEnv* env, Atom* values, int32_t count) noexcept {
    // op_newobject is given the address of the last atom. With a count of 2 the names and values
    // fill values[0] to values[3], and it gets values + 3.
    return env->op_newobject(values + 2 * count - 1, count)->toAtom();
}

void throwValue(AvmCore* core, Atom value) noexcept { core->throwAtom(value); }

void beginTry(ExceptionFrame* ef, AvmCore* core) noexcept { ef->beginTry(core); }

void endTry(ExceptionFrame* ef) noexcept { ef->endTry(); }

// Entered when a throw lands in this method. It picks the handler for pc, leaves the exception's
// value in the form the handler's type asks for, and returns the handler's index, by which
// compiled code can go on.
int32_t beginCatch(AvmCore* core, ExceptionFrame* ef, MethodInfo* method, intptr_t pc, uint64_t* value,
                   uint8_t* kind) noexcept {
    // Judges the stack's recovery from an overflow as deep as the handler's code runs.
    ef->beginCatch();
    Exception* e = core->exceptionInFlight;
    int32_t index = -1;
    // If no handler fits, the exception is thrown on from here and nothing below runs, so h and
    // index are good afterwards.
    const ExceptionHandler* h = core->findExceptionHandlerOrRethrow(method, pc, e, &index);
    // The method's record is innermost again; the call the throw came out of is over.
    if (MethodFrame* record = core->currentMethodFrame) record->passOnToNone();
    // Arms the frame again, so that a throw from the handler's own code also lands in this method.
    ef->beginTry(core);
    // The handler's declared type decides how the cell holds the value: a typed handler may get an
    // unboxed word where an untyped one gets the atom.
    const LirCodegen::Kind k = LirCodegen::kindOf(h->traits);
    *value = LirCodegen::cellWord(e->atom, k);
    // kind is null when the frame keeps no tags; with tags, the tag must match the word just
    // written.
    if (kind) *kind = LirCodegen::tagOfKind(k);
    return index;
}

// The String(x) conversion: null and undefined become the words \"null\" and \"undefined\", unlike
// in coerceToString.
Atom convertToString(AvmCore* core, Atom value) noexcept { return core->string(value)->toAtom(); }

// The conversion to a declared String: a string passes unchanged, and null and undefined both give
// the null string rather than text.
Atom coerceToString(AvmCore* core, Atom value) noexcept {
    if (atomKind(value) == kStringType) return value;
    return isNullOrUndefined(value) ? nullStringAtom : core->string(value)->toAtom();
}

Atom intToString(AvmCore* core, int32_t value) noexcept { return core->string(core->intToAtom(value))->toAtom(); }
Atom uintToString(AvmCore* core, uint32_t value) noexcept { return core->string(core->uintToAtom(value))->toAtom(); }
// 2.5 is formatted directly and 3.0 goes through its atom. The negated equality matters for NaN,
// which is not equal to itself and so also takes the direct way, as 2.5 does.
Atom doubleToString(AvmCore* core, double value) noexcept {
    // Only an integral value has an atom that is not a boxed double (which this leaves unmade).
    if (!(value == std::trunc(value))) return core->doubleToString(value)->toAtom();
    return core->string(core->doubleToAtom(value))->toAtom();
}

namespace {

// The receiver of a super access: not null, and of the base type of the method's class.
Atom superReceiver(MethodEnv* env, Atom receiver) {
    // Null and undefined are reported here, before the type of the base is considered.
    if (isNullOrUndefined(receiver)) env->nullcheckfail(receiver);
    // The class is that of the running method, not of the receiver. Without a class or a base
    // there is no type to hold the receiver to, and it is returned unchanged.
    Traits* declarer = env->method()->declaringTraitsOrScopeTraits();
    Traits* base = declarer ? declarer->base() : nullptr;
    // The coercion is made just for a receiver that does not already fit.
    if (base && !acceptsUnchanged(receiver, base)) return corvex::coerceAtom(env->toplevel(), receiver, base);
    return receiver;
}

}  // namespace

// Raises the error for an instruction that cannot be carried out, naming the method, opcode and
// bytecode offset. Callers here use the missing pointer right after it, so it must not return.
void notRunnable(MethodEnv* env, int32_t opcode, int32_t offset) noexcept {
    AvmCore* core = env->core();
    env->toplevel()->throwVerifyError3(ErrorId::kIllegalOpcode, env->method()->getMethodName(), core->intToString(opcode),
                                       core->intToString(offset));
}

void constructSuper(MethodEnv* env, int32_t argc, Atom* argv, int32_t offset) noexcept {
    // Written back into argv, because the constructor reads its receiver from there.
    argv[0] = superReceiver(env, argv[0]);
    // The base is that of the running method's class. Going by the receiver's class instead would
    // make a constructor inherited by a subclass call itself again.
    VTable* vtable = env->vtable()->base;
    if (!vtable || !vtable->init) notRunnable(env, OP_constructsuper, offset);
    vtable->init->coerceEnter(argc, argv);
}

namespace {

// call and construct: the value must be an object.
ScriptObject* callee(MethodEnv* env, Atom f, bool call) {
    // The tag alone is not enough, as a null object carries it too. call selects between the
    // errors for calling and for constructing.
    if (atomKind(f) != kObjectType || isNull(f)) {
        Toplevel* toplevel = env->toplevel();
        if (call) toplevel->throwTypeError1(ErrorId::kNotAFunction, env->core()->internConstantStringLatin1("value"));
        toplevel->throwTypeError(ErrorId::kNotAConstructorValue);
    }
    return static_cast<ScriptObject*>(atomPtr(f));
}

}  // namespace

namespace {

// values holds the function, then the receiver, then argc arguments; argc counts neither of the
// first two. With two arguments the array has four atoms.
Atom callValueKeeping(MethodEnv* env, int32_t argc, Atom* values, BindingCache* keep) {
    ScriptObject* target = callee(env, values[0], true);
    AvmCore* core = env->core();
    // A plain function whose method takes the call's atoms as its native arguments gets
    // them in place, through its entry, after the receiver steps of its call entry; the
    // sampler, when it asks, sees the call the long way.
    if (FunctionObject* fn = FunctionObject::plain(core->builtinTraits(BUILTIN_function), target)) {
        MethodEnv* calleeEnv = fn->callEnv();
        MethodInfo* m = calleeEnv->method();
        // The quick way needs a resolved method, since its signature is read next, and exactly as
        // many arguments as parameters, so that no defaults have to be filled in. The entry must
        // also take atoms as its words, because nothing is converted here.
        if ((m->flags & MethodInfo::RESOLVED) && m->getMethodSignature()->paramCount == argc &&
            (m->getMethodSignature()->entryShape & MethodSignature::kAtomArea) && !core->sampleCheck()) {
            // A missing receiver is replaced by the function's global object, as its ordinary call
            // entry would do.
            const Atom receiver = fn->receiverOrGlobal(values[1]);
            // Another kind of receiver takes the ordinary call below. values[1] is changed after
            // this test, so that call still sees the original.
            if (isObjectAtom(receiver)) {
                values[1] = receiver;
                // Compiled code that takes its words in registers is called so at once.
                if (void* code = ExecMgr::atomWordsCode(m, argc)) {
                    // Fills the call site's cache with what a later call needs: the vtable to
                    // compare, the environment and the code. It happens just for code that takes
                    // its words in registers; on the other paths the cache stays as it was.
                    if (keep) {
                        // Worked out for an undefined receiver whatever this call was given, so
                        // that the cache can serve calls that have none.
                        const Atom global = fn->receiverOrGlobal(undefinedAtom);
                        keep->guard = reinterpret_cast<uintptr_t>(fn->vtable());
                        keep->target = reinterpret_cast<uintptr_t>(calleeEnv);
                        keep->code = code;
                        // Zero marks that there is no object to stand in for a missing receiver.
                        keep->receiver = isObjectAtom(global) ? global : 0;
                        keep->function = fn->toAtom();
                    }
                    // Skips the function's atom: the words start with the receiver.
                    return ExecMgr::callAtomWords(code, calleeEnv, argc, values + 1);
                }
                return Atom(
                    reinterpret_cast<NativeEntry>(m->impl)(calleeEnv, argc, reinterpret_cast<uintptr_t*>(values + 1)));
            }
        }
    }
    // The general call, for callables that are not plain functions and for plain ones that failed
    // a test above.
    return target->call(argc, values + 1);
}

}  // namespace

Atom callValue(MethodEnv* env, int32_t argc, Atom* values) noexcept {
    return callValueKeeping(env, argc, values, nullptr);
}

// cache must point to a BindingCache; it is filled when the call qualifies and otherwise left
// alone.
Atom callValueKept(void* cache, MethodEnv* env, int32_t argc, Atom* values) noexcept {
    return callValueKeeping(env, argc, values, static_cast<BindingCache*>(cache));
}

// Hands over values from its start, where callValue passes values + 1: for a construction the
// function's own atom stands in the receiver's place.
Atom constructValue(MethodEnv* env, int32_t argc, Atom* values) noexcept {
    return callee(env, values[0], false)->construct(argc, values);
}

int32_t isType(Atom value, Traits* t) noexcept { return istype(value, t) ? 1 : 0; }

// Here the type is a value computed by the script, so its traits are found at run time.
int32_t isTypeLate(MethodEnv* env, Atom value, Atom type) noexcept {
    return istype(value, env->toplevel()->toClassITraits(type)) ? 1 : 0;
}

// A failed test gives null and raises no error; on success the atom itself is returned, not
// converted.
Atom asType(Atom value, Traits* t) noexcept { return istype(value, t) ? value : nullObjectAtom; }

Atom asTypeLate(MethodEnv* env, Atom value, Atom type) noexcept { return astype_late(env, value, type); }

Atom instanceOf(MethodEnv* env, Atom value, Atom type) noexcept { return instanceof(env, value, type); }

Atom hasProperty(MethodEnv* env, Atom name, Atom obj) noexcept { return op_in(env, name, obj); }

Atom typeOf(AvmCore* core, Atom value) noexcept { return op_typeof(core, value); }

// Returns the index of the next property, with 0 for the end, and not a plain yes or no as
// hasNext2 does.
int32_t hasNext(MethodEnv* env, Atom obj, int32_t index) noexcept { return env->hasnext(obj, index); }
Atom nextName(MethodEnv* env, Atom obj, int32_t index) noexcept { return env->nextname(obj, index); }
Atom nextValue(MethodEnv* env, Atom obj, int32_t index) noexcept { return env->nextvalue(obj, index); }
// Both addresses are updated in place, so whatever compiled code knew of the two cells is out of
// date after the call.
int32_t hasNext2(MethodEnv* env, Atom* obj, int32_t* index) noexcept { return env->hasnextproto(obj, index) ? 1 : 0; }

void checkFilter(MethodEnv* env, Atom value) noexcept { env->checkfilter(value); }
Atom escapeElement(AvmCore* core, Atom value) noexcept { return core->ToXMLString(value)->toAtom(); }
Atom escapeAttribute(AvmCore* core, Atom value) noexcept { return core->EscapeAttributeValue(value)->toAtom(); }
Atom getDescendants(MethodEnv* env, Atom obj, const Multiname* name) noexcept {
    return env->getdescendants(obj, name);
}
Atom deleteProperty(MethodEnv* env, Atom obj, const Multiname* name) noexcept { return env->delproperty(obj, name); }

Atom deleteIndexed(MethodEnv* env, Atom obj, const Multiname* name, Atom index) noexcept {
    uint32_t i;
    // The index takes the short way as in getIndexed. Other keys go to delpropertyHelper as they
    // are, with the name not yet completed.
    if (indexOf(obj, index, &i)) return static_cast<ScriptObject*>(atomPtr(obj))->delUintProperty(i) ? trueAtom : falseAtom;
    return env->delpropertyHelper(obj, name, index);
}

const Multiname* runtimeName(MethodEnv* env, const Multiname* m, Atom ns, Atom name, Multiname* out) noexcept {
    // out is raw storage of the caller, so the object is constructed there before it is filled.
    new (out) Multiname();
    out->setMultiname(*m);
    // Fills in the parts that the pool's name leaves open, on the copy; the pool's entry stays
    // unchanged.
    env->initMultinameLate(*out, ns, name);
    // The result is the caller's own storage, so the name is good as long as that storage is.
    return out;
}

Atom getSuper(MethodEnv* env, Atom obj, const Multiname* name) noexcept {
    return env->getsuper(superReceiver(env, obj), name);
}
void setSuper(MethodEnv* env, Atom obj, const Multiname* name, Atom value) noexcept {
    env->setsuper(superReceiver(env, obj), name, value);
}
Atom callSuper(MethodEnv* env, const Multiname* name, int32_t argc, Atom* argv) noexcept {
    // The checked receiver replaces the original in argv, so the method called sees the coerced
    // one.
    argv[0] = superReceiver(env, argv[0]);
    return env->callsuper(name, argc, argv);
}

Atom callStatic(MethodEnv* env, int32_t index, int32_t argc, Atom* argv, int32_t offset) noexcept {
    // A null receiver is reported before the method is looked up, so this error wins when both are
    // wrong.
    if (isNullOrUndefined(argv[0])) env->nullcheckfail(argv[0]);
    // The verifier saw the callee's environment, where the pool had environments then.
    MethodEnv* callee = env->abcEnv()->getMethod(uint32_t(index));
    // An index can be without an environment at run time, and that is reported as an instruction
    // that cannot run.
    if (!callee) notRunnable(env, OP_callstatic, offset);
    // The callee may rely on its declared receiver type.
    if (Traits* rt = callee->method()->getMethodSignature()->paramTraits(0))
        if (!acceptsUnchanged(argv[0], rt)) argv[0] = corvex::coerceAtom(env->toplevel(), argv[0], rt);
    // argv[0] has to be coerced by now, because it is the receiver that coerceEnter hands on.
    return callPassingOn(env->core(), callee, [&] { return callee->coerceEnter(argc, argv); });
}

void domainAccessFailed(MethodEnv* env) noexcept {
    AbcEnv* abcEnv = env->abcEnv();
    // Either pointer may be null; then just the range error below is raised.
    if (DomainEnv* d = abcEnv ? abcEnv->domainEnv() : nullptr) d->checkGlobalMemory();
    mop_rangeCheckFailed(env);
}

double loadFloat32(const uint8_t* at) noexcept { return mop_lf32(at); }
void storeFloat32(uint8_t* at, double value) noexcept { mop_sf32(at, value); }

Atom newArguments(MethodEnv* env, uintptr_t* ap, int32_t argc) noexcept {
    // argv and ap are the same memory: the native words are boxed in place, which works because a
    // word and an atom have the same size. Afterwards the area holds atoms, so it must not be read
    // as native words again.
    Atom* argv = reinterpret_cast<Atom*>(ap);
    env->method()->getMethodSignature()->boxArgs(env->core(), argc, ap, argv);
    return env->createArguments(argv, argc)->toAtom();
}

// values[0] is the generic type and the argc type arguments follow it.
Atom applyType(MethodEnv* env, int32_t argc, Atom* values) noexcept {
    return op_applytype(env, values[0], argc, values + 1);
}

// ap is read as atoms without boxing, unlike in newArguments, because extra arguments are passed
// as atoms from the start.
Atom newRest(MethodEnv* env, uintptr_t* ap, int32_t argc) noexcept {
    // createRest reads only the arguments past the declared ones.
    return env->createRest(reinterpret_cast<Atom*>(ap), argc)->toAtom();
}

using namespace call_codes;

const HelperTable& helpers() {
    // Designated, so that a routine out of the table's order does not compile.
    static const HelperTable table{
        .doubleToAtom = routineCall(&doubleToAtom, Q, {Q, D}, false, "doubleToAtom"),
        .doubleToAtomSse2 = routineCall(&doubleToAtom_sse2, Q, {Q, D}, false, "doubleToAtom_sse2"),
        .integerOfDouble = routineCall(&integerOfDouble, I, {D}, true, "doubleToInt32"),
        .numberOfAtom = routineCall(&numberOfAtom, D, {Q}, false, "number"),
        .integerOfAtom = routineCall(&integerOfAtom, I, {Q}, false, "integer"),
        .booleanOfAtom = routineCall(&booleanOfAtom, I, {Q}, false, "boolean"),
        .coerceAtom = routineCall(&coerceAtom, Q, {Q, Q, Q}, false, "coerce"),
        .unboxNumber = routineCall(&unboxNumber, D, {Q}, true, "number_d"),
        .unboxInteger = routineCall(&unboxInteger, I, {Q}, true, "integer_i"),
        .modulo = routineCall(&modulo, D, {D, D}, true, "mod"),
        .addAtoms = routineCall(&addAtoms, Q, {Q, Q, Q}, false, "op_add_a_aa"),
        .compareAtoms = routineCall(&compareAtoms, I, {Q, I, Q, Q}, false, "compareAtoms"),
        .interrupt = routineCall(&interrupt, V, {Q}, false, "handleInterruptMethodEnv"),
        .sampleOrInterrupt = routineCall(&sampleOrInterrupt, V, {Q}, false, "sampleOrInterrupt"),
        .stackLimitReached = routineCall(&stackLimitReached, V, {Q}, false, "handleStackOverflowMethodEnv"),
        .linkRecordLate = routineCall(&linkRecordLate, V, {Q, Q}, false, "linkRecordLate"),
        .linkRecordLateWithCell = routineCall(&linkRecordLateWithCell, V, {Q, Q, Q}, false, "linkRecordLateWithCell"),
        .takeSample = routineCall(&takeSample, V, {Q}, false, "takeSampleWrapper"),
        .sampleCheck = routineCall(&sampleCheck, V, {Q}, false, "sampleCheck"),
        .findProperty = routineCall(&findProperty, Q, {Q, Q, I, Q, I, Q}, false, "findproperty"),
        .getProperty = routineCall(&getProperty, Q, {Q, Q, Q}, false, "getprop_late"),
        .setProperty = routineCall(&setProperty, V, {Q, Q, Q, Q}, false, "setprop_late"),
        .initProperty = routineCall(&initProperty, V, {Q, Q, Q, Q}, false, "initprop_late"),
        .getIndexed = routineCall(&getIndexed, Q, {Q, Q, Q, Q}, false, "getprop_index"),
        .setIndexed = routineCall(&setIndexed, V, {Q, Q, Q, Q, Q}, false, "setprop_index"),
        .callProperty = routineCall(&callProperty, Q, {Q, Q, I, Q, I}, false, "callprop_late"),
        .callRuntimeNamed = routineCall(&callRuntimeNamed, Q, {Q, Q, I, Q, I}, false, "callRuntimeNamed"),
        .callSlotFunction = routineCall(&callSlotFunction, Q, {Q, Q, I, Q}, false, "callSlotFunction"),
        .constructProperty = routineCall(&constructProperty, Q, {Q, Q, I, Q}, false, "construct_late"),
        .getSlot = routineCall(&getSlot, Q, {Q, Q, I}, false, "getSlot"),
        .setSlot = routineCall(&setSlot, V, {Q, Q, I, Q}, false, "setSlot"),
        .writeAtomSlot = routineCall(&writeAtomSlot, V, {Q, Q, Q}, false, "atomWriteBarrier"),
        .globalScope = routineCall(&globalScope, Q, {Q, Q}, false, "globalScope"),
        .newFunction = routineCall(&newFunction, Q, {Q, Q, Q}, false, "newfunction"),
        .newActivation = routineCall(&newActivation, Q, {Q}, false, "newActivation"),
        .newCatch = routineCall(&newCatch, Q, {Q, I}, false, "newcatch"),
        .newClass = routineCall(&newClass, Q, {Q, Q, Q, Q}, false, "newclass"),
        .outerScope = routineCall(&outerScope, Q, {Q, I}, false, "outerScope"),
        .checkScope = routineCall(&checkScope, V, {Q, Q}, false, "checkScope"),
        .newArray = routineCall(&newArray, Q, {Q, Q, I}, false, "newarray"),
        .newObject = routineCall(&newObject, Q, {Q, Q, I}, false, "op_newobject"),
        .throwValue = routineCall(&throwValue, V, {Q, Q}, false, "throwAtom"),
        .beginTry = routineCall(&beginTry, V, {Q, Q}, false, "beginTry"),
        .endTry = routineCall(&endTry, V, {Q}, false, "endTry"),
        .beginCatch = routineCall(&beginCatch, I, {Q, Q, Q, Q, Q, Q}, false, "beginCatch"),
        .convertToString = routineCall(&convertToString, Q, {Q, Q}, false, "string"),
        .coerceToString = routineCall(&coerceToString, Q, {Q, Q}, false, "coerce_s"),
        .intToString = routineCall(&intToString, Q, {Q, I}, false, "intToString"),
        .uintToString = routineCall(&uintToString, Q, {Q, U}, false, "uintToString"),
        .doubleToString = routineCall(&doubleToString, Q, {Q, D}, false, "doubleToString"),
        .constructSuper = routineCall(&constructSuper, V, {Q, I, Q, I}, false, "constructSuper"),
        .callValue = routineCall(&callValue, Q, {Q, I, Q}, false, "op_call_atom"),
        .callValueKept = routineCall(&callValueKept, Q, {Q, Q, I, Q}, false, "callValueKept"),
        .constructValue = routineCall(&constructValue, Q, {Q, I, Q}, false, "op_construct"),
        .isType = routineCall(&isType, I, {Q, Q}, false, "istype"),
        .isTypeLate = routineCall(&isTypeLate, I, {Q, Q, Q}, false, "istypelate"),
        .asType = routineCall(&asType, Q, {Q, Q}, false, "astype"),
        .asTypeLate = routineCall(&asTypeLate, Q, {Q, Q, Q}, false, "astype_late"),
        .instanceOf = routineCall(&instanceOf, Q, {Q, Q, Q}, false, "instanceof"),
        .hasProperty = routineCall(&hasProperty, Q, {Q, Q, Q}, false, "op_in"),
        .typeOf = routineCall(&typeOf, Q, {Q, Q}, false, "typeof"),
        .hasNext = routineCall(&hasNext, I, {Q, Q, I}, false, "hasnext"),
        .nextName = routineCall(&nextName, Q, {Q, Q, I}, false, "nextname"),
        .nextValue = routineCall(&nextValue, Q, {Q, Q, I}, false, "nextvalue"),
        .hasNext2 = routineCall(&hasNext2, I, {Q, Q, Q}, false, "hasnextproto"),
        .checkFilter = routineCall(&checkFilter, V, {Q, Q}, false, "checkfilter"),
        .escapeElement = routineCall(&escapeElement, Q, {Q, Q}, false, "ToXMLString"),
        .escapeAttribute = routineCall(&escapeAttribute, Q, {Q, Q}, false, "EscapeAttributeValue"),
        .getDescendants = routineCall(&getDescendants, Q, {Q, Q, Q}, false, "getdescendants"),
        .deleteProperty = routineCall(&deleteProperty, Q, {Q, Q, Q}, false, "delproperty"),
        .getSuper = routineCall(&getSuper, Q, {Q, Q, Q}, false, "getsuper"),
        .setSuper = routineCall(&setSuper, V, {Q, Q, Q, Q}, false, "setsuper"),
        .callSuper = routineCall(&callSuper, Q, {Q, Q, I, Q}, false, "callsuper"),
        .callStatic = routineCall(&callStatic, Q, {Q, I, I, Q, I}, false, "callStatic"),
        .newRest = routineCall(&newRest, Q, {Q, Q, I}, false, "createRestHelper"),
        .applyType = routineCall(&applyType, Q, {Q, I, Q}, false, "op_applytype"),
        .getElementInt = routineCall(&getElementInt, Q, {Q, Q, Q, I}, false, "getElementInt"),
        .getElementUint = routineCall(&getElementUint, Q, {Q, Q, Q, kCallUint32}, false, "getElementUint"),
        .setElementInt = routineCall(&setElementInt, V, {Q, Q, Q, I, Q}, false, "setElementInt"),
        .setElementUint = routineCall(&setElementUint, V, {Q, Q, Q, kCallUint32, Q}, false, "setElementUint"),
        .callMethod = routineCall(&callMethod, Q, {Q, I, I, Q}, false, "callMethod"),
        .callInterface = routineCall(&callInterface, Q, {Q, Q, Q, I, Q, I}, false, "callInterface"),
        .newArguments = routineCall(&newArguments, Q, {Q, Q, I}, false, "createArgumentsHelper"),
        .domainAccessFailed = routineCall(&domainAccessFailed, V, {Q}, false, "mop_rangeCheckFailed"),
        .loadFloat32 = routineCall(&loadFloat32, D, {Q}, false, "mop_lf32"),
        .storeFloat32 = routineCall(&storeFloat32, V, {Q, D}, false, "mop_sf32"),
        .deleteIndexed = routineCall(&deleteIndexed, Q, {Q, Q, Q, Q}, false, "delpropertyHelper"),
        .runtimeName = routineCall(&runtimeName, Q, {Q, Q, Q, Q, Q}, false, "runtimeName"),
        .notRunnable = routineCall(&notRunnable, V, {Q, I, I}, false, "notRunnable"),
        .stringEquals = routineCall(&stringEquals, I, {Q, Q}, false, "String_equals"),
    };
    return table;
}

// Both choices box a double to the same atom, so callers need not know which one they got. The
// reference points into the static table and stays valid.
const CallDescriptor& doubleBoxer(uint32_t configWord) {
    return (configWord & AvmCore::Config::kJitSse2) ? helpers().doubleToAtomSse2 : helpers().doubleToAtom;
}

}  // namespace corvex::jit
