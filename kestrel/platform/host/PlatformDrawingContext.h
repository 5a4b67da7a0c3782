#pragma once
// The host's text renderer drawing device-font glyphs into a memory canvas: FreeType outlines
// of the installed font file, anti-aliased and unhinted, composited by cairo over what the
// canvas holds. Positions are canvas pixels relative to an origin, so a canvas can stand for a
// rectangle of a larger target. It can also draw into a cairo context of the caller's (a
// printed page), where glyphs that carry their characters reach a document as text.
#include <cstdint>
#include <memory>
#include <string>

class CGBitmapCanvas;
typedef struct _cairo cairo_t;

// One glyph of a run: its index in the font and its pen on the baseline.
struct HostGlyph {
    uint32_t index = 0;
    double x = 0, y = 0;
    // The character the glyph shows (0 when unknown), so a document can be searched and copied.
    uint32_t character = 0;
};

// Glyphs of one font at one size and colour.
struct HostGlyphRun {
    // The installed font file (HostFontFile) and the face's index in it.
    std::string file;
    int32_t faceIndex = 0;
    // The em square to pixels, y down: {xx, yx, xy, yy} as cairo's font matrix.
    double em[4] = {0, 0, 0, 0};
    bool syntheticBold = false;
    bool syntheticOblique = false;
    uint32_t argb = 0xFF000000; // straight alpha
    const HostGlyph* glyphs = nullptr;
    int32_t count = 0;
};

class PlatformDrawingContext {
public:
    // A context over the canvas whose pixel (0, 0) is (originX, originY) of the space the glyphs
    // are placed in; null when the canvas has no pixels.
    static std::unique_ptr<PlatformDrawingContext> Create(CGBitmapCanvas* canvas, int32_t originX, int32_t originY);
    // A context over `cr` (not owned) in its current space; its state is restored when the
    // context goes. Null for a context that has failed.
    static std::unique_ptr<PlatformDrawingContext> CreateDirect(cairo_t* cr);
    ~PlatformDrawingContext();
    PlatformDrawingContext(const PlatformDrawingContext&) = delete;
    PlatformDrawingContext& operator=(const PlatformDrawingContext&) = delete;

    // False when the run's font file cannot be opened (nothing is drawn).
    bool DrawGlyphs(const HostGlyphRun& run);
    // What follows is drawn inside the rectangle only.
    void Clip(double x1, double y1, double x2, double y2);

private:
    PlatformDrawingContext() = default;
    struct Cairo;
    std::unique_ptr<Cairo> cairo_;
};
