#pragma once
#include <cstdint>

#include "mediaengine/kernel/Array.h"
#include "mediaengine/kernel/Mutex.h"

class MediaSample;

// Thread-safe queue of samples between the stream receiver and a decode
// thread. The queue holds one reference on every queued sample.
class SampleQueue {
public:
    struct Node {
        MediaSample* sample;
        Node* towardFront;
        Node* towardBack;
    };

    void Init();
    void Destroy();
    // Takes over the caller's reference.
    void Push(MediaSample* sample, bool atFront);
    // Hands its reference to the caller; null when empty.
    MediaSample* Pop();
    // Skips forward to time t, restarting at a key frame (or a decoder
    // configuration); dropped counts the samples released on the way, and
    // pictures (when given) those of them that were pictures.
    MediaSample* PopUpTo(int64_t timeNs, int32_t& dropped, int32_t* pictures = nullptr);
    // Empties the queue, keeping the newest format-change marker when asked.
    void Flush(bool keepFormatChange);
    int32_t GetByteCount() const;
    int32_t GetDurationMs();

    Node* front = nullptr;
    Node* back = nullptr;
    int32_t byteCount = 0;
    Array<Node*> freeNodes;
    Mutex lock;

private:
    void Unlink(Node* n);
    void Recycle(Node* n);
};
