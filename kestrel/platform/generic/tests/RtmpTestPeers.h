#pragma once
// What the streaming connection's tests talk to and check with: nginx with the RTMP module on a
// loopback port of its own (a live application that records what is published, and a
// recorded-file application over the case's media folder), ffmpeg and ffprobe, and a client
// that records the connection's status events and a stream's messages.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/IdentifiedObject.h"
#include "core/testing/BackgroundProcess.h"
#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/platform/generic/RtmpSocketTransport.h"
#include "kestrel/platform/generic/tests/TlsTestServer.h"

extern char** environ;

namespace rtmptest {

using kestrel::testing::ScratchFolder;
using tlstest::kPatience;

constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

// Runs a command (argument vector, no shell), its standard output into *out; the exit status.
inline int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(pipefd[0]);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process started in the background, ended (TERM, then waited for) with the object.
class Background : public kestrel::testing::BackgroundProcess {
public:
    using BackgroundProcess::BackgroundProcess;
    // Waits for it to end by itself; false when it did not within the patience.
    bool Wait() { return BackgroundProcess::Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)); }
};

inline bool CanConnect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// nginx with the RTMP module, configured for the case: "live" (recording what is published
// into the media folder) and "vod" (playing the media folder's files).
class NginxRtmp {
public:
    explicit NginxRtmp(const ScratchFolder& dir) : dir_(dir.path()) {
        media_ = dir / "media";
        ::mkdir(media_.c_str(), 0700);
        if (::access(kModule, R_OK) != 0) {
            why_ = std::string("the RTMP module is not installed (") + kModule + "); scripts/setup.sh installs it";
            return;
        }
        // A free port, handed to nginx; another process may take it in between, so a few tries.
        for (int attempt = 0; attempt < 5 && !port_; attempt++) {
            uint16_t port = 0;
            const int probe = tlstest::ListenOnLoopback(&port);
            if (probe < 0) continue;
            ::close(probe);
            const std::string conf = dir / "nginx.conf";
            std::ofstream(conf) << "load_module " << kModule << ";\n"
                                << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                << "error_log " << (dir / "error.log") << " info;\npid " << (dir / "nginx.pid") << ";\n"
                                << "events { worker_connections 64; }\n"
                                << "rtmp { server { listen 127.0.0.1:" << port << "; chunk_size 4096;\n"
                                << "  application live { live on; record all; record_path " << media_
                                << "; record_unique off; }\n"
                                << "  application vod { play " << media_ << "; }\n} }\n";
            process_ = std::make_unique<Background>(
                std::vector<std::string>{"nginx", "-p", dir_, "-e", dir / "error.log", "-c", conf}, dir / "nginx.out");
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until && process_->Running() && !CanConnect(port))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (process_->Running() && CanConnect(port)) port_ = port;
            else process_.reset();
        }
        if (!port_) {
            std::ifstream log(dir / "error.log");
            std::stringstream text;
            text << log.rdbuf();
            why_ = "nginx did not start with the RTMP module: " + text.str();
        }
    }
    // Empty when the server runs; else why it does not.
    const std::string& Why() const { return why_; }
    uint16_t port() const { return port_; }
    const std::string& media() const { return media_; }
    std::string Url(const std::string& app) const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + app; }

private:
    std::string dir_;
    std::string media_;
    std::string why_;
    uint16_t port_ = 0;
    std::unique_ptr<Background> process_;
};

// One packet as ffprobe lists it.
struct Packet {
    char kind;  // 'a' or 'v'
    int64_t dtsMs;
    size_t size;
    bool key;
};

// ffprobe -show_packets of a file or URL.
inline std::vector<Packet> ProbePackets(const std::string& source) {
    std::string out;
    Run({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,dts_time,size,flags", "-of", "csv=p=0", source},
        &out);
    std::vector<Packet> packets;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
        if (f.size() < 4 || f[1] == "N/A") continue;
        packets.push_back(Packet{f[0] == "video" ? 'v' : 'a', int64_t(std::llround(std::stod(f[1]) * 1000)),
                                 size_t(std::stoul(f[2])), f[3].find('K') != std::string::npos});
    }
    return packets;
}

// The connection's status events, in order.
struct StatusLog : NetConnection::Client {
    void OnNetStatus(const NetConnection::Status& s) override {
        codes.push_back(s.code);
        levels.push_back(s.level);
        descriptions.push_back(s.description);
    }
    void OnServerCall(const RtmpCommand& c) override { calls.push_back(c.name); }
    bool Has(const std::string& code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
    std::string Joined() const {
        std::string s;
        for (size_t i = 0; i < codes.size(); i++) s += codes[i] + " (" + levels[i] + ": " + descriptions[i] + ") ";
        return s;
    }
    std::vector<std::string> codes, levels, descriptions, calls;
};

// The messages of one stream, with the status codes that came on it.
struct StreamLog : RtmpStreamHandler {
    void HandleStreamMessage(std::unique_ptr<RtmpMessage> m) override {
        if (m->Type() == kRtmpCommand || m->Type() == kRtmpCommandAmf3) {
            RtmpCommand c;
            std::string why;
            if (ParseRtmpCommand(*m, &c, &why) && c.name == "onStatus" && c.Info()) {
                codes.push_back(c.Info()->GetString("code"));
                mediaAtCode.push_back(media.size());
            }
            return;
        }
        if (m->Type() == kRtmpAudio || m->Type() == kRtmpVideo) {
            if (m->DataSize() > 0) media.push_back(std::move(m));
            return;
        }
        other.push_back(std::move(m));
    }
    void HandleConnectionClosed() override { closed = true; }
    bool Has(const std::string& code) const { return std::find(codes.begin(), codes.end(), code) != codes.end(); }
    std::vector<std::string> codes;
    std::vector<size_t> mediaAtCode;
    std::vector<std::unique_ptr<RtmpMessage>> media;
    std::vector<std::unique_ptr<RtmpMessage>> other;
    bool closed = false;
};

// Services the connection until done() holds or the patience runs out.
inline bool ServiceUntil(NetConnection& c, const std::function<bool()>& done,
                         std::chrono::milliseconds patience = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)) {
    auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        c.WaitForEvents(20);
        c.Service();
    }
    return true;
}

// A test that runs a connection over the socket layer: a heap, the registry of network objects.
class RtmpSocketFixture : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        registry = std::make_unique<IdentifiedObjectList>();
        ASSERT_TRUE(scratch.made());
    }
    void TearDown() override {
        connection.reset();
        registry->ClosePlayerObjects(nullptr);
        registry.reset();
        CoreHeapFixture::TearDown();
    }
    NetConnection& Connection() {
        if (!connection) connection = std::make_unique<NetConnection>(&factory, &log);
        return *connection;
    }
    static NetConnection::ConnectParameters Parameters() {
        NetConnection::ConnectParameters p;
        p.clientVersion = "MAC 32,0,0,371";
        return p;
    }
    // Connects and waits for the answer; true on success.
    bool ConnectTo(const std::string& url) {
        Connection().Connect(url, Parameters());
        ServiceUntil(*connection, [&] { return !log.codes.empty(); });
        return log.Has("NetConnection.Connect.Success");
    }
    // A new stream id from the server, 0 when none came.
    uint32_t NewStream() {
        bool done = false;
        uint32_t id = 0;
        connection->CreateStream([&](bool ok, uint32_t streamId) {
            done = true;
            id = ok ? streamId : 0;
        });
        ServiceUntil(*connection, [&] { return done; });
        return id;
    }

    ScratchFolder scratch;
    std::unique_ptr<IdentifiedObjectList> registry;
    RtmpSocketTransportFactory factory{nullptr};
    StatusLog log;
    std::unique_ptr<NetConnection> connection;
};

// A case with a server of its own, skipped where nginx cannot load the module. What the case
// holds of the connection goes before it (ReleaseStreams), the server last.
class NginxServerFixture : public RtmpSocketFixture {
protected:
    void SetUp() override {
        RtmpSocketFixture::SetUp();
        server = std::make_unique<NginxRtmp>(scratch);
        if (!server->Why().empty()) GTEST_SKIP() << server->Why();
    }
    void TearDown() override {
        ReleaseStreams();
        RtmpSocketFixture::TearDown();
        server.reset();
    }
    virtual void ReleaseStreams() {}

    std::unique_ptr<NginxRtmp> server;
};

// The HTTP tunnel's far end, as a relay of the test's own: HTTP on one side, the server's RTMP
// port on the other, one session per "open".
class TunnelRelay {
public:
    explicit TunnelRelay(uint16_t serverPort) : serverPort_(serverPort) {
        listener_ = tlstest::ListenOnLoopback(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TunnelRelay() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
            if (backend_ >= 0) ::shutdown(backend_, SHUT_RDWR);
        }
        thread_.join();
        if (reader_.joinable()) reader_.join();
        ::close(listener_);
        if (backend_ >= 0) ::close(backend_);
    }
    uint16_t port() const { return port_; }
    // The request lines served, in order.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    // The commands of the requests served, in order ("open", "send", "idle", "close").
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> hold(lock_);
        return commands_;
    }

private:
    void Serve() {
        while (!stop_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            {
                std::lock_guard<std::mutex> hold(lock_);
                client_ = client;
            }
            std::string in;
            char buffer[65536];
            for (ssize_t n; !stop_ && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
                in.append(buffer, size_t(n));
                for (;;) {
                    const size_t end = in.find("\r\n\r\n");
                    if (end == std::string::npos) break;
                    const std::string head = in.substr(0, end);
                    const size_t lengthAt = head.find("Content-Length: ");
                    const size_t length = lengthAt == std::string::npos ? 0 : std::stoul(head.substr(lengthAt + 16));
                    if (in.size() < end + 4 + length) break;
                    const std::string body = in.substr(end + 4, length);
                    in.erase(0, end + 4 + length);
                    // "POST /open/1 HTTP/1.1", or through a proxy "POST http://host:port/open/1 HTTP/1.1".
                    const std::string line = head.substr(0, head.find("\r\n"));
                    std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
                    if (target.rfind("http://", 0) == 0) target.erase(0, target.find('/', 7));
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        lines_.push_back(line);
                    }
                    Answer(client, target.substr(1), body);
                }
            }
            ::close(client);
            std::lock_guard<std::mutex> hold(lock_);
            client_ = -1;
        }
    }
    void Answer(int client, const std::string& path, const std::string& body) {
        const std::string command = path.substr(0, path.find('/'));
        std::string reply;
        int status = 200;
        {
            std::lock_guard<std::mutex> hold(lock_);
            commands_.push_back(command);
        }
        if (command == "open") {
            backend_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(serverPort_);
            if (::connect(backend_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) status = 503;
            reader_ = std::thread([this] {
                char b[65536];
                for (ssize_t n; (n = ::recv(backend_, b, sizeof b, 0)) > 0;) {
                    std::lock_guard<std::mutex> hold(lock_);
                    fromServer_.append(b, size_t(n));
                }
            });
            reply = "7\n";
        } else if (command == "send" || command == "idle" || command == "close") {
            if (command == "send") ::send(backend_, body.data(), body.size(), MSG_NOSIGNAL);
            if (command == "close") ::shutdown(backend_, SHUT_RDWR);
            std::lock_guard<std::mutex> hold(lock_);
            reply.push_back(fromServer_.empty() ? char(0x10) : char(0x01));
            reply += fromServer_;
            fromServer_.clear();
        } else {
            status = 404;
        }
        const std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                                 "\r\nContent-Type: application/x-fcs\r\nContent-Length: " + std::to_string(reply.size()) +
                                 "\r\nConnection: Keep-Alive\r\n\r\n";
        const std::string all = head + reply;
        ::send(client, all.data(), all.size(), MSG_NOSIGNAL);
    }

    uint16_t serverPort_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int client_ = -1;
    int backend_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_, reader_;
    std::mutex lock_;
    std::string fromServer_;
    std::vector<std::string> commands_, lines_;
};

}  // namespace rtmptest
