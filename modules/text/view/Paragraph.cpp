/*
 * Covers a paragraph's life between layouts: clearing it for another node, taking its place in the
 * view, and handling its lines. For a new layout RecycleLines sets the usable lines aside,
 * TakeLine hands them out again before making new ones, and FinishLayout deletes those left over.
 * Range and run paragraphs differ in the lines they create and in what happens to the glyph store
 * at the end.
 */
#include "modules/text/view/Paragraph.h"

#include "modules/text/layout/EastAsianRules.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/view/ParagraphFonts.h"
#include "modules/text/view/StyleNode.h"

namespace textview {

namespace {

void FreeFontLists(PointerArray<fontengine::FallbackFontList>& lists) {
    while (lists.Count() > 0) ReleaseViewFallbackList(lists.Pop());
}

// Takes the pointer by reference and nulls it, so that Reset followed by the destructor releases
// the rules once.
void DropRules(fontengine::LineBreakRules*& rules) {
    if (rules != nullptr) fontengine::ReleaseRules(rules);
    rules = nullptr;
}

}  // namespace

Paragraph::~Paragraph() {
    fontengine::DestroyGlyphStore(store);
    lines.DeleteAll();
    recycledLines.DeleteAll();
    closedDecorations.DeleteAll();
    openDecorations.DeleteAll();
    FreeFontLists(fontLists);
    DropRules(rules);
}

void Paragraph::Reset() {
    DropRules(rules);
    closedDecorations.DeleteAll();
    openDecorations.DeleteAll();
    FreeFontLists(fontLists);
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
    // -1 stands apart from 0, which a real width or height could be.
    contentWidth = contentHeight = lastAvailableWidth = -1;
    lineStartX = lineEndX = penY = lineWidthLimit = 0;
    paddingTop = paddingRight = paddingBottom = paddingLeft = 0;
    nextCharacter = 0;
    text.clear();
    whiteSpaceClass = 6;
}

// Copies the placement and clears nothing else, so a used paragraph needs Reset first. The node is
// not owned and has to outlive its use here.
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

void Paragraph::RecycleLines() {
    while (LineBox* line = lines.Pop()) {
        // Markers and ellipses are deleted, and so are lines of the other kind, because TakeLine
        // returns a line without looking at its type.
        if (line->kind == kLineText && line->IsRange() == IsRange()) {
            recycledLines.Append(line);
        } else {
            delete line;
        }
    }
}

LineBox* Paragraph::TakeLine() {
    LineBox* line = recycledLines.Pop();
    return line != nullptr ? line : CreateLine();
}

void Paragraph::FinishLayout() { recycledLines.DeleteAll(); }

LineBox* RangeParagraph::CreateLine() { return new RangeLine(support, store, 0); }

// Starts without a recording; until it gets one, Walk draws nothing.
LineBox* RunParagraph::CreateLine() { return new RunLine(support, nullptr); }

void RunParagraph::FinishLayout() {
    Paragraph::FinishLayout();
    fontengine::DestroyGlyphStore(store);
    // Nulled so that the destructor does not destroy the store a second time.
    store = nullptr;
}

}  // namespace textview
