#pragma once
// MP3 fixtures for the sound cases: a sine the case chooses, written as raw PCM and encoded
// by ffmpeg (no Xing frame, no ID3 tag), plus the frame walk the cases split streams with.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel/media/codecs/MP3FrameHeader.h"

namespace mp3tone {

inline std::vector<int16_t> Sine(int32_t rate, int32_t channels, int32_t samples, double amplitude, double hz)
{
    std::vector<int16_t> pcm;
    for (int32_t i = 0; i < samples; ++i)
        for (int32_t c = 0; c < channels; ++c)
            pcm.push_back(int16_t(std::lrint(amplitude * std::sin(2 * 3.14159265358979 * hz * i / rate))));
    return pcm;
}

// The sine as MP3 at the rate and channel count given; empty when the encoder failed.
inline std::vector<uint8_t> Encode(const std::string& folder, const std::vector<int16_t>& pcm, int32_t rate,
                                   int32_t channels)
{
    const std::string raw = folder + "/tone.raw", mp3 = folder + "/tone.mp3";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    }
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f s16le -ar " + std::to_string(rate) + " -ac " +
                                std::to_string(channels) + " -i " + raw +
                                " -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 " + mp3;
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(mp3, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Byte offsets where the stream's frames start, and its end.
inline std::vector<size_t> FrameStarts(const std::vector<uint8_t>& mp3)
{
    std::vector<size_t> starts;
    size_t at = 0;
    codecs::MP3FrameHeader h;
    while (at + 4 <= mp3.size() && codecs::MP3FrameHeader::Parse(mp3.data() + at, &h) && h.frameLengthBits >= 32) {
        starts.push_back(at);
        at += size_t(h.frameLengthBits / 8);
    }
    starts.push_back(std::min(at, mp3.size()));
    return starts;
}

// Root mean square of every `step`-th sample in [from, to).
inline double Rms(const std::vector<int16_t>& s, size_t from, size_t to, size_t step = 1)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < to && i < s.size(); i += step, ++n)
        sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

}  // namespace mp3tone
