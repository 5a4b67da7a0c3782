// The quit of a halted player and the reset that brings it back to an empty stage.
#include <vector>

#include "core/IdentifiedObject.h"
#include "gc/GCHeap.h"
#include "kestrel/player/CameraInstanceManager.h"
#include "kestrel/player/Capabilities.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/ProductDownload.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/ScriptPlayer.h"

bool CorePlayer::Quit() {
    // A timer callback is running: the quit waits for the service that follows.
    if (insideInterval) return false;
    // The machine's error handler is still on the stack: the reset would free what it reports
    // on, so the quit waits for a later service.
    if (displayHost_ && displayHost_->HandlingUncaughtError()) return halted;
    if (!halted) return false;
    if (quitSent) return true;
    quitSent = true;
    HandleFSCommand("quit", "");
    resetPending_ = true;
    TakePendingReset();
    return true;
}

void CorePlayer::TakePendingReset() {
    if (!resetPending_) return;
    // A script or a timeline walk up the stack still uses what the reset frees: it stops at
    // its next check, and a later service resets.
    if (actionDepth != 0 || walkingTimelines_) {
        scriptAbort = true;
        return;
    }
    resetPending_ = false;
    ResetPlayer(true);
}

void CorePlayer::ResetPlayer(bool resetSecurity) {
    const bool wasResetting = resetting;
    resetting = true;
    jitterCache = JitterCache();
    frameBlockCount = 0;
    // A job still collecting pages prints what it has; its timeline is not put back.
    if (displayHost_) displayHost_->EndPrintJobForReset();
    scriptThreadRequest = false;
    // A script that is running stops at its next check.
    if (actionDepth != 0) scriptAbort = true;
    {
        CriticalSectionLock hold(timerMutex);
        if (IntervalMgr* timers = Intervals()) timers->Clear();
    }
    // The camera goes off with the movies that turned it on, not when the collector finds
    // their objects.
    if (displayHost_) displayHost_->ReleaseCapturesForReset();
    cameras_->Reset();
    // What the going movies stored reaches its files now, not when the collector finds their
    // objects; with the heap out of memory nothing more is asked of it.
    const corvex::GCHeap* heap = corvex::GCHeap::instance();
    if (displayHost_ && !(heap && heap->getStatus() == corvex::kMemoryAbort))
        displayHost_->FlushSharedObjectsForReset(!shuttingDown && !halted);
    // The movies that opened them go: their servers are told, and a background player no
    // longer counts them as active.
    if (netStreams) netStreams->CloseConnections();
    // The panels go with the movies they were shown for; the focus they kept aside belonged
    // to nodes the reset frees, so it is not given back.
    if (settingsDialogs_) settingsDialogs_->CloseAll();
    if (displayHost_) displayHost_->DropSettingsDialogFocus();
    // The movies' local connections go with them: their names are free for the next movie and
    // nothing they queued is sent.
    if (displayHost_) displayHost_->ReleaseLocalConnectionsForReset();
    // A product download that runs goes with the player's state: what it fetched is dropped,
    // nothing is installed, and nobody is told.
    if (productDownload_) {
        productDownload_->Release();
        productDownload_.reset();
    }
    ResetSoundAndTimer();
    if (debugger) debugger->MoviesCleared();
    if (globals) {
        // What outlives the reset is no player's while it runs.
        std::vector<IdentifiedObject*> kept;
        for (IdentifiedObject* e = globals->identifiedObjects.head; e; e = e->next) {
            if (e->owner != this || e->cancelled.load() || !e->OutlivesPlayerReset()) continue;
            e->owner = nullptr;
            kept.push_back(e);
        }
        globals->identifiedObjects.ClosePlayerObjects(this);
        globals->identifiedObjects.Purge(this);
        for (IdentifiedObject* e : kept) e->owner = this;
    }
    // A script may have turned or scaled the root clip, which the next movie of level 0 takes
    // over: it stands upright at full size again.
    const bool running = !shuttingDown && !halted;
    if (ScriptPlayer* root = running ? RootScriptMovie() : nullptr; root && root->rootObject) {
        SObject* clip = root->rootObject;
        clip->SetTransformProperty(SObject::kPropertyRotation, 0);
        clip->SetTransformProperty(SObject::kPropertyXScale, 100);
        clip->SetTransformProperty(SObject::kPropertyYScale, 100);
        clip->Modify();
    }
    PurgeNetworkMessages();
    // The pointer's state names nodes that go, and a drag of the root would outlive them.
    if (displayHost_) displayHost_->ClearPointerState();
    ClearViewsForReset();
    // The level and clip movies go; level 0 belongs to the platform, which loads it.
    CloseLoadedMovies();
    if (externalInterface_) ExternalInterface::RemoveAllCallbacks(*externalInterface_);
    settingsAccess = false;
    // Old movies read the player's version from their root's variable.
    if (ScriptPlayer* root = running ? RootScriptMovie() : nullptr)
        SetMovieVariable(root, "$version", CapabilitiesRecord().version);
    // Every domain's global object goes; the script engines build each again on next use.
    if (resetSecurity) ++security.globalObjectResets;
    resetting = wasResetting;
}

void CorePlayer::ResetSoundAndTimer() {
    if (timerStarted) {
        if (cachePurgePending) {
            cachePurgePending = false;
            PurgeCaches();
            if (PlatformGlobals* g = Globals()) g->SoftLimitReached();
        }
        if (threadInUse.load()) {
            // The CoreLoop thread sleeps its longest wait until a timer starts again.
            threadInUse.store(false);
            StopTimerWait();
        } else {
            for (; platformTimerCount > 0; --platformTimerCount) StopPlatformTimer();
        }
        timerStarted = false;
        if (LogChannels::Enabled(kLogPlayerStats)) LogStatistics(1);
        if (displaySleepPrevented_) {
            displaySleepPrevented_ = false;
            AllowDisplaySleep();
        }
    }
    // The next movie plays on the device the content asked for, as the first sound would have
    // chosen it.
    if (!shuttingDown) UpdateAudioDevice();
    StopSounds();
    stats = Statistics();
}
