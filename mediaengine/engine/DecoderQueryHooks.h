#pragma once
// A video decoder's two callback queries read as the hooks the engine keeps.
#include <cstdint>

#include "mediaengine/engine/IDecoder.h"
#include "mediaengine/engine/VideoDecoderHooks.h"

class DecoderQueryHooks final : public VideoDecoderHooks {
public:
    explicit DecoderQueryHooks(IDecoder* decoder) : decoder_(decoder) {}
    AcceptanceHook GetAcceptanceHook() override {
        return reinterpret_cast<AcceptanceHook>(static_cast<uintptr_t>(decoder_->QueryFirstCallback()));
    }
    DecoderHook GetDecoderHook() override {
        return reinterpret_cast<DecoderHook>(static_cast<uintptr_t>(decoder_->QuerySecondCallback()));
    }

private:
    IDecoder* decoder_;
};
