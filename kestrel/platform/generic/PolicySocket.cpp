/*
 * Asks a policy server over a threaded socket and brings the worker's events to the player's
 * thread. The socket and the returned link share one block: the worker's callbacks append copies
 * to its inbox, and Deliver hands them to the reader in order of arrival. Either side may go
 * first, since a deleted socket clears the shared pointer and a link that goes closes and cancels
 * the socket.
 */
#include "kestrel/platform/generic/PolicySocket.h"

#include <deque>
#include <mutex>
#include <vector>

#include "kestrel/platform/generic/ThreadedSocket.h"
#include "kestrel/platform/generic/TlsSocket.h"

namespace {

struct PolicySocketEvent {
    enum Kind { kConnect, kData, kClose } kind;
    bool failed = false;
    std::vector<uint8_t> bytes;  // received, or for a connect the server's numeric address
};

// What the worker and the link share. The socket belongs to the player's registry, which
// deletes it once it is cancelled and idle; it clears `socket` then.
struct PolicySocketShared {
    std::mutex lock;
    std::deque<PolicySocketEvent> inbox;
    ThreadedSocket* socket = nullptr;  // player's thread only

    void Push(PolicySocketEvent e) {
        // Covers the inbox alone; the socket pointer relies on being used on one thread.
        std::lock_guard<std::mutex> hold(lock);
        inbox.push_back(std::move(e));
    }
    void Drop() {
        if (ThreadedSocket* s = socket) {
            // Cleared first, so a second Drop, such as the link's destructor after Close, does
            // nothing.
            socket = nullptr;
            s->Close();
            if (!s->cancelled.load()) s->Cancel();
        }
    }
};

template <class Base>
class PolicySocketWorker final : public Base {
public:
    PolicySocketWorker(CorePlayer* player, std::shared_ptr<PolicySocketShared> shared)
        : Base(player), shared_(std::move(shared)) {}
    ~PolicySocketWorker() override {
        // The worker must end while this class's overrides and shared_ still exist, because its
        // events use both.
        this->StopWorker();
        shared_->socket = nullptr;
    }
    void OnConnectResult(bool failed) override
    {
        // Taken now and carried in the event, so that PeerAddress never needs the socket, which
        // may be gone by then.
        const std::string peer = failed ? std::string() : this->GetAddress();
        shared_->Push({PolicySocketEvent::kConnect, failed, std::vector<uint8_t>(peer.begin(), peer.end())});
    }
    void OnClosed() override { shared_->Push({PolicySocketEvent::kClose, false, {}}); }
    void OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) override {
        if (failed) {
            shared_->Push({PolicySocketEvent::kData, true, {}});
            return;
        }
        // Empty blocks are left out: a data event without bytes means a failure.
        if (bytes && length)
            shared_->Push({PolicySocketEvent::kData, false, std::vector<uint8_t>(bytes, bytes + length)});
    }

private:
    std::shared_ptr<PolicySocketShared> shared_;
};

class ThreadedPolicySocketLink final : public PolicySocketLink {
public:
    ThreadedPolicySocketLink(PolicySocketReader& reader, std::shared_ptr<PolicySocketShared> shared)
        : reader_(reader), shared_(std::move(shared)) {}
    ~ThreadedPolicySocketLink() override { shared_->Drop(); }
    void Write(const uint8_t* bytes, size_t length) override {
        // Once the socket is dropped or deleted, the bytes are discarded without an error.
        if (shared_->socket) shared_->socket->Send(bytes, uint32_t(length));
    }
    void Close() override { shared_->Drop(); }
    void Deliver() override {
        std::deque<PolicySocketEvent> events;
        {
            // Held only for the swap, so the worker can go on pushing while the reader works. What
            // arrives meanwhile waits for the next Deliver.
            std::lock_guard<std::mutex> hold(shared_->lock);
            events.swap(shared_->inbox);
        }
        for (PolicySocketEvent& e : events) {
            // The reader ends the connection (and may let it go) once it has its answer.
            if (reader_.Finished()) return;
            if (e.kind == PolicySocketEvent::kConnect) {
                // Set before OnConnect, so the reader can ask for the address from inside that
                // call. It is empty after a failed connect.
                peer_.assign(e.bytes.begin(), e.bytes.end());
                reader_.OnConnect(e.failed);
            } else if (e.kind == PolicySocketEvent::kData) {
                reader_.OnData(e.failed, e.bytes.data(), int32_t(e.bytes.size()));
            } else {
                reader_.OnClose();
            }
        }
    }

    std::string PeerAddress() const override { return peer_; }

private:
    PolicySocketReader& reader_;
    std::shared_ptr<PolicySocketShared> shared_;
    std::string peer_;
};

}  // namespace

std::unique_ptr<PolicySocketLink> OpenPolicySocket(CorePlayer* player, PolicySocketReader& reader,
                                                   const std::string& address, const std::string& host, int32_t port,
                                                   bool tls) {
    // Either a name or an address will do. The port check keeps the casts to uint16_t below exact:
    // 65536 would turn into 0.
    if ((host.empty() && address.empty()) || port <= 0 || port > 65535) return nullptr;
    auto shared = std::make_shared<PolicySocketShared>();
    ThreadedSocket* socket = tls ? static_cast<ThreadedSocket*>(new PolicySocketWorker<TlsSocket>(player, shared))
                                 : new PolicySocketWorker<ThreadedSocket>(player, shared);
    // Set before the connect starts, so that the link can already drop the socket if nothing
    // starts.
    shared->socket = socket;
    auto link = std::make_unique<ThreadedPolicySocketLink>(reader, shared);
    // With a known address the name lookup is skipped and host is still passed as the name;
    // without a host, the address stands in for it.
    const bool started = address.empty() ? socket->ConnectByName(host, uint16_t(port))
                                         : socket->ConnectToAddress(address, host.empty() ? address : host,
                                                                    uint16_t(port));
    if (!started) return nullptr;  // the link drops the socket
    return link;
}
