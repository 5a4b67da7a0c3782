#include "kestrel/platform/host/DisplayColorTransform.h"

#include <gdk/gdk.h>
#include <lcms2.h>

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
            transform = cmsCreateTransform(srgb, TYPE_RGBA_8_PREMUL, display, TYPE_RGBA_8_PREMUL,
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
    cmsDoTransformLineStride(static_cast<cmsHTRANSFORM>(transform_), pixels, pixels, cmsUInt32Number(width),
                             cmsUInt32Number(height), cmsUInt32Number(rowBytes), cmsUInt32Number(rowBytes), 0, 0);
}
