/*
 * Implements the base behaviour of script objects: typed slots at fixed offsets, an optional hash
 * table for dynamic properties, and a delegate chain that reads fall back on. Access by multiname
 * turns into access by atom once the name proves public. Access by index uses integer keys below
 * 2^28 and interned text from there on, and both reach the same table. Lookups use existingTable,
 * which never allocates, while stores use getTable, which creates the table on first need. An
 * object that is not dynamic refuses new properties with a reference error.
 */
#include "vm/core/ScriptObject.h"

#include <cstddef>
#include <typeinfo>

#include "vm/builtins/QNameObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AtomHashtable.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/MemoryObserver.h"
#include "vm/core/RawMemory.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t ScriptObject::vtableOffset() { return offsetof(ScriptObject, m_vtable); }
#pragma GCC diagnostic pop

namespace {

// Index-form names: keys of the dynamic table at or above this are interned decimal text.
constexpr uint32_t kMaxIntKey = 1u << 28;


// The integer key of a string whose text is a canonical array index below 2^28; the
// name itself otherwise.
Atom indexForm(Atom name) {
    // A zero result means that the text is no such index. The text "42" becomes the integer key
    // 42, while "042" is not canonical and stays a string. Stores and lookups must both pass
    // through here, or obj["42"] and obj[42] would name different entries.
    if (atomKind(name) == kStringType && !isNull(name)) {
        if (Atom i = static_cast<String*>(atomPtr(name))->getIntAtom()) return i;
    }
    return name;
}

// The public namespace of the newest API version: dynamic properties are unversioned.
Namespace* unversionedPublic(AvmCore* core) { return core->getPublicNamespace(AvmCore::kApiVersions - 1); }

// A plain public name (no flags), for looking up `length` by its binding.
struct PublicName {
    PublicName(AvmCore* core, String* name) : m(unversionedPublic(core), name) { m.flags = 0; }
    Multiname m;
};

// A name that may serve as a key: interned strings and integers stand for themselves;
// anything else becomes its interned text.
Atom keyOf(AvmCore* core, Atom name) {
    // An integer needs no interning. Text does, so that equal names end up as one and the same key
    // atom.
    if (atomIsIntptr(name)) return name;
    if (atomKind(name) == kStringType && !isNull(name) && static_cast<String*>(atomPtr(name))->isInterned())
        return indexForm(name);
    return indexForm(core->intern(name)->toAtom());
}

}  // namespace

// ---- construction and destruction

ScriptObject::ScriptObject(VTable* vtable, ScriptObject* delegate) : m_vtable(vtable), m_delegate(nullptr) {
    GC::writeBarrierRC(&m_delegate, delegate);
    MemoryObserver::reportNewObject(gc(), this, reinterpret_cast<uintptr_t>(vtable));
}

ScriptObject::ScriptObject(VTable* vtable, ScriptObject* delegate, int32_t capacity)
    : ScriptObject(vtable, delegate) {
    // With capacity 0 the table is left to getTable, which makes it when the first property is
    // stored.
    if (capacity == 0 || !isDynamic()) return;
    Traits* t = traits();
    GC* g = gc();
    AtomHashtable* table;
    // The traits decide where the table lives: out of line, the instance holds a pointer to a
    // separate collected object; otherwise the table's own fields lie inside the instance at
    // hashTableOffset.
    if (t->flags & Traits::kHashTableOutOfLine) {
        AtomTableObject* o = AtomTableObject::create(g, capacity);
        GC::writeBarrier(g, this, slotBase() + t->hashTableOffset, o);
        table = &o->table;
    } else {
        table = reinterpret_cast<AtomHashtable*>(slotBase() + t->hashTableOffset);
        table->initialize(g, capacity);
        table->setFlags(AtomHashtable::kDontEnumSupport);
    }
    if (MemoryObserver* o = g->getMemoryObserver()) o->onTableAttached(this, table);
}

ScriptObject::~ScriptObject() {
    GC* current = GC::getCurrentGC();
    // The slots can be torn down only through the traits, which are reached by the vtable, and
    // only while a collector with an attached core is current. Otherwise just the delegate is
    // released.
    if (m_vtable && current && current->getAttachedCore()) traits()->destroyInstance(this);
    // Cleared above without a release when the instance was destroyed.
    releaseCounted(m_delegate);
    m_delegate = nullptr;
}

// ---- what the vtable gives

Toplevel* ScriptObject::toplevel() const { return m_vtable->toplevel; }
AvmCore* ScriptObject::core() const { return m_vtable->traits->core(); }

void ScriptObject::setDelegate(ScriptObject* delegate) { GC::writeBarrierRC(&m_delegate, delegate); }

bool ScriptObject::isDynamic() const {
    // Both conditions count: callers go on to use hashTableOffset as an address without testing it
    // again.
    const Traits* t = traits();
    return t->isDynamic() && t->hashTableOffset != 0;
}

// ---- the dynamic table

AtomHashtable* ScriptObject::existingTable() const {
    // Null stands for three cases: the traits reserve no place for a table, the out-of-line table
    // object has not been made yet, or the inline table still has capacity 0.
    const Traits* t = traits();
    if (!t->hashTableOffset) return nullptr;
    uint8_t* p = slotBase() + t->hashTableOffset;
    if (t->flags & Traits::kHashTableOutOfLine) {
        AtomTableObject* o = loadRaw<AtomTableObject*>(p);
        return o ? &o->table : nullptr;
    }
    AtomHashtable* table = reinterpret_cast<AtomHashtable*>(p);
    return table->capacity() ? table : nullptr;
}

// Call this only when isDynamic holds. With a hashTableOffset of 0, p would be the start of the
// slot area and the new table would overwrite what lies there. The method is const but does change
// the instance when the table is missing.
AtomHashtable* ScriptObject::getTable() const {
    if (AtomHashtable* table = existingTable()) return table;
    const Traits* t = traits();
    GC* g = gc();
    uint8_t* p = slotBase() + t->hashTableOffset;
    AtomHashtable* table;
    if (t->flags & Traits::kHashTableOutOfLine) {
        AtomTableObject* o = AtomTableObject::create(g, 2);
        GC::writeBarrier(g, this, p, o);
        table = &o->table;
    } else {
        table = reinterpret_cast<AtomHashtable*>(p);
        table->initialize(g, 2);
        table->setFlags(AtomHashtable::kDontEnumSupport);
    }
    if (MemoryObserver* o = g->getMemoryObserver()) o->onTableAttached(this, table);
    return table;
}

bool ScriptObject::getOwnDynamicProperty(Atom name, Atom* out) const {
    // Reading never creates the table: an object without one has no properties.
    const AtomHashtable* table = existingTable();
    // A stored undefined still counts as found; out is written only in that case, so callers must
    // look at the result first.
    const Atom* value = table ? table->valueOf(name) : nullptr;
    if (!value) return false;
    *out = *value;
    return true;
}

// Succeeds only for names that are their own key in the table. An interned "foo" passes; an
// interned "42" does not, since its key is the integer 42. In that last case key has been written
// although the result is false.
bool ScriptObject::plainKeyOf(const Multiname* name, Atom* key) {
    if (!isSimplePublic(name) || !name->name->isInterned()) return false;
    *key = name->name->toAtom();
    return indexForm(*key) == *key;
}

// The typeid test demands exactly this class, because a subclass may override property access. The
// table must also be inline, as plainOwnValueSearched reads it straight from the instance.
bool ScriptObject::isPlainDynamic() const {
    return typeid(*this) == typeid(ScriptObject) && isDynamic() && !(traits()->flags & Traits::kHashTableOutOfLine);
}

// For objects with an inline table at tableOffset, and with a key already in its table form.
// Besides the value's address it reports where the key was found and the capacity code at that
// moment; both outputs stay untouched on a miss.
Atom* ScriptObject::plainOwnValueSearched(uint32_t tableOffset, Atom key, int32_t* index, int32_t* code) const {
    const AtomHashtable* table = reinterpret_cast<const AtomHashtable*>(slotBase() + tableOffset);
    Atom* value = table->valueOf(key);
    // Each value follows its key directly. A value at atoms()[7] therefore gives 7 - 1 = 6, the
    // position of the key.
    if (value) {
        *index = int32_t(value - 1 - table->atoms());
        *code = table->capacityCode();
    }
    return value;
}

// ---- slots

bool ScriptObject::slotEntry(uint32_t index, uint8_t** where, int32_t* kind, Traits** type) const {
    const TraitsBindings* b = traits()->getTraitsBindings();
    // Slot offsets are usable only when the bindings are in full mode. In any other case the
    // outputs stay unset, and the callers answer with undefined or null, or drop the store.
    if (!b || b->mode != TraitsBindings::kFull || index >= b->slotCount) return false;
    *where = slotBase() + b->getSlotOffset(index);
    *kind = b->getSlotKind(index);
    if (type) *type = b->getSlotType(index);
    return true;
}

Atom ScriptObject::getSlotAtom(uint32_t index) const { return getSlotAtomCore(index, core()); }

Atom ScriptObject::getSlotAtomCore(uint32_t index, AvmCore* core) const {
    uint8_t* p;
    int32_t kind;
    if (!slotEntry(index, &p, &kind, nullptr)) return undefinedAtom;
    return getSlotAtomAt(uint32_t(p - slotBase()), kind, core);
}

Atom ScriptObject::getSlotAtomAt(uint32_t offset, int32_t kind, AvmCore* core) const {
    uint8_t* p = slotBase() + offset;
    // Any kind with bit 3 set is treated as an object slot, whatever its lower bits are; the store
    // path does the same.
    if (kind & 8) kind = SLOT_object;
    switch (kind) {
        case SLOT_atom:
            return loadRaw<Atom>(p);
        case SLOT_string:
            // Pointer slots hold plain pointers, and the tag is added on the way out. A null
            // pointer thereby becomes the null atom of the slot's own kind, here the null string.
            return loadRaw<uintptr_t>(p) | kStringType;
        case SLOT_namespace:
            return loadRaw<uintptr_t>(p) | kNamespaceType;
        case SLOT_int:
            return core->intToAtom(loadRaw<int32_t>(p));
        case SLOT_uint:
            return core->uintToAtom(loadRaw<uint32_t>(p));
        case SLOT_boolean:
            // The slot keeps 0 or 1 in 32 bits. The value sits above the three tag bits, so true
            // is 1 << 3 = 8 combined with the boolean tag.
            return Atom(loadRaw<uint32_t>(p)) << 3 | kBooleanType;
        case SLOT_number:
            return core->doubleToAtom(loadRaw<double>(p));
        default:
            return loadRaw<uintptr_t>(p) | kObjectType;
    }
}

ScriptObject* ScriptObject::getSlotObject(uint32_t index) const {
    uint8_t* p;
    int32_t kind;
    if (!slotEntry(index, &p, &kind, nullptr)) return nullptr;
    // An untyped slot holds a tagged atom, which has to be tested and stripped of its tag; an
    // object slot holds the bare pointer. Slots of other kinds, such as numbers and strings, give
    // null.
    if (kind == SLOT_atom) {
        Atom a = loadRaw<Atom>(p);
        return isObjectAtom(a) ? objectOf(a) : nullptr;
    }
    return kind == SLOT_object || (kind & 8) ? loadRaw<ScriptObject*>(p) : nullptr;
}

void ScriptObject::coerceAndSetSlot(uint32_t index, Atom value) {
    uint8_t* p;
    int32_t kind;
    Traits* type;
    if (!slotEntry(index, &p, &kind, &type)) return;
    coerceAndSetSlotAt(uint32_t(p - slotBase()), kind, type, value);
}

// Each case converts or checks the value before it writes, so an error thrown on the way leaves
// the old slot value in place. The kind must be the one declared for the offset, as it decides how
// many bytes are written and whether references are counted.
void ScriptObject::coerceAndSetSlotAt(uint32_t offset, int32_t kind, Traits* type, Atom value) {
    uint8_t* p = slotBase() + offset;
    if (kind & 8) kind = SLOT_object;
    AvmCore* c = core();
    switch (kind) {
        case SLOT_atom:
            // Only a slot without a type can hold undefined; with a type, it is stored as null.
            if (value == undefinedAtom && type) value = nullObjectAtom;
            AvmCore::atomWriteBarrier(gc(), this, reinterpret_cast<Atom*>(p), value);
            return;
        case SLOT_int:
        case SLOT_uint:
            // Both kinds store the same 32 bits and differ only when read. Storing -1 in a uint
            // slot reads back as 4294967295.
            storeRaw<int32_t>(p, AvmCore::integer(value));
            return;
        case SLOT_boolean:
            storeRaw<uint32_t>(p, AvmCore::boolean(value) ? 1 : 0);
            return;
        case SLOT_number:
            storeRaw<double>(p, AvmCore::number(value));
            return;
        case SLOT_string:
            // Null and undefined become a null pointer here, not the texts "null" and "undefined".
            GC::writeBarrierRC(p, isNullOrUndefined(value) ? nullptr : c->string(value));
            return;
        case SLOT_namespace:
            if (isNullOrUndefined(value)) {
                GC::writeBarrierRC(p, nullptr);
            } else if (atomKind(value) == kNamespaceType) {
                GC::writeBarrierRC(p, atomPtr(value));
            } else {
                toplevel()->throwTypeError2(ErrorId::kTypeCoercionFailed, c->formatAtom(value), c->traitsToString(type));
            }
            return;
        default:
            if (isNullOrUndefined(value)) {
                GC::writeBarrierRC(p, nullptr);
            } else if (isObjectAtom(value) && (!type || objectOf(value)->traits()->isSubtypeOf(type))) {
                GC::writeBarrierRC(p, atomPtr(value));
            } else {
                toplevel()->throwTypeError2(ErrorId::kTypeCoercionFailed, c->formatAtom(value), c->traitsToString(type));
            }
            return;
    }
}

// ---- tracing and accounting

bool ScriptObject::gcTrace(GC* gc, size_t) {
    // Without a vtable there are no traits to say where the slots lie, so nothing can be traced.
    if (!m_vtable) return false;
    gc->markItem(m_vtable);
    gc->markItem(m_delegate);
    const Traits* t = traits();
    t->traceSlots(gc, this);
    if (isDynamic()) {
        uint8_t* p = slotBase() + t->hashTableOffset;
        // An out-of-line table is a collected object of its own and is marked; an inline one is
        // part of this instance, so its contents are traced here.
        if (t->flags & Traits::kHashTableOutOfLine)
            gc->markItem(loadRaw<AtomTableObject*>(p));
        else
            reinterpret_cast<AtomHashtable*>(p)->gcTrace(gc);
    }
    return false;
}

size_t ScriptObject::bytesUsed() const {
    const Traits* t = traits();
    size_t bytes = t->totalSize;
    if (!isDynamic()) return bytes;
    uint8_t* p = slotBase() + t->hashTableOffset;
    if (t->flags & Traits::kHashTableOutOfLine) {
        if (AtomTableObject* o = loadRaw<AtomTableObject*>(p)) bytes += o->bytesUsed();
    } else {
        const AtomHashtable* table = reinterpret_cast<AtomHashtable*>(p);
        // The inline table's storage is counted in 8-byte atoms, with 2 more for an enumeration
        // cache. Capacity 8 with a cache adds (8 + 2) * 8 = 80 bytes.
        bytes += (size_t(table->capacity()) + (table->hasEnumerationCache() ? 2 : 0)) * 8;
    }
    return bytes;
}

void ScriptObject::reportSizeAfterConstruction() const {
    class ToObserver : public OwnedBlockVisitor {
    public:
        explicit ToObserver(MemoryObserver* o) : observer(o) {}
        void block(const void* owner, const void* storage) override { observer->onTableAttached(owner, storage); }
        MemoryObserver* observer;
    };
    MemoryObserver* o = GC::getGC(this)->getMemoryObserver();
    if (!o) return;
    ToObserver visitor(o);
    // The blocks are announced before the resize report, so the observer already knows of them
    // when it hears about the object's size.
    visitOwnedBlocks(visitor);
    o->onTableResized(this);
}

// Passes on the memory the instance holds outside itself: the whole table object when it is out of
// line, otherwise just the storage behind the inline table. Nothing is passed on while no table
// exists.
const ScriptObject* ScriptObject::visitOwnedBlocks(OwnedBlockVisitor& visitor) const {
    if (!isDynamic()) return this;
    const Traits* t = traits();
    uint8_t* p = slotBase() + t->hashTableOffset;
    if (t->flags & Traits::kHashTableOutOfLine) {
        if (AtomTableObject* o = loadRaw<AtomTableObject*>(p)) visitor.block(this, o);
    } else if (const AtomHashtable* table = existingTable()) {
        visitor.block(this, table->storage());
    }
    return this;
}

// ---- dynamic properties by atom

Atom ScriptObject::findOnChain(const ScriptObject* o, Atom name, bool* found) {
    const Atom key = indexForm(name);
    // The nearest object wins, so an own property hides one of the same name further along the
    // chain. The found flag is needed because a property may hold undefined, which is also the
    // result of a miss.
    for (; o; o = o->m_delegate) {
        Atom value;
        if (o->traits()->hashTableOffset && o->getOwnDynamicProperty(key, &value)) {
            *found = true;
            return value;
        }
    }
    *found = false;
    return undefinedAtom;
}

// True when an object serves as the key on an instance whose table is out of line. QName objects
// are excepted, since they stand for a name.
bool ScriptObject::isDictionaryLookup(Atom name, Atom obj) {
    if (!isObjectAtom(name) || !isObjectAtom(obj)) return false;
    if (!(objectOf(obj)->traits()->flags & Traits::kHashTableOutOfLine)) return false;
    return !QNameObject::fromAtom(name);
}

// A miss on a dynamic object reads as undefined. An object that is not dynamic has no table of its
// own to search, so the search starts at the delegate and a miss throws.
Atom ScriptObject::getAtomProperty(Atom name) const {
    const Atom key = indexForm(name);
    bool found;
    if (isDynamic()) return findOnChain(this, key, &found);
    Atom value = findOnChain(m_delegate, key, &found);
    if (found) return value;
    AvmCore* c = core();
    toplevel()->throwReferenceErrorName(ErrorId::kPropertyNotFound, c->intern(name), traits());
}

void ScriptObject::setAtomProperty(Atom name, Atom value) {
    AvmCore* c = core();
    if (isDynamic()) {
        // Writes to the object's own table even if a delegate has the name; the delegate's value
        // is then hidden, not changed. Here the name goes through keyOf, since what is stored must
        // be interned.
        getTable()->add(keyOf(c, name), value, toplevel());
        return;
    }
    toplevel()->throwReferenceErrorName(ErrorId::kCannotCreateProperty, c->intern(name), traits());
}

// The result tells whether the object allows deletion, not whether something was removed: a
// dynamic object answers true even for a name it never had. Delegates are left alone.
bool ScriptObject::deleteAtomProperty(Atom name) {
    if (!isDynamic()) return false;
    if (AtomHashtable* table = existingTable()) table->remove(indexForm(name));
    return true;
}

// Asks the object's own table only, so a property that getAtomProperty finds on a delegate is not
// reported here.
bool ScriptObject::hasAtomProperty(Atom name) const {
    if (!isDynamic() || isNull(name)) return false;
    if (atomKind(name) == kStringType && !static_cast<String*>(atomPtr(name))->isInterned()) return false;
    const AtomHashtable* table = existingTable();
    return table && table->contains(indexForm(name));
}

bool ScriptObject::getAtomPropertyIsEnumerable(Atom name) const {
    if (!isDynamic()) return false;
    const AtomHashtable* table = existingTable();
    return table && table->getEnumerable(indexForm(name));
}

// Builds the key just as setAtomProperty does, so the flag reaches the entry stored under the same
// name.
void ScriptObject::setAtomPropertyIsEnumerable(Atom name, bool enumerable) {
    AvmCore* c = core();
    if (isDynamic()) {
        getTable()->setEnumerable(keyOf(c, name), enumerable);
        return;
    }
    toplevel()->throwReferenceErrorName(ErrorId::kCannotCreateProperty, c->intern(name), traits());
}

// ---- dynamic properties by multiname

bool ScriptObject::isSimplePublic(const Multiname* m) {
    // Dynamic properties have only a public name, so attributes and names completed at run time do
    // not qualify. Neither does a multiname that lacks a name or a namespace.
    if (m->flags & (Multiname::ATTR | Multiname::RTNAME)) return false;
    if (!m->name || !m->ns) return false;
    // One public member is enough for a namespace set, whatever else it lists.
    if (const NamespaceSet* set = m->getNsset()) return set->containsPublic();
    return static_cast<Namespace*>(m->ns)->isPublic();
}

// A name that is not public throws even on a dynamic object, where a public one that is missing
// would read as undefined.
Atom ScriptObject::getMultinameProperty(const Multiname* name) const {
    if (isSimplePublic(name)) return getAtomProperty(name->name->toAtom());
    toplevel()->throwReferenceErrorTraits((name->flags & Multiname::NSSET) ? ErrorId::kPropertyNotFoundInNamespace : ErrorId::kPropertyNotFound, name, traits());
}

void ScriptObject::setMultinameProperty(const Multiname* name, Atom value) {
    if (isDynamic() && isSimplePublic(name)) {
        setAtomProperty(name->name->toAtom(), value);
        return;
    }
    toplevel()->throwReferenceErrorTraits(ErrorId::kCannotCreateProperty, name, traits());
}

bool ScriptObject::deleteMultinameProperty(const Multiname* name) {
    return isDynamic() && isSimplePublic(name) && deleteAtomProperty(name->name->toAtom());
}

bool ScriptObject::hasMultinameProperty(const Multiname* name) const {
    return isDynamic() && isSimplePublic(name) && hasAtomProperty(name->name->toAtom());
}

// ---- index forms

Atom ScriptObject::getUintProperty(uint32_t i) const {
    AvmCore* c = core();
    String* text = nullptr;
    // From 2^28 = 268435456 on, an index is keyed by its text: 300000000 is looked up as
    // "300000000". Text that was never interned cannot be a key, so the search ends without
    // creating a string.
    if (i >= kMaxIntKey) return c->findInternedUint32(i, &text) ? getAtomProperty(text->toAtom()) : undefinedAtom;
    bool found;
    if (isDynamic()) return findOnChain(this, c->uintToAtom(i), &found);
    // An index whose text was never interned cannot name a property: no allocation.
    if (!c->findInternedUint32(i, &text)) return undefinedAtom;
    // The text goes through indexForm, so a delegate finds 5 under its integer key. The text
    // itself is needed only for the error below.
    Atom value = findOnChain(m_delegate, indexForm(text->toAtom()), &found);
    if (found) return value;
    toplevel()->throwReferenceErrorName(ErrorId::kPropertyNotFound, text, traits());
}

void ScriptObject::setUintProperty(uint32_t i, Atom value) {
    AvmCore* c = core();
    if (i >= kMaxIntKey) {
        // Unlike the read path, this creates the text if need be, because it is about to become a
        // key.
        setAtomProperty(c->internUint32(i)->toAtom(), value);
        return;
    }
    if (isDynamic()) {
        getTable()->add(c->uintToAtom(i), value, toplevel());
        return;
    }
    toplevel()->throwReferenceErrorName(ErrorId::kCannotCreateProperty, c->internUint32(i), traits());
}

bool ScriptObject::delUintProperty(uint32_t i) {
    if (i >= kMaxIntKey) return deleteAtomProperty(core()->internUint32(i)->toAtom());
    if (!isDynamic()) return false;
    // Below the limit the integer is already the key, so no text is needed; the result follows the
    // same rule as deleteAtomProperty.
    if (AtomHashtable* table = existingTable()) table->remove(core()->uintToAtom(i));
    return true;
}

bool ScriptObject::hasUintProperty(uint32_t i) const {
    if (i >= kMaxIntKey) return hasAtomProperty(core()->internUint32(i)->toAtom());
    if (!isDynamic()) return false;
    const AtomHashtable* table = existingTable();
    return table && table->contains(core()->uintToAtom(i));
}

// ---- calls and conversions

Atom ScriptObject::getDescendants(const Multiname*) const {
    toplevel()->throwTypeError1(ErrorId::kDescendantsUnsupported, core()->traitsToString(traits()));
}

Atom ScriptObject::callProperty(const Multiname* name, int32_t argc, Atom* argv) {
    Atom f = getMultinameProperty(name);
    if (!isObjectAtom(f)) toplevel()->throwTypeError1(ErrorId::kNotAFunction, core()->multinameToString(name));
    // The first argument is the receiver, so the caller must leave argv[0] free: it is overwritten
    // in the caller's own array before the function runs.
    argv[0] = toAtom();
    return objectOf(f)->call(argc, argv);
}

Atom ScriptObject::callPublicMethod(const char* methodName) {
    AvmCore* c = core();
    Multiname m(c->findPublicNamespace(), c->internConstantStringLatin1(methodName));
    m.flags = 0;
    Toplevel* t = toplevel();
    Atom argv[1] = {toAtom()};
    // Goes by the binding, so methods declared by the class are found as well as dynamic ones. The
    // argument count of 0 does not include the receiver in argv[0].
    return callPropertyByBinding(t, toAtom(), &m, 0, argv, m_vtable, getBinding(t, traits(), &m));
}

Atom ScriptObject::toPrimitive(const char* first, const char* second) {
    // The null object counts as an object here: it is no primitive to return.
    Atom a = callPublicMethod(first);
    // An object result does not count as an answer, so the second method gets its turn; only when
    // both return objects does the conversion fail.
    if (atomKind(a) != kObjectType) return a;
    a = callPublicMethod(second);
    if (atomKind(a) != kObjectType) return a;
    toplevel()->throwTypeError1(ErrorId::kNoPrimitiveConversion, core()->traitsToString(traits()));
}

Atom ScriptObject::defaultValue() { return toPrimitive("valueOf", "toString"); }

// Reverses the order used by defaultValue. The primitive may still be a number or a boolean, hence
// the final conversion to a string.
String* ScriptObject::toString() { return core()->string(toPrimitive("toString", "valueOf")); }

Atom ScriptObject::call(int32_t, Atom*) { toplevel()->throwTypeErrorName(ErrorId::kNotAFunction, "value"); }

Atom ScriptObject::construct(int32_t, Atom*) { toplevel()->throwTypeError(ErrorId::kNotAConstructorValue); }

Atom ScriptObject::applyTypeArgs(int32_t, Atom*) { toplevel()->throwTypeError(ErrorId::kTypeApplicationOfNonGeneric); }

// ---- enumeration

int32_t ScriptObject::nextNameIndex(int32_t index) {
    // An index of 0 means that there is nothing to enumerate, which covers objects without a table
    // as well.
    if (!isDynamic()) return 0;
    AtomHashtable* table = existingTable();
    return table ? table->next(index) : 0;
}

Atom ScriptObject::nextName(int32_t index) {
    if (!isDynamic()) return nullStringAtom;
    AtomHashtable* table = existingTable();
    if (!table) return nullStringAtom;
    Atom key = table->keyAt(index);
    // Positions whose key is not above undefinedAtom carry no name to hand out and give the null
    // string; nextValue applies the same test to the key, not to the value.
    return key > undefinedAtom ? key : nullStringAtom;
}

Atom ScriptObject::nextValue(int32_t index) {
    if (!isDynamic()) return undefinedAtom;
    AtomHashtable* table = existingTable();
    if (!table || table->keyAt(index) <= undefinedAtom) return nullStringAtom;
    return table->valueAt(index);
}

// ---- length

uint32_t ScriptObject::getLengthProperty() {
    AvmCore* c = core();
    PublicName n(c, c->internConstantStringLatin1("length"));
    // Reads through the toplevel and the vtable, so a declared length counts as well as a dynamic
    // one. The value is converted to a signed integer first, so a length of -1 comes back as
    // 4294967295.
    return uint32_t(AvmCore::integer(toplevel()->getproperty(toAtom(), &n.m, m_vtable)));
}

void ScriptObject::setLengthProperty(uint32_t length) {
    AvmCore* c = core();
    PublicName n(c, c->internConstantStringLatin1("length"));
    toplevel()->setproperty(toAtom(), &n.m, c->uintToAtom(length), m_vtable);
}

// ---- text forms

String* ScriptObject::toStringTag() const {
    // For traits named Point the result is "[object Point]".
    AvmCore* c = core();
    String* head = c->concatStrings(c->internConstantStringLatin1("[object "), traits()->name());
    return c->concatStrings(head, c->internConstantStringLatin1("]"));
}

void ScriptObject::print(TextWriter& writer) const {
    const Traits* t = traits();
    if (t->name())
        t->print(writer);
    else
        writer.write("{}");
    // The number is the tagged atom, not the bare address, so the object tag shows in its low
    // bits.
    writer.write("@").writeHex(toAtom());
}

}  // namespace corvex
