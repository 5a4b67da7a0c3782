#pragma once
// The window controller of a worker's player, which has no window: it answers as a shown,
// focused window of the content size last set, and the operations that would change a
// window do nothing.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "kestrel/platform/mac/MacWindowController.h"

namespace kestrel_api {
class PlayerComponentFactory;
}

class WorkerWindowController final : public MacWindowController {
public:
    using MacWindowController::MacWindowController;

    // Takes the options; makes no window and gives the view no window's client.
    void Create(const PlatformWindowOptions& options) override;
    void BringToFront() override {}
    bool IsKeyWindow() const override { return true; }
    bool IsVisible() const override { return true; }
    void SetVisible(bool) override {}
    bool IsFullScreen() const override { return false; }
    bool IsFullScreenInteractive() const override { return true; }
    void ResizeContent(int32_t width, int32_t height) override;
    // (0, contentWidth, 0, contentHeight): empty until a size is set.
    void GetWindowRect(SRECT* rect) const override;
    void SetWindowRect(const SRECT* rect) override;
    void SetFullScreenWindow(bool) override {}

    int32_t contentWidth = 0;
    int32_t contentHeight = 0;
};

// The window-controller slot of the players' component factories, made where windows are
// known: a worker's factory makes a controller without a window, the player's one the
// document window's.
std::unique_ptr<MacWindowController> CreateWindowController(const kestrel_api::PlayerComponentFactory& factory,
                                                            PlatformPlayerBase* player, coreplayer::View* view,
                                                            FILE* verboseOut = nullptr);
