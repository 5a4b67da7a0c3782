#include "kestrel/platform/generic/RtmpSocketTransport.h"

#include "kestrel/platform/generic/ThreadedSocket.h"
#include "kestrel/platform/generic/TlsSocket.h"

namespace {

// A socket of the layer whose events go to the transport's link while it holds a listener.
template <class Base>
class LinkedSocket final : public Base {
public:
    LinkedSocket(CorePlayer* player, std::shared_ptr<RtmpSocketTransport::Link> link)
        : Base(player), link_(std::move(link)) {
        // The streaming connection reads on its own thread, not on the player's.
        this->ServeOnConnectThread();
    }
    ~LinkedSocket() override {
        {
            // The registry deletes a closed socket whether or not its transport has let go.
            std::lock_guard<std::mutex> hold(link_->socketLock);
            if (link_->socket == this) link_->socket = nullptr;
        }
        this->StopWorker();
    }

    void OnConnectResult(bool failed) override {
        std::lock_guard<std::recursive_mutex> hold(link_->lock);
        if (link_->listener) link_->listener->OnTransportConnected(failed, failed ? Why("the server could not be reached") : "");
    }
    void OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) override {
        std::lock_guard<std::recursive_mutex> hold(link_->lock);
        if (!link_->listener) return;
        if (failed) link_->listener->OnTransportClosed(Why("the connection failed"));
        else link_->listener->OnTransportData(bytes, length);
    }
    void OnClosed() override {
        std::lock_guard<std::recursive_mutex> hold(link_->lock);
        if (link_->listener) link_->listener->OnTransportClosed(this->LastError());
    }
    void OnOutputProgress(uint32_t, uint32_t) override {
        std::lock_guard<std::recursive_mutex> hold(link_->lock);
        if (link_->listener) link_->listener->OnTransportDrained();
    }

private:
    std::string Why(const char* otherwise) const {
        std::string why = this->LastError();
        return why.empty() ? otherwise : why;
    }

    std::shared_ptr<RtmpSocketTransport::Link> link_;
};

}  // namespace

RtmpSocketTransport::RtmpSocketTransport(CorePlayer* player, bool secure, std::string proxyHost, uint16_t proxyPort,
                                         std::string trustFile)
    : player_(player), secure_(secure), proxyHost_(std::move(proxyHost)), proxyPort_(proxyPort),
      trustFile_(std::move(trustFile)), link_(std::make_shared<Link>()) {}

RtmpSocketTransport::~RtmpSocketTransport() { Close(); }

bool RtmpSocketTransport::Connect(const std::string& host, uint16_t port, Listener* listener) {
    std::lock_guard<std::mutex> hold(lock_);
    {
        std::lock_guard<std::mutex> linked(link_->socketLock);
        if (link_->socket) return false;
    }
    {
        std::lock_guard<std::recursive_mutex> events(link_->lock);
        link_->listener = listener;
    }
    // Made outside the socket lock: registering takes the registry's lock, under which a purge
    // deletes an earlier socket of this link, which takes the socket lock.
    ThreadedSocket* socket;
    if (secure_) {
        auto* tls = new LinkedSocket<TlsSocket>(player_, link_);
        if (!trustFile_.empty()) tls->TrustCertificates(trustFile_);
        socket = tls;
    } else {
        socket = new LinkedSocket<ThreadedSocket>(player_, link_);
    }
    if (!proxyHost_.empty()) socket->SetTunnelProxy(proxyHost_, proxyPort_);
    // Linked before its worker starts: from then on it may close and be deleted at any time.
    std::lock_guard<std::mutex> linked(link_->socketLock);
    link_->socket = socket;
    if (socket->ConnectByName(host, port)) return true;
    // Nothing started: the registry takes it back as it is.
    link_->socket = nullptr;
    socket->Cancel();
    return false;
}

bool RtmpSocketTransport::Send(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    std::lock_guard<std::mutex> linked(link_->socketLock);
    return link_->socket && length <= UINT32_MAX && link_->socket->Send(bytes, uint32_t(length));
}

size_t RtmpSocketTransport::QueuedOutput() {
    std::lock_guard<std::mutex> hold(lock_);
    std::lock_guard<std::mutex> linked(link_->socketLock);
    return link_->socket ? link_->socket->QueuedOutput() : 0;
}

void RtmpSocketTransport::Close() {
    {
        // Waits for an event under way, unless this is its own thread.
        std::lock_guard<std::recursive_mutex> events(link_->lock);
        link_->listener = nullptr;
    }
    std::lock_guard<std::mutex> hold(lock_);
    std::lock_guard<std::mutex> linked(link_->socketLock);
    ThreadedSocket* socket = link_->socket;
    if (!socket) return;
    link_->socket = nullptr;
    socket->Close();
    socket->Cancel();
}

std::string RtmpSocketTransport::LocalAddress() {
    std::lock_guard<std::mutex> hold(lock_);
    std::lock_guard<std::mutex> linked(link_->socketLock);
    return link_->socket ? link_->socket->LocalAddress() : std::string();
}

std::unique_ptr<RtmpTransport> RtmpSocketTransportFactory::CreateTransport(bool secure) {
    return std::make_unique<RtmpSocketTransport>(player_, secure, std::string(), 0, trustFile_);
}

std::unique_ptr<RtmpTransport> RtmpSocketTransportFactory::CreateTunnelledTransport(bool secure,
                                                                                    const std::string& proxyHost,
                                                                                    uint16_t proxyPort) {
    return std::make_unique<RtmpSocketTransport>(player_, secure, proxyHost, proxyPort, trustFile_);
}
