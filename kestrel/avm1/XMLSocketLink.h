#pragma once
// The seam between the XMLSocket class and the platform's sockets: the platform makes the
// connection and tells the object's listener, on the script thread, of the connect, of each
// message (the bytes before a zero byte) and of the peer's close.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct x509_st;

namespace avm1 {

// Certificates (DER) a script gives its secure connections: the trusted ones become trust
// anchors, the others only help build the server's chain.
struct ChainCertificates {
    std::vector<std::vector<uint8_t>> trusted, untrusted;
};

class XMLSocketListener {
public:
    virtual ~XMLSocketListener() = default;
    // false: the connection could not be made.
    virtual void OnSocketConnect(bool connected) = 0;
    // The sandbox refused the connection; for the older scripts that is a failed connect.
    virtual void OnSocketRefused() { OnSocketConnect(false); }
    // One message, as the bytes came (without its zero byte).
    virtual void OnSocketMessage(const std::string& bytes) = 0;
    // The peer closed the connection, or receiving failed.
    virtual void OnSocketClose() = 0;
    // True for a listener that takes the bytes as they arrive, each receive as one "message",
    // with no zero byte ending anything (a binary socket).
    virtual bool TakesRawBytes() const { return false; }
};

// One connection the platform made; letting it go closes it without telling the listener.
class XMLSocketChannel {
public:
    virtual ~XMLSocketChannel() = default;
    // True once the connect succeeded and until the connection ends.
    virtual bool Connected() const = 0;
    // True while the sandbox has not yet answered whether the connection may be made.
    virtual bool AwaitingPermission() const { return false; }
    // Queues the bytes to be sent; false when the connection does not stand (nor is being made
    // to a known address, whose connect sends them once it stands).
    virtual bool Send(const std::string& bytes) = 0;
    // A secure connection's TLS connect result (0 for a trusted server) once it is known; -1
    // before, and for plain connections.
    virtual int32_t SecureResult() const { return -1; }
    // Runs `read` with the server's certificate of a secure connection that stands, else with
    // null.
    virtual void WithPeerCertificate(const std::function<void(x509_st* cert)>& read) { read(nullptr); }
};

// A message's text: as it came for movies before version 6; after, UTF-16 with a byte-order
// mark becomes UTF-8, anything else is read in the system code page when the movie asks for it
// (useCodepage), else taken as UTF-8.
std::string SocketMessageText(const std::string& bytes, int32_t version, bool useCodepage = false);

}  // namespace avm1
