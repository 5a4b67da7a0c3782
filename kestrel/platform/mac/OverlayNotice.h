#pragma once
// A notice of the player over the screen (the full-screen notices): a borderless window with
// the text, gone after a while or when taken away.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

class OverlayNotice {
public:
    OverlayNotice() = default;
    ~OverlayNotice() { Hide(); }
    OverlayNotice(const OverlayNotice&) = delete;
    OverlayNotice& operator=(const OverlayNotice&) = delete;

    // Shows `text` at (x, y) of the screen at `scale` for `millis`; then it goes and `expired`
    // runs. A notice shown before goes first, without `expired`.
    void Show(const std::string& text, int32_t x, int32_t y, double scale, uint32_t millis,
              std::function<void()> expired);
    // Takes it away now; `expired` does not run.
    void Hide();

private:
    static gboolean Expire(gpointer self);

    GtkWidget* window_ = nullptr;
    guint timer_ = 0;
    std::function<void()> expired_;
};
