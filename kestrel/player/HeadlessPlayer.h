#pragma once
// A player without a window: the frame services its CoreLoop thread asks
// for run on the thread that calls RunServices.
//
// Running a movie: with the page heap, a collector and the platform
// globals made, construct the player, give it the root movie
// (SetRootMovie) and its running timelines (AddTimeline), call OnMovieStart
// once the first frame is ready, then RunServices until enough frames ran
// or QuitRequested. Destroy the player before the collector.
#include <atomic>

#include "kestrel/platform/host/TThreadWait.h"
#include "kestrel/player/CorePlayer.h"

class HeadlessPlayer : public CorePlayer {
public:
    HeadlessPlayer(PlatformGlobals* globals, corvex::GC* gc, CorePlayer* root = nullptr);
    ~HeadlessPlayer() override;

    void Shutdown() override;
    void RequestFrameService(TThreadWait* serviceWait) override;
    void HandleFSCommand(const char* command, const char* argument) override;

    // Runs the requested services until done() answers true (asked after
    // each service and at least once a second).
    template <class F> void RunServices(F done) {
        while (!done()) {
            if (!requests_.Wait(kPollMs)) DoPlay(true);
        }
    }

    bool QuitRequested() const { return quit_.load(); }
    int64_t ServicesRequested() const { return requested_.load(); }

private:
    static constexpr uint32_t kPollMs = 1000;
    TThreadWait requests_{nullptr};
    std::atomic<int64_t> requested_{0};
    std::atomic<bool> quit_{false};
};
