#pragma once
// A remote debugger for the tests: listens on the debugger's port of a loopback address, takes
// one connection, records every whole message the player sends and sends what the test asks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

struct WireMessage {
    uint32_t type = 0;
    std::vector<uint8_t> payload;

    std::string Text() const { return std::string(payload.begin(), payload.end()); }
};

// A frame built field by field.
class WireFrame {
public:
    explicit WireFrame(uint32_t type) { U32(type); }
    WireFrame& U8(uint8_t v) {
        body_.push_back(v);
        return *this;
    }
    WireFrame& U16(uint16_t v) { return Little(v, 2); }
    WireFrame& U32(uint32_t v) { return Little(v, 4); }
    WireFrame& U64(uint64_t v) { return Little(v, 8); }
    // The text and its zero byte.
    WireFrame& Str(const std::string& s) {
        body_.insert(body_.end(), s.begin(), s.end());
        body_.push_back(0);
        return *this;
    }
    // The text alone, as a sender that forgets the zero byte writes it.
    WireFrame& Raw(const std::string& s) {
        body_.insert(body_.end(), s.begin(), s.end());
        return *this;
    }
    // Length field, type, payload.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        const uint32_t length = static_cast<uint32_t>(body_.size() - 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

private:
    WireFrame& Little(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) body_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> body_;
};

inline uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b.at(at + i)) << (8 * i);
    return v;
}

// The player reaches a debugger on its one port, 7935, at the host the settings name. Each
// debugger of the tests listens there on a loopback address of its own (all of 127/8 is
// loopback), so cases running side by side, in any number of processes, never meet; the
// one that stands for "localhost" shares 127.0.0.1 and waits its turn for it.
class FakeRemoteDebugger {
public:
    static constexpr uint16_t kDebuggerPort = 7935;
    enum Where { kOwnAddress, kLocalhost };

    explicit FakeRemoteDebugger(Where where = kOwnAddress) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::random_device random;
        for (int attempt = 0; listener_ < 0 && std::chrono::steady_clock::now() < giveUp; ++attempt) {
            const uint32_t address = where == kLocalhost
                                         ? INADDR_LOOPBACK
                                         : 0x7F000000u | (1 + random() % 254) << 16 | (1 + random() % 254) << 8 |
                                               (1 + random() % 254);
            if (!Listen(address) && where == kLocalhost)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
    }
    ~FakeRemoteDebugger() {
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        CloseClient();
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    // False when no address could be had (the case cannot run).
    bool Listening() const { return listener_ >= 0; }
    // The address the debugger listens on at kDebuggerPort, as the settings name it.
    const std::string& Host() const { return host_; }
    // A loopback address where nothing listens on the debugger's port.
    static std::string NobodyListening() {
        FakeRemoteDebugger gone;
        return gone.Host();
    }

    void Send(const std::vector<uint8_t>& bytes) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::seconds(20), [this] { return client_ >= 0 || closed_; });
        if (client_ < 0) return;
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    void Send(const WireFrame& frame) { Send(frame.Bytes()); }

    // Ends the connection as a debugger that quits does.
    void CloseClient() {
        std::lock_guard<std::mutex> hold(lock_);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }

    // Waits until done(messages) holds; false after the time limit.
    bool WaitFor(const std::function<bool(const std::vector<WireMessage>&)>& done, int seconds = 20) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(seconds), [&] { return done(messages_); });
    }
    // Waits until a message of the type has arrived; the first such one.
    bool WaitForType(uint32_t type, WireMessage* out = nullptr, int seconds = 20) {
        bool found = WaitFor(
            [&](const std::vector<WireMessage>& all) {
                for (const WireMessage& m : all)
                    if (m.type == type) return true;
                return false;
            },
            seconds);
        if (found && out) {
            std::lock_guard<std::mutex> hold(lock_);
            for (const WireMessage& m : messages_)
                if (m.type == type) {
                    *out = m;
                    break;
                }
        }
        return found;
    }
    std::vector<WireMessage> Messages() {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }
    std::vector<uint32_t> Types() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<uint32_t> types;
        for (const WireMessage& m : messages_) types.push_back(m.type);
        return types;
    }
    void Forget() {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.clear();
    }
    int Accepted() {
        std::lock_guard<std::mutex> hold(lock_);
        return accepted_;
    }
    bool ClientClosed() {
        std::lock_guard<std::mutex> hold(lock_);
        return closed_;
    }

private:
    void Serve() {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (fd >= 0) {
                client_ = fd;
                ++accepted_;
            } else {
                closed_ = true;
            }
        }
        changed_.notify_all();
        if (fd < 0) return;
        std::vector<uint8_t> pending;
        uint8_t chunk[4096];
        for (;;) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            pending.insert(pending.end(), chunk, chunk + n);
            std::lock_guard<std::mutex> hold(lock_);
            while (pending.size() >= 8) {
                const uint32_t length = U32At(pending, 0);
                if (pending.size() < 8 + static_cast<size_t>(length)) break;
                WireMessage m;
                m.type = U32At(pending, 4);
                m.payload.assign(pending.begin() + 8, pending.begin() + 8 + length);
                messages_.push_back(std::move(m));
                pending.erase(pending.begin(), pending.begin() + 8 + length);
            }
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        ::close(fd);
        client_ = -1;
        changed_.notify_all();
    }

    bool Listen(uint32_t address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(kDebuggerPort);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            return false;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        host_ = text;
        listener_ = fd;
        return true;
    }

    int listener_ = -1;
    std::string host_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    int client_ = -1;
    int accepted_ = 0;
    bool closed_ = false;
    std::vector<WireMessage> messages_;
};
