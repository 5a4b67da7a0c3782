/*
 * Feeds FLV video messages to the software H.264 codec and shows what comes out. DecompressMessage
 * configures the codec on the first message, wraps the message in a MessageBody, decodes it and
 * calls TakePictures, which copies the codec's output into pixels_. The last picture copied is
 * then converted into the node's bitmap. Codec buffers come from Host and do not outlast the copy,
 * so GetDecoderHandle and the conversion work on this object's planes alone.
 */
#include "kestrel/render/video/H264VideoDecompressor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/KestrelString.h"
#include "kestrel/media/video/H264SoftwareAdapter.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/media/yuv/ColorConverter.h"
#include "kestrel/render/SObject.h"

namespace {

using KestrelVideo::Payload;

// An FLV video tag body the codec reads: frame type and codec, packet type, composition offset,
// then the codec's bytes.
class MessageBody final : public Payload {
public:
    // The body is copied, so the codec can hold the payload after the caller's message buffer is
    // gone.
    MessageBody(const uint8_t* body, int32_t size) : bytes_(body, body + size) {
        type = kVideo;
        data = bytes_.data();
        length = uint32_t(bytes_.size());
        // The frame type is the high four bits of the first byte: 0x17 gives 1, a key frame.
        frameType = bytes_.empty() ? 0 : bytes_[0] >> 4;
        // One byte of frame type and codec, one of packet type and three of composition offset
        // come before the codec's own bytes.
        headerLength = 5;
    }

private:
    std::vector<uint8_t> bytes_;
};

constexpr uint8_t kKeyFrameType = 1;

}  // namespace

// Picture buffers for the codec: made as it asks and freed when it gives them back, since the
// picture is copied out at once.
class H264VideoDecompressor::Host final : public KestrelVideo::VideoHost {
public:
    // The software codec draws YUV pictures only.
    KestrelVideo::VideoCanvas* CreateCanvas(uint32_t, uint32_t, uint32_t, uint32_t) override { return nullptr; }
    void ReleaseSurface(KestrelVideo::VideoCanvas*) override {}
    KestrelVideo::VideoCodec* CreatePlatformDecoder(uint32_t, uint32_t) override { return nullptr; }
    void* CreateSliceAccelerator() override { return nullptr; }
    void* CreateHardwareDecoder(uint32_t, KestrelVideo::OutputFormat*) override { return nullptr; }
    // Null when memory runs out, as the allocation does not throw. RecycleFrame deletes what is
    // made here and blanks the frame so that no stale pointer stays in it.
    KestrelVideo::YUVFrameBuffer* AcquirePictureBuffer() override {
        return new (std::nothrow) KestrelVideo::YUVFrameBuffer;
    }
    void RecycleFrame(KestrelVideo::VideoFrame& frame) override {
        delete frame.cpuBuffer;
        frame = KestrelVideo::VideoFrame{};
    }
};

H264VideoDecompressor::H264VideoDecompressor() : host_(std::make_unique<Host>()) {
    codec_ = new (std::nothrow) KestrelVideo::H264MainConceptAdapter(nullptr);
    picture_.converter = codecs::CreateColorConverter(0, false);
    // picture_ points at the planes_ member for the object's whole life, so TakePictures only has
    // to replace the contents of planes_.
    picture_.planes = &planes_;
}

H264VideoDecompressor::~H264VideoDecompressor() {
    if (codec_) {
        // The codec was configured with a raw pointer to host_. It is stopped and released in this
        // body, before the members are destroyed, so the host is still there for any buffer it
        // gives back.
        codec_->Stop(false);
        codec_->Release();
    }
    codecs::DestroyColorConverter(picture_.converter);
}

const codecs::DecodedPicture* H264VideoDecompressor::GetDecoderHandle() const {
    return havePicture_ ? &picture_ : nullptr;
}

bool H264VideoDecompressor::GetDescription(std::string* text) const {
    // The codec decoding now says what it is (through a slice accelerator when it has one).
    KestrelString described;
    if (codec_ && codec_->GetDescription(described)) {
        *text = described.c_str();
        return true;
    }
    *text = "Software,H264,MainConcept,,";
    return true;
}

bool H264VideoDecompressor::IsKeyFrame(SObject*, const uint8_t* data, int32_t length) {
    // Only the first byte is looked at: 0x17 is a key frame, 0x27 is not. Empty or null data
    // counts as no key frame.
    return data && length > 0 && (data[0] >> 4) == kKeyFrameType;
}

bool H264VideoDecompressor::FlushAfterSeek() {
    if (codec_) codec_->Seek(0);
    return true;
}

bool H264VideoDecompressor::TakePictures() {
    bool took = false;
    KestrelVideo::VideoFrame frame{};
    // Runs until the codec has nothing more ready. When several pictures come out at once each
    // overwrites the one before, so only the last is shown.
    while (codec_->GetVideoFrame(KestrelVideo::kNextFrame, frame, true)) {
        const KestrelVideo::YUVFrameBuffer* b = frame.cpuBuffer;
        // A picture without its three planes or with a side over kMaxSide is not copied, but it
        // still reaches the release below, so its buffer goes back to the codec.
        if (b && b->planes.Y && b->planes.U && b->planes.V && b->width > 0 && b->height > 0 &&
            b->width <= uint32_t(kMaxSide) && b->height <= uint32_t(kMaxSide)) {
            const int32_t w = int32_t(b->width), h = int32_t(b->height);
            const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
            // Packed 4:2:0 size: 1920 x 1080 takes 2073600 luma bytes and twice 960 x 540 for
            // chroma, 3110400 in all. Odd sides round the chroma up.
            pixels_.resize(size_t(w) * size_t(h) + 2 * size_t(cw) * size_t(ch));
            uint8_t* y = pixels_.data();
            uint8_t* u = y + size_t(w) * size_t(h);
            uint8_t* v = u + size_t(cw) * size_t(ch);
            for (int32_t r = 0; r < h; ++r) std::memcpy(y + size_t(r) * w, b->planes.Y + int64_t(r) * b->planes.strideY, size_t(w));
            for (int32_t r = 0; r < ch; ++r) {
                std::memcpy(u + size_t(r) * cw, b->planes.U + int64_t(r) * b->planes.strideU, size_t(cw));
                std::memcpy(v + size_t(r) * cw, b->planes.V + int64_t(r) * b->planes.strideV, size_t(cw));
            }
            // Set after every resize, because growing pixels_ may move the bytes these pointers
            // refer to.
            planes_ = codecs::PlaneSet{y, u, v, nullptr};
            picture_.width = w;
            picture_.height = h;
            picture_.lumaStride = w;
            picture_.chromaStride = cw;
            picture_.alphaStride = 0;
            const bool fullRange = frame.fullRange != 0;
            codecs::SetupColorConverter(picture_.converter, int32_t(frame.colourMatrix), fullRange);
            // The base class's matrix is set only when matrix or range differs from the one in
            // force, while the converter above is set up for every picture.
            if (frame.colourMatrix != MatrixIndex() || fullRange != FullRange()) SetColorMatrix(frame.colourMatrix, fullRange);
            havePicture_ = true;
            took = true;
        }
        codec_->ReleaseVideoFrame(frame);
        frame = KestrelVideo::VideoFrame{};
    }
    return took;
}

bool H264VideoDecompressor::DecompressMessage(SObject* target, const uint8_t* message, int32_t length, bool allowGpu,
                                              bool decodeOnly) {
    const uint8_t* p = nullptr;
    int32_t n = 0;
    // The low four bits of the first payload byte name the codec, so 0x17 and 0x27 both pass as 7.
    // At least two bytes are needed to reach the packet type.
    if (!codec_ || !MessagePayload(message, length, &p, &n) || n < 2 || (p[0] & 0x0F) != kVideoCodecH264) return false;
    // Done once, on the first message that passes the checks. If Configure fails the flag stays
    // false and the next message tries again.
    if (!configured_) {
        KestrelVideo::StreamFormat format{};
        format.videoCodec = KestrelVideo::kCodecH264;
        format.audioFormat = KestrelVideo::kNoCodec;
        format.host = host_.get();
        format.mode = KestrelVideo::kModeDirect;
        KestrelVideo::OutputFormat out{};
        out.outputMode = KestrelVideo::kOutputCpu;
        if (!codec_->Configure(&format, &out)) return false;
        configured_ = true;
    }
    auto* body = new (std::nothrow) MessageBody(p, n);
    if (!body) return false;
    if (!codec_->Decode(body, false)) {
        // Refused while pictures are out: they are taken, and the message offered once more.
        TakePictures();
        if (!codec_->Decode(body, false)) {
            // Refused twice, the body is still this method's to release.
            body->Release();
            return false;
        }
    }
    // False does not always mean a decoding error: the codec may accept a message and hand out its
    // picture only after later ones, as with B-frames.
    if (!TakePictures()) return false;
    // Without a target, or when only decoding is asked for, the bitmap is left alone, but the
    // planes are updated and the frame is counted.
    if (!target || decodeOnly) {
        CountFrame();
        return true;
    }
    // The size is that of the picture just taken, which may belong to an earlier message than this
    // one.
    PrepareSurfaces(target, picture_.width, picture_.height, allowGpu, false, kBitmapFormat32);
    PixelBuffer* bmp = target->Aux().videoFrame;
    uint8_t* bits = nullptr;
    int32_t rowBytes = 0;
    if (LockBitmap(bmp, picture_.width, picture_.height, &bits, &rowBytes)) {
        // The band covers every row, from 0 to the picture's height, so the whole picture is
        // converted in one call.
        ConvertBand(bits, rowBytes, picture_.width, &picture_, 0, picture_.height);
        FinishBitmap(bmp);
        bmp->notDisplayable = false;
    }
    CountFrame();
    return true;
}

// H.264 is picked out here and every other id goes to CreateVideoDecompressor. The H.264 object is
// null when memory runs out, so the result needs checking before use.
VideoDecompressor* CreateStreamVideoDecompressor(int32_t codecId) {
    if (codecId == kVideoCodecH264) return new (std::nothrow) H264VideoDecompressor();
    return CreateVideoDecompressor(codecId);
}
