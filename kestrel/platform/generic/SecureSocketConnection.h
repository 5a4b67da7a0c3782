#pragma once
// A script secure socket's two player objects: the connection (the byte
// stream the script object uses) and the transport (the TLS socket working
// on its own thread). The transport owns the connection and forwards its
// network events to it; the player's registry owns the transport.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/platform/generic/SocketConnection.h"
#include "kestrel/platform/generic/TlsSocket.h"

class SecureSocketConnection;

// The script object of a secure socket: a socket owner that also keeps the
// outcome of the TLS connect.
class SecureSocketOwner : public SocketOwner {
public:
    int32_t getConnectionResult() const { return connectionResult; }
    bool getConnectionResultSet() const { return connectionResultSet; }

    int32_t connectionResult = 0;
    bool connectionResultSet = false;

protected:
    ~SecureSocketOwner() = default;
};

class SecureSocketTransport : public TlsSocket {
public:
    explicit SecureSocketTransport(CorePlayer* player);
    // Deletes its connection, then ends the socket and its session.
    ~SecureSocketTransport() override;

    // Each hands its event to the connection unchanged.
    void OnConnectResult(bool failed) override;
    void OnClosed() override;
    void OnOutputProgress(uint32_t pendingBytes, uint32_t totalBytes) override;
    void OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length) override;

    // Set right after construction; never null afterwards.
    SecureSocketConnection* connection = nullptr;
};

class SecureSocketConnection : public SocketConnection {
public:
    explicit SecureSocketConnection(SocketOwner* owner) : SocketConnection(owner) {}

    // Detaches the owner and closes and cancels the transport, keeping the link.
    void Close() override;
    // Records the session's result on the owner first, then the plain handling.
    void OnConnectResult(bool failed) override;
    bool Connect(const std::string& host, uint16_t port, SocketPermissionService* service) override;
    void OnPermissionDecided(const UrlPermissionRequest& request, bool allowed) override;

    SecureSocketTransport* Transport() const;
};

// The permission answer for a secure connect: finds the transport of `player` by the id
// the request carries and hands the answer to its connection; an answer for a
// transport that is cancelled or gone, or for a player going away, is dropped.
void SecureSocketPermissionAnswer(CorePlayer* player, const UrlPermissionRequest& request, bool allowed);

// The script object's connect: makes the connection and the transport, ties
// them together and asks for permission to reach host:port. trustFile, when
// not empty, names PEM certificates trusted beside the system's roots; trusted
// and untrusted are a script's own certificates (DER) for the server's chain.
// Null when nothing could be started (the owner then holds no connection).
SecureSocketConnection* ConnectSecureSocket(SecureSocketOwner* owner, CorePlayer* player, const std::string& host,
                                            uint16_t port, SocketPermissionService* service,
                                            const std::string& trustFile = std::string(),
                                            const std::vector<std::vector<uint8_t>>& trusted = {},
                                            const std::vector<std::vector<uint8_t>>& untrusted = {});
