// "NetStream.Video.DimensionChange": raised when the pictures the stream's video output shows
// change their size, once for each new size, never for an output that has shown none.
#include <gtest/gtest.h>

#include <algorithm>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace {


// A video output whose last picture has the size the case sets.
class SizedOutput final : public NetStreamMediaSink {
public:
    void OnAudioMessage(RtmpMessage* m) override { delete m; }
    void OnVideoMessage(RtmpMessage* m) override { delete m; }
    bool PictureSize(int32_t* w, int32_t* h) override {
        if (width == 0) return false;
        *w = width;
        *h = height;
        return true;
    }
    int32_t width = 0, height = 0;
};

TEST(StreamPictureSize, EachNewSizeOfThePicturesShownIsAnnouncedOnce) {
    nstest::SilentConnectionClient status;
    NetConnection connection{nullptr, &status};
    connection.ConnectNull();
    nstest::ManualHost host;
    nstest::RecordingClient client;
    SizedOutput output;
    NetStream stream{&connection, &host, &client};
    stream.SetMediaSink(&output);
    stream.DispatchCommand("play", {AMFValue::Null()});
    auto announced = [&] {
        host.now += 10;
        stream.Service();
        return std::count(client.codes.begin(), client.codes.end(), "NetStream.Video.DimensionChange");
    };
    const struct {
        int32_t width, height;
        long count;  // announcements so far
    } steps[] = {{0, 0, 0}, {160, 120, 1}, {160, 120, 1}, {320, 240, 2}, {320, 0, 2}, {160, 120, 3}};
    for (const auto& step : steps) {
        output.width = step.width;
        output.height = step.height;
        EXPECT_EQ(announced(), step.count) << step.width << " x " << step.height;
    }
    EXPECT_EQ(client.levels.back(), "status");
}

}  // namespace
