#include "core/IdentifiedObject.h"

#include "gc/FixedMalloc.h"
#include "host/PlatformTime.h"

namespace {

std::atomic<IdentifiedObjectList*> gProcessList{nullptr};
std::atomic<const IdentifiedObjectPlayerLink*> gPlayerLink{nullptr};

IdentifiedObjectList* ListOf(CorePlayer* player) {
    const IdentifiedObjectPlayerLink* link = gPlayerLink.load();
    if (player && link) {
        if (IdentifiedObjectList* list = link->registry(player)) return list;
    }
    return IdentifiedObjectList::Process();
}

int32_t MillisecondsOf(CorePlayer* player) {
    const IdentifiedObjectPlayerLink* link = gPlayerLink.load();
    return player && link ? link->milliseconds(player) : PlatformGetMilliseconds();
}

ObjectTransfer* TransferOf(IdentifiedObject* entry) {
    RegisteredObject* object = entry->GetObject();
    return object ? object->Transfer() : nullptr;
}

// A collected entry of CloseObjectsOfMovie, closed after the lock is gone.
struct MovieCloseRecord {
    MovieCloseRecord* next;
    RegisteredObject* object;
    ObjectHandler* handler;
};

}  // namespace

void SetIdentifiedObjectPlayerLink(const IdentifiedObjectPlayerLink* link) { gPlayerLink.store(link); }

const IdentifiedObjectPlayerLink* CurrentIdentifiedObjectPlayerLink() { return gPlayerLink.load(); }

int32_t IdentifiedObjectPlayerMovieVersion(CorePlayer* player) {
    const IdentifiedObjectPlayerLink* link = gPlayerLink.load();
    return player && link && link->movieVersion ? link->movieVersion(player) : 0;
}

bool IdentifiedObjectPlayerEnding(CorePlayer* player) {
    const IdentifiedObjectPlayerLink* link = gPlayerLink.load();
    return player && link && link->ending(player);
}

IdentifiedObject::IdentifiedObject(CorePlayer* player) : IdentifiedObject(player, ListOf(player)) {}

IdentifiedObject::IdentifiedObject(CorePlayer* player, IdentifiedObjectList* list)
    : owner(player), hasOwner(player != nullptr) {
    if (list) list->Register(this);
}

IdentifiedObject::~IdentifiedObject() = default;

void* IdentifiedObject::operator new(size_t size) {
    return corvex::FixedMalloc::allocInPartition(size, corvex::FixedMalloc::kZero, corvex::FixedMalloc::kDefault);
}

void IdentifiedObject::operator delete(void* p) { corvex::FixedMalloc::freeInPartition(p, corvex::FixedMalloc::kDefault); }

bool IdentifiedObject::IsReleasable() { return idle.load() && cancelled.load(); }
void IdentifiedObject::OnCancel() {}
RegisteredObject* IdentifiedObject::GetObject() { return nullptr; }
ObjectHandler* IdentifiedObject::GetHandler() { return nullptr; }
void IdentifiedObject::Stop() {}
void IdentifiedObject::WaitForIdle(int32_t, int32_t) {}

void IdentifiedObject::Cancel() {
    cancelled = true;
    OnCancel();
}

void IdentifiedObject::PostEvent(ObjectEventNode* node, CorePlayer* target, intptr_t argument) {
    CorePlayer* player = target ? target : owner;
    const IdentifiedObjectPlayerLink* link = gPlayerLink.load();
    // Nobody left to run it: discarded like the event of a cancelled entry.
    if (cancelled.load() || !player || !link) {
        node->Discard();
        return;
    }
    node->objectId = id;
    node->next = nullptr;
    node->argument = argument;
    link->queueEvent(player, node);
}

void IdentifiedObject::SetMovie(const void* m) { movie = reinterpret_cast<uint64_t>(m) ^ kNoMovie; }

void* IdentifiedObject::Movie() const { return reinterpret_cast<void*>(movie ^ kNoMovie); }

IdentifiedObjectList::IdentifiedObjectList() { gProcessList = this; }

IdentifiedObjectList::~IdentifiedObjectList() {
    Purge(nullptr);
    IdentifiedObjectList* self = this;
    gProcessList.compare_exchange_strong(self, nullptr);
}

IdentifiedObjectList* IdentifiedObjectList::Process() { return gProcessList.load(); }

IdentifiedObjectList* IdentifiedObjectList::ForPlayer(CorePlayer* player) { return ListOf(player); }

void IdentifiedObjectList::Register(IdentifiedObject* entry) {
    {
        CriticalSectionLock hold(lock);
        entry->id = ++lastId;
    }
    CriticalSectionLock hold(lock);
    entry->next = head;
    head = entry;
}

IdentifiedObject* IdentifiedObjectList::FindById(int64_t id) {
    CriticalSectionLock hold(lock);
    for (IdentifiedObject* e = head; e; e = e->next)
        if (e->id == id) return e->cancelled.load() ? nullptr : e;
    return nullptr;
}

IdentifiedObject* IdentifiedObjectList::FindCancelledById(int64_t id) {
    CriticalSectionLock hold(lock);
    for (IdentifiedObject* e = head; e; e = e->next)
        if (e->id == id) return e->cancelled.load() ? e : nullptr;
    return nullptr;
}

void IdentifiedObjectList::CancelAll() {
    CriticalSectionLock hold(lock);
    for (IdentifiedObject* e = head; e;) {
        IdentifiedObject* next = e->next;
        e->cancelled = true;
        e->OnCancel();
        e = next;
    }
}

void IdentifiedObjectList::CloseEntry(IdentifiedObject* entry) {
    if (ObjectTransfer* t = TransferOf(entry)) t->Close();
    entry->cancelled = true;
    entry->OnCancel();
}

void IdentifiedObjectList::ClosePlayerObjects(CorePlayer* player) {
    // The walks go without the lock, as platform threads only look entries up
    // meanwhile; each starts from the head as it stands then, so that an entry
    // registered while the player waits (from a stop or a wait hook) is closed
    // with the rest instead of keeping a player that is gone.
    auto first = [this] {
        CriticalSectionLock hold(lock);
        return head;
    };
    bool anyBusy = false;
    for (IdentifiedObject* e = first(); e; e = e->next) {
        if (e->owner == player && !e->idle.load()) {
            e->Stop();
            anyBusy = true;
        }
    }
    if (const IdentifiedObjectPlayerLink* link = gPlayerLink.load(); player && link) link->dropEvents(player);

    if (!anyBusy) {
        for (IdentifiedObject* e = first(); e; e = e->next)
            if (e->owner == player && !e->cancelled.load()) CloseEntry(e);
    } else {
        auto now = [player] { return MillisecondsOf(player); };
        int32_t deadline = now() + 2000;
        for (;;) {
            int32_t remaining = deadline - now();
            if (remaining <= 0) break;
            bool busy = false;
            for (IdentifiedObject* e = first(); e; e = e->next) {
                if (e->owner == player && !e->cancelled.load()) {
                    CloseEntry(e);
                    e->owner = nullptr;
                } else if (e->owner && e->owner != player) {
                    continue;
                }
                if (!e->idle.load()) {
                    e->WaitForIdle(remaining, 2000);
                    busy = true;
                }
            }
            if (!busy) break;
            PlatformSleepMs(20);
        }
    }
    Purge(player);
}

void IdentifiedObjectList::Purge(CorePlayer* player) {
    CriticalSectionLock hold(lock);
    IdentifiedObject** link = &head;
    while (IdentifiedObject* e = *link) {
        bool mine = !e->hasOwner || !e->owner || e->owner == player || !player;
        if (mine && e->IsReleasable()) {
            *link = e->next;
            delete e;
            continue;
        }
        const IdentifiedObjectPlayerLink* playerLink = gPlayerLink.load();
        if (e->owner && playerLink && playerLink->ending(e->owner)) {
            if (RegisteredObject* object = e->GetObject()) object->OwnerGone(0);
        }
        link = &e->next;
    }
}

void IdentifiedObjectList::CloseObjectsOfMovie(const void* movie, bool includeHidden) {
    MovieCloseRecord* records = nullptr;
    {
        CriticalSectionLock hold(lock);
        for (IdentifiedObject* e = head; e; e = e->next) {
            RegisteredObject* object = e->GetObject();
            ObjectTransfer* t = object ? object->Transfer() : nullptr;
            bool match = (t && t->Movie() == movie) || (includeHidden && e->Movie() == movie);
            if (!match) continue;
            auto* r = static_cast<MovieCloseRecord*>(
                corvex::FixedMalloc::allocInPartition(sizeof(MovieCloseRecord), corvex::FixedMalloc::kZero, corvex::FixedMalloc::kDefault));
            r->object = object;
            r->handler = e->GetHandler();
            r->next = records;
            records = r;
        }
    }
    // A transfer's close may come back to the list, so the lock is gone.
    while (MovieCloseRecord* r = records) {
        records = r->next;
        if (r->object) {
            if (ObjectTransfer* t = r->object->Transfer()) t->Close();
        } else if (includeHidden && r->handler) {
            r->handler->Stop(0, 0);
        }
        corvex::FixedMalloc::freeInPartition(r, corvex::FixedMalloc::kDefault);
    }
}

void IdentifiedObjectList::PollPlayerTransfers(CorePlayer* player) {
    CriticalSectionLock hold(lock);
    for (IdentifiedObject* e = head; e; e = e->next) {
        if (e->owner != player) continue;
        if (ObjectTransfer* t = TransferOf(e))
            if (!t->Status()) t->Close();
    }
}

void IdentifiedObjectList::BeginIteration(IdentifiedObjectIterator& it, CorePlayer* player) {
    lock.lock();
    it.list_ = this;
    it.cursor_ = head;
    it.filter_ = player;
}

IdentifiedObjectIterator::~IdentifiedObjectIterator() {
    if (list_) list_->lock.unlock();
}

IdentifiedObject* IdentifiedObjectIterator::NextEntry() {
    while (IdentifiedObject* e = cursor_) {
        cursor_ = e->next;
        if (!filter_ || e->owner == filter_) return e;
    }
    return nullptr;
}
