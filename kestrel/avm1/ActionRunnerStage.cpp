// The stage the runner keeps for scripts: its size follows the view in the noScale mode and
// the root movie's frame otherwise.
#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

namespace {
// Keeps the cached stage size current: view resizes and layout changes both go through
// UpdateStageSize, which decides whether scripts hear onResize, while reads through Stage()
// refresh the size silently.
constexpr uint32_t kNoScale = 3;
}

StageState* ActionRunner::Stage()
{
    // This is the exact opposite of the condition under which UpdateStageSize can broadcast, so
    // reading the stage never runs onResize handlers.
    if ((stage_.layout & 0x0F) != kNoScale || viewWidth_ <= 0)
        UpdateStageSize();
    return &stage_;
}

void ActionRunner::ResizeView(int32_t width, int32_t height, bool fullScreen)
{
    viewWidth_ = width;
    viewHeight_ = height;
    stage_.hasView = true;
    stage_.fullScreen = fullScreen;
    UpdateStageSize();
}

void ActionRunner::FullScreenChanged(bool fullScreen)
{
    ScriptThread* root = Root();
    const int32_t version = root && root->movie ? root->movie->version : interp_.Version();
    if (!natives::Broadcast(interp_, "Stage", "onFullScreen", {ScriptAtom::Boolean(fullScreen)}, version))
        DropAfterAbort();
}

void ActionRunner::StageLayoutChanged()
{
    UpdateStageSize();
    if (onStageLayout)
        onStageLayout();
}

void ActionRunner::UpdateStageSize()
{
    ScriptThread* root = Root();
    ScriptPlayer* movie = root ? root->movie : nullptr;
    int32_t width = 0, height = 0;
    bool notify = false;
    if ((stage_.layout & 0x0F) == kNoScale && viewWidth_ > 0) {
        width = viewWidth_;
        height = viewHeight_;
        // A stored zero counts as a change: a 550x400 view set twice stays silent the second time,
        // a 550x0 one notifies each time.
        notify = !(stage_.width != 0 && stage_.height != 0 && stage_.width == width && stage_.height == height);
    } else if (movie) {
        // Twips to whole pixels: 11000 becomes 550, and any remainder is dropped.
        width = (movie->frameRect.xmax - movie->frameRect.xmin) / 20;
        height = (movie->frameRect.ymax - movie->frameRect.ymin) / 20;
    }
    // Stored before the broadcast, so that onResize handlers already read the new size.
    stage_.width = width;
    stage_.height = height;
    if (!notify)
        return;
    if (!natives::Broadcast(interp_, "Stage", "onResize", {}, movie ? movie->version : interp_.Version()))
        DropAfterAbort();
}

}  // namespace avm1
