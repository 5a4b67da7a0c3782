#include "kestrel/api/TelemetryCommandHandlers.h"

#include <cmath>
#include <memory>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/RCObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TelemetryScriptValues.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmMessages.h"
#include "kestrel/debugger/telemetry/TlmVariant.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/core/CatchException.h"
#include "vm/core/ObjectKinds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The error codes of replies that carry no script error.
constexpr int32_t kUnknownError = -1;
constexpr int32_t kInvalidMethod = -2;
// The script error a result with no readable form raises.
constexpr int32_t kInvalidResult = 2004;

}  // namespace

TelemetryCommandHandlers::TelemetryCommandHandlers(PlayerAvmCore* core, PlayerTelemetry* owner)
    : GCRoot(core->getGC(), GCRoot::ExactTag()), core_(core), owner_(owner) {}

TelemetryCommandHandlers::~TelemetryCommandHandlers() {
    for (auto& [name, entry] : handlers_) {
        owner_->Session()->RemoveCommandHandler(name.c_str());
        Forget(entry);
    }
    if (core_ && core_->telemetryCommands == this) core_->telemetryCommands = nullptr;
}

void TelemetryCommandHandlers::Forget(Entry& entry) {
    if (!core_) return;
    gcRelease(entry.handler);
}

void TelemetryCommandHandlers::CoreGone() {
    // The collector goes with the machine: nothing is released into it any more.
    for (auto& [name, entry] : handlers_) entry.handler = nullptr, entry.toplevel = nullptr;
    core_ = nullptr;
}

bool TelemetryCommandHandlers::gcTrace(GC* gc, size_t) {
    for (auto& [name, entry] : handlers_) {
        gc->markItem(entry.handler);
        gc->markItem(entry.toplevel);
    }
    return false;
}

bool TelemetryCommandHandlers::RegisterCommandHandler(const std::string& name, ScriptObject* handler,
                                                      PlayerToplevel* toplevel, const SecurityDomain* domain) {
    if (handlers_.count(name)) return false;
    gcRetain(handler);  // a toplevel is not counted: the trace keeps it
    handlers_[name] = Entry{handler, toplevel, domain};
    // A name the session already knows (a built-in command) keeps its entry.
    owner_->Session()->AddCommandHandler(name.c_str(), this);
    return true;
}

ScriptObject* TelemetryCommandHandlers::FindCommandHandler(const std::string& name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : it->second.handler;
}

const SecurityDomain* TelemetryCommandHandlers::FindCommandDomain(const std::string& name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : it->second.domain;
}

void TelemetryCommandHandlers::UnregisterCommandHandler(const std::string& name) {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return;
    Forget(it->second);
    handlers_.erase(it);
    owner_->Session()->RemoveCommandHandler(name.c_str());
}

bool TelemetryCommandHandlers::Handle(TelemetryCommand* command) {
    TlmRequest* request = command->request;
    const char* method = request->Method();
    if (!method || method[0] == '.') return false;
    auto it = core_ ? handlers_.find(method) : handlers_.end();
    // The movie's commands answer only once its detailed metrics are on.
    if (!owner_->DetailedMetricsStarted()) {
        if (request->HasId()) {
            TlmResponse reply = TlmResponse::Error(kInvalidMethod, "Invalid method", request->Id());
            command->reply->SendResponse(&reply);
        }
        return true;
    }
    if (it == handlers_.end() || !it->second.handler) return false;
    // Commands arrive from the frame service, outside any script work.
    corvex::GCHeap::enterLockAcquire();
    corvex::EnterFrame frame;  // nested inside a current frame, it registers nothing
    corvex::GCHeap::enterLockRelease();
    corvex::GCEnterScope scope(core_->getGC());
    ScriptObject* handler = it->second.handler;
    PlayerToplevel* toplevel = it->second.toplevel;
    // The parameters as an Array made in the registering code's world.
    Atom argument = nullObjectAtom;
    if (TlmArray* params = request->Params()) {
        TlmVariant wrapped;
        wrapped.SetValue(tlm::kArray, params);
        Atom restored = undefinedAtom;
        if (!catchException(core_, [&] { restored = RestoreScriptValue(&wrapped, toplevel); }) &&
            IsInstanceOfClass(restored, toplevel->builtinClass(Toplevel::kArrayClass)))
            argument = restored;
    }
    // The handler runs for its own code, as a listener does.
    Atom result = undefinedAtom;
    Exception* thrown = catchException(core_, [&] {
        Atom argv[2] = {undefinedAtom, argument};
        result = callListenerJittered(handler, 1, argv);
    });
    if (thrown) {
        // An Error gives its id and message; anything else is unknown.
        int32_t code = kUnknownError;
        std::string message = "Unknown error";
        Atom error = thrown->atom;
        if (IsInstanceOfClass(error, toplevel->builtinClass(Toplevel::kErrorClass))) {
            Atom id = undefinedAtom;
            String* text = nullptr;
            catchException(core_, [&] {
                id = toplevel->getpublicproperty(error, core_->internConstantStringLatin1("errorID"));
                text = core_->string(toplevel->getpublicproperty(error, core_->internConstantStringLatin1("message")));
            });
            const double n = AvmCore::number(id);
            code = std::isfinite(n) ? int32_t(uint32_t(int64_t(std::fmod(std::trunc(n), 4294967296.0)))) : 0;
            message = Utf8Text(text);
        }
        if (request->HasId()) {
            TlmResponse reply = TlmResponse::Error(code, message.c_str(), request->Id());
            command->reply->SendResponse(&reply);
        }
        return true;
    }
    TlmIdentityTable table(toplevel, core_->rootMovie() ? core_->rootMovie()->GetMovieVersion() : 0);
    std::unique_ptr<TlmVariant> captured(CaptureScriptValue(result, &table));
    // A result the receiver could not read back is answered as the error it would raise
    // in the movie, which must not reach the player.
    if (table.invalid) {
        if (request->HasId()) {
            TlmResponse reply =
                TlmResponse::Error(kInvalidResult, "Error #2004: One of the parameters is invalid.", request->Id());
            command->reply->SendResponse(&reply);
        }
        return true;
    }
    if (request->HasId()) {
        TlmResponse reply = TlmResponse::Value(captured.get(), request->Id());
        command->reply->SendResponse(&reply);
    }
    return true;
}

}  // namespace kestrel_api
