#pragma once
// One laid-out box of caption text: the style tree it was given, its paragraphs, the box's
// size, fit mode, scrolling and scale, and the text it shows.
#include <cstdint>
#include <string>

#include "modules/text/view/Paragraph.h"
#include "modules/text/view/PointerArray.h"
#include "modules/text/view/StyleNode.h"
#include "modules/text/view/ViewPixels.h"

namespace textview {

class LayoutSupport;
class MarkerContext;
class TextViewHost;

// The alignment a node of alignment "inherit" takes from its nearest ancestor that gives one
// (start and end resolved by that ancestor's direction); 0 for a node of any other alignment.
uint32_t InheritedAlignment(const StyleNode& node);

enum FitMode : uint32_t {
    kFitFixedBox = 0,
    kFitSizeToContent = 1,
    kFitFixedWidth = 2,
    kFitShrinkToFit = 3,
};

class TextView {
public:
    TextView(LayoutSupport* support, TextViewHost* host, uint8_t flag);
    // Releases the tree and every paragraph, pooled ones included, last first.
    virtual ~TextView();
    TextView(const TextView&) = delete;
    TextView& operator=(const TextView&) = delete;
    void Release() { delete this; }

    // Replaces the tree (the view owns it; a different previous tree is released) and builds
    // its paragraphs, reusing pooled ones. 0, or the result code of a failed build.
    int32_t SetDocument(StyleNode* root);
    // What rendering draws under the paragraphs: the root's background and frame, into the
    // first 8192 columns and rows of the buffer, within clip when given. The rectangle drawn
    // into; empty (nothing drawn) without a tree or with an empty clip.
    PixelRect DrawBox(uint8_t* buffer, int32_t stride, int32_t bufferWidth, int32_t bufferHeight,
                      const PixelRect* clip, uint32_t byteOrder, bool replace) const;
    // The text it shows: its paragraphs' texts joined by line feeds (laid out first when some
    // paragraph is not).
    std::u16string GetText();
    // The XML of its laid-out paragraphs, lines, glyphs and clusters (UTF-8).
    std::string Dump();
    uint32_t GetTextLength();
    // Lays the paragraphs out as a column in the box (all of them, or those down to the box's
    // bottom), sizes the box or the content by the fit mode. 0 or a paragraph's failure.
    int32_t Layout(bool full);
    // Layout and fit steps until the layout fails or the search settles.
    int32_t Relayout(bool full);
    void SetFitMode(uint32_t mode);
    void SetVerticalCentre(bool centre);
    void SetWidth(double w);
    void SetHeight(double h);
    void SetScrollV(double y);
    void SetMinScale(double s);
    void SetEllipsis(const std::u16string& text);
    // The box (DrawBox), then every paragraph whose rectangle, mapped through the transform,
    // meets what was drawn into.
    void Render(uint8_t* buffer, int32_t stride, int32_t bufferWidth, int32_t bufferHeight,
                const ViewTransform& transform, const PixelRect* clip, uint32_t byteOrder, bool replace);
    // The shrink-to-fit search: one step after a layout pass; true when the scale changed and
    // another pass is needed.
    bool FitStep();
    // The search starts again from scale 1.0 (a view that gave up stays given up).
    void ResetFitSearch();
    double GetMaxScrollV() const;
    double GetMaxScrollH() const;
    double GetContentHeight() const;
    double GetContentWidth() const;
    bool IsTruncated() const;
    // Clamped to 0 .. the maximum; ignored when the box sizes itself or shrinks its text.
    void SetScrollH(double x);
    // The paragraphs of a node's subtree, appended to the list.
    int32_t BuildParagraphs(StyleNode* node, uint32_t markerStyle, int32_t itemNumber, double inset);

    StyleNode* GetRoot() const { return root; }
    uint32_t GetFitMode() const { return fitMode; }
    bool GetVerticalCentre() const { return verticalCentre != 0; }
    double GetHeight() const { return height; }
    double GetScrollH() const { return scrollH; }
    double GetScrollV() const { return scrollV; }
    double GetScale() const { return scale; }
    double GetMinScale() const { return minScale; }
    // Empty means "...".
    std::u16string GetEllipsis() const { return ellipsis; }
    double GetWidth() const { return width; }

    LayoutSupport* support;  // not owned
    TextViewHost* host;      // not owned
    uint8_t flag;
    StyleNode* root = nullptr;  // owned
    MarkerContext* markers = nullptr;  // owned, made on first need
    PointerArray<Paragraph> paragraphs;
    PointerArray<Paragraph> rangePool;
    PointerArray<Paragraph> runPool;
    std::u16string plainText;
    double contentHeight = 0, contentWidth = 0;
    // Block building.
    double leftMargin = 0, rightMargin = 0, pendingTopSpace = 0, trailingBottomSpace = 0;
    uint8_t rangeParagraphsAllowed = 1;
    double pendingCollapsedMargin = 0;
    uint32_t zeroed[2] = {0, 0};
    uint32_t fitMode = kFitFixedBox;
    uint8_t verticalCentre = 0;
    double height = 100, scrollH = 0, scrollV = 0, scale = 1.0, minScale = 0.7;
    std::u16string ellipsis;
    // Shrink-to-fit search.
    uint8_t gaveUp = 0, grew = 0;
    int32_t iterations = 0;
    uint8_t bisecting = 0;
    double lowerBound = 0, upperBound = 1;
    double width = 100, verticalOffset = 0;

private:
    // What a setter that changes the box does before it lays out again.
    void RestartFit();
};

}  // namespace textview
