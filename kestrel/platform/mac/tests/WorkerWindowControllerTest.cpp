// The window controller of a worker's player: no window, a content rectangle of the size
// last set, and the answers of a shown, focused window that is not in full screen.
#include <gtest/gtest.h>

#include <memory>

#include "kestrel/api/PlayerComponentFactory.h"
#include "kestrel/platform/mac/WorkerWindowController.h"

namespace {

TEST(WorkerWindowController, HasNoWindowAndKeepsTheContentSizeLastSet)
{
    WorkerWindowController c(nullptr, nullptr);
    PlatformWindowOptions options;
    options.settings[1] = 7;
    c.Create(options);
    EXPECT_EQ(c.Window(), nullptr);
    EXPECT_EQ(c.settings[1], 7);

    // Empty before a size is set.
    SRECT r = SRECT::Make(1, 2, 3, 4);
    c.GetWindowRect(&r);
    EXPECT_EQ(r, SRECT::Make(0, 0, 0, 0));

    c.ResizeContent(300, 200);
    c.GetWindowRect(&r);
    EXPECT_EQ(r, SRECT::Make(0, 300, 0, 200));
    // A rectangle keeps only its size; the edge setters work on it as on a window's.
    const SRECT placed = SRECT::Make(10, 110, 20, 70);
    c.SetWindowRect(&placed);
    c.GetWindowRect(&r);
    EXPECT_EQ(r, SRECT::Make(0, 100, 0, 50));
    c.SetWidth(30);
    EXPECT_EQ(c.contentWidth, 30);
    EXPECT_EQ(c.contentHeight, 50);

    // Shown and focused whatever is asked; never in full screen, and interactive.
    c.SetVisible(false);
    c.BringToFront();
    c.SetFullScreenWindow(false);
    EXPECT_TRUE(c.IsVisible());
    EXPECT_TRUE(c.IsKeyWindow());
    EXPECT_FALSE(c.IsFullScreen());
    EXPECT_TRUE(c.IsFullScreenInteractive());
    EXPECT_EQ(c.Window(), nullptr);
}

TEST(WorkerWindowController, AWorkersFactoryMakesIt)
{
    kestrel_api::WorkerComponentFactory worker;
    kestrel_api::PlayerComponentFactory player;
    std::unique_ptr<MacWindowController> made = CreateWindowController(worker, nullptr, nullptr);
    EXPECT_NE(dynamic_cast<WorkerWindowController*>(made.get()), nullptr);
    made = CreateWindowController(player, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dynamic_cast<WorkerWindowController*>(made.get()), nullptr);
    // A controller of the document window has no window before it is made.
    EXPECT_FALSE(made->IsVisible());
    EXPECT_FALSE(made->IsKeyWindow());
}

}  // namespace
