/*
 * Turns a video size and the caption settings into pixel geometry, in steps that feed each other:
 * the insets shape the grid, the grid gives a window its size in pixels, and insets, grid and size
 * together place it. The functions keep no state, so a caller passes the same insets and grid
 * along, and works them out again when the video size, mode, pen size or safe area changes.
 */
#include "mediaengine/captions/CaptionLayout.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "mediaengine/captions/ClosedCaptions.h"

namespace {

// Columns of the grid by mode and pen size, and the picture aspect they are for.
constexpr int32_t kGridColumns[3][3] = {{42, 32, 24}, {55, 42, 32}, {42, 42, 42}};

// The number a setting's text begins with, within [low, high]: clamped before it becomes an
// integer, so that "1e10" is high and "nan" is low rather than whatever the conversion gives.
int32_t NumberWithin(const std::string& text, int32_t low, int32_t high) {
    const double v = std::strtod(text.c_str(), nullptr);
    if (!(v >= low)) return low;
    return v >= high ? high : int32_t(v);
}

int32_t Percent(const std::string& text) { return NumberWithin(text, 0, 25); }

}  // namespace

CaptionInsets CaptionSafeInsets(uint8_t mode, int32_t width, int32_t height, bool safeAreaSet,
                                const std::string& safeArea) {
    CaptionInsets in;
    if (mode != kCaptionsWebVTT) {
        in.x = width * 12 / 100;
        in.y = height * 12 / 100;
    }
    // Without a closing % the setting is ignored and the mode's own insets stay. Parsing stops at
    // the first %, so "10%,5%" on 1920 x 1080 gives 192 and 54 pixels.
    if (safeAreaSet && !safeArea.empty() && safeArea.back() == '%') {
        const size_t comma = safeArea.find("%,");
        const int32_t h = Percent(safeArea);
        const int32_t v = comma == std::string::npos ? h : Percent(safeArea.substr(comma + 2));
        in.x = width * h / 100;
        in.y = height * v / 100;
    }
    return in;
}

CaptionGrid CaptionGridFor(uint8_t mode, int32_t width, int32_t height, const CaptionInsets& in, int32_t penSize) {
    CaptionGrid g;
    if (width <= 0 || height <= 0) return g;
    const int32_t m = std::min<int32_t>(mode, 2);
    const int32_t p = std::clamp(penSize, 0, 2);
    g.gridColumns = kGridColumns[m][p];
    const double aspect = m == kCaptionsCEA608 ? 4.0 / 3.0 : 16.0 / 9.0;
    g.columnsAcross = std::max(1, int32_t(double(width) / height * g.gridColumns / aspect));
    const int32_t across = width - 2 * in.x, down = height - 2 * in.y;
    // Rounded down to whole cells. A 640 x 480 video with insets 76 and 57, in a 16:9 mode at 42
    // columns, gets 31 columns across: 488 becomes 465 and 366 becomes 360.
    g.usableWidth = across / g.columnsAcross * g.columnsAcross;
    g.usableHeight = down / g.gridRows * g.gridRows;
    const int32_t steps = std::max(1, width * 75 / height);
    g.verticalUnit = g.usableHeight / 75;
    g.horizontalUnit = g.usableWidth / steps;
    g.cellWidth = across / g.columnsAcross;
    g.cellHeight = down / g.gridRows;
    return g;
}

void CaptionWindowPixels(const CaptionGrid& g, int32_t rows, int32_t columns, int32_t* w, int32_t* h) {
    *w = g.columnsAcross ? columns * g.usableWidth / g.columnsAcross + 2 : 2;
    *h = rows * g.usableHeight / g.gridRows + 2;
}

bool PlaceCaptionWindow(int32_t W, int32_t H, const CaptionInsets& in, const CaptionGrid& g, const CaptionAnchor& a,
                        int32_t o, int32_t m, bool bottomInsetSet, const std::string& bottomInset, int32_t othersTop,
                        int32_t othersBottom, CaptionPlacement* out) {
    if (W <= 0 || H <= 0) return false;
    int32_t x = g.horizontalUnit * a.horizontal + in.x;
    int32_t y = g.verticalUnit * a.vertical + in.y;
    // Point 7 is column 1, row 2: the anchor marks the middle of the window's bottom edge, so x
    // moves back by o / 2 and y by m.
    const int32_t column = a.point % 3, row = a.point / 3;
    if (column == 1) x -= o / 2;
    if (column == 2) x -= o;
    if (row == 1) y -= m / 2;
    if (row == 2) y -= m;
    // Inside the safe area: the near edge first, then back from the far one.
    x = std::max(x, in.x);
    if (x > W - in.x - o) x = W - in.x - o;
    y = std::max(y, in.y);
    if (y > H - in.y - m) y = H - in.y - m;
    if (bottomInsetSet && !bottomInset.empty()) {
        int32_t keep;
        if (bottomInset.back() == '%')
            keep = H * NumberWithin(bottomInset, 0, 100) / 100;
        else
            keep = NumberWithin(bottomInset, 0, H);
        if (y + m > H - keep) y = H - keep - m;
    }
    // Out of the way of the pictures already shown: below them, else above.
    if (othersTop != othersBottom && y < othersBottom && y + m > othersTop) {
        y = othersBottom;
        if (y + m > H) y = othersTop - m;
    }
    // The steps above can push an oversized window past an edge, so this has the last word; max
    // keeps the upper bound from falling below 0, which clamp needs.
    x = std::clamp(x, 0, std::max(0, W - o));
    y = std::clamp(y, 0, std::max(0, H - m));
    out->x = x;
    out->y = y;
    // 64-bit, because x * 65536 passes the 32-bit range from x = 32768.
    out->fx = int32_t(int64_t(x) * 65536 / W);
    out->fy = int32_t(int64_t(y) * 65536 / H);
    out->fwidth = int32_t(int64_t(o) * 65536 / W);
    out->fheight = int32_t(int64_t(m) * 65536 / H);
    return true;
}
