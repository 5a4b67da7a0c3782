// Each ABC pool's compiled code lives in the code memory of the pool's own code manager,
// and the binding caches the code reaches in the manager's arena; both go, with every
// chunk they hold, when the pool is collected.
#include "vm/jit/JitCodeManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/VMPlatform.h"
#include "gc/FixedMalloc.h"
#include "tools/abcasm/Assembler.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/PoolObject.h"
#include "vm/jit/tests/CodeMemoryChecks.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// A script that calls two methods of its own block, which compile.
const char* const kTwoMethods = R"(
method @twice (a:int) : int {
    getlocal1
    getlocal1
    add_i
    returnvalue
}
method @plusOne (a:int) : int {
    getlocal1
    pushbyte 1
    add_i
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        findproperty result
        newfunction @twice
        pushnull
        pushbyte 20
        call 1
        newfunction @plusOne
        pushnull
        pushbyte 1
        call 1
        add
        setproperty result
        returnvoid
    }
    var result : * slot 1
}
)";

// A script whose method reads a property of a receiver of unknown type: through a cache.
const char* const kCachedRead = R"(
method @lengthOf (s:*) : * {
    getlocal1
    getproperty length
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        findproperty result
        newfunction @lengthOf
        pushnull
        pushstring "abcd"
        call 1
        setproperty result
        returnvoid
    }
    var result : * slot 1
}
)";

// A script whose method calls the function value it is given, twice: through a cache that
// keeps the function once it is compiled.
const char* const kCalledValue = R"(
method @plusOne (x:*) : * {
    getlocal1
    pushbyte 1
    add
    returnvalue
}
method @apply (f:*) : * {
    getlocal1
    pushnull
    pushbyte 3
    call 1
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        newfunction @plusOne
        setlocal1
        newfunction @apply
        setlocal2
        getlocal2
        pushnull
        getlocal1
        call 1
        pop
        findproperty result
        getlocal2
        pushnull
        getlocal1
        call 1
        setproperty result
        returnvoid
    }
    var result : * slot 1
}
)";

class JitCodeManagerTest : public testing::CompilingWorldTest {
protected:
    // Loads and runs the script compiled; its pool (kept alive by the roots).
    PoolObject* runCompiled(const char* source = kTwoMethods, const char* result = "42") {
        ScriptEnv* env = nullptr;
        core->execMgr()->setCompiler(&jit);
        EXPECT_EQ(load(source, &env), 0);
        EXPECT_EQ(thrownBy([&] { core->runScript(env); }), 0);
        core->execMgr()->setCompiler(nullptr);
        EXPECT_EQ(text(core->string(property(env->global()->toAtom(), "result"))), result);
        // After every compile, no chunk of any pool is writable.
        testing::expectNoWritableChunk(core);
        EXPECT_EQ(jit.stats().leftWritable, 0u);
        return env->method()->pool();
    }
    // Whether the compiled code of every compiled method of the pool lies in its manager's chunks.
    static int compiledMethodsInside(PoolObject* pool, const JitCodeManager* manager) {
        int inside = 0;
        for (uint32_t i = 0; i < pool->methods.length(); i++) {
            MethodInfo* m = pool->methods.get(i);
            if (!m || !m->jitCode) continue;
            bool found = false;
            manager->codeMemory().forEachChunk([&](uint8_t* start, size_t bytes) {
                auto* code = static_cast<uint8_t*>(m->jitCode);
                found |= code >= start && code < start + bytes;
            });
            EXPECT_TRUE(found) << "method " << i;
            inside += found;
        }
        return inside;
    }
};

TEST_F(JitCodeManagerTest, EachPoolCompilesIntoItsOwnManager) {
    PoolObject* first = runCompiled();
    PoolObject* second = runCompiled();
    ASSERT_NE(first, second);
    auto* a = static_cast<JitCodeManager*>(first->codeManager);
    auto* b = static_cast<JitCodeManager*>(second->codeManager);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // The same manager on every later use; both methods of one pool in the same memory.
    EXPECT_EQ(JitCodeManager::forPool(first), a);
    EXPECT_EQ(compiledMethodsInside(first, a), 2);
    EXPECT_EQ(compiledMethodsInside(second, b), 2);
    EXPECT_GT(a->codeMemory().total(), 0u);
    EXPECT_EQ(a->verboseFlags(), first->verboseFlags);
    // Chunks of sixteen of the machine's pages, whatever size they have.
    EXPECT_EQ(a->codeMemory().chunkSize(), getVMPageSize() << 4);
    // The manager itself is a block of the fixed allocator's general partition.
    void* start = nullptr;
    size_t size = 0;
    ASSERT_TRUE(FixedMalloc::getFixedMalloc(FixedMalloc::kDefault)->findBeginning(a, start, size));
    EXPECT_EQ(start, static_cast<void*>(a));
}

TEST_F(JitCodeManagerTest, ThePoolsCachesLiveInItsManager) {
    PoolObject* cached = runCompiled(kCachedRead, "4");
    PoolObject* plain = runCompiled();
    auto* manager = static_cast<JitCodeManager*>(cached->codeManager);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->bindingCaches().count(), 1u);
    EXPECT_GT(manager->arena().chunkCount(), 0u);
    EXPECT_EQ(static_cast<JitCodeManager*>(plain->codeManager)->bindingCaches().count(), 0u);
    EXPECT_EQ(manager->bindingCaches().specialisedCount(), 1u);
    // Before the sweep every cache of the core's pools forgets its receivers' type.
    gc->collect();
    EXPECT_EQ(manager->bindingCaches().count(), 1u);
    EXPECT_EQ(manager->bindingCaches().specialisedCount(), 0u);
}

// A reap frees counted objects outside a sweep, and a new function may take a freed one's
// address: compiled calls forget the functions they kept before every reap, as before every
// sweep.
TEST_F(JitCodeManagerTest, AReapForgetsTheFunctionsCompiledCallsKept) {
    PoolObject* pool = runCompiled(kCalledValue, "4");
    auto* manager = static_cast<JitCodeManager*>(pool->codeManager);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->bindingCaches().keptFunctionCount(), 1u);
    // An object nothing counts, so that the reap has one to look at.
    (void)core->newStringLatin1("counted by nothing");
    const uint64_t reaped = gc->zct.reapedObjects();
    gc->zct.reap(false);
    ASSERT_GT(gc->zct.reapedObjects(), reaped);
    EXPECT_EQ(manager->bindingCaches().keptFunctionCount(), 0u);
    // What the cache keeps of the function's type stays.
    EXPECT_EQ(manager->bindingCaches().specialisedCount(), 1u);
}

// A bare core, where nothing but the caller refers to a pool it reads.
class JitCodeManagerPoolTest : public VMTest {
protected:
    // A pool read from a block of its own, unreferenced, whose code manager holds one block
    // of finished code; the chunk bytes it holds.
    size_t codeOfADroppedPool() {
        const std::vector<uint8_t> bytes =
            abcasm::assemble("dropped.abs", "method @f () : * {\n returnvoid\n}\n").block.bytes();
        PoolObject* pool = AbcParser::decodeAbc(core, CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size()),
                                                nullptr, nullptr, nullptr, 0);
        JitCodeMemory& memory = JitCodeManager::forPool(pool)->codeMemory();
        uint8_t* start = nullptr;
        uint8_t* end = nullptr;
        memory.alloc(start, end, 64);
        JitCodeMemory::Block* list = nullptr;
        memory.addBlock(list, start, end);
        memory.markExec(list);
        for (auto kind : {jit::BindingCache::Kind::Call, jit::BindingCache::Kind::Get, jit::BindingCache::Kind::Set})
            JitCodeManager::forPool(pool)->bindingCaches().make(kind, nullptr);
        return memory.total();
    }
};

TEST_F(JitCodeManagerPoolTest, ACollectedPoolGivesItsCodeMemoryAndCachesBack) {
    const size_t managers = JitCodeManager::liveCount();
    const size_t bytes = JitCodeManager::bytesHeld();
    const size_t caches = JitCodeManager::cachesHeld();
    const size_t held = codeOfADroppedPool();
    ASSERT_GT(held, 0u);
    EXPECT_EQ(JitCodeManager::liveCount(), managers + 1);
    EXPECT_EQ(JitCodeManager::bytesHeld(), bytes + held);
    EXPECT_EQ(JitCodeManager::cachesHeld(), caches + 3);
    // Nothing keeps the pool: the collection finalizes it, and its manager with it.
    gc->collect(false);
    gc->collect(false);
    EXPECT_EQ(JitCodeManager::liveCount(), managers);
    EXPECT_EQ(JitCodeManager::bytesHeld(), bytes);
    EXPECT_EQ(JitCodeManager::cachesHeld(), caches);
}

}  // namespace
}  // namespace corvex
