#include "kestrel/api/TelemetryClass.h"

#include <cmath>
#include <memory>
#include <string>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/TelemetryCommandHandlers.h"
#include "kestrel/api/TelemetryScriptValues.h"
#include "kestrel/debugger/telemetry/PlayerTelemetry.h"
#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "kestrel/debugger/telemetry/TlmVariant.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/ObjectKinds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

PlayerTelemetry* PlayerTelemetryOf(MethodEnv* env) {
    CorePlayer* player = Core(env)->streamPlayer();
    return player ? player->playerTelemetry : nullptr;
}

// Custom metrics need an open session on which the movie's telemetry tag started
// detailed metrics; null otherwise.
PlayerTelemetry* CustomMetricsOf(MethodEnv* env) {
    PlayerTelemetry* telemetry = PlayerTelemetryOf(env);
    if (!telemetry || !telemetry->Session()->IsSessionOpen() || !telemetry->DetailedMetricsStarted()) return nullptr;
    return telemetry;
}

// Names starting with "." are the player's own.
void CheckMetricName(MethodEnv* env, String* name) {
    if (!name || (name->length() > 0 && name->charAt(0) == '.')) CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
}

int32_t MovieVersion(MethodEnv* env) {
    const ScriptPlayer* movie = Core(env)->rootMovie();
    return movie ? movie->GetMovieVersion() : 0;
}

// The usual conversion of a double to an unsigned 64-bit integer: from 2^63 up through the
// signed range with the top bit set again; what has no such value is 0.
uint64_t SpanStart(double marker) {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (!(marker >= 0) || marker >= 2 * kTwo63) return 0;
    if (marker < kTwo63) return uint64_t(marker);
    return uint64_t(int64_t(marker - kTwo63)) | (uint64_t(1) << 63);
}

}  // namespace

double TelemetryClass::get_spanMarker(MethodEnv* env, ClassClosure*) {
    PlayerTelemetry* telemetry = PlayerTelemetryOf(env);
    if (!telemetry || !telemetry->Session()->IsSessionOpen()) return 0;
    return double(telemetry->Session()->GetTime());
}

bool TelemetryClass::get_connected(MethodEnv* env, ClassClosure*) {
    PlayerTelemetry* telemetry = PlayerTelemetryOf(env);
    TelemetryTransport* transport = telemetry ? telemetry->Session()->Transport() : nullptr;
    return transport && transport->IsConnected();
}

namespace {

// The value captured and written as a metric, or as a span from start when withSpan;
// false, with nothing written, when the value holds what no receiver could read back.
bool WriteCaptured(MethodEnv* env, PlayerTelemetry* telemetry, String* metric, Atom value, const uint64_t* spanStart) {
    const std::string name = Utf8Text(metric);
    TlmIdentityTable table(Top(env), MovieVersion(env));
    std::unique_ptr<TlmVariant> captured(CaptureScriptValue(value, &table));
    if (table.invalid) return false;
    if (spanStart)
        telemetry->WriteCustomSpanMetric(name.c_str(), *spanStart, captured.get(), false, true);
    else
        telemetry->WriteCustomMetric(name.c_str(), captured.get(), true);
    return true;
}

}  // namespace

void TelemetryClass::sendMetric(MethodEnv* env, ClassClosure*, String* metric, Atom value) {
    PlayerTelemetry* telemetry = CustomMetricsOf(env);
    if (!telemetry) return;
    CheckMetricName(env, metric);
    telemetry->Session()->WriteTime(".tlm.custom.metric.time");
    if (!WriteCaptured(env, telemetry, metric, value, nullptr))
        CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
}

void TelemetryClass::sendSpanMetric(MethodEnv* env, ClassClosure*, String* metric, double startSpanMarker, Atom value) {
    PlayerTelemetry* telemetry = CustomMetricsOf(env);
    if (!telemetry) return;
    CheckMetricName(env, metric);
    const uint64_t start = SpanStart(startSpanMarker);
    // Without a value only a span long enough for the session's threshold is sent.
    if (isNullOrUndefined(value)) {
        const std::string name = Utf8Text(metric);
        telemetry->Session()->WriteSpan(name.c_str(), start, false, true);
    } else if (!WriteCaptured(env, telemetry, metric, value, &start)) {
        CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
    }
    // How deep the script is when a span ends, for the receiver to place it among the
    // samples; the machine's own profiler is always there, so the sampling category decides.
    PlayerAvmCore* core = Core(env);
    if (telemetry->samplerActive() && telemetry->Session()->IsSessionOpen())
        telemetry->Session()->WriteValue(".sampler.calldepth", uint32_t(core->callStack ? core->callStack->depth : 0));
}

bool TelemetryClass::registerCommandHandler(MethodEnv* env, ClassClosure*, String* commandName, ScriptObject* handler) {
    PlayerTelemetry* telemetry = PlayerTelemetryOf(env);
    if (!handler || !telemetry || !isFunction(handler)) return false;
    CheckMetricName(env, commandName);
    auto* commands = static_cast<TelemetryCommandHandlers*>(telemetry->ScriptCommands());
    if (!commands) {
        auto made = std::make_unique<TelemetryCommandHandlers>(Core(env), telemetry);
        commands = made.get();
        Core(env)->telemetryCommands = commands;
        telemetry->SetScriptCommands(std::move(made));
    }
    PlayerToplevel* caller = CallerTop(env);
    SecurityContext* context = caller->currentSecurityContext();
    return commands->RegisterCommandHandler(Utf8Text(commandName), handler, caller,
                                            context ? context->GetSecurityDomain(0) : nullptr);
}

bool TelemetryClass::unregisterCommandHandler(MethodEnv* env, ClassClosure*, String* commandName) {
    PlayerTelemetry* telemetry = PlayerTelemetryOf(env);
    auto* commands = telemetry ? static_cast<TelemetryCommandHandlers*>(telemetry->ScriptCommands()) : nullptr;
    if (!commandName || !commands) return true;
    const std::string name = Utf8Text(commandName);
    if (!commands->FindCommandHandler(name)) return true;
    // Only code of the registering security domain removes a handler.
    SecurityContext* context = CallerTop(env)->currentSecurityContext();
    if (commands->FindCommandDomain(name) != (context ? context->GetSecurityDomain(0) : nullptr)) return false;
    commands->UnregisterCommandHandler(name);
    return true;
}

}  // namespace kestrel_api
