/*
 * Opens a TLS socket for an owner once permission is given. ConnectSecureSocket pairs a connection
 * with a transport and files a permission request; the network connect starts only in
 * OnPermissionDecided. The answer is routed by the transport's id through the player's registry,
 * so one that comes after the transport is gone is dropped. From then on the transport passes the
 * worker's events to its connection.
 */
#include "kestrel/platform/generic/SecureSocketConnection.h"

#include "core/IdentifiedObject.h"
#include "kestrel/platform/generic/SocketPermission.h"

SecureSocketTransport::SecureSocketTransport(CorePlayer* player) : TlsSocket(player) {}

SecureSocketTransport::~SecureSocketTransport() {
    // The worker raises events into the connection: it ends before the connection goes.
    StopWorker();
    // The transport owns the connection, so pointers to it are good only as long as the transport
    // lives.
    delete connection;
    connection = nullptr;
}

// These handlers use connection unchecked: it has to be set before a connect can start, as
// ConnectSecureSocket does.
void SecureSocketTransport::OnConnectResult(bool failed) { connection->OnConnectResult(failed); }
void SecureSocketTransport::OnClosed() { connection->OnClosed(); }
void SecureSocketTransport::OnOutputProgress(uint32_t pendingBytes, uint32_t totalBytes) {
    connection->OnOutputProgress(pendingBytes, totalBytes);
}
void SecureSocketTransport::OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) {
    connection->OnDataReceived(failed, bytes, length);
}

SecureSocketTransport* SecureSocketConnection::Transport() const {
    // The unchecked cast holds because ConnectSecureSocket pairs this connection with a
    // SecureSocketTransport.
    return static_cast<SecureSocketTransport*>(transport);
}

void SecureSocketConnection::Close() { Detach(false); }

void SecureSocketConnection::OnConnectResult(bool failed) {
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (owner && transport) {
            auto* secure = static_cast<SecureSocketOwner*>(owner);
            // Recorded before the base class handles the event, so the TLS result is already there
            // for whatever follows. The flag tells a real result of 0, which is success, from the
            // initial 0.
            secure->connectionResult = Transport()->connectionResult();
            secure->connectionResultSet = true;
        }
    }
    SocketConnection::OnConnectResult(failed);
}

bool SecureSocketConnection::Connect(const std::string& host, uint16_t port, SocketPermissionService* service) {
    // True from this method means only that the question was asked; a refusal or a failed start
    // reaches the owner later, as an error event.
    if (!transport || !service || host.empty() || port == 0) return false;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        // Kept before the request goes out, because OnPermissionDecided connects with them and the
        // answer may come at once.
        peerHost_ = host;
        peerPort_ = port;
    }
    CorePlayer* player = transport->owner;
    auto request = std::make_unique<UrlPermissionRequest>(
        nullptr, nullptr,
        [player](UrlPermissionRequest& r, bool allowed) { SecureSocketPermissionAnswer(player, r, allowed); },
        std::string(), "tlssocket://" + host + ":" + std::to_string(port), std::string(),
        "tlssocket://" + host + ":" + std::to_string(port), UrlPermissionRequest::kMatchExact, true, false);
    request->requesterId = transport->id;
    request->secureSocket = true;
    service->Request(std::move(request));
    return true;
}

void SecureSocketConnection::OnPermissionDecided(const UrlPermissionRequest& request, bool allowed) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Two cases fall through: a refusal, told as a security error, and an allowed connect that
    // could not start, told as an I/O error.
    if (allowed && transport && transport->ConnectByName(peerHost_, peerPort_)) return;
    failed_ = true;
    if (owner) {
        if (allowed) {
            owner->OnSocketIOError("cannot start a connection to " + request.targetURL);
        } else {
            owner->OnSocketSecurityError("connection to " + request.targetURL + " not permitted");
        }
    }
    // Comes after the error event, since closing detaches the owner that has to hear it.
    Close();
}

void SecureSocketPermissionAnswer(CorePlayer* player, const UrlPermissionRequest& request, bool allowed) {
    // Checked before the registry is looked up, so an answer during the player's end does nothing.
    if (IdentifiedObjectPlayerEnding(player)) return;
    IdentifiedObjectList* registry = IdentifiedObjectList::ForPlayer(player);
    if (!registry) return;
    // The id is the transport's; anything else under it is not ours to answer.
    auto* transport = dynamic_cast<SecureSocketTransport*>(registry->FindById(request.requesterId));
    if (!transport || !transport->connection) return;
    transport->connection->OnPermissionDecided(request, allowed);
}

SecureSocketConnection* ConnectSecureSocket(SecureSocketOwner* owner, CorePlayer* player, const std::string& host,
                                            uint16_t port, SocketPermissionService* service,
                                            const std::string& trustFile,
                                            const std::vector<std::vector<uint8_t>>& trusted,
                                            const std::vector<std::vector<uint8_t>>& untrusted) {
    auto* connection = new SecureSocketConnection(owner);
    auto* transport = new SecureSocketTransport(player);
    transport->connection = connection;
    connection->transport = transport;
    owner->connection = connection;
    // Clears what an earlier connection left with this owner, so its result is not taken for the
    // new one's.
    owner->connectionFailed = false;
    owner->connectionResult = 0;
    owner->connectionResultSet = false;
    bool ready = trustFile.empty() || transport->TrustCertificates(trustFile);
    transport->SetChainBuildingCertificates(trusted, untrusted);
    // A trust file that could not be taken stops here, before permission is asked. The
    // certificates are handed over before Connect because the handshake may follow as soon as
    // permission is given.
    if (!ready || !connection->Connect(host, port, service)) {
        // Detaches the owner and cancels the transport; the registry frees both.
        connection->Close();
        return nullptr;
    }
    return connection;
}
