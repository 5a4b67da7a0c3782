#pragma once
// The output device of one stream audio player: the system's output, or in enhanced mode the
// duplex kit's. In push mode the output plays the blocks the player queues, in order; in pull
// mode (speech through the jitter buffer) it asks the player for each block it needs. Every
// block it is done with goes back to the player through BufferPlayed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

struct AudioDeviceBuffer;
class StreamAudioPlayer;

class StreamAudioOutput {
public:
    virtual ~StreamAudioOutput() = default;
    // Opens at the player's rate with its format's channels; true when already open.
    virtual bool Open() = 0;
    // Stops playing and hands every queued block back.
    virtual void Close() = 0;
    virtual void Stop() = 0;
    // Silence is played and the queue is held.
    virtual void Mute() = 0;
    virtual void Unmute() = 0;
    virtual bool IsMuted() const = 0;
    virtual void QueueBuffer(AudioDeviceBuffer* block) = 0;
    virtual void AttachBuffer(AudioDeviceBuffer*) {}
    virtual void DetachBuffer(AudioDeviceBuffer*) {}
    // Hears every request the output fills (the bytes in the player's format), on the output's
    // thread: the duplex kit's echo to expect. None: nobody listens.
    using RenderTap = std::function<void(const uint8_t* bytes, int32_t count)>;
    virtual void SetRenderTap(RenderTap) {}
};

// The block queue, muting and pull-mode block that every output shares, and the render that
// fills an output request from them: whole requests are filled across blocks, the rest with
// silence when the blocks run out.
class QueuedStreamAudioOutput : public StreamAudioOutput {
public:
    explicit QueuedStreamAudioOutput(StreamAudioPlayer* player) : player_(player) {}
    ~QueuedStreamAudioOutput() override;

    void Mute() override { muted_ = true; }
    void Unmute() override { muted_ = false; }
    bool IsMuted() const override { return muted_; }
    void QueueBuffer(AudioDeviceBuffer* block) override;
    void SetRenderTap(RenderTap tap) override;

    // `bytes` of the player's format into dst (the output's thread).
    void Render(uint8_t* dst, int32_t bytes);
    StreamAudioPlayer* Player() const { return player_; }

protected:
    // Every queued block back to the player; the queue is empty after.
    void ReturnQueued();
    // The output's own block for pull mode, of at least 20 ms at the player's rate.
    bool MakePullBuffer();
    void ReleasePullBuffer();

private:
    // The next block to read from, or null (queue lock not held).
    AudioDeviceBuffer* NextBlock(bool pull);

    StreamAudioPlayer* player_;
    std::atomic<bool> muted_{false};
    std::mutex lock_;
    AudioDeviceBuffer* queueHead_ = nullptr;
    AudioDeviceBuffer* pullBuffer_ = nullptr;
    std::mutex tapLock_;
    RenderTap tap_;
};
