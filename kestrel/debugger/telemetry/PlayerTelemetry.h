#pragma once
// The player's side of a telemetry session: what the player announces when
// the session starts, its capture categories, and its per-frame metrics.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryCommand.h"

#include "kestrel/debugger/telemetry/TelemetryCommand.h"

namespace corvex {
class GC;
}
struct TelemetryConfig;
class Telemetry;
class TelemetrySampler;
class MemoryTelemetrySampler;
struct TlmVariant;

// The movie's own command handlers, kept by the script side (which knows the
// functions); it answers the receiver's commands registered under their names.
class TelemetryScriptCommands : public TelemetryCommandHandler {
public:
    virtual ~TelemetryScriptCommands() = default;
};

using TlmRegionObject = corvex::TelemetryRegionObject;
using TlmTwipsRect = corvex::TelemetryTwipsRect;

// The receiver's name of a player memory category (1 to 17); empty for the
// categories it has no name for.
const char* MemoryCategoryMetricName(int category);

class PlayerTelemetry final : public corvex::TelemetryRegions, private TelemetryCommandHandler {
public:
    static constexpr int kMemoryCategories = 17;
    // Counters sent only when they changed: the memory counters, then the 3D renderer's.
    static constexpr int kCachedSlots = 39;

    // What the player knows of its memory, read on every tick. Bytes unless said.
    struct MemoryFigures {
        uint64_t heapPages = 0;       // 4 KB pages the page heap holds
        uint64_t heapPagesInUse = 0;
        uint64_t collectorPages = 0;  // 4 KB pages of the player's collector
        uint64_t collectorBytesInUse = 0;
        uint64_t byteArrayBytes = 0;
        uint64_t categoryBytes[kMemoryCategories + 1] = {};  // [0]: all categories
        uint32_t netStreamKB = 0;        // buffered by the player's net streams
        uint64_t sharedNetworkBytes = 0;  // process-wide message and socket buffers
        uint32_t otherInstancesKB = 0;   // the other players of the process
    };
    class MemorySource {
    public:
        virtual void ReadMemory(MemoryFigures& figures) = 0;

    protected:
        ~MemorySource() = default;
    };

    // What the player says about itself in the start records.
    struct StartInfo {
        std::string versionString;  // four comma-separated numbers
        double globalDateMs = 0;    // when the platform globals were set up
        int32_t movieVersion = 0;   // 0 when there is no root movie
        int64_t rootInstance = -1;  // the root player's instance number, for a worker's player
        std::string capabilities;   // what the player tells scripts of itself, with a root movie
        // The player's collector: it reports its collections to the session and
        // runs the full collection the receiver asks for.
        corvex::GC* collector = nullptr;
        MemorySource* memory = nullptr;  // not owned; none: only the session's own figures
    };

    PlayerTelemetry(::Telemetry* session, const TelemetryConfig& config, const StartInfo& info);
    ~PlayerTelemetry();
    PlayerTelemetry(const PlayerTelemetry&) = delete;
    PlayerTelemetry& operator=(const PlayerTelemetry&) = delete;

    // Once per frame service, after the session was pumped.
    void Tick();
    void WriteMemoryMetrics();
    // Writes the counter when it differs from what its slot last sent. The
    // caller checks that the session is open.
    void WriteCachedSizeMetric(int slot, const char* name, uint64_t value);
    ::Telemetry* Session() const { return session_; }
    uint32_t InstanceNumber() const { return instance_; }
    // The digest of the configured password, to check a movie's telemetry tag with.
    const std::array<uint8_t, 32>& PasswordDigest() const { return passwordDigest_; }

    // The movie's telemetry tag asks for detailed metrics, with the digest of
    // its author's password or none. A digest that is not the configured
    // password's is refused with an error record.
    void StartDetailedMetrics(const uint8_t* digest);
    bool DetailedMetricsStarted() const { return detailedMetrics_; }

    // The script machine's sampler, once the machine is made (null: it went). It
    // starts once detailed metrics started and the machine is ready to run scripts.
    void AttachScriptSampler(TelemetrySampler* sampler, bool coreReady);
    void MarkCoreReady();
    TelemetrySampler* ScriptSampler() const { return sampler_; }
    // Whether the script machine needs a sampler: time sampling or allocation traces asked for.
    bool ScriptSamplerWanted() const { return samplerRequested_ || MemorySamplerWanted(); }
    // Whether it needs the one that also traces allocations.
    bool MemorySamplerWanted() const { return allocationTracesRequested_ || allAllocationTracesRequested_; }
    // The connection is lost: the script sampler stops; the category flags stay.
    void StopCollection();
    // A metric of the movie's scripts, its value captured by the script side.
    void WriteCustomMetric(const char* name, const TlmVariant* value, bool dynamicName);
    // The same as a span from start (session microseconds) to now.
    void WriteCustomSpanMetric(const char* name, uint64_t start, const TlmVariant* value, bool force,
                               bool dynamicName);
    // Null until the movie registers its first handler; goes with this object.
    TelemetryScriptCommands* ScriptCommands() const { return scriptCommands_.get(); }
    void SetScriptCommands(std::unique_ptr<TelemetryScriptCommands> commands);

    // ---- what the renderer redrew (PlayerTelemetryRegions.cpp)
    bool RegionsActive() const override;
    uint64_t RegionTime() override;
    void BeginRegionPass() override;
    void EndRegionPass() override;
    void PushRegionOffset(int32_t x, int32_t y) override;
    void PopRegionOffset() override;
    void WriteRegion(const char* name, const TlmRegionObject& object, const TlmTwipsRect& bounds,
                     uint64_t start) override;
    void WriteScreenRegion(const char* name, const corvex::TelemetryPixelRect& pixels, uint64_t start) override;
    // The id of a new bitmap's records.
    uint32_t NextBitmapDataId() { return ++lastBitmapDataId_; }
    bool displayObjectsActive() const { return displayObjectsActive_; }
    // The 3D category runs: the traced Stage3D calls are written.
    bool stage3DActive() const { return stage3DActive_; }

    bool samplerRequested() const { return samplerRequested_; }
    bool samplerActive() const { return samplerActive_; }
    bool cpuEnabled() const { return cpuEnabled_; }
    bool allocationTracesActive() const { return allocationTracesActive_; }
    bool allAllocationTracesActive() const { return allAllocationTracesActive_; }

private:
    bool Handle(TelemetryCommand* command) override;
    void WriteCpuMetric();
    // At the start, the sampler starts as the active categories say.
    void StartScriptSampling();

    bool stage3DRequested_;
    bool displayObjectsRequested_;
    bool samplerRequested_;
    bool cpuEnabled_;
    bool allocationTracesRequested_;
    bool allAllocationTracesRequested_;
    bool stage3DActive_ = false;
    bool displayObjectsActive_ = false;
    bool samplerActive_ = false;
    bool allocationTracesActive_ = false;
    bool allAllocationTracesActive_ = false;
    bool detailedMetrics_ = false;
    uint32_t allocationThreshold_;
    ::Telemetry* session_;
    TelemetrySampler* sampler_ = nullptr;
    MemoryTelemetrySampler* memorySampler_ = nullptr;
    bool coreReady_ = false;
    std::array<uint8_t, 32> passwordDigest_{};
    uint64_t lastCpuSampleTime_ = 0;
    double lastCpuSeconds_ = 0;
    double lastCpuValue_ = 0;
    uint32_t instance_;
    std::unique_ptr<TelemetryScriptCommands> scriptCommands_;
    // Region state: each offset is the total origin of the surface drawn into.
    struct Offset {
        int32_t x, y;
    };
    std::vector<Offset> regionOffsets_;
    std::vector<uint32_t*> modifiedFlags_;
    uint64_t lastRegionStart_ = 0;
    uint32_t lastBitmapDataId_ = 0;
    corvex::GC* collector_;
    MemorySource* memory_;
    std::array<uint64_t, kCachedSlots> lastSent_{};
};
