// XML text into trees and back: parse, print and descendants over a document of records
// with attributes, namespaces, text and entity references.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchBootedWorld.h"
#include "vm/builtins/String.h"
#include "vm/builtins/XMLClass.h"
#include "vm/builtins/XMLListObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/Multiname.h"

namespace {

using namespace corvex;

// Builds one document of 1000 records that all the benchmarks share, so their figures refer to the
// same input.
struct World : BenchBootedWorld {
    World() {
        xml = XMLClass::of(toplevel);
        std::string doc = "<records xmlns='urn:r' xmlns:m='urn:m'>";
        for (int i = 0; i < 1000; i++) {
            // Record 7 gets the value "7 &lt; 8 &amp; more", which makes the parser resolve two
            // entities and the printer escape them again.
            const std::string n = std::to_string(i);
            doc += "<record id='" + n + "' m:kind='entry'><name>Record number " + n +
                   "</name><value>" + n + " &lt; " + std::to_string(i + 1) + " &amp; more</value><m:note/></record>";
        }
        doc += "</records>";
        bytes = doc.size();
        text = core->newStringUTF8(doc.c_str());
        // The text is read again by every parse, so the world keeps its own count on it for the
        // whole run.
        text->incrementRef();
        kept.objects[1] = text;
    }
    XMLObject* parse() { return XMLObject::createFromText(xml, text, nullptr); }

    XMLClass* xml = nullptr;
    String* text = nullptr;
    size_t bytes = 0;
};

// Built on first use and never deleted, so the tree, text and class pointers stay usable until the
// process ends.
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
    // The count holds the tree across all iterations; parsing happens before the loop and is not
    // timed.
    x->incrementRef();
    for (auto _ : state) benchmark::DoNotOptimize(x->toXMLString());
    // The rate is per byte of the source document, not of the printed text, so it compares
    // directly with parsing.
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
