#pragma once
// A player window: the toolkit window holding one content view. Mouse input is taken here and
// turned into the view's input calls; activation, resizing and closing are reported to the player.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/SRECT.h"
#include "kestrel/platform/host/PlayerWindow.h"

class MacViewClientWindowed;
namespace coreplayer {
class View;
}
class QZ_QZContentView;

class QZ_QZWindow : public PlayerWindowClient {
public:
    QZ_QZWindow();
    ~QZ_QZWindow() override;
    QZ_QZWindow(const QZ_QZWindow&) = delete;
    QZ_QZWindow& operator=(const QZ_QZWindow&) = delete;

    MacViewClientWindowed* viewClient() const { return mViewClient; }
    QZ_QZContentView* getQZContentView() const { return mRenderView.get(); }
    PlayerWindow* Host() const { return host_.get(); }
    // Attaches a player's view client (a content view is made for it) or, with null, detaches.
    void setViewClient(MacViewClientWindowed* client);

    // Mouse input; points in content-view pixels.
    void mouseDown(const HostMouseEvent& event);
    void mouseUp(const HostMouseEvent& event);
    void rightMouseDown(const HostMouseEvent& event);
    void rightMouseUp(const HostMouseEvent& event);
    void otherMouseDown(const HostMouseEvent& event);
    void otherMouseUp(const HostMouseEvent& event);
    void mouseMoved(const HostMouseEvent& event);
    void mouseEntered(const HostMouseEvent& event);
    void mouseExited(const HostMouseEvent& event);
    void scrollWheel(const HostMouseEvent& event);

    void windowDidBecomeKey();
    void windowDidResignKey();
    void windowDidResize();
    void windowWillClose();
    // Detaches and destroys the player; with mayQuit the application ends when it is a projector.
    void windowRelease(bool mayQuit);

    // The wheel steps a scroll of `deltaY` lines (positive away from the user) makes.
    static int32_t WheelDelta(double deltaY);

    // Shows the player's context menu at a view point: the movie did not take the right click
    // there, or (fromKeyboard) the keyboard asked for it, placed by KeyboardContextMenuPoint.
    std::function<void(int32_t x, int32_t y, bool fromKeyboard)> showContextMenu;
    // Where a context menu asked for from the keyboard opens, in view pixels: below the start
    // of the focused field's caret or selection (`caret` in twips of the view, empty: none)
    // when that is in the view, else in the middle of the view.
    static SPOINT KeyboardContextMenuPoint(const SRECT& caret, int32_t viewWidth, int32_t viewHeight);
    // Destroys the player once the window is released.
    std::function<void()> destroyPlayer;
    // Ends the application (closing a projector's window).
    std::function<void()> terminate;
    // Told of every key and mouse event after the player's view took it (the movie's scripts).
    std::function<void(const HostKeyEvent&)> keyObserver;
    std::function<void(const HostMouseEvent&)> mouseObserver;
    // Told of each touch and gesture (the movie's scripts), a touch before the mouse events its
    // primary contact makes.
    std::function<void(const HostTouchEvent&)> touchObserver;
    std::function<void(const HostGestureEvent&)> gestureObserver;
    // Whether the primary contact of a touch also acts as the mouse; null: it does.
    std::function<bool()> touchActsAsMouse;
    // Told when the desktop's touch screens change (PlayerWindow::TouchCapabilities).
    std::function<void(uint8_t capabilities)> touchCapabilitiesObserver;
    // Told when the window gains (true) or loses the focus.
    std::function<void(bool focused)> focusObserver;
    // Told of each new size of the content view (pixels).
    std::function<void(int32_t width, int32_t height)> resizeObserver;
    // Told when the screen's pixels per desktop unit change under the window.
    std::function<void(int32_t scale)> scaleObserver;

    // PlayerWindowClient
    void DrawContent(cairo_t* cr, int32_t width, int32_t height) override;
    void ContentResized(int32_t width, int32_t height) override;
    void ScaleChanged(int32_t scale) override
    {
        if (scaleObserver) scaleObserver(scale);
    }
    void CloseRequested() override { windowWillClose(); }
    bool KeyChanged(const HostKeyEvent& event) override;
    bool ContextMenuKeyed() override;
    void MouseChanged(const HostMouseEvent& event) override;
    void TouchChanged(const HostTouchEvent& event) override;
    void GestureChanged(const HostGestureEvent& event) override;
    void TouchCapabilitiesChanged(uint8_t capabilities) override
    {
        if (touchCapabilitiesObserver) touchCapabilitiesObserver(capabilities);
    }
    // The mouse event the primary contact of a touch makes.
    static HostMouseEvent MouseOfTouch(const HostTouchEvent& event);
    void FocusChanged(bool focused) override;
    void ContentRealized() override;

private:
    // The player point of an event; false without a player.
    bool PlayerPoint(const HostMouseEvent& event, int32_t* x, int32_t* y) const;
    void MouseMoveDispatch(const HostMouseEvent& event);
    // A button event: the move to its point first, then the view's handler.
    enum ButtonChange { kLeftDown, kRightUp, kOtherDown, kOtherUp };
    void ButtonAfterMove(const HostMouseEvent& event, ButtonChange change);
    // The context menu at a view point, the cursor shown while it is up.
    void ShowContextMenuShowingCursor(int32_t x, int32_t y, bool fromKeyboard);

    std::unique_ptr<PlayerWindow> host_;
    std::unique_ptr<QZ_QZContentView> mRenderView;
    MacViewClientWindowed* mViewClient = nullptr;
};
