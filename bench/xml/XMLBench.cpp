// XML text into trees and back: parse, print and descendants over a document of records
// with attributes, namespaces, text and entity references.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchArrayWorld.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/CodeContext.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"

namespace {

using namespace corvex;

class BootedCore : public BenchCore {
public:
    explicit BootedCore(GC* gc) : BenchCore(gc) {}
    Toplevel* createToplevel(AbcEnv*) override;
};

Toplevel* BootedCore::createToplevel(AbcEnv*) { return new (getGC(), Toplevel::kAllocFlags) ::BenchToplevel(this); }

class Context : public CodeContext {
public:
    Context(DomainEnv* env, BugCompatibility* b) : m_env(env), m_bugs(b) {}
    BugCompatibility* bugCompatibility() const override { return m_bugs; }
    DomainEnv* domainEnv() const override { return m_env; }

private:
    DomainEnv* m_env;
    BugCompatibility* m_bugs;
};

class Factory : public CodeContextFactory {
public:
    CodeContext* create(DomainEnv* env, BugCompatibility* b) override {
        made.push_back(std::make_unique<Context>(env, b));
        return made.back().get();
    }
    std::vector<std::unique_ptr<Context>> made;
};

struct World {
    World() : core(new BootedCore(entered.gc)), kept(entered.gc) {
        core->initBuiltinPool(0);
        toplevel = core->initToplevel(&factory);
        kept.objects[0] = toplevel;
        xml = XMLClass::of(toplevel);
        std::string doc = "<records xmlns='urn:r' xmlns:m='urn:m'>";
        for (int i = 0; i < 1000; i++) {
            const std::string n = std::to_string(i);
            doc += "<record id='" + n + "' m:kind='entry'><name>Record number " + n +
                   "</name><value>" + n + " &lt; " + std::to_string(i + 1) + " &amp; more</value><m:note/></record>";
        }
        doc += "</records>";
        bytes = doc.size();
        text = core->newStringUTF8(doc.c_str());
        text->incrementRef();
        kept.objects[1] = text;
    }
    XMLObject* parse() { return XMLObject::createFromText(xml, text, nullptr); }

    BenchGC entered;
    BootedCore* core;
    BenchArrayWorld::Kept kept;
    Factory factory;
    Toplevel* toplevel = nullptr;
    XMLClass* xml = nullptr;
    String* text = nullptr;
    size_t bytes = 0;
};

World& world() {
    static World* w = new World();
    return *w;
}

void BM_Parse(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.parse());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.bytes));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Print(benchmark::State& state) {
    World& w = world();
    XMLObject* x = w.parse();
    x->incrementRef();
    for (auto _ : state) benchmark::DoNotOptimize(x->toXMLString());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.bytes));
    x->decrementRef();
}
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond);

void BM_Descendants(benchmark::State& state) {
    World& w = world();
    XMLObject* x = w.parse();
    x->incrementRef();
    Multiname any;
    for (auto _ : state) benchmark::DoNotOptimize(x->getDescendants(&any));
    x->decrementRef();
}
BENCHMARK(BM_Descendants)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
