/*
 * The constructor opens the listening socket and starts a thread in Serve, which passes each
 * accepted connection to Handle to read, record and answer. The test's thread and the server's
 * share routes_ and requests_ under lock_, and the atomic stop_ ends the loop. Routes can be added
 * or changed while the server runs.
 */
#pragma once
// An HTTP/1.0 server for tests on a loopback port it chooses itself: it answers each request
// from a table of paths (404 for any other) and records every request it received, headers
// and body, so that a test can check what arrived byte for byte. One connection at a time,
// closed after each answer; it stops when destroyed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::testing {

class LoopbackHttpServer {
public:
    struct Answer {
        int status = 200;
        std::string contentType;  // none when empty
        std::string body;
    };
    // head holds the request line and header lines, each with its line end, but not the blank line
    // that closes them.
    struct Request {
        std::string method, path, head, body;
    };

    LoopbackHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
        // reads it back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // On failure port_ stays 0 and no thread starts; the destructor copes with both a missing
        // thread and a missing socket.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackHttpServer() {
        // The thread must be joined before the socket is closed, since Serve still polls it. An
        // idle server notices stop_ within about 20 ms, but a request being read can hold the join
        // for the length of its read timeout.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void Route(const std::string& path, Answer answer) {
        std::lock_guard<std::mutex> hold(lock_);
        routes_[path] = std::move(answer);
    }
    // Returns a copy, so the caller can walk it while the server goes on recording.
    std::vector<Request> Requests() const {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    // Compares the whole request target, so a query string counts as part of the path.
    size_t CountFor(const std::string& path) const {
        size_t n = 0;
        for (const Request& r : Requests()) n += r.path == path;
        return n;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Handle(c);
            ::close(c);
        }
    }

    // Reads what is there within a few seconds of quiet; false at the end of the stream.
    bool ReadMore(int c, std::string* in) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        char buffer[65536];
        ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        in->append(buffer, size_t(n));
        return true;
    }

    void Handle(int c) {
        std::string in;
        size_t end;
        // The head may arrive in pieces. If it never completes, the connection is closed with
        // nothing recorded or answered.
        while ((end = in.find("\r\n\r\n")) == std::string::npos)
            if (!ReadMore(c, &in)) return;
        Request r;
        // Keeps the last header's line end, which the loop below needs to find the end of that
        // line.
        r.head = in.substr(0, end + 2);
        size_t space = r.head.find(' ');
        size_t second = r.head.find(' ', space + 1);
        r.method = r.head.substr(0, space);
        r.path = r.head.substr(space + 1, second - space - 1);
        size_t length = 0;
        // Starts at the end of the request line. For "GET / HTTP/1.0" and "Host: x", at is 14, the
        // line is taken from 16 to 23, then at is 23 and 23 + 2 equals the size of 25, which ends
        // the loop.
        for (size_t at = r.head.find("\r\n"); at != std::string::npos && at + 2 < r.head.size();) {
            size_t next = r.head.find("\r\n", at + 2);
            std::string line = r.head.substr(at + 2, next - at - 2);
            if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
                length = std::strtoul(line.c_str() + 15, nullptr, 10);
            at = next;
        }
        // Part of the body may have come with the head; the loop fetches the rest. A body that
        // stops short is still recorded.
        r.body = in.substr(end + 4);
        while (r.body.size() < length && ReadMore(c, &r.body)) {
        }
        Answer a;
        a.status = 404;
        {
            // Recording comes before sending, so a client that has its answer can count on finding
            // its request in Requests. The lock is dropped before the send, so a slow client does
            // not block the test.
            std::lock_guard<std::mutex> hold(lock_);
            requests_.push_back(r);
            auto found = routes_.find(r.path);
            if (found != routes_.end()) a = found->second;
        }
        std::string out = "HTTP/1.0 " + std::to_string(a.status) + (a.status == 200 ? " OK" : " Not Found") + "\r\n";
        if (!a.contentType.empty()) out += "Content-Type: " + a.contentType + "\r\n";
        out += "Content-Length: " + std::to_string(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
        for (size_t sent = 0; sent < out.size();) {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return instead of a SIGPIPE that would end the test
            // process.
            ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::map<std::string, Answer> routes_;
    std::vector<Request> requests_;
};

}  // namespace kestrel::testing
