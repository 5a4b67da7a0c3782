#include "kestrel/player/StreamVideoOutput.h"

#include <algorithm>
#include <memory>

#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/VideoDecompressor.h"
#include "kestrel/render/video/VideoNodeFrames.h"

namespace {

// The low four bits of a video message's first byte name its codec.
constexpr uint8_t kCodecMask = 0x0F;
constexpr uint8_t kKeyFrame = 0x10;
constexpr uint8_t kFrameTypeMask = 0xF0;
// Messages kept for a node attached mid-stream; past this it waits for the next key frame.
constexpr size_t kMaxKeptMessages = 512;

// The decoders' message form: the type byte, the 24-bit payload size, the payload.
std::vector<uint8_t> DecoderMessage(const RtmpMessage& m) {
    const uint32_t size = m.DataSize();
    std::vector<uint8_t> out(4 + size_t(size));
    out[0] = m.TypeByte();
    out[1] = uint8_t(size >> 16);
    out[2] = uint8_t(size >> 8);
    out[3] = uint8_t(size);
    if (size) std::copy(m.Payload(), m.Payload() + size, out.begin() + 4);
    return out;
}

}  // namespace

StreamVideoOutput::~StreamVideoOutput() {
    for (Shown& s : nodes_)
        if (NodeVideoDecompressor(s.node) == s.decoder) s.node->SetAttachedProducer(nullptr);
}

void StreamVideoOutput::OnAudioMessage(RtmpMessage* message) { delete message; }

VideoDecompressor* StreamVideoOutput::DecoderFor(int32_t codecId, SObject* node) {
    for (Shown& s : nodes_) {
        if (s.node != node) continue;
        if (s.decoder && s.codec == codecId && NodeVideoDecompressor(node) == s.decoder) return s.decoder;
        s.decoder = nullptr;
        s.codec = codecId;
        VideoDecompressor* d = CreateVideoDecompressor(codecId);
        if (!d) return nullptr;
        d->AddRef();
        if (!node->Aux().videoFrame) {
            auto* frame = new PixelBuffer();
            frame->notDisplayable = true;
            node->SetVideoFrame(frame);
        }
        node->SetAttachedProducer(d);
        d->Release();
        s.decoder = d;
        return d;
    }
    return nullptr;
}

void StreamVideoOutput::OnVideoMessage(RtmpMessage* message) {
    std::unique_ptr<RtmpMessage> owned(message);
    if (message->DataSize() < 1) return;
    const uint8_t first = message->Payload()[0];
    // Frame type 5 carries commands and information, no picture.
    if ((first & kFrameTypeMask) == 0x50) return;
    const int32_t codec = first & kCodecMask;
    std::vector<uint8_t> bytes = DecoderMessage(*message);
    if ((first & kFrameTypeMask) == kKeyFrame) sinceKey_.clear();
    if (sinceKey_.size() < kMaxKeptMessages) sinceKey_.push_back(bytes);
    for (Shown& s : nodes_) {
        VideoDecompressor* d = DecoderFor(codec, s.node);
        if (!d) continue;
        if (d->DecompressMessage(s.node, bytes.data(), int32_t(bytes.size()), false, false)) {
            s.node->Modify();
            if (const PixelBuffer* frame = s.node->Aux().videoFrame) {
                width_ = frame->Width();
                height_ = frame->Height();
            }
        }
    }
    ++frames_;
}

void StreamVideoOutput::OnMediaReset() {}

void StreamVideoOutput::Attach(SObject* node) {
    if (!node || Shows(node)) return;
    nodes_.push_back(Shown{node, nullptr, -1});
    // The picture under way, from its key frame.
    if (sinceKey_.empty() || (sinceKey_.front()[4] & kFrameTypeMask) != kKeyFrame) return;
    for (const std::vector<uint8_t>& bytes : sinceKey_) {
        VideoDecompressor* d = DecoderFor(bytes[4] & kCodecMask, node);
        if (d) d->DecompressMessage(node, bytes.data(), int32_t(bytes.size()), false, false);
    }
    node->Modify();
}

void StreamVideoOutput::Detach(SObject* node) {
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const Shown& s) { return s.node == node; });
    if (it == nodes_.end()) return;
    if (it->decoder && NodeVideoDecompressor(node) == it->decoder) node->SetAttachedProducer(nullptr);
    nodes_.erase(it);
}

void StreamVideoOutput::Forget(const SObject* node) {
    nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(), [&](const Shown& s) { return s.node == node; }),
                 nodes_.end());
}

bool StreamVideoOutput::Shows(const SObject* node) const {
    return std::any_of(nodes_.begin(), nodes_.end(), [&](const Shown& s) { return s.node == node; });
}
