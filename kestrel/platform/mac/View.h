#pragma once
// The per-window view of a player: it joins the player and the display list it shows to the
// window layer, which it reaches through a ViewClient. It owns the display context the frames
// are rendered into and presents each frame's dirty rectangles through it.
#include <cstdint>
#include <memory>
#include <string>

#include "core/PlatformCriticalSection.h"
#include "core/SRECT.h"
#include "kestrel/platform/host/DisplayContext.h"

class CorePlayer;

namespace coreplayer {

class View;

// What the view needs of the display list it presents: pointing it at the display context's
// canvas, rendering the frame's changed areas into it, and the rectangles that changed.
class ViewScreen {
public:
    static constexpr int kMaxDirtyRects = 4;
    virtual ~ViewScreen() = default;
    // The canvas the display list renders into; null when the view has no context.
    virtual void SetTargetCanvas(Canvas* canvas) = 0;
    virtual void InvalidateAll() = 0;
    // Renders the changed areas into the target canvas.
    virtual void UpdateScreen() = 0;
    // Up to kMaxDirtyRects rectangles in pixels; answers their count.
    virtual int CollectDirtyRects(SRECT* rects) = 0;
    virtual void ClearDirtyRects() = 0;
};

// Display-context kinds a client is asked for.
enum DisplayContextKind : int32_t { kSoftwareContext = 0, kHardwareContext = 1 };

// The window layer as the view sees it. Every operation has the answer of a view without a
// window; a window's client overrides what it can do.
class ViewClient {
public:
    virtual ~ViewClient() = default;
    virtual bool IsWindowActive() { return false; }
    virtual bool IsIMEEnabled() { return imeEnabled; }
    virtual bool SetIMEEnabled(bool on) { (void)on; return false; }
    virtual const char* GetIMEConversionMode() { return "UNKNOWN"; }
    virtual bool IsFullScreen() { return false; }
    virtual bool SetFullScreen(bool on, bool interactive) { (void)on, (void)interactive; return false; }
    virtual bool CanPresent() { return true; }
    virtual bool PresentReady() { return true; }
    virtual void BeginScreenUpdate() {}
    // The frame when no display context could be made.
    virtual void PresentSoftware() {}
    // {0, width, 0, height} of the client area in pixels; empty without a window.
    virtual void GetClientRect(SRECT* out) { *out = EmptyRect(); }
    virtual void GetDisplayRect(SRECT* out) { *out = EmptyRect(); }
    virtual void InvalidateRect(const SRECT* rect) { (void)rect; }
    virtual DisplayContext* CreateDisplayContext(int32_t kind, int32_t mode, DisplaySize* size,
                                                 DisplaySize* screenSize)
    {
        (void)kind, (void)mode, (void)size, (void)screenSize;
        return nullptr;
    }
    virtual void RefreshDisplay() {}

    static SRECT EmptyRect() { return SRECT::Make(0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF, 0x7FFFFFF); }

    bool imeEnabled = true;
    View* view = nullptr;
    bool fullScreen = false;
};

class View {
public:
    // Names of the presentation modes by index; other indices have the empty name.
    static const char* ModeName(int32_t mode);

    View(CorePlayer* player, ViewScreen* screen);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Replaces the client (the previous one is destroyed); null restores the default client.
    void SetViewClient(std::unique_ptr<ViewClient> client);
    ViewClient* Client() const { return client_.get(); }

    bool EnsureDisplayContext(bool updateAll);
    DisplayContext* CreateDisplayContext(const SRECT* clientRect);
    void SetDisplayContext(DisplayContext* context);
    void ReleaseDisplayContext();
    DisplayContext* GetDisplayContext() const { return displayContext_; }

    // The per-frame render and present.
    void UpdateScreen();
    void UpdateDirtyScreen(int count, const SRECT* rects);
    bool PresentRect(const SRECT* rect, bool finishNow);
    void FinishPresent() {}
    // The dirty rectangles become window invalidations instead of presents.
    void InvalidateDirtyRects();

    void SetRenderMode(int32_t mode) { renderMode = mode; }
    int32_t GetRenderMode() const { return renderMode; }
    // The wmode text of the last context made ("" before any).
    const std::string& CreatedMode() const { return createdMode_; }

    CorePlayer* player;
    int32_t cursorType = 1;
    int32_t renderMode = 0;
    bool accelerationAllowed = true;
    bool displayEnabled = true;
    SRECT dirtyClipRect = ViewClient::EmptyRect();

private:
    ViewScreen* screen_;
    std::unique_ptr<ViewClient> client_;
    // Guards the exchange of the display context.
    PlatformCriticalSection lock_;
    DisplayContext* displayContext_ = nullptr;
    std::string createdMode_;
};

} // namespace coreplayer
