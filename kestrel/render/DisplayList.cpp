#include "kestrel/render/DisplayList.h"

#include <algorithm>
#include <cstdio>

#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"

DisplayList::DisplayList()
{
    root_.flags = SObject::kVisible;
}

DisplayList::~DisplayList()
{
    while (root_.firstChild) {
        SObject* c = root_.firstChild;
        root_.UnlinkChild(c);
        Destroy(c);
    }
    for (auto& [parent, list] : setAside_) {
        while (list) {
            SObject* next = list->nextSibling;
            list->nextSibling = nullptr;
            Destroy(list);
            list = next;
        }
    }
}

void DisplayList::RegisterTimeline(ScriptThread* timeline)
{
    timelines_.push_back(timeline);
}

void DisplayList::AdvanceFrame()
{
    // Timelines placed during this frame start advancing with the next one.
    size_t count = timelines_.size();
    for (size_t i = 0; i < count && !halted_; ++i) {
        if (ScriptThread* t = timelines_[i])
            t->AdvanceFrame(1, false);
    }
    timelines_.erase(std::remove(timelines_.begin(), timelines_.end(), nullptr), timelines_.end());
    retired_.clear();
}

SObject* DisplayList::PlaceObject(SObject* parent, const PlaceInfo& info)
{
    parent = Parent(parent);
    if (!info.character || parent->ChildAtDepth(info.depth) || nodes_ >= kMaxNodes) {
        ++refusedPlacements;
        return nullptr;
    }
    // A sprite never contains itself: its timeline would place it again without end.
    if (info.character->type == kCharSprite) {
        for (SObject* p = parent; p; p = p->parent) {
            if (p->character == info.character) {
                ++refusedPlacements;
                return nullptr;
            }
        }
    }
    auto* node = new SObject;
    ++nodes_;
    node->SetCharacter(info.character);
    node->depth = info.depth;
    node->matrix = info.matrix;
    if (info.flags & PlaceInfo::kHasColorTransform)
        node->cxform = info.cxform;
    node->ratio = info.ratio;
    node->clipDepth = info.clipDepth;
    node->hasName = info.hasName;
    node->name = info.name;
    node->blendMode = info.blendMode;
    node->flags |= SObject::kVisible;
    if (info.flags & PlaceInfo::kDuplicated)
        node->flags |= SObject::kDuplicated;
    node->bounds = info.character->bounds;
    node->thread = info.thread;
    if (info.thread && info.thread->movie && info.thread->movie->isScript3) {
        node->flags |= SObject::kScript3Thread;
        if (info.character->type == kCharRoot)
            node->flags |= SObject::kScript3Root;
    }
    parent->InsertChild(node);

    if (info.character->type == kCharSprite && info.thread && info.thread->movie) {
        auto* timeline = new ScriptThread(this);
        timeline->AttachSprite(info.thread->movie, info.character, node);
        node->ownThread = timeline;
        node->thread = timeline;
        timelines_.push_back(timeline);
        ++nesting_;
        timeline->SeekFrame(0, true);
        --nesting_;
    }
    return node;
}

SObject* DisplayList::MoveObject(SObject* parent, const PlaceInfo& info)
{
    SObject* node = Parent(parent)->ChildAtDepth(info.depth);
    if (!node || (node->flags & SObject::kScriptModified))
        return nullptr;
    // Only a character of the same kind is swapped in.
    if ((info.flags & PlaceInfo::kHasCharacter) && info.character && info.character->type == node->kind
        && !node->ownThread)
        node->SetCharacter(info.character);
    if (info.flags & PlaceInfo::kHasMatrix)
        node->matrix = info.matrix;
    if (info.flags & PlaceInfo::kHasColorTransform)
        node->cxform = info.cxform;
    if (info.flags & PlaceInfo::kHasRatio)
        node->ratio = info.ratio;
    if (info.flags & PlaceInfo::kHasName) {
        node->hasName = info.hasName;
        node->name = info.name;
    }
    if (info.flags & PlaceInfo::kHasClipDepth)
        node->clipDepth = info.clipDepth;
    node->Modify();
    return node;
}

void DisplayList::RemoveChildAtDepth(SObject* parent, int32_t depth)
{
    parent = Parent(parent);
    if (SObject* node = parent->ChildAtDepth(depth)) {
        parent->UnlinkChild(node);
        Destroy(node);
    }
}

void DisplayList::SetTabIndex(SObject* parent, int32_t depth, int32_t tabIndex)
{
    if (SObject* node = Parent(parent)->ChildAtDepth(depth))
        node->tabIndex = tabIndex;
}

void DisplayList::Destroy(SObject* node)
{
    while (node->firstChild) {
        SObject* c = node->firstChild;
        node->UnlinkChild(c);
        Destroy(c);
    }
    if (node->ownThread) {
        std::replace(timelines_.begin(), timelines_.end(), node->ownThread, static_cast<ScriptThread*>(nullptr));
        // A timeline may be in the middle of its own frame: it goes at the end of the frame.
        retired_.emplace_back(node->ownThread);
    }
    node->destroyed = true;
    --nodes_;
    delete node;
}

void DisplayList::BeginRewind(SObject* parent)
{
    parent = Parent(parent);
    setAside_.emplace_back(parent, parent->firstChild);
    parent->firstChild = nullptr;
}

void DisplayList::EndRewind(SObject* parent)
{
    parent = Parent(parent);
    for (auto it = setAside_.rbegin(); it != setAside_.rend(); ++it) {
        if (it->first != parent)
            continue;
        // A child that the replayed frames placed again, at its depth with its character, is
        // kept with its state (its own timeline goes on) and takes the new placement's values;
        // the others are gone.
        SObject* list = it->second;
        setAside_.erase(std::next(it).base());
        while (list) {
            SObject* old = list;
            list = list->nextSibling;
            old->nextSibling = nullptr;
            old->parent = nullptr;
            SObject* placed = parent->ChildAtDepth(old->depth);
            if (!placed || placed->character != old->character || (old->flags & SObject::kScriptModified)) {
                Destroy(old);
                continue;
            }
            old->matrix = placed->matrix;
            old->cxform = placed->cxform;
            old->ratio = placed->ratio;
            old->clipDepth = placed->clipDepth;
            old->hasName = placed->hasName;
            old->name = placed->name;
            parent->UnlinkChild(placed);
            Destroy(placed);
            parent->InsertChild(old);
        }
        parent->Modify(SObject::kChildChanged);
        return;
    }
}

void DisplayList::MarkSkipAdvance(SObject* node)
{
    if (node->ownThread)
        node->ownThread->flags |= ScriptThread::kSkipAdvance;
    for (SObject* c = node->firstChild; c; c = c->nextSibling)
        MarkSkipAdvance(c);
}

void DisplayList::Halt()
{
    if (!halted_)
        ++corruptReports;
    halted_ = true;
}

void DisplayList::OnTag(ScriptThread* timeline, int code, int32_t length)
{
    if (onTag)
        onTag(timeline, code, length);
}

void DisplayList::QueueActions(ActionList, ScriptThread*, int32_t, int32_t, int32_t)
{
    // Kept until the AVM1 engine runs them.
    ++queuedActions;
}

void DisplayList::DecodeAbcBlock(ScriptPlayer*, const uint8_t*, int32_t, bool)
{
    // Kept until the ActionScript 3 engine runs them.
    ++abcBlocks;
}

namespace {

void DescribeNode(const SObject* node, int indent, std::string& out)
{
    for (const SObject* c = node->firstChild; c; c = c->nextSibling) {
        char line[256];
        std::snprintf(line, sizeof line, "%*sdepth=%d kind=%d id=%u m=[%d %d %d %d %d %d] ratio=%u name=%s\n", indent,
                      "", c->depth, c->kind, c->character ? c->character->id : 0u, c->matrix.a, c->matrix.b,
                      c->matrix.c, c->matrix.d, c->matrix.tx, c->matrix.ty, c->ratio,
                      c->hasName ? c->name.c_str() : "-");
        out += line;
        DescribeNode(c, indent + 2, out);
    }
}

} // namespace

std::string DisplayList::Describe() const
{
    std::string out;
    DescribeNode(&root_, 0, out);
    return out;
}
