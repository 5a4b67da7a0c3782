// What the player core asks of a node about its scripts and its role as an interactive
// object: the timeline whose scripts act for it, a truth-valued script property, whether it
// behaves as a button, and the area it occupies for focus and the focus rectangle.
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace {

// The timeline of a timeline's root node: the one whose scripts act for what it shows.
ScriptThread* RootTimeline(const ScriptThread* t)
{
    return t->rootObject ? t->rootObject->thread : nullptr;
}

// The list a node asks: its render target's, else none.
DisplayList* ListOf(const SObject* n) { return n->GetDisplayList(); }

// The node's space to device sub-pixels, through every ancestor and the camera; inside a
// projected surface (or on one) to the pixels of that surface's node instead.
SMATRIX FocusMatrix(const SObject* n, DisplayList* list)
{
    SMATRIX m;
    m.SetIdentity(true);
    for (const SObject* p = n;; p = p->parent) {
        // The list's root too may show through a projected surface of its own.
        if (p && p->HasProjectedSurface())
            return render::Concat(m, render::FloatMatrix(0.05, 0, 0, 0.05, 0, 0));
        if (p == list->Root() || !p)
            return render::Concat(m, list->camera);
        m = render::Concat(m, p == n ? p->matrix : render::ScrolledMatrix(p, p->matrix));
    }
}

} // namespace

void SObject::SetThread(ScriptThread* t)
{
    thread = t;
    if (t && t->movie && t->movie->isScript3)
        flags |= kScript3Thread;
    else
        flags &= ~uint32_t(kScript3Thread);
}

ScriptThread* SObject::GetScriptingMovie() const
{
    // 1. A timeline of version 5 or older (or without a movie) is its root node's.
    if (thread && (!thread->movie || thread->movie->GetMovieVersion() <= 5))
        return RootTimeline(thread);
    // 2. Otherwise the first node upwards with such a timeline, buttons and text fields
    // passed over.
    for (const SObject* n = this; n; n = n->parent) {
        if (n->thread && n->thread->rootObject && n->kind != kCharButton && n->kind != kCharEditText)
            return RootTimeline(n->thread);
    }
    return nullptr;
}

bool SObject::GetBooleanProperty(const char* name, bool fallback) const
{
    if (!character || !character->movie)
        return fallback;
    // 3. The script engine of the node's timeline answers; undefined keeps the fallback.
    DisplayList* list = ListOf(this);
    if (!thread || !list || !list->scriptBooleanProperty)
        return fallback;
    const int32_t value = list->scriptBooleanProperty(this, name);
    return value < 0 ? fallback : value != 0;
}

bool SObject::GetTrackAsMenu() const
{
    const bool menu = kind == kCharButton && character && (character->button.flags & 0x1);
    return GetBooleanProperty("trackAsMenu", menu);
}

bool SObject::IsInButton() const
{
    if (!parent)
        return false;
    if (parent->kind == kCharButton)
        return true;
    DisplayList* list = ListOf(parent);
    return list && list->isScriptButton && list->isScriptButton(parent);
}

bool SObject::HasButtonModeAncestor() const
{
    DisplayList* list = ListOf(this);
    if (!list || !list->inButtonMode)
        return false;
    const SObject* root = list->Root();
    for (const SObject* n = parent; n && n != root; n = n->parent) {
        if (list->inButtonMode(n))
            return true;
        if (n->flags & kPlacedFlag80)
            break;
    }
    return false;
}

bool SObject::ActsAsButton() const
{
    if (!thread || !(kind == kCharSprite || kind == kCharSpriteExternal))
        return false;
    DisplayList* list = ListOf(this);
    if (!list)
        return false;
    // 2. An ActionScript 3 sprite in button mode.
    if (flags & kScript3Thread)
        return list->inButtonMode && list->inButtonMode(this);
    // 3. Clip events of the button kinds.
    return list->ActsAsButton(this);
}

SRECT SObject::GetFocusBounds(bool local) const
{
    SRECT out;
    DisplayList* list = ListOf(this);
    if (!list || !character)
        return out;
    const SMATRIX device = FocusMatrix(this, list);
    const int32_t factor = GetSubpixelFactor(this);
    switch (kind) {
    case kCharSprite:
    case kCharSpriteExternal:
        // The grid divides the node's own space: its matrix is not applied.
        if (local)
            return GetSubtreeBounds(this, matrix, true, true, false, false);
        return GetBounds(true, false);
    case kCharEditText:
        return device.TransformRect(GetLocalBounds(true));
    case kCharButton:
        if (flags & kScript3Thread) {
            // Measured by its state objects, whichever state it shows.
            std::vector<SObject*> states;
            if (list->script3Focus.buttonStates)
                list->script3Focus.buttonStates(this, local, &states);
            for (const SObject* s : states) {
                if (local)
                    out.Union(s->GetLocalBounds(true));
                else if (s->kind == kCharSprite || s->kind == kCharSpriteExternal)
                    out.Union(GetSubtreeBounds(s, device, false, true, false, false));
                else
                    out.Union(s->GetBoundsInSpace(render::Concat(s->matrix, device), factor));
            }
            return out;
        }
        VisitButtonHitRecords(this, [&](SObject& temp) {
            const SMATRIX placed = render::Concat(temp.matrix, device);
            const SRECT b = temp.GetBoundsInSpace(placed, factor);
            if (!local)
                out.Union(b);
            else if (temp.kind != kCharText && temp.kind != kCharEditText && temp.kind != kCharNewText)
                out.Union(temp.GetLocalBounds(true));
            return false;
        });
        return out;
    default:
        return out;
    }
}
