/*
 * Shows one text over the screen in a GTK popup window until a timeout or an early Hide. Show
 * clears the notice before it, builds the window and starts a timer that fires once. Both endings
 * go through Hide, which leaves timer, callback and window empty, ready for the next Show.
 */
#include "kestrel/platform/mac/OverlayNotice.h"

#include <cmath>

namespace {

constexpr int32_t kWidth = 600, kHeight = 145;

}  // namespace

void OverlayNotice::Show(const std::string& text, int32_t x, int32_t y, double scale, uint32_t millis,
                         std::function<void()> expired)
{
    Hide();
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    // At scale 1.5 the window is 900 by 218: 217.5 rounds up.
    gtk_window_set_default_size(GTK_WINDOW(window_), int(std::lround(kWidth * scale)), int(std::lround(kHeight * scale)));
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // Light text on a dark ground reads over any movie.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_scale_new(1.5 * scale));
    pango_attr_list_insert(attributes, pango_attr_foreground_new(0xFFFF, 0xFFFF, 0xFFFF));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
    GtkWidget* ground = gtk_event_box_new();
    const GdkRGBA dark = {0.1, 0.1, 0.1, 0.85};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_background_color(ground, GTK_STATE_FLAG_NORMAL, &dark);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_container_add(GTK_CONTAINER(ground), label);
    gtk_container_add(GTK_CONTAINER(window_), ground);
    gtk_widget_show_all(window_);
    expired_ = std::move(expired);
    timer_ = g_timeout_add(millis, &OverlayNotice::Expire, this);
}

gboolean OverlayNotice::Expire(gpointer self)
{
    auto* notice = static_cast<OverlayNotice*>(self);
    // The return value below ends this source, so Hide must not remove it as well.
    notice->timer_ = 0;
    // Taken out first because Hide clears the member. It runs last, when the notice is no longer
    // touched, so it may show another.
    std::function<void()> expired = std::move(notice->expired_);
    notice->Hide();
    if (expired) expired();
    return G_SOURCE_REMOVE;
}

void OverlayNotice::Hide()
{
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    expired_ = nullptr;
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
}
