// The movie's answers to the telemetry receiver's commands: script functions registered by
// name, called with the request's parameters, their result or error sent back.
#pragma once

#include <map>
#include <string>

#include "gc/GCRoot.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"

class PlayerAvmCore;
class PlayerTelemetry;
class PlayerToplevel;
class SecurityDomain;

namespace corvex {
class ScriptObject;
}  // namespace corvex

namespace kestrel_api {

class TelemetryCommandHandlers : public TelemetryScriptCommands, public corvex::GCRoot {
public:
    TelemetryCommandHandlers(PlayerAvmCore* core, PlayerTelemetry* owner);
    ~TelemetryCommandHandlers() override;

    // Registers with the session too; false when the name is taken.
    bool RegisterCommandHandler(const std::string& name, corvex::ScriptObject* handler, PlayerToplevel* toplevel,
                                const SecurityDomain* domain);
    corvex::ScriptObject* FindCommandHandler(const std::string& name) const;
    // The security domain of the code that registered the handler (compared, never
    // followed: the movie may be gone); null when there is no handler.
    const SecurityDomain* FindCommandDomain(const std::string& name) const;
    void UnregisterCommandHandler(const std::string& name);

    bool Handle(TelemetryCommand* command) override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;
    // The script machine ends first: nothing of it is held or called any more.
    void CoreGone();

private:
    struct Entry {
        corvex::ScriptObject* handler;
        PlayerToplevel* toplevel;  // the registering code's world, where parameters are made
        const SecurityDomain* domain;
    };
    void Forget(Entry& entry);

    PlayerAvmCore* core_;
    PlayerTelemetry* owner_;
    std::map<std::string, Entry> handlers_;
};

}  // namespace kestrel_api
