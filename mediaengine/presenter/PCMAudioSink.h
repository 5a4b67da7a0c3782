#pragma once
// The presenter's PCM sink: where a stream's play speed is set, and the filter of its audio
// chain that plays the sound at that speed with its pitch kept (0.5 to 2). The presenter it is
// attached to runs its clock at the speed. At a speed other than 1 the sound goes through a
// time stretcher per channel in fixed blocks; until a speed other than 1 was first set it
// passes as it comes. It converts no sample rate.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/kernel/Mutex.h"
#include "mediaengine/presenter/AudioNode.h"
#include "mediaengine/presenter/TimeStretcher.h"

class Presenter;

class PCMAudioSink : public EngineComponent, public IAudioNode, public IPCMSource {
public:
    static constexpr float kLeastRate = 0.5f;
    static constexpr float kMostRate = 2.0f;
    static constexpr int32_t kInitialBlockFrames = 300;
    static constexpr size_t kMostChannels = 131072;

    explicit PCMAudioSink(IEngine* engine);
    ~PCMAudioSink() override;
    PCMAudioSink(const PCMAudioSink&) = delete;
    PCMAudioSink& operator=(const PCMAudioSink&) = delete;

    // A rate outside 0.5 to 2 (or not a number) is brought inside; the chain and the attached
    // presenter take it at once.
    bool SetPlaybackRate(float rate) override;
    float PlaybackRate() const { return rate_; }
    // Called by the presenter that takes it on (null: it lets go).
    void SetPresenter(Presenter* presenter) { presenter_ = presenter; }

    // IAudioNode: the sound of `source` in `format` (16-bit samples are stretched; others pass).
    int32_t Connect(IPCMSource* source, const AudioFormatLayout& format) override;
    void Disconnect(IPCMSource* source) override;
    int32_t SetVolume(IPCMSource* source, int32_t volume) override;
    int64_t GetOutputTime() override { return kNoOutputTime; }
    void SetDownstream(IAudioNode* node) override { downstream_ = node; }

    // IPCMSource: what the next node pulls.
    int32_t PullAudio(uint8_t* dst, int32_t frames, int64_t timeMs) override { return PullPCM(dst, frames, timeMs); }
    void* PullVideoFrame() override;
    int32_t PullPCM(uint8_t* dst, int32_t frames, int64_t timeMs);

    // Stretched frames made ahead and not yet pulled.
    int32_t LeftoverFrames();
    int32_t BlockFrames();
    size_t Stretchers();

private:
    void ProcessBlock(uint8_t* out, int64_t timeMs);
    int32_t FrameBytes() const { return int32_t(format_.channels) * int32_t(format_.bytesPerSample); }

    Presenter* presenter_ = nullptr;
    IAudioNode* downstream_ = nullptr;
    IPCMSource* source_ = nullptr;
    AudioFormatLayout format_;
    std::vector<uint8_t> staging_;
    std::vector<uint8_t> planar_;
    std::vector<uint8_t> leftover_;
    std::vector<TimeStretcher> stretchers_;
    float rate_ = 1.0f;
    int32_t blockFrames_ = kInitialBlockFrames;
    int32_t leftoverFrames_ = 0;
    // Recursive: a pull serves its last frames through itself.
    Mutex lock_;
};
