// Sockets of scripts over the player's threaded TCP sockets, the connections the XMLSocket of
// ActionScript 1 and 2 uses: Socket (bytes read and written like a byte array; "connect",
// "socketData", "close", "ioError" 2031, "securityError" 2048) and XMLSocket (zero-terminated
// text messages; "connect", "data", "close" and the same errors). A movie in the remote
// sandbox reaches no port, as no socket policy files are fetched. The connection's events come
// on the script thread with the player's other socket events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kestrel/api/ByteInputNatives.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"

#include "kestrel/avm1/XMLSocketLink.h"

namespace corvex {
class ByteArrayObject;
class MethodEnv;
class String;
}  // namespace corvex

class PlayerAvmCore;

namespace kestrel_api {

class SocketLink;

class SocketObject : public EventDispatcherObject {
public:
    SocketObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~SocketObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static void initSocket(corvex::MethodEnv* env, SocketObject* self, bool xml);
    // A SecureSocket: its connects go over TLS.
    static void initSecure(corvex::MethodEnv* env, SocketObject* self);
    // The judgement of the server's certificate: "unknown" until a connect's result came,
    // then "trusted", "expired", "principalMismatch", ... .
    static corvex::String* get_serverCertificateStatus(corvex::MethodEnv* env, SocketObject* self);
    // The server's certificate as the connection holds it (an X509Certificate).
    static corvex::ScriptObject* get_serverCertificate(corvex::MethodEnv* env, SocketObject* self);
    // A certificate (DER) for building the server's chain in later connects, a trust anchor
    // when `trusted`; ArgumentError 2004 for bytes that are not one certificate.
    static void addBinaryChainBuildingCertificate(corvex::MethodEnv* env, SocketObject* self,
                                                  corvex::ScriptObject* certificate, bool trusted);
    // The connection, while there is one.
    avm1::XMLSocketChannel* channel() const { return m_channel.get(); }
    // SecurityError 2003 for a port outside 0..65535.
    static void connect(corvex::MethodEnv* env, SocketObject* self, corvex::String* host, int32_t port);
    // IOError 2002 when not connected; no "close" event follows.
    static void close(corvex::MethodEnv* env, SocketObject* self);
    static void flush(corvex::MethodEnv* env, SocketObject* self);
    // The value's text and a zero byte.
    static void send(corvex::MethodEnv* env, SocketObject* self, corvex::Atom value);
    static bool get_connected(corvex::MethodEnv* env, SocketObject* self);
    static uint32_t get_timeout(corvex::MethodEnv* env, SocketObject* self);
    static void set_timeout(corvex::MethodEnv* env, SocketObject* self, uint32_t value);
    static int32_t get_xmlTimeout(corvex::MethodEnv* env, SocketObject* self);
    static void set_xmlTimeout(corvex::MethodEnv* env, SocketObject* self, int32_t value);
    static uint32_t get_bytesAvailable(corvex::MethodEnv* env, SocketObject* self);
    static uint32_t get_bytesPending(corvex::MethodEnv* env, SocketObject* self);
    static corvex::String* get_endian(corvex::MethodEnv* env, SocketObject* self);
    static void set_endian(corvex::MethodEnv* env, SocketObject* self, corvex::String* value);
    static uint32_t get_objectEncoding(corvex::MethodEnv* env, SocketObject* self);
    static void set_objectEncoding(corvex::MethodEnv* env, SocketObject* self, uint32_t value);

    // The bytes that came, for reading; IOError 2002 when not connected (reads past them are
    // EOFError 2030).
    static corvex::ByteArrayObject* input(corvex::MethodEnv* env, SocketObject* self);
    // Writes: IOError 2002 when not connected.
    static void writeBytes(corvex::MethodEnv* env, SocketObject* self, corvex::ScriptObject* bytes, uint32_t offset,
                           uint32_t length);
    static void writeBoolean(corvex::MethodEnv* env, SocketObject* self, bool value);
    static void writeByte(corvex::MethodEnv* env, SocketObject* self, int32_t value);
    static void writeShort(corvex::MethodEnv* env, SocketObject* self, int32_t value);
    static void writeInt(corvex::MethodEnv* env, SocketObject* self, int32_t value);
    static void writeUnsignedInt(corvex::MethodEnv* env, SocketObject* self, uint32_t value);
    static void writeFloat(corvex::MethodEnv* env, SocketObject* self, double value);
    static void writeDouble(corvex::MethodEnv* env, SocketObject* self, double value);
    static void writeMultiByte(corvex::MethodEnv* env, SocketObject* self, corvex::String* value,
                               corvex::String* charSet);
    static void writeUTF(corvex::MethodEnv* env, SocketObject* self, corvex::String* value);
    static void writeUTFBytes(corvex::MethodEnv* env, SocketObject* self, corvex::String* value);
    static void writeObject(corvex::MethodEnv* env, SocketObject* self, corvex::Atom value);

    // What the connection tells, inside the machine.
    void linkConnected(bool ok);
    void linkRefused();
    void linkData(const std::string& bytes);
    void linkClosed();
    // The connect's wait (the timeout) ended.
    void connectTimedOut();
    // A connect that could not start tells why, after the script that asked.
    void tellConnectFailure();
    // The machine goes: its connections close quietly.
    static void AbandonSocketsOf(PlayerAvmCore* core);

private:
    // The connection goes without a "close" event.
    void drop();
    void startDeadline();
    void stopDeadline();
    void keep(bool keep);
    static corvex::ByteArrayObject* output(corvex::MethodEnv* env, SocketObject* self);

    std::shared_ptr<SocketLink> m_link;
    std::unique_ptr<avm1::XMLSocketChannel> m_channel;
    corvex::ByteArrayObject* m_input = nullptr;
    corvex::ByteArrayObject* m_output = nullptr;
    corvex::String* m_host = nullptr;
    uint32_t m_timeout = 20000;
    // The interval manager's id of the connect's deadline, 0 for none.
    int32_t m_deadline = 0;
    // A connect that could not start, waiting to be told, and the id of its call.
    enum : int32_t { kFailureNoConnection = 1, kFailureRefused = 2 };
    int32_t m_failure = 0;
    int32_t m_later = 0;
    int32_t m_port = 0;
    // The URL of the movie whose code connected (refusals name it).
    std::string m_requesterUrl;
    bool m_xml = false;
    bool m_secure = false;
    // The script's certificates for its secure connects.
    avm1::ChainCertificates m_chain;
    // The last secure connect's TLS result, -1 while there is none.
    int32_t m_secureResult = -1;
    bool m_connected = false;
    bool m_kept = false;
};

using SocketClass = NativeClassOf<SocketObject>;
using SocketReads = ByteInputNatives<SocketObject, &SocketObject::input>;

}  // namespace kestrel_api
