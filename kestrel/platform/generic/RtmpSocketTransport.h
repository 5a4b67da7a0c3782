#pragma once
// The streaming connection's byte stream over the socket layer: a threaded TCP socket, or a TLS
// one for the secure schemes. The socket itself belongs to the player's registry of network
// objects, which deletes it once it is closed and idle; the transport only links to it, and
// cuts the link on Close so that no event reaches the connection after it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestrel/net/rtmp/RtmpTransport.h"

class CorePlayer;
class ThreadedSocket;

class RtmpSocketTransport final : public RtmpTransport {
public:
    // What the socket's events go through; shared with the socket, which may outlive this.
    struct Link {
        std::recursive_mutex lock;
        Listener* listener = nullptr;
    };

    RtmpSocketTransport(CorePlayer* player, bool secure);
    ~RtmpSocketTransport() override;

    bool Connect(const std::string& host, uint16_t port, Listener* listener) override;
    bool Send(const uint8_t* bytes, size_t length) override;
    size_t QueuedOutput() override;
    void Close() override;
    std::string LocalAddress() override;

private:
    CorePlayer* player_;
    bool secure_;
    std::shared_ptr<Link> link_;
    std::mutex lock_;
    ThreadedSocket* socket_ = nullptr;
};

class RtmpSocketTransportFactory final : public RtmpTransportFactory {
public:
    explicit RtmpSocketTransportFactory(CorePlayer* player) : player_(player) {}
    std::unique_ptr<RtmpTransport> CreateTransport(bool secure) override;

private:
    CorePlayer* player_;
};
