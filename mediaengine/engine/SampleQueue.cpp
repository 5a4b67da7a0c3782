/*
 * Links samples in a doubly linked list guarded by one lock, with byteCount following their total
 * size. Removed nodes go to freeNodes and Push reuses them before allocating. Init must run before
 * any other call and Destroy after the last one.
 */
#include "mediaengine/engine/SampleQueue.h"

#include "mediaengine/engine/MediaSample.h"

void SampleQueue::Init() {
    front = back = nullptr;
    byteCount = 0;
    freeNodes.Clear();
    lock.Init();
}

void SampleQueue::Destroy() {
    // Flushing first moves the remaining nodes to the free list, which the loop then deletes. It
    // takes the lock, so the lock is destroyed last.
    Flush(false);
    for (uint32_t i = 0; i < freeNodes.count; ++i) delete freeNodes.data[i];
    freeNodes.Clear();
    lock.Destroy();
}

void SampleQueue::Unlink(Node* n) {
    if (n->towardFront) n->towardFront->towardBack = n->towardBack;
    else front = n->towardBack;
    if (n->towardBack) n->towardBack->towardFront = n->towardFront;
    else back = n->towardFront;
    n->towardFront = n->towardBack = nullptr;
    // The sample's size is needed here, so Unlink must run before Recycle clears the pointer.
    // Writers hold the lock; the atomic store serves GetByteCount, which reads without it.
    __atomic_store_n(&byteCount, byteCount - n->sample->size, __ATOMIC_RELAXED);
}

void SampleQueue::Recycle(Node* n) {
    n->sample = nullptr;
    if (!freeNodes.Append(n)) delete n;
}

void SampleQueue::Push(MediaSample* sample, bool atFront) {
    MutexLocker l(&lock);
    Node* n;
    if (freeNodes.count) {
        n = freeNodes.data[freeNodes.count - 1];
        freeNodes.RemoveAt(freeNodes.count - 1);
    } else {
        n = new Node;
    }
    n->sample = sample;
    if (atFront) {
        n->towardFront = nullptr;
        n->towardBack = front;
        if (front) front->towardFront = n;
        else back = n;
        front = n;
    } else {
        n->towardBack = nullptr;
        n->towardFront = back;
        if (back) back->towardBack = n;
        else front = n;
        back = n;
    }
    __atomic_store_n(&byteCount, byteCount + sample->size, __ATOMIC_RELAXED);
}

MediaSample* SampleQueue::Pop() {
    MutexLocker l(&lock);
    Node* n = front;
    if (!n) return nullptr;
    MediaSample* s = n->sample;
    Unlink(n);
    Recycle(n);
    return s;
}

// Walks to the last sample before t, then back to a key frame. With key frames at 0 and 120 and
// frames at 40, 80 and 160, t = 150 returns 120 and drops three; t = 110 stops at 80, goes back to
// 0 and drops none. Without a key frame the walk back ends at the front.
MediaSample* SampleQueue::PopUpTo(int64_t t, int32_t& dropped, int32_t* pictures) {
    MutexLocker l(&lock);
    dropped = 0;
    if (pictures) *pictures = 0;
    if (!front) return nullptr;
    Node* r = front;
    while (r->towardBack && r->sample->sampleType <= kSampleCaptionData && r->towardBack->sample->time < t)
        r = r->towardBack;
    if (r->sample->sampleType != kSampleAVCConfig && r->sample->sampleType != kSampleHEVCConfig) {
        while (r->sample->sampleType != kSampleKeyFrame && r->towardFront) r = r->towardFront;
    }
    while (front != r) {
        Node* n = front;
        MediaSample* s = n->sample;
        Unlink(n);
        Recycle(n);
        if (pictures && (s->sampleType == kSampleKeyFrame || s->sampleType == kSampleFrame)) ++*pictures;
        s->Release();
        ++dropped;
    }
    MediaSample* s = r->sample;
    Unlink(r);
    Recycle(r);
    return s;
}

void SampleQueue::Flush(bool keepFormatChange) {
    MutexLocker l(&lock);
    Node* kept = nullptr;
    // Going from back to front meets the newest marker first; older ones are released.
    for (Node* n = back; n;) {
        // Read the neighbour now, because Unlink clears the node's links.
        Node* next = n->towardFront;
        int32_t type = n->sample->sampleType;
        if (keepFormatChange && !kept && (type == kSampleAudioFormatChange || type == kSampleVideoFormatChange)) {
            kept = n;
        } else {
            MediaSample* s = n->sample;
            Unlink(n);
            Recycle(n);
            s->Release();
        }
        n = next;
    }
}

int32_t SampleQueue::GetByteCount() const { return __atomic_load_n(&byteCount, __ATOMIC_RELAXED); }

int32_t SampleQueue::GetDurationMs() {
    MutexLocker l(&lock);
    if (!front) return 0;
    // This spans first to last start time, in nanoseconds cut to milliseconds, so a single sample
    // gives 0.
    return static_cast<int32_t>((back->sample->time - front->sample->time) / 1000000);
}
