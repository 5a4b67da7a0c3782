/*
 * Runs the standalone player's idle work on a repeating timer, which starts in the constructor and
 * is dropped before the base shuts down, so that no tick reaches a player being taken apart.
 */
#include "kestrel/platform/mac/PlatformPlayer.h"

#include <atomic>

#include "kestrel/platform/host/RunLoopSource.h"
#include "kestrel/platform/mac/AboutPanel.h"

namespace {
std::atomic<bool> gProjector{false};

} // namespace

bool PlatformPlayer::IsProjector() const { return gProjector.load(); }

void PlatformPlayer::SetProjectorMode(bool projector) { gProjector.store(projector); }

PlatformPlayer::PlatformPlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* parent)
    : RootMovieIntakeOf<PlatformPlayerBase>(globals, gc, parent)
{
    // A heap entry of its own, without the player's scopes; skipped while the heap must not
    // be entered.
    idleTimer_ = std::make_unique<MainLoopTimer>(kIdleIntervalMs, 0, [this] { Entered([this] { ProcessIdle(); }); });
}

PlatformPlayer::~PlatformPlayer()
{
    if (!shuttingDown) PlatformPlayer::Shutdown();
    idleTimer_.reset();
}

void PlatformPlayer::Shutdown()
{
    idleTimer_.reset();
    PlatformPlayerBase::Shutdown();
}

void PlatformPlayer::Destroy()
{
    // Moved out because the member dies with the player; the owner is told once the object is
    // gone.
    std::function<void()> told = std::move(onDestroy);
    delete this;
    if (told) told();
}

void PlatformPlayer::RestoreArrowCursor()
{
    // Otherwise SetCursor would take the shape shown before as still recorded and skip showing it
    // again.
    cursorType_ = kCursorDefault;
    PlatformPlayerBase::RestoreArrowCursor();
}

void PlatformPlayer::ShowAboutPanel() { ::ShowAboutPanel(); }
