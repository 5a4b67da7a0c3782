/*
 * Runs a script socket from connect to close, turning connection callbacks into player events and
 * script reads and writes into byte array operations. connect() gives the connection a shared
 * SocketLink pointing back at the object; callbacks enter through it and reach the link methods,
 * which update the state before they dispatch an event. Received bytes gather in m_input, written
 * bytes wait in m_output until flush(), and XML messages bypass both arrays. A deadline timer
 * limits a connect still under way, and drop() is the common teardown that sends no event.
 */
#include "kestrel/api/SocketObject.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/MachineTimer.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/ScriptStreamJob.h"
#include "kestrel/api/URLLoaderObject.h"
#include "kestrel/api/X509CertificateObject.h"
#include "kestrel/platform/generic/TlsSession.h"
#include "kestrel/avm1/XMLSocketLink.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

// The socket object's listener on the connection: it names the object, which lets go of it
// when it closes or dies.
class SocketLink final : public avm1::XMLSocketListener {
public:
    SocketLink(SocketObject* owner, bool raw) : owner(owner), m_raw(raw) {}
    // The owner is copied to a local first, because handlers such as linkRefused() clear the
    // link's `owner` while they run.
    void OnSocketConnect(bool connected) override {
        if (SocketObject* o = owner) RunAsPlayerCall(o, [&] { o->linkConnected(connected); });
    }
    void OnSocketRefused() override {
        if (SocketObject* o = owner) RunAsPlayerCall(o, [&] { o->linkRefused(); });
    }
    void OnSocketMessage(const std::string& bytes) override {
        if (SocketObject* o = owner) RunAsPlayerCall(o, [&] { o->linkData(bytes); });
    }
    void OnSocketClose() override {
        if (SocketObject* o = owner) RunAsPlayerCall(o, [&] { o->linkClosed(); });
    }
    // connect() passes !m_xml here, so a Socket takes raw bytes and an XMLSocket does not.
    bool TakesRawBytes() const override { return m_raw; }

    // A raw back pointer. drop(), linkClosed() and the destructor set it to null before they
    // release the link, so a callback through a link that the connection still holds does nothing.
    SocketObject* owner;

private:
    bool m_raw;
};

namespace {

// One set serves the whole process, so AbandonSocketsOf() has to ask it for the sockets of a
// single core.
KeptTransfers& KeptSockets() {
    static KeptTransfers kept;
    return kept;
}

// A connect waits this long at least, whatever the timeout says.
constexpr uint32_t kShortestConnectWaitMs = 250;

// The end of a connect's wait: a socket still not connected gives up.
class SocketConnectDeadline final : public MachineTimer {
public:
    SocketConnectDeadline(IntervalMgr& mgr, SocketObject* socket, PlayerAvmCore* core, double delay)
        : MachineTimer(mgr, core, delay, false), m_socket(socket) {}

private:
    void Run() override { m_socket->connectTimedOut(); }
    // A raw pointer: the socket's destructor calls stopDeadline(), so the timer is marked removed
    // before the socket's memory goes.
    SocketObject* m_socket;
};

// The callers use m_channel or the arrays right after their check, so they rely on this not
// returning.
[[noreturn]] void ThrowInvalidSocket(MethodEnv* env) {
    env->core()->throwErrorV(Top(env)->findClassByName("kestrel.errors.IOError"), PlayerErrorId::kInvalidSocket,
                             nullptr, nullptr, nullptr);
}

}  // namespace

SocketObject::SocketObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {
    CaptureCreationStackTrace();
}

// The kept set, the deadline timer, the queued failure call and the link each hold this object's
// raw address, so all four are undone here. The link's owner is cleared before the channel is
// destroyed, so a callback raised by that finds no object.
SocketObject::~SocketObject() {
    KeptSockets().Forget(this);
    // A machine that goes ends the waiting calls first (AbandonSocketsOf).
    stopDeadline();
    if (m_later) CancelLater(static_cast<PlayerAvmCore*>(core()), m_later);
    if (m_link) m_link->owner = nullptr;
    m_channel.reset();
    m_link.reset();
    m_input = m_output = nullptr;
    m_host = nullptr;
}

// The references are marked at cursor 0, so a later slice of the base class's trace does not
// repeat them. A new garbage-collected member must be marked here too, or it may be freed while
// the socket still points at it.
bool SocketObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_input);
        gc->markItem(m_output);
        gc->markItem(m_host);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// Holds the socket while a connection or an untold failure exists, even if script has dropped its
// own reference. A call that changes nothing returns early, so drop() can run on a socket that was
// not kept.
void SocketObject::keep(bool keep) {
    if (keep == m_kept) return;
    m_kept = keep;
    KeptSockets().Keep(this, keep);
}

// drop() calls keep(false) and so changes the kept set during this loop; the list walked here must
// not be a live view of it. The cast holds because keep() is the one place that adds to the set.
void SocketObject::AbandonSocketsOf(PlayerAvmCore* core) {
    for (ScriptObject* o : KeptSockets().Of(core)) static_cast<SocketObject*>(o)->drop();
}

// Waits max(m_timeout, 250) ms: a timeout of 100 becomes 250, the default 20000 stays. The id is
// stored after Add() succeeds, so m_deadline stays 0 when no timer could be made.
void SocketObject::startDeadline() {
    stopDeadline();
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    IntervalMgr* mgr = MachineTimer::IntervalsOf(core);
    int32_t id = 0;
    if (mgr && mgr->Add(std::make_unique<SocketConnectDeadline>(*mgr, this, core,
                                                                double(std::max(m_timeout, kShortestConnectWaitMs))),
                        &id))
        m_deadline = id;
}

// Marks the timer as removed and leaves destroying it to the interval manager, which took
// ownership in Add(). An id the manager no longer knows is just forgotten.
void SocketObject::stopDeadline() {
    if (!m_deadline) return;
    if (IntervalMgr* mgr = MachineTimer::IntervalsOf(static_cast<PlayerAvmCore*>(core())))
        if (IntervalTimer* t = mgr->Find(m_deadline)) t->removed = true;
    m_deadline = 0;
}

void SocketObject::connectTimedOut() {
    // This timer has fired, so its id is cleared before linkConnected() and drop() call
    // stopDeadline().
    m_deadline = 0;
    if (m_connected || !m_channel) return;
    // A timeout takes the path of a failed connection, so script gets the same "ioError".
    linkConnected(false);
}

// Leaves m_host and both byte arrays alone: linkConnected() still names m_host in its error event
// after this call. A reason in m_failure is wiped, so callers that report one set it afterwards.
void SocketObject::drop() {
    stopDeadline();
    if (m_later) CancelLater(static_cast<PlayerAvmCore*>(core()), m_later);
    m_later = 0;
    m_failure = 0;
    if (m_link) m_link->owner = nullptr;
    m_link.reset();
    m_channel.reset();
    m_connected = false;
    keep(false);
}

void SocketObject::initSocket(MethodEnv*, SocketObject* self, bool xml) { self->m_xml = xml; }
void SocketObject::initSecure(MethodEnv*, SocketObject* self) { self->m_secure = true; }

String* SocketObject::get_serverCertificateStatus(MethodEnv* env, SocketObject* self) {
    // The TLS layer's result codes, in order from 5 on.
    static const char* const kCertificateFailures[] = {"expired", "principalMismatch", "untrustedSigners", "revoked",
                                                       "invalid", "invalidChain",      "notYetValid"};
    // 0 is "trusted" and 5 to 11 pick from the seven names: 8 gives index 3, "revoked". Other
    // values, such as the -1 that connect() sets, stay "unknown".
    const int32_t r = self->m_secureResult;
    const char* text = "unknown";
    if (r == 0) text = "trusted";
    else if (r >= 5 && r < 5 + int32_t(std::size(kCertificateFailures))) text = kCertificateFailures[r - 5];
    return env->core()->internConstantStringLatin1(text);
}

ScriptObject* SocketObject::get_serverCertificate(MethodEnv* env, SocketObject* self) {
    return X509CertificateObject::make(env, self);
}

void SocketObject::addBinaryChainBuildingCertificate(MethodEnv* env, SocketObject* self, ScriptObject* certificate,
                                                     bool trusted) {
    if (!certificate) CallerTop(env)->throwTypeErrorName(ErrorId::kParameterNull, "certificate");
    ByteArray& array = static_cast<ByteArrayObject*>(certificate)->byteArray();
    const uint8_t* data = array.readableBytes();
    // The whole array counts, whatever its position, and a null buffer gives an empty vector. The
    // bytes are copied, so later changes to the script's array do not reach the chain.
    std::vector<uint8_t> bytes(data, data + (data ? array.getLength() : 0));
    if (!TlsSession::IsParsableCertificate(bytes)) CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
    (trusted ? self->m_chain.trusted : self->m_chain.untrusted).push_back(std::move(bytes));
}

// Drops an earlier connection without a "close" event and tells the new one's outcome by event. A
// bad port throws before the drop, so a running connection survives that call.
void SocketObject::connect(MethodEnv* env, SocketObject* self, String* host, int32_t port) {
    PlayerAvmCore* core = Core(env);
    if (port < 0 || port > 65535)
        env->core()->throwErrorV(Top(env)->findClassByName("SecurityError"), PlayerErrorId::kInvalidSocketPort, nullptr,
                                 nullptr, nullptr);
    self->drop();
    self->m_port = port;
    // The movie whose code connects is the one the sandbox judges.
    ScriptPlayer* root = Top(env)->callerMovie();
    if (!root) root = core->rootMovie();
    if (root) root->AssignSecurityContext();
    self->m_requesterUrl = root ? root->url : std::string();
    bool refused = false;
    {
        // Without a host the movie's own is meant.
        std::string name = Utf8Text(host);
        if (name.empty() && root) {
            // Takes the text after "://" up to the next ":" or "/". If neither follows, the count
            // becomes huge and substr() stops at the end of the string. A file URL with three
            // slashes has an empty host and ends as "localhost".
            const size_t from = root->url.find("://");
            if (from != std::string::npos)
                name = root->url.substr(from + 3, root->url.find_first_of(":/", from + 3) - from - 3);
        }
        if (name.empty()) name = "localhost";
        GC::writeBarrierRC(&self->m_host, core->newStringUTF8(name.c_str(), int32_t(name.size())));
        DisplayNodeHost* nodes = core->nodeHost();
        self->m_link = std::make_shared<SocketLink>(self, !self->m_xml);
        const SecurityContext* context = root ? root->securityContext.get() : nullptr;
        // Forgets the result of an earlier connect, so the certificate status reads "unknown"
        // until this one has its own.
        self->m_secureResult = -1;
        // Without a host, m_channel stays null and `refused` false, which is told below as a plain
        // connection failure.
        if (nodes)
            self->m_channel = self->m_secure ? nodes->ConnectSecureSocket(context, name, port, self->m_chain, self->m_link, &refused)
                                             : nodes->ConnectSocket(context, name, port, self->m_link, &refused);
    }
    if (self->m_channel) {
        self->keep(true);
        self->startDeadline();
        return;
    }
    // Releases the link that was made for this attempt. It has to come before m_failure is set,
    // because drop() zeroes that.
    self->drop();
    // What could not start is told once the script that asked has run on.
    self->m_failure = refused ? kFailureRefused : kFailureNoConnection;
    self->keep(true);
    // The queued call holds a raw `self`, which keep(true) covers; drop() cancels it through
    // m_later if the socket connects again first. An id of 0 means nothing was queued, so the
    // failure is told at once.
    self->m_later = RunLater(core, [self] { self->tellConnectFailure(); });
    if (!self->m_later) RunAsPlayerCall(self, [self] { self->tellConnectFailure(); });
}

// The pending state is copied and cleared before the event goes out, since a listener may call
// connect() again and set these members anew.
void SocketObject::tellConnectFailure() {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    m_later = 0;
    const int32_t failure = m_failure;
    m_failure = 0;
    keep(false);
    if (failure == kFailureNoConnection) {
        linkConnected(false);
    } else if (failure == kFailureRefused) {
        String* requester = core->newStringUTF8(m_requesterUrl.c_str(), int32_t(m_requesterUrl.size()));
        // Joins host and port as "name:port", for example "localhost:843".
        String* target = String::concat(
            core, String::concat(core, m_host ? m_host : core->emptyString(), core->internConstantStringLatin1(":")),
            core->internInt(m_port));
        DispatchSecurityErrorEvent(PlayerErrorId::kSandboxCannotLoad, requester, target);
    }
}

void SocketObject::linkRefused() {
    // The sandbox's answer came after connect() returned: told as a refusal at once.
    stopDeadline();
    // Must precede the assignment of m_failure, which it resets.
    drop();
    m_failure = kFailureRefused;
    tellConnectFailure();
}

void SocketObject::linkConnected(bool ok) {
    // Read before drop() destroys the channel. A negative result leaves the stored one as it is,
    // and a connect that could not start arrives here with no channel at all.
    if (m_channel && m_channel->SecureResult() >= 0) m_secureResult = m_channel->SecureResult();
    m_connected = ok;
    stopDeadline();
    if (ok) {
        // Nothing touches the object after this dispatch, as a listener may already have closed or
        // reconnected it.
        DispatchSimpleEvent("connect");
        return;
    }
    drop();
    DispatchIOErrorEvent("ioError", false, false, PlayerErrorId::kSocketError, m_host);
}

void SocketObject::linkData(const std::string& bytes) {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    if (m_xml) {
        String* text = nullptr;
        {
            const std::string utf8 = avm1::SocketMessageText(bytes, 10);
            text = core->newStringUTF8(utf8.data(), int32_t(utf8.size()));
        }
        DispatchDataEvent("data", false, false, text);
        return;
    }
    if (!m_input) GC::writeBarrierRC(&m_input, toplevel()->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    // What was read goes; what is not read yet stays before the new bytes.
    ByteArray& b = m_input->byteArray();
    if (b.position >= b.getLength()) {
        b.setLength(0, false);
        b.position = 0;
    }
    // The position moves to the end for the append and then back to the reader's place. With 10
    // bytes held, 4 of them read and 6 arriving, the length becomes 16 and the position 4 again,
    // leaving 12 to read.
    const uint32_t at = b.position;
    b.position = b.getLength();
    b.write(bytes.data(), uint32_t(bytes.size()));
    b.position = at;
    // Reports the size of this arrival, not the total still unread.
    DispatchProgressEvent("socketData", int64_t(bytes.size()), 0);
}

void SocketObject::linkClosed() {
    // Bytes that came and were not read stay readable until the next connect.
    if (m_link) m_link->owner = nullptr;
    m_link.reset();
    m_channel.reset();
    m_connected = false;
    keep(false);
    DispatchSimpleEvent("close");
}

void SocketObject::close(MethodEnv* env, SocketObject* self) {
    // A connect still under way can be closed too, although flush() and send() refuse it until it
    // is connected.
    if (!self->m_connected && !self->m_channel) ThrowInvalidSocket(env);
    self->drop();
}

void SocketObject::flush(MethodEnv* env, SocketObject* self) {
    if (!self->m_connected || !self->m_channel) ThrowInvalidSocket(env);
    if (!self->m_output) return;
    ByteArray& b = self->m_output->byteArray();
    if (b.getLength())
        self->m_channel->Send(std::string(reinterpret_cast<const char*>(b.readableBytes()), b.getLength()));
    // The bytes were copied into the sent string above. The array object stays, and with it the
    // byte order and encoding set on it.
    b.setLength(0, false);
    b.position = 0;
}

void SocketObject::send(MethodEnv* env, SocketObject* self, Atom value) {
    if (!self->m_connected || !self->m_channel) ThrowInvalidSocket(env);
    String* text = env->core()->string(value);
    std::string message = Utf8Text(text);
    message.push_back('\0');
    // Goes straight to the connection, past m_output: bytes still waiting for flush() are sent
    // after this message.
    self->m_channel->Send(message);
}

bool SocketObject::get_connected(MethodEnv*, SocketObject* self) { return self->m_connected; }
uint32_t SocketObject::get_timeout(MethodEnv*, SocketObject* self) { return self->m_timeout; }
// Read when a deadline starts, so a connect already under way keeps its old wait.
void SocketObject::set_timeout(MethodEnv*, SocketObject* self, uint32_t value) { self->m_timeout = value; }
int32_t SocketObject::get_xmlTimeout(MethodEnv*, SocketObject* self) { return int32_t(self->m_timeout); }
void SocketObject::set_xmlTimeout(MethodEnv*, SocketObject* self, int32_t value) {
    // A negative value becomes 0, which startDeadline() then raises to 250 ms.
    self->m_timeout = value < 0 ? 0 : uint32_t(value);
}

ByteArrayObject* SocketObject::input(MethodEnv* env, SocketObject* self) {
    if (!self->m_connected) ThrowInvalidSocket(env);
    if (!self->m_input)
        GC::writeBarrierRC(&self->m_input, env->toplevel()->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    return self->m_input;
}

// The write methods below get their array here, so this is where each of them is refused when the
// socket is not connected. They fill the array; flush() does the sending.
ByteArrayObject* SocketObject::output(MethodEnv* env, SocketObject* self) {
    if (!self->m_connected) ThrowInvalidSocket(env);
    if (!self->m_output)
        GC::writeBarrierRC(&self->m_output,
                           env->toplevel()->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    return self->m_output;
}

// Needs no connection, unlike input(): after a close it still counts the unread bytes.
uint32_t SocketObject::get_bytesAvailable(MethodEnv* env, SocketObject* self) {
    return self->m_input ? ByteArrayObject::get_bytesAvailable(env, self->m_input) : 0;
}
uint32_t SocketObject::get_bytesPending(MethodEnv*, SocketObject* self) {
    return self->m_output ? self->m_output->byteArray().getLength() : 0;
}

// The byte order and object encoding apply to both directions.
String* SocketObject::get_endian(MethodEnv* env, SocketObject* self) {
    if (!self->m_input)
        GC::writeBarrierRC(&self->m_input, env->toplevel()->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    return ByteArrayObject::get_endian(env, self->m_input);
}
void SocketObject::set_endian(MethodEnv* env, SocketObject* self, String* value) {
    ClassClosure* cls = env->toplevel()->builtinClass(Toplevel::kByteArrayClass);
    if (!self->m_input) GC::writeBarrierRC(&self->m_input, cls->constructObject());
    // Both arrays are made even before a connect, so the setting is in place when the first bytes
    // come or go. They are later emptied, not replaced, so it carries over to further connections.
    if (!self->m_output) GC::writeBarrierRC(&self->m_output, cls->constructObject());
    ByteArrayObject::set_endian(env, self->m_input, value);
    ByteArrayObject::set_endian(env, self->m_output, value);
}
uint32_t SocketObject::get_objectEncoding(MethodEnv* env, SocketObject* self) {
    if (!self->m_input)
        GC::writeBarrierRC(&self->m_input, env->toplevel()->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    return ByteArrayObject::get_objectEncoding(env, self->m_input);
}
void SocketObject::set_objectEncoding(MethodEnv* env, SocketObject* self, uint32_t value) {
    ClassClosure* cls = env->toplevel()->builtinClass(Toplevel::kByteArrayClass);
    if (!self->m_input) GC::writeBarrierRC(&self->m_input, cls->constructObject());
    if (!self->m_output) GC::writeBarrierRC(&self->m_output, cls->constructObject());
    ByteArrayObject::set_objectEncoding(env, self->m_input, value);
    ByteArrayObject::set_objectEncoding(env, self->m_output, value);
}

void SocketObject::writeBytes(MethodEnv* env, SocketObject* self, ScriptObject* bytes, uint32_t offset,
                              uint32_t length) {
    ByteArrayObject::writeBytes(env, output(env, self), static_cast<ByteArrayObject*>(bytes), offset, length);
}
void SocketObject::writeBoolean(MethodEnv* env, SocketObject* self, bool value) {
    ByteArrayObject::writeBoolean(env, output(env, self), value);
}
void SocketObject::writeByte(MethodEnv* env, SocketObject* self, int32_t value) {
    ByteArrayObject::writeByte(env, output(env, self), value);
}
void SocketObject::writeShort(MethodEnv* env, SocketObject* self, int32_t value) {
    ByteArrayObject::writeShort(env, output(env, self), value);
}
void SocketObject::writeInt(MethodEnv* env, SocketObject* self, int32_t value) {
    ByteArrayObject::writeInt(env, output(env, self), value);
}
void SocketObject::writeUnsignedInt(MethodEnv* env, SocketObject* self, uint32_t value) {
    ByteArrayObject::writeUnsignedInt(env, output(env, self), value);
}
void SocketObject::writeFloat(MethodEnv* env, SocketObject* self, double value) {
    ByteArrayObject::writeFloat(env, output(env, self), value);
}
void SocketObject::writeDouble(MethodEnv* env, SocketObject* self, double value) {
    ByteArrayObject::writeDouble(env, output(env, self), value);
}
void SocketObject::writeMultiByte(MethodEnv* env, SocketObject* self, String* value, String* charSet) {
    ByteArrayObject::writeMultiByte(env, output(env, self), value, charSet);
}
void SocketObject::writeUTF(MethodEnv* env, SocketObject* self, String* value) {
    ByteArrayObject::writeUTF(env, output(env, self), value);
}
void SocketObject::writeUTFBytes(MethodEnv* env, SocketObject* self, String* value) {
    ByteArrayObject::writeUTFBytes(env, output(env, self), value);
}
void SocketObject::writeObject(MethodEnv* env, SocketObject* self, Atom value) {
    ByteArrayObject::writeObject(env, output(env, self), value);
}

}  // namespace kestrel_api
