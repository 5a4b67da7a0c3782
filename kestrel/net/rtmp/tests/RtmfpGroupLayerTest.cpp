// The player's group layer and its adapters: handles of one group share an adapter, each hears
// every neighbor once (a late one catches up on its ready step), events go only where the
// specifier enabled them, authorizations reach the handle, and the last handle to leave
// closes the group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupSpecifier.h"
#include "kestrel/net/rtmfp/RtmfpUint256.h"
#include "kestrel/net/rtmp/RtmfpGroupAdapter.h"
#include "kestrel/net/rtmp/RtmfpGroupLayer.h"
#include "kestrel/net/tests/RtmfpTestPlatform.h"

namespace {

struct Heard : RtmfpGroupListener {
    std::vector<std::string> lines;
    void Add(void* context, const std::string& line) { lines.push_back(*static_cast<std::string*>(context) + " " + line); }
    void NeighborConnect(RtmfpGroupHandle*, void* c, const char* address, const char*) override
    {
        Add(c, std::string("connect ") + address);
    }
    void NeighborDisconnect(RtmfpGroupHandle*, void* c, const char* address, const char*) override
    {
        Add(c, std::string("disconnect ") + address);
    }
    void LocalCoverage(RtmfpGroupHandle*, void* c) override { Add(c, "coverage"); }
    void PostingNotify(RtmfpGroupHandle*, void* c, const uint8_t*, uint32_t length) override
    {
        Add(c, "post " + std::to_string(length));
    }
    void SendToNotify(RtmfpGroupHandle*, void* c, const char* from, bool local, const uint8_t*, uint32_t) override
    {
        Add(c, std::string("sendto ") + from + (local ? " local" : ""));
    }
};

std::string Text(const RtmfpUint256& n)
{
    char text[65];
    n.ToHex(text);
    return text;
}

RtmfpUint256 Number(double fraction)
{
    RtmfpUint256 n;
    n.FromFraction(fraction);
    return n;
}

struct GroupLayer : ::testing::Test {
    RtmfpMetadataCodec codec{true};
    rtmfptest::Endpoint endpoint{false, &codec};
    RtmfpGroupLayer* layer = new RtmfpGroupLayer(endpoint.instance, nullptr);
    Heard heard;
    std::string first = "first", second = "second";
    std::vector<RtmfpGroupHandle*> handles;

    void TearDown() override
    {
        for (RtmfpGroupHandle* h : handles) {
            h->Close();
            h->Release();
        }
        layer->Stop();
        layer->Release();
    }
    RtmfpGroupHandle* Join(const char* specifier, std::string* who)
    {
        RtmfpGroupHandle* h = layer->Join(specifier, who, &heard);
        if (h) handles.push_back(h);
        return h;
    }
    // Runs the deferred ready steps.
    void Settle() { endpoint.platform.Pump(endpoint.instance); }
};

TEST_F(GroupLayer, ALateHandleHearsEveryNeighborExactlyOnce)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    EXPECT_FALSE(a->IsReady());
    Settle();
    EXPECT_TRUE(a->IsReady());
    RtmfpGroupAdapter* adapter = a->Adapter();
    adapter->NeighborConnected(Number(0.25), nullptr);
    RtmfpGroupHandle* b = Join("G:0103", &second);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(adapter, b->Adapter());
    EXPECT_EQ(1u, layer->FindAdapter(adapter->GroupId()) == adapter ? 1u : 0u);
    // The next neighbor makes the second handle ready: it hears both, the first only the new one.
    adapter->NeighborConnected(Number(0.5), nullptr);
    Settle();
    const std::string x = Text(Number(0.25)), y = Text(Number(0.5));
    // Handles hear in the set's order, which is not theirs to choose.
    std::sort(heard.lines.begin(), heard.lines.end());
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"first connect " + x, "first connect " + y,
                                                     "second connect " + x, "second connect " + y}));
    heard.lines.clear();
    adapter->NeighborDisconnected(Number(0.25), nullptr);
    std::sort(heard.lines.begin(), heard.lines.end());
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"first disconnect " + x, "second disconnect " + x}));
    EXPECT_EQ(1u, adapter->Neighbors().size());
}

TEST_F(GroupLayer, AHandleThatIsReadyByItsTimerCatchesUpOnce)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    a->Adapter()->NeighborConnected(Number(0.125), nullptr);
    EXPECT_TRUE(a->IsReady());
    Settle();
    EXPECT_EQ(heard.lines, std::vector<std::string>{"first connect " + Text(Number(0.125))});
}

TEST_F(GroupLayer, RoutedMessagesNeedRouting)
{
    RtmfpGroupHandle* posting = Join("G:0103", &first);
    ASSERT_NE(nullptr, posting);
    const uint8_t message[] = {1, 2, 3};
    posting->Adapter()->RoutedMessage(Number(0.5), false, message, sizeof(message));
    EXPECT_TRUE(heard.lines.empty());
    RtmfpGroupHandle* routing = Join("G:0100", &second);
    ASSERT_NE(nullptr, routing);
    EXPECT_NE(posting->Adapter(), routing->Adapter());
    EXPECT_TRUE(routing->Has(RtmfpGroupHandle::kRoutingEnabled));
    routing->Adapter()->RoutedMessage(Number(0.5), true, message, sizeof(message));
    EXPECT_EQ(heard.lines, std::vector<std::string>{"second sendto " + Text(Number(0.5)) + " local"});
}

TEST_F(GroupLayer, PostsLongerThanTheLimitAreReportedButNotPassedOn)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    std::vector<uint8_t> post(RtmfpGroupAdapter::kLargestForwardedPost + 1, 7);
    EXPECT_FALSE(a->Adapter()->PostReceived(post.data(), static_cast<uint32_t>(post.size())));
    EXPECT_TRUE(a->Adapter()->PostReceived(post.data(), RtmfpGroupAdapter::kLargestForwardedPost));
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"first post 16385", "first post 16384"}));
    // Without posting in the specifier nothing is reported or passed on.
    heard.lines.clear();
    RtmfpGroupHandle* b = Join("G:0100", &second);
    ASSERT_NE(nullptr, b);
    EXPECT_FALSE(b->Adapter()->PostReceived(post.data(), 10));
    EXPECT_TRUE(heard.lines.empty());
}

TEST_F(GroupLayer, CoverageTextsFollowTheGroup)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    // The join sets the group to exact mode: both ends are the own address.
    RtmfpUint256 own;
    a->Adapter()->Group()->OwnAddress(own);
    EXPECT_EQ(Text(own), a->Adapter()->CoverageFrom());
    EXPECT_EQ(Text(own), a->Adapter()->CoverageTo());
    // That change came before any handle was there to hear it.
    EXPECT_TRUE(heard.lines.empty());
    a->Adapter()->Group()->SetReceiveMode(RtmfpGroup::kNearest);
    EXPECT_EQ(heard.lines, std::vector<std::string>{"first coverage"});
    EXPECT_NE(std::string(a->Adapter()->CoverageFrom()), a->Adapter()->CoverageTo());
}

TEST_F(GroupLayer, TheHandleCarriesItsAuthorizations)
{
    // A posting digest of an empty salt over "letters", then the password after the marker.
    const std::string password = "letters";
    uint8_t digest[32];
    ASSERT_TRUE(SHA256Digest(reinterpret_cast<const uint8_t*>(password.data()), password.size(), digest));
    RtmfpBuffer hex;
    hex.AppendAsHex(digest, sizeof(digest));
    const std::string digestHex(reinterpret_cast<const char*>(hex.Data()), hex.Length());
    const std::string head = "G:0103" "2107" + digestHex + "00";
    RtmfpGroupHandle* right = Join((head + "0817" "6c657474657273").c_str(), &first);
    RtmfpGroupHandle* wrong = Join((head + "0817" "4c657474657273").c_str(), &second);
    ASSERT_NE(nullptr, right);
    ASSERT_NE(nullptr, wrong);
    // Authorizations after the marker do not change the group.
    EXPECT_EQ(right->Adapter(), wrong->Adapter());
    EXPECT_TRUE(right->Has(RtmfpGroupHandle::kPostingAuthorized));
    EXPECT_FALSE(wrong->Has(RtmfpGroupHandle::kPostingAuthorized));
    EXPECT_FALSE(right->Has(RtmfpGroupHandle::kPublishAuthorized));
}

TEST_F(GroupLayer, InvalidSpecifiersJoinNothing)
{
    for (const char* text : {"", "G", "G:0", "G:01", "G:7f0103", "X:0103", "G:0b", "G:00210b"})
        EXPECT_EQ(nullptr, Join(text, &first)) << text;
    EXPECT_EQ(nullptr, layer->Join(nullptr, &first, &heard));
}

TEST_F(GroupLayer, TheLastHandleToLeaveClosesTheGroup)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    RtmfpGroupHandle* b = Join("G:0103", &second);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    RtmfpGroupAdapter* adapter = a->Adapter();
    RtmfpGroup* group = adapter->Group();
    const std::string id = adapter->GroupId();
    a->Close();
    EXPECT_FALSE(a->IsOpen());
    EXPECT_FALSE(group->IsClosed());
    // A closed handle hears nothing more.
    adapter->NeighborConnected(Number(0.5), nullptr);
    EXPECT_EQ(heard.lines, std::vector<std::string>{"second connect " + Text(Number(0.5))});
    b->Close();
    EXPECT_TRUE(adapter->IsClosing());
    EXPECT_TRUE(group->IsClosed());
    EXPECT_EQ(nullptr, layer->FindAdapter(id));
    // A new join makes a new group.
    RtmfpGroupHandle* c = Join("G:0103", &first);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(adapter, c->Adapter());
}

TEST_F(GroupLayer, WithoutAServerPeersCannotBeAdded)
{
    RtmfpGroupHandle* a = Join("G:0103", &first);
    ASSERT_NE(nullptr, a);
    EXPECT_FALSE(a->AddPeerFromText(std::string(64, 'a').c_str(), RtmfpGroupLayer::kPeerNeighbor));
    EXPECT_FALSE(a->AddPeerFromText("not hex", RtmfpGroupLayer::kPeerNeighbor));
}

TEST_F(GroupLayer, NoGroupIsJoinedOnceTheInstanceShutsDown)
{
    endpoint.instance->Shutdown();
    EXPECT_EQ(nullptr, Join("G:0103", &first));
}

} // namespace
