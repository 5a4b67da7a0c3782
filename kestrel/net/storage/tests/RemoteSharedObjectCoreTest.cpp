// The remote half of a shared object against the test's own server, with a script layer of the
// test's (members with their state bytes in a map): one batch of changes at a time (the next
// waits for the server's answer), what waited for an answer sent again after the connection
// ends and the object connects anew, nothing sent by the frame service while the rate is 0 but
// everything by close, which lets go with "release"; an object whose script object went lets
// go at the list's next pass, after what changed; messages for another object, or for this one
// on another connection, reach nobody.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/generic/tests/RtmpSharedObjectApp.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"

using namespace rtmptest;

namespace {

std::vector<uint8_t> Number(double v) {
    AMFByteStream out;
    AMFValueWriter(out).WriteAmf0(AMFValue::Number(v));
    return out.Release();
}

class MapSharedObject final : public SharedObjectCore {
public:
    using SharedObjectCore::SharedObjectCore;
    // As a script layer whose object the collector took together with its data.
    ~MapSharedObject() override {
        if (collectedWithData) ReleaseWithoutData();
    }
    bool ScriptObjectGone() const override { return scriptObjectGone; }
    void LeftList() override { leftList = true; }
    bool WriteProperties(std::vector<uint8_t>*) override { return false; }
    void SendStatus(const char* code, const char*) override { statuses.push_back(code); }
    bool WriteChanges(std::vector<uint8_t>* events) override {
        bool wrote = false;
        for (auto& [name, m] : members) {
            if ((m.state & 3) != 1) continue;
            m.state = 2;
            AMFByteStream out;
            out.BeginTag(kSoRequestChange);
            out.WriteUTF(name);
            out.WriteBytes(m.value.data(), m.value.size());
            out.EndTag();
            const std::vector<uint8_t> bytes = out.Release();
            events->insert(events->end(), bytes.begin(), bytes.end());
            wrote = true;
        }
        return wrote;
    }
    void ResendUnanswered() override {
        for (auto& [name, m] : members)
            if (m.state & 2) m.state = 1;
    }
    void OnRemoteMessage(const SharedObjectMessage& message, bool) override {
        for (const SharedObjectMessage::Event& e : message.events) {
            if (WaitingForUse() && e.type != kSoUseSuccess) continue;
            if (e.type == kSoUseSuccess) UseSucceeded();
            if (e.type != kSoSuccess) continue;
            AMFByteStream in(e.data.data(), e.data.size());
            const std::string name = in.ReadUTF();
            if (members[name].state == 2) members[name].state = 0;
            if (members[name].state == 3) {
                members[name].state = 1;
                MarkRemoteDirty();
            }
            EndAwaitingAck();
            ++answers;
        }
    }
    void Set(const std::string& name, double v) {
        Member& m = members[name];
        m.value = Number(v);
        m.state = uint8_t((m.state & 2) | 1);
        MarkRemoteDirty();
    }
    struct Member {
        std::vector<uint8_t> value;
        uint8_t state = 0;
    };
    std::map<std::string, Member> members;
    std::vector<std::string> statuses;
    int answers = 0;
    bool scriptObjectGone = false;
    bool collectedWithData = false;
    bool leftList = false;
};

// Routes the connection's shared-object messages to the list, as a script layer does.
struct Router : StatusLog {
    void OnSharedObjectMessage(const RtmpMessage& m) override {
        if (list && connection) list->DispatchMessage(m, connection, who, uri, false);
    }
    SharedObjectList* list = nullptr;
    NetConnection* connection = nullptr;
    StorageRequester who;
    std::string uri;
};

class RemoteSharedObjectCore : public RtmpSocketFixture {
protected:
    void SetUp() override {
        RtmpSocketFixture::SetUp();
        server = std::make_unique<FakeServer>([](FakeServer& s) { s.Accept(); }, FakeServer::CommandHandler(),
                                              app.Handler());
        app.Attach(*server);
        list = std::make_unique<SharedObjectList>(scratch.path());
        router.who = MovieStorageRequester("http://movies.example/movie.swf", 10, -1);
        router.uri = server->Url();
        router.list = list.get();
        SharedObjectPaths paths;
        ASSERT_TRUE(BuildSharedObjectPaths(list->Roots(), &router.who, std::string(), nullptr, "room", false, false,
                                           false, false, &paths, &router.uri));
        so = std::make_unique<MapSharedObject>(*list);
        so->Attach(paths, "room", 0, false, router.who);
        so->remoteUri = router.uri;
    }
    void TearDown() override {
        so.reset();
        connection.reset();
        server.reset();
        RtmpSocketFixture::TearDown();
    }
    // Connects (again) and uses the object until the server said it is in use.
    void ConnectAndUse() {
        connection = std::make_unique<NetConnection>(&factory, &router);
        router.connection = connection.get();
        router.codes.clear();
        connection->Connect(server->Url(), Parameters());
        ASSERT_TRUE(ServiceUntil(*connection, [&] { return router.Has("NetConnection.Connect.Success"); }));
        so->ConnectRemote(connection.get(), nullptr);
        ASSERT_TRUE(ServiceUntil(*connection, [&] { return !so->WaitingForUse(); }));
    }
    // The events of the messages a client sent, each message's as one byte string.
    std::vector<std::vector<uint8_t>> Events(size_t client) {
        std::vector<std::vector<uint8_t>> all;
        for (const std::vector<uint8_t>& body : server->SharedObjectBodies(client)) {
            const size_t at = 2 + (size_t(body[0]) << 8 | body[1]) + 12;
            all.emplace_back(body.begin() + long(at), body.end());
        }
        return all;
    }
    static std::vector<uint8_t> Change(const std::string& name, double v) {
        AMFByteStream out;
        out.BeginTag(kSoRequestChange);
        out.WriteUTF(name);
        const std::vector<uint8_t> value = Number(v);
        out.WriteBytes(value.data(), value.size());
        out.EndTag();
        return out.Release();
    }
    static std::vector<uint8_t> Bare(uint8_t type) { return {type, 0, 0, 0, 0}; }

    SharedObjectApp app;
    std::unique_ptr<FakeServer> server;
    std::unique_ptr<SharedObjectList> list;
    Router router;
    std::unique_ptr<MapSharedObject> so;
};

}  // namespace

TEST_F(RemoteSharedObjectCore, UnansweredChangesGoAgainAfterANewConnect) {
    ConnectAndUse();
    app.Hold(true);
    so->Set("a", 1);
    so->SendChanges(true);
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return app.Members("room").count("a") > 0; }));
    // Changed again while the first batch waits: nothing goes yet.
    so->Set("a", 2);
    so->SendChanges(true);
    EXPECT_TRUE(so->AwaitingAck());
    // The connection ends before the answer; a new one sends what was not answered.
    connection->Close();
    EXPECT_EQ(so->Connection(), nullptr);
    EXPECT_FALSE(so->AwaitingAck());
    app.Hold(false);
    ConnectAndUse();
    so->SendChanges(true);
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return so->answers > 0; }));
    EXPECT_EQ(Events(0), (std::vector<std::vector<uint8_t>>{Bare(kSoUse), Change("a", 1)}));
    EXPECT_EQ(Events(1), (std::vector<std::vector<uint8_t>>{Bare(kSoUse), Change("a", 2)}));
    EXPECT_EQ(app.Members("room")["a"], Number(2));
}

TEST_F(RemoteSharedObjectCore, ARateOfZeroSendsOnlyAtCloseWhichLetsGo) {
    ConnectAndUse();
    so->SetSendRate(0);
    so->Set("b", 3);
    for (int i = 0; i < 5; ++i) list->Service(false, false);
    ServiceUntil(*connection, [] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(Events(0).size(), 1u) << "only the use";
    so->Close(false);
    EXPECT_EQ(so->Connection(), nullptr);
    ASSERT_TRUE(server->WaitFor([](const RtmpMessage& m) {
        SharedObjectMessage so;
        return so.Read(m) && !so.events.empty() && so.events[0].type == kSoRelease;
    }));
    EXPECT_EQ(Events(0), (std::vector<std::vector<uint8_t>>{Bare(kSoUse), Change("b", 3), Bare(kSoRelease)}));
}

// Once the script object went, the list's next pass sends what changed (also at a rate of 0),
// then "release", and the object leaves the list: a lookup finds it no more.
TEST_F(RemoteSharedObjectCore, AnObjectWhoseScriptObjectWentSendsItsChangesThenLetsGo) {
    ConnectAndUse();
    so->SetSendRate(0);
    so->Set("c", 4);
    list->Service(false, false);
    EXPECT_EQ(Events(0).size(), 1u) << "only the use while scripts hold it";
    so->scriptObjectGone = true;
    list->Service(false, false);
    EXPECT_TRUE(so->leftList);
    EXPECT_FALSE(so->Listed());
    EXPECT_EQ(so->Connection(), nullptr);
    EXPECT_TRUE(list->Objects().empty());
    EXPECT_EQ(list->FindRemote(so->Identity(), router.uri, false, false), nullptr);
    ASSERT_TRUE(server->WaitFor([](const RtmpMessage& m) {
        SharedObjectMessage so;
        return so.Read(m) && !so.events.empty() && so.events[0].type == kSoRelease;
    }));
    EXPECT_EQ(Events(0), (std::vector<std::vector<uint8_t>>{Bare(kSoUse), Change("c", 4), Bare(kSoRelease)}));
    // The server no longer counts the client among the object's users.
    ServiceUntil(*connection, [&] { return app.Subscribers("room").empty(); });
    EXPECT_TRUE(app.Subscribers("room").empty());
}

// Collected with its data in one go, the object can still tell its server "release".
TEST_F(RemoteSharedObjectCore, AnObjectCollectedWithItsDataStillReleases) {
    ConnectAndUse();
    so->collectedWithData = true;
    so.reset();
    EXPECT_TRUE(list->Objects().empty());
    ASSERT_TRUE(server->WaitFor([](const RtmpMessage& m) {
        SharedObjectMessage so;
        return so.Read(m) && !so.events.empty() && so.events[0].type == kSoRelease;
    }));
    EXPECT_EQ(Events(0), (std::vector<std::vector<uint8_t>>{Bare(kSoUse), Bare(kSoRelease)}));
}

TEST_F(RemoteSharedObjectCore, MessagesForOtherObjectsOrConnectionsReachNobody) {
    ConnectAndUse();
    app.Hold(true);
    so->Set("c", 1);
    so->SendChanges(true);
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return app.Members("room").count("c") > 0; }));
    // The answer comes for another name, then on another connection: the wait goes on.
    SharedObjectMessage other;
    other.name = "lobby";
    other.AddEvent(kSoSuccess, SharedObjectMessage::NameData("c"));
    std::unique_ptr<RtmpMessage> m = other.Write();
    list->DispatchMessage(*m, connection.get(), router.who, router.uri, false);
    other.name = "room";
    m = other.Write();
    NetConnection elsewhere(&factory, &log);
    list->DispatchMessage(*m, &elsewhere, router.who, router.uri, false);
    // The newer format, on a connection whose script layer does not read it.
    other.amf3 = true;
    m = other.Write();
    list->DispatchMessage(*m, connection.get(), router.who, router.uri, false);
    EXPECT_EQ(so->answers, 0);
    EXPECT_TRUE(so->AwaitingAck());
    other.amf3 = false;
    m = other.Write();
    list->DispatchMessage(*m, connection.get(), router.who, router.uri, false);
    EXPECT_EQ(so->answers, 1);
    EXPECT_FALSE(so->AwaitingAck());
}

// The flags word of the server's messages is read bit by bit: a server that echoes the
// object's flags (the local copy's bit beside persistence, or security beside it) still
// reaches it; one whose persistence differs does not.
TEST_F(RemoteSharedObjectCore, TheServersFlagsAreReadBitByBit) {
    ConnectAndUse();
    const struct {
        uint16_t flags;
        uint32_t serverFlags;
        bool reaches;
    } rows[] = {
        {kSharedObjectPersistentOnServer | kSharedObjectInLocalFile, 3, true},
        {kSharedObjectPersistentOnServer | kSharedObjectInLocalFile, 2, true},
        {kSharedObjectPersistentOnServer | kSharedObjectSecure, 10, true},
        {kSharedObjectPersistentOnServer, 0, false},
        {0, 2, false},
    };
    int i = 0;
    for (const auto& r : rows) {
        const std::string name = "deck" + std::to_string(i++);
        const bool secure = r.flags & kSharedObjectSecure;
        SharedObjectPaths paths;
        ASSERT_TRUE(BuildSharedObjectPaths(list->Roots(), &router.who, std::string(), nullptr, name, false, secure,
                                           false, false, &paths, &router.uri));
        MapSharedObject core(*list);
        core.Attach(paths, name, r.flags, false, router.who);
        core.remoteUri = router.uri;
        core.ConnectRemote(connection.get(), nullptr);
        SharedObjectMessage answer;
        answer.name = name;
        answer.flags = r.serverFlags;
        answer.AddEvent(kSoUseSuccess);
        const std::unique_ptr<RtmpMessage> m = answer.Write();
        list->DispatchMessage(*m, connection.get(), router.who, router.uri, false);
        EXPECT_EQ(!core.WaitingForUse(), r.reaches) << name << " flags " << r.flags << " from " << r.serverFlags;
    }
}
