// The shared file-system operations: open flags, error ids, the log folder and the standard
// error stream sent to a log file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/ScratchFolder.h"
#include "core/tests/CoreHeapFixture.h"
#include "kestrel/net/FileSystemBase.h"

using kestrel::testing::ScratchFolder;

namespace {

KestrelFileString Path(const std::string& text) { return KestrelFileString::KestrelFileStringUTF8(text.c_str()); }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing file shows up as a failed comparison.
std::string Contents(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileSystem : public CoreHeapFixture {
protected:
    ScratchFolder dir_;
};

TEST(FileSystemFlags, ValidFlagWords)
{
    // 0x10 is taken beside 0x02 or 0x03 (0x12, 0x93) but refused alone or beside 0x01 (0x11). 0x04
    // and 0x100 spoil a word whose low bits would pass: 0x06 is 0x02 with 0x04.
    struct Case {
        uint32_t flags;
        bool valid;
    } cases[] = {
        {0x01, true},  {0x02, true},  {0x03, true},  {0x12, true},  {0x72, true},  {0x93, true},  {0xF3, true},
        {0x00, false}, {0x10, false}, {0x11, false}, {0x81, false}, {0x04, false}, {0x06, false}, {0x102, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidOpenFlags(c.flags), c.valid) << std::hex << c.flags;
}

TEST(FileSystemErrors, ErrnoValuesMapToTheirIds)
{
    // Several errors share one id, so an id cannot be turned back into its errno value.
    const std::pair<int, int32_t> table[] = {
        {EINVAL, 3000}, {ELOOP, 3000},   {ENAMETOOLONG, 3000}, {EACCES, 3001}, {ENOENT, 3003},
        {ENOSPC, 3004}, {EDQUOT, 3004},  {EPERM, 3006},        {ENOTDIR, 3007}, {EROFS, 3008},
        {ENOTEMPTY, 3010}, {EEXIST, 3011}, {EBUSY, 3013},      {EIO, 2038},    {EISDIR, 2038},
    };
    for (auto [error, id] : table) EXPECT_EQ(FileErrorFromErrno(error), id) << error;
}

TEST_F(FileSystem, LogsFolderAndStandardErrorSentToALogFile)
{
    KestrelFileString base = Path(dir_ / "storage"), logs;
    // Made with its parents when missing, and found again when there.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(FileSystemBase::GetLogsFolder(base, &logs)) << pass;
        EXPECT_EQ(std::string(logs.GetUTF8()), dir_ / "storage/Logs");
        EXPECT_TRUE(std::filesystem::is_directory(dir_ / "storage/Logs"));
    }
    // Below a plain file no folder can be made.
    std::ofstream(dir_ / "plain") << "x";
    KestrelFileString blocked = Path(dir_ / "plain");
    EXPECT_FALSE(FileSystemBase::GetLogsFolder(blocked, &logs));
    // The folder "missing" is never made, so there is nowhere to create the file.
    KestrelFileString unwritable = Path(dir_ / "missing/err.log");
    EXPECT_FALSE(FileSystemBase::RedirectStandardError(unwritable, false));
    // The descriptor belongs to the whole process, so a copy is kept to put back; otherwise later
    // tests would go on writing into this log.
    const int saved = dup(STDERR_FILENO);
    KestrelFileString log = Path(dir_ / "err.log");
    // The temporary stream closes at the end of the statement, so "before;" is on disk before the
    // redirect, which must append to it.
    std::ofstream(dir_ / "err.log") << "before;";
    ASSERT_TRUE(FileSystemBase::RedirectStandardError(log, true));
    fputs("after", stderr);
    // Flushed before the descriptor is put back, or text still buffered would go to the original
    // stream.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(Contents(dir_ / "err.log"), "before;after");
}

}  // namespace
