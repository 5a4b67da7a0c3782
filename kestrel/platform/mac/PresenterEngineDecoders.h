#pragma once
// The decoders the OpenGL presenter offers the media engine: H.264 on the platform's hardware
// decoder, whose pictures the presenter draws from their surfaces on the adapter's own plane.
// Anything else, or hardware decoding that the player does not allow, gets none, and the engine
// decodes in software.
#include <cstdint>

#include "mediaengine/engine/IDecoder.h"

class IEngine;
class OpenGLDisplayContext;
namespace coreplayer {
class VideoPlaneOwner;
}

class PresenterEngineDecoders final : public DecoderProvider {
public:
    // The engine's id of H.264 video.
    static constexpr uint32_t kEngineCodecH264 = 7;

    PresenterEngineDecoders(OpenGLDisplayContext* presenter, coreplayer::VideoPlaneOwner* planeOwner, IEngine* engine,
                            bool hardwareAllowed)
        : presenter_(presenter), planeOwner_(planeOwner), engine_(engine), hardwareAllowed_(hardwareAllowed) {}

    // A new H264VDAAdapterQMX with one reference, or null; its display is a plane of the
    // presenter, which the caller puts into one of the presenter's slots to have it drawn.
    IDecoder* CreateVideoDecoder(uint32_t videoCodec) override;

private:
    OpenGLDisplayContext* presenter_;
    coreplayer::VideoPlaneOwner* planeOwner_;
    IEngine* engine_;
    bool hardwareAllowed_;
};
