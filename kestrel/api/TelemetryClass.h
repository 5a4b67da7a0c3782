// kestrel.profiler.Telemetry: the movie's own metrics, spans and command handlers on the
// player's telemetry session.
#pragma once

#include "vm/core/Atom.h"

namespace corvex {
class ClassClosure;
class MethodEnv;
class ScriptObject;
class String;
}  // namespace corvex

namespace kestrel_api {

struct TelemetryClass {
    // The session's clock in microseconds; 0 without an open session.
    static double get_spanMarker(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static bool get_connected(corvex::MethodEnv* env, corvex::ClassClosure* cls);
    static void sendMetric(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* metric,
                           corvex::Atom value);
    static void sendSpanMetric(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* metric,
                               double startSpanMarker, corvex::Atom value);
    static bool registerCommandHandler(corvex::MethodEnv* env, corvex::ClassClosure* cls, corvex::String* commandName,
                                       corvex::ScriptObject* handler);
    static bool unregisterCommandHandler(corvex::MethodEnv* env, corvex::ClassClosure* cls,
                                         corvex::String* commandName);
};

}  // namespace kestrel_api
