// Object replication in RTMFP groups: what a neighbor's have messages tell, the choice of what
// to fetch next, and members on loopback that copy numbered objects between them, with
// requests in flight, refusals, choking and objects nobody asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "RtmfpTestPlatform.h"
#include "RtmfpTestSupport.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpRandom.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"

namespace {

using rtmfptest::Ranges;
using rtmfptest::RangesOf;

std::vector<uint8_t> Vlu(uint64_t v)
{
    uint8_t out[kRtmfpMaxVluLength];
    return std::vector<uint8_t>(out, out + RtmfpWriteVlu(v, out));
}

std::vector<uint8_t> Message(uint8_t type, std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> m = {type};
    for (auto& p : parts) m.insert(m.end(), p.begin(), p.end());
    return m;
}

// What the owner of a group hears of replication, and how it answers.
struct ReplicationDelegate : RtmfpGroupDelegate {
    RtmfpGroup* group = nullptr;
    std::set<uint64_t> declined, rejectOnce;
    bool answer = false, deny = false;
    std::vector<uint64_t> fetching, failed;
    std::vector<std::pair<uint64_t, uintptr_t>> requests;
    std::vector<std::pair<uint64_t, std::string>> received;

    static std::string ObjectBytes(uint64_t index) { return std::string(700 + index % 16 * 311, char(0x61 + index % 16)); }

    bool ShouldFetch(RtmfpGroup*, void*, uint64_t index) override
    {
        fetching.push_back(index);
        return !declined.count(index);
    }
    void FetchFailed(RtmfpGroup*, void*, uint64_t index) override { failed.push_back(index); }
    void ObjectRequested(RtmfpGroup*, void*, uint64_t index, uintptr_t request) override
    {
        requests.push_back({index, request});
        if (deny) group->DenyRequested(request);
        else if (answer) Write(index, request);
        else held.push_back({index, request});
    }
    // Requests kept unanswered until the test answers them.
    std::vector<std::pair<uint64_t, uintptr_t>> held;
    void AnswerHeld()
    {
        const auto answering = held;
        held.clear();
        for (auto& r : answering) Write(r.first, r.second);
    }
    void Write(uint64_t index, uintptr_t request)
    {
        const std::string bytes = ObjectBytes(index);
        group->WriteRequested(request, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    }
    bool ObjectReceived(RtmfpGroup*, void*, uint64_t index, const uint8_t* bytes, uint32_t length) override
    {
        received.push_back({index, std::string(reinterpret_cast<const char*>(bytes), length)});
        if (!rejectOnce.erase(index)) return true;
        // Announced as held, then refused: the announcement is withdrawn again.
        group->ChangeHave(index, index, true);
        return false;
    }
    int RequestsFor(uint64_t index) const
    {
        int n = 0;
        for (auto& r : requests) n += r.first == index;
        return n;
    }
};

// One endpoint's group with neighbors placed on its ring, without sockets.
struct ReplicationAlone : ::testing::Test {
    RtmfpMetadataCodec codec{true};
    rtmfptest::Endpoint endpoint{false, &codec};
    ReplicationDelegate delegate;
    RtmfpGroup* group = nullptr;
    std::vector<RtmfpNeighbor*> placed;

    void SetUp() override
    {
        group = endpoint.instance->JoinGroup("the group", nullptr, &delegate, nullptr);
        ASSERT_NE(nullptr, group);
        delegate.group = group;
    }
    void TearDown() override
    {
        for (RtmfpNeighbor* n : placed) n->Release();
        group->Close();
        group->Release();
    }
    RtmfpNeighbor* Place(uint8_t fill)
    {
        RtmfpBuffer* id = rtmfptest::FilledPeerIdOption(fill);
        RtmfpRingNumber at;
        RtmfpRingNumber::FromFraction(at, fill / 256.0);
        RtmfpNeighbor* n = RtmfpNeighbor::CreateAt(group, id, at);
        id->Release();
        group->OnNeighborConnected(n);
        placed.push_back(n);
        return n;
    }
    static void Tell(RtmfpNeighbor* n, const std::vector<uint8_t>& m)
    {
        n->OnReplicationMessage(m.data(), static_cast<uint32_t>(m.size()));
    }
};

// Have and have-not messages as a neighbor would send them, and malformed ones, each applied
// to a peer have set of 100..200.
TEST_F(ReplicationAlone, HaveMessagesChangeWhatTheNeighborHas)
{
    const uint64_t top = UINT64_MAX;
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        Ranges after;
    };
    const Case cases[] = {
        {"a single index", Message(0x10, {Vlu(7)}), {{7, 7}, {100, 200}}},
        {"one range", Message(0x10, {Vlu(7), Vlu(3)}), {{7, 10}, {100, 200}}},
        {"ranges and gaps", Message(0x10, {Vlu(5), Vlu(4), Vlu(9), Vlu(0)}), {{5, 9}, {20, 20}, {100, 200}}},
        {"a last gap without its range", Message(0x10, {Vlu(5), Vlu(4), Vlu(9)}), {{5, 9}, {100, 200}}},
        {"withdrawn from the middle", Message(0x11, {Vlu(120), Vlu(10)}), {{100, 119}, {131, 200}}},
        {"a single index withdrawn", Message(0x11, {Vlu(100)}), {{101, 200}}},
        {"an empty body", {0x10}, {{100, 200}}},
        {"a cut first number", {0x10, 0x85}, {{100, 200}}},
        {"a cut range length keeps nothing of it", Message(0x10, {Vlu(5), {0x81}}), {{100, 200}}},
        {"the last index", Message(0x10, {Vlu(top)}), {{100, 200}, {top, top}}},
        {"a range past the last index", Message(0x10, {Vlu(top - 1), Vlu(5)}), {{100, 200}}},
        {"a range to the last index, then more", Message(0x10, {Vlu(top - 2), Vlu(2), Vlu(0), Vlu(0)}),
         {{100, 200}, {top - 2, top}}},
        {"a gap past the last index", Message(0x10, {Vlu(top - 4), Vlu(0), Vlu(5), Vlu(0)}),
         {{100, 200}, {top - 4, top - 4}}},
        {"other types", {0x12, 1, 2}, {{100, 200}}},
        {"unknown types", {0x1b, 1}, {{100, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtmfpNeighbor* n = Place(static_cast<uint8_t>(placed.size() + 1));
        Tell(n, Message(0x10, {Vlu(100), Vlu(100)}));
        Tell(n, c.message);
        EXPECT_EQ(c.after, RangesOf(n->PeerHave()));
    }
    // Nothing empty, cut or unknown reaches the delegate or its flags.
    Tell(placed[0], {});
    Tell(placed[0], {0x18});
    Tell(placed[0], {0x19, 0x80});
    Tell(placed[0], {0x1a});
    EXPECT_TRUE(delegate.received.empty());
    EXPECT_TRUE(delegate.requests.empty());
}

// Replication messages of random bytes, many with numbers near the top: nothing breaks.
TEST_F(ReplicationAlone, RandomMessagesAreReadWithoutHarm)
{
    group->ChangeWant(0, UINT64_MAX, true);
    RtmfpNeighbor* n = Place(1);
    RtmfpRandom random;
    random.SetSeed(12345);
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> m = {static_cast<uint8_t>(0x10 + random.Next() % 12)};
        const uint32_t length = random.Next() % 24;
        for (uint32_t j = 0; j < length; ++j)
            m.push_back(random.Next() % 3 ? static_cast<uint8_t>(0x80 | random.Next()) : static_cast<uint8_t>(random.Next()));
        Tell(n, m);
    }
    EXPECT_TRUE(delegate.received.empty());
    EXPECT_TRUE(delegate.requests.empty());
    EXPECT_TRUE(group->RequestedSet().IsEmpty());
}

TEST_F(ReplicationAlone, TheNextIndexFollowsTheStrategy)
{
    endpoint.platform.fixedNow = 50000;
    RtmfpNeighbor* n1 = Place(1);
    RtmfpNeighbor* n2 = Place(2);
    RtmfpNeighbor* n3 = Place(3);
    Tell(n1, Message(0x10, {Vlu(1), Vlu(9)}));
    Tell(n2, Message(0x10, {Vlu(1), Vlu(3)}));
    Tell(n3, Message(0x10, {Vlu(1), Vlu(3)}));
    RtmfpRangeSet candidates;
    candidates.Add(1, 10);
    EXPECT_EQ(1u, group->ChooseIndex(candidates));
    group->SetReplicationStrategy(RtmfpGroup::kHighestFirst);
    RtmfpRangeSet middle;
    middle.Add(3, 8);
    EXPECT_EQ(8u, group->ChooseIndex(middle));
    // Rarest first: 1..4 counted three times, 5..10 once.
    group->SetReplicationStrategy(RtmfpGroup::kRarestFirst);
    EXPECT_EQ(5u, group->ChooseIndex(candidates));
    // The same count everywhere: the lowest.
    RtmfpRangeSet even;
    even.Add(2, 4);
    EXPECT_EQ(2u, group->ChooseIndex(even));
    // Outside everything any neighbor has the count is 0, the rarest of all.
    RtmfpRangeSet beyond;
    beyond.Add(3, 3);
    beyond.Add(50, 60);
    EXPECT_EQ(50u, group->ChooseIndex(beyond));
    // The map is not rebuilt within 10 s: a new holder of 5..10 changes nothing yet.
    Tell(n2, Message(0x10, {Vlu(5), Vlu(5)}));
    Tell(n3, Message(0x10, {Vlu(5), Vlu(5)}));
    endpoint.platform.fixedNow += RtmfpGroup::kRarityRebuildInterval - 1;
    group->SetReplicationStrategy(RtmfpGroup::kRarestFirst);
    EXPECT_EQ(5u, group->ChooseIndex(candidates));
    // 10 s on: 5..10 is held three times too, and 1 is the first of the rarest.
    endpoint.platform.fixedNow += 1;
    group->SetReplicationStrategy(RtmfpGroup::kRarestFirst);
    EXPECT_EQ(1u, group->ChooseIndex(candidates));
    // Unknown strategies act as lowest first.
    group->SetReplicationStrategy(7);
    EXPECT_EQ(3u, group->ChooseIndex(middle));
}

TEST_F(ReplicationAlone, OwnerChangesMoveIndexesBetweenHaveAndWant)
{
    group->ChangeWant(0, 9, true);
    group->ChangeHave(3, 4, true);
    EXPECT_EQ((Ranges{{0, 2}, {5, 9}}), RangesOf(group->WantSet()));
    EXPECT_EQ((Ranges{{3, 4}}), RangesOf(group->HaveSet()));
    group->ChangeWant(4, 6, true);
    EXPECT_EQ((Ranges{{3, 3}}), RangesOf(group->HaveSet()));
    group->ChangeWant(0, 1, false);
    group->ChangeHave(3, 3, false);
    EXPECT_EQ((Ranges{{2, 2}, {4, 9}}), RangesOf(group->WantSet()));
    EXPECT_TRUE(group->HaveSetIsEmpty());
    // A handle that names no request does nothing.
    EXPECT_FALSE(group->WriteRequested(2, nullptr, 0));
    EXPECT_FALSE(group->DenyRequested(12345));
}

// Two members on loopback: a has objects, b wants them.
struct ReplicationPair : ::testing::Test {
    RtmfpMetadataCodec codecA{true}, codecB{true};
    rtmfptest::Endpoint a{true, &codecA}, b{true, &codecB};
    ReplicationDelegate delegateA, delegateB;
    RtmfpGroup* groupA = nullptr;
    RtmfpGroup* groupB = nullptr;

    void SetUp() override
    {
        groupA = a.instance->JoinGroup("G:objects", nullptr, &delegateA, nullptr);
        groupB = b.instance->JoinGroup("G:objects", nullptr, &delegateB, nullptr);
        ASSERT_NE(nullptr, groupA);
        ASSERT_NE(nullptr, groupB);
        delegateA.group = groupA;
        delegateB.group = groupB;
    }
    void TearDown() override
    {
        for (RtmfpGroup* g : {groupA, groupB}) {
            g->Close();
            g->Release();
        }
    }
    bool Link()
    {
        return rtmfptest::LinkWith(groupA, b) &&
               Pump([&] { return groupA->NeighborCount() == 1 && groupB->NeighborCount() == 1; });
    }
    bool Pump(const std::function<bool()>& done) { return rtmfptest::PumpUntil({&a, &b}, done); }
    RtmfpNeighbor* NeighborOf(RtmfpGroup* group, rtmfptest::Endpoint& far)
    {
        std::vector<uint8_t> option = far.PeerIdOption();
        RtmfpBuffer id(option.data(), static_cast<uint32_t>(option.size()));
        return group->FindNeighbor(&id);
    }
    std::set<uint64_t> ReceivedIndexes() const
    {
        std::set<uint64_t> s;
        for (auto& r : delegateB.received) s.insert(r.first);
        return s;
    }
};

TEST_F(ReplicationPair, EveryWantedObjectArrivesWhole)
{
    delegateA.answer = true;
    groupA->ChangeHave(0, 9, true);
    groupB->ChangeWant(0, 9, true);
    ASSERT_TRUE(Link());
    // Messages no member would send come first and change nothing.
    RtmfpNeighbor* toB = NeighborOf(groupA, b);
    ASSERT_NE(nullptr, toB);
    ASSERT_TRUE(Pump([&] { return toB->ReplicationOut() != nullptr; }));
    const std::vector<std::vector<uint8_t>> malformed = {
        {}, {0x18}, {0x19, 0x80}, {0x1a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
        {0x10, 0x80}, {0x11, 0x81, 0x80}, Message(0x18, {Vlu(UINT64_MAX), {1, 2}}), Message(0x19, {Vlu(UINT64_MAX)}),
        {0x13}, {0x7f, 1}};
    for (const auto& m : malformed) ASSERT_TRUE(toB->ReplicationOut()->Write(m.data(), static_cast<uint32_t>(m.size())));
    ASSERT_TRUE(Pump([&] { return delegateB.received.size() == 10; }));
    std::map<uint64_t, std::string> got;
    for (auto& r : delegateB.received) got[r.first] = r.second;
    ASSERT_EQ(10u, got.size());
    for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(ReplicationDelegate::ObjectBytes(i), got[i]) << i;
    EXPECT_TRUE(groupB->WantSetIsEmpty());
    EXPECT_TRUE(groupB->RequestedSet().IsEmpty());
    EXPECT_TRUE(delegateB.failed.empty());
    EXPECT_EQ(10u, delegateA.requests.size());
    EXPECT_EQ(0, groupA->PendingRequestCount());
}

// a keeps the requests: four are in flight at once, the fifth waits for an answer; an object
// nobody asked for is dropped, and so is one no longer wanted when it comes; a declined fetch
// leaves the want set; an object its receiver refuses is wanted again, withdrawn from a's view
// and fetched again.
TEST_F(ReplicationPair, RequestsInFlightAndObjectsRefusedOnArrival)
{
    groupA->ChangeHave(0, 9, true);
    groupB->ChangeWant(0, 9, true);
    delegateB.declined = {6};
    delegateB.rejectOnce = {1};
    ASSERT_TRUE(Link());
    RtmfpNeighbor* toA = NeighborOf(groupB, a);
    RtmfpNeighbor* toB = NeighborOf(groupA, b);
    ASSERT_NE(nullptr, toA);
    ASSERT_NE(nullptr, toB);
    ASSERT_TRUE(Pump([&] { return delegateA.held.size() == 1 && toB->PendingRequestCount() == 3; }));
    EXPECT_EQ((Ranges{{0, 3}}), RangesOf(toA->RequestedFromPeer()));
    EXPECT_EQ((Ranges{{0, 3}}), RangesOf(groupB->RequestedSet()));
    EXPECT_EQ(0u, delegateA.requests[0].first);
    // 3 is no longer wanted once asked for: its object is dropped when it comes.
    groupB->ChangeWant(3, 3, false);
    // Object 9 is wanted but was not asked for.
    const std::vector<uint8_t> unasked = Message(0x18, {Vlu(9), {'x', 'y'}});
    ASSERT_TRUE(toB->ReplicationOut()->Write(unasked.data(), static_cast<uint32_t>(unasked.size())));
    delegateA.AnswerHeld();
    ASSERT_TRUE(Pump([&] { return delegateB.received.size() == 1 && toA->RequestedFromPeer().Count() == 4; }));
    EXPECT_EQ(0u, delegateB.received[0].first);
    EXPECT_TRUE(groupB->WantSet().Contains(9));
    // The fifth request went out once the first was answered.
    EXPECT_EQ((Ranges{{1, 4}}), RangesOf(toA->RequestedFromPeer()));
    // From here a answers at once.
    delegateA.answer = true;
    delegateA.AnswerHeld();
    ASSERT_TRUE(Pump([&] { return groupB->WantSetIsEmpty() && groupB->RequestedSet().IsEmpty(); }));
    EXPECT_EQ((std::set<uint64_t>{0, 1, 2, 4, 5, 7, 8, 9}), ReceivedIndexes());
    EXPECT_EQ(0, delegateA.RequestsFor(6));
    EXPECT_EQ(2, delegateA.RequestsFor(1));
    for (uint64_t i : {0, 2, 3, 4, 5, 7, 8, 9}) EXPECT_EQ(1, delegateA.RequestsFor(i)) << i;
    // b's announcement of 1 was withdrawn with a have-not.
    ASSERT_TRUE(Pump([&] { return !toB->PeerHave().Contains(1); }));
    EXPECT_TRUE(toB->PeerHave().IsEmpty());
}

// b declines all but the last of many objects: each refusal to fetch leaves the want set, and
// the one it takes arrives.
TEST_F(ReplicationPair, ManyDeclinedFetchesEndInTheOneTaken)
{
    const uint64_t last = 20000;
    delegateA.answer = true;
    groupA->ChangeHave(0, last, true);
    groupB->ChangeWant(0, last, true);
    for (uint64_t i = 0; i < last; ++i) delegateB.declined.insert(i);
    ASSERT_TRUE(Link());
    ASSERT_TRUE(Pump([&] { return delegateB.received.size() == 1; }));
    EXPECT_EQ(last, delegateB.received[0].first);
    EXPECT_TRUE(groupB->WantSetIsEmpty());
    EXPECT_EQ(1u, delegateA.requests.size());
}

// a leaves while it holds b's requests: b's link ends and what it asked for is reported
// refused, still wanted.
TEST_F(ReplicationPair, TheEndOfALinkRefusesWhatItOwed)
{
    groupA->ChangeHave(0, 9, true);
    groupB->ChangeWant(0, 9, true);
    ASSERT_TRUE(Link());
    RtmfpNeighbor* toA = NeighborOf(groupB, a);
    ASSERT_NE(nullptr, toA);
    RtmfpReleasePool pool;
    pool.Add(RtmfpRefObject::Retain(toA));
    ASSERT_TRUE(Pump([&] { return toA->RequestedFromPeer().Count() == 4; }));
    groupA->Close();
    ASSERT_TRUE(Pump([&] { return groupB->NeighborCount() == 0 && groupB->RequestedSet().IsEmpty(); }));
    std::set<uint64_t> failed(delegateB.failed.begin(), delegateB.failed.end());
    EXPECT_EQ((std::set<uint64_t>{0, 1, 2, 3}), failed);
    EXPECT_EQ((Ranges{{0, 9}}), RangesOf(groupB->WantSet()));
    EXPECT_TRUE(toA->RequestedFromPeer().IsEmpty());
}

// a runs its choke passes by hand and refuses everything: the third refusal chokes b and
// refuses what b still has queued; a request from the choked b is refused at once; the next
// unchoke starts the count again.
TEST_F(ReplicationPair, ThreeRefusalsChokeTheNeighbor)
{
    a.instance->GroupHub()->StopPasses();
    b.instance->GroupHub()->StopPasses();
    delegateA.deny = true;
    groupA->ChangeHave(0, 9, true);
    groupB->ChangeWant(0, 9, true);
    ASSERT_TRUE(Link());
    RtmfpNeighbor* toA = NeighborOf(groupB, a);
    RtmfpNeighbor* toB = NeighborOf(groupA, b);
    ASSERT_TRUE(Pump([&] { return toB->PeerInterested(); }));
    // Without an unchoke b asks for nothing.
    EXPECT_TRUE(toA->RequestedFromPeer().IsEmpty());
    a.instance->GroupHub()->UnchokePass();
    EXPECT_EQ(1, a.instance->GroupHub()->UnchokedCount());
    EXPECT_TRUE(toB->Flags() & RtmfpNeighbor::kUnchoked);
    ASSERT_TRUE(Pump([&] { return !(toA->Flags() & RtmfpNeighbor::kPeerUnchoked) && delegateB.failed.size() >= 4; }));
    ASSERT_TRUE(Pump([&] { return groupB->RequestedSet().IsEmpty(); }));
    EXPECT_EQ(3u, delegateA.requests.size());
    EXPECT_FALSE(toB->Flags() & RtmfpNeighbor::kUnchoked);
    EXPECT_EQ(0, toB->PendingRequestCount());
    EXPECT_EQ((Ranges{{0, 9}}), RangesOf(groupB->WantSet()));
    // Asked anyway while choked.
    const uint32_t refusals = toB->Refusals();
    EXPECT_GE(refusals, 4u);
    const std::vector<uint8_t> request = Message(0x1a, {Vlu(5)});
    ASSERT_TRUE(toA->ReplicationOut()->Write(request.data(), static_cast<uint32_t>(request.size())));
    ASSERT_TRUE(Pump([&] { return toB->Refusals() == refusals + 1; }));
    EXPECT_EQ(3u, delegateA.requests.size());
    // Unchoked again: the count starts at 0 and b asks again.
    a.instance->GroupHub()->UnchokePass();
    EXPECT_EQ(0u, toB->Refusals());
    ASSERT_TRUE(Pump([&] { return delegateA.requests.size() > 3; }));
}

// Served by one member and fetched by another through a third that has them only once it
// fetched them itself.
TEST(ReplicationTrio, ObjectsPassThroughTheMiddleMember)
{
    RtmfpMetadataCodec codecs[3] = {RtmfpMetadataCodec(true), RtmfpMetadataCodec(true), RtmfpMetadataCodec(true)};
    rtmfptest::Endpoint a{true, &codecs[0]}, b{true, &codecs[1]}, c{true, &codecs[2]};
    ReplicationDelegate delegates[3];
    RtmfpGroup* groups[3];
    rtmfptest::Endpoint* endpoints[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        groups[i] = endpoints[i]->instance->JoinGroup("G:relay", nullptr, &delegates[i], nullptr);
        ASSERT_NE(nullptr, groups[i]);
        delegates[i].group = groups[i];
        delegates[i].answer = true;
    }
    groups[0]->ChangeHave(0, 4, true);
    groups[1]->ChangeWant(0, 4, true);
    groups[2]->ChangeWant(0, 4, true);
    groups[2]->SetReplicationStrategy(RtmfpGroup::kRarestFirst);
    ASSERT_TRUE(rtmfptest::LinkWith(groups[0], b));
    ASSERT_TRUE(rtmfptest::LinkWith(groups[2], b));
    auto pump = [&](const std::function<bool()>& done) { return rtmfptest::PumpUntil({&a, &b, &c}, done); };
    // The middle member announces what it receives.
    ASSERT_TRUE(pump([&] {
        for (auto& r : delegates[1].received) groups[1]->ChangeHave(r.first, r.first, true);
        delegates[1].received.clear();
        return delegates[2].received.size() == 5;
    }));
    for (auto& r : delegates[2].received) EXPECT_EQ(ReplicationDelegate::ObjectBytes(r.first), r.second);
    for (RtmfpGroup* g : groups) {
        g->Close();
        g->Release();
    }
}

} // namespace
