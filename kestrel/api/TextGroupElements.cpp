// kestrel.text.engine.GroupElement: the edits of a group's children. Every edit keeps each
// child's group and block links true to the tree, and a block whose text changed lays it out
// afresh from the line before the first line it touched.
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/TextBlockObject.h"
#include "kestrel/api/TextContentObjects.h"
#include "kestrel/api/TextEngineFormats.h"
#include "kestrel/api/TextEngineNames.h"
#include "vm/core/ErrorIds.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Gives nullptr for an atom that is not a ContentElement, so callers test the result and not the
// type. The class check has to come first, as the static_cast verifies nothing by itself.
ContentElementObject* AsContentElement(MethodEnv* env, Atom a)
{
    if (!IsInstanceOf(env, a, "kestrel.text.engine.ContentElement"))
        return nullptr;
    return static_cast<ContentElementObject*>(atomPtr(a));
}

// Neither helper returns, so the code after a failed check can rely on the condition it tested.
// ThrowRange serves bad indices, ThrowInvalid elements of the wrong kind or in the wrong place.
[[noreturn]] void ThrowRange(MethodEnv* env) { CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds); }
[[noreturn]] void ThrowInvalid(MethodEnv* env) { CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam); }

// Searches depth first and counts the root itself as held. CheckElements relies on that: Holds(e,
// this) refuses this group as its own child as well as its ancestors, with one test.
bool Holds(const ContentElementObject* tree, const ContentElementObject* element)
{
    if (tree == element)
        return true;
    for (uint32_t i = 0; i < tree->ChildCount(); ++i)
        if (const ContentElementObject* child = tree->ChildAt(i); child && Holds(child, element))
            return true;
    return false;
}

// The first atom is the receiver's slot and is not counted, which is why three atoms go with an
// argument count of 2.
ScriptObject* NewTextElement(MethodEnv* env, String* text, ScriptObject* format)
{
    ClassClosure* texts = Top(env)->findClassByName("kestrel.text.engine.TextElement");
    Atom argv[3] = {nullObjectAtom, text->toAtom(), format ? format->toAtom() : nullObjectAtom};
    return static_cast<ScriptObject*>(atomPtr(texts->construct(2, argv)));
}

} // namespace

// Only the rotation of text leaves counts here. A group's own rotation is passed over on the way
// down; TurnedFromAbove looks at that side.
bool ContentElementObject::HasTurnedText() const
{
    if (kind == kText)
        return textRotation != 0;
    for (uint32_t i = 0; i < ChildCount(); ++i)
        if (const ContentElementObject* child = ChildAt(i); child && child->HasTurnedText())
            return true;
    return false;
}

// The walk starts at this group and not at its parent, so its own rotation counts too.
bool ContentElementObject::TurnedFromAbove() const
{
    for (const ContentElementObject* g = this; g; g = g->group)
        if (g->textRotation != 0)
            return true;
    return false;
}

// Throws before any link is touched, so a refused vector leaves the tree as it was. A null or
// empty vector passes.
void ContentElementObject::CheckElements(Env* env, ScriptObject* elements) const
{
    const uint32_t count = elements ? elements->getLengthProperty() : 0;
    bool turnedText = false;
    for (uint32_t i = 0; i < count; ++i) {
        ContentElementObject* e = AsContentElement(env, elements->getUintProperty(i));
        // Only the three leaf and group kinds stand in a tree; a block's content and another
        // group's child are taken already, and a group's own ancestors would close a loop.
        if (!e || e->kind == kPlain || e->group || (e->textBlock && e->textBlock->Content() == e) || Holds(e, this))
            ThrowInvalid(env);
        // An element listed twice would stand in two slots with a single group link. The checks
        // above cannot notice it, because no link is set until the whole vector has passed.
        for (uint32_t j = 0; j < i; ++j)
            if (AsContentElement(env, elements->getUintProperty(j)) == e)
                ThrowInvalid(env);
        turnedText = turnedText || e->HasTurnedText();
    }
    // Rotation may sit on a text or on a group above it, not on both. If this group or an ancestor
    // is turned, one turned text at any depth of the new elements refuses them all.
    if (turnedText && TurnedFromAbove())
        ThrowInvalid(env);
}

ScriptObject* ContentElementObject::NewElementVector(Env* env, uint32_t count) const
{
    auto* vectors = static_cast<VectorClass*>(env->toplevel()->builtinClass(Toplevel::kVectorClass));
    return vectors->newVector(Top(env)->findClassByName("kestrel.text.engine.ContentElement"), count);
}

// Overwrites the child's group link without looking at it, so the child must have left its former
// group before.
void ContentElementObject::Adopt(ContentElementObject* child)
{
    GC::writeBarrierRC(&child->group, this);
    child->SetBlock(textBlock);
}

void ContentElementObject::Detach(ContentElementObject* child)
{
    GC::writeBarrierRC(&child->group, static_cast<ContentElementObject*>(nullptr));
    child->SetBlock(nullptr);
}

void ContentElementObject::setElements(Env* env, Self* self, ScriptObject* value)
{
    self->CheckElements(env, value);
    self->kind = kGroup;
    const uint32_t count = value ? value->getLengthProperty() : 0;
    // An empty vector stops here with the present children still in place, while null goes on and
    // drops them. The element counts as a group either way.
    if (value && count == 0)
        return;
    // The previous children leave the tree: they may join another group afterwards.
    for (uint32_t i = 0; i < self->ChildCount(); ++i)
        if (ContentElementObject* child = self->ChildAt(i))
            Detach(child);
    // The group keeps its own copy: a script's later pushes to its vector reach no tree.
    ScriptObject* copy = value ? self->NewElementVector(env, count) : nullptr;
    for (uint32_t i = 0; i < count; ++i)
        static_cast<ObjectVectorObject*>(copy)->storeConverted(i, value->getUintProperty(i));
    GC::writeBarrierRC(&self->elements, copy);
    // ChildAt reads the stored vector, so the old children had to be detached before the store
    // above, and the new ones can be adopted only after it.
    for (uint32_t i = 0; i < self->ChildCount(); ++i)
        if (ContentElementObject* child = self->ChildAt(i))
            self->Adopt(child);
    if (self->textBlock && !self->RawText().empty())
        self->Changed();
}

int32_t ContentElementObject::get_elementCount(Env*, Self* self) { return int32_t(self->ChildCount()); }

ScriptObject* ContentElementObject::getElementAt(Env* env, Self* self, int32_t index)
{
    if (index < 0 || uint32_t(index) >= self->ChildCount())
        ThrowRange(env);
    return self->ChildAt(uint32_t(index));
}

int32_t ContentElementObject::getElementIndex(Env*, Self* self, ScriptObject* element)
{
    for (uint32_t i = 0; i < self->ChildCount(); ++i)
        if (self->ChildAt(i) == element)
            return int32_t(i);
    return -1;
}

// The index counts UTF-16 units from the start of this group, not of the block. With children of
// 3, 0 and 2 units, index 3 runs the total through 3, 3 and 5 and gives the third child; index 5
// throws. An empty child is never the answer.
ScriptObject* ContentElementObject::getElementAtCharIndex(Env* env, Self* self, int32_t charIndex)
{
    if (charIndex < 0)
        ThrowRange(env);
    int32_t total = 0;
    for (uint32_t i = 0; i < self->ChildCount(); ++i)
        if (ContentElementObject* child = self->ChildAt(i)) {
            total += int32_t(child->RawText().size());
            if (total > charIndex)
                return child;
        }
    ThrowRange(env);
}

// The splice behind the other edits: replaces children [begin, end) and returns the removed ones
// in a new vector, or null when there was no vector yet or nothing to do. With invalidate false
// the caller vouches for the block's text or updates it itself; with detach false the removed
// children keep their links. Script input must pass CheckElements before it gets here.
ScriptObject* ContentElementObject::ReplaceRange(Env* env, int32_t begin, int32_t end, ScriptObject* inserted,
                                                 bool invalidate, bool detach)
{
    const uint32_t added = inserted ? inserted->getLengthProperty() : 0;
    // A group without a vector has only the empty range at 0 to replace, so the edit becomes a
    // plain setElements, which checks, adopts and reports the change itself.
    if (!elements) {
        if (begin != 0 || end != 0)
            ThrowRange(env);
        setElements(env, this, inserted);
        return nullptr;
    }
    if (end == begin && added == 0)
        return nullptr;
    const int32_t count = int32_t(ChildCount());
    if (begin < 0 || begin > count || end < 0 || end > count || end < begin)
        ThrowRange(env);
    ScriptObject* removed = NewElementVector(env, uint32_t(end - begin));
    for (int32_t i = begin; i < end; ++i)
        static_cast<ObjectVectorObject*>(removed)->storeConverted(uint32_t(i - begin), elements->getUintProperty(uint32_t(i)));
    // Where the text changes: an insertion alone changes it at the children it goes before.
    int32_t changedAt = BlockBeginIndex();
    // Must run on the old vector. For a group starting at 10 in its block, with children of 4 and
    // 3 units before begin, the change is at 17. A negative start is kept as it is and suppresses
    // the invalidation below.
    for (int32_t i = 0; changedAt >= 0 && i < begin; ++i)
        if (const ContentElementObject* child = ChildAt(uint32_t(i)))
            changedAt += int32_t(child->RawText().size());
    // The splice goes into a fresh vector, leaving the old one whole for the steps that still read
    // it. Replacing [1, 3) of 5 children with 4 others needs 5 - 2 + 4 = 7 slots.
    ScriptObject* spliced = NewElementVector(env, uint32_t(count - (end - begin)) + added);
    auto* out = static_cast<ObjectVectorObject*>(spliced);
    uint32_t at = 0;
    for (int32_t i = 0; i < begin; ++i)
        out->storeConverted(at++, elements->getUintProperty(uint32_t(i)));
    for (uint32_t i = 0; i < added; ++i)
        out->storeConverted(at++, inserted->getUintProperty(i));
    for (int32_t i = end; i < count; ++i)
        out->storeConverted(at++, elements->getUintProperty(uint32_t(i)));
    // ChildAt still sees the old children here; once the spliced vector is stored, the same
    // indices name the inserted ones.
    for (int32_t i = begin; detach && i < end; ++i)
        if (ContentElementObject* child = ChildAt(uint32_t(i)))
            Detach(child);
    GC::writeBarrierRC(&elements, spliced);
    for (uint32_t i = 0; i < added; ++i)
        if (ContentElementObject* child = ChildAt(uint32_t(begin) + i))
            Adopt(child);
    // Comes last, so the block meets a tree whose vector and links already agree.
    if (invalidate && textBlock && changedAt >= 0)
        textBlock->TextChangedFrom(changedAt);
    return removed;
}

// Puts children [beginIndex, endIndex) into a new group standing in their place: grouping 1 to 3
// of A, B, C, D leaves A, G, D with B and C inside G.
ScriptObject* ContentElementObject::groupElements(Env* env, Self* self, int32_t beginIndex, int32_t endIndex)
{
    const int32_t count = int32_t(self->ChildCount());
    if (!self->elements || endIndex < beginIndex || beginIndex < 0 || beginIndex >= count || endIndex > count)
        ThrowRange(env);
    ScriptObject* grouped = self->NewElementVector(env, uint32_t(endIndex - beginIndex));
    for (int32_t i = beginIndex; i < endIndex; ++i) {
        static_cast<ObjectVectorObject*>(grouped)->storeConverted(uint32_t(i - beginIndex),
                                                                  self->elements->getUintProperty(uint32_t(i)));
        // They keep their block: the text stays where it was.
        if (ContentElementObject* child = self->ChildAt(uint32_t(i)))
            GC::writeBarrierRC(&child->group, static_cast<ContentElementObject*>(nullptr));
    }
    ClassClosure* groups = Top(env)->findClassByName("kestrel.text.engine.GroupElement");
    Atom argv[2] = {nullObjectAtom, grouped->toAtom()};
    auto* group = static_cast<ScriptObject*>(atomPtr(groups->construct(1, argv)));
    ScriptObject* one = self->NewElementVector(env, 1);
    static_cast<ObjectVectorObject*>(one)->storeConverted(0, group->toAtom());
    // No detaching: the replaced slots still name the children that now belong to the new group,
    // and Detach would wipe their new links.
    self->ReplaceRange(env, beginIndex, endIndex, one, false, false);
    return group;
}

// The reverse of groupElements: with G holding B and C, ungrouping index 1 of A, G, D gives A, B,
// C, D. An empty group stays where it is.
void ContentElementObject::ungroupElements(Env* env, Self* self, int32_t groupIndex)
{
    if (!self->elements || groupIndex < 0 || uint32_t(groupIndex) >= self->ChildCount())
        ThrowRange(env);
    ContentElementObject* inner = self->ChildAt(uint32_t(groupIndex));
    if (!inner || inner->kind != kGroup)
        ThrowInvalid(env);
    if (inner->ChildCount() == 0)
        return;
    ScriptObject* children = inner->elements;
    // The dissolved group leaves the tree with its children, which come back as this group's.
    Detach(inner);
    for (uint32_t i = 0; i < inner->ChildCount(); ++i)
        if (ContentElementObject* child = inner->ChildAt(i))
            GC::writeBarrierRC(&child->group, static_cast<ContentElementObject*>(nullptr));
    // The text reads the same before and after, so the block is not told of a change.
    self->ReplaceRange(env, groupIndex, groupIndex + 1, children, false, true);
}

// The first element survives with its own format and takes the joined text; the others are
// detached. Merging 0 to 3 of "ab", "cd", "e" leaves one element "abcde". An empty range returns
// the element at beginIndex unchanged.
ScriptObject* ContentElementObject::mergeTextElements(Env* env, Self* self, int32_t beginIndex, int32_t endIndex)
{
    const int32_t count = int32_t(self->ChildCount());
    if (!self->elements || beginIndex < 0 || beginIndex >= count || endIndex < 0 || endIndex > count ||
        endIndex < beginIndex)
        ThrowRange(env);
    ContentElementObject* first = self->ChildAt(uint32_t(beginIndex));
    if (!first || first->kind != kText)
        ThrowInvalid(env);
    if (beginIndex == endIndex)
        return first;
    std::u16string merged;
    // Each child's kind is checked while the text is gathered, before the first edit, so a child
    // that is not text throws with the group still whole.
    for (int32_t i = beginIndex; i < endIndex; ++i) {
        const ContentElementObject* child = self->ChildAt(uint32_t(i));
        if (!child || child->kind != kText)
            ThrowInvalid(env);
        merged += child->RawText();
    }
    String* text = Core(env)->newStringUTF16(reinterpret_cast<const wchar16*>(merged.data()), int32_t(merged.size()));
    // Starts one past the survivor. When only one element is merged this range is empty and the
    // call returns at once.
    self->ReplaceRange(env, beginIndex + 1, endIndex, nullptr, false, true);
    set_text(env, first, text);
    return first;
}

// The existing element keeps the tail and is returned; a new one with the same format takes the
// head and goes in before it. Splitting "hello" at 2 puts "he" at elementIndex and "llo" after it.
// A split at 0 gives an empty head, one at the full length throws.
ScriptObject* ContentElementObject::splitTextElement(Env* env, Self* self, int32_t elementIndex, int32_t splitIndex)
{
    if (!self->elements || elementIndex < 0 || uint32_t(elementIndex) >= self->ChildCount())
        ThrowRange(env);
    ContentElementObject* child = self->ChildAt(uint32_t(elementIndex));
    if (!child || child->kind != kText)
        ThrowInvalid(env);
    if (!child->text || splitIndex < 0 || splitIndex >= child->text->length())
        ThrowRange(env);
    const std::u16string t = textengine::Utf16Of(child->text);
    auto* core = Core(env);
    String* head = core->newStringUTF16(reinterpret_cast<const wchar16*>(t.data()), splitIndex);
    String* tail = core->newStringUTF16(reinterpret_cast<const wchar16*>(t.data() + splitIndex),
                                        int32_t(t.size()) - splitIndex);
    ScriptObject* before = NewTextElement(env, head, child->elementFormat);
    // The text as a whole stays the same: no line changes.
    GC::writeBarrierRC(&child->text, tail);
    ScriptObject* one = self->NewElementVector(env, 1);
    static_cast<ObjectVectorObject*>(one)->storeConverted(0, before->toAtom());
    self->ReplaceRange(env, elementIndex, elementIndex, one, false, false);
    return child;
}

ScriptObject* ContentElementObject::replaceElements(Env* env, Self* self, int32_t beginIndex, int32_t endIndex,
                                                    ScriptObject* newElements)
{
    // Has to precede the splice, which adopts whatever it is given once the group has a vector.
    self->CheckElements(env, newElements);
    return self->ReplaceRange(env, beginIndex, endIndex, newElements, true, true);
}

} // namespace kestrel_api
