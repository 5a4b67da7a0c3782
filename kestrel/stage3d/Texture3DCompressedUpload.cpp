// Texture and CubeTexture uploads from a compressed-texture container: the header checks, the
// choice of the variant the back end holds natively, and the upload of every level and face.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "kestrel/stage3d/Context3DBackend.h"
#include "kestrel/stage3d/Context3DObject.h"
#include "kestrel/stage3d/Context3DResource.h"
#include "kestrel/stage3d/PixelConversion.h"
#include "kestrel/stage3d/Stage3DCallRecord.h"
#include "kestrel/stage3d/Stage3DScript.h"
#include "kestrel/stage3d/Texture3DObjects.h"
#include "kestrel/stage3d/atf/AtfReader.h"
#include "vm/core/MethodEnv.h"

namespace kestrel_stage3d {

namespace {

constexpr int32_t kDecodeFailed = 3677;
constexpr int32_t kNeedsSquare = 3678;
constexpr int32_t kSizeMismatch = 3679;

// Values of asyncState_. Zero is not among them: it means that nothing is waiting or, inside
// DecodeAtf, that the upload is asynchronous. WaitingState, SizeState and MipState supply the
// remaining values.
constexpr int32_t kStateDone = 1;
constexpr int32_t kStateDecodeFailed = 2;
constexpr int32_t kStateMismatch = 3;
constexpr int32_t kCubeStateNotSquare = 4;

// The transcoded output's header flags: a cube map, a YCoCg container.
constexpr uint32_t kFlagCube = 0x1000;
constexpr uint32_t kFlagYCoCg = 0x20000;

// Reads up to four bytes, most significant first: 00 01 02 read as three bytes gives 258.
uint32_t BigEndian(const uint8_t* p, int32_t bytes)
{
    uint32_t v = 0;
    for (int32_t i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Each byte is widened before its shift, so a high byte of 0x80 or more does not overflow a signed
// int. The bytes 00 02 00 00 give 512 on any host.
uint32_t LittleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The transcode mode that produces a native encoding bit (4 decodes to 32-bit pixels).
int32_t ModeOfEncoding(int32_t bits)
{
    // Each mask joins the opaque and the alpha bit of one family, as listed in DecodeAtf's two
    // orders: 0x20 meets 0x22 and gives ETC1. Zero, meaning no native encoding, falls through to
    // plain decoding.
    if (bits & 0x11)
        return AtfReader::kModeDxt;
    if (bits & 0x22)
        return AtfReader::kModeEtc1;
    if (bits & 0x44)
        return AtfReader::kModePvrtc;
    if (bits & 0x88)
        return AtfReader::kModeEtc2;
    return AtfReader::kModeDecodeFirst;
}

bool IsBlockType(uint32_t type) { return type == 32 || type == 36 || type == 25 || type == 54 || type == 55 || type == 56; }

// Whether transcoded data of that type and flags may go into a texture of base format `base`.
bool AcceptsType(uint32_t type, uint32_t flags, int32_t base)
{
    // The YCoCg flag decides before the type does: type 36 with the flag fits base 14 only, and
    // without it base 8 only.
    if (flags & kFlagYCoCg)
        return base == 14 && type != 32;
    switch (type) {
    case 16: return base == 10;
    case 18: case 21: return base == 1;
    case 19: return base == 9;
    case 32: return base == 6;
    case 36: return base == 8;
    case 25: case 54: case 55: case 56: return base == 6 || base == 8;
    default: return false;
    }
}

// The bytes of one row of blocks (block types) or pixels at level width `w`.
int32_t RowBytesOf(uint32_t type, int32_t w)
{
    // A block covers four pixels across, and a level narrower than that still takes one block.
    // Type 32 at width 64 gives 16 blocks of 8 bytes, 128 in all; type 36 at width 2 gives one
    // block of 16 bytes.
    if (IsBlockType(type))
        return std::max(1, w / 4) * (type == 36 || type == 56 ? 16 : 8);
    return w * 4;
}

// A texture that has taken a level keeps the encoding its first upload chose.
bool HasStorage(const Context3DTextureBase* r)
{
    // Builds the mask of a texture that has received nothing: 4 levels give binary 1111. Shifting
    // a 32-bit value by 32 is undefined, so that case is answered apart.
    const auto AllMissing = [](uint32_t levels) { return levels >= 32 ? ~0u : (1u << levels) - 1; };
    if (r->GetKind() == kKindTexture) {
        const auto* t = static_cast<const Context3DTexture*>(r);
        return t->missingLevels != AllMissing(CountMipLevels(t->width, t->height));
    }
    const auto* cube = static_cast<const Context3DCubeTexture*>(r);
    const uint32_t all = AllMissing(CountMipLevels(cube->size, cube->size));
    // One level on one face is enough to fix the encoding for the whole cube.
    return std::any_of(std::begin(cube->faceMissing), std::end(cube->faceMissing), [&](uint32_t m) { return m != all; });
}

}  // namespace

// Frees the decoded container, if there is one. A repeated call finds null and does nothing, which
// lets the upload, decode and destructor paths all call it without coordinating.
void TextureBase3DObject::ReleasePendingAtf()
{
    if (!pendingAtf_)
        return;
    AtfReader* reader = pendingAtf_;
    pendingAtf_ = nullptr;
    reader->ReleaseOutput();
    delete reader;
}

void TextureBase3DObject::CancelAsyncUpload()
{
    // Only a decoded container still waiting for its upload is dropped. A finished or failed state
    // stays, so a poll can still report it.
    if (asyncState_ != WaitingState())
        return;
    ReleasePendingAtf();
    asyncState_ = 0;
}

bool TextureBase3DObject::PollAsyncUpload()
{
    // The upload overwrites asyncState_, so the state is read after it; success or failure is then
    // reported in the same poll.
    if (asyncState_ == WaitingState())
        UploadDecodedAtf(core());
    const int32_t state = asyncState_;
    if (state == kStateDone)
        DispatchSimpleEvent("textureReady");
    else if (state != 0)
        DispatchErrorEventById("error", false, false, ErrorIdOfState(state));
    return false;
}

// Turns a failed state into the error id that is raised or sent as an event. State 4 is tested
// only for a cube, and whatever matches no test, including the 2 that Dispose stores, counts as a
// failed decode.
int32_t TextureBase3DObject::ErrorIdOfState(int32_t state) const
{
    if (state == kStateMismatch)
        return kFormatMismatch;
    if (isCube_ && state == kCubeStateNotSquare)
        return kNeedsSquare;
    if (state == SizeState())
        return kSizeMismatch;
    if (state == MipState())
        return kMipTooLarge;
    return kDecodeFailed;
}

void TextureBase3DObject::UploadCompressed(corvex::MethodEnv* env, corvex::ScriptObject* data,
                                           uint32_t byteArrayOffset, bool async)
{
    // The block format check is switched off because block formats are what a container is meant
    // to fill. A false result is a disposed texture, which ignores the call.
    if (!BeginUpload(env, data, "data", false))
        return;
    const ByteView bytes = BytesOf(data);
    // Six bytes are the shortest header: three of signature and three of length.
    if (!ByteRangeFits(bytes, byteArrayOffset, 6))
        Raise(env, kClassRangeError, kBadInputSize);
    const uint8_t* p = bytes.data + byteArrayOffset;
    const uint64_t available = bytes.length - byteArrayOffset;
    if (p[0] != 'A' || p[1] != 'T' || p[2] != 'F')
        Raise(env, kClassArgumentError, kDecodeFailed);
    // Byte 6 tells the header forms apart. The check above proved only six bytes, so its presence
    // is tested before it is read.
    if (available > 6 && p[6] == 0xFF) {
        // The extended header's length field must be there to be read.
        if (available < 12)
            Raise(env, kClassRangeError, kBadInputSize);
        atfVersion_ = p[7];
        const uint64_t body = BigEndian(p + 8, 4);
        // The sum is made in 64 bits and must still fit 32: at offset 0 a length field of
        // 0xFFFFFFFF comes to 4294967307 and is refused.
        if (uint64_t(byteArrayOffset) + 12 + body > UINT32_MAX)
            Raise(env, kClassRangeError, kDecodeFailed);
        if (available < 12 + body)
            Raise(env, kClassRangeError, kBadInputSize);
    } else {
        // In the short form the length field is bytes 3 to 5: 00 01 00 means 256 bytes after the
        // header, so 262 must be available.
        atfVersion_ = 0;
        if (available < 6 + uint64_t(BigEndian(p + 3, 3)))
            Raise(env, kClassRangeError, kBadInputSize);
    }
    if (async) {
        // Decoded now, uploaded and reported by the context's poll of a later frame.
        asyncState_ = 0;
        DecodeAtf(p, int64_t(available));
        // The texture is queued even when decoding failed, so the script learns of the failure
        // through an error event and not through an exception.
        context_->AddPendingTexture(this);
        return;
    }
    // A state other than 0 makes DecodeAtf upload at once. It is preset to done, and a failure
    // overwrites it.
    asyncState_ = kStateDone;
    DecodeAtf(p, int64_t(available));
    const int32_t state = asyncState_;
    if (state == kStateDone || state == WaitingState())
        return;
    Raise(env, kClassArgumentError, ErrorIdOfState(state));
}

// Transcodes the container into a form the texture can hold and leaves the outcome in asyncState_.
// The state on entry selects the mode: 0 stops after decoding and waits for a poll, any other
// value goes on to the upload.
void TextureBase3DObject::DecodeAtf(const uint8_t* data, int64_t length)
{
    // A texture holds one container at a time, so an earlier one is freed before its pointer is
    // replaced.
    ReleasePendingAtf();
    const bool strict = context_ && context_->IsStrictFormat();
    pendingAtf_ = new AtfReader(nullptr, data, length, strict, atfVersion_);
    AtfReader* reader = pendingAtf_;
    const int64_t codeAt = reader->version != 0 ? 12 : 6;
    // The format code follows the header, and its top bit is masked off. When the byte is absent,
    // 0x7F stands in and fails the limit below.
    const int32_t code = codeAt < length ? data[codeAt] & 0x7F : 0x7F;
    bool ok = false;
    // Codes 0 to 13 pass from container version 3 on, and 0 to 11 before it.
    if (code >= (reader->version >= 3 ? 14 : 12)) {
        ok = false;
    } else if (HasStorage(resource_)) {
        // Levels already stored fix the encoding, so this upload has to produce the same one and
        // no choice is made.
        ok = reader->Transcode(ModeOfEncoding(resource_->GetNativeCompression()));
    } else {
        const int32_t declared = resource_->requestedFormat;
        // Returning here keeps the mismatch state; falling through to the end would replace it
        // with the decode failure.
        if (strict && !IsSupportedSamplerCombination(declared, code)) {
            asyncState_ = kStateMismatch;
            ReleasePendingAtf();
            return;
        }
        // Preference order of the native encodings. Both lists try the ETC2 bit first, then DXT,
        // ETC1 and PVRTC; the alpha bits are the opaque ones shifted left by four.
        static const int32_t kAlphaOrder[] = {0x80, 0x10, 0x20, 0x40};
        static const int32_t kOpaqueOrder[] = {0x08, 0x01, 0x02, 0x04};
        const bool alpha = declared == 8 || declared == 13 || declared == 14 || declared == 15;
        const bool opaque = declared == 6 || declared == 12;
        if (alpha || opaque) {
            bool native = false;
            for (int32_t bit : alpha ? kAlphaOrder : kOpaqueOrder) {
                if (!(nativeEncodings_ & uint32_t(bit)) || !reader->Transcode(ModeOfEncoding(bit)))
                    continue;
                // levelEmpty has a fixed size in bytes, so the container's own level count is
                // capped before the scan.
                const int32_t levels = std::min(reader->levelCount, int32_t(sizeof reader->levelEmpty));
                // A transcode can succeed and still fill no level, when the container lacks that
                // variant. The next encoding is then tried; a level count of 0 ends the same way.
                if (std::none_of(reader->levelEmpty, reader->levelEmpty + levels, [](uint8_t e) { return e == 0; }))
                    continue;
                // Recorded only once a variant with data is found, since later uploads and the
                // call record read it back.
                resource_->SetNativeCompression(bit);
                native = true;
                ok = true;
                break;
            }
            if (!native) {
                // No native variant was usable, so the container is decoded to plain pixels.
                ok = reader->Transcode(AtfReader::kModeDecodeFirst);
                if (ok) {
                    // A cube's format becomes 1, so the decoded pixels match its base format in
                    // UploadAtfLevels. The declared format stays in requestedFormat.
                    if (isCube_)
                        resource_->format = 1;
                    resource_->SetNativeCompression(0);
                }
            }
        } else {
            ok = reader->Transcode(AtfReader::kModeDecodeFirst);
        }
    }
    if (!ok) {
        asyncState_ = kStateDecodeFailed;
    } else if (asyncState_ == 0) {
        // Decoded on the texture's worker: the main thread uploads it at the next poll.
        asyncState_ = WaitingState();
        return;
    } else {
        UploadDecodedAtf(core());
    }
    // After an upload the reader is already gone; after a failed decode it is still held. This
    // call covers both.
    ReleasePendingAtf();
}

void TextureBase3DObject::UploadDecodedAtf(corvex::AvmCore* core)
{
    if (!pendingAtf_)
        return;
    asyncState_ = UploadAtfLevels(core);
    ReleasePendingAtf();
}

// Checks the transcoded output against the texture, then uploads each level of each face. The
// returned value becomes asyncState_, so failures are reported by the caller and nothing is raised
// here.
int32_t TextureBase3DObject::UploadAtfLevels(corvex::AvmCore* core)
{
    AtfReader* reader = pendingAtf_;
    // Dispose clears resource_, so a poll that comes later ends here.
    if (!reader->output || !resource_)
        return kStateDecodeFailed;
    const uint8_t* header = reader->output;
    // Height comes before width in the output header.
    const int32_t headerHeight = int32_t(LittleEndian32(header + 4));
    const int32_t headerWidth = int32_t(LittleEndian32(header + 8));
    const uint32_t mipCount = LittleEndian32(header + 12);
    const uint32_t flags = LittleEndian32(header + 16);
    const uint32_t type = flags & 0xFF;
    const int32_t base = kTextureFormats[IsValidTextureFormat(resource_->format) ? resource_->format : 1].baseFormat;
    // Worked out here but tested after the sizes, so a container wrong in both ways reports its
    // size.
    const bool accepted = AcceptsType(type, flags, base) && (isCube_ == ((flags & kFlagCube) != 0));
    int32_t topW = 0, topH = 0;
    TopLevelSize(&topW, &topH);
    if (!isCube_ && (headerWidth != topW || headerHeight != topH))
        return SizeState();
    if (isCube_ && headerWidth != headerHeight)
        return kCubeStateNotSquare;
    if (isCube_ && headerWidth != topW)
        return SizeState();
    if (!accepted)
        return kStateMismatch;
    // The context went while the container was decoded.
    if (!context_ || context_->isDisposed() || !resource_->backend())
        return kStateDecodeFailed;
    // UploadPixels is called directly below, so the wait and the new id that UploadLevel would
    // provide are done here, once for the whole container.
    resource_->WaitUntilUnused();
    resource_->RenewId();
    const Stage3DCall begin = isCube_ ? Stage3DCall::CubeTextureBeginFullUpload : Stage3DCall::TextureBeginFullUpload;
    const Stage3DCall end = isCube_ ? Stage3DCall::CubeTextureEndFullUpload : Stage3DCall::TextureEndFullUpload;
    TraceStage3DCall(core, begin, {Stage3DCallValue::Id(this)});
    const uint32_t levels = CountMipLevels(topW, topH);
    const bool levelCheck = context_->IsUploadLevelCheck();
    // The container's faces in order go to these cube sides.
    static const int32_t kFaceSides[6] = {1, 0, 3, 2, 5, 4};
    const int32_t faces = isCube_ ? 6 : 1;
    // mipCount is the index of the last level: 9 means ten levels, 0 to 9. The value 0xFFFFFFFF
    // stands for no level at all, and the loops are skipped.
    for (int32_t face = 0; face < faces && mipCount != 0xFFFFFFFFu; ++face) {
        const int32_t side = isCube_ ? kFaceSides[face] : 0;
        int32_t w = topW, h = topH;
        int32_t rowBytes = RowBytesOf(type, w);
        for (uint32_t i = 0; i <= mipCount; ++i) {
            // A 512 texture has 10 levels. Index 10, one past the last, passes only while the
            // level check is off, and index 11 is refused in either case.
            if (i > levels || (i == levels && levelCheck)) 
                return MipState();

            const uint8_t* levelData = reader->GetLevelData(int32_t(i), face);
            // Empty levels are skipped, yet the sizes below still step down, so the next level
            // keeps its right dimensions.
            if (i < sizeof reader->levelEmpty && !reader->levelEmpty[i] && levelData) {
                const int32_t lw = std::max(1, w), lh = std::max(1, h);
                if (isCube_) {
                    auto* cube = static_cast<Context3DCubeTexture*>(resource_);
                    cube->uploadFace = side;
                    cube->uploadLevel = int32_t(i);
                } else {
                    static_cast<Context3DTexture*>(resource_)->uploadLevel = int32_t(i);
                }
                resource_->UploadPixels(levelData, int32_t(i), side, lw, lh, base);
                TraceUpload(core, levelData, rowBytes, base, lw, lh, false, i, uint32_t(side));
            }
            // w is still this level's width, so w / 8 is the next level's block count: 64 gives 8
            // blocks, 64 bytes for type 32. The row size is used only for the call record.
            if (IsBlockType(type))
                rowBytes = std::max(1, w / 8) * (type == 36 || type == 56 ? 16 : 8);
            else if (type == 18 || type == 21)
                rowBytes /= 2;
            w /= 2;
            h /= 2;
        }
    }
    TraceStage3DCall(core, end, {Stage3DCallValue::Id(this)});
    return kStateDone;
}

void Texture3DObject::uploadCompressedTextureFromByteArray(corvex::MethodEnv* env, Texture3DObject* self,
                                                           corvex::ScriptObject* data, uint32_t byteArrayOffset,
                                                           bool async)
{
    self->UploadCompressed(env, data, byteArrayOffset, async);
}

void TextureCube3DObject::uploadCompressedTextureFromByteArray(corvex::MethodEnv* env, TextureCube3DObject* self,
                                                               corvex::ScriptObject* data, uint32_t byteArrayOffset,
                                                               bool async)
{
    self->UploadCompressed(env, data, byteArrayOffset, async);
}

}  // namespace kestrel_stage3d
