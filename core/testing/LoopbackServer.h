#pragma once
// An HTTP/1.0 server on a loopback port of its own, for the cases that load or send over HTTP:
// each path has its response text (404 for the others; a case may change them as it goes),
// and every request is kept for the case to check (its request line, header lines and body,
// byte for byte). An answer may be held after some of its bytes until the case releases it,
// for loads that are used while they arrive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    struct Request {
        std::string line;  // "POST /path HTTP/1.1"
        std::string headers;
        std::string body;
    };

    explicit LoopbackServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        Release();
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Every answer stops after `bytes` bytes (counted from its status line) until Release.
    void HoldAfter(size_t bytes) { holdAt_ = bytes; }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        releasedChanged_.notify_all();
    }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // The response text of a path from now on.
    void Answer(const std::string& path, std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[path] = std::move(text);
    }
    // How many requests asked for the path.
    size_t CountFor(const std::string& path) {
        size_t n = 0;
        for (const Request& r : Requests()) n += r.line.find(" " + path + " ") != std::string::npos;
        return n;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, size_t(n));
            }
            Request r;
            const size_t headEnd = request.find("\r\n\r\n");
            const std::string head = request.substr(0, headEnd);
            r.line = head.substr(0, head.find("\r\n"));
            r.headers = head.substr(std::min(head.size(), r.line.size() + 2));
            r.body = headEnd == std::string::npos ? std::string() : request.substr(headEnd + 4);
            // The body, as long as its length says.
            size_t want = 0;
            for (size_t at = 0; at < r.headers.size();) {
                size_t end = r.headers.find("\r\n", at);
                const std::string h = r.headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
                if (h.size() > 15 && strncasecmp(h.c_str(), "Content-Length:", 15) == 0)
                    want = size_t(std::strtoul(h.c_str() + 15, nullptr, 10));
                if (end == std::string::npos) break;
                at = end + 2;
            }
            while (r.body.size() < want) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                r.body.append(buffer, size_t(n));
            }
            const size_t start = r.line.find(' ') + 1;
            const std::string path = r.line.substr(start, r.line.find(' ', start) - start);
            std::string answer = "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(r);
                auto it = answers_.find(path);
                if (it != answers_.end()) answer = it->second;
            }
            const size_t holdAt = holdAt_.load();
            for (size_t at = 0; at < answer.size();) {
                if (holdAt && at >= holdAt) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    releasedChanged_.wait(lock, [this] { return released_ || stop_; });
                }
                const size_t end = holdAt && at < holdAt ? std::min(holdAt, answer.size()) : answer.size();
                // A client that went away (a reset player) ends the answer, not the test process.
                const ssize_t n = ::send(client, answer.data() + at, end - at, MSG_NOSIGNAL);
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
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::atomic<size_t> holdAt_{0};
    bool released_ = false;
    std::condition_variable releasedChanged_;
};

// A 200 response with that body.
inline std::string Ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
// A response of that status, with a content type (none when empty) and more header lines.
inline std::string Reply(int status, const std::string& type, const std::string& body,
                         const std::string& headers = "") {
    return "HTTP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Other") + "\r\n" +
           (type.empty() ? std::string() : "Content-Type: " + type + "\r\n") + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
inline std::string Ok(const std::vector<uint8_t>& body) { return Ok(std::string(body.begin(), body.end())); }

// Whether a request's header block has a line that starts with `line` (ASCII case-insensitive).
inline bool HasHeaderLine(const std::string& headers, const std::string& line) {
    for (size_t at = 0; at < headers.size();) {
        size_t end = headers.find("\r\n", at);
        if (end == std::string::npos) end = headers.size();
        if (strncasecmp(headers.c_str() + at, line.c_str(), line.size()) == 0) return true;
        at = end + 2;
    }
    return false;
}
