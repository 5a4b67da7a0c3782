/*
 * Turns the View and Control commands into calls on the player, its playback and its screen, which
 * are held by reference and must outlive this object. A scale command first writes the player's
 * mode, hands it to the screen through SyncScaleMode, then changes the zoom and asks for a redraw.
 * Timeline commands go to the playback, with rewinding and stepping sharing GotoFrame. No state is
 * copied here, so changes the movie makes itself show at the next query.
 */
#include "kestrel/platform/mac/MovieControls.h"

#include "kestrel/platform/mac/DisplayListScreen.h"
#include "kestrel/platform/mac/MoviePlayback.h"
#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/platform/mac/ScriptedDisplayList.h"
#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/swf/ScriptThread.h"

MovieControls::MovieControls(PlatformPlayerBase& player, MoviePlayback& playback, DisplayListScreen& screen,
                             std::function<void()> redraw)
    : player_(player), playback_(playback), screen_(screen), redraw_(std::move(redraw))
{
}

bool MovieControls::Ready() const { return playback_.Ready() && !player_.halted; }

// A movie of one frame is ready but has nowhere to step, so the count must exceed 1.
bool MovieControls::TimelineUsable() const { return Ready() && playback_.FrameCount() > 1; }

bool MovieControls::Zoomed() const { return screen_.Zoomed(); }

// The player's scale mode (which the movie's own commands also set) goes to the screen first.
void MovieControls::SyncScaleMode() { screen_.SetScaleMode(player_.StageLayout()); }

void MovieControls::Zoom(int32_t factor, const SPOINT* centre)
{
    // Zooming shows the stage fitted to the window: a no-scale stage becomes show-all.
    if (player_.scaleMode == PlatformPlayerBase::kScaleNoScale) player_.scaleMode = PlatformPlayerBase::kScaleShowAll;
    SyncScaleMode();
    screen_.ZoomBy(factor, centre);
    // The callback may be empty, and calling an empty std::function throws.
    if (redraw_) redraw_();
}

void MovieControls::ShowAll()
{
    player_.scaleMode = PlatformPlayerBase::ShowAllScaleMode(player_.scaleMode);
    SyncScaleMode();
    screen_.ClearZoom();
    if (redraw_) redraw_();
}

// Clears the zoom as well, since no-scale alone would leave an earlier magnification in place.
void MovieControls::ShowActualSize()
{
    player_.scaleMode = PlatformPlayerBase::kScaleNoScale;
    SyncScaleMode();
    screen_.ClearZoom();
    if (redraw_) redraw_();
}

int32_t MovieControls::Quality() const { return player_.quality; }

void MovieControls::SetQuality(int32_t quality)
{
    // The user's choice holds: the player no longer changes the quality by the frame times.
    player_.autoQuality = false;
    player_.quality = quality;
    // The finer settings of an earlier quality are dropped, so that they do not outlast the level
    // they came with.
    player_.qualityBest = player_.qualityLinear = false;
    screen_.SetQuality(quality);
    if (redraw_) redraw_();
}

bool MovieControls::FollowQuality()
{
    // Both values are compared, because the quality number can stay the same while the best flag
    // changes. No redraw is asked for here; the result tells the caller about the change.
    if (screen_.Quality() == player_.quality && screen_.QualityBest() == player_.qualityBest) return false;
    screen_.SetQuality(player_.quality, player_.qualityBest);
    return true;
}

bool MovieControls::Playing() const { return playback_.Playing(); }

void MovieControls::PlayPause() { playback_.SetPlaying(!playback_.Playing()); }

int32_t MovieControls::CurrentFrame() const { return playback_.CurrentFrame(); }
int32_t MovieControls::FrameCount() const { return playback_.FrameCount(); }

void MovieControls::GotoFrame(int32_t frame)
{
    playback_.GotoFrame(frame);
    if (redraw_) redraw_();
}

// Frames are counted from 0.
void MovieControls::Rewind() { GotoFrame(0); }

void MovieControls::StepForward() { GotoFrame(playback_.CurrentFrame() + 1); }

void MovieControls::StepBack() { GotoFrame(playback_.CurrentFrame() - 1); }

bool MovieControls::Looping() const { return playback_.Looping(); }

void MovieControls::ToggleLoop() { playback_.SetLooping(!playback_.Looping()); }

bool MovieControls::EndReached() const
{
    // The scripts are asked only once the movie is ready; before that, or without a root, the
    // answer is false.
    const ScriptThread* root = Ready() ? playback_.Scripts().Actions().Root() : nullptr;
    return root && (root->flags & ScriptThread::kEndReached) != 0;
}

bool MovieControls::Printable() const { return Ready() && playback_.Scripts().Printable(); }

bool MovieControls::FullScreenArea() const { return !screen_.FullScreenSource().IsEmpty(); }

bool MovieControls::ShowsRedrawRegions() const { return screen_.ShowsRedrawRegions(); }

void MovieControls::ToggleRedrawRegions()
{
    screen_.SetShowRedrawRegions(!screen_.ShowsRedrawRegions());
    if (redraw_) redraw_();
}
