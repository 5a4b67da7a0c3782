#pragma once
// The records a rectangle texture writes when its pixels are uploaded and when it is disposed
// of, made on the stack by their writer and written at once.
#include <cstdint>

#include "kestrel/debugger/telemetry/TlmObject.h"

namespace tlm {
TlmTraits* RectangleTextureDisposeTraits();
TlmTraits* RectangleTextureUploadTraits();
}  // namespace tlm

// "RectangleTexture3D_dispose": which texture, and whether the collector finalised it.
class TlmRectangleTextureDispose : public TlmRecordValue {
public:
    TlmRectangleTextureDispose(uint64_t textureId, bool disposedByGC) : textureId_(textureId), byGC_(disposedByGC) {}
    TlmTraits* GetTraits() override { return tlm::RectangleTextureDisposeTraits(); }
    void WriteSealedMembers(TlmWriter* writer) override;

private:
    uint64_t textureId_;
    bool byGC_;
};

// "RectangleTexture3D_upload": the source pixels as they were given (height rows of
// bytesPerLine bytes, sent without being copied) and how to read them.
class TlmRectangleTextureUpload : public TlmRecordValue {
public:
    TlmRectangleTextureUpload(uint64_t textureId, const uint8_t* pixels, int32_t bytesPerLine, int32_t format,
                              int32_t width, int32_t height, bool inverted)
        : textureId_(textureId),
          pixels_(pixels),
          bytesPerLine_(bytesPerLine),
          format_(format),
          width_(width),
          height_(height),
          inverted_(inverted) {}
    TlmTraits* GetTraits() override { return tlm::RectangleTextureUploadTraits(); }
    void WriteSealedMembers(TlmWriter* writer) override;

private:
    uint64_t textureId_;
    const uint8_t* pixels_;
    int32_t bytesPerLine_;
    int32_t format_;
    int32_t width_;
    int32_t height_;
    bool inverted_;
};
