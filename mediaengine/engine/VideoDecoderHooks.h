#pragma once
#include <cstdint>

class MediaSample;

using AcceptanceHook = bool (*)(MediaSample* configuration);
using DecoderHook = uintptr_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);

// The two hooks a video decoder offers the engine.
class VideoDecoderHooks {
public:
    virtual ~VideoDecoderHooks() = default;
    virtual AcceptanceHook GetAcceptanceHook() = 0;
    virtual DecoderHook GetDecoderHook() = 0;
};
