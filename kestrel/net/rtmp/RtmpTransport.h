#pragma once
// The byte stream a connection runs over, as the connection sees it: a TCP or TLS socket of the
// platform's socket layer, or the HTTP tunnel built on one. The platform implements it above
// this layer and hands the connection a factory. Listener calls come on the transport's own
// threads, never from inside a call the connection makes on the transport.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RtmpTransport {
public:
    class Listener {
    public:
        // The connection stands (or could not be made: failed, with why).
        virtual void OnTransportConnected(bool failed, const std::string& why) = 0;
        virtual void OnTransportData(const uint8_t* bytes, size_t length) = 0;
        // The peer ended the stream (why is empty for an orderly end) or it broke.
        virtual void OnTransportClosed(const std::string& why) = 0;
        // Queued output went out; the connection may queue more.
        virtual void OnTransportDrained() = 0;

    protected:
        ~Listener() = default;
    };

    virtual ~RtmpTransport() = default;
    // Starts connecting; false when it cannot start. The listener must outlive the transport.
    virtual bool Connect(const std::string& host, uint16_t port, Listener* listener) = 0;
    // Queues bytes; false once closed.
    virtual bool Send(const uint8_t* bytes, size_t length) = 0;
    // Bytes queued that the peer has not taken yet.
    virtual size_t QueuedOutput() = 0;
    // Ends the stream; no listener call follows once it returns.
    virtual void Close() = 0;
    // The numeric address of this end once connected; empty when it is not known.
    virtual std::string LocalAddress() { return std::string(); }
};

class RtmpTransportFactory {
public:
    virtual ~RtmpTransportFactory() = default;
    // What a connection asks the local network for a proxy with: the server's host, the
    // connection's URI, the content's discovery zone, and the port and the milliseconds the
    // question goes to and waits for answers.
    struct ProxyQuery {
        std::string host;
        std::string uri;
        int32_t zone = -1;
        int32_t port = 67;
        int32_t waitMs = 100;
    };
    // Proxy auto-discovery, where the platform offers it: true with the proxy's host and port
    // (-1 when the answer named none) when a responder answered.
    std::function<bool(const ProxyQuery& query, std::string* proxyHost, int32_t* proxyPort)> discoverProxy;
    // A plain TCP transport, or one that speaks TLS when secure.
    virtual std::unique_ptr<RtmpTransport> CreateTransport(bool secure) = 0;
    // The same reaching its server through the HTTP proxy at proxyHost:proxyPort in a CONNECT
    // tunnel, with TLS (when secure) spoken inside the tunnel; null where the platform cannot.
    virtual std::unique_ptr<RtmpTransport> CreateTunnelledTransport(bool secure, const std::string& proxyHost,
                                                                    uint16_t proxyPort)
    {
        (void)secure;
        (void)proxyHost;
        (void)proxyPort;
        return nullptr;
    }
};
