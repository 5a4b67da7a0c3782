// Remote shared objects of ActionScript 2 against a server of the case's own that keeps its
// shared objects for every client: the movie's object and a second client of the case's own on
// the same object. What the movie sends is checked byte by byte where the form matters (the use
// with its parameters, the changes, the removal, the release), and the onSync reports the movie
// sees: the server's members on use, its own changes confirmed, the other client's changes,
// a change of the server's to a member awaiting its answer rejected, a member changed twice
// before the answer sent twice, a deletion kept until the server confirms it, handler messages
// both ways, nothing sent while the rate is 0 until close sends it; an object nothing holds
// any more released, and the name fetched again as a new object.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/generic/tests/RtmpSharedObjectApp.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

// Named: the unity build joins this file with others that have helpers of these names.
namespace remote_shared_object_test {

using namespace streamtest;
using rtmptest::FakeServer;
using rtmptest::SharedObjectApp;

// Frame actions of a movie of `version`: `before` runs first; the connection "nc" to `url`
// traces each status code and runs `onConnected` once connected; `after` runs before the
// connect is asked for.
std::string ConnectingSource(const std::string& url, int version, const std::string& before,
                             const std::string& onConnected, const std::string& after) {
    return ".version " + std::to_string(version) + "\n" + before + R"(push "nc", 0, "NetConnection"
newobject
setvariable
push "nc"
getvariable
push "onStatus"
function (info) {
  push "info"
  getvariable
  push "code"
  getmember
  trace
  push "info"
  getvariable
  push "code"
  getmember
  push "NetConnection.Connect.Success"
  equals2
  not
  if skip
)" + onConnected + R"(skip:
}
setmember
)" + after + R"(push ")" + url + R"(", 1, "nc"
getvariable
push "connect"
callmethod
pop
stop
)";
}

// Frame actions: once connected, the object "room" of the connection's URI is connected with
// the parameters "p=1". onSync traces each report ("sync CODE NAME OLDVALUE") and then
// "synced N"; the first report (the use) stores data.score = 5. The handler "act" is how the
// case steers the movie, through the server: it stores, deletes, sends, sets the rate, closes.
std::vector<uint8_t> Movie(const std::string& url) {
    auto item = [](const char* member) {
        return std::string(R"(  push "list"
  getvariable
  push "i"
  getvariable
  getmember
  push ")") + member + R"("
  getmember
)";
    };
    auto when = [](const char* what, const std::string& body) {
        return std::string(R"(  push "what"
  getvariable
  push ")") + what + R"("
  equals2
  not
  if not_)" + what + "\n" + body + "not_" + what + ":\n";
    };
    auto store = [](const char* name, int value) {
        return std::string(R"(  push "so"
  getvariable
  push "data"
  getmember
  push ")") + name + "\", " + std::to_string(value) + "\n  setmember\n";
    };
    // data.obj.b = value: a store inside an object the data holds.
    auto nested = [](int value) {
        return std::string(R"(  push "so"
  getvariable
  push "data"
  getmember
  push "obj"
  getmember
  push "b", )") + std::to_string(value) + "\n  setmember\n";
    };
    const std::string onConnected = R"(  push "so", false, ")" + url + R"(", "room", 3, "SharedObject"
  getvariable
  push "getRemote"
  callmethod
  setvariable
  push "so"
  getvariable
  push "onSync"
  function (list) {
    push "i", 0
    setvariable
  loop:
    push "i"
    getvariable
    push "list"
    getvariable
    push "length"
    getmember
    less2
    not
    if done
    push "sync "
)" + item("code") + R"(  add2
  push " "
  add2
)" + item("name") + R"(  add2
  push " "
  add2
)" + item("oldValue") + R"(  add2
  trace
  push "i", "i"
  getvariable
  increment
  setvariable
  jump loop
  done:
    push "synced ", "list"
    getvariable
    push "length"
    getmember
    add2
    trace
    push "started"
    getvariable
    if already
    push "started", true
    setvariable
)" + store("score", 5) + R"(  already:
  }
  setmember
  push "so"
  getvariable
  push "hello"
  function (x) {
    push "hello ", "x"
    getvariable
    add2
    trace
  }
  setmember
  push "so"
  getvariable
  push "act"
  function (what) {
    push "act ", "what"
    getvariable
    add2
    trace
)" + when("send", R"(  push "world", "hello", 2, "so"
  getvariable
  push "send"
  callmethod
  pop
)") + when("delete", R"(  push "so"
  getvariable
  push "data"
  getmember
  push "title"
  delete
  pop
)") + when("nest1", R"(  push "so"
  getvariable
  push "data"
  getmember
  push "obj", 0, "Object"
  newobject
  setmember
)" + nested(1)) + when("nest2", nested(2)) + when("protect", R"(  push 0, 2, "obj", "so"
  getvariable
  push "data"
  getmember
  push 4, "ASSetPropFlags"
  callfunction
  pop
)") + when("n1", store("n", 1)) + when("n2", store("n", 2)) + when("r", store("r", 1)) +
                               when("fps0", R"(  push 0, 1, "so"
  getvariable
  push "setFps"
  callmethod
  pop
)" + store("f", 1)) + when("close", R"(  push 0, "so"
  getvariable
  push "close"
  callmethod
  pop
)") + R"(  }
  setmember
  push "p=1", "nc"
  getvariable
  push 2, "so"
  getvariable
  push "connect"
  callmethod
  push "connect "
  stackswap
  add2
  trace
)";
    return Avm1FrameMovie(ConnectingSource(url, 8, "", onConnected, ""));
}

// The case's second client: a connection of its own to the server, using "room" and keeping
// what the server tells it about the object.
struct SecondClient : NetConnection::Client {
    void OnNetStatus(const NetConnection::Status& s) override { codes.push_back(s.code); }
    void OnSharedObjectMessage(const RtmpMessage& m) override {
        SharedObjectMessage so;
        if (so.Read(m))
            for (auto& e : so.events) events.push_back(e);
    }
    void Send(uint8_t type, std::vector<uint8_t> data) {
        SharedObjectMessage m;
        m.name = "room";
        m.AddEvent(type, std::move(data));
        connection->SendSharedObject(m.Write());
    }
    // A handler message: the name and one text argument.
    void Act(const std::string& handler, const std::string& what) {
        std::vector<uint8_t> call = Amf0Bytes(AMFValue::String(handler));
        const std::vector<uint8_t> arg = Amf0Bytes(AMFValue::String(what));
        call.insert(call.end(), arg.begin(), arg.end());
        Send(kSoSendMessage, call);
    }
    bool Saw(uint8_t type, const std::vector<uint8_t>& data) const {
        for (auto& e : events)
            if (e.type == type && e.data == data) return true;
        return false;
    }
    RtmpSocketTransportFactory factory{nullptr};
    std::unique_ptr<NetConnection> connection;
    std::vector<std::string> codes;
    std::vector<SharedObjectMessage::Event> events;
};

// A body of the movie's: the name, the version, flags 0 and header 0, then the events given.
std::vector<uint8_t> Body(const std::string& name, const std::vector<std::vector<uint8_t>>& events,
                          uint32_t version = 0) {
    SharedObjectMessage m;
    m.name = name;
    m.version = version;
    for (const auto& e : events) m.encodedEvents.insert(m.encodedEvents.end(), e.begin(), e.end());
    std::unique_ptr<RtmpMessage> message = m.Write();
    return std::vector<uint8_t>(message->Payload(), message->Payload() + message->DataSize());
}
std::vector<uint8_t> Event(uint8_t type, const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> e = {type, uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8),
                              uint8_t(data.size())};
    e.insert(e.end(), data.begin(), data.end());
    return e;
}
std::vector<uint8_t> Change(const std::string& name, double value) {
    return Event(kSoRequestChange, SharedObjectMessage::NameData(name, Amf0Bytes(AMFValue::Number(value))));
}

class ScriptRemoteSharedObject : public ScriptNetStream {
protected:
    // The case's steps: each waits for its condition, then acts once.
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    void OnServiceStep() override {
        if (second.connection) {
            second.connection->Service();
        }
        while (next < steps.size() && steps[next].ready()) steps[next++].act();
    }
    // The bodies the movie (client 0: it connects first) sent, with the version (which follows
    // the server's) set to 0.
    std::vector<std::vector<uint8_t>> Sent() {
        std::vector<std::vector<uint8_t>> bodies = server->SharedObjectBodies(0);
        for (auto& b : bodies) {
            // The newer format's leading 0.
            if (amf3 && !b.empty()) b.erase(b.begin());
            const size_t at = b.size() >= 2 ? 2 + (size_t(b[0]) << 8 | b[1]) : b.size();
            for (size_t i = at; i < at + 4 && i < b.size(); ++i) b[i] = 0;
        }
        return bodies;
    }
    bool SentHas(const std::vector<uint8_t>& body) {
        for (auto& b : Sent())
            if (b == body) return true;
        return false;
    }
    size_t CountSent(const std::vector<uint8_t>& body) {
        size_t n = 0;
        for (auto& b : Sent()) n += b == body;
        return n;
    }

    // Starts the server with a member of its own in "room" and the second client's steps.
    void StartServer() {
        server = std::make_unique<FakeServer>([](FakeServer& s) { s.Accept(); }, FakeServer::CommandHandler(),
                                              app.Handler());
        app.Attach(*server);
        app.ServerChange("room", "title", Amf0Bytes(AMFValue::String("server's")));
    }
    // The second client connects and uses the object.
    std::vector<Step> SecondClientJoins(const char* when) {
        return {{[this, when] { return Traced(when); },
                 [this] {
                     second.connection = std::make_unique<NetConnection>(&second.factory, &second);
                     NetConnection::ConnectParameters p;
                     p.clientVersion = "MAC 32,0,0,371";
                     second.connection->Connect(server->Url(), p);
                 }},
                {[this] { return !second.codes.empty(); }, [this] { second.Send(kSoUse, {}); }}};
    }

    bool amf3 = false;
    SharedObjectApp app;
    std::chrono::steady_clock::time_point settled;
    size_t sentBeforeClose = 0;
    std::unique_ptr<FakeServer> server;
    SecondClient second;
    std::vector<Step> steps;
    size_t next = 0;
};

TEST_F(ScriptRemoteSharedObject, TwoClientsShareOneObjectThroughTheServer) {
    StartServer();
    const std::vector<uint8_t> score9 = SharedObjectMessage::NameData("score", Amf0Bytes(AMFValue::Number(9)));
    auto traced = [this](const char* line) { return [this, line] { return Traced(line); }; };
    // The movie is in: the second client comes and uses the object too.
    steps = SecondClientJoins("synced 1");
    steps.insert(steps.end(), {
        // Once the movie's score was confirmed, the second client changes it.
        {traced("sync success score undefined"), [&] { second.Send(kSoRequestChange, score9); }},
        {traced("sync change score 5"), [&] { second.Act("act", "send"); }},
        {traced("hello world"), [&] { second.Act("act", "delete"); }},
        // Changed twice before the server answered: sent twice.
        {traced("sync success title undefined"),
         [&] {
             app.Hold(true);
             second.Act("act", "n1");
         }},
        {[&] { return app.Members("room").count("n") > 0; }, [&] { second.Act("act", "n2"); }},
        {traced("act n2"), [&] { app.Hold(false); }},
        {traced("sync success n undefined"),
         [&] {
             app.Hold(true);
             second.Act("act", "r");
         }},
        // A change from elsewhere while the movie's own waits for its answer.
        {[&] { return app.Members("room").count("r") > 0; },
         [&] { second.Send(kSoRequestChange, SharedObjectMessage::NameData("r", Amf0Bytes(AMFValue::Number(7)))); }},
        {traced("sync reject r 1"),
         [&] {
             app.Hold(false);
             second.Act("act", "fps0");
         }},
        {traced("act fps0"), [&] { settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(600); }},
        {[&] { return std::chrono::steady_clock::now() > settled; },
         [&] {
             sentBeforeClose = Sent().size();
             second.Act("act", "close");
         }},
        {[&] { return SentHas(Body("room", {Event(kSoRelease)})); }, [&] { traces.push_back("released"); }},
    });
    PlayUntilTraced(Movie(server->Url()), "released");
    ASSERT_TRUE(Traced("released")) << Joined();

    // The use, with the parameters after the name.
    const std::vector<std::vector<uint8_t>> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], Body("room?p=1", {Event(kSoUse)}));
    EXPECT_EQ(app.UseParameters("room"), "p=1");
    EXPECT_TRUE(Traced("connect true")) << Joined();
    // The server's member arrived with the use; the movie's own change was confirmed.
    EXPECT_LT(At("sync change title undefined"), At("synced 1")) << Joined();
    EXPECT_TRUE(SentHas(Body("room", {Change("score", 5)}))) << Joined();
    // The second client heard the movie's score, and the movie heard the second client's.
    EXPECT_TRUE(second.Saw(kSoChange, SharedObjectMessage::NameData("score", Amf0Bytes(AMFValue::Number(5)))));
    EXPECT_TRUE(second.Saw(kSoChange, SharedObjectMessage::NameData("title", Amf0Bytes(AMFValue::String("server's")))));
    // The movie's send reached both clients.
    std::vector<uint8_t> hello = Amf0Bytes(AMFValue::String("hello"));
    const std::vector<uint8_t> world = Amf0Bytes(AMFValue::String("world"));
    hello.insert(hello.end(), world.begin(), world.end());
    EXPECT_TRUE(SentHas(Body("room", {Event(kSoSendMessage, hello)})));
    EXPECT_TRUE(second.Saw(kSoSendMessage, hello));
    // The deletion went as a removal; the server no longer has the member and told the other.
    EXPECT_TRUE(SentHas(Body("room", {Event(kSoRequestRemove, SharedObjectMessage::NameData("title"))})));
    EXPECT_EQ(app.Members("room").count("title"), 0u);
    EXPECT_TRUE(second.Saw(kSoRemove, SharedObjectMessage::NameData("title")));
    // n went twice: 1, then 2 after the first answer.
    EXPECT_EQ(CountSent(Body("room", {Change("n", 1)})), 1u);
    EXPECT_EQ(CountSent(Body("room", {Change("n", 2)})), 1u);
    EXPECT_EQ(app.Members("room")["n"], Amf0Bytes(AMFValue::Number(2)));
    EXPECT_LT(At("sync reject r 1"), At("act fps0")) << Joined();
    // With the rate 0 nothing went until close, which sent f and then let go.
    ASSERT_GE(sentBeforeClose, 1u);
    const std::vector<std::vector<uint8_t>> all = Sent();
    ASSERT_EQ(all.size(), sentBeforeClose + 2) << Joined();
    EXPECT_EQ(all[sentBeforeClose], Body("room", {Change("f", 1)}));
    EXPECT_EQ(all[sentBeforeClose + 1], Body("room", {Event(kSoRelease)}));
}

// The AMF0 form of an Object whose one member b holds the number.
std::vector<uint8_t> ObjectWithB(double b) {
    std::vector<uint8_t> bytes = {0x03, 0x00, 0x01, 'b'};
    const std::vector<uint8_t> number = Amf0Bytes(AMFValue::Number(b));
    bytes.insert(bytes.end(), number.begin(), number.end());
    bytes.insert(bytes.end(), {0x00, 0x00, 0x09});
    return bytes;
}

// A store inside an object that the data holds (data.obj.b) changes the member obj: the whole
// object goes to the server again, also when nothing else changed.
TEST_F(ScriptRemoteSharedObject, AStoreInsideAnObjectOfTheDataIsSent) {
    StartServer();
    auto traced = [this](const char* line) { return [this, line] { return Traced(line); }; };
    auto serverHas = [this](double b) {
        return [this, b] {
            auto members = app.Members("room");
            return members.count("obj") > 0 && members["obj"] == ObjectWithB(b);
        };
    };
    steps = SecondClientJoins("synced 1");
    steps.insert(steps.end(), {{traced("sync success score undefined"), [&] { second.Act("act", "nest1"); }},
                               {serverHas(1), [&] { second.Act("act", "nest2"); }},
                               // The second client hears the change after the server took it.
                               {[&] {
                                    return serverHas(2)() &&
                                           second.Saw(kSoChange, SharedObjectMessage::NameData("obj", ObjectWithB(2)));
                                },
                                [&] { traces.push_back("nested"); }}});
    PlayUntilTraced(Movie(server->Url()), "nested");
    ASSERT_TRUE(Traced("nested")) << Joined();
    EXPECT_TRUE(SentHas(Body("room", {Event(kSoRequestChange, SharedObjectMessage::NameData("obj", ObjectWithB(2)))})));
    EXPECT_TRUE(second.Saw(kSoChange, SharedObjectMessage::NameData("obj", ObjectWithB(2))));
}

// The server removes a member the movie has made undeletable: the movie keeps it, and a store
// inside the object it holds still goes to the server.
TEST_F(ScriptRemoteSharedObject, AMemberTheMovieKeepsStillSendsWhatChangesInside) {
    StartServer();
    auto traced = [this](const char* line) { return [this, line] { return Traced(line); }; };
    auto members = [this] { return app.Members("room"); };
    steps = SecondClientJoins("synced 1");
    steps.insert(steps.end(),
                 {{traced("sync success score undefined"), [&] { second.Act("act", "nest1"); }},
                  {[&] { return members().count("obj") > 0; }, [&] { second.Act("act", "protect"); }},
                  // Messages of one client arrive in order: the removal, then the store inside.
                  {traced("act protect"),
                   [&] {
                       second.Send(kSoRequestRemove, SharedObjectMessage::NameData("obj"));
                       second.Act("act", "nest2");
                       second.Act("act", "n1");
                   }},
                  // The stores go in one message, after the removal reached the server.
                  {[&] { return members().count("n") > 0; }, [&] { traces.push_back("stored"); }}});
    PlayUntilTraced(Movie(server->Url()), "stored");
    ASSERT_TRUE(Traced("stored")) << Joined();
    EXPECT_LT(At("act protect"), At("act nest2")) << Joined();
    // No "delete" report: the member stayed.
    EXPECT_FALSE(Traced("sync delete obj undefined")) << Joined();
    // The server let go of the member; the store inside brought it back.
    auto kept = members();
    ASSERT_EQ(kept.count("obj"), 1u) << Joined();
    EXPECT_EQ(kept["obj"], ObjectWithB(2));
}

// The same object from ActionScript 3: the document is the object's client; its sync
// handler traces the change list as the ActionScript 2 movie does.
std::string As3Movie(const std::string& url) {
    const std::string ctor = R"(        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty nc
        getlocal0
        getproperty nc
        pushstring "netStatus"
        getlocal0
        getproperty onConnection
        callpropvoid addEventListener, 2
        getlocal0
        getproperty nc
        pushstring ")" + url + R"("
        callpropvoid connect, 1
)";
    auto item = [](const char* member) {
        return std::string(R"(        getlocal1
        getproperty changeList
        getlocal2
        getproperty MultinameL([PackageNamespace("")])
        getproperty )") + member + "\n";
    };
    auto when = [](const char* what, const std::string& body) {
        return std::string(R"(        getlocal1
        pushstring ")") + what + R"("
        ifne not_)" + what + "\n" + body + "    not_" + what + ":\n";
    };
    const std::string members = R"(    var nc
    var so
    var started
    method onConnection(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty info
        getproperty code
        callpropvoid trace, 1
        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne done
        getlocal0
        getlex "kestrel.net"::SharedObject
        pushstring "room"
        pushstring ")" + url + R"("
        pushfalse
        callproperty getRemote, 3
        setproperty so
        getlocal0
        getproperty so
        pushstring "sync"
        getlocal0
        getproperty onSync
        callpropvoid addEventListener, 2
        getlocal0
        getproperty so
        getlocal0
        setproperty client
        getlocal0
        getproperty so
        getlocal0
        getproperty nc
        pushstring "p=1"
        callpropvoid connect, 2
    done:
        returnvoid
    }
    method onSync(e:*) : void {
        getlocal0
        pushscope
        pushbyte 0
        setlocal2
    loop:
        label
        getlocal2
        getlocal1
        getproperty changeList
        getproperty length
        ifnlt done
        findpropstrict trace
        pushstring "sync "
)" + item("code") + R"(        add
        pushstring " "
        add
)" + item("name") + R"(        add
        pushstring " "
        add
)" + item("oldValue") + R"(        add
        callpropvoid trace, 1
        inclocal_i 2
        jump loop
    done:
        findpropstrict trace
        pushstring "synced "
        getlocal1
        getproperty changeList
        getproperty length
        add
        callpropvoid trace, 1
        getlocal0
        getproperty started
        iftrue already
        getlocal0
        pushtrue
        setproperty started
        getlocal0
        getproperty so
        getproperty data
        pushbyte 5
        setproperty score
    already:
        returnvoid
    }
    method hello(x:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "hello "
        getlocal1
        add
        callpropvoid trace, 1
        returnvoid
    }
    method act(what:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        pushstring "act "
        getlocal1
        add
        callpropvoid trace, 1
)" + when("send", R"(        getlocal0
        getproperty so
        pushstring "hello"
        pushstring "world"
        callpropvoid send, 2
)") + when("delete", R"(        getlocal0
        getproperty so
        getproperty data
        deleteproperty title
        pop
)") + when("close", R"(        getlocal0
        getproperty so
        callpropvoid close, 0
)") + when("clear", R"(        getlocal0
        getproperty so
        callpropvoid clear, 0
)") + R"(        returnvoid
    }
)";
    return DocumentSource(ctor, members);
}

// The same in ActionScript 3, in the newer format; an error status that no listener of the
// object takes reaches the connection's listener.
TEST_F(ScriptRemoteSharedObject, AnActionScript3ObjectSyncsInTheNewerFormat) {
    amf3 = true;
    StartServer();
    auto traced = [this](const char* line) { return [this, line] { return Traced(line); }; };
    steps = SecondClientJoins("synced 1");
    steps.insert(steps.end(),
                 {{traced("sync success score undefined"),
                   [&] {
                       second.Send(kSoRequestChange,
                                   SharedObjectMessage::NameData("score", Amf0Bytes(AMFValue::Number(9))));
                   }},
                  {traced("sync change score 5"), [&] { second.Act("act", "send"); }},
                  // An error status no listener of the object takes: the connection's listener hears it.
                  {traced("hello world"), [&] { app.ServerStatus("room", "SharedObject.NoWriteAccess", "error"); }},
                  {traced("SharedObject.NoWriteAccess"), [&] { second.Act("act", "delete"); }},
                  {traced("sync success title undefined"), [&] { second.Act("act", "close"); }},
                  {[&] { return SentHas(Body("room", {Event(kSoRelease)})); },
                   [&] { traces.push_back("released"); }}});
    PlayUntilTraced(MovieOf(As3Movie(server->Url())), "released");
    ASSERT_TRUE(Traced("released")) << Joined();
    const std::vector<std::vector<uint8_t>> raw = server->SharedObjectBodies(0);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw[0][0], 0) << "the newer format's leading 0";
    EXPECT_EQ(Sent()[0], Body("room?p=1", {Event(kSoUse)}));
    EXPECT_LT(At("sync change title undefined"), At("synced 1")) << Joined();
    // The score as the newer format writes the integer 5, after its switch marker.
    const std::vector<uint8_t> five = {0x11, 0x04, 0x05};
    EXPECT_TRUE(SentHas(Body("room", {Event(kSoRequestChange, SharedObjectMessage::NameData("score", five))})))
        << Joined();
    EXPECT_TRUE(second.Saw(kSoChange, SharedObjectMessage::NameData("score", five)));
    EXPECT_TRUE(SentHas(Body("room", {Event(kSoRequestRemove, SharedObjectMessage::NameData("title"))})));
    EXPECT_TRUE(second.Saw(kSoRemove, SharedObjectMessage::NameData("title")));
    EXPECT_EQ(app.Members("room").count("title"), 0u);
}

// clear empties the object here only: it lets go of the server first (through its own close),
// so nothing the server keeps for the other clients is removed.
TEST_F(ScriptRemoteSharedObject, AnActionScript3ClearLetsGoOfTheServerFirst) {
    amf3 = true;
    StartServer();
    steps = SecondClientJoins("synced 1");
    steps.insert(steps.end(),
                 {{[this] { return Traced("sync success score undefined"); }, [&] { second.Act("act", "clear"); }},
                  {[&] { return SentHas(Body("room", {Event(kSoRelease)})) || app.Members("room").size() < 2; },
                   [&] { traces.push_back("answered"); }}});
    PlayUntilTraced(MovieOf(As3Movie(server->Url())), "answered");
    ASSERT_TRUE(Traced("answered")) << Joined();
    EXPECT_TRUE(SentHas(Body("room", {Event(kSoRelease)}))) << Joined();
    EXPECT_EQ(app.Members("room").count("title"), 1u);
    EXPECT_EQ(app.Members("room").count("score"), 1u);
}

// The server calls the movie's connection (a method of its NetConnection object).
void CallMovie(FakeServer& server, const char* method) {
    server.SendTo(0, *MakeRtmpCommand(method, 0, {AMFValue::Null()}, false));
}

// Once connected, the movie uses "room" through `so`, and its onSync lets go of the object
// (so = null): nothing holds it any more. The connection's "ping" runs a script that does
// nothing; its "again" fetches the name anew into so2, traces what the new object's data
// holds ("fresh ..."), and connects it; its onSync traces the title and stores score 7. The
// movie is of version 10: the call objects of older movies (which hold the `this` of their
// calls) are left to the collector's sweeps, and with them the shared object.
std::vector<uint8_t> LetGoMovie(const std::string& url) {
    const std::string getRemote = R"(  push false, ")" + url + R"(", "room", 3, "SharedObject"
  getvariable
  push "getRemote"
  callmethod
  setvariable
)";
    const std::string before = R"(push "firstSync"
function (list) {
  push "first synced ", "so"
  getvariable
  push "data"
  getmember
  push "title"
  getmember
  add2
  trace
  push "so", null
  setvariable
}
setvariable
push "secondSync"
function (list) {
  push "second synced ", "so2"
  getvariable
  push "data"
  getmember
  push "title"
  getmember
  add2
  trace
  push "so2"
  getvariable
  push "data"
  getmember
  push "score", 7
  setmember
}
setvariable
)";
    const std::string onConnected = R"(  push "so"
)" + getRemote + R"(  push "so"
  getvariable
  push "onSync", "firstSync"
  getvariable
  setmember
  push "nc"
  getvariable
  push 1, "so"
  getvariable
  push "connect"
  callmethod
  pop
)";
    const std::string after = R"(push "nc"
getvariable
push "ping"
function () {
  push "pinged"
  trace
}
setmember
push "nc"
getvariable
push "again"
function () {
  push "so2"
)" + getRemote + R"(  push "fresh ", "so2"
  getvariable
  push "data"
  getmember
  push "title"
  getmember
  add2
  trace
  push "so2"
  getvariable
  push "onSync", "secondSync"
  getvariable
  setmember
  push "nc"
  getvariable
  push 1, "so2"
  getvariable
  push "connect"
  callmethod
  pop
}
setmember
)";
    return Avm1FrameMovie(ConnectingSource(url, 10, before, onConnected, after), 10);
}

// A remote object nothing refers to any more is let go: the server hears "release" (from the
// frame service once the collector took the script object, or from the next lookup of the
// name), and fetching the name again makes a new object that uses the server's object anew
// and hears its members again. The second client on the object notices nothing.
TEST_F(ScriptRemoteSharedObject, AnObjectNothingHoldsIsReleasedAndFetchedAnew) {
    StartServer();
    auto traced = [this](const char* line) { return [this, line] { return Traced(line); }; };
    const std::vector<uint8_t> release = Body("room", {Event(kSoRelease)});
    steps = SecondClientJoins("first synced server's");
    steps.insert(steps.end(), {
        {[&] { return app.Subscribers("room").count(1) > 0; }, [&] { CallMovie(*server, "ping"); }},
        {traced("pinged"), [&] { CallMovie(*server, "again"); }},
        {[&] {
             return Traced("second synced server's") &&
                    second.Saw(kSoChange, SharedObjectMessage::NameData("score", Amf0Bytes(AMFValue::Number(7))));
         },
         [&] { traces.push_back("resynced"); }},
    });
    PlayUntilTraced(LetGoMovie(server->Url()), "resynced");
    ASSERT_TRUE(Traced("resynced")) << Joined();
    // The old object went with a release before the new one's use; the new one started empty.
    const std::vector<std::vector<uint8_t>> sent = Sent();
    const std::vector<uint8_t> use = Body("room", {Event(kSoUse)});
    ASSERT_GE(sent.size(), 3u) << Joined();
    EXPECT_EQ(sent[0], use);
    EXPECT_EQ(sent[1], release);
    EXPECT_EQ(sent[2], use);
    EXPECT_TRUE(Traced("fresh undefined")) << Joined();
    EXPECT_LT(At("fresh undefined"), At("second synced server's")) << Joined();
    // The second client is still on the object, and so is the movie's new object.
    EXPECT_EQ(app.Subscribers("room"), (std::set<size_t>{0, 1}));
    EXPECT_EQ(app.Members("room")["score"], Amf0Bytes(AMFValue::Number(7)));
}

// The same in ActionScript 3: the document is the connection's client (ping, again); the
// first object's sync listener lets go of it, the second's stores score 7. Objects of this
// machine that events once pointed at leave the collector's counts to its sweeps: ping asks
// for a collection (System.gc).
std::string LetGoAs3Movie(const std::string& url) {
    const std::string ctor = R"(        getlocal0
        findpropstrict "kestrel.net"::NetConnection
        constructprop "kestrel.net"::NetConnection, 0
        setproperty nc
        getlocal0
        getproperty nc
        getlocal0
        setproperty client
        getlocal0
        getproperty nc
        pushstring "netStatus"
        getlocal0
        getproperty onConnection
        callpropvoid addEventListener, 2
        getlocal0
        getproperty nc
        pushstring ")" + url + R"("
        callpropvoid connect, 1
)";
    auto fetch = [&](const char* field, const char* listener) {
        return std::string(R"(        getlocal0
        getlex "kestrel.net"::SharedObject
        pushstring "room"
        pushstring ")") + url + R"("
        pushfalse
        callproperty getRemote, 3
        setproperty )" + field + R"(
        getlocal0
        getproperty )" + field + R"(
        pushstring "sync"
        getlocal0
        getproperty )" + listener + R"(
        callpropvoid addEventListener, 2
)";
    };
    auto connect = [](const char* field) {
        return std::string(R"(        getlocal0
        getproperty )") + field + R"(
        getlocal0
        getproperty nc
        callpropvoid connect, 1
)";
    };
    auto traceTitle = [](const char* text, const char* field) {
        return std::string(R"(        findpropstrict trace
        pushstring ")") + text + R"("
        getlocal0
        getproperty )" + field + R"(
        getproperty data
        getproperty title
        add
        callpropvoid trace, 1
)";
    };
    const std::string members = R"(    var nc
    var so
    var so2
    method onConnection(e:*) : void {
        getlocal0
        pushscope
        findpropstrict trace
        getlocal1
        getproperty info
        getproperty code
        callpropvoid trace, 1
        getlocal1
        getproperty info
        getproperty code
        pushstring "NetConnection.Connect.Success"
        ifne done
)" + fetch("so", "onFirstSync") + connect("so") + R"(    done:
        returnvoid
    }
    method onFirstSync(e:*) : void {
        getlocal0
        pushscope
)" + traceTitle("first synced ", "so") + R"(        getlocal0
        pushnull
        setproperty so
        returnvoid
    }
    method ping() : void {
        getlocal0
        pushscope
        getlex "kestrel.system"::System
        callpropvoid gc, 0
        findpropstrict trace
        pushstring "pinged"
        callpropvoid trace, 1
        returnvoid
    }
    method again() : void {
        getlocal0
        pushscope
)" + fetch("so2", "onSecondSync") + traceTitle("fresh ", "so2") + connect("so2") + R"(        returnvoid
    }
    method onSecondSync(e:*) : void {
        getlocal0
        pushscope
)" + traceTitle("second synced ", "so2") + R"(        getlocal0
        getproperty so2
        getproperty data
        pushbyte 7
        setproperty score
        returnvoid
    }
)";
    return DocumentSource(ctor, members);
}

TEST_F(ScriptRemoteSharedObject, AnActionScript3ObjectNothingHoldsIsReleasedAndFetchedAnew) {
    amf3 = true;
    StartServer();
    auto traced = [this](const char* line) { return [this, line] { return Traced(line); }; };
    // The integer 7 after the newer format's switch marker.
    const std::vector<uint8_t> seven = {0x11, 0x04, 0x07};
    steps = SecondClientJoins("first synced server's");
    steps.insert(steps.end(), {
        {[&] { return app.Subscribers("room").count(1) > 0; }, [&] { CallMovie(*server, "ping"); }},
        {traced("pinged"), [&] { CallMovie(*server, "again"); }},
        {[&] {
             return Traced("second synced server's") &&
                    second.Saw(kSoChange, SharedObjectMessage::NameData("score", seven));
         },
         [&] { traces.push_back("resynced"); }},
    });
    PlayUntilTraced(MovieOf(LetGoAs3Movie(server->Url())), "resynced");
    ASSERT_TRUE(Traced("resynced")) << Joined();
    const std::vector<std::vector<uint8_t>> sent = Sent();
    const std::vector<uint8_t> use = Body("room", {Event(kSoUse)});
    ASSERT_GE(sent.size(), 3u) << Joined();
    EXPECT_EQ(sent[0], use);
    EXPECT_EQ(sent[1], Body("room", {Event(kSoRelease)}));
    EXPECT_EQ(sent[2], use);
    EXPECT_TRUE(Traced("fresh undefined")) << Joined();
    EXPECT_EQ(app.Subscribers("room"), (std::set<size_t>{0, 1}));
    EXPECT_EQ(app.Members("room")["score"], seven);
}

}  // namespace remote_shared_object_test

namespace remote_shared_object_test {

// A player whose networking mode is "none" makes no remote shared object: getRemote answers
// null and System.onStatus hears "SharedObject.Failed" (the other cases make one with the same call).
TEST_F(ScriptRemoteSharedObject, WithoutNetworkingGetRemoteMakesNone) {
    const std::string source = R"(.version 8
push "System"
getvariable
push "onStatus"
function (info) {
  push "info"
  getvariable
  push "code"
  getmember
  trace
}
setmember
push "so", false, "rtmp://127.0.0.1/app", "room", 3, "SharedObject"
getvariable
push "getRemote"
callmethod
setvariable
push "so"
getvariable
push null
equals2
if none
push "made"
trace
jump finish
none:
push "none"
trace
finish:
push "done"
trace
)";
    player_.networkingMode = 2;
    PlayUntilTraced(Avm1FrameMovie(source), "done");
    EXPECT_EQ(traces, (std::vector<std::string>{"SharedObject.Failed", "none", "done"}));
}

}  // namespace remote_shared_object_test

namespace remote_shared_object_test {

// ActionScript 3 in a player without networking: getLocal and getRemote throw the security
// error that names the call, and no object is made.
TEST_F(ScriptRemoteSharedObject, WithoutNetworkingActionScript3CallsThrowTheSecurityError) {
    auto attempt = [](const char* method, const std::string& call) {
        return std::string("    method ") + method +
               "() : void {\n        getlocal0\n        pushscope\n    from:\n" + call +
               "        pop\n        findpropstrict trace\n        pushstring \"made\"\n        callpropvoid trace, 1\n"
               "    to:\n        returnvoid\n    caught:\n        getlocal0\n        pushscope\n        setlocal1\n"
               "        findpropstrict trace\n        getlocal1\n        callproperty toString, 0\n"
               "        callpropvoid trace, 1\n        returnvoid\n        .try from from to to target caught\n    }\n";
    };
    const std::string members =
        attempt("local", "        getlex \"kestrel.net\"::SharedObject\n        pushstring \"game\"\n"
                         "        callproperty getLocal, 1\n") +
        attempt("remote", "        getlex \"kestrel.net\"::SharedObject\n        pushstring \"room\"\n"
                          "        pushstring \"rtmp://127.0.0.1/app\"\n        callproperty getRemote, 2\n");
    const std::string ctor =
        "        getlocal0\n        callpropvoid local, 0\n        getlocal0\n        callpropvoid remote, 0\n"
        "        findpropstrict trace\n        pushstring \"done\"\n        callpropvoid trace, 1\n";
    player_.networkingMode = 2;
    PlayUntilTraced(MovieOf(DocumentSource(ctor, members)), "done");
    ASSERT_EQ(traces.size(), 3u) << Joined();
    // The caller's URL, then the call.
    const std::string opening = "SecurityError: Error #2146: Security sandbox violation: file:///";
    for (const auto& [line, call] : {std::pair{traces[0], "SharedObject.getLocal"}, {traces[1], "SharedObject.getRemote"}}) {
        const std::string ending = std::string(".swf cannot call ") + call + ". local-untrusted SWFs may not contact the Internet.";
        EXPECT_EQ(line.rfind(opening, 0), 0u) << line;
        EXPECT_TRUE(line.size() > ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
            << line;
    }
    EXPECT_EQ(traces[2], "done");
}

}  // namespace remote_shared_object_test

namespace remote_shared_object_test {

// getLocal in a player whose networking mode is "none" makes no local shared object either:
// null, and System.onStatus hears "SharedObject.Failed"; the same call makes one otherwise.
TEST_F(ScriptRemoteSharedObject, WithoutNetworkingGetLocalMakesNone) {
    const std::string source = R"(.version 8
push "System"
getvariable
push "onStatus"
function (info) {
  push "info"
  getvariable
  push "code"
  getmember
  trace
}
setmember
push "so", "game", 1, "SharedObject"
getvariable
push "getLocal"
callmethod
setvariable
push "so"
getvariable
push null
equals2
if none
push "made"
trace
jump finish
none:
push "none"
trace
finish:
push "done"
trace
)";
    player_.networkingMode = 2;
    PlayUntilTraced(Avm1FrameMovie(source), "done");
    EXPECT_EQ(traces, (std::vector<std::string>{"SharedObject.Failed", "none", "done"}));
}

TEST_F(ScriptRemoteSharedObject, WithNetworkingGetLocalMakesOne) {
    const std::string source = R"(.version 8
push "so", "game", 1, "SharedObject"
getvariable
push "getLocal"
callmethod
setvariable
push "so"
getvariable
push null
equals2
if none
push "made"
trace
jump finish
none:
push "none"
trace
finish:
push "done"
trace
)";
    PlayUntilTraced(Avm1FrameMovie(source), "done");
    EXPECT_EQ(traces, (std::vector<std::string>{"made", "done"}));
}

}  // namespace remote_shared_object_test
