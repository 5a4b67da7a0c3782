#pragma once
// A small streaming server of the test's own on a loopback port, for the cases no real server
// can stage: it accepts one client, does the handshake, reads the client's chunk stream and
// runs the case's script once the connect command arrived; every command that follows goes to
// the case's command handler (on the server's thread), which answers as the case needs. "echo"
// is always answered with its first argument.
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
#include "kestrel/platform/generic/tests/TlsTestServer.h"

namespace rtmptest {

class FakeServer final : private RtmpChunkReader::Sink {
public:
    // Runs once the client's connect command has arrived.
    using Script = std::function<void(FakeServer&)>;
    // Each command after the connect, with the stream id it came on.
    using CommandHandler = std::function<void(FakeServer&, const RtmpCommand&, uint32_t streamId)>;

    explicit FakeServer(Script script, CommandHandler onCommand = {})
        : script_(std::move(script)), onCommand_(std::move(onCommand)) {
        listener_ = tlstest::ListenOnLoopback(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeServer() {
        stop_ = true;
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        if (client_ >= 0) ::close(client_);
        if (listener_ >= 0) ::close(listener_);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    std::string Url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/app"; }

    void Raw(const std::vector<uint8_t>& bytes) {
        if (client_ >= 0) ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void Message(const RtmpMessage& m, uint32_t csid = 3) {
        std::vector<uint8_t> bytes;
        writer_.WriteMessage(csid, m, bytes);
        Raw(bytes);
    }
    void Command(const std::string& name, double id, const std::vector<AMFValue>& values, uint32_t stream = 0) {
        auto m = MakeRtmpCommand(name, id, values, false);
        m->SetStreamId(stream);
        Message(*m);
    }
    void Accept() {
        Command("_result", 1,
                {AMFValue::Object({{"fmsVer", AMFValue::String("TEST/1,0")}}),
                 AMFValue::Object({{"level", AMFValue::String("status")},
                                   {"code", AMFValue::String("NetConnection.Connect.Success")},
                                   {"description", AMFValue::String("Connection succeeded.")}})});
    }
    void Hangup() {
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }
    // What the client sent after its connect, once it has.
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
    // The commands the client sent so far, read.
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

private:
    void OnMessage(std::unique_ptr<RtmpMessage> m) override {
        RtmpCommand c;
        std::string why;
        const bool isCommand =
            (m->Type() == kRtmpCommand || m->Type() == kRtmpCommandAmf3) && ParseRtmpCommand(*m, &c, &why);
        const bool isConnect = isCommand && c.name == "connect";
        const uint32_t stream = m->StreamId();
        if (isCommand && c.name == "echo")
            Command("_result", c.transactionId, {AMFValue::Null(), c.Argument(0) ? *c.Argument(0) : AMFValue()}, stream);
        {
            std::lock_guard<std::mutex> hold(lock_);
            received_.push_back(std::move(m));
        }
        if (isConnect && script_) script_(*this);
        else if (isCommand && onCommand_) onCommand_(*this, c, stream);
    }
    bool ReadExactly(uint8_t* p, size_t n) {
        while (n) {
            const ssize_t got = ::recv(client_, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    void Serve() {
        client_ = ::accept(listener_, nullptr, nullptr);
        if (client_ < 0 || stop_) return;
        std::vector<uint8_t> c0c1(1537), c2(1536);
        if (!ReadExactly(c0c1.data(), c0c1.size())) return;
        std::vector<uint8_t> reply(1 + 2 * 1536, 7);
        reply[0] = 3;
        std::copy(c0c1.begin() + 1, c0c1.end(), reply.begin() + 1 + 1536);
        Raw(reply);
        if (!ReadExactly(c2.data(), c2.size())) return;
        RtmpChunkReader reader(this);
        uint8_t buffer[4096];
        for (ssize_t n; !stop_ && (n = ::recv(client_, buffer, sizeof buffer, 0)) > 0;)
            if (!reader.Feed(buffer, size_t(n))) return;
    }

    Script script_;
    CommandHandler onCommand_;
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    RtmpChunkWriter writer_;
    std::mutex lock_;
    std::vector<std::unique_ptr<RtmpMessage>> received_;
};

}  // namespace rtmptest
