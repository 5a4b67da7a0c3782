// The H.264 pictures of files the case's nginx server sends, decoded by the stream's own
// pipeline with the desktop's decoder: a recorded MP4 file over RTMP and over the HTTP tunnel
// (through the case's own relay), and an FLV file with B-frames over the tunnel; every picture is
// ffmpeg's decode of the file, at its own time.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/platform/host/AvcodecH264Decoder.h"
#include "kestrel/platform/generic/tests/RtmpStreamPlay.h"

namespace {

struct PicturePath {
    const char* name;
    rtmptest::RecordedFile file;
    bool tunnel;  // through the HTTP tunnel rather than straight
};

class RtmpStreamPictures : public rtmptest::RtmpNetStreamTest, public ::testing::WithParamInterface<PicturePath> {
protected:
    // The desktop's decoder, as the player's globals install it.
    void SetUp() override {
        InstallAvcodecH264Decoder();
        RtmpNetStreamTest::SetUp();
    }
    std::unique_ptr<rtmptest::TunnelRelay> relay;  // outlives the connection the fixture closes
};

TEST_P(RtmpStreamPictures, AreFfmpegsDecode) {
    const PicturePath& path = GetParam();
    std::string url;
    if (path.tunnel) {
        relay = std::make_unique<rtmptest::TunnelRelay>(server->port());
        url = "rtmpt://127.0.0.1:" + std::to_string(relay->port()) + "/vod";
    }
    Open(2, path.file, url);
    ExpectFfmpegsPictures(path.file, KestrelVideo::kCodecH264, 50);
}

const rtmptest::RecordedFile kFlvH264{"FlvH264", "bframes.flv", "bframes.flv",
                            "-c:v libx264 -pix_fmt yuv420p -profile:v main -bf 2 -g 25 -c:a libmp3lame -ar 44100 -f flv"};

INSTANTIATE_TEST_SUITE_P(Paths, RtmpStreamPictures,
                         ::testing::Values(PicturePath{"RecordedMp4", rtmptest::kMp4, false},
                                           PicturePath{"RecordedMp4ThroughTheTunnel", rtmptest::kMp4, true},
                                           PicturePath{"FlvWithBFramesThroughTheTunnel", kFlvH264, true}),
                         [](const ::testing::TestParamInfo<PicturePath>& info) { return std::string(info.param.name); });

}  // namespace
