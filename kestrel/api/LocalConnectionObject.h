// kestrel.net.LocalConnection: movies of this and other players on the machine call each other's
// methods. The transport is the player's local-connection scopes (LocalConnectionScopes), the
// same that the older movies' class uses: a listener of this class registers as one of the newer
// protocol and reads calls in either argument format; a send writes the front and the arguments
// the target listener's version reads.
#pragma once

#include <cstdint>
#include <memory>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/net/security/SecurityContext.h"

class LocalConnectionScopes;
class PlayerAvmCore;
class LocalConnectionManager;
struct LocalConnectionMessageHeader;
struct LocalConnectionViolation;

namespace kestrel_api {

class LocalConnectionObject : public EventDispatcherObject {
public:
    LocalConnectionObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~LocalConnectionObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    static void connect(corvex::MethodEnv* env, LocalConnectionObject* self, corvex::String* name);
    static void send(corvex::MethodEnv* env, LocalConnectionObject* self, corvex::String* name,
                     corvex::String* method, int32_t restc, const corvex::Atom* restv);
    static void close(corvex::MethodEnv* env, LocalConnectionObject* self);
    static void allowDomain(corvex::MethodEnv* env, LocalConnectionObject* self, int32_t restc,
                            const corvex::Atom* restv);
    static void allowInsecureDomain(corvex::MethodEnv* env, LocalConnectionObject* self, int32_t restc,
                                    const corvex::Atom* restv);
    static corvex::String* get_domain(corvex::MethodEnv* env, LocalConnectionObject* self);
    static corvex::Atom get_client(corvex::MethodEnv* env, LocalConnectionObject* self);
    static void set_client(corvex::MethodEnv* env, LocalConnectionObject* self, corvex::Atom value);
    static bool get_isPerUser(corvex::MethodEnv* env, LocalConnectionObject* self);
    static void set_isPerUser(corvex::MethodEnv* env, LocalConnectionObject* self, bool value);

    // A call another movie sent to the name this object listens on.
    void deliver(const uint8_t* bytes, int32_t length, LocalConnectionViolation& violation);
    // A message this object sent went (true) or found nobody to take it.
    void sendResult(bool delivered);
    // The grants of this object's allowDomain and allowInsecureDomain, oldest first.
    const AllowDomainGrantList& grants() const { return m_grants; }

private:
    // The sandbox of the movie whose code first used the object; the caller's from then on.
    const SecurityContext* contextFor(corvex::MethodEnv* env);
    // The manager of the object's scope, made on first use; `attachFailed` when the process ran
    // out of descriptors mapping its segment.
    LocalConnectionManager* managerFor(corvex::MethodEnv* env, bool* attachFailed);
    enum class Failure { kNone, kEmptyName, kRefusedName, kConnectFailed, kUnavailable, kTooLong };
    // The error of a refused call; `text` names what was refused.
    [[noreturn]] static void raise(corvex::MethodEnv* env, Failure failure, corvex::String* text);
    void addGrants(corvex::MethodEnv* env, int32_t restc, const corvex::Atom* restv, bool insecure);
    // The grants let this message's sender call.
    bool grantsAdmit(const LocalConnectionMessageHeader& header, const std::string& domain, bool insecure) const;
    void stopListening();

    corvex::ScriptObject* m_client = nullptr;
    std::shared_ptr<const SecurityContext> m_context;
    std::weak_ptr<LocalConnectionScopes> m_scopes;
    AllowDomainGrantList m_grants;
    // Cleared when the object goes: its listener and messages then do nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int32_t m_pendingMessages = 0;
    bool m_isPerUser = false;
    // Set by the first connect, send or close: isPerUser stays as it is from then on.
    bool m_used = false;
    bool m_listening = false;
};

using LocalConnectionClass = NativeClassOf<LocalConnectionObject>;

// The local-connection scopes of the machine's player, made on first use; each service of the
// player serves them, between frames as well.
std::shared_ptr<LocalConnectionScopes> LocalConnectionScopesOf(PlayerAvmCore* core);

}  // namespace kestrel_api
