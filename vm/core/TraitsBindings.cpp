/*
 * Turns a type's bytecode trait list into its binding record: a table from name and namespace to a
 * binding (a kind and an id) and, in a full build, also the slot offsets and the methods by
 * dispatch id. A full build reads the declarations twice: first to number slots and methods and
 * fill the name table, then, once the sizes are known, to place the slots and enter the methods.
 * Numbers continue after the base's, and lookups walk the chain of base records upward. Resolving
 * a type makes the full record, lays out the instance from it, resolves the method signatures and
 * only then compares overrides and interface members.
 */
#include "vm/core/TraitsBindings.h"

#include <algorithm>
#include <new>
#include <vector>

#include "gc/GCHeap.h"
#include "vm/core/AvmCore.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Traits.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/Interpreter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/PoolObject.h"

namespace corvex {

namespace {

// Zero matters to the layout as well as to the collector: a slot not yet placed is known by its
// word still being 0, and a method entry that no declaration fills stays null.
constexpr uint32_t kBindingsAllocFlags =
    GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
// Where the search for the lowest version in bindingNamespace starts; it remains the result when
// no namespace maps to a smaller number.
constexpr int32_t kNoNamespaceApi = 76;
constexpr uint8_t kProtectedNamespaceFlag = 0x08;

// Rounds up to a multiple of 8: 44 becomes 48, and 48 stays 48.
uint32_t alignTo8(uint32_t n) { return (n + 7) & ~7u; }

}  // namespace

// ---- reading trait lists

TraitListReader::TraitListReader(const Traits* t) {
    // Moves past the header that precedes the trait list, whose form depends on the kind of type.
    // The fields have variable length, so each must be read even though its value is dropped. A
    // type without a position, or of a kind not listed below, returns before a count is read.
    const uint8_t* p = t->traitsPosition();
    if (!p) return;
    switch (t->kind) {
        case TRAITSTYPE_INSTANCE:
        case TRAITSTYPE_INTERFACE: {
            readU32(p);  // name
            readU32(p);  // super name
            const uint8_t flags = *p++;
            // The protected namespace index is present only when the flag is set; reading it
            // regardless would shift all that follows.
            if (flags & kProtectedNamespaceFlag) readU32(p);
            for (uint32_t n = readU32(p); n; n--) readU32(p);  // interfaces
            readU32(p);  // instance initializer
            break;
        }
        case TRAITSTYPE_CLASS:
        case TRAITSTYPE_SCRIPT:
            readU32(p);  // initializer
            break;
        // The position of an activation already points at the trait count, so there is nothing to
        // skip.
        case TRAITSTYPE_ACTIVATION:
            break;
        default:
            return;
    }
    m_count = readU32(p);
    m_pos = p;
}

// Decodes one declaration and leaves the position at the start of the following one. Nothing marks
// where a declaration ends, so even unused fields must be consumed here, or the next call would
// start in the middle of this one.
bool TraitListReader::next(TraitDeclaration& d) {
    if (m_read >= m_count) return false;
    m_read++;
    const uint8_t*& p = m_pos;
    // The caller reuses one object for the whole walk; the reset keeps fields that this kind lacks
    // from carrying over from the previous declaration.
    d = TraitDeclaration();
    d.name = readU32(p);
    d.kindByte = *p++;
    switch (d.kind()) {
        case TRAIT_Slot:
        case TRAIT_Const:
            d.slotId = readU32(p);
            d.typeName = readU32(p);
            d.valueIndex = readU32(p);
            // The kind byte follows only a nonzero value index.
            if (d.valueIndex) d.valueKind = *p++;
            break;
        case TRAIT_Method:
        case TRAIT_Getter:
        case TRAIT_Setter:
            readU32(p);  // the dispatch id the compiler suggests; ids are assigned here
            d.methodIndex = readU32(p);
            break;
        case TRAIT_Class:
            d.slotId = readU32(p);
            d.classIndex = readU32(p);
            break;
        case TRAIT_Function:
            d.slotId = readU32(p);
            readU32(p);
            break;
        default:
            break;
    }
    if (d.kindByte & ATTR_metadata) {
        // Remembers where the metadata count starts, then steps over the entries so that the next
        // declaration is found.
        d.metadata = p;
        for (uint32_t n = readU32(p); n; n--) readU32(p);
    }
    return true;
}

// ---- the record


TraitsBindings::TraitsBindings(Traits* owner, TraitsBindings* base, MultinameHashtable* table, uint32_t slotCount,
                               uint32_t methodCount, uint32_t mode)
    : owner(owner), base(base), table(table), slotCount(slotCount), methodCount(methodCount), mode(mode) {}

bool TraitsBindings::gcTrace(GC* gc, size_t) {
    gc->markItem(owner);
    gc->markItem(base);
    gc->markItem(table);
    // Only a full build allocates the slot and method tables behind the record. In a light record
    // the counts are set too, but there is no storage to read.
    if (mode == kFull) {
        for (uint32_t i = 0; i < slotCount; i++) gc->markItem(slots()[i].type);
        for (uint32_t i = 0; i < methodCount; i++) gc->markItem(methods()[i]);
    }
    return false;
}

void TraitsBindings::setSlot(uint32_t i, Traits* type, uint32_t word) {
    // The type is a reference in collected memory and is stored through the barrier; the word is a
    // plain number and needs none.
    GC::writeBarrier(GC::getGC(this), this, &slots()[i].type, type);
    slots()[i].word = word;
}

void TraitsBindings::setMethod(uint32_t id, MethodInfo* m) {
    GC::writeBarrier(GC::getGC(this), this, &methods()[id], m);
}

// Each table holds what its own level put there, so the walk goes from this type towards the root
// and the nearest level wins. Zero means that no level binds the name.
Binding TraitsBindings::findBinding(String* name, Namespace* ns) const {
    for (const TraitsBindings* b = this; b; b = b->base)
        if (Binding found = Binding(b->table->get(name, ns))) return found;
    return 0;
}

Binding TraitsBindings::findBinding(String* name, const NamespaceSet* set) const {
    for (const TraitsBindings* b = this; b; b = b->base) {
        const uintptr_t found = b->table->getMulti(name, set)->value;
        // Ambiguity ends the search at the level where it arises; a base's single match does not
        // settle it.
        if (found == MultinameHashtable::kAmbiguous) return kAmbiguousBinding;
        if (found) return Binding(found);
    }
    return 0;
}

Binding TraitsBindings::findBinding(String* name) const {
    for (const TraitsBindings* b = this; b; b = b->base)
        if (Binding found = Binding(b->table->getName(name, nullptr))) return found;
    return 0;
}

// First finds the nearest level that binds the name, then climbs while the base still yields the
// identical binding. If A declares a method, B overrides it and C inherits it, asking C reports A.
// If B instead adds a setter to A's getter, the kind changes from get to get-and-set, the bindings
// differ, and B is reported.
Binding TraitsBindings::findBindingAndDeclarer(String* name, Namespace* ns, Traits** declarer) const {
    *declarer = nullptr;
    const TraitsBindings* level = this;
    Binding found = 0;
    for (; level; level = level->base)
        if ((found = Binding(level->table->get(name, ns)))) break;
    if (!found) return 0;
    // An override keeps the id of what it overrides: report the first declarer.
    while (level->base && level->base->findBinding(name, ns) == found) level = level->base;
    *declarer = level->owner;
    return found;
}

// Looks up each interface member in this type under the member's own name and namespace, which
// works because the build has already entered the implementing methods under those names. A
// missing member gives the none kind and is refused.
bool TraitsBindings::checkInterfaces() const {
    if (owner->isInterface()) return true;
    auto hasGetter = [](uint32_t k) { return k == BKIND_GET || k == BKIND_GETSET; };
    auto hasSetter = [](uint32_t k) { return k == BKIND_SET || k == BKIND_GETSET; };
    for (Traits* const* p = owner->secondarySupertypes(); p && *p; p++) {
        if (!(*p)->isInterface()) continue;
        const MultinameHashtable* members = (*p)->getTraitsBindings()->table;
        for (int32_t i = members->next(0); i; i = members->next(i)) {
            const Binding wantedBinding = Binding(members->valueAt(i));
            const Binding haveBinding = findBinding(members->keyAt(i), members->nsAt(i));
            const uint32_t wanted = bindingKind(wantedBinding);
            const uint32_t have = bindingKind(haveBinding);
            const uint32_t wantedId = bindingId(wantedBinding), haveId = bindingId(haveBinding);
            if (wanted == BKIND_METHOD) {
                if (have != BKIND_METHOD || !checkMember(*p, wantedId, haveId)) return false;
            }
            // An accessor pair takes two neighbouring ids, the getter at the binding's id and the
            // setter one above it. A member wanted with both halves is therefore checked twice,
            // for example at ids 6 and 7, and a type that has only the getter fails the second
            // test.
            if (hasGetter(wanted) && (!hasGetter(have) || !checkMember(*p, wantedId, haveId))) return false;
            if (hasSetter(wanted) && (!hasSetter(have) || !checkMember(*p, wantedId + 1, haveId + 1))) return false;
        }
    }
    return true;
}

bool TraitsBindings::checkMember(Traits* iface, uint32_t ifaceId, uint32_t id) const {
    if (mode != kFull) return false;
    // Resolution resolves interfaces first; an unresolved one still has light bindings.
    const TraitsBindings* ib = iface->getTraitsBindings();
    if (ib->mode != kFull) ib = build(iface, nullptr, kFull);
    // The two ids index different tables: ifaceId the interface's, id this type's. An id past its
    // table, or half of an accessor pair that no declaration filled, yields null and the member is
    // refused.
    MethodInfo* virt = ifaceId < ib->methodCount ? ib->getMethod(ifaceId) : nullptr;
    MethodInfo* over = id < methodCount ? getMethod(id) : nullptr;
    if (!virt || !over) return false;
    return checkOverride(virt, over);
}

// Compares the two signatures by type identity, so a narrower return type or a wider parameter is
// refused. Both signatures must have been resolved before. Besides answering, it may set
// CONVERT_RECEIVER on the overriding method, so the call is not a pure test.
bool TraitsBindings::checkOverride(MethodInfo* virt, MethodInfo* over) const {
    if (virt == over) return true;
    AvmCore* core = owner->core();
    TextWriter& w = core->console;
    MethodSignature* vs = virt->getMethodSignature();
    MethodSignature* os = over->getMethodSignature();
    // A refusal always says why, whatever the verbose settings.
    auto explain = [&](const Traits* virtType, const Traits* overType) {
        w.write("   virt ").writeTraits(virtType).write(" ").writeMethod(virt).write("\n");
        w.write("   over ").writeTraits(overType).write(" ").writeMethod(over).write("\n");
        return false;
    };

    if (vs->returnType != os->returnType) {
        w.write("\nreturn types dont match\n");
        return explain(vs->returnType, os->returnType);
    }
    if (vs->paramCount != os->paramCount || vs->optionalCount != os->optionalCount) {
        w.write("\nparam count mismatch\n");
        w.write("   virt params=").writeInt(vs->paramCount).write(" optional=").writeInt(vs->optionalCount).write(" ");
        w.writeMethod(virt).write("\n");
        w.write("   over params=").writeInt(os->paramCount).write(" optional=").writeInt(os->optionalCount).write(" ");
        w.writeMethod(over).write("\n");
        return false;
    }

    // Parameter 0 is the receiver, and it may be narrower in the override as long as its
    // representation stays the same: both held as atoms, or both plain object references.
    // Otherwise only an Object receiver is accepted, with a conversion. A String method overriding
    // Object's takes that path, while int matches neither and is refused.
    Traits* receiver = vs->paramTraits(0);
    bool receiverOk = owner == receiver;
    if (!receiverOk && receiver && owner->isSubtypeOf(receiver))
        receiverOk = (Traits::holdsAtoms(owner) && Traits::holdsAtoms(receiver)) ||
                     (!Traits::isUnboxedOrAtom(owner) && !Traits::isUnboxedOrAtom(receiver));
    if (!receiverOk && receiver && receiver == core->builtinTraits(BUILTIN_object) && !Traits::isUnboxedOrAtom(owner)) {
        // The base method takes Object's receiver: this type's receiver is converted on
        // the way in.
        over->flags |= MethodInfo::CONVERT_RECEIVER;
        receiverOk = true;
    }
    if (!receiverOk) {
        w.write("\nparam 0 incompatible\n");
        return explain(receiver, owner);
    }

    // The receiver is not part of paramCount, so the last declared parameter has the index
    // paramCount itself.
    for (int32_t i = 1; i <= vs->paramCount; i++) {
        if (vs->paramTraits(i) == os->paramTraits(i)) continue;
        w.write("\nparam ").writeInt(i).write(" incompatible\n");
        return explain(vs->paramTraits(i), os->paramTraits(i));
    }

    // Passes the conversion down the chain. If A overrides a method of Object and B overrides A's,
    // comparing B with A alone shows two plain references, yet callers through Object still hand
    // over Object's form. This needs A to have been checked before B, which resolving supertypes
    // first provides.
    if (virt->flags & MethodInfo::CONVERT_RECEIVER) over->flags |= MethodInfo::CONVERT_RECEIVER;
    return true;
}

// ---- building

class TraitsBindingsBuilder {
public:
    TraitsBindingsBuilder(Traits* t, Toplevel* toplevel, TraitsBindings::Mode mode)
        : t(t), toplevel(toplevel), mode(mode), core(t->core()), pool(t->pool()) {}

    TraitsBindings* build();

private:
    // This level's own slots sorted by storage: 4 bytes, 8-byte numbers, and 8-byte references or
    // atoms. Inherited slots are not counted.
    struct SlotCounts {
        uint32_t bits32 = 0, bits64 = 0, refs = 0;
    };
    TraitsBindings* buildCatch();
    void bindProtectedNames();
    void addDeclaredBindings(SlotCounts* counts);
    uint32_t layoutSlotsAndMethods(TraitsBindings* b, const SlotCounts& counts);
    void addInterfaceBindings(TraitsBindings* b, TraitsBindings* iface);
    Binding findBaseBinding(Namespace* ns, const Multiname& name, uint8_t kindByte);
    void checkFinalOverride(MethodInfo* baseMethod);

    void declarationName(const TraitDeclaration& d, Multiname& m, Namespace*& ns);
    Namespace* bindingNamespace(const Multiname& m);
    Traits* declaredType(const TraitDeclaration& d);
    Traits* resolveType(uint32_t nameIndex);
    MethodInfo* declaredMethod(const TraitDeclaration& d);
    [[noreturn]] void fail(int32_t id, String* a1 = nullptr, String* a2 = nullptr) {
        abcVerifyFailed(toplevel, id, a1, a2);
    }
    bool verbose() const { return core->isVerbose(AvmCore::kVerboseTraits); }

    Traits* const t;
    Toplevel* const toplevel;
    const TraitsBindings::Mode mode;
    AvmCore* const core;
    PoolObject* const pool;
    // Null for a type without a base and for catch types, whose build never sets it.
    TraitsBindings* base = nullptr;
    MultinameHashtable* table = nullptr;
    // Running totals that start at the base's counts, so after addDeclaredBindings they include
    // inherited entries and give the sizes of the full tables.
    uint32_t slotCount = 0;
    uint32_t methodCount = 0;
};

SlotNumbering::SlotNumbering(const TraitsBindings* base, const PoolObject* pool) : m_next(base ? base->slotCount : 0) {
    // Slot counts include inherited slots, so a level with none has none above it either and the
    // walk can stop there. One level with slots from another pool is enough to make the declared
    // ids unusable, and slots are then numbered without them.
    for (const TraitsBindings* b = base; b && b->slotCount; b = b->base)
        if (b->owner->pool() != pool) m_honourIds = false;
}

void TraitsBindingsBuilder::declarationName(const TraitDeclaration& d, Multiname& m, Namespace*& ns) {
    pool->resolveQName(d.name, m, toplevel);
    ns = bindingNamespace(m);
}

Namespace* TraitsBindingsBuilder::bindingNamespace(const Multiname& m) {
    Namespace* ns = TraitsBindings::bindingNamespace(core, m);
    if (!ns) fail(1107);
    return ns;
}

// Reduces a name's namespaces to the one its binding is stored under: the first namespace, at the
// lowest version that any of them maps to. Versions 5 and 3 give 3. Storing and looking up must
// both go through here, or the same declaration would miss its own entry. Null when there is no
// first namespace.
Namespace* TraitsBindings::bindingNamespace(AvmCore* core, const Multiname& m) {
    const int32_t n = m.namespaceCount();
    Namespace* first = n ? m.getNamespace(0) : nullptr;
    if (!first) return nullptr;
    int32_t api = kNoNamespaceApi;
    for (int32_t i = 0; i < n; i++) {
        if (Namespace* ns = m.getNamespace(i)) {
            const int32_t v = core->mapApiVersion(ns->getApiVersion());
            if (v < api) api = v;
        }
    }
    return core->getVersionedNamespace(first, uint32_t(api));
}

Traits* TraitsBindingsBuilder::resolveType(uint32_t nameIndex) {
    return pool->resolveTypeName(nameIndex, toplevel, false);
}

// A null result stands for the any type. A class declaration has no type name; its slot has the
// class traits found by index, and the index comes from the bytecode, so it is checked against the
// table first.
Traits* TraitsBindingsBuilder::declaredType(const TraitDeclaration& d) {
    if (d.kind() != TRAIT_Class) return resolveType(d.typeName);
    if (d.classIndex >= pool->classes.length()) fail(1107);
    return pool->classes.get(d.classIndex);
}

MethodInfo* TraitsBindingsBuilder::declaredMethod(const TraitDeclaration& d) {
    if (d.methodIndex >= pool->methods.length()) fail(1107);
    return pool->methods.get(d.methodIndex);
}

// The order matters: the base's record comes first because numbering starts from its counts, the
// declarations come before the allocation because they determine its size, and the interface names
// come last because they are matched against bindings already entered.
TraitsBindings* TraitsBindingsBuilder::build() {
    if (verbose()) core->console.write("Generate TraitsBindings for ").writeTraits(t).write("\n");
    const int32_t capacity = t->bindingSizeHint ? int32_t(1) << t->bindingSizeHint : 2;
    table = MultinameHashtable::create(core->getGC(), capacity, false);

    TraitsBindings* b;
    if (t->kind == TRAITSTYPE_CATCH) {
        b = buildCatch();
    } else {
        if (Traits* baseTraits = t->base()) {
            base = baseTraits->getTraitsBindings();
            // A full build copies its base's tables, so the base needs them too.
            if (mode == TraitsBindings::kFull && base->mode != TraitsBindings::kFull)
                base = TraitsBindings::build(baseTraits, toplevel, TraitsBindings::kFull);
        }
        // Goes before the type's own declarations, so that an accessor finds the inherited entry
        // and an override then replaces the copy.
        bindProtectedNames();
        SlotCounts counts;
        addDeclaredBindings(mode == TraitsBindings::kFull ? &counts : nullptr);

        // Computed in 64 bits so that large counts cannot wrap to a small allocation that the
        // table writes below would overrun.
        uint64_t extra = 0;
        if (mode == TraitsBindings::kFull)
            extra = uint64_t(slotCount) * sizeof(TraitsBindings::SlotEntry) + uint64_t(methodCount) * sizeof(void*);
        if (extra >= (uint64_t(1) << 31)) GCHeap::abortObjectTooLarge();
        void* mem = core->getGC()->allocExtra(sizeof(TraitsBindings), size_t(extra), kBindingsAllocFlags);
        b = ::new (mem) TraitsBindings(t, base, table, slotCount, methodCount, mode);

        if (mode == TraitsBindings::kFull) {
            // Starting from a copy of the base's tables keeps inherited offsets and dispatch ids
            // unchanged; an override later replaces the entry at the same id.
            if (base) {
                for (uint32_t i = 0; i < base->slotCount; i++)
                    b->setSlot(i, base->getSlotType(i), base->getSlotWord(i));
                for (uint32_t i = 0; i < base->methodCount; i++) b->setMethod(i, base->getMethod(i));
            }
            b->slotAreaSize = layoutSlotsAndMethods(b, counts) + (base ? base->slotAreaSize : 0);
        }

        if (!t->isInterface() && (t->flags & Traits::kOwnInterfaces)) {
            for (Traits* const* p = t->secondarySupertypes(); p && *p; p++) {
                Traits* iface = *p;
                if (!iface->isInterface()) continue;
                // The base's record already binds the members of this interface, and lookups reach
                // them through the chain.
                if (t->base() && t->base()->isSubtypeOf(iface)) continue;
                addInterfaceBindings(b, iface->getTraitsBindings());
            }
        }
    }

    b->slotAreaSize = alignTo8(b->slotAreaSize);
    if (!t->bindingSizeHint) {
        // Keeps the power of two that fits the names, so that a later rebuild starts with enough
        // room. With 5 names, n goes from 1 to 3, and the next table is created with a capacity of
        // 8.
        uint8_t n = 1;
        while ((int64_t(1) << n) < table->count()) n++;
        t->bindingSizeHint = n;
    }

    if (verbose()) {
        TextWriter& w = core->console;
        w.writeTraits(t).write(" bindings\n");
        for (int32_t i = table->next(0); i; i = table->next(i))
            w.writeString(table->keyAt(i)).write(":").writeInt(int32_t(table->valueAt(i))).write("\n");
        w.writeTraits(t).write(" end bindings \n");
    }

    // From here on getTraitsBindings returns this record instead of building another, for as long
    // as the collector leaves it.
    t->setBuiltBindings(b);
    core->bindingsCache()->add(b);
    return b;
}

// A catch scope has a single variable with id 0, no base and no methods. The record is a full one
// whatever mode was asked for, since its only slot can be placed at once. Without a position the
// variable has the any type.
TraitsBindings* TraitsBindingsBuilder::buildCatch() {
    const uint8_t* p = t->traitsPosition();
    Traits* type = p ? resolveType(readU32(p)) : nullptr;
    if (t->name() && t->ns()) {
        Multiname m(t->ns(), t->name());
        table->put(t->name(), bindingNamespace(m), makeBinding(0, BKIND_VAR));
    }
    void* mem = core->getGC()->allocExtra(sizeof(TraitsBindings), sizeof(TraitsBindings::SlotEntry),
                                          kBindingsAllocFlags);
    TraitsBindings* b = ::new (mem) TraitsBindings(t, nullptr, table, 1, 0, TraitsBindings::kFull);
    // The slot word is the byte offset shifted left by two with the slot kind in the low bits: a
    // record of 32 bytes gives 128 plus the kind.
    const int32_t kind = Traits::slotKindOfBuiltinType(type ? int32_t(type->builtinType) : int32_t(BUILTIN_any));
    // The caught value directly follows the plain script object record.
    b->setSlot(0, type, uint32_t(t->sizeofInstance) << 2 | uint32_t(kind));
    b->slotAreaSize = slotKindSize(kind);
    return b;
}

// Makes the base's protected members visible under this type's own protected namespace, with the
// same bindings. If the base holds x under its namespace P and this type's is Q, the table gains x
// under Q. Scanning the base's own table is enough for longer chains, because the base copied its
// own base's names the same way.
void TraitsBindingsBuilder::bindProtectedNames() {
    if (!base) return;
    Namespace* mine = t->protectedNamespace();
    Namespace* theirs = t->base()->protectedNamespace();
    if (!mine || !theirs) return;
    MultinameHashtable* from = base->table;
    for (int32_t i = from->next(0); i; i = from->next(i))
        if (from->nsAt(i) == theirs) table->put(from->keyAt(i), mine, from->valueAt(i));
}

// The numbering pass. With counts null, as in a light build, no declared type is looked up, so
// names and ids are available before the slot types are. Faults are raised only when there is a
// toplevel; a rebuild without one skips a conflicting accessor or method instead.
void TraitsBindingsBuilder::addDeclaredBindings(SlotCounts* counts) {
    TraitListReader list(t);
    const uint32_t n = list.count();
    slotCount = base ? base->slotCount : 0;
    methodCount = base ? base->methodCount : 0;
    const uint32_t baseSlots = slotCount;
    SlotNumbering numbering(base, pool);
    uint32_t bits32 = 0, bits64 = 0;

    TraitDeclaration d;
    while (list.next(d)) {
        Multiname m;
        Namespace* ns;
        switch (d.kind()) {
            case TRAIT_Slot:
            case TRAIT_Const:
            case TRAIT_Class: {
                declarationName(d, m, ns);
                const bool explicitId = numbering.honoursIds() && d.slotId;
                const uint32_t index = numbering.indexOf(d);
                slotCount = numbering.end();
                if (toplevel) {
                    if (explicitId && d.slotId > n) fail(1107);
                    // An index below the base's count would take over an inherited slot, so it is
                    // refused.
                    if (index < baseSlots) fail(1053, core->multinameToString(&m), core->traitsToString(t->base()));
                    if (table->get(m.name, ns)) fail(1107);
                    if (t->isInterface()) fail(1057, core->traitsToString(t));
                }
                table->put(m.name, ns, makeBinding(index, d.kind() == TRAIT_Slot ? BKIND_VAR : BKIND_CONST));
                if (counts) {
                    // These cases must agree with slotKindOfBuiltinType, which chooses the run in
                    // the layout pass; a disagreement makes the final check there fail.
                    Traits* type = declaredType(d);
                    switch (type ? int32_t(type->builtinType) : int32_t(BUILTIN_any)) {
                        case BUILTIN_number:
                            bits64++;
                            break;
                        case BUILTIN_boolean:
                        case BUILTIN_int:
                        case BUILTIN_uint:
                            bits32++;
                            break;
                        default:
                            break;
                    }
                }
                break;
            }
            case TRAIT_Getter:
            case TRAIT_Setter: {
                declarationName(d, m, ns);
                const bool getter = d.kind() == TRAIT_Getter;
                // The type's own table is asked first so that the second half of a pair joins the
                // first. A getter x takes id 4 and moves methodCount to 6; the setter x then finds
                // the getter's binding and turns it into get-and-set, still with id 4.
                Binding b = Binding(table->get(m.name, ns));
                if (!b) b = findBaseBinding(ns, m, d.kindByte);
                if (b) {
                    if (!bindingIsAccessor(b)) {
                        if (toplevel) fail(1107);
                        break;
                    }
                    if (bindingKind(b) == (getter ? BKIND_SET : BKIND_GET)) b = makeBinding(bindingId(b), BKIND_GETSET);
                } else {
                    b = makeBinding(methodCount, getter ? BKIND_GET : BKIND_SET);
                    // Both ids are reserved even for a lone getter or setter, so a subtype can add
                    // the other half without moving any id.
                    methodCount += 2;
                }
                table->put(m.name, ns, b);
                break;
            }
            case TRAIT_Method: {
                declarationName(d, m, ns);
                Binding b = findBaseBinding(ns, m, d.kindByte);
                if (b) {
                    if (bindingKind(b) != BKIND_METHOD) {
                        if (toplevel) fail(1107);
                        break;
                    }
                } else {
                    b = makeBinding(methodCount++, BKIND_METHOD);
                }
                // An override is entered in this table too, with the id it inherited, so calls by
                // dispatch id reach the new method.
                table->put(m.name, ns, b);
                break;
            }
            default:
                break;
        }
    }
    // References are what remains after subtraction, which also reserves room for gaps. With 7
    // slots in all, 2 of them inherited, one int and one Number, 3 are left, even if only two of
    // those were declared.
    if (counts) {
        counts->bits32 = bits32;
        counts->bits64 = bits64;
        // Slot ids that no declaration fills are reference slots of the any type.
        counts->refs = slotCount - baseSlots - bits32 - bits64;
    }
}

// Finds what a declaration would override and, given a toplevel, checks that its override
// attribute is present exactly when needed. The result is 0 when the base has nothing by that
// name.
Binding TraitsBindingsBuilder::findBaseBinding(Namespace* ns, const Multiname& name, uint8_t kindByte) {
    if (!base) return 0;
    Namespace* lookup = ns;
    Namespace* mine = t->protectedNamespace();
    // The base knows its protected members under its own protected namespace, so a name in this
    // type's is translated before the lookup.
    if (mine && ns == mine && t->base()->protectedNamespace()) lookup = t->base()->protectedNamespace();
    const Binding b = base->findBinding(name.name, lookup);

    const uint8_t kind = kindByte & 0x0F;
    const bool isMethod = kind == TRAIT_Method, isGetter = kind == TRAIT_Getter, isSetter = kind == TRAIT_Setter;
    bool allowed = false, overrideRequired = false;
    switch (bindingKind(b)) {
        case BKIND_NONE:
            allowed = true;
            break;
        case BKIND_METHOD:
            allowed = isMethod;
            overrideRequired = true;
            break;
        case BKIND_GET:
            // Over a lone getter, a new getter needs the override attribute, while a setter
            // completes the pair and must not have it. The setter case below mirrors this.
            allowed = isGetter || isSetter;
            overrideRequired = isGetter;
            break;
        case BKIND_SET:
            allowed = isGetter || isSetter;
            overrideRequired = isSetter;
            break;
        case BKIND_GETSET:
            allowed = isGetter || isSetter;
            overrideRequired = true;
            break;
        default:
            break;
    }
    // The attribute must match in both directions: missing on a real override is as wrong as
    // present with nothing to override. An inherited variable or constant leaves allowed false, so
    // it can never be redeclared as a method or accessor.
    if ((allowed && overrideRequired == bool(kindByte & ATTR_override)) || !toplevel) return b;
    if (verbose() || core->config.verifyOnly) {
        core->console.write("illegal override in ").writeTraits(t).write(": ").writeMultiname(name).write("\n");
    }
    fail(1053, core->multinameToString(&name), core->traitsToString(t));
}

void TraitsBindingsBuilder::checkFinalOverride(MethodInfo* baseMethod) {
    if (!baseMethod || !(baseMethod->flags & MethodInfo::FINAL) || !toplevel) return;
    if (verbose()) {
        core->console.write("illegal override of final ").writeMethod(baseMethod).write(" in ").writeTraits(t).write(
            "\n");
    }
    fail(1053, baseMethod->getMethodName(), core->traitsToString(t));
}

// Places this level's slots in three runs: 4-byte values, references, then Numbers. From start 32
// with 3 small slots, 2 references and 1 Number, the small ones end at 44, references run from 48
// to 64, the Number from 64 to 72, and 40 is returned. Inherited slots keep the places copied from
// the base.
uint32_t TraitsBindingsBuilder::layoutSlotsAndMethods(TraitsBindings* b, const SlotCounts& counts) {
    Traits* baseTraits = t->base();
    uint32_t start = t->offsetofSlots;
    // Without an offset of its own, the type continues where the base's slots end. For a base with
    // a dynamic table that is the table's position, since layoutInstance puts this type's table
    // after its own slots. Both values are set when the base is laid out, so the base has to be
    // resolved first.
    if (!start && baseTraits) start = baseTraits->hashTableOffset ? baseTraits->hashTableOffset : baseTraits->totalSize;

    // A native record bigger than its base's cannot cover the slots the base keeps after its
    // own record: the native fields and the slots would share their bytes.
    if (t->offsetofSlots && base && baseTraits)
        for (uint32_t i = 0; i < base->slotCount; i++) {
            // For example, a base record of 32 bytes with a slot at 40 cannot be extended by a
            // native record of 48 bytes. Slots inside the base's own record are not affected.
            const uint32_t at = base->getSlotOffset(i);
            if (at >= baseTraits->sizeofInstance && at < t->sizeofInstance) fail(1107);
        }

    const uint32_t end32 = start + counts.bits32 * 4;
    // Padding is added only ahead of a run that has entries, so a type with nothing but small
    // slots can end at an offset such as 44.
    const uint32_t refStart = counts.refs ? alignTo8(end32) : end32;
    const uint32_t refEnd = refStart + counts.refs * 8;
    const uint32_t numStart = counts.bits64 ? alignTo8(refEnd) : refEnd;
    const uint32_t end = numStart + counts.bits64 * 8;
    uint32_t cursor32 = start, cursorRef = refStart, cursorNum = numStart;

    TraitListReader list(t);
    const uint32_t baseSlots = base ? base->slotCount : 0;
    // Set up from the same arguments as in addDeclaredBindings and fed the same declarations in
    // the same order, so each slot gets the index that its binding already carries.
    SlotNumbering numbering(base, pool);
    TraitDeclaration d;
    while (list.next(d)) {
        if (d.isSlotLike()) {
            const uint32_t index = numbering.indexOf(d);
            // A placed slot has an offset of at least 4, hence a word of at least 16; anything up
            // to 15 means still unplaced. The test therefore refuses both two declarations with
            // one index and a declaration that hits an inherited slot.
            if (index >= slotCount || b->getSlotWord(index) > 15) fail(1107);
            Traits* type = declaredType(d);
            const int32_t kind = Traits::slotKindOfBuiltinType(type ? int32_t(type->builtinType) : int32_t(BUILTIN_any));
            uint32_t* cursor = kind == SLOT_number ? &cursorNum : slotKindSize(kind) == 4 ? &cursor32 : &cursorRef;
            b->setSlot(index, type, *cursor << 2 | uint32_t(kind));
            *cursor += slotKindSize(kind);
        } else if (d.isMethodLike()) {
            Multiname m;
            pool->resolveQName(d.name, m, toplevel);
            Namespace* ns = TraitsBindings::bindingNamespace(core, m);
            if (!ns) continue;
            const Binding own = Binding(table->get(m.name, ns));
            // The numbering pass may have skipped a conflicting declaration, which then has no
            // binding and no id to fill.
            if (!own) continue;
            const Binding inherited = findBaseBinding(ns, m, d.kindByte);
            const bool setter = d.kind() == TRAIT_Setter, getter = d.kind() == TRAIT_Getter;
            // The setter lives one above the binding's id; the bound check that follows keeps the
            // write inside the method table.
            const uint32_t id = bindingId(own) + (setter ? 1 : 0);
            if (id >= methodCount) fail(1107);
            const uint32_t ik = bindingKind(inherited);
            // Only a half that the base really has counts as overridden, so adding a setter beside
            // an inherited final getter is not mistaken for overriding the getter.
            const bool overrides = ik == BKIND_METHOD || (getter && (ik == BKIND_GET || ik == BKIND_GETSET)) ||
                                   (setter && (ik == BKIND_SET || ik == BKIND_GETSET));
            if (overrides && base && id < base->methodCount) checkFinalOverride(base->getMethod(id));
            b->setMethod(id, declaredMethod(d));
        }
    }

    // Fills the gaps among the slot indexes from the reference run, where the count taken by
    // subtraction left room for them. A null type means any, held as an atom.
    for (uint32_t i = baseSlots; i < slotCount; i++) {
        if (b->getSlotWord(i) > 15) continue;
        if (verbose()) {
            core->console.write("WARNING: slot ").writeUInt(i + 1).write(" on ").writeTraits(t).write(
                " not defined by compiler.  Using *\n");
        }
        b->setSlot(i, nullptr, cursorRef << 2 | SLOT_atom);
        cursorRef += 8;
    }

    // Each cursor must stop exactly where its run was computed to end; otherwise the two passes
    // disagreed about the slots. The last condition catches sizes that wrapped around 32 bits.
    if (cursor32 != end32 || cursorRef != refEnd || cursorNum != end || end < start) fail(1107);
    return end - start;
}

// Enters interface members under the interface's namespace, bound to this type's public members of
// the same name. The candidate search walks the base chain, so an inherited public method serves
// as well. A member without a match stays unbound, and checkInterfaces refuses the type later.
void TraitsBindingsBuilder::addInterfaceBindings(TraitsBindings* b, TraitsBindings* iface) {
    auto implements = [](Binding found, Binding wanted) {
        // For accessors this accepts either half; whether the wanted half is really there is left
        // to checkInterfaces.
        if (bindingKind(wanted) == BKIND_METHOD) return bindingKind(found) == BKIND_METHOD;
        return bindingIsAccessor(found);
    };
    // Falls back to 0 when the type has no pool or the pool's version is out of range, since the
    // value selects a public namespace.
    const int32_t api = pool && pool->api >= 0 && pool->api < AvmCore::kApiVersions ? pool->api : 0;
    Namespace* pub = core->getPublicNamespace(api);
    MultinameHashtable* names = iface->table;
    for (int32_t i = names->next(0); i; i = names->next(i)) {
        String* name = names->keyAt(i);
        const Binding wanted = Binding(names->valueAt(i));
        if (implements(b->findBinding(name, names->nsAt(i)), wanted)) continue;
        // A class implements interface methods with its public ones of the same names.
        const Binding candidate = pub ? b->findBinding(name, pub) : 0;
        if (candidate && implements(candidate, wanted)) table->put(name, names->nsAt(i), candidate);
    }
}

TraitsBindings* TraitsBindings::build(Traits* t, Toplevel* toplevel, Mode mode) {
    return TraitsBindingsBuilder(t, toplevel, mode).build();
}

// ---- the type's side

TraitsBindings* Traits::buildBindingsFor(Toplevel* toplevel) {
    return TraitsBindings::build(this, toplevel, TraitsBindings::kLight);
}

// A resolved type must get a full record back, because its slot offsets and methods are in use by
// then. The rebuild passes no toplevel, so the declaration checks that need one are not repeated.
TraitsBindings* Traits::getTraitsBindings() {
    if (TraitsBindings* b = builtBindings()) return b;
    return TraitsBindings::build(this, nullptr, isResolved() ? TraitsBindings::kFull : TraitsBindings::kLight);
}

bool Traits::allowEarlyBinding() {
    return SlotNumbering(m_base ? m_base->getTraitsBindings() : nullptr, m_pool).honoursIds();
}

Traits* Traits::readBindingType(Binding binding, Toplevel* toplevel) {
    TraitsBindings* b = getTraitsBindings();
    if (bindingIsSlot(binding)) return bindingId(binding) < b->slotCount ? b->getSlotType(bindingId(binding)) : nullptr;
    if (bindingKind(binding) != BKIND_GET && bindingKind(binding) != BKIND_GETSET) return nullptr;
    MethodInfo* getter = bindingId(binding) < b->methodCount ? b->getMethod(bindingId(binding)) : nullptr;
    if (!getter) return nullptr;
    // The return type can be read only once the signature has been resolved, which may not have
    // happened yet for an unresolved type.
    getter->resolveSignature(toplevel);
    return getter->getMethodSignature()->returnType;
}

void Traits::layoutInstance(const TraitsBindings* b) {
    // The slot area runs from the end of the native record to the end of the last slot past
    // it, whichever level placed that slot: a native class keeps its own slots after its
    // record, and every level below continues after its base's. A slot inside the record
    // belongs to the record, which traces it itself.
    uint32_t area = 0;
    std::vector<uint32_t> words;
    if (kind != TRAITSTYPE_SINGLETON && kind != TRAITSTYPE_RT && b->mode == TraitsBindings::kFull) {
        for (uint32_t i = 0; i < b->slotCount; i++) {
            const uint32_t at = b->getSlotOffset(i);
            // Skipping slots inside the record also keeps the subtraction below from going under
            // zero.
            if (at < sizeofInstance) continue;
            words.push_back(b->getSlotWord(i));
            area = std::max(area, at + slotKindSize(b->getSlotKind(i)) - sizeofInstance);
        }
        area = alignTo8(area);
    }
    // With a record of 32 bytes, an int at 32 and a reference at 40, the area is 16 and the total
    // 48. If the type is dynamic, the table goes to offset 48 and the total becomes 64.
    totalSize = uint32_t(sizeofInstance) + area;

    const bool xml = builtinType == BUILTIN_xml || builtinType == BUILTIN_xmlList;
    // A type that is not dynamic itself still gets a table when its base has one, unless that base
    // is a root type or this is one of the two XML types. The table is placed anew after this
    // type's slots, not at the base's offset.
    if (isDynamic() || (m_base && m_base->m_base && m_base->hashTableOffset && !xml)) {
        hashTableOffset = (totalSize + 7) & ~7u;
        totalSize = hashTableOffset + 16;
    }

    setSlotPointerBitmap(words.data(), uint32_t(words.size()), area);
}

void Traits::resolveSignatures(Toplevel* toplevel) {
    if (isResolved()) return;
    // Supertypes first, each before its own subtypes: the base chain from the root, then
    // each interface ahead of the first listed type that implements it.
    List pending(m_core->getGC(), kPrimaryDepth);
    // Primary entries are ordered by depth, so reading them from 0 yields the root first; the list
    // ends at the type itself or at the first empty entry.
    for (int32_t d = 0; d < kPrimaryDepth; d++) {
        Traits* s = m_supertypes[d];
        if (!s || s == this) break;
        if (!s->isResolved()) pending.append(s);
    }
    for (Traits* const* p = m_secondary; p && *p; p++) {
        Traits* s = *p;
        if (s == this || s->isResolved()) continue;
        uint32_t at = 0;
        while (at < pending.count() && !pending.at(at)->isSubtypeOf(s)) at++;
        pending.insert(at, s);
    }
    for (uint32_t i = 0; i < pending.count(); i++) pending.at(i)->resolveSignaturesSelf(toplevel);
    pending.release();
    resolveSignaturesSelf(toplevel);
}

// Resolves this type alone and expects its supertypes to be done. The resolved flag is set last,
// so a fault raised on the way leaves the type unresolved.
void Traits::resolveSignaturesSelf(Toplevel* toplevel) {
    if (isResolved()) return;
    if (kind == TRAITSTYPE_INSTANCE) {
        // An instance type's base chain has to end at Object; other kinds are not held to this.
        const Traits* root = this;
        while (root->m_base) root = root->m_base;
        if (root != m_core->builtinTraits(BUILTIN_object)) abcVerifyFailed(toplevel, 1107);
    }
    resetBuiltBindings();
    TraitsBindings* b = TraitsBindings::build(this, toplevel, TraitsBindings::kFull);
    // Has to be done before any subtype is built, because a subtype's slots start from the sizes
    // fixed here.
    layoutInstance(b);
    // A type without an initializer of its own (an activation, or one a host built) gets
    // one when its slots need values that the zeroed object does not already hold.
    if (!m_init && needsSlotInitializer(this, toplevel))
        setInit(MethodInfo::createInitializer(this));

    // All signatures are resolved before the checks below, which compare their types. Null entries
    // are accessor halves or ids that nothing declared.
    for (uint32_t id = 0; id < b->methodCount; id++)
        if (MethodInfo* m = b->getMethod(id)) m->resolveSignature(toplevel);
    if (m_init) m_init->resolveSignature(toplevel);

    bool legal = true;
    if (const TraitsBindings* base = b->base) {
        // An override keeps its id, so equal ids in the two tables are the pairs to compare;
        // identical methods are merely inherited. The loop stops at the first refusal, whose
        // reason has already been written to the console.
        for (uint32_t id = 0; legal && id < base->methodCount && id < b->methodCount; id++) {
            MethodInfo* virt = base->getMethod(id);
            MethodInfo* over = b->getMethod(id);
            if (virt && over && virt != over) legal = b->checkOverride(virt, over);
        }
    }
    if (legal && !isInterface()) legal = b->checkInterfaces();
    if (!legal) {
        if (!toplevel && m_core->config.verifyOnly) m_core->console.write("ILLEGAL OVERRIDE\n");
        Multiname own(m_ns, m_name);
        abcVerifyFailed(toplevel, 1053, m_core->multinameToString(&own), m_core->traitsToString(this));
    }

    // From now on resolveSignatures returns at once for this type, and getTraitsBindings rebuilds
    // a collected record in full instead of light.
    flags |= kResolved;
    if (m_core->isVerbose(AvmCore::kVerboseTraits)) {
        m_core->console.write("Resolved ");
        printDetails(m_core->console);
        m_core->console.write("\n");
    }
}

}  // namespace corvex
