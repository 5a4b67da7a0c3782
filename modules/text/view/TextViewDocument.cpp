/*
 * Turns a style tree into the flat list of paragraphs that layout works on. SetDocument swaps the
 * tree, sorts the old paragraphs into two pools by kind and resets the block state, then
 * BuildParagraphs walks the tree recursively and takes paragraphs from the pools again. The margin
 * and pending-space members are running state shared by every level of that walk: side margins are
 * added on entry and taken off on exit, while vertical space is carried on to the next block.
 * Relayout comes last, because it needs the finished list and the trailing space.
 */
#include <algorithm>

#include "modules/text/view/TextView.h"
#include "modules/text/view/TextViewHost.h"

namespace textview {

namespace {

constexpr double kMaxPadding = 8192;

// Negative padding counts as none: -5 gives 0, and 9000 gives 8192.
double Padding(double value) { return std::clamp(value, 0.0, kMaxPadding); }

// A root's frame inset, when it has one.
double FrameInsetOf(const StyleNode& node) {
    return node.parent == nullptr && node.style.frameInsetEnabled == 1 ? node.style.frameInset : 0.0;
}

void ReleaseAll(PointerArray<Paragraph>& list) { list.DeleteAll(); }

}  // namespace

uint32_t InheritedAlignment(const StyleNode& node) {
    if (node.style.alignment != kAlignInherit) return 0;
    for (const StyleNode* a = node.parent; a != nullptr; a = a->parent) {
        const uint32_t own = a->style.alignment;
        if (own == kAlignInherit) continue;
        // The direction is that of the ancestor naming the alignment, not the node's own: below an
        // ancestor with kAlignEnd and direction 1, the node gets kAlignLeft.
        const bool rtl = a->style.direction == 1;
        if (own == kAlignStart) return rtl ? kAlignRight : kAlignLeft;
        if (own == kAlignEnd) return rtl ? kAlignLeft : kAlignRight;
        return own;
    }
    return 0;
}

int32_t TextView::SetDocument(StyleNode* newRoot) {
    // 1. A different previous tree goes.
    plainText.clear();
    // The current tree may be passed again to rebuild its paragraphs; deleting it in that case
    // would leave root dangling.
    if (root != nullptr && root != newRoot) delete root;
    root = newRoot;
    // 2. Without a tree no paragraph is kept: theirs was the tree just released.
    if (root == nullptr) {
        ReleaseAll(paragraphs);
        ReleaseAll(rangePool);
        ReleaseAll(runPool);
        return 0;
    }
    // 3. Every paragraph waits in the pool of its kind.
    while (Paragraph* p = paragraphs.Pop()) (p->IsRange() ? rangePool : runPool).Append(p);
    // 4. Block building starts afresh.
    leftMargin = rightMargin = pendingTopSpace = trailingBottomSpace = pendingCollapsedMargin = 0;
    contentHeight = contentWidth = 0;
    scrollH = scrollV = 0;
    zeroed[0] = zeroed[1] = 0;
    rangeParagraphsAllowed = 1;
    scale = 1.0;
    // 5.-7.
    const int32_t result = BuildParagraphs(root, kNoListMarker, 0, 0.0);
    ReleaseAll(rangePool);
    ReleaseAll(runPool);
    if (result != 0) return result;
    // 8. The space below the last block.
    trailingBottomSpace = (pendingCollapsedMargin + pendingTopSpace) * scale;
    // 9. Shrinking to fit searches from the start; a view that gave up stays given up.
    if (fitMode == kFitShrinkToFit) ResetFitSearch();
    // 10.-11.
    const int32_t laidOut = Relayout(fitMode != kFitFixedBox);
    if (host != nullptr) host->LayoutChanged();
    return laidOut;
}

int32_t TextView::BuildParagraphs(StyleNode* n, uint32_t markerStyle, int32_t itemNumber, double inset) {
    if (n == nullptr) return 0;
    switch (n->kind) {
        case kNodeLineBreak:
        case kNodeTextSpan:
        case kNodeInlineGroup:
        case kNodeContainer:
        case kNodeInlineGroupB: {
            const uint32_t count = n->CharacterCount();
            // An empty node makes no paragraph and leaves the pending space and margins as they
            // were for the next block.
            if (count == 0) return 0;
            Paragraph* p = nullptr;
            // Range paragraphs are for short text met before any group or list with several
            // children; once such a node is entered, the rest of the build uses run paragraphs.
            if (rangeParagraphsAllowed && count <= kRangeParagraphLimit) {
                p = rangePool.Count() > 0 ? rangePool.Pop() : new RangeParagraph(support, host);
            } else {
                p = runPool.Count() > 0 ? runPool.Pop() : new RunParagraph(support, host);
            }
            const TextStyle& s = n->style;
            leftMargin += s.marginLeft;
            rightMargin += s.marginRight;
            // Adjoining margins collapse to the larger, while space already fixed is added in
            // full: a collapsed margin of 10, a top margin of 6 and 4 pending give 14, not 20.
            pendingTopSpace = std::max(pendingCollapsedMargin, s.marginTop) + pendingTopSpace;
            pendingCollapsedMargin = 0;
            const double frame = FrameInsetOf(*n);
            leftMargin += frame;
            rightMargin += frame;
            pendingTopSpace += frame;
            inset += 2 * frame;
            p->Setup(n, ParagraphBlock{InheritedAlignment(*n), markerStyle, itemNumber, leftMargin, rightMargin,
                                       pendingTopSpace, inset});
            // A list that is full keeps the paragraphs before; this one is not shown.
            if (!paragraphs.Append(p)) delete p;
            pendingTopSpace = frame;
            // Setup has received the totals, so this node's share comes off again and the next
            // sibling starts from the parent's margins.
            leftMargin -= s.marginLeft + frame;
            rightMargin -= s.marginRight + frame;
            pendingCollapsedMargin = s.marginBottom;
            return 0;
        }
        case kNodeBlockGroup:
        case kNodeList: break;
        default: return 0;
    }
    // Block groups and lists: their children are blocks.
    StyleNode* block = n;
    StyleNode* group = block->AsBlockGroup();
    StyleNode* list = group == nullptr ? block->AsList() : nullptr;
    if (group == nullptr && list == nullptr) return 0;
    const TextStyle& s = n->style;
    const double f = FrameInsetOf(*n);
    const double padTop = Padding(s.paddingTop), padRight = Padding(s.paddingRight);
    const double padBottom = Padding(s.paddingBottom), padLeft = Padding(s.paddingLeft);
    const double addLeft = s.marginLeft + padLeft + f, addRight = s.marginRight + padRight + f;
    leftMargin += addLeft;
    rightMargin += addRight;
    if (f > 0 || padTop > 0) {
        // No margin collapses through a frame or padding.
        pendingTopSpace = std::max(pendingCollapsedMargin, s.marginTop) + pendingTopSpace + f + padTop;
        pendingCollapsedMargin = 0;
    } else {
        // Nothing separates this block's top from its first child's, so the margins merge: 10
        // pending and 20 here leave 20, which the first child compares with its own.
        pendingCollapsedMargin = std::max(pendingCollapsedMargin, s.marginTop);
    }
    // The inset is passed down by value, so unlike leftMargin and rightMargin it needs no undoing
    // on exit.
    const double childInset = inset + s.marginLeft + s.marginRight + padLeft + padRight + 2 * f;
    const ContainerNode* container = block->AsContainer();
    const uint32_t children = container != nullptr ? container->ChildCount() : 0;
    if (children > 1) rangeParagraphsAllowed = 0;
    int32_t result = 0;
    int32_t number = 0;
    for (uint32_t i = 0; i < children && result == 0; ++i) {
        StyleNode* child = container->ChildAt(i);
        if (group != nullptr) {
            result = BuildParagraphs(child, kNoListMarker, 0, childInset);
            continue;
        }
        const ListProperties& props = container->list;
        // An item's own value also moves the count for those after it: in a reversed list of four
        // without a start, a second item valued 10 gives 4, 10, 9, 8. Items without characters use
        // up a number too.
        if (child->hasItemValue) {
            number = child->itemValue;
        } else if (i == 0) {
            number = props.hasStart ? props.start : props.reversed ? int32_t(children) : 1;
        } else {
            number = props.reversed ? number - 1 : number + 1;
        }
        result = BuildParagraphs(child, props.markerStyle, number, childInset);
    }
    leftMargin -= addLeft;
    rightMargin -= addRight;
    // A frame or bottom padding keeps the last child's margin inside the block: a child margin of
    // 8 with padding 5 adds 13 of fixed space, and this block's own bottom margin starts a new
    // collapse.
    if (f > 0 || padBottom > 0) {
        pendingTopSpace += pendingCollapsedMargin + f + padBottom;
        pendingCollapsedMargin = s.marginBottom;
    } else {
        pendingCollapsedMargin = std::max(pendingCollapsedMargin, s.marginBottom);
    }
    return result;
}

}  // namespace textview
