// The file system on real files in a scratch folder of each case: streams and their positions,
// errors and extension, the open flags, folders created and listed, and renames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/MacFileSystem.h"
#include "kestrel/platform/mac/tests/TestHeap.h"

using kestrel::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// Conversion goes through c_str(), so the text ends at its first NUL byte. The test heap has to be
// running before this is called, which is why the suite starts it ahead of the first case.
KestrelFileString Path(const std::string& text) { return KestrelFileString::KestrelFileStringUTF8(text.c_str()); }

// Reads the bytes through a handle of its own, independent of the stream under test. A file that
// cannot be opened gives "" just as an empty file does, so an expectation of "" does not prove
// that the file exists.
std::string Contents(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary ofstream is destroyed at the end of the statement, which flushes and closes the
// file before the next line looks at it. An existing file is cut to nothing first.
void Write(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// GoogleTest builds a new fixture object for each case, so the scratch folder and the file system
// start fresh, while the heap is shared by the whole suite.
class FileSystem : public ::testing::Test {
protected:
    // Paths live in the player's fixed-size heap.
    static void SetUpTestSuite() { StartTestHeap(); }
    static void TearDownTestSuite() { StopTestHeap(); }
    // A fatal failure here keeps GoogleTest from running the case body, so no case works with
    // paths in a folder that was never made.
    void SetUp() override { ASSERT_TRUE(dir_.made()); }
    // Hands the stream to the caller as its owner. A null result means the open was refused, and
    // several cases expect exactly that.
    std::unique_ptr<FileStream> Open(const std::string& file, uint32_t flags)
    {
        KestrelFileString p = Path(file);
        return std::unique_ptr<FileStream>(files_.OpenFileHandle(p, flags));
    }
    ScratchFolder dir_;
    MacFileSystem files_;
};

TEST_F(FileSystem, SeeksStopAtTheEndAndReadsAtTheEndGiveNothing)
{
    Write(dir_ / "f", std::string(100, 'a'));
    auto s = Open(dir_ / "f", kFileOpenRead | kFileOpenWrite);
    ASSERT_TRUE(s);
    int64_t at = -1;
    ASSERT_TRUE(s->GetPosition(&at));
    EXPECT_EQ(at, 0);
    // The rows run in order on one stream, so a row relative to the current position depends on
    // the row before it. Ten past the end of 100 stops at 100, -10 from the end gives 90, and 5
    // more gives 95. From 40, going back 41 would land at -1, so the seek is refused and reports
    // position 0. INT64_MAX from the end would overflow and is refused in the same way.
    struct Case {
        int64_t offset;
        int32_t origin;
        bool ok;
        int64_t position;
    } cases[] = {
        {10, kSeekFromEnd, true, 100},    {-10, kSeekFromEnd, true, 90}, {5, kSeekFromCurrent, true, 95},
        {40, kSeekFromStart, true, 40},   {-41, kSeekFromCurrent, false, 0}, {INT64_MAX, kSeekFromEnd, false, 0},
        {250, kSeekFromStart, true, 100},
    };
    for (const Case& c : cases) {
        int64_t got = -1;
        EXPECT_EQ(s->Seek(c.offset, c.origin, &got), c.ok) << c.offset;
        EXPECT_EQ(got, c.position) << c.offset;
        // A successful seek must also clear the error left by an earlier one: the last row
        // succeeds right after two refusals and expects kFileErrorNone.
        EXPECT_EQ(s->GetError(), c.ok ? kFileErrorNone : kFileErrorIO) << c.offset;
    }
    char buffer[8];
    // Starts at a value the read cannot produce, so the 0 expected below must have been written by
    // Read. The last seek left the stream at 100, and reading there succeeds with no bytes instead
    // of failing.
    uint32_t count = 99;
    EXPECT_TRUE(s->Read(buffer, sizeof buffer, &count));
    EXPECT_EQ(count, 0u);
    // Four bytes remain from 96 to 100, so a request for eight is cut to four and still succeeds.
    s->Seek(96, kSeekFromStart, &at);
    EXPECT_TRUE(s->Read(buffer, sizeof buffer, &count));
    EXPECT_EQ(count, 4u);
    s->GetPosition(&at);
    EXPECT_EQ(at, 100);
}

TEST_F(FileSystem, WritesAndAppendsLandWhereThePositionSays)
{
    Write(dir_ / "f", "0123456789");
    auto s = Open(dir_ / "f", kFileOpenRead | kFileOpenWrite);
    ASSERT_TRUE(s);
    int64_t at = 0;
    s->Seek(3, kSeekFromStart, &at);
    // Two bytes written at 3 leave the position at 5, so the read that follows without a seek
    // starts at "567" and ends at 8.
    ASSERT_TRUE(s->Write("ab", 2));
    char buffer[4] = {};
    uint32_t count = 0;
    ASSERT_TRUE(s->Read(buffer, 3, &count));
    EXPECT_EQ(std::string(buffer, count), "567");
    // Append ignores the position of 8 and goes to the end, at 10. It leaves both the size and the
    // position at 12.
    ASSERT_TRUE(s->Append("XY", 2));
    int64_t size = 0;
    s->GetSize(&size);
    s->GetPosition(&at);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(at, 12);
    // Flushed before Contents reads the file through another handle, so that the check does not
    // depend on buffered bytes.
    EXPECT_TRUE(s->Flush());
    EXPECT_EQ(Contents(dir_ / "f"), "012ab56789XY");
}

TEST_F(FileSystem, AWriteBeyondTheEndExtendsTheFileFirst)
{
    Write(dir_ / "f", std::string(200, 'a'));
    auto s = Open(dir_ / "f", kFileOpenRead | kFileOpenWrite);
    ASSERT_TRUE(s);
    int64_t at = 0;
    s->Seek(150, kSeekFromStart, &at);
    // Someone else cuts the file to 100 bytes; the stream still stands at 150.
    ASSERT_EQ(truncate((dir_ / "f").c_str(), 100), 0);
    // The position of 150 is now 50 bytes past the end. The gap from 100 to 149 is filled with
    // zero bytes and the "z" lands at 150, which makes 151 bytes.
    ASSERT_TRUE(s->Write("z", 1));
    const std::string now = Contents(dir_ / "f");
    ASSERT_EQ(now.size(), 151u);
    EXPECT_EQ(now.substr(100, 50), std::string(50, '\0'));
    EXPECT_EQ(now.back(), 'z');
}

TEST_F(FileSystem, AFullDiskIsToldApartFromOtherWriteFailures)
{
    // The kernel's always-full device fails every write as a full volume does.
    auto full = Open("/dev/full", kFileOpenWrite);
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->Write("x", 1));
    EXPECT_EQ(full->GetError(), kFileErrorNoSpace);
    // A used-up quota is a full disk too; no other failure has an id of its own.
    const struct {
        int error;
        int32_t id;
    } cases[] = {{ENOSPC, kFileErrorNoSpace}, {EDQUOT, kFileErrorNoSpace}, {EIO, kFileErrorIO},
                 {EACCES, kFileErrorIO},      {EFBIG, kFileErrorIO},       {0, kFileErrorIO}};
    for (const auto& c : cases) EXPECT_EQ(MacFileStream::WriteFailureError(c.error), c.id) << c.error;
}

TEST_F(FileSystem, OpenFlags)
{
    Write(dir_ / "old", "kept");
    // The rows for "old" build on each other: the truncating row empties "kept", and so the
    // read-only row after it finds "".
    struct Case {
        const char* name;
        uint32_t flags;
        bool opens;
        const char* contentsAfter;  // null: the file does not exist afterwards
    } cases[] = {
        {"new", kFileOpenCreate, false, nullptr},  // create without write is invalid
        {"new", kFileOpenRead, false, nullptr},
        {"new", 0x04 | kFileOpenWrite, false, nullptr},
        {"new", 0, false, nullptr},
        {"new", kFileOpenWrite, false, nullptr},
        {"new", kFileOpenWrite | kFileOpenCreate, true, ""},
        {"old", kFileOpenRead | kFileOpenWrite | kFileOpenTruncate, true, ""},
        {"old", kFileOpenRead, true, ""},
    };
    for (const Case& c : cases) {
        // Puts "new" back to missing before each row, so that a file created by one row cannot
        // make the next one open. Removing a file that is not there is no error.
        fs::remove(dir_ / "new");
        auto s = Open(dir_ / c.name, c.flags);
        EXPECT_EQ(s != nullptr, c.opens) << c.name << " " << c.flags;
        // Closes the stream before the contents are examined.
        s.reset();
        if (c.contentsAfter)
            EXPECT_EQ(Contents(dir_ / c.name), c.contentsAfter) << c.name << " " << c.flags;
        else
            EXPECT_FALSE(fs::exists(dir_ / c.name)) << c.flags;
    }
}

TEST_F(FileSystem, OutputFilesStartAfreshOrAddToTheEnd)
{
    Write(dir_ / "log", "one;");
    KestrelFileString p = Path(dir_ / "log");
    // The second argument chooses the mode: 0 keeps "one;" and adds after it, while 1 further down
    // drops what the file held.
    std::unique_ptr<FileAppender> add(files_.OpenFile(p, 0));
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->AppendBytes("two;", 4));
    // The appender is destroyed before the file is read, so whatever it still holds has been
    // written out by then.
    add.reset();
    EXPECT_EQ(Contents(dir_ / "log"), "one;two;");
    std::unique_ptr<FileAppender> fresh(files_.OpenFile(p, 1));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->AppendBytes("three", 5));
    fresh.reset();
    EXPECT_EQ(Contents(dir_ / "log"), "three");
}

TEST_F(FileSystem, TemporaryFilesGoWithTheirStream)
{
    std::unique_ptr<FileStream> s(files_.OpenTempFile());
    ASSERT_TRUE(s);
    // Kept as a std::string of its own, because the path is needed once more after the stream is
    // gone.
    const std::string path = s->GetPath().GetUTF8();
    EXPECT_NE(path.find("KestrelTmp."), std::string::npos);
    ASSERT_TRUE(s->Write("abc", 3));
    // The file can be read by its name while the stream is still open, and without a call to
    // Flush.
    EXPECT_EQ(Contents(path), "abc");
    s.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileSystem, ColonPathsAreTriedAsFolderPathsForReading)
{
    // "Volume:rest" reads "/Volume/rest" when no such name exists as written.
    Write(dir_ / "a.txt", "colon");
    // Drops the leading slash and turns the others into colons: "/tmp/x/a.txt" becomes
    // "tmp:x:a.txt". The stream reports the slash path it actually opened, not the name it was
    // given.
    std::string colon = (dir_ / "a.txt").substr(1);
    for (char& ch : colon)
        if (ch == '/') ch = ':';
    auto s = Open(colon, kFileOpenRead);
    ASSERT_TRUE(s);
    EXPECT_EQ(std::string(s->GetPath().GetUTF8()), dir_ / "a.txt");
    char buffer[8];
    uint32_t count = 0;
    ASSERT_TRUE(s->Read(buffer, sizeof buffer, &count));
    EXPECT_EQ(std::string(buffer, count), "colon");
    // Writers never rewrite the name.
    EXPECT_FALSE(Open(colon, kFileOpenWrite));
}

TEST_F(FileSystem, FolderCreationStopsAtAPlainFileAndInheritsPermissions)
{
    Write(dir_ / "plain", "x");
    KestrelFileString blocked = Path(dir_ / "plain/b/c");
    EXPECT_FALSE(files_.CreateDirectories(blocked));
    // The refusal must come before anything is made below the plain file. An empty path and a path
    // that names a plain file are refused too.
    EXPECT_FALSE(fs::exists(dir_ / "plain/b"));
    KestrelFileString empty = Path("");
    EXPECT_FALSE(files_.CreateDirectories(empty));
    KestrelFileString file = Path(dir_ / "plain");
    EXPECT_FALSE(files_.CreateDirectories(file));

    fs::create_directory(dir_ / "base");
    // Set with chmod because the mode given at creation passes through the process's umask. 0750
    // must then reach "two" by way of "one", which did not exist either.
    ASSERT_EQ(chmod((dir_ / "base").c_str(), 0750), 0);
    KestrelFileString deep = Path(dir_ / "base/one/two");
    ASSERT_TRUE(files_.CreateDirectories(deep));
    struct stat st{};
    ASSERT_EQ(stat((dir_ / "base/one/two").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    // A folder that is already there counts as success.
    EXPECT_TRUE(files_.CreateDirectories(deep));
}

TEST_F(FileSystem, ListingsDoNotDescendAndNamesAreComposed)
{
    fs::create_directories(dir_ / "top/sub/deeper");
    Write(dir_ / "top/sub/inside", "x");
    // "e" followed by a combining acute accent comes back as one composed letter.
    Write(dir_ / "top/cafe\xcc\x81", "x");
    KestrelFileString top = Path(dir_ / "top");
    DirectoryEntry entry;
    DirectoryEnumerator* e = files_.OpenDirectory(top, &entry);
    ASSERT_NE(e, nullptr);
    // A set, because a folder is listed in no fixed order.
    std::set<std::pair<std::string, int>> seen;
    // OpenDirectory has already filled in the first entry, so the loop takes an entry before it
    // asks for the next; a plain while loop would lose the first one.
    do seen.insert({entry.name.GetUTF8(), entry.isDirectory});
    while (files_.NextDirectoryEntry(e, &entry));
    EXPECT_TRUE(files_.CloseDirectory(e));
    // "deeper" and "inside" lie one level down and must be absent.
    const std::set<std::pair<std::string, int>> expected = {{"sub", 1}, {"caf\xc3\xa9", 0}};
    EXPECT_EQ(seen, expected);

    fs::create_directory(dir_ / "empty");
    KestrelFileString empty = Path(dir_ / "empty");
    // An empty folder and a missing one both give null, so there is no enumerator to close and the
    // caller cannot tell the two apart here.
    EXPECT_EQ(files_.OpenDirectory(empty, &entry), nullptr);
    KestrelFileString missing = Path(dir_ / "missing");
    EXPECT_EQ(files_.OpenDirectory(missing, &entry), nullptr);
}

TEST_F(FileSystem, RenamesDeletionAndFolderRemoval)
{
    Write(dir_ / "a", "1");
    fs::create_directory(dir_ / "sub");
    // RenameFile takes the new name first and the existing item second.
    KestrelFileString a = Path(dir_ / "a"), bare = Path("b"), none = Path("");
    EXPECT_FALSE(files_.RenameFile(none, a));
    // A bare name stays in the item's folder.
    ASSERT_TRUE(files_.RenameFile(bare, a));
    EXPECT_EQ(Contents(dir_ / "b"), "1");
    KestrelFileString b = Path(dir_ / "b"), moved = Path(dir_ / "sub/c");
    ASSERT_TRUE(files_.RenameFile(moved, b));
    EXPECT_TRUE(fs::exists(dir_ / "sub/c"));
    // An existing target is not replaced.
    Write(dir_ / "d", "2");
    KestrelFileString d = Path(dir_ / "d");
    EXPECT_FALSE(files_.RenameFile(moved, d));
    EXPECT_EQ(Contents(dir_ / "sub/c"), "1");

    KestrelFileString sub = Path(dir_ / "sub");
    EXPECT_FALSE(files_.RemoveDirectory(sub));  // not empty
    EXPECT_TRUE(files_.DeleteFile(moved));
    // Deleting a file that has just been deleted reports failure.
    EXPECT_FALSE(files_.DeleteFile(moved));
    fs::create_directory_symlink(dir_ / "sub", dir_ / "link");
    KestrelFileString link = Path(dir_ / "link");
    EXPECT_TRUE(files_.RemoveDirectory(link));  // the link goes, its folder stays
    EXPECT_TRUE(fs::exists(dir_ / "sub"));
    EXPECT_TRUE(files_.RemoveDirectory(sub));
}

TEST_F(FileSystem, FileFacts)
{
    Write(dir_ / "f", std::string(42, 'x'));
    KestrelFileString f = Path(dir_ / "f"), missing = Path(dir_ / "missing");
    EXPECT_TRUE(files_.Exists(f));
    EXPECT_FALSE(files_.Exists(missing));
    // A path that held text and was then cleared must count as not existing.
    KestrelFileString cleared = Path("x");
    cleared.Clear();
    EXPECT_FALSE(files_.Exists(cleared));
    int64_t size = 0;
    ASSERT_TRUE(files_.GetFileSize(f, &size));
    EXPECT_EQ(size, 42);
    EXPECT_FALSE(files_.GetFileSize(missing, &size));
    double created = 0, modified = 0;
    struct stat st{};
    stat((dir_ / "f").c_str(), &st);
    ASSERT_TRUE(files_.GetFileTimes(f, &created, &modified));
    // File times are in milliseconds; dividing by 1000 and dropping the fraction gives the whole
    // seconds of st_mtime.
    EXPECT_EQ(static_cast<int64_t>(modified / 1000), st.st_mtime);
    EXPECT_GT(created, 0);
    EXPECT_FALSE(files_.GetFileTimes(missing, &created, &modified));
    EXPECT_EQ(files_.GetHFSCreatorCode(f), 0u);

    EXPECT_EQ(files_.GetAccess(missing), 0);
    // Access is a sum: 2 for reading and 1 for writing, so 3 means both. A missing file gives 0.
    EXPECT_EQ(files_.GetAccess(f), 3);
    // Root passes the permission bits, so the read-only and write-only results would not hold for
    // it.
    if (geteuid() != 0) {
        chmod((dir_ / "f").c_str(), 0444);
        EXPECT_EQ(files_.GetAccess(f), 2);
        chmod((dir_ / "f").c_str(), 0200);
        EXPECT_EQ(files_.GetAccess(f), 1);
    }
    double freeBytes = 0, total = 0;
    KestrelFileString folder = Path(dir_.path());
    ASSERT_TRUE(files_.GetVolumeSpace(folder, &freeBytes, &total));
    EXPECT_GT(total, 0);
    EXPECT_LE(freeBytes, total);
    EXPECT_FALSE(files_.GetVolumeSpace(missing, &freeBytes, &total));
}

TEST_F(FileSystem, HomeCurrentAndURLPaths)
{
    KestrelFileString home, current, fromURL;
    ASSERT_TRUE(files_.GetHomeDirectory(&home));
    EXPECT_STRNE(home.GetUTF8(), "");
    ASSERT_TRUE(files_.GetCurrentDirectory(&current));
    EXPECT_EQ(std::string(current.GetUTF8()), fs::current_path().string());
    ASSERT_TRUE(MacFileSystem::GetURLPath("file:///tmp/cafe%CC%81.swf", &fromURL));
    // The escapes are decoded first and the name then composed: "e" with the bytes CC 81 becomes
    // the single letter C3 A9.
    EXPECT_STREQ(fromURL.GetUTF8(), "/tmp/caf\xc3\xa9.swf");
    ASSERT_TRUE(MacFileSystem::GetURLPath("http://example.org/a/b?q=1", &fromURL));
    // Host and query are dropped and the path alone is kept. A URL with no path after its host is
    // refused.
    EXPECT_STREQ(fromURL.GetUTF8(), "/a/b");
    EXPECT_FALSE(MacFileSystem::GetURLPath("http://example.org", &fromURL));
    EXPECT_FALSE(MacFileSystem::GetURLPath("not a url", &fromURL));
}

}  // namespace
