// The URL a stream tells its outputs: a progressive stream's own, a server's stream name under
// its connection's URL (or the name itself when it is a URL), told again when it changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/RtmpNetStreamSource.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {

// Checks which URLs a NetStream reports through StreamUrl and passes to its media sink. Each test
// builds a connection, a manual host and a stream, dispatches play commands and runs Service by
// hand. UrlSink appends what it is told, so comparing whole lists checks order and repeats as well
// as values.
class UrlSink final : public NetStreamMediaSink {
public:
    // The sink owns the message it is handed, so it frees it even though the tests ignore media.
    void OnAudioMessage(RtmpMessage* m) override { delete m; }
    void OnVideoMessage(RtmpMessage* m) override { delete m; }
    void SetStreamUrl(const std::string& url) override { urls.push_back(url); }
    std::vector<std::string> urls;
};

TEST(StreamUrl, AServersStreamIsNamedUnderItsConnection) {
    struct Case {
        const char* connection;
        const char* name;
        // One slash joins the two parts, so both /vod and /vod/ with clip give /vod/clip, and a
        // name's own slashes stay.
        const char* url;
    } cases[] = {
        {"rtmp://127.0.0.1/vod", "clip", "rtmp://127.0.0.1/vod/clip"},
        {"rtmp://127.0.0.1/vod/", "clip", "rtmp://127.0.0.1/vod/clip"},
        {"rtmp://127.0.0.1/vod", "mp4:folder/clip.mp4", "rtmp://127.0.0.1/vod/mp4:folder/clip.mp4"},
        {"rtmp://127.0.0.1/vod", "rtmp://127.0.0.2/live/other", "rtmp://127.0.0.2/live/other"},
    };
    // Everything is built anew per case, so the sink's list holds only that case's URLs.
    for (const Case& c : cases) {
        nstest::SilentConnectionClient quiet;
        NetConnection connection(nullptr, &quiet);
        // A connection that names its server without reaching it: the URL is all the case needs.
        connection.ConnectRefused(c.connection);
        nstest::ManualHost host;
        nstest::RecordingClient client;
        NetStream stream(&connection, &host, &client);
        UrlSink sink;
        stream.SetMediaSink(&sink);
        EXPECT_EQ(stream.StreamUrl(), "") << "nothing plays yet";
        stream.source = std::make_unique<RtmpNetStreamSource>(&stream);
        stream.DispatchCommand("play", {AMFValue::String(c.name)});
        EXPECT_EQ(stream.StreamUrl(), c.url) << c.name;
        stream.Service();
        // A second pass with nothing changed: a repeated notice would make the list two long and
        // fail the comparison below.
        stream.Service();
        EXPECT_EQ(sink.urls, (std::vector<std::string>{c.url})) << "told once, before the media: " << c.name;
    }
}

TEST(StreamUrl, AProgressiveStreamTellsEachPlaysUrlAndANewSinkHearsItToo) {
    nstest::SilentConnectionClient quiet;
    NetConnection connection(nullptr, &quiet);
    connection.ConnectNull();
    nstest::ManualHost host;
    nstest::RecordingClient client;
    NetStream stream(&connection, &host, &client);
    UrlSink first, second;
    stream.SetMediaSink(&first);
    stream.DispatchCommand("play", {AMFValue::String("http://127.0.0.1/a.flv")});
    stream.Service();
    stream.DispatchCommand("play", {AMFValue::String("http://127.0.0.1/b.flv")});
    stream.Service();
    EXPECT_EQ(first.urls, (std::vector<std::string>{"http://127.0.0.1/a.flv", "http://127.0.0.1/b.flv"}));
    // The sink is swapped with no new play, so the second list must hold b.flv alone, without the
    // earlier a.flv.
    stream.SetMediaSink(&second);
    stream.Service();
    EXPECT_EQ(second.urls, (std::vector<std::string>{"http://127.0.0.1/b.flv"}));
    // Locals are destroyed in reverse order, so the sinks go before the stream; detaching first
    // leaves it no pointer to them.
    stream.SetMediaSink(nullptr);
}

}  // namespace
