#pragma once
// The standalone player: one per open movie. Beside the frame service it runs an idle timer
// every 0.1 s so that work from other threads is served between frames, whatever the frame
// rate, and it records the cursor shown.
#include <functional>
#include <memory>
#include <string>

#include "kestrel/platform/mac/PlatformPlayerBase.h"

class MainLoopTimer;

class PlatformPlayer : public PlatformPlayerBase {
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

    // A root movie loaded through the player's URL streams (a movie on a server): the movie
    // its stream fills, told of the bytes as they come and once of the end (`failure` empty
    // when all arrived; the server's status, 0 for none).
    ScriptPlayer* rootMovieIntake = nullptr;
    std::function<void(int64_t received, int64_t total)> rootMovieProgress;
    std::function<void(const std::string& failure, int32_t httpStatus)> rootMovieEnded;
    ScriptPlayer* RootMovieConsumer() override { return rootMovieIntake; }
    void OnStreamTotalLength(URLStream* stream, int64_t total) override;
    void RouteStreamData(URLStream* stream, const uint8_t* bytes, int32_t length) override;
    void OnStreamClosed(URLStream* stream) override;
    void OnStreamFailed(URLStream* stream) override;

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
    // The root movie's stream ended: its hook hears once.
    void RootMovieEnded(URLStream* stream, bool failed);
    void RootMovieProgress(URLStream* stream);

    std::unique_ptr<MainLoopTimer> idleTimer_;
    int32_t cursorType_ = -1;
};
