#include "kestrel/platform/generic/ThreadedSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/PlatformCriticalSection.h"
#include "host/PlatformSocket.h"
#include "host/PlatformTime.h"
#include "kestrel/net/HttpConnectTunnel.h"

namespace {

// Kind id of socket connect threads.
constexpr int32_t kSocketThreadKind = 112;

}  // namespace

ThreadedSocket::ThreadedSocket(CorePlayer* player)
    : NetSocket(player), thread_(kSocketThreadKind) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ThreadedSocket::~ThreadedSocket() {
    StopWorker();
    std::lock_guard<std::mutex> hold(socketMutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ThreadedSocket::StopWorker() {
    stop_ = true;
    {
        std::lock_guard<std::mutex> hold(socketMutex_);
        if (fd_ >= 0 && !shutDown_) ::shutdown(fd_, SHUT_RDWR);
    }
    Wake();
    // The worker only ever waits on its wake descriptor, so it ends; leaving it
    // running would let it touch this object once freed.
    while (!thread_.StopAndWait(2000)) {
    }
}

bool ThreadedSocket::ConnectByName(const std::string& host, uint16_t port) {
    return StartWorker(host, host, port, kConnectingByName);
}

bool ThreadedSocket::ConnectToAddress(const std::string& address, const std::string& host, uint16_t port) {
    return StartWorker(address, host, port, kConnectingToAddress);
}

bool ThreadedSocket::StartWorker(const std::string& target, const std::string& host, uint16_t port, int32_t state) {
    if (target.empty() || port == 0 || wakeFd_ < 0 || cancelled.load() || closed_.load()) return false;
    if (GetState() != kClosed || started_.exchange(true)) return false;
    host_ = host;
    target_ = target;
    port_ = port;
    // Read here, on the player's thread: a worker that serves the connection must not ask.
    if (receiveLimit_ == 0) {
        const int32_t version = IdentifiedObjectPlayerMovieVersion(owner);
        receiveLimit_ = version > 0 ? ReceiveLimitForVersion(version) : kLargeReceive;
    }
    SetState(state, false);
    idle = false;
    if (!thread_.Start(&ThreadedSocket::WorkerEntry, this, 0, "TlsSocket")) {
        idle = true;
        return false;
    }
    return true;
}

void ThreadedSocket::SetTunnelProxy(const std::string& proxyHost, uint16_t proxyPort) {
    if (started_.load()) return;
    tunnelHost_ = proxyHost;
    tunnelPort_ = proxyPort;
}

bool ThreadedSocket::OpenTunnel(int fd) {
    const std::string request = connecttunnel::Request(host_, port_);
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitReady(fd, false, true)) return false;
        } else {
            SetLastError("the proxy " + tunnelHost_ + " closed the connection");
            return false;
        }
    }
    // A byte at a time: what follows the answer is the peer's, for the layer above.
    std::string answer;
    for (;;) {
        char c;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 1) {
            answer += c;
            const connecttunnel::Answer read = connecttunnel::Read(answer);
            if (read.state == connecttunnel::Answer::kOpen) return true;
            if (read.state != connecttunnel::Answer::kIncomplete) {
                SetLastError(connecttunnel::Failure(read, tunnelHost_));
                return false;
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitReady(fd, true, false)) return false;
        } else {
            SetLastError("the proxy " + tunnelHost_ + " closed the connection before the tunnel stood");
            return false;
        }
    }
}

bool ThreadedSocket::Send(const uint8_t* bytes, uint32_t length) {
    // Bytes may wait for a connect not started yet; a socket that closed takes none.
    if (closed_.load() || stop_.load()) return false;
    if (!AppendToWriteQueue(bytes, length)) return false;
    if (serveOnWorker_) {
        BookOutput();
        Wake();
        return true;
    }
    // Before the connect stands this writes nothing: the bytes go out at the poll after it.
    FlushWriteQueue();
    BookOutput();
    return true;
}

void ThreadedSocket::BookOutput() {
    std::lock_guard<std::mutex> hold(shareMutex_);
    outputShare_.Set(QueuedOutput());
}

void ThreadedSocket::Close() {
    MarkClosed();
    {
        std::lock_guard<std::mutex> hold(socketMutex_);
        closed_ = true;
        if (!shutDown_) {
            shutDown_ = true;
            if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        }
    }
    Wake();
}

void ThreadedSocket::OnConnectResult(bool) {}
void ThreadedSocket::OnClosed() {}

void ThreadedSocket::Stop() {
    stop_ = true;
    Wake();
}

void ThreadedSocket::WaitForIdle(int32_t remainingMs, int32_t limitMs) {
    int32_t wait = remainingMs < limitMs ? remainingMs : limitMs;
    int32_t start = PlatformGetMilliseconds();
    while (!idle.load() && PlatformGetMilliseconds() - start < wait) PlatformSleepMs(5);
}

std::string ThreadedSocket::LastError() const {
    std::lock_guard<std::mutex> hold(socketMutex_);
    return lastError_;
}

void ThreadedSocket::SetLastError(const std::string& text) {
    std::lock_guard<std::mutex> hold(socketMutex_);
    if (lastError_.empty()) lastError_ = text;
}

SocketIo ThreadedSocket::SecureConnection(int) { return SocketIo::kDone; }

SocketIo ThreadedSocket::ReadSome(int fd, uint8_t* buffer, size_t size, size_t* moved) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n > 0) {
        *moved = static_cast<size_t>(n);
        return SocketIo::kDone;
    }
    if (n == 0) return SocketIo::kClosed;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return SocketIo::kWantRead;
    SetLastError(std::string("receive failed: ") + std::strerror(errno));
    return SocketIo::kFailed;
}

SocketIo ThreadedSocket::WriteSome(int fd, const uint8_t* bytes, size_t size, size_t* moved) {
    ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n >= 0) {
        *moved = static_cast<size_t>(n);
        return SocketIo::kDone;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return SocketIo::kWantWrite;
    SetLastError(std::string("send failed: ") + std::strerror(errno));
    return SocketIo::kFailed;
}

void ThreadedSocket::Wake() {
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

int32_t ThreadedSocket::ConnectTimeLeft() const {
    if (!connecting_) return -1;
    const int32_t left = connectTimeoutMs_ - (PlatformGetMilliseconds() - connectStartMs_);
    return left > 0 ? left : 0;
}

bool ThreadedSocket::WaitReady(int fd, bool forRead, bool forWrite, int32_t limitMs, bool* timedOut) {
    if (timedOut) *timedOut = false;
    const int32_t since = PlatformGetMilliseconds();
    for (;;) {
        if (stop_.load() || closed_.load()) return false;
        const int32_t left = ConnectTimeLeft();
        if (left == 0) {
            SetLastError("no connection within " + std::to_string(connectTimeoutMs_) + " ms");
            return false;
        }
        int32_t timeout = left;
        bool limited = false;
        if (limitMs >= 0) {
            const int32_t remaining = std::max<int32_t>(0, limitMs - (PlatformGetMilliseconds() - since));
            if (timeout < 0 || remaining <= timeout) {
                timeout = remaining;
                limited = true;
            }
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, static_cast<short>((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0)), 0}};
        int n = ::poll(fds, 2, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(std::string("poll failed: ") + std::strerror(errno));
            return false;
        }
        if (n == 0 && limited) {
            if (timedOut) *timedOut = true;
            return false;
        }
        if (fds[0].revents) {
            uint64_t drained;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &drained, sizeof drained);
            // A wake for queued output ends a wait for input; while connecting, it only means
            // bytes wait for the connection, which is not there yet.
            if (!fds[1].revents && !connecting_) return !(stop_.load() || closed_.load());
        }
        if (fds[1].revents) return !(stop_.load() || closed_.load());
    }
}

std::string ThreadedSocket::GetAddress() const {
    std::lock_guard<std::mutex> hold(socketMutex_);
    return peerAddress_;
}

std::string ThreadedSocket::LocalAddress() const {
    std::lock_guard<std::mutex> hold(socketMutex_);
    return localAddress_;
}

int ThreadedSocket::ConnectTcp() {
    addrinfo* found = nullptr;
    // Through a tunnel the socket connects to the proxy, which reaches the peer by name.
    const std::string& target = tunnelHost_.empty() ? target_ : tunnelHost_;
    const uint16_t port = tunnelHost_.empty() ? port_ : tunnelPort_;
    std::string service = std::to_string(port);
    if (int rc = PlatformGetAddrInfo(target.c_str(), port, AI_NUMERICSERV, &found, true); rc != 0) {
        SetLastError("cannot resolve " + target + ": " + (rc == kResolveFailed ? "malformed host name" : ::gai_strerror(rc)));
        return -1;
    }
    int connected = -1;
    std::string failure;
    for (addrinfo* a = found; a && connected < 0 && !stop_.load() && !closed_.load() && ConnectTimeLeft() != 0;
         a = a->ai_next) {
        int fd = PlatformOpenSocket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> hold(socketMutex_);
            if (shutDown_) {
                ::close(fd);
                break;
            }
            fd_ = fd;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        int error = rc == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            error = ETIMEDOUT;
            if (WaitReady(fd, false, true)) {
                socklen_t len = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
            }
        }
        if (error == 0 && !stop_.load() && !closed_.load()) {
            connected = fd;
            char numeric[NI_MAXHOST];
            if (::getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) == 0) {
                std::lock_guard<std::mutex> hold(socketMutex_);
                peerAddress_ = numeric;
            }
            // The address of this end, which a change of the machine's addresses may take away.
            sockaddr_storage local{};
            socklen_t localLength = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
                ::getnameinfo(reinterpret_cast<sockaddr*>(&local), localLength, numeric, sizeof numeric, nullptr, 0,
                              NI_NUMERICHOST) == 0) {
                std::lock_guard<std::mutex> hold(socketMutex_);
                localAddress_ = numeric;
            }
            break;
        }
        failure = std::strerror(error);
        std::lock_guard<std::mutex> hold(socketMutex_);
        ::close(fd);
        fd_ = -1;
    }
    PlatformFreeAddrInfo(found);
    if (connected < 0) SetLastError("cannot connect to " + target + ":" + service + (failure.empty() ? "" : ": " + failure));
    return connected;
}

void ThreadedSocket::WorkerEntry(void* self) { static_cast<ThreadedSocket*>(self)->Work(); }

void ThreadedSocket::Work() {
    // 1. The connect's clock starts.
    connectStartMs_ = PlatformGetMilliseconds();
    connecting_ = true;
    // 2. By name or to the address; through the proxy's tunnel and the secure handshake when
    // the socket speaks them.
    int fd = ConnectTcp();
    bool connected = false;
    if (fd >= 0 && (tunnelHost_.empty() || OpenTunnel(fd))) {
        for (;;) {
            SocketIo step = SecureConnection(fd);
            if (step == SocketIo::kDone) {
                connected = ConnectTimeLeft() != 0;
                break;
            }
            if (step != SocketIo::kWantRead && step != SocketIo::kWantWrite) break;
            if (!WaitReady(fd, step == SocketIo::kWantRead, step == SocketIo::kWantWrite)) break;
        }
    }
    connecting_ = false;
    // A socket its owner closed or stopped meanwhile hears nothing more.
    const bool quiet = stop_.load() || closed_.load();
    if (!serveOnWorker_) {
        // 3. The outcome waits for the next poll; the descriptor (non-blocking since the
        // connect) stays for it. writeFd_ is set before the result that publishes it.
        if (connected && !quiet) writeFd_ = fd;
        connectResult_ = connected && !quiet ? kConnected : kClosed;
        if (!connected || quiet) {
            std::lock_guard<std::mutex> hold(socketMutex_);
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
        // 4. Last: once idle, the registry may delete this object.
        idle = true;
        return;
    }
    if (!quiet && connected) {
        // By name, the address is known now; then connected, which the owner hears.
        if (GetState() == kConnectingByName) SetState(kConnectingToAddress, false);
        SetState(kConnected, false);
        writeFd_ = fd;
        while (Pump(fd)) {
        }
    } else if (!quiet) {
        // The failed connect is told, and the socket closes.
        SetState(kClosed, false);
    }
    {
        std::lock_guard<std::mutex> hold(socketMutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Last: once idle, the registry may delete this object.
    idle = true;
}

void ThreadedSocket::Poll() {
    if (serveOnWorker_) return;
    // 1. The worker's outcome: by name the address is known first, then the connect is told
    // (a failure closes the socket). An owner's close in the meantime left nothing to tell.
    const int32_t result = connectResult_.exchange(-1);
    if (result != -1 && GetState() != kClosed) {
        if (result == kConnected && GetState() == kConnectingByName) SetState(kConnectingToAddress, false);
        SetState(result, false);
    }
    switch (GetState()) {
        case kConnectingByName:
        case kConnectingToAddress:
            // 2. A connect that runs too long fails; the worker ends when its call returns.
            if (!idle.load() && connectStartMs_.load() != 0 &&
                PlatformGetMilliseconds() - connectStartMs_.load() > connectTimeoutMs_) {
                SetLastError("no connection within " + std::to_string(connectTimeoutMs_) + " ms");
                SetState(kClosed, false);
            }
            return;
        case kConnected:
            // 3.
            ServeConnected(writeFd_);
            return;
        default:
            return;
    }
}

bool ThreadedSocket::ServeConnected(int fd) {
    // 3.1 A socket whose error cannot even be asked for has gone; a pending error itself
    // shows at the receive.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        if (stop_.load() || closed_.load()) return false;
        SetLastError(std::string("the connection failed: ") + std::strerror(errno));
        SetState(kClosed, false);
        return false;
    }
    if (pending != 0) SetLastError(std::string("the connection failed: ") + std::strerror(pending));
    // 3.2 What is queued goes out as far as it can.
    writeWantsRead_ = writeFailed_ = false;
    FlushWriteQueue();
    BookOutput();
    if (stop_.load() || closed_.load() || GetState() != kConnected) return false;
    // 3.3 One receive, when there is something to read.
    readWantsWrite_ = false;
    bool readable = HasBufferedInput();
    if (!readable) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, 0);
        if (n < 0 && errno != EINTR) {
            OnDataReceived(true, nullptr, 0);
            return GetState() == kConnected;
        }
        readable = n > 0;
    }
    if (!readable) return true;
    if (receiveBuffer_.size() != receiveLimit_) receiveBuffer_.assign(receiveLimit_, 0);
    size_t moved = 0;
    const SocketIo got = ReadSome(fd, receiveBuffer_.data(), receiveBuffer_.size(), &moved);
    if (got == SocketIo::kDone) {
        if (moved) OnDataReceived(false, receiveBuffer_.data(), uint32_t(moved));
        return GetState() == kConnected;
    }
    if (got == SocketIo::kWantRead) return true;
    if (got == SocketIo::kWantWrite) {
        readWantsWrite_ = true;
        return true;
    }
    if (stop_.load() || closed_.load()) return false;
    // The end of the stream ends the connection, which the owner hears. A receive that failed
    // (a TLS stream cut short among them) must not pass for that end: it is told as an error,
    // and the connection closes without a close event.
    if (got == SocketIo::kClosed) {
        SetState(kClosed, false);
    } else {
        OnDataReceived(true, nullptr, 0);
        SetState(kClosed, true);
    }
    return false;
}

int32_t ThreadedSocket::WriteRaw(const uint8_t* bytes, int32_t length) {
    if (writeFd_ < 0 || length <= 0) return 0;
    size_t moved = 0;
    const SocketIo put = WriteSome(writeFd_, bytes, size_t(length), &moved);
    if (put == SocketIo::kDone) return int32_t(moved);
    if (put == SocketIo::kWantWrite || put == SocketIo::kWantRead) {
        writeWantsRead_ = put == SocketIo::kWantRead;
        return 0;
    }
    writeFailed_ = true;
    return -1;
}

bool ThreadedSocket::Pump(int fd) {
    if (stop_.load() || closed_.load()) return false;
    if (!ServeConnected(fd)) return false;
    if (HasBufferedInput()) return true;
    return WaitReady(fd, true, (OutputWaits() && !writeWantsRead_) || readWantsWrite_);
}

void PollSockets(IdentifiedObjectList& list, CorePlayer* player) {
    CriticalSectionLock hold(list.lock);
    for (IdentifiedObject* e = list.head; e; e = e->next) {
        if (e->owner != player || e->cancelled.load()) continue;
        auto* socket = dynamic_cast<NetSocket*>(e);
        NetSocket* pollable = socket ? socket->AsPollable() : nullptr;
        if (!pollable) continue;
        if (player && IdentifiedObjectPlayerEnding(player)) return;
        pollable->Poll();
    }
}

void PollPlayerSockets(CorePlayer* player) {
    if (!player) return;
    if (IdentifiedObjectList* list = IdentifiedObjectList::ForPlayer(player)) PollSockets(*list, player);
}
