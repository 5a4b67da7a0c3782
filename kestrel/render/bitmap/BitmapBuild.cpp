/*
 * Turns a bitmap character's stored tag into pixels, or only into format, size and alpha for a
 * header-only build. PrepareBuild opens the tag and settles the image kind, DecodeByKind hands the
 * data to the matching decoder, and FinishBuild passes failures to the environment and enters
 * built pixels in the cache; one BitmapBuildContext carries the state between them.
 * BuildCharacterBits runs the three in one go, while BitmapBuildSteps lets a caller run them
 * apart, in that order. DecodeLosslessReduced goes round them and decodes a tag straight into a
 * smaller buffer.
 */
#include "kestrel/render/bitmap/BitmapBuild.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gc/Telemetry.h"
#include "kestrel/render/bitmap/BitmapCache.h"
#include "kestrel/render/bitmap/GifDecoder.h"
#include "kestrel/render/bitmap/JpegDecoder.h"
#include "kestrel/render/bitmap/JpegXrDecoder.h"
#include "kestrel/render/bitmap/LosslessTag.h"
#include "kestrel/render/bitmap/PictureDecoders.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmap/PngDecoder.h"
#include "kestrel/render/bitmap/ZlibReader.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/TagCodes.h"

// State of one build, passed from step to step. `tagEnd` stays at the end of the whole tag, while
// SniffTagImage pulls the parser's own `tagEnd` in to the end of the image data; the gap between
// the two is the alpha data. `failed` means the build gave no usable image, `fatal` that the
// player must halt as well.
struct BitmapBuildContext {
    PixelBuffer* buffer = nullptr;
    BitmapBuildEnv* env = nullptr;
    SParser parser;
    int32_t imageLength = 0;
    int32_t tagEnd = 0;
    int code = 0;
    bool headerOnly = false;
    uint16_t deblocking = 0;
    bool fatal = false;
    bool failed = false;
    ImageKind kind = ImageKind::kNone;

    const uint8_t* Here() const { return parser.Data() + parser.pos; }
};

namespace {

using BuildContext = BitmapBuildContext;

// The 32-bit little-endian value that starts JPEG XR data.
constexpr uint32_t kJpegXrSignature = 0x01BC4949;
constexpr uint32_t kNegativeOffsetBit = 0x80000000u;

// Failure goes into `c.failed` rather than a return value, as in the other decoders that
// DecodeByKind calls.
void DecodeGif(BuildContext& c) {
    PixelBuffer* b = c.buffer;
    GifDecoder gif(c.Here(), size_t(c.imageLength), b);
    if (!gif.ReadHeader()) {
        c.failed = true;
        return;
    }
    if (c.headerOnly) {
        b->SetHeader(kPixel8, gif.Width(), gif.Height());
        b->SetBuildOnQuery(true);
        // Alpha is announced here before any image has been decoded, so it holds for each GIF
        // header, transparent or not.
        b->SetHasAlpha(true);
        return;
    }
    if (!gif.DecodeFirstImage()) c.failed = true;
}

void DecodeJpegXr(BuildContext& c) {
    PixelBuffer* b = c.buffer;
    JpegXrImageReader reader(c.Here(), size_t(c.imageLength), b, c.env->movieVersion);
    if (!reader.ReadHeader()) {
        c.failed = true;
        return;
    }
    if (c.headerOnly) {
        b->SetHeader(kPixel32, reader.Width(), reader.Height());
        b->SetHasAlpha(reader.HasAlpha());
        return;
    }
    if (!reader.Decode()) c.failed = true;
}

void DecodePng(BuildContext& c) {
    PixelBuffer* b = c.buffer;
    PngDecoder png(c.Here(), size_t(c.imageLength), b, c.env->movieVersion);
    if (!png.ReadHeader()) {
        c.failed = true;
        return;
    }
    if (c.headerOnly) {
        b->SetHeader(kPixel32, png.Width(), png.Height());
        b->SetHasAlpha(png.HasAlpha());
        return;
    }
    if (!png.Decode()) c.failed = true;
}

// Applies zlib-compressed alpha, one byte per pixel, to opaque pixels:
// colours are lowered to their alpha so that they stay premultiplied.
void ApplyAlpha(BuildContext& c) {
    PixelBuffer* b = c.buffer;
    SParser& p = c.parser;
    ZlibReader z;
    // The position is checked first because a negative difference would become a huge size_t.
    // Without a readable alpha stream the image stays opaque, and the build still counts as a
    // success.
    if (p.pos < 0 || p.pos > c.tagEnd || !z.Begin(c.Here(), size_t(c.tagEnd - p.pos))) return;
    b->SetHasAlpha(true);
    const int32_t width = b->Width(), height = b->Height();
    std::vector<uint8_t> alpha(size_t(std::max(width, 0)));
    b->LockBits(true);
    uint8_t* bits = b->LockedBits();
    for (int32_t y = 0; bits && y < height; ++y) {
        // A broken stream ends the loop only, so the rows done so far keep their alpha and the
        // lock is still released below.
        if (z.Read(alpha.data(), alpha.size()) == ZlibReader::kError) break;
        // Widened to 64 bits so that the row offset of a large image does not overflow.
        uint8_t* px = bits + int64_t(y) * b->RowBytes();
        for (int32_t x = 0; x < width; ++x, px += 4) {
            uint8_t a = alpha[size_t(x)];
            // A colour may not exceed its alpha in premultiplied pixels: with alpha 128, a channel
            // of 200 becomes 128 and one of 90 stays.
            for (int k = 0; k < 3; ++k) px[k] = std::min(px[k], a);
            px[3] = a;
        }
    }
    b->UnlockBits();
}

void DecodeJpegWithAlpha(BuildContext& c) {
    PixelBuffer* b = c.buffer;
    // 1. The library over the image data.
    JpegDecoder jpeg;
    bool fatal = false;
    if (!jpeg.Begin(&c.parser, &fatal)) {
        c.failed = true;
        c.fatal = c.fatal || fatal;
        return;
    }
    // JPEG3 tags count as having alpha whatever their length; a JPEG4 tag has it only if bytes
    // follow the image data. This is worked out while the parser still ends at the image data.
    const bool alphaPart = c.code == stagDefineBitsJPEG3 || (c.code == stagDefineBitsJPEG4 && c.parser.tagEnd < c.tagEnd);
    // 2. Header only.
    if (c.headerOnly) {
        if (!jpeg.ReadSize(b)) c.failed = true;
        b->SetHasAlpha(alphaPart);
        return;
    }
    // 3. Pixels.
    if (!jpeg.Decode(b, &fatal, c.deblocking, 1)) {
        c.failed = true;
        return;
    }
    // 4. Alpha, from where the JPEG data ended to the end of the tag.
    const int32_t imageEnd = c.parser.tagEnd;
    // The parser is opened up to the whole tag so that ApplyAlpha can read past the image.
    // `imageEnd` had to be saved first: after this line the two ends are equal, and the JPEG4 test
    // below would never find alpha.
    c.parser.tagEnd = c.tagEnd;
    if (c.code == stagDefineBitsJPEG3 || (c.code == stagDefineBitsJPEG4 && imageEnd < c.tagEnd)) ApplyAlpha(c);
}

void DecodeLossless(BuildContext& c) {
    PixelBuffer* b = c.buffer;
    // 1-2. Format, size and colour count.
    LosslessHeader h;
    // Rejects formats above kPixelVideo before the format is used to size rows or create the
    // buffer.
    if (!ReadLosslessHeader(c.parser, c.code, &h) || h.format > kPixelVideo) {
        c.failed = true;
        return;
    }
    if (c.headerOnly) {
        b->SetHeader(h.format, h.width, h.height);
        b->SetHasAlpha(h.withAlpha);
        return;
    }
    // 3. Inflation over the rest of the tag.
    ZlibReader z;
    // Clamped at zero, since a position past the tag's end would otherwise turn into a huge
    // unsigned length.
    if (!z.Begin(c.Here(), size_t(std::max(c.tagEnd - c.parser.pos, 0)))) {
        c.failed = true;
        return;
    }
    // 4. The colour table.
    const bool indexed = h.format <= kPixel8;
    ColourTable table;
    // The colour table and the pixels share one zlib stream, table first. It must be inflated
    // here, before any row is read, or the rows would start with table bytes.
    if (indexed && !InflateColourTable(z, h, &table)) {
        c.failed = true;
        return;
    }
    // 5. Pixels.
    if (!b->Init(h.format, h.width, h.height, indexed ? &table : nullptr)) return;
    b->SetHasAlpha(h.withAlpha);
    b->LockBits(true);
    uint8_t* bits = b->LockedBits();
    // Length of a row in the stream. The buffer's own stride, RowBytes, is used to place each row,
    // and the two need not be the same.
    const size_t rowLength = size_t(PixelFormatRowBytes(h.format, h.width));
    // 6-7. Row by row; a stream that ends early leaves zeros.
    for (int32_t y = 0; bits && y < h.height; ++y) {
        uint8_t* row = bits + int64_t(y) * b->RowBytes();
        if (z.Read(row, rowLength) == ZlibReader::kError) {
            c.failed = true;
            break;
        }
        // Rows are inflated straight into the buffer, then reordered where they lie.
        NativeRowOrder(h.format, row, h.width);
    }
    // 8. Done.
    b->UnlockBits();
}

// The image kind of a JPEG-family tag, and where its image data ends.
void SniffTagImage(BuildContext& c) {
    SParser& p = c.parser;
    // 1. Alpha-data offset and deblocking value.
    int64_t imageEnd = c.tagEnd;
    if (c.code == stagDefineBitsJPEG3 || c.code == stagDefineBitsJPEG4) {
        if (!p.Available(4)) {
            c.failed = true;
            return;
        }
        // The offset is relative to the image data, not to the tag. With the data starting at 12,
        // an offset of 100 and a tag ending at 150, the image ends at 112 and 38 bytes of alpha
        // follow. An offset of 500 is cut back to the tag's end, which leaves none.
        uint32_t offset = p.GetDWord();
        // An offset that would be negative as a signed number is corruption that halts the player,
        // unlike a tag that is merely too short, which only fails the image.
        if (offset & kNegativeOffsetBit) {
            c.fatal = c.failed = true;
            return;
        }
        if (c.code == stagDefineBitsJPEG4) {
            if (!p.Available(2)) {
                c.failed = true;
                return;
            }
            c.deblocking = p.GetWord();
        }
        // The offset counts the image data, which starts here.
        imageEnd = std::min<int64_t>(int64_t(p.pos) + offset, c.tagEnd);
    }
    // 2. Image data and its kind.
    p.tagEnd = int32_t(imageEnd);
    c.imageLength = std::max<int32_t>(p.tagEnd - p.pos, 0);
    c.kind = SniffImageKind(c.Here(), size_t(c.imageLength));
}

// Reads the header of a buffer's stored tag and skips the character id.
bool OpenTag(BuildContext& c, const PixelBuffer* b) {
    if (!b->TagData() || b->TagLength() == 0) return false;
    SParser& p = c.parser;
    // The parser keeps its positions as signed 32-bit numbers, so a longer tag is cut to
    // INT32_MAX.
    p.Attach(b->TagData(), 0, int32_t(std::min<uint32_t>(b->TagLength(), INT32_MAX)));
    int code = p.GetTagHeader(p.tagEnd);
    if (code < 0) {
        c.fatal = c.failed = true;
        return false;
    }
    c.code = code;
    // Kept apart because the parser's end may be narrowed later to the image data alone.
    c.tagEnd = p.tagEnd;
    p.GetWord();  // character id
    if (p.eof) {
        c.failed = true;
        return false;
    }
    return true;
}

// Returns whether there is anything to decode.
bool PrepareBuild(BuildContext& c) {
    PixelBuffer* b = c.buffer;
    // 1. A barrier against a free in progress.
    { std::lock_guard<std::mutex> hold(b->BuildLock()); }
    // 2. The pixels' cache item: created once, touched on every full build.
    if (!b->Provider()) {
        if (c.env->cache) b->SetProvider(std::make_unique<CharacterBitsItem>(c.env->cache, b, c.env->movieVersion));
    } else if (!c.headerOnly) {
        // A full build counts as a use, which moves the item away from the end that is purged
        // first. The version is refreshed because CharacterBitsItem::Build rebuilds with the one
        // stored in the item.
        TouchCachedBuffer(b);
        if (auto* item = dynamic_cast<CharacterBitsItem*>(b->Provider())) item->SetMovieVersion(c.env->movieVersion);
    }
    // 3. Nothing to do for external buffers and pixels already built.
    if (b->IsExternal() || b->Bits() != nullptr) return false;
    // 4. Drop a stale colour table and producer.
    b->FreeBits(false);
    // 5. The tag.
    if (!OpenTag(c, b)) return false;
    SParser& p = c.parser;
    // 6. By tag.
    switch (c.code) {
        case stagDefineBits:
            if (!c.env->hasMovie) {
                c.failed = true;
            } else if (JpegDecoder* tables = c.env->jpegTables) {
                // These tags carry no tables of their own, so the movie's shared decoder makes the
                // pixels right here, during the prepare step. The mark tells
                // CharacterBitsItem::IsPurgeable that a later rebuild without the movie cannot
                // succeed. False is returned since nothing is left to decode, and FinishBuild
                // still enters the pixels in the cache.
                b->SetJpegTablesCharacter(true);
                tables->SetInput(&p);
                bool fatal = false;
                tables->Decode(b, &fatal, 0, 1);
            }
            return false;
        case stagDefineBitsLossless:
        case stagDefineBitsLossless2: c.kind = ImageKind::kLossless; return true;
        case stagDefineBitsJPEG2:
        case stagDefineBitsJPEG3:
        case stagDefineBitsJPEG4: SniffTagImage(c); return !c.failed;
        default: c.failed = true; return false;
    }
}

// A kind whose reader an area above registered.
void DecodeRegistered(BuildContext& c) {
    // A kind without a registered reader gives null here and fails the image.
    PictureDecoder* decoder = GetPictureDecoder(c.kind);
    int32_t width = 0, height = 0;
    bool alpha = false;
    if (!decoder || !decoder->ReadHeader(c.Here(), size_t(c.imageLength), &width, &height, &alpha)) {
        c.failed = true;
        return;
    }
    PixelBuffer* b = c.buffer;
    if (c.headerOnly) {
        b->SetHeader(kPixel32, width, height);
        b->SetHasAlpha(alpha);
        return;
    }
    if (!decoder->Decode(c.Here(), size_t(c.imageLength), b)) c.failed = true;
}

void DecodeByKind(BuildContext& c) {
    // An unusable tag stops here, before a decoder sees its data.
    if (c.parser.eof || c.failed) return;
    switch (c.kind) {
        case ImageKind::kGif: DecodeGif(c); break;
        case ImageKind::kPng: DecodePng(c); break;
        case ImageKind::kJpeg: DecodeJpegWithAlpha(c); break;
        case ImageKind::kLossless: DecodeLossless(c); break;
        case ImageKind::kCompressedTexture: DecodeRegistered(c); break;
        case ImageKind::kJpegXr: DecodeJpegXr(c); break;
        case ImageKind::kNone: break;
    }
}

void FinishBuild(BuildContext& c) {
    PixelBuffer* b = c.buffer;
    // 1. A free that arrived during an asynchronous decode.
    bool freeNow = false, withLevels = false;
    {
        // The request is read and cleared under the lock, so it is taken exactly once. If the
        // pixels are dropped as a result, the check on Bits() at the end keeps the empty buffer
        // out of the cache.
        std::lock_guard<std::mutex> hold(b->BuildLock());
        if (b->freeRequested) {
            freeNow = true;
            withLevels = b->freeRequestedWithLevels;
            b->freeRequested = false;
        }
    }
    if (freeNow) b->FreeBits(withLevels);
    // 2-3. Corrupt tags halt the player; failures leave no pixels.
    if (c.fatal) c.env->halt = true;
    if (c.failed) {
        c.env->failed = true;
        return;
    }
    // 4. Built pixels enter the cache.
    if (!b->IsExternal() && b->Bits() != nullptr)
        if (auto* item = dynamic_cast<BitmapCacheItem*>(b->Provider())) item->AddToCache();
}

}  // namespace

BitmapBuildSteps::BitmapBuildSteps(PixelBuffer* buffer, BitmapBuildEnv* env) : c_(std::make_unique<BitmapBuildContext>()) {
    c_->buffer = buffer;
    c_->env = env;
}

// Defined here, where BitmapBuildContext is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
BitmapBuildSteps::~BitmapBuildSteps() = default;

// The result is remembered so that Decode does nothing when there is nothing to decode.
bool BitmapBuildSteps::Prepare() { return ready_ = PrepareBuild(*c_); }

void BitmapBuildSteps::Decode() {
    if (ready_) DecodeByKind(*c_);
}

// Must follow even when Prepare returned false, because this is where a corrupt or unsupported tag
// reaches `env`.
void BitmapBuildSteps::Finish() { FinishBuild(*c_); }

// Signatures are tried from PNG down, and whatever matches none is called JPEG, so kNone is never
// returned. Bad data is therefore turned down later, by the JPEG decoder. JPEG XR data starts with
// the bytes 49 49 BC 01, which read as 0x01BC4949.
ImageKind SniffImageKind(const uint8_t* data, size_t length) {
    if (IsPngSignature(data, length)) return ImageKind::kPng;
    if (IsGifSignature(data, length)) return ImageKind::kGif;
    if (data && length >= 4) {
        uint32_t v = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        if (v == kJpegXrSignature) return ImageKind::kJpegXr;
    }
    if (data && length >= 3 && std::memcmp(data, "ATF", 3) == 0) return ImageKind::kCompressedTexture;
    return ImageKind::kJpeg;
}

// Builds on the calling thread. If another build of this buffer is already running, it waits for
// that one and returns with `env` untouched.
void PixelBuffer::BuildCharacterBits(BitmapBuildEnv* env, bool headerOnly) {
    const int32_t savedLocks = lockCount_, savedPins = pinCount_;
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (building) {
            // An asynchronous decode is under way: its result is the build.
            buildDone_.wait(hold, [this] { return !building; });
            return;
        }
    }
    BuildContext c;
    c.buffer = this;
    c.env = env;
    c.headerOnly = headerOnly;
    {
        // Every build is measured, the rebuild after a purge too.
        corvex::TelemetrySpan span(env->telemetry, ".rend.buildbits");
        // FinishBuild runs whether or not there was something to decode, since PrepareBuild can
        // fail too.
        if (PrepareBuild(c)) DecodeByKind(c);
        FinishBuild(c);
    }
    lockCount_ = savedLocks;
    pinCount_ = savedPins;
    // The lock and pin counts are put back to what callers held before the build. The build may
    // have allocated new pixels, so a caller that still holds a lock needs the pointer refreshed.
    if (lockCount_ > 0 && !isExternal_) lockedBits_ = bits_.Get();
}

namespace {

// Reduces `rows` rows of 32-bit pixels (`width` wide) by `scale` into one
// destination row, through halvings in place.
void ReduceRows(uint8_t* work, int32_t workRowBytes, int32_t width, int scale, uint8_t* out) {
    // `scale` is a power of two from 2 up. For a 64-pixel row at full scale 8, the caller has
    // already made 32 x 4; the loop turns that into 16 x 2, and the last call writes 8 x 1 to
    // `out`.
    int32_t w = width / 2, h = scale / 2;
    while (h > 1) {
        ReduceBox2x2(work, workRowBytes, kPixel32, work, workRowBytes, 0, w, 0, h, nullptr);
        w /= 2;
        h /= 2;
    }
    ReduceBox2x2(work, workRowBytes, kPixel32, out, 0, 0, w, 0, 1, nullptr);
}

bool DecodeLosslessTagReduced(BuildContext& c, PixelBuffer* level, int scale) {
    // 3. Header; only formats that average.
    LosslessHeader h;
    // Only kPixel8 to kPixel32 pass. Other formats return false, as does any failure below, so
    // that the caller can get the level another way.
    if (!ReadLosslessHeader(c.parser, c.code, &h) || h.format < kPixel8 || h.format > kPixel32) return false;
    // 4. Inflation and the colour table.
    ZlibReader z;
    if (!z.Begin(c.Here(), size_t(std::max(c.tagEnd - c.parser.pos, 0)))) return false;
    ColourTable table;
    if (h.format == kPixel8 && !InflateColourTable(z, h, &table)) return false;
    // 5. The level's pixels.
    const int32_t w = h.width / scale, rows = h.height / scale;
    // The level is 32-bit even for an indexed source, because an average of table colours need not
    // be in the table. Division rounds down: 35 rows at scale 4 give 8, and the last 3 source rows
    // are not read.
    if (!level->Init(kPixel32, w, rows)) return false;
    level->SetHasAlpha(h.withAlpha);
    level->LockBits(true);
    uint8_t* bits = level->LockedBits();
    // 6. `scale` source rows per destination row; 32-bit rows in a second
    // block are reduced in place.
    const size_t rowLength = size_t(PixelFormatRowBytes(h.format, h.width));
    std::vector<uint8_t> src(rowLength * size_t(scale));
    const int32_t halfRowBytes = (h.width / 2) * 4;
    std::vector<uint8_t> half(size_t(halfRowBytes) * size_t(scale / 2));
    bool ok = bits != nullptr;
    for (int32_t y = 0; ok && y < rows; ++y) {
        for (int k = 0; k < scale; ++k) {
            uint8_t* row = src.data() + rowLength * size_t(k);
            if (z.Read(row, rowLength) == ZlibReader::kError) {
                ok = false;
                break;
            }
            NativeRowOrder(h.format, row, h.width);
        }
        // Leaves the loop rather than the function, so that the level is still unlocked.
        if (!ok) break;
        uint8_t* out = bits + int64_t(y) * level->RowBytes();
        // At scale 2 a single reduction gives the finished row. Larger scales go through `half`
        // first, which also turns indexed pixels into 32-bit ones for ReduceRows.
        if (scale == 2) {
            ReduceBox2x2(src.data(), int32_t(rowLength), h.format, out, 0, 0, w, 0, 1, table.entries);
        } else {
            ReduceBox2x2(src.data(), int32_t(rowLength), h.format, half.data(), halfRowBytes, 0, h.width / 2, 0, scale / 2,
                         table.entries);
            ReduceRows(half.data(), halfRowBytes, h.width / 2, scale / 2, out);
        }
    }
    // 7. Done.
    level->UnlockBits();
    return ok;
}

bool DecodeJpegTagReduced(BuildContext& c, PixelBuffer* level, int scale) {
    SniffTagImage(c);
    if (c.failed || c.kind != ImageKind::kJpeg) return false;
    JpegDecoder jpeg;
    bool fatal = false;
    if (!jpeg.Begin(&c.parser, &fatal)) return false;
    // Taken from the decoder because the level will have the reduced width, while the alpha rows
    // are stored at full width.
    const int32_t fullWidth = jpeg.ImageWidth();
    if (!jpeg.Decode(level, &fatal, c.deblocking, scale)) return false;
    const int32_t imageEnd = c.parser.tagEnd;
    c.parser.tagEnd = c.tagEnd;
    // Without alpha data the decoded level is already complete.
    if (!(c.code == stagDefineBitsJPEG3 || (c.code == stagDefineBitsJPEG4 && imageEnd < c.tagEnd))) return true;
    // Alpha at full size, `scale` rows at a time, averaged over each block.
    ZlibReader z;
    SParser& p = c.parser;
    if (p.pos < 0 || p.pos > c.tagEnd || !z.Begin(c.Here(), size_t(c.tagEnd - p.pos))) return true;
    level->SetHasAlpha(true);
    const int32_t w = level->Width();
    std::vector<uint8_t> alpha(size_t(std::max(fullWidth, 0)) * size_t(scale));
    level->LockBits(true);
    uint8_t* bits = level->LockedBits();
    for (int32_t y = 0; bits && y < level->Height(); ++y) {
        if (z.Read(alpha.data(), alpha.size()) == ZlibReader::kError) break;
        uint8_t* px = bits + int64_t(y) * level->RowBytes();
        // The second condition keeps each block inside the alpha row. For a full width of 10 at
        // scale 4, blocks 0 and 1 fit, but a third would need 12 columns.
        for (int32_t x = 0; x < w && (x + 1) * scale <= fullWidth; ++x, px += 4) {
            uint32_t sum = 0;
            for (int r = 0; r < scale; ++r)
                for (int k = 0; k < scale; ++k) sum += alpha[size_t(r) * size_t(fullWidth) + size_t(x * scale + k)];
            // The mean, rounded down: alphas 255, 255, 0 and 0 at scale 2 give 510 / 4 = 127.
            // Colours are then capped to it, as in ApplyAlpha.
            uint8_t a = uint8_t(sum / uint32_t(scale * scale));
            for (int k = 0; k < 3; ++k) px[k] = std::min(px[k], a);
            px[3] = a;
        }
    }
    level->UnlockBits();
    return true;
}

}  // namespace

// Reads the tag of `top` but writes only to `level`. The environment is local and FinishBuild is
// not run, so a corrupt tag makes this return false without halting the player.
bool DecodeLosslessReduced(PixelBuffer* level, PixelBuffer* top, int scale) {
    // 1. Scales the reductions support.
    if (scale != 2 && scale != 4 && scale != 8) return false;
    // 2. The top's tag.
    BitmapBuildEnv env;
    BuildContext c;
    c.buffer = level;
    c.env = &env;
    if (!OpenTag(c, top)) return false;
    switch (c.code) {
        case stagDefineBitsLossless:
        case stagDefineBitsLossless2: return DecodeLosslessTagReduced(c, level, scale);
        case stagDefineBitsJPEG2:
        case stagDefineBitsJPEG3:
        case stagDefineBitsJPEG4: return DecodeJpegTagReduced(c, level, scale);
        // stagDefineBits ends here too, as it needs the movie's shared tables.
        default: return false;
    }
}
