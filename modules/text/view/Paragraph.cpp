#include "modules/text/view/Paragraph.h"

#include "modules/text/view/StyleNode.h"

namespace textview {

void Paragraph::Reset() {
    // The fields of a new paragraph; support and host stay.
    source = nullptr;
    breakClass = 3;
    appendedCharacters = 0;
    complete = truncated = 0;
    leftMargin = rightMargin = topMargin = horizontalInset = 0;
    inheritedAlignment = 0;
    markerStyle = kNoListMarker;
    itemNumber = 0;
    scale = 1.0;
    widthSpecification = fixedHeight = tabWidth = 0;
    contentWidth = contentHeight = lastAvailableWidth = -1;
    lineStartX = lineEndX = penY = lineWidthLimit = 0;
    paddingTop = paddingRight = paddingBottom = paddingLeft = 0;
    nextCharacter = 0;
    text.clear();
    whiteSpaceClass = 6;
}

void Paragraph::Place(const StyleNode* node, const ParagraphBlock& block) {
    source = node;
    inheritedAlignment = block.inheritedAlignment;
    markerStyle = block.markerStyle;
    itemNumber = block.itemNumber;
    leftMargin = block.leftMargin;
    rightMargin = block.rightMargin;
    topMargin = block.topMargin;
    horizontalInset = block.horizontalInset;
}

}  // namespace textview
