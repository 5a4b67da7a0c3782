// Verification of long method bodies, both passes with the interpreter's empty chain:
// one of many small loops (each block reached again by a backward branch, its states
// merged until they hold) and one of straight-line arithmetic.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/common/BenchVM.h"
#include "gc/GCRoot.h"
#include "vm/core/Domain.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/CodeWriter.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/Verifier.h"
#include "vm/exec/tests/AbcWriter.h"

namespace {

using namespace corvex;
using test::AbcWriter;
using test::TraitsWriter;

// Keeps the toplevel and the pools alive for the whole run.
class Holder : public GCRoot {
public:
    explicit Holder(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    bool gcTrace(GC* gc, size_t) override {
        gc->markItem(toplevel);
        for (PoolObject* p : pools) gc->markItem(p);
        return false;
    }
    Toplevel* toplevel = nullptr;
    std::vector<PoolObject*> pools;
};

struct World : BenchVM {
    World() : holder(new Holder(gc)) {
        holder->toplevel = new (gc, Toplevel::kAllocFlags) BenchToplevel(core);
    }

    // A block whose classes Object and int are the builtin ones; its script initializer
    // has the given body and is returned, its signature resolved.
    MethodInfo* load(const std::vector<uint8_t>& code, uint32_t localCount, uint32_t maxStack) {
        AbcWriter w;
        uint32_t pub = w.addNamespace(0x16, w.addString(""));
        const char* names[] = {"Object", "int"};
        TraitsWriter defs;
        for (uint32_t i = 0; i < 2; i++) {
            AbcWriter::Class c;
            c.name = w.qname(pub, w.addString(names[i]));
            c.super = i ? 1 : 0;
            c.iinit = w.addMethod(AbcWriter::Method());
            c.cinit = w.addMethod(AbcWriter::Method());
            w.addClass(c);
            defs.klass(c.name, i, i + 1);
        }
        AbcWriter::Script script;
        script.init = w.addMethod(AbcWriter::Method());
        script.traits = defs.list();
        w.addScript(script);
        AbcWriter::Body b;
        b.method = script.init;
        b.maxStack = maxStack;
        b.localCount = localCount;
        b.code = code;
        w.addBody(b);
        std::vector<uint8_t> bytes = w.finish();
        core->setBuiltinTraits(BUILTIN_object, nullptr);
        CodeBuffer* buffer = CodeBuffer::copyOf(gc, bytes.data(), bytes.size());
        NativeInitializer natives(core, nullptr, bytes.data(), bytes.size(), 16, 16);
        PoolObject* pool = AbcParser::decodeAbc(core, buffer, holder->toplevel, Domain::create(core, nullptr),
                                                &natives, 0);
        holder->pools.push_back(pool);
        Traits* intType = pool->classes.get(1)->itraits();
        intType->builtinType = BUILTIN_int;
        core->setBuiltinTraits(BUILTIN_int, intType);
        MethodInfo* m = pool->scripts.get(0)->init();
        m->resolveSignature(holder->toplevel);
        return m;
    }

    Holder* holder;
};

World& world() {
    static World* w = new World();
    return *w;
}

void verifyLoop(benchmark::State& st, MethodInfo* m, int64_t instructions) {
    Toplevel* toplevel = world().holder->toplevel;
    for (auto _ : st) {
        EmptyWriter empty;
        Verifier v(m, m->getMethodSignature(), toplevel, nullptr);
        v.verify(&empty);
    }
    st.SetItemsProcessed(st.iterations() * instructions);
}

// pushbyte 0 setlocal1, then n times: label getlocal1 increment_i setlocal1 getlocal1
// pushbyte 100 iflt <label>; returnvoid.
void BM_VerifyLoops(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<uint8_t> code = {0x24, 0x00, 0xD5};
    for (int i = 0; i < n; i++) {
        code.insert(code.end(), {0x09, 0xD1, 0xC0, 0xD5, 0xD1, 0x24, 100, 0x15, 0xF5, 0xFF, 0xFF});
    }
    code.push_back(0x47);
    MethodInfo* m = world().load(code, 2, 2);
    verifyLoop(st, m, 3 + 7 * int64_t(n));
}
BENCHMARK(BM_VerifyLoops)->Arg(10)->Arg(1000);

// n times: getlocal1 pushbyte 3 add_i pushbyte 2 multiply_i setlocal1; returnvoid.
void BM_VerifyStraightLine(benchmark::State& st) {
    const int n = int(st.range(0));
    std::vector<uint8_t> code = {0x24, 0x00, 0xD5};
    for (int i = 0; i < n; i++) code.insert(code.end(), {0xD1, 0x24, 3, 0xC5, 0x24, 2, 0xC7, 0xD5});
    code.push_back(0x47);
    MethodInfo* m = world().load(code, 2, 2);
    verifyLoop(st, m, 3 + 6 * int64_t(n));
}
BENCHMARK(BM_VerifyStraightLine)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
