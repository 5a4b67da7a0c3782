#pragma once
// The source of a stream whose connection goes to a streaming server: play asks the server for
// a stream id when the stream has none yet and sends "play"; pause, seek and close go to the
// server too, with the stream's buffer reset where the server starts the media again. A seek
// inside what the stream holds (and has kept of what it played, when in-buffer seeking applies)
// is served from there, the server only told of the new position with "seekRaw". What the
// server sends for the stream comes back through the stream's message handler.
#include <cstdint>

#include "kestrel/media/netstream/NetStreamSource.h"

class RtmpNetStreamSource final : public NetStreamSource {
public:
    explicit RtmpNetStreamSource(NetStream* owner) : NetStreamSource(owner) {}

    bool Play(std::vector<AMFValue>& args) override;
    bool StartPlay(std::vector<AMFValue>& args) override;
    bool Seek(std::vector<AMFValue>& args) override;
    bool Pause(std::vector<AMFValue>& args) override;
    // Publishing to the server: a playing stream stops playing, the stream's time counts from
    // now, publish(false) unpublishes; the command itself goes to the server, whose status
    // replies the stream raises.
    bool Publish(std::vector<AMFValue>& args) override;
    bool CloseStream() override;
    RtmpNetStreamSource* AsRtmpSource() override { return this; }
    void SendSeek(const std::vector<AMFValue>& args, bool raw) override;
    // "startTransmit" or "stopTransmit" with whether the stream is paused and its position,
    // once for each change.
    bool SetTransmit(bool on) override;

    // A paused recorded stream goes on buffering: the server heard "pauseRaw" and is sent the
    // owed "pause" once the buffer holds min(max(60 s, 2 x bufferTime), maxPauseBufferTime).
    void CheckPauseBuffer() override;
    // The owed "pause" (force: whether or not one is owed).
    void SendPause(bool force);
    bool PausePending() const { return pausePending_; }
    // A resume given while the stream played (so the server was told to go on from what is
    // buffered): the next resume from a pause keeps the buffer, and so does the server's stream
    // begin that answers it. A new play, a seek outside the buffer and a reset forget it.
    bool KeepBufferOnResume() const { return keepBufferOnResume_; }
    void ResetState() override;

private:
    void SendPauseRaw(bool pause);
    // The stream's buffer time for a play that starts: the playback queue's (100 ms at least),
    // or zero-buffer play for 0.
    void ApplyPlayBufferTime();

    bool transmitStopped_ = false;
    bool pausePending_ = false;
    bool keepBufferOnResume_ = false;
};
