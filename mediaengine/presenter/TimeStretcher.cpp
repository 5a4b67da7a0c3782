/*
 * Changes the tempo of a sound without its pitch, one block at a time. Process loads the input
 * into in_, then Expand, Compress or a plain shift builds the result in out_, and WriteOut emits
 * its first m_ samples. The carry_ samples behind those open the next block, so out_ has to
 * survive between calls. Process does nothing until SetBlock has given a positive m, and the rate
 * stored by BlockLengthFor decides which periods Expand accepts.
 */
#include "mediaengine/presenter/TimeStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kStretchPi = 3.14159265358979323846;
// Below this many periods a second a lag is no pitch period of the sound.
constexpr double kStretchLeastPeriodsPerSecond = 60;
constexpr size_t kStretchInitialIn = 3000;
constexpr size_t kStretchInitialOut = 6000;

// The limits come before the cast because converting a double outside the int16_t range is
// undefined.
int16_t StretchedSample(double v) {
    if (v > 32767) return 32767;
    if (v < -32767) return -32767;
    return int16_t(v);  // toward zero
}

}  // namespace

TimeStretcher::TimeStretcher() : in_(kStretchInitialIn), out_(kStretchInitialOut) {}

int32_t TimeStretcher::BlockLengthFor(int32_t rate) {
    sampleRate_ = rate;
    switch (rate) {
        case 8000:
        case 10000:
            return 270;
        case 11000:
        case 11025:
            return 360;
        case 12000:
            return 370;
        case 16000:
            return 510;
        case 22000:
        case 22050:
            return 730;
        case 44000:
            return 1200;
        case 44100:
            return 1480;
        default:
            // Other rates scale in proportion, rounded down: 48000 gives 1567.
            return int32_t(double(rate) * 0.0326530612244898);
    }
}

void TimeStretcher::SetBlock(int32_t m, int32_t n) {
    // The carry sits in out_ from index m_ on, so under a new m it would be read from the wrong
    // place.
    if (m != m_) carry_ = 0;
    m_ = std::max(m, 0);
    n_ = std::max(n, 0);
}

void TimeStretcher::Grow(int32_t outNeeded) {
    // Sized from the block rather than fixed, so that rates above 44.1 kHz fit as well.
    if (in_.size() < size_t(n_) + 1) in_.resize(size_t(n_) + 1);
    // The buffer only grows, and resize keeps the carried samples already in it.
    if (out_.size() < size_t(outNeeded)) out_.resize(size_t(outNeeded));
}

void TimeStretcher::WriteOut(int16_t* out) const {
    for (int32_t i = 0; i < m_; ++i) out[i] = StretchedSample(out_[size_t(i)]);
}

void TimeStretcher::Process(const int16_t* in, int16_t* out) {
    if (m_ <= 0) return;
    // The most a block writes: the carry, up to four copies of the input and a block.
    Grow(carry_ + 4 * n_ + m_ + 2);
    // Equal lengths are a straight copy only while nothing is carried; otherwise the input has to
    // queue behind the carry.
    if (n_ == m_ && carry_ == 0) {
        std::memcpy(out, in, size_t(m_) * sizeof(int16_t));
        return;
    }
    for (int32_t i = 0; i < n_; ++i) in_[size_t(i)] = in[i];
    if (n_ < m_) {
        Expand();
    } else if (n_ > m_) {
        Compress();
    } else {
        std::memmove(out_.data(), out_.data() + m_, size_t(carry_) * sizeof(double));
        std::copy(in_.begin(), in_.begin() + n_, out_.begin() + carry_);
    }
    WriteOut(out);
}

int32_t TimeStretcher::BestLag(int32_t from, int32_t to, int32_t end) const {
    // Keeps every read inside the block, even when the caller's window runs past it.
    end = std::min(end, n_);
    double best = -1e300;
    int32_t lag = from;
    for (int32_t l = from; l < to; ++l) {
        double sum = 0;
        for (int32_t k = l; k < end; ++k) sum += in_[size_t(k)] * in_[size_t(k - l)];
        if (sum > best) {
            best = sum;
            lag = l;
        }
    }
    return lag;
}

void TimeStretcher::Crossfade(int32_t at, int32_t lag, int32_t length) {
    // From what was there (the input lag on) into the copy just placed.
    for (int32_t i = 0; i < length; ++i) {
        // x falls from 1 towards 0, so the joint starts on in_[lag], which continues the earlier
        // copy, and ends on the new one. For length 4 it is 1, 0.85, 0.5, 0.15.
        const double x = 0.5 * (1 + std::cos(double(i) * kStretchPi / double(length)));
        out_[size_t(at + i)] = (1 - x) * in_[size_t(i)] + x * in_[size_t(i + lag)];
    }
}

void TimeStretcher::Expand() {
    const int32_t m = m_, n = n_;
    int32_t c = carry_;
    if (c > 0) std::memmove(out_.data(), out_.data() + m, size_t(c) * sizeof(double));
    // The ratio sets the shortest lag worth searching. From 0.66 up, f is exactly the shortfall,
    // so one repeat fills the block: m = 100, n = 75 and no carry give f = 25.
    const double ratio = double(n) / double(m);
    int32_t f;
    if (ratio >= 0.66)
        f = m - n - c;
    else if (ratio >= 0.61)
        f = (2 * n - m) / 2;
    else if (ratio >= 0.55)
        f = int32_t((2.3 * n - m) * 0.3333333333333333);
    else
        f = int32_t((2.8 * n - m) * 0.30303030303030304);
    // Carry and input together may already fill the block: 30 carried and 80 new samples for m =
    // 100 leave 10, and nothing is repeated.
    if (n >= m - c) {
        std::copy(in_.begin(), in_.begin() + n, out_.begin() + c);
        carry_ = c + n - m;
        return;
    }
    f = std::max(f, 1);
    // The first period: the input up to it, then the whole input again.
    int32_t l = BestLag(f, n, n);
    // At 8000 Hz a lag of 134 samples is 59.7 periods a second, so f replaces it.
    if (double(sampleRate_) / double(l) < kStretchLeastPeriodsPerSecond) l = f;
    l = std::min(l, n);
    std::copy(in_.begin(), in_.begin() + l, out_.begin() + c);
    std::copy(in_.begin(), in_.begin() + n, out_.begin() + c + l);
    // Over a single sample Crossfade would have x = 1 and ignore the new copy, so the two are
    // averaged.
    if (n == l + 1)
        out_[size_t(c + l)] = (in_[0] + in_[size_t(l)]) * 0.5;
    else
        Crossfade(c + l, l, n - l);
    // g is what has been made beyond m; below zero, another copy is needed.
    int32_t g = l + c + n - m;
    if (g >= 0) {
        carry_ = g;
        return;
    }
    // Each further period places the input again one period on.
    auto place = [&](int32_t u) {
        // The clamp keeps the fade length n - u from going negative.
        u = std::clamp(u, 1, n);
        std::copy(in_.begin(), in_.begin() + n, out_.begin() + c + l + u);
        l += u;
        Crossfade(c + l, u, n - u);
    };
    int32_t t = ratio >= 0.55 ? int32_t(f * 1.4545454545454546) : int32_t(f * 1.3);
    int32_t u = BestLag(t, n, n);
    if (double(sampleRate_) / double(std::max(u, 1)) < kStretchLeastPeriodsPerSecond) u = BestLag(t, t + n / 2, t + n / 2);
    place(u);
    g = l + c + n - m;
    if (g >= 0) {
        carry_ = g;
        return;
    }
    t = ratio >= 0.55 ? 2 * t : int32_t(t * 1.9);
    place(BestLag(t, n, n));
    g = l + c + n - m;
    if (g < 0) {
        // Never reached with rates of 0.5 and up; silence rather than a negative carry.
        std::fill(out_.begin() + (l + c + n), out_.begin() + m, 0.0);
        g = 0;
    }
    carry_ = g;
}

void TimeStretcher::Compress() {
    const int32_t m = m_, n = n_;
    // With at most m samples of tail, its source at out_[m] and its destination at the front never
    // overlap.
    const int32_t c = std::min(carry_, m);
    // Input is dropped only when simply appending it would carry more than m samples. With m =
    // 100, n = 150 and c = 80, the best start a is sought in 0 to 49; a = 30 leaves a carry of 20.
    if (n + c > 2 * m) {
        int32_t a = 0;
        if (c >= 1) {
            double best = -1e37;
            const double* in = in_.data();
            const double* tail = out_.data() + m;
            for (int32_t at = 0; at < n - m; ++at) {
                double sum = 0;
                const int32_t length = std::min(c, n - at);
                for (int32_t k = 0; k < length; ++k) sum += in[at + k] * tail[k];
                if (sum > best) {
                    best = sum;
                    a = at;
                }
            }
        }
        for (int32_t i = 0; i < c; ++i) {
            const double x = 0.5 * (1 + std::cos(double(i) * kStretchPi / double(c)));
            out_[size_t(i)] = (1 - x) * in_[size_t(std::min(a + i, n - 1))] + x * out_[size_t(m + i)];
        }
        if (a + c < n) std::copy(in_.begin() + (a + c), in_.begin() + n, out_.begin() + c);
        carry_ = n - a - m;
    } else {
        std::memmove(out_.data(), out_.data() + m, size_t(c) * sizeof(double));
        std::copy(in_.begin(), in_.begin() + n, out_.begin() + c);
        carry_ = c + n - m;
    }
}
