/*
 * Runs script's remote connections: connect() sorts the address into a local null connection, a
 * streaming server or an HTTP gateway, and call() sends commands over whichever was chosen. The
 * object owns one shared engine that reports back through the On... handlers, which turn wire
 * values into script values and run script as a player call. Each call that expects an answer
 * parks a counted responder under its transaction id, and the answer takes it out again. Closing,
 * reconnecting and destruction all empty that table, so late answers find nobody. m_inScript marks
 * the stretches where the engine may report while script is still on the stack, and m_dying
 * silences the handlers during destruction.
 */
#include "kestrel/api/NetConnectionObject.h"

#include <strings.h>

#include "gc/GC.h"
#include "gc/RCObject.h"
#include "kestrel/api/AmfValueAtoms.h"
#include "kestrel/api/DudAdazuObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/ScriptStreamJob.h"
#include "kestrel/api/SharedObjectObject.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/NetStreamRoster.h"
#include "kestrel/net/rtmp/RtmfpGroupEvent.h"
#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// One list for the whole process, made on first use. keep() adds and removes connections, and the
// destructor takes itself out.
KeptTransfers& KeptConnections()
{
    static KeptTransfers kept;
    return kept;
}

// Read when a connection object is constructed, so a change reaches only objects made afterwards.
// The setter lets through 0 and 3 only.
uint32_t g_defaultObjectEncoding = 3;

// The value is compared with the function class of its own toplevel, so a function made in another
// movie's world still counts. The object and null tests must come first because the pointer is
// then dereferenced.
bool IsFunctionAtom(Atom a)
{
    return isObjectAtom(a) && !isNull(a) &&
           IsInstanceOfClass(a, static_cast<ScriptObject*>(atomPtr(a))->toplevel()->functionClass());
}

// Calls fn(self, args...) as the player calls script code: what it throws goes to the
// uncaught-error path of its movie (and the result is undefined).
Atom CallFunction(ScriptObject* fn, ScriptObject* self, const std::vector<Atom>& args)
{
    AvmCore* core = fn->core();
    std::vector<Atom> argv;
    // Slot 0 is the receiver and is not counted in the number passed to call: two arguments make
    // three entries and a count of 2.
    argv.push_back(self ? self->toAtom() : nullObjectAtom);
    argv.insert(argv.end(), args.begin(), args.end());
    Atom result = undefinedAtom;
    Exception* e = catchException(core, [&] { result = fn->call(int32_t(args.size()), argv.data()); });
    // Uncatchable exceptions must go on unwinding; reporting them as ordinary script errors would
    // let script carry on.
    if (e && (e->flags & Exception::kUncatchable))
        core->throwException(e);
    if (e) {
        static_cast<PlayerAvmCore*>(core)->handleUncaughtException(e, fn);
        return undefinedAtom;
    }
    return result;
}

} // namespace

// Null, undefined and primitive values raise a TypeError naming "client", so callers get a
// non-null object back.
ScriptObject* ClientObject(MethodEnv* env, Atom value)
{
    if (!isObjectAtom(value) || isNull(value))
        Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("client"));
    return static_cast<ScriptObject*>(atomPtr(value));
}

bool ResponderObject::gcTrace(GC* gc, size_t cursor)
{
    // The fields are marked on the first step only; later cursors belong to the base class's
    // tracing.
    if (cursor == 0) {
        gc->markItem(m_result);
        gc->markItem(m_status);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

// The write barriers keep the reference counts and the collector's marking right. The handlers'
// type is not checked here: Answer tests for a function at the time of the call.
void ResponderObject::initResponder(MethodEnv*, ResponderObject* self, ScriptObject* result, ScriptObject* status)
{
    GC::writeBarrierRC(&self->m_result, result);
    GC::writeBarrierRC(&self->m_status, status);
}

// False means there was no function to call, which lets the caller fall back to its own report. A
// handler that throws still counts as having answered, since CallFunction deals with the
// exception.
bool ResponderObject::Answer(bool isResult, Atom value)
{
    ScriptObject* fn = isResult ? m_result : m_status;
    if (!fn || !IsFunctionAtom(fn->toAtom()))
        return false;
    CallFunction(fn, nullptr, {value});
    return true;
}

NetConnectionObject::NetConnectionObject(VTable* vtable, ScriptObject* delegate)
    : EventDispatcherObject(vtable, delegate), m_objectEncoding(g_defaultObjectEncoding)
{
}

NetConnectionObject::~NetConnectionObject()
{
    // The kept list, the remoting jobs and the deferred work refer to this object from outside, so
    // they are told before its own state is torn down.
    KeptConnections().Forget(this);
    for (RemotingJob* job : m_remotingJobs)
        ForgetRemotingJob(job);
    m_remotingJobs.clear();
    setRemotingMovie(nullptr);
    if (m_remotingLater)
        CancelLater(static_cast<PlayerAvmCore*>(core()), m_remotingLater);
    // Set before drop(), so that a status, shared object message or server call arriving from here
    // on returns at once instead of running script on a dying object.
    m_dying = true;
    // The responders may be going in the same sweep: they are not touched.
    m_responders.clear();
    // Forgotten without gcRelease, like the responders, since the groups may be going in the same
    // sweep.
    m_groups.clear();
    drop();
    m_client = nullptr;
}

bool NetConnectionObject::gcTrace(GC* gc, size_t cursor)
{
    // The map and the set are ordinary C++ containers that the collector cannot look into, so
    // their entries are marked by hand.
    if (cursor == 0) {
        gc->markItem(m_client);
        for (auto& [id, responder] : m_responders)
            gc->markItem(responder);
        for (DudAdazuObject* group : m_groups)
            gc->markItem(group);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// The table's reference passes to the caller, who must gcRelease the responder. Null means the id
// is unknown or its responder was already let go, so a second or late answer is ignored.
ResponderObject* NetConnectionObject::takeResponder(uint32_t id)
{
    auto it = m_responders.find(id);
    if (it == m_responders.end())
        return nullptr;
    ResponderObject* r = it->second;
    m_responders.erase(it);
    return r;
}

void NetConnectionObject::releaseResponders()
{
    // The table is emptied before anything is released, so code reached from a release sees no
    // half-released entries.
    std::map<uint32_t, ResponderObject*> gone;
    gone.swap(m_responders);
    for (auto& [id, r] : gone)
        gcRelease(r);
}

void NetConnectionObject::AddGroup(DudAdazuObject* group)
{
    // Only the first insertion retains, so adding a group twice still needs just one RemoveGroup
    // to balance it.
    if (m_groups.insert(group).second)
        gcRetain(group);
}

void NetConnectionObject::RemoveGroup(DudAdazuObject* group)
{
    if (m_groups.erase(group))
        gcRelease(group);
}

void NetConnectionObject::OnGroupEvent(const RtmfpGroupEvent& event)
{
    // A target no longer listed closed before its event came.
    auto* group = static_cast<DudAdazuObject*>(event.target);
    // The pointer is only compared until the set shows that the group is still held; it must not
    // be dereferenced before that.
    if (m_groups.count(group))
        group->Deliver(event);
}

void NetConnectionObject::keep(bool keep)
{
    // Repeated calls with the same value do nothing, so every path that ends a connection can call
    // keep(false) freely.
    if (keep == m_kept)
        return;
    m_kept = keep;
    KeptConnections().Keep(this, keep);
}

// The connection goes without events.
void NetConnectionObject::drop()
{
    // Moved out first, so m_connection is already null while the close runs and a nested drop()
    // returns at once.
    std::shared_ptr<NetConnection> connection = std::move(m_connection);
    if (!connection)
        return;
    // Its last reports and answers have nobody to go to; streams made on it may keep it a while.
    releaseResponders();
    // The client and the factory both lead back to this object. They are cleared before Close so
    // that the engine, which may outlive it, neither reports to it nor makes streams through it.
    connection->SetClient(nullptr);
    connection->SetPeerStreamFactory({});
    connection->Close();
    if (std::shared_ptr<PlayerNetStreams> streams = m_streams.lock())
        streams->RemoveConnection(connection.get());
    m_streams.reset();
    // Lets go of any responder added while the close ran; with an empty table it does nothing.
    releaseResponders();
    keep(false);
}

void NetConnectionObject::connect(MethodEnv* env, NetConnectionObject* self, String* command, int32_t restc,
                                  const Atom* restv)
{
    // (Script errors unwind without destructors: nothing with one is alive at the throw.)
    bool progressive = true, streaming = false, gateway = false;
    if (command) {
        const std::string text = Utf8Text(command);
        progressive = text == "null";
        streaming = text.rfind("rtmp", 0) == 0 || strncasecmp(text.c_str(), "rtmfp:", 6) == 0;
        gateway = strncasecmp(text.c_str(), "http:", 5) == 0 || strncasecmp(text.c_str(), "https:", 6) == 0;
    }
    // Thrown before any member changes, so a refused address leaves the present connection as it
    // was.
    if (!progressive && !streaming && !gateway)
        Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    const std::string url = command ? Utf8Text(command) : std::string();
    // A gateway keeps no connection: each frame's calls are posted to it.
    self->m_gateway.clear();
    // drop() returns early when there is no engine, so the responders are released separately
    // here. The calling movie is recorded now because later gateway calls are made on its behalf.
    if (gateway) {
        self->drop();
        self->releaseResponders();
        self->m_uri = self->m_gateway = url;
        self->setRemotingMovie(Top(env)->callerMovie());
        return;
    }
    std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(Core(env)->streamPlayer());
    // The engine stays the same across connects, since the streams made on it name it.
    if (!self->m_connection || self->m_streams.lock() != streams) {
        self->drop();
        self->m_connection = PlayerNetStreams::NewConnection(streams, self);
        if (self->m_connection)
            self->m_connection->SetPeerStreamFactory(
                [self](uint32_t streamId, const std::string& peerId) { return self->makePeerStream(streamId, peerId); });
    }
    self->m_streams = streams;
    self->m_uri = progressive ? "null" : url;
    // Calls made under the previous address lose their responders here, even when the engine
    // itself is kept.
    self->releaseResponders();
    if (progressive) {
        if (streams)
            streams->AddConnection(self->m_connection.get());
        // Statuses raised inside the next call go straight to the listeners, within the running
        // script, instead of through a player call of their own.
        self->m_inScript = true;
        self->m_connection->ConnectNull();
        self->m_inScript = false;
        return;
    }
    // The movie whose code called decides the permission check and the reported address; the root
    // movie stands in when no caller is known.
    ScriptPlayer* movie = Top(env)->callerMovie() ? Top(env)->callerMovie() : Core(env)->rootMovie();
    if (streams && !streams->MayConnect(movie, url)) {
        self->m_inScript = true;
        self->m_connection->ConnectRefused(url);
        self->m_inScript = false;
        return;
    }
    NetConnection::ConnectParameters p;
    p.clientVersion = CapabilitiesRecord().version;
    if (movie)
        p.swfUrl = movie->url;
    // The encoding and proxy type are taken as they stand now; setting them later affects the next
    // connect, not the parameters of this one.
    p.objectEncoding = self->m_objectEncoding;
    p.proxyType = self->m_proxyType;
    p.arguments = AmfValuesOfAtoms(Top(env), restc, restv);
    const ConfigurationValues& settings = ProcessConfiguration();
    p.relay.server = settings.Text("RTMFPTURNProxy");
    p.relay.username = settings.Text("RTMFPTURNProxyUsername");
    p.relay.password = settings.Text("RTMFPTURNProxyPassword");
    // Without a player nothing reaches a server: the connect fails at once.
    self->m_inScript = true;
    const bool started = streams && self->m_connection->Connect(url, p);
    self->m_inScript = false;
    // Only a connect that started is listed with the player and kept. keep(false) follows from
    // close(), from drop(), or from a closed or failed status.
    if (!started)
        return;
    streams->AddConnection(self->m_connection.get());
    self->keep(true);
}

void NetConnectionObject::close(MethodEnv*, NetConnectionObject* self)
{
    // The engine is closed but not let go, so a later connect can use it again, and uri goes on
    // giving the last address.
    if (self->m_connection) {
        self->m_inScript = true;
        self->m_connection->Close();
        self->m_inScript = false;
    }
    self->keep(false);
}

void NetConnectionObject::call(MethodEnv* env, NetConnectionObject* self, String* command, ScriptObject* responder,
                               int32_t restc, const Atom* restv)
{
    // Gateway calls come first because a gateway has no engine, and the connected test below would
    // discard them.
    if (command && self->isGateway()) {
        auto* r = responder && IsInstanceOfClass(responder->toAtom(), Top(env)->findClassByName("kestrel.net.Responder"))
                      ? static_cast<ResponderObject*>(responder)
                      : nullptr;
        self->queueRemotingCall(env, Utf8Text(command), r, restc, restv);
        return;
    }
    NetConnection* c = self->m_connection.get();
    // A call without a command, before the connection stands, or on a connect(null) is ignored
    // without an error.
    if (!command || !c || !c->IsConnected() || c->IsProgressive())
        return;
    std::vector<AMFValue> args = AmfValuesOfAtoms(Top(env), restc, restv);
    // An object that is not a Responder is treated as none: the command is still sent, but its
    // answer goes nowhere.
    auto* r = responder && IsInstanceOfClass(responder->toAtom(), Top(env)->findClassByName("kestrel.net.Responder"))
                  ? static_cast<ResponderObject*>(responder)
                  : nullptr;
    NetConnection::ReplyHandler reply;
    // The transaction id is the call's: the handler finds the responder by it.
    auto id = std::make_shared<uint32_t>(0);
    // The handler has to exist before Call returns the id, so both share one cell: it holds 0 now
    // and the real id by the time the handler looks up its responder.
    if (r) {
        reply = [self, id](bool isResult, const RtmpCommand& answer, const NetConnection::Unanswered& unanswered) {
            ResponderObject* target = self->takeResponder(*id);
            if (!target)
                return;
            bool answered = true;
            RunAsPlayerCall(self, [&] {
                // The value handed to script is the second one of the answer; an answer with fewer
                // than two gives undefined.
                const AMFValue value = answer.values.size() > 1 ? answer.values[1] : AMFValue::Undefined();
                answered = target->Answer(isResult, AtomOfAmfValue(self->toplevel(), value));
            });
            // Gives back the reference taken when the responder was put in the table, only after
            // its function has run.
            gcRelease(target);
            // The fallback runs only for an error answer whose responder has no status function. A
            // result without a result function is dropped quietly.
            if (!answered && !isResult && unanswered)
                unanswered();
        };
    }
    *id = c->Call(Utf8Text(command), std::move(reply), args);
    // An id of 0 registers nothing, so no responder is held for it.
    if (r && *id) {
        // Held counted: the machine sees the table only when it traces this object.
        gcRetain(r);
        self->m_responders[*id] = r;
    }
}

void NetConnectionObject::addHeader(MethodEnv* env, NetConnectionObject* self, String* operation, bool mustUnderstand,
                                    Atom param)
{
    // A missing operation is an error on any connection, but the header itself is used only with a
    // gateway. A null or undefined param is passed on as no value at all.
    if (!operation)
        Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    if (!self->isGateway())
        return;
    const std::vector<AMFValue> values = AmfValuesOfAtoms(Top(env), 1, &param);
    self->addRemotingHeader(Utf8Text(operation), mustUnderstand,
                            isNullOrUndefined(param) || values.empty() ? nullptr : &values[0]);
}

bool NetConnectionObject::get_connected(MethodEnv*, NetConnectionObject* self)
{
    return self->m_connection && self->m_connection->IsConnected();
}

String* NetConnectionObject::get_uri(MethodEnv* env, NetConnectionObject* self)
{
    // Before the first connect the address is empty and script gets null; after connect(null) it
    // gets the text "null".
    return self->m_uri.empty() ? nullptr : Core(env)->newStringUTF8(self->m_uri.c_str());
}

Atom NetConnectionObject::get_client(MethodEnv*, NetConnectionObject* self)
{
    // The connection is its own client by default. That is worked out here rather than stored, so
    // the object holds no reference to itself.
    return (self->m_client ? self->m_client : self)->toAtom();
}

void NetConnectionObject::set_client(MethodEnv* env, NetConnectionObject* self, Atom value)
{
    // ClientObject throws before the barrier stores anything, so a refused value leaves the old
    // client in place.
    GC::writeBarrierRC(&self->m_client, ClientObject(env, value));
}

uint32_t NetConnectionObject::get_objectEncoding(MethodEnv*, NetConnectionObject* self) { return self->m_objectEncoding; }

void NetConnectionObject::set_objectEncoding(MethodEnv* env, NetConnectionObject* self, uint32_t value)
{
    if (value != 0 && value != 3)
        Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    self->m_objectEncoding = value;
}

String* NetConnectionObject::get_proxyType(MethodEnv* env, NetConnectionObject* self)
{
    return Core(env)->newStringUTF8(self->m_proxyType.c_str());
}

void NetConnectionObject::set_proxyType(MethodEnv*, NetConnectionObject* self, String* value)
{
    // Null resets the type to "none"; other text is stored without being checked.
    self->m_proxyType = value ? Utf8Text(value) : "none";
}

String* NetConnectionObject::get_connectedProxyType(MethodEnv* env, NetConnectionObject* self)
{
    // The engine is asked only when there is a real address. Otherwise the address decides: "null"
    // or none at all gives "none", while one starting with "rtmpt" gives "HTTP".
    if (self->m_connection && !self->m_uri.empty() && self->m_uri != "null")
        return Core(env)->newStringUTF8(self->m_connection->ConnectedProxyType().c_str());
    return Core(env)->internConstantStringLatin1(self->m_uri.rfind("rtmpt", 0) == 0 ? "HTTP" : "none");
}

bool NetConnectionObject::get_usingTLS(MethodEnv*, NetConnectionObject* self)
{
    // Worked out from the address alone, so it answers the same whether or not the connection
    // stands.
    return NetConnection::UriUsesTLS(self->m_uri);
}

String* NetConnectionObject::get_protocol(MethodEnv* env, NetConnectionObject* self)
{
    return Core(env)->newStringUTF8(NetConnection::UriProtocol(self->m_uri).c_str());
}

String* NetConnectionObject::get_nearID(MethodEnv* env, NetConnectionObject* self)
{
    // Without an engine both ids are empty strings, whereas the two nonces below are null.
    return Core(env)->newStringUTF8(self->m_connection ? self->m_connection->NearId().c_str() : "");
}

String* NetConnectionObject::get_farID(MethodEnv* env, NetConnectionObject* self)
{
    return Core(env)->newStringUTF8(self->m_connection ? self->m_connection->FarId().c_str() : "");
}

String* NetConnectionObject::get_nearNonce(MethodEnv* env, NetConnectionObject* self)
{
    std::string text;
    if (!self->m_connection || !self->m_connection->NearNonce(&text)) return nullptr;
    return Core(env)->newStringUTF8(text.c_str());
}

String* NetConnectionObject::get_farNonce(MethodEnv* env, NetConnectionObject* self)
{
    std::string text;
    if (!self->m_connection || !self->m_connection->FarNonce(&text)) return nullptr;
    return Core(env)->newStringUTF8(text.c_str());
}

bool NetConnectionObject::CallClient(ScriptObject* client, const std::string& name, const std::vector<AMFValue>& args,
                                     AMFValue* result)
{
    Toplevel* top = client->toplevel();
    std::vector<Atom> values;
    for (const AMFValue& v : args)
        values.push_back(AtomOfAmfValue(top, v));
    Atom value = undefinedAtom;
    // False means the client has no such function, and result is then left untouched.
    if (!CallClientAtoms(client, name, values, &value))
        return false;
    if (result)
        *result = AmfValueOfAtom(top, value);
    return true;
}

bool NetConnectionObject::CallClientAtoms(ScriptObject* client, const std::string& name, const std::vector<Atom>& args,
                                          Atom* result)
{
    Toplevel* top = client->toplevel();
    AvmCore* core = client->core();
    Atom fn = undefinedAtom;
    // Reading the property may run a getter. If that throws, the method counts as not found and
    // the exception goes no further; an exception from the method itself is reported by
    // CallFunction, and the call still counts as made.
    Exception* e = catchException(core, [&] {
        fn = top->getpublicproperty(client->toAtom(), core->internStringUTF8(name.c_str(), int32_t(name.size())));
    });
    if (e && (e->flags & Exception::kUncatchable))
        core->throwException(e);
    if (e || !IsFunctionAtom(fn))
        return false;
    const Atom value = CallFunction(static_cast<ScriptObject*>(atomPtr(fn)), client, args);
    if (result)
        *result = value;
    return true;
}

void NetConnectionObject::OnNetStatus(const NetConnection::Status& status)
{
    if (m_dying)
        return;
    const bool closed = status.code == "NetConnection.Connect.Closed" || status.code == "NetConnection.Connect.Failed";
    // Done before the event goes out: a listener may connect again and make new calls, and
    // cleaning up afterwards would undo them.
    if (closed) {
        // The calls still waiting get no answer.
        releaseResponders();
        keep(false);
    }
    // A connect(null) reports while its script still runs. A status about one of the
    // connection's streams names the stream's script object.
    auto* stream = dynamic_cast<NetStream*>(status.stream);
    DispatchNetStatus(this, status.info, m_inScript, stream ? dynamic_cast<NetStreamObject*>(stream->Client()) : nullptr);
}

void NetConnectionObject::OnSharedObjectMessage(const RtmpMessage& message)
{
    if (m_dying || !m_connection)
        return;
    // Holds the engine while script runs, since a handler may connect elsewhere and make this
    // object drop it.
    std::shared_ptr<NetConnection> connection = m_connection;
    RunAsPlayerCall(this, [&] {
        DispatchSharedObjectMessage(static_cast<PlayerAvmCore*>(core()), message, connection.get(), m_uri,
                                    m_objectEncoding >= 3);
    });
}

void NetConnectionObject::OnServerCall(const RtmpCommand& command)
{
    if (m_dying)
        return;
    // The answer goes on the connection the call came on, when that still stands.
    std::shared_ptr<NetConnection> connection = m_connection;
    // Taken before the client's method runs. That method may reconnect on the same engine, so the
    // pointer alone would not show which connection the call belongs to.
    const uint32_t generation = connection ? connection->CallGeneration() : 0;
    RunAsPlayerCall(this, [&] {
        // The first value is not an argument: null, "a", 5 calls the method with "a" and 5, and an
        // empty list calls it with none.
        std::vector<AMFValue> args(command.values.begin() + (command.values.empty() ? 0 : 1), command.values.end());
        ScriptObject* client = m_client ? m_client : this;
        AMFValue result;
        const bool found = CallClient(client, command.name, args, &result);
        // An answer goes back even when the method was not found, with found telling the two cases
        // apart.
        if (connection)
            connection->AnswerServerCall(command.transactionId, found, result, generation);
    });
}

RtmpStreamHandler* NetConnectionObject::makePeerStream(uint32_t streamId, const std::string& peerId)
{
    if (m_dying || !m_connection)
        return nullptr;
    NetStream* made = nullptr;
    RunAsPlayerCall(this, [&] {
        ClassClosure* cls = static_cast<PlayerToplevel*>(toplevel())->findClassByName("kestrel.net.NetStream");
        if (!cls)
            return;
        // Slot 0 is the unused receiver and slot 1 this connection, the constructor's single
        // argument, hence the count of 1.
        Atom argv[2] = {nullObjectAtom, toAtom()};
        const Atom o = cls->construct(1, argv);
        auto* stream = isObjectAtom(o) && !isNull(o) ? dynamic_cast<NetStreamObject*>(static_cast<ScriptObject*>(atomPtr(o)))
                                                     : nullptr;
        // made stays null when no NetStream object came out of the construction, and the engine is
        // then given no handler.
        if (stream)
            made = stream->becomePeerStream(streamId, peerId);
    });
    return made;
}

ArrayObject* NetConnectionObject::get_unconnectedPeerStreams(MethodEnv* env, NetConnectionObject* self)
{
    auto* arrays = static_cast<ArrayClass*>(Top(env)->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    // Streams whose client is not a script NetStream are left out, so the array can be shorter
    // than the roster's list.
    for (NetStream* s : NetStreamRoster::UnconnectedOf(self->m_connection.get()))
        if (auto* o = dynamic_cast<NetStreamObject*>(s->Client())) {
            const Atom a = o->toAtom();
            out->push(&a, 1);
        }
    return out;
}

void DispatchNetStatus(EventDispatcherObject* target, const AMFValue& info, bool inScript, ScriptObject* stream)
{
    // The info is converted inside the lambda, so that this work too runs under the player call
    // when one is made. Info that does not become an object sends no event.
    auto dispatch = [&] {
        Atom made = AtomOfAmfValue(target->toplevel(), info);
        if (!isObjectAtom(made) || isNull(made))
            return;
        auto* object = static_cast<ScriptObject*>(atomPtr(made));
        if (stream)
            object->setAtomProperty(target->core()->internConstantStringLatin1("stream")->toAtom(), stream->toAtom());
        target->DispatchNetStatusEvent("netStatus", false, false, object);
    };
    if (inScript)
        dispatch();
    else
        RunAsPlayerCall(target, dispatch);
}

uint32_t NetConnectionStatics::get_defaultObjectEncoding(MethodEnv*, ClassClosure*) { return g_defaultObjectEncoding; }

void NetConnectionStatics::set_defaultObjectEncoding(MethodEnv* env, ClassClosure*, uint32_t value)
{
    // Checked before the assignment, so a refused value leaves the default unchanged.
    if (value != 0 && value != 3)
        Top(env)->throwArgumentError(ErrorId::kInvalidParam);
    g_defaultObjectEncoding = value;
}

} // namespace kestrel_api
