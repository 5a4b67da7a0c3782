/*
 * Keeps one atomic pointer, for compressed textures; setting another kind does nothing, and asking
 * for one gives null.
 */
#include "kestrel/render/bitmap/PictureDecoders.h"

#include <atomic>

namespace {

std::atomic<PictureDecoder*> g_compressedTexture{nullptr};

}  // namespace

void SetPictureDecoder(ImageKind kind, PictureDecoder* decoder) {
    if (kind == ImageKind::kCompressedTexture) g_compressedTexture.store(decoder);
}

PictureDecoder* GetPictureDecoder(ImageKind kind) {
    return kind == ImageKind::kCompressedTexture ? g_compressedTexture.load() : nullptr;
}
