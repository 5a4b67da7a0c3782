#pragma once
// A connection's byte stream through an HTTP proxy. The inner transport reaches the proxy in
// place of the server; with `tunnel` the proxy is asked, with a CONNECT request, for a raw
// stream to the server, which stands once it answers 2xx (bytes sent before that wait). Without
// it the stream is the proxy's own, for HTTP that names the server in its requests.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/RtmpTransport.h"

class ProxyTransport final : public RtmpTransport, private RtmpTransport::Listener {
public:
    // Named once: the class is both a transport and its inner transport's listener.
    using Listener = RtmpTransport::Listener;

    ProxyTransport(std::unique_ptr<RtmpTransport> inner, std::string proxyHost, uint16_t proxyPort, bool tunnel);
    ~ProxyTransport() override;

    bool Connect(const std::string& host, uint16_t port, Listener* listener) override;
    bool Send(const uint8_t* bytes, size_t length) override;
    size_t QueuedOutput() override;
    void Close() override;
    std::string LocalAddress() override { return inner_->LocalAddress(); }

private:
    void OnTransportConnected(bool failed, const std::string& why) override;
    void OnTransportData(const uint8_t* bytes, size_t length) override;
    void OnTransportClosed(const std::string& why) override;
    void OnTransportDrained() override;
    void Fail(const std::string& why);

    std::unique_ptr<RtmpTransport> inner_;
    std::string proxyHost_;
    uint16_t proxyPort_;
    bool tunnel_;
    std::string request_;  // the CONNECT request

    std::mutex lock_;
    Listener* listener_ = nullptr;
    bool open_ = false;      // the stream to the server stands
    bool closed_ = false;
    std::string answer_;     // the proxy's answer so far
    std::vector<uint8_t> waiting_;  // sent before the stream stood
};
