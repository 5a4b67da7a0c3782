#pragma once
// Movies of embedded video for the tests that play them: one DefineVideoStream character with a
// VideoFrame tag per frame, placed unscaled at the stage's corner on the first frame and moved on
// by its ratio, frame i of the movie showing video frame i; and Sorenson Spark frames of ffmpeg's
// flv encoder and VP6 frames of the tests' own writer for them.
#include <cstdint>
#include <string>
#include <vector>

#include "VideoTestSupport.h"
#include "Vp6TestStreams.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace videomovie {

struct Frames {
    int width = 0, height = 0;
    int codec = 0;
    std::vector<std::vector<uint8_t>> data;  // VideoFrame tag data
    std::vector<bool> keys;
};

inline std::vector<uint8_t> Movie(const Frames& f, uint8_t flags = 0) {
    swftest::SwfBuilder b(10, {0, f.width * 20, 0, f.height * 20}, 10 << 8);
    b.SetBackgroundColor(255, 255, 255);
    const auto n = uint16_t(f.data.size());
    b.Tag(stagDefineVideoStream, swftest::Writer()
                                     .U16(1)
                                     .U16(n)
                                     .U16(uint16_t(f.width))
                                     .U16(uint16_t(f.height))
                                     .U8(flags)
                                     .U8(uint8_t(f.codec))
                                     .bytes);
    for (uint16_t i = 0; i < n; ++i) {
        b.Tag(stagVideoFrame, swftest::Writer().U16(1).U16(i).Raw(f.data[i]).bytes, true);
        if (i == 0)
            b.PlaceObject2(1, 1, nullptr, nullptr, false, 0);
        else
            b.PlaceObject2(1, -1, nullptr, nullptr, true, i);
        b.ShowFrame();
    }
    return b.End().Build();
}

// `count` frames of ffmpeg's test picture at the size given, a key frame every `gop`; none when
// ffmpeg fails.
inline Frames SparkFrames(const std::string& dir, int width, int height, int count, int gop) {
    Frames f{width, height, 2, {}, {}};
    const std::string flv = dir + "/spark.flv";
    if (!videotest::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                          std::to_string(height) + ":rate=10 -frames:v " + std::to_string(count) + " -g " +
                          std::to_string(gop) + " -c:v flv -q:v 4 '" + flv + "'"))
        return f;
    for (const videotest::FlvTag& t : videotest::ReadFlvTags(videotest::ReadFile(flv))) {
        if (t.type != 9 || t.body.size() < 2) continue;
        f.data.emplace_back(t.body.begin() + 1, t.body.end());
        f.keys.push_back(t.body[0] >> 4 == 1);
    }
    return f;
}

// The frames of a recipe of the VP6 test writer (codec 5 when it carries alpha); none for an
// unknown recipe.
inline Frames Vp6Frames(const std::string& recipe) {
    Frames f;
    for (const vp6test::Recipe& r : vp6test::Recipes()) {
        if (r.name != recipe) continue;
        const vp6test::Stream s = vp6test::MakeStream(r);
        f.width = s.width, f.height = s.height, f.codec = s.alpha ? 5 : 4;
        for (size_t i = 0; i < s.frames.size(); ++i) {
            f.data.push_back(vp6test::TagPayload(s, i));
            f.keys.push_back(s.keyFrames[i]);
        }
    }
    return f;
}

}  // namespace videomovie
