// The FLV side of the progressive reader, on its worker thread: the container's header, one tag
// per pass into the ring, the index of every tag read (the files carry none), seeks through the
// index or by scanning forward past it, the codec headers replayed after a seek, and the end of
// an H.264 stream.
#include <cstring>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/progressive/ProgressiveReader.h"
#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

// Type byte, three bytes of body size, three of time plus one extending it, three of stream
// number. The four-byte size that trails each body is not part of this and is read separately.
constexpr uint32_t kTagHeader = 11;

// A short read counts as a failure, so no caller parses a half-filled buffer. The position may
// still have moved by then, which is why failing callers let the store go with Unlock(false).
bool ReadExactly(MediaDataStore* store, void* into, uint32_t length) {
    uint32_t got = 0;
    return store->Read(into, length, &got) && got == length;
}

uint32_t Be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

// The low 24 bits of the time come first and the top eight follow in byte 7. Bytes 00 00 10 01
// give 0x01000010, or 16777232 ms.
uint32_t TagTime(const uint8_t* header) { return Be24(header + 4) | (uint32_t(header[7]) << 24); }

bool FourCC(const uint8_t* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

}  // namespace

// A position that cannot be told counts as past the end. An expected length of zero or less means
// it is unknown, and then no position is past it. Callers hold the store's lock, since the answer
// depends on its current position.
bool ProgressiveReader::PastExpectedEnd() {
    int64_t at = 0;
    return !store_->Tell(&at) || (expectedLength_ > 0 && at >= expectedLength_);
}

// Entered and left with readerLock held. It is dropped before the store is locked, because the
// intake may hold readerLock while it waits for the store; taking them in the other order here
// could leave both threads waiting.
void ProgressiveReader::DetectContainer() {
    readerLock.unlock();
    store_->Lock(false);
    int64_t size = 0, at = 0;
    // With fewer than eight bytes neither signature can be tested, so nothing is decided and no
    // status is set.
    if (detectionDone_ || !store_->GetSize(&size) || size < 8) {
        store_->Unlock(false);
        readerLock.lock();
        return;
    }
    uint8_t head[8];
    readError_ = !store_->Seek(0, kSeekFromStart, &at) || !ReadExactly(store_.get(), head, 8);
    bool flv = !readError_ && std::memcmp(head, "FLV", 3) == 0;
    // An MP4 file opens with a box: four bytes of size, then its four-letter type, hence the test
    // at offset 4.
    bool mp4 = !readError_ && (FourCC(head + 4, "wide") || FourCC(head + 4, "moov") || FourCC(head + 4, "ftyp"));
    if (readError_) {
        store_->Unlock(false);
        readerLock.lock();
        return;
    }
    if (flv) {
        uint8_t header[9];
        uint8_t previous[4];
        // The header states its own length in bytes 5 to 8, high byte first, and the first tag is
        // found from that rather than from a fixed 9. A length of 9 seeks to 9 and reads the
        // four-byte size after it, leaving the store at 13, where the first tag starts.
        bool ok = store_->Seek(0, kSeekFromStart, &at) && ReadExactly(store_.get(), header, 9);
        uint32_t headerSize =
            ok ? (uint32_t(header[5]) << 24 | uint32_t(header[6]) << 16 | uint32_t(header[7]) << 8 | header[8]) : 0;
        ok = ok && store_->Seek(headerSize, kSeekFromStart, &at) && at == static_cast<int64_t>(headerSize) &&
             ReadExactly(store_.get(), previous, 4);
        if (ok) {
            // Unlock(true) keeps the position just reached, so the first ReadNext starts on the
            // first tag.
            store_->Unlock(true);
            readerLock.lock();
            container_ = 1;
            status_ |= kPlayCanStart;
            return;
        }
        readError_ = true;
        store_->Unlock(false);
        readerLock.lock();
        // A header that points past a complete file never becomes readable.
        if (downloadEnded_) {
            detectionDone_ = true;
            status_ |= kStreamNotFound;
        }
        return;
    }
    if (mp4) {
        // DetectMp4 is called with the store locked and readerLock free, and returns with the
        // store let go and readerLock held, so nothing is left to release here.
        DetectMp4();
        return;
    }
    // Eight bytes were read and match neither container. More data cannot change them, so the
    // verdict is final.
    store_->Unlock(true);
    readerLock.lock();
    detectionDone_ = true;
    status_ |= kStreamNotFound;
}

// A tag is taken whole or not at all. Only when its header, body and trailing size have all been
// read is the position kept and the message passed on; otherwise Unlock(false) returns to the
// start of the tag.
void ProgressiveReader::ReadNext() {
    store_->Lock(true);
    // Taken before reading, so that a pass that fails reports the end of data only if it crossed
    // the end itself.
    bool atEnd = PastExpectedEnd();
    uint8_t header[kTagHeader];
    uint32_t got = 0;
    readError_ = !store_->Read(header, kTagHeader, &got) || got != kTagHeader;
    RtmpMessage* message = nullptr;
    if (!readError_) {
        uint32_t bodySize = Be24(header + 1);
        int64_t size = 0, at = 0;
        store_->GetSize(&size);
        store_->Tell(&at);
        // The body is allocated only once its bytes are in the store. With 1000 bytes stored, a
        // position of 911 and a body of 100, only 89 are left, so no message is made and the tag
        // is tried again later.
        if (size - at >= static_cast<int64_t>(bodySize)) {
            message = new (std::nothrow) RtmpMessage(bodySize);
            if (!message || message->Capacity() < bodySize) {
                readError_ = true;
            } else {
                std::memcpy(message->header, header, kTagHeader);
                if (bodySize > 0 && !ReadExactly(store_.get(), message->Payload(), bodySize)) readError_ = true;
            }
            const uint8_t* body = message && !readError_ ? message->Payload() : nullptr;
            uint8_t type = header[0] & 0x1F;
            uint16_t kind = kNoHeader;
            if (body && bodySize >= 2) {
                // Sound format 10 is AAC and video codec 7 is H.264; in both, a second byte of 0
                // marks a decoder header instead of media. The kind is kept in the index so that
                // ReplaySequenceHeaders can find these tags after a seek.
                if (type == kRtmpAudio && (body[0] >> 4) == 10 && body[1] == 0) kind = kAacHeader;
                if (type == kRtmpVideo) {
                    videoCodec_ = body[0] & 0x0F;
                    if (videoCodec_ == 7 && body[1] == 0) kind = kAvcHeader;
                }
            }
            uint8_t previous[4];
            // The trailing size is not checked against the body. Reading it moves the store on to
            // the next tag.
            if (!readError_ && !ReadExactly(store_.get(), previous, 4)) readError_ = true;
            if (readError_) {
                delete message;
                message = nullptr;
            } else {
                // This is measured after the trailing size, so it is true for the tag that
                // completes the file. It arms the end of sequence for H.264 before the tag itself
                // is examined, which lets a real end of sequence below disarm it again.
                if (PastExpectedEnd()) {
                    passEndOfData_ = true;
                    if (videoCodec_ == 7) needsEndOfSequence_ = true;
                }
                // The store must be let go before ReplaySequenceHeaders, which locks it itself,
                // and before PutMessage fills the ring.
                store_->Unlock(true);
                tagTime_ = TagTime(header);
                tagHeaderKind_ = kind;
                if (type == kRtmpVideo) {
                    hasVideo_ = true;
                    if (bodySize > 0) {
                        tagKeyframe_ = (body[0] >> 4) == 1;
                        if ((body[0] & 0x0F) == 7 && bodySize >= 2) {
                            // A packet type of 2 is the stream's own end of sequence, so none
                            // needs to be added. Any other H.264 tag moves the time for an added
                            // one to 1 ms after itself: a tag at 4000 gives 4001.
                            if (body[1] == 2)
                                needsEndOfSequence_ = false;
                            else
                                lastAvcTime_ = static_cast<uint32_t>(tagTime_) + 1;
                        }
                    }
                    // The first key frame after a seek uses up the request. If it is an H.264
                    // picture, the decoder headers go into the ring here, ahead of the frame that
                    // depends on them.
                    if (resendSequenceHeaders_ && tagKeyframe_) {
                        if ((body[0] & 0x0F) == 7 && bodySize >= 2 && body[1] == 1)
                            ReplaySequenceHeaders(static_cast<int32_t>(tagTime_));
                        resendSequenceHeaders_ = false;
                    }
                }
                PutMessage(message);
                return;
            }
        }
    }
    // The tag has not all arrived: read it again from its start next time, unless the whole
    // file is here, when a tag that runs past its end ends the data.
    int64_t size = 0;
    // Bytes left over after the saved position mean the last tag is cut short; a file that ends
    // exactly between tags has none. The flag lets this be reported once, until a seek through the
    // index clears it.
    if (downloadEnded_ && !truncatedTail_ && store_->GetSize(&size) && store_->GetSavedPosition() < size) {
        truncatedTail_ = true;
        passEndOfData_ = true;
        passStructureInvalid_ = true;
    }
    if (!atEnd && PastExpectedEnd()) passEndOfData_ = true;
    store_->Unlock(false);
}

// Keeps one entry per tag in file order. After a seek back the reader passes tags already listed,
// so only the counter moves: with 500 entries and a seek to entry 120, the next 380 calls add
// nothing. The tag fields must describe the current tag before the call.
void ProgressiveReader::RecordIndexEntry() {
    if (currentIndex_ >= index_.size()) {
        if (index_.capacity() == 0) index_.reserve(8192);
        index_.push_back({static_cast<int32_t>(tagTime_), tagPosition_, static_cast<uint16_t>(tagKeyframe_ ? 1 : 0),
                          tagHeaderKind_});
    }
    currentIndex_++;
}

void ProgressiveReader::ReplaySequenceHeaders(int32_t time) {
    // The latest header of each kind at or before the key frame, from the index of this file.
    std::vector<int64_t> positions;
    {
        std::lock_guard<std::recursive_mutex> hold(readerLock);
        // The search runs from the newest entry back. The time test matters because the index may
        // reach beyond the seek point, and a later header could describe a different format.
        for (uint16_t kind : {uint16_t(kAvcHeader), uint16_t(kAacHeader)}) {
            for (size_t i = index_.size(); i-- > 0;) {
                if (index_[i].sequenceHeaderKind == kind && index_[i].time <= time) {
                    positions.push_back(index_[i].position);
                    break;
                }
            }
        }
    }
    // The caller has let the store go; the delivering thread must not append between a seek
    // here and the read after it. Lock(false) leaves the reader's saved position as it was.
    // The ring is filled once the store is let go: the intake may hold readerLock while it waits
    // for the store.
    int64_t at = 0;
    RtmpMessage* replayed[2] = {};
    size_t made = 0;
    store_->Lock(false);
    for (int64_t position : positions) {
        uint8_t header[kTagHeader];
        // A header that cannot be read is left out, and the other one and the key frame still go
        // through.
        if (!store_->Seek(position, kSeekFromStart, &at) || !ReadExactly(store_.get(), header, kTagHeader)) continue;
        uint32_t bodySize = Be24(header + 1);
        auto* message = new (std::nothrow) RtmpMessage(bodySize);
        if (!message) continue;
        std::memcpy(message->header, header, kTagHeader);
        // The copy takes the key frame's time, as its own could lie far before the position
        // sought.
        message->SetTimestamp(static_cast<uint32_t>(time));
        if (message->Capacity() < bodySize || (bodySize && !ReadExactly(store_.get(), message->Payload(), bodySize))) {
            delete message;
            continue;
        }
        replayed[made++] = message;
    }
    store_->Unlock(false);
    for (size_t i = 0; i < made; i++) PutMessage(replayed[i]);
}

// Entered and left with readerLock held. The seek is answered from the index if that reaches the
// target; otherwise ScanForward passes over one more tag and kSeekPending stays set.
void ProgressiveReader::PerformSeek() {
    needsEndOfSequence_ = false;
    int32_t target = seekTarget_;
    readerLock.unlock();
    ClearMessages();
    readerLock.lock();
    if (index_.empty() || index_.back().time < target) {
        ScanForward();
        return;
    }
    size_t count = index_.size();
    // The last entry at or before the target (entry 0 when the target precedes them all).
    size_t lo = 0, hi = count;
    // Entries from hi on are later than the target, and lo is at or before it unless lo is 0. For
    // times 0, 40, 80, 120 and target 100, lo goes to 2, hi to 3, and entry 2 is chosen.
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (index_[mid].time <= target)
            lo = mid;
        else
            hi = mid;
    }
    size_t chosen = lo;
    if (movieVersion_ >= 8)
        while (chosen > 0 && index_[chosen - 1].time == index_[chosen].time) chosen--;
    // Video can only start at a key frame, so the search goes forward and may land past the
    // target. If no key frame is indexed from here on, more of the file has to be scanned.
    if (hasVideo_ && !index_[chosen].keyframe) {
        size_t next = chosen + 1;
        while (next < count && !index_[next].keyframe) next++;
        if (next >= count) {
            ScanForward();
            return;
        }
        chosen = next;
    }
    // The step to a key frame may have landed among tags of equal time, so the earliest of them is
    // looked for again.
    if (movieVersion_ >= 8)
        while (chosen > 0 && index_[chosen - 1].time == index_[chosen].time) chosen--;
    // The counter must match the new position, or RecordIndexEntry would list the tags read next a
    // second time.
    currentIndex_ = chosen;
    truncatedTail_ = false;
    int64_t position = index_[chosen].position;
    readerLock.unlock();
    store_->Lock(true);
    int64_t at = 0;
    bool ok = store_->Seek(position, kSeekFromStart, &at);
    store_->Unlock(ok);
    readerLock.lock();
    status_ &= ~(kSeekPending | kEndOfData);
    if (movieVersion_ >= 8) passSeekNotify_ = true;
    resendSequenceHeaders_ = true;
}

// Passes over one tag without making a message, setting the same tag fields as ReadNext. Only the
// first two body bytes are read, enough to tell key frames and decoder headers. Entered and left
// with readerLock held.
void ProgressiveReader::ScanForward() {
    readerLock.unlock();
    store_->Lock(true);
    int64_t at = 0;
    bool atEnd = PastExpectedEnd();
    tagPosition_ = 0;
    store_->Tell(&tagPosition_);
    uint8_t header[kTagHeader];
    bool failed = !ReadExactly(store_.get(), header, kTagHeader);
    if (!failed) {
        tagTime_ = TagTime(header);
        tagHeaderKind_ = kNoHeader;
        uint32_t bodySize = Be24(header + 1);
        // What is left to skip is the body and its trailing size, less the bytes looked at: a body
        // of 500 gives 504, then 502.
        int64_t remaining = static_cast<int64_t>(bodySize) + 4;
        uint8_t type = header[0] & 0x1F;
        uint8_t body[2] = {};
        uint32_t look = std::min<uint32_t>(bodySize, 2);
        if (look > 0 && (type == kRtmpAudio || type == kRtmpVideo)) {
            failed = !ReadExactly(store_.get(), body, look);
            remaining -= look;
            if (type == kRtmpAudio && look == 2 && (body[0] >> 4) == 10 && body[1] == 0) tagHeaderKind_ = kAacHeader;
            if (type == kRtmpVideo) {
                hasVideo_ = true;
                tagKeyframe_ = (body[0] >> 4) == 1;
                if (look == 2 && (body[0] & 0x0F) == 7 && body[1] == 0) tagHeaderKind_ = kAvcHeader;
            }
        }
        int64_t size = 0, before = 0;
        store_->GetSize(&size);
        store_->Tell(&before);
        // The size is compared first, so that a tag is passed over only when all of it has
        // arrived.
        if (!failed && before + remaining <= size && store_->Seek(remaining, kSeekFromCurrent, &at)) {
            if (expectedLength_ > 0 && at >= expectedLength_) passEndOfData_ = true;
            store_->Unlock(true);
            idle_ = false;
            if (movieVersion_ == 8) passSeekNotify_ = true;
            readerLock.lock();
            return;
        }
        failed = true;
        tagTime_ = -1;
    }
    // Letting go without keeping the position and locking again returns to the saved one, so the
    // end test below measures from the tag's start and not from the bytes read in vain.
    if (movieVersion_ >= 8) {
        store_->Unlock(false);
        store_->Lock(true);
    }
    if (!atEnd && PastExpectedEnd()) passEndOfData_ = true;
    store_->Unlock(false);
    readerLock.lock();
    // Content before version 8 waits for more of the file instead.
    if (movieVersion_ >= 8) {
        lastValidSeekTime_ = 0;
        if (!index_.empty()) {
            lastValidSeekTime_ = static_cast<uint32_t>(index_.back().time);
            // With video the last valid time is that of the last key frame, or of entry 0 if no
            // later one is found. Key frames at 0 and 80 with other tags at 40 and 120 give 80.
            if (hasVideo_ && index_.size() >= 2) {
                lastValidSeekTime_ = static_cast<uint32_t>(index_[0].time);
                for (size_t i = index_.size() - 1; i >= 1; i--)
                    if (index_[i].keyframe) {
                        lastValidSeekTime_ = static_cast<uint32_t>(index_[i].time);
                        break;
                    }
            }
        }
        passSeekInvalid_ = true;
    }
}

// The flag is cleared before the version is tested, so one end of data asks for at most one end of
// sequence.
void ProgressiveReader::AppendEndOfSequence() {
    if (!needsEndOfSequence_) return;
    needsEndOfSequence_ = false;
    // The version of the content that started the stream: the host is the player thread's.
    if (movieVersion_ < 11) return;
    auto* message = RtmpMessage::Create(5);
    if (!message) return;
    message->SetType(kRtmpVideo);
    message->SetDataSize(5);
    message->SetTimestamp(lastAvcTime_);
    // Key frame and codec 7 in the first byte, packet type 2 for the end of sequence, then a
    // composition offset of zero.
    static const uint8_t kEnd[5] = {0x17, 0x02, 0x00, 0x00, 0x00};
    std::memcpy(message->Payload(), kEnd, 5);
    PutMessage(message);
}
