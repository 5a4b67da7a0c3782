/*
 * Turns FLV files, raw ffmpeg output and decoder pictures into plain byte vectors that tests can
 * compare. FLV data is split into tags and can be built up again from them. Pictures from ffmpeg
 * and from the decoder under test both end up as tightly packed YuvFrame planes, so the comparison
 * functions need not know the source. Failures show as false, 0 or an empty result, which callers
 * have to check.
 */
#include "kestrel/media/tests/VideoTestSupport.h"

#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/YUVFrameBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace videotest {

// True only for exit status 0; all output is discarded, so a failed command leaves no message.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<FlvTag> ReadFlvTags(const std::vector<uint8_t>& flv) {
    std::vector<FlvTag> tags;
    if (flv.size() < 13) return tags;
    // The header stores its own length in big-endian order; the 4 more bytes skip the size field
    // ahead of the first tag. With a length of 9 the first tag starts at 13.
    size_t at = (size_t(flv[5]) << 24 | size_t(flv[6]) << 16 | size_t(flv[7]) << 8 | flv[8]) + 4;
    while (at + 11 <= flv.size()) {
        const size_t size = size_t(flv[at + 1]) << 16 | size_t(flv[at + 2]) << 8 | flv[at + 3];
        // A tag cut off by the end of the file ends the loop, and the complete tags before it are
        // kept.
        if (at + 11 + size > flv.size()) break;
        FlvTag t;
        t.type = flv[at] & 0x1F;
        // The top byte of the time comes last: the bytes 00 01 02 01 give 0x01000102 = 16777474
        // ms.
        t.time = uint32_t(flv[at + 4]) << 16 | uint32_t(flv[at + 5]) << 8 | flv[at + 6] | uint32_t(flv[at + 7]) << 24;
        t.body.assign(flv.begin() + long(at + 11), flv.begin() + long(at + 11 + size));
        tags.push_back(std::move(t));
        at += 11 + size + 4;
    }
    return tags;
}

std::vector<uint8_t> WriteFlv(const std::vector<FlvTag>& tags) {
    std::vector<uint8_t> flv = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
    for (const FlvTag& t : tags) {
        // The size field has 24 bits, so a body must stay below 16777216 bytes.
        const size_t size = t.body.size();
        const uint8_t head[11] = {t.type,
                                  uint8_t(size >> 16),
                                  uint8_t(size >> 8),
                                  uint8_t(size),
                                  uint8_t(t.time >> 16),
                                  uint8_t(t.time >> 8),
                                  uint8_t(t.time),
                                  uint8_t(t.time >> 24),
                                  0,
                                  0,
                                  0};
        flv.insert(flv.end(), head, head + 11);
        flv.insert(flv.end(), t.body.begin(), t.body.end());
        // The trailing size covers the 11 header bytes too: a 5-byte body gives 16.
        const uint32_t back = uint32_t(size + 11);
        flv.push_back(uint8_t(back >> 24)), flv.push_back(uint8_t(back >> 16));
        flv.push_back(uint8_t(back >> 8)), flv.push_back(uint8_t(back));
    }
    return flv;
}

std::vector<std::vector<uint8_t>> FlvVideoFrames(const std::vector<uint8_t>& flv, int codecId) {
    std::vector<std::vector<uint8_t>> frames;
    // The low four bits of the first body byte hold the codec id. Just that byte is removed, so
    // further codec headers stay at the front of the frame.
    for (const FlvTag& t : ReadFlvTags(flv))
        if (t.type == 9 && !t.body.empty() && (t.body[0] & 15) == codecId)
            frames.emplace_back(t.body.begin() + 1, t.body.end());
    return frames;
}

std::vector<YuvFrame> ReadYuvFrames(const std::string& path, int width, int height) {
    const std::vector<uint8_t> raw = ReadFile(path);
    YuvFrame shape;
    shape.width = width, shape.height = height;
    // Odd sizes round chroma up: 5 x 3 has 15 luma bytes and 3 * 2 = 6 per chroma plane, 27 in
    // all. An incomplete last frame is ignored.
    const size_t luma = size_t(width) * height, chroma = size_t(shape.chromaWidth()) * shape.chromaHeight();
    std::vector<YuvFrame> frames;
    for (size_t at = 0; at + luma + 2 * chroma <= raw.size(); at += luma + 2 * chroma) {
        YuvFrame f = shape;
        f.y.assign(raw.begin() + long(at), raw.begin() + long(at + luma));
        f.u.assign(raw.begin() + long(at + luma), raw.begin() + long(at + luma + chroma));
        f.v.assign(raw.begin() + long(at + luma + chroma), raw.begin() + long(at + luma + 2 * chroma));
        frames.push_back(std::move(f));
    }
    return frames;
}

YuvFrame CopyPlanes(const uint8_t* y, int lumaStride, const uint8_t* u, const uint8_t* v, int chromaStride, int width,
                    int height) {
    YuvFrame f;
    f.width = width, f.height = height;
    // Rows are copied without their stride padding, so the planes can be compared directly with
    // those of ReadYuvFrames.
    for (int r = 0; r < height; ++r)
        f.y.insert(f.y.end(), y + size_t(r) * lumaStride, y + size_t(r) * lumaStride + width);
    for (int r = 0; r < f.chromaHeight(); ++r) {
        f.u.insert(f.u.end(), u + size_t(r) * chromaStride, u + size_t(r) * chromaStride + f.chromaWidth());
        f.v.insert(f.v.end(), v + size_t(r) * chromaStride, v + size_t(r) * chromaStride + f.chromaWidth());
    }
    return f;
}

void TakeDecodedPictures(KestrelVideo::VideoCodec* decoder, std::vector<YuvFrame>* pictures, std::vector<uint32_t>* times) {
    KestrelVideo::VideoFrame f{};
    while (decoder->GetVideoFrame(KestrelVideo::kNextFrame, f, true)) {
        // A frame without a processor-memory buffer adds neither picture nor time, which keeps
        // both lists in step, but it is still released below.
        if (const KestrelVideo::YUVFrameBuffer* b = f.cpuBuffer) {
            pictures->push_back(CopyPlanes(b->planes.Y, b->planes.strideY, b->planes.U, b->planes.V, b->planes.strideU,
                                           int(b->width), int(b->height)));
            if (times) times->push_back(f.time);
        }
        // Release comes after the copy because the planes belong to the decoder.
        decoder->ReleaseVideoFrame(f);
    }
}

double LumaPsnr(const YuvFrame& a, const YuvFrame& b) {
    if (a.y.size() != b.y.size() || a.y.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.y.size(); ++i) sum += double(int(a.y[i]) - int(b.y[i])) * (int(a.y[i]) - int(b.y[i]));
    // Equal planes would divide by zero below. If every sample differs by 1, the result is 10 *
    // log10(65025), about 48.1 dB.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(a.y.size()) / sum);
}

bool SamePictures(const YuvFrame& a, const YuvFrame& b) { return a.y == b.y && a.u == b.u && a.v == b.v; }

bool SameScreenVideoPixel(const uint8_t* ours, const uint8_t* ffmpegs, bool version2, bool* widened) {
    if (widened) *widened = false;
    if (std::equal(ours, ours + 4, ffmpegs)) return true;
    if (!version2 || ours[3] != ffmpegs[3]) return false;
    // For example, ffmpeg's 0xAD (10101101) matches our 0xA8: the upper five bits agree, and its
    // low bits 101 repeat its top bits 101.
    for (int k = 0; k < 3; ++k)
        if (ours[k] != (ffmpegs[k] & 0xF8) || (ffmpegs[k] & 7) != ffmpegs[k] >> 5) return false;
    if (widened) *widened = true;
    return true;
}

std::vector<YuvFrame> FfmpegDecode(const std::string& file, const std::string& rawPath, int width, int height,
                                   const std::string& pixelFormat) {
    if (!Shell("ffmpeg -nostdin -v error -y -i '" + file + "' -fps_mode passthrough -f rawvideo -pix_fmt " +
               pixelFormat + " '" + rawPath + "'"))
        return {};
    // The output is cut up by 4:2:0 sizes, so pixelFormat must name an 8-bit planar format of that
    // layout.
    return ReadYuvFrames(rawPath, width, height);
}

}  // namespace videotest
