#include "kestrel/platform/mac/PlatformPlayer.h"

#include "kestrel/platform/host/RunLoopSource.h"

PlatformPlayer::PlatformPlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* parent)
    : PlatformPlayerBase(globals, gc, parent)
{
    idleTimer_ = std::make_unique<MainLoopTimer>(kIdleIntervalMs, 0, [this] { ProcessIdle(); });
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
    std::function<void()> told = std::move(onDestroy);
    delete this;
    if (told) told();
}

void PlatformPlayer::RestoreArrowCursor()
{
    cursorType_ = kCursorDefault;
    PlatformPlayerBase::RestoreArrowCursor();
}
