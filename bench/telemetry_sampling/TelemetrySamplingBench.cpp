// Plays one-frame movies whose document class calls a method 200 000 times ("calls") or makes
// 200 000 objects ("objects"), with no telemetry ("off"), with a player telemetry that asks for
// sampling ("sampler") or for allocation traces ("traces") but never started either, and prints
// each play's time (the median of 7 plays). Given a workload and a mode it plays once, for
// counting instructions under callgrind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/TelemetrySampler.h"

namespace {

constexpr int kIterations = 200000;
constexpr int kRuns = 7;

const char* const kModes[] = {"off", "sampler", "traces"};

// A loop of kIterations rounds of body.
std::vector<uint8_t> LoopMovie(const std::string& body) {
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(
        "        pushint 0\n        setlocal1\n    loop:\n        label\n" + body +
            "        inclocal_i 1\n        getlocal1\n        pushint " + std::to_string(kIterations) +
            "\n        iflt loop\n",
        "    method step() : void {\n        returnvoid\n    }\n");
    return kestrel_api_test::BuildMovie(spec);
}

std::vector<uint8_t> Workload(const std::string& name) {
    if (name == "objects") return LoopMovie("        newobject 0\n        pop\n");
    return LoopMovie("        getlocal0\n        callpropvoid step, 0\n");
}

// One play; with telemetry the machine gets its sampler, which nothing starts.
double Play(const std::vector<uint8_t>& movie, const std::string& mode) {
    TelemetryConfig config;
    config.samplerEnabled = mode == "sampler";
    config.scriptObjectAllocationTraces = mode == "traces";
    ::Telemetry session(nullptr);
    PlayerTelemetry telemetry(&session, config, PlayerTelemetry::StartInfo{});
    kestrel_api_test::Movie m;
    const bool configured = mode != "off";
    if (configured) m.host.AttachTelemetry(&telemetry);
    auto start = std::chrono::steady_clock::now();
    m.Load(movie);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (configured && (!m.host.core() || !m.host.core()->telemetrySampler())) std::fprintf(stderr, "no sampler\n");
    m.host.AttachTelemetry(nullptr);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    kestrel_api_test::TestHeap();
    if (argc > 2) {
        std::printf("%s %s: %.2f ms\n", argv[1], argv[2], Play(Workload(argv[1]), argv[2]));
        return 0;
    }
    for (const char* workload : {"calls", "objects"}) {
        const std::vector<uint8_t> movie = Workload(workload);
        for (const char* mode : kModes) {
            std::vector<double> times;
            for (int i = 0; i < kRuns; i++) times.push_back(Play(movie, mode));
            std::sort(times.begin(), times.end());
            std::printf("%-8s %-8s %8.2f ms per play of %d rounds (median of %d)\n", workload, mode, times[kRuns / 2],
                        kIterations, kRuns);
        }
    }
    return 0;
}
