#pragma once
// Printing a timeline's frames: which frames become pages, which area of the timeline each page
// shows, and the page renderer the platform gives a job (a document file, a test's recorder).
// Each page's area is scaled to the printable rectangle of the paper, keeping its proportions,
// and drawn either as vectors or as bitmap tiles.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kestrel/avm1/natives/PrintJobNatives.h"
#include "kestrel/platform/host/PrintContext.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace avm1 {

// How frames are printed.
enum PrintFlags : uint32_t {
    kPrintAllFrames = 0x01,
    kPrintCurrentFrame = 0x02,
    // The area: the union of the timeline's bounds over all printed frames.
    kPrintBoundsMax = 0x08,
    // The area: each frame's own bounds.
    kPrintBoundsFrame = 0x10,
    kPrintAsBitmap = 0x20,
};

// A rectangle of a page, in the renderer's units (unitsPerInch a inch) from the top-left corner
// of the area the page may be drawn in.
struct PrintRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The frames a job prints. Pages count from 1; page p shows frame p - 1, or with frames
// labelled "#p" the p-th of them.
struct PrintJobInfo {
    int32_t currentFrame = 0;
    int32_t labelledFrames = 0;
    int32_t lowestPage = 1;
    int32_t highestPage = 1;
    int32_t firstPage = 1;
    int32_t lastPage = 1;
    bool currentFrameMode = false;
};

// Where a job's pages go. Each page begins, is drawn into the context BeginPage answers (in the
// renderer's device units) and ends; the job finishes once.
class PrintPageRenderer {
public:
    virtual ~PrintPageRenderer() = default;
    // The user or the device gave up; no more pages are asked for.
    virtual bool Cancelled() const { return false; }
    // Starts a page; `*flags` are the job's and the renderer may add or drop
    // kPrintBoundsFrame and kPrintAsBitmap for this page. `*printable` gets the area the page
    // may be drawn in; an empty one prints the area at one pixel a point at the paper's corner.
    // Null: the page cannot be drawn and the job stops.
    virtual cairo_t* BeginPage(uint32_t* flags, PrintRect* printable) = 0;
    // A bitmap tile of the page, `place` on the paper; the default paints it into the page's
    // context scaled to its place.
    virtual bool PutTile(cairo_surface_t* tile, const PrintRect& place);
    // False: the page could not be finished (the job stops).
    virtual bool EndPage() = 0;
    virtual bool Finish() = 0;
    // Whether a bitmap of this size may be made for a tile.
    virtual bool CanCreateBitmap(int32_t width, int32_t height) const;

    // The device's dots per inch.
    double resolutionX = 72;
    double resolutionY = 72;
    // The units a inch of the page's context and of the rectangles of its pages.
    double unitsPerInch = 72;

protected:
    cairo_t* page_ = nullptr;
};

// The platform's side of a job: shows its dialog (which may narrow the pages to print) and
// answers the renderer of the pages, or null when the job does not start.
using BeginPrint = std::function<std::unique_ptr<PrintPageRenderer>(PrintJobInfo* job)>;

// The paper the settings give, in points, its imageable area centred on it.
PrintPageSetup PrintPageSetupOf(const PrintSettings& settings);

// Pages into a PDF or PostScript document as the print dialog's settings name it, drawn within
// the paper's margins in device units of 360 a inch. Null when the document cannot be made.
std::unique_ptr<PrintPageRenderer> OpenPrintDocument(const PrintSettings& settings);

// Pages into a cairo context the caller owns, each page at one pixel a point from the corner.
std::unique_ptr<PrintPageRenderer> PrintIntoContext(cairo_t* cr);

// Bitmaps are made at no more than this many dots per inch.
constexpr double kPrintBitmapMaxResolution = 200;
// The most pixels a side of a print tile has.
constexpr int32_t kPrintTileMaxSide = 8192;

// How a page bitmap of `width` x `height` pixels is cut into tiles: columns and rows, the first
// split of 1 x 1, 2 x 1, 2 x 2, ... up to 8 x 8 whose tiles have at most `maxSide` pixels a side
// and which `renderer` can make. False when none fits.
bool ChoosePrintTiles(int32_t width, int32_t height, int32_t maxSide, const PrintPageRenderer& renderer,
                      int32_t* columns, int32_t* rows);

// The area `bounds` (any unit) fitted into `printable`, proportions kept, at its top-left
// corner; an empty `printable` keeps the size at the paper's corner.
PrintRect FitPrintArea(double boundsWidth, double boundsHeight, const PrintRect& printable);

}  // namespace avm1
