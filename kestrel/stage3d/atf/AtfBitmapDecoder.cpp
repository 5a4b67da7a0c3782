/*
 * Turns a compressed texture into one 32-bit picture: the constructor transcodes it with the first
 * block family present, ReadHeader derives the bitmap's size from the result, and Decode fills the
 * target through PlacePicture. Files with format codes 2 to 5 are transcoded again for each
 * family, and each run replaces the reader's output, so a picture is copied out before the next
 * run begins. The source bytes must stay valid as long as the decoder is used.
 */
#include "kestrel/stage3d/atf/AtfBitmapDecoder.h"

#include <algorithm>
#include <cstring>

#include "kestrel/render/bitmap/PictureDecoders.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/stage3d/atf/AtfReader.h"

namespace kestrel_stage3d {

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Where each face of a cube map's level lies, in level widths from the level's corner.
constexpr int32_t kFaceAt[6][2] = {{0, 1}, {2, 1}, {1, 2}, {1, 0}, {3, 1}, {1, 1}};

}  // namespace

AtfBitmapDecoder::AtfBitmapDecoder(const uint8_t* data, int64_t length, PixelBuffer* target, CorePlayer* player)
    : target_(target), reader_(new AtfReader(player, data, length, true, 0)) {
    parsed_ = reader_->Transcode(AtfReader::kModeDecodeFirst);
}

AtfBitmapDecoder::~AtfBitmapDecoder() { delete reader_; }

bool AtfBitmapDecoder::ReadHeader(int32_t* flag) {
    if (!parsed_ || !reader_->output) return false;
    // The reader's output opens with a header that holds the height at byte 4 and the width at
    // byte 8, both little-endian.
    textureHeight_ = int32_t(Le32(reader_->output + 4));
    textureWidth_ = int32_t(Le32(reader_->output + 8));
    code_ = reader_->formatByte & 0x0F;
    cube_ = reader_->IsCube();
    const int32_t w = textureWidth_, h = textureHeight_;
    width = w;
    // Half the height again leaves room for the row of smaller levels: a 64x64 texture gives
    // 64x96, its three families side by side 192x96, and a cube map of one family 256x288.
    height = h + h / 2;
    hasAlpha = code_ == 1 || code_ == 4 || code_ == 5;
    if (code_ >= 2 && code_ <= 5) width = w * 3;
    if (cube_) {
        width *= 4;
        height = 3 * h + 3 * (h / 2);
    }
    if (flag) *flag = 1;
    return true;
}

bool AtfBitmapDecoder::Decode() {
    if (!target_ || !ReadHeader(nullptr)) return false;
    if (!target_->Init(kPixel32, width, height)) return false;
    target_->SetHasAlpha(hasAlpha);
    target_->LockBits(true);
    uint8_t* bits = target_->LockedBits();
    const int32_t rowBytes = target_->RowBytes();
    bool ok = bits != nullptr;
    if (ok && code_ <= 5) {
        // Areas that no level covers keep this fill, transparent black with alpha and opaque white
        // without.
        for (int32_t y = 0; y < height; ++y) memset(bits + int64_t(y) * rowBytes, hasAlpha ? 0x00 : 0xFF, size_t(width) * 4);
        if (code_ <= 1) {
            ok = PlacePicture(bits, rowBytes, 0);
        } else {
            // A family the file lacks still transcodes, with its levels marked empty, so its
            // column keeps the fill.
            const int32_t modes[3] = {AtfReader::kModeDecodeDxt, AtfReader::kModeDecodePvrtc, AtfReader::kModeDecodeEtc1};
            for (int32_t i = 0; i < 3 && ok; ++i)
                ok = reader_->Transcode(modes[i]) &&
                     PlacePicture(bits, rowBytes, i * textureWidth_ * (cube_ ? 4 : 1));
        }
        // The bitmap's colours never exceed its alpha, which the file's own pixels may.
        if (ok && hasAlpha)
            for (int32_t y = 0; y < height; ++y) {
                uint8_t* p = bits + int64_t(y) * rowBytes;
                for (int32_t x = 0; x < width; ++x, p += 4)
                    for (int32_t k = 0; k < 3; ++k) p[k] = std::min(p[k], p[3]);
            }
    }
    target_->UnlockBits();
    return ok;
}

bool AtfBitmapDecoder::PlacePicture(uint8_t* bits, int32_t rowBytes, int32_t x0) {
    const int32_t w = textureWidth_, h = textureHeight_;
    // Levels after the first lie in a row beneath it, each after the one before.
    const int32_t shift = cube_ ? (code_ <= 1 ? 3 : 4) : 1;
    // The position advances past an empty level too, so the others keep their places. In a flat
    // texture 64 wide, levels 1, 2 and 3 start at x 0, 32 and 48.
    int32_t x = 0, y = 0;
    for (int32_t level = 0; level < reader_->levelCount; ++level) {
        const int32_t lw = std::max(1, w >> level), lh = std::max(1, h >> level);
        if (level == 1) {
            x = 0;
            y = cube_ ? 3 * h : h;
        } else if (level > 1) {
            x += std::max(1, w >> (level - 1)) * shift;
        }
        if (reader_->levelEmpty[level]) continue;
        for (int32_t face = 0; face < reader_->FaceCount(); ++face) {
            const uint8_t* source = reader_->GetLevelData(level, face);
            if (!source) return false;
            // Face offsets count in widths of the current level: face 1 of a 32-wide level lies 64
            // to the right and 32 down.
            const int32_t fx = x0 + x + (cube_ ? kFaceAt[face][0] * lw : 0);
            const int32_t fy = y + (cube_ ? kFaceAt[face][1] * lw : 0);
            // Tested before the copy, which would otherwise write past the row or the bitmap.
            if (fx + lw > width || fy + lh > height) return false;
            for (int32_t row = 0; row < lh; ++row)
                memcpy(bits + int64_t(fy + row) * rowBytes + int64_t(fx) * 4, source + int64_t(row) * lw * 4,
                       size_t(lw) * 4);
        }
    }
    return true;
}

namespace {

class AtfPictures final : public PictureDecoder {
public:
    bool ReadHeader(const uint8_t* data, size_t length, int32_t* width, int32_t* height, bool* alpha) override {
        // No target is needed for the size alone, though the constructor still transcodes the
        // file.
        AtfBitmapDecoder d(data, int64_t(length), nullptr, nullptr);
        int32_t flag = 0;
        if (!d.ReadHeader(&flag)) return false;
        *width = d.width;
        *height = d.height;
        *alpha = d.hasAlpha;
        return true;
    }
    bool Decode(const uint8_t* data, size_t length, PixelBuffer* target) override {
        AtfBitmapDecoder d(data, int64_t(length), target, nullptr);
        return d.Decode();
    }
};

}  // namespace

void RegisterAtfPictures() {
    // Static because the registry is given its address, which has to outlive this call.
    static AtfPictures pictures;
    SetPictureDecoder(ImageKind::kCompressedTexture, &pictures);
}

}  // namespace kestrel_stage3d
