#include "kestrel/media/netstream/MicrophoneStreamFeed.h"

MicrophoneStreamFeed::MicrophoneStreamFeed(CoreMicrophone* microphone, std::function<bool(bool prompt)> denied,
                                           DefaultMicrophoneFollowing follow)
    : microphone_(microphone), denied_(std::move(denied)), follow_(follow),
      disposalsSeen_(microphone ? microphone->Disposals() : 0) {
    // The user is asked once, when the stream takes the microphone.
    if (denied_) denied_(true);
    if (microphone_) follow_.Start(this);
}

MicrophoneStreamFeed::~MicrophoneStreamFeed() {
    follow_.Stop();
    // No packet arrives once the microphone let go of its consumer.
    if (consuming_ && microphone_) microphone_->RemoveConsumer(this);
}

std::vector<std::unique_ptr<RtmpMessage>> MicrophoneStreamFeed::Take() {
    const bool disposed = microphone_ && microphone_->Disposals() != disposalsSeen_;
    const bool allowed = microphone_ && denied_ && !disposed && !denied_(false);
    bool last = false;
    if (allowed && !consuming_) {
        consuming_ = true;
        microphone_->AddConsumer(this);
    } else if (!allowed && consuming_) {
        consuming_ = false;
        microphone_->RemoveConsumer(this);
        // Disposed, the stream still sends what came, the end of the talk spurt last.
        last = disposed;
    }
    std::vector<std::unique_ptr<RtmpMessage>> out;
    std::lock_guard<std::mutex> hold(lock_);
    if (!consuming_ && !last) {
        waiting_.clear();
        return out;
    }
    // The capture thread may have sent on past the end of the talk spurt before the stream let
    // the microphone go: what came after the end is not sent.
    size_t count = waiting_.size();
    if (last) {
        while (count > 0 && !(waiting_[count - 1]->Type() == 8 && waiting_[count - 1]->DataSize() == 0)) --count;
        if (count == 0) count = waiting_.size();
    }
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back(std::move(waiting_[i]));
    waiting_.clear();
    return out;
}

void MicrophoneStreamFeed::OnMicrophonePacket(RtmpMessage* message) {
    std::unique_ptr<RtmpMessage> owned(message);
    if (!owned) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
    waiting_.push_back(std::move(owned));
}

void MicrophoneStreamFeed::FollowDefault(CoreMicrophone* microphone) {
    if (!microphone || microphone == microphone_) return;
    // The old device's packets still waiting go out first; the new one's follow them.
    if (consuming_) microphone_->RemoveConsumer(this);
    microphone_ = microphone;
    disposalsSeen_ = microphone->Disposals();
    if (consuming_) microphone_->AddConsumer(this);
}
