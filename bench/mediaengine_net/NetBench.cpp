// URL canonicalization, cookie-attribute cutting and cookie merging. The
// attribute cases grow a header value of attributes: the time per byte should
// stay flat as the value grows (one pass over the line); so should the time
// per pair of a merge.
#include <benchmark/benchmark.h>

#include <string>

#include "mediaengine/net/CookieStore.h"
#include "mediaengine/net/HTTPHeaderCollection.h"
#include "mediaengine/net/ParsedURL.h"

static void BM_ParseURL(benchmark::State& state) {
    const char* texts[] = {"HTTP://User@HOST:80/a/./b/../c?q=1#F", "https://cdn.example.com/v/1080p/segment_00042.ts?token=abc",
                           "file:///C|/media/x.mp4", "rtmp://media.example.com:1935/live/stream"};
    size_t i = 0;
    for (auto _ : state) {
        ParsedURL u(UTF8String(texts[i++ % 4]));
        benchmark::DoNotOptimize(u.href.length);
    }
}
BENCHMARK(BM_ParseURL);

static void BM_StripCookieAttributes(benchmark::State& state) {
    std::string v = "id=7;";
    while (v.size() < static_cast<size_t>(state.range(0))) v += " Path=/; HttpOnly; Domain=.x;";
    Latin1String value;
    value.InitFromBytes(v.size(), v.data());
    for (auto _ : state) benchmark::DoNotOptimize(StripCookieAttributes(value).length);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_StripCookieAttributes)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18)->Arg(1 << 20);

// Merging n pairs into a string of n pairs: half of the update's names are
// already there (replaced in place), half are new (appended).
static void BM_MergeCookieStrings(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string current, update;
    for (int i = 0; i < n; ++i) current += "name" + std::to_string(i) + "=value" + std::to_string(i) + ";";
    for (int i = 0; i < n; ++i) update += "name" + std::to_string(i * 2) + "=new" + std::to_string(i) + ";";
    Latin1String c(current.c_str()), u(update.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(MergeCookieStrings(c, u).length);
}
BENCHMARK(BM_MergeCookieStrings)->Arg(100)->Arg(1000)->Arg(10000);

BENCHMARK_MAIN();
