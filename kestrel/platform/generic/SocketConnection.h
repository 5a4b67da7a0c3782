#pragma once
// The player's side of a script socket: the byte stream the script reads and
// writes, fed by a threaded transport whose network events it turns into the
// owner's events. The transport's hooks run on its worker thread; owners hand
// the events on to their player's thread themselves.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kestrel/net/ChunkedByteQueue.h"

#include "kestrel/platform/generic/SocketBufferBytes.h"
#include "vm/core/DataIO.h"

class SocketConnection;
class ThreadedSocket;
class UrlPermissionRequest;
class SocketPermissionService;

// The script object a connection serves.
class SocketOwner {
public:
    // The connection while attached; cleared when it detaches.
    SocketConnection* connection = nullptr;
    // The connection's failure flag, taken over when it detached.
    bool connectionFailed = false;

    // The failure query: the connection's flag while attached, its copy after.
    bool Failed() const;

    virtual corvex::Toplevel* toplevel() const = 0;
    virtual void OnSocketConnect() = 0;
    virtual void OnSocketData(uint32_t available) = 0;
    virtual void OnSocketClose() = 0;
    virtual void OnSocketOutputProgress(uint32_t pendingBytes, uint32_t totalBytes) = 0;
    virtual void OnSocketIOError(const std::string& text) = 0;
    virtual void OnSocketSecurityError(const std::string& text) = 0;

protected:
    ~SocketOwner() = default;
};

class SocketConnection : public corvex::DataInput, public corvex::DataOutput {
public:
    explicit SocketConnection(SocketOwner* owner);
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    // Detaches the owner (which keeps the failure flag) and closes, cancels
    // and forgets the transport.
    virtual void Close();
    virtual void OnConnectResult(bool failed);
    virtual void OnDataReceived(bool failed, const uint8_t* bytes, uint32_t length);
    virtual void OnClosed();
    virtual void OnOutputProgress(uint32_t pendingBytes, uint32_t totalBytes);
    // Asks for permission to reach host:port; the connect starts when it is given.
    virtual bool Connect(const std::string& host, uint16_t port, SocketPermissionService* service) = 0;
    virtual void OnPermissionDecided(const UrlPermissionRequest& request, bool allowed) = 0;

    uint32_t available() override;
    // Copies what has arrived; a count beyond it is zero-filled (callers check
    // available() first).
    void read(void* buffer, uint32_t count) override;
    // Collects output until Flush.
    void write(const void* buffer, uint32_t count) override;
    corvex::Toplevel* toplevel() const override;

    // Hands the collected output to the transport; false when it is closed.
    bool Flush();
    bool Failed() const;

    // Partition 0 of the non-collected allocator, zero-filled.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    ThreadedSocket* transport = nullptr;
    SocketOwner* owner = nullptr;

protected:
    // The close both kinds share; the secure connection keeps its transport
    // link, as the transport owns it and its connect result is read through it.
    void Detach(bool forgetTransport);
    void Fail(const std::string& text);

    mutable std::recursive_mutex mutex_;
    ChunkedByteQueue received_;
    std::vector<uint8_t> output_;
    SocketBufferShare receivedShare_;
    SocketBufferShare outputShare_;
    std::string peerHost_;
    uint16_t peerPort_ = 0;
    bool failed_ = false;
};
