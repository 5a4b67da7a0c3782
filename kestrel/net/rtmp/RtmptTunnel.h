#pragma once
// The connection's byte stream carried over HTTP, for networks that let nothing else out: an
// "open" request gets a session id, then each "send" request carries what the connection wrote
// and each "idle" request polls, and every answer brings back the server's bytes after a first
// byte that hints how busy the server is; "close" ends the session. One request is in flight
// at a time on one kept-alive HTTP connection (plain or TLS, as the inner transport is). While
// nothing flows, polls back off from 10 ms to half a second. A server that lets a request go
// unanswered (no byte of its answer for kReplyTimeoutMs) ends the tunnel.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/TSafeThread.h"
#include "kestrel/net/rtmp/RtmpTransport.h"

class RtmptTunnel final : public RtmpTransport, private RtmpTransport::Listener {
public:
    static constexpr int32_t kMinPollMs = 10;
    static constexpr int32_t kMaxPollMs = 500;
    // How long Close waits for its close request to leave.
    static constexpr int32_t kCloseGraceMs = 250;
    // A larger answer is not a tunnel's.
    static constexpr size_t kMaxResponseBytes = size_t(64) << 20;
    // How long a request in flight waits for the next byte of its answer.
    static constexpr int32_t kReplyTimeoutMs = 10000;

    // How requests name the server: an IPv6 literal in brackets, and the port only when it is
    // not the scheme's own (443 with TLS, else 80), as a server or proxy expects to read it.
    static std::string HostHeader(const std::string& host, uint16_t port, bool secure);

    // hostHeader names the server in each request (see HostHeader); through an HTTP proxy each
    // request names it in its target too (an absolute URL), as proxies want.
    RtmptTunnel(std::unique_ptr<RtmpTransport> inner, std::string hostHeader, bool throughProxy = false);
    ~RtmptTunnel() override;

    bool Connect(const std::string& host, uint16_t port, RtmpTransport::Listener* listener) override;
    bool Send(const uint8_t* bytes, size_t length) override;
    size_t QueuedOutput() override;
    void Close() override;
    // Another wait than kReplyTimeoutMs for an answer's next byte (before Connect).
    void SetReplyTimeout(int32_t ms) { replyTimeoutMs_ = ms; }

private:
    enum class State { kIdle, kOpening, kOpen, kClosed };

    void OnTransportConnected(bool failed, const std::string& why) override;
    void OnTransportData(const uint8_t* bytes, size_t length) override;
    void OnTransportClosed(const std::string& why) override;
    void OnTransportDrained() override {}

    // With lock_ held: sends the next request when none is in flight and one is due.
    void KickLocked(bool pollDue);
    void Request(const std::string& command, const uint8_t* body, size_t length);
    // Cuts the next whole answer out of what arrived (true), or tells why it cannot be read
    // (true, with fault); false while it is incomplete.
    bool TakeResponseLocked(int* status, std::string* body, std::string* fault);
    // A whole answer has arrived (with lock_ held); false when it ends the tunnel.
    bool HandleResponse(int status, std::string body);
    void Fail(const std::string& why);
    static void PollEntry(void* self);
    void PollLoop();

    std::unique_ptr<RtmpTransport> inner_;
    std::string hostHeader_;
    bool throughProxy_;
    RtmpTransport::Listener* listener_ = nullptr;

    // Held around every listener call, so that Close can wait for one under way.
    std::recursive_mutex callbackLock_;
    std::mutex lock_;
    std::condition_variable pollSignal_;
    State state_ = State::kIdle;
    std::string session_;
    uint32_t sequence_ = 0;
    bool inFlight_ = false;
    // When the request in flight left, or the last byte of its answer came.
    std::chrono::steady_clock::time_point lastReplyProgress_;
    int32_t replyTimeoutMs_ = kReplyTimeoutMs;
    std::string inFlightCommand_;
    size_t inFlightBytes_ = 0;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> response_;
    int32_t pollMs_ = kMinPollMs;
    bool pollNow_ = false;
    bool stop_ = false;
    TSafeThread pollThread_;
};
