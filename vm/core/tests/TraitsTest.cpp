/*
 * Checks how Traits type records answer subtype questions, mark which words of an instance hold
 * references, keep or release collected objects, and print themselves. The base fixture makes
 * types through newTraits with a hand-filled interface source; two derived fixtures add a class
 * and instance pair, and a pool whose encoded bytes go through the real interface reader. The
 * fixtures' helpers record the types they make in a GC root, because several tests force
 * collections that ignore the stack. The tests of what is held alive create their objects in
 * separate non-inlined functions, collect, and then ask weak references what is left.
 */
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/core/Traits.h"
#include "vm/core/tests/TestDebugger.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/PoolObject.h"

namespace corvex {
namespace {

// Interfaces declared by hand, as the instance information of a block would: the list
// given for the next type made is recorded as that type's own declaration.
class HandDeclaredInterfaces : public Traits::InterfaceSource {
public:
    // The caller cannot know a type's address before newTraits returns, so the binding happens
    // here: the first question about an unknown type takes the pending list as its declaration and
    // empties it. Later questions about the same type replay the recorded list, whatever pending
    // holds by then. Entries are keyed by address and do not keep the type alive.
    void declaredInterfaces(Traits* t, Traits::List& out) override {
        auto it = declared.find(t);
        if (it == declared.end()) {
            it = declared.emplace(t, pending).first;
            pending.clear();
        }
        for (Traits* i : it->second) out.append(i);
    }
    std::map<const Traits*, std::vector<Traits*>> declared;
    std::vector<Traits*> pending;
};

// Keeps the types of a test, and the weak references it watches others through, alive
// across collections that do not scan the stack.
class TraitsKeeper : public GCRoot {
public:
    explicit TraitsKeeper(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    // The vectors' storage is on the C++ heap, so their entries have to be marked one by one here.
    bool gcTrace(GC* gc, size_t) override {
        for (Traits* t : kept) gc->markItem(t);
        for (GCWeakReference* w : watched) gc->markItem(w);
        return false;
    }
    std::vector<Traits*> kept;
    // Marking a weak reference keeps the reference object itself but not its target, so get() can
    // still be asked after a collection and answers null once the target is gone.
    std::vector<GCWeakReference*> watched;
};

class TraitsTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        // The root registers with the collector that the base SetUp creates, so it comes second;
        // TearDown runs in the opposite order and deletes it while the collector still exists.
        keeper = new TraitsKeeper(gc.get());
    }
    void TearDown() override {
        delete keeper;
        keeper = nullptr;
        VMTest::TearDown();
    }

    // Makes a type without a pool, so the core is passed explicitly. The pending list must be
    // filled right before newTraits, which asks the source while it builds the type. It is cleared
    // afterwards because kinds whose interfaces are not looked at leave it untouched, and the next
    // type would otherwise inherit the declaration. The name is set only after creation, and a
    // null ns means the public namespace.
    Traits* make(Traits* base, int32_t kind, const char* name, std::vector<Traits*> interfaces = {},
                 Namespace* ns = nullptr) {
        source.pending = std::move(interfaces);
        Traits* t = Traits::newTraits(core, nullptr, base, Traits::kPlainObjectSize, 0, nullptr, kind, &source);
        source.pending.clear();
        t->setName(core->internStringLatin1(name), ns ? ns : core->getPublicNamespace());
        keeper->kept.push_back(t);
        return t;
    }
    Traits* makeClass(Traits* base, const char* name, std::vector<Traits*> interfaces = {}) {
        return make(base, TRAITSTYPE_INSTANCE, name, std::move(interfaces));
    }
    Traits* makeInterface(const char* name, std::vector<Traits*> extended = {}) {
        return make(nullptr, TRAITSTYPE_INTERFACE, name, std::move(extended));
    }
    // Object, then C1 extends Object, ..., C<depth> extends C<depth - 1>.
    std::vector<Traits*> chain(int depth) {
        // The index in the result equals the depth: c[0] is Object and c[i] has i bases above it,
        // so chain(11) returns 12 types.
        std::vector<Traits*> c{makeClass(nullptr, "Object")};
        for (int i = 1; i <= depth; i++) c.push_back(makeClass(c.back(), ("C" + std::to_string(i)).c_str()));
        return c;
    }
    // The list ends with a null entry and carries no length, so counting walks to the terminator.
    // An empty list is still a valid array and gives 0.
    static size_t secondaryCount(const Traits* t) {
        size_t n = 0;
        while (t->secondarySupertypes()[n]) n++;
        return n;
    }
    // Reads the list directly instead of calling isSubtypeOf, so it shows what is stored and
    // leaves the hit and miss caches as they were.
    static bool listsSecondary(const Traits* t, const Traits* s) {
        for (Traits* const* p = t->secondarySupertypes(); *p; p++)
            if (*p == s) return true;
        return false;
    }
    Namespace* ns(const char* uri, Namespace::NamespaceType kind = Namespace::NS_Public) {
        return core->newNamespace(core->internStringLatin1(uri)->toAtom(), kind);
    }
    // Calls print on the type itself, so t must not be null. The helper below goes through the
    // writer's writeTraits, which also accepts null and writes a star for it.
    std::string printed(const Traits* t, bool qualified) {
        StringBuilder b(gc.get());
        TextWriter w(core);
        w.setSink(&b);
        t->print(w, qualified);
        return b.c_str();
    }
    std::string written(const Traits* t) {
        StringBuilder b(gc.get());
        TextWriter w(core);
        w.setSink(&b);
        w.writeTraits(t);
        return b.c_str();
    }

    HandDeclaredInterfaces source;
    TraitsKeeper* keeper = nullptr;
};

// ---- supertype caches and the subtype test

TEST_F(TraitsTest, DeepChainIsPrimaryToDepthSevenThenSecondary) {
    // Depths 0 to 7 have a position in the primary array; from C8 on, a type can be found only
    // through the secondary list. Going to C11 leaves several secondary ancestors above the
    // deepest type.
    std::vector<Traits*> c = chain(11);
    for (int i = 0; i <= 11; i++) {
        if (i < Traits::kPrimaryDepth) {
            EXPECT_EQ(c[i]->supertypePosition(), i);
            EXPECT_EQ(c[i]->primarySupertypes()[i], c[i]);
        } else {
            EXPECT_FALSE(c[i]->isPrimary()) << i;
        }
        // Asks every pair in both directions, so primary and secondary answers, hits and misses
        // are mixed on the same types. The answer must depend on depth alone: C9 of C8 is true, C8
        // of C9 is false.
        for (int j = 0; j <= 11; j++) EXPECT_EQ(c[i]->isSubtypeOf(c[j]), j <= i) << "C" << i << " of C" << j;
    }
    // The deep ancestors are listed once each; the primary ones not at all.
    EXPECT_EQ(secondaryCount(c[11]), 3u);
    for (int j = 8; j <= 10; j++) EXPECT_TRUE(listsSecondary(c[11], c[j]));
    // A secondary base lists itself first once it has subtypes.
    EXPECT_EQ(c[8]->secondarySupertypes()[0], c[8]);
    EXPECT_EQ(c[10]->secondarySupertypes()[0], c[10]);

    // Unrelated is a second root at the same depth as Object, and Sibling9 sits at the same depth
    // as C9 under the shared base C8. Equal depth must not be taken for equal type.
    Traits* unrelated = makeClass(nullptr, "Unrelated");
    Traits* sibling = makeClass(c[8], "Sibling9");
    EXPECT_FALSE(c[11]->isSubtypeOf(unrelated));
    EXPECT_FALSE(unrelated->isSubtypeOf(c[0]));
    EXPECT_FALSE(c[11]->isSubtypeOf(sibling));
    EXPECT_FALSE(sibling->isSubtypeOf(c[9]));
    EXPECT_TRUE(sibling->isSubtypeOf(c[8]));
    EXPECT_TRUE(sibling->isSubtypeOf(c[3]));
}

TEST_F(TraitsTest, HitAndMissCachesRememberTheLastSecondaryAnswers) {
    std::vector<Traits*> c = chain(10);
    Traits* ia = makeInterface("IA");
    Traits* ib = makeInterface("IB");
    Traits* other = makeInterface("IOther");
    // Leaf is at depth 11 and declares two interfaces, so C8 to C10 and both interfaces can only
    // be found by the secondary search that feeds the caches.
    Traits* leaf = makeClass(c[10], "Leaf", {ia, ib});

    // C9 lies beyond the primary depth, so the answer comes from the secondary list and is
    // remembered as the last hit.
    EXPECT_TRUE(leaf->isSubtypeOf(c[9]));
    EXPECT_EQ(leaf->secondaryHitCache(), c[9]);
    // Primary answers leave the cache alone.
    EXPECT_TRUE(leaf->isSubtypeOf(c[2]));
    EXPECT_EQ(leaf->secondaryHitCache(), c[9]);
    // Alternating interfaces keep replacing the hit cache.
    for (int round = 0; round < 3; round++) {
        EXPECT_TRUE(leaf->isSubtypeOf(ia));
        EXPECT_EQ(leaf->secondaryHitCache(), ia);
        EXPECT_TRUE(leaf->isSubtypeOf(ib));
        EXPECT_EQ(leaf->secondaryHitCache(), ib);
    }
    // A miss goes into its own cache and appears there only after the question was asked. The
    // second question must give the same answer from the remembered miss, and the last hit, IB,
    // must survive both.
    EXPECT_FALSE(leaf->secondaryMissCacheHolds(other));
    EXPECT_FALSE(leaf->isSubtypeOf(other));
    EXPECT_TRUE(leaf->secondaryMissCacheHolds(other));
    EXPECT_FALSE(leaf->isSubtypeOf(other));
    EXPECT_EQ(leaf->secondaryHitCache(), ib);
    // A type is a subtype of itself even when it is secondary.
    EXPECT_TRUE(leaf->isSubtypeOf(leaf));
    // An interface does not list itself among its secondary supertypes, so identity has to be
    // answered without the list.
    EXPECT_TRUE(ia->isSubtypeOf(ia));
    EXPECT_FALSE(ia->isSubtypeOf(ib));
}

TEST_F(TraitsTest, InterfacesAreCollectedBreadthFirstAndOnlyWhenNew) {
    Traits* object = makeClass(nullptr, "Object");
    Traits* ia = makeInterface("IA");
    Traits* ib = makeInterface("IB", {ia});  // IB extends IA
    Traits* ic = makeInterface("IC");
    Traits* id = makeInterface("ID", {ic});
    EXPECT_TRUE(ib->isSubtypeOf(ia));
    EXPECT_FALSE(ia->isSubtypeOf(ib));
    EXPECT_TRUE(ib->flags & Traits::kOwnInterfaces);

    Traits* a = makeClass(object, "A", {ib, id});
    ASSERT_EQ(secondaryCount(a), 4u);
    // The order shows the breadth-first walk: A declares IB and ID, so these come first, followed
    // by what they extend, IA from IB and IC from ID. A depth-first walk would give IB, IA, ID,
    // IC.
    Traits* const* list = a->secondarySupertypes();
    EXPECT_EQ(list[0], ib);
    EXPECT_EQ(list[1], id);
    EXPECT_EQ(list[2], ia);
    EXPECT_EQ(list[3], ic);
    EXPECT_TRUE(a->flags & Traits::kOwnInterfaces);
    for (Traits* i : {ia, ib, ic, id}) EXPECT_TRUE(a->isSubtypeOf(i));

    // Declaring again what the base has adds nothing: the subclass shares its list.
    Traits* b = makeClass(a, "B", {ia, id});
    // Compares the array pointers, not the contents: B must reuse A's array. IA and ID are both in
    // it already, so nothing new is found and the flag for own interfaces stays clear.
    EXPECT_EQ(b->secondarySupertypes(), a->secondarySupertypes());
    EXPECT_FALSE(b->flags & Traits::kOwnInterfaces);
    Traits* c = makeClass(b, "C");
    EXPECT_EQ(c->secondarySupertypes(), a->secondarySupertypes());
    EXPECT_TRUE(c->isSubtypeOf(ia));

    // A new interface on top of inherited ones: the base's list, then the new one.
    Traits* ie = makeInterface("IE");
    // IB is inherited already, so only IE is new: four inherited entries plus one make five, and
    // IE lands at index 4. The base C must not be changed by this.
    Traits* d = makeClass(c, "D", {ie, ib});
    ASSERT_EQ(secondaryCount(d), 5u);
    EXPECT_EQ(d->secondarySupertypes()[4], ie);
    EXPECT_FALSE(c->isSubtypeOf(ie));
    EXPECT_TRUE(d->isSubtypeOf(ie));

    // Types without bases or secondaries share the core's empty list.
    EXPECT_EQ(object->secondarySupertypes(), core->emptySupertypeList());
    EXPECT_EQ(ia->secondarySupertypes(), core->emptySupertypeList());
    EXPECT_EQ(object->secondarySupertypes()[0], nullptr);
}

TEST_F(TraitsTest, ManyInterfacesOutgrowTheWorkList) {
    Traits* object = makeClass(nullptr, "Object");
    std::vector<Traits*> interfaces;
    for (int i = 0; i < 300; i++) interfaces.push_back(makeInterface(("I" + std::to_string(i)).c_str()));
    // Every other one also reached through an interface that extends it.
    Traits* umbrella = makeInterface("Umbrella", interfaces);
    // Big names I0 to I149 directly and then Umbrella, which extends all 300. The first 150 are
    // therefore met twice and must be listed once.
    std::vector<Traits*> declared(interfaces.begin(), interfaces.begin() + 150);
    declared.push_back(umbrella);
    Traits* big = makeClass(object, "Big", declared);
    ASSERT_EQ(secondaryCount(big), 301u);
    for (int i = 0; i < 150; i++) EXPECT_EQ(big->secondarySupertypes()[i], interfaces[i]);
    EXPECT_EQ(big->secondarySupertypes()[150], umbrella);
    // Umbrella takes index 150, so the interfaces found only through it are shifted by one: I150
    // is at 151 and I299 at 300, which makes 301 entries.
    for (int i = 150; i < 300; i++) EXPECT_EQ(big->secondarySupertypes()[i + 1], interfaces[i]);
    for (Traits* i : interfaces) EXPECT_TRUE(big->isSubtypeOf(i));
}

TEST_F(TraitsTest, DeepClassWithInterfacesListsItsSecondaryBase) {
    std::vector<Traits*> c = chain(8);  // C8 is the first secondary type
    Traits* ia = makeInterface("IA");
    // Deep has a secondary base and an interface of its own, so its new list must combine both. If
    // C8 were left out, the test against it would fail, since no primary position exists for that
    // depth.
    Traits* deep = makeClass(c[8], "Deep", {ia});
    EXPECT_TRUE(listsSecondary(deep, c[8]));
    EXPECT_TRUE(listsSecondary(deep, ia));
    EXPECT_TRUE(deep->isSubtypeOf(c[8]));
    EXPECT_TRUE(deep->isSubtypeOf(ia));
    EXPECT_TRUE(deep->isSubtypeOf(c[7]));
    EXPECT_FALSE(c[8]->isSubtypeOf(ia));
    // Interfaces are only looked at for instance and interface types.
    source.pending = {ia};
    Traits* klass = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_CLASS, &source);
    keeper->kept.push_back(klass);
    EXPECT_FALSE(klass->isSubtypeOf(ia));
}

// Creates the interface and drops the last strong pointer to it when it returns; noinline keeps
// that pointer in a frame of its own. The weak reference returned is not rooted yet, so the caller
// has to put it into watched before collecting.
__attribute__((noinline)) GCWeakReference* missOnFreshInterface(AvmCore* core, Traits* t) {
    Traits* stranger = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_INTERFACE);
    EXPECT_FALSE(t->isSubtypeOf(stranger));
    EXPECT_TRUE(t->secondaryMissCacheHolds(stranger));
    return core->getGC()->getWeakReference(stranger);
}

TEST_F(TraitsTest, MissCacheKeepsNothingAlive) {
    std::vector<Traits*> c = chain(9);
    GCWeakReference* missed = missOnFreshInterface(core, c[9]);
    keeper->watched.push_back(missed);
    gc->collect(false);
    // At this point the miss cache of C9 was the one place that still knew the interface. A null
    // here proves that tracing C9 does not mark what its miss cache holds.
    EXPECT_EQ(missed->get(), nullptr);

    // The queried type and its bases stay.
    EXPECT_TRUE(c[9]->isSubtypeOf(c[8]));
    EXPECT_TRUE(c[9]->isSubtypeOf(c[0]));
}

// Stands in for built bindings and metadata: any collected object will do.
struct BuiltStandIn : GCFinalizedObject {};

// The casts work because the tests only compare these pointers and never use the objects as
// bindings or metadata. After the return, nothing but the type refers to either object.
__attribute__((noinline)) void recordUnreferencedBuilds(GC* gc, Traits* t) {
    t->setBuiltBindings(reinterpret_cast<TraitsBindings*>(new (gc, 0) BuiltStandIn));
    t->setBuiltMetadata(reinterpret_cast<TraitsMetadata*>(new (gc, 0) BuiltStandIn));
}

TEST_F(TraitsTest, BuiltBindingsAndMetadataAreHeldWeakly) {
    Traits* t = makeClass(nullptr, "Built");
    EXPECT_EQ(t->builtBindings(), nullptr);
    EXPECT_EQ(t->builtMetadata(), nullptr);
    recordUnreferencedBuilds(gc.get(), t);
    gc->collect(false);
    EXPECT_EQ(t->builtBindings(), nullptr);
    EXPECT_EQ(t->builtMetadata(), nullptr);

    // The opposite case: the same kind of object now has a strong holder, so it survives the
    // collection and the type still finds it. The reset afterwards must drop the link although the
    // object is alive, which separates resetting from being collected.
    Keeper kept(gc.get());
    kept.object = new (gc.get(), 0) BuiltStandIn;
    t->setBuiltBindings(static_cast<TraitsBindings*>(kept.object));
    gc->collect(false);
    EXPECT_EQ(t->builtBindings(), kept.object);
    t->resetBuiltBindings();
    EXPECT_EQ(t->builtBindings(), nullptr);
}

TEST_F(TraitsTest, CanAssignWithoutConversion) {
    Traits* object = makeClass(nullptr, "Object");
    // newTraits leaves builtinType at BUILTIN_none, so the types that the assignment rules treat
    // specially are given their code by hand.
    object->builtinType = BUILTIN_object;
    Traits* voidType = make(nullptr, TRAITSTYPE_SINGLETON, "void");
    voidType->builtinType = BUILTIN_void;
    Traits* intType = makeClass(object, "int");
    intType->builtinType = BUILTIN_int;
    Traits* numberType = makeClass(object, "Number");
    numberType->builtinType = BUILTIN_number;
    Traits* ia = makeInterface("IA");
    Traits* a = makeClass(object, "A");
    Traits* b = makeClass(a, "B");
    Traits* impl = makeClass(object, "Impl", {ia});
    // A null type pointer stands for the untyped star, and the table below uses it on both sides.
    Traits* any = nullptr;

    // Identical types are assignable, and so is a subclass to a plain base (A from B). Being a
    // subtype is not enough by itself: Object from A, Object from int and IA from Impl are subtype
    // pairs and still answer false. The untyped star accepts Object, but Object does not accept
    // the star.
    struct Case {
        const Traits* to;
        const Traits* from;
        bool expected;
    } cases[] = {
        {object, intType, false},
        {intType, object, false},
        {object, object, true},
        {any, any, true},
        {a, b, true},
        {b, a, false},
        {ia, impl, false},
        {any, object, true},
        {object, any, false},
        {object, voidType, false},
        {voidType, voidType, true},
        {any, a, false},
        {a, any, false},
        {a, a, true},
        {intType, intType, true},
        {numberType, intType, false},
        {object, a, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Traits::canAssignWithoutConversion(k.to, k.from), k.expected)
            << written(k.to) << " <- " << written(k.from);
}

TEST_F(TraitsTest, SlotKindOfBuiltinType) {
    // Indexed by builtin type code, 27 entries for codes 0 to 26. The loop below runs up to and
    // including BUILTIN_none, so a new type code needs a new entry here or the loop reads past the
    // end. Codes 0, 13 and 23 are the ones stored as atoms.
    const int32_t expected[27] = {
        SLOT_atom,   SLOT_object, SLOT_boolean, SLOT_object,    SLOT_object, SLOT_object, SLOT_object,
        SLOT_int,    SLOT_object, SLOT_object,  SLOT_namespace, SLOT_object, SLOT_number, SLOT_atom,
        SLOT_object, SLOT_object, SLOT_string,  SLOT_uint,      SLOT_object, SLOT_object, SLOT_object,
        SLOT_object, SLOT_object, SLOT_atom,    SLOT_object,    SLOT_object, SLOT_object,
    };
    for (int32_t code = 0; code <= BUILTIN_none; code++)
        EXPECT_EQ(Traits::slotKindOfBuiltinType(code), expected[code]) << "type " << code;
    // The slot kinds that hold references are numbered first, up to SLOT_object, so a single
    // comparison tells them from int, uint, boolean and number.
    for (int32_t kind = SLOT_atom; kind <= SLOT_number; kind++)
        EXPECT_EQ(slotKindHoldsReference(kind), kind <= SLOT_object);
}

// ---- creation forms

TEST_F(TraitsTest, NewTraitsStartsEmptyAndRuntimeTraitsCopyTheTemplate) {
    Traits* object = makeClass(nullptr, "Object");
    // The record keeps this very pointer and the check below compares addresses, so the array is
    // static and outlives the type.
    static const uint8_t kPosition[4] = {1, 2, 3, 4};
    Traits* t = Traits::newTraits(core, nullptr, object, 40, 36, kPosition, TRAITSTYPE_INSTANCE);
    keeper->kept.push_back(t);
    EXPECT_EQ(t->base(), object);
    EXPECT_EQ(t->traitsPosition(), kPosition);
    EXPECT_EQ(t->sizeofInstance, 40);
    EXPECT_EQ(t->offsetofSlots, 36);
    EXPECT_EQ(t->builtinType, BUILTIN_none);
    EXPECT_EQ(t->kind, TRAITSTYPE_INSTANCE);
    EXPECT_EQ(t->flags, 0);
    EXPECT_EQ(t->secondaryHitCache(), nullptr);
    EXPECT_FALSE(t->secondaryMissCacheHolds(object));
    EXPECT_EQ(t->name(), nullptr);
    EXPECT_FALSE(t->isResolved());

    Traits* templ = Traits::newTraits(core, nullptr, object, 48, 40, nullptr, TRAITSTYPE_INSTANCE);
    keeper->kept.push_back(templ);
    // Two flags are set so that the copy can be seen to be selective: the runtime type takes over
    // kDynamic and both layout sizes, but not kOwnInterfaces. Name, namespace, base and parameter
    // come from the arguments, and the kind becomes TRAITSTYPE_RT.
    templ->flags |= Traits::kDynamic | Traits::kOwnInterfaces;
    Traits* param = makeClass(object, "Param");
    Namespace* vec = ns("__AS3__.vec");
    Traits* rt = Traits::newRuntimeTraits(templ, core->internStringLatin1("Vector.<Param>"), vec, object, param);
    keeper->kept.push_back(rt);
    EXPECT_EQ(rt->kind, TRAITSTYPE_RT);
    EXPECT_EQ(rt->sizeofInstance, 48);
    EXPECT_EQ(rt->offsetofSlots, 40);
    EXPECT_EQ(rt->flags, Traits::kDynamic);
    EXPECT_EQ(rt->parameter(), param);
    EXPECT_EQ(rt->base(), object);
    EXPECT_EQ(rt->ns(), vec);
    EXPECT_EQ(text(rt->name()), "Vector.<Param>");
    EXPECT_EQ(rt->traitsPosition(), nullptr);
    EXPECT_TRUE(rt->isSubtypeOf(object));
}

// ---- the slot pointer bitmap and instance tracing

uint32_t slotWord(uint32_t offset, int32_t kind) { return offset << 2 | uint32_t(kind); }

TEST_F(TraitsTest, SlotPointerBitmapMarksTheFirstWordOfEachReferenceSlot) {
    Traits* t = makeClass(nullptr, "Numbers");
    // An int and a Number slot: nothing to trace.
    const uint32_t numbers[] = {slotWord(32, SLOT_int), slotWord(40, SLOT_number)};
    t->setSlotPointerBitmap(numbers, 2, 16);
    EXPECT_EQ(t->slotPointerBitmap(), 1u);
    EXPECT_FALSE(t->hasReferenceSlots());

    // A String after an int: bit 1 and the bit of the string's first word.
    const uint32_t mixed[] = {slotWord(32, SLOT_int), slotWord(40, SLOT_string), slotWord(48, SLOT_boolean),
                              slotWord(56, SLOT_atom)};
    t->setSlotPointerBitmap(mixed, 4, 32);
    // Bit 0 says that the bitmap is held in the field itself, and word w has bit w + 2. The String
    // at 40 is word 2 and gives bit 4, the Atom at 56 is word 6 and gives bit 8, so the value is 1
    // + 2 + 16 + 256 = 275. Words 3 and 7, the second halves of these slots, stay clear.
    EXPECT_EQ(t->slotPointerBitmap(), uintptr_t(1 | 2 | 1 << (2 + 2) | 1 << (6 + 2)));
    EXPECT_TRUE(t->hasReferenceSlots());
    for (uint32_t w = 0; w < 8; w++) EXPECT_EQ(t->slotWordIsReference(w), w == 2 || w == 6) << w;

    // Every reference kind counts.
    for (int32_t kind = SLOT_atom; kind <= SLOT_number; kind++) {
        const uint32_t one[] = {slotWord(32, kind)};
        // Each call replaces the earlier bitmap, so one type can be reused for every kind.
        t->setSlotPointerBitmap(one, 1, 8);
        EXPECT_EQ(t->slotWordIsReference(0), kind <= SLOT_object) << kind;
    }
}

TEST_F(TraitsTest, LargeSlotAreasHoldTheBitmapOutOfLine) {
    Traits* t = makeClass(nullptr, "Wide");
    // 62 words still fit the field.
    const uint32_t last[] = {slotWord(32 + 61 * 4, SLOT_object)};
    t->setSlotPointerBitmap(last, 1, 62 * 4);
    EXPECT_EQ(t->slotPointerBitmap() & 1, 1u);
    EXPECT_TRUE(t->slotWordIsReference(61));

    const uint32_t far[] = {slotWord(32 + 8, SLOT_string), slotWord(32 + 90 * 4, SLOT_object),
                            slotWord(32 + 92 * 4, SLOT_number)};
    t->setSlotPointerBitmap(far, 3, 100 * 4);
    // With 100 words the field holds a pointer to an array instead, and alignment keeps its lowest
    // bit 0, which is how the two forms are told apart. A hundred bits need at least two 64-bit
    // words, hence the minimum of 16 bytes below.
    ASSERT_EQ(t->slotPointerBitmap() & 1, 0u);
    EXPECT_EQ(gcSizeOf(reinterpret_cast<void*>(t->slotPointerBitmap())) >= 2 * 8, true);
    // The array lives as long as the traits.
    gc->collect(false);
    // Had the collection freed the array, these zeroed allocations would be likely to reuse its
    // memory and wipe the bits checked next.
    for (int i = 0; i < 200; i++) gc->alloc(16, GCAllocFlags::Zero);
    EXPECT_TRUE(t->hasReferenceSlots());
    for (uint32_t w = 0; w < 100; w++) EXPECT_EQ(t->slotWordIsReference(w), w == 2 || w == 90) << w;

    // No reference slot at all: the inline value 1.
    const uint32_t none[] = {slotWord(32 + 90 * 4, SLOT_uint)};
    t->setSlotPointerBitmap(none, 1, 100 * 4);
    EXPECT_EQ(t->slotPointerBitmap(), 1u);
}

// An instance record with slots after its native part.
class SlotObject : public ScriptObject {
public:
    static constexpr uint32_t kAllocFlags = TestErrorObject::kAllocFlags;
    SlotObject(VTable* vtable, const Traits* t) : ScriptObject(vtable, nullptr), traits(t) {}
    // The traits are held by a plain pointer and must be marked here; the slots themselves are
    // left to the base class, which is the behaviour under test.
    bool gcTrace(GC* gc, size_t cursor) override {
        gc->markItem(traits);
        return ScriptObject::gcTrace(gc, cursor);
    }
    Atom defaultValue() override { return undefinedAtom; }
    String* toString() override { return nullptr; }
    void print(TextWriter& w) const override { w.write("SlotObject"); }
    // The offset counts from the start of the object, so values from sizeof(SlotObject) on land in
    // the extra memory allocated behind it. Copying the bytes writes a value of any slot type
    // there without treating the memory as a declared member.
    template <class T>
    void store(uint32_t offset, T value) {
        std::memcpy(reinterpret_cast<char*>(this) + offset, &value, sizeof value);
    }
    const Traits* traits;
};

// Strings referenced from nowhere but the slots given; counted as a slot store would.
// Their weak references go to refs.
__attribute__((noinline)) void fillSlots(AvmCore* core, SlotObject* o, GCWeakReference** refs) {
    int made = 0;
    auto counted = [&](const char* text) {
        String* s = core->newStringLatin1(text);
        s->incrementRef();
        refs[made++] = core->getGC()->getWeakReference(s);
        return s;
    };
    const uint16_t base = uint16_t(sizeof(SlotObject));
    o->store<int32_t>(base, 7);
    o->store<String*>(base + 8, counted("in a String slot"));
    o->store<Atom>(base + 16, counted("as a string atom")->toAtom());
    // A word that looks like a pointer in a Number slot is a number.
    o->store<String*>(base + 24, counted("bits of a Number"));
    // Words past the slot area belong to the dynamic table, not to the slots.
    o->store<String*>(base + 32, counted("in the table"));
}

TEST_F(TraitsTest, TraceSlotsMarksOnlyReferenceSlots) {
    const uint16_t base = uint16_t(sizeof(SlotObject));
    source.pending.clear();
    Traits* t = Traits::newTraits(core, nullptr, nullptr, base, 0, nullptr, TRAITSTYPE_INSTANCE);
    keeper->kept.push_back(t);
    // The last entry, at base + 32, is described as an object slot on purpose. The dynamic table
    // is set to begin at the same offset, so the bitmap alone would have that word traced, and
    // only the table offset can stop it.
    const uint32_t slots[] = {slotWord(base, SLOT_int), slotWord(base + 8, SLOT_string), slotWord(base + 16, SLOT_atom),
                              slotWord(base + 24, SLOT_number), slotWord(base + 32, SLOT_object)};
    t->setSlotPointerBitmap(slots, 5, 40);
    t->hashTableOffset = base + 32;
    t->totalSize = base + 48;

    Keeper holder(gc.get());
    // The instance is larger than its C++ class: 48 extra bytes follow, 32 for the slots in front
    // of the table and 16 from the table's offset on. The object is therefore constructed in place
    // in memory of the full size.
    void* memory = gc->allocExtra(sizeof(SlotObject), t->totalSize - sizeof(SlotObject), SlotObject::kAllocFlags);
    SlotObject* object = ::new (memory) SlotObject(VTable::create(core, t, nullptr, nullptr), t);
    holder.object = object;
    object->incrementRef();
    GCWeakReference* refs[4] = {};
    fillSlots(core, object, refs);
    for (GCWeakReference* w : refs) keeper->watched.push_back(w);
    gc->collect(false);
    // The String and the string atom were reached through the bitmap. The two strings below were
    // freed although their pointers still stand in the object, one in a Number slot and one past
    // the slot area.
    EXPECT_NE(refs[0]->get(), nullptr);
    EXPECT_NE(refs[1]->get(), nullptr);
    EXPECT_EQ(refs[2]->get(), nullptr);
    EXPECT_EQ(refs[3]->get(), nullptr);
    holder.object = nullptr;
}

// ---- printed forms

TEST_F(TraitsTest, PrintedFormsByNamespaceKind) {
    // A public namespace with a name is shown in both forms. For the private, protected, package
    // internal and static protected kinds the short form drops the namespace and leaves the bare
    // type name, and the unnamed public namespace does not show in either form.
    struct Case {
        Namespace* ns;
        const char* qualified;
        const char* shortForm;
    } cases[] = {
        {core->getPublicNamespace(), "Foo", "Foo"},
        {ns("a.b"), "a.b::Foo", "a.b::Foo"},
        {ns("a.b:Foo", Namespace::NS_Private), "a.b:Foo::Foo", "Foo"},
        {ns("a.b:Foo", Namespace::NS_Protected), "a.b:Foo::Foo", "Foo"},
        {ns("a.b", Namespace::NS_PackageInternal), "a.b::Foo", "Foo"},
        {ns("a.b:Foo", Namespace::NS_StaticProtected), "a.b:Foo::Foo", "Foo"},
    };
    for (const Case& k : cases) {
        Traits* t = make(nullptr, TRAITSTYPE_INSTANCE, "Foo", {}, k.ns);
        EXPECT_EQ(printed(t, true), k.qualified);
        EXPECT_EQ(printed(t, false), k.shortForm);
        // Writing a type through the writer gives the short form, not the qualified one.
        EXPECT_EQ(written(t), k.shortForm);
    }
    // A type without a name is printed by its address in lower-case hex without leading zeros, in
    // both forms.
    Traits* nameless = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_ACTIVATION);
    keeper->kept.push_back(nameless);
    char address[32];
    std::snprintf(address, sizeof address, "Traits@%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(nameless)));
    EXPECT_EQ(printed(nameless, true), address);
    EXPECT_EQ(written(nameless), address);
    EXPECT_EQ(written(nullptr), "*");
}

TEST_F(TraitsTest, KindNames) {
    const char* expected[] = {"instance", "class", "script", "catch", "activation", "singleton", "rt", "interface"};
    // The expected names are in the order of the kind codes 0 to 7. Codes on either side of that
    // range must give null instead of reading outside the name table.
    for (int32_t kind = 0; kind <= TRAITSTYPE_INTERFACE; kind++) EXPECT_STREQ(Traits::kindName(kind), expected[kind]);
    EXPECT_EQ(Traits::kindName(8), nullptr);
    EXPECT_EQ(Traits::kindName(-1), nullptr);
}

TEST_F(TraitsTest, DisplayNameDropsOneTrailingDollar) {
    // Only one dollar sign at the very end is dropped, so Foo$$ keeps one and a lone $ becomes
    // empty. The accented name takes two bytes for its last letter in UTF-8 and checks that
    // exactly one character is removed. The namespace prefix stays.
    struct Case {
        const char* name;
        Namespace* ns;
        const char* expected;
    } cases[] = {
        {"Foo$", core->getPublicNamespace(), "Foo"},   {"Foo", core->getPublicNamespace(), "Foo"},
        {"Foo$$", core->getPublicNamespace(), "Foo$"}, {"$", core->getPublicNamespace(), ""},
        {"Sprite$", ns("a.b"), "a.b::Sprite"},         {"Caf\xc3\xa9$", core->getPublicNamespace(), "Caf\xc3\xa9"},
    };
    for (const Case& k : cases) {
        source.pending.clear();
        Traits* t = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_CLASS);
        keeper->kept.push_back(t);
        t->setName(core->internStringUTF8(k.name), k.ns);
        String* shown = t->getDisplayName();
        EXPECT_EQ(text(shown), k.expected) << k.name;
        EXPECT_EQ(t->getDisplayName(), shown);  // made once
    }
    // Renaming drops the cached form.
    Traits* t = makeClass(nullptr, "Old$");
    // Asking once before the rename matters: it fills the cached form, so a setName that kept the
    // cache would still show Old.
    EXPECT_EQ(text(t->getDisplayName()), "Old");
    t->setName(core->internStringLatin1("New$"), core->getPublicNamespace());
    EXPECT_EQ(text(t->getDisplayName()), "New");
}

// ---- the core's text for a type, and the messages that carry it

class TraitsNameTest : public TraitsTest {
protected:
    void SetUp() override {
        TraitsTest::SetUp();
        Traits* object = makeClass(nullptr, "Object");
        classType = makeClass(object, "Class");
        // The core has to know which type is the class type, since traitsToString sets class types
        // apart in its text. It is registered before the class of Foo is made on top of it.
        core->setBuiltinTraits(BUILTIN_class, classType);
        foo = make(object, TRAITSTYPE_INSTANCE, "Foo", {}, ns("a.b"));
        fooClass = make(classType, TRAITSTYPE_CLASS, "Foo$", {}, ns("a.b"));
        // Links the class type to its instance type. The text for the class is taken from there,
        // which is why it reads class a.b.Foo without the dollar sign.
        fooClass->setItraits(foo);
    }
    Traits* classType = nullptr;
    Traits* foo = nullptr;
    Traits* fooClass = nullptr;
};

TEST_F(TraitsNameTest, TraitsToString) {
    EXPECT_EQ(text(core->traitsToString(nullptr)), "*");
    EXPECT_EQ(text(core->traitsToString(foo)), "a.b.Foo");
    EXPECT_EQ(text(core->traitsToString(fooClass)), "class a.b.Foo");
    // The class type itself has no instance type set here, so it is shown by its own name without
    // the word class in front.
    EXPECT_EQ(text(core->traitsToString(classType)), "Class");
    Traits* nameless = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_ACTIVATION);
    keeper->kept.push_back(nameless);
    EXPECT_EQ(text(core->traitsToString(nameless)), "(null)");
    // A class traits whose instance type is not set yet is named by itself.
    Traits* bare = make(classType, TRAITSTYPE_CLASS, "Bare$");
    EXPECT_EQ(text(core->traitsToString(bare)), "Bare$");
}

TEST_F(TraitsNameTest, ReferenceErrorsCarryThePrintedType) {
    TestToplevelHolder holder(core);
    // The full message text depends on an attached debugger; with the debugger taken away at the
    // end of the test, the same error carries just its number.
    core->debugger = TestDebugger::create(core);
    Multiname name(core->getPublicNamespace(), core->internStringLatin1("missing"));
    CaughtError e = catchScriptError(core, [&] { holder.toplevel->throwReferenceErrorTraits(1069, &name, foo); });
    EXPECT_TRUE(e.thrown);
    EXPECT_EQ(e.classNumber, Toplevel::kReferenceErrorClass);
    EXPECT_EQ(e.id, 1069);
    EXPECT_EQ(e.message,
              "Error #1069: Property missing not found on a.b.Foo and "
              "there is no default value.");

    // The other entry point takes a plain string instead of a multiname. Passing the class type
    // shows that the message uses the same text as traitsToString, including the word class.
    e = catchScriptError(
        core, [&] { holder.toplevel->throwReferenceErrorName(1056, core->internStringLatin1("x"), fooClass); });
    EXPECT_EQ(e.classNumber, Toplevel::kReferenceErrorClass);
    EXPECT_EQ(e.message, "Error #1056: Cannot create property x on class a.b.Foo.");

    e = catchScriptError(core, [&] { holder.toplevel->throwReferenceErrorTraits(1069, &name, nullptr); });
    EXPECT_EQ(e.message,
              "Error #1069: Property missing not found on * and there "
              "is no default value.");
    core->debugger = nullptr;

    e = catchScriptError(core, [&] { holder.toplevel->throwReferenceErrorTraits(1069, &name, foo); });
    EXPECT_EQ(e.message, "Error #1069");
}

// ---- the core's builtin traits record and domain name

// Fills the record with types held by nothing else; their weak references go to refs.
__attribute__((noinline)) void fillBuiltinRecord(AvmCore* core, GCWeakReference** refs) {
    size_t made = 0;
    for (int32_t code = BUILTIN_array; code <= BUILTIN_xml; code++) {
        Traits* t = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_INSTANCE);
        t->builtinType = uint8_t(code);
        core->setBuiltinTraits(code, t);
        refs[made++] = core->getGC()->getWeakReference(t);
    }
    for (int32_t which = 0; which < AvmCore::kBuiltinClassTraitsCount; which++) {
        Traits* t = Traits::newTraits(core, nullptr, nullptr, 32, 0, nullptr, TRAITSTYPE_CLASS);
        core->setBuiltinClassTraits(which, t);
        refs[made++] = core->getGC()->getWeakReference(t);
    }
}

TEST_F(TraitsTest, BuiltinTraitsRecordKeepsItsTypes) {
    for (int32_t code = 0; code <= BUILTIN_none; code++) EXPECT_EQ(core->builtinTraits(code), nullptr);
    // The size must equal the number of type codes from BUILTIN_array to BUILTIN_xml plus
    // kBuiltinClassTraitsCount. With more, the fill would write past the end; with fewer, null
    // entries would reach the keeper.
    GCWeakReference* refs[34] = {};
    fillBuiltinRecord(core, refs);
    for (GCWeakReference* w : refs) keeper->watched.push_back(w);
    // Codes outside the record are ignored.
    core->setBuiltinTraits(BUILTIN_any, reinterpret_cast<Traits*>(refs[0]->get()));
    core->setBuiltinTraits(BUILTIN_none, reinterpret_cast<Traits*>(refs[0]->get()));
    core->setBuiltinClassTraits(AvmCore::kBuiltinClassTraitsCount, reinterpret_cast<Traits*>(refs[0]->get()));
    EXPECT_EQ(core->builtinTraits(BUILTIN_any), nullptr);
    EXPECT_EQ(core->builtinTraits(BUILTIN_none), nullptr);
    EXPECT_EQ(core->builtinClassTraits(AvmCore::kBuiltinClassTraitsCount), nullptr);

    gc->collect(false);
    size_t i = 0;
    for (int32_t code = BUILTIN_array; code <= BUILTIN_xml; code++, i++) {
        // The keeper marked only the weak references, so a live target here means that the core
        // marks the types in its record.
        ASSERT_NE(refs[i]->get(), nullptr) << code;
        EXPECT_EQ(core->builtinTraits(code), refs[i]->get());
        EXPECT_EQ(core->builtinTraits(code)->builtinType, code);
    }
    for (int32_t which = 0; which < AvmCore::kBuiltinClassTraitsCount; which++, i++) {
        ASSERT_NE(refs[i]->get(), nullptr) << which;
        EXPECT_EQ(core->builtinClassTraits(which), refs[i]->get());
    }
}

TEST_F(TraitsTest, OnlyTheBuiltinDomainHasAName) {
    void* builtin = gc->alloc(16, GCAllocFlags::Zero);
    void* other = gc->alloc(16, GCAllocFlags::Zero);
    EXPECT_EQ(core->identifyDomain(nullptr), nullptr);
    EXPECT_EQ(core->identifyDomain(builtin), nullptr);
    // The domain is recognised by address alone, so any allocated block can play its part in this
    // test.
    core->setBuiltinDomain(static_cast<Domain*>(builtin));
    EXPECT_STREQ(core->identifyDomain(builtin), "builtin");
    EXPECT_EQ(core->identifyDomain(other), nullptr);
    EXPECT_EQ(core->identifyDomain(nullptr), nullptr);
}

// ---- types of a block

// Instance information as a block holds it: name, super name, flags, the protected
// namespace when flag 8 is set, then the interface names.
struct InstanceInfo {
    uint32_t name;
    uint32_t superName;
    uint8_t flags;
    // Written only when flag 8 is set; the value is ignored otherwise.
    uint32_t protectedNs;
    std::vector<uint32_t> interfaces;
};

// Writes seven bits per byte, lowest first, with the top bit set while more follow. For example
// 300 becomes AC 02: the low seven bits are 2C, marked as continued, and the rest is 2. Zero still
// takes one byte because the loop body runs before the test.
void putU30(std::vector<uint8_t>& out, uint32_t v) {
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        out.push_back(v ? b | 0x80 : b);
    } while (v);
}

class PoolTraitsTest : public TraitsTest {
protected:
    // A pool over the given instance informations; offsets[i] is where the i-th starts.
    PoolObject* poolOf(const std::vector<InstanceInfo>& infos, std::vector<size_t>& offsets) {
        // The leading byte keeps the first information away from offset 0 and leaves the buffer
        // non-empty when no infos are given. The first one, 1, 0, 4 and an interface count of 0,
        // takes four bytes from offset 1, so the second starts at 5.
        std::vector<uint8_t> bytes{0};
        for (const InstanceInfo& info : infos) {
            offsets.push_back(bytes.size());
            putU30(bytes, info.name);
            putU30(bytes, info.superName);
            bytes.push_back(info.flags);
            if (info.flags & 0x08) putU30(bytes, info.protectedNs);
            putU30(bytes, uint32_t(info.interfaces.size()));
            for (uint32_t i : info.interfaces) putU30(bytes, i);
        }
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        return PoolObject::create(core, code, code->data(), 0, 0x002E0010);
    }
    // Interface names by index, as the reader's lookup would answer them.
    static Traits* resolve(PoolObject*, uint32_t index, void* context) {
        auto* names = static_cast<std::map<uint32_t, Traits*>*>(context);
        auto it = names->find(index);
        return it == names->end() ? nullptr : it->second;
    }
    // The reader is a local object, so newTraits has to finish reading the interfaces before it
    // returns. The map must already contain the interfaces that the information names, which is
    // why the test registers each interface right after making it.
    Traits* fromPool(PoolObject* pool, Traits* base, size_t offset, int32_t kind, const char* name) {
        Traits::InstanceInfoInterfaces reader(resolve, &names);
        Traits* t = Traits::newTraits(pool, base, 32, 0, pool->code->data() + offset, kind, &reader);
        t->setName(core->internStringLatin1(name), core->getPublicNamespace());
        keeper->kept.push_back(t);
        return t;
    }
    std::string details(const Traits* t) {
        StringBuilder b(gc.get());
        TextWriter w(core);
        w.setSink(&b);
        t->printDetails(w);
        return b.c_str();
    }
    std::map<uint32_t, Traits*> names;
};

TEST_F(PoolTraitsTest, InterfacesComeFromTheInstanceInformation) {
    std::vector<size_t> at;
    PoolObject* pool = poolOf(
        {
            {1, 0, 0x04, 0, {}},                  // IA
            {2, 0, 0x04 | 0x08, 3, {10}},         // IB extends IA, with a protected namespace
            {3, 0, 0x04, 0, {}},                  // IC
            {4, 5, 0x08, 300, {11, 12, 13, 10}},  // A implements IB, IC, an unknown name and IA
            {6, 4, 0x01, 0, {10}},                // B extends A implements IA again
        },
        at);
    Traits* object = makeClass(nullptr, "Object");
    Traits* ia = fromPool(pool, nullptr, at[0], TRAITSTYPE_INTERFACE, "IA");
    names[10] = ia;
    Traits* ib = fromPool(pool, nullptr, at[1], TRAITSTYPE_INTERFACE, "IB");
    names[11] = ib;
    Traits* ic = fromPool(pool, nullptr, at[2], TRAITSTYPE_INTERFACE, "IC");
    names[12] = ic;
    EXPECT_TRUE(ib->isSubtypeOf(ia));
    EXPECT_EQ(ib->pool(), pool);
    EXPECT_EQ(ib->core(), core);

    // A names 11, 12, 13 and 10. Index 13 is unknown and is skipped, which leaves IB, IC and IA in
    // the declared order. IA is also reached through IB but is not listed twice. The protected
    // namespace 300 takes two bytes, so a reader that skipped only one would misread the interface
    // count.
    Traits* a = fromPool(pool, object, at[3], TRAITSTYPE_INSTANCE, "A");
    ASSERT_EQ(secondaryCount(a), 3u);
    EXPECT_EQ(a->secondarySupertypes()[0], ib);
    EXPECT_EQ(a->secondarySupertypes()[1], ic);
    EXPECT_EQ(a->secondarySupertypes()[2], ia);
    EXPECT_TRUE(a->flags & Traits::kOwnInterfaces);

    Traits* b = fromPool(pool, a, at[4], TRAITSTYPE_INSTANCE, "B");
    EXPECT_EQ(b->secondarySupertypes(), a->secondarySupertypes());
    EXPECT_FALSE(b->flags & Traits::kOwnInterfaces);

    // Class and script types have no instance information to read.
    Traits* klass = fromPool(pool, nullptr, at[3], TRAITSTYPE_CLASS, "A$");
    EXPECT_EQ(klass->secondarySupertypes(), core->emptySupertypeList());
}

TEST_F(PoolTraitsTest, DetailedPrintFormNamesTheDomain) {
    std::vector<size_t> at;
    PoolObject* pool = poolOf({}, at);
    Traits* t = Traits::newTraits(pool, nullptr, 32, 0, nullptr, TRAITSTYPE_INTERFACE);
    keeper->kept.push_back(t);
    t->setName(core->internStringLatin1("Foo"), ns("a.b"));
    // This form gives the qualified name, the kind and the domain of the pool. A missing domain is
    // printed as address zero, padded to 16 digits.
    EXPECT_EQ(details(t), "a.b::Foo, type:interface,domain:@0000000000000000");

    void* domain = gc->alloc(16, GCAllocFlags::Zero);
    pool->domain = static_cast<Domain*>(domain);
    char expected[80];
    std::snprintf(expected, sizeof expected, "a.b::Foo, type:interface,domain:@%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(domain)));
    EXPECT_EQ(details(t), expected);

    core->setBuiltinDomain(static_cast<Domain*>(domain));
    // Unlike the ordinary printed form, the detailed one puts the two colons in front of a name
    // even in the unnamed public namespace. Once the pool's domain is the core's builtin one, its
    // name replaces the address.
    t->setName(core->internStringLatin1("Object"), core->getPublicNamespace());
    t->kind = TRAITSTYPE_SINGLETON;
    EXPECT_EQ(details(t), "::Object, type:singleton,domain:builtin");
    // No kind has the code 9, so kindName gives null, and the detailed form must leave the place
    // after type: empty.
    t->kind = 9;
    EXPECT_EQ(details(t), "::Object, type:,domain:builtin");
    pool->domain = nullptr;
}

}  // namespace
}  // namespace corvex
