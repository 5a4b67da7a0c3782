#include "kestrel/platform/host/DisplayColorTransform.h"

#include <gdk/gdk.h>
#include <lcms2.h>

#include <algorithm>

std::vector<uint8_t> MainDisplayColorProfile() {
    std::vector<uint8_t> icc;
    GdkDisplay* display = gdk_display_get_default();
    GdkScreen* screen = display ? gdk_display_get_default_screen(display) : nullptr;
    GdkWindow* root = screen ? gdk_screen_get_root_window(screen) : nullptr;
    if (!root) return icc;
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    // Far more than any display profile holds; the toolkit's own limit overflows.
    constexpr gulong kMostBytes = 16 * 1024 * 1024;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const gboolean found = gdk_property_get(root, gdk_atom_intern_static_string("_ICC_PROFILE"), GDK_NONE, 0,
                                            kMostBytes, FALSE, &type, &format, &length, &data);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (found && data && format == 8 && length > 0) icc.assign(data, data + length);
    g_free(data);
    return icc;
}

std::unique_ptr<DisplayColorTransform> DisplayColorTransform::FromSRGBTo(const std::vector<uint8_t>& icc) {
    if (icc.empty()) return nullptr;
    cmsHPROFILE display = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!display) return nullptr;
    cmsHTRANSFORM transform = nullptr;
    if (cmsGetColorSpace(display) == cmsSigRgbData) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (srgb) {
            // Straight colour in and out: the library's own handling of premultiplied 8-bit
            // pixels turns translucent ones into colours brighter than their alpha allows.
            transform = cmsCreateTransform(srgb, TYPE_RGBA_8, display, TYPE_RGBA_8,
                                           cmsGetHeaderRenderingIntent(display),
                                           cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_COPY_ALPHA);
            cmsCloseProfile(srgb);
        }
    }
    cmsCloseProfile(display);
    if (!transform) return nullptr;
    return std::unique_ptr<DisplayColorTransform>(new DisplayColorTransform(transform));
}

DisplayColorTransform::~DisplayColorTransform() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

void DisplayColorTransform::ConvertRGBA(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height) const {
    if (!pixels || width <= 0 || height <= 0) return;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + int64_t(rowBytes) * y;
        // A translucent pixel is corrected by its colour, so its channels are divided by its
        // alpha first and multiplied again after; opaque and empty ones go through as they are.
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = row + 4 * x;
            const uint32_t a = p[3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min<uint32_t>(255, (p[c] * 255u + a / 2) / a));
        }
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), row, row, cmsUInt32Number(width));
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = row + 4 * x;
            const uint32_t a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + 127) / 255);
        }
    }
}
