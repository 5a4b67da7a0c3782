// Groups of the RTMFP library: ring arithmetic, the group's coverage and size estimate, member
// records and their back-off, and the link between two endpoints on loopback that join one
// group, with the join's authenticator and malformed joins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "RtmfpTestPlatform.h"
#include "RtmfpTestSupport.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpFlowMetadata.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpPost.h"
#include "kestrel/net/rtmfp/RtmfpRingNumber.h"

namespace {

// Value-returning form of the library's out-parameter call, so that ring positions nest in
// expressions. Input outside the range from 0 up to 1 is clamped: 0, negatives and NaN give zero,
// 1 and above give the largest ring number.
RtmfpRingNumber FromFraction(double f)
{
    RtmfpRingNumber n;
    RtmfpRingNumber::FromFraction(n, f);
    return n;
}

// Addition is modulo 2^256, so own address + 0.75 of the ring is a valid position whatever the own
// address is, even where the sum passes the top of the ring and starts again at zero.
RtmfpRingNumber Plus(const RtmfpRingNumber& a, const RtmfpRingNumber& b)
{
    RtmfpRingNumber sum;
    RtmfpRingNumber::Add(a, b, sum);
    return sum;
}

// Gives the clockwise way from b to a, not the shorter one: with b just above a, the result is
// nearly the whole ring.
RtmfpRingNumber Minus(const RtmfpRingNumber& a, const RtmfpRingNumber& b)
{
    RtmfpRingNumber difference;
    RtmfpRingNumber::Subtract(a, b, difference);
    return difference;
}

std::string HexOf(const RtmfpRingNumber& n)
{
    // 64 digits for the 32 bytes plus the terminating null.
    char text[65];
    RtmfpRingNumber::ToHex(n, text);
    return text;
}

// 64 hexadecimal digits, most significant first; shorter texts are padded with leading zeros.
RtmfpRingNumber FromHex(const std::string& digits)
{
    // The text must have at most 64 digits. With more, the unsigned 64 - size() wraps to a huge
    // count and the string constructor throws.
    const std::string text = std::string(64 - digits.size(), '0') + digits;
    uint8_t bytes[RtmfpRingNumber::kBytes];
    // Two digits make one byte, most significant byte first. For "100000000" the padding is 55
    // zeros, so the 1 ends up in byte 27 and bytes 28 to 31 are zero: exactly 2^32, one step into
    // the second lowest 32-bit word.
    for (uint32_t i = 0; i < RtmfpRingNumber::kBytes; ++i)
        bytes[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    RtmfpRingNumber n;
    RtmfpRingNumber::FromBytes(n, bytes);
    return n;
}

// The largest ring number, 2^256 - 1, one step counterclockwise of zero. The digits are lower case
// because they are compared as text with HexOf.
const std::string kMax(64, 'f');
// Half the ring, 2^255: the one distance that is equally long both ways round, and a number that
// is its own negative.
const std::string kHalf = "8" + std::string(63, '0');

// Brings the short expected texts in the tables to the 64 digits that HexOf writes, so the two
// compare as strings.
std::string Padded(const std::string& digits) { return std::string(64 - digits.size(), '0') + digits; }

// The table aims at carries and borrows between the 32-bit words. In ffffffffffffffff +
// ffffffffffffffff the second word adds ffffffff + ffffffff + 1, which is ffffffff again with a
// carry out. A carry test of the kind "sum is less than an operand" would miss it and lose the
// leading 1 of 1fffffffffffffffe.
TEST(RtmfpRingNumber, SumsDifferencesAndDistancesWrapAroundTheRing)
{
    enum Op { kAdd, kSubtract, kDistance };
    struct Case {
        Op op;
        std::string a, b, expected;
    } cases[] = {
        {kAdd, kMax, "1", "0"},
        {kAdd, "ffffffff", "1", "100000000"},
        {kAdd, "ffffffffffffffff", "ffffffffffffffff", "1fffffffffffffffe"},
        {kAdd, kHalf, kHalf, "0"},
        {kSubtract, "1234", "1234", "0"},
        {kSubtract, "0", "1", kMax},
        {kSubtract, "100000000", "1", "ffffffff"},
        {kSubtract, "5", "7", std::string(63, 'f') + "e"},
        // The shorter way round, whichever number comes first.
        {kDistance, "0", kMax, "1"},
        {kDistance, kMax, "0", "1"},
        {kDistance, "3", "9", "6"},
        {kDistance, "9", "3", "6"},
        // Exactly half the ring stays half, from either side.
        {kDistance, "0", kHalf, kHalf},
        {kDistance, kHalf, "0", kHalf},
        {kDistance, "0", "8" + std::string(62, '0') + "1", std::string(1, '7') + std::string(63, 'f')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " op" + std::to_string(c.op) + " " + c.b);
        // One call shape for the three operations, so that the same cases can run with a separate
        // output and with the output laid over either input.
        auto apply = [&c](const RtmfpRingNumber& x, const RtmfpRingNumber& y, RtmfpRingNumber& out) {
            if (c.op == kAdd) RtmfpRingNumber::Add(x, y, out);
            if (c.op == kSubtract) RtmfpRingNumber::Subtract(x, y, out);
            if (c.op == kDistance) RtmfpRingNumber::Distance(x, y, out);
        };
        const RtmfpRingNumber a = FromHex(c.a), b = FromHex(c.b);
        RtmfpRingNumber out;
        apply(a, b, out);
        EXPECT_EQ(Padded(c.expected), HexOf(out));
        // The output may be either input.
        RtmfpRingNumber intoA = a, intoB = b;
        // Here the first operand is also the output, and in the next call the second one is. An
        // operation that stored result words before it had finished reading both inputs would pass
        // the check above and fail these.
        apply(intoA, b, intoA);
        apply(a, intoB, intoB);
        EXPECT_EQ(Padded(c.expected), HexOf(intoA));
        EXPECT_EQ(Padded(c.expected), HexOf(intoB));
    }
}

// Negation is 2^256 - a, so zero and half the ring map to themselves. Halving is an unsigned shift
// that rounds down: 1 gives 0, 3 gives 1, and the largest number gives 7fff..., with no bit coming
// in at the top. For 2^32 the single bit must move from one word into the next lower one, giving
// 80000000.
TEST(RtmfpRingNumber, NegateAndHalveWorkAcrossWordBoundaries)
{
    struct Case {
        std::string a, negated, halved;
    } cases[] = {
        {"0", "0", "0"},
        {"1", kMax, "0"},
        {kMax, "1", "7" + std::string(63, 'f')},
        {kHalf, kHalf, "4" + std::string(63, '0')},
        {"100000000", std::string(55, 'f') + "f00000000", "80000000"},
        {"3", std::string(63, 'f') + "d", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        RtmfpRingNumber n = FromHex(c.a), out;
        RtmfpRingNumber::Negate(n, out);
        EXPECT_EQ(Padded(c.negated), HexOf(out));
        RtmfpRingNumber::Halve(n, out);
        EXPECT_EQ(Padded(c.halved), HexOf(out));
        RtmfpRingNumber::Halve(n, n);
        EXPECT_EQ(Padded(c.halved), HexOf(n));
        // The halving in place has overwritten n, so it is loaded again before the negation in
        // place.
        n = FromHex(c.a);
        RtmfpRingNumber::Negate(n, n);
        EXPECT_EQ(Padded(c.negated), HexOf(n));
    }
}

TEST(RtmfpRingNumber, ComparesValuesAndClockwiseReach)
{
    // zero is left to the default constructor, which has to produce the number zero. The IsZero
    // check below confirms it, and later tests use default-constructed numbers as the start of an
    // arc.
    const RtmfpRingNumber zero, one = FromHex("1"), two = FromHex("2"), max = FromHex(kMax);
    EXPECT_TRUE(RtmfpRingNumber::Less(one, two));
    EXPECT_FALSE(RtmfpRingNumber::Less(two, one));
    EXPECT_FALSE(RtmfpRingNumber::Less(one, one));
    // The lowest word of the smaller number is the larger one here, ffffffff against 0, so the
    // comparison must decide on the most significant word that differs.
    EXPECT_TRUE(RtmfpRingNumber::Less(FromHex("ffffffff"), FromHex("100000000")));
    EXPECT_TRUE(RtmfpRingNumber::Equals(max, FromHex(kMax)));
    EXPECT_TRUE(RtmfpRingNumber::NotEquals(max, zero));
    EXPECT_FALSE(RtmfpRingNumber::NotEquals(one, FromHex("1")));
    EXPECT_TRUE(RtmfpRingNumber::IsZero(zero));
    // The only bit set lies in the top word, so a zero test that looked at fewer than all eight
    // words would get this wrong.
    EXPECT_FALSE(RtmfpRingNumber::IsZero(FromHex("1" + std::string(63, '0'))));

    struct Case {
        std::string p, a, b;
        bool atLeastAsFar;
    } cases[] = {
        // From p itself only p is as near as p.
        {"5", "5", "5", true},
        {"5", "5", "6", false},
        {"5", "5", "4", false},
        {"5", "9", "7", true},
        {"5", "7", "9", false},
        {"5", "7", "7", true},
        // Clockwise past the top of the ring: 1 is farther from max than 0 is, and 4 farther than max from 5.
        {kMax, "1", "0", true},
        {kMax, "0", "1", false},
        {"5", "4", kMax, true},
        {"5", kMax, "4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p + " " + c.a + " " + c.b);
        // Compares clockwise offsets from p: true when (a - p) mod 2^256 is at least (b - p) mod
        // 2^256. With p at the maximum, a = 1 has offset 2 and b = 0 has offset 1, hence true.
        // With p = 5, a = 4 is offset 2^256 - 1, the farthest point there is, and so beats the
        // maximum at 2^256 - 6.
        EXPECT_EQ(c.atLeastAsFar, RtmfpRingNumber::IsAtLeastAsFar(FromHex(c.p), FromHex(c.a), FromHex(c.b)));
    }
}

TEST(RtmfpRingNumber, FractionsAndBytesConvertBothWays)
{
    RtmfpRingNumber half, max, one, zero;
    RtmfpRingNumber::SetHalf(half);
    RtmfpRingNumber::SetMax(max);
    RtmfpRingNumber::SetOne(one);
    RtmfpRingNumber::SetZero(zero);
    EXPECT_EQ(kHalf, HexOf(half));
    EXPECT_EQ(kMax, HexOf(max));
    EXPECT_EQ(Padded("1"), HexOf(one));
    EXPECT_EQ(Padded("0"), HexOf(zero));

    // A fraction x stands for x * 2^256. 1/4294967296 is 2^-32, which gives 2^224, the lowest bit
    // of the most significant word. The last five rows are the clamped inputs; NaN needs its own
    // row because it fails ordinary range comparisons.
    struct Case {
        double x;
        std::string expected;
    } cases[] = {
        {0.5, kHalf},
        {0.25, "4" + std::string(63, '0')},
        {0.75, "c" + std::string(63, '0')},
        {1.0 / 4294967296.0, "00000001" + std::string(56, '0')},
        {0.0, "0"},
        {-3.0, "0"},
        {std::nan(""), "0"},
        {1.0, kMax},
        {7.5, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(Padded(c.expected), HexOf(FromFraction(c.x)));
    }
    // Powers of two are exact in a double, so these can be compared without tolerance.
    EXPECT_EQ(0.5, RtmfpRingNumber::ToFraction(half));
    EXPECT_EQ(0.0, RtmfpRingNumber::ToFraction(zero));
    EXPECT_DOUBLE_EQ(0.375, RtmfpRingNumber::ToFraction(FromFraction(0.375)));
    EXPECT_EQ(1.0 / 4294967296.0, RtmfpRingNumber::ToFraction(FromHex("00000001" + std::string(56, '0'))));

    // The 32 bytes are one big-endian integer, and come back unchanged.
    uint8_t bytes[RtmfpRingNumber::kBytes];
    for (uint32_t i = 0; i < RtmfpRingNumber::kBytes; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
    RtmfpRingNumber n;
    RtmfpRingNumber::FromBytes(n, bytes);
    // words[0] is the most significant word and holds bytes 0 to 3; words[7] holds bytes 28 to 31,
    // which are BC to BF because the bytes count up from A0. This holds whatever the byte order of
    // the machine.
    EXPECT_EQ(0xA0A1A2A3u, n.words[0]);
    EXPECT_EQ(0xBCBDBEBFu, n.words[7]);
    uint8_t back[RtmfpRingNumber::kBytes] = {};
    RtmfpRingNumber::ToBytes(n, back);
    EXPECT_EQ(0, std::memcmp(bytes, back, sizeof(bytes)));
    RtmfpRingNumber copy(n), assigned;
    RtmfpRingNumber::Assign(assigned, n);
    EXPECT_TRUE(RtmfpRingNumber::Equals(copy, n));
    EXPECT_TRUE(RtmfpRingNumber::Equals(assigned, n));
}

// Notes down what a group tells its owner, for the tests to look at after pumping. Bytes and peer
// ids are copied into strings during the callback, so nothing here depends on how long the group
// keeps its buffers. The fixtures own the delegates and close their groups before these are
// destroyed.
struct RecordingDelegate : RtmfpGroupDelegate {
    struct Event {
        std::string what;
        RtmfpRingNumber address;
        std::string peerId;
    };
    std::vector<Event> events;
    int coverageChanges = 0;
    int closed = 0;
    void Closed(RtmfpGroup*, void*, uintptr_t, uintptr_t, uintptr_t) override { ++closed; }
    void NeighborConnected(RtmfpGroup*, void*, const RtmfpRingNumber& address, const RtmfpCertificate* peer) override
    {
        events.push_back({"connected", address, PeerIdText(peer)});
    }
    void NeighborDisconnected(RtmfpGroup*, void*, const RtmfpRingNumber& address, const RtmfpCertificate* peer) override
    {
        events.push_back({"disconnected", address, PeerIdText(peer)});
    }
    void CoverageChanged(RtmfpGroup*, void*) override { ++coverageChanges; }
    bool PostReceived(RtmfpGroup*, void*, const uint8_t* bytes, uint32_t length) override
    {
        // The explicit length keeps zero bytes in a post, and the reinterpret_cast only changes
        // how the same bytes are viewed. The answer is passOn, which stays true throughout these
        // tests.
        posts.emplace_back(reinterpret_cast<const char*>(bytes), length);
        return passOn;
    }
    std::vector<std::string> posts;
    bool passOn = true;
    struct Routed {
        RtmfpRingNumber from;
        // Tells a message delivered to this group by its own send apart from one that came from
        // another member.
        bool local;
        std::string bytes;
    };
    std::vector<Routed> routed;
    void RoutedMessage(RtmfpGroup*, void*, const RtmfpRingNumber& from, bool local, const uint8_t* bytes,
                       uint32_t length) override
    {
        routed.push_back({from, local, std::string(reinterpret_cast<const char*>(bytes), length)});
    }
    static std::string PeerIdText(const RtmfpCertificate* peer)
    {
        uint8_t id[32];
        // Gives an empty text when there is no certificate or it yields no peer id, so an event
        // without a usable peer compares unequal to a real id instead of failing inside the
        // callback.
        return peer && peer->PeerId(id) ? rtmfptest::Hex(id, sizeof(id)) : std::string();
    }
    int Count(const std::string& what) const
    {
        int n = 0;
        // The comparison is a bool, which adds 1 for a match and 0 otherwise.
        for (auto& e : events) n += e.what == what;
        return n;
    }
};

// One endpoint's group, without sockets, for what needs no far side.
struct LoneGroup : ::testing::Test {
    // Declared before the endpoint, which takes a pointer to it: members are destroyed in reverse
    // order, so the codec outlives the endpoint.
    RtmfpMetadataCodec codec{true};
    rtmfptest::Endpoint endpoint{false, &codec};
    RecordingDelegate delegate;
    RtmfpGroup* group = nullptr;
    // Neighbors made by Place, each with one reference that TearDown gives back. Tests may use the
    // pointers until then without counting references.
    std::vector<RtmfpNeighbor*> placed;

    void SetUp() override
    {
        group = endpoint.instance->JoinGroup("the group", nullptr, &delegate, nullptr);
        ASSERT_NE(nullptr, group);
    }
    void TearDown() override
    {
        for (RtmfpNeighbor* n : placed) n->Release();
        // Some tests have already closed the group, directly or by shutting the instance down, so
        // this can be a second Close. Only the Release that follows gives up the fixture's
        // reference.
        group->Close();
        group->Release();
    }
    // The origin for the positions in these tests. It follows from the endpoint's identity, so the
    // tests speak of offsets from it and not of absolute ring numbers.
    const RtmfpRingNumber& Own() const { return endpoint.instance->GroupHub()->OwnAddress(); }
    // A connected neighbor at own + fraction of the ring.
    RtmfpNeighbor* Place(double fraction, bool nearest, uint8_t fill)
    {
        // The fill byte makes the peer ids differ between the neighbors of one test. The ring
        // address is passed in directly instead of being derived from the id, which is what lets a
        // test put a neighbor at an exact fraction of the ring.
        RtmfpBuffer* id = rtmfptest::FilledPeerIdOption(fill);
        RtmfpNeighbor* n = RtmfpNeighbor::CreateAt(group, id, Plus(Own(), FromFraction(fraction)));
        id->Release();
        n->SetPeerNearest(nearest);
        // Takes the place of a completed handshake: the group enters the neighbor in its ring and
        // reports it as connected, although there is no flow behind it.
        group->OnNeighborConnected(n);
        placed.push_back(n);
        return n;
    }
};

TEST_F(LoneGroup, WithoutNeighborsTheWholeRingIsCovered)
{
    RtmfpRingNumber from, to, half, one;
    RtmfpRingNumber::SetHalf(half);
    RtmfpRingNumber::SetOne(one);
    // The arc includes both ends. It runs clockwise from own + 1/2 to own + 1/2 - 1, the point
    // just before its start, and so takes in the whole ring with the own address in the middle.
    group->LocalCoverage(from, to);
    EXPECT_TRUE(RtmfpRingNumber::Equals(from, Plus(Own(), half)));
    EXPECT_TRUE(RtmfpRingNumber::Equals(to, Minus(Plus(Own(), half), one)));
    EXPECT_EQ(0, delegate.coverageChanges);
    EXPECT_DOUBLE_EQ(1.0, group->EstimatedMemberCount());
}

TEST_F(LoneGroup, OneNearestNeighborBoundsBothEnds)
{
    RtmfpNeighbor* x = Place(0.25, true, 1);
    // Connecting the neighbor and updating the coverage together lead to one report, not one for
    // each end of the arc that moved.
    group->UpdateCoverage();
    EXPECT_EQ(1, delegate.coverageChanges);
    RtmfpRingNumber from, to;
    group->LocalCoverage(from, to);
    // from = own - (own - X)/2 = own - 3/8, to = own + (X - own)/2 = own + 1/8.
    RtmfpRingNumber below = Minus(Own(), x->Address());
    // A single neighbor is both the next and the previous one. The counterclockwise way to it is
    // 3/4 of the ring, so the lower end lies 3/8 below the own address, which is the same point as
    // own + 5/8 in the last check. These fractions are exact in binary, so exact equality can be
    // asked for.
    RtmfpRingNumber::Halve(below, below);
    EXPECT_TRUE(RtmfpRingNumber::Equals(from, Minus(Own(), below)));
    EXPECT_TRUE(RtmfpRingNumber::Equals(to, Plus(Own(), FromFraction(0.125))));
    EXPECT_TRUE(RtmfpRingNumber::Equals(from, Plus(Own(), FromFraction(0.625))));
}

TEST_F(LoneGroup, ExactModeCoversOnlyTheOwnAddress)
{
    Place(0.25, true, 1);
    group->SetReceiveMode(RtmfpGroup::kExact);
    RtmfpRingNumber from, to;
    group->LocalCoverage(from, to);
    EXPECT_TRUE(RtmfpRingNumber::Equals(from, Own()));
    EXPECT_TRUE(RtmfpRingNumber::Equals(to, Own()));
    // Going back to nearest mode restores the bound at own + 1/8, the midpoint to the neighbor at
    // 1/4. The neighbor was only left out of account in exact mode, not dropped.
    group->SetReceiveMode(RtmfpGroup::kNearest);
    group->LocalCoverage(from, to);
    EXPECT_TRUE(RtmfpRingNumber::Equals(to, Plus(Own(), FromFraction(0.125))));
}

TEST_F(LoneGroup, NeighborsInExactModeDoNotBoundTheCoverage)
{
    Place(0.25, false, 1);
    // A neighbor that is not in nearest mode takes no share of the ring, so the coverage is still
    // the whole ring and there is no change to report.
    group->UpdateCoverage();
    EXPECT_EQ(0, delegate.coverageChanges);
}

TEST_F(LoneGroup, TheRingIsOrderedByClockwiseOffsetFromTheOwnAddress)
{
    // Placed in the order 3/4, 1/4, 1/2 so that order of arrival and order on the ring differ.
    RtmfpNeighbor* c = Place(0.75, true, 3);
    RtmfpNeighbor* a = Place(0.25, true, 1);
    RtmfpNeighbor* b = Place(0.5, true, 2);
    const RtmfpHandleList& ring = group->Ring();
    ASSERT_EQ(3, ring.Count());
    int32_t h = ring.FirstHandle();
    EXPECT_EQ(a, ring.Get(h));
    // The assignment inside the call moves h on to b, so the next line steps from b to c.
    EXPECT_EQ(b, ring.Get(h = ring.Next(h)));
    EXPECT_EQ(c, ring.Get(ring.Next(h)));
    EXPECT_EQ(3, delegate.Count("connected"));
}

TEST_F(LoneGroup, UpToThreeNeighborsEstimateOneMoreThanTheRing)
{
    Place(1.0 / 16, true, 1);
    Place(1.0 / 8, true, 2);
    Place(7.0 / 8, true, 3);
    // With so few neighbors the estimate does not extrapolate from their spacing: it is the three
    // neighbors plus this member.
    EXPECT_DOUBLE_EQ(4.0, group->EstimatedMemberCount());
}

TEST_F(LoneGroup, FourNeighborsSpanningAQuarterEstimateSeventeen)
{
    Place(1.0 / 16, true, 1);
    Place(1.0 / 8, true, 2);
    Place(7.0 / 8, true, 3);
    Place(15.0 / 16, true, 4);
    // The neighbors lie within 1/8 of the ring on either side, so together they span 1/4. Four in
    // a quarter means 4 / (1/4) = 16 on the whole ring, and this member makes 17.
    EXPECT_DOUBLE_EQ(17.0, group->EstimatedMemberCount());
    EXPECT_EQ(4, group->NeighborCount());
}

TEST_F(LoneGroup, AFailingMemberBacksOffUpToFifteenMinutes)
{
    RtmfpBuffer* id = rtmfptest::FilledPeerIdOption(9);
    RtmfpReleasePool pool;
    pool.Add(id);
    ASSERT_NE(nullptr, group->FindMember(id, true));
    // A retry time of 0 means no back-off: let the instance's seconds counter start.
    endpoint.platform.offset += 1500;
    endpoint.platform.Pump(endpoint.instance);
    ASSERT_LT(0u, endpoint.instance->Seconds());
    // Seconds of back-off after successive failures: the wait doubles from 128, and the fourth
    // would be 1024 but is capped at 900, the fifteen minutes of the test's name.
    const uint32_t expected[] = {128, 256, 512, 900, 900};
    for (uint32_t backoff : expected) {
        // This succeeds although the member is still backing off from the previous round, so the
        // loop needs no waiting. The back-off is a record for choosing members and does not block
        // an explicit request.
        ASSERT_TRUE(group->EnsureNeighbor(id));
        RtmfpNeighbor* n = group->FindNeighbor(id);
        ASSERT_NE(nullptr, n);
        // Closing a neighbor that has not connected counts as a failed attempt. The group forgets
        // the neighbor object, while the member record stays and carries the longer back-off into
        // the next round.
        n->Close();
        EXPECT_EQ(nullptr, group->FindNeighbor(id));
        RtmfpGroupMember* member = group->FindMember(id, false);
        ASSERT_NE(nullptr, member);
        EXPECT_EQ(backoff, member->backoff);
        EXPECT_TRUE(member->BackingOff(endpoint.instance->Seconds()));
    }
}

TEST_F(LoneGroup, TheExpiryPassThinsManyLonelyMembersAtRandomAndDropsOldOnes)
{
    std::vector<RtmfpBuffer*> ids;
    RtmfpReleasePool pool;
    for (uint8_t i = 0; i < 23; ++i) ids.push_back(pool.Add(rtmfptest::FilledPeerIdOption(static_cast<uint8_t>(100 + i))));
    // Three neighbor objects (never connected), twenty members without one.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(group->EnsureNeighbor(ids[i]));
    for (int i = 3; i < 23; ++i) ASSERT_NE(nullptr, group->FindMember(ids[i], true));
    // Twenty lonely members and three neighbor objects: an eighth, two, may go at random.
    const int32_t first = group->ExpireMembers();
    EXPECT_LE(first, 2);
    // The count covers the members without a neighbor object; the three with one are not in it.
    EXPECT_EQ(20 - first, group->MemberCount());
    // Fewer than twenty: nobody young goes.
    for (int pass = 0; pass < 8; ++pass) EXPECT_EQ(0, group->ExpireMembers());
    // Once older than the expiry every lonely member goes, but a sticky one stays.
    RtmfpGroupMember* kept = nullptr;
    // Up to two of the ids may have been dropped at random above, so the first that is still there
    // is taken. Passing false matters: with true the search would create a missing member again.
    for (int i = 3; i < 23 && !kept; ++i) kept = group->FindMember(ids[i], false);
    ASSERT_NE(nullptr, kept);
    kept->flags |= RtmfpGroupMember::kSticky;
    // In milliseconds, so one second. The loop then moves the clock by 3 * 1100 ms and pumps after
    // each step so that the instance's seconds counter follows; the check after it makes sure the
    // counter is past the expiry.
    group->SetMemberExpiry(1000);
    for (int i = 0; i < 3; ++i) {
        endpoint.platform.offset += 1100;
        endpoint.platform.Pump(endpoint.instance);
    }
    ASSERT_LE(2u, endpoint.instance->Seconds());
    // All but the sticky member go. If the first pass took 2, this one takes 17 and leaves 1.
    EXPECT_EQ(20 - first - 1, group->ExpireMembers());
    EXPECT_EQ(1, group->MemberCount());
    EXPECT_EQ(kept, group->FindMember(kept->peerId, false));
}

TEST_F(LoneGroup, OnlyTheFirstTwoBootstrapConnectsLinkWithTheWantedMembers)
{
    RtmfpReleasePool pool;
    std::vector<RtmfpBuffer*> ids;
    for (uint8_t fill = 40; fill < 43; ++fill) ids.push_back(pool.Add(rtmfptest::FilledPeerIdOption(fill)));
    // Each pass finds one new member, the only one it knows of besides those it already links with.
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(nullptr, group->FindMember(ids[i], true));
        // The member was added just before, so this pass has a single new candidate and the
        // outcome does not depend on a random choice. Passes 0 and 1 create a neighbor for it;
        // pass 2 leaves it a member only.
        group->ConnectDesired();
        EXPECT_EQ(i < 2, group->FindNeighbor(ids[i]) != nullptr);
    }
}

TEST_F(LoneGroup, AddPeerRecordsHintsAndStickyNeighbors)
{
    RtmfpAddress address = rtmfptest::MemoryPair::Address(4000);
    // The count passed below is 2, but the null entry is skipped, so the member ends up with one
    // address.
    const RtmfpAddress* list[] = {&address, nullptr};
    uint8_t raw[32];
    // The same 32 bytes as in the option made with fill 5 below, so both name the same peer.
    std::memset(raw, 5, sizeof(raw));
    RtmfpEndpointDiscriminator hint;
    ASSERT_TRUE(hint.SetPeerId(raw, sizeof(raw)));
    ASSERT_TRUE(group->AddPeer(hint, list, 2, RtmfpGroup::kAddMemberHint));
    RtmfpBuffer* id = rtmfptest::FilledPeerIdOption(5);
    RtmfpGroupMember* member = group->FindMember(id, false);
    ASSERT_NE(nullptr, member);
    // A hint creates a member record with its addresses but opens nothing: no neighbor exists yet.
    EXPECT_EQ(RtmfpGroupMember::kHintOnly, member->flags);
    EXPECT_EQ(1, member->addresses.Count());
    EXPECT_EQ(nullptr, group->FindNeighbor(id));
    ASSERT_TRUE(group->AddPeer(hint, list, 2, RtmfpGroup::kAddNeighbor));
    // The flags are compared as a whole, so asking for a neighbor must set kSticky and also clear
    // kHintOnly. It is done on the existing record, as the pointer from the first lookup shows the
    // change.
    EXPECT_EQ(RtmfpGroupMember::kSticky, member->flags);
    EXPECT_NE(nullptr, group->FindNeighbor(id));
    // The group's address of a member is the digest of its peer id.
    RtmfpRingNumber expected;
    ASSERT_TRUE(RtmfpPeerAddress(endpoint.adapter, id->Data(), id->Length(), expected));
    EXPECT_TRUE(RtmfpRingNumber::Equals(member->address, expected));
    id->Release();
    RtmfpEndpointDiscriminator none;
    // A discriminator without a peer id names no member, so the request is refused.
    EXPECT_FALSE(group->AddPeer(none, nullptr, 0, RtmfpGroup::kAddNeighbor));
}

TEST_F(LoneGroup, AddressesOfALaterAddPeerReachTheSessionStillBeingOpened)
{
    uint8_t raw[32];
    std::memset(raw, 6, sizeof(raw));
    RtmfpEndpointDiscriminator peer;
    ASSERT_TRUE(peer.SetPeerId(raw, sizeof(raw)));
    RtmfpAddress first = rtmfptest::MemoryPair::Address(4000), second = rtmfptest::MemoryPair::Address(4001);
    const RtmfpAddress* one[] = {&first};
    const RtmfpAddress* two[] = {&second};
    ASSERT_TRUE(group->AddPeer(peer, one, 1, RtmfpGroup::kAddNeighbor));
    // The second request finds a neighbor whose session is still opening. Its address must be
    // added to that session's candidates beside the first one, and not wait for a new attempt.
    ASSERT_TRUE(group->AddPeer(peer, two, 1, RtmfpGroup::kAddNeighbor));
    RtmfpBuffer* id = rtmfptest::FilledPeerIdOption(6);
    RtmfpSession* session = endpoint.instance->FindOpeningPeer(id);
    id->Release();
    ASSERT_NE(nullptr, session);
    EXPECT_TRUE(session->HasCandidate(first));
    EXPECT_TRUE(session->HasCandidate(second));
}

TEST_F(LoneGroup, TheSameGroupIdCannotBeJoinedTwiceAndAClosedGroupLeavesTheHub)
{
    RecordingDelegate other;
    // The id is taken as long as the group is in the hub. The joins of "another" below show that
    // closing and releasing a group frees its id for a new join.
    EXPECT_EQ(nullptr, endpoint.instance->JoinGroup("the group", nullptr, &other, nullptr));
    RtmfpGroup* second = endpoint.instance->JoinGroup("another", nullptr, &other, nullptr);
    ASSERT_NE(nullptr, second);
    second->Close();
    second->Release();
    second = endpoint.instance->JoinGroup("another", nullptr, &other, nullptr);
    ASSERT_NE(nullptr, second);
    // Shutdown closes the groups from the hub: their owners hear of it once.
    endpoint.instance->Shutdown();
    EXPECT_TRUE(second->IsClosed());
    // One delegate served both groups named "another", yet the count is 1: the first was closed by
    // its owner, which brings no Closed call, and the second by the shutdown, which does.
    EXPECT_EQ(1, other.closed);
    EXPECT_EQ(1, delegate.closed);
    // A hub that has been shut down takes no new groups, even under an unused id.
    EXPECT_EQ(nullptr, endpoint.instance->JoinGroup("later", nullptr, &other, nullptr));
    second->Release();
}

TEST_F(LoneGroup, WithoutAKeyEveryAuthenticatorIsAccepted)
{
    // Without a key the group takes even an absent authenticator. A keyed group checks what it is
    // given and refuses a guess, as shown below.
    EXPECT_TRUE(group->VerifyAuthenticator(nullptr, nullptr, 0));
    RecordingDelegate other;
    RtmfpGroup* keyed = endpoint.instance->JoinGroup("keyed", "secret", &other, nullptr);
    ASSERT_NE(nullptr, keyed);
    const uint8_t guess[32] = {};
    EXPECT_FALSE(keyed->VerifyAuthenticator(nullptr, guess, sizeof(guess)));
    keyed->Close();
    keyed->Release();
}

// The route choice, with neighbors placed on the ring (their links carry nothing, so a route
// through one of them fails to send).
// Post records live 300 s from their making, each on its own time, and are fetched only in
// their first 120 s.
TEST_F(LoneGroup, PostRecordsAreFetchableFor120SecondsAndForgottenAfter300)
{
    rtmfptest::TestPlatform& clock = endpoint.platform;
    const std::string first = "the first post", second = "the second post";
    ASSERT_TRUE(group->Post(reinterpret_cast<const uint8_t*>(first.data()), static_cast<uint32_t>(first.size()), false));
    clock.offset += 100000;
    // Moving the clock alone removes nothing; records are dropped when the timers run.
    endpoint.instance->RunTimers();
    ASSERT_TRUE(
        group->Post(reinterpret_cast<const uint8_t*>(second.data()), static_cast<uint32_t>(second.size()), false));
    EXPECT_EQ(2, group->PostCount());
    // This brings the time to 300.01 s after the first post and 200.01 s after the second, so only
    // the first has outlived its record. The next step of 100 s puts the second at 300.01 s as
    // well. A single shared expiry time would drop both at once or neither.
    clock.offset += RtmfpPost::kLifetime - 100000 + 10;
    endpoint.instance->RunTimers();
    EXPECT_EQ(1, group->PostCount());
    clock.offset += 100000;
    endpoint.instance->RunTimers();
    EXPECT_EQ(0, group->PostCount());
    // Announced ids are fetched while their record is young enough.
    struct Case {
        uint8_t id;
        uint32_t age;
        bool queued;
    };
    // The limit itself is excluded: one millisecond under the window is still fetched, exactly the
    // window is not.
    const Case cases[] = {{1, RtmfpPost::kFetchWindow - 1, true}, {2, RtmfpPost::kFetchWindow, false}};
    for (const Case& c : cases) {
        // Only the first byte is set and the rest are zero, which is enough to make the two
        // records distinct.
        uint8_t id[RtmfpPost::kIdLength] = {c.id};
        RtmfpPost* post = group->FindPost(id, sizeof(id), true);
        ASSERT_NE(nullptr, post);
        // Dates the record back instead of moving the clock, so that the age is exact and no timer
        // runs in between.
        post->created = clock.Now() - c.age;
        group->QueueFetch(post);
        EXPECT_EQ(c.queued, (post->flags & RtmfpPost::kQueued) != 0) << c.age;
    }
}

TEST_F(LoneGroup, RoutesGoToTheNearestMemberInsideTheArc)
{
    // zero to all is the arc of the whole ring with both ends included, which leaves every member
    // eligible.
    RtmfpRingNumber all, zero;
    RtmfpRingNumber::SetMax(all);
    RtmfpNeighbor* near = Place(0.25, true, 1);
    RtmfpNeighbor* exact = Place(0.5, false, 2);
    RtmfpNeighbor* chosen = nullptr;
    // Nearest mode: this peer competes by its own distance.
    EXPECT_TRUE(group->FindRoute(Plus(Own(), FromFraction(0.05)), zero, all, &chosen));
    // Success with no neighbor chosen means the message belongs here. The target at 0.05 is 0.05
    // from this peer and 0.2 from the neighbor at 0.25. At 0.2 it is the other way round, and the
    // neighbor wins.
    EXPECT_EQ(nullptr, chosen);
    EXPECT_TRUE(group->FindRoute(Plus(Own(), FromFraction(0.2)), zero, all, &chosen));
    EXPECT_EQ(near, chosen);
    // A neighbor in exact mode is chosen only for its own address.
    EXPECT_TRUE(group->FindRoute(Plus(Own(), FromFraction(0.45)), zero, all, &chosen));
    // The neighbor at 0.5 is only 0.05 away from 0.45, but it is in exact mode and so does not
    // compete. The one at 0.25 wins at a distance of 0.2.
    EXPECT_EQ(near, chosen);
    EXPECT_TRUE(group->FindRoute(exact->Address(), zero, all, &chosen));
    EXPECT_EQ(exact, chosen);
    // An arc that leaves the nearer neighbor out.
    EXPECT_TRUE(group->FindRoute(Plus(Own(), FromFraction(0.2)), Plus(Own(), FromFraction(0.1)),
                                 Plus(Own(), FromFraction(0.22)), &chosen));
    // The arc from 0.1 to 0.22 shuts out the neighbor at 0.25. This peer takes the message
    // although its own address is outside the arc as well: in nearest mode the arc limits the
    // neighbors, not the peer itself.
    EXPECT_EQ(nullptr, chosen);
    // Exact mode: delivered here only for the own address, even with a neighbor in the arc.
    group->SetReceiveMode(RtmfpGroup::kExact);
    const uint8_t m[] = {'m'};
    EXPECT_EQ(RtmfpGroup::kDeliveredLocally, group->SendToNearest(Own(), zero, all, m, 1, nullptr));
    ASSERT_EQ(1u, delegate.routed.size());
    EXPECT_TRUE(delegate.routed[0].local);
    EXPECT_TRUE(RtmfpRingNumber::Equals(delegate.routed[0].from, Own()));
    // The arc holds just the address of the exact neighbor, which is not the target, and this peer
    // is in exact mode with another address. Nobody qualifies, so there is no route at all.
    EXPECT_FALSE(group->FindRoute(Plus(Own(), FromFraction(0.6)), exact->Address(), exact->Address(), &chosen));
    EXPECT_EQ(RtmfpGroup::kNoRoute,
              group->SendToNearest(Plus(Own(), FromFraction(0.6)), exact->Address(), exact->Address(), m, 1, nullptr));
    // The placed neighbors have no link to send on.
    EXPECT_EQ(RtmfpGroup::kRouteFailed, group->SendToNearest(near->Address(), zero, all, m, 1, nullptr));
    EXPECT_EQ(RtmfpGroup::kRouteFailed, group->SendToNeighbor(RtmfpGroup::kNextIncreasing, m, 1, nullptr));
    EXPECT_EQ(RtmfpGroup::kNoRoute, group->SendToNeighbor(RtmfpGroup::kAllNeighbors, m, 1, nullptr));
    group->Close();
    // The same call delivered locally before. A closed group refuses it before any route is
    // chosen.
    EXPECT_EQ(RtmfpGroup::kRouteFailed, group->SendToNearest(Own(), zero, all, m, 1, nullptr));
}

TEST_F(LoneGroup, WithAnEmptyRingNoNeighborRoutes)
{
    RtmfpRingNumber all, zero;
    RtmfpRingNumber::SetMax(all);
    const uint8_t m[] = {'m'};
    // With no neighbor the direction makes no difference to the answer. Routing by address still
    // works, because this peer is in nearest mode and is the only one competing.
    for (int32_t direction : {0, 1, 2, 7})
        EXPECT_EQ(RtmfpGroup::kNoRoute, group->SendToNeighbor(direction, m, 1, nullptr)) << direction;
    EXPECT_EQ(RtmfpGroup::kDeliveredLocally,
              group->SendToNearest(Plus(Own(), FromFraction(0.3)), zero, all, m, 1, nullptr));
}

// ---- two endpoints on loopback ----

struct GroupPair : ::testing::Test {
    // One codec per endpoint, declared first so that each outlives the endpoint that points to it.
    RtmfpMetadataCodec codecA{true}, codecB{true};
    rtmfptest::Endpoint a{true, &codecA}, b{true, &codecB};
    RecordingDelegate delegateA, delegateB;
    RtmfpGroup* groupA = nullptr;
    RtmfpGroup* groupB = nullptr;

    void TearDown() override
    {
        for (RtmfpGroup* g : {groupA, groupB}) {
            // A test that stops before or during Join leaves a group null, and TearDown runs even
            // then.
            if (!g) continue;
            g->Close();
            g->Release();
        }
    }
    void Join(const char* keyA, const char* keyB, const char* idB = "G:the group")
    {
        groupA = a.instance->JoinGroup("G:the group", keyA, &delegateA, nullptr);
        groupB = b.instance->JoinGroup(idB, keyB, &delegateB, nullptr);
        // A failed ASSERT returns from this helper only, not from the test that called it.
        // LinkAToB therefore looks at both pointers again before it uses them.
        ASSERT_NE(nullptr, groupA);
        ASSERT_NE(nullptr, groupB);
    }
    // a asks for b as a neighbor, at b's loopback address.
    bool AddB()
    {
        std::vector<uint8_t> option = b.PeerIdOption();
        RtmfpEndpointDiscriminator peer;
        // Failure is reported through the return value, because the ASSERT macros need a function
        // that returns void.
        if (!peer.Parse(option.data(), static_cast<uint32_t>(option.size()))) return false;
        RtmfpAddress to = b.platform.LocalAddress();
        const RtmfpAddress* list[] = {&to};
        return groupA->AddPeer(peer, list, 1, RtmfpGroup::kAddNeighbor);
    }
    RtmfpBuffer PeerIdOf(rtmfptest::Endpoint& e)
    {
        std::vector<uint8_t> option = e.PeerIdOption();
        return RtmfpBuffer(option.data(), static_cast<uint32_t>(option.size()));
    }
    // Runs both endpoints by turns until done holds, and says whether it did. Nothing moves on
    // either side between calls, so what a test sets up before pumping happens before the peers
    // hear of it.
    bool Pump(const std::function<bool()>& done) { return rtmfptest::PumpUntil({&a, &b}, done); }
    // Joins a group without key on both, links a with b and gives a's neighbor object for b.
    RtmfpNeighbor* LinkAToB()
    {
        Join(nullptr, nullptr);
        // Waits for both sides, since one can count the neighbor as connected while the other is
        // still finishing. Null means the link did not come about.
        if (!groupA || !groupB || !AddB() ||
            !Pump([&] { return groupA->NeighborCount() == 1 && groupB->NeighborCount() == 1; }))
            return nullptr;
        RtmfpBuffer idB = PeerIdOf(b);
        return groupA->FindNeighbor(&idB);
    }
    // Both clocks, and so both seconds counters, a second at a time.
    void AdvanceSeconds(int seconds)
    {
        // Both clocks move before either endpoint is pumped, so neither sees the other a second
        // ahead. Pumping at each step lets the seconds counters follow.
        for (int i = 0; i < seconds; ++i) {
            a.platform.offset += 1000;
            b.platform.offset += 1000;
            a.platform.Pump(a.instance);
            b.platform.Pump(b.instance);
        }
    }
};

TEST_F(GroupPair, MembersWithTheSameKeySeeEachOtherAsNeighbors)
{
    Join("G:key", "G:key");
    ASSERT_TRUE(AddB());
    ASSERT_TRUE(Pump([&] { return groupA->NeighborCount() == 1 && groupB->NeighborCount() == 1; }));
    ASSERT_EQ(1, delegateA.Count("connected"));
    ASSERT_EQ(1, delegateB.Count("connected"));
    // Each side reports the other's group address and peer id.
    RtmfpBuffer idA = PeerIdOf(a), idB = PeerIdOf(b);
    RtmfpRingNumber addressA, addressB;
    ASSERT_TRUE(RtmfpPeerAddress(a.adapter, idA.Data(), idA.Length(), addressA));
    ASSERT_TRUE(RtmfpPeerAddress(b.adapter, idB.Data(), idB.Length(), addressB));
    EXPECT_TRUE(RtmfpRingNumber::Equals(delegateA.events[0].address, addressB));
    EXPECT_TRUE(RtmfpRingNumber::Equals(delegateB.events[0].address, addressA));
    EXPECT_EQ(b.adapter->GetOwnPeerIdText(), delegateA.events[0].peerId);
    EXPECT_EQ(a.adapter->GetOwnPeerIdText(), delegateB.events[0].peerId);
    // Both start in nearest mode and tell each other so: the coverage is bounded by the other.
    ASSERT_TRUE(Pump([&] { return delegateA.coverageChanges > 0 && delegateB.coverageChanges > 0; }));
    RtmfpRingNumber from, to;
    groupA->LocalCoverage(from, to);
    // The clockwise gap from a to b; half of it is the midpoint where a's share ends. The
    // subtraction wraps, so this holds whichever of the two addresses is the larger number.
    RtmfpRingNumber above = Minus(addressB, addressA);
    RtmfpRingNumber::Halve(above, above);
    EXPECT_TRUE(RtmfpRingNumber::Equals(to, Plus(addressA, above)));
    // b goes exact: a's coverage opens to the whole ring again.
    const int before = delegateA.coverageChanges;
    groupB->SetReceiveMode(RtmfpGroup::kExact);
    ASSERT_TRUE(Pump([&] { return delegateA.coverageChanges > before; }));
    RtmfpRingNumber half;
    RtmfpRingNumber::SetHalf(half);
    groupA->LocalCoverage(from, to);
    // The start is own + 1/2 again, as in a group without neighbors, although the link is still
    // up: a neighbor in exact mode bounds nothing.
    EXPECT_TRUE(RtmfpRingNumber::Equals(from, Plus(addressA, half)));
    // b leaves: a hears the neighbor go.
    groupB->Close();
    ASSERT_TRUE(Pump([&] { return delegateA.Count("disconnected") == 1; }));
    EXPECT_EQ(0, groupA->NeighborCount());
}

TEST_F(GroupPair, AJoinWithTheWrongKeyIsRefused)
{
    Join("G:key", "G:other key");
    ASSERT_TRUE(AddB());
    RtmfpBuffer idB = PeerIdOf(b);
    // a's attempt fails and the member backs off; b never hears of a neighbor.
    ASSERT_TRUE(Pump([&] {
        // The refusal reaches a's delegate as no event at all, so the test watches the member
        // record. A back-off of 128 seconds is the mark of the first failed attempt.
        RtmfpGroupMember* m = groupA->FindMember(&idB, false);
        return m && m->backoff == 128;
    }));
    EXPECT_EQ(0, delegateA.Count("connected"));
    EXPECT_EQ(0, delegateB.Count("connected"));
    EXPECT_EQ(0, groupB->NeighborCount());
}

TEST_F(GroupPair, AJoinForAnotherGroupIsRefused)
{
    // b is in a group, but not in the one a's join names. To a this looks just like a wrong key: a
    // failed attempt and a first back-off.
    Join(nullptr, nullptr, "G:another group");
    ASSERT_TRUE(AddB());
    RtmfpBuffer idB = PeerIdOf(b);
    ASSERT_TRUE(Pump([&] {
        RtmfpGroupMember* m = groupA->FindMember(&idB, false);
        return m && m->backoff == 128;
    }));
    EXPECT_EQ(0, delegateB.Count("connected"));
}

TEST_F(GroupPair, PostsReachTheOtherMemberOnce)
{
    Join(nullptr, nullptr);
    ASSERT_TRUE(AddB());
    ASSERT_TRUE(Pump([&] { return groupA->NeighborCount() == 1 && groupB->NeighborCount() == 1; }));
    // One post short enough to be pushed whole, one announced by id and fetched.
    const std::string small(RtmfpPost::kLargestPushed, 's');
    // One byte over the limit for pushing, so this and the 5000 bytes take the longer way of
    // announcement, request and reply, while the first goes straight out.
    const std::string large(RtmfpPost::kLargestPushed + 1, 'l');
    const std::string big(5000, 'b');
    for (const std::string* p : {&small, &large, &big})
        ASSERT_TRUE(groupA->Post(reinterpret_cast<const uint8_t*>(p->data()), static_cast<uint32_t>(p->size()), false));
    ASSERT_TRUE(Pump([&] { return delegateB.posts.size() == 3; }));
    std::vector<std::string> got = delegateB.posts;
    // Pushed and fetched posts may overtake each other, so only the contents are compared, not the
    // order.
    std::sort(got.begin(), got.end());
    std::vector<std::string> sent = {small, large, big};
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(got, sent);
    // The poster is not told of its own posts, and b passed them on to a, which holds them.
    EXPECT_TRUE(delegateA.posts.empty());
    // The same bytes again are no new post for b.
    ASSERT_TRUE(groupA->Post(reinterpret_cast<const uint8_t*>(large.data()), static_cast<uint32_t>(large.size()),
                             false));
    // Posting the repeat above succeeds for a. The post from b to a then shows that the link still
    // carries posts, and b's count must have stayed at three.
    const std::string after = "after";
    ASSERT_TRUE(groupB->Post(reinterpret_cast<const uint8_t*>(after.data()), 5, false));
    ASSERT_TRUE(Pump([&] { return delegateA.posts.size() == 1; }));
    EXPECT_EQ(after, delegateA.posts[0]);
    EXPECT_EQ(3u, delegateB.posts.size());
}

TEST_F(GroupPair, RoutedMessagesReachTheNeighbor)
{
    Join(nullptr, nullptr);
    ASSERT_TRUE(AddB());
    ASSERT_TRUE(Pump([&] { return groupA->NeighborCount() == 1 && groupB->NeighborCount() == 1; }));
    // b tells a it is in nearest mode, so a routes toward addresses near b.
    ASSERT_TRUE(Pump([&] { return delegateA.coverageChanges > 0; }));
    RtmfpBuffer idA = PeerIdOf(a), idB = PeerIdOf(b);
    RtmfpRingNumber addressA, addressB, zero, all;
    RtmfpRingNumber::SetMax(all);
    ASSERT_TRUE(RtmfpPeerAddress(a.adapter, idA.Data(), idA.Length(), addressA));
    ASSERT_TRUE(RtmfpPeerAddress(b.adapter, idB.Data(), idB.Length(), addressB));
    const uint8_t first[] = {'o', 'n', 'e'}, second[] = {'t', 'w', 'o'};
    // The target is b's own address, so b wins at distance zero; kRouteSent says that the message
    // went out, not that it arrived.
    EXPECT_EQ(RtmfpGroup::kRouteSent, groupA->SendToNearest(addressB, zero, all, first, 3, nullptr));
    EXPECT_EQ(RtmfpGroup::kRouteSent, groupA->SendToNeighbor(RtmfpGroup::kAllNeighbors, second, 3, nullptr));
    ASSERT_TRUE(Pump([&] { return delegateB.routed.size() == 2; }));
    EXPECT_EQ("one", delegateB.routed[0].bytes);
    EXPECT_EQ("two", delegateB.routed[1].bytes);
    // The sender's group address travels with a message, and local is false because it came over
    // the link.
    EXPECT_TRUE(RtmfpRingNumber::Equals(delegateB.routed[0].from, addressA));
    EXPECT_FALSE(delegateB.routed[0].local);
}

// Messages of our own making on a link's control and posting control flows that no member
// would send: each is ignored or refused by its reader, and the link keeps working.
TEST_F(GroupPair, MalformedLinkMessagesLeaveTheLinkWorking)
{
    RtmfpNeighbor* toB = LinkAToB();
    ASSERT_NE(nullptr, toB);
    // In turn: an empty message, an unknown type, a member list without a body, one whose length
    // number breaks off after a byte that announces another, a probe with extra bytes, and two
    // handshake messages on a link that is already up.
    const std::vector<std::vector<uint8_t>> control = {
        {}, {0xff}, {RtmfpNeighbor::kMemberList}, {RtmfpNeighbor::kMemberList, 0x80}, {RtmfpNeighbor::kProbe, 1, 2},
        {RtmfpNeighbor::kHello}, {RtmfpNeighbor::kReady, 0x0e, 0x0f}};
    for (const auto& m : control) ASSERT_TRUE(toB->ControlOut()->Write(m.data(), static_cast<uint32_t>(m.size())));
    // The test opens a posting control flow of its own and ties it to b's control flow, so that b
    // takes it as part of the existing link. That way the broken messages get to the real reader.
    RtmfpSendFlow* posting = a.instance->GroupHub()->OpenGroupFlow(RtmfpNeighbor::kPostingControlIndex,
                                                                   toB->ControlIn(), toB->PeerId(), nullptr, 0,
                                                                   RtmfpNeighbor::kLowMark, 1);
    ASSERT_NE(nullptr, posting);
    ASSERT_TRUE(posting->SetReturnAssociation(toB->ControlIn()));
    const std::vector<std::vector<uint8_t>> postingMessages = {
        {}, {RtmfpNeighbor::kAnnounce, 1, 2, 3}, {RtmfpNeighbor::kRequest, 9}, {RtmfpNeighbor::kNotHeld},
        {RtmfpNeighbor::kRelease, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0x00, 0x01}};
    for (const auto& m : postingMessages) ASSERT_TRUE(posting->Write(m.data(), static_cast<uint32_t>(m.size())));
    // A valid post after them still arrives.
    const std::string post = "still fine";
    // The proof is a post that arrives after the broken messages, with both sides still counting
    // one neighbor.
    ASSERT_TRUE(groupA->Post(reinterpret_cast<const uint8_t*>(post.data()), static_cast<uint32_t>(post.size()), false));
    ASSERT_TRUE(Pump([&] { return delegateB.posts.size() == 1; }));
    EXPECT_EQ(post, delegateB.posts[0]);
    EXPECT_EQ(1, groupB->NeighborCount());
    EXPECT_EQ(1, groupA->NeighborCount());
    posting->Close();
    posting->Release();
}

// Both members ask for each other before either hears of the other: each binds the other's
// control flow as its incoming one, and each reports the link once.
TEST_F(GroupPair, MembersOpeningToEachOtherAtOnceLinkOnce)
{
    Join(nullptr, nullptr);
    ASSERT_TRUE(AddB());
    // No pumping between the two requests, so both opens are under way before either side has read
    // anything. With a pump in between, the second request would find the link already there.
    ASSERT_TRUE(rtmfptest::LinkWith(groupB, a));
    ASSERT_TRUE(Pump([&] { return groupA->NeighborCount() == 1 && groupB->NeighborCount() == 1; }));
    RtmfpBuffer idA = PeerIdOf(a), idB = PeerIdOf(b);
    for (RtmfpNeighbor* n : {groupA->FindNeighbor(&idB), groupB->FindNeighbor(&idA)}) {
        ASSERT_NE(nullptr, n);
        // A link needs a control flow each way. If one side had dropped its own attempt in favor
        // of the other's without binding it, one of these pointers would be null.
        EXPECT_TRUE(n->IsConnected());
        EXPECT_NE(nullptr, n->ControlIn());
        EXPECT_NE(nullptr, n->ControlOut());
    }
    // Long enough for a second link or a lost one to show.
    const std::string post = "over the one link";
    ASSERT_TRUE(groupA->Post(reinterpret_cast<const uint8_t*>(post.data()), static_cast<uint32_t>(post.size()), false));
    ASSERT_TRUE(Pump([&] { return delegateB.posts.size() == 1; }));
    EXPECT_EQ(1, delegateA.Count("connected"));
    EXPECT_EQ(1, delegateB.Count("connected"));
    EXPECT_EQ(0, delegateA.Count("disconnected") + delegateB.Count("disconnected"));
}

// The entries of a member list a neighbor sends: taken up to the member expiry's age, with at
// most eight addresses and none link-local; an entry no newer than what is known changes
// nothing, not even the addresses.
TEST_F(GroupPair, MemberListEntriesAreTakenByAgeAndOnlyWhenNewer)
{
    RtmfpNeighbor* toB = LinkAToB();
    ASSERT_NE(nullptr, toB);
    // Seven bytes: a leading byte for the kind, four for the address and two for the port, high
    // byte first, so 0x1f, 0x90 is 8080.
    auto ipv4 = [](uint8_t host) { return std::vector<uint8_t>{0x00, 192, 0, 2, host, 0x1f, 0x90}; };
    std::vector<uint8_t> linkLocal = {0x80, 0xfe, 0x80};
    // Kind byte plus sixteen address bytes make 17; the port then brings the record to 19.
    linkLocal.resize(17, 0);
    linkLocal.back() = 1;
    linkLocal.insert(linkLocal.end(), {0x1f, 0x90});
    struct Entry {
        uint8_t fill;
        uint64_t age;
        std::vector<std::vector<uint8_t>> records;
    };
    // Writes a member list by hand: the type, a zero, then for each entry the length and bytes of
    // the peer id, the age in seconds, the address records as one option, and a zero that ends the
    // options.
    auto send = [&](const std::vector<Entry>& entries) {
        RtmfpBuffer m;
        m.Append(&RtmfpNeighbor::kMemberList, 1);
        RtmfpAppendVlu(0, m);
        for (const Entry& e : entries) {
            RtmfpBuffer* id = rtmfptest::FilledPeerIdOption(e.fill);
            RtmfpAppendVlu(id->Length(), m);
            m.Append(*id);
            id->Release();
            RtmfpAppendVlu(e.age, m);
            RtmfpBuffer records;
            for (const auto& r : e.records) records.Append(r.data(), static_cast<uint32_t>(r.size()));
            RtmfpAppendOption(RtmfpNeighbor::kListAddresses, records.Data(), records.Length(), m);
            RtmfpAppendVlu(0, m);
        }
        return toB->ControlOut()->Write(m.Data(), m.Length());
    };
    // Looks at b's side without creating anything. The waits below call this again and again, and
    // would succeed at once if it made the member it was looking for.
    auto member = [&](uint8_t fill) {
        RtmfpBuffer* id = rtmfptest::FilledPeerIdOption(fill);
        RtmfpGroupMember* found = groupB->FindMember(id, false);
        id->Release();
        return found;
    };
    // Ten records in fact: the link-local one first, then nine IPv4 ones. Eight must remain, so
    // one is lost to the limit and the link-local one must not take up a place.
    std::vector<std::vector<uint8_t>> nine = {linkLocal};
    for (uint8_t host = 1; host <= 9; ++host) nine.push_back(ipv4(host));
    // Seconds enough on b's counter for ages to tell apart.
    AdvanceSeconds(50);
    // A sighting is the counter minus the age, so the counter has to be above the ages of 10 and
    // 30 used for the same member.
    ASSERT_LE(40u, b.instance->Seconds());
    // The expiry is in milliseconds and ages are in seconds, so it is rounded up: 1500 ms would
    // give 2. An entry exactly this old is still taken, and one a second older is not.
    const uint64_t expiry = (groupB->MemberExpiry() + 999) / 1000;
    ASSERT_TRUE(send({{0x11, 10, nine}, {0x22, expiry, {ipv4(20)}}, {0x33, expiry + 1, {ipv4(30)}}}));
    // This entry stands after 0x11 in the list, so once it is known the first one has been read
    // too.
    ASSERT_TRUE(Pump([&] { return member(0x22) != nullptr; }));
    RtmfpGroupMember* x = member(0x11);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(8, x->addresses.Count());
    bool anyLinkLocal = false;
    x->addresses.ForEach(
        [](void* element, void* context) {
            *static_cast<bool*>(context) |= static_cast<const RtmfpAddress*>(element)->Family() !=
                                            RtmfpAddress::kFamilyIPv4;
            return true;
        },
        &anyLinkLocal);
    EXPECT_FALSE(anyLinkLocal);
    // The age of 10 is taken off the counter at the time of reading, with a second of leeway
    // either way. If the counter shows 50 now, 38 to 40 are accepted.
    EXPECT_NEAR(double(b.instance->Seconds() - 11), double(x->lastSeen), 1.0);
    EXPECT_EQ(nullptr, member(0x33));
    // Older news of x, and then a marker entry to know the list was read.
    const uint64_t seen = x->lastSeen;
    // An age of 30 is an older sighting than the one of age 10 already recorded. The entry for
    // 0x44 comes second, so when it shows up the older one has been read and passed over.
    ASSERT_TRUE(send({{0x11, 30, {ipv4(40)}}, {0x44, 5, {ipv4(44)}}}));
    ASSERT_TRUE(Pump([&] { return member(0x44) != nullptr; }));
    EXPECT_EQ(seen, x->lastSeen);
    EXPECT_EQ(8, x->addresses.Count());
}

// Signature indexes that name no group flow are refused on a working link, which goes on.
TEST_F(GroupPair, FlowsOfIndexesNoGroupUsesAreRefused)
{
    RtmfpNeighbor* toB = LinkAToB();
    ASSERT_NE(nullptr, toB);
    for (uint64_t index : {16, 19, 20, 22, 23, 26, 27, 30}) {
        // Emptied in each round, so that the wait below answers to this flow's refusal and not to
        // an earlier one.
        a.listener.exceptions.clear();
        RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeGroupMetadata(index);
        RtmfpSendFlow* flow = a.instance->OpenFlowOnSession(toB->ControlIn(), metadata, RtmfpNeighbor::kLowMark, 1,
                                                            &a.listener);
        metadata->Release();
        ASSERT_NE(nullptr, flow) << index;
        // Ties the flow to the working link, so that the refusal is down to the index and not to a
        // missing association.
        ASSERT_TRUE(flow->SetReturnAssociation(toB->ControlIn())) << index;
        // Shaped like an announcement. If b read one of these flows as posting control, a post
        // record would appear, which is why the count after the loop must be zero. That check has
        // to come before the real post.
        const uint8_t m[] = {RtmfpNeighbor::kAnnounce, 1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(flow->Write(m, sizeof(m))) << index;
        EXPECT_TRUE(Pump([&] { return !a.listener.exceptions.empty(); })) << index;
        flow->Close();
        flow->Release();
    }
    EXPECT_EQ(0, groupB->PostCount());
    const std::string post = "still linked";
    ASSERT_TRUE(groupA->Post(reinterpret_cast<const uint8_t*>(post.data()), static_cast<uint32_t>(post.size()), false));
    ASSERT_TRUE(Pump([&] { return delegateB.posts.size() == 1; }));
    EXPECT_EQ(1, groupB->NeighborCount());
}

TEST_F(GroupPair, AProbeFromAWantedNeighborKeepsTheLink)
{
    Join(nullptr, nullptr);
    ASSERT_TRUE(AddB());
    ASSERT_TRUE(Pump([&] { return groupA->NeighborCount() == 1 && groupB->NeighborCount() == 1; }));
    // Past the time a link settles in, b checks whether it wants a, which it does.
    AdvanceSeconds(50);
    ASSERT_LE(RtmfpNeighbor::kSettleTime + 1, b.instance->Seconds());
    RtmfpBuffer idB = PeerIdOf(b);
    RtmfpNeighbor* toB = groupA->FindNeighbor(&idB);
    ASSERT_NE(nullptr, toB);
    // The type byte alone is the whole probe. It is written by hand, so the test does not have to
    // wait for a to send one in the course of things.
    ASSERT_TRUE(toB->ControlOut()->Write(&RtmfpNeighbor::kProbe, 1));
    const std::string post = "after the probe";
    ASSERT_TRUE(groupA->Post(reinterpret_cast<const uint8_t*>(post.data()), static_cast<uint32_t>(post.size()), false));
    // The post was written after the probe, and b still has its neighbor when it arrives, with no
    // disconnect reported.
    ASSERT_TRUE(Pump([&] { return delegateB.posts.size() == 1; }));
    EXPECT_EQ(1, groupB->NeighborCount());
    EXPECT_EQ(0, delegateB.Count("disconnected"));
}

TEST_F(GroupPair, APostKeptLocalIsNotAnnounced)
{
    Join(nullptr, nullptr);
    ASSERT_TRUE(AddB());
    ASSERT_TRUE(Pump([&] { return groupA->NeighborCount() == 1 && groupB->NeighborCount() == 1; }));
    const std::string local = "kept here only", marker = "then this one";
    ASSERT_TRUE(groupA->Post(reinterpret_cast<const uint8_t*>(local.data()), static_cast<uint32_t>(local.size()), true));
    ASSERT_TRUE(
        groupA->Post(reinterpret_cast<const uint8_t*>(marker.data()), static_cast<uint32_t>(marker.size()), false));
    ASSERT_TRUE(Pump([&] { return !delegateB.posts.empty(); }));
    // The local post was made first, so it had every chance to arrive before the marker. Comparing
    // the whole list shows that the marker came alone.
    EXPECT_EQ(delegateB.posts, std::vector<std::string>{marker});
    // Both posts are held by a; keeping one local affects only who is told of it.
    EXPECT_EQ(2, groupA->PostCount());
    // A null pointer with a length above zero is refused instead of being read.
    EXPECT_FALSE(groupA->Post(nullptr, 3, false));
}

// Three endpoints in one group; a and c are told only of b.
struct GroupTrio : ::testing::Test {
    RtmfpMetadataCodec codecs[3] = {RtmfpMetadataCodec(true), RtmfpMetadataCodec(true), RtmfpMetadataCodec(true)};
    rtmfptest::Endpoint a{true, &codecs[0]}, b{true, &codecs[1]}, c{true, &codecs[2]};
    RecordingDelegate delegates[3];
    // Starts as null pointers, so TearDown can tell which joins took place if SetUp stops early.
    RtmfpGroup* groups[3] = {};

    void SetUp() override
    {
        rtmfptest::Endpoint* endpoints[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            groups[i] = endpoints[i]->instance->JoinGroup("G:trio", "G:trio", &delegates[i], nullptr);
            ASSERT_NE(nullptr, groups[i]);
        }
    }
    void TearDown() override
    {
        for (RtmfpGroup* g : groups) {
            if (!g) continue;
            g->Close();
            g->Release();
        }
    }
    // The group of `index` links with b.
    bool AddMiddle(int index) { return rtmfptest::LinkWith(groups[index], b); }
    bool Pump(const std::function<bool()>& done) { return rtmfptest::PumpUntil({&a, &b, &c}, done); }
};

// Three endpoints: a and c each link with b only; a post from either floods through b to the
// other, and each member is told of each post once.
TEST_F(GroupTrio, PostsFloodThroughTheMiddleMember)
{
    ASSERT_TRUE(AddMiddle(0));
    ASSERT_TRUE(AddMiddle(2));
    // b needs both links before the posts are made, since this test is about passing them on and
    // not about catching up later.
    ASSERT_TRUE(Pump([&] { return groups[1]->NeighborCount() == 2; }));
    const std::string fromA(40, 'a'), fromC = "short";
    ASSERT_TRUE(groups[0]->Post(reinterpret_cast<const uint8_t*>(fromA.data()), 40, false));
    ASSERT_TRUE(groups[2]->Post(reinterpret_cast<const uint8_t*>(fromC.data()), 5, false));
    ASSERT_TRUE(Pump([&] {
        // Each member is told of the posts of others only: b hears two, a and c one each.
        return delegates[0].posts.size() == 1 && delegates[1].posts.size() == 2 && delegates[2].posts.size() == 1;
    }));
    EXPECT_EQ(fromC, delegates[0].posts[0]);
    EXPECT_EQ(fromA, delegates[2].posts[0]);
    // Nothing more arrives: each member was told once.
    const uint64_t until = a.platform.Now() + 1500;
    // The condition is only the passing of 1.5 seconds, so the result is of no interest. The time
    // gives a copy that went round twice the chance to show up in the counts below.
    Pump([&] { return a.platform.Now() >= until; });
    EXPECT_EQ(1u, delegates[0].posts.size());
    EXPECT_EQ(2u, delegates[1].posts.size());
    EXPECT_EQ(1u, delegates[2].posts.size());
}

// a and c each link with b only; b's member lists tell each of the other, with the address b
// sees it at, and they link with each other too.
TEST_F(GroupTrio, MemberListsIntroduceTheOtherMembers)
{
    ASSERT_TRUE(AddMiddle(0));
    // b has a as a neighbor before c arrives, so there is something to tell c about. The link
    // between a and c can then only come from b's lists, as neither was told of the other.
    ASSERT_TRUE(Pump([&] { return groups[1]->NeighborCount() == 1; }));
    ASSERT_TRUE(AddMiddle(2));
    ASSERT_TRUE(Pump([&] {
        return groups[0]->NeighborCount() == 2 && groups[1]->NeighborCount() == 2 && groups[2]->NeighborCount() == 2;
    }));
    // a knows c, and c a, as members with the address b saw them at.
    std::vector<uint8_t> optionC = c.PeerIdOption();
    RtmfpBuffer idC(optionC.data(), static_cast<uint32_t>(optionC.size()));
    RtmfpGroupMember* cAtA = groups[0]->FindMember(&idC, false);
    ASSERT_NE(nullptr, cAtA);
    // Knowing the member is not enough: the record must point to the neighbor object of the direct
    // link. The count of two below stands for b and c, once each.
    EXPECT_NE(nullptr, cAtA->neighbor);
    EXPECT_EQ(2, delegates[0].Count("connected"));
}

// Join messages of our own making, each on a fresh join flow: every one is refused (its flow
// closed, which the sender sees as an exception) and b keeps running.
struct MalformedJoin {
    // Becomes the suffix of the test's name, so it has to be unique and may hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<uint8_t> message;
};

// Adds the parameter through WithParamInterface because GroupPair already derives from Test;
// TestWithParam would bring in a second Test base.
class MalformedJoins : public GroupPair, public ::testing::WithParamInterface<MalformedJoin> {};

TEST_P(MalformedJoins, AreRefusedWithoutHarm)
{
    Join(nullptr, nullptr);
    // The index of a link's control flow, which is where b expects a join. The flow is opened
    // directly on the instance, so the group code of a adds no join of its own.
    RtmfpFlowMetadata* metadata = RtmfpFlowMetadata::MakeGroupMetadata(RtmfpNeighbor::kControlIndex);
    std::vector<uint8_t> epd = b.PeerIdOption();
    RtmfpAddress to = b.platform.LocalAddress();
    const RtmfpAddress* list[] = {&to};
    RtmfpSendFlow* flow = a.instance->OpenFlowToEndpoint(list, 1, 500, epd.data(), static_cast<uint32_t>(epd.size()),
                                                         metadata, 1 << 16, 3, &a.listener);
    metadata->Release();
    ASSERT_NE(nullptr, flow);
    // The message goes out once the session is up, so a failure afterwards is an answer to the
    // message and not to the opening.
    ASSERT_TRUE(Pump([&] { return flow->Session() && flow->WireId() != 0; }));
    const std::vector<uint8_t>& m = GetParam().message;
    ASSERT_TRUE(flow->Write(m.data(), static_cast<uint32_t>(m.size())));
    // The refusal reaches the sender as an exception on the flow's listener. By then b has read
    // the join, so the counts below are not taken too early.
    ASSERT_TRUE(Pump([&] { return !a.listener.exceptions.empty(); }));
    EXPECT_EQ(0, groupB->NeighborCount());
    EXPECT_EQ(0, delegateB.Count("connected"));
    flow->Close();
    flow->Release();
}

// Builds the start of a join: the type, then the group id as an option whose length counts the
// option's type byte as well. "G:nobody" has 8 characters, so the length is 9. The length is
// written as one byte with its high bit clear, which holds for ids of up to 126 characters.
// Further options in extra follow as they are.
std::vector<uint8_t> Hello(const std::string& groupId, const std::vector<uint8_t>& extra = {})
{
    std::vector<uint8_t> m = {RtmfpNeighbor::kHello, static_cast<uint8_t>(groupId.size() + 1),
                              static_cast<uint8_t>(RtmfpNeighbor::kOptionGroupId)};
    m.insert(m.end(), groupId.begin(), groupId.end());
    m.insert(m.end(), extra.begin(), extra.end());
    return m;
}

// The first four break the form: another type, nothing after the type, an option that claims 0x30
// = 48 bytes where two follow, and options without a group id. The last two are well formed but
// name a group b is not in, or carry a further option for a different peer.
INSTANTIATE_TEST_SUITE_P(
    Join, MalformedJoins,
    ::testing::Values(MalformedJoin{"NotAHello", {0x02, 0x01, 0x00}}, MalformedJoin{"OnlyTheType", {0x01}},
                      MalformedJoin{"OptionPastTheEnd", {0x01, 0x30, 0x00, 'G'}},
                      MalformedJoin{"NoGroupId", {0x01, 0x02, 0x01, 0x00}},
                      MalformedJoin{"UnknownGroup", Hello("G:nobody")},
                      MalformedJoin{"AimedAtAnotherPeer", Hello("G:the group", {0x03, 0x03, 0xaa, 0xbb})}),
    [](const ::testing::TestParamInfo<MalformedJoin>& info) { return std::string(info.param.name); });

} // namespace
