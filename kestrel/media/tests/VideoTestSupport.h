#pragma once
// Helpers of the video codec tests: FLV files read and written tag by tag, ffmpeg run on files in
// the case's own scratch folder, raw YUV 4:2:0 frames and their comparison.
#include <cstdint>
#include <string>
#include <vector>

namespace KestrelVideo {
class VideoCodec;
}

namespace videotest {

bool Shell(const std::string& command);
std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

struct FlvTag {
    uint8_t type = 9;           // 8 audio, 9 video, 18 data
    uint32_t time = 0;          // milliseconds
    std::vector<uint8_t> body;  // for video: the codec byte, then the frame
};

std::vector<FlvTag> ReadFlvTags(const std::vector<uint8_t>& flv);
std::vector<uint8_t> WriteFlv(const std::vector<FlvTag>& tags);
// The frames of the video tags with the given codec id, without their codec byte.
std::vector<std::vector<uint8_t>> FlvVideoFrames(const std::vector<uint8_t>& flv, int codecId);

// A YUV 4:2:0 picture of width x height with chroma of the rounded-up half size.
struct YuvFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
};

// Every frame of a raw yuv420p file.
std::vector<YuvFrame> ReadYuvFrames(const std::string& path, int width, int height);
// A frame copied out of decoder planes.
YuvFrame CopyPlanes(const uint8_t* y, int lumaStride, const uint8_t* u, const uint8_t* v, int chromaStride, int width,
                    int height);
// Every picture the decoder has ready in processor memory, taken off it in order; their times
// too when `times` is given.
void TakeDecodedPictures(KestrelVideo::VideoCodec* decoder, std::vector<YuvFrame>* pictures,
                         std::vector<uint32_t>* times = nullptr);
// Luma peak signal-to-noise ratio in dB; infinity when equal.
double LumaPsnr(const YuvFrame& a, const YuvFrame& b);
bool SamePictures(const YuvFrame& a, const YuvFrame& b);

// Whether our B, G, R, A pixel of a screen-video picture is ffmpeg's: the same bytes, or, for a
// 15-bit colour of version 2, the same with the three low bits of each channel clear, where
// ffmpeg repeats the channel's top bits into them. *widened: it was the second kind.
bool SameScreenVideoPixel(const uint8_t* ours, const uint8_t* ffmpegs, bool version2, bool* widened = nullptr);

// ffmpeg's decode of a file into raw frames (every frame, none dropped or repeated).
std::vector<YuvFrame> FfmpegDecode(const std::string& file, const std::string& rawPath, int width, int height,
                                   const std::string& pixelFormat = "yuv420p");

}  // namespace videotest
