// The cost of one telemetry report on an open session: a metric with a fixed
// name (its filter answer cached, its name a string reference after the
// first), a span, and the decoding of one receiver command. The transport
// keeps nothing, so what is measured is the session's own work.

#include <benchmark/benchmark.h>

#include <vector>

#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"

namespace {

class NullTransport : public TelemetryTransport {
public:
    NullTransport() : TelemetryTransport(nullptr, "bench", 7934) {}
    bool Connect() override { return true; }
    void Close() override {}
    void Send(const uint8_t*, uint32_t count) override { sent += count; }
    void Flush() override {}
    uint64_t TakeTransmitTime() override { return 0; }
    void Tick() override {}
    uint64_t sent = 0;
};

void BM_WriteValueInt(benchmark::State& state) {
    NullTransport transport;
    Telemetry session(&transport);
    session.SetSessionOpen(true);
    // A changed filter makes every report ask it (the cached answer).
    session.SetMetricEnabled(".other", false);
    int32_t v = 0;
    for (auto _ : state) session.WriteValue(".rend.metric", v++);
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes/report"] = benchmark::Counter(double(transport.sent) / double(state.iterations()));
}
BENCHMARK(BM_WriteValueInt);

void BM_WriteSpan(benchmark::State& state) {
    NullTransport transport;
    Telemetry session(&transport);
    session.SetSessionOpen(true);
    for (auto _ : state) session.WriteSpan(".swf.frame.span", 0, true, false);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSpan);

// ".bufferLength.get" with an id, as a receiver sends it (traits and names inline).
const std::vector<uint8_t> kRequest = {0x0A, 0x33, 0x11, '.', 'r', 'e', 'q', 'u', 'e', 's', 't', 0x0D, 'm', 'e', 't', 'h',
                                       'o',  'd',  0x0D, 'p', 'a', 'r', 'a', 'm', 's', 0x05, 'i', 'd', 0x06, 0x23, '.', 'b',
                                       'u',  'f',  'f',  'e', 'r', 'L', 'e', 'n', 'g', 't', 'h', '.', 'g', 'e', 't', 0x01,
                                       0x04, 0x09};

void BM_DecodeAndAnswerCommand(benchmark::State& state) {
    NullTransport transport;
    Telemetry session(&transport);
    session.SetSessionOpen(true);
    for (auto _ : state) {
        session.OnData(kRequest.data(), uint32_t(kRequest.size()));
        session.ProcessCommands();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndAnswerCommand);

}  // namespace

BENCHMARK_MAIN();
