// kestrel.utils.Timer: "timer" events every `delay` milliseconds, `repeatCount` times (0: for
// ever), then "timerComplete". A running timer fires from the player's interval manager and
// is kept alive by the machine until it stops.
#pragma once

#include <cstdint>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"

namespace kestrel_api {

class TimerObject : public EventDispatcherObject {
public:
    TimerObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}

    static void ctor(corvex::MethodEnv* env, TimerObject* self, double delay, int32_t repeatCount);
    static double get_delay(corvex::MethodEnv* env, TimerObject* self);
    static void set_delay(corvex::MethodEnv* env, TimerObject* self, double delay);
    static int32_t get_repeatCount(corvex::MethodEnv* env, TimerObject* self);
    static void set_repeatCount(corvex::MethodEnv* env, TimerObject* self, int32_t count);
    static int32_t get_currentCount(corvex::MethodEnv* env, TimerObject* self);
    static bool get_running(corvex::MethodEnv* env, TimerObject* self);
    static void start(corvex::MethodEnv* env, TimerObject* self);
    static void stop(corvex::MethodEnv* env, TimerObject* self);
    static void reset(corvex::MethodEnv* env, TimerObject* self);

    // One period ended: the count goes up, "timer" goes out, and at the repeat count the timer
    // stops with "timerComplete".
    void tick();

private:
    static void checkDelay(corvex::MethodEnv* env, double delay);
    bool startTicking();
    void stopTicking();

    double m_delay = 0;
    int32_t m_repeatCount = 0;
    int32_t m_currentCount = 0;
    // The interval manager's id of the running period, 0 when stopped.
    int32_t m_id = 0;
};

using TimerClass = NativeClassOf<TimerObject>;

}  // namespace kestrel_api
