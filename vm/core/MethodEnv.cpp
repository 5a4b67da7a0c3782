/*
 * Joins a method to the scope chain it runs in, and builds the objects its code asks for:
 * activations, catch scopes, classes, functions, object literals and argument arrays. The
 * activation vtable and the closure table are made on first demand and share one tagged word, so
 * storing one must carry the other along. New classes and functions get a scope chain that extends
 * an outer one with values from the running code, checked against the sizes the verifier recorded.
 * Environments are made through the create functions, which check the declaring type once the
 * object is built.
 */
#include "vm/core/MethodEnv.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "vm/core/AtomTableObject.h"
#include "vm/builtins/FunctionObject.h"
#include "gc/GCAttachedCore.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CountedRef.h"
#include "vm/core/Debugger.h"
#include "vm/core/Sampler.h"
#include "vm/core/MethodClosure.h"
#include "vm/core/MethodClosureClass.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/ClassManifest.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/PoolObject.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// These classes have virtual functions, for which offsetof is only conditionally supported; hence
// the warning switched off around these lines.
size_t MethodEnv::methodOffset() { return offsetof(MethodEnv, m_method); }
size_t MethodEnv::scopeOffset() { return offsetof(MethodEnv, m_scope); }
size_t MethodEnv::directEntryOffset() { return offsetof(MethodEnv, m_directEntry); }
size_t ScriptEnv::globalOffset() { return offsetof(ScriptEnv, m_global); }
#pragma GCC diagnostic pop

namespace {

// The pair form of the scope-object word, when both were made.
struct ScopeObjectPair {
    // A pair is filled when it is allocated and not altered later: storeScopeObjects makes a new
    // one instead.
    VTable* activation;
    WeakKeyAtomTable* closures;
};

}  // namespace

MethodEnv::MethodEnv(MethodInfo* method, ScopeChain* scope)
    : m_method(method), m_scope(scope), m_directEntry(ExecMgr::environmentDirectEntry(method)) {}

MethodEnv* MethodEnv::create(GC* gc, MethodInfo* method, ScopeChain* scope) {
    MethodEnv* env = new (gc, kAllocFlags) MethodEnv(method, scope);
    env->checkDeclarer();
    return env;
}

// The type the method was declared for must be the one whose vtable heads its scope. Without a
// vtable the expected type is null, so only a method without a declarer passes. A mismatch is
// printed with both types and then thrown as a VerifyError.
void MethodEnv::checkDeclarer() {
    Traits* declarer = m_method->declaringTraitsOrScopeTraits();
    Traits* expected = vtable() ? vtable()->traits : nullptr;
    if (declarer == expected) return;
    AvmCore* c = core();
    c->console.write("ERROR ").writeString(m_method->getMethodName()).write(" ");
    c->console.writeTraits(declarer).write(" ").writeTraits(expected).write("\n");
    toplevel()->throwVerifyError(ErrorId::kAbcCorrupt);
}

MethodEnv::~MethodEnv() { m_activationOrClosureTable = 0; }

bool MethodEnv::gcTrace(GC* gc, size_t) {
    gc->markItem(m_method);
    gc->markItem(m_scope);
    // The collector must get the plain pointer, so the tag is masked off. In the pair form this
    // marks the pair, which was allocated as containing pointers, so its two members are reached
    // through it.
    gc->markItem(reinterpret_cast<void*>(m_activationOrClosureTable & ~kTagMask));
    return false;
}

AvmCore* MethodEnv::core() const { return m_method->pool()->core; }

// ---- entry and exit hooks

void MethodEnv::debugEnter(CallStackEntry* entry, void* frameValues, const uint8_t* localKinds,
                           intptr_t* offsetCell) {
    // The frame is set up before the hooks run, so that the debugger and sampler find this method
    // on the call stack.
    entry->initMethodFrame(this, m_method, frameValues, localKinds, offsetCell);
    debugEnterInner();
}

void MethodEnv::debugEnterInner() {
    AvmCore* c = core();
    if (c->debugger) c->debugger->methodEntered(this);
    if (c->sampler && c->sampler->isSampling()) c->sampler->takeSample();
    int32_t id = m_method->methodId();
    AbcEnv* env = abcEnv();
    // Methods without an id, or with one beyond the table, are not counted.
    if (id >= 0 && env && env->invocationCounts() && uint32_t(id) < env->methodCount())
        env->invocationCounts()[id]++;
}

void MethodEnv::debugExit(CallStackEntry* entry) {
    AvmCore* c = core();
    // The sample is taken while the frame is still linked, so it includes the method being left.
    if (c->sampler && c->sampler->isSampling()) c->sampler->takeSample();
    // Read before exit(), which takes the entry off the stack.
    CallStackEntry* caller = entry->next;
    entry->exit();
    // Back in the caller: its line is reported again (as a return, -1 before it), so
    // that a step over or out can stop there.
    if (caller && caller->line > 0) {
        const int32_t line = caller->line;
        caller->line = -1;
        if (c->debugger) c->debugger->debugLine(line);
    }
}

// Uses the same guards as debugEnterInner, so a method that is not counted there reads as 0 here.
uint64_t MethodEnv::invocationCount() const {
    int32_t id = m_method->methodId();
    AbcEnv* env = abcEnv();
    if (id < 0 || !env || !env->invocationCounts() || uint32_t(id) >= env->methodCount()) return 0;
    return env->invocationCounts()[id];
}

// ---- errors

MethodSignature* MethodEnv::resolvedSignature() {
    // Signatures are resolved on first need; the flag keeps later calls from repeating the work.
    if (!(m_method->flags & MethodInfo::RESOLVED)) m_method->resolveSignature(toplevel());
    return m_method->getMethodSignature();
}

String* MethodEnv::printedMethodName() const {
    AvmCore* c = core();
    StringBuilder sb(c->getGC());
    TextWriter w(c);
    w.setSink(&sb);
    w.writeMethod(m_method);
    return sb.toString(c);
}

void MethodEnv::argcError(int32_t argc) {
    MethodSignature* sig = resolvedSignature();
    // Optional parameters are left out of the reported count: 3 parameters with 1 optional report
    // 2.
    int32_t required = sig->paramCount - sig->optionalCount;
    AvmCore* c = core();
    String* name = printedMethodName();
    toplevel()->throwErrorOfClass(Toplevel::kArgumentErrorClass, ErrorId::kArgumentCountMismatch, name, c->intToString(required),
                                  c->intToString(argc));
}

// Undefined has its own error; every other value is reported as a null access.
void MethodEnv::nullcheckfail(Atom value) { toplevel()->throwTypeError(value == undefinedAtom ? ErrorId::kUndefinedTermAccess : ErrorId::kNullObjectAccess); }

// ---- rest and arguments arrays

namespace {

ArrayClass* arrayClassOf(Toplevel* t) { return static_cast<ArrayClass*>(t->builtinClass(Toplevel::kArrayClass)); }

}  // namespace

ArrayObject* MethodEnv::createRest(Atom* argv, int32_t argc) {
    Toplevel* t = toplevel();
    if (!(m_method->flags & MethodInfo::RESOLVED)) m_method->resolveSignature(t);
    const int32_t declared = m_method->getMethodSignature()->paramCount;
    const int32_t extra = argc > declared ? argc - declared : 0;
    // argv[0] is the receiver, so the extras start one past the declared parameters: with 2
    // declared and argc 5, the array takes argv[3] to argv[5]. With no extras the length is 0 and
    // the array is empty.
    return arrayClassOf(t)->newArrayFromAtoms(argv + declared + 1, extra);
}

ArrayObject* MethodEnv::createArguments(Atom* argv, int32_t argc) {
    Toplevel* t = toplevel();
    ArrayObject* args = arrayClassOf(t)->newArrayFromAtoms(argv + 1, argc);
    // A function's callee is the function object; a class's method is called through a
    // closure of the method bound to its receiver.
    Atom callee = 0;
    if (FunctionEnv* function = dynamic_cast<FunctionEnv*>(this)) {
        // A function environment whose owner is not set leaves callee at 0, and the array then
        // gets no callee property.
        if (ScriptObject* owner = function->owner()) callee = owner->toAtom();
    } else if (ClassManifest* classes = t->builtinClasses()) {
        // A world without method closures gives its methods no callee.
        auto* closures = static_cast<MethodClosureClass*>(classes->classAt(Toplevel::kMethodClosureClass));
        // The closure comes from this environment's closure table, so reading the method off the
        // same receiver gives the same object while it lives.
        if (closures) callee = closures->create(this, argv[0])->toAtom();
    }
    if (callee) {
        const Atom name = core()->internConstantStringLatin1("callee")->toAtom();
        args->setAtomProperty(name, callee);
        // Hidden from enumeration, so that a loop over the arguments meets only the elements.
        args->setAtomPropertyIsEnumerable(name, false);
    }
    return args;
}

namespace {

// The arguments a left-out array skips: a rest array's are the declared parameters; an
// arguments array holds every argument (a method given both takes the rest).
int32_t leftOutSkipped(MethodInfo* method) {
    // Reads the signature without resolving it, so it must be resolved by the time this is called.
    return (method->flags & MethodInfo::NEED_REST) ? method->getMethodSignature()->paramCount : 0;
}

}  // namespace

// The length the array would have had if it had been built. With argc 5 and 2 declared parameters,
// a rest array has 3 elements and an arguments array has 5.
uint32_t MethodEnv::leftOutArrayLength(int32_t argc) const {
    const int32_t skipped = leftOutSkipped(m_method);
    return argc > skipped ? uint32_t(argc - skipped) : 0;
}

// Answers an element read straight from argv, without building the array. On false, for an index
// that is no number or names no element, *value is left untouched.
bool MethodEnv::leftOutArrayElement(Atom index, int32_t argc, const Atom* argv, Atom* value) const {
    // The range test below is written as a negated "in range", so that NaN, which fails every
    // comparison, is refused along with -1 and 1.5.
    double d;
    if (atomIsIntptr(index)) d = double(atomGetIntptr(index));
    else if (atomIsDouble(index)) d = atomGetDouble(index);
    else return false;
    // An integral Number names the same element as the integer.
    if (!(d >= 0 && d < double(leftOutArrayLength(argc))) || d != std::trunc(d)) return false;
    *value = argv[1 + leftOutSkipped(m_method) + int32_t(d)];
    return true;
}

ArrayObject* MethodEnv::getScopeValues() {
    const int32_t size = m_scope ? m_scope->getSize() : 0;
    if (size == 0) return nullptr;
    ArrayObject* values = arrayClassOf(toplevel())->newArray(uint32_t(size));
    // The chain is copied in reverse, innermost scope first: with 3 scopes, element 0 is scope 2.
    // An empty chain gave null above.
    for (int32_t i = 0; i < size; i++) values->setUintProperty(uint32_t(i), m_scope->getScope(size - 1 - i));
    return values;
}

// ---- the scope-object word

VTable* MethodEnv::activationVTableField() const {
    uintptr_t w = m_activationOrClosureTable;
    if (!w) return nullptr;
    switch (w & kTagMask) {
        case kTagVTable:
            // The word is used here without masking, which works only while kTagVTable is 0.
            return reinterpret_cast<VTable*>(w);
        case kTagPair:
            return reinterpret_cast<ScopeObjectPair*>(w & ~kTagMask)->activation;
        default:
            return nullptr;
    }
}

WeakKeyAtomTable* MethodEnv::closureTableField() const {
    uintptr_t w = m_activationOrClosureTable;
    if (!w) return nullptr;
    switch (w & kTagMask) {
        case kTagClosureTable:
            return reinterpret_cast<WeakKeyAtomTable*>(w & ~kTagMask);
        case kTagPair:
            return reinterpret_cast<ScopeObjectPair*>(w & ~kTagMask)->closures;
        default:
            return nullptr;
    }
}

// Replaces the whole word, so the caller passes the half it is not changing as well; a null there
// drops it. At least one of the two must be non-null.
void MethodEnv::storeScopeObjects(VTable* vtable, WeakKeyAtomTable* table) {
    GC* gc = GC::getGC(this);
    uintptr_t word;
    if (vtable && table) {
        // Both pointers are in the new pair before the word refers to it; until then the old word
        // still holds what was there.
        auto* pair = static_cast<ScopeObjectPair*>(
            gc->alloc(sizeof(ScopeObjectPair), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers));
        GC::writeBarrier(gc, pair, &pair->activation, vtable);
        GC::writeBarrier(gc, pair, &pair->closures, table);
        word = reinterpret_cast<uintptr_t>(pair) | kTagPair;
    } else if (vtable) {
        word = reinterpret_cast<uintptr_t>(vtable) | kTagVTable;
    } else {
        word = reinterpret_cast<uintptr_t>(table) | kTagClosureTable;
    }
    // The word hides its pointer behind a tag: the barrier is told of the plain pointer.
    GC::writeBarrier(gc, this, &m_activationOrClosureTable, reinterpret_cast<void*>(word & ~kTagMask));
    // The barrier stores the plain pointer in the field, so the tagged word has to be written
    // after it.
    m_activationOrClosureTable = word;
}

WeakKeyAtomTable* MethodEnv::getMethodClosureTable() {
    if (WeakKeyAtomTable* table = closureTableField()) return table;
    WeakKeyAtomTable* table = WeakKeyAtomTable::create(GC::getGC(this), 0);
    // An activation vtable already made is passed along, which turns the word into a pair instead
    // of losing it.
    storeScopeObjects(activationVTableField(), table);
    return table;
}

// ---- the derived forms

FunctionEnv* FunctionEnv::create(GC* gc, MethodInfo* method, ScopeChain* scope) {
    FunctionEnv* env = new (gc, kAllocFlags) FunctionEnv(method, scope);
    env->checkDeclarer();
    return env;
}

FunctionEnv::~FunctionEnv() {
    // The owner is counted: the reference taken by setOwner is given back here.
    releaseCounted(m_owner);
    m_owner = nullptr;
}

bool FunctionEnv::gcTrace(GC* gc, size_t cursor) {
    MethodEnv::gcTrace(gc, cursor);
    gc->markItem(m_owner);
    return false;
}

// The barrier for counted fields adjusts the counts of the old and new owner; a plain store would
// leave them wrong.
void FunctionEnv::setOwner(ScriptObject* owner) { GC::writeBarrierRC(&m_owner, owner); }

ScriptEnv* ScriptEnv::create(GC* gc, MethodInfo* method, ScopeChain* scope) {
    ScriptEnv* env = new (gc, kAllocFlags) ScriptEnv(method, scope);
    env->checkDeclarer();
    return env;
}

ScriptEnv::~ScriptEnv() {
    // The global is counted like a function's owner, so its reference is returned before the field
    // is cleared.
    releaseCounted(m_global);
    m_global = nullptr;
}

bool ScriptEnv::gcTrace(GC* gc, size_t cursor) {
    MethodEnv::gcTrace(gc, cursor);
    gc->markItem(m_global);
    return false;
}

void ScriptEnv::setGlobal(ScriptObject* global) { GC::writeBarrierRC(&m_global, global); }

}  // namespace corvex

namespace corvex {

// ---- scope objects

VTable* MethodEnv::getActivationVTable() {
    // Built once per environment and then reused by each activation. Null means that the method
    // does not ask for an activation.
    if (VTable* vt = activationVTableField()) return vt;
    if (!(m_method->flags & MethodInfo::NEED_ACTIVATION)) return nullptr;
    Toplevel* t = toplevel();
    AvmCore* c = core();
    Traits* atraits = m_method->activationTraits();
    if (!atraits) t->throwVerifyError(ErrorId::kAbcCorrupt);
    // Resolved bindings carry the slot layout; light ones built over them would hide the
    // activation's slots from setslot and getslot.
    atraits->resolveSignatures(t);
    TraitsBindings* b = atraits->getTraitsBindings();
    uint32_t inherited = b->base ? b->base->methodCount : 0;
    // An activation type may inherit methods but declare none, so a count above its base's is
    // corrupt code.
    if (b->methodCount > inherited) t->throwVerifyError(ErrorId::kAbcCorrupt);
    ClassClosure* objectClass = t->objectClass();
    VTable* objectVTable = objectClass ? objectClass->ivtable() : nullptr;
    VTable* vt = VTable::create(c, atraits, objectVTable, t);
    // The verifier's record of the activation's scope, when it made one, describes it best.
    const ScopeTypeChain* stc = m_method->activationScope() ? m_method->activationScope() : atraits->declaringScope();
    // The new chain has this method's scopes but belongs to the activation's vtable, so it must be
    // made after the vtable and before its signatures are resolved.
    ScopeChain* scope = m_scope->cloneWithNewVTable(c->getGC(), vt, abcEnv(), stc);
    vt->resolveSignatures(scope);
    // Activations answer Object's methods; their own traits declare none.
    if (objectVTable) {
        // The smaller count bounds the copy, and only empty places are filled.
        uint32_t n = objectVTable->methodCount < vt->methodCount ? objectVTable->methodCount : vt->methodCount;
        for (uint32_t i = 0; i < n; i++)
            if (!vt->methods()[i]) GC::writeBarrier(c->getGC(), vt, &vt->methods()[i], objectVTable->methods()[i]);
    }
    // Stored only once the vtable is complete: an error thrown earlier leaves the field empty, and
    // the next call starts afresh. The closure table already there is carried along.
    storeScopeObjects(vt, closureTableField());
    return vt;
}

// Only for methods flagged NEED_ACTIVATION: for others the vtable would be null, and it is used at
// once.
ScriptObject* MethodEnv::newActivation() {
    VTable* vt = getActivationVTable();
    AvmCore* c = core();
    GCPseudoFrame frame(c->sampler ? c : nullptr, "[activation-object]");
    ScriptObject* obj = ClassClosure::newObjectOf(vt, nullptr);
    if (MethodEnv* init = vt->init) {
        // The initializer runs with the activation itself as receiver and no arguments.
        Atom argv[1] = {obj->toAtom()};
        init->coerceEnter(0, argv);
    }
    return obj;
}

ScriptObject* MethodEnv::newcatch(Traits* traits) {
    Toplevel* t = toplevel();
    AvmCore* c = core();
    if (traits == c->builtinTraits(BUILTIN_object)) return t->objectClass()->newPlainObject();
    // Unlike an activation's, this vtable is not kept: each call for a type other than Object
    // builds a new one.
    VTable* vt = VTable::create(c, traits, nullptr, t);
    vt->resolveSignatures(m_scope->cloneWithNewVTable(c->getGC(), vt, abcEnv(), traits->declaringScope()));
    return ClassClosure::newObjectOf(vt, nullptr);
}

ClassClosure* MethodEnv::newclass(Traits* classTraits, ClassClosure* base, ScopeChain* outer, Atom* scopeValues) {
    AvmCore* c = core();
    GC* gc = c->getGC();
    Toplevel* t = toplevel();
    GCPseudoFrame frame(c->sampler ? c : nullptr, "[newclass]");
    Traits* itraits = classTraits->itraits();
    // Class and Object already exist in the toplevel, so their definitions give the existing class
    // objects instead of second ones.
    if (itraits->builtinType == BUILTIN_class) return t->classClass();
    if (itraits->builtinType == BUILTIN_object) return t->objectClass();
    if (itraits->base()) {
        if (!base) t->throwTypeError(ErrorId::kNullObjectAccess);
        // The base passed at run time must be exactly the type the class was compiled against; a
        // class without a base type must be given none.
        if (base->ivtable()->traits != itraits->base()) t->throwVerifyError(ErrorId::kNewClassBaseIncorrect);
    } else if (base) {
        t->throwVerifyError(ErrorId::kNewClassBaseIncorrect);
    }
    // The verifier records both declaring scopes before code that defines the class can
    // run; a class that reaches here without them was never verified.
    const ScopeTypeChain* cstc = classTraits->declaringScope();
    const ScopeTypeChain* istc = itraits->declaringScope();
    int32_t outerSize = outer ? outer->getSize() : 0;
    // The class scope must have room for all outer scopes, and the instance scope for at least one
    // more entry, the class object set further down.
    if (!cstc || !istc || cstc->size < outerSize || istc->size <= cstc->size) t->throwVerifyError(ErrorId::kAbcCorrupt);

    VTable* ivtable = VTable::create(c, itraits, base ? base->ivtable() : nullptr, t);
    VTable* cvtable = VTable::create(c, classTraits, t->classClass()->ivtable(), t);
    Namespace* dxns = c->dxns();
    ScopeChain* cscope = ScopeChain::create(gc, cvtable, abcEnv(), cstc, outer, dxns);
    // The outer scopes are already in the chain; only the rest come from scopeValues. With 2 outer
    // scopes and a recorded size of 4, scopeValues[0] goes to index 2 and scopeValues[1] to index
    // 3.
    for (int32_t i = outerSize; i < cstc->size; i++) cscope->setScope(gc, i, scopeValues[i - outerSize]);
    ScopeChain* iscope = ScopeChain::create(gc, ivtable, abcEnv(), istc, cscope, dxns);

    ivtable->resolveSignatures(iscope);
    // Linked before the creator runs, since a class object's constructor may already need its
    // instance vtable.
    GC::writeBarrier(gc, cvtable, &cvtable->ivtable, ivtable);
    cvtable->resolveSignatures(cscope);

    // A native class brings its own creator, as MethodClosureClass does with its static create;
    // others get a plain class closure.
    Traits::ClassObjectCreator creator =
        classTraits->classObjectCreator ? classTraits->classObjectCreator : ClassClosure::createClassClosure;
    ClassClosure* cc = creator(cvtable);
    if (ScriptObject* proto = cc->prototypePtr()) {
        // This links the prototype chains, so that instances inherit what is put on the base's
        // prototype.
        if (base) proto->setDelegate(base->prototypePtr());
        cc->setConstructorProperty();
    }
    // Instance methods see their own class as the scope just inside the class's scopes. The entry
    // could not be filled before the class object existed, and must be before the initializer
    // below, which may make instances.
    iscope->setScope(gc, cstc->size, cc->toAtom());
    if (ClassClosure* classClass = t->classClass()) cc->setDelegate(classClass->prototypePtr());
    // The static initializer is script code that can use the class at once, so it runs last, when
    // scopes, prototype and delegate are in place.
    if (MethodEnv* init = cvtable->init) {
        Atom argv[1] = {cc->toAtom()};
        init->coerceEnter(0, argv);
    }
    return cc;
}

FunctionObject* MethodEnv::newfunction(MethodInfo* function, Atom* scopeValues) {
    AvmCore* c = core();
    GC* gc = c->getGC();
    Toplevel* t = toplevel();
    ClassClosure* functionClass = t->functionClass();
    ClassClosure* objectClass = t->objectClass();
    if (!functionClass || !objectClass) t->throwTypeError(ErrorId::kNotAConstructorValue);
    // Objects made by new on a function are plain objects.
    VTable* fvtable = functionClass->ivtable();
    // All functions share this vtable, so the link is written by the first call and found in place
    // by later ones.
    if (fvtable->ivtable != objectClass->ivtable()) GC::writeBarrier(gc, fvtable, &fvtable->ivtable, objectClass->ivtable());
    // The verifier records the function's scope when it checks the code that makes it.
    const ScopeTypeChain* fstc = function->declaringScope();
    const int32_t outerSize = m_scope->getSize();
    // Without a recorded scope the function was not verified, and a size below the current chain's
    // could not hold the scopes it inherits.
    if (!fstc || fstc->size < outerSize) t->throwVerifyError(ErrorId::kAbcCorrupt);
    ScopeChain* fscope = ScopeChain::create(gc, fvtable, abcEnv(), fstc, m_scope, c->dxns());
    // As in newclass, only the scopes beyond the inherited ones are taken from scopeValues,
    // starting at its element 0.
    for (int32_t i = outerSize; i < fstc->size; i++) fscope->setScope(gc, i, scopeValues[i - outerSize]);
    FunctionEnv* fenv = FunctionEnv::create(gc, function, fscope);
    FunctionObject* fn = FunctionObject::create(fvtable, functionClass->prototypePtr(), fenv);
    // Each function gets a prototype object of its own, so that properties added to one do not
    // show on objects made by another.
    fn->setPrototype(objectClass->newPlainObject());
    fn->setConstructorProperty();
    // The environment had to exist before the function, so the link back is set last.
    // createArguments reads it to find the callee.
    fenv->setOwner(fn);
    return fn;
}

ScriptObject* MethodEnv::op_newobject(Atom* top, int32_t count) {
    Toplevel* t = toplevel();
    AvmCore* c = core();
    ScriptObject* obj = t->objectClass()->newPlainObject(count);
    // The pairs lie as name, value, name, value with top at the last value.
    for (int32_t i = 0; i < count; i++) {
        // With count 2, the first round reads top[0] and top[-1], the second top[-2] and top[-3].
        // Pairs are thus set from last to first, and of two with the same name the one lower on
        // the stack is set later and stays.
        Atom value = top[-2 * i];
        Atom name = top[-2 * i - 1];
        // Names must already be strings; nothing is converted here, and a null string is refused
        // too.
        if (atomKind(name) != kStringType || isNull(name)) t->throwTypeError(ErrorId::kNullObjectAccess);
        // Interning gives equal names the same string object, so the property is stored under the
        // one atom that stands for that name.
        String* interned = c->internString(static_cast<String*>(atomPtr(name)));
        obj->setAtomProperty(interned->toAtom(), value);
    }
    return obj;
}

}  // namespace corvex
