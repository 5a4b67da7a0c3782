#pragma once
// A stream of the player's that plays from the case's own nginx server through the stream
// engine, and the files ffmpeg makes for it; the pictures the stream's pipeline decodes come out
// with their times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"

namespace rtmptest {

// A recorded file of the server's: how ffmpeg makes it from a test pattern and a tone, and the
// name a play asks the server for.
struct RecordedFile {
    const char* name;
    const char* file;
    const char* playName;
    const char* codecs;
};

inline const RecordedFile kFlv{"Flv", "pattern.flv", "pattern.flv", ""};
inline const RecordedFile kMp4{"Mp4", "pattern.mp4", "mp4:pattern.mp4",
                        "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -ar 44100 -ac 2 -movflags +faststart"};

class RtmpNetStreamTest : public NginxServerFixture {
protected:
    void ReleaseStreams() override { stream.reset(); }
    // Makes the file and a stream on a connection to the server's recorded files (at `url`, when
    // given, as through a tunnel).
    void Open(int seconds, const RecordedFile& file = kFlv, const std::string& url = "") {
        if (file.codecs[0] == 0) {
            ASSERT_FALSE(nstest::FfmpegFlv(server->media(), seconds).empty()) << "ffmpeg made no file";
        } else {
            const std::string made = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                     "sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) + " " +
                                     file.codecs + " '" + server->media() + "/" + file.file + "'";
            ASSERT_EQ(std::system(made.c_str()), 0) << made;
        }
        ASSERT_TRUE(ConnectTo(url.empty() ? server->Url("vod") : url)) << log.Joined();
        host.connection = connection.get();
        stream = std::make_unique<NetStream>(connection.get(), &host, &client);
    }
    bool PlayUntil(const std::function<bool()>& done) {
        return ServiceUntil(*connection, [&] {
            stream->Service();
            return done();
        });
    }
    bool PlayUntilStatus(const std::string& code) {
        return PlayUntil([&] { return client.Saw(code); });
    }
    size_t At(const std::string& code) const {
        return std::find(client.codes.begin(), client.codes.end(), code) - client.codes.begin();
    }
    // Plays on through the stream's own pipeline until `count` pictures came out of it; each
    // picture with its time.
    bool DecodePictures(size_t count, std::vector<videotest::YuvFrame>* pictures, std::vector<uint32_t>* times) {
        stream->decoderRestartPending = true;
        return PlayUntil([&] {
            if (stream->decoder) videotest::TakeDecodedPictures(stream->decoder, pictures, times);
            return pictures->size() >= count;
        });
    }
    // The times of a file's video tags.
    static std::vector<uint32_t> VideoTimes(const std::string& file) {
        std::vector<uint32_t> times;
        for (const videotest::FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(file)))
            if (t.type == kRtmpVideo) times.push_back(t.time);
        return times;
    }

    // The times ffmpeg shows a file's pictures at, in milliseconds, in the order shown; an MP4
    // file's as its sample tables give them, without the shift of its edit list, which a server
    // does not apply.
    static std::vector<uint32_t> PictureTimes(const std::string& file) {
        std::vector<std::string> args = {"ffprobe", "-v", "error"};
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".mp4") == 0) args.insert(args.end(), {"-ignore_editlist", "1"});
        args.insert(args.end(), {"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", file});
        std::string out;
        rtmptest::Run(args, &out);
        std::vector<uint32_t> times;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            line = line.substr(0, line.find(','));  // a frame's side data may follow
            if (!line.empty() && line != "N/A") times.push_back(uint32_t(std::llround(std::stod(line) * 1000)));
        }
        return times;
    }
    // Plays the file Open made through the stream's own pipeline: every picture comes out, at
    // its own time, as ffmpeg decodes it (`frames` of them), from a decoder of `codec`.
    void ExpectFfmpegsPictures(const RecordedFile& file, uint32_t codec, size_t frames) {
        const std::string path = server->media() + "/" + file.file;
        const std::vector<videotest::YuvFrame> reference = videotest::FfmpegDecode(path, scratch / "ref.yuv", 160, 120);
        ASSERT_EQ(reference.size(), frames);
        const std::vector<uint32_t> shownAt = PictureTimes(path);
        ASSERT_EQ(shownAt.size(), reference.size());
        stream->SetBufferTime(1000);
        std::vector<videotest::YuvFrame> pictures;
        std::vector<uint32_t> times;
        stream->DispatchCommand("play", {AMFValue::String(file.playName)});
        ASSERT_TRUE(DecodePictures(reference.size(), &pictures, &times))
            << pictures.size() << " pictures; " << client.Joined();
        EXPECT_EQ(stream->streamFormat.videoCodec, codec);
        ASSERT_EQ(pictures.size(), reference.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(times[i], shownAt[i]) << "picture " << i;
            EXPECT_GE(videotest::LumaPsnr(reference[i], pictures[i]), 45.0) << "picture " << i;
        }
        EXPECT_TRUE(client.Saw("NetStream.Play.Start")) << client.Joined();
        EXPECT_FALSE(client.Saw("NetStream.Play.Failed")) << client.Joined();
    }

    nstest::ConnectionClockHost host;
    nstest::RecordingClient client;
    std::unique_ptr<NetStream> stream;
};

}  // namespace rtmptest
