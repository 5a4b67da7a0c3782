// An interface's write schedule: endpoints wait once per priority, the highest priority writes
// first, one endpoint that finishes per writable report, round robin for those with more.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "RtmfpTestPlatform.h"
#include "kestrel/net/rtmfp/RtmfpEndpoint.h"
#include "kestrel/net/rtmfp/RtmfpInterface.h"

namespace {

struct CountingPlatform : rtmfptest::TestPlatform {
    CountingPlatform() : TestPlatform(false) {}
    void RequestSend(int32_t kind) override
    {
        requests.push_back(kind);
        TestPlatform::RequestSend(kind);
    }
    std::vector<int32_t> requests;
};

// Answers its writable reports from a script (nothing sent once the script is used up) and
// records every call in a shared log.
struct ScriptedEndpoint : RtmfpEndpoint {
    ScriptedEndpoint(RtmfpInstance* instance, std::string name, std::vector<std::string>* log)
        : RtmfpEndpoint(instance), name(std::move(name)), log(log)
    {
    }
    int SendPacket(int32_t interfaceId, int32_t interfaceKind, int32_t priority) override
    {
        log->push_back(name + "@" + std::to_string(priority) + " " + std::to_string(interfaceId) + "/" +
                       std::to_string(interfaceKind));
        if (answers.empty()) return kNothingSent;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    RtmfpSessionCrypto* EncryptionContext(uint32_t) override { return nullptr; }
    void ReceivePacket(const RtmfpAddress&, uint32_t, int32_t) override {}

    std::string name;
    std::vector<std::string>* log;
    std::deque<int> answers;
};

struct InterfaceSchedule : ::testing::Test {
    static constexpr int32_t kKind = 2, kNumber = 5;
    CountingPlatform platform;
    rtmfptest::RecordingListener listener;
    rtmfptest::TextCodec codec;
    RtmfpCryptoAdapter* adapter = new RtmfpCryptoAdapter(false, nullptr, nullptr);
    RtmfpInstance* instance = RtmfpInstance::Create(&platform, &listener, adapter, &codec);
    RtmfpInterface* iface = new RtmfpInterface(instance, kKind);
    std::vector<std::string> log;

    ScriptedEndpoint* Make(const char* name, std::deque<int> answers)
    {
        auto* e = new ScriptedEndpoint(instance, name, &log);
        e->answers = std::move(answers);
        made.push_back(e);
        return e;
    }
    // Serves one writable report and returns its result and the calls it made.
    std::pair<int, std::vector<std::string>> Serve()
    {
        log.clear();
        const int result = iface->ServiceWritable(kNumber);
        return {result, log};
    }
    ~InterfaceSchedule() override
    {
        iface->Release();
        for (ScriptedEndpoint* e : made) e->Release();
        platform.DropWork();
        instance->Release();
        adapter->Release();
    }
    std::vector<ScriptedEndpoint*> made;
};

using Calls = std::vector<std::string>;

TEST_F(InterfaceSchedule, AnEndpointWaitsOncePerPriorityAndEveryScheduleAsksForAReport)
{
    ScriptedEndpoint* a = Make("a", {RtmfpEndpoint::kSentLast});
    EXPECT_TRUE(iface->Schedule(a, 3));
    EXPECT_TRUE(iface->Schedule(a, 3));
    EXPECT_EQ((std::vector<int32_t>{kKind, kKind}), platform.requests);
    // Held by the schedule while it waits, once.
    EXPECT_EQ(3, a->RefCount());
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kSentLast, Calls{"a@3 5/2"}), Serve());
    EXPECT_EQ(1, a->RefCount());
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kNothingSent, Calls{}), Serve());
    // Several priorities at once: one wait at each.
    EXPECT_TRUE(iface->Schedule(a, 0));
    EXPECT_TRUE(iface->Schedule(a, 7));
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kNothingSent, Calls{"a@7 5/2", "a@0 5/2"}), Serve());
    EXPECT_EQ(1, a->RefCount());
}

TEST_F(InterfaceSchedule, RefusesANullEndpointAndPrioritiesOutsideZeroToSeven)
{
    ScriptedEndpoint* a = Make("a", {});
    struct Case {
        bool withEndpoint;
        int32_t priority;
    } cases[] = {{false, 3}, {true, 8}, {true, -1}, {true, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        EXPECT_FALSE(iface->Schedule(c.withEndpoint ? a : nullptr, c.priority));
    }
    EXPECT_TRUE(platform.requests.empty());
    EXPECT_EQ(1, a->RefCount());
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kNothingSent, Calls{}), Serve());
}

TEST_F(InterfaceSchedule, OneFinishedWriterPerReportHighestPriorityFirst)
{
    ScriptedEndpoint* a = Make("a", {RtmfpEndpoint::kSentLast});
    ScriptedEndpoint* b = Make("b", {RtmfpEndpoint::kSentLast});
    ASSERT_TRUE(iface->Schedule(b, 0));
    ASSERT_TRUE(iface->Schedule(a, 7));
    // a finished, b still waits: more to write.
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kSentMore, Calls{"a@7 5/2"}), Serve());
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kSentLast, Calls{"b@0 5/2"}), Serve());
    // An endpoint with nothing to send is no writer: the next one is asked, and after a writer
    // the report ends at the next waiting endpoint, whatever its priority.
    ScriptedEndpoint* c = Make("c", {});
    ScriptedEndpoint* d = Make("d", {RtmfpEndpoint::kSentLast});
    ASSERT_TRUE(iface->Schedule(c, 4));
    ASSERT_TRUE(iface->Schedule(d, 4));
    ASSERT_TRUE(iface->Schedule(c, 1));
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kSentMore, Calls{"c@4 5/2", "d@4 5/2"}), Serve());
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kNothingSent, Calls{"c@1 5/2"}), Serve());
}

TEST_F(InterfaceSchedule, AWriterWithMoreGoesBehindTheOthersOfItsPriority)
{
    ScriptedEndpoint* a = Make("a", {RtmfpEndpoint::kSentMore, RtmfpEndpoint::kSentLast});
    ScriptedEndpoint* b = Make("b", {RtmfpEndpoint::kSentMore, RtmfpEndpoint::kSentLast});
    ScriptedEndpoint* c = Make("c", {RtmfpEndpoint::kSentLast});
    for (ScriptedEndpoint* e : {a, b, c}) ASSERT_TRUE(iface->Schedule(e, 5));
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kSentMore, Calls{"a@5 5/2"}), Serve());
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kSentMore, Calls{"b@5 5/2"}), Serve());
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kSentMore, Calls{"c@5 5/2"}), Serve());
    // a stayed scheduled, once, behind b and c.
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kSentMore, Calls{"a@5 5/2"}), Serve());
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kSentLast, Calls{"b@5 5/2"}), Serve());
    EXPECT_EQ(std::make_pair(RtmfpEndpoint::kNothingSent, Calls{}), Serve());
    EXPECT_EQ(1, a->RefCount());
}

TEST_F(InterfaceSchedule, ReleasingTheInterfaceReleasesEveryWaitingEndpoint)
{
    ScriptedEndpoint* a = Make("a", {});
    ASSERT_TRUE(iface->Schedule(a, 2));
    ASSERT_TRUE(iface->Schedule(a, 6));
    EXPECT_EQ(5, a->RefCount()); // the test's, and a list's and a set's at each priority
    iface->Release();
    iface = new RtmfpInterface(instance, kKind);
    EXPECT_EQ(1, a->RefCount());
}

} // namespace
