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
    ~LinkedSocket() override { this->StopWorker(); }

    void OnConnect(bool failed) override {
        std::lock_guard<std::recursive_mutex> hold(link_->lock);
        if (link_->listener) link_->listener->OnTransportConnected(failed, failed ? Why("the server could not be reached") : "");
    }
    void OnData(bool failed, const uint8_t* bytes, uint32_t length) override {
        std::lock_guard<std::recursive_mutex> hold(link_->lock);
        if (!link_->listener) return;
        if (failed) link_->listener->OnTransportClosed(Why("the connection failed"));
        else link_->listener->OnTransportData(bytes, length);
    }
    void OnClose() override {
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
    if (socket_) return false;
    {
        std::lock_guard<std::recursive_mutex> events(link_->lock);
        link_->listener = listener;
    }
    if (secure_) {
        auto* tls = new LinkedSocket<TlsSocket>(player_, link_);
        if (!trustFile_.empty()) tls->TrustCertificates(trustFile_);
        socket_ = tls;
    } else {
        socket_ = new LinkedSocket<ThreadedSocket>(player_, link_);
    }
    if (!proxyHost_.empty()) socket_->SetTunnelProxy(proxyHost_, proxyPort_);
    if (socket_->ConnectByName(host, port)) return true;
    // Nothing started: the registry takes it back as it is.
    socket_->Cancel();
    socket_ = nullptr;
    return false;
}

bool RtmpSocketTransport::Send(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    return socket_ && length <= UINT32_MAX && socket_->Send(bytes, uint32_t(length));
}

size_t RtmpSocketTransport::QueuedOutput() {
    std::lock_guard<std::mutex> hold(lock_);
    return socket_ ? socket_->QueuedOutput() : 0;
}

void RtmpSocketTransport::Close() {
    {
        // Waits for an event under way, unless this is its own thread.
        std::lock_guard<std::recursive_mutex> events(link_->lock);
        link_->listener = nullptr;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (!socket_) return;
    socket_->Close();
    socket_->Cancel();
    socket_ = nullptr;
}

std::string RtmpSocketTransport::LocalAddress() {
    std::lock_guard<std::mutex> hold(lock_);
    return socket_ ? socket_->LocalAddress() : std::string();
}

std::unique_ptr<RtmpTransport> RtmpSocketTransportFactory::CreateTransport(bool secure) {
    return std::make_unique<RtmpSocketTransport>(player_, secure, std::string(), 0, trustFile_);
}

std::unique_ptr<RtmpTransport> RtmpSocketTransportFactory::CreateTunnelledTransport(bool secure,
                                                                                    const std::string& proxyHost,
                                                                                    uint16_t proxyPort) {
    return std::make_unique<RtmpSocketTransport>(player_, secure, proxyHost, proxyPort, trustFile_);
}
