#pragma once
// The messages of a stream that plays with a buffer time of 0 (live streams shown as they
// come): one time-ordered list per media kind (data messages share the third), no buffering
// and no notices. A list that jumps back in time (the source restarted) drops what it held.
// Video taken late skips the disposable inter frames that are already due but one. The
// lists own their messages; the stream's intake and its service step share them under `lock`.
#include <cstdint>
#include <functional>
#include <mutex>

#include "kestrel/net/rtmp/RtmpMessage.h"

class ZeroBufferQueue {
public:
    static constexpr int kKinds = 4;

    // clock: the connection clock, in ms, that intake is timed by.
    explicit ZeroBufferQueue(std::function<uint32_t()> clock = {}) : clock_(std::move(clock)) {}
    ~ZeroBufferQueue() { Clear(); }
    ZeroBufferQueue(const ZeroBufferQueue&) = delete;
    ZeroBufferQueue& operator=(const ZeroBufferQueue&) = delete;

    // Takes the message.
    void Enqueue(RtmpMessage* message);
    // The head of a kind due at upToMs (0xFFFFFFFF: whatever there is), or null; for video,
    // of the due disposable inter frames in a row only the newest comes, and a due frame of
    // another type ends the run.
    RtmpMessage* Dequeue(int kind, uint32_t upToMs);
    RtmpMessage* PeekHead(int kind) const { return heads_[kind]; }
    // The head of a kind taken off whatever its time; null for an empty list.
    RtmpMessage* TakeHead(int kind) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        return PopHead(kind);
    }
    void Clear();
    // The span of what the lists hold, in ms: 0 when empty, 1 for one instant.
    uint32_t Span() const;
    uint64_t QueuedBytes(int kind) const;
    double QueuedTime(int kind) const;
    // How long since a message last came in, in ms; 0 when none came since the last Clear.
    int64_t MsSinceIntake() const;
    // The index of a message's list: its media kind, data messages of either format in 2.
    static int IndexOf(const RtmpMessage* message);

    mutable std::recursive_mutex lock;
    bool waitForKeyFrame = false;

private:
    RtmpMessage* PopHead(int kind);
    void DeleteKind(int kind);

    std::function<uint32_t()> clock_;
    int64_t lastIntakeMs_ = -1;
    RtmpMessage* heads_[kKinds] = {};
    RtmpMessage* tails_[kKinds] = {};
};
