#pragma once
// A small blocking TCP client for a program on this machine: it connects to a port of
// "localhost", sends one zero-terminated text and reads one zero-terminated reply. There is no
// worker thread, poll or event: every call blocks its caller until it is done.
#include <cstdint>
#include <functional>

#include "core/KestrelString.h"
#include "host/PlatformSocket.h"

class LocalhostRequestSocket {
public:
    // Ports below are the system's; they are refused without any network activity.
    static constexpr int32_t kFirstPort = 1024;
    static constexpr int32_t kLastPort = 65535;

    LocalhostRequestSocket() = default;
    // Shuts the connection down both ways and closes it.
    virtual ~LocalhostRequestSocket();
    LocalhostRequestSocket(const LocalhostRequestSocket&) = delete;
    LocalhostRequestSocket& operator=(const LocalhostRequestSocket&) = delete;

    // False for a port outside kFirstPort..kLastPort; else a blocking connect to "localhost",
    // every address it resolves to in turn, true once one connected.
    bool Connect(int32_t port);
    // Sends the text and its zero byte in one send, then reads the reply a byte at a time up to
    // the peer's zero byte (true). No text, a short send, the end of the stream or a receive
    // error give false, with what arrived so far in reply. `keepWaiting`, when given, is asked
    // while the peer is silent; false gives up as a receive error does.
    bool Transact(const char* text, KestrelString& reply, const std::function<bool()>& keepWaiting = {});

private:
    // Whether a byte (or the end, or an error) can be read now; false once the caller gives up.
    bool WaitReadable(const std::function<bool()>& keepWaiting);

    PlatformTcpSocket socket_;
};
