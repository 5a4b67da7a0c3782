#pragma once
// The links of the presenter's audio chain: each node pulls interleaved PCM from the source it
// was connected with and hands itself downstream as the source of the next; the last node is
// the player's output, whose device thread does the pulling. Nodes hold plain pointers to one
// another; whoever builds the chain keeps them alive.
#include <cstdint>

#include "mediaengine/engine/IDecoder.h"

class IPCMSource {
public:
    virtual ~IPCMSource() = default;
    // Up to `frames` frames into dst, which will be heard `timeMs` from now; the frames written.
    virtual int32_t PullAudio(uint8_t* dst, int32_t frames, int64_t timeMs) = 0;
    // The source's next decoded picture for renderers of their own, or null.
    virtual void* PullVideoFrame() { return nullptr; }
};

class IAudioNode {
public:
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNoSource = 18;
    static constexpr int32_t kNoDownstream = 77;
    static constexpr int64_t kNoOutputTime = INT64_MAX;

    virtual ~IAudioNode() = default;
    virtual int32_t Connect(IPCMSource* source, const AudioFormatLayout& format) = 0;
    virtual void Disconnect(IPCMSource* source) = 0;
    virtual int32_t SetVolume(IPCMSource* source, int32_t volume) = 0;
    virtual bool SetPlaybackRate(float rate) = 0;
    virtual int64_t GetOutputTime() = 0;
    virtual void SetDownstream(IAudioNode* node) = 0;
};
