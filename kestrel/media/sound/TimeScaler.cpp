/*
 * Shortens sound by taking it in frames of M samples and putting out N for each, with the
 * remainder carried into the next frame. TimeScaler gathers input of any size into whole frames,
 * and TimeScalerCore does the joining. While anything is carried, history_ holds the N samples
 * last put out, followed by carry_ samples still to come. Init has to run first, as it alone sizes
 * the core's buffers.
 */
#include "kestrel/media/sound/TimeScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// N by sample rate; other rates take rate / 30.625.
int32_t FrameLengthFor(int32_t rate)
{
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
            return int32_t(double(rate) / 30.625);
    }
}

}  // namespace

void TimeScalerCore::Init()
{
    sampleRate_ = 8000;
    outLength_ = inLength_ = carry_ = 0;
    inFrame_.assign(kMaxInput, 0.0);
    history_.assign(kMaxHistory, 0.0);
}

void TimeScalerCore::Free()
{
    inFrame_ = {};
    history_ = {};
}

int32_t TimeScalerCore::SetRate(int32_t rate)
{
    sampleRate_ = rate;
    return FrameLengthFor(rate);
}

void TimeScalerCore::SetLengths(int32_t outLength, int32_t inLength)
{
    // The carry starts at history_[N], so a new N would look for it in the wrong place. With N
    // unchanged it is kept, and a change of speed leaves no gap.
    if (outLength != outLength_)
        carry_ = 0;
    outLength_ = outLength;
    inLength_ = inLength;
}

void TimeScalerCore::Output(int16_t* out) const
{
    for (int32_t i = 0; i < outLength_; ++i) {
        const double s = history_[size_t(i)];
        out[i] = s > 32767.0 ? int16_t(32767) : s < -32767.0 ? int16_t(-32767) : int16_t(s);
    }
}

int32_t TimeScalerCore::ProcessFrame(const int16_t* in, int16_t* out, int32_t hint)
{
    const int32_t n = outLength_, m = inLength_, c = carry_;
    if (m > n)
        return Compress(in, out, hint);
    // M equals N here, since TimeScaler takes no speed below 1. A carry therefore keeps its
    // length: with 100 carried and N = 270, 100 old and 170 new samples go out and 100 stay.
    if (c == 0) {
        std::memcpy(out, in, size_t(n) * sizeof(int16_t));
        return 0;
    }
    std::memmove(history_.data(), history_.data() + n, size_t(c) * sizeof(double));
    for (int32_t i = 0; i < m; ++i)
        history_[size_t(c + i)] = in[i];
    Output(out);
    return 0;
}

int32_t TimeScalerCore::Compress(const int16_t* in, int16_t* out, int32_t hint)
{
    const int32_t n = outLength_, m = inLength_, c = carry_;
    for (int32_t i = 0; i < m; ++i)
        inFrame_[size_t(i)] = in[i];
    // At 8000 Hz and speed 1.5, N is 270 and M 405. The first frame leaves a carry of 135; the
    // second makes 135 + 405 = 540, just fits and leaves 270; the third makes 675 and has to lose
    // samples.
    if (c + m <= 2 * n) {
        // The carry and the frame together are short: they go out as they are.
        std::memmove(history_.data(), history_.data() + n, size_t(c) * sizeof(double));
        std::copy(inFrame_.begin(), inFrame_.begin() + m, history_.begin() + c);
        carry_ = c + m - n;
        Output(out);
        return 0;
    }
    int32_t lag = 0;
    // A hint from another channel is taken only where this frame has room for it: the carry
    // is cross-faded into the input from there on.
    if (hint >= 0 && hint <= m - n && hint + c <= m) {
        lag = hint;
    } else if (c >= 1) {
        // Starts far below any possible sum, so a lag is chosen even when all correlate
        // negatively. Equal scores keep the earliest, so silence gives 0.
        double best = -1e37;
        for (int32_t i = 0; i < m - n; ++i) {
            double corr = 0;
            for (int32_t j = 0; j < c; ++j)
                corr += history_[size_t(n + j)] * inFrame_[size_t(i + j)];
            if (corr > best) {
                best = corr;
                lag = i;
            }
        }
    }
    for (int32_t k = 0; k < c; ++k) {
        // The carry's weight falls from 1 at k = 0 through one half midway, so the join begins
        // exactly where the last output left off.
        const double w = (std::cos(double(k) * kPi / double(c)) + 1.0) / 2.0;
        history_[size_t(k)] = (1.0 - w) * inFrame_[size_t(lag + k)] + w * history_[size_t(n + k)];
    }
    std::copy(inFrame_.begin() + c + lag, inFrame_.begin() + m, history_.begin() + c);
    // M - lag samples now stand in history_ and N of them go out: with M = 405, N = 270 and lag
    // 100, 35 are carried.
    carry_ = m - lag - n;
    Output(out);
    return lag;
}

bool TimeScaler::InputFor(int32_t frameLength, double speed, int32_t* inputLength)
{
    // Compared as a double first: a speed far out of range has no int32 length at all.
    const double input = double(frameLength) * speed;
    // The negated comparisons also refuse a NaN speed.
    if (frameLength <= 0 || !(speed >= 1.0) || !(speed <= kFastest) || !(input <= double(TimeScalerCore::kMaxInput)))
        return false;
    *inputLength = int32_t(input);
    // Up to twice the speed the carry never exceeds N (a faster frame's carry would reach past
    // the next frame's input), so a frame whose input fits leaves room for carry and input.
    return frameLength + *inputLength <= TimeScalerCore::kMaxHistory;
}

double TimeScaler::MostSpeed(int32_t rate)
{
    const int32_t frame = FrameLengthFor(rate);
    if (frame <= 0)
        return 0;
    // At 48000 Hz, N is 1567 and the input room of 3000 is the tighter limit, giving about 1.91.
    const double most = double(std::min(TimeScalerCore::kMaxInput, TimeScalerCore::kMaxHistory - frame));
    double speed = std::min(most / double(frame), kFastest);
    // The quotient rounded up would make a frame one sample too long.
    while (double(frame) * speed > most)
        speed = std::nextafter(speed, 0.0);
    return speed;
}

bool TimeScaler::Init(int32_t rate, double speed)
{
    core_.Init();
    pending_.clear();
    return Configure(rate, speed);
}

bool TimeScaler::Configure(int32_t rate, double speed)
{
    const int32_t frame = FrameLengthFor(rate);
    int32_t input = 0;
    if (!InputFor(frame, speed, &input))
        return false;
    pendingCount_ = 0;
    speed_ = speed;
    // SetLengths keeps the carry when N stays the same, so the old sound has to be dropped here.
    core_.Reset();
    frameLength_ = core_.SetRate(rate);
    inputLength_ = input;
    core_.SetLengths(frameLength_, inputLength_);
    if (pending_.size() < size_t(inputLength_))
        pending_.assign(size_t(inputLength_) + 512, 0);
    return true;
}

bool TimeScaler::SetSpeed(double speed)
{
    int32_t input = 0;
    if (!InputFor(frameLength_, speed, &input))
        return false;
    speed_ = speed;
    inputLength_ = input;
    core_.SetLengths(frameLength_, inputLength_);
    // Waiting samples survive unless the buffer must grow. At 44100 Hz, one made for speed 1 holds
    // 1480 + 512 = 1992 samples; speed 2 needs 2960, so it is replaced and what waited is dropped.
    if (pending_.size() < size_t(inputLength_)) {
        pending_.assign(size_t(inputLength_) + 512, 0);
        pendingCount_ = 0;
    }
    return true;
}

bool TimeScaler::Process(const int16_t* in, int32_t count, int16_t* out, int32_t* ioCapacity, int32_t* ioHint)
{
    if (inputLength_ <= 0 || count < 0)
        return false;
    // With N = 270, M = 405, 100 samples waiting and 1000 given, 1100 / 405 makes 2 frames: 540
    // samples go out and 290 wait afterwards.
    const uint32_t produced = (uint32_t(count) + uint32_t(pendingCount_)) / uint32_t(inputLength_) * uint32_t(frameLength_);
    if (uint32_t(*ioCapacity) < produced) {
        *ioCapacity = int32_t(produced);
        return false;
    }
    int32_t resultHint = -1;
    bool first = true;
    // What waits is completed first. A speed lowered while samples waited can leave more than
    // one frame's worth there.
    while (pendingCount_ > 0 && (pendingCount_ >= inputLength_ || count > 0)) {
        if (pendingCount_ < inputLength_) {
            const int32_t n = std::min(count, inputLength_ - pendingCount_);
            std::copy(in, in + n, pending_.begin() + pendingCount_);
            pendingCount_ += n;
            in += n;
            count -= n;
            if (pendingCount_ < inputLength_)
                break;
        }
        // Only the first frame completed here exchanges a hint; later ones search for themselves.
        const int32_t hint = core_.ProcessFrame(pending_.data(), out, first ? *ioHint : -1);
        if (first)
            resultHint = hint;
        first = false;
        out += frameLength_;
        pendingCount_ -= inputLength_;
        std::memmove(pending_.data(), pending_.data() + inputLength_, size_t(pendingCount_) * sizeof(int16_t));
    }
    for (; count >= inputLength_; in += inputLength_, count -= inputLength_) {
        core_.ProcessFrame(in, out, -1);
        out += frameLength_;
    }
    // Samples are left over only when pending_ has been used up, and they are fewer than M, so
    // they fit.
    if (count > 0) {
        std::copy(in, in + count, pending_.begin() + pendingCount_);
        pendingCount_ += count;
    }
    *ioCapacity = int32_t(produced);
    *ioHint = resultHint;
    return true;
}

void TimeScaler::DropPending(int32_t n)
{
    // Too large a count empties the buffer, and a negative one does nothing.
    n = std::clamp(n, 0, pendingCount_);
    pendingCount_ -= n;
    std::memmove(pending_.data(), pending_.data() + n, size_t(pendingCount_) * sizeof(int16_t));
}

void TimeScaler::Destroy()
{
    // Assigning an empty vector gives up the storage. Init must run before further use: Configure
    // would regrow pending_ but not the core's buffers.
    pending_ = {};
    core_.Free();
}
