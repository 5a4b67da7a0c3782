// The profiler's display-list dump of a Video node that a stream plays on: the node's decoder
// names its codec and the URL of the stream that feeds it, for nodes attached before the play
// and after it, and a new play names its own URL.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "gc/GCHeap.h"
#include "kestrel/debugger/profiler/DisplayListDump.h"
#include "kestrel/debugger/profiler/ProfilerImageStream.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

class StreamVideoDump : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.made());
        // The decoders' tables live on the process's heap.
        if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
        connection.ConnectNull();
        stream.SetMediaSink(&video);
        character.Init(nullptr, 3, kCharVideo, 60);
        first.character = &character;
        first.kind = kCharVideo;
        later.character = &character;
        later.kind = kCharVideo;
        first.depth = 1;
        later.depth = 2;
        root.InsertChild(&first);
        root.InsertChild(&later);
    }
    void TearDown() override {
        video.Detach(&first);
        video.Detach(&later);
        root.UnlinkChild(&first);
        root.UnlinkChild(&later);
    }
    // ffmpeg's Sorenson Spark test pattern, 176x144 at 25 pictures a second.
    std::string SparkFile(const std::string& name) {
        const std::string flv = dir / name;
        if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 "
                              "-c:v flv -q:v 4 '" + flv + "'"))
            return {};
        return flv;
    }
    // The stream plays the file as the host's download of the URL, delivered whole.
    void Play(const std::string& url, const std::string& file) {
        stream.DispatchCommand("play", {AMFValue::String(url)});
        ASSERT_NE(host.sink, nullptr);
        const std::vector<uint8_t> bytes = videotest::ReadFile(file);
        ASSERT_FALSE(bytes.empty());
        host.sink->OnData(bytes.data(), int64_t(bytes.size()), int64_t(bytes.size()));
        host.sink->OnData(nullptr, 0, -1);
    }
    bool TickUntilFrames(uint32_t frames) {
        for (int i = 0; i < 3000 && video.FramesDecoded() < frames; ++i) {
            host.now += 10;
            stream.Service();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return video.FramesDecoded() >= frames;
    }
    std::string Dump() {
        ProfilerTextSink sink;
        DumpDisplayList(&root, 0, &sink);
        return sink.text;
    }

    kestrel::testing::ScratchFolder dir;
    nstest::SilentConnectionClient quiet;
    NetConnection connection{nullptr, &quiet};
    nstest::ManualHost host;
    nstest::RecordingClient client;
    NetStream stream{&connection, &host, &client};
    StreamVideoOutput video;
    CharacterDef character;
    SObject root, first, later;
};

TEST_F(StreamVideoDump, AVideoNodeNamesTheStreamThatFeedsIt) {
    const std::string file = SparkFile("clip.flv");
    ASSERT_FALSE(file.empty()) << "ffmpeg made no file";
    video.Attach(&first);
    Play("http://127.0.0.1/clips/clip.flv", file);
    ASSERT_TRUE(TickUntilFrames(3));
    // A node attached while the stream plays gets a decoder that knows the stream too.
    video.Attach(&later);
    // Each node's element, after its start tag (whose state attributes the case leaves aside).
    const std::string text = Dump();
    const std::string inside = "<codec type =\"Sorenson\" accelerated=\"none\"/>"
                               "<stream url =\"http://127.0.0.1/clips/clip.flv\"/></video>\n";
    for (const std::string start : {"<video stag=\"stagDefineVideoStream\" tag=\"3\" visible",
                                    "<video stag=\"stagDefineVideoStream\" tag=\"3\" depth=\"2\""}) {
        const size_t at = text.find(start);
        ASSERT_NE(at, std::string::npos) << text;
        const size_t end = text.find('>', at);
        EXPECT_EQ(text.substr(end + 1, inside.size()), inside) << text;
    }

    // The next play names its own URL on every node's decoder.
    const uint32_t before = video.FramesDecoded();
    Play("http://127.0.0.1/clips/second.flv", file);
    ASSERT_TRUE(TickUntilFrames(before + 2));
    const std::string again = Dump();
    EXPECT_EQ(again.find("clip.flv"), std::string::npos) << again;
    size_t named = 0;
    for (size_t at = again.find("<stream url =\"http://127.0.0.1/clips/second.flv\"/>"); at != std::string::npos;
         at = again.find("<stream url =\"http://127.0.0.1/clips/second.flv\"/>", at + 1))
        ++named;
    EXPECT_EQ(named, 2u) << again;
}

TEST_F(StreamVideoDump, BeforeAPlayNamesNoStream) {
    video.Attach(&first);
    const std::string text = Dump();
    EXPECT_NE(text.find("<codec type =\"Sorenson\" accelerated=\"none\"/></video>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<stream"), std::string::npos) << text;
}

}  // namespace
