/*
 * Gives a movie's video nodes their decompressor and brings their frame bitmaps up to date.
 * Attaching makes one by the character's codec id and leaves it as the node's attached producer,
 * where later decoding finds it again. Decoding wraps that producer and the node in a small
 * adapter, through which the render data's frame selection tests for key frames and decodes. The
 * codec switch and VideoCodecHasDecompressor have to accept the same ids.
 */
#include "kestrel/render/video/VideoNodeFrames.h"

#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/video/ScreenVideoDecompressor.h"
#include "kestrel/render/video/SorensonVideoDecompressor.h"
#include "kestrel/render/video/VP6VideoDecompressor.h"
#include "kestrel/swf/CharacterDef.h"

bool VideoCodecHasDecompressor(int32_t codecId) {
    return codecId == kVideoCodecVP6 || codecId == kVideoCodecVP6Alpha || codecId == kVideoCodecSorenson ||
           codecId == kVideoCodecScreenVideo || codecId == kVideoCodecScreenVideo2;
}

VideoDecompressor* CreateVideoDecompressor(int32_t codecId) {
    switch (codecId) {
        case kVideoCodecVP6:
        case kVideoCodecVP6Alpha:
            return new VP6VideoDecompressor();
        case kVideoCodecSorenson:
            return new SorensonVideoDecompressor();
        // One block decoder reads both versions: each packet names its own.
        case kVideoCodecScreenVideo:
        case kVideoCodecScreenVideo2:
            return new ScreenVideoDecompressor();
        default:
            return nullptr;
    }
}

namespace {

// The frame decoding of the render data's frame selection, bound to the node it decodes for.
class NodeFrameDecoder : public kshape::VideoFrameDecoder {
public:
    // Holds both as plain pointers and counts nothing, so it must not outlive the call that makes
    // it.
    NodeFrameDecoder(VideoDecompressor* d, SObject* node) : d_(d), node_(node) {}
    bool IsKeyFrame(const uint8_t* data, int32_t size) override { return d_->IsKeyFrame(node_, data, size); }
    void DecodeFrame(const uint8_t* data, int32_t size) override { d_->DecompressFrame(node_, data, size); }

private:
    VideoDecompressor* d_;
    SObject* node_;
};

}  // namespace

void AttachVideoDecompressor(SObject* node) {
    // A node that already has a decompressor keeps it, and with it the picture decoded so far.
    if (!node || !node->character || node->character->type != kCharVideo || NodeVideoDecompressor(node)) return;
    VideoDecompressor* d = CreateVideoDecompressor(node->character->video.codec);
    if (!d) return;
    // A new decompressor starts with a count of zero. This reference holds it through AttachTo,
    // where the node takes its own; the Release below then leaves it to the node.
    d->AddRef();
    d->AttachTo(node);
    d->Release();
}

VideoDecompressor* NodeVideoDecompressor(const SObject* node) {
    // An attached producer of another kind gives null here, as does a node with none.
    return node ? dynamic_cast<VideoDecompressor*>(node->Aux().attachedProducer) : nullptr;
}

void DecodeNodeVideoFrames(SObject* node) {
    VideoDecompressor* d = NodeVideoDecompressor(node);
    if (!d || !node->character || node->character->type != kCharVideo || !node->Aux().videoFrame) return;
    // The decoding may replace the node's producer: keep this one alive meanwhile.
    d->AddRef();
    NodeFrameDecoder decoder(d, node);
    const uint16_t last = node->Aux().lastVideoFrame;
    const uint16_t shown =
        kshape::DecodeVideoFrames(*node->character, node->ratio, last, &decoder, node->Aux().videoFrame);
    if (shown != last) node->SetLastVideoFrame(shown);
    d->Release();
}
