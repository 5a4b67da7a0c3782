#pragma once
// The hardware decoder of a video texture as the OpenGL back end sees it: the platform makes
// it with the back end's context, and its pictures are converted on the GPU into a texture of
// its own, which draws sample in place of the video texture's storage. Everything but Codec
// runs inside the back end's GL scope.
#include <cstdint>
#include <functional>
#include <memory>

namespace KestrelVideo {
class VideoCodec;
}

namespace kestrel_stage3d {

class GLVideoTextureDecoder {
public:
    // Letting go deletes the decoder's GL objects (the back end's context is current) and its
    // reference on the codec.
    virtual ~GLVideoTextureDecoder() = default;
    // Null once the codec went.
    virtual KestrelVideo::VideoCodec* Codec() const = 0;
    // A picture was handed out and is still held.
    virtual bool HasFrame() = 0;
    // The held picture into the decoder's texture unless it is there already (*changed set for
    // a new one); false without a picture or when GL failed.
    virtual bool DrawIntoTexture(const float matrix[9], bool* changed, float lumaOffset) = 0;
    // The converted picture's GL name (0 before the first) and target.
    virtual uint32_t GetTexture() const = 0;
    virtual uint32_t GetTextureTarget() const = 0;
};

// Makes a video texture's decoder; null when hardware decoding is not allowed or the platform
// has no hardware decoder.
using GLVideoTextureDecoderMaker = std::function<std::unique_ptr<GLVideoTextureDecoder>()>;

}  // namespace kestrel_stage3d
