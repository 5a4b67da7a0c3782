#pragma once
// The touches over a player window's content view and the gestures the toolkit recognises in
// them: each contact is numbered while it lasts and reported as it begins, moves and ends;
// two fingers that spread or turn make zoom, rotate and pan gestures, a quick stroke of one
// finger a swipe, a tap of another finger while one is held down long a press and tap, and
// two fingers tapping together a two-finger tap.
#include <cstdint>
#include <vector>

#include "kestrel/platform/host/PlayerWindow.h"

typedef union _GdkEvent GdkEvent;
typedef struct _GtkGesture GtkGesture;
typedef struct _GdkEventSequence GdkEventSequence;

class WindowTouch {
public:
    // What a desktop's touch screen offers: contacts, and gestures made of them.
    enum Capability : uint8_t { kTouchPoints = 1, kGestures = 2 };
    // The capabilities of a seat that has (or lacks) a touch screen.
    static uint8_t CapabilitiesOf(bool seatHasTouch) { return seatHasTouch ? kTouchPoints | kGestures : 0; }
    // A stroke swipes when it leaves the screen at this speed or faster (pixels a second).
    static constexpr double kSwipeSpeed = 300;
    // Two fingers tap together when both are up again within this (the device's milliseconds).
    static constexpr uint32_t kTwoFingerTapMs = 500;

    WindowTouch(GtkWidget* content, PlayerWindowClient* client);
    ~WindowTouch();
    WindowTouch(const WindowTouch&) = delete;
    WindowTouch& operator=(const WindowTouch&) = delete;

    // A touch event of the content view: the contact is reported, then the gestures see it.
    // The view's pixels are `scale` times the desktop units the toolkit measures in.
    void Take(GdkEvent* event, int32_t scale);
    // A finger is held down long: a tap of another makes a press and tap.
    bool PressHeld() const { return pressHeld_; }

private:
    struct Contact {
        GdkEventSequence* sequence;
        int32_t id;
        double x, y;  // where it began, view pixels
    };
    // A contact that moved less than this (view pixels) taps.
    static constexpr double kTapSlop = 16;
    // Follows the two-finger tap a touch may be; true when it ended one.
    bool TwoFingerTapEnded(const HostTouchEvent& touch, bool stayed);
    // The contact of a sequence; a new one, at the point, for a sequence that begins. Null for
    // a sequence that did not begin here.
    Contact* ContactOf(GdkEventSequence* sequence, bool begins, double x = 0, double y = 0);
    void Report(HostGestureEvent::Kind kind, HostGestureEvent::Phase phase, HostGestureEvent gesture);
    // The centre of the touches the gesture holds, in the view's pixels.
    void CentreOf(GtkGesture* gesture, double* x, double* y) const;
    static void OnZoomBegin(GtkGesture* gesture, GdkEventSequence* sequence, void* self);
    static void OnZoomScale(GtkGesture* gesture, double scale, void* self);
    static void OnZoomEnd(GtkGesture* gesture, GdkEventSequence* sequence, void* self);
    static void OnRotateBegin(GtkGesture* gesture, GdkEventSequence* sequence, void* self);
    static void OnRotateAngle(GtkGesture* gesture, double angle, double delta, void* self);
    static void OnRotateEnd(GtkGesture* gesture, GdkEventSequence* sequence, void* self);
    // A turn of two fingers begins or ends.
    void Rotating(GtkGesture* gesture, bool begins);
    static void OnSwipe(GtkGesture* gesture, double velocityX, double velocityY, void* self);
    static void OnLongPress(GtkGesture* gesture, double x, double y, void* self);
    static void OnLongPressCancelled(GtkGesture* gesture, void* self);

    PlayerWindowClient* client_;
    std::vector<GtkGesture*> gestures_;
    GtkGesture* zoom_ = nullptr;
    GtkGesture* rotate_ = nullptr;
    std::vector<Contact> contacts_;
    int32_t nextId_ = 1;
    int32_t scale_ = 1;
    uint32_t modifiers_ = 0;
    // The gesture of two fingers under way: its last scale and centre.
    double lastScale_ = 1;
    double centreX_ = 0, centreY_ = 0;
    // More than one finger was down since the screen was last clear: a stroke is no swipe then.
    bool severalFingers_ = false;
    // The touch since the screen was last clear may be a two-finger tap: it began then, the
    // most fingers it had down, and the middle of the first two as they went down.
    bool tapCandidate_ = false;
    uint32_t tapStart_ = 0;
    size_t mostFingers_ = 0;
    double tapCentreX_ = 0, tapCentreY_ = 0;
    // A finger held down long, and where.
    bool pressHeld_ = false;
    int32_t pressId_ = 0;
    double pressX_ = 0, pressY_ = 0;
};
