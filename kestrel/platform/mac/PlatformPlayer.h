#pragma once
// The standalone player: one per open movie. Beside the frame service it runs an idle timer
// every 0.1 s so that work from other threads is served between frames, whatever the frame
// rate, and it records the cursor shown.
#include <functional>
#include <memory>
#include <string>

#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/platform/mac/RootMovieIntake.h"

class MainLoopTimer;

class PlatformPlayer : public RootMovieIntakeOf<PlatformPlayerBase> {
public:
    static constexpr unsigned kIdleIntervalMs = 100;

    PlatformPlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* parent);
    ~PlatformPlayer() override;

    void Shutdown() override;
    void Destroy() override;
    void RestoreArrowCursor() override;
    // The application's standard About panel.
    void ShowAboutPanel() override;
    // Whether the program is a projector (it carries its movie); the same for every player.
    bool IsProjector() const override;
    static void SetProjectorMode(bool projector);
    int32_t RecordedCursor() const override { return cursorType_; }
    void RecordCursor(int32_t type) override { cursorType_ = type; }

    // Called when the player deletes itself (an aborted heap); the owner lets go of it.
    std::function<void()> onDestroy;
    // Applies a cursor shape to the window (0 hides the cursor).
    std::function<void(int)> cursorShape;

protected:
    void ShowNativeCursor(int type) override
    {
        if (cursorShape) cursorShape(type);
    }

private:
    std::unique_ptr<MainLoopTimer> idleTimer_;
    int32_t cursorType_ = -1;
};
