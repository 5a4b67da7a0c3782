/*
 * Tracks which players are live in one process-wide, mutex-guarded table, and uses it to tell
 * whether a pointer still stands for a usable player and which player the calling thread has
 * entered. A player is put in the table by its constructor and marked dead by Shutdown, or at the
 * latest by its destructor. Around that, the entry scope makes the view's OpenGL context current
 * before an entry's work runs, helpers such as the sleep inhibitor are made when first needed, and
 * idle time is spent on network messages within a budget taken from the frame rate.
 */
#include "kestrel/platform/mac/MacCorePlayer.h"

#include <mutex>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "kestrel/platform/host/DisplaySleep.h"
#include "kestrel/platform/mac/AsyncService.h"
#include "kestrel/platform/mac/MacClipboard.h"
#include "kestrel/platform/mac/MacProductManager.h"
#include "kestrel/platform/mac/OpenGLDisplayContext.h"
#include "kestrel/platform/mac/DeviceRandomSource.h"
#include "kestrel/platform/mac/MacStage3DBackend.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/platform/mac/ModalDialogs.h"
#include <unordered_map>

namespace {

// Idle work may take this share of a frame interval.
constexpr double kIdleBudgetShare = 0.33;
constexpr uint32_t kIdleBudgetBeforeStart = 100;
constexpr int kArrowCursor = 1;

struct Registry {
    std::mutex lock;
    std::unordered_map<const CorePlayer*, bool> alive;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry; // outlives players destroyed at exit
    return *registry;
}

void SetAlive(const CorePlayer* player, bool alive)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    // A dead player's entry is set to false, not erased; a new player at the same address turns it
    // true again.
    r.alive[player] = alive;
}

} // namespace

MacPlayerEntryScope::MacPlayerEntryScope(MacCorePlayer* player)
{
    if (!player || player->shuttingDown || player->halted || !player->OnPlayerThread()) return;
    // The cast gives null for a missing context as well as for one that is not OpenGL, and both
    // end the scope here.
    auto* gl = dynamic_cast<OpenGLDisplayContext*>(player->EntryDisplayContext());
    if (!gl || !gl->LockContext()) return;
    // The first activation makes the context current; ending it at once keeps the nesting
    // count as it was and the context current.
    if (gl->BeginCurrent(true)) gl->EndCurrent();
    gl->UnlockContext();
}

MacCorePlayer::MacCorePlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* parent) : CorePlayer(globals, gc, parent)
{
    // The layers below draw random bytes (key agreement, say) without knowing the platform.
    InstallDeviceRandomSource();
    SetAlive(this, true);
    registered_ = true;
}

MacCorePlayer::~MacCorePlayer()
{
    // The component list was given a bare pointer to the watcher, so it must be dropped from the
    // list before the member frees it.
    if (stage3DPlanes_) mediaComponents.RemoveComponent(stage3DPlanes_.get());
    if (registered_) SetAlive(this, false);
}

kestrel_stage3d::Context3DBackend* MacCorePlayer::CreateContext3DBackend(void* view, int32_t mode, int32_t profile,
                                                                         bool* retry, int32_t index)
{
    DisplayContext* context = view ? static_cast<coreplayer::View*>(view)->GetDisplayContext() : EntryDisplayContext();
    if (!stage3DPlanes_) {
        stage3DPlanes_ = std::make_unique<Stage3DPlaneWatcher>();
        mediaComponents.AddComponent(stage3DPlanes_.get());
    }
    return CreateOpenGLStage3DBackend(context, mode, profile, retry, index, stage3DPlanes_.get());
}

bool MacCorePlayer::IsPlayerAlive(const CorePlayer* player)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    // A lookup with find leaves the table unchanged, where operator[] would add an entry for an
    // unknown pointer.
    auto it = r.alive.find(player);
    return it != r.alive.end() && it->second;
}

MacCorePlayer* MacCorePlayer::EnteredPlayer()
{
    corvex::GC* entered = corvex::EnterFrame::current() ? corvex::GC::getCurrentGC() : nullptr;
    if (!entered) return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    // The alive flag is tested before the player is touched, because a dead entry's pointer may
    // refer to freed memory. The downcast holds because only the MacCorePlayer constructor and its
    // own methods fill the table.
    for (const auto& [player, alive] : r.alive)
        if (alive && player->gc == entered)
            return static_cast<MacCorePlayer*>(const_cast<CorePlayer*>(player));
    return nullptr;
}

void MacCorePlayer::PreventDisplaySleep()
{
    if (!displaySleep_) displaySleep_ = std::make_unique<DisplaySleepInhibitor>();
    displaySleep_->Prevent("Playing Audio/Video");
}

void MacCorePlayer::AllowDisplaySleep()
{
    if (displaySleep_) displaySleep_->Allow();
}

bool MacCorePlayer::DisplaySleepPrevented() const { return displaySleep_ && displaySleep_->Held(); }

void MacCorePlayer::Shutdown()
{
    AllowDisplaySleep();
    // Marked dead before the dialogs close, so code that resumes after a modal run and asks
    // IsPlayerAlive already gets false.
    SetAlive(this, false);
    // The runtime going down ends every dialog that is up.
    CloseModalDialogs();
    CorePlayer::Shutdown();
}

void MacCorePlayer::ProcessIdle()
{
    if (shuttingDown) return;
    const double interval = rootMovie && rootMovie->IsStarted() ? FrameInterval() : 0;
    // A started movie with an interval of 40 gives 40 * 0.33 = 13.2, cut to a budget of 13.
    // Without a started movie the interval is 0 and the fixed budget of 100 applies.
    ProcessNetworkMessages(interval > 0 ? uint32_t(interval * kIdleBudgetShare) : kIdleBudgetBeforeStart);
}

void MacCorePlayer::HideCursor()
{
    ShowNativeCursor(0);
    cursorHidden = true;
}

void MacCorePlayer::UnhideCursor() { cursorHidden = false; }

void MacCorePlayer::RestoreArrowCursor()
{
    ShowNativeCursor(kArrowCursor);
    UnhideCursor();
}

std::unique_ptr<PlatformClipboard> MacCorePlayer::CreatePlatformClipboard(uint8_t kind) {
    return std::make_unique<MacClipboard>(kind);
}

std::unique_ptr<PlatformProductManager> MacCorePlayer::CreatePlatformProductManager() {
    const PlatformGlobals* globals = Globals();
    return std::make_unique<MacProductManager>(ProductFoldersOf(globals), CodeSignOptionsOf(globals));
}

void MacCorePlayer::RequestAsyncService() { QZ_ServiceASyncOnThread::RequestAsyncService(this); }
