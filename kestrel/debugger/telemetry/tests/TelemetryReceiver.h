// A telemetry receiver for tests: a listening socket on 127.0.0.1 with a
// port of the system's choosing, served without waiting from the test's loop.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace tlmtest {

// Serves one connection at a time. The test calls Poll from its loop: one call accepts, later
// calls collect bytes in received.
class Receiver {
public:
    Receiver() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at 0, so the system picks one. After a failure Port stays 0.
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 1) != 0) return;
        socklen_t n = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~Receiver() {
        if (peerFd_ >= 0) ::close(peerFd_);
        if (listenFd_ >= 0) ::close(listenFd_);
    }
    int Port() const { return port_; }
    // Accepts and reads without waiting.
    void Poll() {
        if (peerFd_ < 0) {
            pollfd p{listenFd_, POLLIN, 0};
            // Accepting only after poll reports a connection keeps this from blocking.
            if (::poll(&p, 1, 0) == 1) peerFd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Bytes are read from the next call on, even if some are already waiting.
            return;
        }
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = ::recv(peerFd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) received.insert(received.end(), buffer, buffer + n);
    }
    // Without MSG_NOSIGNAL a closed peer would end the test program with SIGPIPE instead of
    // failing the assertion.
    void SendBytes(const std::vector<uint8_t>& b) { ASSERT_EQ(ssize_t(b.size()), ::send(peerFd_, b.data(), b.size(), MSG_NOSIGNAL)); }
    void Hangup() {
        ::close(peerFd_);
        // Lets Poll accept a new connection and keeps the destructor from closing twice.
        peerFd_ = -1;
    }
    bool Accepted() const { return peerFd_ >= 0; }
    // An accepted connection stays open.
    void CloseListener() {
        ::close(listenFd_);
        listenFd_ = -1;
    }

    std::vector<uint8_t> received;

private:
    int listenFd_ = -1;
    int peerFd_ = -1;
    int port_ = 0;
};

}  // namespace tlmtest
