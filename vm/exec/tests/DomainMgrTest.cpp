#include "vm/exec/DomainMgr.h"

#include <vector>

#include "vm/core/CodeContext.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcEnv.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"

namespace corvex {
namespace {

using test::AbcWriter;

class DomainMgrTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        mgr = core->domainMgr();
        pub = core->internNamespace(core->newNamespace(str("")->toAtom(), Namespace::NS_Public));
        other = core->internNamespace(core->newNamespace(str("other")->toAtom(), Namespace::NS_Public));
        // As the reader makes them: a null prefix, not interned.
        priv = Namespace::create(gc.get(), nullStringAtom, str("priv"), Namespace::NS_Private, 0);
    }

    // A block of four methods (the script initializers of the tests) read into domain.
    PoolObject* pool(Domain* domain) {
        AbcWriter w;
        for (int i = 0; i < 4; i++) w.addMethod(AbcWriter::Method());
        std::vector<uint8_t> bytes = w.finish();
        CodeBuffer* code = CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size());
        return AbcParser::decodeAbc(core, code, nullptr, domain, nullptr, 0);
    }
    static MethodInfo* script(PoolObject* p, uint32_t i) { return p->methods.get(i); }
    String* name(const char* text) { return core->internStringLatin1(text); }

    // The lookups keep traits and script environments as opaque values: distinct
    // collected objects stand in for them.
    Traits* traits() { return reinterpret_cast<Traits*>(gc->alloc(16, GCAllocFlags::Zero)); }
    ScriptEnv* scriptEnv() { return reinterpret_cast<ScriptEnv*>(gc->alloc(16, GCAllocFlags::Zero)); }

    NamespaceSet* set(std::vector<Namespace*> list) {
        NamespaceSet* s = NamespaceSet::create(gc.get(), int32_t(list.size()));
        for (size_t i = 0; i < list.size(); i++) s->setNsAt(int32_t(i), list[i]);
        return s;
    }

    DomainMgr* mgr = nullptr;
    Namespace* pub = nullptr;
    Namespace* other = nullptr;
    Namespace* priv = nullptr;
};

TEST_F(DomainMgrTest, TheDefinitionNearestTheRootWins) {
    Domain* root = Domain::create(core, nullptr);
    Domain* mid = Domain::create(core, root);
    Domain* leaf = Domain::create(core, mid);
    Domain* sibling = Domain::create(core, mid);
    PoolObject* rootPool = pool(root);
    PoolObject* midPool = pool(mid);
    PoolObject* leafPool = pool(leaf);
    PoolObject* siblingPool = pool(sibling);
    String* A = name("A");
    String* B = name("B");
    String* C = name("C");
    String* D = name("D");

    // A child's later definition of a name its chain has is ignored.
    Traits* rootA = traits();
    mgr->addNamedTraits(rootPool, A, pub, rootA);
    mgr->addNamedTraits(leafPool, A, pub, traits());
    EXPECT_EQ(leaf->namedTraits()->get(A, pub), 0u);
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(leafPool, A, pub), rootA);

    // Defined in the middle first, then in the root: from below, the root's wins.
    Traits* midB = traits();
    Traits* rootB = traits();
    mgr->addNamedTraits(midPool, B, pub, midB);
    mgr->addNamedTraits(rootPool, B, pub, rootB);
    EXPECT_EQ(mgr->findTraitsInDomainByNameAndNS(leaf, B, pub, true), rootB);
    EXPECT_EQ(mgr->findTraitsInDomainByNameAndNS(mid, B, pub, true), rootB);

    // What the leaf alone defines is not seen from above; the same name in another
    // namespace is another definition.
    Traits* leafC = traits();
    Traits* leafOtherA = traits();
    mgr->addNamedTraits(leafPool, C, pub, leafC);
    mgr->addNamedTraits(leafPool, A, other, leafOtherA);
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(leafPool, C, pub), leafC);
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(leafPool, A, other), leafOtherA);
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(midPool, C, pub), nullptr);
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(rootPool, C, pub), nullptr);

    // Siblings each keep their own.
    Traits* leafD = traits();
    Traits* siblingD = traits();
    mgr->addNamedTraits(leafPool, D, pub, leafD);
    mgr->addNamedTraits(siblingPool, D, pub, siblingD);
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(leafPool, D, pub), leafD);
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(siblingPool, D, pub), siblingD);

    // Scripts follow the same rule.
    String* f = name("f");
    mgr->addNamedScript(rootPool, f, pub, script(rootPool, 0));
    mgr->addNamedScript(leafPool, f, pub, script(leafPool, 0));
    EXPECT_EQ(leaf->namedScripts()->get(f, pub), 0u);
    EXPECT_EQ(mgr->findScriptInPoolByMultiname(leafPool, Multiname(pub, f)), script(rootPool, 0));
    Namespace* found = nullptr;
    EXPECT_EQ(mgr->findScriptInDomainByName(sibling, f, &found), script(rootPool, 0));
    EXPECT_EQ(found, pub);
}

TEST_F(DomainMgrTest, LookupsFillTheCachesTheyPassThrough) {
    Domain* root = Domain::create(core, nullptr);
    Domain* mid = Domain::create(core, root);
    Domain* leaf = Domain::create(core, mid);
    PoolObject* rootPool = pool(root);
    PoolObject* leafPool = pool(leaf);
    String* A = name("A");
    String* C = name("C");
    Traits* rootA = traits();
    mgr->addNamedTraits(rootPool, A, pub, rootA);

    // Without caching nothing is remembered.
    EXPECT_EQ(mgr->findTraitsInDomainByNameAndNS(leaf, A, pub, false), rootA);
    for (Domain* d : {root, mid, leaf}) EXPECT_EQ(d->traitsCache()->count(), 0);

    // Found in the root's definitions: remembered by the leaf and by the root.
    EXPECT_EQ(mgr->findTraitsInDomainByNameAndNS(leaf, A, pub, true), rootA);
    EXPECT_EQ(leaf->traitsCache()->get(A, pub), uintptr_t(rootA));
    EXPECT_EQ(root->traitsCache()->get(A, pub), uintptr_t(rootA));
    EXPECT_EQ(mid->traitsCache()->get(A, pub), 0u);

    // Found in an ancestor's cache: copied down into the asking domain's cache.
    EXPECT_EQ(mgr->findTraitsInDomainByNameAndNS(mid, A, pub, true), rootA);
    EXPECT_EQ(mid->traitsCache()->get(A, pub), uintptr_t(rootA));

    // Caches are asked before definitions, nearest first.
    Traits* stale = traits();
    leaf->traitsCache()->put(A, pub, uintptr_t(stale));
    EXPECT_EQ(mgr->findTraitsInDomainByNameAndNS(leaf, A, pub, true), stale);
    EXPECT_EQ(mgr->findTraitsInDomainByNameAndNS(mid, A, pub, true), rootA);

    // A definition of the domain itself goes into its own cache only.
    Traits* leafC = traits();
    mgr->addNamedTraits(leafPool, C, pub, leafC);
    EXPECT_EQ(mgr->findTraitsInDomainByNameAndNS(leaf, C, pub, true), leafC);
    EXPECT_EQ(leaf->traitsCache()->get(C, pub), uintptr_t(leafC));
    EXPECT_EQ(mid->traitsCache()->get(C, pub), 0u);

    // The pool remembers what it found, also across domains.
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(leafPool, C, pub), leafC);
    EXPECT_EQ(leafPool->poolTraitsCache->get(C, pub), uintptr_t(leafC));
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(leafPool, name("missing"), pub), nullptr);
    EXPECT_EQ(leafPool->poolTraitsCache->count(), 1);

    // Scripts: the defining domain's and the asking domain's caches, as for types.
    String* g = name("g");
    mgr->addNamedScript(rootPool, g, pub, script(rootPool, 1));
    EXPECT_EQ(mgr->findScriptInPoolByMultiname(leafPool, Multiname(set({other, pub}), g)), script(rootPool, 1));
    EXPECT_EQ(leafPool->poolScriptsCache->get(g, pub), uintptr_t(script(rootPool, 1)));
    EXPECT_EQ(leaf->scriptsCache()->get(g, pub), uintptr_t(script(rootPool, 1)));
    EXPECT_EQ(root->scriptsCache()->get(g, pub), uintptr_t(script(rootPool, 1)));
    EXPECT_EQ(mid->scriptsCache()->get(g, pub), 0u);
}

TEST_F(DomainMgrTest, PrivateNamesStayWithTheirPool) {
    Domain* root = Domain::create(core, nullptr);
    Domain* domain = Domain::create(core, root);
    PoolObject* rootPool = pool(root);
    PoolObject* mine = pool(domain);
    PoolObject* neighbour = pool(domain);
    String* E = name("E");
    String* A = name("A");
    String* p = name("p");
    String* q = name("q");

    // Classes of a block.
    Traits* mineE = traits();
    mgr->addNamedInstanceTraits(mine, E, priv, mineE);
    EXPECT_EQ(mine->privateNamedTraits->get(E, priv), uintptr_t(mineE));
    EXPECT_EQ(domain->namedTraits()->count(), 0);
    EXPECT_EQ(mgr->findPoolTraitsByName(mine, E), mineE);
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(mine, E, priv), mineE);
    EXPECT_EQ(mine->poolTraitsCache->get(E, priv), uintptr_t(mineE));
    EXPECT_EQ(mgr->findTraitsInPoolByNameAndNS(neighbour, E, priv), nullptr);
    EXPECT_EQ(mgr->findPoolTraitsByName(neighbour, E), nullptr);
    // A class whose name the chain already has is not kept.
    mgr->addNamedTraits(rootPool, A, pub, traits());
    mgr->addNamedInstanceTraits(mine, A, pub, traits());
    EXPECT_EQ(mine->privateNamedTraits->get(A, pub), 0u);

    // A private global is found only through its own pool.
    mgr->addNamedScript(mine, p, priv, script(mine, 0));
    EXPECT_EQ(mine->privateNamedScripts->get(p, priv), uintptr_t(script(mine, 0)));
    EXPECT_EQ(domain->namedScripts()->count(), 0);
    EXPECT_EQ(mgr->findScriptInPoolByMultiname(mine, Multiname(priv, p)), script(mine, 0));
    EXPECT_EQ(mgr->findScriptInPoolByName(mine, p), script(mine, 0));
    EXPECT_EQ(mgr->findScriptInPoolByMultiname(neighbour, Multiname(priv, p)), nullptr);
    EXPECT_EQ(mgr->findScriptInDomainByMultiname(domain, Multiname(priv, p)), nullptr);

    // A public one goes to the domain; once the pool has looked a name up, a private
    // definition of that name is ignored whatever its namespace.
    mgr->addNamedScript(mine, q, pub, script(mine, 1));
    EXPECT_EQ(domain->namedScripts()->get(q, pub), uintptr_t(script(mine, 1)));
    EXPECT_EQ(mgr->findScriptInPoolByName(mine, q), script(mine, 1));
    mgr->addNamedScript(mine, q, priv, script(mine, 2));
    EXPECT_EQ(mine->privateNamedScripts->get(q, priv), 0u);
    // A second private definition of the same name is ignored too.
    mgr->addNamedScript(mine, p, priv, script(mine, 3));
    EXPECT_EQ(mgr->findScriptInPoolByMultiname(mine, Multiname(priv, p)), script(mine, 0));
}

TEST_F(DomainMgrTest, NamespaceSetsFindOneDefinitionOrReportAmbiguity) {
    Domain* root = Domain::create(core, nullptr);
    Domain* leaf = Domain::create(core, root);
    PoolObject* rootPool = pool(root);
    PoolObject* leafPool = pool(leaf);
    String* B = name("B");
    String* S = name("S");
    Namespace* third = core->internNamespace(core->newNamespace(str("third")->toAtom(), Namespace::NS_Public));

    Traits* shared = traits();
    mgr->addNamedTraits(rootPool, B, pub, traits());
    mgr->addNamedTraits(leafPool, B, other, traits());
    mgr->addNamedTraits(rootPool, S, pub, shared);
    mgr->addNamedTraits(leafPool, S, other, shared);
    struct Case {
        String* name;
        std::vector<Namespace*> namespaces;
        Traits* expected;
    };
    const Case cases[] = {
        {B, {pub, other}, DomainMgr::ambiguousTraits()},  // different types
        {B, {third, other}, reinterpret_cast<Traits*>(leaf->namedTraits()->get(B, other))},
        {S, {pub, other}, shared},  // both lead to the same type
        {S, {third}, nullptr},
        {B, {}, nullptr},  // an empty set
    };
    for (const Case& c : cases)
        EXPECT_EQ(mgr->findTraitsInPoolByMultiname(leafPool, Multiname(set(c.namespaces), c.name)), c.expected);

    // Names the tables cannot answer find nothing.
    Multiname attribute(pub, B);
    attribute.flags |= Multiname::ATTR;
    Multiname runtimeNs(pub, B);
    runtimeNs.flags = Multiname::RTNS;
    runtimeNs.ns = nullptr;
    Multiname anyName(pub, nullptr);
    for (const Multiname* m : {&attribute, &runtimeNs, &anyName}) {
        EXPECT_EQ(mgr->findTraitsInPoolByMultiname(leafPool, *m), nullptr);
        EXPECT_EQ(mgr->findScriptInPoolByMultiname(leafPool, *m), nullptr);
    }

    // Two scripts of one domain defining the same name under the set's namespaces: the
    // marker comes back, and nothing is remembered.
    String* h = name("h");
    mgr->addNamedScript(leafPool, h, pub, script(leafPool, 0));
    mgr->addNamedScript(leafPool, h, other, script(leafPool, 1));
    const Multiname both(set({pub, other}), h);
    EXPECT_EQ(mgr->findScriptInDomainByMultiname(leaf, both), DomainMgr::ambiguousScript());
    EXPECT_EQ(mgr->findScriptInPoolByMultiname(leafPool, both), DomainMgr::ambiguousScript());
    EXPECT_EQ(leaf->scriptsCache()->count(), 0);
    EXPECT_EQ(leafPool->poolScriptsCache->count(), 0);
    DomainEnv* env = DomainEnv::create(core, leaf, DomainEnv::create(core, root, nullptr));
    EXPECT_EQ(mgr->findScriptEnvInDomainEnvByMultiname(env, both), DomainMgr::ambiguousScriptEnv());
    EXPECT_EQ(mgr->findScriptInPoolByMultiname(leafPool, Multiname(set({other}), h)), script(leafPool, 1));
}

TEST_F(DomainMgrTest, ScriptEnvironmentsComeFromTheDefiningDomain) {
    Domain* root = Domain::create(core, nullptr);
    Domain* mid = Domain::create(core, root);
    Domain* leaf = Domain::create(core, mid);
    PoolObject* rootPool = pool(root);
    PoolObject* leafPool = pool(leaf);
    DomainEnv* rootEnv = DomainEnv::create(core, root, nullptr);
    DomainEnv* midEnv = DomainEnv::create(core, mid, rootEnv);
    DomainEnv* leafEnv = DomainEnv::create(core, leaf, midEnv);
    String* s = name("s");
    String* t = name("t");
    String* p = name("p");

    mgr->addNamedScript(rootPool, s, pub, script(rootPool, 0));
    mgr->addNamedScript(leafPool, t, pub, script(leafPool, 0));
    mgr->addNamedScript(leafPool, s, pub, script(leafPool, 1));  // loses to the root's
    mgr->addNamedScript(leafPool, p, priv, script(leafPool, 2));

    ScriptEnv* sEnv = scriptEnv();
    ScriptEnv* tEnv = scriptEnv();
    ScriptEnv* pEnv = scriptEnv();
    MethodInfo* rootScripts[] = {script(rootPool, 0)};
    ScriptEnv* rootEnvs[] = {sEnv};
    mgr->addScriptEnvs(rootPool, rootEnv, rootScripts, rootEnvs, 1);
    MethodInfo* leafScripts[] = {script(leafPool, 0), script(leafPool, 1), script(leafPool, 2)};
    ScriptEnv* leafEnvs[] = {tEnv, scriptEnv(), pEnv};
    mgr->addScriptEnvs(leafPool, leafEnv, leafScripts, leafEnvs, 3);
    EXPECT_EQ(leafEnv->scriptEnvMap().count(), 2);  // the losing script is left out

    EXPECT_EQ(mgr->findScriptEnvInDomainEnvByMultiname(leafEnv, Multiname(pub, t)), tEnv);
    // A block's code sees them through its domain environment.
    struct Context : CodeContext {
        explicit Context(DomainEnv* e) : env(e) {}
        BugCompatibility* bugCompatibility() const override { return nullptr; }
        DomainEnv* domainEnv() const override { return env; }
        DomainEnv* env;
    } leafContext(leafEnv);
    AbcEnv* leafAbc = AbcEnv::create(gc.get(), leafPool, &leafContext);
    AbcEnv* unbound = AbcEnv::create(gc.get(), leafPool, nullptr);
    EXPECT_EQ(mgr->findScriptEnvInAbcEnvByName(leafAbc, t), tEnv);
    EXPECT_EQ(mgr->findScriptEnvInAbcEnvByMultiname(leafAbc, Multiname(pub, t)), tEnv);
    EXPECT_EQ(mgr->findScriptEnvInAbcEnvByName(unbound, t), nullptr);
    EXPECT_EQ(mgr->findScriptEnvInAbcEnvByMultiname(unbound, Multiname(pub, t)), nullptr);
    // The root's script: its environment is taken from the root environment and
    // remembered by the asking one, not by the ones in between.
    EXPECT_EQ(mgr->findScriptEnvInDomainEnvByMultiname(leafEnv, Multiname(pub, s)), sEnv);
    EXPECT_EQ(leafEnv->scriptEnvMap().count(), 3);
    EXPECT_EQ(midEnv->scriptEnvMap().count(), 0);
    EXPECT_EQ(mgr->findScriptEnvInDomainEnvByMultiname(midEnv, Multiname(pub, s)), sEnv);
    // The private script through its pool only.
    EXPECT_EQ(mgr->findScriptEnvInAbcEnvByMultiname(leafAbc, Multiname(priv, p)), pEnv);
    EXPECT_EQ(mgr->findScriptEnvInAbcEnvByName(leafAbc, p), pEnv);
    EXPECT_EQ(mgr->findScriptEnvInDomainEnvByMultiname(leafEnv, Multiname(priv, p)), nullptr);
    // Not defined, or defined but without an environment yet.
    EXPECT_EQ(mgr->findScriptEnvInDomainEnvByMultiname(leafEnv, Multiname(pub, name("none"))), nullptr);
    EXPECT_EQ(mgr->findScriptEnvInDomainEnvByMultiname(midEnv, Multiname(pub, t)), nullptr);
    String* late = name("late");
    mgr->addNamedScript(rootPool, late, pub, script(rootPool, 1));
    EXPECT_EQ(mgr->findScriptEnvInDomainEnvByMultiname(leafEnv, Multiname(pub, late)), nullptr);
}

}  // namespace
}  // namespace corvex
