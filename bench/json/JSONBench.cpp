// JSON parsing and writing on the booted builtin world: a document of a few hundred
// kilobytes of objects, arrays, numbers and strings (some with escapes and non-ASCII
// text), parsed from its text and written back, in bytes of text per second.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchBootedWorld.h"
#include "vm/builtins/JSONParser.h"
#include "vm/builtins/JSONStringifier.h"
#include "vm/builtins/String.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"

namespace {

using namespace corvex;

struct World : BenchBootedWorld {
    World() {
        std::string doc = "[";
        for (int i = 0; i < 2000; i++) {
            if (i) doc += ",";
            doc += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
                   "\",\"price\":" + std::to_string(i) + ".25,\"tags\":[\"a\",\"b\\n\",\"\xc3\xa9t\xc3\xa9\"],"
                   "\"ok\":true,\"none\":null,\"nested\":{\"x\":-1.5e-3,\"y\":[1,2,3]}}";
        }
        doc += "]";
        bytes = doc.size();
        text = core->newStringUTF8(doc.data(), int32_t(doc.size()));
        // Counted objects held only from outside the collected heap need a count of
        // their own, or the zero-count reaping frees them.
        text->incrementRef();
        kept.objects[1] = text;
        value = JSONParser::parse(toplevel, text);
        static_cast<ScriptObject*>(atomPtr(value))->incrementRef();
        kept.objects[2] = atomPtr(value);
    }
    String* text;
    Atom value;
    size_t bytes;
};

World& world() {
    static World* w = new World();
    return *w;
}

void Parse(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(JSONParser::parse(w.toplevel, w.text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.bytes));
}
BENCHMARK(Parse);

void Stringify(benchmark::State& state) {
    World& w = world();
    String* gap = state.range(0) ? w.core->newStringLatin1("  ") : w.core->emptyString();
    String* out = nullptr;
    for (auto _ : state) {
        out = JSONStringifier::stringify(w.toplevel, w.value, nullptr, nullptr, gap);
        benchmark::DoNotOptimize(out);
    }
    if (!out || out->length() < int32_t(w.bytes) * 9 / 10) state.SkipWithError("the text came out short");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.bytes));
}
BENCHMARK(Stringify)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
