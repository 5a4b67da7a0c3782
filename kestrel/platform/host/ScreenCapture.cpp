// The desktop display context's services over the X server: a capture of what the screen
// shows under a rectangle, and the name of the OpenGL renderer the presenters would get.
#include <cairo.h>
#include <gtk/gtk.h>

#include <cmath>
#include <memory>

#include "core/KestrelString.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/DisplayContext.h"
#include "kestrel/platform/host/GLContext.h"

namespace {

// Copies the part of the screen under `area` (display pixels) into the canvas rows, the
// canvas's pixel (0, 0) showing the screen at (originX, originY).
bool CopyScreenArea(GdkWindow* root, const GdkRectangle& area, int32_t originX, int32_t originY, CaptureCanvas* canvas)
{
    if (!canvas->LockBits(nullptr)) return false;
    uint8_t* row = canvas->GetBits() + int64_t(area.y - originY) * canvas->GetRowBytes() + int64_t(area.x - originX) * 4;
    cairo_surface_t* target = cairo_image_surface_create_for_data(row, CAIRO_FORMAT_ARGB32, area.width, area.height,
                                                                  canvas->GetRowBytes());
    bool ok = cairo_surface_status(target) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        cairo_t* cr = cairo_create(target);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        gdk_cairo_set_source_window(cr, root, -area.x, -area.y);
        // The screen changes behind the surface's back: what it read before is no longer so.
        cairo_surface_t* screen = nullptr;
        if (cairo_pattern_get_surface(cairo_get_source(cr), &screen) == CAIRO_STATUS_SUCCESS && screen)
            cairo_surface_mark_dirty(screen);
        cairo_paint(cr);
        ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(cr);
        cairo_surface_flush(target);
    }
    cairo_surface_destroy(target);
    canvas->UnlockBits(false);
    return ok;
}

}  // namespace

Canvas* MacDisplayContext::CaptureScreen(const SRECT* rect) { return CaptureScreenArea(view, rect); }

Canvas* CaptureScreenArea(void* view, const SRECT* rect)
{
    if (!rect) return nullptr;
    const int32_t width = std::max(rect->xmax - rect->xmin, 0), height = std::max(rect->ymax - rect->ymin, 0);
    std::unique_ptr<CaptureCanvas> canvas(new CaptureCanvas(view, width, height, false));
    GdkDisplay* display = gdk_display_get_default();
    if (!canvas->IsValid() || !display || width == 0 || height == 0) return canvas.release();
    GdkWindow* root = gdk_get_default_root_window();
    // The rectangle is in device pixels; monitors report points.
    const int scale = std::max(gdk_window_get_scale_factor(root), 1);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle g;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
        GdkRectangle monitor = {g.x * scale, g.y * scale, g.width * scale, g.height * scale};
        GdkRectangle wanted = {rect->xmin, rect->ymin, width, height}, area;
        if (!gdk_rectangle_intersect(&monitor, &wanted, &area)) continue;
        if (!CopyScreenArea(root, area, rect->xmin, rect->ymin, canvas.get())) return nullptr;
    }
    return canvas.release();
}

bool MacDisplayContext::GetRendererDescription(KestrelString* text)
{
    std::unique_ptr<HostGLContext> gl = HostGLContext::CreateOffscreen(1, 1, nullptr);
    if (!gl || !text) return false;
    text->AppendCString(gl->Describe().c_str());
    return true;
}
