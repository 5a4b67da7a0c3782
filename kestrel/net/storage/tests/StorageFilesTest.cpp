// The storage file helpers: whole files, text files by their marks, log files and the clamps.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/storage/StorageFiles.h"

using kestrel::testing::ScratchFolder;

namespace {

// Binary mode keeps line ends and marks byte for byte. The stream is a temporary, so the file is
// flushed and closed when the statement ends and can be read straight away.
void PutStorageFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened also gives an empty string, so a comparison with "" does not show
// that the file exists.
std::string StorageFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class StorageFiles : public CoreHeapFixture {};

}  // namespace

TEST_F(StorageFiles, ReadsWholeFilesAndEmptyOnes) {
    ScratchFolder dir;
    PutStorageFile(dir / "empty", "");
    // The explicit length keeps the zero byte, which would otherwise end the text after "ab".
    PutStorageFile(dir / "some", std::string("ab\0c", 4));
    // Filled beforehand, so that reading the empty file has to clear old contents and not merely
    // succeed.
    std::vector<uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(ReadEntireFile(dir / "empty", &bytes));
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(ReadEntireFile(dir / "some", &bytes));
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 0, 'c'}), bytes);
    EXPECT_FALSE(ReadEntireFile(dir / "missing", &bytes));
    EXPECT_FALSE(ReadEntireFile(dir.path(), &bytes));
    uint8_t three[3] = {};
    // Reading fewer bytes than the file has is fine, but asking for five of four fails: the buffer
    // is filled completely or the call reports false.
    EXPECT_TRUE(ReadFileInto(dir / "some", three, 3));
    uint8_t five[5] = {};
    EXPECT_FALSE(ReadFileInto(dir / "some", five, 5));
}

TEST_F(StorageFiles, TextFilesFollowTheirByteOrderMarks) {
    ScratchFolder dir;
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"mark only", "\xEF\xBB\xBF", ""},
        {"utf-8", "\xEF\xBB\xBFk\xC3\xA9y", "k\xC3\xA9y"},
        {"utf-16 big-endian", std::string("\xFE\xFF\0k\0\xE9", 6), "k\xC3\xA9"},
        {"utf-16 little-endian", std::string("\xFF\xFEk\0\xE9\0", 6), "k\xC3\xA9"},
        {"plain ascii", "key = 1\n", "key = 1\n"},
    };
    for (const auto& c : cases) {
        PutStorageFile(dir / "t", c.bytes);
        // Starts out non-empty so that the file with nothing but a mark must clear it.
        std::string text = "x";
        size_t raw = 0;
        ASSERT_TRUE(ReadTextFile(dir / "t", &text, &raw)) << c.name;
        EXPECT_EQ(c.text, text) << c.name;
        // The raw size counts the file's bytes, mark included: the first case has 3 raw bytes and
        // no text.
        EXPECT_EQ(c.bytes.size(), raw) << c.name;
    }
}

TEST_F(StorageFiles, LogFilesAppendButNeverWriteNothing) {
    ScratchFolder dir;
    std::string logs;
    ASSERT_TRUE(GetLogsDirectory(dir.path(), &logs));
    EXPECT_EQ(dir / "Logs", logs);
    EXPECT_TRUE(WriteLogFile(dir.path(), "a.txt", "one\n", kWriteAppend));
    EXPECT_TRUE(WriteLogFile(dir.path(), "a.txt", "two\n", kWriteAppend));
    // Appending nothing is refused, while replacing with nothing succeeds further down and empties
    // the log.
    EXPECT_FALSE(WriteLogFile(dir.path(), "a.txt", "", kWriteAppend));
    EXPECT_EQ("one\ntwo\n", StorageFileText(logs + "/a.txt"));
    EXPECT_TRUE(WriteLogFile(dir.path(), "a.txt", "", kWriteReplace));
    EXPECT_EQ("", StorageFileText(logs + "/a.txt"));
    EXPECT_FALSE(GetLogsDirectory("", &logs));
}

TEST_F(StorageFiles, ParentFoldersAndPathComponents) {
    ScratchFolder dir;
    // Makes the folders a, b and c but not file.sol, which the next line then writes as a file.
    EXPECT_TRUE(EnsureParentDirectory(dir / "a/b/c/file.sol"));
    EXPECT_TRUE(WriteWholeFile(dir / "a/b/c/file.sol", "x", 1, kWriteReplace));
    EXPECT_FALSE(EnsureParentDirectory("no-slash"));
    std::string p;
    AppendPathComponent(&p, "D");
    EXPECT_EQ("/D", p);
    // Only one slash is taken off: three in front of the x come out as two, and "root/" with "/y"
    // shares a single one.
    AppendPathComponent(&p, "///x");
    EXPECT_EQ("/D//x", p);
    std::string q = "root/";
    AppendPathComponent(&q, "/y");
    EXPECT_EQ("root/y", q);
}

TEST(StorageClamps, ClampToTheirRanges) {
    // The result tells whether the value had to be changed. The signed clamp also starts at 0, so
    // -1 becomes 0.
    int32_t i = 7;
    EXPECT_TRUE(ClampToInt32(int64_t(1) << 31, &i));
    EXPECT_EQ(2147483647, i);
    EXPECT_TRUE(ClampToInt32(-1, &i));
    EXPECT_EQ(0, i);
    EXPECT_FALSE(ClampToInt32(5, &i));
    EXPECT_EQ(5, i);
    uint32_t u = 7;
    EXPECT_TRUE(ClampToUInt32(int64_t(1) << 32, &u));
    EXPECT_EQ(4294967295u, u);
    EXPECT_TRUE(ClampToUInt32(-3, &u));
    EXPECT_EQ(0u, u);
}

// A UTF-16 file cut inside its last unit: the half unit is dropped, and the text ends where the
// whole units do.
TEST_F(StorageFiles, TextFilesCutInsideAUnitEndWithTheirWholeUnits) {
    ScratchFolder dir;
    // Seven bytes are the two of the mark, two whole units of two and one left over. In the last
    // case the single byte behind the mark is all there is, so the text is empty.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string("\xFF\xFEk\0y\0=", 7), "ky"},
        {std::string("\xFE\xFF\0k\0y\0", 7), "ky"},
        {std::string("\xFF\xFE=", 3), ""},
    };
    for (const auto& c : cases) {
        PutStorageFile(dir / "t", c.bytes);
        std::string text = "x";
        ASSERT_TRUE(ReadTextFile(dir / "t", &text));
        EXPECT_EQ(c.text, text);
    }
}
