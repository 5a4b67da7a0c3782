// What the stage of scripts asks of the window that shows it: full screen, the screen, the
// display context and its video planes. Every answer is that of a stage no window shows; the
// shell's window overrides what it can do.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel_api {

class StageVideoObject;

class StageServices {
public:
    virtual ~StageServices() = default;

    // ---- full screen
    // The window shows the stage full screen with the keyboard its own (this player has only
    // the one full-screen mode, so false there).
    virtual bool IsFullScreenInteractive() const { return false; }
    // A change into or out of full screen is under way.
    virtual bool FullScreenChanging() const { return false; }
    // A settings dialog of the player is up.
    virtual bool SettingsDialogVisible() const { return false; }
    // The host lets movies take the screen at all.
    virtual bool FullScreenAllowed() const { return false; }
    // Enter (true) or leave full screen; the stage hears "fullScreen" once the window has.
    virtual void RequestFullScreen(bool on) { (void)on; }
    // The screen the window is on, in device pixels; 0 x 0 without one.
    virtual void ScreenSize(int32_t* width, int32_t* height) const { *width = *height = 0; }

    // ---- the display context
    virtual bool HasDisplayContext() const { return false; }
    // The root movie may be told what the display context is (content of the maker's own
    // domain; none is configured in the standalone player).
    virtual bool DisplayContextInfoAllowed() const { return false; }
    // Its description ("renderer,version"); false when it could not be asked.
    virtual bool DisplayContextDescription(std::string* out) const {
        (void)out;
        return false;
    }
    // Draws in hardware (a GPU presenter) rather than into memory.
    virtual bool DisplayContextHardware() const { return false; }
    // The view's presentation mode (2: the GPU's).
    virtual int32_t RenderMode() const { return 0; }
    // The planes stage videos could be shown on (none here: videos draw into the stage).
    virtual int32_t VideoPlaneCount() const { return 0; }
    // The index-th colour code the display context's planes take (the colour index, plus 16
    // for full range); false past the last.
    virtual bool VideoColourSpace(int32_t index, int32_t* code) const {
        (void)index;
        (void)code;
        return false;
    }
    // A stage video's viewport, pan, zoom, depth, plane or activity changed: the planes are
    // placed again with the next frame.
    virtual void InvalidateVideoPlanes() {}
    // The stage made a stage video for one of the planes and put it on the stage: the window
    // gives it its display node (StageVideoObject::SetDisplayNode), where its sources'
    // pictures arrive, and its plane once a source shows pictures on it.
    virtual void StageVideoPlaced(StageVideoObject* video) { (void)video; }
    // A source was attached to the stage video on the stage, or the last one let go (none):
    // the window, which shows the node's pictures, sets or clears the plane's activity.
    virtual void StageVideoSourceChanged(StageVideoObject* video, bool attached) { (void)video, (void)attached; }
    // The stage video leaves the window's list: its plane's slot goes.
    virtual void RemoveStageVideo(StageVideoObject* video) { (void)video; }
    // The user or the administrator turned hardware video off.
    virtual bool HardwareVideoDisabled() const { return false; }
    // The display's colour profile is applied to what the stage shows.
    virtual bool ColorManagementSupported() const { return false; }
};

}  // namespace kestrel_api
