// Printing a timeline's frames: the print URLs of getURL and the player's print command choose
// frames and an area, the platform's renderer takes the pages.
#include "kestrel/avm1/PrintPages.h"

#include <cairo.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/platform/host/PrintContext.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/PrintOutput.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

namespace {

constexpr double kPrintPointsPerInch = 72;
// A tile bitmap of more pixels than this is not made.
constexpr int64_t kPrintTileMaxPixels = int64_t(64) << 20;

// Pages drawn through a print context: the context's own document, which it finishes, or a
// context the caller owns, whose pages it shows.
class ContextPageRenderer : public PrintPageRenderer {
public:
    // An owned document places its pages in its own device units, taken from the horizontal
    // resolution; a caller's context keeps the default of 72 units an inch.
    ContextPageRenderer(std::unique_ptr<PrintContext> context, bool ownsDocument, const PrintRect& printable,
                        std::function<void(bool complete)> deliver = nullptr)
        : context_(std::move(context)), ownsDocument_(ownsDocument), printable_(printable), deliver_(std::move(deliver)) {
        page_ = context_->context;
        if (ownsDocument_) unitsPerInch = context_->xResolution;
    }
    // After Finish the callback is already spent and this call does nothing; it matters for a
    // renderer dropped without Finish.
    ~ContextPageRenderer() override {
        // A job that never finished prints nothing.
        Deliver(false);
    }
    cairo_t* BeginPage(uint32_t* flags, PrintRect* printable) override {
        if (context_->HasFailed() || !page_ || cairo_status(page_) != CAIRO_STATUS_SUCCESS) return nullptr;
        static_assert(uint32_t(kPrintAsBitmap) == PrintContext::kBitmapFlag, "the job's bitmap flag is the context's");
        context_->SetPrintMode(*flags);
        context_->BeginPage();
        *printable = printable_;
        return page_;
    }
    bool PutTile(cairo_surface_t* tile, const PrintRect& place) override {
        if (!page_) return false;
        context_->DrawImageOpaque(tile, place.x, place.x + place.width, place.y, place.y + place.height);
        return cairo_status(page_) == CAIRO_STATUS_SUCCESS;
    }
    bool EndPage() override {
        context_->EndPage();
        if (!ownsDocument_) cairo_show_page(page_);
        return !context_->HasFailed() && cairo_status(page_) == CAIRO_STATUS_SUCCESS;
    }
    // The document is finished before its state is read, so an error met while writing its end
    // still counts as a failure and reaches the callback as false.
    bool Finish() override {
        context_->Finish();
        const bool ok = !context_->HasFailed() && cairo_status(page_) == CAIRO_STATUS_SUCCESS;
        Deliver(ok);
        return ok;
    }

private:
    // Tells the result at most once. The callback is moved out and the field cleared before the
    // call, so neither the destructor nor a call made from within it can report a second time.
    void Deliver(bool complete) {
        if (!deliver_) return;
        std::function<void(bool)> deliver = std::move(deliver_);
        deliver_ = nullptr;
        deliver(complete);
    }

    std::unique_ptr<PrintContext> context_;
    bool ownsDocument_;
    PrintRect printable_;
    std::function<void(bool complete)> deliver_;
};

}  // namespace

// Stretches the whole tile over its place. cairo reports a size of 0 for a surface that is not an
// image, so such a tile is refused as well.
bool PrintPageRenderer::PutTile(cairo_surface_t* tile, const PrintRect& place) {
    const int32_t w = cairo_image_surface_get_width(tile), h = cairo_image_surface_get_height(tile);
    if (!page_ || w <= 0 || h <= 0) return false;
    PrintContext(page_).DrawImageOpaque(tile, place.x, place.x + place.width, place.y, place.y + place.height);
    return cairo_status(page_) == CAIRO_STATUS_SUCCESS;
}

// The product is taken in 64 bits, as two large sides would overflow 32. The limit is 64 * 1048576
// = 67108864 pixels, exactly 8192 x 8192, so a tile within kPrintTileMaxSide on both sides passes.
bool PrintPageRenderer::CanCreateBitmap(int32_t width, int32_t height) const {
    return width > 0 && height > 0 && int64_t(width) * height <= kPrintTileMaxPixels;
}

PrintPageSetup PrintPageSetupOf(const PrintSettings& settings) {
    PrintPageSetup paper;
    if (!(settings.resolutionX > 0) || !(settings.resolutionY > 0)) return paper;
    const double sx = kPrintPointsPerInch / settings.resolutionX, sy = kPrintPointsPerInch / settings.resolutionY;
    paper.width = settings.paperWidth * sx;
    paper.height = settings.paperHeight * sy;
    paper.imageableWidth = std::max(settings.pageWidth, 0) * sx;
    paper.imageableHeight = std::max(settings.pageHeight, 0) * sy;
    // Where the printer's margins differ (a wider bottom one, say), the pages start at the
    // corner it gave; without one the area lies centred on the sheet.
    auto corner = [](int32_t given, double scale, double sheet, double area) {
        // A given corner of 0 is used as it is; a negative one asks for centring. A sheet of 612
        // points with an area of 576 then gets (612 - 576) / 2 = 18, and an area larger than the
        // sheet starts at 0.
        return given >= 0 ? given * scale : std::max(0.0, (sheet - area) / 2);
    };
    paper.imageableX = corner(settings.pageX, sx, paper.width, paper.imageableWidth);
    paper.imageableY = corner(settings.pageY, sy, paper.height, paper.imageableHeight);
    paper.portrait = settings.portrait;
    return paper;
}

std::unique_ptr<PrintPageRenderer> OpenPrintDocument(const PrintSettings& settings) {
    auto context = std::make_unique<PDFPrintContext>(
        PrintPageSetupOf(settings), settings.path,
        settings.format == PrintSettings::kPostScript ? PDFPrintContext::kPostScript : PDFPrintContext::kPdf);
    if (context->HasFailed()) {
        if (settings.deliver) settings.deliver(false);
        return nullptr;
    }
    context->SetPrintView(settings.printView);
    // The page's area in device units, from the corner of the imageable area.
    PrintRect printable;
    printable.width = context->imageableWidth;
    printable.height = context->imageableHeight;
    auto renderer = std::make_unique<ContextPageRenderer>(std::move(context), true, printable, settings.deliver);
    // Bitmaps are made for the device the settings describe.
    renderer->resolutionX = settings.resolutionX;
    renderer->resolutionY = settings.resolutionY;
    return renderer;
}

std::unique_ptr<PrintPageRenderer> PrintIntoContext(cairo_t* cr) {
    return std::make_unique<ContextPageRenderer>(std::make_unique<PrintContext>(cr), false, PrintRect());
}

bool ChoosePrintTiles(int32_t width, int32_t height, int32_t maxSide, const PrintPageRenderer& renderer,
                      int32_t* columns, int32_t* rows) {
    maxSide = std::min(maxSide, kPrintTileMaxSide);
    for (int32_t i = 1; i <= 15; i += 2) {
        const int32_t c = (i + 1) / 2, r = i - (i + 1) / 2 + 1;
        // Rounded up, this is the largest tile PrintPageAsBitmap can cut: 10001 pixels in 2
        // columns are cut at 5000 into tiles of 5000 and 5001, and 5001 is what is tested.
        const int32_t tw = (width + c - 1) / c, th = (height + r - 1) / r;
        if (tw <= maxSide && th <= maxSide && renderer.CanCreateBitmap(tw, th)) {
            *columns = c;
            *rows = r;
            return true;
        }
    }
    return false;
}

// One scale serves both sides, the smaller of the two ratios, and it enlarges as well as shrinks:
// 400 x 200 into 576 x 720 gives min(1.44, 3.6) = 1.44, so 576 x 288.
PrintRect FitPrintArea(double boundsWidth, double boundsHeight, const PrintRect& printable) {
    PrintRect place = printable;
    if (!(printable.width > 0) || !(printable.height > 0)) {
        place.width = boundsWidth;
        place.height = boundsHeight;
        return place;
    }
    if (!(boundsWidth > 0) || !(boundsHeight > 0)) return place;
    // The longer side in proportion is shortened.
    const double scale = std::min(printable.width / boundsWidth, printable.height / boundsHeight);
    place.width = boundsWidth * scale;
    place.height = boundsHeight * scale;
    return place;
}

bool ActionRunner::PrintURL(ScriptThread* from, const std::string& url, const std::string& window) {
    bool asBitmap = false;
    std::string rest;
    if (!IsPrintURL(url, &asBitmap, &rest)) return false;
    uint32_t flags = asBitmap ? kPrintAllFrames | kPrintAsBitmap : kPrintAllFrames;
    // A target the caller may not reach prints the main timeline.
    ScriptThread* clip = nullptr;
    if (!window.empty()) {
        // Names compare as the running code's version has them: exactly from version 7 on.
        clip = interp_.ResolvePathFrom(from ? from : Root(), window, interp_.Version() >= 7);
        ScriptObject* object = clip ? interp_.ClipObject(clip) : nullptr;
        if (object && !interp_.MayReach(object)) clip = nullptr;
    }
    // The fragment is compared without regard to case. With neither word no bounds flag is set,
    // and PrintFrames looks for a frame labelled "#b" instead.
    if (strcasecmp(rest.c_str(), "#bframe") == 0)
        flags |= kPrintBoundsFrame;
    else if (strcasecmp(rest.c_str(), "#bmax") == 0)
        flags |= kPrintBoundsMax;
    PrintFrames(clip, flags, beginPrint);
    return true;
}

// The begin callback ignores the job, so the range PrintFrames sets up is printed as it stands. On
// a timeline with "#p" labels the labelled frames are printed even when allFrames is false.
int32_t ActionRunner::PrintMainTimeline(cairo_t* cr, bool allFrames) {
    if (!cr) return 0;
    return PrintFrames(nullptr, allFrames ? kPrintAllFrames : kPrintCurrentFrame,
                       [cr](PrintJobInfo*) { return PrintIntoContext(cr); });
}

// Settles the page range, lets begin change it and open the renderer, finds the common area, then
// prints page by page. Finding the area and printing both move the timeline itself, so the end
// puts back its frame and playing state. Returns the pages printed, or 0 if the job did not start
// or could not be finished.
int32_t ActionRunner::PrintFrames(ScriptThread* clip, uint32_t flags, const BeginPrint& begin) {
    ScriptThread* timeline = clip ? clip : Root();
    if (!timeline || !begin || !NodeOf(timeline)) return 0;
    std::vector<int32_t> labelled;
    // Each search starts one frame after the last hit, until no label is left. Labels on frames 2
    // and 7, counted from 0, make page 1 show frame 2 and page 2 show frame 7.
    for (int f = timeline->FindFrameLabel("#p", 0, false); f >= 0; f = timeline->FindFrameLabel("#p", f + 1, false))
        labelled.push_back(f);
    PrintJobInfo job;
    job.currentFrame = std::max(timeline->currentFrame, 0);
    job.labelledFrames = int32_t(labelled.size());
    const int32_t n = labelled.empty() ? std::max(timeline->frameCount, 1) : job.labelledFrames;
    job.highestPage = n;
    if ((flags & kPrintAllFrames) || !labelled.empty()) {
        job.lastPage = n;
    } else {
        job.currentFrameMode = true;
        job.firstPage = job.lastPage = job.currentFrame + 1;
        // With kPrintCurrentFrame the current page is preselected but the range on offer stays 1
        // to n; with neither frame flag the range is pinned to that one page.
        if (!(flags & kPrintCurrentFrame)) job.lowestPage = job.highestPage = job.currentFrame + 1;
    }
    std::unique_ptr<PrintPageRenderer> renderer = begin(&job);
    if (!renderer || renderer->Cancelled()) return 0;

    const bool wasPlaying = timeline->IsPlaying();
    // The frames are visited to be printed, not played: what they queue does not run (a print
    // from a frame's script would else print again as its frame comes back, and again).
    ActionNode* queuedBefore = list_.frameActions.tail;
    auto frameOfPage = [&](int32_t page) -> int32_t {
        if (labelled.empty()) return page >= 1 && page <= timeline->frameCount ? page - 1 : -1;
        return page >= 1 && page <= job.labelledFrames ? labelled[size_t(page - 1)] : -1;
    };
    auto boundsOn = [&](int32_t frame, SRECT* out) {
        // Measuring a frame means going to it, and the timeline is left there; the page loop
        // therefore goes to its own frame again before drawing.
        GotoFrame(timeline, frame, false);
        return LocalBounds(timeline, false, out) && !out->IsEmpty();
    };
    SRECT area = timeline->movie ? timeline->movie->frameRect : SRECT{0, 0, 0, 0};
    if (flags & kPrintBoundsMax) {
        SRECT all;
        all.SetEmpty();
        // The union covers every labelled frame, or every frame when there are no labels, whatever
        // range begin chose, so the area does not depend on the pages picked.
        const int32_t frames = labelled.empty() ? timeline->frameCount : job.labelledFrames;
        for (int32_t i = 0; i < frames; ++i)
            if (SRECT r; boundsOn(labelled.empty() ? i : labelled[size_t(i)], &r)) all.Union(r);
        area = all;
    } else if (!(flags & kPrintBoundsFrame)) {
        if (const int b = timeline->FindFrameLabel("#b", 0, false); b >= 0)
            if (SRECT r; boundsOn(b, &r)) area = r;
    }

    int32_t pages = 0;
    for (int32_t page = job.firstPage; page <= job.lastPage; ++page) {
        const int32_t frame = frameOfPage(page);
        if (frame < 0) break;
        uint32_t pageFlags = flags;
        PrintRect printable;
        cairo_t* cr = renderer->BeginPage(&pageFlags, &printable);
        if (!cr) break;
        bool drawn = true;
        if (!renderer->Cancelled()) {
            GotoFrame(timeline, frame, false);
            SRECT pageArea = area;
            // A frame without bounds gives a blank page rather than ending the job: both drawing
            // methods return true for an empty area.
            if ((pageFlags & kPrintBoundsFrame) && !boundsOn(frame, &pageArea)) pageArea.SetEmpty();
            SObject* node = NodeOf(timeline);
            drawn = node && ((pageFlags & kPrintAsBitmap) ? PrintPageAsBitmap(node, pageArea, *renderer, printable)
                                                          : PrintPageAsVectors(node, pageArea, cr, printable));
        }
        // EndPage comes first in the test so that it runs even when the drawing failed; a failed
        // page is not counted.
        if (!renderer->EndPage() || !drawn) break;
        ++pages;
        if (renderer->Cancelled()) break;
    }
    if (!renderer->Finish()) pages = 0;
    renderer.reset();
    GotoFrame(timeline, job.currentFrame, wasPlaying);
    // This comes after the timeline went back, because that jump can queue scripts too. Only nodes
    // added since the job began are neutralised; those queued earlier still run. An empty queue
    // had no tail, so the walk then starts at the head. The remembered node must stay in the list
    // for the whole job.
    for (ActionNode* a = queuedBefore ? queuedBefore->next : list_.frameActions.head; a; a = a->next) a->Neutralise();
    return pages;
}

void ActionRunner::FillPrintBackground(cairo_t* cr, double width, double height) {
    // -1 stands for no background: nothing is filled, which leaves the paper bare, or white in a
    // bitmap tile.
    if (list_.backgroundColor == -1) return;
    const uint32_t argb = uint32_t(list_.backgroundColor);
    // The list keeps its colour premultiplied; the printer's context takes it straight.
    const uint32_t alpha = argb >> 24;
    auto channel = [alpha](uint32_t c) {
        // Alpha 128 with a stored 64 gives 64 * 255 / 128 = 127, about half. Alpha 0 is left out
        // to avoid dividing by zero, and the cap holds a channel larger than its alpha.
        if (alpha > 0 && alpha < 255) c = std::min<uint32_t>(255, c * 255 / alpha);
        return c / 255.0;
    };
    cairo_set_source_rgba(cr, channel((argb >> 16) & 0xFF), channel((argb >> 8) & 0xFF), channel(argb & 0xFF),
                          alpha / 255.0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
}

bool ActionRunner::PrintPageAsVectors(SObject* node, const SRECT& area, cairo_t* cr, const PrintRect& printable) {
    if (area.IsEmpty()) return true;
    const double w = (double(area.xmax) - area.xmin) / 20, h = (double(area.ymax) - area.ymin) / 20;
    const PrintRect place = FitPrintArea(w, h, printable);
    const double scale = place.width / w;
    // The same context may serve page after page, so the shift, scale and clip must be undone; the
    // clip keeps what lies outside the area off the page.
    cairo_save(cr);
    cairo_translate(cr, place.x, place.y);
    cairo_scale(cr, scale, scale);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    FillPrintBackground(cr, w, h);
    const bool printed = DrawPrintArea(node, area, cr, scale);
    cairo_restore(cr);
    return printed;
}

bool ActionRunner::PrintPageAsBitmap(SObject* node, const SRECT& area, PrintPageRenderer& renderer,
                                     const PrintRect& printable, bool placed) {
    if (area.IsEmpty()) return true;
    const double w = (double(area.xmax) - area.xmin) / 20, h = (double(area.ymax) - area.ymin) / 20;
    const PrintRect place = FitPrintArea(w, h, printable);
    const double dpiX = std::min(renderer.resolutionX, kPrintBitmapMaxResolution);
    const double dpiY = std::min(renderer.resolutionY, kPrintBitmapMaxResolution);
    // Units become inches, then pixels: a place 2880 wide at 360 units an inch is 8 inches, and a
    // 600 dpi printer, capped at 200, gives 1600 pixels. A sliver still gets one.
    const int32_t pw = std::max(1, int32_t(std::lround(place.width / renderer.unitsPerInch * dpiX)));
    const int32_t ph = std::max(1, int32_t(std::lround(place.height / renderer.unitsPerInch * dpiY)));
    int32_t columns = 0, rows = 0;
    // Tiles are bitmaps of the player: no longer a side than the root movie may make.
    ScriptThread* root = Root();
    const int32_t maxSide = MaxBitmapSide(root && root->movie ? root->movie->GetMovieVersion() : kLatestMovieVersion);
    if (!ChoosePrintTiles(pw, ph, maxSide, renderer, &columns, &rows)) return false;
    const double sx = pw / w, sy = ph / h;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            // Neighbouring tiles compute their shared edge by the same formula, so they meet
            // without gap or overlap. The products are taken in 64 bits so that they cannot
            // overflow.
            const int32_t x0 = int32_t(int64_t(pw) * c / columns), x1 = int32_t(int64_t(pw) * (c + 1) / columns);
            const int32_t y0 = int32_t(int64_t(ph) * r / rows), y1 = int32_t(int64_t(ph) * (r + 1) / rows);
            if (x1 <= x0 || y1 <= y0) continue;
            cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
            cairo_t* cr = cairo_create(tile);
            bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
            if (ok) {
                // The printer's dots are the tile's pixels: its edges are not smoothed.
                PrintContext::DisableSmoothing(cr);
                // The tile prints opaque: what the frame leaves bare is the paper's white.
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_paint(cr);
                // The shift comes before the scale, so it counts in whole tile pixels and brings
                // this tile's part of the page to its corner.
                cairo_translate(cr, -x0, -y0);
                cairo_scale(cr, sx, sy);
                FillPrintBackground(cr, w, h);
                ok = DrawPrintArea(node, area, cr, std::max(sx, sy), placed);
            }
            cairo_destroy(cr);
            cairo_surface_flush(tile);
            PrintRect at;
            at.x = place.x + x0 * place.width / pw;
            at.y = place.y + y0 * place.height / ph;
            at.width = (x1 - x0) * place.width / pw;
            at.height = (y1 - y0) * place.height / ph;
            ok = ok && renderer.PutTile(tile, at);
            cairo_surface_destroy(tile);
            if (!ok) return false;
        }
    }
    return true;
}

}  // namespace avm1
