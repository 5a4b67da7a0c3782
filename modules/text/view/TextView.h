#pragma once
// One laid-out box of caption text: the style tree it was given, its paragraphs, the box's
// size, fit mode, scrolling and scale, and the text it shows.
#include <cstdint>
#include <string>

#include "modules/text/view/Paragraph.h"
#include "modules/text/view/PointerArray.h"
#include "modules/text/view/StyleNode.h"

namespace textview {

class LayoutSupport;
class TextViewHost;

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
};

}  // namespace textview
