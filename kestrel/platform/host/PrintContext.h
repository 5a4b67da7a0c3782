#pragma once
// The drawing back end of a print job. Pages are drawn in device units of 360 a inch, y down from
// the top of the page's imageable area; the PDF form writes them into a PDF (or PostScript)
// document through cairo, one document page a page.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/SRECT.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

class CGBitmapCanvas;
class CGClipTarget;
class PrintView;

// Text a print context draws with the host's device fonts: handed a target over the page, it
// renders its glyphs into it, where they stay text.
class PrintedText {
public:
    virtual ~PrintedText() = default;
    virtual void RenderText(CGClipTarget* target) = 0;
};

// Device units of a print context in `points` (72 a inch), rounded.
int32_t PrintDeviceUnits(double points);

class PrintContext {
public:
    static constexpr double kResolution = 360;

    // A context that draws into `cr` (not owned) as it is.
    explicit PrintContext(cairo_t* cr = nullptr);
    virtual ~PrintContext() = default;
    PrintContext(const PrintContext&) = delete;
    PrintContext& operator=(const PrintContext&) = delete;

    bool HasFailed() const { return failed != 0; }
    // The job flag that prints pages as bitmaps.
    static constexpr uint32_t kBitmapFlag = 0x20;
    void SetPrintMode(uint32_t flags) { vectorMode = !(flags & kBitmapFlag); }
    virtual void BeginPage() {}
    virtual void EndPage() {}
    virtual void Finish() {}
    // The canvas's pixels into the rectangle (xmin..xmax, ymin..ymax), opaque: its alpha is not
    // used. Nothing for a canvas that is missing, not valid or cannot be locked.
    virtual void DrawCanvas(CGBitmapCanvas* canvas, int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax);

    void SaveState();
    void RestoreState();
    void ClipToRect(double xmin, double xmax, double ymin, double ymax);
    // Fills the rectangle's size from the origin with the colour and clips to it.
    void FillBackground(const SRECT& page, uint8_t r, uint8_t g, uint8_t b);
    void BeginPath(int32_t argument);
    // Closes the current sub-path: only after a line or curve, and with closeOnlyFilled only for
    // a path begun with a non-zero argument.
    void ClosePath();
    void SetWindingFill() { evenOdd = 0; }
    void SetEvenOddFill() { evenOdd = 1; }
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void CurveTo(double cx1, double cy1, double cx2, double cy2, double x, double y);
    void StrokePath(double width, uint8_t r, uint8_t g, uint8_t b);
    // Fills the path; a colour that is not opaque is laid over what lies below.
    void FillPath(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha = 255);
    void ClipPath();
    void SaveAndClipPath();
    void RestoreClip() { RestoreState(); }
    void DrawCanvasSaved(CGBitmapCanvas* canvas, const SRECT& rect);
    // `image` (any cairo image format) into the rectangle, its alpha not used.
    void DrawImageOpaque(cairo_surface_t* image, double xmin, double xmax, double ymin, double ymax);
    // A bitmap can be printed as a mask when it has a colour table (format codes below 4) whose
    // every alpha is 0 or 255.
    static bool IsMaskableBitmapFill(uint32_t format, const uint8_t* tableAlphas, int32_t entries);
    // A 1-bit mask (rows of `rowBytes`, the first pixel in the high bit) of width x height
    // pixels into the rectangle: with `colour` (0xRRGGBB, or -1) the colour is painted where
    // mask bits are 1; otherwise the canvas's pixels are, there. False when neither can print.
    bool DrawMaskedBitmap(const uint8_t* mask, int32_t width, int32_t height, int32_t rowBytes, const SRECT& rect,
                          int32_t colour, CGBitmapCanvas* canvas);
    // Device-font text of the display list's text (static text, text lines) and of a text
    // field: it renders into a target over this context, clipped to the page, or to what the
    // context's clip shows when the context has no paper of its own. The state is kept.
    void DrawDeviceText(PrintedText& text) { DrawText(text); }
    void DrawTextField(PrintedText& text) { DrawText(text); }
    // No antialiasing on the canvas's drawing, for a frame rendered to be printed as a bitmap.
    static void DisableSmoothing(cairo_t* canvasContext);

    int32_t failed = 0;
    // The paper in device units.
    int32_t pageWidth = 0, pageHeight = 0;
    bool portrait = true;
    double xResolution = kResolution, yResolution = kResolution;
    cairo_t* context = nullptr;
    // The imageable area: the page area handed to the print job, and its copy.
    int32_t imageableWidth = 0, imageableHeight = 0, pageAreaWidth = 0, pageAreaHeight = 0;
    int32_t closeOnlyFilled = 0;
    bool vectorMode = true;
    // Set by the first line or curve.
    int32_t hasSegments = 0;
    int32_t beginArgument = 0;
    // 1 even-odd, 0 non-zero winding.
    int32_t evenOdd = 1;

    // The fill rule on the context, for cairo's own calls that use it.
    void ApplyFillRule();

private:
    void DrawText(PrintedText& text);
};

// The paper a job prints on, in points (72 a inch).
struct PrintPageSetup {
    double width = 0, height = 0;
    // The imageable area, from the top-left corner of the sheet.
    double imageableX = 0, imageableY = 0, imageableWidth = 0, imageableHeight = 0;
    bool portrait = true;
};

class PDFPrintContext : public PrintContext {
public:
    enum Format { kPdf, kPostScript };
    // A document at `path`. HasFailed answers whether it could be made.
    PDFPrintContext(const PrintPageSetup& paper, const std::string& path, Format format = kPdf);
    ~PDFPrintContext() override;

    // Device units run at 360 a inch, y down from the top of the imageable area.
    void BeginPage() override;
    void EndPage() override;
    // Completes the document; HasFailed then tells whether it was written whole.
    void Finish() override;
    int32_t PagesBegun() const { return pages_; }
    // The view that prints the document once it is finished: it is handed the document and
    // its pages then.
    void SetPrintView(std::shared_ptr<PrintView> view) { view_ = std::move(view); }
    const std::string& Path() const { return path_; }

private:
    PrintPageSetup paper_;
    std::string path_;
    cairo_surface_t* document_ = nullptr;
    std::shared_ptr<PrintView> view_;
    int32_t pages_ = 0;
    bool inPage_ = false;
};
