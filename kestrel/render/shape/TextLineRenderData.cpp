// A text-engine line as render data. Glyphs small enough on the target are drawn as cached
// glyph bitmaps: for embedded faces advanced anti-aliasing (the tuned distance-field path of
// text fields) in the compact-font rendering mode, the font engine's own hinted coverage at the
// pen's phase in normal mode; device glyphs as the host's text renderer draws them, into the
// line's device-text canvas. Glyphs too large for bitmaps are the face's outlines, filled in
// the run colour. Printed, device glyphs are handed out for the page to keep as text and every
// other glyph is its outline: a page takes vectors, not glyph bitmaps.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "host/PlatformFonts.h"
#include "kestrel/render/EngineFontChars.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/TextLineGlyphs.h"
#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/AdvancedGlyphs.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/text/render/AdvancedTextContext.h"
#include "kestrel/text/render/GlyphDrawer.h"
#include "kestrel/text/render/TextEngineService.h"
#include "kestrel/text/render/TextRenderSettings.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/engine/SystemFonts.h"

namespace kshape {

namespace {

constexpr double kLayoutUnits = 2048;
// Advanced glyphs whose size in twips times the vertical scale passes this are shapes.
constexpr double kLargestAdvancedTwips = 2000;
// Normal glyphs larger than this many device pixels are shapes.
constexpr double kLargestNormalPixels = 100;

// The engine's outline state is shared by every glyph of the face.
std::mutex gOutlineLock;

bool SameRun(const TextLineGlyph& a, const TextLineGlyph& b)
{
    return a.face == b.face && a.size == b.size && a.colour == b.colour && a.rendering == b.rendering &&
           a.rotation == b.rotation;
}


using render::TurnLinear;

// The object's matrix after the line's own quarter turns about its origin.
SMATRIX TurnedLineMatrix(const SMATRIX& m, int32_t turns)
{
    double a = m.GetA(), b = m.GetB(), c = m.GetC(), d = m.GetD();
    TurnLinear(turns, &a, &b, &c, &d);
    SMATRIX out = m;
    out.Set(m.tx, m.ty, a, b, c, d);
    return out;
}

} // namespace

BuildResult RenderDataBuilder::BuildTextLine(RenderData& data, const RenderRequest& request)
{
    const TextLineGlyphs& line = *request.textLine;
    // A turned line draws its glyphs through the turned matrix, every path alike.
    RenderRequest turned;
    if (line.rotation & 3) {
        turned = request;
        turned.matrix = TurnedLineMatrix(request.matrix, line.rotation);
    }
    const RenderRequest& r = (line.rotation & 3) ? turned : request;
    RasterContext* rc = r.rasterContext;
    TextEngineLock::Scope engine;
    int32_t errorId = 0;
    TextEngineService* service = TextEngineService::Get(&errorId);
    if (!service || line.generation != TextEngineService::Generation())
        return BuildResult::kNothing;
    data.pool = pool_;
    const bool printing = r.deviceGlyphs != nullptr;
    const int32_t f = std::max(rc ? rc->subpixelFactor : r.subPixelFactor, 1);
    const int32_t version = r.movie ? r.movie->GetMovieVersion() : kLatestMovieVersion;
    // The object's matrix in pixels a pixel of the line, and its largest coefficient.
    const double A = r.matrix.GetA() * 20 / f, B = r.matrix.GetB() * 20 / f, C = r.matrix.GetC() * 20 / f,
                 D = r.matrix.GetD() * 20 / f;
    const double K = std::max({std::fabs(A), std::fabs(B), std::fabs(C), std::fabs(D)});
    const double device[6] = {A, B, C, D, double(r.matrix.tx) / f, double(r.matrix.ty) / f};
    AdvancedTextContext& context = AdvancedTextContext::Get();
    // Sub-pixel colour needs no colour transform; turned lines are grey.
    const bool subpixel = !printing && context.displayMode == AdvancedTextContext::kLcd && !BlocksLcdText(rc) &&
                          render::IsIdentity(r.colorTransform) && B == 0 && C == 0;
    std::vector<GlyphPaintEntry> entries;
    std::vector<BitmapBatchGlyph> batch;
    // Shape glyphs: one fill a colour.
    std::vector<std::pair<uint32_t, RFillStyle*>> fills;
    int32_t fillNumber = 1;
    auto fillOf = [&](uint32_t argb) {
        for (auto& [colour, fill] : fills)
            if (colour == argb)
                return fill;
        RFillStyle* fill = NewFillStyle(&data.fills, fillNumber++);
        SetSolidArgb(fill, argb, r.colorTransform);
        fill->Prepare(rc);
        fills.emplace_back(argb, fill);
        return fill;
    };
    auto addShape = [&](CharacterDef* font, const TextLineGlyph& g) {
        // The outline is read at a 1024-pixel em in twips: scaled to the run's size and moved
        // to its pen, then through the object's matrix.
        const double k = double(g.size) / kLayoutUnits / 1024;
        const double px = g.x * 20 / kLayoutUnits, py = -g.y * 20 / kLayoutUnits;
        const double a = r.matrix.GetA(), b = r.matrix.GetB(), c = r.matrix.GetC(), d = r.matrix.GetD();
        // A glyph of a turned run turns about its pen; a face without the slant asked for leans
        // by a fifth of its height.
        double ga = a, gb = b, gc = c, gd = d;
        TurnLinear(g.rotation, &ga, &gb, &gc, &gd);
        if (g.face && g.face->syntheticOblique) {
            gc -= TextLineGlyph::kObliqueSlant * ga;
            gd -= TextLineGlyph::kObliqueSlant * gb;
        }
        SMATRIX m;
        m.SetIdentity(true);
        m.Set(int32_t(std::lround(a * px + c * py + r.matrix.tx)), int32_t(std::lround(b * px + d * py + r.matrix.ty)),
              ga * k, gb * k, gc * k, gd * k);
        EdgeBuilder builder;
        builder.Init(version, pool_, &data.edges);
        render::AddEngineGlyphEdges(font, gOutlineLock, builder, fillOf(g.colour), g.glyph, &m);
    };

    const std::vector<TextLineGlyph>& glyphs = line.glyphs;
    auto outlines = [&](size_t first, size_t end) {
        if (CharacterDef* font = service->FontCharacterOf(glyphs[first].face))
            for (size_t i = first; i < end; ++i)
                addShape(font, glyphs[i]);
    };
    // Glyphs of the host's fonts are drawn by its text renderer into the line's canvas (on
    // the screen; a canvas that cannot be had leaves them to the engine's rendering).
    const bool deviceCanvas = r.deviceTextCanvas && !r.clipLayer && !r.outlineOnly && !r.measureOnly;
    std::vector<DeviceTextRun> deviceRuns;
    std::vector<std::pair<size_t, size_t>> canvasRanges;
    SRECT deviceArea{};
    // The run as the host's text renderer takes it; false when the host cannot draw its face.
    auto deviceRun = [&](const TextLineGlyph& run, size_t first, size_t end) {
        HostFont* host = nullptr;
        DeviceTextRun out;
        if (!fontengine::GetFacePlatformFont(run.face, &host) || !HostFontFile(host, &out.file, &out.faceIndex))
            return false;
        fontengine::EngineStatus status = 0;
        const double em = fontengine::GetUnitsPerEm(&status, run.face);
        if (status != 0 || em <= 0)
            return false;
        out.syntheticBold = run.face->syntheticBold != 0;
        out.syntheticOblique = run.face->syntheticOblique != 0;
        out.argb = run.colour;
        out.sizeTwips = run.size * 20 / kLayoutUnits;
        out.turns = run.rotation & 3;
        const fontengine::FontBox box = run.face->fontBox;
        const double k = out.sizeTwips / em;
        // The font's box about the pen, y down, turned with the run.
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
        for (double u : {box.xMin * k, box.xMax * k})
            for (double v : {-box.yMax * k, -box.yMin * k}) {
                double tu = u, tv = v;
                render::TurnPoint(out.turns, &tu, &tv);
                x0 = std::min(x0, tu), x1 = std::max(x1, tu), y0 = std::min(y0, tv), y1 = std::max(y1, tv);
            }
        for (size_t i = first; i < end; ++i) {
            const double x = glyphs[i].x * 20 / kLayoutUnits, y = -glyphs[i].y * 20 / kLayoutUnits;
            out.glyphs.push_back({glyphs[i].glyph, x, y, 0});
            const SRECT cell = SRECT::Make(int32_t(std::floor(x + x0)), int32_t(std::ceil(x + x1)),
                                           int32_t(std::floor(y + y0)), int32_t(std::ceil(y + y1)));
            deviceArea = deviceArea.IsEmpty() ? cell : SRECT::Union(deviceArea, cell);
        }
        deviceRuns.push_back(std::move(out));
        canvasRanges.emplace_back(first, end);
        return true;
    };
    auto drawRun = [&](size_t first, size_t end) {
        const TextLineGlyph& run = glyphs[first];
        CharacterDef* font = service->FontCharacterOf(run.face);
        fontengine::EngineStatus status = 0;
        const bool systemFace = !run.face || fontengine::FaceIsSystemFont(&status, run.face);
        const double pixels = run.size / kLayoutUnits;
        if (!font)
            return;
        // A turned run's glyphs turn about their pens; a face without the slant asked for
        // leans by a fifth of its height, in bitmaps as in outlines.
        const int32_t turns = run.rotation & 3;
        const bool leans = run.face && run.face->syntheticOblique;
        if ((systemFace || (run.rendering & TextLineGlyph::kNormalRendering)) && pixels * K <= kLargestNormalPixels) {
            // Normal anti-aliasing: the engine's coverage under the glyph matrix (the em to
            // device pixels, y down).
            double ga = A, gb = B, gc = C, gd = D;
            TurnLinear(turns, &ga, &gb, &gc, &gd);
            if (leans) {
                gc -= TextLineGlyph::kObliqueSlant * ga;
                gd -= TextLineGlyph::kObliqueSlant * gb;
            }
            const double s = pixels * 65536;
            const int32_t gm[4] = {int32_t(std::lround(ga * s)), int32_t(std::lround(gb * s)),
                                   int32_t(std::lround(-gc * s)), int32_t(std::lround(-gd * s))};
            batch.clear();
            for (size_t i = first; i < end; ++i)
                batch.push_back({glyphs[i].x, -glyphs[i].y, glyphs[i].glyph});
            // Device glyphs the host cannot draw: the engine's unhinted coverage, on quarter pixels.
            const bool snapY = !systemFace && (run.rendering & TextLineGlyph::kStemHinting);
            // Sub-pixel colour runs along the device's rows only.
            context.DrawBitmapGlyphs(font, batch.data(), int32_t(batch.size()), device, gm, run.colour, snapY,
                                     subpixel && gm[1] == 0, version, &entries, !systemFace);
        } else if (!systemFace && !(run.rendering & TextLineGlyph::kNormalRendering) && A * D - B * C > 0 && !leans) {
            // Advanced anti-aliasing, fitted to sub-pixels when the run hints its stems (a
            // mirrored object or a leaning face takes the outlines: advanced glyphs know turns
            // and scales only). A turned run is drawn through the object's matrix turned with
            // it, each pen where the object's matrix puts it.
            double ga = r.matrix.GetA(), gb = r.matrix.GetB(), gc = r.matrix.GetC(), gd = r.matrix.GetD();
            TurnLinear(turns, &ga, &gb, &gc, &gd);
            GlyphDrawer drawer;
            drawer.Init(&context, ga, gb, gc, gd, r.matrix.tx, r.matrix.ty, f);
            TextRenderSettings settings = TextRenderSettings::Parse(nullptr, 0);
            settings.antiAliasType = TextRenderSettings::kAdvanced;
            settings.gridFitType = (run.rendering & TextLineGlyph::kStemHinting) ? TextRenderSettings::kGridSubpixel
                                                                                 : TextRenderSettings::kGridNone;
            drawer.SetObject(settings, version, rc->movieVersion, !subpixel);
            drawer.SetMovie(r.movie);
            const int32_t sizeTwips = int32_t(pixels * 20);
            for (size_t i = first; i < end; ++i) {
                const TextLineGlyph& g = glyphs[i];
                GlyphPaintEntry e;
                const bool small = sizeTwips * drawer.ScaleY() <= kLargestAdvancedTwips;
                double px = g.x * 20 / kLayoutUnits, py = -g.y * 20 / kLayoutUnits;
                render::PointInTurnedSpace(turns, &px, &py);
                if (small && drawer.DrawGlyph(font, 0, int32_t(g.glyph), g.colour, sizeTwips, px, py, false, &e))
                    entries.push_back(e);
                else
                    addShape(font, g);
            }
        } else {
            for (size_t i = first; i < end; ++i)
                addShape(font, glyphs[i]);
        }
    };
    for (size_t first = 0; first < glyphs.size();) {
        size_t end = first + 1;
        while (end < glyphs.size() && SameRun(glyphs[first], glyphs[end]))
            ++end;
        const TextLineGlyph& run = glyphs[first];
        fontengine::EngineStatus status = 0;
        const bool systemFace = run.face && fontengine::FaceIsSystemFont(&status, run.face);
        if (printing) {
            if (!(systemFace && deviceRun(run, first, end)))
                outlines(first, end);
        } else if (!(deviceCanvas && systemFace && deviceRun(run, first, end))) {
            drawRun(first, end);
        }
        first = end;
    }
    if (printing && !deviceRuns.empty()) {
        // The glyphs' pens are in the line's space, turned with it.
        r.deviceGlyphs->space = r.matrix;
        for (DeviceTextRun& run : deviceRuns)
            r.deviceGlyphs->runs.push_back(std::move(run));
    } else if (!printing && !deviceRuns.empty()) {
        // The glyphs' boxes and a pixel around them.
        const SRECT pixels = DeviceTextPixels(deviceArea, r.matrix, rc, 1, 1);
        if (!AddDeviceTextCanvas(data, r, pixels, deviceRuns, pool_, fillNumber++))
            for (const auto& [first, end] : canvasRanges)
                drawRun(first, end);
    }
    // Glyphs in sub-pixel colour and greyscale ones (turned runs) are painted by fills of
    // their own.
    std::vector<GlyphPaintEntry> grey;
    if (subpixel) {
        auto colour = std::stable_partition(entries.begin(), entries.end(),
                                            [](const GlyphPaintEntry& e) { return e.mode != 0; });
        grey.assign(colour, entries.end());
        entries.erase(colour, entries.end());
    }
    AddGlyphEntriesFill(data, entries, subpixel, r, pool_, version, fillNumber++);
    AddGlyphEntriesFill(data, grey, false, r, pool_, version, fillNumber++);
    return BuildResult::kBuilt;
}

} // namespace kshape
