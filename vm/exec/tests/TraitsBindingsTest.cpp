/*
 * Builds types from in-memory ABC declarations and checks what comes of them: which names bind,
 * where slots lie in an instance, which dispatch id a method gets, and which declarations are
 * refused. Names, constants and typed methods go into the fixture's writer first; finishing the
 * pool turns them into a block, and the types made afterwards refer to it by index. The first
 * group calls the fixture's resolve, which builds full bindings, lays out the instance and marks
 * the type resolved without comparing signatures. The second group goes through resolveSignatures,
 * which also resolves bases and interfaces and compares override signatures. Expected refusals are
 * caught as script errors and told apart by error id.
 */
#include "vm/core/TraitsBindings.h"

#include "vm/core/TraitsMetadata.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/tests/TraitsBindingsFixture.h"

namespace corvex {
namespace {

// The offsets follow from the plain Object type, whose record is 32 bytes and holds no slots. From
// 32 on: i at 32, f at 36, s at 40, any at 48 and n at 56, which ends at 64. Slot ids follow
// declaration order, so id order and memory order differ.
TEST_F(TraitsBindingsTest, SlotsArePlacedByKindAfterTheBase) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* a = type(pool, object,
                     {TraitSpec::slot(name("i"), name("int")), TraitSpec::slot(name("s"), name("String")),
                      TraitSpec::slot(name("n"), name("Number")), TraitSpec::constant(name("f"), name("Boolean")),
                      TraitSpec::slot(name("any"), 0)});
    TraitsBindings* b = resolve(a);
    ASSERT_EQ(b->slotCount, 5u);
    EXPECT_EQ(b->methodCount, 0u);
    EXPECT_EQ(b->mode, uint32_t(TraitsBindings::kFull));
    // The 32-bit slots first from the base's end, then references, then numbers, each
    // area 8-aligned.
    struct Expect {
        const char* name;
        // A binding packs the slot's id with its kind; a constant differs from a variable in the
        // kind only and shares the same id sequence, so f gets id 3 between n and any.
        uint32_t binding;
        uint32_t offset;
        int32_t kind;
    } const expected[] = {{"i", makeBinding(0, BKIND_VAR), 32, SLOT_int},
                          {"s", makeBinding(1, BKIND_VAR), 40, SLOT_string},
                          {"n", makeBinding(2, BKIND_VAR), 56, SLOT_number},
                          {"f", makeBinding(3, BKIND_CONST), 36, SLOT_boolean},
                          {"any", makeBinding(4, BKIND_VAR), 48, SLOT_atom}};
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        Binding found = lookup(b, pool, e.name);
        // Asserted rather than expected, because the id taken from this binding indexes the slot
        // arrays below.
        ASSERT_EQ(found, e.binding);
        EXPECT_EQ(b->getSlotOffset(bindingId(found)), e.offset);
        EXPECT_EQ(b->getSlotKind(bindingId(found)), e.kind);
    }
    EXPECT_EQ(b->getSlotType(0), typeOf(pool, "int"));
    // An untyped slot has a null type, while its storage kind is still that of an atom.
    EXPECT_EQ(b->getSlotType(4), nullptr);
    // The area runs from 32 to 64, so the instance size is the base's 32 plus these 32 bytes.
    EXPECT_EQ(b->slotAreaSize, 32u);
    EXPECT_EQ(a->totalSize, 64u);
    EXPECT_EQ(a->hashTableOffset, 0u);
    // The String slot is word 2 of the slot area, the any slot word 4.
    EXPECT_TRUE(a->hasReferenceSlots());
    // Words are 4 bytes counted from the start of the slot area: s at 40 is word (40 - 32) / 4 =
    // 2, any at 48 is word 4, and n at 56 is word 6, which must not be traced.
    EXPECT_TRUE(a->slotWordIsReference(2));
    EXPECT_TRUE(a->slotWordIsReference(4));
    EXPECT_FALSE(a->slotWordIsReference(0));
    EXPECT_FALSE(a->slotWordIsReference(6));

    // A subclass continues at the base's end, copying its entries; a dynamic one gets
    // its table at its 8-aligned end.
    Traits* sub = type(pool, a, {TraitSpec::slot(name("j"), name("uint"))});
    // The flag has to be set before resolve, since the layout decides there whether to reserve
    // room for the table.
    sub->flags |= Traits::kDynamic;
    TraitsBindings* sb = resolve(sub);
    ASSERT_EQ(sb->slotCount, 6u);
    EXPECT_EQ(sb->getSlotType(1), typeOf(pool, "String"));
    // The slot word holds offset and kind together, so equality shows that an inherited slot has
    // neither moved nor changed its storage.
    EXPECT_EQ(sb->getSlotWord(2), b->getSlotWord(2));
    EXPECT_EQ(lookup(sb, pool, "j"), makeBinding(5, BKIND_VAR));
    EXPECT_EQ(sb->getSlotOffset(5), 64u);
    // The area counts the inherited 32 bytes plus j's 4 bytes rounded up to 8. The table therefore
    // starts at 32 + 40 = 72, and its 16 bytes bring the instance to 88.
    EXPECT_EQ(sb->slotAreaSize, 40u);
    EXPECT_EQ(sub->hashTableOffset, 72u);
    EXPECT_EQ(sub->totalSize, 88u);
    // A sealed subclass of a type with a table gets its own table at its end, and its
    // slots start where the base's table was.
    Traits* sealed = type(pool, sub, {TraitSpec::slot(name("k"), name("int"))});
    TraitsBindings* kb = resolve(sealed);
    // The base's table was at 72, so an instance of the subclass must look for its table at its
    // own type's offset and never at the base's.
    EXPECT_EQ(kb->getSlotOffset(6), 72u);
    EXPECT_NE(sealed->hashTableOffset, 0u);
    EXPECT_EQ(sealed->hashTableOffset % 8, 0u);
}

// A type over a native record bigger than its base's (a class object over its own C++
// class) keeps its slots after that record, and its instances have room for them.
TEST_F(TraitsBindingsTest, SlotsFollowARecordBiggerThanTheBase) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    // The last two arguments are the record size and the slot start, both 48, while the base ends
    // at 32. The int takes 48 to 52, and the untyped slot moves up to the next multiple of 8, 56.
    Traits* t = type(pool, object, {TraitSpec::constant(name("i"), name("int")), TraitSpec::slot(name("any"), 0)},
                     TRAITSTYPE_INSTANCE, {}, 0, 48, 48);
    TraitsBindings* b = resolve(t);
    EXPECT_EQ(b->getSlotOffset(0), 48u);
    EXPECT_EQ(b->getSlotOffset(1), 56u);
    EXPECT_EQ(t->totalSize, 64u);
    // The bitmap's words count from this type's own slot start: (56 - 48) / 4 = 2. Counted from
    // the base's end at 32, the same slot would be word 6.
    EXPECT_TRUE(t->slotWordIsReference(2));
}

// A native class whose record is bigger than its native base's and that has slots of its own
// after it, under script subclasses two deep: every level's slots lie past the record, apart
// from each other and from the dynamic table, inside the instance, and the references among
// them are traced.
TEST_F(TraitsBindingsTest, ScriptSubclassesOfANativeRecordWithSlotsKeepTheirSlotsApart) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    // Whether the native class and the first subclass have dynamic tables.
    const struct {
        bool nativeDynamic, subDynamic;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nativeDynamic << c.subDynamic);
        // This level has a 40-byte record and no slots. When dynamic, its table sits right after
        // the record, in bytes 40 to 56, which the next level's 56-byte record covers, so that
        // level must place its table anew.
        Traits* record = type(pool, object, {}, TRAITSTYPE_INSTANCE, {}, 0, 40, 40);
        if (c.nativeDynamic) record->flags |= Traits::kDynamic;
        // Each level is resolved before the next is made, because a subclass is laid out from the
        // end of its base.
        resolve(record);
        Traits* native = type(pool, record, {TraitSpec::slot(name("s"), name("String"))}, TRAITSTYPE_INSTANCE, {}, 0,
                              56, 56);
        if (c.nativeDynamic) native->flags |= Traits::kDynamic;
        resolve(native);
        // From here on the slot start is 0, meaning after the base. The record size stays 56, so
        // the layout itself has to step over the slot that the native level keeps past its record.
        Traits* sub = type(pool, native, {TraitSpec::slot(name("i"), name("int"))}, TRAITSTYPE_INSTANCE, {}, 0, 56);
        if (c.subDynamic) sub->flags |= Traits::kDynamic;
        resolve(sub);
        Traits* leaf = type(pool, sub,
                            {TraitSpec::slot(name("x"), 0), TraitSpec::slot(name("n"), name("Number")),
                             TraitSpec::slot(name("j"), name("uint"))},
                            TRAITSTYPE_INSTANCE, {}, 0, 56);
        TraitsBindings* b = resolve(leaf);
        for (Traits* t : {native, sub, leaf}) {
            SCOPED_TRACE(t == native ? "native" : t == sub ? "sub" : "leaf");
            TraitsBindings* tb = t->getTraitsBindings();
            // A table, where there is one, closes the instance, so slots must end before it;
            // otherwise they may reach the instance's full size.
            const uint32_t end = t->hashTableOffset ? t->hashTableOffset : t->totalSize;
            if (t->hashTableOffset) {
                // The table's own room is 16 bytes, and nothing may follow it.
                EXPECT_EQ(t->totalSize, t->hashTableOffset + 16);
            }
            for (uint32_t i = 0; i < tb->slotCount; i++) {
                const uint32_t at = tb->getSlotOffset(i), size = slotKindSize(tb->getSlotKind(i));
                // 56 is the end of the largest native record in the chain; a slot below it would
                // share bytes with native fields.
                EXPECT_GE(at, 56u) << i;
                EXPECT_LE(at + size, end) << i;
                // Checked in both directions: an unmarked reference would be missed when tracing,
                // and a marked number would be taken for a pointer. Words count from 56 at each of
                // the three levels, as the native class starts its slots there.
                EXPECT_EQ(t->slotWordIsReference((at - 56) / 4), slotKindHoldsReference(tb->getSlotKind(i))) << i;
            }
        }
        // The five are s from the native class, i from the first subclass, and x, n and j from the
        // leaf.
        ASSERT_EQ(b->slotCount, 5u);
        for (uint32_t i = 0; i < b->slotCount; i++)
            for (uint32_t k = i + 1; k < b->slotCount; k++) {
                const uint32_t a0 = b->getSlotOffset(i), a1 = a0 + slotKindSize(b->getSlotKind(i));
                const uint32_t b0 = b->getSlotOffset(k), b1 = b0 + slotKindSize(b->getSlotKind(k));
                // Two half-open byte ranges are apart when one ends no later than the other
                // begins; touching ends, such as 56 to 64 and 64 to 68, are fine.
                EXPECT_TRUE(a1 <= b0 || b1 <= a0) << i << " and " << k;
            }
    }
}

// A native record that would lie over the slots its base keeps after its own record is refused.
TEST_F(TraitsBindingsTest, ANativeRecordOverItsBasesSlotsIsRefused) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    // The String slot takes bytes 32 to 40, just past this base's own 32-byte record.
    Traits* base = type(pool, object, {TraitSpec::slot(name("s"), name("String"))});
    resolve(base);
    // A 48-byte record would cover bytes 32 to 48 and with them the base's String slot. The
    // growing records in the test above are accepted because the base they grow over has no slots
    // there.
    Traits* over = type(pool, base, {}, TRAITSTYPE_INSTANCE, {}, 0, 48, 48);
    EXPECT_EQ(buildFails(over).id, 1107);
}

// A type without reference slots needs no allocated bitmap: the bitmap word holds just the value
// 1, the inline form with no slot marked. The int goes to 32 and the Number to the next multiple
// of 8, 40, which ends the instance at 48.
TEST_F(TraitsBindingsTest, OnlyNumericSlotsLeaveTheInlineEmptyBitmap) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* a = type(pool, object,
                     {TraitSpec::slot(name("i"), name("int")), TraitSpec::slot(name("n"), name("Number"))},
                     TRAITSTYPE_INSTANCE);
    resolve(a);
    EXPECT_EQ(a->slotPointerBitmap(), 1u);
    EXPECT_EQ(a->totalSize, 48u);
}

// Declared slot ids count from 1 and bindings from 0, so id 1 is slot 0 and id 3 is slot 2.
// Nothing declares id 2, and slot 1 is filled in as an untyped atom so that the ids stay dense.
// The filler gets real storage at 40, between the int at 32 and the Number.
TEST_F(TraitsBindingsTest, SlotIdGapsBecomeAnyTypedReferences) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    // The warning and the build report are written only when this verbosity is on, so it is set
    // before the type is built.
    core->config.verbose = AvmCore::kVerboseTraits;
    Traits* a = type(pool, object,
                     {TraitSpec::slot(name("x"), name("int"), 1), TraitSpec::method(name("m"), 0),
                      TraitSpec::slot(name("z"), name("Number"), 3)});
    TraitsBindings* b = resolve(a);
    ASSERT_EQ(b->slotCount, 3u);
    EXPECT_EQ(lookup(b, pool, "z"), makeBinding(2, BKIND_VAR));
    EXPECT_EQ(b->getSlotType(1), nullptr);
    EXPECT_EQ(b->getSlotKind(1), SLOT_atom);
    EXPECT_EQ(b->getSlotOffset(1), 40u);
    // The warning uses the declared numbering from 1: the slot it calls 2 is the one read above
    // with id 1.
    EXPECT_NE(console.text.find("WARNING: slot 2 on "), std::string::npos);
    EXPECT_NE(console.text.find(" not defined by compiler.  Using *\n"), std::string::npos);
    EXPECT_NE(console.text.find("Generate TraitsBindings for "), std::string::npos);
    EXPECT_NE(console.text.find(" end bindings \n"), std::string::npos);
}

// A slot id in a declaration is a promise about layout that holds only within one block. When the
// base comes from another block the id is dropped, the slot takes the next free one, and early
// binding is turned off for the subclass.
TEST_F(TraitsBindingsTest, SlotIdsOfAnotherBlocksSubclassAreIgnored) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* a = type(pool, object, {TraitSpec::slot(name("x"), name("int"), 1)});
    resolve(a);
    // The same names in a second block, whose class extends the first block's.
    PoolObject* other = finishPool();
    // Both blocks come from the same writer, so an index stands for the same name in each and the
    // definitions carry over unchanged. The loop runs over a copy because define adds entries to
    // the map itself.
    for (const auto& [key, t] : std::map<std::pair<const PoolObject*, uint32_t>, Traits*>(types))
        if (key.first == pool) define(other, key.second, t);
    Traits* b = type(other, a, {TraitSpec::slot(name("y"), name("int"), 1)});
    TraitsBindings* bb = resolve(b);
    // The declared id 1 would mean slot 0, which is the base's x. Since it is ignored, y lands
    // after x as slot 1.
    EXPECT_EQ(lookup(bb, other, "y"), makeBinding(1, BKIND_VAR));
    EXPECT_EQ(bb->slotCount, 2u);
    EXPECT_FALSE(b->allowEarlyBinding());
    EXPECT_TRUE(a->allowEarlyBinding());
    // In the same block the id would reuse the base's slot: an illegal override.
    Traits* c = type(pool, a, {TraitSpec::slot(name("y"), name("int"), 1)});
    CaughtError e = buildFails(c);
    EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass);
    EXPECT_EQ(e.id, 1053);
}

// An override takes over the dispatch id of the method it replaces, so code that calls through the
// base's id reaches the new method. New methods are numbered after the base's: f is 0, g is 1, and
// the subclass's h is 2 although g is overridden in the same list.
TEST_F(TraitsBindingsTest, OverridesKeepTheirBaseDispatchIds) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* a = type(pool, object, {TraitSpec::method(name("f"), 0), TraitSpec::method(name("g"), 1)});
    TraitsBindings* ab = resolve(a);
    EXPECT_EQ(lookup(ab, pool, "f"), makeBinding(0, BKIND_METHOD));
    EXPECT_EQ(lookup(ab, pool, "g"), makeBinding(1, BKIND_METHOD));
    Traits* b = type(pool, a, {TraitSpec::method(name("h"), 2), TraitSpec::method(name("g"), 3, TraitSpec::Override)});
    TraitsBindings* bb = resolve(b);
    EXPECT_EQ(bb->methodCount, 3u);
    EXPECT_EQ(lookup(bb, pool, "h"), makeBinding(2, BKIND_METHOD));
    EXPECT_EQ(lookup(bb, pool, "g"), makeBinding(1, BKIND_METHOD));
    EXPECT_EQ(bb->getMethod(0), pool->methods.get(0));
    EXPECT_EQ(bb->getMethod(1), pool->methods.get(3));
    EXPECT_EQ(bb->getMethod(2), pool->methods.get(2));
    // The base's own table must be untouched, or the override would leak into plain instances of
    // the base.
    EXPECT_EQ(ab->getMethod(1), pool->methods.get(1));
    // The override reports the type that first declared the method.
    Traits* declarer = nullptr;
    EXPECT_EQ(bb->findBindingAndDeclarer(nameString(pool, "g"), nsOf(pool), &declarer), makeBinding(1, BKIND_METHOD));
    EXPECT_EQ(declarer, a);
    EXPECT_EQ(bb->findBindingAndDeclarer(nameString(pool, "h"), nsOf(pool), &declarer), makeBinding(2, BKIND_METHOD));
    EXPECT_EQ(declarer, b);
    // A miss has to clear the declarer; it still points to b from the lookup before.
    EXPECT_EQ(bb->findBindingAndDeclarer(nameString(pool, "nothing"), nsOf(pool), &declarer), 0u);
    EXPECT_EQ(declarer, nullptr);
}

// An accessor reserves two adjacent dispatch ids, getter first and setter second, as soon as
// either half is declared. Here x takes 0 and 1 at its getter, so m gets 2 even though the setter
// comes after it in the list.
TEST_F(TraitsBindingsTest, GetterAndSetterShareOnePair) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* a = type(pool, object,
                     {TraitSpec::getter(name("x"), 0), TraitSpec::method(name("m"), 1), TraitSpec::setter(name("x"), 2)});
    TraitsBindings* ab = resolve(a);
    EXPECT_EQ(lookup(ab, pool, "x"), makeBinding(0, BKIND_GETSET));
    EXPECT_EQ(lookup(ab, pool, "m"), makeBinding(2, BKIND_METHOD));
    EXPECT_EQ(ab->methodCount, 3u);
    EXPECT_EQ(ab->getMethod(0), pool->methods.get(0));
    EXPECT_EQ(ab->getMethod(1), pool->methods.get(2));
    // A subclass overriding only the setter keeps the pair's ids.
    Traits* b = type(pool, a, {TraitSpec::setter(name("x"), 3, TraitSpec::Override)});
    TraitsBindings* bb = resolve(b);
    EXPECT_EQ(lookup(bb, pool, "x"), makeBinding(0, BKIND_GETSET));
    EXPECT_EQ(bb->methodCount, 3u);
    // The half that is not overridden is carried over from the base; here only id 1 changes.
    EXPECT_EQ(bb->getMethod(0), pool->methods.get(0));
    EXPECT_EQ(bb->getMethod(1), pool->methods.get(3));
    // A getter added over a setter-only base completes the pair without override.
    Traits* s = type(pool, object, {TraitSpec::setter(name("y"), 4)});
    resolve(s);
    Traits* g = type(pool, s, {TraitSpec::getter(name("y"), 5)});
    TraitsBindings* gb = resolve(g);
    EXPECT_EQ(lookup(gb, pool, "y"), makeBinding(0, BKIND_GETSET));
    EXPECT_EQ(gb->getMethod(0), pool->methods.get(5));
    EXPECT_EQ(gb->getMethod(1), pool->methods.get(4));
}

// Reading a name yields its slot's declared type or its getter's return type; methods,
// setters, no binding and an ambiguity yield the any type.
TEST_F(TraitsBindingsTest, ReadBindingTypeIsTheSlotOrGetterType) {
    AbcWriter::Method returnsString, returnsInt;
    returnsString.returnType = name("String");
    returnsInt.returnType = name("int");
    // Methods are numbered in the order they are added, so these two must go in before finishPool
    // appends its eight untyped ones, which become 2 to 9.
    w.addMethod(returnsString);  // 0
    w.addMethod(returnsInt);     // 1; the untyped ones follow
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* a = type(pool, object,
                     {TraitSpec::slot(name("s"), name("String")), TraitSpec::constant(name("i"), name("int")),
                      TraitSpec::slot(name("any"), 0), TraitSpec::getter(name("x"), 0), TraitSpec::setter(name("y"), 2),
                      TraitSpec::method(name("m"), 3), TraitSpec::getter(name("g"), 1), TraitSpec::setter(name("g"), 4)});
    TraitsBindings* b = resolve(a);
    struct Case {
        const char* name;
        const char* type;  // null: the any type
    } const cases[] = {{"s", "String"}, {"i", "int"},   {"any", nullptr}, {"x", "String"},
                       {"y", nullptr},  {"m", nullptr}, {"g", "int"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Binding found = lookup(b, pool, c.name);
        // A name that is not found would also read as the any type, so without this check the null
        // cases could pass for the wrong reason.
        ASSERT_NE(found, Binding(0));
        EXPECT_EQ(a->readBindingType(found, holder->toplevel), c.type ? typeOf(pool, c.type) : nullptr);
    }
    // A lookup miss and an ambiguous result can be passed in directly; callers need not filter
    // them out first.
    EXPECT_EQ(a->readBindingType(0), nullptr);
    EXPECT_EQ(a->readBindingType(kAmbiguousBinding), nullptr);
}

// Each case declares one faulty list and expects a verify error. The id tells the classes apart:
// 1053 for a member that conflicts with what the base declares, 1107 for a list that is malformed
// in itself or points outside the block, 1057 for a slot in an interface.
TEST_F(TraitsBindingsTest, IllegalDeclarationsAreRefusedWithTheirIds) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* base = type(pool, object,
                        {TraitSpec::method(name("f"), 0), TraitSpec::method(name("fin"), 1), TraitSpec::setter(name("s"), 2),
                         TraitSpec::slot(name("v"), name("int"))});
    resolve(base);
    // The final flag sits on the base's method description, so setting it after the base was
    // resolved is early enough: it is read when a subclass tries to override.
    pool->methods.get(1)->flags |= MethodInfo::FINAL;
    struct Case {
        const char* what;
        Traits* base;
        std::vector<TraitSpec> traits;
        int32_t kind;
        int32_t id;
    } const cases[] = {
        {"override without the attribute", base, {TraitSpec::method(name("f"), 3)}, TRAITSTYPE_INSTANCE, 1053},
        {"override of nothing", base, {TraitSpec::method(name("new"), 3, TraitSpec::Override)}, TRAITSTYPE_INSTANCE, 1053},
        {"override of a final method", base, {TraitSpec::method(name("fin"), 3, TraitSpec::Override)}, TRAITSTYPE_INSTANCE,
         1053},
        {"getter with override over a setter", base, {TraitSpec::getter(name("s"), 3, TraitSpec::Override)},
         TRAITSTYPE_INSTANCE, 1053},
        {"method over a slot", base, {TraitSpec::method(name("v"), 3, TraitSpec::Override)}, TRAITSTYPE_INSTANCE, 1053},
        {"getter over a method", base, {TraitSpec::getter(name("f"), 3, TraitSpec::Override)}, TRAITSTYPE_INSTANCE, 1053},
        {"duplicate slot", object, {TraitSpec::slot(name("d"), 0), TraitSpec::slot(name("d"), 0)}, TRAITSTYPE_INSTANCE,
         1107},
        {"slot id past the list", object, {TraitSpec::slot(name("d"), 0, 5)}, TRAITSTYPE_INSTANCE, 1107},
        {"accessor over a slot of the same type", object, {TraitSpec::slot(name("d"), 0), TraitSpec::getter(name("d"), 3)},
         TRAITSTYPE_INSTANCE, 1107},
        {"slot in an interface", nullptr, {TraitSpec::slot(name("d"), 0)}, TRAITSTYPE_INTERFACE, 1057},
        {"method index past the block", object, {TraitSpec::method(name("m"), 99)}, TRAITSTYPE_INSTANCE, 1107},
    };
    // A fresh type is made for each case, so a refusal in one cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Traits* t = type(pool, c.base, c.traits, c.kind);
        CaughtError e = buildFails(t);
        EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass);
        EXPECT_EQ(e.id, c.id);
        // A failed build leaves the type without bindings.
        EXPECT_EQ(t->builtBindings(), nullptr);
    }
    // The message names the override and the type.
    Traits* t = type(pool, base, {TraitSpec::method(name("f"), 3)});
    // The type needs a name only because the report below prints it.
    t->setName(core->internStringLatin1("Sub"), core->getPublicNamespace());
    core->config.verifyOnly = false;
    core->config.verbose = AvmCore::kVerboseTraits;
    CaughtError e = buildFails(t);
    EXPECT_EQ(e.id, 1053);
    EXPECT_NE(console.text.find("illegal override in Sub: f\n"), std::string::npos);
}

// An interface's members live in its own namespace, while a class implements them with public
// methods. Building the class's bindings adds the interface's names as aliases of those methods,
// so a lookup through either name gives the same dispatch id. checkInterfaces then tells whether
// each interface member is served by a member of the right sort.
TEST_F(TraitsBindingsTest, InterfaceMethodsAreReachedThroughPublicOnes) {
    const uint32_t ins = w.addNamespace(0x16, w.addString("pkg:I"));
    // Names must be entered before finishPool writes the block; one first asked for later would
    // not be in the block that the types refer to.
    name("m", ins);
    name("p", ins);
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* iface = type(pool, nullptr, {TraitSpec::method(name("m", ins), 0), TraitSpec::getter(name("p", ins), 1)},
                         TRAITSTYPE_INTERFACE);
    // The reader binds a type's methods to it; the signature checks take the receiver
    // from there.
    for (uint32_t i : {0u, 1u}) ASSERT_TRUE(pool->methods.get(i)->setDeclarer(iface));
    // An unresolved type gets names and ids only, which is enough to look up what the interface
    // asks for.
    TraitsBindings* ib = iface->buildBindingsFor(holder->toplevel);
    EXPECT_EQ(ib->mode, uint32_t(TraitsBindings::kLight));
    EXPECT_EQ(lookup(ib, pool, "m", ins), makeBinding(0, BKIND_METHOD));
    Traits* c = type(pool, object,
                     {TraitSpec::method(name("other"), 2), TraitSpec::method(name("m"), 3), TraitSpec::getter(name("p"), 4)},
                     TRAITSTYPE_INSTANCE, {iface});
    ASSERT_TRUE(c->flags & Traits::kOwnInterfaces);
    TraitsBindings* cb = resolve(c);
    // The method other takes id 0, so the alias for m must be 1, the class's own id, and not the 0
    // that m has in the interface.
    EXPECT_EQ(lookup(cb, pool, "m", ins), makeBinding(1, BKIND_METHOD));
    EXPECT_EQ(lookup(cb, pool, "p", ins), makeBinding(2, BKIND_GET));
    EXPECT_TRUE(cb->checkInterfaces());
    // A class whose public p cannot serve the interface's getter, or that lacks m.
    Traits* setterOnly = type(pool, object, {TraitSpec::method(name("m"), 3), TraitSpec::setter(name("p"), 4)},
                              TRAITSTYPE_INSTANCE, {iface});
    // p exists but has no getter half, and the interface asks for one.
    EXPECT_FALSE(resolve(setterOnly)->checkInterfaces());
    Traits* noMethod = type(pool, object, {TraitSpec::getter(name("p"), 4)}, TRAITSTYPE_INSTANCE, {iface});
    EXPECT_FALSE(resolve(noMethod)->checkInterfaces());
    Traits* slotNamed = type(pool, object, {TraitSpec::slot(name("m"), 0), TraitSpec::getter(name("p"), 4)},
                             TRAITSTYPE_INSTANCE, {iface});
    // A slot named m cannot stand in for a method, because there is no dispatch id to call.
    EXPECT_FALSE(resolve(slotNamed)->checkInterfaces());
    // A subclass inherits the aliases and adds none of its own.
    Traits* sub = type(pool, c, {});
    TraitsBindings* sb = resolve(sub);
    EXPECT_EQ(lookup(sb, pool, "m", ins), makeBinding(1, BKIND_METHOD));
    // The subclass's own table stays empty; the lookup above succeeds by going on to the base's
    // bindings.
    EXPECT_EQ(sb->table->count(), 0);
    EXPECT_TRUE(sb->checkInterfaces());
}

// A lookup with a namespace set must distinguish a single match from several. f exists in both
// namespaces with different methods, so the pair is ambiguous, while g exists in just one and is
// found through the same pair.
TEST_F(TraitsBindingsTest, NamespaceSetsFindOneBindingOrAnAmbiguity) {
    const uint32_t one = w.addNamespace(0x16, w.addString("pkg:one"));
    const uint32_t two = w.addNamespace(0x16, w.addString("pkg:two"));
    name("f", one);
    name("f", two);
    name("g", two);
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* a = type(pool, object, {TraitSpec::method(name("f", one), 0), TraitSpec::method(name("f", two), 1)});
    Traits* b = type(pool, a, {TraitSpec::method(name("g", two), 2)});
    TraitsBindings* bb = resolve(b);
    NamespaceSet* both = NamespaceSet::create(gc.get(), 2);
    both->setNsAt(0, nsOf(pool, one));
    both->setNsAt(1, nsOf(pool, two));
    NamespaceSet* first = NamespaceSet::create(gc.get(), nsOf(pool, one));
    EXPECT_EQ(bb->findBinding(nameString(pool, "f", one), first), makeBinding(0, BKIND_METHOD));
    // Ambiguity has a value of its own, neither a usable binding nor the 0 of a miss, so callers
    // have to test for it before taking an id.
    EXPECT_EQ(bb->findBinding(nameString(pool, "f", one), both), kAmbiguousBinding);
    EXPECT_EQ(bb->findBinding(nameString(pool, "g", two), both), makeBinding(2, BKIND_METHOD));
    EXPECT_EQ(bb->findBinding(nameString(pool, "g", two), first), 0u);
    // By name alone, the first level that has the name answers.
    EXPECT_EQ(bb->findBinding(nameString(pool, "g", two)), makeBinding(2, BKIND_METHOD));
}

// Each class has a protected namespace of its own, so an override and the method it replaces carry
// different qualified names. The build matches them by treating the base's protected names as
// names in the subclass's namespace; otherwise this would be an override of nothing, refused with
// 1053.
TEST_F(TraitsBindingsTest, ProtectedNamesFollowTheSubclassNamespace) {
    const uint32_t pa = w.addNamespace(0x18, w.addString("A"));
    const uint32_t pb = w.addNamespace(0x18, w.addString("B"));
    name("prot", pa);
    name("prot", pb);
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* a = type(pool, object, {TraitSpec::method(name("prot", pa), 0)}, TRAITSTYPE_INSTANCE, {}, pa);
    resolve(a);
    Traits* b = type(pool, a, {TraitSpec::method(name("prot", pb), 1, TraitSpec::Override)}, TRAITSTYPE_INSTANCE, {}, pb);
    TraitsBindings* bb = resolve(b);
    // Found under B's namespace, yet with the id that A's method was given under its own.
    EXPECT_EQ(lookup(bb, pool, "prot", pb), makeBinding(0, BKIND_METHOD));
    EXPECT_EQ(bb->getMethod(0), pool->methods.get(1));
}

// Bindings are a cache that the collector may drop, whereas instances already laid out live on. A
// rebuild therefore has to give the same offsets, kinds and dispatch ids, or existing objects
// would be read at the wrong places.
TEST_F(TraitsBindingsTest, CollectedBindingsAreRebuiltWithTheSameLayout) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* a = type(pool, object,
                     {TraitSpec::slot(name("s"), name("String")), TraitSpec::slot(name("i"), name("int")),
                      TraitSpec::getter(name("x"), 0), TraitSpec::setter(name("x"), 1), TraitSpec::method(name("m"), 2)});
    TraitsBindings* first = resolve(a);
    // The numbers are copied out because the object they come from is about to be collected.
    std::vector<uint32_t> words = {first->getSlotWord(0), first->getSlotWord(1)};
    const uint32_t area = first->slotAreaSize;
    const uint8_t hint = a->bindingSizeHint;
    EXPECT_GE(hint, 2u);
    // Both this pointer and the core's cache could keep the bindings alive, so both are dropped
    // before collecting.
    first = nullptr;
    core->flushCaches();
    gc->collect(false);
    // Without this the test could pass by reading the old bindings again; the type itself must not
    // keep them alive.
    ASSERT_EQ(a->builtBindings(), nullptr);
    // Resolved types rebuild in full, without a toplevel.
    TraitsBindings* again = a->getTraitsBindings();
    ASSERT_EQ(again->mode, uint32_t(TraitsBindings::kFull));
    EXPECT_EQ(again->getSlotWord(0), words[0]);
    EXPECT_EQ(again->getSlotWord(1), words[1]);
    EXPECT_EQ(again->slotAreaSize, area);
    EXPECT_EQ(again->getMethod(1), pool->methods.get(1));
    EXPECT_EQ(lookup(again, pool, "x"), makeBinding(0, BKIND_GETSET));
    EXPECT_EQ(a->bindingSizeHint, hint);
    // A rebuild puts the new bindings back on the type and at the front of the core's cache, so
    // the next request finds them.
    EXPECT_EQ(a->builtBindings(), again);
    EXPECT_EQ(core->bindingsCache()->head(), again);
    // Unresolved types rebuild names only.
    Traits* light = type(pool, object, {TraitSpec::method(name("m"), 2)});
    EXPECT_EQ(light->getTraitsBindings()->mode, uint32_t(TraitsBindings::kLight));
}

// Metadata is kept per slot and per dispatch id, and a member without any of its own falls back to
// the base's. The ids are f at 0 and the accessor pair x at 1 and 2, so a getter and its setter
// carry separate metadata.
TEST_F(TraitsBindingsTest, MetadataIsFoundThroughTheBases) {
    const uint32_t meta1 = w.addMetadata(w.addString("One"), {});
    const uint32_t meta2 = w.addMetadata(w.addString("Two"), {});
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    TraitSpec slot = TraitSpec::slot(name("s"), name("int"));
    slot.metadata = {meta1};
    TraitSpec method = TraitSpec::method(name("f"), 0);
    method.metadata = {meta2, meta1};
    TraitSpec setter = TraitSpec::setter(name("x"), 1);
    setter.metadata = {meta2};
    Traits* a = type(pool, object, {slot, method, TraitSpec::getter(name("x"), 2), setter});
    resolve(a);
    Traits* b = type(pool, a, {TraitSpec::method(name("f"), 3, TraitSpec::Override)});
    resolve(b);
    TraitsMetadata* md = b->getTraitsMetadata();
    EXPECT_EQ(md->slotCount, 1u);
    EXPECT_EQ(md->methodCount, 3u);
    PoolObject* from = nullptr;
    const uint8_t* pos = md->getSlotMetadataPos(0, &from);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(from, pool);
    // The position points into the declaration: a count followed by that many metadata indexes.
    // Values this small take a single byte each, so the bytes can be compared directly.
    EXPECT_EQ(pos[0], 1);
    EXPECT_EQ(pos[1], meta1);
    // The override declares none: its base's answers.
    pos = md->getMethodMetadataPos(0, &from);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos[0], 2);
    EXPECT_EQ(pos[1], meta2);
    // The getter declares none, and a miss also clears the pool that the previous call left in
    // from.
    EXPECT_EQ(md->getMethodMetadataPos(1, &from), nullptr);
    EXPECT_EQ(from, nullptr);
    pos = md->getMethodMetadataPos(2, &from);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos[1], meta2);
    // An id past the last method, here 7 of 3, is answered with null instead of being read.
    EXPECT_EQ(md->getMethodMetadataPos(7, &from), nullptr);
    EXPECT_EQ(b->builtMetadata(), md);
    EXPECT_EQ(core->metadataCache()->head(), md);
}

// A catch scope's declaration is only the type of the caught variable, with no list of traits. Its
// single slot is bound under the name given to the type itself, so setName must run before
// resolve.
TEST_F(TraitsBindingsTest, CatchScopesHoldOneSlotAfterThePlainRecord) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    ByteWriter pos;
    pos.u30(name("Number"));
    // The type keeps a pointer into these bytes and reads them when it is built, so they have to
    // outlive this scope. The deque never moves its existing elements when it grows.
    lists.push_back(pos.bytes);
    Traits* t = Traits::newTraits(core, pool, nullptr, 32, 32, lists.back().data(), TRAITSTYPE_CATCH);
    keeper->objects.push_back(t);
    Multiname e;
    pool->parseMultiname(e, name("e"));
    t->setName(e.name, e.getNamespace(0));
    TraitsBindings* b = resolve(t);
    EXPECT_EQ(b->slotCount, 1u);
    // A slot word is the offset shifted left by two with the kind in the low bits, so the offset
    // part here is 32 * 4 = 128.
    EXPECT_EQ(b->getSlotWord(0), 32u << 2 | SLOT_number);
    EXPECT_EQ(b->getSlotType(0), typeOf(pool, "Number"));
    EXPECT_EQ(lookup(b, pool, "e"), makeBinding(0, BKIND_VAR));
    EXPECT_EQ(b->slotAreaSize, 8u);
    EXPECT_EQ(t->totalSize, 40u);
}

// A class declared in a script becomes a constant slot that holds the class object, typed by the
// entry at its index in the block's class list. Such a slot is an object reference and so is
// stored as one.
TEST_F(TraitsBindingsTest, ClassDeclarationsAreConstantSlotsOfTheClassType) {
    PoolObject* pool = finishPool();
    makeBuiltins(pool);
    Traits* cls = plain(pool, nullptr);
    // The class list has to hold index 0 before the script type is built, as the build takes the
    // slot's type from it.
    pool->classes.add(cls);
    Traits* script = type(pool, object, {TraitSpec::klass(name("C"), 0), TraitSpec::method(name("fn"), 0)},
                          TRAITSTYPE_SCRIPT);
    TraitsBindings* b = resolve(script);
    EXPECT_EQ(lookup(b, pool, "C"), makeBinding(0, BKIND_CONST));
    EXPECT_EQ(b->getSlotType(0), cls);
    EXPECT_EQ(b->getSlotKind(0), SLOT_object);
    // A class index past the block's classes is refused.
    Traits* bad = type(pool, object, {TraitSpec::klass(name("D"), 4)}, TRAITSTYPE_SCRIPT);
    EXPECT_EQ(buildFails(bad).id, 1107);
}


// ---- resolution: override and interface signatures

class TraitsResolveTest : public TraitsBindingsTest {
protected:
    // A method description returning ret (0: any) with the given parameter types.
    uint32_t method(const char* ret, const std::vector<const char*>& params) {
        AbcWriter::Method m;
        m.returnType = ret ? name(ret) : 0;
        for (const char* p : params) m.params.push_back(name(p));
        return w.addMethod(m);
    }
    // The block's methods are bound to their declaring types as the reader binds them.
    Traits* declare(Traits* t, const std::vector<uint32_t>& methods) {
        // Expected rather than asserted, since a fatal assertion cannot be used in a function that
        // returns a value.
        for (uint32_t i : methods) EXPECT_TRUE(t->pool()->methods.get(i)->setDeclarer(t));
        return t;
    }
    // The result's thrown flag stays false when resolution succeeds, so this also serves tests
    // that expect no failure.
    CaughtError resolveFails(Traits* t) {
        Toplevel* toplevel = holder->toplevel;
        return catchScriptError(core, [&] { t->resolveSignatures(toplevel); });
    }
    PoolObject* finish() {
        // No filler methods are added, so the block holds exactly those made through method.
        PoolObject* pool = finishPool(0);
        makeBuiltins(pool);
        // Resolution refuses instance types that do not derive from the core's Object type, so it
        // must be registered before any of them is resolved.
        core->setBuiltinTraits(BUILTIN_object, object);
        return pool;
    }
    void TearDown() override {
        // Unregistered while the core still exists and before the base fixture drops the kept
        // types, so the core is not left pointing at one of them.
        if (core) core->setBuiltinTraits(BUILTIN_object, nullptr);
        TraitsBindingsTest::TearDown();
    }
};

// A type with no initializer gets one made when a slot must start with a value the zeroed
// object does not hold: a Number without a default (NaN), not an int defaulting to 0.
TEST_F(TraitsResolveTest, SlotsNeedingAValueGiveATypeWithoutInitializerOneOfItsOwn) {
    // Like names, the constant has to be in the writer before the pool is finished.
    const uint32_t zero = w.addInt(0);
    PoolObject* pool = finish();
    TraitSpec intZero = TraitSpec::slot(name("i"), name("int"));
    intZero.valueIndex = zero;
    intZero.valueKind = 0x03;  // an int constant
    const TraitSpec number = TraitSpec::slot(name("n"), name("Number"));
    struct Case {
        const char* what;
        int32_t kind;
        TraitSpec slot;
        bool made;
    } const cases[] = {
        {"activation, Number", TRAITSTYPE_ACTIVATION, number, true},
        {"activation, int 0", TRAITSTYPE_ACTIVATION, intZero, false},
        {"script without initializer, Number", TRAITSTYPE_SCRIPT, number, true},
        {"script without initializer, int 0", TRAITSTYPE_SCRIPT, intZero, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Activations have no base; their slots follow the plain record, as the reader makes them.
        const bool activation = c.kind == TRAITSTYPE_ACTIVATION;
        // A script's slots follow its Object base, which ends at 32. An activation has no base to
        // follow, so its slot start of 32 is given explicitly.
        Traits* t = type(pool, activation ? nullptr : object, {c.slot}, c.kind, {}, 0, 32, activation ? 32 : 0);
        const CaughtError failure = resolveFails(t);
        ASSERT_FALSE(failure.thrown) << failure.id << " " << failure.message;
        ASSERT_TRUE(t->isResolved());
        // A zeroed Number slot would read 0 rather than NaN, so storing the default takes code. An
        // int 0 already matches the zeroed memory, and no initializer is made for it.
        ASSERT_EQ(t->init() != nullptr, c.made);
        if (c.made) {
            EXPECT_EQ(t->init()->declaringTraits(), t);
            // The made initializer is no entry of the block's method list, hence the id -1; it
            // must not be used as an index into that list.
            EXPECT_EQ(t->init()->methodId(), -1);
        }
    }
}

// An override is called through its base's dispatch id, so its return type, parameter count and
// parameter types have to agree with the base's. A mismatch is reported on the console with its
// reason, then refused as an illegal override.
TEST_F(TraitsResolveTest, OverridesMustKeepTheBaseSignature) {
    const uint32_t baseF = method("int", {}), baseG = method(nullptr, {"int"});
    const uint32_t legal = method("int", {});
    struct Case {
        const char* member;
        uint32_t method;
        const char* report;
    } const cases[] = {
        {"f", method("String", {}), "\nreturn types dont match\n   virt "},
        {"f", method("int", {"int"}), "\nparam count mismatch\n   virt params=0 optional=0 "},
        {"g", method(nullptr, {"String"}), "\nparam 1 incompatible\n   virt "},
    };
    PoolObject* pool = finish();
    Traits* base = declare(type(pool, object, {TraitSpec::method(name("f"), baseF), TraitSpec::method(name("g"), baseG)}),
                           {baseF, baseG});
    Traits* sub = declare(type(pool, base, {TraitSpec::method(name("f"), legal, ATTR_override)}), {legal});
    sub->resolveSignatures(holder->toplevel);
    // The base is resolved first, on the way.
    EXPECT_TRUE(base->isResolved());
    ASSERT_TRUE(sub->isResolved());
    // The console doubles as the check that the matching signature produced no report.
    EXPECT_EQ(console.text, "");
    TraitsBindings* b = sub->getTraitsBindings();
    EXPECT_EQ(b->mode, uint32_t(TraitsBindings::kFull));
    EXPECT_EQ(b->getMethod(bindingId(lookup(b, pool, "f"))), pool->methods.get(legal));
    // Receiver conversion is for overrides of Object's methods; the base here is an ordinary
    // class.
    EXPECT_FALSE(pool->methods.get(legal)->flags & MethodInfo::CONVERT_RECEIVER);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        console.text.clear();
        Traits* bad = declare(type(pool, base, {TraitSpec::method(name(c.member), c.method, ATTR_override)}), {c.method});
        CaughtError e = resolveFails(bad);
        EXPECT_EQ(e.id, 1053);
        EXPECT_FALSE(bad->isResolved());
        // Searching backwards from position 0 can only match at the very start, so this tests that
        // the output begins with the report.
        EXPECT_EQ(console.text.rfind(c.report, 0), 0u) << console.text;
        // A later call starts again and refuses again.
        EXPECT_EQ(resolveFails(bad).id, 1053);
    }
}

// A method that overrides one of Object's is flagged to convert its receiver. The flag passes down
// the chain: deep overrides sub's method, not Object's directly, yet must be flagged too, since a
// call through the same dispatch id can reach it.
TEST_F(TraitsResolveTest, OverridesOfObjectMethodsConvertTheirReceiver) {
    const uint32_t rootF = method(nullptr, {}), subF = method(nullptr, {}), deepF = method(nullptr, {});
    PoolObject* pool = finish();
    // An Object type that declares a method of its own.
    Traits* root = declare(type(pool, nullptr, {TraitSpec::method(name("f"), rootF)}), {rootF});
    // The type has no base, so it passes as the root only by being the Object type. The code and
    // the registration both replace the plain one from finish before anything is resolved.
    root->builtinType = BUILTIN_object;
    core->setBuiltinTraits(BUILTIN_object, root);
    Traits* sub = declare(type(pool, root, {TraitSpec::method(name("f"), subF, ATTR_override)}), {subF});
    Traits* deep = declare(type(pool, sub, {TraitSpec::method(name("f"), deepF, ATTR_override)}), {deepF});
    // Only the deepest type is asked for; its bases are resolved on the way, which lets each level
    // see the flag its base received.
    deep->resolveSignatures(holder->toplevel);
    ASSERT_TRUE(deep->isResolved());
    EXPECT_TRUE(root->isResolved() && sub->isResolved());
    EXPECT_FALSE(pool->methods.get(rootF)->flags & MethodInfo::CONVERT_RECEIVER);
    EXPECT_TRUE(pool->methods.get(subF)->flags & MethodInfo::CONVERT_RECEIVER);
    // Passed on to overrides of an override that converts.
    EXPECT_TRUE(pool->methods.get(deepF)->flags & MethodInfo::CONVERT_RECEIVER);
}

// A class may have a public method of the right name and still fail its interface, because the
// signature is compared as well: the interface's m takes a String and returns an int. The first
// class matches exactly; the other two each differ in one place.
TEST_F(TraitsResolveTest, InterfaceMembersMustMatchTheirSignatures) {
    const uint32_t ins = w.addNamespace(0x16, w.addString("pkg:I"));
    name("m", ins);
    const uint32_t im = method("int", {"String"});
    const uint32_t good = method("int", {"String"}), badReturn = method("String", {"String"});
    const uint32_t badParam = method("int", {"int"});
    PoolObject* pool = finish();
    Traits* iface = declare(type(pool, nullptr, {TraitSpec::method(name("m", ins), im)}, TRAITSTYPE_INTERFACE), {im});
    Traits* c = declare(type(pool, object, {TraitSpec::method(name("m"), good)}, TRAITSTYPE_INSTANCE, {iface}), {good});
    c->resolveSignatures(holder->toplevel);
    // Resolving the class also resolves the interfaces it names, so the comparison works with a
    // complete interface.
    EXPECT_TRUE(iface->isResolved());
    EXPECT_TRUE(c->isResolved());
    for (uint32_t mi : {badReturn, badParam}) {
        // Cleared for each class, so that a report left by the first mismatch cannot satisfy the
        // check for the second.
        console.text.clear();
        Traits* bad = declare(type(pool, object, {TraitSpec::method(name("m"), mi)}, TRAITSTYPE_INSTANCE, {iface}), {mi});
        EXPECT_EQ(resolveFails(bad).id, 1053);
        EXPECT_FALSE(bad->isResolved());
        EXPECT_NE(console.text.find(mi == badReturn ? "return types dont match" : "param 1 incompatible"),
                  std::string::npos);
    }
}

// Types are asked to resolve from many places, so a repeated call has to leave bindings, layout
// and console output alone. Laying out twice could otherwise add the slots to the size again.
TEST_F(TraitsResolveTest, ResolutionHappensOnce) {
    PoolObject* pool = finish();
    Traits* a = type(pool, object, {TraitSpec::slot(name("s"), name("String"))});
    core->config.verbose = AvmCore::kVerboseTraits;
    a->resolveSignatures(holder->toplevel);
    ASSERT_TRUE(a->isResolved());
    TraitsBindings* b = a->getTraitsBindings();
    const uint32_t size = a->totalSize;
    a->resolveSignatures(holder->toplevel);
    // Nothing built again, nothing reported again.
    EXPECT_EQ(a->getTraitsBindings(), b);
    EXPECT_EQ(a->totalSize, size);
    const size_t first = console.text.find("Resolved ");
    ASSERT_NE(first, std::string::npos);
    // Searching from just past the first match shows that the line appears exactly once for the
    // two calls.
    EXPECT_EQ(console.text.find("Resolved ", first + 1), std::string::npos);
    core->config.verbose = 0;
    // An instance type that does not derive from Object is refused.
    Traits* stray = type(pool, nullptr, {});
    EXPECT_EQ(resolveFails(stray).id, 1107);
    EXPECT_FALSE(stray->isResolved());
}

}  // namespace
}  // namespace corvex
