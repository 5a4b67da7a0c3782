/*
 * Lets script objects call one another by connection name through a manager shared per scope.
 * Connecting registers a listener under a domain-qualified name; bytes arriving for it pass
 * through the header parser, the admission checks and the argument decoder before the client's
 * method is called. Sending builds a header and arguments to suit the listener's version, queues
 * them, and later turns the outcome into a status event. Listeners and queued messages hold a raw
 * pointer to their object plus a shared alive flag, which they test before touching it. The
 * object's security context is fixed at first use and serves both directions.
 */
#include "kestrel/api/LocalConnectionObject.h"

#include <string>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/AmfBytes.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/NetConnectionObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/RequireNetworking.h"
#include "kestrel/net/IPAddress.h"
#include "kestrel/net/LocalConnectionManager.h"
#include "kestrel/net/LocalConnectionMessageFormat.h"
#include "kestrel/net/LocalConnectionScopes.h"
#include "kestrel/net/security/LocalConnectionRules.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The version character of listeners of this machine's movies.
constexpr char kScript3VersionChar = '4';
// The error of a scope whose segment could not be mapped for lack of descriptors.
constexpr int32_t kLocalConnectionUnavailable = 3691;

// Owned by the manager once added, so it can outlast the script object; owner_ may be followed
// only while *alive_ is true. Owner() returns the bare pointer for identity and stays callable
// after the object has gone.
class ScriptLocalConnectionListener final : public LocalConnectionListener {
public:
    ScriptLocalConnectionListener(LocalConnectionObject* owner, std::shared_ptr<bool> alive, std::string name)
        : owner_(owner), alive_(std::move(alive)), name_(std::move(name))
    {
    }
    const void* Owner() const override { return owner_; }
    bool OwnerAlive() const override { return *alive_; }
    const std::string& Name() const override { return name_; }
    char VersionChar() const override { return kScript3VersionChar; }
    void Deliver(const uint8_t* bytes, int32_t length, LocalConnectionViolation& violation) override
    {
        if (*alive_) owner_->deliver(bytes, length, violation);
    }

private:
    LocalConnectionObject* owner_;
    std::shared_ptr<bool> alive_;
    std::string name_;
};

// Carries one queued call and routes its outcome back to the sender. If the sender was destroyed
// meanwhile, the shared flag reads false and the outcome is dropped.
class ScriptLocalConnectionMessage final : public LocalConnectionMessage {
public:
    ScriptLocalConnectionMessage(LocalConnectionObject* sender, std::shared_ptr<bool> alive)
        : sender_(sender), alive_(std::move(alive))
    {
    }
    void OnResult(bool delivered) override
    {
        if (*alive_) sender_->sendResult(delivered);
    }

private:
    LocalConnectionObject* sender_;
    std::shared_ptr<bool> alive_;
};

// Falls back to the root movie when no calling movie is found, and can still return null, which
// contextFor has to handle.
ScriptPlayer* CallerMovie(MethodEnv* env)
{
    ScriptPlayer* caller = static_cast<PlayerToplevel*>(env->toplevel())->callerMovie();
    return caller ? caller : static_cast<PlayerAvmCore*>(env->core())->rootMovie();
}

} // namespace

std::shared_ptr<LocalConnectionScopes> LocalConnectionScopesOf(PlayerAvmCore* core)
{
    // One set of scopes is kept per core, so every object of that core reaches the same managers;
    // later calls return here and leave the hooks untouched.
    if (core->localConnections) return core->localConnections;
    auto scopes = std::make_shared<LocalConnectionScopes>();
    if (core->localConnectionMemory) scopes->factory = core->localConnectionMemory;
    // A name held by an object that went, but is not collected yet, is given up: its
    // collection ends its connection.
    GC* gc = core->getGC();
    // The hooks are set before the scopes are published on the core, so a manager obtained through
    // them cannot miss its reclaim and violation handlers. A full request runs a collection; the
    // lighter one only reaps the zct.
    scopes->onCreate = [gc](LocalConnectionManager& manager) {
        manager.reclaim = [gc](bool full) {
            if (full)
                gc->collect(false);
            else
                gc->zct.reap(false);
        };
        manager.onViolation = ShowLocalConnectionViolation;
    };
    // The player's services serve the scopes (PlayerScriptHost::ServiceLocalConnections).
    core->localConnections = scopes;
    return scopes;
}

LocalConnectionObject::LocalConnectionObject(VTable* vtable, ScriptObject* delegate)
    : EventDispatcherObject(vtable, delegate)
{
}

LocalConnectionObject::~LocalConnectionObject()
{
    *m_alive = false;
    // The flag is cleared first, so if anything calls back while the connection is being removed,
    // the listener already does nothing.
    stopListening();
    m_client = nullptr;
}

bool LocalConnectionObject::gcTrace(GC* gc, size_t cursor)
{
    // The client is marked only on the first step of a trace; the cursor then goes on to the base
    // class unchanged so that its own tracing proceeds.
    if (cursor == 0) gc->markItem(m_client);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

void LocalConnectionObject::stopListening()
{
    // Safe to repeat: close and the destructor both come here, and the second call finds
    // m_listening false. The scopes are held weakly, so when they have already gone there is
    // nothing left to unregister from. The lookup passes m_isPerUser, which must still be the
    // value used when connecting; set_isPerUser guarantees that through m_used.
    if (!m_listening) return;
    m_listening = false;
    if (std::shared_ptr<LocalConnectionScopes> s = m_scopes.lock())
        if (LocalConnectionManager* manager = s->Get(m_isPerUser, false)) manager->RemoveConnection(this);
}

const SecurityContext* LocalConnectionObject::contextFor(MethodEnv* env)
{
    // Only the first successful call looks at the caller. Code of another movie that uses the same
    // object later still acts under the context stored here.
    if (!m_context) {
        ScriptPlayer* caller = CallerMovie(env);
        if (caller) {
            caller->AssignSecurityContext();
            m_context = caller->securityContext;
        }
    }
    // Without the movie's sandbox there is no domain to speak for.
    if (!m_context) Top(env)->throwSecurityError(PlayerErrorId::kNoSecurityContext);
    return m_context.get();
}

LocalConnectionManager* LocalConnectionObject::managerFor(MethodEnv* env, bool* attachFailed)
{
    std::shared_ptr<LocalConnectionScopes> scopes = LocalConnectionScopesOf(static_cast<PlayerAvmCore*>(env->core()));
    m_scopes = scopes;
    // Set even when getting the manager fails, so a failed attempt also freezes isPerUser. Names
    // refused earlier never get this far and leave it changeable.
    m_used = true;
    return scopes->Get(m_isPerUser, true, attachFailed);
}

void LocalConnectionObject::raise(MethodEnv* env, Failure failure, String* text)
{
    PlayerToplevel* top = Top(env);
    // The cases need no break because each throw leaves the function. Only the first two use the
    // text; kConnectFailed and kNone share the throw after the switch.
    switch (failure) {
    case Failure::kEmptyName:
        top->throwArgumentError1(ErrorId::kParameterEmptyString, text);
    case Failure::kRefusedName:
        top->throwArgumentError1(PlayerErrorId::kLocalConnectionNameRefused, text);
    case Failure::kUnavailable:
        top->throwTypeError(kLocalConnectionUnavailable);
    case Failure::kTooLong:
        top->throwArgumentError(PlayerErrorId::kLocalConnectionMessageTooLong);
    case Failure::kConnectFailed:
    case Failure::kNone:
        break;
    }
    top->throwArgumentError(PlayerErrorId::kLocalConnectionConnectFailed);
}

// Script errors unwind without running destructors: each native does its work in a block of
// its own and throws after that block has ended.
void LocalConnectionObject::connect(MethodEnv* env, LocalConnectionObject* self, String* name)
{
    PlayerToplevel::checkNullArgumentOf(self, name, "connectionName");
    // A movie the player keeps off the network talks to no other movie either.
    RequireNetworking(env, "LocalConnection.connect");
    // Resolved outside the block below because it can throw, and no C++ object with a destructor
    // may be live then.
    const SecurityContext* context = self->contextFor(env);
    Failure failure = Failure::kNone;
    String* text = name;
    {
        const std::string given = Utf8Text(name);
        bool attachFailed = false;
        LocalConnectionManager* manager = nullptr;
        if (given.empty()) {
            failure = Failure::kEmptyName;
            // For an empty name the error quotes the parameter, not the value, so the text is
            // replaced; a refused name is quoted as given.
            text = Core(env)->newStringLatin1("connectionName");
        } else if (given.find(':') != std::string::npos) {
            // The caller may not supply a qualified name: "main" goes on to be combined with the
            // domain, while "a:main" is refused.
            failure = Failure::kRefusedName;
        } else if (self->m_listening) {
            // An object listens on one name at a time. A second connect fails and leaves the first
            // registration in place; close has to come before another connect.
            failure = Failure::kConnectFailed;
        } else if (!(manager = self->managerFor(env, &attachFailed)) || attachFailed) {
            // A reported attach failure wins even if a manager was returned. The manager is
            // requested only after the name checks have passed, since requesting it creates the
            // scope and freezes isPerUser.
            failure = attachFailed ? Failure::kUnavailable : Failure::kConnectFailed;
        } else {
            const std::string full = QualifyLocalConnectionName(given, GetLocalConnectionDomain(context, false));
            auto listener = std::make_unique<ScriptLocalConnectionListener>(self, self->m_alive, full);
            listener->sandboxType = context->GetSandboxType();
            // m_listening becomes true only on success, so close and the destructor never try to
            // remove a registration that was not made.
            if (manager->AddConnection(std::move(listener)))
                self->m_listening = true;
            else
                failure = Failure::kConnectFailed;
        }
    }
    if (failure != Failure::kNone) raise(env, failure, text);
}

void LocalConnectionObject::send(MethodEnv* env, LocalConnectionObject* self, String* name, String* method,
                                 int32_t restc, const Atom* restv)
{
    PlayerToplevel::checkNullArgumentOf(self, name, "connectionName");
    PlayerToplevel::checkNullArgumentOf(self, method, "methodName");
    RequireNetworking(env, "LocalConnection.send");
    const SecurityContext* context = self->contextFor(env);
    Failure failure = Failure::kNone;
    String* text = method;
    Exception* thrown = nullptr;
    {
        const std::string target = Utf8Text(name), methodText = Utf8Text(method);
        bool attachFailed = false;
        LocalConnectionManager* manager = nullptr;
        // Both names are checked before a manager is requested. If both are empty, the error names
        // connectionName.
        if (target.empty() || methodText.empty()) {
            failure = Failure::kEmptyName;
            text = Core(env)->newStringLatin1(target.empty() ? "connectionName" : "methodName");
        } else if (IsReservedLocalConnectionMethod(methodText)) {
            failure = Failure::kRefusedName;
        } else if (!(manager = self->managerFor(env, &attachFailed)) || attachFailed) {
            failure = attachFailed ? Failure::kUnavailable : Failure::kConnectFailed;
        } else {
            const LocalConnectionSenderFields f = LocalConnectionSenderFieldsFor(*context, target, methodText, true);
            // The header and the argument format both depend on this version, so it is read before
            // anything is written and is stored with the message as builtForVersion.
            const int32_t version = manager->GetListenerVersion(f.target, f.sandboxType);
            auto message = std::make_unique<ScriptLocalConnectionMessage>(self, self->m_alive);
            WriteLocalConnectionHeader(f, version, &message->data);
            // Listeners of the newer protocol read the arguments in the newer format, in order;
            // older ones in the older format, last first.
            const bool amf3 = version >= kLocalConnectionVersionWithEncoding;
            Toplevel* top = Top(env);
            // Writing a value can raise a script error, which would skip the destructors of the
            // strings and the message. It is caught here and thrown again after the block, once
            // they are released.
            thrown = catchException(env->core(), [&] {
                AmfBytesOutput out(top, message->data, amf3 ? 3 : 0);
                if (amf3)
                    for (int32_t i = 0; i < restc; ++i) out.writeAmf3Value(restv[i]);
                else
                    for (int32_t i = restc; i-- > 0;) out.writeAmf0Value(restv[i]);
            });
            message->builtForVersion = version;
            message->senderSwfVersion = f.swfVersion;
            message->senderSandboxType = f.sandboxType;
            if (thrown) {
                // An argument that cannot be written: nothing is sent.
            } else if (!manager->Enqueue(std::move(message))) {
                // A message that is not queued is not counted as pending, since no outcome will
                // arrive to balance the count.
                failure = Failure::kTooLong;
            } else if (self->m_pendingMessages++ == 0) {
                // The object lives until it has heard how its messages went.
                static_cast<PlayerAvmCore*>(env->core())->keepRunning(self, true);
            }
        }
    }
    // A writing error is passed on as the script raised it; failure is still kNone in that case.
    if (thrown) env->core()->throwException(thrown);
    if (failure != Failure::kNone) raise(env, failure, text);
}

void LocalConnectionObject::close(MethodEnv* env, LocalConnectionObject* self)
{
    // Closing an object that is not listening is an error, so a second close in a row throws.
    if (!self->m_listening) Top(env)->throwArgumentError(PlayerErrorId::kLocalConnectionNotConnected);
    self->m_used = true;
    self->stopListening();
}

void LocalConnectionObject::addGrants(MethodEnv* env, int32_t restc, const Atom* restv, bool insecure)
{
    for (int32_t i = 0; i < restc; ++i) {
        // Only texts name domains.
        if (atomKind(restv[i]) != kStringType || isNull(restv[i])) continue;
        std::string text = Utf8Text(env->core()->string(restv[i]));
        if (text == "*") {
            // Grants are appended without looking for duplicates, and a wildcard does not end the
            // loop: later arguments are stored too.
            m_grants.push_back(AllowDomainGrant::InitWildcard(insecure));
            continue;
        }
        // The text is rewritten in place as a URL so that the resolver can split it; grantsAdmit
        // later compares only the domain part.
        DomainToURL(text);
        UrlResolution url;
        url.Set(text);
        m_grants.emplace_back(url, insecure);
    }
}

void LocalConnectionObject::allowDomain(MethodEnv* env, LocalConnectionObject* self, int32_t restc, const Atom* restv)
{
    // Can be called before or after connect, because the grants are read as each message arrives.
    // These grants do not admit a sender that counts as insecure.
    self->addGrants(env, restc, restv, false);
}

void LocalConnectionObject::allowInsecureDomain(MethodEnv* env, LocalConnectionObject* self, int32_t restc,
                                                const Atom* restv)
{
    // These grants admit secure and insecure senders alike.
    self->addGrants(env, restc, restv, true);
}

String* LocalConnectionObject::get_domain(MethodEnv* env, LocalConnectionObject* self)
{
    // Reading the domain also fixes the object's security context, but it does not freeze
    // isPerUser.
    return ScriptText(env->core(), GetLocalConnectionDomain(self->contextFor(env), true));
}

Atom LocalConnectionObject::get_client(MethodEnv*, LocalConnectionObject* self)
{
    // With no client set, the object itself is returned, matching the target that deliver falls
    // back to.
    return (self->m_client ? self->m_client : self)->toAtom();
}

void LocalConnectionObject::set_client(MethodEnv* env, LocalConnectionObject* self, Atom value)
{
    // The reference must be stored through the barrier so that the collector's counts and marks
    // stay right; a plain assignment would bypass both.
    GC::writeBarrierRC(&self->m_client, ClientObject(env, value));
}

bool LocalConnectionObject::get_isPerUser(MethodEnv*, LocalConnectionObject* self) { return self->m_isPerUser; }

void LocalConnectionObject::set_isPerUser(MethodEnv*, LocalConnectionObject* self, bool value)
{
    // The scope is fixed once the object used it.
    if (!self->m_used) self->m_isPerUser = value;
}

bool LocalConnectionObject::grantsAdmit(const LocalConnectionMessageHeader&, const std::string& domain,
                                        bool insecure) const
{
    for (const AllowDomainGrant& g : m_grants) {
        // An insecure sender to a secure listener needs a grant given for insecure senders.
        if (insecure && !g.insecure) continue;
        // For an insecure sender from "example.com", a secure-only grant for that domain is
        // skipped, while an insecure grant for "Example.COM" matches because ASCII case is
        // ignored. An empty list admits nobody.
        if (g.wildcard || EqualsIgnoringAsciiCase(g.url.GetDomainPart(), domain)) return true;
    }
    return false;
}

void LocalConnectionObject::deliver(const uint8_t* bytes, int32_t length, LocalConnectionViolation& violation)
{
    // A listening object has a context, since connect resolves it first; this test guards the
    // dereference below.
    if (!m_context || length <= 0) return;
    LocalConnectionMessageHeader header;
    const size_t first = ParseLocalConnectionHeader(bytes, size_t(length), &header);
    if (first == 0) return;
    // Both conditions must hold. A header below level 9 that carries the AMF3 marker is not read
    // as AMF3, and the next check then drops it.
    const bool amf3 = header.level >= 9 && header.argumentEncoding == kLocalConnectionArgumentsAmf3;
    // A front that names an encoding this player does not write is dropped.
    if (!amf3 && header.argumentEncoding != kLocalConnectionArgumentsAmf0) return;
    const SecurityContext& receiver = *m_context;
    const LocalConnectionCallback callback = LocalConnectionCallbackFor(header, receiver);
    // The grants are consulted only when the default rules do not admit the sender, so a violation
    // can be filled in only on that second path.
    const bool admitted =
        LocalConnectionDefaultAdmits(header, callback, receiver) ||
        LocalConnectionCallbackAdmits(grantsAdmit(header, callback.domain, callback.insecure), header, callback,
                                      receiver, &violation);
    if (violation.present) violation.table = receiver.table;
    if (!admitted) return;
    Toplevel* top = toplevel();
    // The values read so far are held by a script array: the collector sees no C++ vector.
    Atom none[1] = {nullObjectAtom};
    // This array keeps the decoded values reachable while later ones are still being read, as each
    // read can allocate and trigger a collection.
    ScriptObject* held = static_cast<ScriptObject*>(atomPtr(top->builtinClass(Toplevel::kArrayClass)->construct(0, none)));
    uint32_t count = 0;
    Exception* e = catchException(core(), [&] {
        AmfBytesInput in(top, bytes + first, size_t(length) - first, amf3 ? 3 : 0);
        while (in.available() > 0) held->setUintProperty(count++, amf3 ? in.readAmf3Value() : in.readAmf0Value());
    });
    // Damaged arguments: the call is dropped.
    if (e) {
        // Errors marked uncatchable must keep unwinding; others end here without reaching the
        // receiving script.
        if (e->flags & Exception::kUncatchable) core()->throwException(e);
        return;
    }
    std::vector<Atom> args;
    // Restores the caller's order. For f(a, b, c) in the older format the bytes hold c, b, a, so
    // with count 3 argument 0 is taken from slot 2, which is a. AMF3 values are already in order.
    for (uint32_t i = 0; i < count; ++i) args.push_back(held->getUintProperty(amf3 ? i : count - 1 - i));
    NetConnectionObject::CallClientAtoms(m_client ? m_client : this, header.method, args, nullptr);
    // Alive until the call is over.
    asm volatile("" : : "r"(held) : "memory");
}

void LocalConnectionObject::sendResult(bool delivered)
{
    AvmCore* c = core();
    // The event goes out before the count drops. If its handler sends again with one message
    // pending, the count goes from 1 to 2 and back to 1, so the object stays kept alive without a
    // gap.
    DispatchStatusEvent("status", false, false, nullptr, c->newConstantStringLatin1(delivered ? "status" : "error"));
    if (m_pendingMessages > 0 && --m_pendingMessages == 0)
        static_cast<PlayerAvmCore*>(c)->keepRunning(this, false);
}

} // namespace kestrel_api
