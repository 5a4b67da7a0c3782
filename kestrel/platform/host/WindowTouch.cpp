/*
 * Turns the toolkit's touch events into numbered contacts and gestures for the window's client.
 * Take is the one way in: it records scale and modifiers, reports the contact, then feeds the
 * event by hand to four toolkit gestures, whose signals come back to the static handlers here.
 * Those handlers depend on the state Take has just set and pass their findings on through Report.
 * Press-and-tap and two-finger tap are worked out from the list of contacts instead. Positions
 * reported are in view pixels, the toolkit's units times scale_.
 */
#include "kestrel/platform/host/WindowTouch.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "kestrel/platform/host/KeySymbols.h"

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// G_CALLBACK casts the function's type away, so the compiler does not check a handler against its
// signal: parameters must match the toolkit's signature, with the object last.
template <class Handler> void Connect(GtkGesture* gesture, const char* signal, Handler handler, void* self)
{
    g_signal_connect(gesture, signal, G_CALLBACK(handler), self);
}

} // namespace

WindowTouch::WindowTouch(GtkWidget* content, PlayerWindowClient* client) : client_(client)
{
    zoom_ = gtk_gesture_zoom_new(content);
    rotate_ = gtk_gesture_rotate_new(content);
    GtkGesture* swipe = gtk_gesture_swipe_new(content);
    GtkGesture* press = gtk_gesture_long_press_new(content);
    // Swipe and long press would otherwise follow the mouse as well.
    gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(swipe), TRUE);
    gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(press), TRUE);
    // Holds the references the destructor releases; zoom_ and rotate_ are plain copies of two of
    // them. The order is also the order in which Take feeds the gestures.
    gestures_ = {zoom_, rotate_, swipe, press};
    // The gestures see the touches after they were reported, from Take alone.
    for (GtkGesture* g : gestures_) gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(g), GTK_PHASE_NONE);
    Connect(zoom_, "begin", &WindowTouch::OnZoomBegin, this);
    Connect(zoom_, "scale-changed", &WindowTouch::OnZoomScale, this);
    Connect(zoom_, "end", &WindowTouch::OnZoomEnd, this);
    Connect(rotate_, "begin", &WindowTouch::OnRotateBegin, this);
    Connect(rotate_, "angle-changed", &WindowTouch::OnRotateAngle, this);
    Connect(rotate_, "end", &WindowTouch::OnRotateEnd, this);
    Connect(swipe, "swipe", &WindowTouch::OnSwipe, this);
    Connect(press, "pressed", &WindowTouch::OnLongPress, this);
    Connect(press, "cancelled", &WindowTouch::OnLongPressCancelled, this);
}

WindowTouch::~WindowTouch()
{
    for (GtkGesture* g : gestures_) {
        // Disconnected before the reference is dropped: a gesture kept alive by someone else would
        // otherwise call into a destroyed object.
        g_signal_handlers_disconnect_by_data(g, this);
        g_object_unref(g);
    }
}

// The returned pointer goes into a vector, so it holds only until a contact is next added or
// removed. The point is used just for a new contact and stays its starting place; later moves do
// not update it.
WindowTouch::Contact* WindowTouch::ContactOf(GdkEventSequence* sequence, bool begins, double x, double y)
{
    for (Contact& c : contacts_)
        if (c.sequence == sequence) return &c;
    if (!begins) return nullptr;
    contacts_.push_back({sequence, nextId_, x, y});
    // Numbers run on; past the largest they start again from 1.
    nextId_ = nextId_ == INT32_MAX ? 1 : nextId_ + 1;
    return &contacts_.back();
}

void WindowTouch::Take(GdkEvent* event, int32_t scale)
{
    const GdkEventTouch& t = event->touch;
    // Stored before anything is reported, because the gesture handlers called further down read
    // it.
    scale_ = std::max(scale, 1);
    // Caps lock is no key held.
    modifiers_ = HostModifiersOf(t.state) & ~uint32_t(kModifierCapsLock);
    HostTouchEvent touch;
    switch (t.type) {
    case GDK_TOUCH_BEGIN: touch.kind = HostTouchEvent::kBegin; break;
    case GDK_TOUCH_UPDATE: touch.kind = HostTouchEvent::kUpdate; break;
    case GDK_TOUCH_END: touch.kind = HostTouchEvent::kEnd; break;
    case GDK_TOUCH_CANCEL: touch.kind = HostTouchEvent::kCancel; break;
    default: return;
    }
    touch.x = t.x * scale_;
    touch.y = t.y * scale_;
    const Contact* contact = ContactOf(t.sequence, touch.kind == HostTouchEvent::kBegin, touch.x, touch.y);
    // A contact that began before the view saw it is not one of its own.
    if (!contact) return;
    touch.id = contact->id;
    // Measured in a straight line from where the contact began. At scale 2 the limit is 32 view
    // pixels, so an offset of 20 across and 20 down (about 28.3) still counts as a tap.
    const bool tapped = std::hypot(touch.x - contact->x, touch.y - contact->y) < kTapSlop * scale_;
    touch.primary = t.emulating_pointer != 0;
    touch.modifiers = modifiers_;
    touch.timeMs = t.time;
    // Set before the gestures run, so that OnSwipe already knows of the second finger.
    if (contacts_.size() > 1) severalFingers_ = true;
    client_->TouchChanged(touch);
    const bool ends = touch.kind == HostTouchEvent::kEnd || touch.kind == HostTouchEvent::kCancel;
    // A tap of another finger while one is held down long.
    if (touch.kind == HostTouchEvent::kEnd && pressHeld_ && touch.id != pressId_ && tapped) {
        HostGestureEvent g;
        // The gesture carries two points: where the long press is held, and where the other finger
        // tapped.
        g.x = pressX_;
        g.y = pressY_;
        g.tapX = touch.x;
        g.tapY = touch.y;
        Report(HostGestureEvent::kPressAndTap, HostGestureEvent::kAll, g);
    }
    // Runs while an ending contact is still listed, so handlers can look it up and see the state
    // of the whole touch.
    for (GtkGesture* g : gestures_) gtk_event_controller_handle_event(GTK_EVENT_CONTROLLER(g), event);
    // Beginnings and moves only update the two-finger tap's state; it can come true once the last
    // contact has been removed.
    if (!ends) {
        TwoFingerTapEnded(touch, tapped);
        return;
    }
    // Once the held finger is lifted, later taps of others make no press and tap.
    if (touch.id == pressId_) pressHeld_ = false;
    contacts_.erase(std::remove_if(contacts_.begin(), contacts_.end(),
                                   [&](const Contact& c) { return c.sequence == t.sequence; }),
                    contacts_.end());
    if (TwoFingerTapEnded(touch, tapped)) {
        HostGestureEvent g;
        g.x = tapCentreX_;
        g.y = tapCentreY_;
        Report(HostGestureEvent::kTwoFingerTap, HostGestureEvent::kAll, g);
    }
    // The screen is clear: the next finger starts afresh and may swipe again.
    if (contacts_.empty()) severalFingers_ = pressHeld_ = false;
}

// Called for each reported touch, and for an ending one after its contact is removed. Example:
// fingers down at 1000 and 1080 ms, up at 1200 and 1300; the last call finds no contacts, a
// maximum of 2 and 300 ms elapsed, within 500, so it returns true. Once the candidate is dropped,
// it stays so until a finger lands on a clear screen.
bool WindowTouch::TwoFingerTapEnded(const HostTouchEvent& touch, bool stayed)
{
    mostFingers_ = std::max(mostFingers_, contacts_.size());
    if (touch.kind == HostTouchEvent::kBegin && contacts_.size() == 1) {
        tapCandidate_ = true;
        tapStart_ = touch.timeMs;
        mostFingers_ = 1;
    }
    if (touch.kind == HostTouchEvent::kBegin && contacts_.size() == 2) {
        // Contacts keep their starting points, so this is the middle of where the two fingers
        // landed.
        tapCentreX_ = (contacts_[0].x + contacts_[1].x) / 2;
        tapCentreY_ = (contacts_[0].y + contacts_[1].y) / 2;
    }
    // A finger that moves, is called off or held long, or a third one, makes no tap.
    if (!stayed || touch.kind == HostTouchEvent::kCancel || pressHeld_ || mostFingers_ > 2) tapCandidate_ = false;
    if (!contacts_.empty() || !tapCandidate_) return false;
    tapCandidate_ = false;
    return mostFingers_ == 2 && touch.timeMs - tapStart_ <= kTwoFingerTapMs;
}

void WindowTouch::Report(HostGestureEvent::Kind kind, HostGestureEvent::Phase phase, HostGestureEvent gesture)
{
    gesture.kind = kind;
    gesture.phase = phase;
    gesture.modifiers = modifiers_;
    client_->GestureChanged(gesture);
}

// In a gesture without active touches the toolkit has no centre to give, and the result is 0, 0.
void WindowTouch::CentreOf(GtkGesture* gesture, double* x, double* y) const
{
    double cx = 0, cy = 0;
    if (!gtk_gesture_get_bounding_box_center(gesture, &cx, &cy)) cx = cy = 0;
    *x = cx * scale_;
    *y = cy * scale_;
}

void WindowTouch::OnZoomBegin(GtkGesture* gesture, GdkEventSequence*, void* self)
{
    auto* w = static_cast<WindowTouch*>(self);
    // The toolkit's scale is relative to the start of the gesture, which is therefore 1.
    w->lastScale_ = 1;
    w->CentreOf(gesture, &w->centreX_, &w->centreY_);
    HostGestureEvent g;
    g.x = w->centreX_;
    g.y = w->centreY_;
    w->Report(HostGestureEvent::kZoom, HostGestureEvent::kBegin, g);
    // One toolkit gesture drives both zoom and pan, so the two begin and end together, even if one
    // of them never changes.
    w->Report(HostGestureEvent::kPan, HostGestureEvent::kBegin, g);
}

void WindowTouch::OnZoomScale(GtkGesture* gesture, double scale, void* self)
{
    auto* w = static_cast<WindowTouch*>(self);
    HostGestureEvent g;
    w->CentreOf(gesture, &g.x, &g.y);
    // Reports the change since the last update, not the total: toolkit scales of 1.2 and then 1.5
    // give 1.2 and 1.25, whose product is 1.5. Scales of zero or less are skipped, which also
    // keeps the divisor valid.
    if (scale > 0 && w->lastScale_ > 0 && scale != w->lastScale_) {
        HostGestureEvent zoom = g;
        zoom.scale = scale / w->lastScale_;
        w->lastScale_ = scale;
        w->Report(HostGestureEvent::kZoom, HostGestureEvent::kUpdate, zoom);
    }
    // The two fingers moving together pan.
    if (g.x != w->centreX_ || g.y != w->centreY_) {
        HostGestureEvent pan = g;
        // Also a step since the last report: a centre going from 100 to 104 to 110 gives 4, then
        // 6.
        pan.offsetX = g.x - w->centreX_;
        pan.offsetY = g.y - w->centreY_;
        w->centreX_ = g.x;
        w->centreY_ = g.y;
        w->Report(HostGestureEvent::kPan, HostGestureEvent::kUpdate, pan);
    }
}

void WindowTouch::OnZoomEnd(GtkGesture*, GdkEventSequence*, void* self)
{
    auto* w = static_cast<WindowTouch*>(self);
    HostGestureEvent g;
    // Uses the last centre seen during the gesture instead of asking the toolkit as the fingers
    // leave.
    g.x = w->centreX_;
    g.y = w->centreY_;
    w->Report(HostGestureEvent::kZoom, HostGestureEvent::kEnd, g);
    w->Report(HostGestureEvent::kPan, HostGestureEvent::kEnd, g);
}

void WindowTouch::OnRotateBegin(GtkGesture* gesture, GdkEventSequence*, void* self)
{
    static_cast<WindowTouch*>(self)->Rotating(gesture, true);
}

void WindowTouch::OnRotateAngle(GtkGesture* gesture, double, double delta, void* self)
{
    auto* w = static_cast<WindowTouch*>(self);
    // No turn, or a value that is not a finite number, is not reported.
    if (delta == 0 || !std::isfinite(delta)) return;
    HostGestureEvent g;
    w->CentreOf(gesture, &g.x, &g.y);
    // The toolkit's angles grow the way the screen's y axis points: clockwise as seen.
    g.rotation = delta * kDegreesPerRadian;
    w->Report(HostGestureEvent::kRotate, HostGestureEvent::kUpdate, g);
}

void WindowTouch::OnRotateEnd(GtkGesture* gesture, GdkEventSequence*, void* self)
{
    static_cast<WindowTouch*>(self)->Rotating(gesture, false);
}

void WindowTouch::Rotating(GtkGesture* gesture, bool begins)
{
    HostGestureEvent g;
    CentreOf(gesture, &g.x, &g.y);
    Report(HostGestureEvent::kRotate, begins ? HostGestureEvent::kBegin : HostGestureEvent::kEnd, g);
}

void WindowTouch::OnSwipe(GtkGesture* gesture, double velocityX, double velocityY, void* self)
{
    auto* w = static_cast<WindowTouch*>(self);
    if (w->severalFingers_) return;
    // Scaled first, as the limit is in view pixels: 200 units a second at scale 2 is 400 and
    // passes 300. On a tie the horizontal axis wins, and just one direction is set.
    const double vx = velocityX * w->scale_, vy = velocityY * w->scale_;
    // Along the axis the stroke went most; a slow stroke is a drag.
    HostGestureEvent g;
    if (std::fabs(vx) >= std::fabs(vy) && std::fabs(vx) >= kSwipeSpeed)
        g.directionX = vx > 0 ? 1 : -1;
    else if (std::fabs(vy) > std::fabs(vx) && std::fabs(vy) >= kSwipeSpeed)
        g.directionY = vy > 0 ? 1 : -1;
    else
        return;
    w->CentreOf(gesture, &g.x, &g.y);
    w->Report(HostGestureEvent::kSwipe, HostGestureEvent::kAll, g);
}

// Reports nothing itself; it notes the finger and place so that Take can recognise a tap of
// another finger. A sequence not among the contacts is ignored.
void WindowTouch::OnLongPress(GtkGesture* gesture, double x, double y, void* self)
{
    auto* w = static_cast<WindowTouch*>(self);
    GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
    const Contact* contact = w->ContactOf(sequence, false);
    if (!contact) return;
    w->pressHeld_ = true;
    w->pressId_ = contact->id;
    w->pressX_ = x * w->scale_;
    w->pressY_ = y * w->scale_;
}

void WindowTouch::OnLongPressCancelled(GtkGesture*, void* self) { static_cast<WindowTouch*>(self)->pressHeld_ = false; }
