#pragma once
// A TLS peer for tests: self-signed certificates made with the openssl tool for the case, and
// openssl s_server on a loopback port it chooses itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/ScratchFolder.h"

extern char** environ;

namespace tlstest {

using kestrel::testing::ScratchFolder;

// Guards against a hang only; nothing here measures speed.
constexpr auto kPatience = std::chrono::seconds(60);

inline int RunQuiet(const std::vector<std::string>& args, const std::string& log) {
    std::string command;
    for (const std::string& a : args) command += "'" + a + "' ";
    command += ">'" + log + "' 2>&1";
    return std::system(command.c_str());
}

struct Certificate {
    std::string cert, key;
};

// A self-signed certificate for the given names, made afresh for the case.
inline Certificate MakeCertificate(const ScratchFolder& dir, const std::string& name, const std::string& altNames) {
    Certificate c{dir / (name + ".crt"), dir / (name + ".key")};
    int rc = RunQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", c.key, "-out", c.cert, "-subj", "/CN=" + name, "-addext",
                       "subjectAltName=" + altNames, "-days", "2"},
                      dir / (name + ".log"));
    EXPECT_EQ(0, rc) << "openssl req failed";
    return c;
}

// openssl s_server on a free loopback port: what it receives lands in its
// output, what the test writes to it goes to the client.
class TlsServer {
public:
    // `extra`: more options of s_server (a chain to send, say).
    TlsServer(const ScratchFolder& dir, const Certificate& c, const std::vector<std::string>& extra = {})
        : output_(dir / "server.out") {
        int input[2];
        if (::pipe(input) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "server.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", c.cert,
                                         "-key",    c.key,      "-naccept", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        stdin_ = input[1];
        // The port it chose is announced on its first line.
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < until) {
            std::string text = Output();
            auto at = text.find("ACCEPT 127.0.0.1:");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                port_ = static_cast<uint16_t>(std::stoi(text.substr(at + 17)));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TlsServer() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port() const { return port_; }
    void Send(const std::string& text) {
        [[maybe_unused]] ssize_t n = ::write(stdin_, text.data(), text.size());
    }
    std::string Output() const {
        std::ifstream in(output_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool WaitForOutput(const std::string& text) const {
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (Output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::string output_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    uint16_t port_ = 0;
};

// A listening TCP socket on a free loopback port; -1 when none could be had.
inline int ListenOnLoopback(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace tlstest
