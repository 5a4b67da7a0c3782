#pragma once
// The network side of one connection attempt: it runs the opening exchange over the transport,
// reads the chunk stream, answers the protocol's control traffic at once on the transport's
// thread (acknowledgements, window sizes, pings), and hands everything else to the connection's
// thread as events. It also pumps the chunk scheduler's output into the transport while the
// transport takes it. A peer that breaks the protocol (the reader's faults, an unknown message
// type, a media time stamp that goes back on its stream with no reset between, a connection
// that ends inside a message) ends the attempt with a fault event and a closed transport.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/ChunkScheduler.h"
#include "kestrel/net/rtmp/RtmpChunkReader.h"
#include "kestrel/net/rtmp/RtmpChunkWriter.h"
#include "kestrel/net/rtmp/RtmpHandshake.h"
#include "kestrel/net/rtmp/RtmpTransport.h"

class NetConnectionIO final : private RtmpTransport::Listener, private RtmpChunkReader::Sink {
public:
    struct Event {
        // kStatus, kSendPeerInfo and kPeerSubscriber come only from the RTMFP transport's I/O
        // object: a status with its code in `why`, the request to tell the server the local
        // addresses, and a far subscriber that waits for an answer.
        enum Kind { kOpen, kMessage, kFault, kClosed, kStatus, kSendPeerInfo, kPeerSubscriber } kind;
        std::unique_ptr<RtmpMessage> message;
        std::string why;
        std::string level;
    };

    // The chunk size announced to the peer for our output.
    static constexpr uint32_t kOutgoingChunkSize = 4096;
    // The window after which the peer is asked to acknowledge, as announced in answer to its
    // peer bandwidth.
    static constexpr uint32_t kDefaultWindow = 2500000;
    // Messages the connection's thread has not taken yet may hold this much before the peer is
    // judged to flood it.
    static constexpr size_t kMaxQueuedBytes = size_t(256) << 20;

    // wake is called (on the transport's threads) when events are waiting.
    NetConnectionIO(std::unique_ptr<RtmpTransport> transport, ChunkScheduler& scheduler, std::function<void()> wake);
    ~NetConnectionIO();

    bool Start(const std::string& host, uint16_t port, uint32_t epochMs);
    // Ends the attempt; no event is added after it returns.
    void Close();
    // Ends an attempt that has not ended yet as failed: its fault event, then the transport goes.
    void Fail(const std::string& why);
    // The numeric address of this end of the transport; empty while not known.
    std::string LocalAddress();
    // Moves what the chunk scheduler holds into the transport while it takes more.
    void Pump();
    void SendControl(std::unique_ptr<RtmpMessage> message);
    std::deque<Event> TakeEvents();
    // The server will start a stream's media again (a play, seek or pause was sent).
    void ResetStreamTimes(uint32_t streamId);
    bool IsOpen();
    uint64_t BytesIn();
    uint64_t BytesOut();

private:
    enum class State { kConnecting, kHandshake, kOpen, kClosed };

    void OnTransportConnected(bool failed, const std::string& why) override;
    void OnTransportData(const uint8_t* bytes, size_t length) override;
    void OnTransportClosed(const std::string& why) override;
    void OnTransportDrained() override;
    void OnMessage(std::unique_ptr<RtmpMessage> message) override;

    // With lock_ held.
    void Post(Event event);
    void FaultLocked(const std::string& why);
    bool Control(const RtmpMessage& message);
    bool CheckTime(const RtmpMessage& message);
    void SendNow(const std::vector<uint8_t>& bytes);

    std::unique_ptr<RtmpTransport> transport_;
    ChunkScheduler& scheduler_;
    std::function<void()> wake_;

    std::recursive_mutex lock_;
    State state_ = State::kConnecting;
    RtmpHandshake handshake_;
    RtmpChunkReader reader_{this};
    std::deque<Event> events_;
    size_t queuedBytes_ = 0;
    uint32_t windowIn_ = 0;
    uint64_t lastAck_ = 0;
    uint32_t windowOut_ = 0;
    uint64_t bytesOut_ = 0;
    // The last media time of each stream and kind, by stream id * 2 + video.
    std::map<uint64_t, uint32_t> lastTimes_;

    std::mutex writeLock_;
    RtmpChunkWriter writer_;
    std::vector<uint8_t> out_;
};
