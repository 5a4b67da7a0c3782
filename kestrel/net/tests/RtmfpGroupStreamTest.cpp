// Multicast streams of a group: how a publisher cuts its messages, what a descriptor carries,
// and members on loopback that publish, relay and play one stream, including a member that
// links late, the publisher's end and damaged fragments among good ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "RtmfpTestPlatform.h"
#include "RtmfpTestSupport.h"
#include "kestrel/net/rtmfp/RtmfpCertificate.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpGroupStream.h"
#include "kestrel/net/rtmfp/RtmfpMetadataCodec.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"

namespace {

// A stream's metadata is a name: the bytes of a std::string.
struct NameCodec : RtmfpMetadataCodec {
    bool EncodeMetadata(const void* object, uint8_t** bytes, uint32_t* length) override
    {
        const auto* name = static_cast<const std::string*>(object);
        *length = name ? static_cast<uint32_t>(name->size()) : 0;
        *bytes = nullptr;
        if (!*length) return true;
        *bytes = static_cast<uint8_t*>(std::malloc(*length));
        std::memcpy(*bytes, name->data(), *length);
        return true;
    }
    bool DecodeMetadata(const uint8_t* bytes, uint32_t length, void** object) override
    {
        *object = new std::string(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    void ReleaseMetadata(void* object) override { delete static_cast<std::string*>(object); }
};

struct StreamDelegate : RtmfpGroupDelegate {
    std::vector<RtmfpGroupStream*> announced;
    std::vector<std::string> messages;
    std::vector<uint64_t> firsts;
    int ended = 0;
    bool timedOut = false;
    // A delivery mode to start announced subscribers with; the group's own start otherwise.
    int32_t startMode = -1;
    void StreamAnnounced(RtmfpGroup*, void*, RtmfpRefObject* stream) override
    {
        auto* s = static_cast<RtmfpGroupStream*>(stream);
        announced.push_back(s);
        s->SetStreamContext(this);
        if (startMode >= 0 && s->AsSubscriber()) s->AsSubscriber()->Start(this, startMode);
    }
    void StreamMessage(RtmfpRefObject*, void* context, const uint8_t* bytes, uint32_t length, uint64_t first,
                       uint32_t) override
    {
        EXPECT_EQ(this, context);
        messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
        firsts.push_back(first);
    }
    void StreamEnded(RtmfpRefObject*, void*, bool timed) override
    {
        ++ended;
        timedOut = timed;
    }
};

std::string Pattern(size_t n, char seed)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// One endpoint's group, without sockets.
struct LoneStreamGroup : ::testing::Test {
    RtmfpMetadataCodec codec{true};
    NameCodec names;
    rtmfptest::Endpoint endpoint{false, &codec};
    StreamDelegate delegate;
    RtmfpGroup* group = nullptr;

    void SetUp() override
    {
        group = endpoint.instance->JoinGroup("G:lone", nullptr, &delegate, nullptr);
        ASSERT_NE(nullptr, group);
        group->SetMetadataCodec(&names);
    }
    void TearDown() override
    {
        group->Close();
        group->Release();
    }
    RtmfpGroupStreamPublisher* Publisher(const std::string& name = "live")
    {
        return group->PublishStream(&name);
    }
    // The subscriber of a stream with another id, announced from the publisher's descriptor
    // with one byte of the id changed by `flip`; null when that fails.
    RtmfpGroupStreamSubscriber* OtherSubscriber(RtmfpGroupStreamPublisher* p, uint8_t flip)
    {
        const RtmfpBuffer* d = p ? p->BuildDescriptor() : nullptr;
        if (!d) return nullptr;
        std::vector<uint8_t> other(d->Data(), d->Data() + d->Length());
        uint8_t* idAt = std::search(other.data(), other.data() + other.size(), p->StreamId()->Data(),
                                    p->StreamId()->Data() + p->StreamId()->Length());
        if (idAt == other.data() + other.size()) return nullptr;
        *idAt ^= flip;
        RtmfpGroupStream* stream = group->AnnounceStream(other.data(), static_cast<uint32_t>(other.size()));
        return stream ? stream->AsSubscriber() : nullptr;
    }
};

TEST_F(LoneStreamGroup, MessagesAreCutIntoFragmentsOfAtMostAKilobyte)
{
    RtmfpGroupStreamPublisher* p = Publisher();
    ASSERT_NE(nullptr, p);
    struct Case {
        uint32_t length;
        std::vector<uint32_t> sizes;
    };
    const Case cases[] = {{1024, {1024}}, {1025, {512, 513}}, {3000, {1000, 1000, 1000}}, {0, {0}}};
    for (const Case& c : cases) {
        const std::string message = Pattern(c.length, 'a');
        const uint64_t first = p->NextSequence();
        ASSERT_TRUE(p->Publish(Bytes(message), c.length)) << c.length;
        ASSERT_EQ(first + c.sizes.size(), p->NextSequence()) << c.length;
        std::string joined;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const RtmfpStreamFragment* r = p->FindRecord(first + i);
            ASSERT_NE(nullptr, r);
            EXPECT_EQ(c.sizes[i], r->data->Length()) << c.length << " fragment " << i;
            EXPECT_EQ(i == 0 ? RtmfpGroupStream::kFirst : 0, r->flags) << c.length;
            EXPECT_EQ(c.sizes.size() - 1 - i, r->follow) << c.length;
            joined.append(reinterpret_cast<const char*>(r->data->Data()), r->data->Length());
            // On the wire a fragment with followers says how many.
            RtmfpBuffer wire;
            ASSERT_TRUE(RtmfpGroupStream::WriteFragment(r, wire));
            EXPECT_EQ(r->follow ? r->flags | RtmfpGroupStream::kFollowCount : r->flags, wire.Data()[0]);
        }
        EXPECT_EQ(message, joined);
    }
}

TEST_F(LoneStreamGroup, ADescriptorNamesTheStreamAndBoundsItsTimes)
{
    RtmfpGroupStreamPublisher* p = Publisher("the name");
    ASSERT_NE(nullptr, p);
    p->SetWindowDuration(10);
    EXPECT_EQ(40u, p->WindowDuration());
    p->SetIdleTimeout(600000);
    p->SetFetchPeriod(700);
    const RtmfpBuffer* d = p->BuildDescriptor();
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(RtmfpGroupStream::kDescriptorMarker, d->Data()[0]);
    // The publisher's own descriptor gives back the publisher.
    EXPECT_EQ(p, group->AnnounceStream(d->Data(), d->Length()));
    // Another group's member reads it as a subscriber with the same id and times.
    RtmfpGroupStreamSubscriber* s = RtmfpGroupStreamSubscriber::Create(group, d->Data(), d->Length());
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->StreamId()->Equals(p->StreamId()));
    EXPECT_EQ("the name", std::string(reinterpret_cast<const char*>(s->Metadata().Data()), s->Metadata().Length()));
    EXPECT_EQ(40u, s->WindowDuration());
    EXPECT_EQ(RtmfpGroupStream::kLongestIdleTimeout, s->IdleTimeout());
    EXPECT_EQ(700u, s->FetchPeriod());
    EXPECT_EQ(4u, s->PushNeighborLimit());
    s->Close();
    s->Release();
    // Descriptors that are no stream's.
    std::vector<uint8_t> good(d->Data(), d->Data() + d->Length());
    std::vector<std::vector<uint8_t>> bad = {{}, {0x22}, {0x21}, {good.begin(), good.begin() + 5}};
    std::vector<uint8_t> twoIds = good;
    RtmfpBuffer id;
    RtmfpAppendOption(RtmfpGroupStream::kOptionStreamId, p->StreamId()->Data(), p->StreamId()->Length(), id);
    twoIds.insert(twoIds.end(), id.Data(), id.Data() + id.Length());
    bad.push_back(twoIds);
    for (const auto& b : bad) {
        EXPECT_EQ(nullptr, RtmfpGroupStreamSubscriber::Create(group, b.data(), static_cast<uint32_t>(b.size())));
        EXPECT_EQ(nullptr, group->AnnounceStream(b.data(), static_cast<uint32_t>(b.size())));
    }
    EXPECT_EQ(1, group->StreamCount());
}

// A subscriber fed fragments directly: damaged ones are dropped and the good stream around them
// is delivered whole and in order; an availability starting late skips what lies before it.
TEST_F(LoneStreamGroup, DamagedFragmentsAreDroppedAndTheGoodStreamIsDelivered)
{
    RtmfpGroupStreamPublisher* p = Publisher();
    ASSERT_NE(nullptr, p);
    RtmfpGroupStreamSubscriber* s = OtherSubscriber(p, 0xFF);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(1u, delegate.announced.size());
    ASSERT_TRUE(s->IsDelivering());

    auto fragment = [](uint8_t flags, uint64_t n, uint64_t follow, const std::string& data) {
        RtmfpBuffer b;
        b.Append(&flags, 1);
        RtmfpAppendVlu(n, b);
        if (flags & RtmfpGroupStream::kFollowCount) RtmfpAppendVlu(follow, b);
        b.Append(data.data(), Size(data));
        return std::vector<uint8_t>(b.Data(), b.Data() + b.Length());
    };
    auto feed = [&](const std::vector<uint8_t>& f) {
        uint64_t n = 0;
        return s->FeedFragment(f.data(), static_cast<uint32_t>(f.size()), &n);
    };
    // Message 1 in two fragments, message 2 in one; damage in between.
    EXPECT_EQ(0, feed(fragment(0x30, 1, 1, "hel")));
    EXPECT_EQ(-1, feed({}));                                      // empty
    EXPECT_EQ(-1, feed({0x30}));                                  // no number
    EXPECT_EQ(-1, feed({0x30, 0x82}));                            // a number cut short
    EXPECT_EQ(-1, feed({0x30, 0x02}));                            // a follow count missing
    EXPECT_EQ(-1, feed(fragment(0x20, 0, 0, "zero")));            // no fragment has number 0
    EXPECT_EQ(-1, feed(fragment(0x30, 2, uint64_t(1) << 40, "huge"))); // no message is that long
    EXPECT_EQ(-1, feed(fragment(0x20, uint64_t(1) << 62, 0, "far")));  // far beyond anything known
    EXPECT_TRUE(delegate.messages.empty());
    EXPECT_EQ(0, feed(fragment(0x20, 3, 0, "world")));
    EXPECT_EQ(1, feed(fragment(0x20, 3, 0, "XXXXX"))); // a duplicate changes nothing
    EXPECT_TRUE(delegate.messages.empty());
    EXPECT_EQ(0, feed(fragment(0x00, 2, 0, "lo")));
    ASSERT_EQ(2u, delegate.messages.size());
    EXPECT_EQ("hello", delegate.messages[0]);
    EXPECT_EQ("world", delegate.messages[1]);
    EXPECT_EQ(4u, s->NextToDeliver());
    // A number already delivered is not recorded again.
    EXPECT_EQ(-1, feed(fragment(0x20, 1, 0, "again")));
    // The end of data ends the stream once.
    EXPECT_EQ(0, feed(fragment(0x21, 4, 0, "")));
    EXPECT_EQ(1, delegate.ended);
    EXPECT_FALSE(delegate.timedOut);
    EXPECT_TRUE(s->EndOfData());
}

TEST_F(LoneStreamGroup, ASubscriberWhoseFirstAvailabilityStartsLateNeverWaitsForTheEarlierNumbers)
{
    RtmfpGroupStreamPublisher* p = Publisher();
    ASSERT_NE(nullptr, p);
    RtmfpGroupStreamSubscriber* s = OtherSubscriber(p, 0x0F);
    ASSERT_NE(nullptr, s);
    s->AnnounceHeld(500);
    EXPECT_EQ(500u, s->NextToDeliver());
    RtmfpBuffer f;
    const uint8_t flags = 0x20;
    f.Append(&flags, 1);
    RtmfpAppendVlu(500, f);
    f.Append("late", 4);
    uint64_t n = 0;
    EXPECT_EQ(0, s->FeedFragment(f.Data(), f.Length(), &n));
    ASSERT_EQ(1u, delegate.messages.size());
    EXPECT_EQ("late", delegate.messages[0]);
    EXPECT_EQ(500u, delegate.firsts[0]);
}

// Delivering each message as soon as it is complete: whichever of its fragments arrives last,
// the message goes out then, once, and in-order delivery moves past it without a second copy.
TEST_F(LoneStreamGroup, MessagesCompleteOutOfOrderAreDeliveredOnceWhenTheirLastFragmentArrives)
{
    RtmfpGroupStreamPublisher* p = Publisher();
    ASSERT_NE(nullptr, p);
    delegate.startMode = RtmfpGroupStreamSubscriber::kAsComplete;
    RtmfpGroupStreamSubscriber* s = OtherSubscriber(p, 0x3c);
    ASSERT_NE(nullptr, s);
    struct Piece {
        uint64_t number;
        uint64_t follow;
        const char* data;
        // The messages delivered once this piece is in.
        size_t delivered;
    };
    // "hello" in order, "abcdef" with its middle last, "xyz" with its first last.
    const Piece pieces[] = {{1, 1, "hel", 0}, {2, 0, "lo", 1},   {5, 0, "ef", 1}, {3, 2, "ab", 1},
                            {4, 1, "cd", 2},  {7, 0, "z", 2},    {6, 1, "xy", 3}};
    const uint64_t firsts[] = {1, 3, 6};
    for (const Piece& piece : pieces) {
        const bool first = std::find(std::begin(firsts), std::end(firsts), piece.number) != std::end(firsts);
        RtmfpBuffer f;
        const uint8_t flags = static_cast<uint8_t>((first ? RtmfpGroupStream::kFirst : 0) |
                                                   (piece.follow ? RtmfpGroupStream::kFollowCount : 0));
        f.Append(&flags, 1);
        RtmfpAppendVlu(piece.number, f);
        if (piece.follow) RtmfpAppendVlu(piece.follow, f);
        f.Append(piece.data, static_cast<uint32_t>(std::strlen(piece.data)));
        uint64_t n = 0;
        EXPECT_EQ(0, s->FeedFragment(f.Data(), f.Length(), &n)) << piece.number;
        EXPECT_EQ(piece.delivered, delegate.messages.size()) << "after " << piece.number;
    }
    EXPECT_EQ(delegate.messages, (std::vector<std::string>{"hello", "abcdef", "xyz"}));
    EXPECT_EQ(delegate.firsts, (std::vector<uint64_t>{1, 3, 6}));
    EXPECT_EQ(8u, s->NextToDeliver());
}

// A changed idle time-out takes effect on the running timer at once, and 0 switches it off
// rather than reading as a time-out long expired.
TEST_F(LoneStreamGroup, TheIdleTimeOutTakesEffectAtOnceAndZeroSwitchesItOff)
{
    RtmfpGroupStreamPublisher* p = Publisher();
    ASSERT_NE(nullptr, p);
    struct Case {
        uint32_t timeout;
        uint64_t wait;
        bool ended;
    };
    const Case cases[] = {{0, 2 * RtmfpGroupStream::kLongestIdleTimeout, false}, {1000, 1500, true}};
    uint8_t flip = 1;
    for (const Case& c : cases) {
        delegate.ended = 0;
        delegate.timedOut = false;
        RtmfpGroupStreamSubscriber* s = OtherSubscriber(p, flip++);
        ASSERT_NE(nullptr, s);
        ASSERT_TRUE(s->IsDelivering());
        s->SetIdleTimeout(c.timeout);
        endpoint.instance->RunTimers();
        EXPECT_EQ(0, delegate.ended) << c.timeout;
        endpoint.platform.offset += c.wait;
        endpoint.instance->RunTimers();
        EXPECT_EQ(c.ended ? 1 : 0, delegate.ended) << c.timeout;
        EXPECT_EQ(c.ended, delegate.timedOut) << c.timeout;
        EXPECT_EQ(c.ended, s->IsClosed()) << c.timeout;
    }
}

// Endpoints on loopback that join one group.
struct StreamMembers : ::testing::Test {
    RtmfpMetadataCodec codecs[3] = {RtmfpMetadataCodec(true), RtmfpMetadataCodec(true), RtmfpMetadataCodec(true)};
    NameCodec names;
    rtmfptest::Endpoint a{true, &codecs[0]}, b{true, &codecs[1]}, c{true, &codecs[2]};
    StreamDelegate delegates[3];
    RtmfpGroup* groups[3] = {};

    void SetUp() override
    {
        rtmfptest::Endpoint* endpoints[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            groups[i] = endpoints[i]->instance->JoinGroup("G:stream", nullptr, &delegates[i], nullptr);
            ASSERT_NE(nullptr, groups[i]);
            groups[i]->SetMetadataCodec(&names);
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
    bool LinkWithB(int index) { return rtmfptest::LinkWith(groups[index], b); }
    bool Pump(const std::function<bool()>& done) { return rtmfptest::PumpUntil({&a, &b, &c}, done); }
    RtmfpGroupStreamPublisher* Publish(const std::string& name)
    {
        RtmfpGroupStreamPublisher* p = groups[0]->PublishStream(&name);
        if (!p) return nullptr;
        // Quick fetches keep the test short; subscribers take the period from the descriptor.
        p->SetFetchPeriod(200);
        p->SetAvailabilityPeriod(50);
        return p;
    }
    // a publishes a first message to b through the link of 0 with b; the subscriber's stream at
    // b and its link toward a once it has arrived, or null.
    RtmfpStreamNeighbor* PublishToB(const char* name, RtmfpGroupStreamPublisher** publisher, RtmfpGroupStream** at)
    {
        if (!LinkWithB(0) || !Pump([&] { return groups[1]->NeighborCount() == 1; })) return nullptr;
        RtmfpGroupStreamPublisher* p = Publish(name);
        const std::string first = "\x12" "first";
        if (!p || !p->Publish(Bytes(first), Size(first)) ||
            !Pump([&] { return delegates[1].messages.size() == 1; }))
            return nullptr;
        if (publisher) *publisher = p;
        *at = delegates[1].announced[0];
        return (*at)->LinkOf(static_cast<RtmfpNeighbor*>(groups[1]->Ring().First()));
    }
};

TEST_F(StreamMembers, APublishedStreamReachesTheOtherMemberInOrder)
{
    ASSERT_TRUE(LinkWithB(0));
    ASSERT_TRUE(Pump([&] { return groups[0]->NeighborCount() == 1 && groups[1]->NeighborCount() == 1; }));
    RtmfpGroupStreamPublisher* p = Publish("live");
    ASSERT_NE(nullptr, p);
    const std::vector<std::string> sent = {"\x12" "data message", Pattern(3000, 'A'), "\x12" "second", Pattern(7, 'x')};
    for (const std::string& m : sent) ASSERT_TRUE(p->Publish(Bytes(m), Size(m)));
    ASSERT_TRUE(Pump([&] { return delegates[1].messages.size() == sent.size(); }));
    EXPECT_EQ(sent, delegates[1].messages);
    ASSERT_EQ(1u, delegates[1].announced.size());
    const RtmfpGroupStream* s = delegates[1].announced[0];
    EXPECT_TRUE(s->StreamId()->Equals(p->StreamId()));
    EXPECT_EQ("live", std::string(reinterpret_cast<const char*>(s->Metadata().Data()), s->Metadata().Length()));
    // The publisher is told nothing of its own stream.
    EXPECT_TRUE(delegates[0].announced.empty());
    EXPECT_TRUE(delegates[0].messages.empty());
    // Later messages come too, and the publisher's end ends the stream at the subscriber.
    const std::string more = "\x12" "after";
    ASSERT_TRUE(p->Publish(Bytes(more), Size(more)));
    ASSERT_TRUE(Pump([&] { return delegates[1].messages.size() == sent.size() + 1; }));
    EXPECT_EQ(more, delegates[1].messages.back());
    p->Unpublish();
    EXPECT_FALSE(p->Publish(Bytes(more), Size(more)));
    ASSERT_TRUE(Pump([&] { return delegates[1].ended == 1; }));
    EXPECT_FALSE(delegates[1].timedOut);
    // The end itself comes as an empty message.
    ASSERT_EQ(sent.size() + 2, delegates[1].messages.size());
    EXPECT_EQ("", delegates[1].messages.back());
}

TEST_F(StreamMembers, AMemberThatLinksLateFindsTheStreamThroughARelay)
{
    ASSERT_TRUE(LinkWithB(0));
    ASSERT_TRUE(Pump([&] { return groups[1]->NeighborCount() == 1; }));
    RtmfpGroupStreamPublisher* p = Publish("relayed");
    ASSERT_NE(nullptr, p);
    const std::string first = Pattern(2100, 'f');
    ASSERT_TRUE(p->Publish(Bytes(first), Size(first)));
    ASSERT_TRUE(Pump([&] { return delegates[1].messages.size() == 1; }));
    // c links only with b, which holds the stream and passes it on.
    ASSERT_TRUE(LinkWithB(2));
    ASSERT_TRUE(Pump([&] { return delegates[2].messages.size() == 1; }));
    EXPECT_EQ(first, delegates[2].messages[0]);
    const std::string second = "\x12" "for both";
    ASSERT_TRUE(p->Publish(Bytes(second), Size(second)));
    ASSERT_TRUE(Pump([&] { return delegates[1].messages.size() == 2 && delegates[2].messages.size() == 2; }));
    EXPECT_EQ(second, delegates[2].messages[1]);
    p->Unpublish();
    ASSERT_TRUE(Pump([&] { return delegates[1].ended == 1 && delegates[2].ended == 1; }));
}

// Once b has the publisher pushing to it, a fragment whose push never arrives (every datagram
// big enough to carry it is lost) is still played: b asks for it by its number after the fetch
// period, and the answer counts as requested, not pushed.
TEST_F(StreamMembers, AFragmentLostOnThePushPathIsPulled)
{
    ASSERT_TRUE(LinkWithB(0));
    ASSERT_TRUE(Pump([&] { return groups[1]->NeighborCount() == 1; }));
    RtmfpGroupStreamPublisher* p = Publish("pushed");
    ASSERT_NE(nullptr, p);
    int sent = 0;
    // Messages go until one came by a push.
    RtmfpGroupStream* s = nullptr;
    ASSERT_TRUE(Pump([&] {
        if (!delegates[1].announced.empty()) s = delegates[1].announced[0];
        if (s && s->Statistic(RtmfpGroupStream::kPushedFrom).count > 0) return true;
        if (delegates[1].messages.size() == static_cast<size_t>(sent)) {
            const std::string m = Pattern(40, static_cast<char>('a' + sent % 20));
            EXPECT_TRUE(p->Publish(Bytes(m), Size(m)));
            ++sent;
        }
        return false;
    }));
    ASSERT_TRUE(Pump([&] { return delegates[1].messages.size() == static_cast<size_t>(sent); }));
    const uint64_t requestedBefore = s->Statistic(RtmfpGroupStream::kRequestedFrom).count;
    const uint64_t number = p->NextSequence();
    // The next fragment's datagrams are lost until b has asked for it.
    a.platform.drop = [](const uint8_t*, uint32_t length) { return length > 600; };
    const std::string lost = Pattern(900, 'L');
    ASSERT_TRUE(p->Publish(Bytes(lost), Size(lost)));
    ASSERT_TRUE(Pump([&] {
        const RtmfpStreamFragment* record = s->FindRecord(number);
        return record && record->pending;
    }));
    a.platform.drop = nullptr;
    ASSERT_TRUE(Pump([&] { return delegates[1].messages.size() == static_cast<size_t>(sent) + 1; }));
    EXPECT_EQ(lost, delegates[1].messages.back());
    EXPECT_EQ(requestedBefore + 1, s->Statistic(RtmfpGroupStream::kRequestedFrom).count);
    EXPECT_EQ(number, s->NextToDeliver() - 1);
}

using WireBytes = std::vector<uint8_t>;

RtmfpRangeSet SetOf(std::initializer_list<std::pair<uint64_t, uint64_t>> ranges)
{
    RtmfpRangeSet set;
    for (const auto& r : ranges) set.Add(r.first, r.second);
    return set;
}

TEST(RtmfpStreamNeighborMap, HeldNumbersGoAsTheHighestAndABitmapOfTheNumbersBelowIt)
{
    WireBytes span = {RtmfpStreamNeighbor::kFragmentsMap, 0xC6, 0x28}; // 9000
    span.insert(span.end(), 1024, 0xff);
    struct Case {
        const char* what;
        RtmfpRangeSet held;
        uint64_t lowerBound;
        WireBytes expected;
    } cases[] = {
        {"10, 9 and 7", SetOf({{7, 7}, {9, 10}}), 0, {0x22, 0x0A, 0x05}},
        {"only 10 above the bound", SetOf({{7, 7}, {9, 10}}), 9, {0x22, 0x0A}},
        {"nothing above the bound", SetOf({{7, 7}, {9, 10}}), 10, {0x22}},
        {"nothing held", RtmfpRangeSet(), 0, {0x22}},
        {"5 to 8 above 4", SetOf({{1, 8}}), 4, {0x22, 0x08, 0x07}},
        {"the 8192 numbers below 9000 only", SetOf({{1, 9000}}), 0, span},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtmfpBuffer out;
        ASSERT_TRUE(RtmfpStreamNeighbor::EncodeFragmentsMap(c.held, c.lowerBound, out));
        EXPECT_EQ(c.expected, WireBytes(out.Data(), out.Data() + out.Length()));
    }
}

TEST(RtmfpStreamNeighborMap, AReceivedMapNamesItsHighestAndTheSetBitsBelowIt)
{
    WireBytes span = {RtmfpStreamNeighbor::kFragmentsMap, 0xC6, 0x28};
    span.insert(span.end(), 1024, 0xff);
    struct Case {
        const char* what;
        WireBytes message;
        bool names;
        RtmfpRangeSet expected;
    } cases[] = {
        {"10, 9 and 7", {0x22, 0x0A, 0x05}, true, SetOf({{7, 7}, {9, 10}})},
        {"bits beyond highest - 1 are ignored", {0x22, 0x03, 0xff}, true, SetOf({{1, 3}})},
        {"highest 1 has nothing below", {0x22, 0x01, 0xff}, true, SetOf({{1, 1}})},
        {"no highest", {0x22}, false, RtmfpRangeSet()},
        {"highest 0", {0x22, 0x00, 0x05}, false, RtmfpRangeSet()},
        {"a cut number", {0x22, 0x81}, false, RtmfpRangeSet()},
        {"a full bitmap", span, true, SetOf({{808, 9000}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtmfpRangeSet out = SetOf({{1, 2}});
        EXPECT_EQ(c.names, RtmfpStreamNeighbor::DecodeFragmentsMap(c.message.data(),
                                                                   static_cast<uint32_t>(c.message.size()), out));
        EXPECT_EQ(rtmfptest::RangesOf(c.expected), rtmfptest::RangesOf(out));
    }
}

// The link's control messages as the neighbor sends them: push masks of any length, map
// requests that raise its lower bound, and maps of what it holds, which it is not pushed.
TEST_F(StreamMembers, ALinkPushesWhatTheNeighborsMaskAsksAboveItsBoundAndNotYetHeld)
{
    RtmfpGroupStream* s = nullptr;
    RtmfpStreamNeighbor* link = PublishToB("masks", nullptr, &s);
    ASSERT_NE(nullptr, link);
    auto tell = [&](WireBytes m) { link->OnControlMessage(m.data(), static_cast<uint32_t>(m.size())); };
    tell({RtmfpStreamNeighbor::kPushMask});
    EXPECT_FALSE(link->ShouldPush(8)); // no mask bits at all
    tell({RtmfpStreamNeighbor::kPushMask, 0x01});
    EXPECT_TRUE(link->ShouldPush(8));
    EXPECT_TRUE(link->ShouldPush(16));
    EXPECT_FALSE(link->ShouldPush(9));
    // Two bytes: one share of 16.
    tell({RtmfpStreamNeighbor::kPushMask, 0x00, 0x01});
    EXPECT_TRUE(link->ShouldPush(24));
    EXPECT_FALSE(link->ShouldPush(16));
    tell({RtmfpStreamNeighbor::kMapRequest, 30});
    EXPECT_EQ(30u, link->PeerLowerBound());
    EXPECT_FALSE(link->ShouldPush(24));
    EXPECT_TRUE(link->ShouldPush(40));
    tell({RtmfpStreamNeighbor::kMapRequest, 0x81}); // a cut number leaves the bound
    EXPECT_EQ(30u, link->PeerLowerBound());
    tell({RtmfpStreamNeighbor::kFragmentsMap, 41, 0x01}); // 41 and 40
    EXPECT_FALSE(link->ShouldPush(40));
    EXPECT_EQ(rtmfptest::Ranges({{40, 41}}), rtmfptest::RangesOf(link->PeerFragments()));
    tell({RtmfpStreamNeighbor::kFragmentsMap, 0x00});
    EXPECT_TRUE(link->PeerFragments().IsEmpty());
    EXPECT_TRUE(link->ShouldPush(40));
    link->ClearNeighbourPushMask();
    EXPECT_FALSE(link->ShouldPush(40));
    // This side's own mask: a bit already set sends nothing more.
    const uint8_t before = link->OwnPushMask();
    const uint64_t share = (before & 0x08) ? 4 : 3;
    EXPECT_TRUE(link->SetPushBit(share));
    EXPECT_FALSE(link->SetPushBit(share + 8));
    EXPECT_TRUE(link->OwnPushMask() & (1u << share));
    link->ClearPushBit(share);
    EXPECT_FALSE(link->OwnPushMask() & (1u << share));
}

// What a hostile or broken neighbor sends on a stream link (availabilities of numbers far
// beyond the window or of huge spans, requests for nothing, short and damaged fragments) is
// dropped, and the good stream goes on.
TEST_F(StreamMembers, DamagedLinkMessagesLeaveTheStreamWorking)
{
    RtmfpGroupStreamPublisher* p = nullptr;
    RtmfpGroupStream* s = nullptr;
    RtmfpStreamNeighbor* link = PublishToB("sturdy", &p, &s);
    ASSERT_NE(nullptr, link);
    const uint64_t next = s->NextToDeliver();
    auto vlu = [](uint64_t v) {
        RtmfpBuffer b;
        RtmfpAppendVlu(v, b);
        return std::vector<uint8_t>(b.Data(), b.Data() + b.Length());
    };
    std::vector<std::vector<uint8_t>> control = {
        {},
        {RtmfpStreamNeighbor::kFragmentsMap},
        {RtmfpStreamNeighbor::kFragmentsMap, 0x00, 0x05},  // number 0
        {RtmfpStreamNeighbor::kFragmentsMap, 0x81},        // cut VLU
        {RtmfpStreamNeighbor::kPullRequest},
        {RtmfpStreamNeighbor::kMapRequest, 0x81},
        {RtmfpStreamNeighbor::kPushMask},
        {0x7f, 1, 2, 3},
    };
    std::vector<uint8_t> far = {RtmfpStreamNeighbor::kFragmentsMap};
    for (const auto& part : {vlu(uint64_t(1) << 60), vlu(3)}) far.insert(far.end(), part.begin(), part.end());
    control.push_back(far);
    // A bitmap far longer than any window: every bit set.
    std::vector<uint8_t> huge = {RtmfpStreamNeighbor::kFragmentsMap};
    for (const auto& part : {vlu(next + (uint64_t(1) << 20))}) huge.insert(huge.end(), part.begin(), part.end());
    huge.insert(huge.end(), 1 << 16, 0xff);
    control.push_back(huge);
    std::vector<uint8_t> request = {RtmfpStreamNeighbor::kPullRequest};
    for (const auto& part : {vlu(999999)}) request.insert(request.end(), part.begin(), part.end());
    control.push_back(request);
    for (const auto& m : control) link->OnControlMessage(m.data(), static_cast<uint32_t>(m.size()));
    const std::vector<std::vector<uint8_t>> fragments = {{}, {0x20}, {0x30, 0x05}, {0x20, 0x00, 'x'}};
    for (const auto& f : fragments) link->OnFragmentMessage(f.data(), static_cast<uint32_t>(f.size()));
    EXPECT_EQ(next, s->NextToDeliver());
    EXPECT_LE(s->Highest(), next + RtmfpGroupStream::kMostRecords);
    const std::string second = Pattern(2500, 's');
    ASSERT_TRUE(p->Publish(Bytes(second), Size(second)));
    ASSERT_TRUE(Pump([&] { return delegates[1].messages.size() == 2; }));
    EXPECT_EQ(second, delegates[1].messages[1]);
}

} // namespace
