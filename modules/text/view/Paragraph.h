#pragma once
// One block of a text view: the text of a style node laid out in lines. Paragraphs of up to
// 255 characters may be range paragraphs, longer ones are run paragraphs; a view keeps an idle
// pool of each kind and resets a pooled paragraph before it serves again.
#include <cstdint>
#include <string>

#include "modules/text/view/LineBox.h"
#include "modules/text/view/ParagraphShaping.h"
#include "modules/text/view/PointerArray.h"

namespace textview {

class LayoutDumpWriter;
class LayoutSupport;
class MarkerContext;
class StyleNode;
class TextSpanNode;
class TextViewHost;
struct TextStyle;

// The text attribute words of a view's characters.
enum ViewTextAttribute : int {
    kAttributeColour = 0,     // premultiplied ARGB
    kAttributeShadows = 1,    // the style's shadow list, 0 when it has none
    kAttributeSynthetic = 2,  // bit 0 bold, bit 1 italic
};
constexpr uint64_t kSyntheticBold = 1, kSyntheticItalic = 2;
// A character's colour as its text attribute holds it: each component times alpha / 256.
uint32_t PremultipliedTextColour(uint32_t argb);

// 21.11 fixed point: layout units per pixel; and the largest extent of anything laid out.
constexpr double kLayoutUnits = 2048;
constexpr double kMaxLayoutExtent = 8192;

constexpr uint32_t kNoListMarker = 8;
constexpr uint32_t kRangeParagraphLimit = 255;

// Where block building places a paragraph.
struct ParagraphBlock {
    uint32_t inheritedAlignment = 0;
    uint32_t markerStyle = kNoListMarker;
    int32_t itemNumber = 0;
    double leftMargin = 0, rightMargin = 0, topMargin = 0, horizontalInset = 0;
};

// What the view asks of a paragraph's layout: the box it is laid out in, where the paragraph
// stands in the view's column, and whether it is laid out completely.
struct ParagraphViewport {
    bool full = true;             // every line, not only those the box shows
    bool allowEllipsis = false;   // the view gave up shrinking: cut the text at the box
    const std::u16string* ellipsis = nullptr;  // empty or null: "..."
    double availableWidth = 0, availableHeight = 0;
    double scrollV = 0;
    double y = 0;                 // the paragraph's place in the column
    double scale = 1.0;
};

class Paragraph {
public:
    // The glyph store, the lines, the decorations, the font lists, the rules, in that order.
    virtual ~Paragraph();
    Paragraph(const Paragraph&) = delete;
    Paragraph& operator=(const Paragraph&) = delete;
    virtual bool IsRange() const { return false; }
    // A new line of the paragraph's kind.
    virtual LineBox* CreateLine() = 0;

    // Back to the state of a new paragraph for another node; the glyph store and the lines are
    // kept for the next layout.
    void Reset();
    // Takes the node and where block building puts it; its content and lines come after.
    void Place(const StyleNode* node, const ParagraphBlock& block);
    // Reset, then placed, with the node's paddings, fixed height and width; without a node the
    // glyph store goes too.
    int32_t Setup(const StyleNode* node, const ParagraphBlock& block);
    // Lines from the next character on, down to the box's bottom unless full; from scratch
    // when the scale or the width changed. 0 or the failure's result code (the glyph store
    // then goes; lines already placed stay).
    int32_t Layout(MarkerContext* markers, const ParagraphViewport& viewport);
    // Its height in the view's column: the fixed height, the laid-out height, or an estimate
    // from its character count (kept as its height until it is laid out).
    double GetHeight();
    // Lines of a view that sized itself to its widest paragraph move to the new width.
    void Realign(double newWidth);
    // Its lines that meet the clip, drawn with the paragraph at y in the view's column.
    virtual void Draw(const DrawTarget& target, double y);
    // Its paragraph element with its lines, the paragraph at y in the view's column.
    void Dump(LayoutDumpWriter* writer, double y) const;
    // Where a line of width a and indent b starts, by the style's alignment and direction.
    double AlignLine(double width, double indent) const;
    // Source text into the glyph store and the paragraph's text, white space processed by the
    // node's style; 0 or the store's failure as a result code. The characters' formats are
    // applied by the caller.
    int32_t AppendText(const TextSpanNode& node);
    int32_t AppendLineBreak();
    int32_t AppendPreformatted(const std::u16string& text);
    int32_t AppendRun(const std::u16string& text);
    // Formats characters [first, end) of the glyph store with the style: font and fallbacks
    // (the list is kept among the paragraph's font lists), size at the paragraph's scale,
    // sub- and superscript, colour, shadows, synthetic styles, locale, digit forms, and the
    // ligature and kerning settings of the cluster words inside the range (from first + 1
    // when continuing an earlier text). 0 or the failure's result code.
    int32_t ApplyFormat(int32_t first, int32_t end, const TextStyle& style, bool continuing);
    // Appends a node's subtree: its text, formatted, and the decoration spans it opens. last
    // is the text node appended before, updated.
    int32_t BuildContent(const StyleNode* node, const StyleNode** last);
    // Ends an open span at character index end and places it by the largest font under it;
    // a span that covers nothing, or no font, is dropped. The span is taken over either way.
    void CloseDecoration(DecorationSpan* span, int32_t end, uint32_t verticalPosition);
    // Before a relayout: text lines of the paragraph's kind wait to be reused, others go.
    void RecycleLines();
    // A recycled line, or a new one.
    LineBox* TakeLine();
    // Once every character is laid out or an ellipsis cut the rest: no line waits any more.
    virtual void FinishLayout();
    // The line of the paragraph's kind over store positions [start, fit.nextStart) (a
    // recycled one re-initialised, or new); 0 or the failure's result code.
    virtual int32_t MakeLine(LineBox* recycled, int32_t start, int32_t fittedEnd, int32_t end, LineBox** out) = 0;

    LayoutSupport* support;  // not owned
    TextViewHost* host;      // not owned
    const StyleNode* source = nullptr;  // not owned
    fontengine::GlyphStore* store = nullptr;      // owned
    fontengine::LineBreakRules* rules = nullptr;  // owned
    PointerArray<fontengine::FallbackFontList> fontLists;
    PointerArray<LineBox> lines;
    PointerArray<LineBox> recycledLines;
    PointerArray<DecorationSpan> closedDecorations;
    PointerArray<DecorationSpan> openDecorations;
    uint32_t breakClass = 3;
    uint32_t appendedCharacters = 0;
    uint8_t complete = 0, truncated = 0;
    double leftMargin = 0, rightMargin = 0, topMargin = 0, horizontalInset = 0;
    uint32_t inheritedAlignment = 0;
    uint32_t markerStyle = kNoListMarker;
    int32_t itemNumber = 0;
    double scale = 1.0, widthSpecification = 0, fixedHeight = 0;
    double contentWidth = -1, contentHeight = -1, lastAvailableWidth = -1;
    double lineStartX = 0, lineEndX = 0, penY = 0, lineWidthLimit = 0;
    double paddingTop = 0, paddingRight = 0, paddingBottom = 0, paddingLeft = 0;
    int32_t nextCharacter = 0;
    double tabWidth = 0;
    std::u16string text;
    uint32_t whiteSpaceClass = 6;
    double widestLine = 0;

protected:
    const TextStyle& Style() const;
    // The break rules of the paragraph's locale and alignment, made on first need.
    int32_t MakeRules();
    // Symbol fonts, analysis, break opportunities, orientation, shaping, the host's colour.
    int32_t PrepareShaping();
    // Fits, measures and makes the line from start; null at the end of the text.
    int32_t NextLine(int32_t start, double width, double indent, LineBox** out);
    // Aligns the line, sets its height and baseline and appends it, then the list marker
    // beside it (taken over, may be null); force cuts it for an ellipsis.
    int32_t PlaceLine(LineBox* line, double indent, bool force, const ParagraphViewport& viewport,
                      MarkerContext* markers, LineBox* marker);
    // The marker of the paragraph's first line; null without a list style or a context.
    LineBox* MakeMarker(MarkerContext* markers);
    // The indent of the line after one that ended (at a hard break or not).
    double IndentAfter(bool hardBreak) const;
    bool EndsAtHardBreak(const LineBox& line) const;
    // Lines off the end until the last one fits the box; it is placed again, cut. Returns the
    // paragraph's width.
    double TruncateWithEllipsis(double limitY, const ParagraphViewport& viewport, MarkerContext* markers);
    double Outer() const;
    const LineBox* LastTextLine() const;
    // A tab's width: the style's, or its tab size in spaces of its font.
    double TabWidthOf(const TextStyle& style);

    Paragraph(LayoutSupport* owner, TextViewHost* viewHost) : support(owner), host(viewHost) {}
};

class RangeParagraph final : public Paragraph {
public:
    RangeParagraph(LayoutSupport* owner, TextViewHost* viewHost) : Paragraph(owner, viewHost) {}
    bool IsRange() const override { return true; }
    LineBox* CreateLine() override;
    int32_t MakeLine(LineBox* recycled, int32_t start, int32_t fittedEnd, int32_t end, LineBox** out) override;
};

// Its lines keep recordings, so its glyph store goes once the layout is finished.
class RunParagraph final : public Paragraph {
public:
    RunParagraph(LayoutSupport* owner, TextViewHost* viewHost) : Paragraph(owner, viewHost) {}
    LineBox* CreateLine() override;
    int32_t MakeLine(LineBox* recycled, int32_t start, int32_t fittedEnd, int32_t end, LineBox** out) override;
    void FinishLayout() override;
};

}  // namespace textview
