// Device-font text of text fields and text-engine lines as the host's text renderer draws it:
// into the node's device-text canvas, which the target then shows as a bitmap-filled
// rectangle, one canvas pixel to a target pixel.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/PlatformDrawingContext.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/DeviceTextCanvas.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/text/field/EditText.h"

namespace kshape {

SRECT DeviceTextPixels(const SRECT& rect, const SMATRIX& m, const RasterContext* rc, int32_t grow, int32_t growEnd)
{
    if (rect.IsEmpty() || !rc || !rc->target)
        return SRECT{};
    const double f = std::max(rc->subpixelFactor, 1);
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    const double xs[2] = {double(rect.xmin), double(rect.xmax)}, ys[2] = {double(rect.ymin), double(rect.ymax)};
    for (double x : xs)
        for (double y : ys) {
            const double px = (m.GetA() * x + m.GetC() * y + m.tx) / f, py = (m.GetB() * x + m.GetD() * y + m.ty) / f;
            x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        }
    // Within the target; what lies beyond it is never shown.
    const double w = rc->target->Width(), h = rc->target->Height();
    x0 = std::max(std::floor(x0) - grow, 0.0), y0 = std::max(std::floor(y0) - grow, 0.0);
    x1 = std::min(std::ceil(x1) + growEnd, w), y1 = std::min(std::ceil(y1) + growEnd, h);
    if (!(x0 < x1) || !(y0 < y1))
        return SRECT{};
    return SRECT::Make(int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1));
}

void AddToDeviceRuns(std::vector<DeviceTextRun>* runs, const PlacedGlyph& g, const DeviceFace::HostFileInfo& file)
{
    if (runs->empty() || runs->back().file != file.path || runs->back().faceIndex != file.faceIndex ||
        runs->back().argb != g.color || runs->back().sizeTwips != g.size) {
        DeviceTextRun run;
        run.file = file.path;
        run.faceIndex = file.faceIndex;
        run.syntheticBold = file.syntheticBold;
        run.syntheticOblique = file.syntheticOblique;
        run.argb = g.color;
        run.sizeTwips = g.size;
        runs->push_back(std::move(run));
    }
    runs->back().glyphs.push_back({g.index, double(g.x), double(g.baseline), g.character});
}

namespace {

constexpr double kSyntheticSlant = 0.2;

} // namespace

void ForEachHostRun(const std::vector<DeviceTextRun>& runs, const SMATRIX& m, int32_t factor,
                    const std::function<void(const HostGlyphRun&)>& draw)
{
    const double f = std::max(factor, 1);
    const double a = m.GetA() / f, b = m.GetB() / f, c = m.GetC() / f, d = m.GetD() / f;
    std::vector<HostGlyph> glyphs;
    for (const DeviceTextRun& run : runs) {
        glyphs.clear();
        for (const DeviceTextRun::Glyph& g : run.glyphs)
            glyphs.push_back({g.index, a * g.x + c * g.y + m.tx / f, b * g.x + d * g.y + m.ty / f, g.character});
        HostGlyphRun host;
        host.file = run.file;
        host.faceIndex = run.faceIndex;
        double ea = a, eb = b, ec = c, ed = d;
        render::TurnLinear(run.turns, &ea, &eb, &ec, &ed);
        host.em[0] = ea * run.sizeTwips, host.em[1] = eb * run.sizeTwips;
        host.em[2] = ec * run.sizeTwips, host.em[3] = ed * run.sizeTwips;
        host.syntheticBold = run.syntheticBold;
        host.syntheticOblique = run.syntheticOblique;
        // The host slants along the device's rows whatever way the glyph faces: a turned,
        // mirrored or rotated glyph leans in its own em instead, by a fifth of its height.
        if (run.syntheticOblique && !(ea > 0 && ed > 0 && eb == 0 && ec == 0)) {
            host.syntheticOblique = false;
            host.em[2] -= kSyntheticSlant * host.em[0];
            host.em[3] -= kSyntheticSlant * host.em[1];
        }
        host.argb = run.argb;
        host.glyphs = glyphs.data();
        host.count = int32_t(glyphs.size());
        draw(host);
    }
}

bool AddDeviceTextCanvas(RenderData& data, const RenderRequest& r, const SRECT& pixels,
                         const std::vector<DeviceTextRun>& runs, EdgePool* pool, int32_t number)
{
    RasterContext* rc = r.rasterContext;
    if (!r.deviceTextCanvas || !rc || pixels.IsEmpty())
        return false;
    const int32_t w = pixels.xmax - pixels.xmin, h = pixels.ymax - pixels.ymin;
    // 1. The node's canvas while its size serves, else a new one (render data still painting
    // the old one keeps it).
    std::shared_ptr<DeviceTextCanvas>& slot = *r.deviceTextCanvas;
    if (!slot || slot->Purged() || slot->Width() != w || slot->Height() != h)
        slot = DeviceTextCanvas::Make(&render::BitmapCacheOf(rc->player), w, h);
    if (!slot)
        return false;
    CGBitmapCanvas* canvas = slot->BeginDrawing();
    if (!canvas)
        return false;
    // 2. The glyphs, in canvas pixels: the node's twips through its matrix, less the origin.
    {
        std::unique_ptr<PlatformDrawingContext> context =
            PlatformDrawingContext::Create(canvas, pixels.xmin, pixels.ymin);
        if (!context)
            return false;
        ForEachHostRun(runs, r.matrix, rc->subpixelFactor, [&](const HostGlyphRun& run) { context->DrawGlyphs(run); });
    }
    // 3. The canvas as a bitmap on whole pixels of the target, through the colour transform.
    PixelBuffer* shown = slot->Pixels();
    if (!shown)
        return false;
    RFillStyle* fill = NewFillStyle(&data.fills, number);
    ColourTransform ct = ToColourTransform(r.colorTransform);
    fill->SetBitmap(&ct, shown, SMATRIX{}, true, false);
    if (fill->type == kFillBitmap) {
        DeviceMatrix& dev = fill->Bitmap()->device;
        dev = DeviceMatrix{};
        dev.tx = -pixels.xmin * 65536;
        dev.ty = -pixels.ymin * 65536;
        dev.computed = 1;
    }
    fill->Prepare(rc);
    const int32_t f = rc->subpixelFactor;
    SMATRIX identity;
    identity.SetIdentity(true);
    const SRECT area = SRECT::Make(pixels.xmin * f, pixels.xmax * f, pixels.ymin * f, pixels.ymax * f);
    AddRectangleEdges(area, identity, fill, pool, &data.edges, kLatestMovieVersion, f, false);
    data.deviceText = slot;
    return true;
}

} // namespace kshape
