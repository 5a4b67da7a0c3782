/*
 * Turns drawing calls in device units into cairo calls, and in the PDF form sets them on the pages
 * of a PDF or PostScript document. Path calls build cairo's current path, which a stroke, fill or
 * clip then uses up, so a shape that is both filled and stroked is built twice. With a null
 * context the drawing calls do nothing. For a document the order is BeginPage, drawing, EndPage,
 * and at last Finish, which completes the file before the view is handed it. Errors gather in
 * failed, which decides whether that happens.
 */
#include "kestrel/platform/host/PrintContext.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrel/platform/host/CGClipTarget.h"
#include "kestrel/platform/host/Canvas.h"
#include "kestrel/platform/host/PrintView.h"

namespace {

constexpr double kPointsPerInch = 72;

// Maps a colour byte to cairo's 0 to 1 range: 255 gives 1.0 and 51 gives 0.2.
double Unit(uint8_t v) { return v / 255.0; }

}  // namespace

int32_t PrintDeviceUnits(double points) {
    // One point is 360 / 72 = 5 units, and adding a half before truncating rounds to the nearest:
    // 595.28 points make 2976.4, then 2976.9, then 2976.
    return int32_t(std::trunc(points * PrintContext::kResolution / kPointsPerInch + 0.5));
}

PrintContext::PrintContext(cairo_t* cr) : context(cr) {}

void PrintContext::SaveState() {
    if (context) cairo_save(context);
}

void PrintContext::RestoreState() {
    if (context) cairo_restore(context);
}

// The new clip is the overlap with the one in force, so it can shrink but not grow. To widen it
// again, call SaveState first and RestoreState afterwards.
void PrintContext::ClipToRect(double xmin, double xmax, double ymin, double ymax) {
    if (!context) return;
    cairo_new_path(context);
    cairo_rectangle(context, xmin, ymin, xmax - xmin, ymax - ymin);
    cairo_clip(context);
}

void PrintContext::FillBackground(const SRECT& page, uint8_t r, uint8_t g, uint8_t b) {
    if (!context) return;
    // Only the size of the page counts, not its position: a rectangle from 100 to 500 fills 0 to
    // 400. Widening to double first keeps the subtraction from overflowing.
    const double w = double(page.xmax) - page.xmin, h = double(page.ymax) - page.ymin;
    cairo_new_path(context);
    cairo_set_source_rgb(context, Unit(r), Unit(g), Unit(b));
    cairo_rectangle(context, 0, 0, w, h);
    // The fill keeps the path because the clip on the next line needs the same rectangle.
    cairo_fill_preserve(context);
    cairo_clip(context);
}

void PrintContext::BeginPath(int32_t argument) {
    if (context) cairo_new_path(context);
    beginArgument = argument;
}

void PrintContext::ClosePath() {
    if (context && hasSegments && (closeOnlyFilled == 0 || beginArgument != 0)) cairo_close_path(context);
}

void PrintContext::MoveTo(double x, double y) {
    if (!context) return;
    // The sub-path being left is closed before the move, since afterwards a close would act on the
    // new one.
    ClosePath();
    cairo_move_to(context, x, y);
}

void PrintContext::LineTo(double x, double y) {
    if (!context) return;
    cairo_line_to(context, x, y);
    hasSegments = 1;
}

void PrintContext::CurveTo(double cx1, double cy1, double cx2, double cy2, double x, double y) {
    if (!context) return;
    cairo_curve_to(context, cx1, cy1, cx2, cy2, x, y);
    hasSegments = 1;
}

void PrintContext::StrokePath(double width, uint8_t r, uint8_t g, uint8_t b) {
    if (!context) return;
    // Saving here keeps the caller's source colour and line width. The path is not part of cairo's
    // saved state, so it stays used up after the restore.
    cairo_save(context);
    cairo_set_source_rgb(context, Unit(r), Unit(g), Unit(b));
    cairo_set_line_width(context, width);
    cairo_stroke(context);
    cairo_restore(context);
}

void PrintContext::ApplyFillRule() {
    if (context) cairo_set_fill_rule(context, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
}

void PrintContext::FillPath(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) {
    if (!context) return;
    if (alpha == 255)
        cairo_set_source_rgb(context, Unit(r), Unit(g), Unit(b));
    else
        cairo_set_source_rgba(context, Unit(r), Unit(g), Unit(b), Unit(alpha));
    // The rule must be set before the fill, since cairo reads it then; it decides whether
    // overlapping or nested sub-paths leave holes.
    ApplyFillRule();
    cairo_fill(context);
}

void PrintContext::ClipPath() {
    if (!context) return;
    ApplyFillRule();
    cairo_clip(context);
}

void PrintContext::SaveAndClipPath() {
    // cairo_save leaves the current path in place, so the path built before this call is still
    // there to clip with. RestoreClip undoes the pair.
    SaveState();
    ClipPath();
}

void PrintContext::DrawImageOpaque(cairo_surface_t* image, double xmin, double xmax, double ymin, double ymax) {
    if (!context || !image || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return;
    // Pending cairo drawing has to reach the pixel memory before that memory is read directly.
    cairo_surface_flush(image);
    const int32_t w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    // Written as negated comparisons so that a NaN edge is refused as well as an empty or reversed
    // rectangle. It also keeps the divisions below from dividing by zero.
    if (w <= 0 || h <= 0 || !(xmax > xmin) || !(ymax > ymin)) return;
    // The same words seen without their alpha byte.
    cairo_surface_t* opaque = image;
    const cairo_format_t format = cairo_image_surface_get_format(image);
    // ARGB32 and RGB24 share one 32-bit layout, and RGB24 ignores the top byte. The second surface
    // borrows the pixels without copying them, so image must outlive it.
    if (format == CAIRO_FORMAT_ARGB32)
        opaque = cairo_image_surface_create_for_data(cairo_image_surface_get_data(image), CAIRO_FORMAT_RGB24, w, h,
                                                     cairo_image_surface_get_stride(image));
    if (cairo_surface_status(opaque) == CAIRO_STATUS_SUCCESS) {
        cairo_save(context);
        cairo_new_path(context);
        cairo_translate(context, xmin, ymin);
        // Image pixels become user units here: an image 100 wide drawn from 50 to 250 is scaled by
        // 2.
        cairo_scale(context, (xmax - xmin) / w, (ymax - ymin) / h);
        cairo_set_source_surface(context, opaque, 0, 0);
        // Neighbouring images meet without a seam: their edges are not blended with nothing.
        cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
        cairo_rectangle(context, 0, 0, w, h);
        cairo_fill(context);
        cairo_restore(context);
    }
    // Only the borrowed surface is released here; the caller's image and its pixels stay.
    if (opaque != image) cairo_surface_destroy(opaque);
}

void PrintContext::DrawCanvas(CGBitmapCanvas* canvas, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
    if (!canvas || !canvas->IsValid() || !canvas->LockBits(nullptr)) return;
    if (canvas->Surface()) {
        // Tells cairo that the pixels may have been changed by something other than cairo, so that
        // it does not use stale cached content.
        cairo_surface_mark_dirty(canvas->Surface());
        DrawImageOpaque(canvas->Surface(), xmin, xmax, ymin, ymax);
    }
    canvas->UnlockBits(false);
}

void PrintContext::DrawCanvasSaved(CGBitmapCanvas* canvas, const SRECT& rect) {
    SaveState();
    DrawCanvas(canvas, rect.xmin, rect.xmax, rect.ymin, rect.ymax);
    RestoreState();
}

bool PrintContext::IsMaskableBitmapFill(uint32_t format, const uint8_t* tableAlphas, int32_t entries) {
    if (format >= 4 || !tableAlphas || entries <= 0) return false;
    // One partly transparent entry rules the bitmap out, because a 1-bit mask can only say drawn
    // or not drawn: alphas 0, 255, 255 pass and 0, 128 do not.
    for (int32_t i = 0; i < entries; ++i)
        if (tableAlphas[i] != 0 && tableAlphas[i] != 255) return false;
    return true;
}

bool PrintContext::DrawMaskedBitmap(const uint8_t* mask, int32_t width, int32_t height, int32_t rowBytes,
                                    const SRECT& rect, int32_t colour, CGBitmapCanvas* canvas) {
    // A row needs its width rounded up to whole bytes, so 9 pixels need 2. The 64-bit sum keeps a
    // width near the int32 limit from overflowing.
    if (!context || !mask || width <= 0 || height <= 0 || rowBytes < (int64_t(width) + 7) / 8) return false;
    if (colour < 0 && (!canvas || !canvas->IsValid())) return false;
    cairo_surface_t* bits = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
    if (cairo_surface_status(bits) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(bits);
        return false;
    }
    // cairo keeps 1-bit pixels in 32-bit words, the first pixel in the word's low bit.
    cairo_surface_flush(bits);
    uint8_t* out = cairo_image_surface_get_data(bits);
    const int32_t stride = cairo_image_surface_get_stride(bits);
    for (int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(out + int64_t(y) * stride);
        for (int32_t w = 0; w < stride / 4; ++w) row[w] = 0;
        const uint8_t* in = mask + int64_t(y) * rowBytes;
        // Converts from high bit first to low bit first. Pixel 10 is read from byte 1 with 0x80 >>
        // 2 = 0x20 and written as bit 10 of word 0.
        for (int32_t x = 0; x < width; ++x)
            if (in[x >> 3] & (0x80 >> (x & 7))) row[x >> 5] |= uint32_t(1) << (x & 31);
    }
    cairo_surface_mark_dirty(bits);
    const double w = double(rect.xmax) - rect.xmin, h = double(rect.ymax) - rect.ymin;
    bool drawn = false;
    if (w > 0 && h > 0) {
        cairo_save(context);
        cairo_new_path(context);
        cairo_translate(context, rect.xmin, rect.ymin);
        // From here on one user unit is one mask pixel, which the clip, the mask and the canvas
        // pattern below rely on.
        cairo_scale(context, w / width, h / height);
        cairo_rectangle(context, 0, 0, width, height);
        cairo_clip(context);
        if (colour >= 0) {
            cairo_set_source_rgb(context, Unit(uint8_t(colour >> 16)), Unit(uint8_t(colour >> 8)),
                                 Unit(uint8_t(colour)));
            cairo_mask_surface(context, bits, 0, 0);
            drawn = true;
        } else if (canvas->LockBits(nullptr)) {
            if (cairo_surface_t* image = canvas->Surface()) {
                cairo_surface_mark_dirty(image);
                const int32_t cw = cairo_image_surface_get_width(image), ch = cairo_image_surface_get_height(image);
                if (cw > 0 && ch > 0) {
                    // The canvas is scaled onto the mask's pixels.
                    cairo_set_source_surface(context, image, 0, 0);
                    // A pattern matrix maps user space to the source, not the other way round.
                    // With a canvas 400 wide and a mask 100 wide the factor is 4, so mask pixel 50
                    // reads canvas pixel 200.
                    cairo_matrix_t onMask;
                    cairo_matrix_init_scale(&onMask, double(cw) / width, double(ch) / height);
                    cairo_pattern_set_matrix(cairo_get_source(context), &onMask);
                    cairo_mask_surface(context, bits, 0, 0);
                    drawn = true;
                }
            }
            // Matches the successful lock, whether or not anything was drawn.
            canvas->UnlockBits(false);
        }
        cairo_restore(context);
    }
    cairo_surface_destroy(bits);
    return drawn;
}

void PrintContext::DrawText(PrintedText& text) {
    if (!context) return;
    SRECT page = SRECT::Make(0, pageWidth, 0, pageHeight);
    if (pageWidth <= 0 || pageHeight <= 0) {
        double x0, y0, x1, y1;
        cairo_clip_extents(context, &x0, &y0, &x1, &y1);
        // The clip can reach far beyond int32, so values are clamped before the cast. Rounding the
        // low edges down and the high edges up keeps partly covered units: 10.2 to 99.1 becomes 10
        // to 100.
        auto whole = [](double v) { return int32_t(std::clamp(v, -double(SRECT::kHugeMax), double(SRECT::kHugeMax))); };
        page = SRECT::Make(whole(std::floor(x0)), whole(std::ceil(x1)), whole(std::floor(y0)), whole(std::ceil(y1)));
    }
    SaveState();
    CGClipTarget target(context, page);
    text.RenderText(&target);
    RestoreState();
}

void PrintContext::DisableSmoothing(cairo_t* canvasContext) {
    if (!canvasContext) return;
    // Shapes and glyphs have separate antialiasing settings in cairo, so both are turned off.
    cairo_set_antialias(canvasContext, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(canvasContext, options);
    // The context keeps its own copy of the options, so this one can go.
    cairo_font_options_destroy(options);
}

PDFPrintContext::PDFPrintContext(const PrintPageSetup& paper, const std::string& path, Format format)
    : paper_(paper), path_(path) {
    pageWidth = PrintDeviceUnits(paper.width);
    pageHeight = PrintDeviceUnits(paper.height);
    imageableWidth = pageAreaWidth = PrintDeviceUnits(paper.imageableWidth);
    imageableHeight = pageAreaHeight = PrintDeviceUnits(paper.imageableHeight);
    portrait = paper.portrait;
    if (path.empty() || !(paper.width > 0) || !(paper.height > 0)) {
        // The context stays null here, so later drawing and page calls do nothing and HasFailed
        // reports the reason.
        failed = 1;
        return;
    }
    // cairo sizes these documents in points, while the fields above hold device units: a 612 point
    // width is 612 here and 3060 in pageWidth.
    document_ = format == kPostScript ? cairo_ps_surface_create(path.c_str(), paper.width, paper.height)
                                      : cairo_pdf_surface_create(path.c_str(), paper.width, paper.height);
    context = cairo_create(document_);
    if (cairo_surface_status(document_) != CAIRO_STATUS_SUCCESS || cairo_status(context) != CAIRO_STATUS_SUCCESS)
        failed = 1;
}

PDFPrintContext::~PDFPrintContext() {
    if (context) cairo_destroy(context);
    if (document_) cairo_surface_destroy(document_);
}

void PDFPrintContext::BeginPage() {
    // A second BeginPage without an EndPage is ignored, so it neither counts a page nor nests a
    // state.
    if (!context || inPage_) return;
    inPage_ = true;
    ++pages_;
    cairo_save(context);
    cairo_identity_matrix(context);
    cairo_translate(context, paper_.imageableX, paper_.imageableY);
    // Each unit is 72 / 360 = 0.2 points. The translation comes first so that the imageable offset
    // is taken in points, unscaled.
    cairo_scale(context, kPointsPerInch / xResolution, kPointsPerInch / yResolution);
}

void PDFPrintContext::EndPage() {
    if (!context || !inPage_) return;
    inPage_ = false;
    // States a page's drawing left saved end with it.
    cairo_restore(context);
    cairo_show_page(context);
    // A cairo context keeps its first error, so one check here also catches errors from the page's
    // drawing.
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) failed = 1;
}

void PDFPrintContext::Finish() {
    if (!document_) return;
    if (inPage_) EndPage();
    // Finishing writes out what remains of the document, so write errors can still appear here and
    // the status is read afterwards.
    cairo_surface_finish(document_);
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS || cairo_surface_status(document_) != CAIRO_STATUS_SUCCESS)
        failed = 1;
    // A document not written whole is not printed.
    if (view_ && !failed) view_->SetDocument(path_, pages_);
}
