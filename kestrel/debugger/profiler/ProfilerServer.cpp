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
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kEnvelopeOpen[] = "<profiler>\n";
// "</profiler>\n" and its NUL.
constexpr char kEnvelopeClose[] = "</profiler>\n";
constexpr size_t kReceiveChunk = 256;
// A tool that stops reading must not hold the frame-timing thread for ever.
constexpr int32_t kSendTimeoutSeconds = 5;

// Hang-ups and errors count as readable too, so the caller's next call on the socket meets them. A
// signal only restarts the wait.
bool Readable(int socket, int timeoutMs) {
    pollfd fd{socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void ServerTick(CorePlayer* player) { ProfilerServer::Instance().Tick(player); }
void ServerFrameWork(CorePlayer* player) { ProfilerServer::Instance().ServeFrameRequests(player); }
void ServerPlayerEnding() { ProfilerServer::Instance().ReleasePause(); }

// Reads until nothing is left. This relies on EFD_NONBLOCK: on a blocking descriptor the read
// after the last wake would wait.
void DrainWakes(int fd) {
    uint64_t count;
    while (fd >= 0 && ::read(fd, &count, sizeof count) > 0) {
    }
}

}  // namespace

// If eventfd fails, wakeFd_ is -1. Its users test for that, and CommandLoop then polls the client
// socket alone.
ProfilerServer::ProfilerServer() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProfilerServer::~ProfilerServer() {
    CloseConnection();
    if (listenSocket_ >= 0) ::close(listenSocket_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

ProfilerServer& ProfilerServer::Instance() {
    static ProfilerServer* server = new ProfilerServer();  // the tick may run until exit
    return *server;
}

void ProfilerServer::Install() {
    Instance();
    CoreProfiler::InstallFrameWork(&ServerFrameWork);
    CoreProfiler::InstallPlayerEnding(&ServerPlayerEnding);
    CoreProfiler::InstallServerTick(&ServerTick);
}

bool ProfilerServer::StartListening() {
    listenSocket_ = clientSocket_ = -1;
    paused_ = false;
    // Set before anything can fail, so a listener that could not be opened is not tried again on
    // each tick.
    serverActive_ = true;
    // Port 0 passes the check below; the system then picks a free port, which ListeningPort reads
    // back.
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
    // Stored only once listen has succeeded, so Accept and ListeningPort do not see a half-made
    // socket.
    listenSocket_ = s;
    std::fputs("Core Kestrel Profiler: Listening for connection\n", stdout);
    // Output to a pipe is usually buffered; flushing shows the line at once to a program waiting
    // for it.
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

// Run by the first tick. The clock and the counters are set up even when no listener could be
// opened.
void ProfilerServer::StartServer() {
    StartListening();
    ProfilerState& p = TheProfiler();
    StartClock(p);
    CoreProfiler::ResetCounters();
}

// The first tick only sets up. Later ones poll before they serve, so finished screenshots and
// dumps go out after the report and the commands.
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
    // The listening socket is a blocking one, so accept4 is called only when poll reports
    // something waiting.
    if (listenSocket_ < 0 || !Readable(listenSocket_, 0)) return;
    const int s = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    // A send stuck for this long returns an error, and SendRaw answers that by closing the
    // connection.
    timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    clientSocket_ = s;
    // Every tool learns the counters' names: the list goes out again to a tool that connects
    // after another one had it.
    TheProfiler().listedCounterCount = 0;
    CoreProfiler::ResetLogTimeBase();
    inEnvelope_ = false;
    CoreProfiler::SetClientSink(this);
    char greeting[256];
    const int n = std::snprintf(greeting, sizeof greeting,
                                "<profiler><profiler-version>1.0</profiler-version><kestrel-version>%s - %s"
                                "</kestrel-version></profiler>\n",
                                CoreProfiler::kPlayerVersion, "r0");
    // Drops a command the previous tool left half sent, so its bytes cannot join the new tool's
    // first command.
    parser_.Reset();
    // The greeting carries its own profiler element, so it bypasses Send, which would open a
    // second one. The extra byte is the NUL that ends the message.
    SendRaw(greeting, static_cast<size_t>(n) + 1);
}

void ProfilerServer::PollServer(CorePlayer* player) {
    (void)player;
    // Taken first, so a connection left from an ended player is closed before another can be
    // accepted in this tick.
    if (TakeRelease()) CloseConnection();
    if (clientSocket_ < 0) {
        Accept();
        if (clientSocket_ < 0) return;
    }
    Report();
    if (clientSocket_ >= 0) CommandLoop();
}

void ProfilerServer::Report() {
    ProfilerState& p = TheProfiler();
    // The list goes out only when nextCounterId has moved since it was last sent. Accept sets
    // listedCounterCount to 0 to force this for a new tool.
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
    // To the tool, and to the log file as well when that is on.
    CoreProfiler::FlushPendingLog();
    // Flushing the log can send through this server and lose the connection, so the socket is
    // tested again.
    if (clientSocket_ >= 0) Flush();
}

void ProfilerServer::CommandLoop() {
    char bytes[kReceiveChunk];
    while (clientSocket_ >= 0) {
        // A pause waits for the tool or for the player's end, whichever comes first.
        pollfd fds[2] = {{clientSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready;
        do {
            // -1 waits without limit during a pause. Otherwise 0 only looks, and the loop returns
            // once the bytes already received are used up.
            ready = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, paused_ ? -1 : 0);
        } while (ready < 0 && errno == EINTR);
        // Tested before the tool's bytes are read, so the player's end wins over commands that
        // arrived with it.
        if (TakeRelease()) return CloseConnection();
        if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return;
        const ssize_t n = ::recv(clientSocket_, bytes, sizeof bytes, 0);
        // Zero bytes mean that the tool closed its end.
        if (n <= 0) return CloseConnection();
        ParseCommandBytes(bytes, static_cast<size_t>(n));
        if (clientSocket_ < 0) return;
        CoreProfiler::FlushPendingLog();
        if (clientSocket_ >= 0) Flush();
    }
}

void ProfilerServer::ParseCommandBytes(const char* bytes, size_t count) {
    parser_.Feed(bytes, count, [this](const ProfilerCommand& command) {
        if (clientSocket_ >= 0) HandleCommand(command);
    });
}

// May be called again on a closed connection, where it does nothing. The sink is removed before
// the socket closes, so the log is not sent to a dead descriptor, and clearing paused_ keeps a
// pause from outliving its tool.
void ProfilerServer::CloseConnection() {
    if (clientSocket_ < 0) return;
    CoreProfiler::SetClientSink(nullptr);
    ::close(clientSocket_);
    clientSocket_ = -1;
    inEnvelope_ = false;
    paused_ = false;
    DropFrameRequests();
}

void ProfilerServer::ReleasePause() {
    // The flag is set before the wake is written; in the other order a woken tick could find no
    // release and carry on.
    releaseRequested_.store(true);
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // A full counter still wakes the waiting poll.
    }
}

bool ProfilerServer::TakeRelease() {
    // The exchange uses each release once, and several made before a tick count as one.
    if (!releaseRequested_.exchange(false)) return false;
    DrainWakes(wakeFd_);
    return true;
}

bool ProfilerServer::SendRaw(const char* bytes, size_t count) {
    while (count > 0) {
        if (clientSocket_ < 0) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the process by default. The call may also take only part: of 1000 bytes with
        // 300 sent, the loop goes on with 700.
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

// The envelope is opened by the first text that needs it, so a message without content is not
// started.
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
    // The full sizeof is meant here, unlike for the opening tag: it includes the NUL that ends the
    // message.
    return SendRaw(kEnvelopeClose, sizeof kEnvelopeClose);
}

bool ProfilerServer::SendFormatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(reply_, sizeof reply_, format, args);
    va_end(args);
    if (n < 0) return true;
    // vsnprintf returns the length it wanted, not what it stored: a 5000-byte element gives 5000,
    // while reply_ holds 4095 and its NUL. A formatting error above sends nothing and returns
    // true, as the connection is still good.
    return Send(reply_, std::min(static_cast<size_t>(n), sizeof reply_ - 1));
}

bool ProfilerServer::SendCounterList() {
    ProfilerState& p = TheProfiler();
    // Noted before the walk, so a counter added meanwhile makes the numbers differ again and the
    // next Report repeats the list.
    p.listedCounterCount = p.nextCounterId.load();
    if (!SendText("<counters>\n")) return false;
    for (int32_t id = 0; id < CoreProfiler::kCounterCount; ++id) {
        const char* name = p.counters[id].name.load();
        if (name && !SendFormatted("<counter><id>%d</id><name>%s</name></counter>\n", id, name)) return false;
    }
    return SendText("</counters>\n");
}

namespace {

// Fractions are dropped: at a frequency of 1,000,000,000, 1500 ticks give 1.
int32_t Microseconds(const ProfilerState& p, int64_t ticks) {
    return static_cast<int32_t>(static_cast<__int128>(ticks) * 1000000 / p.frequency);
}

}  // namespace

bool ProfilerServer::SendCounterItem(int32_t id) {
    const ProfilerState& p = TheProfiler();
    const ProfilerCounter& c = p.counters[id];
    const int32_t count = c.count.load();
    const char* name = c.name.load();
    // A counter with no calls shows an average of 0, which also avoids dividing by its count.
    return SendFormatted(
        "<item><id>%d</id><name>%s</name><count>%i</count><cur>%i</cur><avg>%i</avg><rel>%.2f%%</rel><max>%i</max>"
        "</item>\n",
        id, name ? name : "", count, Microseconds(p, c.last.load()),
        count ? Microseconds(p, c.total.load() / count) : 0, c.rel.load() / 1000.0, Microseconds(p, c.max.load()));
}

bool ProfilerServer::SendProfile() {
    const ProfilerState& p = TheProfiler();
    if (!SendText("<profile>\n")) return false;
    // Counter 0 is sent apart from the ranked ones, because id 0 marks the end of their chain and
    // cannot be a link in it.
    if (p.counters[0].count.load() != 0 && !SendCounterItem(0)) return false;
    for (uint16_t id = p.rankHead; id != 0; id = p.counters[id].next)
        if (!SendCounterItem(id)) return false;
    return SendText("</profile>\n");
}

void ProfilerServer::RequestFrameWork(uint32_t what) {
    {
        // Requests are bits, so two grabs before the next frame make one screenshot. They are
        // recorded before the player's side is told, so it finds them.
        std::lock_guard<std::mutex> hold(frameLock_);
        frameRequests_ |= what;
    }
    CoreProfiler::RequestFrameWork();
}

void ProfilerServer::DropFrameRequests() {
    std::lock_guard<std::mutex> hold(frameLock_);
    // Tells work already under way on the player's thread that its answer belongs to a closed
    // connection.
    ++generation_;
    frameRequests_ = 0;
    grabAnswer_.reset();
    displayListAnswer_.reset();
}

void ProfilerServer::ServeFrameRequests(CorePlayer* player) {
    uint32_t wanted;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> hold(frameLock_);
        wanted = frameRequests_;
        frameRequests_ = 0;
        generation = generation_;
    }
    if (!wanted) return;
    // Made outside the lock: the tick may send meanwhile. An empty answer sends nothing.
    std::optional<std::string> grab, dump;
    if (wanted & kGrab) {
        ProfilerTextSink text;
        Canvas* canvas = screenSource_ ? screenSource_(player) : nullptr;
        ProfilerImageStream image(&text);
        // A picture that failed midway is cleared, so the tool does not get a truncated element.
        if (canvas && !PngWriter::WriteChunked(canvas, SRECT::Make(0, canvas->Width(), 0, canvas->Height()), &image))
            text.text.clear();
        grab = std::move(text.text);
    }
    if (wanted & kDisplayList) {
        ProfilerTextSink text;
        if (const SObject* root = displayRootSource_ ? displayRootSource_(player) : nullptr)
            DumpDisplayList(root, 0, &text);
        dump = std::move(text.text);
    }
    std::lock_guard<std::mutex> hold(frameLock_);
    // If generation 4 was noted at the start and the connection closed since, generation_ is now 5
    // and the answers are dropped instead of reaching the next tool.
    if (generation != generation_) return;
    // Only what was made in this round is stored, so a finished dump still waiting is not erased
    // by a grab.
    if (grab) grabAnswer_ = std::move(grab);
    if (dump) displayListAnswer_ = std::move(dump);
}

void ProfilerServer::ServeRequests(CorePlayer* player) {
    (void)player;
    // The answers are swapped out under the lock and sent without it: a send may block for
    // seconds, and the player's thread needs the same lock.
    std::optional<std::string> grab, dump;
    {
        std::lock_guard<std::mutex> hold(frameLock_);
        grab.swap(grabAnswer_);
        dump.swap(displayListAnswer_);
    }
    if (clientSocket_ < 0) return;
    // The screenshot closes the envelope at once, and one more NUL follows it.
    if (grab && !grab->empty() && Send(grab->data(), grab->size()) && Flush()) SendRaw("", 1);
    // The next tick closes the envelope.
    if (dump && !dump->empty() && clientSocket_ >= 0) Send(dump->data(), dump->size());
}

// imageStream_ has this server as its sink, so the encoded picture comes back through Send and
// lands in the envelope.
bool ProfilerServer::BeginImage(Canvas* canvas) { return imageStream_.BeginImage(canvas); }

bool ProfilerServer::WriteImageBytes(const uint8_t* bytes, size_t count) {
    return imageStream_.WriteImageBytes(bytes, count);
}

bool ProfilerServer::EndImage() { return imageStream_.EndImage(); }
