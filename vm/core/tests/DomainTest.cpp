/*
 * Checks how domains and their environments chain to their parents, and which objects the chain
 * and the core's lists keep alive. Domains hold the name tables and the map from type arguments to
 * parameterized classes; environments add the toplevel lookup and the block of domain memory with
 * its guard record. Each change of that block goes through notifyGlobalMemoryChanged, which keeps
 * the public base and size in step with the encoded record, and checkGlobalMemory ends the process
 * when they disagree. The collection tests name what must survive in a KeptObjects, as locals
 * alone keep nothing alive there.
 */
#include "vm/core/Domain.h"

#include <string>
#include <utility>
#include <vector>

#include "gc/GCRoot.h"
#include "gc/Telemetry.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/Multiname.h"

namespace corvex {
namespace {

class DomainTest : public VMTest {
protected:
    TestErrorClass* newClass(int32_t n) { return newTestErrorClass(core, nullptr, n); }
    Toplevel* newToplevel() { return new (gc.get(), Toplevel::kAllocFlags) TestToplevel(core); }
};

TEST_F(DomainTest, ChainsRunFromTheDomainToTheRoot) {
    Domain* root = Domain::create(core, nullptr);
    Domain* mid = Domain::create(core, root);
    Domain* leaf = Domain::create(core, mid);
    // Depth counts the domain itself, so a root has depth 1, and index 0 of the chain is the
    // domain rather than its parent.
    EXPECT_EQ(root->depth(), 1);
    EXPECT_EQ(root->parent(), nullptr);
    ASSERT_EQ(leaf->depth(), 3);
    EXPECT_EQ(leaf->domainAt(0), leaf);
    EXPECT_EQ(leaf->domainAt(1), mid);
    EXPECT_EQ(leaf->domainAt(2), root);
    EXPECT_EQ(leaf->parent(), mid);
    // Four separate tables per domain, none shared along the chain.
    MultinameHashtable* tables[] = {leaf->namedTraits(), leaf->traitsCache(), leaf->namedScripts(),
                                    leaf->scriptsCache(), mid->namedTraits()};
    // Each table is compared with all those before it, which covers every pair, including the
    // parent's table at index 4.
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(tables[i]->capacity(), Domain::kTableCapacity);
        for (size_t j = 0; j < i; j++) EXPECT_NE(tables[i], tables[j]);
    }
    EXPECT_NE(core->domainMgr(), nullptr);
    EXPECT_EQ(core->domainMgr()->core(), core);
}

// The stack is not scanned in the collections below: the keeper holds what must live,
// each counted object also counted as a collected holder would count it.
TEST_F(DomainTest, ParameterizedTypesLetTheirClassesGo) {
    KeptObjects keep(gc.get());
    Domain* domain = Domain::create(core, nullptr);
    TestErrorClass* intArg = newClass(1);
    TestErrorClass* stringArg = newClass(2);
    TestErrorClass* vectorOfInt = newClass(3);
    vectorOfInt->incrementRef();
    keep.objects = {domain, intArg, stringArg, vectorOfInt};
    // The map must not keep its classes alive: `vectorOfInt` survives through the keeper and its
    // extra count, while class 4 is reachable through the map alone and has to vanish in the
    // collections below.
    domain->addParameterizedType(intArg, vectorOfInt);
    domain->addParameterizedType(stringArg, newClass(4));  // held by nothing else
    EXPECT_EQ(domain->getParameterizedType(intArg), vectorOfInt);
    ASSERT_NE(domain->getParameterizedType(stringArg), nullptr);

    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(domain->getParameterizedType(intArg), vectorOfInt);
    // An entry whose class has been collected reads as null, the same as an argument that was
    // never added.
    EXPECT_EQ(domain->getParameterizedType(stringArg), nullptr);

    // A new class for the same argument replaces the old entry.
    TestErrorClass* again = newClass(5);
    again->incrementRef();
    keep.objects.push_back(again);
    domain->addParameterizedType(stringArg, again);
    // The same replacement over an entry whose class is still alive, after the one over a
    // collected class.
    domain->addParameterizedType(intArg, again);
    EXPECT_EQ(domain->getParameterizedType(stringArg), again);
    EXPECT_EQ(domain->getParameterizedType(intArg), again);

    // Null on either side is never stored or found.
    domain->addParameterizedType(nullptr, again);
    domain->addParameterizedType(vectorOfInt, nullptr);
    EXPECT_EQ(domain->getParameterizedType(nullptr), nullptr);
    EXPECT_EQ(domain->getParameterizedType(vectorOfInt), nullptr);
    // Gives back the counts taken by hand above, one for each incrementRef.
    again->decrementRef();
    vectorOfInt->decrementRef();
}

TEST_F(DomainTest, EnvironmentsChainAndFindTheNearestToplevel) {
    Domain* root = Domain::create(core, nullptr);
    Domain* child = Domain::create(core, root);
    DomainEnv* rootEnv = DomainEnv::create(core, root, nullptr);
    DomainEnv* midEnv = DomainEnv::create(core, child, rootEnv);
    // Shares the domain `child` with its base. The depth of an environment follows the bases it
    // was created on, so it is 3 here although the domain's own chain has two members.
    DomainEnv* leafEnv = DomainEnv::create(core, child, midEnv);
    ASSERT_EQ(leafEnv->depth(), 3);
    EXPECT_EQ(leafEnv->envAt(0), leafEnv);
    EXPECT_EQ(leafEnv->envAt(1), midEnv);
    EXPECT_EQ(leafEnv->envAt(2), rootEnv);
    EXPECT_EQ(leafEnv->base(), midEnv);
    EXPECT_EQ(rootEnv->base(), nullptr);
    EXPECT_EQ(midEnv->domain(), child);
    EXPECT_EQ(midEnv->scriptEnvMap().count(), 0);

    EXPECT_EQ(leafEnv->toplevel(), nullptr);
    Toplevel* outer = newToplevel();
    // Set after the other environments were made and still seen by them, so the lookup walks the
    // chain at the time of the call instead of copying the pointer at creation.
    rootEnv->setToplevel(outer);
    EXPECT_EQ(midEnv->toplevel(), outer);
    EXPECT_EQ(leafEnv->toplevel(), outer);
    Toplevel* inner = newToplevel();
    midEnv->setToplevel(inner);
    // The walk ends at the first environment that has a toplevel, so the inner one hides the outer
    // for the leaf, while the root, which lies above it, is unaffected.
    EXPECT_EQ(leafEnv->toplevel(), inner);
    EXPECT_EQ(rootEnv->toplevel(), outer);
}

TEST_F(DomainTest, DomainMemoryFallsBackToTheScratchBlock) {
    DomainEnv* env = DomainEnv::create(core, Domain::create(core, nullptr), nullptr);
    uint8_t* scratch = env->scratchBlock();
    ASSERT_NE(scratch, nullptr);
    // A new environment starts on its own zeroed scratch block of 1024 bytes, so the base is valid
    // before any memory has been assigned.
    EXPECT_EQ(env->globalMemoryBase, scratch);
    EXPECT_EQ(env->globalMemorySize, 1024u);
    EXPECT_EQ(std::vector<uint8_t>(scratch, scratch + 1024), std::vector<uint8_t>(1024, 0));
    env->checkGlobalMemory();

    static uint8_t buffer[8];  // never read: only its address travels
    struct Case {
        uint32_t size;
        bool scratchServes;
        uint32_t expectedSize;
    };
    // Blocks under 1024 bytes are replaced by the scratch block, and the size then reads 1024:
    // 1023 falls back, 1024 does not. Sizes above 0x7FFFFFFF are cut to that value, so 0x80000000
    // keeps its buffer but reports one byte less.
    const Case cases[] = {
        {4096, false, 4096},       {1024, false, 1024},
        {1023, true, 1024},        {0, true, 1024},
        {0x7FFFFFFF, false, 0x7FFFFFFF}, {0x80000000u, false, 0x7FFFFFFF},
        {0xFFFFFFFFu, false, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        env->notifyGlobalMemoryChanged(buffer, c.size);
        EXPECT_EQ(env->globalMemoryBase, c.scratchServes ? scratch : buffer) << c.size;
        EXPECT_EQ(env->globalMemorySize, c.expectedSize) << c.size;
        const DomainMemoryGuard* g = env->guardRecord();
        // The record holds the size and the base mixed with guard words by exclusive or. For size
        // 4096 the field is 4096 ^ gDomainGuardC, and it is computed from the size after clamping,
        // not from the one passed in.
        EXPECT_EQ(g->size, c.expectedSize ^ gDomainGuardC);
        EXPECT_EQ(g->baseAndSize, (reinterpret_cast<uint64_t>(env->globalMemoryBase) ^ gDomainGuardB) ^ c.expectedSize);
        env->checkGlobalMemory();
    }
    // The guard words differ from each other and the record holds no plain address.
    EXPECT_NE(gDomainGuardA, gDomainGuardB);
    EXPECT_NE(env->guardRecord()->scratch, reinterpret_cast<uint64_t>(scratch));
}

TEST_F(DomainTest, TelemetryHearsTheSizeInKilobytes) {
    // Keeps the name and text of each value written and drops spans; sessionTime is a constant
    // because no timing is checked.
    struct Session : Telemetry {
        uint64_t sessionTime() override { return 0; }
        void WriteSpan(const char*, uint64_t, uint64_t, uint64_t) override {}
        void WriteValue(const char* name, const char* text) override { values.emplace_back(name, text); }
        std::vector<std::pair<std::string, std::string>> values;
    } session;
    core->telemetry = &session;
    Domain* domain = Domain::create(core, nullptr);
    DomainEnv* base = DomainEnv::create(core, domain, nullptr);
    DomainEnv* env = DomainEnv::create(core, domain, base);
    static uint8_t buffer[8];

    // Nothing is reported unless a toplevel is found along the chain and the session is enabled.
    // These first two calls each lack one of the two, so they must leave no entry.
    env->notifyGlobalMemoryChanged(buffer, 8192);  // no toplevel along the chain
    base->setToplevel(newToplevel());
    env->notifyGlobalMemoryChanged(buffer, 8192);  // the session is not active
    session.enabled = 1;
    // Kilobytes are rounded down: 5000 / 1024 gives 4.
    env->notifyGlobalMemoryChanged(buffer, 5000);
    // 100 bytes are too few, so the scratch block serves and its 1024 bytes are reported as 1.
    env->notifyGlobalMemoryChanged(buffer, 100);
    using Value = std::pair<std::string, std::string>;
    EXPECT_EQ(session.values,
              (std::vector<Value>{{".mem.bytearray.vessik", "4"}, {".mem.bytearray.vessik", "1"}}));
    // The session lives on this function's stack, so the core must let go of it before the test
    // returns.
    core->telemetry = nullptr;
}

TEST_F(DomainTest, TheCoreListsItsEnvironmentsWeakly) {
    KeptObjects keep(gc.get());
    Domain* domain = Domain::create(core, nullptr);
    keep.objects.push_back(domain);
    DomainEnv* kept = DomainEnv::create(core, domain, nullptr);
    keep.objects.push_back(kept);
    // The result is dropped on purpose: only the core's list refers to this environment, and that
    // does not keep it alive.
    DomainEnv::create(core, domain, kept);
    ASSERT_EQ(core->domainEnvs().length(), 2u);
    EXPECT_EQ(core->domainEnvs().get(0), kept);

    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(core->domainEnvs().get(0), kept);
    // The slot of a collected environment reads as null, while the surviving one stays at index 0.
    EXPECT_EQ(core->domainEnvs().get(1), nullptr);

    // Environments made and dropped over and over do not make the list grow for good.
    for (int round = 0; round < 20; round++) {
        for (int i = 0; i < 8; i++) DomainEnv::create(core, domain, nullptr);
        gc->collect(false);
    }
    // 160 environments were made in the loop, so a list that kept a slot for each would be far
    // past 20; slots of collected ones have to be given up or used again.
    EXPECT_LE(core->domainEnvs().length(), 20u);
    EXPECT_EQ(core->domainEnvs().get(0), kept);
}

using DomainDeathTest = DomainTest;

TEST_F(DomainDeathTest, CorruptedDomainMemoryEndsTheProcess) {
    // In this style the child process starts the test program afresh and runs just this test,
    // instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static uint8_t buffer[8];
    EXPECT_DEATH(
        {
            DomainEnv* env = DomainEnv::create(core, Domain::create(core, nullptr), nullptr);
            env->globalMemorySize = 0x10000;  // a stray write widens the bounds
            env->checkGlobalMemory();
        },
        "Corrupt domain memory record");
    // The size still matches here. The base moved by four bytes after a proper notification, which
    // must be noticed on its own.
    EXPECT_DEATH(
        {
            DomainEnv* env = DomainEnv::create(core, Domain::create(core, nullptr), nullptr);
            env->notifyGlobalMemoryChanged(buffer, 2048);
            env->globalMemoryBase = buffer + 4;
            env->checkGlobalMemory();
        },
        "Corrupt domain memory record");
    // The other way round: the public fields are intact and the record itself has changed.
    EXPECT_DEATH(
        {
            DomainEnv* env = DomainEnv::create(core, Domain::create(core, nullptr), nullptr);
            env->guardRecord()->size ^= 0x100;
            env->checkGlobalMemory();
        },
        "Corrupt domain memory record");
    // The word of both, which compiled code tests, disagreeing alone.
    EXPECT_DEATH(
        {
            DomainEnv* env = DomainEnv::create(core, Domain::create(core, nullptr), nullptr);
            env->guardRecord()->baseAndSize ^= 0x10;
            env->checkGlobalMemory();
        },
        "Corrupt domain memory record");
    // A notification checks the old record before it writes the new one. The new size of 4096 does
    // not need the scratch block, yet the damaged scratch word still ends the process.
    EXPECT_DEATH(
        {
            DomainEnv* env = DomainEnv::create(core, Domain::create(core, nullptr), nullptr);
            env->guardRecord()->scratch ^= 0x8;
            env->notifyGlobalMemoryChanged(buffer, 4096);
        },
        "Corrupt domain memory record");
}

}  // namespace
}  // namespace corvex
