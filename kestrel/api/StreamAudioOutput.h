#pragma once
// The sound of an engine stream on its way to the player's mixer. The presenter's decode
// pipeline decodes it into PCM (the presenter's PresenterPcmPull reads that), the presenter's PCM sink plays it at the
// stream's speed, and StreamAudioOutput, the last node of that chain, is what the stream's
// mixer channel pulls from on the mixer's thread. It holds the sound back until a little waits
// (or nothing more comes), gives nothing while paused, and is the stream's audio clock: each
// pull maps the frames the mixer took onto the media time they came from, which the presenter
// follows to show the pictures. Close lets the chain go: no pull reaches it after it returns.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "kestrel/media/netstream/sound/ClockedSoundPull.h"
#include "mediaengine/presenter/AudioNode.h"

class PresenterPcmPull;

namespace kestrel_api {

class StreamAudioOutput final : public ClockedSoundPull, public IAudioNode {
public:
    // Sound held before the first frames play (the pipeline's PCM queue holds about 200 ms).
    static constexpr int32_t kPrimeMs = 100;
    // With less waiting, the sound still plays once nothing new came for this long.
    static constexpr int32_t kQuietMs = 150;

    // `first` is the chain's first source, read for priming and the clock; not owned.
    explicit StreamAudioOutput(PresenterPcmPull* first) : ClockedSoundPull(false), first_(first) {}

    // IAudioNode: the node above it and its format.
    int32_t Connect(IPCMSource* source, const AudioFormatLayout& format) override;
    // The format the chain will connect with, known before it does: the mixer's channel is
    // made for the format its pull has then, and a channel made for another one mixes the
    // frames as what they are not.
    void SetFormat(const AudioFormatLayout& format);
    void Disconnect(IPCMSource* source) override;
    // The volume is the stream's sound transform, on the channel.
    int32_t SetVolume(IPCMSource*, int32_t) override { return kOk; }
    // The speed is the sink's, above this node.
    bool SetPlaybackRate(float) override { return false; }
    void SetPlaybackRate(double) override {}
    int64_t GetOutputTime() override { return kNoOutputTime; }
    void SetDownstream(IAudioNode*) override {}

    // Sound was handed to the pipeline; no more will come (the tail then plays unprimed).
    void NoteSubmitted();
    void SetEnded(bool ended);
    // A seek or a new play: the clock starts again and the sound is primed again.
    void Reset();
    // The chain goes; the mixer's pulls get nothing from now on.
    void Close();
    // How long after a pull the mixer's output is heard (ms), told with each pull to the
    // chain, whose first source keeps the audio clock by it.
    void SetLatency(std::function<int32_t()> latencyMs);

    // StreamSoundPull, on the mixer's thread.
    uint32_t MixFlags() const override { return mixFlags_; }
    int32_t Pull(uint8_t* dst, int32_t frames) override;

private:
    using Clock = std::chrono::steady_clock;
    bool PrimedLocked();
    void SetFormatLocked(const AudioFormatLayout& format);

    PresenterPcmPull* first_;
    IPCMSource* source_ = nullptr;
    std::atomic<uint32_t> mixFlags_{0};
    int32_t frameBytes_ = 4;
    int32_t sampleRate_ = 44100;
    bool playing_ = false;
    bool ended_ = false;
    Clock::time_point lastSubmit_{};
    std::function<int32_t()> latency_;
};

}  // namespace kestrel_api
