// The profiler server's connection, reports and tick. Commands: ProfilerCommands.cpp.
#include "kestrel/debugger/profiler/ProfilerServer.h"

#include "kestrel/debugger/profiler/DisplayListDump.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/ProfilerState.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kEnvelopeOpen[] = "<profiler>\n";
// "</profiler>\n" and its NUL.
constexpr char kEnvelopeClose[] = "</profiler>\n";
constexpr size_t kReceiveChunk = 256;
// A tool that stops reading must not hold the frame-timing thread for ever.
constexpr int32_t kSendTimeoutSeconds = 5;

bool Readable(int socket, int timeoutMs) {
    pollfd fd{socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void ServerTick(CorePlayer* player) { ProfilerServer::Instance().Tick(player); }

}  // namespace

ProfilerServer::~ProfilerServer() {
    CloseConnection();
    if (listenSocket_ >= 0) ::close(listenSocket_);
}

ProfilerServer& ProfilerServer::Instance() {
    static ProfilerServer* server = new ProfilerServer();  // the tick may run until exit
    return *server;
}

void ProfilerServer::Install() { CoreProfiler::InstallServerTick(&ServerTick); }

bool ProfilerServer::StartListening() {
    listenSocket_ = clientSocket_ = -1;
    paused_ = false;
    serverActive_ = true;
    const int32_t port = CoreProfiler::ServerPort();
    if (port < 0 || port > 65535) {
        std::fputs("Core Kestrel Profiler: Failed to get address info\n", stdout);
        return false;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        std::fputs("Core Kestrel Profiler: Failed to create a socket\n", stdout);
        return false;
    }
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fputs("Core Kestrel Profiler: Failed to bind to port\n", stdout);
        ::close(s);
        return false;
    }
    if (::listen(s, 1) != 0) {
        std::fputs("Core Kestrel Profiler: Failed to create a socket\n", stdout);
        ::close(s);
        return false;
    }
    listenSocket_ = s;
    std::fputs("Core Kestrel Profiler: Listening for connection\n", stdout);
    std::fflush(stdout);
    return true;
}

int32_t ProfilerServer::ListeningPort() const {
    if (listenSocket_ < 0) return -1;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

void ProfilerServer::StartServer() {
    StartListening();
    ProfilerState& p = TheProfiler();
    StartClock(p);
    CoreProfiler::ResetCounters();
}

void ProfilerServer::Tick(CorePlayer* player) {
    if (!serverActive_) {
        StartServer();
        return;
    }
    CoreProfiler::BeginTickWork();
    PollServer(player);
    ServeRequests(player);
    CoreProfiler::EndTickWork();
}

void ProfilerServer::Accept() {
    if (listenSocket_ < 0 || !Readable(listenSocket_, 0)) return;
    const int s = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    clientSocket_ = s;
    CoreProfiler::ResetLogTimeBase();
    inEnvelope_ = false;
    CoreProfiler::SetClientSink(this);
    char greeting[256];
    const int n = std::snprintf(greeting, sizeof greeting,
                                "<profiler><profiler-version>1.0</profiler-version><kestrel-version>%s - %s"
                                "</kestrel-version></profiler>\n",
                                CoreProfiler::kPlayerVersion, "r0");
    parser_.Reset();
    SendRaw(greeting, static_cast<size_t>(n) + 1);
}

void ProfilerServer::PollServer(CorePlayer* player) {
    (void)player;
    if (clientSocket_ < 0) {
        Accept();
        if (clientSocket_ < 0) return;
    }
    Report();
    if (clientSocket_ >= 0) CommandLoop();
}

void ProfilerServer::Report() {
    ProfilerState& p = TheProfiler();
    if (p.nextCounterId.load() != p.listedCounterCount && !SendCounterList()) return CloseConnection();
    if (!SendProfile()) return CloseConnection();
    double average = 0, minimum = 0, maximum = 0;
    if (FrameRateStatistics(p, &average, &minimum, &maximum) &&
        !SendFormatted("<fps-avg>%.2f</fps-avg><fps-min>%.2f</fps-min><fps-max>%.2f</fps-max>", average, minimum,
                       maximum))
        return CloseConnection();
    for (ProfilerGraph& graph : p.graphs) {
        if (!graph.enabled.load()) continue;
        const size_t n = FormatGraph(p, graph, reply_, sizeof reply_);
        if (n > 0 && !Send(reply_, n)) return;
    }
    FlushLogToClient();
    if (clientSocket_ >= 0) Flush();
}

void ProfilerServer::FlushLogToClient() { CoreProfiler::FlushLog(nullptr); }

void ProfilerServer::CommandLoop() {
    char bytes[kReceiveChunk];
    while (clientSocket_ >= 0) {
        if (!Readable(clientSocket_, paused_ ? -1 : 0)) return;
        const ssize_t n = ::recv(clientSocket_, bytes, sizeof bytes, 0);
        if (n <= 0) return CloseConnection();
        ParseCommandBytes(bytes, static_cast<size_t>(n));
        if (clientSocket_ < 0) return;
        FlushLogToClient();
        if (clientSocket_ >= 0) Flush();
    }
}

void ProfilerServer::ParseCommandBytes(const char* bytes, size_t count) {
    parser_.Feed(bytes, count, [this](const ProfilerCommand& command) {
        if (clientSocket_ >= 0) HandleCommand(command);
    });
}

void ProfilerServer::CloseConnection() {
    if (clientSocket_ < 0) return;
    CoreProfiler::SetClientSink(nullptr);
    ::close(clientSocket_);
    clientSocket_ = -1;
    inEnvelope_ = false;
    paused_ = false;
}

bool ProfilerServer::SendRaw(const char* bytes, size_t count) {
    while (count > 0) {
        if (clientSocket_ < 0) return false;
        const ssize_t n = ::send(clientSocket_, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            CloseConnection();
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool ProfilerServer::Send(const char* bytes, size_t count) {
    if (!inEnvelope_) {
        if (!SendRaw(kEnvelopeOpen, sizeof kEnvelopeOpen - 1)) return false;
        inEnvelope_ = true;
    }
    return SendRaw(bytes, count);
}

bool ProfilerServer::SendText(const char* text) { return text && Send(text, std::strlen(text)); }

bool ProfilerServer::Flush() {
    if (!inEnvelope_) return true;
    inEnvelope_ = false;
    return SendRaw(kEnvelopeClose, sizeof kEnvelopeClose);
}

bool ProfilerServer::SendFormatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(reply_, sizeof reply_, format, args);
    va_end(args);
    if (n < 0) return true;
    return Send(reply_, std::min(static_cast<size_t>(n), sizeof reply_ - 1));
}

bool ProfilerServer::SendCounterList() {
    ProfilerState& p = TheProfiler();
    p.listedCounterCount = p.nextCounterId.load();
    if (!SendText("<counters>\n")) return false;
    for (int32_t id = 0; id < CoreProfiler::kCounterCount; ++id) {
        const char* name = p.counters[id].name.load();
        if (name && !SendFormatted("<counter><id>%d</id><name>%s</name></counter>\n", id, name)) return false;
    }
    return SendText("</counters>\n");
}

namespace {

int32_t Microseconds(const ProfilerState& p, int64_t ticks) {
    return static_cast<int32_t>(static_cast<__int128>(ticks) * 1000000 / p.frequency);
}

}  // namespace

bool ProfilerServer::SendCounterItem(int32_t id) {
    const ProfilerState& p = TheProfiler();
    const ProfilerCounter& c = p.counters[id];
    const int32_t count = c.count.load();
    const char* name = c.name.load();
    return SendFormatted(
        "<item><id>%d</id><name>%s</name><count>%i</count><cur>%i</cur><avg>%i</avg><rel>%.2f%%</rel><max>%i</max>"
        "</item>\n",
        id, name ? name : "", count, Microseconds(p, c.last.load()),
        count ? Microseconds(p, c.total.load() / count) : 0, c.rel.load() / 1000.0, Microseconds(p, c.max.load()));
}

bool ProfilerServer::SendProfile() {
    const ProfilerState& p = TheProfiler();
    if (!SendText("<profile>\n")) return false;
    if (p.counters[0].count.load() != 0 && !SendCounterItem(0)) return false;
    for (uint16_t id = p.rankHead; id != 0; id = p.counters[id].next)
        if (!SendCounterItem(id)) return false;
    return SendText("</profile>\n");
}

void ProfilerServer::ServeRequests(CorePlayer* player) {
    if (grabRequested_) {
        grabRequested_ = false;
        Canvas* canvas = screenSource_ && clientSocket_ >= 0 ? screenSource_(player) : nullptr;
        if (canvas) {
            PngWriter::WriteChunked(canvas, SRECT::Make(0, canvas->Width(), 0, canvas->Height()), this);
            if (Flush()) SendRaw("", 1);
        }
    }
    if (displayListRequested_) {
        displayListRequested_ = false;
        const SObject* root = displayRootSource_ && clientSocket_ >= 0 ? displayRootSource_(player) : nullptr;
        if (root) DumpDisplayList(root, 0, this);  // the next tick closes the envelope
    }
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kImageLineLength = 4065;

}  // namespace

bool ProfilerServer::BeginImage(Canvas* canvas) {
    base64Bits_ = 0;
    base64Count_ = 0;
    base64Length_ = 0;
    return SendFormatted("<bitmap width=\"%d\" height=\"%d\" encoding=\"base64\" mime=\"image/png\">\n",
                         canvas->Width(), canvas->Height());
}

bool ProfilerServer::SendImageLine() {
    const bool ok = Send(image_, base64Length_);
    base64Length_ = 0;
    return ok;
}

bool ProfilerServer::WriteImageBytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        base64Bits_ = base64Bits_ << 8 | bytes[i];
        if (++base64Count_ < 3) continue;
        for (int shift = 18; shift >= 0; shift -= 6) image_[base64Length_++] = kBase64[(base64Bits_ >> shift) & 63];
        base64Bits_ = 0;
        base64Count_ = 0;
        if (base64Length_ >= kImageLineLength) {
            image_[base64Length_++] = '\n';
            if (!SendImageLine()) return false;
        }
    }
    return true;
}

bool ProfilerServer::EndImage() {
    if (base64Count_ > 0) {
        const uint32_t group = base64Bits_ << (8 * (3 - base64Count_));
        for (int i = 0; i <= base64Count_; ++i) image_[base64Length_++] = kBase64[(group >> (18 - 6 * i)) & 63];
        for (int i = base64Count_; i < 3; ++i) image_[base64Length_++] = '=';
    }
    const char tail[] = "\n</bitmap>\n";
    const size_t n = std::min(sizeof tail - 1, sizeof image_ - base64Length_);
    std::memcpy(image_ + base64Length_, tail, n);
    base64Length_ += n;
    return SendImageLine();
}
