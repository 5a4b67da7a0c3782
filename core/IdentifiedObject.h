#pragma once
// Process-unique ids for the player's asynchronous network and worker
// objects, so that callbacks from platform threads find their object by id,
// and a closing player can stop, cancel, wait for and delete what it began.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/PlatformCriticalSection.h"

class CorePlayer;
class IdentifiedObjectList;

// A queued notification for a registered object.
struct ObjectEventNode {
    // Frees the node without running it.
    virtual void Discard() = 0;

    ObjectEventNode* next = nullptr;
    int64_t objectId = 0;
    intptr_t argument = 0;

protected:
    ~ObjectEventNode() = default;
};

// The stream or connection an object feeds.
class ObjectTransfer {
public:
    // Ends the transfer; harmless on one that has already finished.
    virtual void Close() = 0;
    // The movie the transfer belongs to.
    virtual void* Movie() = 0;
    // False when the transfer should be closed.
    virtual bool Status() = 0;

protected:
    ~ObjectTransfer() = default;
};

// The object that embeds an IdentifiedObject (a URL stream provider and the
// like), as IdentifiedObject::GetObject answers it.
class RegisteredObject {
public:
    virtual ObjectTransfer* Transfer() = 0;
    // The player owning the entry is shutting down.
    virtual void OwnerGone(int32_t reason) = 0;

protected:
    ~RegisteredObject() = default;
};

// What the registry asks of the player that owns entries. The player lives above
// this layer, so it hands these in once (SetIdentifiedObjectPlayerLink) instead of
// the registry reaching up to it; until then entries behave as if they had no player.
struct IdentifiedObjectPlayerLink {
    IdentifiedObjectList* (*registry)(CorePlayer* player);  // null when the player has none
    void (*queueEvent)(CorePlayer* player, ObjectEventNode* node);
    void (*dropEvents)(CorePlayer* player);
    int32_t (*milliseconds)(CorePlayer* player);
    bool (*ending)(CorePlayer* player);  // shutting down or closing
    int32_t (*movieVersion)(CorePlayer* player);  // the player's active movie version
};
void SetIdentifiedObjectPlayerLink(const IdentifiedObjectPlayerLink* link);
const IdentifiedObjectPlayerLink* CurrentIdentifiedObjectPlayerLink();
// True when the player is shutting down or closing (false without a link).
bool IdentifiedObjectPlayerEnding(CorePlayer* player);
// The player's active movie version; 0 when it cannot be known (no player, no link).
int32_t IdentifiedObjectPlayerMovieVersion(CorePlayer* player);

class ObjectHandler {
public:
    virtual void Stop(int32_t a, int32_t b) = 0;

protected:
    ~ObjectHandler() = default;
};

class IdentifiedObject {
public:
    // Registered at once in the player's registry, or, without a player, in
    // the process's.
    explicit IdentifiedObject(CorePlayer* player);
    IdentifiedObject(CorePlayer* player, IdentifiedObjectList* list);
    IdentifiedObject(const IdentifiedObject&) = delete;
    IdentifiedObject& operator=(const IdentifiedObject&) = delete;

    virtual bool IsReleasable();
    virtual void OnCancel();
    virtual RegisteredObject* GetObject();
    virtual ObjectHandler* GetHandler();
    virtual void Stop();
    virtual void WaitForIdle(int32_t remainingMs, int32_t limitMs);
    // Kept open by the reset that empties the player's stage (a load into level 0): the
    // connection of an attached debugger spans the movies the player shows.
    virtual bool OutlivesPlayerReset() { return false; }
    // Does not unlink: only the registry's purge deletes entries.
    virtual ~IdentifiedObject();

    // Entries live in partition 0.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    void Cancel();
    void PostEvent(ObjectEventNode* node, CorePlayer* target, intptr_t argument);

    void SetMovie(const void* movie);
    void* Movie() const;

    std::atomic<bool> idle{true};
    std::atomic<bool> cancelled{false};
    int64_t id = 0;
    IdentifiedObject* next = nullptr;
    CorePlayer* owner;
    bool hasOwner;
    // The movie's address with its top bit flipped, so that conservative
    // scanning does not see it; the bit alone for none.
    uint64_t movie = kNoMovie;

    static const uint64_t kNoMovie = 0x8000000000000000ULL;
};

class IdentifiedObjectIterator;

class IdentifiedObjectList {
public:
    IdentifiedObjectList();
    ~IdentifiedObjectList();
    IdentifiedObjectList(const IdentifiedObjectList&) = delete;
    IdentifiedObjectList& operator=(const IdentifiedObjectList&) = delete;

    // The list of the process's globals (the one made last).
    static IdentifiedObjectList* Process();
    // The list a player's entries register in: its own, else the process's.
    static IdentifiedObjectList* ForPlayer(CorePlayer* player);

    void Register(IdentifiedObject* entry);
    IdentifiedObject* FindById(int64_t id);
    IdentifiedObject* FindCancelledById(int64_t id);
    void CancelAll();
    void ClosePlayerObjects(CorePlayer* player);
    void Purge(CorePlayer* player);
    void CloseObjectsOfMovie(const void* movie, bool includeHidden);
    void PollPlayerTransfers(CorePlayer* player);
    void BeginIteration(IdentifiedObjectIterator& iterator, CorePlayer* player);

    IdentifiedObject* head = nullptr;
    PlatformCriticalSection lock;
    int64_t lastId = 0;

private:
    static void CloseEntry(IdentifiedObject* entry);
};

// Walks the entries of one player (any player for null) with the list lock
// held until the iterator goes.
class IdentifiedObjectIterator {
public:
    IdentifiedObjectIterator() = default;
    ~IdentifiedObjectIterator();
    IdentifiedObjectIterator(const IdentifiedObjectIterator&) = delete;
    IdentifiedObjectIterator& operator=(const IdentifiedObjectIterator&) = delete;

    IdentifiedObject* NextEntry();

private:
    friend class IdentifiedObjectList;
    IdentifiedObjectList* list_ = nullptr;
    IdentifiedObject* cursor_ = nullptr;
    CorePlayer* filter_ = nullptr;
};
