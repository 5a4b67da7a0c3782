// The Sorenson Spark encoder handle, its core and the per-picture loop.
#include "kestrel/media/sorenson/SorensonEncoder.h"

#include <cstring>

#include "kestrel/media/sorenson/SorensonDecoder.h"
#include "kestrel/media/sorenson/SorensonEncoderCore.h"
#include "kestrel/media/sorenson/SorensonMotion.h"
#include "kestrel/media/sorenson/SorensonVlc.h"
#include "kestrel/media/yuv/CodecMemory.h"
#include "kestrel/media/yuv/ColorConverter.h"

namespace codecs {

namespace {

// Encodes images as Sorenson Spark pictures through a handle that owns padded input planes and a
// core with two frames. An encode converts the image into the input planes, lets the rate control
// drop the picture, and otherwise writes a header and the macroblocks, after a motion search when
// the picture is inter. The frame marked current belongs to the picture being coded and the other
// is its reference; a kept picture swaps them. The picture loop and the rate control share one bit
// writer, so the order of their calls matters.
constexpr int32_t kLumaBorder = 32, kChromaBorder = 16;
// Four luma planes are allocated in one block, and 4 x 0x10000000 = 0x40000000 still fits the
// 32-bit size.
constexpr uint64_t kLargestPlane = 0x10000000u;
// More than this share of intra macroblocks in an inter picture respreads the refresh phases.
constexpr double kIntraShareForRespread = 0.3;

// Works on a partly built core because creation zeroes it first. The writer is freed once, here,
// although the rate control also points to it. The use of the shared code tables is not given
// back, since creation can fail before it was acquired.
void FreeCore(SorensonEncoderCore* core) {
    for (auto& f : core->frames) {
        CodecMemFreeAligned(f.Y);
        CodecMemFreeAligned(f.U);
        CodecMemFreeAligned(f.V);
    }
    BitReaderDestroy(core->writer);
    CodecMemFree(core->refreshCounters);
    CodecMemFree(core->motionRecords);
    CodecMemFree(core->modes);
    CodecMemFree(core->predictionVectors);
    CodecMemFree(core->predictionTypes);
    CodecMemFree(core);
}

int32_t SorensonEncoderCoreCreate(int32_t width, int32_t height, SorensonEncoderCore** out) {
    *out = nullptr;
    // A side of 0xFFFF is the largest that a 16-bit size field in the picture header can carry.
    // The bound also keeps the int32 geometry below from overflowing.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return kSorensonCreateFailed;
    auto* core = static_cast<SorensonEncoderCore*>(CodecMemAllocFilled(sizeof(SorensonEncoderCore), 0));
    if (!core) return kSorensonCreateFailed;
    SorensonPictureGeometry& p = core->picture;
    // Advanced before each coded picture, so the first one gets 0.
    p.temporalReference = -1;
    p.width = width, p.height = height;
    p.paddedWidth = (width + 15) & ~15, p.paddedHeight = (height + 15) & ~15;
    p.macroblockColumns = p.paddedWidth / 16, p.macroblockRows = p.paddedHeight / 16;
    p.macroblockCount = p.macroblockColumns * p.macroblockRows;
    // The input planes have no border, so their stride is the padded width. After a walk across
    // one line of a macroblock row, 15 luma lines remain to be skipped: at a width of 176 that is
    // 15 x 176 = 2640 samples, and 7 x 88 = 616 for chroma.
    p.lumaRowAdvance = 15 * p.paddedWidth, p.chromaRowAdvance = 7 * p.paddedWidth / 2;
    core->rate.maximumQuantiser = 31;
    core->rate.firstPicture = 1;
    core->rate.previousInter = 1;
    core->intraQuantFromHistory = 1;
    core->writer = BitReaderCreate();
    core->rate.writer = core->writer;
    EncoderFrameGeometry& g = core->frame;
    g.lumaBorder = kLumaBorder, g.chromaBorder = kChromaBorder;
    g.lumaStride = p.paddedWidth + 2 * kLumaBorder, g.lumaRows = p.paddedHeight + 2 * kLumaBorder;
    g.chromaStride = p.paddedWidth / 2 + 2 * kChromaBorder, g.chromaRows = p.paddedHeight / 2 + 2 * kChromaBorder;
    const uint64_t lumaBytes = uint64_t(g.lumaStride) * uint64_t(g.lumaRows);
    // One test covers both failures, as FreeCore can take the core with or without a writer. Past
    // this point the plane sizes are known to fit in 32 bits.
    if (!core->writer || lumaBytes > kLargestPlane) {
        FreeCore(core);
        return kSorensonCreateFailed;
    }
    g.lumaPlaneBytes = uint32_t(lumaBytes);
    g.chromaPlaneBytes = uint32_t(g.chromaStride) * uint32_t(g.chromaRows);
    // Offset of the first picture sample inside a bordered plane. At a padded width of 176 the
    // luma stride is 240, so the origin is 32 x 240 + 32 = 7712.
    g.lumaOrigin = kLumaBorder * g.lumaStride + kLumaBorder;
    g.chromaOrigin = kChromaBorder * g.chromaStride + kChromaBorder;
    g.minX = -8, g.maxX = p.paddedWidth - 8, g.minY = -8, g.maxY = p.paddedHeight - 8;
    bool ok = true;
    for (auto& f : core->frames) {
        // Luma has room for four planes of lumaPlaneBytes, chroma for one each. A failed
        // allocation does not stop the loop; it only clears ok, and the cleanup happens once,
        // further down.
        f.Y = static_cast<uint8_t*>(CodecMemAllocAligned(4 * g.lumaPlaneBytes, 32));
        f.U = static_cast<uint8_t*>(CodecMemAllocAligned(g.chromaPlaneBytes, 32));
        f.V = static_cast<uint8_t*>(CodecMemAllocAligned(g.chromaPlaneBytes, 32));
        ok = ok && f.Y && f.U && f.V;
        // Defined content, though the first picture is always intra.
        if (f.Y) std::memset(f.Y, 0, 4 * size_t(g.lumaPlaneBytes));
        if (f.U) std::memset(f.U, 128, g.chromaPlaneBytes);
        if (f.V) std::memset(f.V, 128, g.chromaPlaneBytes);
    }
    const uint32_t count = uint32_t(p.macroblockCount);
    core->refreshCounters = static_cast<int32_t*>(CodecMemAllocFilled(count * 4, 0));
    core->motionRecords =
        static_cast<SorensonMotionRecord*>(CodecMemAllocFilled(count * sizeof(SorensonMotionRecord), 0));
    core->modes = static_cast<int16_t*>(CodecMemAllocFilled(count * 2, 0));
    // 32 bytes a macroblock hold four vectors of two int32 each.
    core->predictionVectors = static_cast<int32_t*>(CodecMemAllocFilled(count * 32, 0));
    core->predictionTypes = static_cast<int16_t*>(CodecMemAlloc(count * 2));
    ok = ok && core->refreshCounters && core->motionRecords && core->modes && core->predictionVectors &&
         core->predictionTypes;
    // The tables are acquired last, and only if all allocations succeeded. A failure here
    // therefore has no table use to return, and a core that was created holds exactly one, which
    // SorensonEncoderClose gives back.
    if (!ok || SorensonEncoderVlcTablesAcquire() != 0) {
        FreeCore(core);
        return kSorensonCreateFailed;
    }
    // Every encoder record carries four block vectors, so predictors always take block k's own.
    for (uint32_t i = 0; i < count; ++i) core->predictionTypes[i] = kSorensonMacroblockFourVectors;
    SorensonBuildCoefficientIndex();
    *out = core;
    return kSorensonOk;
}

// 2. to 7. of one picture; the status and the bytes written.
int32_t SorensonEncodePicture(SorensonEncoderHandle* h, bool forceKeyFrame, int32_t bytesPerFrame, int32_t quality,
                              uint8_t* out, float frameRate, uint32_t* size, int32_t* qualityEstimate,
                              uint32_t* pictureType) {
    // On entry *size is the capacity of out in bytes; on return it is the number of bytes written,
    // or 0 for a dropped or failed picture.
    SorensonEncoderCore* core = h->core;
    SorensonEncoderRateControl& rc = core->rate;
    // 1. The writer and this picture's budget.
    BitReaderSetData(core->writer, out, *size, 0, 0);
    core->writer->error = 0;
    // Limits the budget before it is turned into bits: 0x0FFFFFFF bytes are 0x7FFFFFF8 bits, the
    // largest multiple of 8 in an int32, and larger budgets use that value. A negative budget
    // counts as 0, and 5000 bytes become 40000 bits.
    rc.bitsPerFrame = bytesPerFrame > 0x0FFFFFFF ? 0x7FFFFFF8 : 8 * (bytesPerFrame < 0 ? 0 : bytesPerFrame);
    rc.macroblockCount = core->picture.macroblockCount;
    rc.quality = quality;
    rc.intraQuantFromHistory = core->intraQuantFromHistory ? 1 : 0;
    // 2. A dropped picture changes nothing else.
    if (core->rateLimit && RateControlShouldDrop(&rc)) {
        *size = 0;
        // A drop reports success, so callers recognise it by the size of 0. The temporal reference
        // does not advance and *pictureType is not written.
        return kSorensonOk;
    }
    SorensonPictureGeometry& p = core->picture;
    // Saved because both values change before the outcome is known. The temporal reference wraps
    // within 8 bits, so 255 is followed by 0.
    const int32_t savedReference = p.temporalReference, savedDisposable = core->disposableCount;
    // 3. The temporal reference.
    p.temporalReference = (p.temporalReference + 1) & 0xFF;
    const uint8_t* input[3] = {h->inputY, h->inputU, h->inputV};
    // Until one picture has succeeded there is no reference to predict from, so the first picture
    // is intra whatever the caller asks.
    const bool inter = !forceKeyFrame && core->picturesEncoded > 0;
    int32_t status = 0;
    if (!inter) {
        // 4. An intra picture.
        core->disposableCount = 0;
        if (qualityEstimate && core->picturesEncoded > 0)
            SorensonIntraQualityEstimate(core, h->inputY, EncoderLuma(core, core->frames[core->current], 0),
                                         qualityEstimate, frameRate);
        p.pictureType = kSorensonIntra;
        // Has to precede the header, which carries the quantiser that the rate control holds at
        // that point.
        RateControlBeginPicture(&rc, false);
        SorensonWritePictureHeader(p, core->writer, rc.quantiser);
        status = SorensonEncodeMacroblocks(core, input, false);
        if (!status) {
            // The rate control works on this same writer, so the picture is brought to a byte
            // boundary before it is closed there.
            BitWriterAlign(core->writer);
            RateControlEndPicture(&rc);
            SorensonSpreadRefreshPhases(p.macroblockCount, core->refreshCounters);
        }
    } else {
        // 5. An inter picture, disposable while the run lasts.
        if (core->disposableCount < core->disposableRun) {
            // With a run of 2 the inter pictures go disposable, disposable, kept, and then repeat:
            // the count rises from 0 to 2, the third picture fails the test, and the count returns
            // to 0. An intra picture also restarts the run.
            p.pictureType = kSorensonDisposable;
            ++core->disposableCount;
        } else {
            p.pictureType = kSorensonInter;
            core->disposableCount = 0;
        }
        const SorensonEncoderFrame& ref = core->frames[1 - core->current];
        // The half-sample planes are derived from the reference and must exist before the search
        // uses them. Without a motion search that work is skipped.
        if (!core->noMotionSearch) BuildHalfSamplePlanes(core, ref);
        SorensonMotionSearch(core, h->inputY, ref, core->noMotionSearch != 0, frameRate, qualityEstimate);
        RateControlBeginPicture(&rc, true);
        SorensonWritePictureHeader(p, core->writer, rc.quantiser);
        status = SorensonEncodeMacroblocks(core, input, true);
        if (!status) {
            BitWriterAlign(core->writer);
            RateControlEndPicture(&rc);
            int32_t intra = 0;
            // Modes from kSorensonMacroblockIntra upwards count as intra. For 176 x 144 there are
            // 99 macroblocks and the threshold is 29.7, so 30 intra macroblocks are needed to
            // respread the phases.
            for (int32_t i = 0; i < p.macroblockCount; ++i) intra += core->modes[i] >= kSorensonMacroblockIntra;
            if (intra > kIntraShareForRespread * p.macroblockCount)
                SorensonSpreadRefreshPhases(p.macroblockCount, core->refreshCounters);
        }
    }
    // 6. Writer errors.
    if (!status) status = BitReaderTakeError(core->writer);
    // The picture count and the frame roles have not been touched yet, so restoring these two
    // values is enough for the next picture to use the same reference and continue the numbering.
    if (status) {
        // A failed picture is not the next one's reference, and its bytes are not to be used.
        p.temporalReference = savedReference;
        core->disposableCount = savedDisposable;
        *size = 0;
        return status;
    }
    // 7. Results; a kept picture becomes the reference.
    if (pictureType) *pictureType = uint32_t(p.pictureType);
    // Counts successful pictures only, disposable ones included. A disposable picture leaves
    // current alone, so the next picture overwrites it and predicts from the same reference as
    // before.
    ++core->picturesEncoded;
    if (p.pictureType != kSorensonDisposable) core->current = static_cast<uint8_t>(1 - core->current);
    *size = BitWriterBytes(core->writer);
    return kSorensonOk;
}

}  // namespace

// Unlike the decoder's open, this one returns null if any part is missing. A failed core creation
// has already cleaned up after itself, so only the handle is freed; later failures go through
// SorensonEncoderClose.
SorensonEncoderHandle* SorensonEncoderOpen(int32_t width, int32_t height) {
    auto* h = static_cast<SorensonEncoderHandle*>(CodecMemAllocFilled(sizeof(SorensonEncoderHandle), 0));
    if (!h) return nullptr;
    if (SorensonEncoderCoreCreate(width, height, &h->core) != kSorensonOk) {
        CodecMemFree(h);
        return nullptr;
    }
    h->width = width, h->height = height;
    h->converter = CreateColorConverter(0, false);
    // These products cannot wrap, because the larger bordered plane already passed the limit
    // during core creation. For 160 x 120 the planes take 160 x 128 = 20480 bytes for luma and
    // 5120 for each chroma plane.
    const uint32_t pw = uint32_t(h->core->picture.paddedWidth), ph = uint32_t(h->core->picture.paddedHeight);
    h->inputY = static_cast<uint8_t*>(CodecMemAlloc(pw * ph));
    h->inputU = static_cast<uint8_t*>(CodecMemAlloc(pw * ph / 4));
    h->inputV = static_cast<uint8_t*>(CodecMemAlloc(pw * ph / 4));
    if (!h->converter || !h->inputY || !h->inputU || !h->inputV) {
        SorensonEncoderClose(h);
        return nullptr;
    }
    return h;
}

int32_t SorensonEncoderClose(SorensonEncoderHandle* h) {
    if (!h) return 0;
    // An existing core implies an acquired use of the code tables, so the two are released
    // together.
    if (h->core) {
        FreeCore(h->core);
        SorensonEncoderVlcTablesRelease();
    }
    DestroyColorConverter(h->converter);
    CodecMemFree(h->inputY);
    CodecMemFree(h->inputU);
    CodecMemFree(h->inputV);
    CodecMemFree(h);
    return 0;
}

// The caller must fill in the size field, and a mismatch changes nothing. The settings are read
// while a picture is encoded, so they apply from the next one on.
int32_t SorensonEncoderSetParams(SorensonEncoderHandle* h, const EncoderParams* params) {
    if (!h || !params || params->size != kEncoderParamsSize) return kSorensonBadOption;
    SorensonEncoderCore* core = h->core;
    core->picture.deblocking = params->deblockingFlag ? 1 : 0;
    core->noMotionSearch = params->noMotionSearch;
    core->disposableRun = params->disposableRun;
    core->rateLimit = params->rateLimit;
    core->minQuality = params->minQuality;
    // The current quantiser is lowered at once if it exceeds the new maximum. Without a rate limit
    // the maximum stays as it was, and minQuality is only stored for SorensonEncoderGetParams.
    if (params->rateLimit) {
        core->rate.maximumQuantiser = QuantiserOfQuality(params->minQuality);
        if (core->rate.quantiser > core->rate.maximumQuantiser) core->rate.quantiser = core->rate.maximumQuantiser;
    }
    core->intraQuantFromHistory = params->intraQuantFromHistory;
    return 0;
}

// The size field must be set before the call here too. The deblocking flag comes back as 0 or 1,
// so a value of 5 passed to SorensonEncoderSetParams reads back as 1.
int32_t SorensonEncoderGetParams(const SorensonEncoderHandle* h, EncoderParams* params) {
    if (!h || !params || params->size != kEncoderParamsSize) return kSorensonBadOption;
    const SorensonEncoderCore* core = h->core;
    params->disposableRun = core->disposableRun;
    params->rateLimit = core->rateLimit;
    params->minQuality = core->minQuality;
    params->noMotionSearch = core->noMotionSearch;
    params->deblockingFlag = uint64_t(core->picture.deblocking);
    params->intraQuantFromHistory = core->intraQuantFromHistory;
    return 0;
}

int32_t SorensonEncoderEncode(SorensonEncoderHandle* h, const InputImage* image, bool forceKeyFrame,
                              int32_t bytesPerFrame, int32_t quality, uint8_t* out, float frameRate, uint32_t* size,
                              int32_t* qualityEstimate, uint32_t* pictureType) {
    // A null output is accepted only with a capacity of 0. On this failure, or for an unknown
    // image kind, *size keeps the caller's value.
    if (!h || !image || !size || (!out && *size)) return kSorensonBadImage;
    const SorensonPictureGeometry& p = h->core->picture;
    const PlaneSet planes{h->inputY, h->inputU, h->inputV, nullptr};
    // The planes have the encoder's padded size; an image of another size is cut or repeated to it.
    switch (image->kind) {
        case InputImage::kPixels32A:
        case InputImage::kPixels32:
            ConvertRGB32ToYUV420(nullptr, image, p.paddedWidth, p.paddedHeight, planes);
            break;
        case InputImage::kPixels24:
            ConvertRGBToYUV420(nullptr, image, p.paddedWidth, p.paddedHeight, planes);
            break;
        default:
            return kSorensonBadImage;
    }
    // The conversion has already replaced the input planes by now, even if the rate control goes
    // on to drop the picture.
    return SorensonEncodePicture(h, forceKeyFrame, bytesPerFrame, quality, out, frameRate, size, qualityEstimate,
                                 pictureType);
}

}  // namespace codecs
