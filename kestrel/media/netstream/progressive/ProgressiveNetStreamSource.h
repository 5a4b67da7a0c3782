#pragma once
// The source of a stream whose connection has no server: play opens a file over HTTP or from
// the local disk through a progressive reader; seek hands the target to the reader; pause only
// freezes the stream's playback state. Nothing is ever sent to a server.
#include "kestrel/media/netstream/NetStreamSource.h"

class ProgressiveNetStreamSource final : public NetStreamSource {
public:
    // Seeks accepted between two service steps at most.
    static constexpr int32_t kMaxPendingSeeks = 10;

    explicit ProgressiveNetStreamSource(NetStream* owner) : NetStreamSource(owner) {}

    bool Play(std::vector<AMFValue>& args) override;
    bool StartPlay(std::vector<AMFValue>& args) override;
    bool Seek(std::vector<AMFValue>& args) override;
    bool Pause(std::vector<AMFValue>& args) override;
    ProgressiveNetStreamSource* AsProgressiveSource() override { return this; }
    void CheckPauseBuffer() override { pendingSeeks_ = 0; }

private:
    int32_t pendingSeeks_ = 0;
};
