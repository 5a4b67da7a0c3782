/*
 * Fans a stream's video out to the display nodes that show it, each with a decoder of its own.
 * Pictures come by two paths: encoded messages, which every node's decoder decodes for itself, and
 * pictures the stream's own decoder made; decodedPath_ tells which ran last. Messages or a picture
 * are kept so that a node attached mid-stream has something to show. Nodes that let their decoder
 * go are swept out before the list is walked, and the output holds itself while texture events run
 * script.
 */
#include "kestrel/player/StreamVideoOutput.h"

#include <algorithm>
#include <memory>

#include "core/KestrelString.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"
#include "kestrel/media/video/VideoCodec.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/player/DecoderMessage.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/DecodedFrameDecompressor.h"
#include "kestrel/render/video/H264VideoDecompressor.h"
#include "kestrel/render/video/VideoDecompressor.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/render/video/VideoTextureTarget.h"
#include "kestrel/swf/CharacterDef.h"

namespace {

// The low four bits of a video message's first byte name its codec, the high four its frame
// type.
constexpr uint8_t kCodecMask = 0x0F;
// A first byte of 0x17 splits into frame type 0x10, a key frame, and codec 7, which is H.264.
constexpr uint8_t kFrameTypeMask = 0xF0;
constexpr uint8_t kKeyFrame = 0x10;
// Frame type 5 carries commands and information, no picture.
constexpr uint8_t kInfoFrame = 0x50;
// Messages kept for a node attached mid-stream; past this it waits for the next key frame.
constexpr size_t kMaxKeptMessages = 512;
// The decoder a node gets before the stream named its codec.
constexpr int32_t kFirstCodec = kVideoCodecSorenson;

}  // namespace

StreamVideoOutput::~StreamVideoOutput() {
    // The node pointer is not owned, so it is followed only while the node still holds its
    // decoder; one that let go may be gone.
    for (Shown& s : nodes_) {
        if (Live(s)) s.node->SetAttachedProducer(nullptr);
        Release(s);
    }
    DropKept();
}

void StreamVideoOutput::DropKept() {
    keptPlanes_.clear();
    keptWidth_ = keptHeight_ = 0;
    if (lastDecoder_) lastDecoder_->Release();
    lastDecoder_ = nullptr;
}

// Copies the planes tightly packed, Y then U then V, so that the picture outlives the decoder's
// buffer. The earlier kept picture goes first, even when this one is then refused for a missing
// plane, a side out of range or a stride shorter than its row.
bool StreamVideoOutput::KeepPicture(const KestrelVideo::YUVFrameBuffer& buffer) {
    DropKept();
    const KestrelVideo::YUVFrameBuffer::Planes& in = buffer.planes;
    const int32_t w = int32_t(buffer.width), h = int32_t(buffer.height);
    // Chroma sides round up, so an odd last column or row keeps its sample: a 5x3 picture has 3x2
    // chroma planes and takes 15 + 2 * 6 = 27 bytes.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (!in.Y || !in.U || !in.V || w < 1 || h < 1 || w > DecodedFrameDecompressor::kMaxSide ||
        h > DecodedFrameDecompressor::kMaxSide || in.strideY < w || in.strideU < cw || in.strideV < cw)
        return false;
    keptPlanes_.resize(size_t(w) * size_t(h) + 2 * size_t(cw) * size_t(ch));
    uint8_t* out = keptPlanes_.data();
    // Rows are copied one by one because the stride may exceed the width. The out pointer runs on
    // from plane to plane, so the order of the three calls sets the layout that Attach reads back.
    auto copy = [&](const uint8_t* from, int32_t stride, int32_t width, int32_t rows) {
        for (int32_t y = 0; y < rows; ++y, out += width) std::copy(from + int64_t(y) * stride, from + int64_t(y) * stride + width, out);
    };
    copy(in.Y, in.strideY, w, h);
    copy(in.U, in.strideU, cw, ch);
    copy(in.V, in.strideV, cw, ch);
    keptWidth_ = w;
    keptHeight_ = h;
    keptMatrix_ = buffer.colourMatrix;
    keptFullRange_ = buffer.fullRange != 0;
    return true;
}

// Lets an entry's decoder go, or keeps it as lastDecoder_ when it has a decoder handle and no
// other live node shows decoded frames, so that the next node can copy its picture. Either way
// s.decoder ends null, the mark by which Sweep erases the entry.
void StreamVideoOutput::Retire(Shown& s) {
    const bool lastDecoded =
        s.codec == kDecodedFrames && s.decoder &&
        std::none_of(nodes_.begin(), nodes_.end(),
                     [&](const Shown& o) { return &o != &s && o.codec == kDecodedFrames && Live(o); });
    if (lastDecoded && static_cast<DecodedFrameDecompressor*>(s.decoder)->GetDecoderHandle()) {
        DropKept();
        lastDecoder_ = s.decoder;  // our reference goes with it
        s.decoder = nullptr;
        return;
    }
    Release(s);
}

// One reference is held here, so a count above 1 means the node still holds the decoder too; at 1
// the node has let go and its pointer must not be followed.
bool StreamVideoOutput::Live(const Shown& s) { return s.decoder && s.decoder->RefCount() > 1; }

void StreamVideoOutput::Release(Shown& s) {
    if (s.decoder) s.decoder->Release();
    s.decoder = nullptr;
}

void StreamVideoOutput::Sweep() {
    for (Shown& s : nodes_)
        if (!Live(s)) Retire(s);
    // Erasing waits until the loop is over, since Retire compares entries by address and searches
    // the whole list. When several decoded entries end together, the last one with a handle is
    // left as lastDecoder_.
    nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(), [](const Shown& s) { return !s.decoder; }),
                 nodes_.end());
}

// Gives the entry a decoder for codecId unless it has one. The new decoder is made and attached
// before the old one is released, so for a codec with no decoder the entry keeps what it had and
// the result is false.
bool StreamVideoOutput::UseCodec(Shown& s, int32_t codecId) {
    if (s.codec == codecId) return true;
    VideoDecompressor* d =
        codecId == kDecodedFrames ? new DecodedFrameDecompressor() : CreateStreamVideoDecompressor(codecId);
    if (!d) return false;
    d->AddRef();
    d->SetStreamUrl(url_);
    d->SetShowsStream();
    d->AttachTo(s.node);
    Release(s);
    s.decoder = d;
    s.codec = codecId;
    return true;
}

void StreamVideoOutput::SetStreamUrl(const std::string& url) {
    url_ = url;
    for (Shown& s : nodes_)
        if (s.decoder) s.decoder->SetStreamUrl(url);
    if (lastDecoder_) lastDecoder_->SetStreamUrl(url);
}

void StreamVideoOutput::OnAudioMessage(RtmpMessage* message) {
    if (audio_)
        audio_->OnAudioMessage(message);
    else
        delete message;
}

// Takes ownership of the message. With no nodes it is still kept and counted, so a node attached
// later can catch up.
void StreamVideoOutput::OnVideoMessage(RtmpMessage* message) {
    std::unique_ptr<RtmpMessage> owned(message);
    if (message->DataSize() < 1) return;
    const uint8_t first = message->Payload()[0];
    if ((first & kFrameTypeMask) == kInfoFrame) return;
    codec_ = first & kCodecMask;
    decodedPath_ = false;
    std::vector<uint8_t> bytes = DecoderMessage(*message);
    // An H.264 stream's configuration comes once, before its first key frame: it is kept for
    // nodes attached later.
    const bool avcConfig = codec_ == kVideoCodecH264 && message->DataSize() >= 2 && message->Payload()[1] == 0;
    // Messages kept under the configuration before cannot be decoded with this one, so it clears
    // them as a key frame does. It then stands first in the list itself, until the key frame after
    // it starts the list again.
    if (avcConfig) {
        avcConfig_ = bytes;
        sinceKey_.clear();
    } else if ((first & kFrameTypeMask) == kKeyFrame) {
        sinceKey_.clear();
    }
    if (sinceKey_.size() < kMaxKeptMessages) sinceKey_.push_back(bytes);
    Sweep();
    // Filled in the loop and told after it, since the textures' events run script that may attach
    // or detach nodes while nodes_ is being walked.
    TextureFrames textures;
    for (Shown& s : nodes_) {
        if (!UseCodec(s, codec_)) continue;
        if (s.decoder->DecompressMessage(s.node, bytes.data(), int32_t(bytes.size()), false, false)) {
            PaintOverlay(s.node);
            s.node->Modify();
            if (const PixelBuffer* frame = s.node->Aux().videoFrame) {
                width_ = frame->Width();
                height_ = frame->Height();
            }
            NoteTextureFrame(&textures, s, -1);
        }
    }
    ++frames_;
    TellTextures(textures);
}

void StreamVideoOutput::NoteProducer(const KestrelVideo::VideoFrame& frame) {
    // The producer is the codec the stream's decoder chose for this picture, which a fallback
    // or a codec change in the stream replaces.
    KestrelString described;
    if (frame.producer && frame.producer->GetDescription(described))
        decodedDescription_ = described.c_str();
    else
        decodedDescription_.clear();
}

coreplayer::BufferedVideoPlane* StreamVideoOutput::CreateStagePlane() {
    return stagePlanes_ && ShowsOnStageVideo() ? stagePlanes_->CreatePlane() : nullptr;
}

KestrelVideo::VideoCodec* StreamVideoOutput::CreateStageDecoder(int32_t codec) {
    return stagePlanes_ && ShowsOnStageVideo() ? stagePlanes_->CreateDecoder(codec) : nullptr;
}

// A false result leaves the noted size, codec and count as they were, so the same picture can
// still go another way.
bool StreamVideoOutput::ShowStageDecoderPlane(coreplayer::VideoPlane* plane, const KestrelVideo::VideoFrame& frame,
                                              int32_t codec) {
    if (!plane || !stagePlanes_ || !ShowsOnStageVideo() || !stagePlanes_->ShowDecoderPlane(plane)) return false;
    NoteStagePicture(frame, codec, plane);
    return true;
}

KestrelVideo::VideoCodec* StreamVideoOutput::CreateTextureDecoder(int32_t codec) {
    const auto first = std::find_if(nodes_.begin(), nodes_.end(), Live);
    if (first == nodes_.end()) return nullptr;
    VideoTextureTarget* target = first->node->Aux().videoTexture;
    return target ? target->CreateHardwareDecoder(codec) : nullptr;
}

bool StreamVideoOutput::ShowTextureDecoderFrame(const KestrelVideo::VideoFrame& frame, int32_t codec) {
    Sweep();
    // The nodes are copied out because the events below may change nodes_; each is looked up again
    // with Shows before it is used.
    std::vector<SObject*> fed;
    for (const Shown& s : nodes_)
        if (s.node->Aux().videoTexture) fed.push_back(s.node);
    if (fed.empty()) return false;
    // The listeners of the textures' events read the stream's picture size.
    NoteOwnDecoderPicture(frame, codec, int32_t(frame.displayWidth), int32_t(frame.displayHeight));
    // Those events run script, which may let this output go or detach the nodes.
    const std::shared_ptr<StreamVideoOutput> hold = weak_from_this().lock();
    bool shown = false;
    for (SObject* node : fed) {
        if (!Shows(node)) continue;
        if (VideoTextureTarget* target = node->Aux().videoTexture; target && target->HardwareFrameShown(frame))
            shown = true;
    }
    if (shown) ++frames_;
    return shown;
}

VideoTexture* StreamVideoOutput::StreamVideoTexture() {
    const auto first = std::find_if(nodes_.begin(), nodes_.end(), Live);
    if (first == nodes_.end()) return nullptr;
    const CharacterDef* c = first->node->character;
    const bool feeds = c && c->type == kCharVideo && (c->video.flags & CharacterDef::Video::kTextureTarget);
    return feeds ? first->node->Aux().videoTexture : nullptr;
}

bool StreamVideoOutput::ShowTexturePlane(const KestrelVideo::VideoFrame& frame, int32_t codec) {
    Sweep();
    VideoTexture* texture = StreamVideoTexture();
    const coreplayer::BufferedVideoPlane* plane = texture ? texture->GetPlane() : nullptr;
    if (!plane) return false;
    // The listeners of the texture's events read the stream's picture size: the part of the
    // picture the crop leaves.
    const int32_t w = plane->GetWidth() - std::max(plane->cropLeft, 0) - std::max(plane->cropRight, 0);
    const int32_t h = plane->GetHeight() - std::max(plane->cropTop, 0) - std::max(plane->cropBottom, 0);
    // Negative crops count as zero. A 1920x1088 plane with cropBottom 8 is noted as 1920x1080;
    // when the crops leave no width or no height, the whole plane's size is used for both sides.
    NoteOwnDecoderPicture(frame, codec, w > 0 && h > 0 ? w : plane->GetWidth(), w > 0 && h > 0 ? h : plane->GetHeight());
    // The other nodes showing the stream draw the picture as they would without the texture.
    const SObject* textureNode = nodes_.front().node;
    // ShowOnNodes counts the picture itself, so only the other branch counts it here. After Sweep
    // the first entry is the live node whose texture was found above, so it is the one passed
    // over.
    if (frame.cpuBuffer && nodes_.size() > 1)
        ShowOnNodes(
            codec, -1, [&](DecodedFrameDecompressor* d, SObject* node) { return d->ShowPicture(node, *frame.cpuBuffer); },
            [] {}, textureNode);
    else
        ++frames_;
    const bool fullRange = frame.fullRange != 0;
    float matrix[9];
    ComputeYUVToRGBMatrix(frame.colourMatrix, fullRange, matrix);
    // The texture's events run script, which may let this output go.
    const std::shared_ptr<StreamVideoOutput> hold = weak_from_this().lock();
    // Limited-range luma has its black at 16 and full-range luma at 0, hence the last argument.
    // The conversion is set before FrameUpdated, so that whoever hears of the frame finds the
    // matrix that belongs to it.
    texture->SetColourConversion(matrix, int32_t(frame.colourMatrix), fullRange ? 0.0f : 16.0f);
    texture->FrameUpdated();
    return true;
}

bool StreamVideoOutput::ShowStagePlane(coreplayer::BufferedVideoPlane* plane, const KestrelVideo::VideoFrame& frame,
                                       int32_t codec) {
    if (!plane || !stagePlanes_ || !ShowsOnStageVideo() || !stagePlanes_->ShowPlane(plane)) return false;
    NoteStagePicture(frame, codec, plane);
    return true;
}

void StreamVideoOutput::NoteStagePicture(const KestrelVideo::VideoFrame& frame, int32_t codec,
                                         const coreplayer::VideoPlane* plane) {
    NoteOwnDecoderPicture(frame, codec, plane->GetWidth(), plane->GetHeight());
    ++frames_;
}

// Moves the output to the decoded path for a picture shown outside the nodes' bitmaps. What was
// kept is older than this picture, so all of it goes; a node attached now finds a picture only in
// another node's decoder.
void StreamVideoOutput::NoteOwnDecoderPicture(const KestrelVideo::VideoFrame& frame, int32_t codec, int32_t width,
                                              int32_t height) {
    NoteProducer(frame);
    codec_ = codec;
    // The messages kept for a node attached later belong to the nodes' own decoders.
    decodedPath_ = true;
    sinceKey_.clear();
    avcConfig_.clear();
    DropKept();
    width_ = width;
    height_ = height;
}

void StreamVideoOutput::SetStagePlanes(StreamStagePlanes* planes) {
    StreamStagePlanes* before = stagePlanes_;
    // Set before the call below, so that a call back into this output already finds the new
    // planes.
    stagePlanes_ = planes;
    // Only the one serving now is told when the plane goes: the one before lets go of it now.
    if (before && before != planes) before->Superseded();
}

void StreamVideoOutput::StagePlaneGoing(coreplayer::BufferedVideoPlane* plane) {
    if (stagePlanes_ && plane) stagePlanes_->PlaneGoing(plane);
}

bool StreamVideoOutput::ShowDecodedFrame(const KestrelVideo::VideoFrame& frame, int32_t codec) {
    if (!frame.cpuBuffer) return false;
    NoteProducer(frame);
    return ShowOnNodes(
        codec, -1, [&](DecodedFrameDecompressor* d, SObject* node) { return d->ShowPicture(node, *frame.cpuBuffer); },
        [&] { KeepPicture(*frame.cpuBuffer); });
}

bool StreamVideoOutput::ShowConvertedFrame(const uint32_t* pixels, int32_t stride, int32_t width, int32_t height,
                                           int32_t codec) {
    if (!pixels) return false;
    // The converting decoder does not say what it is.
    decodedDescription_.clear();
    // Converted pixels are not kept: a node attached later shows the next picture.
    return ShowOnNodes(
        codec, VideoTextureTarget::kColorSpaceRGB,
        [&](DecodedFrameDecompressor* d, SObject* node) { return d->ShowPixels(node, pixels, stride, width, height); },
        [&] { DropKept(); });
}

// Shows one decoded picture on each node but skip, drawing through show; keep runs when no node
// took it. With a negative colorSpace the textures are told what each decoder's matrix and range
// give, while converted pixels name RGB outright.
template <typename ShowFn, typename KeepFn>
bool StreamVideoOutput::ShowOnNodes(int32_t codec, int32_t colorSpace, const ShowFn& show, const KeepFn& keep,
                                    const SObject* skip) {
    // The messages kept for a node attached later belong to the other path.
    codec_ = codec;
    decodedPath_ = true;
    sinceKey_.clear();
    avcConfig_.clear();
    Sweep();
    bool shown = false;
    TextureFrames textures;
    for (Shown& s : nodes_) {
        // The first picture of this path replaces the node's message decoder; for later ones
        // UseCodec returns at once.
        if (s.node == skip || !UseCodec(s, kDecodedFrames)) continue;
        auto* decoder = static_cast<DecodedFrameDecompressor*>(s.decoder);
        decoder->SetDescription(decodedDescription_);
        if (!show(decoder, s.node)) continue;
        PaintOverlay(s.node);
        s.node->Modify();
        shown = true;
        if (const PixelBuffer* bmp = s.node->Aux().videoFrame) {
            width_ = bmp->Width();
            height_ = bmp->Height();
        }
        NoteTextureFrame(&textures, s, colorSpace);
    }
    // A picture no node showed waits for the next node; one shown is in its node's decoder.
    if (!shown)
        keep();
    else
        DropKept();
    // Pictures count as decoded whether or not a node shows them, as messages do.
    ++frames_;
    // Settled before the events run, since their script may change the node list. With no nodes
    // nobody refused the picture, so that counts as success; false means nodes were there and none
    // showed it.
    const bool any = shown || nodes_.empty();
    TellTextures(textures);
    return any;
}

void StreamVideoOutput::RefreshVideoBitmaps(const KestrelVideo::VideoFrame& frame) {
    if (!frame.cpuBuffer) return;
    Sweep();
    // Every node drew the picture into its bitmap as it was shown; what a render built from
    // the one before goes.
    for (Shown& s : nodes_) {
        s.node->FreeRenderData();
        s.node->Modify();
    }
}

// Paints into the node's bitmap in place, so it must follow a fresh picture, or the overlay would
// be laid over itself. Without an overlay, or when the bitmap is missing, not displayable or not
// 32-bit, the picture stays as it is.
void StreamVideoOutput::PaintOverlay(SObject* node) {
    PixelBuffer* bmp = overlay_ ? node->Aux().videoFrame : nullptr;
    if (!bmp || bmp->notDisplayable || bmp->Format() != uint32_t(VideoDecompressor::kBitmapFormat32)) return;
    bmp->LockBits(true);
    if (uint8_t* bits = bmp->Bits()) overlay_->PaintOver(bits, bmp->RowBytes(), bmp->Width(), bmp->Height());
    bmp->InvalidateHalfLevels(nullptr);
    bmp->UnlockBits();
}

void StreamVideoOutput::RepaintOverlay() {
    Sweep();
    for (Shown& s : nodes_) {
        PixelBuffer* bmp = s.node->Aux().videoFrame;
        // The picture first, from the decoder's own copy, so that what the overlay drew before
        // goes.
        if (!bmp || bmp->notDisplayable || !s.decoder->ConvertToBitmap(bmp)) continue;
        PaintOverlay(s.node);
        s.node->FreeRenderData();
        s.node->Modify();
    }
}

// Only the sound is reset. The nodes keep their last picture, and the kept messages stay until a
// key frame, a configuration or a decoded picture clears them.
void StreamVideoOutput::OnMediaReset() {
    if (audio_) audio_->OnMediaReset();
}

void StreamVideoOutput::OnPause(bool paused) {
    if (audio_) audio_->OnPause(paused);
}

bool StreamVideoOutput::PlaysVideoCodec(int32_t codec) {
    if (codec == codec_) return true;
    VideoDecompressor* d = CreateStreamVideoDecompressor(codec);
    if (!d) return false;
    // The decoder was made only to learn that one exists; taking and dropping a reference frees
    // it.
    d->AddRef();
    d->Release();
    return true;
}

bool StreamVideoOutput::PictureSize(int32_t* width, int32_t* height) {
    if (width_ <= 0 || height_ <= 0) return false;
    *width = width_;
    *height = height_;
    return true;
}

// On the decoded path the text is the one noted from the stream's own decoder, and there is none
// when that decoder did not name itself. On the message path the first node with the current codec
// answers for the others.
bool StreamVideoOutput::DescribeDecoder(std::string* text) {
    if (decodedPath_) {
        if (decodedDescription_.empty()) return false;
        *text = decodedDescription_;
        return true;
    }
    Sweep();
    // Every node decodes the same messages with a decoder for the stream's current codec.
    for (const Shown& s : nodes_)
        if (s.codec == codec_ && s.decoder) return s.decoder->GetDescription(text);
    return false;
}

// Fills in the size only while it is unknown: the first node with a bitmap is asked before the
// kept picture.
void StreamVideoOutput::RefreshSize() {
    if (width_ > 0 && height_ > 0) return;
    Sweep();
    for (const Shown& s : nodes_) {
        const PixelBuffer* frame = s.node->Aux().videoFrame;
        if (frame && frame->Width() > 0 && frame->Height() > 0) {
            width_ = frame->Width();
            height_ = frame->Height();
            return;
        }
    }
    if (keptWidth_ > 0 && keptHeight_ > 0) {
        width_ = keptWidth_;
        height_ = keptHeight_;
    }
}

SoundClockReading StreamVideoOutput::SoundClock() { return audio_ ? audio_->SoundClock() : SoundClockReading{}; }

// Adds a node and brings it to the stream's present picture: on the decoded path by copying from a
// decoder or else from the kept planes, on the message path by decoding again from the key frame.
// Null or a node already showing the stream changes nothing.
void StreamVideoOutput::Attach(SObject* node) {
    if (!node) return;
    Sweep();
    if (Shows(node)) return;
    Shown s{node, nullptr, -1};
    const int32_t first = decodedPath_ ? kDecodedFrames : codec_ >= 0 ? codec_ : kFirstCodec;
    // A codec with no decoder falls back to the first codec's, so the node is still listed and can
    // change over when a playable codec comes. It is turned away only when that fails too.
    if (!UseCodec(s, first) && !UseCodec(s, kFirstCodec)) return;
    nodes_.push_back(s);
    node->SetVideoSource(weak_from_this().lock(), true);
    if (decodedPath_) {
        auto* added = static_cast<DecodedFrameDecompressor*>(nodes_.back().decoder);
        const DecodedFrameDecompressor* from = static_cast<DecodedFrameDecompressor*>(lastDecoder_);
        // A decoder still in use by a node is preferred to lastDecoder_. The new entry is already
        // in the list, hence the test against node.
        for (const Shown& other : nodes_) {
            if (other.node == node || other.codec != kDecodedFrames) continue;
            from = static_cast<const DecodedFrameDecompressor*>(other.decoder);
            break;
        }
        bool showed = from && added->ShowSamePicture(node, *from);
        if (!showed && !keptPlanes_.empty()) {
            KestrelVideo::YUVFrameBuffer kept;
            kept.format = KestrelVideo::YUVFrameBuffer::kPlanar;
            kept.width = uint32_t(keptWidth_);
            kept.height = uint32_t(keptHeight_);
            const int32_t cw = (keptWidth_ + 1) / 2;
            // The planes lie as KeepPicture packed them: for a 5x3 picture U starts at byte 15 and
            // V at 15 + 3 * 2 = 21.
            uint8_t* y = keptPlanes_.data();
            uint8_t* u = y + size_t(keptWidth_) * size_t(keptHeight_);
            uint8_t* v = u + size_t(cw) * size_t((keptHeight_ + 1) / 2);
            kept.planes = {y, u, v, nullptr, keptWidth_, cw, cw, 0};
            kept.colourMatrix = keptMatrix_;
            kept.fullRange = keptFullRange_;
            showed = added->ShowPicture(node, kept);
            // The memory belongs to keptPlanes_, so the buffer gives up its pointers before it
            // goes.
            kept.planes = {};
        }
        if (showed) {
            PaintOverlay(node);
            node->Modify();
            TextureFrames textures;
            NoteTextureFrame(&textures, nodes_.back(), -1);
            TellTextures(textures);
        }
        return;
    }
    // The picture under way, from its key frame.
    if (sinceKey_.empty() || (sinceKey_.front()[4] & kFrameTypeMask) != kKeyFrame) return;
    Shown& added = nodes_.back();
    // The configuration goes first, because the H.264 pictures after it cannot be decoded without
    // it.
    if (!avcConfig_.empty() && UseCodec(added, kVideoCodecH264))
        added.decoder->DecompressMessage(node, avcConfig_.data(), int32_t(avcConfig_.size()), false, false);
    bool showed = false;
    // In the kept bytes the message's own first byte stands at index 4, and the codec is read from
    // it for each message. Every message is run through, as later pictures build on earlier ones;
    // the last one decoded is what remains.
    for (const std::vector<uint8_t>& bytes : sinceKey_)
        if (UseCodec(added, bytes[4] & kCodecMask))
            showed |= added.decoder->DecompressMessage(node, bytes.data(), int32_t(bytes.size()), false, false);
    node->Modify();
    // However many pictures the replay made, the texture is told once, and frames_ stays as it was
    // because these messages were counted when they came.
    if (showed) {
        TextureFrames textures;
        NoteTextureFrame(&textures, nodes_.back(), -1);
        TellTextures(textures);
    }
}

// Only notes the node, for TellTextures to tell after the caller's loop. A negative colorSpace is
// worked out from the decoder's matrix and range.
void StreamVideoOutput::NoteTextureFrame(TextureFrames* textures, const Shown& s, int32_t colorSpace) {
    if (!s.node->Aux().videoTexture || !s.decoder) return;
    if (colorSpace < 0) colorSpace = VideoTextureTarget::ColorSpaceOf(s.decoder->MatrixIndex(), s.decoder->FullRange());
    textures->push_back({s.node, colorSpace});
}

void StreamVideoOutput::TellTextures(const TextureFrames& textures) {
    if (textures.empty()) return;
    // The textures' events run script, which may attach and detach nodes or let this output
    // go: it stays while they run, and a node is told only while it still shows the stream.
    // Every decoder here decodes on the processor.
    const std::shared_ptr<StreamVideoOutput> hold = weak_from_this().lock();
    for (const auto& [node, colorSpace] : textures) {
        if (!Shows(node)) continue;
        if (VideoTextureTarget* target = node->Aux().videoTexture)
            target->FrameShown(node, VideoTextureTarget::kStateSoftware, colorSpace);
    }
}

DrawnVideoSource::Content StreamVideoOutput::DrawnContent() const {
    Content content;
    // Pictures a stream that went left behind are of its last URL, and no grant holds them.
    if (!stream_) {
        content.url = url_;
        return content;
    }
    NetStream::PictureOrigin origin = stream_->VideoOrigin();
    content.context = std::move(origin.context);
    content.url = std::move(origin.url);
    content.urlReadable = origin.granted;
    return content;
}

void StreamVideoOutput::Detach(SObject* node) {
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const Shown& s) { return s.node == node; });
    if (it == nodes_.end()) return;
    // A node that let our decoder go may have another source by now, so its producer is cleared
    // only while it still holds ours.
    if (Live(*it)) {
        node->SetAttachedProducer(nullptr);
        node->ForgetVideoSource(this);
    }
    // Retire comes before the erase: it must find the entry in the list to tell it from the
    // others, and it may save the decoder so that the picture outlives its last node.
    Retire(*it);
    nodes_.erase(it);
}

// The first live node decides for the whole stream; nodes after it are not asked.
bool StreamVideoOutput::ShowsOnStageVideo() {
    const auto first = std::find_if(nodes_.begin(), nodes_.end(), Live);
    if (first == nodes_.end()) return false;
    const CharacterDef* c = first->node->character;
    return c && c->type == kCharVideo && (c->video.flags & CharacterDef::Video::kStageVideo);
}

// Compares the address and reads only the decoder's count, so it can be asked about a node that
// may be gone.
bool StreamVideoOutput::Shows(const SObject* node) const {
    return std::any_of(nodes_.begin(), nodes_.end(), [&](const Shown& s) { return s.node == node && Live(s); });
}
