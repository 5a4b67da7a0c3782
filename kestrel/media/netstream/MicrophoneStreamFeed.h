#pragma once
// A publishing stream's hold on a microphone: the packets the capture thread encodes wait here
// until the stream's service step sends them on the player's thread. The feed is one of the
// microphone's consumers (so the device captures) only while the movie may use it.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/media/microphone/CoreMicrophone.h"
#include "kestrel/media/microphone/MicrophoneDeviceList.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

class MicrophoneStreamFeed final : public MicrophoneConsumer, public DefaultMicrophoneFollower {
public:
    // denied: whether the movie is refused the microphone (prompt: the user may be asked now).
    // follow: the stream was given an object of the default microphone, and moves with it.
    MicrophoneStreamFeed(CoreMicrophone* microphone, std::function<bool(bool prompt)> denied,
                         DefaultMicrophoneFollowing follow = {});
    ~MicrophoneStreamFeed();
    MicrophoneStreamFeed(const MicrophoneStreamFeed&) = delete;
    MicrophoneStreamFeed& operator=(const MicrophoneStreamFeed&) = delete;

    CoreMicrophone* Microphone() const { return microphone_; }
    // Player's thread: joins the microphone's consumers while the movie may capture, leaves
    // them (and drops what waits) while it may not, and for good once the microphone disposed
    // its users (then what waits goes out once, ending with the empty message that closes the
    // talk spurt); then the packets captured since, oldest first.
    std::vector<std::unique_ptr<RtmpMessage>> Take();
    bool Consuming() const { return consuming_; }

    void OnMicrophoneBuffer(const int16_t*, int32_t, uint32_t) override {}
    void OnMicrophoneActivityChange() override {}
    void OnMicrophonePacket(RtmpMessage* message) override;
    // Player's thread: the user chose another default microphone.
    void FollowDefault(CoreMicrophone* microphone) override;

    // A stream that is not serviced (the player stalls) keeps the newest packets only.
    static constexpr size_t kMaxWaiting = 1000;

private:
    CoreMicrophone* microphone_;
    std::function<bool(bool)> denied_;
    DefaultMicrophoneFollowing follow_;
    bool consuming_ = false;
    // The microphone disposed its users since: the feed is done.
    uint32_t disposalsSeen_ = 0;
    std::mutex lock_;
    std::deque<std::unique_ptr<RtmpMessage>> waiting_;
};
