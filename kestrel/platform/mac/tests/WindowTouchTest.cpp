// The touches over a player window's content view, made up as the toolkit's touch events on an
// X server of the test's own: the contacts the window reports, and the gestures the toolkit
// recognises in them (zoom and pan of two fingers spreading and moving, rotation, a swipe, a
// press and tap, a two-finger tap).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/host/WindowTouch.h"
#include "kestrel/platform/mac/ScriptInput.h"
#include "kestrel/platform/mac/tests/PrivateDisplay.h"

namespace {

class TouchRecorder : public PlayerWindowClient {
public:
    void DrawContent(cairo_t*, int32_t, int32_t) override {}
    void CloseRequested() override {}
    void TouchChanged(const HostTouchEvent& event) override { touches.push_back(event); }
    void GestureChanged(const HostGestureEvent& event) override { gestures.push_back(event); }
    void TouchCapabilitiesChanged(uint8_t capabilities) override { told.push_back(capabilities); }
    std::vector<uint8_t> told;
    std::vector<HostTouchEvent> touches;
    std::vector<HostGestureEvent> gestures;
    // The gestures of a kind, in order.
    std::vector<HostGestureEvent> Of(HostGestureEvent::Kind kind) const
    {
        std::vector<HostGestureEvent> out;
        for (const HostGestureEvent& g : gestures)
            if (g.kind == kind) out.push_back(g);
        return out;
    }
    std::vector<HostGestureEvent::Phase> PhasesOf(HostGestureEvent::Kind kind) const
    {
        std::vector<HostGestureEvent::Phase> out;
        for (const HostGestureEvent& g : Of(kind)) out.push_back(g.phase);
        return out;
    }
};

class WindowTouchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!shelltest::PrivateDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";
        display_ = std::make_unique<shelltest::PrivateDisplay>();
        ASSERT_TRUE(display_->Ready());
        window_ = std::make_unique<PlayerWindow>(&client_);
        window_->SetContentSize(300, 200);
        window_->Show();
        ASSERT_TRUE(shelltest::PumpToolkitUntil([&] { return gtk_widget_get_mapped(window_->ContentView()) != 0; }));
    }
    void TearDown() override
    {
        own_.reset();
        window_.reset();
        display_.reset();
    }
    // A touch event of contact `sequence` (from 1) at a point of the content view, made as the
    // toolkit makes those of a touch screen.
    void Touch(GdkEventType type, uintptr_t sequence, double x, double y, bool emulating = false)
    {
        GtkWidget* content = window_->ContentView();
        GdkEvent* e = gdk_event_new(type);
        e->touch.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(content)));
        e->touch.sequence = reinterpret_cast<GdkEventSequence*>(sequence);
        e->touch.x = x;
        e->touch.y = y;
        e->touch.time = time_;
        time_ += 10;
        e->touch.emulating_pointer = emulating;
        GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(content)));
        gdk_event_set_device(e, device);
        gdk_event_set_source_device(e, device);
        // Straight to the touches of the test's own when it has them, else as the toolkit's.
        if (own_)
            own_->Take(e, window_->Scale());
        else
            gtk_widget_event(content, e);
        gdk_event_free(e);
    }

    // A finger down at (100, 100), a second one down at (140, 100) that moves to (x, y), and
    // both up again; the contacts are `first` and the one after.
    void SecondFingerMoves(uintptr_t first, double x, double y)
    {
        Touch(GDK_TOUCH_BEGIN, first, 100, 100, true);
        Touch(GDK_TOUCH_BEGIN, first + 1, 140, 100);
        Touch(GDK_TOUCH_UPDATE, first + 1, x, y);
        Touch(GDK_TOUCH_END, first + 1, x, y);
        Touch(GDK_TOUCH_END, first, 100, 100, true);
    }

    std::unique_ptr<shelltest::PrivateDisplay> display_;
    TouchRecorder client_;
    std::unique_ptr<PlayerWindow> window_;
    std::unique_ptr<WindowTouch> own_;
    uint32_t time_ = 1000;
};

using Phases = std::vector<HostGestureEvent::Phase>;
constexpr auto kBegin = HostGestureEvent::kBegin;
constexpr auto kUpdate = HostGestureEvent::kUpdate;
constexpr auto kEnd = HostGestureEvent::kEnd;

// Each contact is numbered while it lasts, the first one down being the primary; a new contact
// gets a new number. Touches go as they are, in the view's pixels, with the device's time.
TEST_F(WindowTouchTest, ContactsAreNumberedAndReportedAsTheyGo)
{
    Touch(GDK_TOUCH_BEGIN, 1, 10, 20, true);
    Touch(GDK_TOUCH_BEGIN, 2, 100, 20);
    Touch(GDK_TOUCH_UPDATE, 1, 12, 22, true);
    Touch(GDK_TOUCH_END, 1, 12, 22, true);
    Touch(GDK_TOUCH_CANCEL, 2, 100, 20);
    // A contact that began before the view saw it is not reported.
    Touch(GDK_TOUCH_UPDATE, 7, 50, 50);
    Touch(GDK_TOUCH_BEGIN, 1, 30, 40, true);
    struct Seen {
        HostTouchEvent::Kind kind;
        int32_t id;
        bool primary;
        double x, y;
    } expected[] = {
        {HostTouchEvent::kBegin, 1, true, 10, 20},   {HostTouchEvent::kBegin, 2, false, 100, 20},
        {HostTouchEvent::kUpdate, 1, true, 12, 22},  {HostTouchEvent::kEnd, 1, true, 12, 22},
        {HostTouchEvent::kCancel, 2, false, 100, 20}, {HostTouchEvent::kBegin, 3, true, 30, 40},
    };
    ASSERT_EQ(client_.touches.size(), std::size(expected));
    uint32_t time = 0;
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const HostTouchEvent& t = client_.touches[i];
        EXPECT_EQ(t.kind, expected[i].kind);
        EXPECT_EQ(t.id, expected[i].id);
        EXPECT_EQ(t.primary, expected[i].primary);
        EXPECT_EQ(t.x, expected[i].x * window_->Scale());
        EXPECT_EQ(t.y, expected[i].y * window_->Scale());
        EXPECT_GT(t.timeMs, time);
        time = t.timeMs;
    }
}

// Two fingers moving apart zoom by how much further apart they are, and pan by how far their
// middle went; one circling the other rotates by the angle it turned (clockwise positive).
TEST_F(WindowTouchTest, TwoFingersZoomPanAndRotate)
{
    SecondFingerMoves(1, 180, 100);
    EXPECT_EQ(client_.PhasesOf(HostGestureEvent::kZoom), (Phases{kBegin, kUpdate, kEnd}));
    EXPECT_EQ(client_.PhasesOf(HostGestureEvent::kPan), (Phases{kBegin, kUpdate, kEnd}));
    const std::vector<HostGestureEvent> zoom = client_.Of(HostGestureEvent::kZoom);
    ASSERT_EQ(zoom.size(), 3u);
    EXPECT_NEAR(zoom[1].scale, 2.0, 1e-9);
    const int32_t s = window_->Scale();
    EXPECT_EQ(zoom[0].x, 120 * s);
    EXPECT_EQ(zoom[1].x, 140 * s);
    const std::vector<HostGestureEvent> pan = client_.Of(HostGestureEvent::kPan);
    ASSERT_EQ(pan.size(), 3u);
    EXPECT_EQ(pan[1].offsetX, 20 * s);
    EXPECT_EQ(pan[1].offsetY, 0);
    // Fingers that went down together make no swipe.
    EXPECT_TRUE(client_.Of(HostGestureEvent::kSwipe).empty());

    client_.gestures.clear();
    // A quarter turn clockwise as the screen shows it (y grows downwards).
    SecondFingerMoves(3, 100, 140);
    EXPECT_EQ(client_.PhasesOf(HostGestureEvent::kRotate), (Phases{kBegin, kUpdate, kEnd}));
    const std::vector<HostGestureEvent> rotate = client_.Of(HostGestureEvent::kRotate);
    ASSERT_EQ(rotate.size(), 3u);
    EXPECT_NEAR(rotate[1].rotation, 90.0, 1e-6);
}

// One finger stroking fast swipes in the direction it went most; a slow one does not.
TEST_F(WindowTouchTest, AQuickStrokeSwipes)
{
    struct Case {
        const char* name;
        double dx, dy;  // moved each 10 ms
        int32_t directionX, directionY;
        bool swipes;
    } cases[] = {
        {"left", -20, 2, -1, 0, true},
        {"down", 3, 25, 0, 1, true},
        {"slowly right", 1, 0, 0, 0, false},
    };
    uintptr_t sequence = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client_.gestures.clear();
        double x = 150, y = 100;
        Touch(GDK_TOUCH_BEGIN, ++sequence, x, y, true);
        for (int i = 0; i < 4; ++i) Touch(GDK_TOUCH_UPDATE, sequence, x += c.dx, y += c.dy, true);
        Touch(GDK_TOUCH_END, sequence, x, y, true);
        const std::vector<HostGestureEvent> swipes = client_.Of(HostGestureEvent::kSwipe);
        ASSERT_EQ(swipes.size(), c.swipes ? 1u : 0u);
        if (!c.swipes) continue;
        EXPECT_EQ(swipes[0].phase, HostGestureEvent::kAll);
        EXPECT_EQ(swipes[0].directionX, c.directionX);
        EXPECT_EQ(swipes[0].directionY, c.directionY);
    }
}

// A tap of a second finger while the first is held down long is a press and tap at the held
// finger, with the tap's point; a tap while the first was not held long is none.
TEST_F(WindowTouchTest, ATapBesideALongPressIsAPressAndTap)
{
    Touch(GDK_TOUCH_BEGIN, 1, 50, 60, true);
    Touch(GDK_TOUCH_BEGIN, 2, 150, 60);
    Touch(GDK_TOUCH_END, 2, 150, 60);
    EXPECT_TRUE(client_.Of(HostGestureEvent::kPressAndTap).empty());
    Touch(GDK_TOUCH_END, 1, 50, 60, true);

    // Held until the toolkit counts it a long press: a tap then.
    own_ = std::make_unique<WindowTouch>(window_->ContentView(), &client_);
    Touch(GDK_TOUCH_BEGIN, 3, 50, 60, true);
    ASSERT_TRUE(shelltest::PumpToolkitUntil([&] { return own_->PressHeld(); }));
    Touch(GDK_TOUCH_BEGIN, 4, 150, 80);
    Touch(GDK_TOUCH_END, 4, 150, 80);
    ASSERT_EQ(client_.Of(HostGestureEvent::kPressAndTap).size(), 1u);
    const HostGestureEvent tap = client_.Of(HostGestureEvent::kPressAndTap).front();
    const int32_t s = window_->Scale();
    EXPECT_EQ(tap.phase, HostGestureEvent::kAll);
    EXPECT_EQ(tap.x, 50 * s);
    EXPECT_EQ(tap.y, 60 * s);
    EXPECT_EQ(tap.tapX, 150 * s);
    EXPECT_EQ(tap.tapY, 80 * s);
    Touch(GDK_TOUCH_END, 3, 50, 60, true);
}

// Two fingers going down and up together, without moving, tap at their middle; one that
// moves, a third finger, or fingers held too long make no tap.
TEST_F(WindowTouchTest, TwoFingersTapTogether)
{
    struct Case {
        const char* name;
        double secondMovesTo;  // x of the second finger before it goes up
        bool third;
        uint32_t heldMs;
        bool taps;
    } cases[] = {
        {"together", 142, false, 0, true},
        {"the second moved", 180, false, 0, false},
        {"with a third", 140, true, 0, false},
        {"held too long", 140, false, WindowTouch::kTwoFingerTapMs, false},
    };
    uintptr_t sequence = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client_.gestures.clear();
        const uintptr_t first = ++sequence, second = ++sequence, third = ++sequence;
        Touch(GDK_TOUCH_BEGIN, first, 100, 100, true);
        Touch(GDK_TOUCH_BEGIN, second, 140, 100);
        if (c.third) Touch(GDK_TOUCH_BEGIN, third, 120, 150);
        Touch(GDK_TOUCH_UPDATE, second, c.secondMovesTo, 100);
        time_ += c.heldMs;
        Touch(GDK_TOUCH_END, second, c.secondMovesTo, 100);
        if (c.third) Touch(GDK_TOUCH_END, third, 120, 150);
        Touch(GDK_TOUCH_END, first, 100, 100, true);
        const std::vector<HostGestureEvent> taps = client_.Of(HostGestureEvent::kTwoFingerTap);
        ASSERT_EQ(taps.size(), c.taps ? 1u : 0u);
        if (!c.taps) continue;
        EXPECT_EQ(taps[0].phase, HostGestureEvent::kAll);
        EXPECT_EQ(taps[0].x, 120 * window_->Scale());
        EXPECT_EQ(taps[0].y, 100 * window_->Scale());
    }
}

// A seat with a touch screen offers contacts and gestures; one without offers neither (as the
// test's X server, which has no touch screen).
TEST_F(WindowTouchTest, TheSeatTellsWhetherTouchesCome)
{
    EXPECT_EQ(WindowTouch::CapabilitiesOf(true), WindowTouch::kTouchPoints | WindowTouch::kGestures);
    EXPECT_EQ(WindowTouch::CapabilitiesOf(false), 0);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_->ContentView()));
    const bool touch = (gdk_seat_get_capabilities(seat) & GDK_SEAT_CAPABILITY_TOUCH) != 0;
    EXPECT_EQ(window_->TouchCapabilities(), WindowTouch::CapabilitiesOf(touch));
    // A device coming or going: the window tells what the seat offers now.
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    g_signal_emit_by_name(seat, "device-added", pointer);
    g_signal_emit_by_name(seat, "device-removed", pointer);
    EXPECT_EQ(client_.told, (std::vector<uint8_t>(2, WindowTouch::CapabilitiesOf(touch))));
}

// What the window reports reaches the scripts at the stage's points: a stage shown at half
// size from (10, 20) of the view here. A move's offsets scale with it; a swipe's are its
// direction.
TEST(ScriptTouchInput, WindowPointsBecomeStagePoints)
{
    const WindowToStagePoint toStage = [](double x, double y, double* sx, double* sy) {
        *sx = (x - 10) * 2;
        *sy = (y - 20) * 2;
        return x >= 10 && y >= 20;
    };
    HostTouchEvent t{.kind = HostTouchEvent::kCancel, .id = 7, .primary = true, .x = 15, .y = 25,
                     .modifiers = kModifierShift | kModifierCommand, .timeMs = 1234};
    kestrel_api::TouchInput touch;
    ASSERT_TRUE(ScriptTouchOf(t, toStage, &touch));
    EXPECT_EQ(touch.kind, kestrel_api::TouchInput::kCancel);
    EXPECT_EQ(touch.id, 7);
    EXPECT_TRUE(touch.primary);
    EXPECT_EQ(touch.x, 10);
    EXPECT_EQ(touch.y, 10);
    EXPECT_EQ(touch.timestamp, 1234);
    EXPECT_EQ(touch.modifiers, uint32_t(kestrel_api::kInputShift | kestrel_api::kInputControl));
    t.x = 5;
    EXPECT_FALSE(ScriptTouchOf(t, toStage, &touch));

    struct Case {
        HostGestureEvent::Kind kind;
        const char* type;
        double offsetX, offsetY;  // as the scripts get them
    } cases[] = {
        {HostGestureEvent::kZoom, "gestureZoom", 0, 0},
        {HostGestureEvent::kRotate, "gestureRotate", 0, 0},
        {HostGestureEvent::kPan, "gesturePan", 6, -8},
        {HostGestureEvent::kSwipe, "gestureSwipe", -1, 0},
        {HostGestureEvent::kPressAndTap, "gesturePressAndTap", 0, 0},
        {HostGestureEvent::kTwoFingerTap, "gestureTwoFingerTap", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const HostGestureEvent g{.kind = c.kind, .phase = HostGestureEvent::kUpdate, .x = 30, .y = 40, .scale = 1.5,
                                 .rotation = 12, .offsetX = 3, .offsetY = -4, .directionX = -1, .tapX = 20, .tapY = 30};
        kestrel_api::GestureInput gesture;
        ASSERT_TRUE(ScriptGestureOf(g, toStage, &gesture));
        EXPECT_STREQ(gesture.type, c.type);
        EXPECT_STREQ(gesture.phase, "update");
        // Where, how much, and how far.
        EXPECT_EQ(std::make_tuple(gesture.x, gesture.y, gesture.scaleX, gesture.rotation, gesture.offsetX, gesture.offsetY),
                  std::make_tuple(40.0, 40.0, 1.5, 12.0, c.offsetX, c.offsetY));
        if (c.kind == HostGestureEvent::kPressAndTap) {
            EXPECT_EQ(gesture.tapX, 20);
            EXPECT_EQ(gesture.tapY, 20);
        }
    }
}

}  // namespace
