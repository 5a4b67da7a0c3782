#include "host/PlatformWait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "host/PlatformSocket.h"

PlatformWakePipe::PlatformWakePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        readEnd = ends[0];
        writeEnd = ends[1];
    }
}

PlatformWakePipe::~PlatformWakePipe() {
    // 0 means the pipe was never made: the process's standard input is not ours to close.
    if (readEnd > 0) ::close(readEnd);
    if (writeEnd > 0) ::close(writeEnd);
}

bool PlatformWakePipe::Wake() {
    if (writeEnd <= 0) return false;
    char byte = 0;
    ssize_t n;
    do {
        n = ::write(writeEnd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

bool PlatformWakePipe::Acknowledge() {
    if (readEnd <= 0) return false;
    char byte;
    ssize_t n;
    do {
        n = ::read(readEnd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

namespace {

// The descriptor a node adds to the wait, -1 for none.
int NodeDescriptor(const PlatformWaitNode* node) {
    if (node->IsPipe()) {
        int fd = static_cast<const PlatformWakePipe*>(node)->readEnd;
        return fd > 0 ? fd : -1;
    }
    const PlatformUdpSocket* socket = static_cast<const PlatformSocketWaitNode*>(node)->socket;
    return socket ? socket->descriptor : -1;
}

}  // namespace

int32_t PlatformWaitReadable(PlatformWaitNode* head, uint32_t ms, bool* failed) {
    bool ignored;
    if (!failed) failed = &ignored;
    *failed = false;
    // 1. Number the nodes and collect their descriptors.
    std::vector<pollfd> fds;
    std::vector<PlatformWaitNode*> owners;
    int32_t index = 0;
    for (PlatformWaitNode* node = head; node; node = node->next) {
        node->index = ++index;
        int fd = NodeDescriptor(node);
        if (fd < 0) continue;
        fds.push_back(pollfd{fd, POLLIN, 0});
        owners.push_back(node);
    }
    // 2. Wait, again when a signal interrupts.
    int timeout = ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
    int rc;
    do {
        rc = ::poll(fds.data(), fds.size(), timeout);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        *failed = true;
        return 0;
    }
    if (rc == 0) return 0;
    // 3. The first ready node in list order.
    for (size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (owners[i]->Acknowledge()) return owners[i]->index;
        break;
    }
    *failed = true;
    return 0;
}
