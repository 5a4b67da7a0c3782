// The Sorenson Spark handle, its core and frame buffers, the picture header and the picture loop.
#include "kestrel/media/sorenson/SorensonDecoder.h"

#include <cstring>

#include "kestrel/media/sorenson/SorensonDecoderCore.h"
#include "kestrel/media/sorenson/SorensonQuant.h"
#include "kestrel/media/sorenson/SorensonVlc.h"
#include "kestrel/media/yuv/CodecMemory.h"
#include "kestrel/media/yuv/ColorConverter.h"

namespace codecs {

namespace {

// Opens, probes, decodes and closes Sorenson Spark pictures through a handle that wraps a core
// with two frame buffers. A decode parses the header, decodes the macroblocks into the frame
// marked current, predicting inter pictures from the other one, filters the result if asked, and
// swaps the two roles when the picture is kept. The planes handed out point into those buffers, so
// they show the picture only until a later decode or the close. The shared decode trees are
// acquired when a core is made, held through each picture, and released with the core.
constexpr int32_t kStartCodeBits = 17;
constexpr int32_t kVersionBits = 5;
// Frame buffers of more than this many bytes a plane are refused rather than attempted.
constexpr uint64_t kLargestPlane = 0x40000000u;
// An inter picture that arrives before any intra picture predicts from this flat value instead of
// from undefined memory.
constexpr uint8_t kInitialSample = 127;

// Frees a core in whatever state creation left it, which relies on the core having been zeroed so
// that fields not yet allocated are null. The use of the shared trees is not given back here.
// Callers do that, and must copy the tree generation out first because the core itself goes too.
void FreeCore(SorensonDecoderCore* core) {
    for (auto& frame : core->blocks)
        for (uint8_t* block : frame) CodecMemFreeAligned(block);
    CodecMemFree(core->macroblockTypes);
    CodecMemFree(core->macroblockQuantisers);
    CodecMemFree(core->motionVectors);
    CodecMemFree(core->residual);
    BitReaderDestroy(core->reader);
    CodecMemFree(core);
}

// Fields 1 and 2 of the header: the start code and a version below 2.
bool ReadStartAndVersion(BitReader* reader, int32_t* version) {
    // At least 17 bits must be left, the length of the start code, which is sixteen 0 bits
    // followed by a 1.
    if (BitReaderBitsLeft(reader) <= 16) return false;
    if (BitReaderRead(reader, kStartCodeBits) != 1) return false;
    const uint32_t v = BitReaderRead(reader, kVersionBits);
    if (v >= 2) return false;
    *version = static_cast<int32_t>(v);
    return true;
}

SorensonFrame Frame(const SorensonDecoderCore* core, int32_t i) { return core->frames[i]; }

}  // namespace

// Builds the core in steps and sets *out only when all of them have succeeded. Once the core is
// zeroed, each failure goes through fail(), which undoes whatever exists by then; before that,
// only the use of the trees has to be returned.
int32_t SorensonDecoderCoreCreate(int32_t width, int32_t height, SorensonDecoderCore** out) {
    *out = nullptr;
    // 1. The shared decode trees.
    uint64_t treeGeneration = 0;
    if (SorensonDecoderVlcTablesAcquire(&treeGeneration) != 0) return kSorensonCreateFailed;
    // 2. The core and its reader.
    auto* core = static_cast<SorensonDecoderCore*>(CodecMemAlloc(sizeof(SorensonDecoderCore)));
    if (!core) {
        SorensonDecoderVlcTablesReleaseUse(treeGeneration);
        return kSorensonCreateFailed;
    }
    // Has to come before the first fail(), since FreeCore reads the pointers. It also sets current
    // and the post-filter mode to 0, so frame 0 receives the first picture and filtering follows
    // the picture header by default.
    std::memset(core, 0, sizeof *core);
    core->treeGeneration = treeGeneration;
    auto fail = [&] {
        const uint64_t generation = core->treeGeneration;
        FreeCore(core);
        SorensonDecoderVlcTablesReleaseUse(generation);
        return kSorensonCreateFailed;
    };
    core->reader = BitReaderCreate();
    if (!core->reader || width <= 0 || height <= 0) return fail();
    // 3. Two frame buffers, borders included, all 127.
    const int64_t pw = (int64_t(width) + 15) & ~int64_t(15), ph = (int64_t(height) + 15) & ~int64_t(15);
    // The 64-bit arithmetic keeps the rounding and the products from wrapping for sizes near the
    // int32 limit. For 160 x 120 the padded size is 160 x 128: luma gets a stride of 192 and 160
    // rows, 30720 bytes, and each chroma plane a stride of 112 and 96 rows, 10752 bytes.
    const uint64_t lumaStride = uint64_t(pw) + 2 * kSorensonBorder,
                   chromaStride = uint64_t(pw / 2) + 2 * kSorensonBorder;
    const uint64_t lumaBytes = lumaStride * uint64_t(ph + 2 * kSorensonBorder);
    const uint64_t chromaBytes = chromaStride * uint64_t(ph / 2 + 2 * kSorensonBorder);
    // Testing luma is enough, because a chroma plane is never larger. The limit also makes the
    // narrowing casts below lossless.
    if (lumaBytes > kLargestPlane) return fail();
    core->width = width, core->height = height;
    core->paddedWidth = static_cast<int32_t>(pw), core->paddedHeight = static_cast<int32_t>(ph);
    core->macroblockCount = static_cast<int32_t>((pw / 16) * (ph / 16));
    core->lumaStride = static_cast<int32_t>(lumaStride), core->chromaStride = static_cast<int32_t>(chromaStride);
    for (int32_t f = 0; f < 2; ++f) {
        const uint64_t sizes[3] = {lumaBytes, chromaBytes, chromaBytes};
        const uint64_t strides[3] = {lumaStride, chromaStride, chromaStride};
        uint8_t* origins[3] = {};
        for (int32_t p = 0; p < 3; ++p) {
            core->blocks[f][p] = static_cast<uint8_t*>(CodecMemAllocAligned(uint32_t(sizes[p]), 32));
            if (!core->blocks[f][p]) return fail();
            std::memset(core->blocks[f][p], kInitialSample, sizes[p]);
            // The origin skips 16 border rows and 16 border samples, so at a stride of 192 it lies
            // 192 x 16 + 16 = 3088 bytes into the block. Offsets of up to 16 samples before it are
            // therefore valid. Freeing needs the block pointer, not this one.
            origins[p] = core->blocks[f][p] + strides[p] * kSorensonBorder + kSorensonBorder;
        }
        core->frames[f] = {origins[0], origins[1], origins[2]};
    }
    // 4. The per-macroblock records and the residual.
    const uint32_t count = uint32_t(core->macroblockCount);
    core->macroblockTypes = static_cast<int16_t*>(CodecMemAlloc(count * 2));
    core->macroblockQuantisers = static_cast<int32_t*>(CodecMemAllocFilled(count * 4, 0));
    core->motionVectors = static_cast<int32_t*>(CodecMemAllocFilled(count * 32, 0));
    // Zeroed, so that a block abandoned before any other was decoded adds nothing undefined.
    core->residual = static_cast<int16_t*>(CodecMemAllocFilled(6 * 64 * 2, 0));
    if (!core->macroblockTypes || !core->macroblockQuantisers || !core->motionVectors || !core->residual) return fail();
    std::memset(core->macroblockTypes, 0, count * 2);
    *out = core;
    return kSorensonOk;
}

void SorensonDecoderCoreDestroy(SorensonDecoderCore* core) {
    if (!core) return;
    const uint64_t generation = core->treeGeneration;
    FreeCore(core);
    SorensonDecoderVlcTablesReleaseUse(generation);
}

// A core that cannot be made does not fail the open. The codec pointer then stays null, and the
// probe, decode and option calls each test for that.
SorensonDecoderHandle* SorensonDecoderOpen(int32_t width, int32_t height) {
    auto* h = static_cast<SorensonDecoderHandle*>(CodecMemAllocFilled(sizeof(SorensonDecoderHandle), 0));
    if (!h) return nullptr;
    h->picture.width = width;
    h->picture.height = height;
    h->picture.planes = static_cast<PlaneSet*>(CodecMemAllocFilled(sizeof(PlaneSet), 0));
    if (!h->picture.planes) {
        CodecMemFree(h);
        return nullptr;
    }
    SorensonDecoderCore* core = nullptr;
    if (SorensonDecoderCoreCreate(width, height, &core) == kSorensonOk) h->picture.codec = core;
    h->picture.converter = CreateColorConverter(0, false);
    return h;
}

// Accepts null, and a handle without a core. The plane set holds only pointers into the core's
// frames, so freeing it releases no samples.
int32_t SorensonDecoderClose(SorensonDecoderHandle* h) {
    if (!h) return 0;
    DestroyColorConverter(h->picture.converter);
    SorensonDecoderCoreDestroy(h->core());
    CodecMemFree(h->picture.planes);
    CodecMemFree(h);
    return 0;
}

// Reads the fields in stream order, so the reads cannot be rearranged. A size is either explicit,
// with 8 or 16 bits a side, or comes from the table, whose first two rows only fill the places of
// codes 0 and 1. Code 6 gives 160 x 120, padded to 160 x 128 because (120 + 15) & ~15 is 128. Code
// 7 or a zero side ends the parse before the picture type is read.
int32_t SorensonParsePictureHeader(BitReader* r, SorensonPictureHeader* header) {
    header->temporalReference = static_cast<int32_t>(BitReaderRead(r, 8));
    header->sizeCode = static_cast<int32_t>(BitReaderRead(r, 3));
    static constexpr int32_t kFixed[7][2] = {{0, 0}, {0, 0}, {352, 288}, {176, 144}, {128, 96}, {320, 240}, {160, 120}};
    switch (header->sizeCode) {
        case 0:
        case 1: {
            const int32_t bits = header->sizeCode == 0 ? 8 : 16;
            header->width = static_cast<int32_t>(BitReaderRead(r, bits));
            header->height = static_cast<int32_t>(BitReaderRead(r, bits));
            break;
        }
        case 7:
            return kSorensonInvalidCode;
        default:
            header->width = kFixed[header->sizeCode][0], header->height = kFixed[header->sizeCode][1];
    }
    if (header->width == 0 || header->height == 0) return kSorensonInvalidCode;
    header->paddedWidth = (header->width + 15) & ~15;
    header->paddedHeight = (header->height + 15) & ~15;
    header->pictureType = static_cast<int32_t>(BitReaderRead(r, 2));
    header->deblocking = static_cast<int32_t>(BitReaderRead(r, 1));
    header->quantiser = static_cast<int32_t>(BitReaderRead(r, 5));
    // Extra information: 8 bits after each 1 bit, up to a 0 bit (or the end of the data).
    while (BitReaderRead(r, 1) == 1) BitReaderRead(r, 8);
    return kSorensonOk;
}

// Parses with the core's own reader but leaves the frames and their roles alone, so probing
// between two decodes does not disturb prediction. The outputs may be null and are written only on
// success.
int32_t SorensonDecoderProbe(SorensonDecoderHandle* h, const uint8_t* data, uint32_t size, int32_t* pictureType,
                             uint32_t* width, uint32_t* height) {
    if (!h) return kSorensonNoCore;
    SorensonDecoderCore* core = h->core();
    if (!core) return kSorensonNoCore;
    BitReader* r = core->reader;
    BitReaderSetData(r, data, size, size * 8, 0);
    SorensonPictureHeader header{};
    const bool ok = ReadStartAndVersion(r, &header.version) && SorensonParsePictureHeader(r, &header) == kSorensonOk;
    // Cleared whatever the outcome, so that an error met while probing is not reported by a later
    // use of the reader.
    r->error = 0;
    if (!ok) return kSorensonInvalidCode;
    if (pictureType) *pictureType = header.pictureType;
    if (width) *width = uint32_t(header.width);
    if (height) *height = uint32_t(header.height);
    return kSorensonOk;
}

namespace {

// One picture into the core's frames; on success the frame to show.
int32_t SorensonDecodePicture(SorensonDecoderCore* core, const uint8_t* data, uint32_t size, SorensonFrame* shown) {
    // 1. The tables and the core. The code trees stay for the whole picture; after the
    // out-of-memory release freed them they are built again, and refused only when that fails.
    if (!SorensonDequantTable()) return kSorensonInvalidCode;
    if (!core) return kSorensonNoCore;
    const SorensonDecodeTreesHold trees(&core->treeGeneration);
    if (!trees.held()) return kSorensonInvalidCode;
    // 2. The reader, start code and version; an error of an earlier picture is forgotten.
    BitReader* r = core->reader;
    // The reader takes its length in bits as a 32-bit number. 0x1FFFFFFF bytes are 0xFFFFFFF8
    // bits, the most whole bytes that fit, and data beyond them is ignored.
    if (uint64_t(size) * 8 > 0xFFFFFFFFu) size = 0x1FFFFFFF;
    BitReaderSetData(r, data, size, size * 8, 0);
    r->error = 0;
    SorensonPictureHeader header{};
    if (!ReadStartAndVersion(r, &header.version)) return kSorensonInvalidCode;
    // 3. The rest of the header.
    if (const int32_t status = SorensonParsePictureHeader(r, &header); status != kSorensonOk) return status;
    // 4. Every picture of a handle has its size.
    if (header.width != core->width || header.height != core->height) return kSorensonSizeChanged;
    // 5. The macroblocks.
    const int32_t cur = core->current, ref = 1 - cur;
    int32_t status = kSorensonOk;
    if (header.pictureType == kSorensonInter || header.pictureType == kSorensonDisposable) {
        // The reference gets its border just before it is needed, because vectors may point
        // outside the picture. An intra picture reads no reference and skips this work.
        const SorensonFrame& f = core->frames[ref];
        ExtendPlaneBorders(f.Y, core->paddedWidth, core->paddedHeight, core->lumaStride, kSorensonBorder);
        ExtendPlaneBorders(f.U, core->paddedWidth / 2, core->paddedHeight / 2, core->chromaStride, kSorensonBorder);
        ExtendPlaneBorders(f.V, core->paddedWidth / 2, core->paddedHeight / 2, core->chromaStride, kSorensonBorder);
        // Clears the previous picture's vectors, so that none of them can be taken for one of this
        // picture.
        std::memset(core->motionVectors, 0, size_t(core->macroblockCount) * 32);
        status = SorensonDecodeInterMacroblocks(core, header, Frame(core, cur), Frame(core, ref));
    } else if (header.pictureType == kSorensonIntra) {
        status = SorensonDecodeIntraMacroblocks(core, header, Frame(core, cur));
    }
    // Returning before the roles swap keeps the reference as it was. The current frame may hold
    // part of a picture, and the next decode writes into that same frame.
    if (status != kSorensonOk) {
        r->error = 0;
        return status;
    }
    // 6. The reader's error state.
    if (const int32_t error = BitReaderTakeError(r); error != 0) return error;
    // 7. The output: the filtered copy goes over the old reference, or in place for a picture
    // that is not kept, so that the unfiltered picture stays the reference.
    const bool disposable = header.pictureType == kSorensonDisposable;
    const bool filter = core->postFilterMode == kSorensonPostFilterAlways ||
                        (core->postFilterMode == kSorensonPostFilterByHeader && header.deblocking == 1);
    *shown = core->frames[cur];
    if (filter) {
        // With current 0, a kept picture is decoded into frame 0 and its filtered copy goes to
        // frame 1, whose old content is no longer needed. Current then becomes 1, so the next
        // picture overwrites the shown copy and predicts from the unfiltered frame 0. A disposable
        // picture is filtered in place because frame 1 must survive as the reference.
        const SorensonFrame& out = core->frames[disposable ? cur : ref];
        SorensonPostFilter(core->frames[cur], out, core->lumaStride, core->chromaStride, core->paddedWidth,
                           core->paddedHeight, core->macroblockQuantisers);
        *shown = out;
    }
    // 8. A kept picture becomes the next one's reference.
    if (!disposable) core->current = static_cast<uint8_t>(ref);
    return kSorensonOk;
}

}  // namespace

// Publishes the planes and strides only after a successful decode. After a failure the handle
// still holds the earlier pointers, though the attempt may have overwritten the samples behind
// them.
int32_t SorensonDecoderDecode(SorensonDecoderHandle* h, const uint8_t* data, uint32_t size, ConvertTarget* target) {
    if (!h) return kSorensonNoCore;
    SorensonDecoderCore* core = h->core();
    if (!SorensonDequantTable()) return kSorensonInvalidCode;
    if (!core) return kSorensonNoCore;
    SorensonFrame shown{};
    const int32_t status = SorensonDecodePicture(core, data, size, &shown);
    if (status != kSorensonOk) return status;
    *h->picture.planes = {shown.Y, shown.U, shown.V, nullptr};
    h->picture.lumaStride = core->lumaStride;
    h->picture.chromaStride = core->chromaStride;
    // Conversion is optional: without a suitable target the decode still succeeds, and the caller
    // can take the planes from SorensonDecoderGetPlanes.
    if (target && h->picture.planes->Y && target->kind == ConvertTarget::kPixels32)
        RenderDecodedPicture(&h->picture, h->picture.width, h->picture.height, *h->picture.planes,
                             h->picture.lumaStride, h->picture.chromaStride, 0, target);
    return kSorensonOk;
}

// Each output may be null, but the handle may not. Before the first successful decode the zeroed
// handle yields null planes and zero strides.
int32_t SorensonDecoderGetPlanes(const SorensonDecoderHandle* h, PlaneSet* planes, int32_t* lumaStride,
                                 int32_t* chromaStride, int32_t* alphaStride) {
    if (planes) *planes = *h->picture.planes;
    if (lumaStride) *lumaStride = h->picture.lumaStride;
    if (chromaStride) *chromaStride = h->picture.chromaStride;
    if (alphaStride) *alphaStride = h->picture.alphaStride;
    return 0;
}

// The option id is checked before the handle, so an unknown id gives kSorensonBadOption even for a
// null handle. A new mode applies from the next decode on.
int32_t SorensonDecoderSetOption(SorensonDecoderHandle* h, const int32_t option[2]) {
    if (option[0] != kSorensonOptionPostFilter) return kSorensonBadOption;
    if (!h || !h->core()) return kSorensonNoCore;
    h->core()->postFilterMode = option[1];
    return 0;
}

// Needs a width and height of at least 1, and memory for the border on all four sides of the
// origin.
void ExtendPlaneBorders(uint8_t* origin, int32_t width, int32_t height, int32_t stride, int32_t border) {
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = origin + int64_t(y) * stride;
        std::memset(row - border, row[0], size_t(border));
        std::memset(row + width, row[width - 1], size_t(border));
    }
    // The copied rows include the side borders filled above, which is what gives the corners their
    // values. Copying rows outwards before the sides were filled would spread old border samples
    // into the corners.
    const size_t bytes = size_t(width) + 2 * size_t(border);
    const uint8_t* first = origin - border;
    const uint8_t* last = origin + int64_t(height - 1) * stride - border;
    for (int32_t k = 1; k <= border; ++k) {
        std::memcpy(const_cast<uint8_t*>(first) - int64_t(k) * stride, first, bytes);
        std::memcpy(const_cast<uint8_t*>(last) + int64_t(k) * stride, last, bytes);
    }
}

}  // namespace codecs
