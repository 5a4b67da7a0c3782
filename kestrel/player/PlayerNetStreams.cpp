/*
 * Keeps the connections and streams of one player and services them on each network tick,
 * connections first and streams after. Scripts may add or remove items during a walk, so the lists
 * are walked by index, a removed item leaves a null in its slot, and the nulls are swept out when
 * the outermost walk ends. The servicing_ flag marks such a walk for both lists at once. Figures
 * that other threads may ask for are published apart from the lists: an atomic flag for active
 * connections, and a locked map for buffered KB.
 */
#include "kestrel/player/PlayerNetStreams.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "gc/Telemetry.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/platform/host/ProxyDiscoveryClient.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"

namespace {

// What each player's streams held at its last network tick, for other players to read: the
// streams themselves are their own player's thread's to walk.
std::mutex gBufferedLock;
// The player's address serves only as a key and is never followed, so a reader may ask with it
// from any thread.
std::unordered_map<const CorePlayer*, uint32_t> gBufferedKB;

}  // namespace

PlayerNetStreams::PlayerNetStreams(CorePlayer* player) : player_(player), transports_(player) {
    // The connections' proxy auto-discovery: one exchange per connect, on the connecting thread.
    transports_.discoverProxy = [](const RtmpTransportFactory::ProxyQuery& query, std::string* host, int32_t* port) {
        // On false, host and port are left unwritten.
        if (!ProxyDiscoveryClient::ShouldDiscover(query.host.c_str(), query.zone)) return false;
        ProxyDiscoveryClient exchange(nullptr, nullptr);
        exchange.Discover(query.port, query.uri.c_str(), query.zone, query.waitMs);
        const ProxyDiscoveryResult* best = exchange.PickProxy();
        if (!best) return false;
        *host = best->host.c_str();
        *port = best->port;
        return true;
    };
    player_->AddFrameListener(this);
    // The timer's side reads netConnections from another thread, hence the lock. The first
    // registry to register keeps the place, and the destructor gives it up only if it is its own.
    CriticalSectionLock hold(player_->timerMutex);
    if (!player_->netConnections) player_->netConnections = this;
}

PlayerNetStreams::~PlayerNetStreams() {
    {
        std::lock_guard<std::mutex> hold(gBufferedLock);
        // Left in place, the entry would answer for a later player that happened to be allocated
        // at the same address.
        gBufferedKB.erase(player_);
    }
    player_->RemoveFrameListener(this);
    {
        // Unregistered before anything is torn down, so that the timer cannot ask a registry that
        // is half gone.
        CriticalSectionLock hold(player_->timerMutex);
        if (player_->netConnections == this) player_->netConnections = nullptr;
    }
    player_->videoStreamsPlaying.store(0);
    // The streams' downloads and the connections' sockets are the player's: they end here, and
    // so do the feeders, which read the player's clock (the streams themselves may outlive it,
    // until their script objects are collected).
    for (NetStream* s : streams_) {
        if (!s) continue;
        s->CloseProgressiveReader();
        s->StopFeeder();
    }
    CloseConnections();
}

void PlayerNetStreams::CloseConnections() {
    EachConnection([](NetConnection* c) { c->Close(); });
    NoteActiveConnections();
}

// The player holds the strong reference made here; holders of weak ones see them expire once the
// player and any passing users let go.
std::shared_ptr<PlayerNetStreams> PlayerNetStreams::Of(CorePlayer* player) {
    if (!player || player->IsShutDown()) return nullptr;
    if (!player->netStreams) player->netStreams = std::make_shared<PlayerNetStreams>(player);
    return player->netStreams;
}

std::shared_ptr<NetConnection> PlayerNetStreams::NewConnection(const std::shared_ptr<PlayerNetStreams>& streams,
                                                              NetConnection::Client* client) {
    auto made = std::make_shared<NetConnection>(streams ? streams->Transports() : nullptr, client);
    if (streams) made->SetClock([player = streams->player_] { return uint32_t(player->GetTime()); });
    return made;
}

void PlayerNetStreams::AddConnection(NetConnection* connection) {
    // Adding a connection twice keeps one entry, so it is serviced once per tick.
    if (std::find(connections_.begin(), connections_.end(), connection) == connections_.end())
        connections_.push_back(connection);
    NoteActiveConnections();
    // A player with connections follows the machine's addresses from now on.
    if (player_) player_->GetAddressWatcher();
}

// Both lists are compacted whichever one was walked, since a visit to a connection may also have
// removed a stream, and the other way round.
void PlayerNetStreams::SweepOutRemoved() {
    servicing_ = false;
    connections_.erase(std::remove(connections_.begin(), connections_.end(), nullptr), connections_.end());
    streams_.erase(std::remove(streams_.begin(), streams_.end(), nullptr), streams_.end());
}

template <class Item>
void PlayerNetStreams::Sweep(std::vector<Item*>& list, const std::function<void(Item*)>& visit) {
    // Only the outermost walk sweeps; a nested one would shift the items under the indexes of the
    // walk around it.
    const bool outer = !servicing_;
    servicing_ = true;
    // The count is taken before the first visit, so additions wait. With items A, B and C, if A's
    // visit removes B and adds D, then B's slot is null and skipped, C is visited, D is not, and
    // the sweep leaves A, C, D.
    const size_t count = list.size();
    for (size_t i = 0; i < count && i < list.size(); ++i)
        if (Item* item = list[i]) visit(item);
    if (!outer) return;
    SweepOutRemoved();
}

void PlayerNetStreams::EachConnection(const std::function<void(NetConnection*)>& visit) { Sweep(connections_, visit); }

void PlayerNetStreams::RemoveConnection(NetConnection* connection) {
    // During a walk the slot is only cleared, which keeps the later items at their indexes;
    // outside one it is erased at once.
    std::replace(connections_.begin(), connections_.end(), connection, static_cast<NetConnection*>(nullptr));
    if (!servicing_) connections_.erase(std::remove(connections_.begin(), connections_.end(), nullptr), connections_.end());
    NoteActiveConnections();
}

void PlayerNetStreams::NoteActiveConnections() {
    bool active = false;
    // This may run in the middle of a walk, so null slots have to be expected.
    for (NetConnection* c : connections_) active = active || (c && c->IsConnected() && !c->IsProgressive());
    anyActive_.store(active);
}

void PlayerNetStreams::AddStream(NetStream* stream) {
    if (std::find(streams_.begin(), streams_.end(), stream) == streams_.end()) streams_.push_back(stream);
}

void PlayerNetStreams::EachStream(const std::function<void(NetStream*)>& visit) { Sweep(streams_, visit); }

void PlayerNetStreams::RemoveStream(NetStream* stream) {
    std::replace(streams_.begin(), streams_.end(), stream, static_cast<NetStream*>(nullptr));
    if (!servicing_) streams_.erase(std::remove(streams_.begin(), streams_.end(), nullptr), streams_.end());
}

uint64_t PlayerNetStreams::BufferedBytes() const {
    uint64_t bytes = 0;
    // Slots can be null here when the question comes during a walk. The loop over the kinds needs
    // their values to be consecutive from kAudioKind to kOtherKind.
    for (NetStream* s : streams_) {
        if (!s) continue;
        // A stream plays from one queue at a time; the other one holds nothing then.
        for (int kind = RtmpMessage::kAudioKind; kind <= RtmpMessage::kOtherKind; ++kind)
            bytes += s->playbackQueue.QueuedBytes(kind) + s->zeroBufferQueue.QueuedBytes(kind);
    }
    return bytes;
}

void PlayerNetStreams::OnService(CorePlayer*) { Service(); }

void PlayerNetStreams::Service() {
    // A script run by this tick can lead back here; the nested call returns at once, so no item is
    // serviced inside another's service step.
    if (servicing_) return;
    servicing_ = true;
    // Scripts that run here may make or close connections and streams: the lists are walked by
    // index, and what goes is cleared and swept afterwards.
    if (!connections_.empty()) {
        corvex::TelemetrySpan span(player_->telemetry, ".network");
        // The size is read again on each turn, so unlike in Sweep, a connection made during the
        // tick is serviced in that same tick. The same holds for the streams below.
        for (size_t i = 0; i < connections_.size(); ++i)
            if (NetConnection* c = connections_[i]) player_->InPseudoFrame("[pailwire]", [c] { c->Service(); });
    }
    for (size_t i = 0; i < streams_.size(); ++i)
        if (NetStream* s = streams_[i]) s->Service();
    SweepOutRemoved();
    NoteActiveConnections();
    int32_t showing = 0;
    // The sweep has just taken the nulls out, so these pointers need no check; keep this loop
    // after it.
    for (NetStream* s : streams_) showing += s->ShowsVideoNow() ? 1 : 0;
    player_->videoStreamsPlaying.store(showing);
    // Rounded down to whole KB: 1023 bytes count as 0 and 2500 as 2. The sum is made before the
    // lock is taken, which is then held just for the store.
    const uint32_t kb = uint32_t(BufferedBytes() / 1024);
    std::lock_guard<std::mutex> hold(gBufferedLock);
    gBufferedKB[player_] = kb;
}

void PlayerNetStreams::ResyncVideoOutputs() {
    for (NetStream* s : streams_)
        if (s) s->ResyncVideoOutput();
}

void PlayerNetStreams::InvalidatePlaneRects() {
    for (NetStream* s : streams_)
        if (s) s->InvalidatePlaneRect();
}

double PlayerNetStreams::NextVideoDueTime() const {
    double due = CorePlayer::kNothingDue;
    // Paused streams are left out: with pictures due at 120 and 95, and a paused stream's at 80,
    // the answer is 95.
    for (NetStream* s : streams_)
        if (s && !s->paused) due = std::min(due, s->NextVideoDueTime());
    return due;
}

uint32_t PlayerNetStreams::LastBufferedKB(const CorePlayer* player) {
    std::lock_guard<std::mutex> hold(gBufferedLock);
    auto it = gBufferedKB.find(player);
    return it == gBufferedKB.end() ? 0 : it->second;
}

bool PlayerNetStreams::MayConnect(ScriptPlayer* movie, const std::string& url) {
    if (!player_ || !movie) return true;
    movie->AssignSecurityContext();
    // Any answer other than 1 counts as a refusal. The security context is assigned first because
    // the check reads it from the movie.
    return player_->CheckGetURLTarget(url, movie->securityContext.get(), UrlStreamSecurity::kDataLoad) == 1;
}
