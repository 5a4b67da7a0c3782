#pragma once
// One block of a text view: the text of a style node laid out in lines. Paragraphs of up to
// 255 characters may be range paragraphs, longer ones are run paragraphs; a view keeps an idle
// pool of each kind and resets a pooled paragraph before it serves again.
#include <cstdint>
#include <string>

#include "modules/text/view/LineBox.h"
#include "modules/text/view/PointerArray.h"

namespace fontengine {
struct FallbackFontList;
struct GlyphStore;
struct LineBreakRules;
}  // namespace fontengine

namespace textview {

class LayoutSupport;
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

constexpr uint32_t kNoListMarker = 8;
constexpr uint32_t kRangeParagraphLimit = 255;

// Where block building places a paragraph.
struct ParagraphBlock {
    uint32_t inheritedAlignment = 0;
    uint32_t markerStyle = kNoListMarker;
    int32_t itemNumber = 0;
    double leftMargin = 0, rightMargin = 0, topMargin = 0, horizontalInset = 0;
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

protected:
    Paragraph(LayoutSupport* owner, TextViewHost* viewHost) : support(owner), host(viewHost) {}
};

class RangeParagraph final : public Paragraph {
public:
    RangeParagraph(LayoutSupport* owner, TextViewHost* viewHost) : Paragraph(owner, viewHost) {}
    bool IsRange() const override { return true; }
    LineBox* CreateLine() override;
};

// Its lines keep recordings, so its glyph store goes once the layout is finished.
class RunParagraph final : public Paragraph {
public:
    RunParagraph(LayoutSupport* owner, TextViewHost* viewHost) : Paragraph(owner, viewHost) {}
    LineBox* CreateLine() override;
    void FinishLayout() override;
};

}  // namespace textview
