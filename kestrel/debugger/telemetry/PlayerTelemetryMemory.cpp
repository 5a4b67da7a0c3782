// The player's memory counters: read from the page heap's, the collector's and
// the player's own figures on every tick, in KB, each sent only when it changed.
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetrySampler.h"

namespace {

constexpr uint64_t kPageKB = 4;

// Rounds to the nearest KB with halves going up: 511 bytes give 0, 512 give 1, 1535 still give 1
// and 1536 give 2.
uint64_t RoundedKB(uint64_t bytes) { return (bytes + 512) / 1024; }
uint64_t TruncatedKB(uint64_t bytes) { return bytes / 1024; }

// The last-sent slot of each memory counter, in the order they are written.
enum Slot {
    kTotal = 0,
    kUsed = 1,
    kManaged = 2,
    kManagedUsed = 3,
    kByteArray = 4,
    kBitmap = 5,
    kNetwork = 6,
    kNetworkShared = 7,
    kScript = 8,
    kBitmapCache = 9,
    kBitmapFilter = 10,
    kBitmapImage = 11,
    kBitmapData = 12,
    kBitmapSource = 13,
    kBitmapDisplay = 14,
    // These values index lastSent_, and 15 and 17 are left out. A new slot must stay below
    // kCachedSlots, or WriteCachedSizeMetric drops its metric.
    kOtherInstances = 16,
    kOverhead = 18,
};

// An index into categoryBytes, which is numbered apart from Slot: script is category 15 there but
// slot 8 here.
constexpr int kScriptCategory = 15;

}  // namespace

// The grouping mirrors the sums in WriteMemoryMetrics: categories 1, 2 and 4 share one name here
// and one total there, so change both together. An ungrouped category gives an empty string, not
// null.
const char* MemoryCategoryMetricName(int category) {
    switch (category) {
        case 1:
        case 2:
        case 4:
            return ".mem.bitmap.image";
        case 3:
            return ".mem.bitmap.data";
        case 5:
        case 6:
        case 10:
            return ".mem.bitmap.filter";
        case 11:
            return ".mem.bitmap.display";
        case 12:
            return ".mem.bitmap.cache";
        case 15:
            return ".mem.script";
        case 17:
            return ".mem.bitmap.source";
        default:
            return "";
    }
}

void PlayerTelemetry::WriteCachedSizeMetric(int slot, const char* name, uint64_t value) {
    if (slot < 0 || slot >= kCachedSlots || value == lastSent_[size_t(slot)]) return;
    session_->WriteValue(name, value);
    lastSent_[size_t(slot)] = value;
}

void PlayerTelemetry::WriteMemoryMetrics() {
    MemoryFigures f;
    if (memory_) memory_->ReadMemory(f);
    const uint64_t s = sampler_ ? RoundedKB(sampler_->MemoryUse()) : 0;
    uint64_t transportBytes = 0;
    // MemoryUse also fills transportBytes, so it must run before x is worked out. Its result
    // already includes the transport's bytes.
    const uint64_t t = RoundedKB(session_->MemoryUse(&transportBytes));
    const uint64_t x = RoundedKB(transportBytes);
    const uint64_t* c = f.categoryBytes;

    WriteCachedSizeMetric(kTotal, ".mem.total", uint32_t(f.heapPages * kPageKB + s));
    WriteCachedSizeMetric(kUsed, ".mem.used", uint32_t(f.heapPagesInUse * kPageKB + s));
    WriteCachedSizeMetric(kManaged, ".mem.managed", uint32_t(f.collectorPages * kPageKB));
    WriteCachedSizeMetric(kManagedUsed, ".mem.managed.used", TruncatedKB(f.collectorBytesInUse));
    WriteCachedSizeMetric(kByteArray, ".mem.bytearray", TruncatedKB(f.byteArrayBytes));
    // Script memory is a category of its own, not bitmap memory.
    const uint32_t bitmap = (uint32_t(c[0]) + 512u - uint32_t(c[kScriptCategory])) / 1024u;
    // With 10240 bytes in c[0] and 2048 of them script, this is (10240 + 512 - 2048) / 1024 = 8
    // KB.
    WriteCachedSizeMetric(kBitmap, ".mem.bitmap", bitmap);
    // Parts are rounded one by one, so their sum can differ from the whole: three parts of 600
    // bytes show 1 KB each, while 1800 bytes together make 2.
    const auto part = [&](uint64_t bytes) { return bitmap ? RoundedKB(bytes) : 0; };
    WriteCachedSizeMetric(kBitmapSource, ".mem.bitmap.source", part(c[17]));
    WriteCachedSizeMetric(kBitmapCache, ".mem.bitmap.cache", part(c[12]));
    WriteCachedSizeMetric(kBitmapFilter, ".mem.bitmap.filter", part(c[5] + c[6] + c[10]));
    WriteCachedSizeMetric(kBitmapImage, ".mem.bitmap.image", part(c[1] + c[2] + c[4]));
    WriteCachedSizeMetric(kBitmapData, ".mem.bitmap.data", part(c[3]));
    WriteCachedSizeMetric(kBitmapDisplay, ".mem.bitmap.display", part(c[11]));
    WriteCachedSizeMetric(kScript, ".mem.script", part(c[kScriptCategory]));
    // The transport's own buffers are counted in the shared figure too.
    const uint64_t shared = RoundedKB(f.sharedNetworkBytes);
    // The subtraction is unsigned, so it is made only when x fits in shared. With 5 KB of streams,
    // 100 shared and 30 of transport the figure is 75.
    WriteCachedSizeMetric(kNetwork, ".mem.network", x <= shared ? f.netStreamKB + (shared - x) : f.netStreamKB);
    WriteCachedSizeMetric(kNetworkShared, ".mem.network.shared", shared);
    WriteCachedSizeMetric(kOtherInstances, ".mem.otherinstances", f.otherInstancesKB);
    WriteCachedSizeMetric(kOverhead, ".mem.telemetry.overhead", t + s);
}
