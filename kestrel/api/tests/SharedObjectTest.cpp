// Local shared objects of ActionScript 3: what one machine stores, the next reads; the
// "netStatus" event after a flush beyond the limit; refusals; damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/testing/ScratchFolder.h"
#include "kestrel/api/tests/support/BitmapScript.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/storage/SharedObjectPaths.h"
#include "kestrel/net/storage/SolFile.h"
#include "kestrel/net/storage/StorageFiles.h"

using namespace kestrel_api_test;
namespace as3so = kestrel_api_test::bitmap_script;
using kestrel::testing::ScratchFolder;

namespace {

// Assembles small movies from pieces of ActionScript assembler, runs them in the player, and
// judges them by the lines they trace and the .sol file they leave. A call of RunAs3Storing
// creates and destroys one machine, so a later call can learn of an earlier one's data only
// through the disk. OpenShared leaves the shared object in local 1, where DataMember and SetData
// expect it. A ScratchFolder and the ScopedDataHome pointing at it must exist before the first
// run. Between runs As3SolFile and As3Bytes find and read the stored file, and some tests damage
// or remove it there.
constexpr char kAs3GameUrl[] = "http://www.example.com/games/as3.swf";

// The player stores under the user's data folder: the test's scratch folder for its scope.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const std::string& folder) {
        // The old value is copied into a string before setenv runs, because setenv may invalidate
        // the pointer that getenv returned.
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    // Declared after the ScratchFolder in the tests, this object is destroyed first, so the
    // variable no longer names the folder when the folder goes. The variable belongs to the whole
    // process, so a value left behind would reach later tests.
    ~ScopedDataHome() {
        if (old_)
            setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

private:
    // Empty means the variable was not set at all, which differs from set to an empty text: the
    // destructor then unsets it instead of storing "".
    std::optional<std::string> old_;
};

// A movie from `url` whose document constructor runs `ctor`, loaded with its sandbox assigned
// as the player assigns it.
struct As3Game {
    // The document constructor runs inside Load, so the table and the URL must be in place before
    // it: a getLocal in the constructor already depends on the movie's sandbox and address.
    As3Game(const std::string& ctor, const std::string& members, const char* url = kAs3GameUrl,
            uint32_t attributes = kActionScript3) {
        MovieSpec spec;
        spec.source = DocumentSource(ctor, members);
        spec.frames = 2;
        spec.fileAttributes = attributes;
        table.Init(&config, &state);
        m.host.securityTable = &table;
        m.movie.url = url;
        m.Load(BuildMovie(spec));
    }
    // The order of these members matters. The movie comes last and so is destroyed first, while
    // the table its host points to, and the two objects given to that table, still exist. Shared
    // objects not yet flushed are written during that destruction.
    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    Movie m;
};

// One run of a movie whose document constructor runs `ctor` (the shared object in local 1);
// `frames` frames follow, then the machine goes.
std::vector<std::string> RunAs3Storing(const std::string& ctor, const std::string& members = "", int frames = 0,
                                       const char* url = kAs3GameUrl, uint32_t attributes = kActionScript3) {
    // The returned lines are copied before `game` is destroyed, so nothing traced during the
    // teardown is in them. The destruction is complete when the caller goes on, so data stored
    // without a flush is then on disk.
    As3Game game(ctor, members, url, attributes);
    for (int i = 0; i < frames; ++i) game.m.Frame();
    return game.m.lines;
}

std::string OpenShared(const char* name) {
    return as3so::Store(
        1, "        getlex \"kestrel.net\"::SharedObject\n" + Str(name) + "        callproperty getLocal, 1\n");
}
// Leaves one value on the stack. `member` is pasted into the assembler text as a property name, so
// it has to be a plain identifier.
std::string DataMember(const char* member) { return as3so::Get(1, "data") + "        getproperty " + member + "\n"; }
// `value` must be code that pushes exactly one value: setproperty takes it and the data object
// below it, which leaves the stack as it was. That is why these pieces can be joined in any
// number.
std::string SetData(const char* member, const std::string& value) {
    return as3so::Get(1, "data") + value + "        setproperty " + member + "\n";
}

// Returns an empty string when there is no movie's file, which tests use to show that nothing was
// stored. A later match replaces an earlier one, so the result is definite only while the folder
// holds a single such file.
std::string As3SolFile(const std::string& folder) {
    std::string found;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty walk instead of an
    // exception.
    for (auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        // The player's own settings are no movie's.
        if (e.path().extension() == ".sol" && e.path().string().find(kReservedSettingsDomain) == std::string::npos)
            found = e.path().string();
    return found;
}

// Reads in binary so that no byte is translated. A missing file gives an empty string, so
// comparing the result with expected contents also fails when the file is gone.
std::string As3Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file as the ActionScript 1 and 2 layer writes it (word 0, AMF0 properties) where the game's
// object of that name is stored.
bool StoreAs2File(const std::string& folder, const char* name, const std::vector<uint8_t>& props) {
    // The root and the URL below must match what the player derives for the reading movie. With
    // another folder or address the file would lie where that movie does not look, and it would
    // read "undefined".
    StorageRoots roots(folder + "/Tallowick/Kestrel Player");
    StorageRequester who;
    who.url = kAs3GameUrl;
    SharedObjectPaths paths;
    if (!BuildSharedObjectPaths(roots, &who, "", nullptr, name, true, false, false, false, &paths)) return false;
    const std::vector<uint8_t> file = BuildSolFile(name, 0, 0, props, "");
    // The folder has to exist before the file can be written, and && keeps that order. A failure
    // of either step gives false, which the callers assert on.
    return EnsureParentDirectory(paths.primaryFile) &&
           WriteWholeFile(paths.primaryFile, file.data(), file.size(), kWriteReplace);
}

}  // namespace

TEST(As3SharedObject, ASecondMachineReadsWhatTheFirstStored) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    // The first trace comes before any value is set, so its "undefined" shows that the store
    // starts empty. "same" is given the very object held by "o", not a second one with equal
    // contents, so that the next run can check identity.
    const std::vector<std::string> first = RunAs3Storing(
        OpenShared("as3game") + Trace(DataMember("n")) + SetData("n", as3so::Num(1.5)) +
        SetData("s", Str("h\\u{e9}llo")) + SetData("yes", as3so::Bool(true)) + SetData("none", as3so::Null()) +
        SetData("o", Str("a") + as3so::Int(7) + Str("list") + as3so::Int(1) + Str("two") +
                         "        newarray 2\n" + "        newobject 2\n") +
        SetData("same", DataMember("o")) + SetData("d", as3so::Construct("Date", as3so::Num(86400000), 1)) +
        Trace(as3so::Call(1, "flush", "", 0)) + Trace(as3so::Get(1, "objectEncoding")));
    // Asserted rather than expected: if the flush did not succeed, the second run would say
    // nothing about reading.
    ASSERT_EQ((std::vector<std::string>{"undefined", "flushed", "3"}), first);
    const std::vector<std::string> second =
        RunAs3Storing(OpenShared("as3game") + Trace(DataMember("n")) + Trace(DataMember("s")) +
                      Trace(DataMember("yes")) + Trace(DataMember("none")) +
                      Trace(DataMember("o") + "        getproperty a\n") +
                      Trace(DataMember("o") + "        getproperty list\n") +
                      Trace(DataMember("same") + DataMember("o") + "        strictequals\n") +
                      Trace(DataMember("d") + "        callproperty getTime, 0\n") +
                      Trace(as3so::Get(1, "size") + as3so::Int(0) + "        greaterthan\n"));
    // "null" for `none` shows a stored null, since a property that was lost would trace
    // "undefined". "1,two" is the array's text form, and the first of the two "true" values after
    // `yes` says that `same` and `o` are again one object.
    EXPECT_EQ(
        (std::vector<std::string>{"1.5", "h\xC3\xA9llo", "true", "null", "7", "1,two", "true", "86400000", "true"}),
        second);
}

TEST(As3SharedObject, WrittenWhenTheMachineGoesAndOneLiveObjectPerName) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    // There is no flush here, so the score can reach the disk only when the machine goes. The
    // second getLocal puts its result in local 2, and strictequals shows it to be the object
    // already in local 1.
    const std::vector<std::string> first = RunAs3Storing(
        OpenShared("kept") + SetData("score", as3so::Int(42)) +
        as3so::Store(2, "        getlex \"kestrel.net\"::SharedObject\n" + Str("kept") +
                            "        callproperty getLocal, 1\n") +
        Trace(as3so::Local("getlocal", 1) + as3so::Local("getlocal", 2) + "        strictequals\n"));
    EXPECT_EQ((std::vector<std::string>{"true"}), first);
    EXPECT_EQ((std::vector<std::string>{"42"}), RunAs3Storing(OpenShared("kept") + Trace(DataMember("score"))));
}

TEST(As3SharedObject, AFlushBeyondTheLimitIsPendingThenFails) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    // The event arrives in local 1. Its type, code and level are passed to one trace call, which
    // joins them with spaces into a single line.
    const std::string members =
        "    method onStatus(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        findpropstrict trace\n        getlocal1\n        getproperty type\n"
        "        getlocal1\n        getproperty info\n        getproperty code\n"
        "        getlocal1\n        getproperty info\n        getproperty level\n"
        "        callpropvoid trace, 3\n        returnvoid\n    }\n";
    // The stored data is one small integer, so it is the 500000 bytes asked for in flush that go
    // beyond the limit. The one frame that follows gives the event time to arrive, and "after
    // flush" standing before it shows that it is not sent from inside the flush call.
    const std::vector<std::string> lines = RunAs3Storing(
        OpenShared("big") + as3so::Local("getlocal", 1) + Str("netStatus") +
            "        getlocal0\n        getproperty onStatus\n" + "        callpropvoid addEventListener, 2\n" +
            SetData("v", as3so::Int(1)) + Trace(as3so::Call(1, "flush", as3so::Int(500000), 1)) +
            Trace(Str("after flush")),
        members, 1);
    EXPECT_EQ((std::vector<std::string>{"pending", "after flush", "netStatus SharedObject.Flush.Failed error"}), lines);
}

TEST(As3SharedObject, RefusedNamesThrowAndDamagedFilesAreKept) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    const std::vector<std::string> refused = RunAs3Storing(OpenShared("bad name"));
    ASSERT_FALSE(refused.empty());
    std::string all;
    // The report of an uncaught error may span several lines, so they are joined and searched as
    // one text.
    for (const std::string& l : refused) all += l + "\n";
    EXPECT_NE(std::string::npos, all.find("Error #2134: Cannot create SharedObject.")) << all;
    RunAs3Storing(OpenShared("game") + SetData("v", Str("kept")));
    const std::string file = As3SolFile(dir.path());
    ASSERT_FALSE(file.empty());
    const std::string good = As3Bytes(file);
    // Drops the last three bytes, which leaves the stored string "kept" shorter than its own
    // length says.
    std::string cut = good.substr(0, good.size() - 3);
    const uint32_t body = uint32_t(cut.size() - 6);
    // Bytes 2 to 5 hold the length of what follows the first six bytes, highest byte first. It is
    // rewritten so that the header agrees with the shortened file and the damage lies in the
    // properties alone. Here 35 bytes become 32, so the field becomes 26, written 0, 0, 0, 26.
    for (int i = 0; i < 4; ++i) cut[size_t(2 + i)] = char(body >> (24 - 8 * i));
    for (const std::string& bytes : {cut, std::string("junk")}) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the next machine opens the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ((std::vector<std::string>{"undefined"}),
                  RunAs3Storing(OpenShared("game") + Trace(DataMember("v"))));
        // A machine has opened the object and gone since the bytes were written, so equality shows
        // that neither reading nor teardown replaced the damaged file.
        EXPECT_EQ(bytes, As3Bytes(file));
    }
    // clear deletes the file.
    RunAs3Storing(OpenShared("game") + SetData("v", as3so::Int(1)) + Trace(as3so::Call(1, "flush", "", 0)) +
                  as3so::Void(1, "clear", "", 0));
    // The machine ended after the clear, so this also shows that its teardown did not write the
    // object again.
    EXPECT_TRUE(As3SolFile(dir.path()).empty());
}

// A file the other script layer wrote (its properties in AMF0) reads here too.
TEST(As3SharedObject, ReadsTheFilesOfActionScript2) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    // v = "amf0", n = 2.5
    const std::vector<uint8_t> props = {0, 1,   'v', 2,    0,    4, 'a', 'm', 'f', '0', 0, 0,
                                        1, 'n', 0,   0x40, 0x04, 0, 0,   0,   0,   0,   0, 0};
    // The name has to be the one the movie opens below. Without the assertion, a file that was
    // never written would look like one that could not be read.
    ASSERT_TRUE(StoreAs2File(dir.path(), "old", props));
    EXPECT_EQ((std::vector<std::string>{"amf0", "2.5"}),
              RunAs3Storing(OpenShared("old") + Trace(DataMember("v")) + Trace(DataMember("n"))));
}

// The other layer's files count the data object as the first of their references: an object
// stored under two names is one object here too.
TEST(As3SharedObject, ReferencesInTheFilesOfActionScript2CountTheDataObject) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    // o = {a: 1}, p = o (reference 1), up = the data object (reference 0)
    const std::vector<uint8_t> props = {0, 1, 'o', 3, 0, 1, 'a', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0,
                                        0, 1, 'p', 7, 0, 1, 0,
                                        0, 2, 'u', 'p', 7, 0, 0, 0};
    ASSERT_TRUE(StoreAs2File(dir.path(), "refs", props));
    // The data object counts as 0 and `o` as 1. If counting began at `o`, reference 0 would give
    // `o` for `up`, and the last comparison would be false.
    EXPECT_EQ((std::vector<std::string>{"1", "true", "true"}),
              RunAs3Storing(OpenShared("refs") + Trace(DataMember("p") + "        getproperty a\n") +
                            Trace(DataMember("p") + DataMember("o") + "        strictequals\n") +
                            Trace(DataMember("up") + as3so::Get(1, "data") + "        strictequals\n")));
}

TEST(As3SharedObject, DeleteAllReachesTheMoviesOwnDomainOnly) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    RunAs3Storing(OpenShared("mine") + SetData("v", as3so::Int(1)));
    // Makes sure that there is a file to delete; otherwise the empty folder at the end would prove
    // nothing.
    ASSERT_FALSE(As3SolFile(dir.path()).empty());
    const std::string usage = "        getlex \"kestrel.net\"::SharedObject\n" + Str("http://www.example.com/") +
                              "        callproperty getDiskUsage, 1\n";
    const std::string remove = "        getlex \"kestrel.net\"::SharedObject\n" +
                               Str("http://www.example.com/") + "        callproperty deleteAll, 1\n";
    // deleteAll traces "0" here and also in the run that does delete, so its result cannot tell
    // the two apart. The checks of the folder after each run do.
    EXPECT_EQ((std::vector<std::string>{"0", "0"}),
              RunAs3Storing(Trace(usage) + Trace(remove), "", 0, "http://evil.example.net/m.swf"));
    EXPECT_FALSE(As3SolFile(dir.path()).empty()) << "another domain's movie deletes nothing";
    // The usage is traced before the removal in the same constructor. The file itself is only some
    // dozens of bytes long, so 1024 is not its exact length.
    EXPECT_EQ((std::vector<std::string>{"1024", "0"}), RunAs3Storing(Trace(usage) + Trace(remove)));
    EXPECT_TRUE(As3SolFile(dir.path()).empty());
}

namespace {

// Added to a movie's file attributes to give a file: movie the network sandbox instead of the one
// with access to local files.
constexpr uint32_t kUseNetwork = 0x01;

// One pair of runs: the writer stores a value, then the reader opens the same name with the same
// local path. `shared` tells whether the reader must see the value or "undefined".
struct StoreCase {
    const char* writerUrl;
    bool writerNetwork;
    const char* readerUrl;
    bool readerNetwork;
    const char* localPath;  // both movies' second argument of getLocal, or none
    bool shared;
};

// Without a local path the call is made with one argument instead of passing null, so the default
// is what gets tested. The count given to callproperty must match the values pushed.
std::string OpenSharedAt(const char* name, const char* localPath) {
    return as3so::Store(1, "        getlex \"kestrel.net\"::SharedObject\n" + Str(name) +
                               (localPath ? Str(localPath) + "        callproperty getLocal, 2\n"
                                          : std::string("        callproperty getLocal, 1\n")));
}

}  // namespace

// What one movie stores, a movie of another sandbox or another host name never reads: each
// sandbox and each host keeps a store of its own, whatever the two movies' paths.
TEST(As3SharedObject, SandboxesAndHostsKeepStoresOfTheirOwn) {
    const StoreCase cases[] = {
        {"file:///s/m.swf", false, "file:///s/m.swf", false, nullptr, true},
        {"file:///s/m.swf", false, "file:///s/m.swf", true, nullptr, false},
        {"file:///s/m.swf", true, "file:///s/m.swf", false, nullptr, false},
        {"file:///s/m.swf", true, "file:///s/m.swf", true, nullptr, true},
        {"http://127.0.0.1/g/m.swf", false, "http://127.0.0.1/g/m.swf", false, nullptr, true},
        {"http://127.0.0.1/g/m.swf", false, "http://localhost/g/m.swf", false, nullptr, false},
        {"http://127.0.0.1/g/m.swf", false, "http://127.0.0.1/g/other.swf", false, nullptr, false},
        {"http://127.0.0.1/g/m.swf", false, "http://127.0.0.1/g/other.swf", false, "/g", true},
        {"http://127.0.0.1/g/m.swf", false, "file:///g/m.swf", true, nullptr, false},
        {"file:///g/m.swf", true, "http://127.0.0.1/g/m.swf", false, nullptr, false},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(std::string(c.writerUrl) + (c.writerNetwork ? " (network)" : "") + " to " + c.readerUrl +
                     (c.readerNetwork ? " (network)" : "") + (c.localPath ? std::string(" at ") + c.localPath : ""));
        // A new folder for each case, so that no reader finds what an earlier case stored.
        ScratchFolder dir;
        ScopedDataHome home(dir.path());
        const uint32_t writer = kActionScript3 | (c.writerNetwork ? kUseNetwork : 0);
        const uint32_t reader = kActionScript3 | (c.readerNetwork ? kUseNetwork : 0);
        // The writer must report "flushed", or an "undefined" from the reader could simply mean
        // that nothing was stored. A failure here ends the whole test, not just this case.
        ASSERT_EQ((std::vector<std::string>{"flushed"}),
                  RunAs3Storing(OpenSharedAt("jar", c.localPath) + SetData("secret", Str("s3cr3t")) +
                                    Trace(as3so::Call(1, "flush", "", 0)),
                                "", 0, c.writerUrl, writer));
        EXPECT_EQ((std::vector<std::string>{c.shared ? "s3cr3t" : "undefined"}),
                  RunAs3Storing(OpenSharedAt("jar", c.localPath) + Trace(DataMember("secret")), "", 0, c.readerUrl,
                                reader));
    }
}

// A local path must lie on the movie's own path: no movie opens a store of a path above or
// beside its own, nor climbs out of its domain's folder.
TEST(As3SharedObject, LocalPathsOffTheMoviesPathAreRefused) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    // The movie is /g/m.swf. "/other" lies beside its path and "/g/m.swf/deeper" below it.
    // "/g/../../x" begins with the movie's folder but leaves it through the dots, so comparing the
    // beginning of the text would not be enough to refuse it.
    for (const char* path : {"/other", "/g/m.swf/deeper", "/g/../../x"}) {
        SCOPED_TRACE(path);
        std::string all;
        for (const std::string& l : RunAs3Storing(OpenSharedAt("jar", path) + SetData("v", as3so::Int(1)) +
                                                      Trace(as3so::Call(1, "flush", "", 0)),
                                                  "", 0, "http://127.0.0.1/g/m.swf"))
            all += l + "\n";
        EXPECT_NE(std::string::npos, all.find("Error #2134: Cannot create SharedObject.")) << all;
    }
    // The three paths share one folder, so this single check covers them all: the error leaves the
    // constructor before anything is set or flushed, and the teardown writes nothing either.
    EXPECT_TRUE(As3SolFile(dir.path()).empty());
}

// The file of this layer holds its properties in AMF3 behind the word 3, with bytes checked by
// hand: the name as an AMF3 string, the value, a flag byte 0.
TEST(As3SharedObject, TheFileHoldsAmf3PropertiesBehindTheWordThree) {
    // Takes ints so that values above 127 can be listed without a narrowing error; each is cut to
    // one byte.
    auto bytes = [](std::initializer_list<int> list) {
        std::string out;
        for (int b : list) out.push_back(char(b));
        return out;
    };
    // Builds the whole expected file around the given properties. The name's length fills only the
    // low byte of its field, so names must stay below 256 bytes.
    auto sol = [&](const std::string& name, const std::string& properties) {
        const std::string body =
            "TCSO" + bytes({0, 4, 0, 0, 0, 0, 0, int(name.size())}) + name + bytes({0, 0, 0, 3}) + properties;
        const size_t n = body.size();
        // The length counts the body without these first six bytes. For "hand" and the number case
        // the body is 20 bytes before the properties and 12 of properties, so the field is 0, 0,
        // 0, 32 and the file has 38 bytes.
        return bytes({0x00, 0xBF, int(n >> 24), int((n >> 16) & 255), int((n >> 8) & 255), int(n & 255)}) + body;
    };
    // In AMF3 a text's length is doubled and 1 added to mark it as written in place: a one-letter
    // name gives 3, the three UTF-8 bytes of the string give 7, and the five of `<a />` give 0x0B.
    // The integer goes in groups of seven bits, with the high bit set on all but the last: 300 is
    // 2 * 128 + 44, hence 0x82, 0x2C.
    const struct {
        const char* what;
        std::string script;
        std::string properties;
    } cases[] = {
        {"a number", SetData("n", as3so::Num(1.5)), bytes({0x03, 'n', 0x05, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0})},
        {"a string", SetData("s", Str("h\\u{e9}")), bytes({0x03, 's', 0x06, 0x07, 'h', 0xC3, 0xA9, 0})},
        {"an integer", SetData("i", as3so::Int(300)), bytes({0x03, 'i', 0x04, 0x82, 0x2C, 0})},
        {"a document", SetData("x", as3so::Construct("\"kestrel.xml\"::XMLDocument", Str("<a/>"), 1)),
         bytes({0x03, 'x', 0x07, 0x0B, '<', 'a', ' ', '/', '>', 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        ScopedDataHome home(dir.path());
        RunAs3Storing(OpenShared("hand") + c.script + Trace(as3so::Call(1, "flush", "", 0)));
        const std::string file = As3SolFile(dir.path());
        ASSERT_FALSE(file.empty());
        // Compares the complete file, so the header, the name and the word before the properties
        // are checked along with the value.
        EXPECT_EQ(sol("hand", c.properties), As3Bytes(file));
    }
}

// A document stored by one machine is a document for the next, one object wherever the data
// names it; a document member whose text does not parse makes the file damaged, which stays
// as it was.
TEST(As3SharedObject, XmlDocumentsComeBackAsDocuments) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    const std::string document = as3so::Construct("\"kestrel.xml\"::XMLDocument", Str("<a n='1'><b/></a>"), 1);
    RunAs3Storing(OpenShared("docs") + SetData("doc", document) + SetData("again", DataMember("doc")) +
                  SetData("n", as3so::Int(5)) + Trace(as3so::Call(1, "flush", "", 0)));
    const std::vector<std::string> read = RunAs3Storing(
        OpenShared("docs") +
        Trace(DataMember("doc") + "        getlex \"kestrel.xml\"::XMLDocument\n        istypelate\n") +
        Trace(DataMember("doc") + "        callproperty toString, 0\n") +
        Trace(DataMember("doc") + "        getproperty firstChild\n        getproperty attributes\n"
                                  "        getproperty n\n") +
        Trace(DataMember("again") + DataMember("doc") + "        strictequals\n") + Trace(DataMember("n")));
    // The text comes back as the document writes itself, not as the script gave it: double quotes
    // around the attribute and a space in the empty element.
    EXPECT_EQ((std::vector<std::string>{"true", "<a n=\"1\"><b /></a>", "1", "true", "5"}), read);

    const std::string file = As3SolFile(dir.path());
    ASSERT_FALSE(file.empty());
    std::string bytes = As3Bytes(file);
    const std::string text = "<a n=\"1\"><b /></a>";
    // The text is 18 bytes long and the byte replaced below is at 16, the `a` of the end tag.
    // Changing it in place keeps every length in the file correct, so the reader gets as far as
    // parsing the document.
    const size_t at = bytes.find(text);
    ASSERT_NE(std::string::npos, at);
    // The end tag's name cut short: the text no longer closes its element.
    bytes[at + text.size() - 2] = ' ';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    // `n` is a plain integer whose own bytes were not touched. That it reads "undefined" shows
    // that one bad member makes the whole file count as damaged.
    EXPECT_EQ((std::vector<std::string>{"undefined"}), RunAs3Storing(OpenShared("docs") + Trace(DataMember("n"))));
    EXPECT_EQ(bytes, As3Bytes(file));
}

// setDirty tells a local object that its data changed where the data cannot say so itself: the
// next flush writes, even when what it would write is what was written last (here the file
// went meanwhile, as when the user deletes the site's data while the movie runs).
TEST(As3SharedObject, SetDirtyMakesTheNextFlushWrite) {
    ScratchFolder dir;
    ScopedDataHome home(dir.path());
    const std::string ctor = OpenShared("marked") + SetData("n", as3so::Int(1)) +
                             Trace(as3so::Call(1, "flush", "", 0)) +
                             "        getlocal0\n        pushstring \"enterFrame\"\n        getlocal0\n"
                             "        getproperty tick\n        callpropvoid addEventListener, 2\n";
    // The handler calls getLocal again and, as the object is still alive, gets the one the
    // constructor filled. It sets no data, so setDirty is the sole reason for its flush to write.
    const std::string members =
        "    method tick(e:*) : void {\n        getlocal0\n        pushscope\n"
        "        getlex \"kestrel.net\"::SharedObject\n        pushstring \"marked\"\n"
        "        callproperty getLocal, 1\n        coerce_a\n        setlocal2\n"
        "        getlocal2\n        pushstring \"n\"\n        callpropvoid setDirty, 1\n"
        "        findpropstrict trace\n        getlocal2\n        callproperty flush, 0\n"
        "        callpropvoid trace, 1\n        returnvoid\n    }\n";
    // Uses As3Game directly because the same machine has to stay alive while its file is removed,
    // which RunAs3Storing does not allow.
    As3Game game(ctor, members);
    Movie& m = game.m;
    // A single line also shows that no enterFrame has reached the handler yet, so the file is
    // still the constructor's.
    ASSERT_EQ((std::vector<std::string>{"flushed"}), m.lines);
    const std::string file = As3SolFile(dir.path());
    ASSERT_FALSE(file.empty());
    const std::string written = As3Bytes(file);
    // remove returns true only if it deleted something, so the file is known to be gone before the
    // frame runs.
    ASSERT_TRUE(std::filesystem::remove(file));
    m.Frame();
    // The second "flushed" is only what the call returned. That the file was really written shows
    // in the comparison below, where a missing file would read as empty.
    ASSERT_EQ((std::vector<std::string>{"flushed", "flushed"}), m.lines);
    EXPECT_EQ(written, As3Bytes(file)) << "the flush after setDirty wrote nothing";
}
