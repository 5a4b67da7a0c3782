#include "kestrel/platform/host/PlayerWindow.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace {

// The toolkit refuses sizes beyond what its coordinates hold.
constexpr int32_t kLargestSide = 16000;

int32_t ClampSide(int32_t v) { return std::clamp<int32_t>(v, 1, kLargestSide); }

} // namespace

PlayerWindow::PlayerWindow(PlayerWindowClient* client) : client_(client)
{
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    content_ = gtk_drawing_area_new();
    gtk_widget_set_can_focus(content_, TRUE);
    gtk_container_add(GTK_CONTAINER(window_), content_);
    g_signal_connect(content_, "draw", G_CALLBACK(&PlayerWindow::OnDraw), this);
    g_signal_connect(content_, "size-allocate", G_CALLBACK(&PlayerWindow::OnSizeAllocate), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&PlayerWindow::OnDelete), this);
}

PlayerWindow::~PlayerWindow()
{
    if (!window_) return;
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

void PlayerWindow::SetTitle(const std::string& title)
{
    gchar* valid = g_utf8_make_valid(title.c_str(), gssize(title.size()));
    gtk_window_set_title(GTK_WINDOW(window_), valid);
    g_free(valid);
}

std::string PlayerWindow::Title() const
{
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t ? t : "";
}

void PlayerWindow::SetContentSize(int32_t width, int32_t height)
{
    width = ClampSide(width);
    height = ClampSide(height);
    gtk_widget_set_size_request(content_, -1, -1);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    if (!gtk_widget_get_visible(window_)) gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
}

void PlayerWindow::GetContentSize(int32_t* width, int32_t* height) const
{
    *width = width_;
    *height = height_;
}

void PlayerWindow::Show()
{
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(content_);
}

bool PlayerWindow::IsVisible() const { return gtk_widget_get_visible(window_); }

bool PlayerWindow::CanDraw() const { return gtk_widget_get_realized(content_) && gtk_widget_get_mapped(content_); }

void PlayerWindow::InvalidateRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return;
    gtk_widget_queue_draw_area(content_, x, y, width, height);
}

int PlayerWindow::OnDraw(GtkWidget* widget, cairo_t* cr, void* self)
{
    auto* w = static_cast<PlayerWindow*>(self);
    w->client_->DrawContent(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    return TRUE;
}

int PlayerWindow::OnDelete(GtkWidget*, void*, void* self)
{
    static_cast<PlayerWindow*>(self)->client_->CloseRequested();
    return TRUE; // the owner destroys the window
}

void PlayerWindow::OnSizeAllocate(GtkWidget*, void* allocation, void* self)
{
    auto* w = static_cast<PlayerWindow*>(self);
    auto* a = static_cast<GtkAllocation*>(allocation);
    if (a->width == w->width_ && a->height == w->height_) return;
    w->width_ = a->width;
    w->height_ = a->height;
    w->client_->ContentResized(a->width, a->height);
}
