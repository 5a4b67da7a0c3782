/*
 * Puts one VP6 test stream through two decoders and brings both results to the same form, so that
 * Psnr can compare them plane by plane. DecodeWithOurs feeds the frames from memory through the
 * handle interface, while DecodeWithReference starts ffmpeg through RunProgram and cuts its raw
 * output file into pictures. Both give tightly packed planes whose chroma sizes are rounded up,
 * which keeps the vectors equal in length for the same picture size.
 */
#include "Vp6TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kestrel/media/vp6/VP6Decoder.h"

using namespace codecs;

namespace vp6test {

ScratchDir::ScratchDir() {
    std::string pattern = ::testing::TempDir() + "kestrel_vp6_XXXXXX";
    // mkdtemp replaces the six X inside the string itself, so pattern holds the real name
    // afterwards; on failure path_ stays empty.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

int RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the execvp call. argv needs at least
    // the program name, since args[0] is what gets run.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execvp(args[0], args.data());
        // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers that the
        // child copied from the test process; the parent sees 127 as an ordinary exit status.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are handed to the
    // system before a reader or another process opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

namespace {

void CopyPlane(const uint8_t* from, int stride, int width, int height, std::vector<uint8_t>* to) {
    to->resize(static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r) std::copy(from + r * stride, from + r * stride + width, to->data() + r * width);
}

}  // namespace

std::vector<DecodedFrame> DecodeWithOurs(const Stream& s, std::vector<int>* statuses) {
    std::vector<DecodedFrame> out;
    VP6DecoderHandle* colour = VP6DecoderOpen();
    VP6DecoderHandle* alpha = s.alpha ? VP6DecoderOpen() : nullptr;
    VP6DecoderSetPostProcessing(colour, -1, false);
    for (size_t i = 0; i < s.frames.size(); ++i) {
        int status = 0;
        // The alpha picture is decoded and attached before the colour frame of the same index, and
        // its failures count against that frame's status.
        if (alpha != nullptr) {
            const std::vector<uint8_t>& a = s.alphaFrames[i];
            if (s.keyFrames[i]) VP6DecoderProbe(alpha, a.data(), static_cast<int32_t>(a.size()), nullptr, nullptr, nullptr);
            status |= VP6DecoderDecode(alpha, a.data(), static_cast<int32_t>(a.size()));
            status |= VP6DecoderRender(alpha, nullptr, s.width, s.height, nullptr, nullptr);
            status |= VP6DecoderAttachAlpha(colour, alpha);
        }
        const std::vector<uint8_t>& f = s.frames[i];
        uint32_t w = 0, h = 0;
        if (s.keyFrames[i]) status |= VP6DecoderProbe(colour, f.data(), static_cast<int32_t>(f.size()), nullptr, &w, &h);
        status |= VP6DecoderDecode(colour, f.data(), static_cast<int32_t>(f.size()));
        status |= VP6DecoderRender(colour, nullptr, s.width, s.height, nullptr, nullptr);
        if (statuses != nullptr) statuses->push_back(status);
        DecodedFrame d;
        // The planes belong to the decoder, so they are copied out before the next frame is
        // decoded. Chroma rounds up: a 5x3 picture has 3x2 chroma.
        if (status == 0) {
            PlaneSet planes;
            uint32_t lumaStride = 0, chromaStride = 0;
            int32_t alphaStride = 0;
            VP6DecoderGetOutput(colour, &planes, &lumaStride, &chromaStride, &alphaStride);
            d.width = s.width;
            d.height = s.height;
            const int cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
            CopyPlane(planes.Y, static_cast<int>(lumaStride), s.width, s.height, &d.y);
            CopyPlane(planes.U, static_cast<int>(chromaStride), cw, ch, &d.u);
            CopyPlane(planes.V, static_cast<int>(chromaStride), cw, ch, &d.v);
            if (planes.A != nullptr) CopyPlane(planes.A, alphaStride, s.width, s.height, &d.a);
        }
        out.push_back(std::move(d));
    }
    VP6DecoderClose(alpha);
    VP6DecoderClose(colour);
    return out;
}

std::vector<DecodedFrame> DecodeWithReference(const std::string& flv, int width, int height, bool alpha,
                                              std::string* error) {
    const std::string raw = flv + ".yuv";
    // Passthrough stops ffmpeg from repeating or dropping pictures to even out the timing, which
    // would shift every later comparison by a frame.
    const int status = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", flv, "-f", "rawvideo", "-pix_fmt",
                                   alpha ? "yuva420p" : "yuv420p", "-fps_mode", "passthrough", raw});
    std::vector<DecodedFrame> out;
    if (status != 0) {
        *error = "ffmpeg exited with " + std::to_string(status);
        return out;
    }
    const std::vector<uint8_t> bytes = ReadFile(raw);
    const size_t cw = static_cast<size_t>((width + 1) / 2), ch = static_cast<size_t>((height + 1) / 2);
    const size_t luma = static_cast<size_t>(width) * height, chroma = cw * ch;
    // Comes to luma + 2 * chroma, plus another luma with alpha. For 4x2, luma is 8 and chroma 2:
    // 12 bytes without alpha, 16 + 8 + 4 - 8 = 20 with it.
    const size_t frame = 2 * luma * (alpha ? 1 : 0) + luma + 2 * chroma - (alpha ? luma : 0);
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        DecodedFrame d;
        d.width = width;
        d.height = height;
        const uint8_t* p = bytes.data() + at;
        d.y.assign(p, p + luma);
        d.u.assign(p + luma, p + luma + chroma);
        d.v.assign(p + luma + chroma, p + luma + 2 * chroma);
        if (alpha) d.a.assign(p + luma + 2 * chroma, p + 2 * luma + 2 * chroma);
        out.push_back(std::move(d));
    }
    return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Planes that cannot be compared score 0, so a missing picture fails a minimum-quality check
    // instead of passing it.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Identical planes would divide by zero below. For scale, a difference of 1 in every byte
    // gives about 48.1 dB.
    if (sum == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

}  // namespace vp6test
