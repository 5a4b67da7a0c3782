#pragma once
// A readiness wait over a list of UDP sockets and wake pipes: the transport
// thread sleeps in it until a datagram arrives or another thread wakes it.
#include <cstdint>

class PlatformUdpSocket;

// One entry of the singly linked wait list; the wait numbers the nodes from 1.
class PlatformWaitNode {
public:
    virtual ~PlatformWaitNode() = default;
    virtual bool IsPipe() const = 0;
    // Consumes what made the node ready; false when that failed.
    virtual bool Acknowledge() = 0;
    virtual void Unused() {}

    PlatformWaitNode* next = nullptr;
    int32_t index = 0;
};

// A node for a UDP socket (none: the node is skipped).
class PlatformSocketWaitNode : public PlatformWaitNode {
public:
    explicit PlatformSocketWaitNode(PlatformUdpSocket* s) : socket(s) {}
    bool IsPipe() const override { return false; }
    bool Acknowledge() override { return true; }

    PlatformUdpSocket* socket;
};

class PlatformWakePipe : public PlatformWaitNode {
public:
    // Both ends stay 0 when the pipe cannot be made; such a pipe never wakes anyone.
    PlatformWakePipe();
    ~PlatformWakePipe() override;
    PlatformWakePipe(const PlatformWakePipe&) = delete;
    PlatformWakePipe& operator=(const PlatformWakePipe&) = delete;

    bool IsPipe() const override { return true; }
    // Reads one wake byte.
    bool Acknowledge() override;
    // Any thread: writes one zero byte.
    bool Wake();

    int32_t readEnd = 0;
    int32_t writeEnd = 0;
};

// Waits up to ms milliseconds for a node to become readable and returns its index after
// acknowledging it; 0 on a time-out, or with failed set when the wait or acknowledgement failed.
int32_t PlatformWaitReadable(PlatformWaitNode* head, uint32_t ms, bool* failed);
