#include "kestrel/platform/mac/QZWindow.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>

#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/mac/GuardedEntry.h"
#include "kestrel/platform/mac/MacViewClientWindowed.h"
#include "kestrel/platform/mac/PlatformPlayerBase.h"
#include "kestrel/platform/mac/QZContentView.h"

namespace {

constexpr double kCaretTwipsPerPixel = 20;

// The entry of the window's own callbacks into its player. A player whose heap aborted is
// deleted by the next main-loop pass, not from inside the window that calls.
template <class Work> bool EnterFromWindow(CorePlayer* player, Work&& work)
{
    if (auto* mac = dynamic_cast<MacCorePlayer*>(player)) return mac->WindowEntry([&] { work(); });
    return RunGuardedEntry(player, work);
}

} // namespace

QZ_QZWindow::QZ_QZWindow() : host_(std::make_unique<PlayerWindow>(this)) {}

QZ_QZWindow::~QZ_QZWindow()
{
    mViewClient = nullptr;
    // The toolkit window goes first: its last callbacks must not find a half-destroyed view.
    if (mRenderView) mRenderView->DetachWidget();
    host_.reset();
    mRenderView.reset();
}

void QZ_QZWindow::setViewClient(MacViewClientWindowed* client)
{
    if (client) {
        if (!mRenderView) mRenderView = std::make_unique<QZ_QZContentView>(client);
        mRenderView->setViewClient(client);
        mRenderView->AttachWidget(host_->ContentView());
        mViewClient = client;
        return;
    }
    if (mRenderView) mRenderView->setViewClient(nullptr);
    mViewClient = nullptr;
}

bool QZ_QZWindow::PlayerPoint(const HostMouseEvent& event, int32_t* x, int32_t* y) const
{
    if (!mViewClient || !mViewClient->view || !mViewClient->Player()) return false;
    mViewClient->GlobalToLocal(event.x, event.y, x, y);
    return true;
}

void QZ_QZWindow::MouseMoveDispatch(const HostMouseEvent& event)
{
    int32_t x = 0, y = 0;
    if (!PlayerPoint(event, &x, &y)) return;
    coreplayer::View* view = mViewClient->view;
    if (view->IsMouseLocked()) {
        // A held pointer has no place: the view hears only how far it went since it was put
        // back in the middle, and nothing when it did not move.
        const int32_t dx = event.locked ? int32_t(event.movementX) : 0;
        const int32_t dy = event.locked ? int32_t(event.movementY) : 0;
        if (dx != 0 || dy != 0) view->HandleMouseMove(dx, dy, false, true);
        return;
    }
    view->HandleMouseMove(x, y, false, false);
}

void QZ_QZWindow::mouseDown(const HostMouseEvent& event)
{
    // A control-click is the one-button mouse's right click.
    if (event.modifiers & kModifierControl) {
        rightMouseDown(event);
        return;
    }
    ButtonAfterMove(event, kLeftDown);
}

void QZ_QZWindow::mouseUp(const HostMouseEvent& event)
{
    int32_t x = 0, y = 0;
    if (!PlayerPoint(event, &x, &y)) return;
    CorePlayer::UserInputScope byUser(mViewClient->Player());
    mViewClient->view->HandleMouseUp(x, y, event.modifiers);
}

void QZ_QZWindow::rightMouseDown(const HostMouseEvent& event)
{
    int32_t x = 0, y = 0;
    if (!PlayerPoint(event, &x, &y)) return;
    bool taken = false;
    {
        // The menu's choice is a user input of its own.
        CorePlayer::UserInputScope byUser(mViewClient->Player());
        MouseMoveDispatch(event);
        taken = mViewClient->view->HandleRightMouseDown(x, y, event.modifiers);
    }
    if (taken) return;
    // The movie did not take the click: the context menu, with the cursor shown while it is up.
    ShowContextMenuShowingCursor(x, y, false);
}

void QZ_QZWindow::ShowContextMenuShowingCursor(int32_t x, int32_t y, bool fromKeyboard)
{
    PlatformPlayerBase* player = mViewClient->Player();
    const bool hidden = player->cursorHidden;
    player->UnhideCursor();
    if (showContextMenu) showContextMenu(x, y, fromKeyboard);
    if (hidden && mViewClient && mViewClient->Player() == player) player->HideCursor();
}

SPOINT QZ_QZWindow::KeyboardContextMenuPoint(const SRECT& caret, int32_t viewWidth, int32_t viewHeight)
{
    const int32_t width = std::max(viewWidth, 0), height = std::max(viewHeight, 0);
    if (!caret.IsEmpty() && caret.xmin <= caret.xmax && caret.ymin <= caret.ymax) {
        const int32_t x = int32_t(std::floor(caret.xmin / kCaretTwipsPerPixel));
        const int32_t y = int32_t(std::ceil(caret.ymax / kCaretTwipsPerPixel));
        if (x >= 0 && x < width && y >= 0 && y <= height) return SPOINT{x, y};
    }
    return SPOINT{width / 2, height / 2};
}

bool QZ_QZWindow::ContextMenuKeyed()
{
    if (!mViewClient || !mViewClient->view || !mViewClient->Player() || !showContextMenu) return false;
    coreplayer::View* view = mViewClient->view;
    GtkWidget* content = host_->ContentView();
    const int32_t scale = std::max(gtk_widget_get_scale_factor(content), 1);
    SRECT caret;
    caret.SetEmpty();
    int32_t start = 0, end = 0;
    bool editable = false;
    if (view->GetSelectedRange(&start, &end, &editable)) view->GetFirstRect(start, start, &caret);
    const SPOINT at = KeyboardContextMenuPoint(caret, gtk_widget_get_allocated_width(content) * scale,
                                               gtk_widget_get_allocated_height(content) * scale);
    CorePlayer::UserInputScope byUser(mViewClient->Player());
    ShowContextMenuShowingCursor(at.x, at.y, true);
    return true;
}

void QZ_QZWindow::ButtonAfterMove(const HostMouseEvent& event, ButtonChange change)
{
    int32_t x = 0, y = 0;
    if (!PlayerPoint(event, &x, &y)) return;
    // A button going down or up is the user's input, the move to its point with it.
    CorePlayer::UserInputScope byUser(mViewClient->Player());
    MouseMoveDispatch(event);
    coreplayer::View* view = mViewClient->view;
    switch (change) {
    case kLeftDown: view->HandleMouseDown(x, y, event.modifiers); break;
    case kRightUp: view->HandleRightMouseUp(x, y, event.modifiers); break;
    case kOtherDown: view->HandleMiddleMouseDown(x, y, event.modifiers); break;
    case kOtherUp: view->HandleMiddleMouseUp(x, y, event.modifiers); break;
    }
}

void QZ_QZWindow::rightMouseUp(const HostMouseEvent& event) { ButtonAfterMove(event, kRightUp); }

void QZ_QZWindow::otherMouseDown(const HostMouseEvent& event) { ButtonAfterMove(event, kOtherDown); }

void QZ_QZWindow::otherMouseUp(const HostMouseEvent& event) { ButtonAfterMove(event, kOtherUp); }

void QZ_QZWindow::mouseMoved(const HostMouseEvent& event) { MouseMoveDispatch(event); }

void QZ_QZWindow::mouseEntered(const HostMouseEvent& event)
{
    int32_t x = 0, y = 0;
    if (!PlayerPoint(event, &x, &y)) return;
    PlatformPlayerBase* player = mViewClient->Player();
    player->mouseOutsideWindow = false;
    if (mViewClient->fullScreen) return;
    // The view hears the pointer is back before where it is.
    mViewClient->view->HandleMouseExit(false);
    MouseMoveDispatch(event);
}

void QZ_QZWindow::mouseExited(const HostMouseEvent& event)
{
    int32_t x = 0, y = 0;
    if (!PlayerPoint(event, &x, &y)) return;
    PlatformPlayerBase* player = mViewClient->Player();
    if (mViewClient->fullScreen) {
        player->mouseOutsideWindow = true;
        return;
    }
    MouseMoveDispatch(event);
    // A drag that leaves the window keeps its button: the movie hears of the release instead.
    if (!mViewClient->view->mouse.buttonHeld) mViewClient->view->HandleMouseExit(true);
    player->mouseOutsideWindow = true;
    player->SetCursor(PlatformPlayerBase::kCursorArrow);
}

int32_t QZ_QZWindow::WheelDelta(double deltaY) { return int32_t(std::ceil(deltaY)); }

void QZ_QZWindow::scrollWheel(const HostMouseEvent& event)
{
    int32_t x = 0, y = 0;
    if (PlayerPoint(event, &x, &y)) mViewClient->view->HandleMouseWheel(WheelDelta(event.wheelDeltaY), x, y);
}

void QZ_QZWindow::windowDidBecomeKey()
{
    PlatformPlayerBase* player = mViewClient ? mViewClient->Player() : nullptr;
    if (!player) return;
    EnterFromWindow(player, [&] {
        mViewClient->UpdateNativeCompositionForMovie();
        player->RecordCursor(-1);
        player->SetWindowActive(true);
    });
}

void QZ_QZWindow::windowDidResignKey()
{
    PlatformPlayerBase* player = mViewClient ? mViewClient->Player() : nullptr;
    if (!player) return;
    EnterFromWindow(player, [&] {
        player->RecordCursor(-1);
        player->SetWindowActive(false);
    });
}

void QZ_QZWindow::windowDidResize()
{
    if (!mViewClient || !mViewClient->view || !host_->IsVisible()) return;
    // The frame drawn at the new size allocates as every frame does: an out-of-memory abort
    // comes back here, and a player being aborted is not drawn at all.
    EnterFromWindow(mViewClient->view->player, [&] {
        mViewClient->RefreshDisplay();
        mViewClient->view->UpdateScreen();
    });
}

void QZ_QZWindow::windowWillClose() { windowRelease(true); }

void QZ_QZWindow::windowRelease(bool mayQuit)
{
    PlatformPlayerBase* player = mViewClient ? mViewClient->Player() : nullptr;
    if (!player) return;
    const bool quit = mayQuit && player->IsProjector();
    setViewClient(nullptr);
    if (destroyPlayer) destroyPlayer();
    if (quit && terminate) terminate();
}

void QZ_QZWindow::DrawContent(cairo_t* cr, int32_t, int32_t)
{
    if (mRenderView && mViewClient) mRenderView->drawRect(cr);
}

void QZ_QZWindow::ContentResized(int32_t width, int32_t height)
{
    windowDidResize();
    if (resizeObserver) resizeObserver(width, height);
}

bool QZ_QZWindow::KeyChanged(const HostKeyEvent& event)
{
    if (!mRenderView || !mViewClient) return false;
    PlatformPlayerBase* player = mViewClient->Player();
    const int32_t macKey = MacKeyOfEvent(event);
    if (player && macKey >= 0) player->SetMacKeyDown(macKey, event.down);
    // The movie's scripts hear of the key before the player acts on it: a keyDown listener
    // may move the focus, and so where the typed character or Tab goes.
    if (keyObserver) keyObserver(event);
    if (IsMacModifierKey(macKey)) return mRenderView->flagsChanged(event);
    return event.down ? mRenderView->keyDown(event) : mRenderView->keyUp(event);
}

void QZ_QZWindow::MouseChanged(const HostMouseEvent& event)
{
    // The point of a press, release or crossing as the desktop's mouse records carry it, on the
    // screen.
    const bool entry = event.kind == HostMouseEvent::kDown || event.kind == HostMouseEvent::kUp ||
                       event.kind == HostMouseEvent::kEnter || event.kind == HostMouseEvent::kLeave;
    if (mViewClient && entry) {
        const SPOINT origin = mViewClient->ContentOrigin();
        const auto x = uint32_t(uint16_t(int32_t(std::floor(event.x)) + origin.x));
        const auto y = uint32_t(uint16_t(int32_t(std::floor(event.y)) + origin.y));
        SPOINT mapped;
        mViewClient->MapScreenPoint(int32_t((x << 16) | y), &mapped);
    }
    const bool served = RunGuardedEntry(mViewClient ? mViewClient->Player() : nullptr, [&] {
        switch (event.kind) {
        case HostMouseEvent::kDown:
            if (event.button == 1) mouseDown(event);
            if (event.button == 2) otherMouseDown(event);
            if (event.button == 3) rightMouseDown(event);
            break;
        case HostMouseEvent::kUp:
            if (event.button == 1) mouseUp(event);
            if (event.button == 2) otherMouseUp(event);
            if (event.button == 3) rightMouseUp(event);
            break;
        case HostMouseEvent::kMove: mouseMoved(event); break;
        case HostMouseEvent::kWheel: scrollWheel(event); break;
        case HostMouseEvent::kEnter: mouseEntered(event); break;
        case HostMouseEvent::kLeave: mouseExited(event); break;
        }
    });
    // A dropped event may have taken the player with it: observers hear only of served ones.
    if (served && mouseObserver) mouseObserver(event);
}

HostMouseEvent QZ_QZWindow::MouseOfTouch(const HostTouchEvent& event)
{
    HostMouseEvent mouse;
    switch (event.kind) {
    case HostTouchEvent::kBegin: mouse.kind = HostMouseEvent::kDown; break;
    case HostTouchEvent::kUpdate: mouse.kind = HostMouseEvent::kMove; break;
    case HostTouchEvent::kEnd:
    case HostTouchEvent::kCancel: mouse.kind = HostMouseEvent::kUp; break;
    }
    mouse.button = mouse.kind == HostMouseEvent::kMove ? 0 : 1;
    mouse.x = event.x;
    mouse.y = event.y;
    // A finger presses no keys: control would make its press a right click.
    mouse.modifiers = event.modifiers & ~uint32_t(kModifierControl);
    return mouse;
}

void QZ_QZWindow::TouchChanged(const HostTouchEvent& event)
{
    if (!mViewClient || !mViewClient->Player()) return;
    if (touchObserver) touchObserver(event);
    // The desktop's pointer does not follow a touch: its primary contact is the mouse here.
    if (event.primary && mViewClient && (!touchActsAsMouse || touchActsAsMouse())) MouseChanged(MouseOfTouch(event));
}

void QZ_QZWindow::GestureChanged(const HostGestureEvent& event)
{
    if (mViewClient && mViewClient->Player() && gestureObserver) gestureObserver(event);
}

void QZ_QZWindow::FocusChanged(bool focused)
{
    if (mRenderView) mRenderView->FocusChanged(focused);
    if (focused)
        windowDidBecomeKey();
    else
        windowDidResignKey();
    if (focusObserver) focusObserver(focused);
}

void QZ_QZWindow::ContentRealized()
{
    if (mRenderView) mRenderView->AttachWidget(host_->ContentView());
}
