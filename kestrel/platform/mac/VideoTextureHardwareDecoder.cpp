#include "kestrel/platform/mac/VideoTextureHardwareDecoder.h"

#include <memory>
#include <utility>

#include "kestrel/platform/mac/VDAVideoTextureCodec.h"
#include "kestrel/stage3d/gl/GLVideoTextureDecoder.h"
#include "kestrel/stage3d/gl/OpenGLContext3DBackend.h"

namespace {

// The texture's side of the codec. It keeps a reference, so that the codec's GL objects go
// inside the back end's scope when the texture lets go, whoever else still holds the codec;
// as the codec's destruction listener it never points at a codec that went.
class TextureCodecLink final : public kestrel_stage3d::GLVideoTextureDecoder {
public:
    explicit TextureCodecLink(VDAVideoTextureCodec* codec) : codec_(codec)
    {
        codec_->destroyed = [this](VDAVideoTextureCodec* gone) {
            if (gone == codec_) codec_ = nullptr;
        };
    }
    ~TextureCodecLink() override
    {
        if (!codec_) return;
        codec_->destroyed = nullptr;
        codec_->ReleaseGLResources();
        codec_->Release();
    }
    TextureCodecLink(const TextureCodecLink&) = delete;
    TextureCodecLink& operator=(const TextureCodecLink&) = delete;

    KestrelVideo::VideoCodec* Codec() const override { return codec_; }
    bool HasFrame() override { return codec_ && codec_->HasFrame(); }
    bool DrawIntoTexture(const float matrix[9], bool* changed, float lumaOffset) override
    {
        return codec_ && codec_->DrawIntoTexture(matrix, changed, lumaOffset);
    }
    uint32_t GetTexture() const override { return codec_ ? codec_->GetTexture() : 0; }
    uint32_t GetTextureTarget() const override { return codec_ ? codec_->GetTextureTarget() : 0; }

private:
    VDAVideoTextureCodec* codec_;
};

}  // namespace

void InstallVideoTextureDecoders(kestrel_stage3d::OpenGLContext3DBackend* backend, std::function<bool()> allowed)
{
    if (!backend) return;
    backend->videoTextureDecoders =
        [allowed = std::move(allowed)]() -> std::unique_ptr<kestrel_stage3d::GLVideoTextureDecoder> {
        if (allowed && !allowed()) return nullptr;
        VDAVideoTextureCodec* codec = VDAVideoTextureCodec::Create();
        if (!codec) return nullptr;
        return std::make_unique<TextureCodecLink>(codec);
    };
}
