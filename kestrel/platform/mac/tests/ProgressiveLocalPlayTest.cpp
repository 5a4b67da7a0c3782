// Progressive playback through the desktop's file system: the reader opens the file a "file:" URL
// names (its escapes decoded, or as spelled when only that name exists), a file that is not there
// ends the play with StreamNotFound, and a download too large for memory goes to a temporary file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/progressive/ProgressiveReader.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/platform/mac/MacFileSystem.h"
#include "kestrel/platform/mac/tests/TestHeap.h"

using kestrel::testing::ScratchFolder;

namespace {

class NoStatus : public NetConnection::Client {
public:
    void OnNetStatus(const NetConnection::Status&) override {}
};

// A file system that cannot make temporary files.
class NoTempFiles : public MacFileSystem {
public:
    FileStream* OpenTempFile() override { return nullptr; }
};

class ProgressiveLocalPlay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartTestHeap(); }
    static void TearDownTestSuite() { StopTestHeap(); }
    void SetUp() override
    {
        ASSERT_TRUE(dir_.made());
        host.files = &files;
        connection.ConnectNull();
    }
    void WriteClip(const std::string& name)
    {
        nstest::FlvWriter flv;
        for (uint32_t t = 0; t < 400; t += 40) {
            flv.Video(t, t == 0);
            flv.Audio(t);
        }
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(flv.bytes.data()), static_cast<std::streamsize>(flv.bytes.size()));
    }
    // Frame services until one of the codes is seen (the worker opens the file on its own thread).
    std::string TickUntilOneOf(const std::vector<std::string>& codes)
    {
        for (int i = 0; i < 3000; i++) {
            for (const std::string& c : codes)
                if (client.Saw(c))
                    return c;
            host.now += 10;
            stream.Service();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return "";
    }

    ScratchFolder dir_;
    MacFileSystem files;
    NoStatus noStatus;
    NetConnection connection{nullptr, &noStatus};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    NetStream stream{&connection, &host, &client};
};

TEST_F(ProgressiveLocalPlay, AFileUrlOpensTheFileItNames)
{
    struct Case {
        const char* fileName; // as stored on disk
        const char* urlName;  // as the URL spells it
        const char* expected;
        const char* level;
    };
    const Case cases[] = {
        {"clip.flv", "clip.flv", "NetStream.Play.Start", "status"},
        {"two words.flv", "two%20words.flv", "NetStream.Play.Start", "status"},
        // Decoded, the name is "100 .flv", which is not there; the file has the URL's spelling.
        {"100%20.flv", "100%20.flv", "NetStream.Play.Start", "status"},
        {"here.flv", "missing.flv", "NetStream.Play.StreamNotFound", "error"},
    };
    for (const Case& c : cases) {
        client = nstest::RecordingClient();
        WriteClip(c.fileName);
        stream.SetBufferTime(100);
        const std::string url = "file://" + (dir_ / c.urlName);
        stream.DispatchCommand("play", {AMFValue::String(url)});
        EXPECT_TRUE(host.downloads.empty()) << "a local file is read in place";
        const std::string seen = TickUntilOneOf({"NetStream.Play.Start", "NetStream.Play.StreamNotFound"});
        EXPECT_EQ(seen, c.expected) << url << ": " << client.Joined();
        ASSERT_FALSE(client.levels.empty()) << url;
        EXPECT_EQ(client.levels.front(), c.level) << url;
        stream.Close(false);
    }
}

TEST_F(ProgressiveLocalPlay, ADownloadAnnouncedAboveOneGibibyteGoesToATemporaryFile)
{
    NoTempFiles refusing;
    struct Case {
        FileSystemBase* files;
        int64_t announced;
        bool disk;
    };
    const Case cases[] = {
        {&files, 1073741824, false},
        {&files, 1073741825, true},
        {&refusing, 1073741825, false}, // no temporary file: memory after all
    };
    const uint8_t block[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    for (const Case& c : cases) {
        host.files = c.files;
        // A start of 0 asks for memory; only the announced length sends the bytes to disk.
        stream.DispatchCommand("play", {AMFValue::String("http://127.0.0.1/huge.flv"), AMFValue::Number(0)});
        ASSERT_NE(host.sink, nullptr);
        host.sink->OnData(block, sizeof block, c.announced);
        ASSERT_NE(stream.progressiveLoader, nullptr);
        EXPECT_EQ(stream.progressiveLoader->UsesDiskCache(), c.disk) << c.announced;
        stream.Close(false);
        host.sink = nullptr;
    }
}

} // namespace
