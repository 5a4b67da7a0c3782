#pragma once
// The tree a caption hands a text view: styled text spans inside containers. Every node keeps
// its own copy of a style and the character count of its subtree; a container owns its
// children.
#include <cstdint>
#include <string>

#include "modules/text/view/PointerArray.h"
#include "modules/text/view/TextStyle.h"

namespace textview {

enum StyleNodeKind : uint32_t {
    kNodeLineBreak = 0,
    kNodeTextSpan = 1,
    kNodeInlineGroup = 2,
    kNodeContainer = 3,
    kNodeBlockGroup = 4,
    kNodeInlineGroupB = 5,
    kNodeList = 6,
};

class TextSpanNode;
class ContainerNode;

class StyleNode {
public:
    virtual ~StyleNode() = default;
    StyleNode(const StyleNode&) = delete;
    StyleNode& operator=(const StyleNode&) = delete;

    virtual uint32_t CharacterCount() const { return characterCount; }
    // Typed views: the node itself when it is of that kind, else null.
    virtual TextSpanNode* AsTextSpan() { return nullptr; }
    virtual ContainerNode* AsContainer() { return nullptr; }
    virtual StyleNode* AsBlockGroup() { return nullptr; }
    virtual StyleNode* AsList() { return nullptr; }
    virtual StyleNode* AsLineBreak() { return nullptr; }
    virtual StyleNode* AsInlineGroup() { return nullptr; }
    // The child after `after` (the first child for null); null in a node without children.
    virtual StyleNode* NextChild(const StyleNode* after) const;

    StyleNode* parent = nullptr;  // not owned; null for the root
    TextStyle style;
    uint32_t kind;
    uint32_t characterCount = 0;
    // A list item's own number, when it gives one.
    bool hasItemValue = false;
    int32_t itemValue = 0;

protected:
    StyleNode(const TextStyle& source, uint32_t nodeKind);
};

class TextSpanNode final : public StyleNode {
public:
    // The span owns its text.
    TextSpanNode(const TextStyle& source, std::u16string text);
    TextSpanNode* AsTextSpan() override { return this; }

    const std::u16string text;
};

// How a list numbers and marks its items.
struct ListProperties {
    uint32_t markerStyle = 8;  // 8: no marker
    bool hasStart = false;
    int32_t start = 1;
    bool reversed = false;
};

class ContainerNode final : public StyleNode {
public:
    // A container (kind 3), an inline group (kind 2), which iteration passes through, a block
    // group (kind 4) or a list (kind 6), whose children are blocks.
    explicit ContainerNode(const TextStyle& source, uint32_t nodeKind = kNodeContainer);
    ~ContainerNode() override;
    ContainerNode* AsContainer() override { return this; }
    StyleNode* AsInlineGroup() override { return kind == kNodeInlineGroup ? this : nullptr; }
    StyleNode* AsBlockGroup() override { return kind == kNodeBlockGroup ? this : nullptr; }
    StyleNode* AsList() override { return kind == kNodeList ? this : nullptr; }

    ListProperties list;  // read for kind 6
    StyleNode* NextChild(const StyleNode* after) const override;

    // Takes ownership of the child (a null child is ignored); false, with the child not taken,
    // when the container is full or the child already has a parent.
    bool AppendChild(StyleNode* child);
    uint32_t ChildCount() const { return children_.Count(); }
    StyleNode* ChildAt(uint32_t index) const { return children_.At(index); }

private:
    PointerArray<StyleNode> children_;
};

}  // namespace textview
