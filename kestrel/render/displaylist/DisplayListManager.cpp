/*
 * Holds display lists in a linked list, newest first, and lets iterators walk it while it changes.
 * Registered iterators are known to the manager, which adjusts their cursors on Add and Remove. An
 * unregistered one gets no such update, so the element at its cursor must not be removed during
 * its walk.
 */
#include "kestrel/render/displaylist/DisplayListManager.h"

#include <algorithm>
#include <cmath>

#include "core/FixedMath.h"

DisplayListManager::~DisplayListManager()
{
    while (head_) {
        Element* e = head_;
        head_ = e->next;
        delete e;
    }
    for (DisplayListIterator* it : iterators_)
        it->cursor_ = nullptr;
}

void DisplayListManager::Add(DisplayList* list)
{
    head_ = new Element{list, head_};
    // Adding a list ends each registered walk: its next call to Next returns null.
    for (DisplayListIterator* it : iterators_)
        it->cursor_ = nullptr;
}

void DisplayListManager::Remove(DisplayList* list)
{
    for (Element** link = &head_; *link; link = &(*link)->next) {
        if ((*link)->list != list)
            continue;
        Element* e = *link;
        *link = e->next;
        // Cursors waiting on this element move past it before it is deleted.
        for (DisplayListIterator* it : iterators_) {
            if (it->cursor_ == e)
                it->cursor_ = e->next;
        }
        delete e;
        return;
    }
}

DisplayListIterator::DisplayListIterator(DisplayListManager& m, bool registered)
    : manager_(m), cursor_(m.head_), registered_(registered)
{
    if (registered_)
        m.iterators_.push_back(this);
}

DisplayListIterator::~DisplayListIterator()
{
    if (!registered_)
        return;
    auto& its = manager_.iterators_;
    its.erase(std::remove(its.begin(), its.end(), this), its.end());
}

DisplayList* DisplayListIterator::Next()
{
    if (!cursor_)
        return nullptr;
    DisplayList* l = cursor_->list;
    // The cursor moves on before the list is handed out, so the caller may remove that very list.
    cursor_ = cursor_->next;
    return l;
}

int32_t FloatTriple::ToBacking(int32_t x) const
{
    return RoundToInt(double(x) * double(v[2]));
}

// At a scale of 2, 5 gives 2.5 and becomes 3, and -5 becomes -3. The scale must not be 0.
int32_t FloatTriple::FromBacking(int32_t x) const
{
    // Halves go away from zero: a backing coordinate on a pixel's midline maps to the outer
    // pixel, as the view's own conversion does.
    return RoundToInt(std::round(float(x) / v[2]));
}

SRECT FloatTriple::RectFromBacking(const SRECT& r) const
{
    if (r.IsEmpty())
        return r;
    return SRECT::Make(FromBacking(r.xmin), FromBacking(r.xmax), FromBacking(r.ymin), FromBacking(r.ymax));
}
