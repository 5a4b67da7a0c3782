/*
 * Changes the speed of PCM on its way from source_ to the node downstream. The downstream node
 * pulls through PullPCM, which passes sound straight on or has ProcessBlock make fixed blocks, one
 * TimeStretcher per channel, and keeps the unused end of a block in leftover_ for the next pull.
 * Connect and SetPlaybackRate size the stretchers and buffers under the same lock the pulls hold.
 */
#include "mediaengine/presenter/PCMAudioSink.h"

#include <algorithm>
#include <cstring>

#include "mediaengine/presenter/Presenter.h"

PCMAudioSink::PCMAudioSink(IEngine* e) {
    engine = e;
    type = kPCMAudioSink;
    lock_.Init();
}

PCMAudioSink::~PCMAudioSink() { lock_.Destroy(); }

bool PCMAudioSink::SetPlaybackRate(float rate) {
    Presenter* presenter;
    {
        MutexLocker hold(&lock_);
        if (!(rate >= kLeastRate)) rate = kLeastRate;  // not a number too
        rate = std::min(rate, kMostRate);
        // Stretchers are first made for a speed other than 1 and are kept when it returns to 1, so
        // the sound goes on through the same path.
        if (rate != 1.0f && format_.channels > 0 && size_t(format_.channels) <= kMostChannels)
            stretchers_.resize(format_.channels);
        for (TimeStretcher& s : stretchers_) blockFrames_ = s.BlockLengthFor(int32_t(format_.sampleRate));
        const size_t leftoverBytes = size_t(std::max(blockFrames_, 0)) * size_t(FrameBytes());
        if (leftover_.size() < leftoverBytes) leftover_.resize(leftoverBytes);
        rate_ = rate;
        presenter = presenter_;
    }
    // Called with the lock released, so the presenter does not run while pulls are held up.
    if (presenter) presenter->SetPlaybackRate(rate);
    return true;
}

int32_t PCMAudioSink::Connect(IPCMSource* source, const AudioFormatLayout& format) {
    float rate;
    {
        MutexLocker hold(&lock_);
        rate = rate_;
        if (format.sampleRate != format_.sampleRate || format.channels != format_.channels ||
            format.bytesPerSample != format_.bytesPerSample)
            leftoverFrames_ = 0;  // of the old layout
        // Has to be stored before SetPlaybackRate, which sizes the stretchers and leftover_ from
        // format_.
        format_ = format;
    }
    // The stretchers and the block length follow the new layout.
    SetPlaybackRate(rate);
    {
        MutexLocker hold(&lock_);
        source_ = source;
    }
    return downstream_ ? downstream_->Connect(this, format) : kNoDownstream;
}

void PCMAudioSink::Disconnect(IPCMSource*) {
    {
        // Nothing pulls from a source let go of, whatever the chain below does.
        MutexLocker hold(&lock_);
        // A pull holds the lock throughout, so once this is set the old source is no longer being
        // read.
        source_ = nullptr;
        leftoverFrames_ = 0;
    }
    if (downstream_) downstream_->Disconnect(this);
}

int32_t PCMAudioSink::SetVolume(IPCMSource*, int32_t volume) {
    return downstream_ ? downstream_->SetVolume(this, volume) : kNoDownstream;
}

void* PCMAudioSink::PullVideoFrame() {
    MutexLocker hold(&lock_);
    return source_ ? source_->PullVideoFrame() : nullptr;
}

int32_t PCMAudioSink::LeftoverFrames() {
    MutexLocker hold(&lock_);
    return leftoverFrames_;
}

int32_t PCMAudioSink::BlockFrames() {
    MutexLocker hold(&lock_);
    return blockFrames_;
}

size_t PCMAudioSink::Stretchers() {
    MutexLocker hold(&lock_);
    return stretchers_.size();
}

int32_t PCMAudioSink::PullPCM(uint8_t* dst, int32_t frames, int64_t timeMs) {
    MutexLocker hold(&lock_);
    if (!source_ || !dst || frames <= 0) return 0;
    // Only 16-bit sound is stretched; a chain that never left speed 1 passes it as it comes.
    if (stretchers_.empty() || stretchers_.size() != format_.channels || format_.bytesPerSample != 2 ||
        blockFrames_ <= 0 || format_.sampleRate == 0)
        return source_->PullAudio(dst, frames, timeMs);
    const int32_t frameBytes = FrameBytes();
    int32_t count = 0;
    if (leftoverFrames_ > 0) {
        const int32_t taken = std::min(leftoverFrames_, frames);
        std::memcpy(dst, leftover_.data(), size_t(taken) * size_t(frameBytes));
        std::memmove(leftover_.data(), leftover_.data() + size_t(taken) * size_t(frameBytes),
                     size_t(leftoverFrames_ - taken) * size_t(frameBytes));
        // Adding the whole leftover is right even when only part was taken, since in that case the
        // request is full and timeMs is not used again.
        timeMs += int64_t(leftoverFrames_) * 1000 / int64_t(format_.sampleRate);
        leftoverFrames_ -= taken;
        count = taken;
    }
    if (count == frames) return count;
    const int32_t block = blockFrames_;
    // Strictly greater, so the last 1 to block frames always go by way of leftover_. With 1000
    // frames asked, a block of 400 and 100 left over, two blocks are written directly and a third
    // is made aside, of which 100 frames are used and 300 stay.
    while (frames - count > block) {
        ProcessBlock(dst + size_t(count) * size_t(frameBytes), timeMs);
        timeMs += int64_t(block) * 1000 / int64_t(format_.sampleRate);
        count += block;
    }
    // The last part block is made whole aside; the next pull takes the rest.
    ProcessBlock(leftover_.data(), timeMs);
    leftoverFrames_ = block;
    // The rest is at most one block, so the call is served from leftover_ and goes no deeper. It
    // takes lock_ again while it is held, so the lock must be recursive.
    return count + PullPCM(dst + size_t(count) * size_t(frameBytes), frames - count, timeMs);
}

void PCMAudioSink::ProcessBlock(uint8_t* out, int64_t timeMs) {
    const int32_t block = blockFrames_;
    const int32_t channels = format_.channels;
    // Input frames consumed for one block of output: at speed 1.5 a block of 400 takes 600.
    const int32_t taken = int32_t(float(block) * rate_);
    // staging_ serves twice, first for the interleaved input and then for the stretched output by
    // channel, so it must hold the larger of the two.
    const size_t stagingSamples = size_t(channels) * size_t(std::max(taken, block));
    if (staging_.size() < stagingSamples * 2) staging_.resize(stagingSamples * 2);
    if (planar_.size() < size_t(channels) * size_t(taken) * 2) planar_.resize(size_t(channels) * size_t(taken) * 2);
    // out may point into leftover_, and growing it here would leave out dangling; SetPlaybackRate
    // sizes it beforehand.
    if (leftover_.size() < size_t(block) * size_t(FrameBytes())) leftover_.resize(size_t(block) * size_t(FrameBytes()));
    // Clamped because the count is used for the size of the silence that follows.
    const int32_t got = std::clamp(source_->PullAudio(staging_.data(), taken, timeMs), 0, taken);
    // What the source did not deliver is silence.
    std::memset(staging_.data() + size_t(got) * size_t(FrameBytes()), 0,
                size_t(taken - got) * size_t(FrameBytes()));
    auto* staging = reinterpret_cast<int16_t*>(staging_.data());
    auto* planar = reinterpret_cast<int16_t*>(planar_.data());
    // Sorts the samples into one run per channel. This must finish before the stretchers run, as
    // they write over staging.
    for (int32_t i = 0; i < taken; ++i)
        for (int32_t k = 0; k < channels; ++k) planar[size_t(k) * size_t(taken) + size_t(i)] = staging[size_t(i) * size_t(channels) + size_t(k)];
    for (int32_t k = 0; k < channels; ++k) {
        TimeStretcher& s = stretchers_[size_t(k)];
        s.SetBlock(block, taken);
        s.Process(planar + size_t(k) * size_t(taken), staging + size_t(k) * size_t(block));
    }
    auto* o = reinterpret_cast<int16_t*>(out);
    // Interleaves the channels again, block frames of each.
    for (int32_t i = 0; i < block; ++i)
        for (int32_t k = 0; k < channels; ++k) o[size_t(i) * size_t(channels) + size_t(k)] = staging[size_t(k) * size_t(block) + size_t(i)];
}
