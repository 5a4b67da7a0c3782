// The file-backed data stores of progressive playback over the desktop's file system: a local
// file read by name and a temporary file written and read back, their open test, and the read
// position a user keeps across the lock.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "core/testing/ScratchFolder.h"
#include "gc/EnterFrame.h"
#include "kestrel/net/MediaDataStore.h"
#include "kestrel/platform/mac/MacFileSystem.h"
#include "kestrel/platform/mac/tests/TestHeap.h"

using kestrel::testing::ScratchFolder;

namespace {

// A file system that cannot make temporary files.
class NoTempFiles : public MacFileSystem {
public:
    FileStream* OpenTempFile() override { return nullptr; }
};

class ProgressiveStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartTestHeap(); }
    static void TearDownTestSuite() { StopTestHeap(); }
    void SetUp() override { ASSERT_TRUE(dir_.made()); }
    ScratchFolder dir_;
    MacFileSystem files_;
};

TEST_F(ProgressiveStreams, LocalFileOpensOnlyWhenItCanBeRead)
{
    std::ofstream(dir_ / "clip.flv", std::ios::binary) << "FLV-bytes";
    LocalFileDataStore missing(&files_, KestrelFileString::KestrelFileStringUTF8((dir_ / "none.flv").c_str()));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.IsOpen());
    int64_t at = 0, size = 7;
    uint32_t count = 9;
    char buf[16];
    EXPECT_FALSE(missing.Tell(&at));
    EXPECT_EQ(at, -1);
    EXPECT_FALSE(missing.GetSize(&size));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(missing.Read(buf, sizeof buf, &count));
    EXPECT_EQ(count, 0u);

    LocalFileDataStore file(&files_, KestrelFileString::KestrelFileStringUTF8((dir_ / "clip.flv").c_str()));
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Open());
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.GetSize(&size));
    EXPECT_EQ(size, 9);
    EXPECT_FALSE(file.Write("x", 1)); // read only
    ASSERT_TRUE(file.Read(buf, 4, &count));
    EXPECT_EQ(std::string(buf, count), "FLV-");

    // A user keeps its position while another moves the stream.
    file.Lock(false);
    file.Unlock(true);
    EXPECT_EQ(file.GetSavedPosition(), 4);
    file.Lock(false);
    ASSERT_TRUE(file.Seek(0, 1, &at));
    file.Unlock(false);
    file.Lock(true);
    ASSERT_TRUE(file.Read(buf, 5, &count));
    file.Unlock(false);
    EXPECT_EQ(std::string(buf, count), "bytes");
}

// A hold of the stream taken inside a heap frame is released when an abort unwinds the frame,
// so the stream's other users are not locked out for good.
TEST_F(ProgressiveStreams, AnAbortThatUnwindsTheFrameReleasesTheLock)
{
    struct Probe : MemoryDataStore {
        uint32_t Holds() const { return lock_.getHoldCount(); }
        const void* Section() const { return &lock_; }
    } stream;
    {
        corvex::EnterFrame frame;
        stream.Lock(true);
        stream.Lock(false);
        EXPECT_EQ(stream.Holds(), 2u);
        EXPECT_EQ(static_cast<const void*>(frame.abortUnwindList), stream.Section());
        stream.Unlock(true);
        EXPECT_EQ(stream.Holds(), 1u);
        frame.unwindAbortObjects();
        EXPECT_EQ(stream.Holds(), 0u);
        EXPECT_EQ(frame.abortUnwindList, nullptr);
    }
    // Another thread takes the stream at once.
    bool taken = false;
    std::thread other([&] {
        stream.Lock(true);
        taken = true;
        stream.Unlock(false);
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST_F(ProgressiveStreams, TemporaryFileBuffersTheDownload)
{
    NoTempFiles refusing;
    TempFileDataStore refused(&refusing);
    EXPECT_FALSE(refused.Open());
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_FALSE(refused.Write("x", 1));

    TempFileDataStore temp(&files_);
    EXPECT_FALSE(temp.IsOpen());
    ASSERT_TRUE(temp.Open());
    EXPECT_TRUE(temp.IsOpen());
    ASSERT_TRUE(temp.Write("0123456789", 10));
    int64_t at = -1, size = 0;
    EXPECT_TRUE(temp.GetSize(&size));
    EXPECT_EQ(size, 10);
    ASSERT_TRUE(temp.Seek(3, 1, &at));
    EXPECT_EQ(at, 3);
    char buf[4];
    uint32_t count = 0;
    ASSERT_TRUE(temp.Read(buf, 4, &count));
    EXPECT_EQ(std::string(buf, count), "3456");
    EXPECT_TRUE(temp.Tell(&at));
    EXPECT_EQ(at, 7);
    EXPECT_FALSE(temp.IsView());

    // Reset starts over on a new, empty temporary file; without a file there is nothing to do.
    EXPECT_TRUE(refused.Reset());
    EXPECT_FALSE(refused.IsOpen());
    ASSERT_TRUE(temp.Reset());
    EXPECT_TRUE(temp.IsOpen());
    EXPECT_TRUE(temp.GetSize(&size));
    EXPECT_EQ(size, 0);
    ASSERT_TRUE(temp.Write("ab", 2));
    temp.SeekTo(0, 1);
    ASSERT_TRUE(temp.Read(buf, 4, &count));
    EXPECT_EQ(std::string(buf, count), "ab");
}

} // namespace
