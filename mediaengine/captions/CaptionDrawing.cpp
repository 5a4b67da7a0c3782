// The drawing side of the caption component: each window's text grid drawn into its own
// pixels, the window placed on the video, and the frame of visible windows handed to the
// caption output.
#include <algorithm>
#include <cstring>

#include "mediaengine/captions/ClosedCaptions.h"

namespace {

// An opacity percentage as an alpha: kept in 8 bits, as the setting is.
uint32_t OpacityAlpha(uint8_t percent) { return uint32_t(percent) * 255 / 100 & 0xFF; }

struct EdgeOffset {
    int8_t dx, dy;
};
// The copies drawn under the text for each edge kind.
const std::vector<EdgeOffset>& EdgeOffsets(int kind) {
    // A kind indexes this table, so kind 3 lays a copy on each of four sides and kind 5 lays two,
    // at (1, 1) and (2, 2).
    static const std::vector<EdgeOffset> kinds[6] = {
        {}, {{-1, -1}}, {{1, 1}}, {{0, -1}, {0, 1}, {-1, 0}, {1, 0}}, {{-1, 1}, {-2, 2}}, {{1, 1}, {2, 2}},
    };
    // Cell attributes carry the kind in three bits, so 6 and 7 can arrive; they fall back to kind
    // 0, which draws no copies.
    return kinds[kind >= 0 && kind < 6 ? kind : 0];
}

// One run of a row: cells of one look, or spaces.
struct CellRun {
    std::u16string text;
    CaptionCell look;
    bool spaces = false;
};

bool SameLook(const CaptionCell& a, const CaptionCell& b) {
    return a.foreground == b.foreground && a.background == b.background && a.edge == b.edge &&
           a.attributes == b.attributes;
}

// Splits a row into pieces that can each be laid out with one format: "AB C" in one look gives
// "AB", " " and "C". A cell with code point 0 gives no run but ends the open one, so letters on
// either side of it are never joined.
std::vector<CellRun> RowRuns(const CaptionCell* cells, int count) {
    std::vector<CellRun> runs;
    bool open = false;
    for (int c = 0; c < count; ++c) {
        const CaptionCell& cell = cells[c];
        if (cell.codePoint == 0) {
            open = false;
            continue;
        }
        const bool space = cell.codePoint == ' ';
        // Each space is a run of its own.
        if (open && !space && !runs.back().spaces && SameLook(runs.back().look, cell)) {
            runs.back().text.push_back(char16_t(cell.codePoint));
            continue;
        }
        CellRun r;
        r.look = cell;
        r.spaces = space;
        if (cell.codePoint >= 0x10000) {
            r.text.push_back(char16_t(0xD800 + ((cell.codePoint - 0x10000) >> 10)));
            r.text.push_back(char16_t(0xDC00 + ((cell.codePoint - 0x10000) & 0x3FF)));
        } else {
            r.text.push_back(char16_t(cell.codePoint));
        }
        runs.push_back(std::move(r));
        open = true;
    }
    return runs;
}

}  // namespace

// Picks the live window state for the current mode, so callers change the decoder's own window
// through the reference. The index wraps to 0 to 7, and CEA-608 has only windows 0 and 1, so
// higher ones come from the WebVTT set.
CaptionWindow& ClosedCaptions::Window(int w) {
    w &= 7;
    if (mode_ == kCaptionsCEA608) return w < 2 ? cea608_.windows[w] : vttWindows_[w];
    if (mode_ == kCaptionsCEA708) return cea708_.windows[w];
    return vttWindows_[w];
}

// Walks the message list under its lock and counts only messages that carry caption data;
// RenderWindow uses the answer to put off a redraw that later data would soon replace.
bool ClosedCaptions::CaptionDataQueued() {
    MutexLocker l(&queueLock_);
    for (Message* m = head_; m; m = m->next)
        if (m->kind == kPair || m->kind == kPacket || m->kind == kVttSample) return true;
    return false;
}

// The picture leaves the frame before its pixels are zeroed. The output is not told here; that
// takes a PublishFrame.
void ClosedCaptions::ClearSurface(int w) {
    Surface& s = surfaces_[w & 7];
    frame_.Remove(&s.picture);
    std::fill(s.pixels.begin(), s.pixels.end(), 0u);
    s.dirty = DirtyRegion();
}

// Takes the picture off the frame and gives the window a zeroed buffer sized from its rows,
// columns and grid. The picture is not put back here: PlaceWindow has to run again. A size of zero
// or less leaves the buffer empty, which RenderWindow and PlaceWindow take as nothing to show.
void ClosedCaptions::NewPixelBuffer(int w, bool publish) {
    CaptionWindow& win = Window(w);
    Surface& s = surfaces_[w & 7];
    if (win.visible && frame_.Holds(&s.picture)) {
        frame_.Remove(&s.picture);
        if (publish) PublishFrame();
    }
    int32_t width = 0, height = 0;
    CaptionWindowPixels(grids_[w & 7], win.rows, win.columns, &width, &height);
    {
        // The picture points into the vector that is about to be reassigned, so its pointer is
        // cleared under the picture's lock first.
        MutexLocker l(&s.picture.lock);
        s.picture.pixels = nullptr;
    }
    s.width = std::max(width, 0);
    s.height = std::max(height, 0);
    s.pixels.assign(size_t(s.width) * size_t(s.height), 0u);
    s.dirty = DirtyRegion();
}

void ClosedCaptions::ResizeKeepingContent(int w) {
    Surface& s = surfaces_[w & 7];
    // A copy is needed because NewPixelBuffer zeroes or replaces the storage.
    const std::vector<uint32_t> old = s.pixels;
    const int32_t oldWidth = s.width, oldHeight = s.height;
    NewPixelBuffer(w, false);
    // Rows are copied one by one because the two widths differ. Going from 100x50 to 80x60 keeps
    // 80 pixels of each of 50 rows, and the ten new rows stay transparent.
    for (int32_t y = 0; y < std::min(oldHeight, s.height); ++y)
        std::memcpy(&s.pixels[size_t(y) * size_t(s.width)], &old[size_t(y) * size_t(oldWidth)],
                    size_t(std::min(oldWidth, s.width)) * 4);
    CaptionWindow& win = Window(w);
    if ((w & 7) == cea708_.current && win.visible) PlaceWindow(w, nullptr);
}

// Measures an "M" in the default format to learn how layout height relates to font size. A height
// of 0 leaves the flag unset, so the next render tries again.
void ClosedCaptions::MeasureReference() {
    if (referenceMeasured_ || !layoutFactory_) return;
    fonts_.SetFontKind(style_.fontKind, style_.systemFontName);
    TextRun m;
    CreateTextRun(&m, TextFormat(), u"M");
    TextLayout* layout = layoutFactory_->CreateLayout(&fonts_);
    layout->SetContent(&m);
    referenceWidth_ = layout->GetWidth();
    referenceHeight_ = layout->GetHeight();
    layout->Release();
    referenceMeasured_ = referenceHeight_ > 0;
}

// Redraws the whole window from its cells: border, fill, then each row in two passes, since
// justification needs the row's total width before its first run can be drawn. Whether anything
// was drawn then decides if the picture is placed or taken off.
void ClosedCaptions::RenderWindow(int w, bool forced) {
    w &= 7;
    CaptionWindow& win = Window(w);
    Surface& s = surfaces_[w];
    if (!win.defined) return;
    if (s.pixels.empty() && videoWidth_ > 0 && videoHeight_ > 0) NewPixelBuffer(w, false);
    if (s.pixels.empty()) return;
    // An unforced render gives way to queued caption data and leaves a bit behind, 0x08 for window
    // 3, so that the window can be drawn later.
    if (!forced && CaptionDataQueued()) {
        // A burst of characters costs one render, once the data is handled.
        pendingWindows_ |= uint8_t(1 << w);
        return;
    }
    std::fill(s.pixels.begin(), s.pixels.end(), 0u);
    s.dirty = DirtyRegion();
    const CaptionGrid& grid = grids_[w];
    uint8_t* pixels = reinterpret_cast<uint8_t*>(s.pixels.data());
    const int32_t stride = s.width * 4;

    // The border takes the outermost ring of pixels. The fill below runs from 1 to size - 2 in
    // both directions and so leaves it intact.
    if (win.borderType != 0) {
        for (int32_t x = 0; x < s.width; ++x) s.pixels[x] = s.pixels[size_t(s.height - 1) * s.width + x] = 0xFFFFFFFF;
        for (int32_t y = 0; y < s.height; ++y) s.pixels[size_t(y) * s.width] = s.pixels[size_t(y) * s.width + s.width - 1] = 0xFFFFFFFF;
    }

    const bool grid608 = mode_ == kCaptionsCEA608;
    const int usedColumns = grid608 ? std::min<int>(32, win.columns) : std::min<int>(win.columns, grid.gridColumns);
    const int usedRows = std::min<int>(win.rows, CaptionWindow::kRows);

    // The window's fill.
    const uint32_t fillAlpha = style_.fillOpacitySet ? OpacityAlpha(style_.fillOpacity)
                               : win.fillOpacity == 0 ? 255u
                               : win.fillOpacity == 2 ? 128u
                                                      : 0u;
    // The code holds two bits each of red, green and blue, and 0x55 spreads 0 to 3 over 0 to 255:
    // 0x31 gives red 3, green 0, blue 1, which is 0xFF0055.
    const uint32_t code = win.fillColorCode;
    const uint32_t fillRgb = style_.fillColorSet ? style_.fillColor & 0xFFFFFF
                                                 : ((code >> 4 & 3) * 0x55) << 16 | ((code >> 2 & 3) * 0x55) << 8 |
                                                       (code & 3) * 0x55;
    if (fillAlpha != 0 || fillRgb != 0) {
        int32_t firstRow = 1, lastRow = s.height - 2;
        if (grid608) {
            int first = -1, last = -1;
            for (int r = 0; r < usedRows; ++r)
                for (int c = 0; c < usedColumns; ++c)
                    if (win.cells[r][c].codePoint) {
                        if (first < 0) first = r;
                        last = r;
                    }
            // In CEA-608 only the band from the first to the last row with text is filled. With
            // cells 20 high and text in rows 12 and 13 that is pixel rows 241 to 280; with no
            // text, 1 to 0 makes the loop run zero times.
            firstRow = first < 0 ? 1 : 1 + first * grid.cellHeight;
            lastRow = first < 0 ? 0 : std::min(s.height - 2, (last + 1) * grid.cellHeight);
        }
        const uint32_t fill = Premultiply(fillAlpha << 24 | fillRgb);
        for (int32_t y = firstRow; y <= lastRow; ++y)
            for (int32_t x = 1; x < s.width - 1; ++x) s.pixels[size_t(y) * s.width + x] = fill;
    }

    fonts_.SetFontKind(style_.fontKind, style_.systemFontName);
    MeasureReference();
    // Without a measured font or a cell height the divisions below have no valid divisor, so the
    // picture is withdrawn instead of leaving an old one up.
    if (!referenceMeasured_ || grid.cellHeight <= 0) {
        RemoveWindowPicture(w);
        PublishFrame();
        return;
    }
    // The horizontal scale for glyphs and spaces, which fits the font's proportions to the cell's.
    // A 10x20 cell gives 0.5 * 1.914 = 0.957.
    const double a = double(grid.cellWidth) / grid.cellHeight * (style_.fontKind == 7 ? 1.6 : 1.914);
    // Scales size 12 by cell height over reference height: a cell of 30 and a reference of 15 give
    // size 24.
    const double fontSize = grid.cellHeight / referenceHeight_ * 12;
    const int32_t space12 = fonts_.SpaceAdvance12();

    bool drewAny = false;
    for (int r = 0; r < usedRows; ++r) {
        const std::vector<CellRun> cellRuns = RowRuns(win.cells[r], usedColumns);
        if (cellRuns.empty()) continue;
        // Carries a run from the measuring pass to the drawing pass. The vector is sized once, so
        // the address of each run given to SetContent does not move before the run is drawn.
        struct Laid {
            TextRun run;
            TextLayout* layout = nullptr;
            int32_t width = 0;
            bool spaces = false;
            uint32_t background = 0;
        };
        std::vector<Laid> laid(cellRuns.size());
        int32_t total = 0;
        for (size_t i = 0; i < cellRuns.size(); ++i) {
            const CaptionCell& look = cellRuns[i].look;
            // Opaque black on opaque black could not be read, so the text turns opaque white
            // unless the style sets its own colour or opacity.
            const bool blackOnBlack = look.foreground == 0xFF000000 && look.background == 0xFF000000;
            const uint32_t textAlpha = style_.fontOpacitySet ? OpacityAlpha(style_.fontOpacity)
                                       : blackOnBlack        ? 255u
                                                             : look.foreground >> 24;
            const uint32_t textRgb = style_.fontColorSet ? style_.fontColor & 0xFFFFFF
                                     : blackOnBlack      ? 0xFFFFFFu
                                                         : look.foreground & 0xFFFFFF;
            const uint32_t backAlpha =
                style_.backgroundOpacitySet ? OpacityAlpha(style_.backgroundOpacity) : look.background >> 24;
            const uint32_t backRgb =
                style_.backgroundColorSet ? style_.backgroundColor & 0xFFFFFF : look.background & 0xFFFFFF;
            uint32_t edge = look.edge;
            // The style's edge colour replaces the low 24 bits and keeps the alpha; a set font
            // opacity then replaces the alpha, so edges fade with the text. 0x80112233 with white
            // and 50 percent becomes 0x80FFFFFF, then 0x7FFFFFFF.
            if (style_.edgeColorSet) edge = (edge & 0xFF000000) | (style_.edgeColor & 0xFFFFFF);
            if (style_.fontOpacitySet) edge = (edge & 0xFFFFFF) | textAlpha << 24;
            TextFormat f;
            f.colour = Premultiply(textAlpha << 24 | textRgb);
            f.background = Premultiply(backAlpha << 24 | backRgb);
            // Bit 0 of the attributes is italic, bit 1 underline, bits 2 to 4 the edge kind: 0x0D
            // is italic with edge kind 3.
            f.italic = look.attributes & 1;
            f.underline = look.attributes & 2;
            f.size = fontSize;
            if ((edge >> 24) != 0) {
                const int kind = style_.fontEdgeSet ? style_.fontEdge : look.attributes >> 2 & 7;
                for (const EdgeOffset& o : EdgeOffsets(kind)) f.edges.push_back({double(o.dx), double(o.dy), Premultiply(edge)});
            }
            Laid& l = laid[i];
            l.spaces = cellRuns[i].spaces;
            l.background = f.background;
            CreateTextRun(&l.run, f, cellRuns[i].text);
            if (l.spaces) {
                // Scales the size 12 advance up to the font size: an advance of 7 with a = 0.957
                // and size 24 gives 13.4 + 1, cut to 14.
                l.width = int32_t(space12 * a / 12 * fontSize + 1);
            } else {
                l.layout = layoutFactory_->CreateLayout(&fonts_);
                l.layout->SetContent(&l.run);
                // SlantAllowance answers for the most recent GetFont, so it is read here, before
                // another run's layout can ask for a different font.
                l.width = int32_t(l.layout->GetWidth() * a + s.width * fonts_.SlantAllowance());
            }
            total += l.width;
        }
        const int32_t span = win.columns * grid.cellWidth;
        // 1 aligns right, 2 centres, the rest align left. For a span of 320 and a total of 100 the
        // row starts at 220, 110 or 0, and the next line moves it one pixel past the border. A row
        // wider than the span can start below 0, hence the clamping further down.
        int32_t x = win.justification == 1 ? span - total : win.justification == 2 ? span / 2 - total / 2 : 0;
        x += 1;
        const int32_t rowTop = r * grid.cellHeight;
        for (Laid& l : laid) {
            if (l.spaces) {
                const int32_t x1 = std::min(x + l.width, s.width), y0 = rowTop + 1;
                const int32_t y1 = std::min(y0 + grid.cellHeight, s.height);
                // A space has no layout, so its background is painted as a rectangle here, blended
                // so that a translucent one lets the window fill show through.
                if ((l.background >> 24) != 0 || (l.background & 0xFFFFFF) != 0) {
                    for (int32_t y = std::max(y0, 0); y < y1; ++y)
                        for (int32_t px = std::max(x, 0); px < x1; ++px) {
                            uint32_t& d = s.pixels[size_t(y) * s.width + px];
                            d = BlendPremultiplied(l.background, d);
                        }
                    if (x < x1 && y0 < y1) AddRect(s.dirty, DirtyRect{std::max(x, 0), x1, y0, y1});
                }
                // Set even for a space with a clear background, so a window holding only spaces
                // still counts as drawn.
                drewAny = true;
            } else if (l.layout) {
                TextTransform t;
                t.a = a;
                t.tx = x;
                // Lifts the text by a tenth of its layout height: row 2 with cells 30 high and a
                // layout of 40 lands at 60 + 1 - 4 = 57.
                t.ty = rowTop + 1 - 0.1 * double(int32_t(l.layout->GetHeight()));
                TextBox box;
                l.layout->Draw(pixels, stride, s.width, s.height, t, &box);
                const int32_t y0 = std::max(rowTop, 0), y1 = std::min(rowTop + grid.cellHeight + 2, s.height);
                if (y0 < y1) AddRect(s.dirty, DirtyRect{0, s.width, y0, y1});
                l.layout->Release();
                l.layout = nullptr;
                drewAny = true;
            }
            x += l.width;
        }
    }
    // A visible window with drawn runs is placed and published; a hidden one keeps its finished
    // pixels without touching the frame. With no runs at all the picture comes off, even if a fill
    // or border was painted.
    if (drewAny) {
        if (win.visible) {
            PlaceWindow(w, nullptr);
            PublishFrame();
        }
    } else {
        RemoveWindowPicture(w);
        PublishFrame();
    }
}

// Positions the window on the video and puts its picture on the frame; a given size replaces that
// of the pixel buffer. Each early return leaves the frame as it was, and the output learns of a
// change only through PublishFrame.
void ClosedCaptions::PlaceWindow(int w, const TextBox* size) {
    w &= 7;
    Surface& s = surfaces_[w];
    CaptionWindow& win = Window(w);
    const int32_t o = size ? size->x1 - size->x0 : s.width, m = size ? size->y1 - size->y0 : s.height;
    if (videoWidth_ <= 0 || videoHeight_ <= 0 || s.pixels.empty() || o <= 0 || m <= 0) return;
    CaptionGrid grid = grids_[w];
    // WebVTT anchors come from their own table, so the grid units are set to 1 in this local copy
    // and the shared grid stays unchanged.
    if (mode_ == kCaptionsWebVTT) grid.horizontalUnit = grid.verticalUnit = 1;
    CaptionAnchor anchor;
    anchor.horizontal = win.anchorHorizontal;
    anchor.vertical = win.anchorVertical;
    anchor.point = win.anchorPoint;
    if (mode_ == kCaptionsWebVTT) {
        anchor.horizontal = vttAnchors_[w].horizontal;
        anchor.vertical = vttAnchors_[w].vertical;
        anchor.point = 6;
    }
    // The window's own picture is left out, so its earlier position does not count as an obstacle
    // to itself.
    const DirtyRect others = frame_.OthersBounds(&s.picture);
    CaptionPlacement place;
    if (!PlaceCaptionWindow(videoWidth_, videoHeight_, insets_, grid, anchor, o, m, style_.bottomInsetSet,
                            style_.bottomInset, others.y0, others.y1, &place))
        return;
    s.x = place.x;
    s.y = place.y;
    {
        // All fields change together under the picture's lock. The pixels still belong to the
        // surface's vector, hence ownsPixels is false.
        MutexLocker l(&s.picture.lock);
        s.picture.pixels = reinterpret_cast<uint8_t*>(s.pixels.data());
        s.picture.stride = s.width * 4;
        s.picture.width = s.picture.displayWidth = o;
        s.picture.height = s.picture.displayHeight = m;
        s.picture.ownsPixels = false;
        s.picture.region = s.dirty;
        // The dirty region is in window coordinates and moves to video coordinates: rows 0 to 30
        // placed at y = 400 become 400 to 430.
        Offset(s.picture.region, place.x, place.y);
        s.picture.placement = {place.fx, place.fy, place.fwidth, place.fheight};
    }
    frame_.SetSize(videoWidth_, videoHeight_);
    // Add recomputes the frame's region from its pictures, so it has to follow the region update
    // above, even for a picture already on the frame.
    frame_.Add(&s.picture);
}

void ClosedCaptions::RemoveWindowPicture(int w) { frame_.Remove(&surfaces_[w & 7].picture); }

void ClosedCaptions::RemovePicture(int w) { RemoveWindowPicture(w); }

// Holds the output lock throughout, so output_ cannot be changed by another holder between the
// check and the calls. An empty frame is reported only while the output still has one, so repeated
// calls with nothing to show cost nothing.
void ClosedCaptions::PublishFrame() {
    MutexLocker l(&outputLock_);
    if (!output_) return;
    if (frame_.Count() > 0) {
        if (output_->ShowCaptionFrame(&frame_)) output_->InvalidateRegion(frame_.Region());
    } else if (output_->HasCaptionFrame()) {
        output_->ShowCaptionFrame(nullptr);
        output_->InvalidateRegion(DirtyRegion());
    }
}

// CEA-608 draws its displayed window and CEA-708 each visible one. Both are unforced, so queued
// caption data can postpone them.
void ClosedCaptions::Redraw() {
    if (mode_ == kCaptionsCEA608) {
        RenderWindow(cea608_.displayed, false);
    } else if (mode_ == kCaptionsCEA708) {
        for (int i = 0; i < 8; ++i)
            if (cea708_.windows[i].visible) RenderWindow(i, false);
    } else if (enabled_) {
        DrawCues();
    }
}
