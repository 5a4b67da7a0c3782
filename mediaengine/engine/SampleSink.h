#pragma once
// The consumer a parser delivers its samples to (the streamer's input side).
#include <cstdint>

class IMediaSource;
class MediaSample;

class ISampleSink {
public:
    // Takes the sample: the caller keeps no reference after the call.
    virtual int32_t OnSample(MediaSample* sample, int32_t reserved) = 0;
    // The parser that now feeds the sink; null when disconnected.
    virtual void SetSource(IMediaSource* source) = 0;
    // A parse or source error, as an engine status.
    virtual void OnError(int32_t status) = 0;
    virtual void OnEndOfStream(int32_t reserved) = 0;

protected:
    ~ISampleSink() = default;
};
