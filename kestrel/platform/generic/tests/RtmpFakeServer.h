#pragma once
// A small streaming server of the test's own on a loopback port, for the cases no real server
// can stage: it accepts its clients, does the handshake, reads each client's chunk stream and
// runs the case's script once the connect command arrived; every command that follows goes to
// the case's command handler, and every shared-object message to its shared-object handler
// (on that client's own thread), which answer as the case needs: what a handler sends goes to
// the client whose message it handles (the first client outside handlers), SendTo names one.
// "echo" is always answered with its first argument.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/net/rtmp/RtmpChunkReader.h"
#include "kestrel/net/rtmp/RtmpChunkWriter.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/SharedObjectMessage.h"
#include "kestrel/platform/generic/tests/TlsTestServer.h"

namespace rtmptest {

class FakeServer final {
public:
    // Runs once the client's connect command has arrived.
    using Script = std::function<void(FakeServer&)>;
    // Each command after the connect, with the stream id it came on.
    using CommandHandler = std::function<void(FakeServer&, const RtmpCommand&, uint32_t streamId)>;
    // Each shared-object message, with the number of the client it came from (0 first).
    using SharedObjectHandler = std::function<void(FakeServer&, const SharedObjectMessage&, size_t client)>;

    explicit FakeServer(Script script, CommandHandler onCommand = {}, SharedObjectHandler onSharedObject = {})
        : script_(std::move(script)), onCommand_(std::move(onCommand)), onSharedObject_(std::move(onSharedObject)) {
        listener_ = tlstest::ListenOnLoopback(&port_);
        acceptor_ = std::thread([this] { AcceptClients(); });
    }
    ~FakeServer() {
        stop_ = true;
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        std::vector<std::unique_ptr<Peer>> peers;
        {
            std::lock_guard<std::mutex> hold(lock_);
            peers.swap(peers_);
        }
        for (auto& p : peers) ::shutdown(p->fd, SHUT_RDWR);
        for (auto& p : peers) {
            p->thread.join();
            ::close(p->fd);
        }
        if (listener_ >= 0) ::close(listener_);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/app"; }

    void Raw(const std::vector<uint8_t>& bytes) {
        if (Peer* p = Current()) SendRaw(*p, bytes);
    }
    void Message(const RtmpMessage& m, uint32_t csid = 3) {
        if (Peer* p = Current()) SendMessage(*p, m, csid);
    }
    // To the client of that number, when it is there.
    void SendTo(size_t client, const RtmpMessage& m, uint32_t csid = 3) {
        Peer* p = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (client < peers_.size()) p = peers_[client].get();
        }
        if (p) SendMessage(*p, m, csid);
    }
    void Command(const std::string& name, double id, const std::vector<AMFValue>& values, uint32_t stream = 0) {
        auto m = MakeRtmpCommand(name, id, values, false);
        m->SetStreamId(stream);
        Message(*m);
    }
    // The capabilities the server announces, when given (not negative).
    void Accept(double capabilities = -1) {
        AMFValue properties = AMFValue::Object({{"fmsVer", AMFValue::String("TEST/1,0")}});
        if (capabilities >= 0) properties.Set("capabilities", AMFValue::Number(capabilities));
        Command("_result", 1,
                {properties,
                 AMFValue::Object({{"level", AMFValue::String("status")},
                                   {"code", AMFValue::String("NetConnection.Connect.Success")},
                                   {"description", AMFValue::String("Connection succeeded.")}})});
    }
    void Hangup() {
        if (Peer* p = Current()) ::shutdown(p->fd, SHUT_RDWR);
    }
    size_t Clients() {
        std::lock_guard<std::mutex> hold(lock_);
        return peers_.size();
    }
    // What the clients sent after their connect, once they have.
    bool WaitFor(const std::function<bool(const RtmpMessage&)>& match) {
        auto until = std::chrono::steady_clock::now() + tlstest::kPatience;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (auto& m : received_)
                    if (match(*m)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Whether a client sent such a message so far (after its connect).
    bool Saw(const std::function<bool(const RtmpMessage&)>& match) {
        std::lock_guard<std::mutex> hold(lock_);
        return std::any_of(received_.begin(), received_.end(), [&](const auto& m) { return match(*m); });
    }
    // The commands the clients sent so far, read.
    std::vector<RtmpCommand> Commands() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<RtmpCommand> commands;
        for (auto& m : received_) {
            RtmpCommand c;
            std::string why;
            if ((m->Type() == kRtmpCommand || m->Type() == kRtmpCommandAmf3) && ParseRtmpCommand(*m, &c, &why)) {
                c.streamId = m->StreamId();
                commands.push_back(std::move(c));
            }
        }
        return commands;
    }
    // The bodies of the shared-object messages a client sent so far, in order.
    std::vector<std::vector<uint8_t>> SharedObjectBodies(size_t client) {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::vector<uint8_t>> bodies;
        for (size_t i = 0; i < received_.size(); ++i) {
            const RtmpMessage& m = *received_[i];
            if (from_[i] == client && (m.Type() == kRtmpSharedObject || m.Type() == kRtmpSharedObjectAmf3))
                bodies.emplace_back(m.Payload(), m.Payload() + m.DataSize());
        }
        return bodies;
    }

private:
    struct Peer final : RtmpChunkReader::Sink {
        FakeServer* server = nullptr;
        size_t index = 0;
        int fd = -1;
        std::thread thread;
        std::mutex writeLock;
        RtmpChunkWriter writer;
        void OnMessage(std::unique_ptr<RtmpMessage> m) override { server->OnMessage(*this, std::move(m)); }
    };
    static Peer*& Running() {
        static thread_local Peer* running = nullptr;
        return running;
    }
    Peer* Current() {
        if (Peer* p = Running(); p && p->server == this) return p;
        std::lock_guard<std::mutex> hold(lock_);
        return peers_.empty() ? nullptr : peers_.front().get();
    }
    static void SendRaw(Peer& p, const std::vector<uint8_t>& bytes) {
        ::send(p.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    static void SendMessage(Peer& p, const RtmpMessage& m, uint32_t csid) {
        std::lock_guard<std::mutex> hold(p.writeLock);
        std::vector<uint8_t> bytes;
        p.writer.WriteMessage(csid, m, bytes);
        SendRaw(p, bytes);
    }
    void OnMessage(Peer& peer, std::unique_ptr<RtmpMessage> m) {
        RtmpCommand c;
        std::string why;
        const bool isCommand =
            (m->Type() == kRtmpCommand || m->Type() == kRtmpCommandAmf3) && ParseRtmpCommand(*m, &c, &why);
        const bool isConnect = isCommand && c.name == "connect";
        const uint32_t stream = m->StreamId();
        if (isCommand && c.name == "echo")
            Command("_result", c.transactionId, {AMFValue::Null(), c.Argument(0) ? *c.Argument(0) : AMFValue()}, stream);
        SharedObjectMessage so;
        const bool isSharedObject = onSharedObject_ && so.Read(*m);
        {
            std::lock_guard<std::mutex> hold(lock_);
            received_.push_back(std::move(m));
            from_.push_back(peer.index);
        }
        if (isConnect && script_) script_(*this);
        else if (isCommand && onCommand_) onCommand_(*this, c, stream);
        else if (isSharedObject) onSharedObject_(*this, so, peer.index);
    }
    static bool ReadExactly(int fd, uint8_t* p, size_t n) {
        while (n) {
            const ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    void AcceptClients() {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            if (stop_) {
                ::close(fd);
                return;
            }
            std::lock_guard<std::mutex> hold(lock_);
            auto peer = std::make_unique<Peer>();
            peer->server = this;
            peer->index = peers_.size();
            peer->fd = fd;
            Peer* p = peer.get();
            peers_.push_back(std::move(peer));
            p->thread = std::thread([this, p] { Serve(*p); });
        }
    }
    void Serve(Peer& p) {
        Running() = &p;
        std::vector<uint8_t> c0c1(1537), c2(1536);
        if (!ReadExactly(p.fd, c0c1.data(), c0c1.size())) return;
        std::vector<uint8_t> reply(1 + 2 * 1536, 7);
        reply[0] = 3;
        std::copy(c0c1.begin() + 1, c0c1.end(), reply.begin() + 1 + 1536);
        SendRaw(p, reply);
        if (!ReadExactly(p.fd, c2.data(), c2.size())) return;
        RtmpChunkReader reader(&p);
        uint8_t buffer[4096];
        for (ssize_t n; !stop_ && (n = ::recv(p.fd, buffer, sizeof buffer, 0)) > 0;)
            if (!reader.Feed(buffer, size_t(n))) return;
    }

    Script script_;
    CommandHandler onCommand_;
    SharedObjectHandler onSharedObject_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Peer>> peers_;
    std::vector<std::unique_ptr<RtmpMessage>> received_;
    std::vector<size_t> from_;
};

}  // namespace rtmptest
