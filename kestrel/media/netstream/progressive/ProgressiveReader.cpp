/*
 * Carries media from delivered blocks or a local path to the stream's playback queue. OnData
 * stores or queues blocks; the worker in Run writes the queued ones, opens local files and has
 * tags read into the ring; Service or TransferDataOnly drains the ring on the player's side.
 * readerLock guards the ring, the pending list and status_, whose bits carry requests to the
 * worker and results back to Service. An idle worker waits without a time limit, so whoever gives
 * it work must signal wake_. Open has to come first, since kOpenPending is what starts the worker
 * on a URL.
 */
#include "kestrel/media/netstream/progressive/ProgressiveReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "core/KestrelFileString.h"
#include "kestrel/media/mp4/MP4FileReader.h"
#include "kestrel/media/mp4/XMPScanner.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"
#include "kestrel/net/rtmp/RtmpMessage.h"
#include "kestrel/net/security/UrlTextChecks.h"

namespace {

enum UrlKind { kWebUrl = 0, kFtpUrl = 1, kLocalFileUrl = 2, kRtmpUrl = 3, kUncUrl = 4 };

// Only the text is lowered, so the prefix must be given in lower case. The cast keeps bytes above
// 127 from reaching tolower as negative values.
bool HasPrefix(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

int KindOf(const std::string& url) {
    if (HasPrefix(url, "http:") || HasPrefix(url, "https:")) return kWebUrl;
    if (HasPrefix(url, "ftp:")) return kFtpUrl;
    if (HasPrefix(url, "rtmp")) return kRtmpUrl;
    if (HasPrefix(url, "file://") && url.size() > 7 && url[7] != '/') return kUncUrl;
    return kLocalFileUrl;
}

void Sleep50() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace

ProgressiveReader::ProgressiveReader(NetStream* stream, int32_t movieVersion)
    : stream_(stream), movieVersion_(movieVersion), as3Stream_(stream->HasScriptStream()) {
    // The wait object has to exist before the thread starts, because Run uses it.
    wake_ = std::make_unique<TThreadWait>(&worker_);
    worker_.Start(&ProgressiveReader::ThreadMain, this, 0, nullptr);
}

ProgressiveReader::~ProgressiveReader() {
    // closing_ is set before the signal, so the woken worker finds it and leaves its loop. The
    // ring and the pending list are cleared only after the wait for the worker, which uses both.
    closing_ = true;
    wake_->Signal();
    NotifyStream();
    worker_.StopAndWait(10000);
    ClearMessages();
    // Chunks are unlinked one at a time; letting the head destroy its chain through the next
    // pointers would recurse once per chunk.
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    while (pendingHead_) pendingHead_ = std::move(pendingHead_->next);
}

// The creator holds the first reference. refCount_ is a plain int changed without a lock, so
// references have to be taken and dropped on one thread.
void ProgressiveReader::Release() {
    if (--refCount_ == 0) delete this;
}

bool ProgressiveReader::Open(const std::string& url, bool preferDisk) {
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    // Messages left from an earlier URL must not reach the queue after the new one is opened.
    for (uint32_t i = 0; i < kRingSize; i++) {
        delete ring_[i];
        ring_[i] = nullptr;
    }
    writeIndex_ = readIndex_ = 0;
    preferDisk_ = preferDisk;
    url_ = url;
    urlKind_ = KindOf(url);
    expectedLength_ = -1;
    // A plain assignment, not an OR: an unfinished seek or an unreported event of the earlier URL
    // is dropped with it.
    status_ = kOpenPending;
    wake_->Signal();
    NotifyStream();
    return true;
}

uint32_t ProgressiveReader::Status() {
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    return status_;
}

size_t ProgressiveReader::IndexedTags() {
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    return index_.size();
}

size_t ProgressiveReader::Mp4TableCapacity() {
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    return mp4Table_.capacity();
}

void ProgressiveReader::NotifyStream() { stream_->EnqueueMessage(nullptr, true); }

// Called with readerLock held. The unsigned difference wraps within the power-of-two ring: with
// writeIndex_ 5 and readIndex_ 3, (3 - 5) & 255 gives 254. Equal indices mean an empty ring, so a
// completely full one can't be told apart and one slot has to stay unused.
uint32_t ProgressiveReader::FreeSlots() const {
    if (readIndex_ == writeIndex_) return kRingSize;
    return (readIndex_ - writeIndex_) & (kRingSize - 1);
}

// Takes ownership of the message and doesn't check for room. With a single free slot left, the
// advance would make the indices equal and the whole ring would look empty, so callers check
// FreeSlots first. Clearing idle_ makes the worker run another pass instead of waiting.
void ProgressiveReader::PutMessage(RtmpMessage* message) {
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    delete ring_[writeIndex_];
    ring_[writeIndex_] = message;
    writeIndex_ = (writeIndex_ + 1) & (kRingSize - 1);
    idle_ = false;
}

void ProgressiveReader::ClearMessages() {
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    for (uint32_t i = 0; i < kRingSize; i++) {
        delete ring_[i];
        ring_[i] = nullptr;
    }
    writeIndex_ = readIndex_ = 0;
}

// The caller owns the returned message; null means the ring is empty. The slot is cleared because
// PutMessage and ClearMessages delete whatever a slot still holds.
RtmpMessage* ProgressiveReader::PopMessage() {
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    if (readIndex_ == writeIndex_) return nullptr;
    RtmpMessage* m = ring_[readIndex_];
    ring_[readIndex_] = nullptr;
    readIndex_ = (readIndex_ + 1) & (kRingSize - 1);
    return m;
}

int64_t ProgressiveReader::GetPendingBytes() {
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    int64_t total = 0;
    for (PendingChunk* c = pendingHead_.get(); c; c = c->next.get()) total += c->length;
    return total;
}

void ProgressiveReader::RequestSeek(int32_t targetMs) {
    // A further request made before the worker takes this one up just replaces the target, so the
    // last seek wins.
    seekTarget_ = targetMs;
    // Reading starts again from the target: the end is met anew when reading reaches it.
    status_ = (status_ | kSeekPending) & ~kEndOfData;
    wake_->Signal();
}

// Writes at the end of the store, wherever its position was. Parts are at most 0x40000000 bytes,
// so each fits the 32-bit count: 0x50000000 bytes go out as 0x40000000 and then 0x10000000. The
// first failing step ends the loop and makes the result false.
bool ProgressiveReader::AppendToStore(const uint8_t* data, int64_t length) {
    int64_t at = 0, size = 0;
    store_->Lock(false);
    bool ok = store_->Seek(0, kSeekFromEnd, &at);
    for (int64_t done = 0; ok && done < length;) {
        uint32_t part = static_cast<uint32_t>(std::min<int64_t>(length - done, 0x40000000));
        ok = store_->Write(data + done, part);
        done += part;
    }
    ok = ok && store_->GetSize(&size);
    store_->Unlock(false);
    return ok;
}

// The download ended: its real length is now known.
void ProgressiveReader::NoteStoreEnd() {
    int64_t size = 0, at = 0;
    store_->Lock(false);
    bool sized = store_->GetSize(&size);
    bool changed = sized && size != expectedLength_;
    if (sized) expectedLength_ = size;
    {
        std::lock_guard<std::recursive_mutex> hold(readerLock);
        downloadEnded_ = true;
        // When the real length differs from the announced one, a position already at or past it is
        // marked as the end here. With 1000 bytes announced and 800 stored, a position of 800 sets
        // kEndOfData and one of 500 does not. A position that can't be read counts as the end.
        if (changed && (!store_->Tell(&at) || (expectedLength_ > 0 && at >= expectedLength_))) status_ |= kEndOfData;
    }
    store_->Unlock(false);
}

int64_t ProgressiveReader::BytesTotal() const {
    // The larger value covers an unknown length (-1) as well as a download that outgrows its
    // announcement: 1000 announced and 1200 arrived gives 1200.
    const int64_t expected = expectedLength_.load();
    return std::max(expected, bytesLoaded_.load());
}

// A call without data or with no positive length means the download is over; other calls deliver a
// block. A contentLength of 0 or less leaves the known length as it was.
void ProgressiveReader::OnData(const uint8_t* data, int64_t length, int64_t contentLength) {
    bool failed = false;
    if (data && length > 0) {
        if (contentLength > 0) expectedLength_ = contentLength;
        bytesLoaded_ += length;
        std::unique_lock<std::recursive_mutex> hold(readerLock);
        if (!store_) {
            // The store is chosen once, at the first block. If the temporary file can't be opened,
            // memory is used even for a download above the limit.
            if (contentLength > kMemoryLimit || preferDisk_) {
                auto disk = std::make_unique<TempFileDataStore>(stream_->Host()->Files());
                if (disk->Open()) {
                    store_ = std::move(disk);
                    diskCache_ = true;
                }
            }
            if (!store_) {
                store_ = std::make_unique<MemoryDataStore>();
                diskCache_ = false;
            }
        }
        if (store_->IsOpen()) {
            int64_t pending = 0;
            for (PendingChunk* c = pendingHead_.get(); c; c = c->next.get()) pending += c->length;
            // Blocks for a disk store are normally copied and left to the worker, which keeps file
            // writes off the delivering thread. The limit is 67108863 bytes: with 60000000
            // pending, a block of 10000000 no longer fits and is written on this thread. Memory
            // stores always take this direct path.
            if (diskCache_ && length <= kPendingLimit && pending + length <= kPendingLimit) {
                auto chunk = std::make_unique<PendingChunk>();
                chunk->data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
                if (!chunk->data) {
                    failed = true;
                } else {
                    std::memcpy(chunk->data.get(), data, static_cast<size_t>(length));
                    chunk->length = length;
                    PendingChunk* raw = chunk.get();
                    if (pendingTail_)
                        pendingTail_->next = std::move(chunk);
                    else
                        pendingHead_ = std::move(chunk);
                    pendingTail_ = raw;
                }
            } else {
                FlushPendingChunks(true);
                hold.unlock();
                failed = !AppendToStore(data, length);
                hold.lock();
            }
        }
        hold.unlock();
        wake_->Signal();
        NotifyStream();
        // The failure is only noted above, so the stream is closed after this method has released
        // readerLock. Nothing of the reader is touched afterwards.
        if (failed) stream_->Close(false);
        return;
    }
    std::unique_lock<std::recursive_mutex> hold(readerLock);
    // The download ended before any block created a store, which is reported as a missing stream.
    // The lock must be released first: Raise may destroy the reader, and the mutex with it.
    if (!store_) {
        hold.unlock();
        Raise("NetStream.Play.StreamNotFound", "error");
        return;
    }
    // With a disk store the end travels through the pending list as a chunk without data, so the
    // worker notes it after the blocks queued ahead of it. A memory store has its blocks already,
    // and its end is noted at once.
    if (diskCache_) {
        auto marker = std::make_unique<PendingChunk>();
        marker->length = 0;
        PendingChunk* raw = marker.get();
        if (pendingTail_)
            pendingTail_->next = std::move(marker);
        else
            pendingHead_ = std::move(marker);
        pendingTail_ = raw;
        hold.unlock();
        wake_->Signal();
        NotifyStream();
        return;
    }
    hold.unlock();
    NoteStoreEnd();
    wake_->Signal();
    NotifyStream();
}

// Returns whether chunks are left. One call handles at most as many chunks as the ring has free
// slots, but at least one, so writing still advances when the ring is full of unread messages.
bool ProgressiveReader::FlushPendingChunks(bool lockHeld) {
    if (!store_ || !store_->IsOpen()) return pendingHead_ != nullptr;
    uint32_t budget = std::max<uint32_t>(FreeSlots(), 1);
    while (pendingHead_ && budget-- > 0 && !closing_) {
        std::unique_ptr<PendingChunk> chunk = std::move(pendingHead_);
        pendingHead_ = std::move(chunk->next);
        // Without this reset pendingTail_ would point to the chunk about to be freed, and the next
        // OnData would link through it.
        if (!pendingHead_) pendingTail_ = nullptr;
        // The chunk is already unlinked and owned here, so the lock can be released during the
        // write and OnData can go on queueing. This needs the recursive lock to be held exactly
        // once, as it is in Run.
        if (!lockHeld) readerLock.unlock();
        if (chunk->data)
            AppendToStore(chunk->data.get(), chunk->length);
        else
            NoteStoreEnd();
        if (!lockHeld) readerLock.lock();
    }
    return pendingHead_ != nullptr;
}

// Entered and left with readerLock held, though it is released while the file opens and during the
// sleeps. True tells Run to start its pass again.
bool ProgressiveReader::OpenLocalFile() {
    status_ &= ~kOpenPending;
    needsEndOfSequence_ = false;
    container_ = 0;
    hasVideo_ = false;
    index_.clear();
    currentIndex_ = 0;
    if (urlKind_ == kLocalFileUrl || urlKind_ == kUncUrl) {
        FileSystemBase* files = stream_->Host()->Files();
        if (!store_) {
            std::string path;
            if (!HasPrefix(url_, "file:") || !ConvertURLToFilePath(url_, path, false, true)) {
                path = url_;
            } else if (files) {
                // A file whose name holds a '%' sequence itself is found under the URL's spelling.
                KestrelFileString decoded = KestrelFileString::KestrelFileStringUTF8(path.c_str());
                std::string spelled;
                if (!files->Exists(decoded) && ConvertURLToFilePath(url_, spelled, false, false)) path = spelled;
            }
            store_ =
                std::make_unique<LocalFileDataStore>(files, KestrelFileString::KestrelFileStringUTF8(path.c_str()));
        }
        readerLock.unlock();
        bool opened = store_->Open();
        int64_t size = 0;
        if (opened && store_->GetSize(&size)) {
            // A local file is complete from the start, so its size serves as both expected and
            // loaded length.
            expectedLength_ = size;
            bytesLoaded_ = size;
            downloadEnded_ = true;
        }
        readerLock.lock();
        if (!opened) {
            // kOpenPending stays cleared, so the open is not tried again; Service turns this bit
            // into the StreamNotFound event.
            status_ |= kStreamNotFound;
            readerLock.unlock();
            Sleep50();
            readerLock.lock();
            return true;
        }
        return false;
    }
    if (urlKind_ == kWebUrl || urlKind_ == kFtpUrl) {
        if (store_ && store_->IsOpen()) return false;
        // No block has arrived yet. Putting the bit back makes Run come here again, so the store
        // is polled for about every 50 ms until OnData has created it.
        status_ |= kOpenPending;
        readerLock.unlock();
        Sleep50();
        readerLock.lock();
        return true;
    }
    return false;
}

void ProgressiveReader::ThreadMain(void* self) { static_cast<ProgressiveReader*>(self)->Run(); }

// One pass writes pending chunks, opens the source if asked, seeks if asked, and then reads on if
// the ring has room.
void ProgressiveReader::Run() {
    while (true) {
        idle_ = true;
        readerLock.lock();
        bool more = FlushPendingChunks(false);
        // Checked right after the flush, which itself stops early once closing_ is set.
        if (closing_) {
            readerLock.unlock();
            break;
        }
        if (status_ & kEndOfData) AppendEndOfSequence();
        if ((status_ & kOpenPending) && OpenLocalFile()) {
            readerLock.unlock();
            continue;
        }
        if (store_ && store_->IsOpen()) {
            readError_ = false;
            if (container_ == 0) DetectContainer();
            // Reading runs without readerLock, so its results are gathered in these per-pass
            // fields and merged into status_ below, once the lock is held again.
            tagTime_ = -1;
            tagPosition_ = store_->GetSavedPosition();
            passSeekNotify_ = passEndOfData_ = passSeekInvalid_ = passStructureInvalid_ = false;
            tagKeyframe_ = false;
            tagHeaderKind_ = kNoHeader;
            if (container_ == 1 && (status_ & kSeekPending)) PerformSeek();
            // More than one free slot is required because filling the last one would make the ring
            // look empty.
            if (container_ == 1 && FreeSlots() > 1 && !(status_ & kSeekPending)) {
                readerLock.unlock();
                ReadNext();
                readerLock.lock();
            }
            if (container_ == 2) {
                if (status_ & kSeekPending) PerformSeekMp4();
                ScanXmp();
                // Slots are kept for the timed text and images a seek replays.
                if (FreeSlots() > mp4Reserve_ + 1 && !(status_ & kSeekPending)) {
                    readerLock.unlock();
                    ReadNextMp4();
                    readerLock.lock();
                }
            }
            if (passEndOfData_) status_ |= kEndOfData;
            // The pending bit has to go along with the failure: while it is set, Service moves no
            // messages.
            if (passSeekInvalid_) status_ = (status_ | kSeekInvalid) & ~kSeekPending;
            if (passSeekNotify_) status_ |= kSeekDone;
            if (passStructureInvalid_) status_ |= kFileStructureInvalid;
            if (tagTime_ != -1) RecordIndexEntry();
        }
        readerLock.unlock();
        // Chunks left over by the flush would wait for the next signal if the pass went on to
        // sleep.
        if (more) continue;
        if (idle_) {
            if (worker_.IsStopRequested() || closing_) break;
            wake_->Wait(TThreadWait::kForever);
        }
    }
    std::lock_guard<std::mutex> hold(storeLock_);
    std::lock_guard<std::recursive_mutex> reader(readerLock);
    store_.reset();
}

// The extra reference keeps the reader alive while the event handler runs, even if the handler
// releases it. On false the reader no longer exists, so the caller must return without touching a
// member. For the same reason no caller may hold readerLock here.
bool ProgressiveReader::Raise(const char* code, const char* level, const AMFValue& details) {
    refCount_++;
    stream_->DispatchStatus(code, level, {}, details);
    if (--refCount_ == 0) {
        delete this;
        return false;
    }
    return true;
}

// Takes only the bits that stand for events. Open, seek and end-of-data bits are lasting state and
// stay: a status of 0x094 gives 0x080 (seek done) and leaves 0x014.
uint32_t ProgressiveReader::TakeReportedStatus() {
    std::lock_guard<std::recursive_mutex> hold(readerLock);
    uint32_t reported = 0;
    if (status_ & (kPlayCanStart | kStreamNotFound | kSeekInvalid))
        reported |= status_ & (kPlayCanStart | kStreamNotFound | kSeekInvalid);
    if (status_ & (kSeekDone | kFileStructureInvalid | kNoSupportedTrack))
        reported |= status_ & (kPlayCanStart | kSeekDone | kFileStructureInvalid | kNoSupportedTrack);
    status_ &= ~reported;
    return reported;
}

void ProgressiveReader::Service() {
    bool seekPending = false;
    {
        std::lock_guard<std::recursive_mutex> hold(readerLock);
        if (readIndex_ == writeIndex_ && status_ == 0) return;
        seekPending = (status_ & kSeekPending) != 0;
    }
    uint32_t reported = 0;
    AMFValue seekDetails;
    // Reads reported and seekDetails by reference, so both must be filled before the call. False
    // means the reader is gone and Service has to return at once.
    auto raiseStartAndSeek = [&]() {
        if ((reported & kPlayCanStart) && !Raise("NetStream.Play.Start", "status")) return false;
        if ((reported & kStreamNotFound) && !Raise("NetStream.Play.StreamNotFound", "error")) return false;
        if ((reported & kSeekInvalid) && !Raise("NetStream.Seek.InvalidTime", "error", seekDetails)) return false;
        if ((reported & kSeekDone) && !Raise("NetStream.Seek.Notify", "status")) return false;
        return true;
    };
    if (seekPending) {
        // Nothing moves while the worker repositions. The detail is read after the status: the
        // worker may end the seek between the two, and its time is set before its status.
        reported = TakeReportedStatus();
        seekDetails = AMFValue::Number(lastValidSeekTime_ / 1000.0);
        if (!raiseStartAndSeek()) return;
        wake_->Signal();
        NotifyStream();
        return;
    }
    bool ended = false;
    if (stream_->playbackQueue.bufferTimeMs != 0) {
        TransferMessages();
        // The queue's lock is taken before readerLock, the same order as in TransferMessages,
        // where PopMessage runs under the queue's lock.
        std::lock_guard<std::recursive_mutex> queue(stream_->playbackQueue.lock);
        std::lock_guard<std::recursive_mutex> hold(readerLock);
        if (status_ & kEndOfData) {
            uint32_t length = stream_->playbackQueue.BufferLengthLocked(true);
            // The end of the file is not yet the end of playback: the ring has to be empty before
            // the queue is told that nothing more comes, and the queue has to be played out before
            // the stop. Clearing kEndOfData then keeps the stop from being raised again on the
            // next tick.
            if (readIndex_ == writeIndex_) {
                stream_->playbackQueue.MarkSourceComplete();
                if (length == 0) {
                    status_ &= ~kEndOfData;
                    ended = true;
                }
            }
        }
    }
    // Read after the transfer: what the worker reported comes before the buffer notices of the
    // messages it read after reporting.
    reported = TakeReportedStatus();
    seekDetails = AMFValue::Number(lastValidSeekTime_ / 1000.0);
    if (!raiseStartAndSeek()) return;
    if (ended) {
        // The buffer's flush notice, when its check has not come round yet, precedes the stop.
        bool flush = stream_->playbackQueue.TakeFlushNotice() || movieVersion_ <= 10;
        // The notice is taken before the version is looked at, so it is used up for movie versions
        // up to 10 too, which get this event in any case.
        if (flush && !Raise("NetStream.Buffer.Flush", "status")) return;
        if (!Raise("NetStream.Play.Stop", "status")) return;
    }
    if ((reported & kFileStructureInvalid) && !Raise("NetStream.Play.FileStructureInvalid", "status")) return;
    if ((reported & kNoSupportedTrack) && !Raise("NetStream.Play.NoSupportedTrackFound", "status")) return;
}

void ProgressiveReader::TransferMessages() {
    PlaybackQueue& queue = stream_->playbackQueue;
    if (queue.bufferTimeMs == 0) return;
    // Short buffer times are raised to 100: a bufferTimeMs of 20 still lets the queue fill to 100.
    uint32_t threshold = std::max<uint32_t>(queue.bufferTimeMs, 100);
    int taken = 0, queued = 0;
    for (; taken < static_cast<int>(kRingSize); taken++) {
        uint32_t length = queue.BufferLength(false);
        // Video alone can make the queue look long enough. Audio that falls short of the buffer
        // time, or has no message waiting, therefore keeps the transfer going past the threshold.
        bool needsAudio = false;
        if (stream_->audioFormat != NetStream::kNoAudio)
            needsAudio = queue.QueuedTime(RtmpMessage::kAudioKind) < queue.bufferTimeMs ||
                         !stream_->PeekHead(RtmpMessage::kAudioKind);
        RtmpMessage* m = nullptr;
        {
            std::lock_guard<std::recursive_mutex> hold(queue.lock);
            if (needsAudio || length <= threshold || length == 0xFFFFFFFF || queue.buffering) m = PopMessage();
        }
        if (!m) break;
        switch (m->Type()) {
            case 8:
            case 9:
            case 15:
            case 18:
            case 40:
            case 41:
            case 50:
                stream_->EnqueueMessage(m, false);
                queued++;
                break;
            default:
                delete m;
        }
    }
    // Slots have become free, so the worker may be able to read on.
    if (taken == static_cast<int>(kRingSize) || queued > 0) {
        wake_->Signal();
        NotifyStream();
    }
}

// Passes on data messages and drops the rest of the ring. A run of dropped messages with
// timestamps leaves a single empty data message: types 9, 8, 18, 9 give gap, nothing, the data
// message, gap. gapMark_ outlives the call, so a run that spans ticks still leaves only one.
void ProgressiveReader::TransferDataOnly() {
    if (stream_->playbackQueue.bufferTimeMs == 0) return;
    for (uint32_t round = 0; round < kRingSize; round++) {
        RtmpMessage* m = PopMessage();
        if (!m) break;
        uint8_t type = m->Type();
        if (type == 15 || type == 18 || type == 50) {
            stream_->EnqueueMessage(m, true);
            gapMark_ = false;
        } else {
            // Read before the delete. Messages stamped 0 are dropped without leaving a gap
            // message.
            bool stamped = m->Timestamp() != 0;
            delete m;
            if (stamped && !gapMark_) {
                auto* gap = new RtmpMessage(0);
                gap->SetType(kRtmpData);
                gap->SetDataSize(0);
                stream_->EnqueueMessage(gap, true);
                gapMark_ = true;
            }
        }
        wake_->Signal();
        NotifyStream();
    }
}
