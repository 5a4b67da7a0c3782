// Vtables linked to their method environments, scope chains, and the block environment
// that numbers the environments by method id.
#include "vm/core/VTable.h"

#include "vm/builtins/String.h"
#include "vm/exec/tests/ClassWorld.h"

namespace corvex {
namespace {

// Tests here build classes with the ClassWorldTest fixture, then check how vtables, method
// environments and scope chains refer to one another. Sharing is checked by pointer identity, so
// an equal copy would fail where the same object is expected. Defining a class links its vtables,
// which is why the tests can read dispatch slots and initializer scopes straight after defineA or
// defineClass. Tests that turn on verbosity or attach a debugger turn it off again in the body,
// and objects that must outlive a collection are pushed onto roots.
class VTableTest : public ClassWorldTest {};

TEST_F(VTableTest, SubclassSharesEveryEnvironmentItDoesNotOverride) {
    ClassClosure* a = defineA();
    ClassClosure* b = defineClass(kB, a);
    VTable* avt = a->ivtable();
    VTable* bvt = b->ivtable();
    ASSERT_TRUE(avt->linked);
    ASSERT_TRUE(bvt->linked);
    EXPECT_EQ(bvt->base, avt);
    EXPECT_EQ(b->vtable()->ivtable, bvt);
    ASSERT_EQ(bvt->methodCount, avt->methodCount);
    int own = 0;
    MethodEnv* bf = nullptr;
    for (uint32_t i = 0; i < avt->methodCount; i++) {
        MethodEnv* mine = bvt->methods()[i];
        ASSERT_NE(mine, nullptr);
        // The overriding slot is found by its method, so the test depends on no particular
        // dispatch id. The count checked after the loop then proves that exactly one slot differs.
        if (mine->method() == method(kBf)) {
            own++;
            bf = mine;
            EXPECT_NE(mine, avt->methods()[i]);
            EXPECT_EQ(avt->methods()[i]->method(), method(kAf));
            // The override's environment must carry a scope whose vtable is B's; an environment
            // taken over from A would still point at A's.
            EXPECT_EQ(mine->scope()->vtable(), bvt);
        } else {
            EXPECT_EQ(mine, avt->methods()[i]) << "dispatch id " << i;
        }
    }
    EXPECT_EQ(own, 1);
    // Initializers are the classes' own.
    EXPECT_EQ(avt->init->method(), method(kAInit));
    EXPECT_EQ(bvt->init->method(), method(kBInit));
    EXPECT_EQ(b->vtable()->init->method(), method(kBCinit));
    // The block's table numbers each environment by its method's id.
    EXPECT_EQ(abcEnv->getMethod(kAf)->method(), method(kAf));
    // The table must hold the very environment found in the dispatch slot, not a second one for
    // the same method.
    EXPECT_EQ(abcEnv->getMethod(kBf), bf);
    EXPECT_EQ(abcEnv->getMethod(kBInit), bvt->init);

    // Linking again changes nothing.
    MethodEnv* before = bvt->methods()[1];
    bvt->resolveSignatures(bvt->init->scope());
    EXPECT_EQ(bvt->methods()[1], before);
}

TEST_F(VTableTest, SecondRegistrationKeepsTheFirstAndWarnsOnlyWhenVerbose) {
    ClassClosure* a = defineA();
    VTable* avt = a->ivtable();
    MethodEnv* registered = abcEnv->getMethod(kAg);
    ASSERT_NE(registered, nullptr);
    // A fresh environment is returned even though the id is already taken; only the table entry
    // stays as it was.
    MethodEnv* quiet = avt->makeMethodEnv(method(kAg), avt->init->scope());
    EXPECT_NE(quiet, registered);
    EXPECT_EQ(abcEnv->getMethod(kAg), registered);
    EXPECT_EQ(console.text, "");
    core->config.verbose = AvmCore::kVerboseTraits;
    avt->makeMethodEnv(method(kAg), avt->init->scope());
    core->config.verbose = 0;
    EXPECT_EQ(abcEnv->getMethod(kAg), registered);
    // The comparison is exact, so it also shows that the verbose call printed one line and nothing
    // more.
    EXPECT_EQ(console.text, "WARNING: tried to re-register global MethodEnv for A/g()\n");
}

TEST_F(VTableTest, BytesUsedCountsOnlyMethodsNotSharedWithTheBase) {
    ClassClosure* a = defineA();
    ClassClosure* b = defineClass(kB, a);
    VTable* avt = a->ivtable();
    VTable* bvt = b->ivtable();
    // The expected size is a fixed 128 plus 8 for each dispatch slot, so 4 methods would give 160.
    // The same figure serves B, whose table has as many slots as A's.
    size_t table = 128 + 8 * size_t(avt->methodCount);
    size_t all = 0;
    for (uint32_t i = 0; i < avt->methodCount; i++) all += size_t(avt->methods()[i]->method()->bytesUsed());
    EXPECT_EQ(avt->bytesUsed(), table + all);
    // B has a full-size table, but its only unshared method is the override, so just that method's
    // size is added.
    EXPECT_EQ(bvt->bytesUsed(), table + size_t(method(kBf)->bytesUsed()));
    // A class vtable counts its instance vtable too.
    EXPECT_EQ(b->vtable()->bytesUsed(), 128 + 8 * size_t(b->vtable()->methodCount) + bvt->bytesUsed());
}

TEST_F(VTableTest, DeclarerMismatchIsAVerifyError) {
    ClassClosure* a = defineA();
    ScopeChain* scope = a->ivtable()->init->scope();
    // A's method in the scope of Object's instances.
    ScopeChain* wrong = chainFor(objectIVT, emptyChain(objectIVT->traits));
    MethodInfo* f = method(kAf);
    // The method is declared by A while the scope's vtable has Object's traits, and create must
    // throw instead of returning an environment.
    CaughtError e = fails([&] { MethodEnv::create(gc.get(), f, wrong); });
    EXPECT_EQ(e.classNumber, Toplevel::kVerifyErrorClass);
    EXPECT_EQ(e.id, 1107);
    EXPECT_EQ(console.text, "ERROR A/f A Object\n");
    // The same method with A's own instance scope succeeds, so the scope alone caused the error
    // above.
    EXPECT_NE(MethodEnv::create(gc.get(), f, scope), nullptr);
}

TEST_F(VTableTest, ScopeChainsCopyTheirOuterValues) {
    ClassClosure* a = defineA();
    ScopeChain* iscope = a->ivtable()->init->scope();
    // The instance scope: global, Object's class object, then A's class object.
    ASSERT_EQ(iscope->getSize(), 3);
    EXPECT_EQ(iscope->getScope(0), global->toAtom());
    EXPECT_EQ(iscope->getScope(1), objectClass->toAtom());
    EXPECT_EQ(iscope->getScope(2), a->toAtom());
    // The first scope without a size test: null for an empty chain, whose one entry no
    // value takes.
    EXPECT_EQ(iscope->outerScopeOrNull(), global->toAtom());
    EXPECT_EQ(chainFor(objectIVT, emptyChain(objectIVT->traits))->outerScopeOrNull(), nullObjectAtom);
    ScopeChain* cscope = a->vtable()->init->scope();
    // The class scope is one entry shorter than the instance scope: A's class object is added only
    // for instances.
    ASSERT_EQ(cscope->getSize(), 2);
    EXPECT_EQ(cscope->getScope(1), objectClass->toAtom());
    EXPECT_EQ(cscope->getDefaultNamespace(), core->getPublicNamespace());

    // The same vtable and block: the chain itself.
    EXPECT_EQ(iscope->cloneWithNewVTable(gc.get(), iscope->vtable(), iscope->abcEnv()), iscope);
    // Another vtable: the same values and namespace, the type chain retyped.
    VTable* other = VTable::create(core, instanceTraits(kB), a->ivtable(), toplevel);
    ScopeChain* clone = iscope->cloneWithNewVTable(gc.get(), other, abcEnv);
    ASSERT_NE(clone, iscope);
    EXPECT_EQ(clone->vtable(), other);
    EXPECT_EQ(clone->scopeTraits()->traits, instanceTraits(kB));
    EXPECT_TRUE(clone->scopeTraits()->size == iscope->scopeTraits()->size);
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(clone->getScope(i), iscope->getScope(i));
    EXPECT_EQ(clone->getDefaultNamespace(), iscope->getDefaultNamespace());
    // A given type chain is taken as it is.
    ScopeTypeChain* given = emptyChain(instanceTraits(kB));
    EXPECT_EQ(iscope->cloneWithNewVTable(gc.get(), other, abcEnv, given)->scopeTraits(), given);

    // Values survive a collection, held by the chain alone.
    ScopeChain* fresh =
        chainFor(objectIVT, const_cast<ScopeTypeChain*>(iscope->scopeTraits())->cloneWithNewTraits(gc.get(), objectIVT->traits));
    String* text = core->newStringLatin1("held by the chain only");
    // The type chain was cloned from a three-entry one, so slot 0 exists even though the vtable is
    // Object's.
    fresh->setScope(gc.get(), 0, text->toAtom());
    // The chain is rooted, not the string, so the string can be reached only through the chain's
    // slot.
    roots->objects.push_back(fresh);
    // Clearing the local keeps it from being a second reference to the string during the
    // collections.
    text = nullptr;
    gc->collect(false);
    gc->collect(false);
    Atom held = fresh->getScope(0);
    ASSERT_EQ(atomKind(held), kStringType);
    // The explicit this-> is needed because the local variable hides the fixture's text helper.
    EXPECT_EQ(this->text(static_cast<String*>(atomPtr(held))), "held by the chain only");
}

TEST_F(VTableTest, BlockEnvironmentHasOneSlotPerMethodAndCountsOnlyWithADebugger) {
    EXPECT_EQ(abcEnv->methodCount(), uint32_t(kMethodCount));
    EXPECT_EQ(abcEnv->pool(), pool);
    EXPECT_EQ(abcEnv->invocationCounts(), nullptr);
    ASSERT_NE(abcEnv->finddefTable(), nullptr);
    EXPECT_EQ(abcEnv->finddefTable()->count(), uint32_t(pool->multinameCount));
    // Valid ids run from 0 to kMethodCount - 1, so this is the first one past the end, and it
    // yields null.
    EXPECT_EQ(abcEnv->getMethod(kMethodCount), nullptr);
    // A debugger asks for counters; without one there are none to bump.
    attachTestDebugger();
    AbcEnv* counted = AbcEnv::create(gc.get(), pool, nullptr);
    // The debugger matters when the environment is created. Detaching it afterwards leaves the
    // counters in place, as the next checks show.
    core->debugger = nullptr;
    ASSERT_NE(counted->invocationCounts(), nullptr);
    for (uint32_t i = 0; i < counted->methodCount(); i++) EXPECT_EQ(counted->invocationCounts()[i], 0u);
}

}  // namespace
}  // namespace corvex

namespace corvex {
namespace {

TEST_F(VTableTest, ParameterizedVectorVTablesReuseTheirClassTraits) {
    ClassClosure* a = defineA();
    ClassClosure* vectorObject = defineClass(kVectorObject, objectClass);
    VTable* template_ = vectorObject->vtable();
    String* name = core->internConstantStringLatin1("Vector.<A>");
    VTable* first = VTable::newParameterizedVTable(template_, instanceTraits(kA), name);
    // The new vtable is rooted at once, before the later calls that may allocate.
    roots->objects.push_back(first);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(text(first->traits->name()), "Vector.<A>$");
    // Resolving the same type through the pool must give the very traits the vtable uses, so a
    // Vector of A has one type however it is reached.
    Traits* expected = pool->resolveParameterizedType(toplevel, core->builtinTraits(BUILTIN_vector), instanceTraits(kA));
    ASSERT_NE(first->ivtable, nullptr);
    EXPECT_EQ(first->ivtable->traits, expected);
    EXPECT_EQ(first->traits->itraits(), expected);
    // The two halves inherit differently: the class vtable derives from classIVT, while the
    // instance vtable derives from the template's instance vtable.
    EXPECT_EQ(first->base, classIVT);
    EXPECT_EQ(first->ivtable->base, template_->ivtable);
    // The initializers are the template's, shared.
    EXPECT_EQ(first->init, template_->init);
    EXPECT_EQ(first->ivtable->init, template_->ivtable->init);
    EXPECT_TRUE(first->linked);
    EXPECT_TRUE(first->ivtable->linked);

    VTable* second = VTable::newParameterizedVTable(template_, instanceTraits(kA), name);
    // A repeated call builds a new vtable, so vtable identity cannot stand for type identity; the
    // traits can, being the same objects both times.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->traits, first->traits);
    EXPECT_EQ(second->ivtable->traits, expected);
    (void)a;
}

}  // namespace
}  // namespace corvex
