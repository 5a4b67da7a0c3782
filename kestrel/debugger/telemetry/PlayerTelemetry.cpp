/*
 * Announces the player to a telemetry session, sends its periodic figures and starts the capture
 * categories. The constructor writes the start records and registers for commands; Tick then
 * flushes the samplers and writes memory and CPU figures. CPU capture runs from the start, while
 * the other categories go from requested to active in StartDetailedMetrics. Script sampling needs
 * an attached sampler, detailed metrics and a ready script machine, in whatever order they come,
 * so the methods that bring them call StartScriptSampling. The destructor still uses the session,
 * which has to outlive this object.
 */
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "gc/GC.h"
#include "host/PlatformSystem.h"
#include "host/PlatformTime.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/MemoryTelemetrySampler.h"
#include "kestrel/debugger/telemetry/TlmMessages.h"
#include "kestrel/debugger/telemetry/TlmVariant.h"

namespace {

// Shared by the players of the process, hence atomic; the first player gets 0.
std::atomic<uint32_t> gNextInstance{0};

// A CPU figure is taken only after more than 100 ms since the last one.
constexpr uint64_t kCpuSampleIntervalUs = 100001;

// The constructor and the destructor both walk this list, so what is registered is also removed.
constexpr const char* kPlayerCommands[] = {".snapshot.get", ".displayList.get", ".player.gc"};

// The platform's count, as the player's capabilities give it.
uint32_t CoreCount() { return static_cast<uint32_t>(PlatformGetCoreCount()); }

}  // namespace

PlayerTelemetry::PlayerTelemetry(Telemetry* session, const TelemetryConfig& config, const StartInfo& info)
    // 1. The categories asked for ("standby" was read as asked for).
    : stage3DRequested_(config.stage3DCapture),
      displayObjectsRequested_(config.displayObjectCapture),
      samplerRequested_(config.samplerEnabled),
      cpuEnabled_(config.cpuCapture),
      allocationTracesRequested_(config.scriptObjectAllocationTraces),
      allAllocationTracesRequested_(config.allGCAllocationTraces),
      allocationThreshold_(config.gcAllocationTracesThreshold),
      session_(session),
      instance_(gNextInstance.fetch_add(1)),
      collector_(info.collector),
      memory_(info.memory) {
    // The baseline has to be set before the Tick below, whose CPU figure is a difference from it.
    lastCpuSampleTime_ = session_->GetTime();
    lastCpuSeconds_ = PlatformGetProcessCpuSeconds();
    if (collector_) collector_->setTelemetry(session_);
    // 5. Every write below is dropped while the session is not open.
    // As a string value even when empty: an empty text alone would go as a time mark.
    TlmVariant version;
    version.SetText(info.versionString.c_str());
    session_->WriteValue(".player.version", &version, false);
    session_->WriteValue(".player.type", "Standalone");
    session_->WriteValue(".player.debugger", true);
    session_->WriteValue(".player.global.date", info.globalDateMs);
    session_->WriteValue(".player.instance", instance_);
    // 0 is a valid instance number, so a negative one stands for no root.
    if (info.rootInstance >= 0) session_->WriteValue(".player.root", static_cast<uint32_t>(info.rootInstance));
    if (info.movieVersion > 0) {
        session_->WriteValue(".player.scriptplayerversion", info.movieVersion);
        session_->WriteValue(".platform.capabilities", info.capabilities.c_str());
    }
    session_->WriteValue(".platform.cpucount", CoreCount());
    // No sampler is attached yet, so this first tick writes just the memory figures, and a CPU
    // figure if the interval has already passed.
    Tick();
    // 10. The password itself is kept nowhere.
    unsigned size = 0;
    EVP_Digest(config.password.c_str(), size_t(config.password.length), passwordDigest_.data(), &size, EVP_sha256(),
               nullptr);
    // The CPU category is started here, without waiting for detailed metrics; the categories below
    // are merely announced as enabled or disabled.
    if (cpuEnabled_) session_->WriteValue(".tlm.category.start", "cpu");
    const struct {
        const char* name;
        bool requested;
    } categories[] = {{"3D", stage3DRequested_},
                      {"sampler", samplerRequested_},
                      {"displayobjects", displayObjectsRequested_},
                      {"alloctraces", allocationTracesRequested_},
                      {"allalloctraces", allAllocationTracesRequested_}};
    for (const auto& c : categories)
        session_->WriteValue(c.requested ? ".tlm.category.enable" : ".tlm.category.disable", c.name);
    for (const char* name : kPlayerCommands) session_->AddCommandHandler(name, this);
}

PlayerTelemetry::~PlayerTelemetry() {
    // The collector may have been given another session since, and that one is left in place.
    if (collector_ && collector_->getTelemetry() == session_) collector_->setTelemetry(nullptr);
    // A name another handler holds is left to it.
    for (const char* name : kPlayerCommands) session_->RemoveCommandHandler(name, this);
}

// Takes .player.gc alone; the other two registered names get false, like an unknown one. Without a
// collector the command still counts as handled.
bool PlayerTelemetry::Handle(TelemetryCommand* command) {
    const char* method = command->request->Method();
    if (!method || std::strcmp(method, ".player.gc") != 0) return false;
    // The collector runs it at its next entry or exit; nothing is answered.
    if (collector_) collector_->requestCollection();
    return true;
}

void PlayerTelemetry::WriteCustomMetric(const char* name, const TlmVariant* value, bool dynamicName) {
    session_->WriteValue(name, value, dynamicName);
}

void PlayerTelemetry::WriteCustomSpanMetric(const char* name, uint64_t start, const TlmVariant* value, bool force,
                                            bool dynamicName) {
    session_->WriteSpanValue(name, start, value, force, dynamicName);
}

// The previous handlers, if there were some, are destroyed here.
void PlayerTelemetry::SetScriptCommands(std::unique_ptr<TelemetryScriptCommands> commands) {
    scriptCommands_ = std::move(commands);
}

void PlayerTelemetry::Tick() {
    if (!session_->IsSessionOpen()) return;
    // The samplers are flushed before the figures are written, so their buffered records go out
    // first.
    if (sampler_) sampler_->Flush();
    if (memorySampler_ && allocationTracesRequested_) memorySampler_->FlushMemoryEvents();
    WriteMemoryMetrics();
    if (cpuEnabled_) WriteCpuMetric();
}

void PlayerTelemetry::WriteCpuMetric() {
    uint64_t now = session_->GetTime();
    // The baseline stays as it is on an early return, so the next figure covers the whole time
    // since the last one taken.
    if (now - lastCpuSampleTime_ < kCpuSampleIntervalUs) return;
    double cpu = PlatformGetProcessCpuSeconds();
    // CPU seconds per elapsed second, times the core count: 0.05 s over 200000 us on 4 cores gives
    // 1.0. The check above keeps the divisor at 100001 or more.
    double value = (cpu - lastCpuSeconds_) / static_cast<double>(now - lastCpuSampleTime_) * 1000000.0 * CoreCount();
    // Unchanged figures are not repeated, and as lastCpuValue_ begins at 0, a first figure of 0 is
    // not sent either.
    if (value != lastCpuValue_ || std::isnan(value)) {
        session_->WriteValue(".player.cpu", value);
        lastCpuValue_ = value;
    }
    // The baseline moves on even when no record was written, or the next figure would average over
    // the skipped interval too.
    lastCpuSampleTime_ = now;
    lastCpuSeconds_ = cpu;
}

// A given digest must have 32 readable bytes. On a mismatch the method returns before it changes a
// flag, so no category starts.
void PlayerTelemetry::StartDetailedMetrics(const uint8_t* digest) {
    // 1. All 32 bytes are compared, in a time that does not tell how many matched.
    if (digest && CRYPTO_memcmp(digest, passwordDigest_.data(), passwordDigest_.size()) != 0) {
        session_->WriteValue(".tlm.detailedMetrics.error", "Wrong password");
        return;
    }
    detailedMetrics_ = true;
    session_->WriteValue(".tlm.category.start", "customMetrics");
    const struct {
        bool requested;
        bool* active;
        const char* name;
    } categories[] = {{samplerRequested_, &samplerActive_, "sampler"},
                      {stage3DRequested_, &stage3DActive_, "3D"},
                      {displayObjectsRequested_, &displayObjectsActive_, "displayobjects"},
                      {allocationTracesRequested_, &allocationTracesActive_, "alloctraces"},
                      {allAllocationTracesRequested_, &allAllocationTracesActive_, "allalloctraces"}};
    // The flags must be set before StartScriptSampling, which reads them to choose what to start.
    // A category that was not requested stays inactive.
    for (const auto& c : categories) {
        if (!c.requested) continue;
        *c.active = true;
        session_->WriteValue(".tlm.category.start", c.name);
    }
    // 4. Without a ready script machine yet, its sampler starts when it is.
    StartScriptSampling();
    session_->WriteValue(".tlm.detailedMetrics.start", true);
}

// Does nothing until the last of its three conditions holds, so callers need not check them. The
// time sampler and the two allocation traces start independently, each by its own active flag.
void PlayerTelemetry::StartScriptSampling() {
    if (!sampler_ || !detailedMetrics_ || !coreReady_) return;
    if (samplerActive_) sampler_->Start(session_);
    if (!memorySampler_) return;
    if (allocationTracesActive_) memorySampler_->StartAllocationTraces(session_);
    if (allAllocationTracesActive_) memorySampler_->StartAllGCTraces(session_, allocationThreshold_);
}

void PlayerTelemetry::AttachScriptSampler(TelemetrySampler* sampler, bool coreReady) {
    sampler_ = sampler;
    // Both pointers name the same object; this one is null for a sampler that does not trace
    // allocations, or when the sampler went.
    memorySampler_ = dynamic_cast<MemoryTelemetrySampler*>(sampler);
    // A null sampler also clears readiness, so the next machine has to report its own.
    coreReady_ = sampler && coreReady;
    StartScriptSampling();
}

void PlayerTelemetry::MarkCoreReady() {
    coreReady_ = true;
    StartScriptSampling();
}

// Since the active flags and detailedMetrics_ are kept, a later AttachScriptSampler or
// MarkCoreReady can start sampling again without a new StartDetailedMetrics.
void PlayerTelemetry::StopCollection() {
    if (sampler_ && (samplerActive_ || allocationTracesRequested_ || allAllocationTracesRequested_)) sampler_->Stop();
}
