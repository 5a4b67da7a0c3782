#pragma once
// The sound side of the stream cases: the player's mixer replaced by a capture device pulled at
// a device's pace while the movie plays, ffmpeg's decode of the same file, and their match once
// aligned.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel/media/sound/CaptureSoundOutput.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace streamtest {

// ffmpeg's decode of the file's sound: mono 16-bit at `rate` (44.1 kHz unless told).
inline std::vector<int16_t> ReferenceSound(const std::string& folder, const std::string& flv, int32_t rate = 44100)
{
    const std::string raw = folder + "/reference.raw";
    if (rtmptest::Run({"ffmpeg", "-v", "error", "-y", "-i", flv, "-vn", "-ac", "1", "-ar", std::to_string(rate), "-f", "s16le",
                       raw}) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// A sound at twice its rate as the mixer brings a lower rate up, written here on its own
// terms: each frame is preceded by the average of it and the frame before (halved toward
// zero), the first frame by itself.
inline std::vector<int16_t> DoubledRate(const std::vector<int16_t>& in)
{
    std::vector<int16_t> out(2 * in.size());
    int32_t before = in.empty() ? 0 : in[0];
    for (size_t k = 0; k < in.size(); ++k) {
        out[2 * k] = int16_t((before + in[k]) / 2);
        out[2 * k + 1] = in[k];
        before = in[k];
    }
    return out;
}

// What the mix owes for a stream of `rate` Hz: ffmpeg's decode at that rate, doubled until it
// is at 44.1 kHz (a rate that does not double up to it is left to ffmpeg's own resampler).
inline std::vector<int16_t> MixedReferenceSound(const std::string& folder, const std::string& flv, int32_t rate)
{
    int32_t doublings = 0;
    while ((rate << doublings) < 44100 && doublings < 3)
        ++doublings;
    if ((rate << doublings) != 44100 && !(rate == 5512 && doublings == 3))
        return ReferenceSound(folder, flv);
    std::vector<int16_t> sound = ReferenceSound(folder, flv, rate);
    for (int32_t i = 0; i < doublings; ++i)
        sound = DoubledRate(sound);
    return sound;
}

inline double Rms(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x * x;
    return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

// How a stretch of the mix matches the reference once aligned.
struct Match {
    double correlation = 0;  // normalised, at the best offset
    double levelRatio = 0;   // our level over the reference's
    double snrDb = 0;        // after the level is matched
};

// A sound's left side (at 44.1 kHz) against the reference: the reference's stretch from 0.5 s
// on, 0.4 s long, placed where the sound starts and moved to its best match.
inline Match MatchAligned(const std::vector<double>& left, const std::vector<int16_t>& reference)
{
    Match m;
    auto onset = [](auto begin, auto end) {
        auto it = std::find_if(begin, end, [](double v) { return std::fabs(v) > 400; });
        return size_t(it - begin);
    };
    const size_t ours = onset(left.begin(), left.end());
    const size_t theirs = onset(reference.begin(), reference.end());
    constexpr size_t kFrom = 22050, kLength = 17640, kSearch = 4410;
    if (theirs + kFrom + kLength > reference.size() || ours >= left.size())
        return m;
    std::vector<double> r(reference.begin() + ptrdiff_t(theirs + kFrom),
                          reference.begin() + ptrdiff_t(theirs + kFrom + kLength));
    const double rr = Rms(r);
    size_t best = 0;
    const size_t centre = ours + kFrom;
    for (size_t at = centre > kSearch ? centre - kSearch : 0; at <= centre + kSearch; ++at) {
        if (at + kLength > left.size())
            break;
        double dot = 0, ll = 0;
        for (size_t i = 0; i < kLength; ++i) {
            dot += left[at + i] * r[i];
            ll += left[at + i] * left[at + i];
        }
        const double c = ll > 0 ? dot / std::sqrt(ll * rr * rr * double(kLength)) : 0;
        if (c > m.correlation) {
            m.correlation = c;
            best = at;
        }
    }
    if (m.correlation <= 0)
        return m;
    std::vector<double> l(left.begin() + ptrdiff_t(best), left.begin() + ptrdiff_t(best + kLength));
    m.levelRatio = Rms(l) / rr;
    std::vector<double> error(kLength);
    for (size_t i = 0; i < kLength; ++i)
        error[i] = l[i] / m.levelRatio - r[i];
    m.snrDb = 20 * std::log10(rr / std::max(Rms(error), 1e-9));
    return m;
}

class CapturedSoundStream : public ScriptNetStream {
protected:
    CapturedSoundStream() : sink_(new CaptureSoundOutput)
    {
        sink_->Init();
        globals_.soundMixer = sink_;  // the globals own it
    }
    // The mix at a device's pace: what is owed since the movie started.
    void OnServiceStep() override
    {
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            started_ = true;
            start_ = now;
        }
        const double owed = std::chrono::duration<double>(now - start_).count() * 44100;
        while (double(mix_.size() / 2) < owed) {
            const size_t before = mix_.size();
            if (!sink_->Pull(mix_))
                mix_.resize(before + 2048, 0);  // the device is closed: silence
        }
    }
    // The mix's left side from its `from`th frame on against the reference (MatchAligned).
    Match Compare(const std::vector<int16_t>& reference, size_t from = 0) const
    {
        std::vector<double> left(mix_.size() / 2 > from ? mix_.size() / 2 - from : 0);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = mix_[2 * (from + i)];
        return MatchAligned(left, reference);
    }

    CaptureSoundOutput* sink_;
    std::vector<int16_t> mix_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace streamtest
