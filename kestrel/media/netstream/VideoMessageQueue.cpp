/*
 * Holds reference-counted payloads for replay within a byte budget: Retain makes room and adds
 * one, TrimTo lets go of what has played, and Refeed hands the rest out again. keyFrameIndexes_
 * holds positions in videoPayloads_, so a removal from that list has to shift or drop them too.
 * totalBytes_ covers the audio and video lists but not heldHeader_, and each payload held carries
 * one reference that belongs to this queue.
 */
#include "kestrel/media/netstream/VideoMessageQueue.h"

#include "kestrel/media/netstream/StreamPayload.h"

using KestrelVideo::GrowableArray;
using KestrelVideo::Payload;

void VideoMessageQueue::ReleaseAll(GrowableArray<Payload*>& list, bool count) {
    while (!list.Empty()) {
        Payload* p = list.RemoveLast();
        if (count) totalBytes_ -= p->length;
        p->Release();
    }
}

void VideoMessageQueue::Clear() {
    ReleaseAll(videoPayloads_, true);
    if (heldHeader_) heldHeader_->Release();
    heldHeader_ = nullptr;
    keyFrameIndexes_.SetLength(0);
    // Audio is not counted off one by one, as the total is set to 0 right after.
    ReleaseAll(audioPayloads_, false);
    totalBytes_ = 0;
}

void VideoMessageQueue::DropFirstGop() {
    if (keyFrameIndexes_.Count() < 2) return;
    // The second key frame's position is also the number of payloads before it, including any
    // ahead of the first key frame.
    const uint32_t n = static_cast<uint32_t>(keyFrameIndexes_[1]);
    for (uint32_t i = 0; i < n && i < videoPayloads_.Count(); ++i) {
        Payload* p = videoPayloads_[i];
        totalBytes_ -= p->length;
        if (p->frameType == StreamPayload::kConfiguration) {
            // The group's header stays for the next re-feed, outside the budget.
            if (heldHeader_) heldHeader_->Release();
            // The list's reference passes to heldHeader_, so there is neither an AddRef nor a
            // Release.
            heldHeader_ = p;
        } else {
            p->Release();
        }
    }
    videoPayloads_.RemoveFirst(n);
    // Key frames at 0, 30 and 60 lose the first entry and shift by 30, which leaves 0 and 30.
    keyFrameIndexes_.RemoveAt(0);
    for (uint32_t i = 0; i < keyFrameIndexes_.Count(); ++i) keyFrameIndexes_[i] -= static_cast<int32_t>(n);
}

void VideoMessageQueue::DropDisposable(int32_t timeMs) {
    // Walking from the end keeps the positions still to be visited unchanged by RemoveAt.
    for (uint32_t i = videoPayloads_.Count(); i-- > 0;) {
        Payload* p = videoPayloads_[i];
        if (p->frameType != StreamPayload::kDisposable || p->Time() >= timeMs) continue;
        totalBytes_ -= p->length;
        videoPayloads_.RemoveAt(i);
        p->Release();
        // Removing position 4 turns key-frame indexes 0 and 10 into 0 and 9.
        for (uint32_t k = 0; k < keyFrameIndexes_.Count(); ++k)
            if (keyFrameIndexes_[k] > static_cast<int32_t>(i)) --keyFrameIndexes_[k];
    }
}

// The budget is tested before the payload is added, so the total can pass it by that payload's
// length. Room is made in steps, disposable frames first, and a further step is taken only if the
// total is still over.
void VideoMessageQueue::Retain(Payload* p, bool force) {
    const bool audio = p->type == Payload::kAudio || p->type == Payload::kAudioMarker;
    if (!force && totalBytes_ > kSoftBudget) {
        DropDisposable(2147483647);
        if (totalBytes_ > kSoftBudget) {
            if (keyFrameIndexes_.Count() >= 2) {
                DropFirstGop();
            } else if (p->frameType == StreamPayload::kKeyFrame) {
                // A new group starts and the old one cannot be split: it goes whole.
                if (!videoPayloads_.Empty()) {
                    ReleaseAll(videoPayloads_, true);
                    if (heldHeader_) heldHeader_->Release();
                    heldHeader_ = nullptr;
                    keyFrameIndexes_.SetLength(0);
                } else {
                    if (heldHeader_) heldHeader_->Release();
                    heldHeader_ = nullptr;
                    keyFrameIndexes_.SetLength(0);
                    // With no video held, the counted bytes are all audio, so the audio goes and
                    // the total is exactly 0.
                    ReleaseAll(audioPayloads_, false);
                    totalBytes_ = 0;
                }
            } else if (totalBytes_ > kHardBudget || p->type == Payload::kVideo) {
                // With no group to drop, video is refused above the soft budget and other types
                // only above the hard one.
                return;
            }
        }
    }
    GrowableArray<Payload*>& list = audio ? audioPayloads_ : videoPayloads_;
    // The index is the position the payload is about to take, so it is recorded before the append
    // and taken back if that fails.
    if (!audio && p->frameType == StreamPayload::kKeyFrame &&
        !keyFrameIndexes_.Append(static_cast<int32_t>(videoPayloads_.Count())))
        return;
    if (!list.Append(p)) {
        if (!audio && p->frameType == StreamPayload::kKeyFrame) keyFrameIndexes_.RemoveLast();
        return;
    }
    p->AddRef();
    totalBytes_ += p->length;
}

void VideoMessageQueue::TrimTo(int32_t t) {
    // The last audio payload due stays; everything before it goes.
    for (uint32_t i = audioPayloads_.Count(); i-- > 0;) {
        if (static_cast<int32_t>(audioPayloads_[i]->time) > t) continue;
        for (uint32_t k = 0; k < i; ++k) {
            totalBytes_ -= audioPayloads_[k]->length;
            audioPayloads_[k]->Release();
        }
        audioPayloads_.RemoveFirst(i);
        break;
    }
    if (keyFrameIndexes_.Count() >= 2 &&
        t >= static_cast<int32_t>(videoPayloads_[static_cast<uint32_t>(keyFrameIndexes_[1])]->time))
        DropFirstGop();
    DropDisposable(t);
}

bool VideoMessageQueue::Refeed(GrowableArray<Payload*>& list) {
    auto add = [&list](Payload* p) {
        // The reference is added only after the append worked. When one fails, the payloads
        // already appended stay in the list with their references.
        if (!list.Append(p)) return false;
        p->AddRef();
        return true;
    };
    if (heldHeader_ && !add(heldHeader_)) return false;
    for (uint32_t i = 0; i < videoPayloads_.Count(); ++i)
        if (!add(videoPayloads_[i])) return false;
    for (uint32_t i = 0; i < audioPayloads_.Count(); ++i)
        if (!add(audioPayloads_[i])) return false;
    return true;
}
