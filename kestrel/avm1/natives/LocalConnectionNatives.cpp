// The LocalConnection class: connect registers a name on which the object hears calls from
// other movies, send queues a call of a method of whoever listens on a name (the manager posts
// it on a later service of the player, and onStatus tells whether it went), close gives the
// name up. A call that arrives asks the listener's allowDomain (or allowInsecureDomain)
// callback, or the default policy, before the method runs.
#include "kestrel/avm1/natives/LocalConnectionNatives.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/Amf0Values.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/net/LocalConnectionManager.h"
#include "kestrel/net/LocalConnectionMessageFormat.h"
#include "kestrel/net/LocalConnectionScopes.h"
#include "kestrel/net/security/LocalConnectionRules.h"
#include "kestrel/net/security/SecurityContext.h"

namespace avm1 {

namespace {

using namespace natives;

constexpr const char* kLocalConnectionKey = "LocalConnection";
// The console warning of a changed isPerUser after use.
constexpr int32_t kMsgPerUserLocked = 102;
constexpr char kScript2VersionChar = '3';

std::shared_ptr<LocalConnectionScopes> ScopesOf(Interpreter& in) {
    std::shared_ptr<void>& slot = in.Extension(kLocalConnectionKey);
    if (!slot) {
        auto scopes = std::make_shared<LocalConnectionScopes>();
        scopes->onCreate = [&in](LocalConnectionManager& manager) {
            // A name held by an object that went, but is not collected yet, is given up: its
            // collection ends its connection.
            manager.reclaim = [&in](bool full) { in.ReclaimWhileRunning(full); };
            manager.onViolation = ShowLocalConnectionViolation;
        };
        slot = scopes;
    }
    return std::static_pointer_cast<LocalConnectionScopes>(slot);
}

// The state of a LocalConnection object.
struct LocalConnectionPeer : NativePeer {
    bool isPerUser = false;
    // Set by the first connect, send or close: isPerUser stays as it is from then on.
    bool used = false;
    bool listening = false;
    std::weak_ptr<LocalConnectionScopes> scopes;

    void OwnerGone(ScriptObject* owner) override {
        std::shared_ptr<LocalConnectionScopes> s = scopes.lock();
        LocalConnectionManager* manager = listening && s ? s->Get(isPerUser, false) : nullptr;
        if (manager) manager->RemoveConnection(owner);
    }
};

LocalConnectionPeer* LocalConnectionPeerOf(ScriptObject* o) {
    return o ? dynamic_cast<LocalConnectionPeer*>(o->GetNativePeer()) : nullptr;
}

// A listener of an object of this interpreter.
class ScriptLocalConnectionListener final : public LocalConnectionListener {
public:
    ScriptLocalConnectionListener(Interpreter& in, ScriptObject* owner, std::string name, int32_t version)
        : in_(in),
          life_(in.LifeToken()),
          id_(owner),
          owner_(owner->GetWeakHandle()),
          name_(std::move(name)),
          version_(version) {}

    // The object's address, also while it is being destroyed.
    const void* Owner() const override { return id_; }
    bool OwnerAlive() const override { return Live() != nullptr; }
    const std::string& Name() const override { return name_; }
    char VersionChar() const override { return kScript2VersionChar; }
    void Deliver(const uint8_t* bytes, int32_t length, LocalConnectionViolation& violation) override;

private:
    ScriptObject* Live() const { return life_.expired() ? nullptr : owner_.Live(); }

    Interpreter& in_;
    std::weak_ptr<void> life_;
    const void* id_;
    WeakHandleRef owner_;
    std::string name_;
    int32_t version_;
};

void ScriptLocalConnectionListener::Deliver(const uint8_t* bytes, int32_t length, LocalConnectionViolation& violation) {
    ScriptObject* owner = Live();
    const SecurityContext* receiver = owner ? owner->GetSecurityContext() : nullptr;
    if (!owner || !receiver) return;
    const size_t size = size_t(std::max(length, 0));
    LocalConnectionMessageHeader header;
    const size_t first = ParseLocalConnectionHeader(bytes, size, &header);
    AtomVector values;
    // A damaged message, or one whose arguments are not in AMF0, is dropped.
    if (first == 0 || header.argumentEncoding != kLocalConnectionArgumentsAmf0 ||
        !amf0::ReadValues(in_, bytes + first, size - first, &values))
        return;
    // The owner's context is the running one for the decision and the call.
    ObjectContextScope scope(in_, owner);
    const LocalConnectionCallback callback = LocalConnectionCallbackFor(header, *receiver);
    bool admitted = false;
    ScriptAtom fn;
    if (in_.GetMember(owner, in_.Name(callback.name), &fn) && fn.AsObject() && fn.AsObject()->IsFunction()) {
        ScriptAtom answer;
        in_.CallHandler(owner, callback.name, {ScriptAtom::Utf8(callback.domain.c_str(), version_)}, version_, &answer);
        // The callback may have closed the connection or let the object go: the message was
        // for a listener that is no more.
        owner = Live();
        admitted = owner && !removed &&
                   LocalConnectionCallbackAdmits(in_.ToBoolean(answer), header, callback, *receiver, &violation);
        if (violation.present) violation.table = receiver->table;
    } else {
        admitted = LocalConnectionDefaultAdmits(header, callback, *receiver);
    }
    if (admitted && !in_.Aborted()) {
        // The sender wrote the arguments from the last to the first.
        AtomVector args(values.rbegin(), values.rend());
        in_.CallHandler(owner, header.method.c_str(), std::move(args), version_);
    }
}

// A message an object of this interpreter sent; onStatus tells it the outcome.
class ScriptLocalConnectionMessage final : public LocalConnectionMessage {
public:
    ScriptLocalConnectionMessage(Interpreter& in, ScriptObject* sender, int32_t version)
        : in_(in), life_(in.LifeToken()), sender_(sender->GetWeakHandle()), version_(version) {}

    void OnResult(bool delivered) override {
        ScriptObject* sender = life_.expired() ? nullptr : sender_.Live();
        if (!sender) return;
        ScriptObject* info = in_.NewObject(ObjectKind::kPlain, in_.ObjectPrototype());
        info->SetMemberByName("level", ScriptAtom::Utf8(delivered ? "status" : "error"));
        ObjectContextScope scope(in_, sender);
        in_.CallHandler(sender, "onStatus", {ScriptAtom::Object(info)}, version_);
    }

private:
    Interpreter& in_;
    std::weak_ptr<void> life_;
    WeakHandleRef sender_;
    int32_t version_;
};

// The receiver's peer, and its object.
LocalConnectionPeer* LocalConnectionSelf(NativeCall& c, ScriptObject** self) {
    *self = c.thisValue.AsObject();
    return LocalConnectionPeerOf(*self);
}

std::string LocalConnectionTextArg(NativeCall& c, size_t i) {
    return i < c.args.size() && c.args[i].IsString() ? c.args[i].AsString()->ToUTF8() : std::string();
}

ScriptAtom LocalConnectionConnect(NativeCall& c) {
    ScriptObject* self = nullptr;
    LocalConnectionPeer* peer = LocalConnectionSelf(c, &self);
    // A movie the player keeps off the network talks to no other movie either.
    if (!peer || c.args.empty() || NetworkingNone(c.interp)) return ScriptAtom::Boolean(false);
    const std::string name = LocalConnectionTextArg(c, 0);
    if (name.empty() || name.find(':') != std::string::npos) return ScriptAtom::Boolean(false);
    // Without the movie's context there is no domain to qualify the name with.
    const SecurityContext* context = self->GetSecurityContext();
    if (!context) return ScriptAtom::Boolean(false);
    const std::string full = QualifyLocalConnectionName(name, GetLocalConnectionDomain(context, false));
    auto listener = std::make_unique<ScriptLocalConnectionListener>(c.interp, self, full, c.interp.Version());
    listener->sandboxType = context->GetSandboxType();
    LocalConnectionManager* manager = GetLocalConnectionManager(c.interp, peer->isPerUser, true);
    if (!manager) return ScriptAtom();
    peer->used = true;
    const bool added = manager->AddConnection(std::move(listener));
    if (added) peer->listening = true;
    return ScriptAtom::Boolean(added);
}

ScriptAtom LocalConnectionSend(NativeCall& c) {
    ScriptObject* self = nullptr;
    LocalConnectionPeer* peer = LocalConnectionSelf(c, &self);
    if (!peer || c.args.size() < 2 || NetworkingNone(c.interp)) return ScriptAtom::Boolean(false);
    const std::string name = LocalConnectionTextArg(c, 0), method = LocalConnectionTextArg(c, 1);
    const SecurityContext* context = self->GetSecurityContext();
    if (!context || IsReservedLocalConnectionMethod(method) || name.empty() || method.empty())
        return ScriptAtom::Boolean(false);
    const LocalConnectionSenderFields f = LocalConnectionSenderFieldsFor(*context, name, method, false);
    if (f.looseDomain.empty()) return ScriptAtom::Boolean(false);
    LocalConnectionManager* manager = GetLocalConnectionManager(c.interp, peer->isPerUser, true);
    if (!manager) return ScriptAtom::Boolean(false);
    peer->used = true;
    const int32_t version = manager->GetListenerVersion(f.target, f.sandboxType);
    // The front the listener's version reads, then the arguments last to first.
    auto message = std::make_unique<ScriptLocalConnectionMessage>(c.interp, self, c.interp.Version());
    WriteLocalConnectionHeader(f, version, &message->data);
    AtomVector args;
    for (size_t i = c.args.size(); i-- > 2;) args.push_back(c.args[i]);
    amf0::WriteValues(args, &message->data);
    message->builtForVersion = version;
    message->senderSwfVersion = f.swfVersion;
    message->senderSandboxType = f.sandboxType;
    return ScriptAtom::Boolean(manager->Enqueue(std::move(message)));
}

ScriptAtom LocalConnectionClose(NativeCall& c) {
    ScriptObject* self = nullptr;
    LocalConnectionPeer* peer = LocalConnectionSelf(c, &self);
    if (!peer) return ScriptAtom::Boolean(false);
    LocalConnectionManager* manager = GetLocalConnectionManager(c.interp, peer->isPerUser, true);
    if (!manager) return ScriptAtom::Boolean(false);
    peer->used = true;
    peer->listening = false;
    return ScriptAtom::Boolean(manager->RemoveConnection(self));
}

}  // namespace

void SetLocalConnectionMemory(Interpreter& in, LocalConnectionMemoryFactory factory) {
    ScopesOf(in)->factory = std::move(factory);
}

LocalConnectionManager* GetLocalConnectionManager(Interpreter& in, bool perUser, bool create) {
    return ScopesOf(in)->Get(perUser, create);
}

LocalConnectionManager* FirstLocalConnectionManager(Interpreter& in) { return ScopesOf(in)->First(); }

void ReleaseLocalConnections(Interpreter& in) { ScopesOf(in)->Reset(); }

bool IdleLocalConnections(Interpreter& in) {
    std::shared_ptr<LocalConnectionScopes> scopes = ScopesOf(in);
    if (!scopes->First()) return false;
    scopes->Idle();
    return true;
}

namespace {

// The native table's class of local connections; its constructor's index.
constexpr int32_t kLocalConnectionClass = 2200;
constexpr int32_t kLocalConnectionConstructor = 6;

ScriptAtom ConstructLocalConnection(NativeCall& c) {
    ScriptObject* o = c.thisValue.AsObject();
    if (!c.construct || !o || o->GetNativePeer() || o->Kind() != ObjectKind::kPlain) return ScriptAtom();
    auto peer = NewPeer<LocalConnectionPeer>(c.interp.Heap());
    peer->scopes = ScopesOf(c.interp);
    o->SetKind(ObjectKind::kLocalConnection);
    o->SetNativePeer(peer);
    // The object acts for the movie that made it.
    if (!o->HasSecurityContext()) o->SetSecurityContext(c.interp.CurrentSecurityContextRef());
    return ScriptAtom();
}

ScriptAtom LocalConnectionDomain(NativeCall& c) {
    ScriptObject* self = nullptr;
    if (!LocalConnectionSelf(c, &self)) return ScriptAtom();
    const SecurityContext* context = self->GetSecurityContext();
    if (!context) return ScriptAtom();
    return ScriptAtom::Utf8(GetLocalConnectionDomain(context, context->UsesExactDomain()).c_str(), c.interp.Version());
}

ScriptAtom LocalConnectionPerUser(NativeCall& c) {
    ScriptObject* self = nullptr;
    LocalConnectionPeer* peer = LocalConnectionSelf(c, &self);
    return peer ? ScriptAtom::Boolean(peer->isPerUser) : ScriptAtom();
}

ScriptAtom SetLocalConnectionPerUser(NativeCall& c) {
    ScriptObject* self = nullptr;
    LocalConnectionPeer* peer = LocalConnectionSelf(c, &self);
    if (!peer || c.args.empty()) return ScriptAtom();
    const bool value = c.interp.ToBoolean(c.Arg(0));
    if (value == peer->isPerUser) return ScriptAtom();
    if (!peer->used)
        peer->isPerUser = value;
    else
        c.interp.Message(kMsgPerUserLocked,
                         "The value of LocalConnection.isPerUser cannot be changed because it has already been locked "
                         "by a call to LocalConnection.connect, .send, or .close.");
    return ScriptAtom();
}

}  // namespace

namespace natives {

// connect, send, close and domain (0 to 3), isPerUser's getter and setter (4, 5) and the
// constructor (6).
ScriptAtom LocalConnectionNativeProc(NativeCall& c) {
    static constexpr NativeIndexEntry kEntries[] = {
        {0, LocalConnectionConnect}, {1, LocalConnectionSend},    {2, LocalConnectionClose},
        {3, LocalConnectionDomain},  {4, LocalConnectionPerUser}, {5, SetLocalConnectionPerUser},
        {kLocalConnectionConstructor, ConstructLocalConnection},
    };
    return CallIndexed(c, kEntries);
}

void InstallLocalConnection(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    std::weak_ptr<LocalConnectionScopes> scopes = ScopesOf(in);
    NativeClassIn(in, in.Global(), "LocalConnection", proto, kLocalConnectionClass, kLocalConnectionConstructor);
    SetNatives(in, proto, kLocalConnectionClass, "6connect,6send,6close,6domain", 0, kHidden);
    SetNativeAccessors(in, proto, kLocalConnectionClass, "10isPerUser", 4, kHidden);
    // Names are given up before the objects go.
    in.AddTeardown([scopes] {
        if (std::shared_ptr<LocalConnectionScopes> s = scopes.lock()) s->Reset();
    });
}

}  // namespace natives
}  // namespace avm1
