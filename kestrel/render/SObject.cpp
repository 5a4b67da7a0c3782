#include "kestrel/render/SObject.h"

#include "kestrel/render/RenderObject.h"
#include "kestrel/render/RenderTarget.h"
#include "kestrel/swf/CharacterDef.h"

SObject::SObject() = default;

SObject::~SObject()
{
    if (renderTarget && (flags & kRenderBuilt))
        renderTarget->AddDirtyRect(bounds, true);
    SetRenderTarget(nullptr);
}

void SObject::SetRenderTarget(render::RenderTarget* target)
{
    if (target == renderTarget)
        return;
    if (target)
        target->AddRef();
    if (renderTarget)
        renderTarget->Release();
    renderTarget = target;
}

void SObject::FreeRenderData()
{
    renderObject.reset();
}

void SObject::SetCharacter(CharacterDef* ch)
{
    character = ch;
    kind = ch ? ch->type : -1;
}

void SObject::Modify(uint32_t bits)
{
    flags |= bits;
    for (SObject* p = parent; p; p = p->parent)
        p->flags |= kChildChanged;
}

SObject* SObject::ChildAtDepth(int32_t d) const
{
    for (SObject* c = firstChild; c && c->depth <= d; c = c->nextSibling) {
        if (c->depth == d)
            return c;
    }
    return nullptr;
}

void SObject::InsertChild(SObject* child)
{
    SObject** link = &firstChild;
    while (*link && (*link)->depth < child->depth)
        link = &(*link)->nextSibling;
    child->nextSibling = *link;
    *link = child;
    child->parent = this;
    child->flags &= ~kDetached;
    child->Modify();
}

void SObject::UnlinkChild(SObject* child)
{
    for (SObject** link = &firstChild; *link; link = &(*link)->nextSibling) {
        if (*link == child) {
            *link = child->nextSibling;
            child->nextSibling = nullptr;
            child->parent = nullptr;
            child->flags |= kDetached;
            Modify(kChildChanged);
            return;
        }
    }
}

int SObject::CountChildren() const
{
    int n = 0;
    for (SObject* c = firstChild; c; c = c->nextSibling)
        ++n;
    return n;
}
