// Local shared objects of ActionScript 1 and 2: what one run stores, a second player reads;
// identities, refusals, flushes within the limit, clear, and damaged files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/testing/ScratchFolder.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectPaths.h"
#include "kestrel/net/storage/StorageQuestion.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/SolFile.h"

using namespace avm1test;
using kestrel::testing::ScratchFolder;

namespace {

constexpr char kGameUrl[] = "http://www.example.com/games/game.swf";

// One player's run: the code runs in a fresh interpreter that stores under `folder`, and
// the interpreter then goes, as the player does when it quits. `frames` frame passes follow.
std::string RunStoring(const std::string& folder, const Code& code, int frames = 0, const char* url = kGameUrl,
                       int version = 8) {
    std::string out;
    {
        avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
        avm1::SetSharedObjectStorage(in, folder, url);
        ActionAssembler a;
        code(a);
        const std::vector<uint8_t> bytes = a.Bytes();
        in.RunBlock(bytes.data(), int32_t(bytes.size()), version, nullptr);
        for (int i = 0; i < frames; ++i) in.RunFrameServices();
    }
    return out;
}

Code GetLocal(const char* name) { return Call(Var("SharedObject"), "getLocal", {S(name)}); }
Code Data() { return Get(Var("so"), S("data")); }
Code DataOf(const char* member) { return Get(Data(), S(member)); }

std::string SolBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The one .sol file below the folder, or empty.
std::string FindSol(const std::string& folder) {
    std::string found;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        // The player's own settings are no movie's.
        if (e.path().extension() == ".sol" && e.path().string().find(kReservedSettingsDomain) == std::string::npos)
            found = e.path().string();
    return found;
}

}  // namespace

TEST(SharedObjectNatives, ASecondPlayerReadsWhatTheFirstStored) {
    ScratchFolder dir;
    const std::string first = RunStoring(
        dir.path(), Seq({
                        Let("so", GetLocal("game")),
                        Put(Data(), S("n"), D(1.5)),
                        Put(Data(), S("big"), D(1e300)),
                        Put(Data(), S("s"), S("h\xC3\xA9llo")),
                        Put(Data(), S("yes"), B(true)),
                        Put(Data(), S("nothing"), N),
                        Put(Data(), S("o"), Obj({{"a", I(1)}, {"inner", Obj({{"b", B(false)}, {"t", S("deep")}})}})),
                        Put(Data(), S("arr"), Arr({I(1), S("two"), N})),
                        Put(Data(), S("d"), New("Date", {D(86400000.0)})),
                        Put(Data(), S("same"), DataOf("o")),
                        Put(DataOf("o"), S("back"), DataOf("o")),
                        Put(Data(), S("f"), Fn({}, Return(I(1)))),
                        Out(Call(Var("so"), "flush")),
                    }));
    EXPECT_EQ("true\n", first);
    const std::string second =
        RunStoring(dir.path(), Seq({
                                   Let("so", GetLocal("game")),
                                   Out(DataOf("n")),
                                   Out(DataOf("big")),
                                   Out(DataOf("s")),
                                   Out(DataOf("yes")),
                                   Out(DataOf("nothing")),
                                   Out(Get(Get(DataOf("o"), S("inner")), S("t"))),
                                   Out(Get(Get(DataOf("o"), S("inner")), S("b"))),
                                   Out(Get(DataOf("o"), S("a"))),
                                   Out(Length(DataOf("arr"))),
                                   Out(Joined(DataOf("arr"))),
                                   Out(Call(DataOf("d"), "getTime")),
                                   Out(Op2(DataOf("same"), DataOf("o"), kActionStrictEquals)),
                                   Out(Op2(Get(DataOf("o"), S("back")), DataOf("o"), kActionStrictEquals)),
                                   Out(TypeOf(DataOf("f"))),
                                   Out(Op2(Call(Var("so"), "getSize"), I(0), kActionGreater)),
                               }));
    // The number text makes its digits by repeated multiplication: 1e300 shows a 9s form.
    EXPECT_EQ(
        "1.5\n9.99999999999999e+299\nh\xC3\xA9llo\ntrue\nnull\ndeep\nfalse\n1\n3\n1|two|null\n86400000\ntrue\ntrue\nundefined\n"
        "true\n",
        second);
}

TEST(SharedObjectNatives, DataIsWrittenWhenThePlayerGoesWithoutAFlush) {
    ScratchFolder dir;
    RunStoring(dir.path(), Seq({Let("so", GetLocal("unflushed")), Put(Data(), S("score"), I(42))}));
    EXPECT_EQ("42\n", RunStoring(dir.path(), Seq({Let("so", GetLocal("unflushed")), Out(DataOf("score"))})));
    // Another movie of the domain sees it too; another domain does not.
    EXPECT_EQ("42\n", RunStoring(dir.path(), Seq({Let("so", GetLocal("unflushed")), Out(DataOf("score"))}), 0,
                                 "http://www.example.com/games/game.swf?level=2"));
    EXPECT_EQ("undefined\n", RunStoring(dir.path(), Seq({Let("so", GetLocal("unflushed")), Out(DataOf("score"))}), 0,
                                        "http://other.example.org/games/game.swf"));
}

TEST(SharedObjectNatives, OneLiveObjectPerIdentity) {
    ScratchFolder dir;
    EXPECT_EQ(
        "true\nfalse\ntrue\n",
        RunStoring(dir.path(), Seq({
                                   Let("a", GetLocal("x")),
                                   Let("b", GetLocal("x")),
                                   Let("c", GetLocal("y")),
                                   Out(Op2(Var("a"), Var("b"), kActionStrictEquals)),
                                   Out(Op2(Var("a"), Var("c"), kActionStrictEquals)),
                                   Out(Op2(Get(Var("a"), S("data")), Get(Var("b"), S("data")), kActionStrictEquals)),
                               })));
}

TEST(SharedObjectNatives, RefusedNamesReportToSystem) {
    ScratchFolder dir;
    const Code onStatus = Put(Var("System"), S("onStatus"),
                              Fn({"info"}, Seq({
                                               Out(Get(Var("info"), S("code"))),
                                               Out(Get(Var("info"), S("description"))),
                                           })));
    EXPECT_EQ(
        "SharedObject.Failed\nCould not create shared object.\nnull\n"
        "SharedObject.Failed\nCould not create shared object.\nnull\n",
        RunStoring(dir.path(), Seq({
                                   onStatus,
                                   Out(GetLocal("bad name")),
                                   Out(Call(Var("SharedObject"), "getLocal", {S("x"), S("/not/a/prefix")})),
                               })));
    // A secure object needs a movie loaded over https.
    EXPECT_EQ(
        "SharedObject.Failed\nCould not create shared object.\nnull\n",
        RunStoring(dir.path(), Seq({onStatus, Out(Call(Var("SharedObject"), "getLocal", {S("x"), N, B(true)}))})));
    EXPECT_EQ("object\n",
              RunStoring(dir.path(),
                         Seq({onStatus, Out(TypeOf(Call(Var("SharedObject"), "getLocal", {S("x"), N, B(true)})))}), 0,
                         "https://www.example.com/m.swf"));
    EXPECT_EQ("", FindSol(dir.path()).empty() ? "" : "a refused or empty object wrote a file");
}

// A remote object needs a URI of text that names a server: any other is refused with the
// report; a call with the name alone answers null without one.
TEST(SharedObjectNatives, RemoteObjectsWithoutAServerReportToSystem) {
    ScratchFolder dir;
    const Code onStatus =
        Put(Var("System"), S("onStatus"), Fn({"info"}, Seq({Out(Get(Var("info"), S("code")))})));
    auto getRemote = [](std::vector<Code> args) { return Out(Call(Var("SharedObject"), "getRemote", args)); };
    EXPECT_EQ("SharedObject.Failed\nnull\nSharedObject.Failed\nnull\nSharedObject.Failed\nnull\nnull\n",
              RunStoring(dir.path(), Seq({onStatus, getRemote({S("room"), I(5)}), getRemote({S("room"), N}),
                                          getRemote({S("room"), S("http://www.example.com/app")}),
                                          getRemote({S("room")})})));
    EXPECT_EQ("object\n", RunStoring(dir.path(), Seq({onStatus, Out(TypeOf(Call(Var("SharedObject"), "getRemote",
                                                                                  {S("room"), S("rtmp://www.example.com/app")})))})));
}

// The kilobytes the user's settings give a domain are its limit: a domain allowed 1 kilobyte
// cannot store 4, where the default 100 take them; the player's own settings objects stay out
// of the domain's usage.
TEST(SharedObjectNatives, TheUsersSettingsForTheDomainLimitWhatItStores) {
    auto store = [](const std::string& folder) {
        return RunStoring(folder, Seq({Let("so", GetLocal("notes")), Put(Data(), S("v"), [](ActionAssembler& a) { a.Str(std::string(4000, 'n')); }),
                                       Out(Call(Var("so"), "flush")),
                                       Out(Call(Var("SharedObject"), "getDiskUsage", {S("http://www.example.com/")}))}));
    };
    ScratchFolder allowed, small;
    EXPECT_EQ("true\n4034\n", store(allowed.path()));
    {
        SharedObjectList list(small.path());
        SettingsStore settings(list);
        const std::string domain = "www.example.com";
        settings.SetSetting(&domain, "klimit", AMFValue::Number(1), true);
    }
    EXPECT_EQ("pending\n0\n", store(small.path()));
}

// Without anyone to ask it fails; with a user who allows, it is written at the next frame.
TEST(SharedObjectNatives, FlushBeyondTheLimitIsPendingAndThenFailsUnlessTheUserAllows) {
    std::vector<std::string> asked;
    for (bool question : {false, true}) {
        SCOPED_TRACE(question);
        if (question)
            SetStorageQuestion([&asked](StorageAsk ask) {
                asked.push_back(ask.domain + " " + std::to_string(ask.kilobytes));
                ask.answer(true);
                return true;
            });
        ScratchFolder dir;
        const std::string out = RunStoring(dir.path(),
                                           Seq({
                                               Let("so", GetLocal("big")),
                                               Put(Var("so"), S("onStatus"),
                                                   Fn({"info"}, Seq({
                                                                    Out(Get(Var("info"), S("code"))),
                                                                    Out(Get(Var("info"), S("level"))),
                                                                }))),
                                               Put(Data(), S("v"), I(1)),
                                               Out(Call(Var("so"), "flush", {I(500000)})),
                                               Out(S("after flush")),
                                           }),
                                           1);
        EXPECT_EQ(out, question ? "pending\nafter flush\nSharedObject.Flush.Success\nstatus\n"
                                : "pending\nafter flush\nSharedObject.Flush.Failed\nerror\n");
    }
    SetStorageQuestion(nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"www.example.com 489"});
}

TEST(SharedObjectNatives, ClearDeletesTheFile) {
    ScratchFolder dir;
    EXPECT_EQ("0\ntrue\n", RunStoring(dir.path(), Seq({
                                                      Let("so", GetLocal("c")),
                                                      Out(Call(Var("so"), "getSize")),
                                                      Put(Data(), S("v"), I(1)),
                                                      Out(Call(Var("so"), "flush")),
                                                  })));
    ASSERT_FALSE(FindSol(dir.path()).empty());
    EXPECT_EQ("1\nundefined\n0\n", RunStoring(dir.path(), Seq({
                                                              Let("so", GetLocal("c")),
                                                              Out(DataOf("v")),
                                                              Do(Call(Var("so"), "clear")),
                                                              Out(DataOf("v")),
                                                              Out(Call(Var("so"), "getSize")),
                                                          })));
    EXPECT_TRUE(FindSol(dir.path()).empty());
}

TEST(SharedObjectNatives, DamagedFilesAreRefusedAndKept) {
    ScratchFolder dir;
    RunStoring(dir.path(), Seq({Let("so", GetLocal("game")), Put(Data(), S("v"), S("kept"))}));
    const std::string file = FindSol(dir.path());
    ASSERT_FALSE(file.empty());
    const std::string good = SolBytes(file);
    // A value cut short inside the properties, and a file that is not one at all.
    std::string cut = good.substr(0, good.size() - 3);
    const uint32_t body = uint32_t(cut.size() - 6);
    for (int i = 0; i < 4; ++i) cut[size_t(2 + i)] = char(body >> (24 - 8 * i));
    const std::string damaged[] = {cut, good.substr(0, good.size() - 3), std::string("\0\xBF\0\0\0\x05TC", 8), "junk"};
    std::string foreign = good;
    // The word in front of the properties (after the 2 + 4 + 4 + 2 + 4 header bytes, the name).
    foreign[size_t(16 + 2 + 4 + 3)] = 3;
    std::vector<std::string> all(std::begin(damaged), std::end(damaged));
    all.push_back(foreign);
    for (const std::string& bytes : all) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ("undefined\n", RunStoring(dir.path(), Seq({Let("so", GetLocal("game")), Out(DataOf("v"))})));
        EXPECT_EQ(bytes, SolBytes(file)) << "the damaged file is left as it was";
    }
    // Once the object has something to store, it replaces the damaged file.
    EXPECT_EQ("new\n", [&] {
        RunStoring(dir.path(), Seq({Let("so", GetLocal("game")), Put(Data(), S("v"), S("new"))}));
        return RunStoring(dir.path(), Seq({Let("so", GetLocal("game")), Out(DataOf("v"))}));
    }());
}

// A file that ActionScript 3 wrote last (word 3, AMF3 properties) opens with its values; what
// this layer has no value for goes back into the file as it was. A file holding what could not
// even be kept (an object only its own class reads) is not written over, until clear.
TEST(SharedObjectNatives, FilesOfActionScript3AreReadAndWhatCannotBeReadIsNotLost) {
    ScratchFolder dir;
    RunStoring(dir.path(), Seq({Let("so", GetLocal("game")), Put(Data(), S("v"), S("first"))}));
    const std::string file = FindSol(dir.path());
    ASSERT_FALSE(file.empty());
    const std::string bytes = "\x11\x0C\x05\x07\x08";
    auto store = [&](const std::string& props) {
        const std::vector<uint8_t> image =
            BuildSolFile("game", 0, 3, std::vector<uint8_t>(props.begin(), props.end()), "");
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return SolBytes(file);
    };
    const Code change = Seq({Let("so", GetLocal("game")), Out(DataOf("n")), Out(DataOf("b")),
                             Put(Data(), S("s"), S("mine")), Out(Call(Var("so"), "flush"))});
    // n = 5 and a byte array of two bytes.
    store(std::string("\x03n\x04\x05\0\x03" "b\x0C\x05\x07\x08\0", 12));
    EXPECT_EQ("5\nundefined\ntrue\n", RunStoring(dir.path(), change));
    const std::string written = SolBytes(file);
    EXPECT_NE(written.find(std::string("\0\x01" "b", 3) + bytes + std::string(1, '\0')), std::string::npos)
        << "the byte array goes back as it was";
    EXPECT_EQ("5\nmine\n", RunStoring(dir.path(), Seq({Let("so", GetLocal("game")), Out(DataOf("n")),
                                                        Out(DataOf("s")), Do(Call(Var("so"), "flush"))})));
    EXPECT_EQ(written, SolBytes(file)) << "nothing changed: nothing is written";

    // n = 5, then an externalizable object.
    const std::string unread = store(std::string("\x03n\x04\x05\0\x03" "e\x0A\x07\x03" "E\x04\x01\0", 14));
    EXPECT_EQ("5\nundefined\nfalse\n", RunStoring(dir.path(), change));
    EXPECT_EQ(unread, SolBytes(file)) << "the file that holds what could not be read is kept";
    RunStoring(dir.path(), Seq({Let("so", GetLocal("game")), Do(Call(Var("so"), "clear"))}));
    EXPECT_TRUE(FindSol(dir.path()).empty());
}

// What ActionScript 1 and 2 keep of values ActionScript 3 stored that they have no form of
// their own for, when a script changes the file and flushes: each case's properties in the
// newer format, what the script traces, and bytes the written file holds (or must not hold).
TEST(SharedObjectNatives, FilesOfActionScript3KeepWhatTheScriptDoesNotSee) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string props;
        Code script;
        const char* traced;
        std::string written;
        bool present = true;
    } cases[] = {
        // o = {b: a byte array of one byte, n: 1}
        {"an object holding a byte array is read and changed around it",
         "\x03o\x0A\x0B\x01\x03" "b\x0C\x03\x07\x03n\x04\x01\x01\0"s,
         Seq({Out(Get(DataOf("o"), S("n"))), Out(Get(DataOf("o"), S("b"))), Put(DataOf("o"), S("n"), I(2))}),
         "1\nundefined\n",
         "\0\x01o\x03\0\x01n\0\x40\0\0\0\0\0\0\0\0\x01" "b\x11\x0C\x03\x07\0\0\x09"s},
        {"a script's own value under the kept name replaces it",
         "\x03o\x0A\x0B\x01\x03" "b\x0C\x03\x07\x01\0"s, Put(DataOf("o"), S("b"), I(3)), "",
         "\0\x01o\x03\0\x01" "b\0\x40\x08\0\0\0\0\0\0\0\0\x09"s},
        {"replacing the holder drops the byte array", "\x03o\x0A\x0B\x01\x03" "b\x0C\x03\x07\x01\0"s,
         Put(Data(), S("o"), Obj({})), "", "\x0C\x03\x07"s, false},
        // p is a Pt, whose class this movie did not register.
        {"a typed object keeps its class name", "\x03p\x0A\x13\x05Pt\x03x\x04\x02\0"s,
         Out(Get(DataOf("p"), S("x"))), "2\n", "\0\x01p\x10\0\x02Pt\0\x01x\0\x40\0\0\0\0\0\0\0\0\0\x09"s},
        {"an XML document goes back as one", "\x03x\x07\x11<a>x</a>\0"s,
         Out(Get(Get(DataOf("x"), S("firstChild")), S("nodeName"))), "a\n", "\0\x01x\x11\x07\x11<a>x</a>\0"s},
        // The dictionary's key is the member name "k", by reference.
        {"a dictionary naming a member's name is kept", "\x03k\x04\x01\0\x03m\x11\x03\x00\x06\x00\x04\x01\0"s,
         Out(DataOf("k")), "1\n", "\0\x01m\x11\x11\x03\0\x06\x03k\x04\x01\0"s},
    };
    for (const Case& c : cases) {
        ScratchFolder dir;
        RunStoring(dir.path(), Seq({Let("so", GetLocal("game")), Put(Data(), S("v"), S("first"))}));
        const std::string file = FindSol(dir.path());
        ASSERT_FALSE(file.empty());
        const std::vector<uint8_t> image =
            BuildSolFile("game", 0, 3, std::vector<uint8_t>(c.props.begin(), c.props.end()), "");
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        EXPECT_EQ(std::string(c.traced) + "true\n",
                  RunStoring(dir.path(), Seq({Let("so", GetLocal("game")), c.script, Put(Data(), S("s"), S("mine")),
                                              Out(Call(Var("so"), "flush"))})))
            << c.what;
        const std::string written = SolBytes(file);
        EXPECT_EQ(written.find(c.written) != std::string::npos, c.present) << c.what;
        EXPECT_NE(written.find("mine"), std::string::npos) << c.what;
    }
}

// The other language's view of the same stored object, holding its members in the form the
// views exchange.
class OtherLayerView : public SharedObjectCore {
public:
    using SharedObjectCore::SharedObjectCore;
    MemberValues members;
    bool WriteProperties(std::vector<uint8_t>*) override { return false; }
    void SendStatus(const char*, const char*) override {}
    ScriptLayerKind ScriptLayer() const override { return kActionScript3Layer; }
    bool ReadMemberValues(MemberValues* out) override {
        *out = members;
        return true;
    }
    bool StoreMemberValue(const std::string& name, const std::vector<uint8_t>& value) override {
        members[name] = value;
        return true;
    }
    void RemoveMember(const std::string& name) override { members.erase(name); }
};

// A value the other view holds that this layer has no form for (a byte array) is kept by this
// view: its own flush writes it, and the other view sees it unchanged.
TEST(SharedObjectNatives, AViewKeepsTheOtherLanguagesByteArray) {
    ScratchFolder dir;
    const std::vector<uint8_t> bytes = {0x11, 0x0C, 0x05, 7, 8};
    std::string out;
    {
        avm1::Interpreter in([&](const std::string& line) { out += line + "\n"; });
        avm1::SetSharedObjectStorage(in, dir.path(), kGameUrl);
        SharedObjectList& list = avm1::SharedObjectsOf(in);
        StorageRequester who;
        who.url = kGameUrl;
        SharedObjectPaths paths;
        ASSERT_TRUE(BuildSharedObjectPaths(list.Roots(), &who, "", nullptr, "game", true, false, true, true, &paths));
        OtherLayerView other(list);
        other.Attach(paths, "game", kSharedObjectInLocalFile | kSharedObjectLocal, false, who);
        other.members["bytes"] = bytes;
        ActionAssembler a;
        Seq({Let("so", GetLocal("game")), Out(DataOf("bytes")), Put(Data(), S("v"), I(1)),
             Out(Call(Var("so"), "flush"))})(a);
        const std::vector<uint8_t> code = a.Bytes();
        in.RunBlock(code.data(), int32_t(code.size()), 8, nullptr);
        EXPECT_EQ(other.members["bytes"], bytes);
        EXPECT_EQ(other.members.count("v"), 1u);
        const std::string file = SolBytes(FindSol(dir.path()));
        EXPECT_NE(file.find(std::string("\0\x05" "bytes", 7) + std::string(bytes.begin(), bytes.end()) +
                            std::string(1, '\0')),
                  std::string::npos);
        other.LeaveRecord();
    }
    EXPECT_EQ("undefined\ntrue\n", out);
}

TEST(SharedObjectNatives, DeleteAllReachesTheMoviesOwnDomainOnly) {
    ScratchFolder dir;
    RunStoring(dir.path(), Seq({Let("so", GetLocal("mine")), Put(Data(), S("v"), I(1))}));
    const std::string file = FindSol(dir.path());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ("0\n0\n", RunStoring(dir.path(),
                                   Seq({
                                       Out(Call(Var("SharedObject"), "getDiskUsage", {S("http://www.example.com/")})),
                                       Out(Call(Var("SharedObject"), "deleteAll", {S("http://www.example.com/")})),
                                   }),
                                   0, "http://evil.example.net/m.swf"));
    EXPECT_FALSE(SolBytes(file).empty()) << "another domain's movie deletes nothing";
    EXPECT_EQ("1024\n0\n",
              RunStoring(dir.path(), Seq({
                                         Out(Call(Var("SharedObject"), "getDiskUsage", {S("http://www.example.com/")})),
                                         Out(Call(Var("SharedObject"), "deleteAll", {S("http://www.example.com/")})),
                                     })));
    EXPECT_TRUE(FindSol(dir.path()).empty());
}

// A remote shared object with a local path keeps a local copy: what a run flushed (and what it
// held when the player went) a second run reads back, from a ".sor" file of its own; one without
// a local path writes nothing.
TEST(SharedObjectNatives, ARemoteObjectsLocalCopyIsReadBackByTheNextRun) {
    ScratchFolder dir;
    auto getRemote = [](Code persistence) {
        return Call(Var("SharedObject"), "getRemote", {S("room"), S("rtmp://www.example.com/app"), persistence});
    };
    EXPECT_EQ("true\n", RunStoring(dir.path(), Seq({
                                                   Let("so", getRemote(S("/"))),
                                                   Put(Data(), S("score"), I(7)),
                                                   Out(Call(Var("so"), "flush")),
                                                   Put(Data(), S("late"), S("kept")),
                                               })));
    std::string copy;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path(), ec))
        if (e.path().extension() == ".sor") copy = e.path().string();
    ASSERT_FALSE(copy.empty()) << "no local copy";
    EXPECT_NE(SolBytes(copy).find("score"), std::string::npos);
    EXPECT_EQ("7\nkept\n",
              RunStoring(dir.path(), Seq({Let("so", getRemote(S("/"))), Out(DataOf("score")), Out(DataOf("late"))})));
    // Without a local path: nothing of it is stored.
    ScratchFolder other;
    RunStoring(other.path(), Seq({Let("so", getRemote(B(true))), Put(Data(), S("score"), I(7))}));
    for (auto& e : std::filesystem::recursive_directory_iterator(other.path(), ec))
        EXPECT_NE(e.path().extension(), ".sor") << e.path();
}

namespace {

Code Text(std::string v) {
    return [v](ActionAssembler& a) { a.Str(v); };
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(char(b));
    return out;
}

// A file's bytes as our writer makes them: the long record header, "TCSO", format 4, the header
// word 0, the name, the version word 0, then the properties (name, AMF0 value, flag byte 0).
std::string SolOf(const std::string& name, const std::string& properties) {
    const std::string body = "TCSO" + Bytes({0, 4, 0, 0, 0, 0, 0, int(name.size())}) + name + Bytes({0, 0, 0, 0}) + properties;
    const size_t n = body.size();
    return Bytes({0x00, 0xBF, int(n >> 24), int((n >> 16) & 255), int((n >> 8) & 255), int(n & 255)}) + body;
}

}  // namespace

// Odd but valid names: each is written where its escaped, split form says, holds bytes checked by
// hand, and is read back by the next run; refused ones write nothing.
TEST(SharedObjectNatives, OddNamesGoToTheirFilesWithTheBytesOfTheFormat) {
    const std::string number = Bytes({0, 1, 'v', 0x00, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0});
    const struct {
        std::string name;
        std::string relative;  // below the domain's folder
    } cases[] = {
        {"plain", "games/game.swf/plain.sol"},
        {"h\xC3\xA9", "games/game.swf/hC#3A#9.sol"},
        {"a/b", "games/game.swf/#a/b.sol"},
        {"/lead", "games/game.swf/lead.sol"},
        {"x..y/..z/w..", "games/game.swf/#x..y/..z/w...sol"},
        // With its extension a component of 40 characters: its first 9 and '#' name a folder.
        {std::string(36, 'L'), "games/game.swf/LLLLLLLLL#/" + std::string(27, 'L') + ".sol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        EXPECT_EQ("true\n", RunStoring(dir.path(), Seq({Let("so", Call(Var("SharedObject"), "getLocal", {Text(c.name)})),
                                                        Put(Data(), S("v"), D(1.5)), Out(Call(Var("so"), "flush"))})));
        const std::string file = FindSol(dir.path());
        ASSERT_FALSE(file.empty());
        const std::string tail = "/www.example.com/" + c.relative;
        ASSERT_GE(file.size(), tail.size());
        EXPECT_EQ(tail, file.substr(file.size() - tail.size()));
        const std::string stored = c.name.front() == '/' ? c.name.substr(1) : c.name;
        EXPECT_EQ(SolOf(stored, number), SolBytes(file));
        EXPECT_EQ("1.5\n", RunStoring(dir.path(), Seq({Let("so", Call(Var("SharedObject"), "getLocal", {Text(c.name)})),
                                                       Out(DataOf("v"))})));
    }
    // A string and a boolean in the older format.
    ScratchFolder dir;
    RunStoring(dir.path(), Seq({Let("so", GetLocal("t")), Put(Data(), S("s"), S("h\xC3\xA9"))}));
    EXPECT_EQ(SolOf("t", Bytes({0, 1, 's', 0x02, 0, 3, 'h', 0xC3, 0xA9, 0})), SolBytes(FindSol(dir.path())));
    std::filesystem::remove(FindSol(dir.path()));
    RunStoring(dir.path(), Seq({Let("so", GetLocal("t")), Put(Data(), S("b"), B(true))}));
    EXPECT_EQ(SolOf("t", Bytes({0, 1, 'b', 0x01, 1, 0})), SolBytes(FindSol(dir.path())));
    // Names that would climb or that hold refused characters write nothing anywhere.
    ScratchFolder refused;
    for (const char* name : {"../x", "a/../../x", "a//b", "a\\b", "a:b", "a#b", "a b", "a?b", "~a"})
        EXPECT_EQ("null\n", RunStoring(refused.path(), Out(Call(Var("SharedObject"), "getLocal", {S(name)})))) << name;
    std::error_code ec;
    EXPECT_EQ(0, std::distance(std::filesystem::recursive_directory_iterator(refused.path() + "/#SharedObjects", ec),
                               std::filesystem::recursive_directory_iterator()) -
                     1)
        << "only the random root folder";
}

// Movie URLs whose paths climb with ".." (written plainly or escaped) build no file at all; a
// long path goes by its hash and is read back.
TEST(SharedObjectNatives, ClimbingMoviePathsAreRefusedAndLongOnesHashed) {
    ScratchFolder dir;
    for (const char* url : {"http://www.example.com/../../../x.swf", "http://www.example.com/a/../../x.swf",
                            "http://www.example.com/%2e%2e/%2E%2E/x.swf", "file:///../../etc/x.swf"}) {
        EXPECT_EQ("null\n", RunStoring(dir.path(), Seq({Let("so", GetLocal("x")), Out(Var("so"))}), 0, url)) << url;
    }
    EXPECT_TRUE(FindSol(dir.path()).empty());
    std::string deep = "http://www.example.com";
    for (int i = 0; i < 12; ++i) deep += "/" + std::string(28, char('a' + i));
    deep += "/m.swf";
    EXPECT_EQ("true\n", RunStoring(dir.path(), Seq({Let("so", GetLocal("long")), Put(Data(), S("v"), I(3)),
                                                    Out(Call(Var("so"), "flush"))}),
                                   0, deep.c_str()));
    const std::string file = FindSol(dir.path());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ("00000001.sol", std::filesystem::path(file).filename().string());
    EXPECT_EQ(0u, std::filesystem::path(file).parent_path().filename().string().find("##"));
    EXPECT_EQ("3\n", RunStoring(dir.path(), Seq({Let("so", GetLocal("long")), Out(DataOf("v"))}), 0, deep.c_str()));
}

// A full disk, as a file-size limit on the process: the write fails, the old file stays whole, no
// temporary file is left, and the data stays to be written by the next flush once there is room.
TEST(SharedObjectNatives, AFullDiskKeepsTheOldFileAndTheNextFlushWrites) {
    ScratchFolder dir;
    RunStoring(dir.path(), Seq({Let("so", GetLocal("disk")), Put(Data(), S("v"), S("old"))}));
    const std::string file = FindSol(dir.path());
    ASSERT_FALSE(file.empty());
    const std::string before = SolBytes(file);
    int out[2];
    ASSERT_EQ(0, pipe(out));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        close(out[0]);
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = 512;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string lines = RunStoring(dir.path(), Seq({Let("so", GetLocal("disk")), Out(DataOf("v")),
                                                        Put(Data(), S("v"), Text(std::string(5000, 'n'))),
                                                        Out(Call(Var("so"), "flush")), Out(Call(Var("so"), "flush"))}));
        bool leftover = false;
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir.path(), ec))
            leftover = leftover || e.path().extension() == ".sxx";
        lines += leftover ? "leftover\n" : "clean\n";
        lines += SolBytes(file) == before ? "kept\n" : "changed\n";
        limit.rlim_cur = hard;
        setrlimit(RLIMIT_FSIZE, &limit);
        lines += RunStoring(dir.path(), Seq({Let("so", GetLocal("disk")), Put(Data(), S("v"), Text(std::string(5000, 'n'))),
                                             Out(Call(Var("so"), "flush"))}));
        (void)!write(out[1], lines.data(), lines.size());
        _exit(0);
    }
    close(out[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    close(out[0]);
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("old\nfalse\nfalse\nclean\nkept\ntrue\n", got);
    EXPECT_EQ("5000\n", RunStoring(dir.path(), Seq({Let("so", GetLocal("disk")), Out(Length(DataOf("v")))})));
}

// The secure flag keeps an object and a file of its own (".ssl"); the same flag finds the live one.
TEST(SharedObjectNatives, TheSecureFlagKeepsItsOwnObjectAndFile) {
    ScratchFolder dir;
    auto open = [](bool secure) { return Call(Var("SharedObject"), "getLocal", {S("x"), N, B(secure)}); };
    EXPECT_EQ("false\ntrue\n", RunStoring(dir.path(),
                                          Seq({Let("a", open(true)), Let("b", open(false)), Let("c", open(true)),
                                               Out(Op2(Var("a"), Var("b"), kActionStrictEquals)),
                                               Out(Op2(Var("a"), Var("c"), kActionStrictEquals)),
                                               Put(Get(Var("a"), S("data")), S("v"), S("secure")),
                                               Put(Get(Var("b"), S("data")), S("v"), S("plain"))}),
                                          0, "https://www.example.com/m.swf"));
    std::vector<std::string> files;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path(), ec))
        if (e.is_regular_file() && e.path().string().find(kReservedSettingsDomain) == std::string::npos)
            files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"x.sol", "x.ssl"}));
    EXPECT_EQ("secure\nplain\n", RunStoring(dir.path(),
                                            Seq({Out(Get(Get(open(true), S("data")), S("v"))),
                                                 Out(Get(Get(open(false), S("data")), S("v")))}),
                                            0, "https://www.example.com/m.swf"));
}

// A remote object's local copy keeps the server's version of the data in front of its
// properties: the next run reads it (its "use" names it) and writes it back.
TEST(SharedObjectNatives, ARemoteObjectsLocalCopyKeepsTheServersVersion) {
    ScratchFolder dir;
    auto getRemote = [] { return Call(Var("SharedObject"), "getRemote", {S("room"), S("rtmp://www.example.com/app"), S("/")}); };
    RunStoring(dir.path(), Seq({Let("so", getRemote()), Put(Data(), S("score"), I(7))}));
    std::string copy;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path(), ec))
        if (e.path().extension() == ".sor") copy = e.path().string();
    ASSERT_FALSE(copy.empty());
    // The word after the record header (6), "TCSO" (4), the format (2), the header word (4) and
    // the name (2 + 4).
    constexpr size_t kWordAt = 22;
    std::string bytes = SolBytes(copy);
    ASSERT_GT(bytes.size(), kWordAt + 4);
    EXPECT_EQ(bytes.substr(kWordAt, 4), std::string(4, '\0'));
    bytes.replace(kWordAt, 4, std::string("\0\0\0\x2A", 4));
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ("7\n", RunStoring(dir.path(), Seq({Let("so", getRemote()), Out(DataOf("score")), Put(Data(), S("more"), I(1))})));
    EXPECT_EQ(SolBytes(copy).substr(kWordAt, 4), std::string("\0\0\0\x2A", 4));
}

// The class's entries of the native table do what the members of their names do.
TEST(SharedObjectNatives, TheTablesEntriesActOnTheObject) {
    ScratchFolder dir;
    auto entry = [](int32_t index, std::vector<Code> args) {
        return Call(Global("ASnative", {I(2106), I(index)}), "call", std::move(args));
    };
    const std::string out = RunStoring(
        dir.path(), Seq({
                        Let("so", GetLocal("table")),
                        Put(Data(), S("n"), I(7)),
                        Out(Op2(entry(4, {Var("so")}), Call(Var("so"), "getSize"), kActionStrictEquals)),
                        Out(Op2(entry(4, {Var("so")}), I(0), kActionGreater)),
                        Out(entry(2, {Var("so")})),
                        Do(entry(6, {Var("so")})),
                        Out(TypeOf(DataOf("n"))),
                        Out(entry(4, {Var("so")})),
                        // A local object connects to no server.
                        Out(entry(0, {Var("so"), New("NetConnection", {})})),
                        Out(TypeOf(entry(5, {Var("so"), I(1)}))),
                        Out(TypeOf(entry(4, {Obj({})}))),
                        Do(entry(3, {Var("so")})),
                    }));
    EXPECT_EQ(out, "true\ntrue\ntrue\nundefined\n0\nfalse\nundefined\nundefined\n");
    // The cleared object left nothing stored.
    EXPECT_EQ(FindSol(dir.path()), "");
}
