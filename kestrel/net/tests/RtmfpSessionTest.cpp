// RTMFP sessions on a frozen clock: which packets a session takes, the chunk walk and where it
// stops, the address check, acknowledgement pacing, the close exchange, the opening time-out,
// the time-critical periods, and the instance's timers and idle probe around them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpSendFragment.h"
#include "kestrel/net/rtmfp/RtmfpSessionCrypto.h"
#include "kestrel/net/rtmfp/RtmfpStartupSession.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"
#include "kestrel/net/tests/RtmfpTestSupport.h"

using namespace rtmfptest;

// Named: the test files of this folder share unity translation units.
namespace rtmfpsessiontest {

struct ReadChunk {
    uint8_t type;
    std::vector<uint8_t> body;
};

// The chunks of the datagrams a session sent, read with the far side's keys; the packets' flags
// bytes go to `flags` when given.
std::vector<ReadChunk> ChunksOf(RtmfpCryptoAdapter* adapter, RtmfpSessionCrypto* crypto,
                                const std::vector<std::vector<uint8_t>>& datagrams, std::vector<uint8_t>* flags = nullptr)
{
    std::vector<ReadChunk> chunks;
    for (const auto& d : datagrams) {
        std::vector<uint8_t> p(d.size() + 16);
        uint32_t n = 0;
        if (d.size() < 4 || !adapter->DecryptPacket(crypto, d.data() + 4, static_cast<uint32_t>(d.size() - 4), p.data(), &n))
            continue;
        if (flags && n > 0) flags->push_back(p[0]);
        size_t at = 1;
        if (n > 0 && (p[0] & kRtmfpFlagTimestamp)) at += 2;
        if (n > 0 && (p[0] & kRtmfpFlagTimestampEcho)) at += 2;
        while (at + 3 <= n && p[at] != 0 && p[at] != 0xff) {
            size_t length = size_t(p[at + 1] << 8 | p[at + 2]);
            if (at + 3 + length > n) break;
            chunks.push_back({p[at], std::vector<uint8_t>(p.begin() + long(at + 3), p.begin() + long(at + 3 + length))});
            at += 3 + length;
        }
    }
    return chunks;
}

int Count(const std::vector<ReadChunk>& chunks, uint8_t type)
{
    int n = 0;
    for (const ReadChunk& c : chunks) n += c.type == type;
    return n;
}

std::vector<uint8_t> Chunk(uint8_t type, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> c = {type, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const std::vector<uint8_t> kPing = Chunk(kRtmfpChunkPing, {'p'});

// An open session pair whose responder (b) runs on a clock that only the test moves.
struct FrozenPair : ::testing::Test {
    MemoryPair pair;
    RtmfpSession* responder = nullptr;
    uint64_t t0 = 0;

    void SetUp() override
    {
        responder = pair.Open();
        ASSERT_NE(nullptr, responder);
        responder->Retain();
        t0 = pair.b.platform.Now();
        pair.b.platform.fixedNow = t0;
        FromB();
    }
    void TearDown() override { RtmfpRefObject::Release(responder); }
    // Runs b's host loop once and gives what b sent since the last call, as a reads it; the
    // packets' flags go to `flags`.
    std::vector<ReadChunk> FromB()
    {
        pair.b.platform.Pump(pair.b.instance);
        auto datagrams = std::move(pair.b.platform.sent);
        pair.b.platform.sent.clear();
        flags.clear();
        return ChunksOf(pair.a.adapter, pair.initiator->Crypto(), datagrams, &flags);
    }
    std::vector<uint8_t> flags;
    // Moves b's clock on one second at a time, so that its seconds counter follows.
    void Advance(uint64_t ms)
    {
        while (ms) {
            uint64_t step = ms < 1000 ? ms : 1000;
            pair.b.platform.fixedNow += step;
            ms -= step;
            pair.b.platform.Pump(pair.b.instance);
        }
    }
};

TEST_F(FrozenPair, OnlyTheFarSidesModeIsTaken)
{
    struct Case {
        const char* what;
        uint8_t mode;
        bool answered;
    } cases[] = {
        {"the initiator's mode", kRtmfpModeInitiator, true},
        {"the responder's own mode", kRtmfpModeResponder, false},
        {"startup mode: only keying chunks", kRtmfpModeStartup, false},
    };
    for (const Case& c : cases) {
        pair.Inject(kPing, false, c.mode);
        std::vector<ReadChunk> sent = FromB();
        EXPECT_EQ(c.answered ? 1 : 0, Count(sent, kRtmfpChunkPingReply)) << c.what;
    }
}

TEST_F(FrozenPair, AChunkThatFailsEndsTheWalk)
{
    // Each is followed by a Ping, answered only when the walk went on.
    struct Case {
        const char* what;
        std::vector<uint8_t> chunk;
        bool goesOn;
    } cases[] = {
        {"an exception report for no flow", Chunk(kRtmfpChunkFlowException, {55, 3}), true},
        {"an exception report without its code", Chunk(kRtmfpChunkFlowException, {55}), false},
        {"an exception report with a cut code", Chunk(kRtmfpChunkFlowException, {55, 0x81}), false},
        {"a buffer probe for no flow", Chunk(kRtmfpChunkBufferProbe, {55}), true},
        {"a buffer probe with a cut id", Chunk(kRtmfpChunkBufferProbe, {0x80}), false},
        {"an unknown chunk type", Chunk(0x99, {1, 2}), true},
        {"a Next User Data with nothing before it", Chunk(kRtmfpChunkNextUserData, {0, 'x'}), false},
    };
    for (const Case& c : cases) {
        pair.Inject(Join({c.chunk, kPing}));
        EXPECT_EQ(c.goesOn ? 1 : 0, Count(FromB(), kRtmfpChunkPingReply)) << c.what;
        EXPECT_EQ(RtmfpSession::kOpen, responder->GetState()) << c.what;
    }
}

TEST_F(FrozenPair, APingReplyWhileClosingClearsTheOutstandingFlagsAndEndsTheWalk)
{
    responder->SendKeepalivePing();
    responder->Close(RtmfpSession::kLocal);
    ASSERT_EQ(RtmfpSession::kClosing, responder->GetState());
    ASSERT_TRUE(responder->dataOutstanding);
    // The Close Acknowledgement after the Ping Reply is not read.
    pair.Inject(Join({Chunk(kRtmfpChunkPingReply, {}), Chunk(kRtmfpChunkCloseAck, {})}));
    EXPECT_FALSE(responder->dataOutstanding);
    EXPECT_EQ(RtmfpSession::kClosing, responder->GetState());
    // On its own it ends the close.
    pair.Inject(Chunk(kRtmfpChunkCloseAck, {}));
    EXPECT_EQ(RtmfpSession::kClosed, responder->GetState());
    EXPECT_EQ(0, pair.b.instance->Sessions().Count());
}

TEST_F(FrozenPair, ALocalCloseAsksEveryFiveSecondsUntilTheCloseWaitEnds)
{
    responder->Close(RtmfpSession::kLocal);
    EXPECT_EQ(1, Count(FromB(), kRtmfpChunkCloseRequest)); // at once
    int requests = 1;
    for (uint64_t at = 1000; at < RtmfpInstance::kDefaultCloseWait; at += 1000) {
        Advance(1000);
        int n = Count(FromB(), kRtmfpChunkCloseRequest);
        EXPECT_EQ(at % 5000 == 0 ? 1 : 0, n) << at;
        requests += n;
    }
    EXPECT_EQ(18, requests);
    EXPECT_EQ(RtmfpSession::kClosing, responder->GetState());
    Advance(1000);
    EXPECT_EQ(RtmfpSession::kClosed, responder->GetState());
    EXPECT_EQ(0u, responder->LocalId());
    EXPECT_EQ(0, pair.b.instance->Sessions().Count());
}

// Shutdown aborts b's session from the state the case leaves it in.
struct AbortCase {
    const char* name;
    int closeFirst; // a close reason, or -1 for none
    int closeAcks;  // sent by the abort, however long b runs on
};

class FrozenAbort : public FrozenPair, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(FrozenAbort, ShutdownSendsACloseAcknowledgementOnlyFromOpenOrClosing)
{
    const AbortCase& c = GetParam();
    if (c.closeFirst >= 0) {
        responder->Close(static_cast<RtmfpSession::CloseReason>(c.closeFirst));
        FromB();
    }
    pair.b.instance->Shutdown();
    EXPECT_EQ(RtmfpSession::kClosed, responder->GetState());
    int acks = Count(FromB(), kRtmfpChunkCloseAck);
    for (int i = 0; i < 10; ++i) {
        Advance(1000);
        acks += Count(FromB(), kRtmfpChunkCloseAck);
    }
    EXPECT_EQ(c.closeAcks, acks);
    EXPECT_TRUE(pair.b.instance->IsClosed());
    EXPECT_EQ(0, pair.b.instance->Sessions().Count());
}

INSTANTIATE_TEST_SUITE_P(States, FrozenAbort,
                         ::testing::Values(AbortCase{"Open", -1, 1}, AbortCase{"Closing", RtmfpSession::kLocal, 1},
                                           AbortCase{"ClosedByTheFarSide", RtmfpSession::kFarAsked, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrozenPair, APacketFromANewAddressStartsOneAddressCheckPerSecond)
{
    RtmfpAddress moved = MemoryPair::Address(3003);
    auto checks = [](const std::vector<ReadChunk>& sent) {
        int n = 0;
        for (const ReadChunk& c : sent)
            n += c.type == kRtmfpChunkPing && c.body.size() == 41 && c.body[0] == 0;
        return n;
    };
    Advance(1000); // a counter past the one the session was opened in
    struct Step {
        const char* what;
        const RtmfpAddress* from;
        std::vector<uint8_t> chunks;
        int checks;
    } steps[] = {
        {"from the far address", &pair.addressA, {}, 0},
        {"a cut chunk from a new address", &moved, {kRtmfpChunkPing, 0, 9, 'p'}, 0},
        {"from a new address, only padding", &moved, {}, 1},
        {"again within the same second", &moved, {}, 0},
        {"a Ping, within the same second", &moved, kPing, 0},
    };
    for (const Step& s : steps) {
        pair.Inject(s.chunks, false, 0, s.from);
        EXPECT_EQ(s.checks, checks(FromB())) << s.what;
    }
    for (int i = 0; i < 10; ++i) pair.Inject({}, false, 0, &moved);
    EXPECT_EQ(0, checks(FromB()));
    Advance(1000);
    pair.Inject({}, false, 0, &moved);
    EXPECT_EQ(1, checks(FromB())) << "the next second";
    // The far address stays until the check is answered.
    EXPECT_TRUE(responder->FarAddress().Equals(&pair.addressA));
}

TEST_F(FrozenPair, AnAddressCheckReplyMovesTheSessionOnlyWhenFreshAndGenuine)
{
    RtmfpInstance* in = pair.b.instance;
    // The reply to a check Ping sent to `to` at that count of b's seconds; its digest is taken
    // over `digestFor` when given.
    auto reply = [&](const RtmfpAddress& to, uint64_t seconds, const RtmfpAddress* digestFor = nullptr) {
        std::vector<uint8_t> body(9);
        for (int i = 0; i < 8; ++i) body[1 + i] = static_cast<uint8_t>(seconds >> (8 * i));
        uint8_t input[9 + RtmfpAddress::kIPv6RecordLength + 64];
        std::memcpy(input, body.data(), 9);
        uint32_t record = RtmfpAddress::kIPv6RecordLength;
        (digestFor ? *digestFor : to).GetSockaddr(input + 9, &record);
        std::memcpy(input + 9 + record, in->CookieSecret(), 64);
        uint8_t digest[32];
        in->GetCryptoAdapter()->Hash(input, 9 + record + 64, digest);
        body.insert(body.end(), digest, digest + 32);
        return body;
    };
    Advance(140000);
    uint64_t now = in->Seconds();
    ASSERT_GE(now, 140u);
    RtmfpAddress first = MemoryPair::Address(3003), second = MemoryPair::Address(3004);
    std::vector<uint8_t> shortBody = reply(first, now);
    shortBody.pop_back();
    std::vector<uint8_t> forged = reply(first, now);
    forged[20] ^= 1;
    struct Case {
        const char* what;
        const RtmfpAddress* from;
        std::vector<uint8_t> body;
        const RtmfpAddress* farAfter;
    } cases[] = {
        {"134 seconds old", &first, reply(first, now - 134), &pair.addressA},
        {"133 seconds old", &first, reply(first, now - 133), &pair.addressA},
        {"from the future", &first, reply(first, now + 1), &pair.addressA},
        {"a digest for another address", &first, reply(first, now, &second), &pair.addressA},
        {"a changed digest", &first, forged, &pair.addressA},
        {"one byte short", &first, shortBody, &pair.addressA},
        {"132 seconds old", &first, reply(first, now - 132), &first},
        {"the counter taken again", &second, reply(second, now - 132), &first},
        {"a newer counter", &second, reply(second, now), &second},
    };
    for (const Case& c : cases) {
        pair.Inject(Chunk(kRtmfpChunkPingReply, c.body), false, 0, c.from);
        EXPECT_TRUE(responder->FarAddress().Equals(c.farAfter)) << c.what;
        EXPECT_EQ(RtmfpSession::kOpen, responder->GetState()) << c.what;
    }
    // The session is found at its new address, and no longer at the old one.
    EXPECT_EQ(responder, in->FindSessionByAddress(second));
    EXPECT_EQ(nullptr, in->FindSessionByAddress(pair.addressA));
    EXPECT_EQ(nullptr, in->FindSessionByAddress(first));
}

TEST_F(FrozenPair, EverySecondDataPacketIsAcknowledgedAtOnceAndOthersWithin200Ms)
{
    // Flow 1, whose first fragment carries metadata that b's codec reads.
    auto data = [](uint64_t sequence, bool first) {
        std::vector<uint8_t> body = {static_cast<uint8_t>(first ? kRtmfpFragmentOptions : 0), 1,
                                     static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence)};
        if (first) body.insert(body.end(), {0x02, 0x00, 'm', 0x00});
        body.push_back('x');
        return Chunk(kRtmfpChunkUserData, body);
    };
    // A new flow is acknowledged at once.
    pair.Inject(data(1, true));
    EXPECT_EQ(1, Count(FromB(), kRtmfpChunkAckRanges));
    ASSERT_EQ(1u, pair.b.listener.messages.size());
    struct Step {
        const char* what;
        uint64_t wait;
        bool packet;
        int acks;
    } steps[] = {
        {"a first data packet waits", 0, true, 0},
        {"the second is acknowledged at once", 0, true, 1},
        {"the third waits", 0, true, 0},
        {"199 ms later it still waits", 199, false, 0},
        {"200 ms later it is acknowledged", 1, false, 1},
        {"nothing more after that", 1000, false, 0},
    };
    uint64_t sequence = 2;
    for (const Step& s : steps) {
        if (s.wait) Advance(s.wait);
        if (s.packet) pair.Inject(data(sequence++, false));
        EXPECT_EQ(s.acks, Count(FromB(), kRtmfpChunkAckRanges)) << s.what;
    }
    EXPECT_EQ(4u, pair.b.listener.messages.size());
}

TEST_F(FrozenPair, AnOverdueTimerMeansNoWaitAndFiresOnce)
{
    RtmfpInstance* in = pair.b.instance;
    EXPECT_LE(in->TimeUntilNextTimer(false), 1000u); // the seconds tick at the latest
    pair.b.platform.fixedNow += 3500;
    EXPECT_EQ(0u, in->TimeUntilNextTimer(true));
    uint64_t seconds = in->Seconds();
    in->RunTimers();
    EXPECT_EQ(seconds + 1, in->Seconds()); // the missed periods are skipped
    uint32_t wait = in->TimeUntilNextTimer(false);
    EXPECT_GT(wait, 0u);
    EXPECT_LE(wait, 1000u);
}

TEST_F(FrozenPair, TheIdleProbePingsAfterAnHourOfSilenceButNotASessionWithDataOutstanding)
{
    // Only the instance's probe may ping here: the session is in use and its own keep-alive is
    // far off.
    responder->AcquireUse();
    responder->SetKeepalive(10 * RtmfpInstance::kIdleProbeDelay);
    FromB();
    auto probes = [](const std::vector<ReadChunk>& sent) {
        int n = 0;
        for (const ReadChunk& c : sent) n += c.type == kRtmfpChunkPing && c.body.empty();
        return n;
    };
    uint64_t& now = pair.b.platform.fixedNow;
    now = t0 + RtmfpInstance::kIdleProbeDelay + 1000;
    responder->dataOutstanding = true;
    EXPECT_EQ(0, probes(FromB())) << "data outstanding";
    responder->dataOutstanding = false;
    now += 5000;
    EXPECT_EQ(1, probes(FromB())) << "the quiet session";
    pair.Inject(Chunk(kRtmfpChunkPingReply, {}));
    // The probe counted as a send: the next one waits for another hour of silence.
    now += 5000;
    EXPECT_EQ(0, probes(FromB())) << "just after the probe";
    now += RtmfpInstance::kIdleProbeDelay;
    EXPECT_EQ(1, probes(FromB())) << "an hour later";
    responder->ReleaseUse();
}

TEST_F(FrozenPair, TimeCriticalFlagsOpenPeriodsOf800Ms)
{
    RtmfpInstance* in = pair.b.instance;
    responder->AcquireUse(); // not closed for being idle while the clock runs on
    // Time-critical data arrives: b counts its session as a receiver, but does not echo the
    // reverse flag to the only session counted.
    pair.Inject(kPing, false, kRtmfpFlagTimeCritical | kRtmfpModeInitiator);
    EXPECT_EQ(1u, in->timeCriticalReceivers);
    ASSERT_EQ(1, Count(FromB(), kRtmfpChunkPingReply));
    ASSERT_EQ(1u, flags.size());
    EXPECT_FALSE(flags[0] & kRtmfpFlagTimeCriticalReverse);
    // Another session counted makes every packet carry it.
    ++in->timeCriticalReceivers;
    pair.Inject(kPing);
    FromB();
    ASSERT_EQ(1u, flags.size());
    EXPECT_TRUE(flags[0] & kRtmfpFlagTimeCriticalReverse);
    --in->timeCriticalReceivers;
    Advance(799);
    EXPECT_EQ(1u, in->timeCriticalReceivers);
    Advance(1);
    EXPECT_EQ(0u, in->timeCriticalReceivers);
    // The reverse flag is heard for 800 ms.
    EXPECT_FALSE(responder->HearsTimeCriticalReverse(in->Now()));
    pair.Inject(kPing, false, kRtmfpFlagTimeCriticalReverse | kRtmfpModeInitiator);
    EXPECT_TRUE(responder->HearsTimeCriticalReverse(in->Now()));
    Advance(799);
    EXPECT_TRUE(responder->HearsTimeCriticalReverse(in->Now()));
    Advance(1);
    EXPECT_FALSE(responder->HearsTimeCriticalReverse(in->Now()));
    // However long no reverse flag comes, the test stays right (the clock's low 32 bits wrap).
    Advance(3000000);
    pair.Inject(kPing);
    EXPECT_FALSE(responder->HearsTimeCriticalReverse(in->Now()));
    pair.b.platform.fixedNow += uint64_t(1) << 31;
    pair.Inject(kPing);
    EXPECT_FALSE(responder->HearsTimeCriticalReverse(in->Now()));
    EXPECT_EQ(RtmfpSession::kOpen, responder->GetState());
    responder->ReleaseUse();
}

TEST(RtmfpSessionOpeningTest, AnOpeningIsAbandonedAfter95SecondsOrWhenItsLastUserLeaves)
{
    struct Case {
        const char* what;
        bool releaseUse;
        uint64_t wait;
    } cases[] = {
        {"the last use is given up", true, 0},
        {"95 s without an answer", false, RtmfpSession::kOpeningTimeout},
    };
    for (const Case& c : cases) {
        Endpoint e(false), far(false);
        e.platform.fixedNow = 1000000;
        std::vector<uint8_t> epd = far.PeerIdOption();
        RtmfpAddress nobody = MemoryPair::Address(3005);
        const RtmfpAddress* list[] = {&nobody};
        RtmfpSession* s = e.instance->OpenSession(epd.data(), static_cast<uint32_t>(epd.size()), list, 1, 500);
        ASSERT_NE(nullptr, s) << c.what;
        e.platform.Pump(e.instance);
        EXPECT_EQ(RtmfpSession::kOpening, s->GetState()) << c.what;
        RtmfpBuffer* peer = RtmfpInstance::PeerKeyOf(epd.data(), static_cast<uint32_t>(epd.size()));
        EXPECT_EQ(s, e.instance->FindOpeningPeer(peer)) << c.what;
        if (c.releaseUse) {
            s->ReleaseUse();
        } else {
            e.platform.fixedNow += c.wait - 1;
            e.platform.Pump(e.instance);
            EXPECT_EQ(RtmfpSession::kOpening, s->GetState()) << c.what;
            e.platform.fixedNow += 1;
            e.platform.Pump(e.instance);
        }
        EXPECT_EQ(RtmfpSession::kAbandoned, s->GetState()) << c.what;
        EXPECT_EQ(0, e.instance->Sessions().Count()) << c.what;
        EXPECT_EQ(nullptr, e.instance->FindOpeningPeer(peer)) << c.what;
        peer->Release();
        if (!c.releaseUse) s->ReleaseUse();
        s->Release();
    }
}

} // namespace rtmfpsessiontest
