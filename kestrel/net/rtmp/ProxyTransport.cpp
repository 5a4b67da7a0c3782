/*
 * Stands between a listener and an inner transport by acting as the inner transport's listener.
 * The inner transport dials the proxy; with tunnel_ set, the stored request goes out first and the
 * proxy's answer is collected until its header is complete, and only then does the outer listener
 * hear of a connection. Without tunnel_, data and events are passed on directly. lock_ guards the
 * flags and buffers and is released before each call to the inner transport or the listener, since
 * those calls can lead back into this object.
 */
#include "kestrel/net/rtmp/ProxyTransport.h"

#include "kestrel/net/HttpConnectTunnel.h"

ProxyTransport::ProxyTransport(std::unique_ptr<RtmpTransport> inner, std::string proxyHost, uint16_t proxyPort,
                               bool tunnel)
    : inner_(std::move(inner)), proxyHost_(std::move(proxyHost)), proxyPort_(proxyPort), tunnel_(tunnel) {}

ProxyTransport::~ProxyTransport() { Close(); }

bool ProxyTransport::Connect(const std::string& host, uint16_t port, Listener* listener) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The listener and the request must be in place before the inner Connect, whose callbacks
        // may arrive on another thread at once.
        listener_ = listener;
        request_ = connecttunnel::Request(host, port);
    }
    return inner_->Connect(proxyHost_, proxyPort_, this);
}

bool ProxyTransport::Send(const uint8_t* bytes, size_t length) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return false;
        // Until the proxy accepts, these bytes would land in the middle of its exchange, so they
        // are kept and reported as sent.
        if (tunnel_ && !open_) {
            waiting_.insert(waiting_.end(), bytes, bytes + length);
            return true;
        }
    }
    return inner_->Send(bytes, length);
}

// Held bytes count as queued: 3000 waiting and 1000 in the inner transport give 4000, so a sender
// that watches this figure also stops while the tunnel is being set up.
size_t ProxyTransport::QueuedOutput() {
    size_t waiting;
    {
        std::lock_guard<std::mutex> hold(lock_);
        waiting = waiting_.size();
    }
    return waiting + inner_->QueuedOutput();
}

void ProxyTransport::Close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Close and Fail share this flag, so whichever comes first closes the inner transport and
        // the other does nothing.
        if (closed_) return;
        closed_ = true;
        listener_ = nullptr;
    }
    inner_->Close();
}

// Each caller gets here before the listener has been told of a connection, which is why the
// failure is reported as a failed connect. The listener is copied under the lock and called after
// the inner transport has closed.
void ProxyTransport::Fail(const std::string& why) {
    Listener* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return;
        closed_ = true;
        listener = listener_;
    }
    inner_->Close();
    if (listener) listener->OnTransportConnected(true, why);
}

void ProxyTransport::OnTransportConnected(bool failed, const std::string& why) {
    Listener* listener = nullptr;
    std::string request;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return;
        listener = listener_;
        if (!failed && tunnel_) request = request_;
    }
    if (failed) {
        Fail("the proxy " + proxyHost_ + " could not be reached: " + why);
        return;
    }
    // Without a tunnel, reaching the proxy already counts as being connected. With one, the
    // listener hears nothing until the answer has been read.
    if (!tunnel_) {
        if (listener) listener->OnTransportConnected(false, std::string());
        return;
    }
    if (!inner_->Send(reinterpret_cast<const uint8_t*>(request.data()), request.size()))
        Fail("the proxy " + proxyHost_ + " closed the connection");
}

void ProxyTransport::OnTransportData(const uint8_t* bytes, size_t length) {
    Listener* listener = nullptr;
    std::vector<uint8_t> rest, waiting;
    bool opened = false;
    std::string refusal;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return;
        listener = listener_;
        if (open_ || !tunnel_) {
            rest.assign(bytes, bytes + length);
        } else {
            // The answer may come in pieces, so each piece is appended and the whole is read
            // again.
            answer_.append(reinterpret_cast<const char*>(bytes), length);
            const connecttunnel::Answer read = connecttunnel::Read(answer_);
            if (read.state == connecttunnel::Answer::kIncomplete) return;
            if (read.state == connecttunnel::Answer::kOpen) {
                open_ = opened = true;
                // Bytes behind the header already belong to the far server. With 120 bytes
                // collected and a header end of 100, the last 20 go to the listener.
                rest.assign(answer_.begin() + std::ptrdiff_t(read.headerEnd), answer_.end());
                answer_.clear();
                waiting.swap(waiting_);
            } else {
                refusal = connecttunnel::Failure(read, proxyHost_);
            }
        }
    }
    if (!refusal.empty()) {
        Fail(refusal);
        return;
    }
    if (!waiting.empty() && !inner_->Send(waiting.data(), waiting.size())) {
        Fail("the proxy " + proxyHost_ + " closed the connection");
        return;
    }
    if (!listener) return;
    // The listener must hear of the connection before it gets data: NetConnectionIO enters its
    // handshake state on this call and would not feed the handshake with bytes that came earlier.
    if (opened) listener->OnTransportConnected(false, std::string());
    if (!rest.empty()) listener->OnTransportData(rest.data(), rest.size());
}

void ProxyTransport::OnTransportClosed(const std::string& why) {
    Listener* listener = nullptr;
    bool open = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return;
        listener = listener_;
        open = open_ || !tunnel_;
    }
    // An end before the tunnel is open is a failed connect; after that the reason is passed on as
    // it came.
    if (!open) {
        Fail("the proxy " + proxyHost_ + " closed the connection before the tunnel stood");
        return;
    }
    if (listener) listener->OnTransportClosed(why);
}

void ProxyTransport::OnTransportDrained() {
    Listener* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A drain during the exchange with the proxy is kept back, as the listener does not yet
        // know of a connection.
        if (closed_ || (tunnel_ && !open_)) return;
        listener = listener_;
    }
    if (listener) listener->OnTransportDrained();
}
