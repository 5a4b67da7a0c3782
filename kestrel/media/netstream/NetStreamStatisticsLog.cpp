// The line a play leaves in the playback statistics log when it resets or closes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kestrel/media/netstream/NetStream.h"

namespace {

void Append(std::string* line, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One call adds at most 511 characters. vsnprintf returns the length the whole text would have
// needed, which can exceed the array, hence the min; a negative result is an error and adds
// nothing.
void Append(std::string* line, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) line->append(text, std::min<size_t>(size_t(n), sizeof text - 1));
}

// Two decimals, rounded half up.
double TwoDecimals(double x) { return std::floor((x + 0.005) * 100) / 100; }

// Whether the meter's samples span more than a second (its times wrap as unsigned numbers).
bool SpansASecond(const StreamStatsRing& m) { return m.FirstTime() + 1000u < m.LastTime(); }

// ",name=Nk" with the meter's kilobits a second (1 k = 128 bytes), when it spans a second and
// the rate is not 0.
void AppendBitrate(std::string* line, const char* name, const StreamStatsRing& m) {
    if (!SpansASecond(m)) return;
    // 250000 bytes over 2000 ms are 125000 bytes a second, and shifting right by 7 gives 976k. A
    // rate under 128 bytes a second becomes 0 and the field is left out.
    const uint32_t k = uint32_t(m.ByteCount() * 1000 / double(m.LastTime() - m.FirstTime())) >> 7;
    if (k) Append(line, ",%s=%uk", name, k);
}

// Samples a second over the meter's span: 50 samples in 2000 ms give 25. A span of a second or
// less gives 0, as too few samples would make the rate meaningless.
double EncodedFps(const StreamStatsRing& m) {
    return SpansASecond(m) ? m.SampleCount() * 1000.0 / double(m.LastTime() - m.FirstTime()) : 0;
}

const char* CodecName(uint32_t id) {
    switch (id) {
        case 2: return "sorenson";
        case 3: return "homebrew";
        case 4: return "vp6";
        case 7: return "h264";
        default: return "???";
    }
}

}  // namespace

bool NetStream::IsEncryptedStreamUrl(const std::string& url) {
    size_t i = 0;
    while (i < url.size() && std::isspace(static_cast<unsigned char>(url[i]))) ++i;
    // Only the URL's characters are lowered, so the scheme passed in must be in lower case.
    auto startsWith = [&](const char* scheme) {
        for (size_t k = 0; scheme[k]; ++k)
            if (i + k >= url.size() || std::tolower(static_cast<unsigned char>(url[i + k])) != scheme[k]) return false;
        return true;
    };
    // Both tests are needed, because "rtmpte" does not begin with "rtmpe".
    return startsWith("rtmpte") || startsWith("rtmpe");
}

void NetStream::LogPlaybackStatistics() {
    double renderingFps;
    {
        // The lock covers only the render rate sums; it is let go before the line is built and the
        // host is called.
        std::lock_guard<std::mutex> hold(frameRateLock_);
        // A play that gathered no render rate sample writes no line, and this also keeps the
        // division below from dividing by zero.
        if (renderRateSamples_ == 0) return;
        renderingFps = renderRateSum_ / renderRateSamples_;
        // The rates are this play's: a reset and the close after it write one line.
        renderRateSum_ = 0;
        renderRateSamples_ = 0;
    }
    const int dropped = static_cast<int>(droppedFrames);
    std::string line;
    if (decoder) {
        const StreamStatsRing& input = stats_[kDecoderMeter];
        const StreamStatsRing& rendered = stats_[kDecoderClockMeter];
        Append(&line, "videoStartTime=%d,encodedFPS=%f,renderingFPS=%f,droppedFrames=%d,codec=%s", rendered.StartTime(),
               TwoDecimals(EncodedFps(input)), TwoDecimals(renderingFps), dropped, CodecName(videoCodecId));
        AppendBitrate(&line, "encodedVideoBitrate", input);
        AppendBitrate(&line, "renderingVideoBitrate", rendered);
        // The averages divide by this count, so they are left out when no resource sample was
        // taken.
        if (const uint32_t n = rendered.ResourceSamples()) {
            if (rendered.CpuSeconds() / n > 0)
                Append(&line, ",averageCPUUsage=%f", TwoDecimals(rendered.CpuSeconds() / n));
            if (rendered.MemoryBytes() / n > 0)
                Append(&line, ",averageMemoryUsage=%f", TwoDecimals(rendered.MemoryBytes() / n));
        }
        Append(&line, ",width=%u,height=%u", streamFormat.width, streamFormat.height);
    } else {
        // Without a decoder the frame rate comes from the audio meter, and the video fields are
        // missing from the line.
        Append(&line, "encodedFPS=%f,droppedFrames=%d", TwoDecimals(EncodedFps(stats_[kDecoderAudioMeter])), dropped);
    }
    AppendBitrate(&line, "encodedAudioBitrate", stats_[kDecoderAudioMeter]);
    const std::string url = progressiveLoader ? StreamUrl() : connection_ ? connection_->Url() : std::string();
    const bool onStageVideo = mediaSink_ && mediaSink_->ShowsOnStageVideo();
    // Joined as strings rather than through Append, whose fixed array would cut a long URL and
    // lose the line end.
    line += std::string(",hardwareDecode=") + (IsHardwareDecoding() ? "yes" : "no") +
            ",render=" + (onStageVideo ? "StageVideo" : "Video") +
            ",DRM=" + (IsEncryptedStreamUrl(url) ? "Yes" : "No") + ",url=" + url + "\r\n";
    host_->LogStatistics(line);
}
