#pragma once
// The presenter's pull interface: the first source of its audio chain, through which the
// chain's nodes read the PCM of the presenter's decode pipeline. It tells the last node how
// much decoded sound waits (for priming) and which media time the frames it read came from
// (the audio clock). Any thread.
#include <atomic>
#include <cstdint>

#include "mediaengine/presenter/AudioNode.h"

class Presenter;

class PresenterPcmPull final : public IPCMSource {
public:
    explicit PresenterPcmPull(Presenter* presenter) : presenter_(presenter) {}
    void SetFrameBytes(int32_t bytes) { frameBytes_ = bytes > 0 ? bytes : 1; }
    int32_t PullAudio(uint8_t* dst, int32_t frames, int64_t timeMs) override;
    void* PullVideoFrame() override;
    // Decoded bytes waiting in the pipeline.
    uint32_t Buffered() const;
    // The frames the pulls read since the last call, and the media time (ns) of the first.
    int64_t TakeRead(int64_t* firstTimeNs);

private:
    Presenter* presenter_;
    std::atomic<int32_t> frameBytes_{4};
    int64_t read_ = 0;
    int64_t firstTime_ = 0;
};
