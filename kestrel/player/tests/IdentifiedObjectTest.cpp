/*
 * Checks the list that registers numbered objects, the event queues of players, and the small
 * token and slot lists. Two players share one globals object, so entries of both sit in the same
 * list and a test can show that an operation for one player spares the other's. Entries are made
 * with plain new and register themselves; the list deletes them in a purge once they are cancelled
 * and idle. The doubles do little but count calls, and the tests read those counters after each
 * step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/IdentifiedObject.h"
#include "core/TokenList.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/player/CorePlayer.h"

namespace {

class IdentifiedObjectTest : public CoreHeapFixture {
protected:
    void SetUp() override {
        CoreHeapFixture::SetUp();
        globals = std::make_unique<PlayerGlobals>();
        player = std::make_unique<CorePlayer>();
        other = std::make_unique<CorePlayer>();
        player->globals = other->globals = globals.get();
    }
    void TearDown() override {
        // Cancelling comes first because the purge takes cancelled entries. The players are
        // released after the globals, so entries destroyed there never outlive the player they
        // name.
        globals->identifiedObjects.CancelAll();
        globals.reset();  // purges what is left
        player.reset();
        other.reset();
        CoreHeapFixture::TearDown();
    }
    std::unique_ptr<PlayerGlobals> globals;
    std::unique_ptr<CorePlayer> player, other;
};

// Close just counts and frees nothing, so one instance can live on the stack and be closed
// repeatedly. Whoever sets it on an entry keeps ownership.
struct Transfer final : ObjectTransfer {
    void Close() override { ++closed; }
    void* Movie() override { return movie; }
    bool Status() override { return alive; }
    int closed = 0;
    void* movie = nullptr;
    bool alive = true;
};

// A loader-like entry: it embeds the registration and may feed a transfer.
class Entry : public IdentifiedObject, public RegisteredObject, public ObjectHandler {
public:
    explicit Entry(CorePlayer* p, int* deletions = nullptr) : IdentifiedObject(p), deletions_(deletions) {}
    // The counter must outlive the entry, which may not be deleted until the fixture's teardown.
    ~Entry() override {
        if (deletions_) ++*deletions_;
    }
    // Without a transfer the entry reports no object and is reachable through its handler alone;
    // the movie test relies on this.
    RegisteredObject* GetObject() override { return transfer ? this : nullptr; }
    ObjectHandler* GetHandler() override { return this; }
    ObjectTransfer* Transfer() override { return transfer; }
    void OwnerGone(int32_t) override { ++ownerGone; }
    // The two Stop overloads count separately, so a test can tell which path reached the entry.
    void Stop(int32_t, int32_t) override { ++handlerStops; }
    void Stop() override { ++stops; }
    void OnCancel() override { ++cancels; }

    ::Transfer* transfer = nullptr;
    int stops = 0, cancels = 0, ownerGone = 0, handlerStops = 0;

private:
    int* deletions_;
};

// Discard deletes the event, so it must come from new, and nothing in it, next included, may be
// read afterwards.
struct Event final : ObjectEventNode {
    explicit Event(int* discards) : discards_(discards) {}
    void Discard() override {
        ++*discards_;
        delete this;
    }
    int* discards_;
};

}  // namespace

TEST_F(IdentifiedObjectTest, IdsAndLookups) {
    Entry* a = new Entry(player.get());
    Entry* b = new Entry(nullptr);
    EXPECT_EQ(1, a->id);
    EXPECT_EQ(2, b->id);
    // An entry without a player still draws its id from the same sequence.
    EXPECT_FALSE(b->hasOwner);
    IdentifiedObjectList& list = globals->identifiedObjects;
    EXPECT_EQ(a, list.FindById(1));
    EXPECT_EQ(nullptr, list.FindCancelledById(1));
    a->Cancel();
    EXPECT_EQ(1, a->cancels);
    EXPECT_EQ(nullptr, list.FindById(1));
    EXPECT_EQ(a, list.FindCancelledById(1));

    IdentifiedObjectIterator it;
    // Iteration by player still yields the cancelled entry a, and passes over b, which has no
    // owner.
    list.BeginIteration(it, player.get());
    EXPECT_EQ(a, it.NextEntry());
    EXPECT_EQ(nullptr, it.NextEntry());
}

TEST_F(IdentifiedObjectTest, PurgeDeletesOnlyReleasableEntries) {
    // Static: the entry left for the fixture's teardown still counts into it then.
    static int deletions;
    deletions = 0;
    Entry* mine = new Entry(player.get(), &deletions);
    Entry* theirs = new Entry(other.get(), &deletions);
    Entry* busy = new Entry(other.get(), &deletions);
    mine->Cancel();
    theirs->Cancel();
    busy->Cancel();
    busy->idle = false;
    // All three are cancelled, yet the count reaches just 1: theirs and busy belong to the other
    // player.
    globals->identifiedObjects.Purge(player.get());
    EXPECT_EQ(1, deletions);
    other->shuttingDown = true;
    busy->transfer = new Transfer;
    // With the other player shutting down, theirs goes and the count becomes 2. Busy is not idle,
    // so it stays listed as cancelled and is told once that its owner is gone.
    globals->identifiedObjects.Purge(nullptr);
    EXPECT_EQ(2, deletions);
    EXPECT_EQ(1, busy->ownerGone);
    EXPECT_EQ(busy, globals->identifiedObjects.FindCancelledById(busy->id));
    // The transfer is freed and unhooked, and the entry made idle, so the teardown can delete it
    // without meeting a dangling pointer.
    delete busy->transfer;
    busy->transfer = nullptr;
    busy->idle = true;
}

TEST_F(IdentifiedObjectTest, ClosingAPlayerWaitsForBusyEntriesAtMostTwoSeconds) {
    static int deletions;  // entries left for the teardown still count into it
    deletions = 0;
    Entry* quiet = new Entry(player.get(), &deletions);
    Transfer t;
    quiet->transfer = &t;
    Entry* stuck = new Entry(player.get(), &deletions);
    stuck->idle = false;
    Entry* foreign = new Entry(other.get(), &deletions);

    auto t0 = std::chrono::steady_clock::now();
    globals->identifiedObjects.ClosePlayerObjects(player.get());
    // The lower bound sits 50 ms under the two seconds, leaving room for timer granularity.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The stuck entry never goes idle: returning at all shows the wait has its limit.
    EXPECT_GE(ms, 1950);
    EXPECT_EQ(1, stuck->stops);
    EXPECT_TRUE(stuck->cancelled.load());
    // The entry outlasts the close, so its link to the player has to be cut.
    EXPECT_EQ(nullptr, stuck->owner);
    EXPECT_EQ(1, t.closed);
    EXPECT_EQ(1, deletions);  // the quiet one; the stuck one stays listed
    EXPECT_FALSE(foreign->cancelled.load());

    // Once idle, the cancelled entry can be purged, taking the count from 1 to 2; the foreign one
    // was never cancelled and stays findable.
    stuck->idle = true;
    globals->identifiedObjects.Purge(nullptr);
    EXPECT_EQ(2, deletions);
    EXPECT_EQ(foreign, globals->identifiedObjects.FindById(foreign->id));
}

namespace {

// Busy until its first wait, during which it starts a new object for the same player.
class Spawner : public Entry {
public:
    Spawner(CorePlayer* p, int* deletions, int* spawned)
        : Entry(p, deletions), player_(p), deletions_(deletions), spawned_(spawned) {
        idle = false;
    }
    // The new entry registers itself in the list while the close is under way. The spawned count
    // keeps a repeated wait from making another, and setting idle lets the close finish.
    void WaitForIdle(int32_t, int32_t) override {
        if (!*spawned_) {
            new Entry(player_, deletions_);
            ++*spawned_;
        }
        idle = true;
    }

private:
    CorePlayer* player_;
    int* deletions_;
    int* spawned_;
};

}  // namespace

TEST_F(IdentifiedObjectTest, ClosingAPlayerAlsoClosesObjectsStartedWhileItWaits) {
    static int deletions;  // entries left for the teardown still count into it
    deletions = 0;
    int spawned = 0;
    new Spawner(player.get(), &deletions, &spawned);
    // A close that handled just the entries present at its start would leave the spawned one
    // behind and give 1 deletion instead of 2.
    globals->identifiedObjects.ClosePlayerObjects(player.get());
    ASSERT_EQ(1, spawned);
    // Both are closed and purged: nothing is left that names the closed player.
    EXPECT_EQ(2, deletions);
    IdentifiedObjectIterator it;
    globals->identifiedObjects.BeginIteration(it, player.get());
    EXPECT_EQ(nullptr, it.NextEntry());
}

TEST_F(IdentifiedObjectTest, TransfersByMovieAndPolling) {
    int movieA = 0, movieB = 0;
    Transfer ta, tb;
    ta.movie = &movieA;
    tb.movie = &movieB;
    Entry* a = new Entry(player.get());
    a->transfer = &ta;
    Entry* b = new Entry(player.get());
    b->transfer = &tb;
    // This entry has a movie but no transfer, so the close with false passes it by and the one
    // with true stops it through its handler.
    Entry* hidden = new Entry(player.get());
    hidden->SetMovie(&movieA);
    EXPECT_EQ(&movieA, hidden->Movie());

    globals->identifiedObjects.CloseObjectsOfMovie(&movieA, false);
    EXPECT_EQ(1, ta.closed);
    EXPECT_EQ(0, tb.closed);
    EXPECT_EQ(0, hidden->handlerStops);
    globals->identifiedObjects.CloseObjectsOfMovie(&movieA, true);
    EXPECT_EQ(2, ta.closed);
    EXPECT_EQ(1, hidden->handlerStops);

    // A transfer whose status turns false is closed by the poll for its own player, not by a poll
    // for another.
    tb.alive = false;
    globals->identifiedObjects.PollPlayerTransfers(other.get());
    EXPECT_EQ(0, tb.closed);
    globals->identifiedObjects.PollPlayerTransfers(player.get());
    EXPECT_EQ(1, tb.closed);
    globals->identifiedObjects.CancelAll();
    // The entries live on until teardown, but ta and tb end with this function.
    a->transfer = b->transfer = nullptr;
}

TEST_F(IdentifiedObjectTest, EventsGoToTheOwnerUnlessCancelled) {
    int discards = 0;
    Entry* a = new Entry(player.get());
    Entry* b = new Entry(other.get());
    a->PostEvent(new Event(&discards), nullptr, 7);
    // The explicit player overrides b's owner, so both events land in one queue, in posting order.
    b->PostEvent(new Event(&discards), player.get(), 8);
    ObjectEventNode* queued = player->TakeObjectEvents();
    ASSERT_NE(nullptr, queued);
    EXPECT_EQ(a->id, queued->objectId);
    EXPECT_EQ(7, queued->argument);
    ASSERT_NE(nullptr, queued->next);
    EXPECT_EQ(b->id, queued->next->objectId);
    // The second event goes first, since discarding the head frees the link to it.
    queued->next->Discard();
    queued->Discard();
    EXPECT_EQ(2, discards);

    // Dropping keeps only events of live objects owned by another player.
    a->PostEvent(new Event(&discards), nullptr, 0);
    b->PostEvent(new Event(&discards), player.get(), 0);
    CorePlayer::DropObjectEvents(player.get());
    // The count goes from 2 to 3: a's event is dropped, b's survives in the same queue.
    EXPECT_EQ(3, discards);
    queued = player->TakeObjectEvents();
    ASSERT_NE(nullptr, queued);
    EXPECT_EQ(b->id, queued->objectId);
    EXPECT_EQ(nullptr, queued->next);
    queued->Discard();

    b->Cancel();
    // The surviving event made it 4; posting from a cancelled entry discards at once, making 5.
    b->PostEvent(new Event(&discards), nullptr, 0);
    EXPECT_EQ(5, discards);
    a->Cancel();
}

TEST_F(IdentifiedObjectTest, TokenAndSlotLists) {
    TokenTarget* target = new TokenTarget;
    TokenList list;
    list.Init();
    void* slotA = &list;
    void* slotB = &list;
    list.Add(target, &slotA);
    // The target is already listed, so this adds no entry and slotB is not taken up; Remove later
    // clears slotA and leaves slotB alone.
    list.Add(target, &slotB);
    ASSERT_NE(nullptr, list.head);
    EXPECT_EQ(nullptr, list.head->next);
    EXPECT_EQ(2, target->token->refCount);
    list.Remove(target);
    EXPECT_EQ(nullptr, slotA);
    EXPECT_EQ(&list, slotB);
    EXPECT_EQ(1, target->token->refCount);  // the target's own reference

    list.Add(target, &slotA);
    // The entry still holds a reference to the token, which is how it can report null without
    // touching the freed target.
    delete target;  // the list now sees the target gone
    EXPECT_EQ(nullptr, TokenList::EntryTarget(list.head));
    list.Clear();
    EXPECT_EQ(nullptr, list.head);

    SlotList slots;
    slots.Init();
    int k1 = 0, k2 = 0;
    void* s1 = &k1;
    void* s2 = &k2;
    SlotListEntry* e1 = slots.FindOrAdd(&k1, &s1);
    // A known key returns its existing entry and keeps the first slot, so s2 is not tied to k1 and
    // survives its removal.
    EXPECT_EQ(e1, slots.FindOrAdd(&k1, &s2));
    slots.FindOrAdd(&k2, &s2);
    slots.Remove(&k1);
    EXPECT_EQ(nullptr, s1);
    EXPECT_EQ(&k2, s2);
    // Clear nulls the slots still registered, here s2 under k2.
    slots.Clear();
    EXPECT_EQ(nullptr, s2);
}
