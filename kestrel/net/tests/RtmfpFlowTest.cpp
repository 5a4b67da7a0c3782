// Flows between two of our instances: over loopback UDP with a relay that drops and reorders
// datagrams, and in memory with packets the test crafts; the window, round-trip and meter
// arithmetic on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpCongestion.h"
#include "kestrel/net/rtmfp/RtmfpFlow.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFragment.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"

namespace rtmfpflowtest {
namespace {

using rtmfptest::Endpoint;
using rtmfptest::MemoryPair;
using rtmfptest::Message;
using rtmfptest::PumpUntil;
using FlowOwner = rtmfptest::RecordingListener;

std::string Text(size_t length, char seed)
{
    std::string s(length, ' ');
    for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
}

bool Send(RtmfpSendFlow* flow, const std::string& text, const int32_t* lifetimes = nullptr)
{
    return flow->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), lifetimes);
}

// ---- over loopback UDP ----

struct LoopbackFlows : ::testing::Test {
    Endpoint a, b;
    RtmfpSendFlow* flow = nullptr;

    void TearDown() override
    {
        if (flow) {
            flow->Close();
            flow->Release();
        }
    }
    RtmfpSendFlow* Open(const char* metadata = "chat", int32_t priority = 2)
    {
        std::vector<uint8_t> epd = b.PeerIdOption();
        RtmfpAddress to = b.platform.LocalAddress();
        const RtmfpAddress* list[] = {&to};
        flow = a.instance->OpenFlowToEndpoint(list, 1, 500, epd.data(), static_cast<uint32_t>(epd.size()), metadata,
                                              1 << 16, priority, &a.listener);
        return flow;
    }
    bool Bound() { return PumpUntil({&a, &b}, [&] { return flow->Session() && flow->WireId() != 0; }); }
    bool Pump(const std::function<bool()>& done) { return PumpUntil({&a, &b}, done); }
    bool Acknowledged() { return Pump([&] { return flow->QueuedFragments() == 0; }); }
};

TEST_F(LoopbackFlows, MessagesOfEverySizeArriveInOrderAndAreAcknowledged)
{
    ASSERT_NE(nullptr, Open());
    // Writes fail until a session is bound.
    EXPECT_FALSE(Send(flow, "early"));
    ASSERT_TRUE(Bound());
    // The metadata option goes with every fragment until the first acknowledgement.
    ASSERT_TRUE(Send(flow, ""));
    EXPECT_TRUE(flow->HasOptions());
    ASSERT_TRUE(Acknowledged());
    EXPECT_FALSE(flow->HasOptions());
    std::vector<std::string> sent = {"", "hello", Text(1164, 'a'), Text(1165, 'b'), Text(20000, 'c')};
    for (const std::string& m : sent) ASSERT_TRUE(Send(flow, m));
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == sent.size() + 1; }));
    b.listener.messages.erase(b.listener.messages.begin());
    ASSERT_TRUE(Acknowledged());
    EXPECT_EQ(0u, flow->BytesInFlight());
    EXPECT_EQ(0u, flow->Session()->FlightSize());
    std::vector<uint32_t> fragments = {1, 1, 1, 2, 18};
    uint64_t first = 2;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i], b.listener.messages[i].bytes) << i;
        EXPECT_EQ(fragments[i], b.listener.messages[i].fragments) << i;
        EXPECT_EQ(first, b.listener.messages[i].first) << i;
        first += fragments[i];
    }
    ASSERT_EQ(1u, b.listener.newFlows.size());
    RtmfpRecvFlow* r = b.listener.newFlows[0];
    EXPECT_EQ("chat", *static_cast<std::string*>(r->GetMetadata()));
    EXPECT_EQ(first - 1, r->Cumulative());
    EXPECT_TRUE(r->Received().IsEmpty());
    // The round trip was measured from the echoes.
    EXPECT_TRUE(flow->Session()->Congestion().rttMeasured);
    EXPECT_GE(flow->SessionRetransmissionTimeout(), 201u);
}

TEST_F(LoopbackFlows, AFlowOpensToAPeerNamedByItsIdText)
{
    RtmfpAddress to = b.platform.LocalAddress();
    const RtmfpAddress* list[] = {&to};
    flow = a.instance->OpenFlowToPeer(list, 1, 500, b.adapter->GetOwnPeerIdText(), "chat", 1 << 16, 2, &a.listener);
    ASSERT_NE(nullptr, flow);
    EXPECT_EQ(1, a.instance->OpeningFlowCount());
    ASSERT_TRUE(Bound());
    EXPECT_EQ(0, a.instance->OpeningFlowCount());
    ASSERT_TRUE(Send(flow, "hi"));
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == 1; }));
    // A second flow to the same peer binds to the open session at once.
    RtmfpSendFlow* g = a.instance->OpenFlowToPeer(list, 1, 500, b.adapter->GetOwnPeerIdText(), "chat", 1 << 16, 2,
                                                  &a.listener);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(flow->Session(), g->Session());
    EXPECT_NE(flow->WireId(), g->WireId());
    g->Close();
    g->Release();
    // A peer id that is no hexadecimal text opens nothing.
    EXPECT_EQ(nullptr, a.instance->OpenFlowToPeer(list, 1, 500, "xyz", "chat", 1 << 16, 2, &a.listener));
}

TEST_F(LoopbackFlows, WithoutAPeerIdTheFlowProbesEveryAddressOnce)
{
    // Our endpoints answer only a discriminator that selects them: the probe reaches b's listener.
    RtmfpAddress to = b.platform.LocalAddress();
    const RtmfpAddress* list[] = {&to, &to};
    flow = a.instance->OpenFlowToPeer(list, 2, 500, nullptr, "chat", 1 << 16, 2, &a.listener);
    ASSERT_NE(nullptr, flow);
    ASSERT_TRUE(Pump([&] { return b.listener.unmatchedIHellos > 0; }));
    EXPECT_EQ(1, a.instance->Sessions().Count()); // the address twice is tried once
    EXPECT_FALSE(Send(flow, "nobody"));
    flow->Close();
    EXPECT_EQ(0, a.instance->OpeningFlowCount());
}

TEST_F(LoopbackFlows, ARecordOfNoFamilyOpensNoSessionOfItsOwn)
{
    // Such a session would wait for an answer with nowhere to send its probes.
    const RtmfpAddress nowhere;
    RtmfpAddress to = b.platform.LocalAddress();
    const RtmfpAddress* list[] = {&nowhere, &to, nullptr};
    flow = a.instance->OpenFlowToPeer(list, 3, 500, nullptr, "chat", 1 << 16, 2, &a.listener);
    ASSERT_NE(nullptr, flow);
    EXPECT_EQ(1, a.instance->Sessions().Count());
    ASSERT_TRUE(Pump([&] { return b.listener.unmatchedIHellos > 0; }));
}

TEST_F(LoopbackFlows, TimeCriticalDataIsFlaggedAndCountedOnBothSides)
{
    ASSERT_NE(nullptr, Open("chat", 5));
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(Send(flow, "urgent"));
    a.platform.SendAll(a.instance);
    EXPECT_TRUE(flow->Session()->SendsTimeCritical());
    EXPECT_EQ(1u, a.instance->timeCriticalSenders);
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == 1; }));
    EXPECT_EQ(1u, b.instance->timeCriticalReceivers);
    // Both periods end 800 ms after the last such packet.
    ASSERT_TRUE(Pump([&] { return a.instance->timeCriticalSenders == 0 && b.instance->timeCriticalReceivers == 0; }));
    EXPECT_FALSE(flow->Session()->SendsTimeCritical());
}

TEST_F(LoopbackFlows, LostDatagramsAreRetransmittedAndEveryMessageArrivesOnce)
{
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    // The relay loses every third datagram of a's, data and acknowledgements alike.
    int n = 0;
    a.platform.drop = [&](const uint8_t*, uint32_t) { return ++n % 3 == 0; };
    b.platform.drop = [&](const uint8_t*, uint32_t) { return ++n % 7 == 0; };
    std::vector<std::string> sent;
    for (int i = 0; i < 30; ++i) sent.push_back(Text(700 + 97 * i, static_cast<char>('A' + i % 26)));
    for (const std::string& m : sent) ASSERT_TRUE(Send(flow, m));
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() >= sent.size() && flow->QueuedFragments() == 0; }));
    ASSERT_EQ(sent.size(), b.listener.messages.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], b.listener.messages[i].bytes) << i;
    EXPECT_GT(n, 0);
    EXPECT_EQ(RtmfpSession::kOpen, flow->Session()->GetState());
}

TEST_F(LoopbackFlows, EverythingInFlightLostGoesAgainAfterTheRetransmissionTimeout)
{
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    RtmfpSession* s = flow->Session();
    bool lose = true;
    a.platform.drop = [&](const uint8_t*, uint32_t) { return lose; };
    ASSERT_TRUE(Send(flow, Text(3000, 'x')));
    a.platform.SendAll(a.instance);
    EXPECT_GT(s->InFlightCount(), 0);
    uint32_t before = s->EffectiveRetransmitTimeout();
    // The timer runs out: the flight is empty, the window at its floor, the time-out backed off.
    ASSERT_TRUE(Pump([&] { return s->InFlightCount() == 0 || s->EffectiveRetransmitTimeout() > before; }));
    lose = false;
    EXPECT_GT(s->EffectiveRetransmitTimeout(), before);
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == 1; }));
    EXPECT_EQ(Text(3000, 'x'), b.listener.messages[0].bytes);
}

TEST_F(LoopbackFlows, ASessionGivesUpAfterItsRetransmitLimitWithoutAnswer)
{
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    RtmfpSession* s = flow->Session();
    flow->SetSessionRetransmitLimit(1500);
    a.platform.drop = [](const uint8_t*, uint32_t) { return true; };
    ASSERT_TRUE(Send(flow, "into the void"));
    ASSERT_TRUE(Pump([&] { return s->GetState() != RtmfpSession::kOpen; }));
    EXPECT_EQ(RtmfpSession::kClosing, s->GetState());
    // The flow was handed to us: it hears that its session went.
    EXPECT_EQ((std::vector<uint64_t>{0}), a.listener.exceptions);
    EXPECT_FALSE(flow->IsOpen());
    EXPECT_EQ(0, s->SendFlowCount());
}

struct ReorderCase {
    int32_t mode;
    // The order the receiver's delegate sees the three messages in when the first is held back.
    std::vector<std::string> expected;
};

class LoopbackReorder : public LoopbackFlows, public ::testing::WithParamInterface<ReorderCase> {};

TEST_P(LoopbackReorder, AHeldBackFirstMessageIsDeliveredByTheMode)
{
    b.listener.mode = GetParam().mode;
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(Send(flow, "one"));
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == 1; }));
    b.listener.messages.clear();
    // The next data packet waits in the relay while the two after it pass.
    int data = 0;
    a.platform.hold = [&](const uint8_t*, uint32_t) { return ++data == 1; };
    ASSERT_TRUE(Send(flow, "two"));
    a.platform.SendAll(a.instance);
    ASSERT_TRUE(Send(flow, "three"));
    a.platform.SendAll(a.instance);
    // The gap is seen; in order nothing goes past it.
    RtmfpRecvFlow* r = b.listener.newFlows[0];
    ASSERT_TRUE(Pump([&] { return !r->Received().IsEmpty(); }));
    if (GetParam().mode == RtmfpRecvFlow::kInOrder) EXPECT_TRUE(b.listener.messages.empty());
    else EXPECT_EQ("three", b.listener.messages.at(0).bytes);
    ASSERT_TRUE(Send(flow, "four"));
    a.platform.ReleaseHeld(false);
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == 3 && flow->QueuedFragments() == 0; }));
    std::vector<std::string> got;
    for (const Message& m : b.listener.messages) got.push_back(m.bytes);
    if (GetParam().mode == RtmfpRecvFlow::kInOrder) EXPECT_EQ(GetParam().expected, got);
    else EXPECT_EQ("three", got[0]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ((std::vector<std::string>{"four", "three", "two"}), got);
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopbackReorder,
                         ::testing::Values(ReorderCase{RtmfpRecvFlow::kInOrder, {"two", "three", "four"}},
                                           ReorderCase{RtmfpRecvFlow::kAsComplete, {}}));

TEST_F(LoopbackFlows, ClosingSendsTheFinalFragmentAndBothEndsFinish)
{
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(Send(flow, "last words"));
    // The message has not left yet: the final flag rides on it.
    flow->Close();
    EXPECT_FALSE(flow->IsOpen());
    EXPECT_EQ(1, flow->QueuedFragments());
    EXPECT_FALSE(Send(flow, "after"));
    ASSERT_TRUE(Pump([&] { return b.listener.finished.size() == 1 && flow->QueuedFragments() == 0; }));
    ASSERT_EQ(1u, b.listener.messages.size());
    EXPECT_EQ("last words", b.listener.messages[0].bytes);
    EXPECT_FALSE(b.listener.finished[0].second);
    RtmfpRecvFlow* r = b.listener.finished[0].first;
    EXPECT_TRUE(r->IsComplete());
    EXPECT_EQ(1u, r->Cumulative());
    EXPECT_TRUE(flow->Flags() & RtmfpSendFlow::kLingering);
    EXPECT_TRUE(a.listener.exceptions.empty());
}

TEST_F(LoopbackFlows, ClosingAfterEverythingWasSentQueuesAnEmptyFinalFragment)
{
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(Send(flow, "m"));
    ASSERT_TRUE(Acknowledged());
    flow->Close();
    EXPECT_EQ(1, flow->QueuedFragments());
    EXPECT_EQ(3u, flow->NextSequence());
    ASSERT_TRUE(Pump([&] { return b.listener.finished.size() == 1 && flow->QueuedFragments() == 0; }));
    EXPECT_EQ(1u, b.listener.messages.size());
}

TEST_F(LoopbackFlows, ClosingBeforeAnyWriteUnbindsAtOnce)
{
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    RtmfpSession* s = flow->Session();
    EXPECT_EQ(1, s->SendFlowCount());
    flow->Close();
    EXPECT_EQ(0, s->SendFlowCount());
    EXPECT_EQ(0, flow->QueuedFragments());
}

struct RefusalCase {
    const char* name;
    const char* metadata;
    uint64_t extraOption; // 0: none
    bool accept;
};

class LoopbackRefusal : public LoopbackFlows, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoopbackRefusal, ARefusedFlowReportsAnExceptionToItsSender)
{
    b.listener.acceptFlows = GetParam().accept;
    ASSERT_NE(nullptr, Open(GetParam().metadata));
    if (GetParam().extraOption) {
        uint8_t value = 1;
        ASSERT_TRUE(flow->AddOption(GetParam().extraOption, &value, 1));
    }
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(Send(flow, "are you there"));
    ASSERT_TRUE(Pump([&] { return !a.listener.exceptions.empty(); }));
    EXPECT_EQ(0u, a.listener.exceptions[0]);
    EXPECT_FALSE(flow->IsOpen());
    EXPECT_TRUE(b.listener.messages.empty());
    // The abandoned queue drains: the receiver is moved past everything.
    ASSERT_TRUE(Acknowledged());
    EXPECT_EQ(1u, a.listener.exceptions.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopbackRefusal,
                         ::testing::Values(RefusalCase{"DelegateDeclines", "chat", 0, false},
                                           RefusalCase{"UndecodableMetadata", "bad one", 0, true},
                                           RefusalCase{"GroupFlowWithoutHub", "GR1", 0, true},
                                           RefusalCase{"UnknownOption", "chat", 5, true},
                                           RefusalCase{"NoMetadata", nullptr, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopbackFlows, AnIgnorableOptionDoesNotRefuseTheFlow)
{
    ASSERT_NE(nullptr, Open());
    uint8_t value = 1;
    ASSERT_TRUE(flow->AddOption(9000, &value, 1));
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(Send(flow, "ok"));
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == 1; }));
    EXPECT_TRUE(a.listener.exceptions.empty());
    // Options go only before the first message.
    EXPECT_FALSE(flow->AddOption(9001, &value, 1));
}

TEST_F(LoopbackFlows, TheReceiverClosingAnOpenFlowStopsItsSender)
{
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(Send(flow, "first"));
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == 1; }));
    b.listener.newFlows[0]->Close();
    ASSERT_TRUE(Send(flow, "second"));
    ASSERT_TRUE(Pump([&] { return !a.listener.exceptions.empty(); }));
    EXPECT_FALSE(flow->IsOpen());
    EXPECT_EQ(1u, b.listener.messages.size());
}

TEST_F(LoopbackFlows, AReturnFlowIsOwnedByTheDelegateOfTheFlowItAnswers)
{
    FlowOwner owner, answerer;
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(flow->SetDelegate(&owner));
    EXPECT_FALSE(flow->SetDelegate(nullptr));
    ASSERT_TRUE(Send(flow, "question"));
    ASSERT_TRUE(Pump([&] { return b.listener.newFlows.size() == 1; }));
    RtmfpRecvFlow* incoming = b.listener.newFlows[0];
    RtmfpSendFlow* reply = b.instance->OpenReturnFlow(incoming, "reply", 1 << 16, 2, &answerer);
    ASSERT_NE(nullptr, reply);
    ASSERT_TRUE(Send(reply, "answer"));
    // The answer reaches the owner of the flow it answers, not a's listener.
    ASSERT_TRUE(Pump([&] { return owner.messages.size() == 1; }));
    EXPECT_EQ("answer", owner.messages[0].bytes);
    EXPECT_TRUE(a.listener.messages.empty());
    ASSERT_EQ(1u, owner.newFlows.size());
    EXPECT_EQ(flow, owner.newFlows[0]->AssociatedFlow());
    reply->Close();
    reply->Release();
    // The delegates here go before the endpoints do.
    a.instance->Shutdown();
    b.instance->Shutdown();
}

TEST_F(LoopbackFlows, AReturnFlowThatIsAGroupFlowStillGoesToTheFlowItAnswers)
{
    // a has a group hub, and the answer's metadata classifies it as a group flow: the return
    // association names its owner all the same.
    RtmfpGroupDelegate groupEvents;
    RtmfpGroup* group = a.instance->JoinGroup("the group", nullptr, &groupEvents, nullptr);
    ASSERT_NE(nullptr, group);
    ASSERT_NE(nullptr, a.instance->GroupHub());
    FlowOwner owner, answerer;
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(flow->SetDelegate(&owner));
    ASSERT_TRUE(Send(flow, "question"));
    ASSERT_TRUE(Pump([&] { return b.listener.newFlows.size() == 1; }));
    RtmfpSendFlow* reply = b.instance->OpenReturnFlow(b.listener.newFlows[0], "GR answer", 1 << 16, 2, &answerer);
    ASSERT_NE(nullptr, reply);
    ASSERT_TRUE(Send(reply, "answer"));
    ASSERT_TRUE(Pump([&] { return owner.messages.size() == 1; }));
    EXPECT_EQ("answer", owner.messages[0].bytes);
    ASSERT_EQ(1u, owner.newFlows.size());
    EXPECT_EQ(flow, owner.newFlows[0]->AssociatedFlow());
    reply->Close();
    reply->Release();
    group->Close();
    group->Release();
    a.instance->Shutdown();
    b.instance->Shutdown();
}

TEST_F(LoopbackFlows, AClosedReceiveWindowStopsDataAndStartsBufferProbes)
{
    b.listener.capacity = 0;
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(Send(flow, "one"));
    ASSERT_TRUE(Pump([&] { return flow->ReceiverBuffer() == 0 && flow->QueuedFragments() == 0; }));
    // The first message went while the window was unknown; the next waits and is probed for.
    ASSERT_TRUE(Send(flow, "two"));
    ASSERT_TRUE(Pump([&] { return flow->ProbeInterval() >= 1000; }));
    EXPECT_EQ(1, flow->QueuedFragments());
    EXPECT_EQ(0u, flow->BytesInFlight());
}

TEST_F(LoopbackFlows, WritabilityIsReportedThroughTheDelegate)
{
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    EXPECT_TRUE(flow->IsWritable());
    flow->RequestWritable();
    ASSERT_TRUE(Pump([&] { return a.listener.writable == 1; }));
    EXPECT_FALSE(flow->Flags() & RtmfpSendFlow::kWritablePosted);
}

TEST_F(LoopbackFlows, ASessionThatClosesAbortsItsFlows)
{
    ASSERT_NE(nullptr, Open());
    ASSERT_TRUE(Bound());
    ASSERT_TRUE(Send(flow, "x"));
    ASSERT_TRUE(Pump([&] { return b.listener.messages.size() == 1; }));
    b.instance->Shutdown();
    EXPECT_EQ(1u, b.listener.finished.size());
    EXPECT_TRUE(b.listener.finished[0].second); // abnormal
    ASSERT_TRUE(Pump([&] { return !a.listener.exceptions.empty(); }));
    EXPECT_FALSE(flow->IsOpen());
}

// ---- in memory: fragmenting and the receiver's acknowledgements ----

struct MemoryFlows : ::testing::Test {
    MemoryPair pair;
    RtmfpSession* responder = nullptr;
    void SetUp() override
    {
        responder = pair.Open();
        ASSERT_NE(nullptr, responder);
    }
    // A receiving flow on b's session fed directly.
    RtmfpRecvFlow* NewRecv(uint32_t capacity, int32_t mode, FlowOwner& owner)
    {
        auto* r = new RtmfpRecvFlow(responder, 99, nullptr, nullptr, false);
        r->SetDelegate(&owner);
        EXPECT_TRUE(r->Accept(capacity, &owner, mode));
        return r;
    }
    // Closes a flow the session's table does not hold, and stops its timers as the session would.
    static void Done(RtmfpRecvFlow* r)
    {
        r->Close();
        r->OnSessionClosing();
        r->Release();
    }
    static void Feed(RtmfpRecvFlow* r, uint64_t sequence, uint8_t flags, const std::string& payload = "p",
                     uint64_t forward = 0)
    {
        r->OnUserData(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()), flags,
                      sequence, forward, 0);
    }
    // The acknowledgement chunk(s) the flow writes into an empty packet with room for `limit` bytes.
    std::vector<uint8_t> AckBytes(RtmfpRecvFlow* r, uint32_t limit = 1195)
    {
        RtmfpInstance* in = pair.b.instance;
        in->BeginPacket(limit, false);
        r->WriteAck();
        RtmfpPacketArea& p = in->Packet();
        std::vector<uint8_t> out(p.plain + RtmfpPacketArea::kHeadroom, p.plain + RtmfpPacketArea::kHeadroom + p.length);
        p.open = false;
        return out;
    }
};

TEST_F(MemoryFlows, RangesCarryTheCumulativeNumberAndEveryGap)
{
    FlowOwner owner;
    RtmfpRecvFlow* r = NewRecv(130048, RtmfpRecvFlow::kInOrder, owner);
    for (uint64_t s : {1, 2, 3, 4, 5, 7, 9, 10}) Feed(r, s, 0);
    EXPECT_EQ(5u, r->Cumulative());
    EXPECT_EQ(5u, owner.messages.size());
    EXPECT_EQ(127u, r->Window());
    EXPECT_EQ((std::vector<uint8_t>{0x51, 0, 7, 99, 127, 5, 0, 0, 0, 1}), AckBytes(r));
    // Room for the header and one pair: no half pair is ever written.
    EXPECT_EQ((std::vector<uint8_t>{0x51, 0, 3, 99, 127, 5}), AckBytes(r, 7));
    EXPECT_EQ((std::vector<uint8_t>{0x51, 0, 5, 99, 127, 5, 0, 0}), AckBytes(r, 9));
    Done(r);
}

TEST_F(MemoryFlows, TheWindowCountsHeldBytesAndThePause)
{
    FlowOwner owner;
    RtmfpRecvFlow* r = NewRecv(130048, RtmfpRecvFlow::kInOrder, owner);
    std::string big(1000, 'z');
    for (uint64_t s = 2; s <= 201; ++s) Feed(r, s, 0, big); // 200000 bytes behind a gap at 1
    EXPECT_EQ(200000u, r->HeldBytes());
    EXPECT_EQ(1u, r->Window());
    ASSERT_TRUE(r->SetDeliveryMode(RtmfpRecvFlow::kPaused));
    EXPECT_EQ(0u, r->Window());
    Done(r);
}

TEST_F(MemoryFlows, FragmentsArrivingOutOfOrderMakeOneMessage)
{
    FlowOwner owner;
    RtmfpRecvFlow* r = NewRecv(1 << 20, RtmfpRecvFlow::kInOrder, owner);
    for (uint64_t s = 1; s <= 9; ++s) Feed(r, s, 0, "w");
    owner.messages.clear();
    Feed(r, 12, kRtmfpFragmentLast, "C");
    Feed(r, 10, kRtmfpFragmentFirst, "A");
    EXPECT_TRUE(owner.messages.empty());
    Feed(r, 11, kRtmfpFragmentMiddle, "B");
    ASSERT_EQ(1u, owner.messages.size());
    EXPECT_EQ("ABC", owner.messages[0].bytes);
    EXPECT_EQ(10u, owner.messages[0].first);
    EXPECT_EQ(3u, owner.messages[0].fragments);
    // A duplicate of a delivered fragment is acknowledged, not delivered.
    Feed(r, 11, kRtmfpFragmentMiddle, "B");
    EXPECT_EQ(1u, owner.messages.size());
    EXPECT_EQ(0, r->HeldFragments());
    Done(r);
}

TEST_F(MemoryFlows, DeliveryModeDecidesWhetherACompleteMessageWaitsForAGap)
{
    for (int32_t mode : {RtmfpRecvFlow::kInOrder, RtmfpRecvFlow::kAsComplete}) {
        FlowOwner owner;
        RtmfpRecvFlow* r = NewRecv(1 << 20, mode, owner);
        for (uint64_t s = 1; s <= 14; ++s) Feed(r, s, 0);
        owner.messages.clear();
        Feed(r, 20, 0, "twenty");
        EXPECT_EQ(mode == RtmfpRecvFlow::kAsComplete ? 1u : 0u, owner.messages.size()) << mode;
        Done(r);
    }
}

TEST_F(MemoryFlows, AForwardNumberPastAnIncompleteRunDropsItAndCountsTheMissing)
{
    FlowOwner owner;
    RtmfpRecvFlow* r = NewRecv(1 << 20, RtmfpRecvFlow::kInOrder, owner);
    Feed(r, 1, 0, "one");
    Feed(r, 3, kRtmfpFragmentFirst, "begin");
    EXPECT_EQ(1, r->HeldFragments());
    // The sender gave up everything up to 5 (2, 4 and 5 never came).
    Feed(r, 6, 0, "six", 5);
    EXPECT_EQ(0, r->HeldFragments());
    EXPECT_EQ(3u, r->GivenUp());
    ASSERT_EQ(2u, owner.messages.size());
    EXPECT_EQ("six", owner.messages[1].bytes);
    Done(r);
}

TEST_F(MemoryFlows, TheTailOfAFinalMessageWhoseBeginningWasGivenUpLetsTheFlowFinish)
{
    // 2 (the first fragment of the last message) is lost and then given up; 3 and 4 (its middle
    // and its final last fragment) had arrived. Nothing can complete that message; the flow
    // must still finish.
    FlowOwner owner;
    RtmfpRecvFlow* r = NewRecv(1 << 20, RtmfpRecvFlow::kInOrder, owner);
    Feed(r, 1, 0, "one");
    Feed(r, 3, kRtmfpFragmentMiddle, "m");
    Feed(r, 4, kRtmfpFragmentLast | kRtmfpFragmentFinal, "l");
    EXPECT_TRUE(owner.finished.empty());
    Feed(r, 2, kRtmfpFragmentAbandoned, "", 2);
    EXPECT_EQ(4u, r->Cumulative());
    EXPECT_TRUE(r->IsComplete());
    EXPECT_EQ(0, r->HeldFragments());
    ASSERT_EQ(1u, owner.messages.size());
    ASSERT_EQ(1u, owner.finished.size());
    EXPECT_FALSE(owner.finished[0].second);
    Done(r);
}

TEST_F(MemoryFlows, AFinalFragmentWhoseNumberWasGivenUpStillEndsTheFlow)
{
    // 2 first came abandoned and not final, and a forward number gave it up; it then comes
    // again as the flow's final fragment.
    FlowOwner owner;
    RtmfpRecvFlow* r = NewRecv(1 << 20, RtmfpRecvFlow::kInOrder, owner);
    Feed(r, 1, 0, "one");
    Feed(r, 2, kRtmfpFragmentAbandoned, "", 2);
    EXPECT_EQ(2u, r->Cumulative());
    EXPECT_FALSE(r->IsComplete());
    Feed(r, 2, kRtmfpFragmentAbandoned | kRtmfpFragmentFinal, "", 2);
    EXPECT_TRUE(r->IsComplete());
    ASSERT_EQ(1u, owner.messages.size());
    ASSERT_EQ(1u, owner.finished.size());
    EXPECT_FALSE(owner.finished[0].second);
    // Anything numbered past the final is ignored.
    Feed(r, 3, 0, "late");
    EXPECT_EQ(1u, owner.messages.size());
    EXPECT_EQ(2u, r->Cumulative());
    Done(r);
}

TEST_F(MemoryFlows, AWholeMessageIsNeverJoinedWithTheFragmentsAfterIt)
{
    // A sender that follows a whole message with a middle and a last fragment (their first was
    // never sent) must not have the three delivered as one message.
    FlowOwner owner;
    RtmfpRecvFlow* r = NewRecv(1 << 20, RtmfpRecvFlow::kInOrder, owner);
    Feed(r, 2, 0, "whole");
    Feed(r, 3, kRtmfpFragmentMiddle, "m");
    Feed(r, 4, kRtmfpFragmentLast, "l");
    Feed(r, 1, 0, "first");
    Feed(r, 5, 0, "next");
    std::vector<std::string> got;
    for (const Message& m : owner.messages) got.push_back(m.bytes);
    EXPECT_EQ((std::vector<std::string>{"first", "whole", "next"}), got);
    Done(r);
}

TEST_F(MemoryFlows, BarriersHoldFlowsUntilTheLastMemberArrives)
{
    FlowOwner owner;
    RtmfpRecvFlow* f[3];
    for (auto*& x : f) x = NewRecv(1 << 20, RtmfpRecvFlow::kInOrder, owner);
    auto* sync = new RtmfpFlowSync;
    EXPECT_TRUE(sync->Add(f[0], 7, 3));
    EXPECT_TRUE(sync->Add(f[1], 7, 3));
    EXPECT_EQ(RtmfpRecvFlow::kPaused, f[0]->Mode());
    EXPECT_EQ(RtmfpRecvFlow::kPaused, f[1]->Mode());
    EXPECT_EQ(2, sync->Waiting(7));
    EXPECT_TRUE(sync->Add(f[2], 7, 3));
    EXPECT_EQ(0, sync->Waiting(7));
    for (auto* x : f) EXPECT_EQ(RtmfpRecvFlow::kInOrder, x->Mode());
    // Joining twice releases the barrier and fails.
    EXPECT_TRUE(sync->Add(f[0], 8, 5));
    EXPECT_FALSE(sync->Add(f[0], 8, 5));
    EXPECT_EQ(RtmfpRecvFlow::kInOrder, f[0]->Mode());
    sync->Release();
    pair.Exchange(); // the mode changes' work items
    for (auto* x : f) Done(x);
}

TEST_F(MemoryFlows, MessagesAreCutIntoFragmentsOfTheChunkSize)
{
    struct Case {
        const char* metadata;
        uint32_t length;
        int32_t fragments;
    };
    // 10 bytes of options ("12345678" as metadata) leave 1153 bytes for data.
    for (Case c : {Case{nullptr, 1164, 1}, Case{nullptr, 1165, 2}, Case{nullptr, 0, 1}, Case{"12345678", 1153, 1},
                   Case{"12345678", 1154, 2}, Case{nullptr, 1164 * 3, 3}}) {
        RtmfpSendFlow* f = pair.a.instance->OpenFlowOnSession(nullptr, c.metadata, 1 << 16, 2, nullptr);
        EXPECT_EQ(nullptr, f);
        // A flow on the pair's session, through a bound flow of its own.
        RtmfpSendFlow* carrier = new RtmfpSendFlow(pair.a.instance, &pair.a.listener, nullptr, nullptr, 0, 2);
        carrier->Bind(pair.initiator);
        f = pair.a.instance->OpenFlowOnSession(carrier, c.metadata, 1 << 16, 2, nullptr);
        ASSERT_NE(nullptr, f);
        std::string bytes(c.length, 'q');
        ASSERT_TRUE(f->Write(reinterpret_cast<const uint8_t*>(bytes.data()), c.length));
        EXPECT_EQ(c.fragments, f->QueuedFragments()) << c.length;
        EXPECT_EQ(c.length, f->QueuedBytes());
        f->Close();
        f->Release();
        carrier->Close();
        carrier->Release();
    }
}

// A sending flow of a's on the pair's session, its messages written but not yet delivered.
struct MemorySender : MemoryFlows {
    RtmfpSendFlow* flow = nullptr;
    void SetUp() override
    {
        MemoryFlows::SetUp();
        auto* carrier = new RtmfpSendFlow(pair.a.instance, &pair.a.listener, nullptr, nullptr, 0, 2);
        carrier->Bind(pair.initiator);
        flow = pair.a.instance->OpenFlowOnSession(carrier, nullptr, 1 << 16, 2, &pair.a.listener);
        carrier->Close();
        carrier->Release();
        ASSERT_NE(nullptr, flow);
    }
    void TearDown() override
    {
        if (flow) {
            flow->Close();
            flow->Release();
        }
    }
    void WriteMessages(int count)
    {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(flow->Write(reinterpret_cast<const uint8_t*>("m"), 1));
        pair.a.platform.SendAll(pair.a.instance);
        pair.a.platform.sent.clear(); // lost on the way
    }
    // An acknowledgement chunk from b for the flow: type, window, cumulative, then the rest.
    void Ack(uint8_t type, uint64_t cumulative, std::vector<uint8_t> rest)
    {
        std::vector<uint8_t> body = {static_cast<uint8_t>(flow->WireId()), 0x7f, static_cast<uint8_t>(cumulative)};
        body.insert(body.end(), rest.begin(), rest.end());
        std::vector<uint8_t> chunk = {type, 0, static_cast<uint8_t>(body.size())};
        chunk.insert(chunk.end(), body.begin(), body.end());
        pair.Inject(chunk, true);
    }
};

TEST_F(MemorySender, BitmapAndRangesAcknowledgeTheSameNumbers)
{
    WriteMessages(10);
    EXPECT_EQ(10, flow->QueuedFragments());
    // c = 5 and the first bitmap byte 0x03: 1 to 5, then 7 and 8.
    Ack(0x50, 5, {0x03});
    EXPECT_EQ(3, flow->QueuedFragments());
    EXPECT_EQ(5u, flow->ForwardSequence());
    // Ranges after c = 6: the pair (0, 1) names 8 and 9 (8 already gone), then (0, 0) names 11,
    // which was never sent: the walk just ends.
    Ack(0x51, 6, {0, 1, 0, 0});
    EXPECT_EQ(1, flow->QueuedFragments()); // 10
    // A cumulative number past everything sent voids the chunk.
    Ack(0x51, 20, {});
    EXPECT_EQ(1, flow->QueuedFragments());
    EXPECT_EQ(6u, flow->ForwardSequence());
}

TEST_F(MemorySender, OptionsLeaveWithTheFirstAcknowledgementAndCloseOnceAMessageIsQueued)
{
    flow->Close();
    flow->Release();
    auto* carrier = new RtmfpSendFlow(pair.a.instance, &pair.a.listener, nullptr, nullptr, 0, 2);
    carrier->Bind(pair.initiator);
    flow = pair.a.instance->OpenFlowOnSession(carrier, "12345678", 1 << 16, 2, &pair.a.listener);
    carrier->Close();
    carrier->Release();
    ASSERT_NE(nullptr, flow);
    ASSERT_TRUE(flow->HasOptions());
    // 10 bytes of options: 1153 bytes of data per fragment.
    const std::string first(1154, 'q'), second(1164, 'r');
    ASSERT_TRUE(flow->Write(reinterpret_cast<const uint8_t*>(first.data()), 1154));
    EXPECT_EQ(2, flow->QueuedFragments());
    const uint8_t value = 1;
    EXPECT_FALSE(flow->AddOption(9000, &value, 1));
    pair.a.platform.SendAll(pair.a.instance);
    pair.a.platform.sent.clear();
    Ack(0x51, 2, {});
    EXPECT_EQ(0, flow->QueuedFragments());
    EXPECT_FALSE(flow->HasOptions());
    // Without options a fragment carries 1164 bytes again.
    ASSERT_TRUE(flow->Write(reinterpret_cast<const uint8_t*>(second.data()), 1164));
    EXPECT_EQ(1, flow->QueuedFragments());
    EXPECT_FALSE(flow->AddOption(9000, &value, 1));
}

TEST_F(MemorySender, OnlyTheFirstExceptionReportCounts)
{
    WriteMessages(2);
    std::vector<uint8_t> report = {0x5e, 0, 2, static_cast<uint8_t>(flow->WireId()), 7};
    pair.Inject(report, true);
    report[4] = 9;
    pair.Inject(report, true);
    EXPECT_EQ((std::vector<uint64_t>{7}), pair.a.listener.exceptions);
    EXPECT_FALSE(flow->IsOpen());
}

TEST_F(MemorySender, AClosedWindowIsProbedAtGrowingIntervals)
{
    WriteMessages(1);
    Ack(0x51, 1, {});
    ASSERT_EQ(0, flow->QueuedFragments());
    // The window closes: 0 blocks free.
    std::vector<uint8_t> closed = {0x51, 0, 3, static_cast<uint8_t>(flow->WireId()), 0, 1};
    WriteMessages(1);
    pair.Inject(closed, true);
    EXPECT_EQ(0u, flow->ReceiverBuffer());
    // Each interval grows by 1.414 from 1000 ms and never falls below the session's time-out
    // in use, which itself backs off here as nothing is acknowledged.
    RtmfpInstance* in = pair.a.instance;
    uint32_t expected = 0;
    for (int i = 0; i < 8; ++i) {
        pair.a.platform.SendAll(in);
        in->RunTimers();
        expected = expected < 1000 ? 1000 : std::min<uint32_t>(static_cast<uint32_t>(expected * 1414ull / 1000), 60000);
        expected = std::max(expected, pair.initiator->EffectiveRetransmitTimeout());
        EXPECT_EQ(expected, flow->ProbeInterval()) << i;
        expected = flow->ProbeInterval();
        pair.a.platform.offset += flow->ProbeInterval();
    }
    EXPECT_GT(flow->ProbeInterval(), 10000u);
    // A window that opens again ends the probes.
    std::vector<uint8_t> open = {0x51, 0, 3, static_cast<uint8_t>(flow->WireId()), 0x7f, 1};
    pair.Inject(open, true);
    EXPECT_EQ(0x7fu * 1024, flow->ReceiverBuffer());
}

// Messages 1 to 4 go out in four packets and are all lost; b acknowledges 2, then 2 and 3, and
// then what the case gives.
struct MemoryLoss : MemorySender {
    void PassTwiceThenAck(uint64_t cumulative, const std::vector<uint8_t>& ranges, int inFlightAfter, int resent)
    {
        for (int i = 0; i < 4; ++i) WriteMessages(1);
        RtmfpSession* s = pair.initiator;
        ASSERT_EQ(4, s->InFlightCount());
        Ack(0x51, 0, {0, 0});
        EXPECT_EQ(3, s->InFlightCount());
        Ack(0x51, 0, {0, 1});
        EXPECT_EQ(2, s->InFlightCount());
        Ack(0x51, cumulative, ranges);
        EXPECT_EQ(inFlightAfter, s->InFlightCount());
        EXPECT_EQ(1, flow->QueuedFragments());
        pair.a.platform.SendAll(pair.a.instance);
        EXPECT_EQ(inFlightAfter + resent, s->InFlightCount());
    }
};

TEST_F(MemoryLoss, AFragmentPassedByThreeLaterAcknowledgementsIsLostAndSentAgain)
{
    PassTwiceThenAck(0, {0, 2}, 0, 1); // 2 to 4: the third pass of 1
}

TEST_F(MemoryLoss, AFragmentPassedTwiceAndThenAcknowledgedIsNotLost)
{
    PassTwiceThenAck(3, {}, 1, 0); // 1 to 3: 4 stays in flight, nothing goes again
}

TEST_F(MemorySender, ARetransmissionTimeOutTakesEverythingOutOfFlight)
{
    for (int i = 0; i < 3; ++i) WriteMessages(1);
    RtmfpSession* s = pair.initiator;
    ASSERT_EQ(3, s->InFlightCount());
    s->RetransmissionTimeout();
    EXPECT_EQ(0, s->InFlightCount());
    EXPECT_EQ(0u, s->FlightSize());
    EXPECT_EQ(1024u, s->Congestion().congestionWindow);
    // The next send opportunity sends them again at once.
    pair.a.platform.SendAll(pair.a.instance);
    EXPECT_EQ(3, s->InFlightCount());
    Ack(0x51, 3, {});
    EXPECT_EQ(0, s->InFlightCount());
    // With nothing in flight the window falls only to its floor.
    s->RetransmissionTimeout();
    EXPECT_EQ(3072u, s->Congestion().congestionWindow);
}

TEST_F(MemoryFlows, AFlowThatAnswersOneOfOursGoesToThatFlowsDelegateEvenAsAGroupFlow)
{
    // b is in a group, so group flows have a home, and has a sending flow of its own.
    RtmfpGroupDelegate groups;
    RtmfpGroup* group = pair.b.instance->JoinGroup("the group", nullptr, &groups, nullptr);
    ASSERT_NE(nullptr, group);
    FlowOwner owner;
    auto* ours = new RtmfpSendFlow(pair.b.instance, &owner, nullptr, nullptr, 0, 2);
    ours->Bind(responder);
    ASSERT_GT(ours->WireId(), 0u);
    struct Case {
        const char* what;
        std::string metadata;
        bool answers;
        size_t toOwner, toListener;
    } cases[] = {
        {"a flow that answers ours", "chat", true, 1, 0},
        {"a group flow that answers ours", "GRx", true, 1, 0},
        {"a group flow on its own goes to the group hub", "GRx", false, 0, 0},
        {"any other flow goes to the listener", "chat", false, 0, 1},
    };
    uint8_t flowId = 20;
    for (const Case& c : cases) {
        owner.newFlows.clear();
        pair.b.listener.newFlows.clear();
        std::vector<uint8_t> body = {kRtmfpFragmentOptions, flowId++, 1, 1};
        body.push_back(static_cast<uint8_t>(c.metadata.size() + 1));
        body.push_back(0x00);
        body.insert(body.end(), c.metadata.begin(), c.metadata.end());
        if (c.answers) body.insert(body.end(), {0x02, 0x0a, static_cast<uint8_t>(ours->WireId())});
        body.insert(body.end(), {0x00, 'h'});
        std::vector<uint8_t> chunk = {kRtmfpChunkUserData, 0, static_cast<uint8_t>(body.size())};
        chunk.insert(chunk.end(), body.begin(), body.end());
        pair.Inject(chunk);
        EXPECT_EQ(c.toOwner, owner.newFlows.size()) << c.what;
        EXPECT_EQ(c.toListener, pair.b.listener.newFlows.size()) << c.what;
    }
    // The flows go before their owner does.
    responder->Close(RtmfpSession::kAbort);
    pair.b.platform.Pump(pair.b.instance);
    ours->Release();
    group->Close();
    group->Release();
}

TEST_F(MemoryFlows, MalformedChunksAreDroppedAndTheSessionCarriesOn)
{
    // flags, flow id, sequence, offset
    std::vector<std::vector<uint8_t>> bad = {
        {0x10, 0, 4, 0x00, 1, 1, 2},                    // offset beyond the sequence number
        {0x10, 0, 3, 0x00, 1, 0x81},                    // a VLU cut by the end
        {0x10, 0, 0},                                   // empty User Data
        {0x11, 0, 2, 0x00, 'x'},                        // Next User Data with nothing before it
        {0x10, 0, 6, 0x80, 2, 1, 0, 0x09, 0x00},        // an option list that runs out
        {0x51, 0, 2, 0x81, 0x81},                       // an acknowledgement VLU cut
        {0x51, 0, 3, 77, 1, 1},                         // an acknowledgement for no flow
        {0x50, 0, 3, 0xff, 0xff, 0xff},                 // a bitmap whose VLUs never end
        {0x5e, 0, 2, 55, 0},                            // an exception for no flow
        {0x18, 0, 1, 0x80},                             // a probe with a cut VLU
        {0x10, 0, 5, 0x00, 3, 0xff, 0xff, 0xff},        // a huge sequence number, cut
        {0x10, 0x10, 0x00},                             // a chunk longer than the packet
    };
    for (const auto& chunk : bad) pair.Inject(chunk);
    EXPECT_EQ(0, responder->RecvFlowCount());
    EXPECT_EQ(RtmfpSession::kOpen, responder->GetState());
    // A good fragment after all that opens a flow (refused: it has no metadata) and is answered.
    pair.Inject({0x10, 0, 5, 0x01, 4, 1, 0, 'h'});
    EXPECT_EQ(1, responder->RecvFlowCount());
    EXPECT_TRUE(pair.b.listener.messages.empty());
    // A huge but well-formed sequence number is taken without trouble.
    pair.Inject({0x10, 0, 14, 0x00, 4, 0x81, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0, 'h'});
    pair.Exchange();
    EXPECT_EQ(RtmfpSession::kOpen, responder->GetState());
}

// ---- arithmetic ----

TEST(RtmfpCongestionTest, RoundTripSamples)
{
    RtmfpCongestion c;
    // An echo 100 ms old.
    uint64_t now = 400000;
    ASSERT_TRUE(c.Sample(now, static_cast<uint32_t>((now - 100) / 4 & 0xFFFF)));
    EXPECT_EQ(100u, c.smoothedRtt);
    EXPECT_EQ(50u, c.rttVariation);
    EXPECT_EQ(501u, c.computedTimeout);
    EXPECT_EQ(501u, c.timeoutInUse);
    RtmfpCongestion fresh;
    ASSERT_TRUE(fresh.Sample(now, static_cast<uint32_t>(now / 4 & 0xFFFF)));
    EXPECT_EQ(1u, fresh.smoothedRtt);
    EXPECT_EQ(250u, fresh.timeoutInUse);
    // An echo 32767 ticks old, or from the future, gives nothing.
    RtmfpCongestion old;
    EXPECT_FALSE(old.Sample(now, static_cast<uint32_t>((now / 4 - 32767) & 0xFFFF)));
    EXPECT_FALSE(old.Sample(now, static_cast<uint32_t>((now / 4 + 1) & 0xFFFF)));
    EXPECT_FALSE(old.rttMeasured);
}

TEST(RtmfpCongestionTest, TheRetransmissionTimeOutBacksOffToItsCeiling)
{
    RtmfpCongestion c;
    std::vector<uint32_t> seen;
    for (int i = 0; i < 6; ++i) {
        c.OnRetransmissionTimeout(true);
        seen.push_back(c.timeoutInUse);
    }
    EXPECT_EQ((std::vector<uint32_t>{4243, 6000, 8485, 10000, 10000, 10000}), seen);
    EXPECT_EQ(1024u, c.congestionWindow);
    c.OnRetransmissionTimeout(false);
    EXPECT_EQ(3072u, c.congestionWindow);
}

struct WindowCase {
    const char* name;
    uint64_t window, threshold, before, after;
    bool loss, sends, hears, someone;
    uint64_t expectedWindow, expectedThreshold;
};

class RtmfpWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(RtmfpWindowTest, UpdateWindow)
{
    const WindowCase& w = GetParam();
    RtmfpCongestion c;
    c.congestionWindow = w.window;
    c.slowStartThreshold = w.threshold;
    c.UpdateWindow(w.before, w.after, w.loss, w.sends, w.hears, w.someone);
    EXPECT_EQ(w.expectedWindow, c.congestionWindow);
    EXPECT_EQ(w.expectedThreshold, c.slowStartThreshold);
}

constexpr uint64_t kBig = RtmfpCongestion::kInitialThreshold;
INSTANTIATE_TEST_SUITE_P(
    Cases, RtmfpWindowTest,
    ::testing::Values(WindowCase{"LossHalvesAtTheGentleLimit", 70000, kBig, 67200, 0, true, false, false, false, 33600, 33600},
                      WindowCase{"LossAboveItIsGentle", 90000, kBig, 80000, 0, true, false, false, false, 70000, 70000},
                      WindowCase{"LossHasAFloor", 5000, kBig, 4000, 0, true, false, false, false, 3072, 3072},
                      WindowCase{"TimeCriticalSenderIsGentle", 12000, kBig, 10000, 0, true, true, false, false, 8750, 8750},
                      WindowCase{"ReverseHeardHalves", 120000, kBig, 100000, 0, true, false, true, false, 50000, 50000},
                      WindowCase{"SlowStartGrowsAtMost1500", 6000, kBig, 6000, 1000, false, false, false, false, 7500, kBig},
                      WindowCase{"UnfilledWindowStays", 10000, kBig, 2000, 0, false, false, false, false, 10000, kBig},
                      WindowCase{"UnfilledWindowShrinksForOthers", 10000, kBig, 2000, 0, false, false, true, false, 9999, kBig},
                      WindowCase{"AvoidanceStepOf1000Bytes", 16000, 8000, 16000, 15000, false, false, false, false, 16048, 8000},
                      WindowCase{"AvoidanceStepCapsAt4800", 100000, 8000, 100000, 95200, false, false, false, false, 100048, 8000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtmfpMeterTest, ByteRateFadesOverTheFollowingInterval)
{
    Endpoint e(false);
    uint64_t t0 = 1000000;
    e.platform.fixedNow = t0;
    auto* f = new RtmfpSendFlow(e.instance, &e.listener, nullptr, nullptr, 0, 0);
    EXPECT_DOUBLE_EQ(1.0, f->DeliveryRatio(t0));
    f->MeterUpdate(50000, 0, 0, t0 + 100);
    EXPECT_NEAR(10000.0, f->ByteRate(t0 + 5000), 1e-6);
    EXPECT_NEAR(5000.0, f->ByteRate(t0 + 7500), 1e-6);
    EXPECT_DOUBLE_EQ(0.0, f->ByteRate(t0 + 10001));
    f->SetMeterInterval(0);
    EXPECT_DOUBLE_EQ(0.0, f->ByteRate(t0 + 3));
    // Unbound: the session's properties read as nothing and the setters do nothing.
    EXPECT_EQ(0u, f->SessionSmoothedRtt());
    f->SetSessionKeepalive(10);
    uint32_t length = 64;
    uint8_t address[64];
    EXPECT_EQ(0u, f->FarAddress(address, &length));
    EXPECT_EQ(0u, f->GetNearNonce(nullptr, 0));
    f->Release();
    auto* m = new RtmfpRateMeter(e.instance);
    uint64_t t1 = t0;
    m->Add(50000, t1);
    EXPECT_NEAR(10000.0, m->ByteRate(t1 + 5000), 1e-6);
    m->Release();
}

TEST(RtmfpMeterTest, DeliveryRatioBlendsIntervalsAndFadesToTheDefault)
{
    Endpoint e(false);
    uint64_t t0 = 1000000;
    e.platform.fixedNow = t0;
    auto* f = new RtmfpSendFlow(e.instance, &e.listener, nullptr, nullptr, 0, 0);
    f->MeterUpdate(0, 3, 1, t0 + 100); // 3 of 4 delivered: 0.75 in this interval
    struct Case {
        uint64_t at;
        double ratio;
    } cases[] = {
        {2500, 0.875},  // half the previous 1.0, half the running 0.75
        {5000, 0.75},   // the interval alone
        {7500, 0.875},  // fading back to the default 1.0
        {10001, 1.0},   // nothing left of it
    };
    for (const Case& c : cases) EXPECT_NEAR(c.ratio, f->DeliveryRatio(t0 + c.at), 1e-9) << c.at;
    // A new interval keeps the blend of the old one: 1.0 * 0.2 + 0.75 * 0.8 at 6 s.
    f->MeterUpdate(0, 1, 0, t0 + 6000);
    EXPECT_NEAR(0.8 * 0.5 + 1.0 * 0.5, f->DeliveryRatio(t0 + 5000 + 2500), 1e-9);
    f->Release();
}

TEST(RtmfpFragmentTest, LifetimesAbandonMessages)
{
    int32_t none[2] = {0, RtmfpMessageLifetimes::kUnlimited};
    auto* lifetimes = new RtmfpMessageLifetimes(none);
    RtmfpSendFragment f(nullptr, 0, 1, nullptr, 0, lifetimes, 1000);
    EXPECT_FALSE(f.IsAbandoned(1000));
    EXPECT_TRUE(f.IsAbandoned(1001));
    // Abandonment is the message's: its other fragments share it.
    RtmfpSendFragment g(nullptr, 0, 2, nullptr, 0, lifetimes, 5000);
    EXPECT_TRUE(g.IsAbandoned(5000));
    lifetimes->Release();
    auto* unlimited = new RtmfpMessageLifetimes(nullptr);
    RtmfpSendFragment h(nullptr, 0, 3, nullptr, 0, unlimited, 0);
    h.OnTransmitted(10, 4);
    EXPECT_FALSE(h.IsAbandoned(1u << 30));
    EXPECT_EQ(96u, RtmfpSendFragment(nullptr, 64, 1, nullptr, 0, unlimited, 0).Weight() + 0 * 0 + 32);
    unlimited->Release();
}

} // namespace
} // namespace rtmfpflowtest
