#pragma once
// The streaming connection's byte stream over the socket layer: a threaded TCP socket, or a TLS
// one for the secure schemes. The socket itself belongs to the player's registry of network
// objects, which deletes it once it is closed and idle (a server that hung up, a player's
// reset), whether or not the transport has closed; the transport only reaches it through the
// link they share, which the socket empties as it goes, and cuts the link on Close so that no
// event reaches the connection after it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kestrel/net/rtmp/RtmpTransport.h"

class CorePlayer;
class ThreadedSocket;

class RtmpSocketTransport final : public RtmpTransport {
public:
    // What the socket's events go through, and the way to the socket; shared with the socket,
    // which may outlive this, or go first.
    struct Link {
        std::recursive_mutex lock;
        Listener* listener = nullptr;
        // The socket until the transport lets it go or it is deleted; used only under
        // socketLock, apart from `lock`, so that a send never waits for an event under way.
        std::mutex socketLock;
        ThreadedSocket* socket = nullptr;
    };

    // proxyHost: the HTTP proxy whose CONNECT tunnel the socket reaches its server through
    // (empty: directly).
    // trustFile: certificates (PEM) a secure transport trusts beside the system's roots.
    RtmpSocketTransport(CorePlayer* player, bool secure, std::string proxyHost = {}, uint16_t proxyPort = 0,
                        std::string trustFile = {});
    ~RtmpSocketTransport() override;

    bool Connect(const std::string& host, uint16_t port, Listener* listener) override;
    bool Send(const uint8_t* bytes, size_t length) override;
    size_t QueuedOutput() override;
    void Close() override;
    std::string LocalAddress() override;

private:
    CorePlayer* player_;
    bool secure_;
    std::string proxyHost_;
    uint16_t proxyPort_;
    std::string trustFile_;
    std::shared_ptr<Link> link_;
    std::mutex lock_;  // one operation of the transport's at a time
};

class RtmpSocketTransportFactory final : public RtmpTransportFactory {
public:
    explicit RtmpSocketTransportFactory(CorePlayer* player) : player_(player) {}
    // Certificates (PEM) the secure transports made from now on trust beside the system's roots.
    void TrustCertificates(std::string pemFile) { trustFile_ = std::move(pemFile); }
    std::unique_ptr<RtmpTransport> CreateTransport(bool secure) override;
    std::unique_ptr<RtmpTransport> CreateTunnelledTransport(bool secure, const std::string& proxyHost,
                                                            uint16_t proxyPort) override;

private:
    CorePlayer* player_;
    std::string trustFile_;
};
