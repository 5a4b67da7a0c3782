// The file layout of shared objects and their native lifecycle: loading, flushing within the
// domain's limit, storage requests, deleting empty objects, and damaged or unwritable files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/testing/ScratchFolder.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/SolFile.h"
#include "kestrel/net/storage/StorageFiles.h"
#include "kestrel/net/storage/StorageQuestion.h"
#include "kestrel/net/storage/tests/BytesSharedObject.h"

using kestrel::testing::ScratchFolder;

namespace {

// Reads the whole file in binary, so zero bytes survive. A file that cannot be opened gives an
// empty string, so a comparison with known text also fails when the file is gone.
std::string SolText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True for folders as well as files, since it asks no more than whether stat succeeds.
bool SolExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

// Builds a file in memory and parses it back, then spoils one byte at a time in a fresh copy, so
// each refusal has a single cause.
TEST(SolFile, RoundTripAndDamagedFiles) {
    const std::vector<uint8_t> props = {1, 2, 3};
    const std::vector<uint8_t> file = BuildSolFile("game", 7, 0, props, "");
    ASSERT_GE(file.size(), 10u);
    EXPECT_EQ(0x00, file[0]);
    // Read high byte first, 0x00BF holds record type 2 in its upper ten bits (0xBF >> 6) and 0x3F
    // in the lower six, which announces a four-byte length next. 0xFF in its place would give type
    // 3 with the same length mark.
    EXPECT_EQ(0xBF, file[1]);
    SolContents c;
    ASSERT_EQ(SolRead::kValid, ParseSolFile(file.data(), file.size(), &c));
    EXPECT_EQ("game", c.name);
    EXPECT_EQ(7u, c.headerWord);
    EXPECT_EQ(props, c.properties);
    std::string path;
    // An empty path argument leaves the path record out, so the finder must report false and not
    // an empty path.
    EXPECT_FALSE(FindSolPathRecord(file.data(), file.size(), &path));
    const std::vector<uint8_t> withPath = BuildSolFile("game", 0, 0, props, "/d/p.sol");
    ASSERT_TRUE(FindSolPathRecord(withPath.data(), withPath.size(), &path));
    EXPECT_EQ("/d/p.sol", path);

    // Each call copies the good file first, so earlier damage does not add up. All calls parse
    // into the shared c, which therefore changes with each of them.
    auto damaged = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> bad = file;
        bad[at] = value;
        return ParseSolFile(bad.data(), bad.size(), &c);
    };
    EXPECT_EQ(SolRead::kInvalid, damaged(1, 0xFF));   // a type-3 record first
    EXPECT_EQ(SolRead::kInvalid, damaged(6, 'X'));    // not "TCSO"
    EXPECT_EQ(SolRead::kInvalid, damaged(11, 1));     // version 1
    EXPECT_EQ(SolRead::kInvalid, damaged(11, 5));     // version 5
    EXPECT_EQ(SolRead::kInvalid, damaged(5, 0xFF));   // longer than the file
    // Bytes 12 to 15 hold the header word, so the name's length starts at 16. Turning its high
    // byte to 0xFF makes 4 into 0xFF04, or 65284 bytes.
    EXPECT_EQ(SolRead::kInvalid, damaged(16, 0xFF));  // a name running past the record
    EXPECT_EQ(SolRead::kInvalid, ParseSolFile(file.data(), file.size() - 1, &c));
    // Nine bytes end inside the "TCSO" mark. So short a file counts as empty and not as damaged,
    // and c must no longer hold the "game" of the first parse.
    EXPECT_EQ(SolRead::kEmpty, ParseSolFile(file.data(), 9, &c));
    EXPECT_TRUE(c.name.empty());
    // Version 2 files carry no header word.
    const std::vector<uint8_t> v2 = {0x00, 0xBF, 0, 0, 0, 14, 'T', 'C', 'S', 'O', 0, 2, 0, 2, 'o', 'k', 0, 0, 0, 0};
    // The length 14 counts what follows it: 4 for "TCSO", 2 for the version, 2 for the name's
    // length, 2 for "ok" and 4 zero bytes. The name's length sits at byte 12, where newer versions
    // keep the header word, which reads as 0 here.
    ASSERT_EQ(SolRead::kValid, ParseSolFile(v2.data(), v2.size(), &c));
    EXPECT_EQ("ok", c.name);
    EXPECT_EQ(0u, c.headerWord);
}

TEST(SharedObjectCore, FlushWritesOnlyChangesAndASecondRunReadsThem) {
    ScratchFolder dir;
    std::string file;
    {
        SharedObjectList list(dir.path());
        OpenedObject o = OpenBytesObject(list, "game");
        EXPECT_EQ(SharedObjectLoad::kNoFile, o.load);
        EXPECT_EQ(kFlushDone, o.object->Flush(true, false, 0));
        // The path is taken from the object itself and kept outside the block, since it is needed
        // after the first list is gone.
        file = o.object->Paths().primaryFile;
        EXPECT_FALSE(SolExists(file)) << "nothing to store writes nothing";
        o.object->data = "score";
        EXPECT_EQ(kFlushDone, o.object->Flush(true, false, 0));
        ASSERT_TRUE(SolExists(file));
        // The temporary file has the target's name with the last two characters replaced by "xx",
        // so a name ending in .sol gives .sxx. A finished write must leave none behind.
        EXPECT_FALSE(SolExists(file.substr(0, file.size() - 2) + "xx"));
        // This change gets no flush of its own: CloseAll has to write it, and the second list
        // proves that by reading "score2" and not "score".
        o.object->data = "score2";
        list.CloseAll();
    }
    SharedObjectList second(dir.path());
    OpenedObject again = OpenBytesObject(second, "game");
    EXPECT_EQ(SharedObjectLoad::kLoaded, again.load);
    EXPECT_EQ("score2", again.object->data);
    // Loading fills the data without counting as a change. Otherwise a run that only reads would
    // write the file again.
    EXPECT_FALSE(again.object->Dirty());
    // A shared object whose data holds no property deletes its file.
    again.object->data.clear();
    EXPECT_EQ(kFlushDone, again.object->Flush(true, false, 0));
    EXPECT_FALSE(SolExists(file));
}

TEST(SharedObjectCore, TheLiveObjectIsFoundByIdentity) {
    ScratchFolder dir;
    SharedObjectList list(dir.path());
    OpenedObject a = OpenBytesObject(list, "a");
    OpenedObject b = OpenBytesObject(list, "b");
    // The host matches whatever its letter case. The second argument is part of the identity too:
    // with true, the same path finds nothing.
    EXPECT_EQ(a.object.get(), list.Find("/EXAMPLE.com/a/m.swf", false));
    EXPECT_EQ(nullptr, list.Find("/example.com/a/m.swf", true));
    // The list keeps the newest object at the front, so b comes before a.
    EXPECT_EQ(b.object.get(), list.Objects().front());
    EXPECT_NE(a.object->Id(), b.object->Id());
    // Destroying an object takes it off its list, without a separate close.
    b.object.reset();
    EXPECT_EQ(1u, list.Objects().size());
}

TEST(SharedObjectCore, DamagedFilesAreRefusedAndKept) {
    ScratchFolder dir;
    SharedObjectList list(dir.path());
    StorageRequester who;
    who.url = "http://example.com/m.swf";
    SharedObjectPaths paths;
    // The path is worked out before anything is opened, so the damaged file can be put where the
    // object will look for it. The requester and the name must therefore match those the object is
    // opened with.
    ASSERT_TRUE(BuildSharedObjectPaths(list.Roots(), &who, "", nullptr, "game", true, false, false, false, &paths));
    ASSERT_TRUE(EnsureParentDirectory(paths.primaryFile));
    // The explicit 22 is needed because the text holds zero bytes, at which a plain literal would
    // end. Its length field says 0x1000, or 4096 bytes, while 16 follow.
    const std::string garbage("\x00\xBF\x00\x00\x10\x00TCSOjunkjunkjunk", 22);
    ASSERT_TRUE(WriteWholeFile(paths.primaryFile, garbage.data(), garbage.size(), kWriteReplace));
    OpenedObject o = OpenBytesObject(list, "game");
    EXPECT_EQ(SharedObjectLoad::kDamaged, o.load);
    EXPECT_TRUE(o.object->data.empty());
    // Empty data normally deletes the object's file. After a damaged load the same flush must
    // succeed without touching it, or content that could not be read would be lost.
    EXPECT_EQ(kFlushDone, o.object->Flush(true, false, 0));
    list.CloseAll();
    EXPECT_EQ(garbage, SolText(paths.primaryFile)) << "the file is left as it was";
}

TEST(SharedObjectCore, FlushesBeyondTheLimitWaitForAnAnswer) {
    ScratchFolder dir;
    SharedObjectList list(dir.path());
    OpenedObject o = OpenBytesObject(list, "big");
    // The default limit is 100 KB.
    o.object->data = "small";
    // The third argument asks for room beyond the data's own size: 200 * 1024 is 204800 bytes
    // against a limit of 102400. As prompting is allowed, the flush is put off and not refused,
    // and no status goes out yet.
    EXPECT_EQ(kFlushPending, o.object->Flush(true, false, 200 * 1024));
    EXPECT_TRUE(o.object->statuses.empty());
    // Waiting requests are answered in the list's service pass. No question is installed here, so
    // the answer is a failure and "small" stays unwritten.
    list.Service(false, true);
    ASSERT_EQ(1u, o.object->statuses.size());
    EXPECT_EQ("SharedObject.Flush.Failed error", o.object->statuses[0]);
    EXPECT_FALSE(SolExists(o.object->Paths().primaryFile));
    // Without a prompt it fails at once; a limit of "never" fails without asking.
    EXPECT_EQ(kFlushFailed, o.object->Flush(false, false, 200 * 1024));
    list.storageLimit = [](const StorageRequester&) { return kStorageNever; };
    EXPECT_EQ(kFlushFailed, o.object->Flush(true, false, 0));
    // An answer that finds room now writes and reports success.
    list.storageLimit = [](const StorageRequester&) { return 300 * 1024; };
    // The request names the object by its id. The limit is looked up again when the request is
    // answered, so 307200 bytes now hold the 204800 asked for, and the data still waiting from
    // before is written.
    list.RequestStorage(o.object->Id(), 200 * 1024);
    list.Service(false, true);
    EXPECT_EQ("SharedObject.Flush.Success status", o.object->statuses.back());
    EXPECT_TRUE(SolExists(o.object->Paths().primaryFile));
}

// With a question installed the user decides: an allow raises the domain's limit to the step
// that holds the request (kept in its settings) before the request is answered.
TEST(SharedObjectCore, TheUserIsAskedForMoreRoomAndAnAllowRaisesTheDomainsLimit) {
    // One row for each outcome: what the user would answer, the administrator's step, the room
    // asked for, and then what must follow, down to the klimit found by a later run.
    struct Case {
        bool allow;
        int32_t administratorStep;
        int32_t requestKilobytes;
        bool asked;
        const char* status;
        // In kilobytes, as stored: a granted 200 moves up to the step 1000, 20000 goes past the
        // numbered steps to unlimited, and a refusal leaves the default of 100.
        double klimit;
    } cases[] = {
        {true, 0, 200, true, "SharedObject.Flush.Success status", 1000},
        {false, 0, 200, true, "SharedObject.Flush.Failed error", 100},
        {true, 0, 20000, true, "SharedObject.Flush.Success status", kStorageUnlimited},
        // The administrator's 10 KB is smaller than the request: nobody is asked.
        {true, 2, 200, false, "SharedObject.Flush.Failed error", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestKilobytes);
        ScratchFolder dir;
        std::vector<std::string> asked;
        // The question is shared by the whole process and holds references to this round's locals.
        // The next round replaces it, and it is cleared after the loop so that later tests are not
        // asked through it. The answer is given from inside the question, so the request must
        // stand being settled before the call returns.
        SetStorageQuestion([&](StorageAsk ask) {
            asked.push_back(ask.domain + " " + std::to_string(ask.kilobytes));
            ask.answer(c.allow);
            return true;
        });
        {
            SharedObjectList list(dir.path());
            list.administratorStep = c.administratorStep;
            SettingsStore store(list);
            // Ties the list's limits to the store, so that an allow, which changes klimit, counts
            // at the next limit check. Both must live as long as the list is used, which the block
            // ensures.
            LimitBySettings(list, store);
            OpenedObject o = OpenBytesObject(list, "big");
            o.object->data = "small";
            EXPECT_EQ(kFlushPending, o.object->Flush(true, false, c.requestKilobytes * 1024));
            EXPECT_TRUE(asked.empty()) << "asked between frames, not inside the flush";
            list.Service(false, true);
            EXPECT_EQ(asked, c.asked ? std::vector<std::string>{"example.com " + std::to_string(c.requestKilobytes)}
                                     : std::vector<std::string>{});
            ASSERT_EQ(o.object->statuses.size(), 1u);
            EXPECT_EQ(o.object->statuses[0], c.status);
            // Room granted once is not asked for again.
            if (c.allow && c.asked) {
                // The new klimit of 1000 gives 1024000 bytes, so a request for 204800 now fits and
                // is written at once.
                EXPECT_EQ(kFlushDone, o.object->Flush(true, false, c.requestKilobytes * 1024));
                EXPECT_EQ(asked.size(), 1u);
            }
        }
        // A second list and store on the same folder read the settings back from disk, which shows
        // the answer was kept and not just remembered by the first store.
        SharedObjectList again(dir.path());
        SettingsStore kept(again);
        const std::string domain = "example.com";
        EXPECT_EQ(SettingNumber(kept.GetSetting(&domain, "klimit")), c.klimit);
        // Asked: the settings panel opens next on local storage.
        EXPECT_EQ(kept.GetSetting(nullptr, "panel").IsNumber(), c.asked);
        if (c.asked) EXPECT_EQ(kept.GetGlobalInt("panel"), 1);
    }
    SetStorageQuestion(nullptr);
    // A step includes its own size: 10 kilobytes stay at 10, while 11 need 100.
    for (auto [kilobytes, step] : {std::pair{1, 10}, {10, 10}, {11, 100}, {1000, 1000}, {10001, kStorageUnlimited}})
        EXPECT_EQ(StorageStepFor(kilobytes), step) << kilobytes;
}

TEST(SharedObjectCore, OtherFilesOfTheDomainCountAgainstTheLimit) {
    ScratchFolder dir;
    SharedObjectList list(dir.path());
    list.storageLimit = [](const StorageRequester&) { return 3000; };
    OpenedObject a = OpenBytesObject(list, "a");
    OpenedObject b = OpenBytesObject(list, "b");
    a.object->data = "x";
    ASSERT_EQ(kFlushDone, a.object->Flush(false, false, 0));
    // a counts 1024 bytes; b may have the rest, and its own old file does not count.
    b.object->data = std::string(1900, 'y');
    EXPECT_EQ(kFlushDone, b.object->Flush(false, false, 0));
    b.object->data = std::string(1950, 'z');
    // The limit of 3000 less the 1024 of a leaves 1976. If b's old file of at least 1900 bytes
    // counted, at most 76 would remain. The new size is not rounded up either, as 1950 would
    // become 2048 and fail.
    EXPECT_EQ(kFlushDone, b.object->Flush(false, false, 0));
    b.object->data = std::string(2100, 'z');
    EXPECT_EQ(kFlushFailed, b.object->Flush(false, false, 0));
    // A refused flush keeps the change marked, so a later flush with more room can still store it.
    EXPECT_TRUE(b.object->Dirty());
    // The administrator's step caps the domain's own figure: 1000 kilobytes under step 3 come down
    // to 100, or 102400 bytes. Zero and -1 pass through unchanged and differ: a request may be
    // asked about at 0, but not at -1.
    EXPECT_EQ(StorageLimitFor(3, 1000, false), 102400);
    EXPECT_EQ(StorageLimitFor(0, 0, false), 0);
    EXPECT_EQ(StorageLimitFor(0, -1, false), -1);
    EXPECT_EQ(StorageLimitFor(0, kDefaultStorageKilobytes, false), 102400);
    EXPECT_EQ(StorageLimitFor(6, 100, true), kStorageUnlimited);
}

TEST(SharedObjectCore, AFailedWriteKeepsTheDataDirtyAndTheOldFile) {
    ScratchFolder dir;
    SharedObjectList list(dir.path());
    OpenedObject o = OpenBytesObject(list, "game");
    o.object->data = "first";
    ASSERT_EQ(kFlushDone, o.object->Flush(false, false, 0));
    const std::string file = o.object->Paths().primaryFile;
    const std::string before = SolText(file);
    // The temporary file's place is taken by a folder: the write cannot happen.
    const std::string temp = file.substr(0, file.size() - 2) + "xx";
    // The inner folder keeps the outer one from being empty, so it cannot simply be removed to
    // make way for the temporary file. For the same reason the cleanup below takes the inner one
    // first.
    ASSERT_TRUE(CreateDirectories(temp + "/blocker"));
    o.object->data = "second";
    EXPECT_EQ(kFlushFailed, o.object->Flush(false, false, 0));
    EXPECT_TRUE(o.object->Dirty());
    // The write goes to the temporary name first, so a failure there leaves the stored file's
    // bytes as they were.
    EXPECT_EQ(before, SolText(file));
    std::remove((temp + "/blocker").c_str());
    std::remove(temp.c_str());
    // With the place free again, the same data goes through without being set anew, because it was
    // still marked as changed.
    EXPECT_EQ(kFlushDone, o.object->Flush(false, false, 0));
    EXPECT_FALSE(o.object->Dirty());
    EXPECT_NE(before, SolText(file));
}

TEST(SharedObjectCore, OldFilesMoveToTheNewPlaceOnlyOnceStored) {
    // Older players kept names with high bytes unescaped.
    const char* const kOldName = "caf\xC3\xA9";
    ScratchFolder dir;
    StorageRequester who;
    who.url = "http://example.com/m.swf";
    SharedObjectPaths paths;
    {
        SharedObjectList list(dir.path());
        // Just the paths are wanted from this list. It is gone before the old file is put in
        // place, so the lists below start with that file already there.
        ASSERT_TRUE(
            BuildSharedObjectPaths(list.Roots(), &who, "", nullptr, kOldName, true, false, true, false, &paths));
    }
    const std::vector<uint8_t> props = {'k', 'e', 'p', 't'};
    const std::vector<uint8_t> legacy = BuildSolFile(kOldName, 0, 0, props, "");
    ASSERT_TRUE(EnsureParentDirectory(paths.legacyFile));
    ASSERT_TRUE(WriteWholeFile(paths.legacyFile, legacy.data(), legacy.size(), kWriteReplace));
    {
        // No room: the old file stays where it is.
        SharedObjectList list(dir.path());
        // A limit of 0 stops the copy to the new place but not the reading: the data is loaded
        // from the old file all the same.
        list.storageLimit = [](const StorageRequester&) { return 0; };
        OpenedObject o = OpenBytesObject(list, kOldName);
        EXPECT_EQ("kept", o.object->data);
        EXPECT_TRUE(SolExists(paths.legacyFile));
        EXPECT_FALSE(SolExists(paths.primaryFile));
    }
    SharedObjectList list(dir.path());
    OpenedObject o = OpenBytesObject(list, kOldName);
    EXPECT_EQ("kept", o.object->data);
    // The default limit leaves room, so opening is enough to move the file, with no flush called
    // here. The old file may go only when the new one is stored, or a failed write would lose the
    // data.
    EXPECT_FALSE(SolExists(paths.legacyFile));
    EXPECT_TRUE(SolExists(paths.primaryFile));
}

TEST(SharedObjectCore, DeleteAllRemovesTheDomainAndOpenObjectsWriteAgain) {
    ScratchFolder dir;
    SharedObjectList list(dir.path());
    OpenedObject o = OpenBytesObject(list, "game");
    o.object->data = "x";
    ASSERT_EQ(kFlushDone, o.object->Flush(false, false, 0));
    StorageRequester who = o.object->Requester();
    // Usage is counted in whole kilobytes, so a file with a single byte of data takes 1024.
    EXPECT_EQ(1024, list.DiskUsage(&who, ""));
    EXPECT_EQ(0, list.DeleteAll(&who, ""));
    EXPECT_FALSE(SolExists(o.object->Paths().primaryFile));
    // Deleting marks the open object as changed. Without that, the next flush would find nothing
    // new in "x" and report success with no file on disk.
    EXPECT_TRUE(o.object->Dirty());
    EXPECT_EQ(kFlushDone, o.object->Flush(false, false, 0));
    EXPECT_TRUE(SolExists(o.object->Paths().primaryFile));
}

namespace {

// A script layer whose data is a map of member names to value bytes; it takes no value that
// reads "unreadable", as a layer without a form for it.
class MapObject : public SharedObjectCore {
public:
    using SharedObjectCore::SharedObjectCore;
    MemberValues data;
    // Writes each member as name=value; in the map's order, which the checks on the file's text
    // rely on. Returning false for an empty map says there is no property to store.
    bool WriteProperties(std::vector<uint8_t>* out) override {
        for (const auto& [name, value] : data) {
            out->insert(out->end(), name.begin(), name.end());
            out->push_back('=');
            out->insert(out->end(), value.begin(), value.end());
            out->push_back(';');
        }
        return !data.empty();
    }
    void SendStatus(const char*, const char*) override {}
    bool ReadMemberValues(MemberValues* out) override {
        *out = data;
        return true;
    }
    // False refuses the value and leaves the map as it was. The core must not take the member's
    // absence here for a removal.
    bool StoreMemberValue(const std::string& name, const std::vector<uint8_t>& value) override {
        if (std::string(value.begin(), value.end()) == "unreadable") return false;
        data[name] = value;
        return true;
    }
    void RemoveMember(const std::string& name) override { data.erase(name); }
    void Set(const std::string& name, const std::string& value) { data[name].assign(value.begin(), value.end()); }
    // Gives "-" for a missing member, so that it can be told from one holding an empty value.
    std::string Get(const std::string& name) const {
        auto it = data.find(name);
        return it == data.end() ? "-" : std::string(it->second.begin(), it->second.end());
    }
};

// Opens a view without reading a file. With a live object given, the view shares its record and
// gets its members from there; with null it starts a record of its own.
std::unique_ptr<MapObject> OpenMapObject(SharedObjectList& list, SharedObjectCore* live) {
    StorageRequester who;
    who.url = "http://example.com/m.swf";
    SharedObjectPaths paths;
    EXPECT_TRUE(
        BuildSharedObjectPaths(list.Roots(), &who, std::string(), nullptr, "both", true, false, true, true, &paths));
    auto o = std::make_unique<MapObject>(list);
    o->Attach(paths, "both", kSharedObjectInLocalFile | kSharedObjectLocal, false, who);
    // Joining comes after Attach, which gives the view its paths and requester, and before the
    // load is finished, so the view is complete with the live one's members when it goes into use.
    if (live) o->JoinRecord(live);
    o->FinishLoad(SharedObjectLoad::kNothing);
    return o;
}

}  // namespace

// Two views of one stored object (the two script layers' objects for it): what either changed
// reaches the other before either writes, the writer's own change wins, removals travel, a value
// one view cannot take stays the other's, the frame's pass lets them meet too, and a view left
// alone goes on by itself.
TEST(SharedObjectCore, ViewsOfOneRecordMeetBeforeEitherWrites) {
    // The list is declared before the views and so is destroyed after them, as they refer to it.
    ScratchFolder dir;
    SharedObjectList list(dir.path());
    std::unique_ptr<MapObject> a = OpenMapObject(list, nullptr);
    a->Set("x", "1");
    std::unique_ptr<MapObject> b = OpenMapObject(list, a.get());
    EXPECT_EQ("1", b->Get("x")) << "the new view starts with what the live one holds";

    a->Set("y", "from a");
    b->Set("z", "from b");
    // Only b flushes, yet both views change: y comes over from a before the write, and z goes to a
    // without a flush of its own.
    EXPECT_EQ(kFlushDone, b->Flush(false, false, 0));
    EXPECT_EQ("from a", b->Get("y"));
    EXPECT_EQ("from b", a->Get("z"));
    const std::string file = b->Paths().primaryFile;
    EXPECT_NE(std::string::npos, SolText(file).find("y=from a;z=from b;"));
    EXPECT_EQ(file, a->Paths().existingFile) << "the file one view wrote is the other's too";

    a->Set("x", "a's");
    b->Set("x", "b's");
    b->data.erase("z");
    // Both views changed x, and a is the one writing, so its value replaces b's. The removal of z
    // in b meets no change in a and is carried over, even though b did not flush.
    EXPECT_EQ(kFlushDone, a->Flush(false, false, 0));
    EXPECT_EQ("a's", a->Get("x"));
    EXPECT_EQ("a's", b->Get("x"));
    EXPECT_EQ("-", a->Get("z"));

    b->Set("odd", "unreadable");
    // Flushing from both sides checks both directions: a refuses the value when b offers it, and b
    // must not drop it afterwards because a has none.
    a->Flush(false, false, 0);
    b->Flush(false, false, 0);
    EXPECT_EQ("-", a->Get("odd"));
    EXPECT_EQ("unreadable", b->Get("odd")) << "what one view cannot take is no removal";

    // Each frame's pass lets the views meet without a write.
    a->Set("v", "seen");
    list.Service(false, false);
    EXPECT_EQ("seen", b->Get("v"));

    // Destroying one view must leave the record usable, with no trace of b to be met at the next
    // flush.
    b.reset();
    a->Set("w", "alone");
    EXPECT_EQ(kFlushDone, a->Flush(false, false, 0));
    EXPECT_NE(std::string::npos, SolText(file).find("w=alone;"));
    list.CloseAll();
}
