// The playback queue's back buffer: copies of what was played, kept behind the play position
// for seeks back inside the buffer, trimmed to the stream's backBufferTime, and the in-buffer
// seek that moves messages between the back buffer and the forward lists.
#include <algorithm>
#include <cstring>
#include <functional>

#include "kestrel/media/netstream/MediaMessageTests.h"
#include "kestrel/media/netstream/MessageList.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/PlaybackQueue.h"
#include "kestrel/net/rtmp/AMFValueReader.h"

namespace {

constexpr int kAudio = RtmpMessage::kAudioKind;
constexpr int kVideo = RtmpMessage::kVideoKind;
constexpr int kData = RtmpMessage::kOtherKind;

bool SameMessage(const RtmpMessage* a, const RtmpMessage* b) {
    return a && b && a->Timestamp() == b->Timestamp() && a->DataSize() == b->DataSize() &&
           std::memcmp(a->Payload(), b->Payload(), a->DataSize()) == 0;
}

// A copy of the message's header and data (not its spare room), at the time given.
RtmpMessage* CopyMessage(const RtmpMessage* m, uint32_t timeMs) {
    RtmpMessage* copy = RtmpMessage::Create(m->DataSize());
    if (!copy) return nullptr;
    std::memcpy(copy->header, m->header, RtmpMessage::kHeaderSize);
    copy->SetType(m->Type());
    copy->SetStreamId(m->StreamId());
    if (m->DataSize()) std::memcpy(copy->Payload(), m->Payload(), m->DataSize());
    copy->SetTimestamp(timeMs);
    return copy;
}

bool IsKeyPicture(const RtmpMessage* m) {
    return m && m->DataSize() > 0 && (m->Payload()[0] & 0xF0) == 0x10 && !IsAvcSequenceHeader(m) &&
           !(IsAvcVideoMessage(m) && m->Payload()[1] == 2);
}

// A video command frame of the client-side seek's end (its second byte 1).
bool EndsClientSeek(const RtmpMessage* m) { return IsVideoInfoFrame(m) && m->Payload()[1] == 1; }

void Replace(RtmpMessage*& slot, RtmpMessage* m) {
    if (slot == m) return;
    delete slot;
    slot = m;
}

}  // namespace

int64_t PlaybackQueue::PositionMs() const {
    return owner_->timeHeld ? owner_->heldTimeMs : static_cast<int64_t>(owner_->timeSeconds * 1000);
}

void PlaybackQueue::DeleteBackBuffer() {
    for (int k = 0; k < kKinds; k++) {
        messagelist::DeleteAll(backHeads_[k], backTails_[k]);
        backCounts_[k] = 0;
    }
    Replace(lastVideoConfig_, nullptr);
    Replace(lastMetaDataMessage_, nullptr);
    seekPositionMs = 0;
}

void PlaybackQueue::Recount(int kind) {
    counts_[kind] = backCounts_[kind] = 0;
    for (const RtmpMessage* m = heads_[kind]; m; m = m->next) counts_[kind]++;
    for (const RtmpMessage* m = backHeads_[kind]; m; m = m->next) backCounts_[kind]++;
}

void PlaybackQueue::JoinBack(int kind) {
    RtmpMessage*& bh = backHeads_[kind];
    RtmpMessage*& bt = backTails_[kind];
    if (!bh) return;
    if (heads_[kind]) {
        bt->next = heads_[kind];
        heads_[kind]->prev = bt;
    } else {
        tails_[kind] = bt;
    }
    heads_[kind] = bh;
    bh = bt = nullptr;
}

void PlaybackQueue::SplitAt(int kind, RtmpMessage* first) {
    // Everything is joined forward when this runs: the back buffer is empty.
    if (first == heads_[kind]) return;
    backHeads_[kind] = heads_[kind];
    if (!first) {
        backTails_[kind] = tails_[kind];
        heads_[kind] = tails_[kind] = nullptr;
        return;
    }
    backTails_[kind] = first->prev;
    first->prev->next = nullptr;
    first->prev = nullptr;
    heads_[kind] = first;
}

void PlaybackQueue::RetainPlayed(const RtmpMessage* message) {
    if (!message) return;
    std::lock_guard<std::recursive_mutex> hold(lock);
    // The client-side seek's own markers are not media.
    if (IsVideoInfoFrame(message) && (message->Payload()[1] == 2 || message->Payload()[1] == 3)) return;
    const uint32_t t = message->Timestamp();
    const int kind = message->GetMediaKind();
    const RtmpMessage* tail = backTails_[kind];
    if (tail && (t < tail->Timestamp() || SameMessage(tail, message))) return;
    // What the seek put at its target (configurations, the empty sound) is kept once already;
    // media that lies exactly at the target is not, and a later seek back decodes through it.
    const bool putBySeek = message->DataSize() == 0 || IsAvcSequenceHeader(message) || IsAacSequenceHeader(message);
    if (seekPositionMs != 0 && owner_->seeking && t == seekPositionMs && putBySeek && !EndsClientSeek(message) &&
        !EndsClientSeek(message->next))
        return;
    RtmpMessage* copy = CopyMessage(message, t);
    if (!copy) return;
    const RtmpMessage* videoTail = backTails_[kVideo];
    const uint32_t keep = owner_->backBufferTimeMs;
    const bool stale = videoTail && t > videoTail->Timestamp() && t - videoTail->Timestamp() > keep;
    messagelist::Append(backHeads_[kind], backTails_[kind], copy);
    backCounts_[kind]++;
    TrimBackBuffer(kind, t, stale);
}

void PlaybackQueue::DropBackWhile(int kind, const std::function<bool(const RtmpMessage*)>& drop,
                                  bool (*isConfig)(const RtmpMessage*), RtmpMessage*& kept) {
    while (backHeads_[kind] && drop(backHeads_[kind])) {
        RtmpMessage* gone = messagelist::PopHead(backHeads_[kind], backTails_[kind]);
        backCounts_[kind]--;
        if (isConfig(gone))
            Replace(kept, gone);
        else
            delete gone;
    }
}

void PlaybackQueue::DropVideoUpTo(const RtmpMessage* first, const RtmpMessage* spare) {
    // The last H.264 configuration among what goes is kept for a later restart point.
    DropBackWhile(
        kVideo, [&](const RtmpMessage* m) { return m != first && m != spare; }, IsAvcSequenceHeader,
        lastVideoConfig_);
}

void PlaybackQueue::DropAudioWhile(const std::function<bool(const RtmpMessage*)>& drop) {
    // The AAC configuration among what goes stays in front of the sound left, when that is AAC.
    RtmpMessage* config = nullptr;
    DropBackWhile(kAudio, drop, IsAacSequenceHeader, config);
    if (!config) return;
    RtmpMessage* head = backHeads_[kAudio];
    if (head && (FirstDataByte(head) >> 4) == 10 && !IsAacSequenceHeader(head)) {
        config->SetTimestamp(head->Timestamp());
        messagelist::InsertBefore(backHeads_[kAudio], backTails_[kAudio], head, config);
        backCounts_[kAudio]++;
    } else {
        delete config;
    }
}

void PlaybackQueue::DropDataWhile(const std::function<bool(const RtmpMessage*)>& drop) {
    // The last onMetaData among what goes is kept for a later restart point.
    DropBackWhile(kData, drop, IsOnMetaData, lastMetaDataMessage_);
}

void PlaybackQueue::TrimBackBuffer(int kind, uint32_t timeMs, bool staleVideo) {
    const int64_t keep = owner_->backBufferTimeMs;
    const int64_t now = std::min<int64_t>(timeMs, std::max<int64_t>(PositionMs(), 0));
    const RtmpMessage* newest = backTails_[kind];
    const auto olderThan = [](int64_t limit) {
        return [limit](const RtmpMessage* m) { return int64_t(m->Timestamp()) < limit; };
    };
    // Video: from the newest key frame more than the back buffer time old (or, once the video
    // stopped for longer than that, none of it).
    RtmpMessage* from = nullptr;
    if (staleVideo) {
        DropVideoUpTo(nullptr, kind == kVideo ? newest : nullptr);
    } else if (kind == kVideo && IsKeyPicture(newest)) {
        for (RtmpMessage* m = backHeads_[kVideo]; m && now - int64_t(m->Timestamp()) > keep; m = m->next)
            if (IsKeyPicture(m)) from = m;
        if (from == backHeads_[kVideo]) from = nullptr;
        if (from) DropVideoUpTo(from, nullptr);
    }
    const bool noVideo = !backHeads_[kVideo];
    // Sound and data: behind the video's restart point, or (without video, as sound comes) older
    // than the time kept.
    const auto secondOlderThan = [](int64_t limit) {
        return [limit](const RtmpMessage* m) { return m->next && int64_t(m->next->Timestamp()) < limit; };
    };
    if (from) {
        DropAudioWhile(olderThan(from->Timestamp()));
        DropDataWhile(olderThan(from->Timestamp()));
    } else if (kind == kAudio && noVideo) {
        DropAudioWhile(secondOlderThan(now - keep));
        if (backCounts_[kData] >= 2) DropDataWhile(secondOlderThan(int64_t(timeMs) - keep));
    }

    // The rules above trim only at key frames, or while sound plays without pictures: pictures
    // without a later key frame, data alone or the fourth kind would be kept without end. Nothing
    // is kept more than twice the back buffer time; pictures go up to the first key frame
    // within it (all of them without one, as none could be decoded).
    const int64_t oldest = now - 2 * keep;
    if (backHeads_[kVideo] && int64_t(backHeads_[kVideo]->Timestamp()) < oldest) {
        const RtmpMessage* key = backHeads_[kVideo];
        while (key && (int64_t(key->Timestamp()) < oldest || !IsKeyPicture(key))) key = key->next;
        DropVideoUpTo(key, nullptr);
    }
    DropAudioWhile(olderThan(oldest));
    DropDataWhile(olderThan(oldest));
    while (backHeads_[RtmpMessage::kKind3] && int64_t(backHeads_[RtmpMessage::kKind3]->Timestamp()) < oldest) {
        delete messagelist::PopHead(backHeads_[RtmpMessage::kKind3], backTails_[RtmpMessage::kKind3]);
        backCounts_[RtmpMessage::kKind3]--;
    }
}

uint32_t PlaybackQueue::BackBufferLength() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    uint32_t hi = 0, lo = 0xFFFFFFFF;
    bool empty = true;
    for (int k : {kAudio, kVideo}) {
        if (!backHeads_[k]) continue;
        hi = std::max(hi, backTails_[k]->Timestamp());
        lo = std::min(lo, backHeads_[k]->Timestamp());
        empty = false;
    }
    if (empty) return 0;
    const int64_t p = PositionMs();
    const uint32_t end = p < 0 || p < int64_t(lo) ? hi : static_cast<uint32_t>(std::min<int64_t>(p, 0xFFFFFFFF));
    if (lo == 0xFFFFFFFF || lo == end) return 1;
    return end > lo ? end - lo : 0;
}

uint32_t PlaybackQueue::BackBufferCount() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return static_cast<uint32_t>(*std::max_element(backCounts_, backCounts_ + kKinds));
}

int64_t PlaybackQueue::OldestBackBufferedTime() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!owner_->BackBufferEnabled()) return -1;
    const RtmpMessage* m = backHeads_[kVideo] ? backHeads_[kVideo] : backHeads_[kAudio];
    return m ? int64_t(m->Timestamp()) : -1;
}

bool PlaybackQueue::IsOnMetaData(const RtmpMessage* message) {
    if (!message || message->Type() != kRtmpData || message->DataSize() == 0) return false;
    AMFByteStream in(message->Payload(), message->DataSize());
    AMFValueReader reader(in);
    AMFValue first;
    return reader.ReadAmf0(&first) && first.IsString() && first.text == "onMetaData";
}

void PlaybackQueue::RestartAt(int kind, uint32_t timeMs, bool (*isConfig)(const RtmpMessage*),
                              const RtmpMessage* fallback) {
    JoinBack(kind);
    const RtmpMessage* config = nullptr;
    RtmpMessage* m = heads_[kind];
    for (; m && m->Timestamp() < timeMs; m = m->next)
        if (isConfig(m)) config = m;
    if (!config) config = fallback;
    RtmpMessage* start = m;
    if (config) {
        if (RtmpMessage* copy = CopyMessage(config, timeMs)) {
            messagelist::InsertBefore(heads_[kind], tails_[kind], start, copy);
            start = copy;
        }
    }
    SplitAt(kind, start);
}

bool PlaybackQueue::Reposition(uint32_t timeMs) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const auto inside = [&](int kind) {
        const RtmpMessage* first = backHeads_[kind] ? backHeads_[kind] : heads_[kind];
        const RtmpMessage* last = tails_[kind] ? tails_[kind] : backTails_[kind];
        return first && first->Timestamp() <= timeMs && timeMs <= last->Timestamp();
    };
    if (!inside(kVideo) && !inside(kAudio)) return false;

    // Video: from the key frame before the target, its configuration in front of it.
    JoinBack(kVideo);
    RtmpMessage* header = nullptr;
    RtmpMessage* headerAtKey = nullptr;
    RtmpMessage* key = nullptr;
    RtmpMessage* m = heads_[kVideo];
    while (m && m->PresentationTime() <= int64_t(timeMs)) {
        RtmpMessage* next = m->next;
        if (IsVideoInfoFrame(m)) {
            messagelist::Unlink(heads_[kVideo], tails_[kVideo], m);
            delete m;
        } else {
            if (IsAvcSequenceHeader(m)) header = m;
            if (IsKeyPicture(m)) {
                key = m;
                headerAtKey = header;
            }
        }
        m = next;
    }
    RtmpMessage* restart = key ? key : m;
    if (restart) {
        RtmpMessage* first = restart;
        const RtmpMessage* config = key ? headerAtKey : header;
        if (!config) config = lastVideoConfig_;
        if (restart->prev && IsAvcSequenceHeader(restart->prev)) {
            first = restart->prev;
        } else if (config && IsAvcVideoMessage(restart)) {
            if (RtmpMessage* copy = CopyMessage(config, restart->Timestamp())) {
                WriteBigEndian(copy->Payload() + 2, 0, 3);
                messagelist::InsertBefore(heads_[kVideo], tails_[kVideo], restart, copy);
                first = copy;
            }
        }
        SplitAt(kVideo, first);
    } else {
        SplitAt(kVideo, nullptr);
    }
    Recount(kVideo);

    owner_->timeSeconds = timeMs / 1000.0;

    // Sound: from the target on, its AAC configuration first, after an empty sound message
    // that stands for the sound's time until the sound itself comes.
    RestartAt(kAudio, timeMs, IsAacSequenceHeader, nullptr);
    const RtmpMessage* anyAudio = heads_[kAudio] ? heads_[kAudio] : backHeads_[kAudio];
    if (anyAudio || owner_->audioFormat != NetStream::kNoAudio) {
        if (RtmpMessage* empty = RtmpMessage::Create(0)) {
            empty->SetType(kRtmpAudio);
            empty->SetDataSize(0);
            empty->SetTimestamp(timeMs);
            if (anyAudio) empty->SetStreamId(anyAudio->StreamId());
            messagelist::InsertBefore(heads_[kAudio], tails_[kAudio], heads_[kAudio], empty);
        }
    }
    Recount(kAudio);
    // Data: from the target on, the onMetaData in force first.
    RestartAt(kData, timeMs, IsOnMetaData, lastMetaDataMessage_);
    Recount(kData);
    return true;
}
