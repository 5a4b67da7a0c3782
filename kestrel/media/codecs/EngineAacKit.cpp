/*
 * Adapts AacDecoder to the media engine's codec interface. The engine creates a kit through the
 * installed factory, calls Configure with the stream's configuration, then DecodeFrame once per
 * access unit. Errors from the decoder's parse and render steps are passed on unchanged.
 */
#include "kestrel/media/codecs/EngineAacKit.h"

#include <new>

#include "kestrel/media/codecs/AacDecoder.h"
#include "mediaengine/decode/AacCodecKit.h"

namespace codecs {

namespace {

// The engine's setup of the decoder: its default stage, stereo out, SBR on, no concealment.
constexpr AacOptions kEngineOptions{6, 2, 1, 0};
// Raw access units, as the containers carry them.
constexpr int32_t kRawTransport = 2;

class EngineAacKit final : public AacCodecKit {
public:
    // Kept apart from construction so that the factory can see a refused setup and return null.
    bool Open() { return decoder_.SetOptions(&kEngineOptions) == kAacOk; }

    bool Configure(const uint8_t* config, int32_t length, int32_t* channels) override {
        if (!config || length <= 0) return false;
        AacConfig c{};
        c.data = config;
        c.dataLength = length;
        // c starts with only the data pointer and length; these calls fill in the fields that the
        // raw parameters below are built from, so the order matters.
        if (decoder_.CheckConfig(&c) != kAacOk || decoder_.SetConfig(&c) != kAacOk) return false;
        AacRawParameters raw{kRawTransport, c.audioObjectType, c.samplingFrequency, c.channelConfiguration};
        if (decoder_.SetRawParameters(&raw) != kAacOk) return false;
        if (channels) *channels = c.channelConfiguration;
        return true;
    }

    int32_t DecodeFrame(const uint8_t* data, int32_t length, float* out, int32_t capacity,
                        AacKitFrame* frame) override {
        if (!data || length <= 0 || !out || capacity <= 0) return kAacNullArgument;
        // Each call wraps the caller's bytes as a complete input starting at position 0.
        AacInputBuffer in{data, 0, length, length};
        AacFrameInfo info{};
        const int32_t parsed = decoder_.ParseFrame(&in, &info);
        if (parsed != kAacOk) return parsed;
        // capacity counts floats while the output buffer counts bytes: 2048 floats become 8192
        // bytes.
        AacOutputBuffer ob{reinterpret_cast<uint8_t*>(out), 0, int32_t(capacity * int32_t(sizeof(float)))};
        AacOutputInfo oi{};
        const int32_t rendered = decoder_.DecodeFrame(&ob, &oi);
        if (rendered != kAacOk) return rendered;
        if (frame) {
            frame->sampleRate = oi.sampleRate;
            frame->channels = oi.channels;
            frame->frames = oi.samplesPerChannel;
        }
        return kAacOk;
    }

private:
    AacDecoder decoder_;
};

AacCodecKit* CreateEngineAacKit() {
    auto* kit = new (std::nothrow) EngineAacKit;
    if (kit && !kit->Open()) {
        delete kit;
        return nullptr;
    }
    return kit;
}

}  // namespace

void InstallEngineAacKit() { InstallAacCodecKit(CreateEngineAacKit); }

}  // namespace codecs
