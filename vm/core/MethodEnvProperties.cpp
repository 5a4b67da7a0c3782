// Property operations whose name or target is only known at run time: access by an
// index value, init and delete, the super forms, and the enumeration steps.
#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodClosure.h"
#include "vm/core/MethodClosureClass.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {


// d as an index when it is exactly a non-negative int32.
bool exactIndex(double d, uint32_t* out) {
    // The range test comes before the cast, since converting an out-of-range double to an integer
    // is undefined, and its negated form also turns NaN away. 2.5 truncates to 2 and fails the
    // comparison, while -0.0 compares equal to 0 and gives index 0.
    if (!(d >= 0 && d <= 2147483647.0) || double(int32_t(d)) != d) return false;
    *out = uint32_t(int32_t(d));
    return true;
}

// The same, also accepting exact values up to 2^32 - 1.
bool exactUint(double d, uint32_t* out) {
    if (exactIndex(d, out)) return true;
    // Reached by whole values above 2147483647 and by those exactIndex refused for a fraction or a
    // sign: 3000000000 passes, while 2.5 and -1 fail again here.
    if (!(d >= 0 && d <= 4294967295.0) || double(uint32_t(d)) != d) return false;
    *out = uint32_t(d);
    return true;
}

// name as a public property of obj, through obj's vtable.
Atom getNamed(Toplevel* t, Atom obj, String* name) {
    Multiname m(t->core()->findPublicNamespace(), name);
    return t->getproperty(obj, &m, toVTable(t, obj));
}

void setNamed(Toplevel* t, Atom obj, String* name, Atom value) {
    Multiname m(t->core()->findPublicNamespace(), name);
    t->setproperty(obj, &m, value, toVTable(t, obj));
}

// The object whose dynamic properties answer for obj: itself, or a primitive's class
// prototype (null when it has none).
ScriptObject* holderOf(Toplevel* t, Atom obj) { return isObjectAtom(obj) ? objectOf(obj) : t->toPrototype(obj); }

// name with its run-time name replaced by index's text; a QName index is the whole name.
void nameFromIndex(AvmCore* core, const Multiname* name, Atom index, Multiname* out) {
    if (QNameObject* q = QNameObject::fromAtom(index)) return out->setMultiname(q->multiname());
    out->setMultiname(*name);
    out->name = core->intern(index);
    // With the text in place RTNAME must go, or the name would still count as waiting for its
    // run-time part.
    out->flags &= ~Multiname::RTNAME;
}

// An integer atom that fits in 32 bits.
bool int32Index(Atom index, int32_t* out) {
    if (atomKind(index) != kIntptrType) return false;
    // The range is tested on the 64-bit value because an integer atom can hold more than 32 bits:
    // 4294967296 is refused here, and the callers go on to treat it as a dictionary key or a name.
    const int64_t v = atomGetIntptr(index);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

// The printed name of a value's type, for messages.
String* typeNameOf(Toplevel* t, Atom a) {
    AvmCore* core = t->core();
    if (isNullOrUndefined(a)) return core->internConstantStringLatin1(a == undefinedAtom ? "void" : "null");
    return core->traitsToString(t->toTraits(a));
}

}  // namespace

// ---- access by index

Atom MethodEnv::getpropertylate_i(Atom obj, int32_t index) {
    // Only an object is asked by number. A negative index or a primitive receiver goes by the
    // decimal text, so -1 looks up the name "-1".
    if (index >= 0 && isObjectAtom(obj)) return objectOf(obj)->getUintProperty(uint32_t(index));
    return getNamed(toplevel(), obj, core()->internInt(index));
}

Atom MethodEnv::getpropertylate_u(Atom obj, uint32_t index) {
    if (isObjectAtom(obj)) return objectOf(obj)->getUintProperty(index);
    return getNamed(toplevel(), obj, core()->internUint32(index));
}

Atom MethodEnv::getpropertylate_d(Atom obj, double index) {
    uint32_t i;
    // 2.0 reaches the same element as the integer 2, while 2.5, NaN or a value above 2147483647 is
    // looked up by its printed form.
    if (isObjectAtom(obj) && exactIndex(index, &i)) return objectOf(obj)->getUintProperty(i);
    return getNamed(toplevel(), obj, core()->internDouble(index));
}

void MethodEnv::setpropertylate_i(Atom obj, int32_t index, Atom value) {
    if (index >= 0 && isObjectAtom(obj)) return objectOf(obj)->setUintProperty(uint32_t(index), value);
    setNamed(toplevel(), obj, core()->internInt(index), value);
}

void MethodEnv::setpropertylate_u(Atom obj, uint32_t index, Atom value) {
    if (isObjectAtom(obj)) return objectOf(obj)->setUintProperty(index, value);
    setNamed(toplevel(), obj, core()->internUint32(index), value);
}

void MethodEnv::setpropertylate_d(Atom obj, double index, Atom value) {
    uint32_t i;
    if (isObjectAtom(obj) && exactUint(index, &i)) return objectOf(obj)->setUintProperty(i, value);
    setNamed(toplevel(), obj, core()->internDouble(index), value);
}

bool MethodEnv::haspropertylate_u(Atom obj, uint32_t index) {
    ScriptObject* holder = holderOf(toplevel(), obj);
    return holder && holder->hasUintProperty(index);
}

bool MethodEnv::haspropertylate_i(Atom obj, int32_t index) {
    if (index >= 0) return haspropertylate_u(obj, uint32_t(index));
    ScriptObject* holder = holderOf(toplevel(), obj);
    // A negative index has no unsigned form, so it is asked for as interned text. A primitive
    // without a class prototype has no holder and answers false.
    return holder && holder->hasAtomProperty(core()->internInt(index)->toAtom());
}

// ---- access by a run-time name

Atom MethodEnv::getpropertyHelper(Atom obj, const Multiname* name, VTable* vtable, Atom index) {
    // The order of the tests decides what index means: a 32-bit integer, then a double, then an
    // object that a dictionary takes as its key, and only then a name made from its text or QName.
    // The numeric routes return before name is read, so its namespaces play no part there, and
    // vtable serves only the last step.
    int32_t i;
    if (int32Index(index, &i)) return getpropertylate_i(obj, i);
    if (atomKind(index) == kDoubleType) return getpropertylate_d(obj, atomGetDouble(index));
    if (!(name->flags & Multiname::RTNS) && ScriptObject::isDictionaryLookup(index, obj))
        return objectOf(obj)->getAtomProperty(index);
    Multiname m;
    nameFromIndex(core(), name, index, &m);
    return toplevel()->getproperty(obj, &m, vtable);
}

namespace {

// The writes of a numeric run-time name; false when index is not a number the index
// forms take.
bool setByNumber(MethodEnv* env, Atom obj, Atom index, Atom value) {
    int32_t i;
    if (int32Index(index, &i)) {
        env->setpropertylate_i(obj, i, value);
        return true;
    }
    // False also covers an integer atom beyond 32 bits, which the caller then tries as a
    // dictionary key or a name.
    if (atomKind(index) != kDoubleType) return false;
    env->setpropertylate_d(obj, atomGetDouble(index), value);
    return true;
}

}  // namespace

// A dictionary takes an object name as its key unconverted.
static bool setByDictionaryKey(const Multiname* name, Atom obj, Atom index, Atom value) {
    if ((name->flags & Multiname::RTNS) || !ScriptObject::isDictionaryLookup(index, obj)) return false;
    objectOf(obj)->setAtomProperty(index, value);
    return true;
}

void MethodEnv::setpropertyHelper(Atom obj, const Multiname* name, Atom value, VTable* vtable, Atom index) {
    // Short-circuit evaluation keeps the order of getpropertyHelper: a number is tried first, then
    // a dictionary key, and the name is built only when neither has done the write.
    if (setByNumber(this, obj, index, value) || setByDictionaryKey(name, obj, index, value)) return;
    Multiname m;
    nameFromIndex(core(), name, index, &m);
    toplevel()->setproperty(obj, &m, value, vtable);
}

void MethodEnv::initproperty(Atom obj, const Multiname* name, Atom value, VTable* vtable) {
    Toplevel* t = toplevel();
    Traits* declarer = nullptr;
    // The declarer is fetched along with the binding because a constant may be inherited: when a
    // base type declares it, the initializer of a derived type is not the declarer's, and its
    // write throws.
    Binding b = t->getBindingAndDeclarer(vtable->traits, name, &declarer);
    if (bindingKind(b) == BKIND_CONST) {
        // Only the initializer of the declaring type writes its constants.
        if (!declarer || declarer->init() != m_method) t->throwReferenceErrorTraits(ErrorId::kReadOnlyWrite, name, vtable->traits);
        // The low three bits hold the kind and the others are kept, so setproperty_b is handed the
        // same slot as a variable. Only the local b changes; the traits still call it a constant.
        b = (b & ~Binding(7)) | BKIND_VAR;
    }
    t->setproperty_b(obj, name, value, vtable, b);
}

void MethodEnv::initpropertyHelper(Atom obj, const Multiname* name, Atom value, VTable* vtable, Atom index) {
    // Numbers and dictionary keys take the same writes as in setpropertyHelper. Only a real name
    // goes on to the constant check in initproperty.
    if (setByNumber(this, obj, index, value) || setByDictionaryKey(name, obj, index, value)) return;
    Multiname m;
    nameFromIndex(core(), name, index, &m);
    initproperty(obj, &m, value, vtable);
}

// ---- delete

void MethodEnv::initMultinameLateForDelete(Multiname& name, Atom index) {
    // This must precede the conversion to text, or the list would be interned and a property of
    // that name deleted.
    if (isXMLList(index)) toplevel()->throwTypeError1(ErrorId::kDeleteUnsupportedType, typeNameOf(toplevel(), index));
    if (QNameObject* q = QNameObject::fromAtom(index)) return q->copyTo(name);
    name.name = core()->intern(index);
    name.flags &= ~Multiname::RTNAME;
}

void MethodEnv::initMultinameLate(Multiname& name, Atom ns, Atom index) {
    // Each part is filled in only when its flag asks for it, so ns is not looked at without RTNS,
    // nor index without RTNAME.
    if (name.flags & Multiname::RTNAME) {
        if (QNameObject* q = QNameObject::fromAtom(index)) {
            q->copyTo(name);
        } else {
            name.name = core()->intern(index);
            name.flags &= ~Multiname::RTNAME;
        }
    }
    // Tested after the name step, so it sees the flags as a QName's copyTo may have left them.
    if (name.flags & Multiname::RTNS) {
        name.ns = internRtns(ns);
        // ns now holds a single namespace, so NSSET is cleared together with RTNS.
        name.flags &= ~(Multiname::RTNS | Multiname::NSSET);
    }
}

Atom MethodEnv::delpropertyHelper(Atom obj, const Multiname* name, Atom index) {
    // An XMLList is kept off the dictionary route so that, for an object receiver, it reaches the
    // type error in initMultinameLateForDelete even when obj is a dictionary.
    if (!isXMLList(index) && !(name->flags & Multiname::RTNS) && ScriptObject::isDictionaryLookup(index, obj))
        return objectOf(obj)->deleteAtomProperty(index) ? trueAtom : falseAtom;
    Multiname m;
    m.setMultiname(*name);
    if (isObjectAtom(obj) || !isXMLList(index)) {
        initMultinameLateForDelete(m, index);
    } else {
        // A primitive has no property to delete, whatever names it: delproperty says so.
        m.name = core()->intern(index);
        m.flags &= ~Multiname::RTNAME;
    }
    return delproperty(obj, &m);
}

Atom MethodEnv::delproperty(Atom obj, const Multiname* name) {
    Toplevel* t = toplevel();
    if (!isObjectAtom(obj)) t->throwReferenceErrorTraits(ErrorId::kCannotDeleteProperty, name, t->toTraits(obj));
    ScriptObject* o = objectOf(obj);
    // A declared member makes delete answer false and leaves the object alone. With no binding, or
    // in the XML case below, the object itself decides.
    const Binding b = getBinding(t, o->traits(), name);
    if (bindingKind(b) != BKIND_NONE) {
        // XML methods shadow nothing: a public name deletes the element of that name.
        if (!(bindingKind(b) == BKIND_METHOD && isXMLOrXMLList(obj) && name->isPublicName())) return falseAtom;
    }
    return o->deleteMultinameProperty(name) ? trueAtom : falseAtom;
}

// ---- super

namespace {

// The binding of name in the base of the running method's type, which *base receives.
Binding superBinding(MethodEnv* env, const Multiname* name, VTable** base) {
    *base = env->vtable()->base;
    // The verifier accepts super access only in types with a base class.
    if (!*base) env->toplevel()->throwVerifyError(ErrorId::kAbcCorrupt);
    // The lookup starts from the type of the running method, not from the receiver's, so overrides
    // in more derived classes are passed over and nested super calls climb one base at a time.
    return getBinding(env->toplevel(), (*base)->traits, name);
}

// f called with the receiver and arguments of argv; TypeError 1006 when f is no object.
Atom callValue(Toplevel* t, Atom f, int32_t argc, Atom* argv) {
    if (!isObjectAtom(f)) t->throwNotAFunction();
    return objectOf(f)->call(argc, argv);
}

}  // namespace

// argv[0] is the receiver and argc does not count it: a call with two arguments has argc 2 and
// three atoms in argv.
Atom MethodEnv::callsuper(const Multiname* name, int32_t argc, Atom* argv) {
    Toplevel* t = toplevel();
    VTable* base;
    const Binding b = superBinding(this, name, &base);
    const uint32_t id = bindingId(b);
    switch (bindingKind(b)) {
        case BKIND_METHOD:
            return base->methods()[id]->coerceEnter(argc, argv);
        case BKIND_VAR:
        case BKIND_CONST:
            // The slot id comes from the base's traits but the value from the receiver, because a
            // derived instance holds its base's slots under the same ids.
            return callValue(t, objectOf(argv[0])->getSlotAtom(id), argc, argv);
        case BKIND_GET:
        case BKIND_GETSET: {
            // The getter runs first, with the receiver alone and no arguments; the value it
            // returns is then called with the full argv.
            Atom receiver[1] = {argv[0]};
            return callValue(t, base->methods()[id]->coerceEnter(0, receiver), argc, argv);
        }
        // A setter alone gives no value to call. The throw does not come back, so the case needs
        // no break.
        case BKIND_SET:
            t->throwReferenceErrorTraits(ErrorId::kWriteOnlyRead, name, base->traits);
        default:
            t->throwReferenceErrorTraits(ErrorId::kMethodNotFound, name, base->traits);
    }
}

Atom MethodEnv::getsuper(Atom obj, const Multiname* name) {
    Toplevel* t = toplevel();
    VTable* base;
    const Binding b = superBinding(this, name, &base);
    const uint32_t id = bindingId(b);
    switch (bindingKind(b)) {
        case BKIND_METHOD:
            // The base's method, bound to the receiver.
            return static_cast<MethodClosureClass*>(t->builtinClass(Toplevel::kMethodClosureClass))
                ->create(base->methods()[id], obj)
                ->toAtom();
        case BKIND_VAR:
        case BKIND_CONST:
            return objectOf(obj)->getSlotAtom(id);
        case BKIND_GET:
        case BKIND_GETSET: {
            Atom receiver[1] = {obj};
            return base->methods()[id]->coerceEnter(0, receiver);
        }
        case BKIND_SET:
            t->throwReferenceErrorTraits(ErrorId::kWriteOnlyRead, name, base->traits);
        case BKIND_NONE:
            t->throwReferenceErrorTraits(ErrorId::kPropertyNotFound, name, base->traits);
        default:
            return undefinedAtom;
    }
}

void MethodEnv::setsuper(Atom obj, const Multiname* name, Atom value) {
    Toplevel* t = toplevel();
    VTable* base;
    const Binding b = superBinding(this, name, &base);
    const uint32_t id = bindingId(b);
    switch (bindingKind(b)) {
        case BKIND_METHOD:
            t->throwReferenceErrorTraits(ErrorId::kAssignToMethod, name, base->traits);
        case BKIND_VAR:
            objectOf(obj)->coerceAndSetSlot(id, value);
            return;
        // No exception is made here for an initializer, unlike in initproperty: a super write to a
        // constant throws wherever it runs.
        case BKIND_CONST:
        case BKIND_GET:
            t->throwReferenceErrorTraits(ErrorId::kReadOnlyWrite, name, base->traits);
        case BKIND_SET:
        case BKIND_GETSET: {
            Atom args[2] = {obj, value};
            // An accessor pair takes two consecutive method ids, the getter at id and the setter
            // at id + 1, and a lone setter is also reached at id + 1. With id 6, getsuper enters
            // method 6 and this line method 7.
            base->methods()[id + 1]->coerceEnter(1, args);
            return;
        }
        case BKIND_NONE:
            t->throwReferenceErrorTraits(ErrorId::kCannotCreateProperty, name, base->traits);
        default:
            return;
    }
}

// ---- enumeration

namespace {

// A namespace enumerates its uri (index 1) and its prefix (index 2).
int32_t namespaceNextIndex(int32_t index) { return index >= 0 && index < 2 ? index + 1 : 0; }

}  // namespace

// The index is a cursor: 0 starts, the result is passed back in, and a returned 0 means the end,
// so a namespace goes 0, 1, 2, 0. Null and undefined enumerate nothing instead of throwing.
// Objects further along the prototype chain are left to hasnextproto.
int32_t MethodEnv::hasnext(Atom obj, int32_t index) {
    if (isNullOrUndefined(obj) || index < 0) return 0;
    if (atomKind(obj) == kNamespaceType) return namespaceNextIndex(index);
    if (isObjectAtom(obj)) return objectOf(obj)->nextNameIndex(index);
    ScriptObject* proto = toplevel()->toPrototype(obj);
    return proto ? proto->nextNameIndex(index) : 0;
}

Atom MethodEnv::nextname(Atom obj, int32_t index) {
    // Tested before the null check, so index 0 on a null obj gives the null string, while a
    // positive index on it goes to nullcheckfail.
    if (index <= 0) return nullStringAtom;
    if (isNullOrUndefined(obj)) nullcheckfail(obj);
    if (atomKind(obj) == kNamespaceType) {
        if (index > 2) return nullStringAtom;
        return core()->internConstantStringLatin1(index == 1 ? "uri" : "prefix")->toAtom();
    }
    if (isObjectAtom(obj)) return objectOf(obj)->nextName(index);
    ScriptObject* proto = toplevel()->toPrototype(obj);
    return proto ? proto->nextName(index) : undefinedAtom;
}

Atom MethodEnv::nextvalue(Atom obj, int32_t index) {
    // The tests run in the same order as in nextname, but the answer for no entry is undefined.
    if (index <= 0) return undefinedAtom;
    if (isNullOrUndefined(obj)) nullcheckfail(obj);
    if (atomKind(obj) == kNamespaceType) return static_cast<Namespace*>(atomPtr(obj))->valueAt(index);
    if (isObjectAtom(obj)) return objectOf(obj)->nextValue(index);
    ScriptObject* proto = toplevel()->toPrototype(obj);
    return proto ? proto->nextValue(index) : undefinedAtom;
}

// Both references are read and written. On success they hold the object that has the entry,
// perhaps a prototype further along, and its index there, so nextname and nextvalue need the
// updated pair. At the end of the chain they become null and 0.
bool MethodEnv::hasnextproto(Atom* objRef, int32_t* indexRef) {
    int32_t index = *indexRef;
    // A negative index leaves both references as they were.
    if (index < 0) return false;
    Atom obj = *objRef;
    if (isNullOrUndefined(obj)) {
        *indexRef = 0;
        *objRef = nullObjectAtom;
        return false;
    }
    ScriptObject* delegate = nullptr;
    if (atomKind(obj) == kNamespaceType) {
        index = namespaceNextIndex(index);
        // Past its two entries a namespace goes on into its class prototype, like any value.
        delegate = toplevel()->toPrototype(obj);
    } else if (isObjectAtom(obj)) {
        index = objectOf(obj)->nextNameIndex(index);
        delegate = objectOf(obj)->getDelegate();
    } else if (ScriptObject* proto = toplevel()->toPrototype(obj)) {
        // obj stays the primitive when its prototype has an entry, since nextname and nextvalue
        // find the same prototype again from it.
        index = proto->nextNameIndex(index);
        delegate = proto->getDelegate();
    } else {
        index = 0;
    }
    // An index belongs to one object, so each delegate is asked from 0, and those without entries
    // are passed over. If the first prototype is empty and the second answers 3, obj ends as the
    // second and index as 3.
    while (index == 0 && delegate) {
        obj = delegate->toAtom();
        index = delegate->nextNameIndex(0);
        delegate = delegate->getDelegate();
    }
    if (index != 0) {
        *indexRef = index;
        *objRef = obj;
        return true;
    }
    *indexRef = 0;
    *objRef = nullObjectAtom;
    return false;
}

// ---- E4X operands

Atom MethodEnv::getdescendants(Atom obj, const Multiname* name) {
    if (isObjectAtom(obj)) return objectOf(obj)->getDescendants(name);
    toplevel()->throwTypeError1(ErrorId::kDescendantsUnsupported, typeNameOf(toplevel(), obj));
}

void MethodEnv::checkfilter(Atom obj) {
    if (!isXMLOrXMLList(obj)) toplevel()->throwTypeError1(ErrorId::kFilterUnsupportedType, typeNameOf(toplevel(), obj));
}

Namespace* MethodEnv::internRtns(Atom ns) {
    // A null atom can still carry the namespace tag, so the kind alone is not enough before the
    // pointer is used.
    if (atomKind(ns) != kNamespaceType || isNull(ns)) toplevel()->throwTypeError(ErrorId::kNamespaceValueInvalid);
    return core()->internNamespace(static_cast<Namespace*>(atomPtr(ns)));
}

}  // namespace corvex
