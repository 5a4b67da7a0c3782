/*
 * Sets up a small titled window and paints one centred hint over the theme's background.
 * DrawContent is given pixel sizes and scales the context, so it works in the desktop's units and
 * keeps the same proportions at each scale.
 */
#include "kestrel/platform/mac/EmptyPlayerWindow.h"

#include <gtk/gtk.h>

EmptyPlayerWindow::EmptyPlayerWindow(std::function<void()> closed) : closed_(std::move(closed)) {
    window_.SetTitle(kTitle);
    window_.SetContentSize(kWidth, kHeight);
}

EmptyPlayerWindow::~EmptyPlayerWindow() = default;

void EmptyPlayerWindow::DrawContent(cairo_t* cr, int32_t width, int32_t height) {
    // The theme's own background and text colours, so that the hint reads on a dark desktop too.
    GtkWidget* view = window_.ContentView();
    GtkStyleContext* style = gtk_widget_get_style_context(view);
    const double scale = window_.Scale();
    cairo_save(cr);
    cairo_scale(cr, scale, scale);
    gtk_render_background(style, cr, 0, 0, width / scale, height / scale);
    PangoLayout* layout = gtk_widget_create_pango_layout(view, kHint);
    // Nine tenths of the width holds the text: 480 units give a line of 432, with 24 free on each
    // side.
    const double lineWidth = width / scale * 0.9;
    pango_layout_set_width(layout, int(lineWidth * PANGO_SCALE));
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    int textHeight = 0;
    // The height depends on the wrapping, so it is read after the width is set.
    pango_layout_get_pixel_size(layout, nullptr, &textHeight);
    GdkRGBA colour{0.4, 0.4, 0.4, 1};
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
    colour.alpha *= 0.6;
    gdk_cairo_set_source_rgba(cr, &colour);
    // The layout centres each line within its width.
    cairo_move_to(cr, (width / scale - lineWidth) / 2.0, (height / scale - textHeight) / 2.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}
