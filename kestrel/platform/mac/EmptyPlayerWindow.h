#pragma once
// The player's window before any movie is open: what the application shows when it is started
// without one (from the desktop's menu, say). It holds the application's menus and a line
// telling how to open a movie, and takes movies dropped on it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/platform/host/PlayerWindow.h"

class EmptyPlayerWindow : public PlayerWindowClient {
public:
    // Its size in the desktop's units.
    static constexpr int32_t kWidth = 480, kHeight = 320;
    static constexpr const char* kTitle = "Kestrel Player";
    static constexpr const char* kHint = "Open a movie with File \u25B8 Open, or drop one here.";

    // `closed` hears the close box; the owner destroys the window then.
    explicit EmptyPlayerWindow(std::function<void()> closed);
    ~EmptyPlayerWindow() override;
    EmptyPlayerWindow(const EmptyPlayerWindow&) = delete;
    EmptyPlayerWindow& operator=(const EmptyPlayerWindow&) = delete;

    PlayerWindow& Host() { return window_; }

    void DrawContent(cairo_t* cr, int32_t width, int32_t height) override;
    void CloseRequested() override {
        if (closed_) closed_();
    }

private:
    std::function<void()> closed_;
    PlayerWindow window_{this};
};
