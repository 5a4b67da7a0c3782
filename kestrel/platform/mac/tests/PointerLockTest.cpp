// The window holding the pointer for a movie: taken from the rest of the desktop, put back in
// the middle of the view after each move, the move reported as movement only.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "kestrel/platform/host/PlayerWindow.h"
#include "kestrel/platform/mac/ScriptInput.h"
#include "kestrel/platform/mac/tests/PrivateDisplay.h"

namespace {

class MouseRecorder : public PlayerWindowClient {
public:
    void DrawContent(cairo_t*, int32_t, int32_t) override {}
    void CloseRequested() override {}
    void MouseChanged(const HostMouseEvent& event) override
    {
        if (event.kind == HostMouseEvent::kMove) moves.push_back(event);
    }
    std::vector<HostMouseEvent> moves;
};

// Moves the pointer to a point of the content view.
void WarpInView(PlayerWindow& window, int x, int y)
{
    GdkWindow* view = gtk_widget_get_window(window.ContentView());
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(view)));
    int rootX = 0, rootY = 0;
    gdk_window_get_root_coords(view, x, y, &rootX, &rootY);
    gdk_device_warp(pointer, gdk_window_get_screen(view), rootX, rootY);
}

TEST(PointerLock, TheHeldPointerReportsMovementOnlyAndRestsInTheMiddle)
{
    if (!shelltest::PrivateDisplay::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    shelltest::PrivateDisplay display;
    ASSERT_TRUE(display.Ready());
    MouseRecorder client;
    PlayerWindow window(&client);
    window.SetContentSize(200, 100);
    // Nothing to hold the pointer in before the view is shown.
    EXPECT_FALSE(window.SetPointerLock(true));
    window.Show();
    ASSERT_TRUE(shelltest::PumpToolkitUntil([&] { return gtk_widget_get_mapped(window.ContentView()) != 0; }));
    GdkWindow* view = gtk_widget_get_window(window.ContentView());
    GdkDisplay* gdk = gdk_window_get_display(view);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk));
    ASSERT_TRUE(shelltest::PumpToolkitUntil([&] { return window.SetPointerLock(true); }));
    EXPECT_TRUE(window.PointerLocked());
    EXPECT_TRUE(gdk_display_device_is_grabbed(gdk, pointer));
    const int midX = gtk_widget_get_allocated_width(window.ContentView()) / 2;
    const int midY = gtk_widget_get_allocated_height(window.ContentView()) / 2;
    // Coming to rest in the middle is no move.
    for (int i = 0; i < 20; ++i) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(10 * 1000);
    }
    EXPECT_TRUE(client.moves.empty());

    WarpInView(window, midX + 5, midY - 3);
    ASSERT_TRUE(shelltest::PumpToolkitUntil([&] { return !client.moves.empty(); }));
    ASSERT_EQ(client.moves.size(), 1u);
    EXPECT_TRUE(client.moves[0].locked);
    EXPECT_EQ(client.moves[0].movementX, 5);
    EXPECT_EQ(client.moves[0].movementY, -3);
    EXPECT_EQ(client.moves[0].x, 0);
    EXPECT_EQ(client.moves[0].y, 0);
    int x = -1, y = -1;
    EXPECT_TRUE(shelltest::PumpToolkitUntil([&] {
        gdk_window_get_device_position(view, pointer, &x, &y, nullptr);
        return x == midX && y == midY;
    })) << x
        << "," << y;

    // Let go: the desktop has the pointer again and moves are where the pointer is.
    EXPECT_TRUE(window.SetPointerLock(false));
    EXPECT_FALSE(window.PointerLocked());
    EXPECT_TRUE(shelltest::PumpToolkitUntil([&] { return !gdk_display_device_is_grabbed(gdk, pointer); }));
    client.moves.clear();
    WarpInView(window, 20, 30);
    ASSERT_TRUE(shelltest::PumpToolkitUntil([&] { return !client.moves.empty(); }));
    EXPECT_FALSE(client.moves.back().locked);
    EXPECT_EQ(client.moves.back().x, 20);
    EXPECT_EQ(client.moves.back().y, 30);
    EXPECT_EQ(client.moves.back().movementX, 0);
}

// What the scripts get of a held pointer's move: no place, only the movement.
TEST(PointerLock, AHeldPointersMoveReachesScriptsAsMovement)
{
    HostMouseEvent held;
    held.kind = HostMouseEvent::kMove;
    held.locked = true;
    held.movementX = -4;
    held.movementY = 9;
    kestrel_api::PointerInput p;
    ASSERT_TRUE(ScriptPointerOf(held, 120, 80, 5, &p));
    EXPECT_EQ(p.kind, kestrel_api::PointerInput::kMove);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.movementX, -4);
    EXPECT_EQ(p.movementY, 9);
    held.locked = false;
    ASSERT_TRUE(ScriptPointerOf(held, 120, 80, 5, &p));
    EXPECT_EQ(p.x, 120);
    EXPECT_EQ(p.movementX, 0);
}

} // namespace
