/*
 * Counts references to single values and to cycle groups. A value in no group is deleted when its
 * own count reaches zero; once it joins a group, Retain and Release act on the group's count
 * instead, and its own count is no longer consulted. Closing the group starts normal counting, and
 * the last release destroys all members together.
 */
#include "kestrel/debugger/telemetry/TlmValue.h"

#include <vector>

uint32_t TlmValue::TableCount() const {
    return (groupWord_ & 1) ? static_cast<uint32_t>(groupWord_ >> 1) : 0;
}

TlmCycleGroup* TlmValue::Group() const { return InGroup() ? reinterpret_cast<TlmCycleGroup*>(groupWord_) : nullptr; }

void TlmValue::Retain(TlmValue* value) {
    if (!value) return;
    if (TlmCycleGroup* g = value->Group()) {
        // Plain references taken while the group is open are not counted.
        if (g->count_ >= 0 && !g->destroying_) g->count_++;
        return;
    }
    value->refcount_++;
}

void TlmValue::TableRetain(TlmValue* value) {
    if (!value) return;
    if (TlmCycleGroup* g = value->Group()) {
        if (g->destroying_) return;
        // An open group counts downwards, so one more table reference takes -2 to -3.
        g->count_ += g->count_ >= 0 ? 1 : -1;
        return;
    }
    value->refcount_++;
    // Adds one to the count above the tag bit: 0 becomes 3 (one reference), then 5 (two).
    value->groupWord_ = (value->groupWord_ + 2) | 1;
}

void TlmValue::Release(TlmValue* value) {
    if (!value) return;
    if (TlmCycleGroup* g = value->Group()) {
        // An open group, or one being destroyed, ignores releases: its members
        // are freed together.
        if (g->count_ < 1 || g->destroying_) return;
        if (--g->count_ == 0) g->Destroy();
        return;
    }
    if (value->refcount_ <= 0) return;
    if (--value->refcount_ == 0) delete value;
}

TlmCycleGroup::TlmCycleGroup(TlmValue* value) {
    // Read before groupWord_ is overwritten, since the table count lives in that word. Members
    // with one table reference each give -2, then -3 after Join; Close turns -3 into 2.
    count_ = -1 - static_cast<int32_t>(value->TableCount());
    value->groupWord_ = reinterpret_cast<uintptr_t>(this);
    value->nextMember_ = nullptr;
    members_ = value;
}

void TlmCycleGroup::Join(TlmValue* value) {
    if (value->InGroup()) return;
    count_ -= static_cast<int32_t>(value->TableCount());
    value->groupWord_ = reinterpret_cast<uintptr_t>(this);
    value->nextMember_ = members_;
    members_ = value;
}

void TlmCycleGroup::Destroy() {
    // Every destructor runs before any memory goes, as members release each
    // other on the way out.
    count_ = -1;
    // Makes the releases that members send each other do nothing.
    destroying_ = true;
    std::vector<TlmValue*> members;
    for (TlmValue* m = members_; m; m = m->nextMember_) members.push_back(m);
    std::vector<void*> blocks;
    for (TlmValue* m : members) {
        // Finds the start of the whole object, which must be done before the destructor ends its
        // dynamic type.
        blocks.push_back(dynamic_cast<void*>(m));
        m->~TlmValue();
    }
    for (void* b : blocks) ::operator delete(b);
    delete this;
}
