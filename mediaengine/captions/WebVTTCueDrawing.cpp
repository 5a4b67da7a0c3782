// Drawing the WebVTT cues shown: each of the first four into a window of its own, as a
// wrapped block of styled runs, placed by the cue's line, position, size and alignment.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mediaengine/captions/ClosedCaptions.h"

namespace {

// Passed by value down the cue's tree: children inherit the flags, while siblings after a bold or
// italic node do not.
struct CueFlags {
    bool italic = false, bold = false;
};

// Walks the tree depth first, so runs reach the block in reading order. Each non-empty text node
// becomes one run with the base format plus the flags gathered on the way down.
void CollectRuns(const WebVTTNode& node, CueFlags flags, const TextFormat& base, TextBlock* block) {
    if (node.type == kVttItalic) flags.italic = true;
    if (node.type == kVttBold) flags.bold = true;
    if (node.type == kVttText && !node.text.empty()) {
        TextFormat f = base;
        f.italic = flags.italic;
        // Bold is made by an extra copy of the glyphs in the text's own colour, one unit to the
        // left.
        if (flags.bold) f.edges.push_back({-1, 0, f.colour});
        std::u16string text;
        // UTF-8 to UTF-16; broken sequences become U+FFFD.
        const std::string& s = node.text;
        for (size_t i = 0; i < s.size();) {
            const unsigned char c = s[i];
            uint32_t cp = 0xFFFD;
            // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such
            // as a stray continuation byte.
            size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            if (n == 1) {
                cp = c;
            } else if (n > 1 && i + n <= s.size()) {
                // Keeps the lead byte's payload bits. For C3 A9, n is 2 and the mask 0x1F, giving
                // 3; the next byte adds six bits, 3 << 6 | 0x29, which is U+00E9.
                cp = c & (0x7F >> n);
                for (size_t k = 1; k < n; ++k) {
                    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // Consumes only the bytes before the bad one, which is then read as a new
                        // start: E2 41 42 gives U+FFFD, "A", "B".
                        n = k;
                        break;
                    }
                    cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
                }
            } else {
                // A stray byte or a sequence cut off by the end of the text still advances by one,
                // or the loop would not end.
                n = 1;
            }
            i += n;
            if (cp >= 0x10000 && cp < 0x110000) {
                // Surrogate pair: U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
                text.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
                text.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                text.push_back(char16_t(cp > 0xFFFF ? 0xFFFD : cp));
            }
        }
        auto* run = new TextRun;
        CreateTextRun(run, f, text);
        AppendRun(block, run);
    }
    for (const auto& child : node.children) CollectRuns(*child, flags, base, block);
}

}  // namespace

// Cue k is drawn into window k, and cues after the fourth are not drawn. All eight surfaces are
// cleared first and the frame is published once, at the end or on the early return, so cues that
// have ended disappear even when nothing replaces them.
void ClosedCaptions::DrawCues() {
    if (!layoutFactory_) return;
    // The windows are made on the first draw with a known video size, and again after HandleClear
    // has reset them.
    if (!vttWindowsMade_ && videoWidth_ > 0 && videoHeight_ > 0) {
        for (int k = 0; k < 4; ++k) {
            CaptionWindow& win = vttWindows_[k];
            win.defined = true;
            win.visible = 1;
            win.columns = uint8_t(grids_[k].gridColumns);
            win.rows = uint8_t(grids_[k].gridRows);
            NewPixelBuffer(k, false);
        }
        vttWindowsMade_ = true;
    }
    // The font is chosen before measuring, because the reference glyph is measured in it.
    fonts_.SetFontKind(style_.fontKind, style_.systemFontName);
    MeasureReference();
    for (int i = 0; i < 8; ++i) ClearSurface(i);
    if (shown_.empty() || !vttWindowsMade_ || !referenceMeasured_) {
        PublishFrame();
        return;
    }
    const double scale = style_.size == 1 ? 0.75 : style_.size == 3 ? 1.3125 : 1.0;
    // The same three steps as scale, times 12, the pixel size the reference glyph is measured at.
    // scale widens or narrows the cue's box, sizeFactor its letters.
    const double sizeFactor = style_.size == 1 ? 9 : style_.size == 3 ? 15.75 : 12;
    const double f = lineAdjustment_;
    const int count = int(std::min<size_t>(4, shown_.size()));
    for (int k = count - 1; k >= 0; --k) {
        const WebVTTCue& cue = *shown_[k];
        Surface& s = surfaces_[k];
        const CaptionGrid& grid = grids_[k];
        // The cell height is a divisor below.
        if (s.pixels.empty() || grid.cellHeight <= 0) continue;
        std::fill(s.pixels.begin(), s.pixels.end(), 0u);
        s.dirty = DirtyRegion();

        int64_t vertical;
        if (cue.lineAuto) {
            const int32_t n = -(k + 1);
            vertical = cue.snapToLines ? 105 + n * 5 : 100;
        } else if (cue.snapToLines) {
            vertical = cue.line >= 0 ? int64_t(cue.line) * 5 : 105 + int64_t(cue.line) * 5;
        } else {
            vertical = cue.line > 100 || cue.line < 0 ? 100 : cue.line;
        }
        // A line a whole height or more off the video puts the box at that edge anyway; held
        // there, a line number of a million keeps the pixel sums within range.
        vertical = std::clamp<int64_t>(vertical, -100, 200);

        // The text: white unless the viewer chose otherwise, edges as the viewer chose.
        const uint32_t alpha = style_.fontOpacitySet ? uint32_t(style_.fontOpacity) * 255 / 100 & 0xFF : 255u;
        const uint32_t rgb = style_.fontColorSet ? style_.fontColor & 0xFFFFFF : 0xFFFFFFu;
        TextFormat base;
        base.colour = Premultiply(alpha << 24 | rgb);
        // Scales the letters to the cell: with a reference glyph 16 high and a cell of 32, the
        // normal size becomes 24.
        base.size = grid.cellHeight / referenceHeight_ * sizeFactor;
        const uint32_t edgeRgb = style_.edgeColorSet ? style_.edgeColor & 0xFFFFFF : 0;
        const uint32_t edgeAlpha = style_.fontOpacitySet ? alpha : 255u;
        const int edgeKind = style_.fontEdgeSet ? style_.fontEdge : 5;
        static const int8_t kOffsets[6][4][2] = {{}, {{-1, -1}}, {{1, 1}}, {{0, -1}, {0, 1}, {-1, 0}, {1, 0}},
                                                 {{-1, 1}, {-2, 2}}, {{1, 1}, {2, 2}}};
        // Shorter rows of kOffsets are padded with zeros, so this tells how many pairs are real. A
        // kind outside 0 to 5 would index past both tables, hence the test below.
        static const int kOffsetCounts[6] = {0, 1, 1, 4, 2, 2};
        if (edgeAlpha != 0 && edgeKind >= 0 && edgeKind < 6)
            for (int i = 0; i < kOffsetCounts[edgeKind]; ++i)
                base.edges.push_back({double(kOffsets[edgeKind][i][0]), double(kOffsets[edgeKind][i][1]),
                                      Premultiply(edgeAlpha << 24 | edgeRgb)});

        TextFormat blockFormat;
        // Percent becomes 0 to 255, rounded down: 50 gives 127. With nothing chosen the box is
        // opaque black.
        const uint32_t backAlpha =
            style_.backgroundOpacitySet ? uint32_t(style_.backgroundOpacity) * 255 / 100 & 0xFF : 255u;
        const uint32_t backRgb = style_.backgroundColorSet ? style_.backgroundColor & 0xFFFFFF : 0;
        blockFormat.background = Premultiply(backAlpha << 24 | backRgb);
        blockFormat.rightToLeft = rightToLeft_;
        const double cellAspect = double(grid.cellWidth) / grid.cellHeight;
        const double boxWidth = cue.size >= 0 ? cue.size * scale / 100 * s.width : s.width;
        // Drawing stretches the text horizontally by cellAspect * 1.914, so the wrap width is
        // divided by it: at an aspect of 0.5, a box 957 pixels wide wraps at 1000 layout units.
        blockFormat.wrapWidth = boxWidth / (cellAspect * 1.914);
        TextBlock block;
        CreateTextBlock(&block, blockFormat);
        if (std::unique_ptr<WebVTTNode> tree = ParseCueText(cue.text)) CollectRuns(*tree, {}, base, &block);

        TextLayout* layout = layoutFactory_->CreateLayout(&fonts_);
        layout->SetMode(1);
        layout->SetContent(&block);
        // Without a cue size, the box fits the laid-out text plus one percent: a layout width of
        // 200 at aspect 0.5 on 1280 pixels gives about 15.95.
        double widthPercent = cue.size >= 0 ? cue.size * scale
                                            : std::min(100.0, layout->GetWidth() * cellAspect * 191.4 / s.width + 1);

        // Alignment: 0 middle, 1 start, 2 end, 3 left, 4 right; as left 0, centre 1, right 2.
        int side = 1;
        // Start and end follow the language's direction, while left and right stay fixed.
        if (cue.align == 1) side = rightToLeft_ ? 2 : 0;
        if (cue.align == 2) side = rightToLeft_ ? 0 : 2;
        if (cue.align == 3) side = 0;
        if (cue.align == 4) side = 2;
        int32_t position = cue.position >= 0 ? cue.position : side == 0 ? 0 : side == 2 ? 100 : 50;
        // Moves the position from the aligned point to the box's left edge. For a width of 15.95,
        // right alignment at 100 becomes 85 and centre at 50 becomes 43.
        if (side == 2) position -= int32_t(widthPercent);
        if (side == 1) position -= int32_t(widthPercent / 2);
        vttAnchors_[k].horizontal = position * s.width / 100 + 1;
        vttAnchors_[k].vertical = int32_t(vertical * s.height / 100 + 1);
        vttAnchors_[k].point = 6;

        TextTransform transform;
        // With an adjustment of 0.22 the text is drawn at 0.89 of its width and 0.78 of its
        // height, shifted right by 0.055 of the layout width; with 0 only the cell stretch
        // remains.
        transform.a = (1 - f / 2) * (cellAspect * 1.914);
        transform.d = 1 - f;
        transform.tx = f / 4 * layout->GetWidth();
        TextBox drawn;
        layout->Draw(reinterpret_cast<uint8_t*>(s.pixels.data()), s.width * 4, s.width, s.height, transform, &drawn);
        TextBox box;
        // At least one pixel and at most the surface, as a cue size enlarged by scale can pass 100
        // percent. The height takes the same vertical factor as the text.
        box.x1 = std::clamp(int32_t(widthPercent * s.width / 100) - 1, 1, s.width);
        box.y1 = std::clamp(int32_t(std::ceil(layout->GetHeight() * transform.d)), 1, s.height);
        // One pixel more than the box on the right and bottom, held within the surface.
        AddRect(s.dirty, DirtyRect{0, std::min(box.x1 + 1, s.width), 0, std::min(box.y1 + 1, s.height)});
        layout->Release();
        PlaceWindow(k, &box);
    }
    PublishFrame();
}
