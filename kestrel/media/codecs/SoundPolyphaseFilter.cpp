/*
 * Builds windowed-sinc tables, one row of taps per fractional phase, and applies them to a
 * decoder's ring of recent input frames. SelectResampleFilter finds or builds the table, then
 * ResampledFrame weights the history with one row. Tables are shared between decoders and stay
 * alive once built.
 */
#include "kestrel/media/codecs/SoundPolyphaseFilter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "kestrel/media/codecs/SoundDecompressor.h"

namespace {

constexpr double kPi = 3.14159265;

// The Kaiser-style window's Bessel series at x taps from the centre.
double Window(double x)
{
    // At the outermost tap, x = 16, r2 is 0 and the series gives 1; the clamp keeps rounding from
    // passing a negative value to sqrt.
    const double r2 = 1.0 - (x / 16.0) * (x / 16.0);
    const double a = 8.0 * std::sqrt(std::max(r2, 0.0));
    double sum = 0.0;
    double term = 1.0;  // (a^r / r!)
    for (int r = 0; r < 200; ++r) {
        if (r > 0)
            term *= a / r;
        const double t2 = term * term;
        if (r > 0 && t2 <= 1e-21 * sum)
            break;
        sum += t2;
    }
    return sum;
}

std::mutex& ListLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::unique_ptr<SoundPolyphaseFilter>>& List()
{
    // Never deleted, so the raw pointers held by decoders stay valid even during static
    // destruction. Growth of the vector moves the owning pointers, not the tables.
    static auto* list = new std::vector<std::unique_ptr<SoundPolyphaseFilter>>;
    return *list;
}

} // namespace

SoundPolyphaseFilter::SoundPolyphaseFilter(int32_t phases, double outputRate, double inputRate)
    : phases_(phases), outputRate_(outputRate), inputRate_(inputRate), taps_(size_t(phases + 1) * kTaps)
{
    // Lowers the cutoff when the output is slower: 88200 to 44100 gives 0.5. Raising the rate
    // keeps 1.
    const double c = inputRate > 0 ? std::min(1.0, outputRate / inputRate) : 1.0;
    // The tables are fixed to the bit: the offsets step by 1 / phases, and each row's float taps
    // are scaled by the float of the reciprocal of their sum.
    double t = 0.0;
    for (int32_t k = 0; k < phases; ++k, t += 1.0 / phases) {
        float* row = &taps_[size_t(k) * kTaps];
        double sum = 0.0;
        for (int32_t i = 0; i < kTaps; ++i) {
            const double x = (i - 15) - t;
            const double arg = c * x * kPi;
            // Row 0 has x = 0 at tap 15, where the division would be 0 / 0.
            const double sinc = std::fabs(arg) < 1.8e-8 ? 1.0 : std::sin(arg) / arg;
            const double value = sinc * Window(x);
            row[i] = float(value);
            sum += value;
        }
        // Taps that sum to one keep a constant signal at its level, which also cancels the
        // window's unnormalised height.
        const float scale = float(sum != 0.0 ? 1.0 / sum : 0.0);
        for (int32_t i = 0; i < kTaps; ++i)
            row[i] *= scale;
    }
    // The extra last row repeats row 0, so Row(phases) is a valid index.
    std::copy_n(taps_.begin(), kTaps, taps_.begin() + ptrdiff_t(phases) * kTaps);
}

const float* SoundPolyphaseFilter::Row(int32_t k) const { return &taps_[size_t(std::clamp(k, 0, phases_)) * kTaps]; }

const SoundPolyphaseFilter* SoundPolyphaseFilter::Find(int32_t phases, double outputRate, double inputRate)
{
    // A null table makes ResampledFrame pass the newest frame through, as with the 0 phases of
    // 44100.
    if (phases < 1)
        return nullptr;
    // Held through construction too, so two threads cannot build the same table twice.
    std::lock_guard<std::mutex> hold(ListLock());
    for (const auto& f : List())
        if (f->phases_ == phases && f->outputRate_ == outputRate && f->inputRate_ == inputRate)
            return f.get();
    List().push_back(std::unique_ptr<SoundPolyphaseFilter>(new SoundPolyphaseFilter(phases, outputRate, inputRate)));
    return List().back().get();
}

void SoundDecompressor::SelectResampleFilter(SoundDecompressor* decoder, int32_t phases, double outputRate, double inputRate)
{
    if (decoder)
        decoder->resampleFilter = SoundPolyphaseFilter::Find(phases, outputRate, inputRate);
}

void SoundDecompressor::FilterFrame(const SoundDecompressor* decoder, const float* row, float* left, float* right)
{
    float l = 0.0f, r = 0.0f;
    for (int32_t i = 0; i < SoundPolyphaseFilter::kTaps; ++i) {
        // resampleHistoryIndex marks the oldest frame; at index 5 the newest is in slot 4.
        const HistoryFrame& h = decoder->resampleHistory[(decoder->resampleHistoryIndex + i) % SoundPolyphaseFilter::kTaps];
        l += h.left * row[i];
        r += h.right * row[i];
    }
    *left = l;
    *right = r;
}

void SoundDecompressor::ResampledFrame(bool filtered, int32_t row, float* left, float* right) const
{
    if (filtered && resampleFilter) {
        FilterFrame(this, resampleFilter->Row(row), left, right);
        return;
    }
    const HistoryFrame& newest =
        resampleHistory[(resampleHistoryIndex + SoundPolyphaseFilter::kTaps - 1) % SoundPolyphaseFilter::kTaps];
    *left = newest.left;
    *right = newest.right;
}

int32_t SoundDecompressor::PhaseCount(int32_t rate)
{
    // The counts follow the ratio to 44100: 48000 / 44100 is 160 / 147, so its positions fall
    // exactly on 147ths. Rates under default are rounded to 256 phases.
    switch (rate) {
    case 11025:
    case 22050:
    case 88200:
        return 4;
    case 44100:
        return 0;
    case 48000:
    case 96000:
        return 147;
    case 64000:
        return 441;
    default:
        return 256;
    }
}
