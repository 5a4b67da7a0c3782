#pragma once
// What the View and Control commands act on besides the player itself: the movie's root
// timeline (play, rewind, step, loop) and the stage's camera (zoom and render quality). The
// window's document makes one and lends it to its player for as long as both live.
#include <cstdint>
#include <functional>

#include "core/SRECT.h"

class DisplayListScreen;
class MoviePlayback;
class PlatformPlayerBase;

class MovieControls {
public:
    // `redraw` shows the stage again after a change.
    MovieControls(PlatformPlayerBase& player, MoviePlayback& playback, DisplayListScreen& screen,
                  std::function<void()> redraw);

    // The movie's header is read and it has not failed.
    bool Ready() const;
    // Ready, with more than one frame to move between.
    bool TimelineUsable() const;

    // View: zoom in halves what is visible, zoom out doubles it.
    static constexpr int32_t kZoomInFactor = 0x8000;
    static constexpr int32_t kZoomOutFactor = 0x20000;
    bool Zoomed() const;
    // Around `centre` (view pixels) when given, else around the middle of what is visible.
    void Zoom(int32_t factor, const SPOINT* centre = nullptr);
    void ShowAll();
    void ShowActualSize();
    int32_t Quality() const;
    void SetQuality(int32_t quality);
    // The screen takes a quality the player chose by itself; true when it changed.
    bool FollowQuality();
    // The areas each frame repainted are outlined on the screen.
    bool ShowsRedrawRegions() const;
    void ToggleRedrawRegions();

    // Control: each stops on, or plays from, the root timeline.
    bool Playing() const;
    void PlayPause();
    int32_t CurrentFrame() const;
    int32_t FrameCount() const;
    void Rewind();
    void StepForward();
    void StepBack();
    bool Looping() const;
    void ToggleLoop();
    // The root timeline read its end: it has no frame after this one to step to.
    bool EndReached() const;

    // The movie may be printed: no frame of its main timeline is labelled "!#p".
    bool Printable() const;
    // In full screen, a part of the stage that a script chose fills the screen.
    bool FullScreenArea() const;

private:
    void SyncScaleMode();
    void GotoFrame(int32_t frame);

    PlatformPlayerBase& player_;
    MoviePlayback& playback_;
    DisplayListScreen& screen_;
    std::function<void()> redraw_;
};
