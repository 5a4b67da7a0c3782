#include "modules/text/view/StyleNode.h"

#include <utility>

namespace textview {

StyleNode::StyleNode(const TextStyle& source, uint32_t nodeKind) : kind(nodeKind) { TextStyle::Copy(&style, source); }

StyleNode* StyleNode::NextChild(const StyleNode*) const { return nullptr; }

TextSpanNode::TextSpanNode(const TextStyle& source, std::u16string units)
    : StyleNode(source, kNodeTextSpan), text(std::move(units)) {
    characterCount = uint32_t(text.size());
}

ContainerNode::ContainerNode(const TextStyle& source, uint32_t nodeKind) : StyleNode(source, nodeKind) {}

ContainerNode::~ContainerNode() {
    // Children first; each deletes its own subtree.
    while (children_.Count() > 0) delete children_.Pop();
}

bool ContainerNode::AppendChild(StyleNode* child) {
    if (child == nullptr) return true;
    if (child->parent != nullptr || !children_.Append(child)) return false;
    child->parent = this;
    for (StyleNode* n = this; n != nullptr; n = n->parent) n->characterCount += child->characterCount;
    return true;
}

StyleNode* ContainerNode::NextChild(const StyleNode* after) const {
    // Where `after` sits: a child of this container, or a child of an inline group that is.
    uint32_t index = 0;
    if (after != nullptr) {
        const StyleNode* own = after;
        if (own->parent != this && own->parent != nullptr && own->parent->kind == kNodeInlineGroup &&
            own->parent->parent == this) {
            if (StyleNode* next = own->parent->NextChild(own)) return next;
            own = own->parent;  // past the group's last child: on after the group
        }
        uint32_t i = 0;
        while (i < children_.Count() && children_.At(i) != own) ++i;
        if (i == children_.Count()) return nullptr;
        index = i + 1;
    }
    // An inline group stands for its children; an empty one is skipped.
    for (; index < children_.Count(); ++index) {
        StyleNode* child = children_.At(index);
        if (child->kind != kNodeInlineGroup) return child;
        if (StyleNode* first = child->NextChild(nullptr)) return first;
    }
    return nullptr;
}

}  // namespace textview
