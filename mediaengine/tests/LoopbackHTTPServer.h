#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

// An HTTP server on 127.0.0.1 at a port of the system's choosing, for one
// test case. Connections are served one after another on the server's own
// thread; a handler writes the whole raw response itself.
class LoopbackHTTPServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // lower-case names
        std::string body;
    };
    // Writes the response to fd; may return early to drop the connection.
    using Handler = std::function<void(int fd, const Request& request, const LoopbackHTTPServer& server)>;

    LoopbackHTTPServer();
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    void Route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }
    void Start();
    std::string URL(const std::string& path) const;
    bool Stopping() const { return stop_; }

    // Helpers for handlers.
    static void Send(int fd, const std::string& bytes);
    // Bytes that differ from position to position, so that a lost, doubled
    // or reordered chunk shows.
    static std::string Payload(size_t size);
    static std::string Response(int status, const std::string& reason, const std::string& headers,
                                const std::string& body);

private:
    void Serve();
    void Handle(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::map<std::string, Handler> routes_;
    std::thread thread_;
};
