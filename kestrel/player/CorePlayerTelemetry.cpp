// The player's telemetry: started when the user's configuration file names a
// receiver, serviced by every frame, taken down in the reverse order at shutdown.
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryConfig.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "kestrel/debugger/telemetry/TlmMessages.h"
#include "kestrel/debugger/telemetry/TlmVariant.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/platform/generic/SocketBufferBytes.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerNetStreams.h"

namespace {

// Where a player without a drawing host books bitmap data canvases: the
// collector's dependent memory of this kind, reported as bitmap data.
constexpr int kBitmapDependentKind = 1;
constexpr int kBitmapDataCategory = 3;
constexpr int kCategorySlots = PlayerTelemetry::kMemoryCategories + 1;
constexpr uint64_t kPageKB = 4;
constexpr uint64_t kKB = 1024;

// A player's bitmap bytes by kind ([0] the total); answers the account they
// came from (null: the collector's figure of this player alone).
const void* ReadBitmapBytes(CorePlayer* p, uint64_t* bytes) {
    if (MovieHost* host = p->DisplayHost())
        if (const void* account = host->ReadBitmapMemory(bytes, kCategorySlots)) return account;
    bytes[kBitmapDataCategory] = bytes[0] = p->gc ? p->gc->getDependentBytes(kBitmapDependentKind) : 0;
    return nullptr;
}

// The bytes the player's net streams hold, in KB.
uint32_t NetworkMemoryKB(CorePlayer* p) {
    const double bytes = p->netStreams ? double(p->netStreams->BufferedBytes()) : 0.0;
    return bytes > 0 ? uint32_t(uint64_t(bytes / double(kKB))) : 0;
}

}  // namespace

// What the player knows of its memory, for the telemetry memory counters.
struct TelemetryMemoryReader final : PlayerTelemetry::MemorySource {
    explicit TelemetryMemoryReader(CorePlayer* p) : player(p) {}
    void ReadMemory(PlayerTelemetry::MemoryFigures& f) override {
        if (const corvex::GCHeap* heap = corvex::GCHeap::instance()) {
            f.heapPages = heap->getTotalHeapSize();
            f.heapPagesInUse = heap->getInUsePages();
        }
        if (corvex::GC* gc = player->gc) {
            f.collectorPages = gc->policy.getPageCount();
            f.collectorBytesInUse = gc->getBytesInUse();
            f.byteArrayBytes = gc->getDependentBytes(0);
        }
        const void* account = ReadBitmapBytes(player, f.categoryBytes);
        f.netStreamKB = NetworkMemoryKB(player);
        // Message payloads the streaming connections hold, and what the sockets hold.
        const int64_t messages = RtmpMessageBytes.load(std::memory_order_relaxed);
        f.sharedNetworkBytes = SocketBufferBytes() + uint64_t(messages > 0 ? messages : 0);
        uint32_t others = 0;
        ForEachLivePlayer([&](CorePlayer* p) {
            if (p == player || !p->gc) return;
            uint64_t bitmaps[kCategorySlots] = {};
            // Players that draw through one account share its bytes: they are this player's already.
            const void* theirs = ReadBitmapBytes(p, bitmaps);
            const uint64_t bitmapBytes = theirs && theirs == account ? 0 : bitmaps[0];
            // Another player's streams are its own thread's to walk: what they held at its last
            // network tick.
            others += uint32_t(p->gc->policy.getPageCount() * kPageKB + PlayerNetStreams::LastBufferedKB(p) +
                               p->gc->getDependentBytes(0) / kKB + bitmapBytes / kKB);
        });
        f.otherInstancesKB = others;
    }
    CorePlayer* player;
};

void CorePlayer::StartTelemetry() {
    if (telemetrySession) return;
    TelemetryConfig config;
    config.Load();
    if (!config.HasReceiver()) return;
    telemetryTransport = new TelemetryTransport(this, config.host.c_str(), config.port);
    telemetrySession = new ::Telemetry(telemetryTransport);
    telemetrySession->SetSessionOpen(true);
    // A session a test or an embedder installed stays the one the player reports to.
    if (!telemetry) telemetry = telemetrySession;
    PlayerTelemetry::StartInfo info;
    // "MAC 32,0,0,371": the numbers after the platform word.
    const std::string version = CapabilitiesRecord().version;
    info.versionString = version.substr(version.find(' ') + 1);
    info.movieVersion = rootMovie ? rootMovie->Version() : 0;
    if (rootPlayer != this && rootPlayer->playerTelemetry) info.rootInstance = rootPlayer->playerTelemetry->InstanceNumber();
    if (const PlatformGlobals* globals = Globals()) info.globalDateMs = globals->startDateMs;
    if (rootMovie) info.capabilities = BuildCapabilitiesString(CapabilitiesRecord(), "");
    info.collector = gc;
    telemetryMemory = new TelemetryMemoryReader(this);
    info.memory = telemetryMemory;
    playerTelemetry = new PlayerTelemetry(telemetrySession, config, info);
    telemetryTransport->AttachPlayerTelemetry(playerTelemetry);
    if (displayHost_) displayHost_->AttachTelemetry(playerTelemetry);
    LinkRenderTelemetry();
}

void CorePlayer::LinkRenderTelemetry() {
    if (telemetrySession && displayHost_) displayHost_->SetRenderTelemetry(telemetrySession, playerTelemetry);
}

void CorePlayer::StartDetailedMetrics(const uint8_t* digest) {
    if (playerTelemetry && telemetrySession->IsSessionOpen()) playerTelemetry->StartDetailedMetrics(digest);
}

void CorePlayer::ServiceTelemetry() {
    if (!telemetrySession) return;
    telemetryTransport->PollSocket();
    telemetrySession->Pump();
    playerTelemetry->Tick();
}

void CorePlayer::StopTelemetry() {
    if (!telemetrySession) return;
    if (displayHost_) displayHost_->AttachTelemetry(nullptr);
    if (displayHost_) displayHost_->SetRenderTelemetry(nullptr, nullptr);
    telemetryTransport->AttachPlayerTelemetry(nullptr);
    delete playerTelemetry;
    playerTelemetry = nullptr;
    delete telemetryMemory;
    telemetryMemory = nullptr;
    if (telemetry == telemetrySession) telemetry = nullptr;
    delete telemetrySession;
    telemetrySession = nullptr;
    delete telemetryTransport;
    telemetryTransport = nullptr;
}

void CorePlayer::TelemetryTrace(const std::string& line) {
    if (!telemetrySession) return;
    // As a string value: an empty text would otherwise be written as a time mark.
    TlmVariant text;
    text.SetText(line.c_str());
    telemetrySession->WriteValue(".trace", &text, false);
}

void CorePlayer::ScriptTrace(const std::string& line) {
    TelemetryTrace(line);
    if (debugger && debugger->IsConnected()) debugger->ScriptTraced(line.c_str());
}

void CorePlayer::TelemetryViewResize(int32_t width, int32_t height) {
    if (!telemetrySession || !telemetryTransport->IsConnected()) return;
    TlmRect view(0, width, 0, height);
    telemetrySession->WriteValue(".player.view.resize", &view, false);
}
