// A publishing stream's own media: the microphone's packets and the camera's pictures go to the
// server on the stream's channel, stamped on the stream's clock.
#include <algorithm>

#include "kestrel/media/netstream/MicrophoneStreamFeed.h"
#include "kestrel/media/netstream/NetStream.h"

void NetStream::AttachAudioSource(StreamAudioSource* source) {
    if (source == audioSource_) return;
    StreamAudioSource* before = audioSource_;
    audioSource_ = source;
    // Once the source let go, nothing more of it comes.
    if (before) before->RemoveStream(this);
    if (microphoneFeed_) microphoneFeed_->Clear();
    if (source && !microphoneFeed_) microphoneFeed_ = std::make_unique<MicrophoneStreamFeed>();
    // An empty sound message tells those who play the stream that its sound changed hands: what
    // they hold of the old one ends there.
    if (!CanSendMedia()) return;
    RtmpMessage* marker = RtmpMessage::Create(0);
    if (!marker) return;
    marker->SetType(kRtmpAudio);
    marker->SetTimestamp(static_cast<uint32_t>(Time() * 1000));
    SubmitOutgoingMessage(marker, kAudioChannel, true);
    UpdatePublishTime(false);
}

void NetStream::ForgetAudioSource(StreamAudioSource* source) {
    if (audioSource_ == source) audioSource_ = nullptr;
}

void NetStream::QueueMicrophonePacket(RtmpMessage* message) {
    std::unique_ptr<RtmpMessage> owned(message);
    // A source hands messages only while it holds the stream, which has its feed by then.
    if (owned && microphoneFeed_) microphoneFeed_->Push(std::move(owned));
}

void NetStream::AttachVideoSource(StreamVideoSource* source) {
    if (source == videoSource_) return;
    StreamVideoSource* before = videoSource_;
    videoSource_ = source;
    if (before) before->RemoveStream(this);
}

void NetStream::ForgetVideoSource(StreamVideoSource* source) {
    if (videoSource_ == source) videoSource_ = nullptr;
}

bool NetStream::CanSendMedia() const {
    if (GroupHasNotTakenItsName()) return false;
    return mode == kPublishing && streamId != 0 && connection_ && !connection_->IsProgressive() &&
           connection_->IsConnected();
}

int NetStream::ChannelIndexFor(uint8_t type) {
    switch (type & kRtmpTypeMask) {
        case kRtmpAudio:
            return kAudioChannel;
        case kRtmpVideo:
            return kVideoChannel;
        case kRtmpMediaKind3:
            return kFourthChannel;
        default:
            return kDataChannel;
    }
}

void NetStream::ResetPublishClocks() {
    for (PublishClock& c : publishClocks_) c = PublishClock{};
}

uint32_t NetStream::MapPublishTime(int kind, uint32_t sourceMs) {
    PublishClock& c = publishClocks_[kind];
    const uint32_t now = static_cast<uint32_t>(Time() * 1000);
    const int64_t mapped = int64_t(c.streamOrigin) + int64_t(int32_t(sourceMs - c.sourceOrigin));
    if (!c.anchored || mapped < 0 || std::abs(mapped - int64_t(now)) > kPublishClockSlackMs) {
        // The source's clock and the stream's meet here; the spacing of what follows is the
        // source's own.
        c.anchored = true;
        c.sourceOrigin = sourceMs;
        c.streamOrigin = now;
    }
    uint32_t out = c.streamOrigin + (sourceMs - c.sourceOrigin);
    if (int32_t(out - c.last) < 0) out = c.last;
    c.last = out;
    return out;
}

bool NetStream::SendMediaMessage(std::unique_ptr<RtmpMessage> message, uint32_t* sentAt) {
    return SubmitMediaMessage(std::move(message), true, sentAt);
}

bool NetStream::SendStampedMediaMessage(std::unique_ptr<RtmpMessage> message) {
    return SubmitMediaMessage(std::move(message), false, nullptr);
}

bool NetStream::SubmitMediaMessage(std::unique_ptr<RtmpMessage> message, bool restamp, uint32_t* sentAt) {
    if (!message) return false;
    const uint8_t type = message->Type();
    if (type != kRtmpAudio && type != kRtmpVideo) return false;
    if (!CanSendMedia()) {
        if (type == kRtmpVideo && mode == kPublishing) NoteUnsentVideoFrame();
        return false;
    }
    if (restamp) message->SetTimestamp(MapPublishTime(type == kRtmpAudio ? 0 : 1, message->Timestamp()));
    if (sentAt) *sentAt = message->Timestamp();
    // Information frames and H.264 sequence headers are no pictures; a marker stamped by its
    // sender is none either.
    const uint8_t* first = message->DataSize() > 0 ? message->Payload() : nullptr;
    const bool picture = restamp && type == kRtmpVideo && first && (first[0] & 0xF0) != 0x50 &&
                         !((first[0] & 0x0F) == KestrelVideo::kCodecH264 && message->DataSize() > 1 && first[1] == 0);
    SubmitOutgoingMessage(message.release(), ChannelIndexFor(type), true);
    UpdatePublishTime(picture);
    return true;
}

void NetStream::UpdatePublishTime(bool newFrame) {
    {
        std::lock_guard<std::recursive_mutex> playback(playbackLock);
        timeSeconds = ConnectionTime() / 1000.0 - publishTimeOriginSeconds;
    }
    if (newFrame) CountFrame(true);
}

std::vector<std::unique_ptr<RtmpMessage>> NetStream::TakeSourceAudio() {
    return microphoneFeed_ ? microphoneFeed_->Take() : std::vector<std::unique_ptr<RtmpMessage>>();
}

void NetStream::SendMicrophonePackets() {
    for (std::unique_ptr<RtmpMessage>& m : TakeSourceAudio()) {
        m->SetType(kRtmpAudio);
        SendMediaMessage(std::move(m));
    }
}
