// The payloads a stream already handed to its decoder, kept so that a new decoder can be fed
// them again: audio apart from the rest, the rest by groups of pictures (a group runs from one
// key frame to the next) so that the oldest group can go as a whole. Retention is bounded at
// 3 MiB (4 MiB while only audio is kept). Changed only under the stream's two queue locks.
#pragma once
#include <cstdint>

#include "kestrel/media/netstream/GrowableArray.h"

namespace KestrelVideo {
class Payload;
}

class VideoMessageQueue {
public:
    static constexpr uint32_t kSoftBudget = 3145728;
    static constexpr uint32_t kHardBudget = 4194304;

    VideoMessageQueue() = default;
    ~VideoMessageQueue() { Clear(); }
    VideoMessageQueue(const VideoMessageQueue&) = delete;
    VideoMessageQueue& operator=(const VideoMessageQueue&) = delete;

    // Releases everything.
    void Clear();
    // Keeps one more reference on a payload the decoder took, within the budget unless force.
    void Retain(KestrelVideo::Payload* payload, bool force);
    // Lets go of what the play time t has passed: audio before the last payload due, the first
    // group of pictures once the second has begun, disposable frames before t.
    void TrimTo(int32_t t);
    // Appends every retained payload, each with one more reference, to list: the held header,
    // then the video, then the audio.
    bool Refeed(KestrelVideo::GrowableArray<KestrelVideo::Payload*>& list);
    // Releases the first group of pictures; a configuration payload among it becomes the held
    // header. Needs two key-frame indexes.
    void DropFirstGop();
    // Releases the disposable inter frames shown before timeMs (all of them at 2147483647).
    void DropDisposable(int32_t timeMs);

    const KestrelVideo::GrowableArray<KestrelVideo::Payload*>& AudioPayloads() const { return audioPayloads_; }
    const KestrelVideo::GrowableArray<KestrelVideo::Payload*>& VideoPayloads() const { return videoPayloads_; }
    const KestrelVideo::GrowableArray<int32_t>& KeyFrameIndexes() const { return keyFrameIndexes_; }
    KestrelVideo::Payload* HeldHeader() const { return heldHeader_; }
    uint32_t TotalBytes() const { return totalBytes_; }
    bool HasVideo() const { return !videoPayloads_.Empty(); }

private:
    void ReleaseAll(KestrelVideo::GrowableArray<KestrelVideo::Payload*>& list, bool count);

    KestrelVideo::GrowableArray<KestrelVideo::Payload*> audioPayloads_;
    KestrelVideo::GrowableArray<KestrelVideo::Payload*> videoPayloads_;
    KestrelVideo::Payload* heldHeader_ = nullptr;
    KestrelVideo::GrowableArray<int32_t> keyFrameIndexes_;
    uint32_t totalBytes_ = 0;
};
