#pragma once
// What the core utilities need of the player object: number text, the
// object event queue, the clock and the shutdown flags, and the process-wide
// globals holding the registry of identified objects.
#include <cstdint>

#include "core/IdentifiedObject.h"
#include "core/PlatformCriticalSection.h"

class GC;

// Process-wide player state; the registry comes first.
struct PlayerGlobals {
    IdentifiedObjectList identifiedObjects;
};

class CorePlayer {
public:
    CorePlayer() = default;
    virtual ~CorePlayer();
    CorePlayer(const CorePlayer&) = delete;
    CorePlayer& operator=(const CorePlayer&) = delete;

    // Milliseconds on the player's clock.
    virtual int32_t GetMilliseconds();
    // Called when an object event arrives in an empty queue.
    virtual void WakeForObjectEvents() {}

    // "NaN", "Infinity", "-Infinity", exact 32-bit integers as plain digits,
    // other values as script numbers print. A new partition-1 string.
    static char* NumberToString(double value);
    // Keeps only the queued events whose object is live and owned by another
    // player; discards the rest.
    static void DropObjectEvents(CorePlayer* player);
    static void QueueObjectEvent(CorePlayer* player, ObjectEventNode* node);
    // Takes the whole queue, oldest first, for the player to run.
    ObjectEventNode* TakeObjectEvents();

    GC* gc = nullptr;
    PlayerGlobals* globals = nullptr;
    bool shuttingDown = false;
    bool closing = false;

private:
    PlatformCriticalSection eventLock_;
    ObjectEventNode* eventHead_ = nullptr;
    ObjectEventNode* eventTail_ = nullptr;
};
