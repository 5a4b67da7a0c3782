// An HTTP/1.0 server on a loopback port of its own, for the tests of loads over the network.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kestrel_test {

// An HTTP/1.0 server on a loopback port of its own: path to response text.
class LoopbackServer {
public:
    // `answers` maps a request path to the complete response text, status line and headers
    // included. If a socket step fails the constructor returns early: `port_` stays 0 and no
    // thread starts, so a case can tell from `port()`.
    explicit LoopbackServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is left at zero, so the kernel picks a free one at bind; `getsockname` then
        // reads the choice back into `address`.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Started last, because `Serve` reads `fd_` from the new thread.
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        // The flag goes up before the join, or `Serve` would never return; the socket closes only
        // after it, so the thread never polls a closed descriptor.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout bounds how long the destructor waits for an idle thread to see
            // `stop_`.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[1024];
            // A request may arrive in pieces, so reading goes on to the blank line that ends the
            // headers.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, size_t(n));
            }
            // For "GET /a.swf HTTP/1.0" the first space is at 3, so `start` is 4 and the next
            // space at 10 leaves the six characters "/a.swf". With no space at all, npos + 1 wraps
            // to 0 and the whole request is the path.
            const size_t start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            auto it = answers_.find(path);
            const std::string answer =
                it != answers_.end() ? it->second : "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
            // `write` may accept only part of a large answer, so the loop resumes at `at`.
            for (size_t at = 0; at < answer.size();) {
                const ssize_t n = ::write(client, answer.data() + at, answer.size() - at);
                if (n <= 0) break;
                at += size_t(n);
            }
            ::close(client);
        }
    }

    std::map<std::string, std::string> answers_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A 200 answer with the body.
inline std::string Ok(const std::vector<uint8_t>& body) {
    // The length counts bytes, and the iterator pair copies zero bytes too, so a binary movie
    // survives as a string.
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body.begin(), body.end());
}

}  // namespace kestrel_test
