#pragma once
#include <cstdint>
#include <deque>

#include "mediaengine/kernel/Event.h"
#include "mediaengine/kernel/Mutex.h"

class MediaBuffer;

// Where an HTTP download waits between the transport's delivery thread,
// which appends views of the buffers it wrote, and the consumer's thread,
// which reads from the front. Read buffers stay in a short history so that
// small backward seeks are served from memory.
class DownloadQueue {
public:
    static constexpr int32_t kMaxHistory = 4;
    // How long a reader waits for the first bytes after a (re)start.
    static constexpr int64_t kFirstDataWaitNs = 15000000000LL;
    // A seek less than this far past the buffered end waits for the data.
    static constexpr int64_t kSeekAheadWindow = 262144;

    DownloadQueue();
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // Drops everything; the next byte expected is at position.
    void Reset(int64_t position);
    void SetWaitTimeout(int64_t ns);
    // Takes over the view's reference. A view that continues the last
    // pending one inside the same backing buffer extends it instead.
    void Append(MediaBuffer* view);
    // Up to n bytes from the read position: a view when the first pending
    // buffer holds them all, else a buffer of its own filled as data comes,
    // short when the transfer ends or a wait times out (timedOut set).
    // Null when nothing was read.
    MediaBuffer* Read(int32_t n, bool* timedOut);
    // Moves the read position inside the buffered data, waiting for data
    // that is about to arrive; false when the position is not served here.
    bool Seek(int64_t position);
    // Drops the oldest read buffers beyond the history's limit.
    void TrimHistory();
    void MarkEnded();
    // Readers stop waiting; closed false lets them wait again.
    void SetClosed(bool closed);

    int64_t BufferedEnd();
    int64_t UnreadBytes();
    // True when at most one buffer is pending and it has been read through.
    bool ReadThrough();
    int64_t ReadPosition();

private:
    int64_t PendingLength() const;
    void ToHistory();
    void Clear();
    int64_t WaitNs() const;

    std::deque<MediaBuffer*> pending_;
    std::deque<MediaBuffer*> history_;
    int64_t pendingStart_ = 0;
    int64_t historyStart_ = 0;
    int64_t readPos_ = 0;
    int32_t consumed_ = 0;
    int64_t waitTimeout_ = 1000000000LL;
    bool ended_ = false;
    bool closed_ = false;
    bool started_ = false;
    Mutex lock_;
    Event dataArrived_;
};
