/*
 * Carries a byte stream over HTTP POST requests, one at a time while the tunnel is open. Once the
 * inner transport connects, an "open" request fetches a session; after that, Send gathers bytes
 * that leave in "send" requests, and a poll thread sends "idle" ones so the server has answers to
 * put its data in. OnTransportData cuts the answers out of the inner stream and hands their
 * contents to the listener. lock_ guards the state, and callbackLock_, taken before it, is held
 * around listener calls.
 */
#include "kestrel/net/rtmp/RtmptTunnel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int32_t kTunnelThreadKind = 22;
const char kHeaderEnd[] = "\r\n\r\n";
// The body of a request that carries nothing: servers expect one byte.
const uint8_t kEmptyBody[1] = {0};

// Header names match in any letter case, and the colon must follow at once, so a longer name with
// the same start does not match.
bool HeaderNameIs(const std::string& line, const char* name) {
    const size_t n = std::strlen(name);
    if (line.size() <= n || line[n] != ':') return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

RtmptTunnel::RtmptTunnel(std::unique_ptr<RtmpTransport> inner, std::string hostHeader, bool throughProxy)
    : inner_(std::move(inner)), hostHeader_(std::move(hostHeader)), throughProxy_(throughProxy),
      pollThread_(kTunnelThreadKind) {}

// An IPv6 address gets brackets to keep its colons apart from the port's, and the scheme's default
// port is left out: "::1" with 8080 gives "[::1]:8080", while port 443 with secure adds nothing.
std::string RtmptTunnel::HostHeader(const std::string& host, uint16_t port, bool secure) {
    std::string name = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    if (port != (secure ? 443 : 80)) name += ":" + std::to_string(port);
    return name;
}

RtmptTunnel::~RtmptTunnel() {
    // The poll thread uses inner_, so it is stopped before the transport goes.
    Close();
    inner_.reset();
}

bool RtmptTunnel::Connect(const std::string& host, uint16_t port, RtmpTransport::Listener* listener) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (state_ != State::kIdle) return false;
        listener_ = listener;
        // Set before the inner connect starts, because OnTransportConnected sends the open request
        // only in this state.
        state_ = State::kOpening;
    }
    if (!pollThread_.Start(&RtmptTunnel::PollEntry, this, 0, "RtmptPoll")) return false;
    return inner_->Connect(host, port, this);
}

bool RtmptTunnel::Send(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ == State::kClosed) return false;
    // Bytes are accepted before the session exists or while a request is out; they wait here and
    // leave together in the next "send".
    pending_.insert(pending_.end(), bytes, bytes + length);
    KickLocked(false);
    return true;
}

size_t RtmptTunnel::QueuedOutput() {
    std::lock_guard<std::mutex> hold(lock_);
    // Bytes of a "send" count as queued until its answer arrives, not just until they are written.
    return pending_.size() + inFlightBytes_;
}

void RtmptTunnel::Close() {
    bool closing = false;
    {
        // Waits for a listener call on another thread to finish, so none follows once Close
        // returns. The mutex is recursive because the listener may call Close from inside its own
        // callback.
        std::lock_guard<std::recursive_mutex> callbacks(callbackLock_);
        std::lock_guard<std::mutex> hold(lock_);
        // The server answers requests in order, so the close may follow a poll still in flight.
        if (state_ == State::kOpen) {
            Request("close", kEmptyBody, 1);
            closing = true;
        }
        state_ = State::kClosed;
        stop_ = true;
    }
    pollSignal_.notify_all();
    // Both locks are free by now, as the poll thread may need either to finish. A Close made from
    // a callback on that thread must not wait for itself.
    if (!pollThread_.IsCurrentThread()) pollThread_.StopAndWait(2000);
    if (!inner_) return;
    // A moment for the close to leave; a server that is gone does not hold the caller up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseGraceMs);
    while (closing && inner_->QueuedOutput() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    inner_->Close();
}

// Called with lock_ held. "open" goes to /open/1; later commands carry the session and a rising
// number, such as /send/abc/1 and then /idle/abc/2. A proxy needs the whole URL in the request
// line.
void RtmptTunnel::Request(const std::string& command, const uint8_t* body, size_t length) {
    std::string path = "/" + command + "/";
    path += command == "open" ? std::string("1") : session_ + "/" + std::to_string(sequence_++);
    std::string head = "POST " + (throughProxy_ ? "http://" + hostHeader_ : std::string()) + path +
                       " HTTP/1.1\r\nHost: " + hostHeader_ +
                       "\r\nContent-Type: application/x-fcs\r\nContent-Length: " + std::to_string(length) +
                       "\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\n\r\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), body, body + length);
    inFlight_ = true;
    lastReplyProgress_ = std::chrono::steady_clock::now();
    inFlightCommand_ = command;
    // Sending under lock_ relies on the transport's promise not to call its listener from inside a
    // call, as those callbacks take lock_ too.
    inner_->Send(bytes.data(), bytes.size());
}

// Starts the next request if none is out. Waiting bytes come before a poll, and with nothing
// waiting only a due poll sends anything.
void RtmptTunnel::KickLocked(bool pollDue) {
    if (state_ != State::kOpen || inFlight_) return;
    if (!pending_.empty()) {
        std::vector<uint8_t> body;
        body.swap(pending_);
        inFlightBytes_ = body.size();
        Request("send", body.data(), body.size());
    } else if (pollDue) {
        Request("idle", kEmptyBody, 1);
    }
}

// Callers hold callbackLock_ but not lock_, which is taken here. The first failure closes the
// state, so the listener hears of it once: as a failed connect while opening, else as a close.
void RtmptTunnel::Fail(const std::string& why) {
    RtmpTransport::Listener* listener = nullptr;
    bool opening = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (state_ == State::kClosed) return;
        opening = state_ == State::kOpening;
        state_ = State::kClosed;
        stop_ = true;
        listener = listener_;
    }
    pollSignal_.notify_all();
    inner_->Close();
    if (!listener) return;
    if (opening) listener->OnTransportConnected(true, why);
    else listener->OnTransportClosed(why);
}

void RtmptTunnel::OnTransportConnected(bool failed, const std::string& why) {
    std::lock_guard<std::recursive_mutex> callbacks(callbackLock_);
    if (failed) return Fail(why.empty() ? "the tunnel's server could not be reached" : why);
    std::lock_guard<std::mutex> hold(lock_);
    if (state_ != State::kOpening) return;
    // The listener is not told yet; for it the connection stands only when the answer brings a
    // session.
    Request("open", kEmptyBody, 1);
}

void RtmptTunnel::OnTransportClosed(const std::string& why) {
    std::lock_guard<std::recursive_mutex> callbacks(callbackLock_);
    Fail(why.empty() ? "the tunnel's server closed the connection" : why);
}

void RtmptTunnel::OnTransportData(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::recursive_mutex> callbacks(callbackLock_);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (state_ == State::kClosed) return;
        response_.insert(response_.end(), bytes, bytes + length);
        lastReplyProgress_ = std::chrono::steady_clock::now();
    }
    // One read may end several answers or only part of one, so answers are taken until the rest is
    // incomplete.
    for (;;) {
        int status = 0;
        std::string body;
        std::string fault;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The state is checked again each round, since the listener may have closed the tunnel
            // during the last answer. lock_ is released before the answer is handled, so that the
            // listener can call Send.
            if (state_ == State::kClosed || !TakeResponseLocked(&status, &body, &fault)) return;
        }
        if (!fault.empty()) return Fail(fault);
        if (!HandleResponse(status, std::move(body))) return;
    }
}

// False means more bytes are needed. True means either a whole answer was removed from response_
// or fault was filled, so the caller looks at fault first.
bool RtmptTunnel::TakeResponseLocked(int* status, std::string* body, std::string* fault) {
    auto end = std::search(response_.begin(), response_.end(), kHeaderEnd, kHeaderEnd + 4);
    if (end == response_.end()) {
        if (response_.size() <= kMaxResponseBytes) return false;
        *fault = "the tunnel's answer is too large";
        return true;
    }
    const std::string head(response_.begin(), end);
    const size_t bodyStart = size_t(end - response_.begin()) + 4;
    // "HTTP/1.1 200 OK", then the headers.
    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    const size_t space = statusLine.find(' ');
    *status = space == std::string::npos ? 0 : std::atoi(statusLine.c_str() + space + 1);
    int64_t contentLength = -1;
    // lineEnd stands on the line break before each header, hence the + 2; the last header has no
    // break after it and runs to the end of head.
    while (lineEnd != std::string::npos) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line =
            head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        // "Content-Length:" is 15 characters, and atoll skips the spaces after it.
        if (HeaderNameIs(line, "Content-Length")) contentLength = std::atoll(line.c_str() + 15);
        lineEnd = next;
    }
    // A missing header leaves -1 and is refused too: without a length the end of the body cannot
    // be found.
    if (contentLength < 0 || size_t(contentLength) > kMaxResponseBytes) {
        *fault = "a tunnel answer without a usable length";
        return true;
    }
    const size_t total = bodyStart + size_t(contentLength);
    if (response_.size() < total) return false;
    body->assign(response_.begin() + std::ptrdiff_t(bodyStart), response_.begin() + std::ptrdiff_t(total));
    // What remains is the start of the next answer, if it has already come.
    response_.erase(response_.begin(), response_.begin() + std::ptrdiff_t(total));
    return true;
}

bool RtmptTunnel::HandleResponse(int status, std::string body) {
    RtmpTransport::Listener* listener;
    std::string command;
    {
        std::lock_guard<std::mutex> hold(lock_);
        listener = listener_;
        command = inFlightCommand_;
        // Cleared before anything else, because KickLocked sends nothing while a request counts as
        // in flight.
        inFlight_ = false;
        inFlightBytes_ = 0;
    }
    if (status != 200) {
        Fail("the tunnel answered " + std::to_string(status) + " to " + command);
        return false;
    }
    if (command == "open") {
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.pop_back();
        if (body.empty()) {
            Fail("the tunnel gave no session");
            return false;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            session_ = body;
            sequence_ = 1;
            state_ = State::kOpen;
            // Bytes sent before the session existed leave now; without them an idle request goes
            // out at once to fetch the server's first data.
            KickLocked(true);
        }
        listener->OnTransportConnected(false, {});
        return true;
    }
    if (command == "close") return false;
    // The first byte of an answer is not stream data, so a body of 5 bytes delivers 4 and a body
    // of 1 delivers none.
    const bool data = body.size() > 1;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (state_ != State::kOpen) return false;
        // What came back, or was sent, says more may follow at once; quiet answers slow the polls.
        if (data || command == "send") {
            pollMs_ = kMinPollMs;
            pollNow_ = true;
        } else {
            // Each quiet idle answer doubles the wait up to the maximum; one with data puts it
            // back to the minimum.
            pollMs_ = std::min(pollMs_ * 2, kMaxPollMs);
        }
        // Sends only what gathered during the last request; the next idle poll is left to the poll
        // thread, woken below.
        KickLocked(false);
    }
    pollSignal_.notify_all();
    if (data) listener->OnTransportData(reinterpret_cast<const uint8_t*>(body.data()) + 1, body.size() - 1);
    // Only a "send" carried the listener's bytes, so only its answer says that room was made.
    if (command == "send") listener->OnTransportDrained();
    return true;
}

void RtmptTunnel::PollEntry(void* self) { static_cast<RtmptTunnel*>(self)->PollLoop(); }

// Wakes when the wait runs out, on pollNow_ or on stop_, then checks for an overdue answer and
// sends a request if the line is free.
void RtmptTunnel::PollLoop() {
    for (;;) {
        std::unique_lock<std::mutex> hold(lock_);
        pollSignal_.wait_for(hold, std::chrono::milliseconds(pollMs_), [this] { return stop_ || pollNow_; });
        if (stop_ || pollThread_.IsStopRequested()) return;
        // Without an answer nothing else can be sent: a silent server would hold the connection
        // open forever. A request whose bytes are still leaving waits for no answer yet.
        const auto now = std::chrono::steady_clock::now();
        if (inFlight_ && inner_->QueuedOutput() > 0) lastReplyProgress_ = now;
        if (inFlight_ && now - lastReplyProgress_ >= std::chrono::milliseconds(replyTimeoutMs_)) {
            const std::string command = inFlightCommand_;
            // lock_ is given up before callbackLock_ is taken: the other paths lock them in the
            // opposite order, and holding one while waiting for the other could deadlock.
            hold.unlock();
            std::lock_guard<std::recursive_mutex> callbacks(callbackLock_);
            Fail("the tunnel's server did not answer " + command);
            return;
        }
        // Cleared even when a request is still out and the kick does nothing; a later answer with
        // data, or to a "send", sets it again.
        pollNow_ = false;
        KickLocked(true);
    }
}
