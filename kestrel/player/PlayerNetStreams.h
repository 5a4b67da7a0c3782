#pragma once
// The connections and streams that a player's scripts (of either language) made: serviced in
// each network-idle step of the player's frame service (what arrived is delivered, media whose
// time came goes on, data messages reach the clients, the notices are raised), connected over
// the platform's sockets, and closed, with their downloads ended, when the player shuts down.
// The script objects own their connections and streams and hold this through a weak
// reference, since either the player or the script machine may go first.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/platform/generic/RtmpSocketTransport.h"
#include "kestrel/player/CorePlayer.h"

class FileSystemBase;
class NetStream;
class ScriptPlayer;

// It is also the player's registry of connections for the frame timer: a background player with
// a connection to a server sleeps less, so that the server's messages are not left waiting.
class PlayerNetStreams final : public CorePlayer::FrameListener, public PlayerNetConnections {
public:
    explicit PlayerNetStreams(CorePlayer* player);
    ~PlayerNetStreams() override;
    PlayerNetStreams(const PlayerNetStreams&) = delete;
    PlayerNetStreams& operator=(const PlayerNetStreams&) = delete;

    // The player's, made on first use; null without a player or once it shuts down.
    static std::shared_ptr<PlayerNetStreams> Of(CorePlayer* player);

    // A connection for a script object's client: over the player's sockets and on its clock
    // when `streams` is given, else one that reaches no server.
    static std::shared_ptr<NetConnection> NewConnection(const std::shared_ptr<PlayerNetStreams>& streams,
                                                        NetConnection::Client* client);

    CorePlayer* Player() const { return player_; }
    RtmpTransportFactory* Transports() { return &transports_; }
    // Local files are opened and downloads cached through it; none: they stay in memory and
    // local files do not play.
    FileSystemBase* files = nullptr;

    // Whether the movie's sandbox lets it reach a streaming server's URL, judged as a data load
    // of the movie (a local movie without network access may not).
    bool MayConnect(ScriptPlayer* movie, const std::string& url);

    void AddConnection(NetConnection* connection);
    // Visits the connections in the order they came; scripts that run meanwhile may make or
    // close connections (those made are not visited).
    void EachConnection(const std::function<void(NetConnection*)>& visit);
    void RemoveConnection(NetConnection* connection);
    // Every connection closes (its sockets go): the movies that opened them are gone.
    void CloseConnections();
    void AddStream(NetStream* stream);
    // Visits the streams in the order they came; what closes meanwhile is skipped, what is made
    // meanwhile is not visited.
    void EachStream(const std::function<void(NetStream*)>& visit);
    void RemoveStream(NetStream* stream);
    // The message bytes the streams hold in their buffers: sound, video and data.
    uint64_t BufferedBytes() const;
    // Any thread: the KB a player's streams held at the end of its last network tick (0 for a
    // player without streams).
    static uint32_t LastBufferedKB(const CorePlayer* player);

    // The player's clock time at which a playing stream's next picture is due (the earliest);
    // CorePlayer::kNothingDue when none is.
    double NextVideoDueTime() const;
    // The player's broadcasts to its streams: after a display change (the view's surface
    // changed, as with full screen) and when the screen geometry changes (the view was resized).
    void ResyncVideoOutputs();
    void InvalidatePlaneRects();
    // One network tick: every connection delivers what arrived, then every stream runs its
    // service step.
    void OnService(CorePlayer* player) override;
    void Service();

    // PlayerNetConnections. A connection wakes the player when something arrives, so none has a
    // timer of its own; active: connected to a server (progressive play has none). The CoreLoop
    // thread asks, so the answer is the one the main thread last saw.
    double NextTimerDue() override { return CorePlayer::kNothingDue; }
    bool AnyActive() override { return anyActive_.load(); }

private:
    CorePlayer* player_;
    RtmpSocketTransportFactory transports_;
    std::vector<NetConnection*> connections_;
    std::vector<NetStream*> streams_;
    bool servicing_ = false;
    std::atomic<bool> anyActive_{false};
    void NoteActiveConnections();
    // Visits the list's items by index; what the visits removed is swept out at the end.
    template <class Item>
    void Sweep(std::vector<Item*>& list, const std::function<void(Item*)>& visit);
    void SweepOutRemoved();
};
