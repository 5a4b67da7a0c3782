#pragma once
// Where caption windows go on a video of W x H pixels: the caption-safe
// insets, the character grid the windows are measured in, a window's pixel
// size, and its placement from its anchor.
#include <cstdint>
#include <string>

struct CaptionInsets {
    int32_t x = 0, y = 0;
};

struct CaptionGrid {
    int32_t columnsAcross = 0;  // columns of the grid across the usable width
    int32_t usableWidth = 0, usableHeight = 0;
    int32_t horizontalUnit = 0, verticalUnit = 0;  // pixels per anchor step
    int32_t cellWidth = 0, cellHeight = 0;
    int32_t gridColumns = 42;
    int32_t gridRows = 15;
};

// 12 % of each side in CEA-608 and CEA-708 modes, none for WebVTT; a safe area
// "p%" (both axes) or "h%,v%" replaces them, each kept within 0 to 25 %.
CaptionInsets CaptionSafeInsets(uint8_t mode, int32_t width, int32_t height, bool safeAreaSet,
                                const std::string& safeArea);

// penSize: 0 small, 1 standard, 2 large.
CaptionGrid CaptionGridFor(uint8_t mode, int32_t width, int32_t height, const CaptionInsets& insets, int32_t penSize);

// A window of rows x columns grid cells with a one-pixel border all round.
void CaptionWindowPixels(const CaptionGrid& grid, int32_t rows, int32_t columns, int32_t* pixelWidth,
                         int32_t* pixelHeight);

struct CaptionAnchor {
    int32_t horizontal = 0, vertical = 0;  // in anchor steps
    int32_t point = 0;                     // 0-8: left, centre, right in rows top, middle, bottom
};

struct CaptionPlacement {
    int32_t x = 0, y = 0;  // pixels of the video
    // 16.16 fractions of the video size.
    int32_t fx = 0, fy = 0, fwidth = 0, fheight = 0;
};

// Places a window of o x m pixels; others: the vertical extent [top, bottom)
// of the pictures already on the frame (empty when top == bottom).
// False when the video size is not known.
bool PlaceCaptionWindow(int32_t width, int32_t height, const CaptionInsets& insets, const CaptionGrid& grid,
                        const CaptionAnchor& anchor, int32_t o, int32_t m, bool bottomInsetSet,
                        const std::string& bottomInset, int32_t othersTop, int32_t othersBottom,
                        CaptionPlacement* out);
