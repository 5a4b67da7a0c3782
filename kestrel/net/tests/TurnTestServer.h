#pragma once
// Debian's TURN server (coturn's turnserver), started by a test on a loopback port of its own with
// a configuration of its own: long-term credentials for one user, relayed addresses on
// 127.0.0.1 and loopback peers allowed. Why() tells why it does not run (not installed, would
// not start), for the test's skip message.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/BackgroundProcess.h"
#include "core/testing/ScratchFolder.h"

namespace rtmfptest {

class TurnTestServer {
public:
    static constexpr const char* kRealm = "kestrel.test";

    // `lifetime`, when not 0, caps the allocations' lifetime in seconds (so that refreshes come
    // soon).
    TurnTestServer(const std::string& user, const std::string& password, uint32_t lifetime = 0)
    {
        if (::access("/usr/bin/turnserver", X_OK) != 0) {
            why_ = "turnserver is not installed (package coturn; scripts/setup.sh installs it)";
            return;
        }
        const std::string dir = folder_.path();
        // A free port, handed to the server; another process may take it in between, so a few tries.
        for (int attempt = 0; attempt < 5 && !port_; ++attempt) {
            const uint16_t port = FreeUdpPort();
            if (!port) continue;
            const std::string log = dir + "/turnserver.log";
            std::vector<std::string> extra;
            if (lifetime) extra.push_back("--max-allocate-lifetime=" + std::to_string(lifetime));
            process_ = std::make_unique<kestrel::testing::BackgroundProcess>(
                Arguments(extra, std::vector<std::string>{"turnserver", "-n", "--listening-ip=127.0.0.1",
                                         "--listening-port=" + std::to_string(port), "--relay-ip=127.0.0.1",
                                         "--allow-loopback-peers", "--lt-cred-mech", "--user=" + user + ":" + password,
                                         std::string("--realm=") + kRealm, "--no-tcp", "--no-tls", "--no-dtls",
                                         "--no-tcp-relay", "--no-cli", "--no-multicast-peers", "--log-file=stdout",
                                         "--simple-log", "--userdb=" + dir + "/turndb", "--pidfile=" + dir + "/turn.pid"}),
                log);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < until && process_->Running() && !Answers(port))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (process_->Running() && Answers(port)) port_ = port;
            else process_.reset();
        }
        if (!port_) {
            std::ifstream log(dir + "/turnserver.log");
            std::stringstream text;
            text << log.rdbuf();
            why_ = "turnserver did not start on loopback: " + text.str().substr(0, 2000);
        }
    }
    const std::string& Why() const { return why_; }
    uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Ends the server: the relay stops answering.
    void Stop() { process_.reset(); }

private:
    static std::vector<std::string> Arguments(const std::vector<std::string>& extra, std::vector<std::string> args)
    {
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    static uint16_t FreeUdpPort()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }
    // A STUN Binding request (RFC 5389) gets an answer.
    static bool Answers(uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        timeval wait{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        const uint8_t binding[20] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        uint8_t answer[512];
        const bool ok = ::sendto(fd, binding, sizeof binding, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                            ssize_t(sizeof binding) &&
                        ::recv(fd, answer, sizeof answer, 0) >= 20 && answer[0] == 0x01 && answer[1] == 0x01;
        ::close(fd);
        return ok;
    }

    kestrel::testing::ScratchFolder folder_;
    std::unique_ptr<kestrel::testing::BackgroundProcess> process_;
    uint16_t port_ = 0;
    std::string why_;
};

} // namespace rtmfptest
