/*
 * Answers HTTP requests for a test from a background thread. The constructor already binds and
 * listens, so URL gives the right port before Start runs. Each accepted connection then carries
 * one request, which is parsed and handed to the handler registered for its exact path. The route
 * table has no lock, so routes are registered before Start.
 */
#include "LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

LoopbackHTTPServer::LoopbackHTTPServer() {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for a free port; getsockname below reads back which one it chose.
    addr.sin_port = 0;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 16) != 0)
        return;
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    // The flag has to rise before the join, or Serve would not leave its loop; when idle it looks
    // about every 50 ms. The listening socket closes last, when no thread polls it any more.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
}

void LoopbackHTTPServer::Start() { thread_ = std::thread([this] { Serve(); }); }

std::string LoopbackHTTPServer::URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHTTPServer::Send(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of a SIGPIPE that would end the test
        // process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string LoopbackHTTPServer::Payload(size_t size) {
    std::string s(size, '\0');
    // A xorshift generator with a fixed seed: equal sizes give equal bytes, and a shorter payload
    // is a prefix of a longer one. A zero seed would yield only zeros.
    uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string LoopbackHTTPServer::Response(int status, const std::string& reason, const std::string& headers,
                                         const std::string& body) {
    // Each line in headers brings its own CRLF, because the blank line that ends the header
    // follows directly.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

void LoopbackHTTPServer::Serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        Handle(fd);
        close(fd);
    }
}

void LoopbackHTTPServer::Handle(int fd) {
    std::string in;
    size_t headerEnd;
    char chunk[4096];
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (stop_) return;
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        in.append(chunk, static_cast<size_t>(n));
    }
    Request r;
    size_t lineEnd = in.find("\r\n");
    std::string first = in.substr(0, lineEnd);
    size_t s1 = first.find(' '), s2 = first.find(' ', s1 + 1);
    r.method = first.substr(0, s1);
    r.path = first.substr(s1 + 1, s2 - s1 - 1);
    size_t pos = lineEnd + 2;
    while (pos < headerEnd) {
        size_t e = in.find("\r\n", pos);
        std::string line = in.substr(pos, e - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            size_t v = line.find_first_not_of(' ', colon + 1);
            r.headers[name] = v == std::string::npos ? "" : line.substr(v);
        }
        pos = e + 2;
    }
    r.body = in.substr(headerEnd + 4);
    auto cl = r.headers.find("content-length");
    size_t want = cl == r.headers.end() ? 0 : strtoul(cl->second.c_str(), nullptr, 10);
    while (r.body.size() < want && !stop_) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        r.body.append(chunk, static_cast<size_t>(n));
    }
    auto route = routes_.find(r.path);
    if (route == routes_.end()) {
        Send(fd, Response(404, "Not Found", "", "no such path"));
        return;
    }
    route->second(fd, r, *this);
}
