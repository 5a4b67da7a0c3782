// Plays a one-frame movie whose document class calls a method 200 000 times, with no telemetry
// ("off") or with a player telemetry that asks for sampling but was never started ("configured"),
// and prints the play's time (the median of 7 plays). Given one of the two words it plays once,
// for counting instructions under callgrind.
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

constexpr int kCalls = 200000;
constexpr int kRuns = 7;

std::vector<uint8_t> LoopMovie() {
    kestrel_api_test::MovieSpec spec;
    spec.source = kestrel_api_test::DocumentSource(R"(        pushint 0
        setlocal1
    loop:
        label
        getlocal0
        callpropvoid step, 0
        inclocal_i 1
        getlocal1
        pushint )" + std::to_string(kCalls) + R"(
        iflt loop
)",
                                                   "    method step() : void {\n        returnvoid\n    }\n");
    return kestrel_api_test::BuildMovie(spec);
}

// One play; with telemetry the machine gets its sampler, which nothing starts.
double Play(const std::vector<uint8_t>& movie, bool configured) {
    TelemetryConfig config;
    config.samplerEnabled = true;
    ::Telemetry session(nullptr);
    PlayerTelemetry telemetry(&session, config, PlayerTelemetry::StartInfo{});
    kestrel_api_test::Movie m;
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
    const std::vector<uint8_t> movie = LoopMovie();
    if (argc > 1) {
        const bool configured = std::strcmp(argv[1], "configured") == 0;
        std::printf("%s: %.2f ms\n", configured ? "configured" : "off", Play(movie, configured));
        return 0;
    }
    for (bool configured : {false, true}) {
        std::vector<double> times;
        for (int i = 0; i < kRuns; i++) times.push_back(Play(movie, configured));
        std::sort(times.begin(), times.end());
        std::printf("%-10s %8.2f ms per play of %d calls (median of %d)\n", configured ? "configured" : "off",
                    times[kRuns / 2], kCalls, kRuns);
    }
    return 0;
}
