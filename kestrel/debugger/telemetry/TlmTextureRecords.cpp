/*
 * Writes the upload and disposal records of rectangle textures, field by field in the order of the
 * name tables. An upload whose pixels are absent or whose size is out of range still writes all
 * seven fields, with a null byte array in place of the data.
 */
#include "kestrel/debugger/telemetry/TlmTextureRecords.h"

#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmTraits.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"

namespace {

const char* const kDisposeMembers[] = {"textureId", "disposedByGC"};
const char* const kUploadMembers[] = {"textureId", "srcdata", "srcbytesperline", "srcformat",
                                      "srcw",      "srch",    "inverted"};

}  // namespace

namespace tlm {
TLM_DEFINE_TRAITS(RectangleTextureDisposeTraits, "RectangleTexture3D_dispose", kDisposeMembers)
TLM_DEFINE_TRAITS(RectangleTextureUploadTraits, "RectangleTexture3D_upload", kUploadMembers)
}  // namespace tlm

void TlmRectangleTextureDispose::WriteSealedMembers(TlmWriter* writer) {
    writer->WriteSize(textureId_);
    writer->WriteBool(byGC_);
}

void TlmRectangleTextureUpload::WriteSealedMembers(TlmWriter* writer) {
    writer->WriteSize(textureId_);
    // Negative sizes describe no bytes.
    const int64_t length = height_ > 0 && bytesPerLine_ > 0 ? int64_t(height_) * bytesPerLine_ : 0;
    // The product is taken in 64 bits, so 65536 rows of 65536 bytes give 4294967296 rather than
    // overflowing, and fail the limit of 268435456. 64 rows of 256 bytes pass as 16384.
    if (pixels_ && length > 0 && length < (int64_t(1) << 28)) {
        // Wraps the caller's pixels, which must stay readable until this write returns.
        TlmByteArray source(pixels_, uint32_t(length));
        writer->WriteByteArray(&source);
    } else {
        writer->WriteByteArray(nullptr);
    }
    writer->WriteInt(bytesPerLine_);
    writer->WriteInt(format_);
    writer->WriteInt(width_);
    writer->WriteInt(height_);
    writer->WriteBool(inverted_);
}
