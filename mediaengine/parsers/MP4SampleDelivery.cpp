// How the MP4 parser turns the walk into samples: the index of the movie (or
// the current fragment), delivery in index order under the owner's pacing,
// encryption information, the next fragment, and seeking by time.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/parsers/MP4Parser.h"

namespace {

constexpr uint32_t kMaxSubsamples = 131072;
// The most auxiliary bytes read ahead in one trip: a movie may claim millions of samples.
constexpr int64_t kAuxFetchBytes = 1 << 20;

bool IsAudioCode(int32_t c) { return c == kMP4MP3 || c == kMP4AAC || (c >= kMP4AC3 && c <= kMP4DTSE); }
bool IsVideoCode(int32_t c) { return c == kMP4H264 || c == kMP4HEVC; }
// Nonzero sync bits of either kind count: flags of 3 means encrypted with sync kind 1, and gives
// true.
bool IsSync(const MP4SampleIndexEntry& e) { return (e.flags >> 1) & 3; }
// Entries whose payload is a codec configuration held in memory, not bytes at a position in the
// stream.
bool IsConfiguration(const MP4SampleIndexEntry& e) {
    return e.formatCode == kMP4H264Config || e.formatCode == kMP4HEVCConfig || e.formatCode == kMP4AACConfig;
}
// Auxiliary information that lies outside "senc" and has not been read yet.
bool AuxiliaryPending(const MP4SampleIndexEntry& e) { return e.auxSize && !e.auxBuffer && !IsConfiguration(e); }

// The kind, sample type and codecs a format code gives a sample.
void Describe(MediaSample* s, const MP4SampleIndexEntry& e) {
    // A type of -1 stands for a video frame whose sample type depends on the entry's sync bits.
    struct Row {
        int32_t code, kind, type, audio, video;
    };
    static const Row kRows[] = {
        {kMP4Amf0, kMediaData, 0, 0, 0},
        {kMP4Amf3, kMediaData, 0, 0, 0},
        {kMP4H264, kMediaVideo, -1, 0, kCodecH264},
        {kMP4H264Config, kMediaVideo, kSampleAVCConfig, 0, kCodecH264},
        {kMP4EndOfSequence, kMediaVideo, kSampleEndOfSequence, 0, kCodecH264},
        {kMP4HEVC, kMediaVideo, -1, 0, kCodecHEVC},
        {kMP4HEVCConfig, kMediaVideo, kSampleHEVCConfig, 0, kCodecHEVC},
        {kMP4HEVCEndOfSequence, kMediaVideo, kSampleEndOfSequence, 0, kCodecHEVC},
        {kMP4MP3, kMediaAudio, kSampleAudioFrame, kCodecMP3, 0},
        {kMP4AACConfig, kMediaAudio, kSampleAACConfig, kCodecAAC, 0},
        {kMP4AAC, kMediaAudio, kSampleAudioFrame, kCodecAAC, 0},
        {kMP4AC3, kMediaAudio, kSampleAudioFrame, kCodecAC3, 0},
        {kMP4EAC3, kMediaAudio, kSampleAudioFrame, kCodecEAC3, 0},
        {kMP4DTSC, kMediaAudio, kSampleAudioFrame, kCodecDTSC, 0},
        {kMP4DTSE, kMediaAudio, kSampleAudioFrame, kCodecDTSE, 0},
        // The reader takes these as the movie's sound too, and the format names their codecs.
        {kMP4DTSH, kMediaAudio, kSampleAudioFrame, kCodecDTSH, 0},
        {kMP4DTSL, kMediaAudio, kSampleAudioFrame, kCodecDTSL, 0},
    };
    for (const Row& r : kRows) {
        // A format code without a row falls through the loop and leaves the sample's fields as
        // they were constructed.
        if (r.code != e.formatCode) continue;
        s->kind = r.kind;
        s->sampleType = r.type >= 0 ? r.type : (IsSync(e) ? kSampleKeyFrame : kSampleFrame);
        s->audioCodec = r.audio;
        s->videoCodec = r.video;
        return;
    }
}

}  // namespace

void MP4Parser::DropIndex() {
    // Tells a DeliverEntry that has let go of the lock that its entry no longer exists.
    ++indexChanges_;
    for (MP4SampleIndexEntry& e : index_) {
        if (e.auxBuffer) e.auxBuffer->Release();
    }
    index_.clear();
    audioConfigs_.clear();
    videoConfigs_.clear();
    // An empty list makes the next FindSeekPoint build the seek points again from the new index.
    keySamples_.clear();
}

// Walks the reader's samples into index_ and replaces the delivery window with the lowest and
// highest presentation time found. The walk ends at the announced total or when the reader has no
// more, whichever comes first.
void MP4Parser::BuildIndex() {
    DropIndex();
    if (!box_) return;
    const int64_t total = box_->TotalSamples();
    index_.reserve(static_cast<size_t>(total > 0 ? total : 0));
    windowStart_ = INT64_MAX;
    windowEnd_ = 0;
    MP4SampleInfo info;
    while (static_cast<int64_t>(index_.size()) < total && box_->NextSample(info)) {
        MP4SampleIndexEntry e;
        e.decodeTime = info.decodeTime;
        // Times at the edge of the range saturate in the direction of the offset instead of
        // wrapping round.
        if (__builtin_add_overflow(info.decodeTime, info.compositionOffset, &e.presentationTime))
            e.presentationTime = info.compositionOffset > 0 ? INT64_MAX : INT64_MIN;
        e.position = info.position;
        e.size = info.size;
        e.ivSize = info.ivSize;
        e.formatCode = static_cast<uint8_t>(info.formatCode);
        // Moves the encryption bit from bit 2 to bit 0 and the sync kind from bits 0-1 to bits
        // 1-2: 5 (binary 101) becomes 3, encrypted with sync kind 1.
        e.flags = static_cast<uint8_t>(((info.flags >> 2) & 1) | ((info.flags & 3) << 1));
        e.configuration = info.configuration;
        e.auxSize = info.auxSize;
        e.auxPosition = info.auxPosition;
        // Without auxData the size and position alone are kept; AuxiliaryPending then holds for
        // the entry, and its bytes are fetched when delivery reaches it.
        if (info.auxSize && info.auxData) {
            e.auxBuffer = AllocateMediaBuffer(Pool(), info.auxSize);
            memcpy(e.auxBuffer->data, info.auxData, info.auxSize);
            e.auxBuffer->length = info.auxSize;
        }
        if (info.keyIdLength) {
            memcpy(e.keyId, info.keyId, 16);
            e.keyIdLength = info.keyIdLength;
        }
        if (e.presentationTime < windowStart_) windowStart_ = e.presentationTime;
        if (e.presentationTime > windowEnd_) windowEnd_ = e.presentationTime;
        const uint32_t at = static_cast<uint32_t>(index_.size());
        // Remembered in index order, so that delivery after a seek can find the last configuration
        // before the cursor.
        if (e.formatCode == kMP4AACConfig) audioConfigs_.push_back(at);
        if (e.formatCode == kMP4H264Config || e.formatCode == kMP4HEVCConfig) videoConfigs_.push_back(at);
        index_.push_back(e);
    }
    // With no samples the window becomes 0 to 0 instead of starting at INT64_MAX.
    if (index_.empty()) windowStart_ = 0;
    else if (windowStart_ > windowEnd_) windowStart_ = windowEnd_;
}

// Runs with mutex_ held, the output callback included. The state changes before delivered_ is
// signalled, so a woken ParseFor finds the stream ended.
void MP4Parser::EndStream() {
    state_ = kParserEnded;
    runMode_ = kRunModePause;
    if (output_) output_->OnEndOfStream(0);
    delivered_.Signal();
}

bool MP4Parser::SeekReader(int64_t position) {
    if (!adapter_) return false;
    if (box_) {
        // The payload comes from the stream itself: nothing may stay buffered.
        box_->ResetReader();
    }
    return adapter_->Seek(position, true);
}

// The bytes are an IV of ivSize, a two-byte count, then six bytes for each subsample. A false
// result makes the caller end the stream, so the sample never goes out without its decryption
// data.
bool MP4Parser::AttachAuxiliary(MediaSample* s, MediaBuffer* aux, int32_t size, int32_t ivSize) {
    if (!aux || size < ivSize || ivSize < 0) return false;
    free(s->ivBytes);
    s->ivBytes = nullptr;
    s->ivLength = 0;
    if (ivSize > 0) {
        s->ivBytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(ivSize)));
        if (!s->ivBytes) return false;
        memcpy(s->ivBytes, aux->data, static_cast<size_t>(ivSize));
        s->ivLength = ivSize;
    }
    // The subsample map that follows the IV.
    if (size - ivSize > 7) {
        const uint8_t* p = aux->data + ivSize;
        const uint32_t count = uint32_t(p[0]) << 8 | p[1];
        uint32_t running = 0;
        int32_t at = ivSize + 2;
        // A count larger than the data is cut off by the at + 6 test, so no entry is read past
        // size.
        for (uint32_t i = 0; i < count && at + 6 <= size && s->ranges.count < kMaxSubsamples; ++i, at += 6) {
            const uint8_t* q = aux->data + at;
            const uint32_t clear = uint32_t(q[0]) << 8 | q[1];
            const uint32_t prot = uint32_t(q[2]) << 24 | uint32_t(q[3]) << 16 | uint32_t(q[4]) << 8 | q[5];
            // The first value is where the protected bytes start within the sample. Pairs of 5
            // clear and 100 protected, then 10 and 50, give starts of 5 and 115, because running
            // stands at 105 after the first.
            s->ranges.Append({running + clear, prot, clear, prot});
            running += clear + prot;
        }
    }
    return true;
}

MP4Parser::Delivery MP4Parser::DeliverEntry(uint32_t i) {
    // This reference is into index_ and holds just until the lock is let go below.
    MP4SampleIndexEntry& e = index_[i];
    // Auxiliary information outside "senc" is read before the payload: where it leads the
    // samples, the reader then passes through the data once.
    if (AuxiliaryPending(e) && !FetchAuxiliary(i)) {
        EndStream();
        return Delivery::kEnded;
    }
    auto* s = new MediaSample;
    if (e.keyIdLength) {
        memcpy(s->keyId, e.keyId, 16);
        s->keyIdLength = e.keyIdLength;
    }
    if (IsConfiguration(e)) {
        // The record is copied into a buffer of the sample's own; an absent or empty one still
        // gives a sample, with no payload.
        const int32_t n = e.configuration ? static_cast<int32_t>(e.configuration->size()) : 0;
        if (n > 0) {
            s->buffer = AllocateMediaBuffer(Pool(), n);
            memcpy(s->buffer->data, e.configuration->data(), static_cast<size_t>(n));
            s->buffer->length = n;
            s->data = s->buffer->data;
            s->size = n;
        }
    } else if (e.size != 0) {
        // The position is sought for each sample, because tracks interleave and auxiliary reads
        // move the stream. A payload that cannot be read in full ends the stream.
        if (!SeekReader(e.position) || !adapter_->ReadIntoSample(static_cast<int32_t>(e.size), s)) {
            s->Release();
            EndStream();
            return Delivery::kEnded;
        }
    }
    // After a seek nothing goes out earlier than the point found: a configuration from time 0 sent
    // again for a seek to 4 s is stamped 4 s. The decode time stays as indexed.
    s->time = e.presentationTime > seekFloor_ ? e.presentationTime : seekFloor_;
    s->decodeTime = e.decodeTime;
    Describe(s, e);
    // An encrypted entry without a key ID is not flagged.
    if ((e.flags & 1) && e.keyIdLength) s->flags |= kSampleFlagEncrypted;
    if (e.auxBuffer && !AttachAuxiliary(s, e.auxBuffer, e.auxSize, e.ivSize)) {
        s->Release();
        EndStream();
        return Delivery::kEnded;
    }
    // Without the lock a seek may rebuild the index: nothing of the entry is read after this.
    const int64_t time = s->time;
    const bool captions = e.formatCode == kMP4H264 || e.formatCode == kMP4H264Config;
    // Taken while the lock is still held, so a seek or rebuild that happens with the lock free
    // shows as a difference afterwards.
    const uint32_t changes = indexChanges_;
    sei_.sink = captionTarget_;
    mutex_.Unlock();
    // Has to come before OnSample, because the sample is then handed over to the output and must
    // not be touched here again.
    if (captions) sei_.ExtractFromSample(s);
    if (output_) output_->OnSample(s, 0);
    else s->Release();
    mutex_.Lock();
    // A seek made meanwhile set the time and the cursor delivery goes on from.
    if (indexChanges_ != changes) return Delivery::kSuperseded;
    // Written just when no seek came in between; a seek sets this time itself, and the old
    // sample's time would overwrite it.
    lastDelivered_ = time;
    return Delivery::kDelivered;
}

// Reads the pending auxiliary bytes of this entry and of those after it in one batch, so that
// delivery does not jump back for each sample. Buffers filled before a failure stay with their
// entries, and DropIndex releases them.
bool MP4Parser::FetchAuxiliary(uint32_t from) {
    if (!adapter_ || !box_) return false;
    // The entries from here on that wait for theirs, as far as the budget goes.
    std::vector<uint32_t> batch;
    int64_t bytes = 0;
    // The budget is tested before an entry is added, so the entry asked for is in the batch and
    // the total can pass 1048576 bytes by less than one record.
    for (uint32_t k = from; k < index_.size() && bytes < kAuxFetchBytes; ++k) {
        if (!AuxiliaryPending(index_[k])) continue;
        batch.push_back(k);
        bytes += index_[k].auxSize;
    }
    // Bytes of a track fragment lie within the fragment, which ends with its media data.
    int64_t limit = INT64_MAX, length = 0;
    if (adapter_->GetLength(&length) && adapter_->IsLengthFinal()) limit = length;
    // For a fragment the bound is the tighter of the file's length and the place where the next
    // fragment would begin.
    if (box_->Fragmented() && box_->ResumePosition() < limit) limit = box_->ResumePosition();
    for (uint32_t k : batch) {
        const MP4SampleIndexEntry& e = index_[k];
        // Written as a subtraction so that a huge position cannot overflow: with a limit of 1000
        // and 16 bytes, 984 is the last position that passes.
        if (e.auxPosition < 0 || e.auxPosition > limit - e.auxSize) return false;
    }
    // One trip through the data in the order of the positions, whatever order the tracks and
    // runs give them; bytes that follow one another are read in one piece.
    std::stable_sort(batch.begin(), batch.end(),
                     [this](uint32_t a, uint32_t b) { return index_[a].auxPosition < index_[b].auxPosition; });
    std::vector<uint8_t> bytesRead;
    for (size_t first = 0; first < batch.size();) {
        const int64_t start = index_[batch[first]].auxPosition;
        // The run grows while the next record starts exactly at end. Records of 16 bytes at 500,
        // 516 and 540 give two reads, 500 to 532 and 540 to 556.
        int64_t end = start + index_[batch[first]].auxSize;
        size_t last = first + 1;
        while (last < batch.size() && index_[batch[last]].auxPosition == end) end += index_[batch[last++]].auxSize;
        bytesRead.resize(static_cast<size_t>(end - start));
        int64_t got = 0;
        if (!box_->SeekTo(adapter_, start) || !box_->ReadBytes(adapter_, bytesRead.data(), end - start, &got) ||
            got != end - start)
            return false;
        for (size_t k = first; k < last; ++k) {
            MP4SampleIndexEntry& e = index_[batch[k]];
            MediaBuffer* b = AllocateMediaBuffer(Pool(), e.auxSize);
            if (!b) return false;
            // Cuts the entry's own bytes out of the run, by its distance from the start of the
            // run.
            memcpy(b->data, bytesRead.data() + (e.auxPosition - start), e.auxSize);
            b->length = e.auxSize;
            e.auxBuffer = b;
        }
        first = last;
    }
    return true;
}

// Called with mutex_ held, and sends one indexed sample at most, besides configurations repeated
// after a seek. When the index is used up it moves on to the next fragment or ends the stream.
bool MP4Parser::DeliveryStep() {
    if (state_ == kParserEnded) return false;
    const uint32_t count = static_cast<uint32_t>(index_.size());
    if (seekPending_) {
        // Cleared before anything is sent: a seek that arrives while the lock is free sets it
        // again, and that must not be lost.
        seekPending_ = false;
        int64_t audio = -1, video = -1;
        for (uint32_t k : audioConfigs_) {
            // The lists ascend, so the last match is the nearest one: with configurations at 0 and
            // 40 and the cursor at 57, entry 40 is sent again. One at the cursor itself goes out
            // in the normal course.
            if (k < cursor_) audio = k;
        }
        for (uint32_t k : videoConfigs_) {
            if (k < cursor_) video = k;
        }
        for (const int64_t k : {audio, video}) {
            if (k < 0) continue;
            const Delivery d = DeliverEntry(static_cast<uint32_t>(k));
            if (d != Delivery::kDelivered) return d == Delivery::kSuperseded;
        }
    }
    if (cursor_ < count) {
        // Advanced before delivery, because a seek during delivery sets cursor_ itself; advancing
        // afterwards would skip the entry it chose.
        const uint32_t at = cursor_++;
        const Delivery d = DeliverEntry(at);
        if (d != Delivery::kDelivered) return d == Delivery::kSuperseded;
        if (cursor_ < count) {
            if (lastDelivered_ <= windowEnd_) {
                // The sample that crosses the limit is still delivered: with a limit of 2 s and
                // samples at 1.96, 2.00 and 2.04 s, the pause comes after the last of them. The
                // signal lets ParseFor return.
                if (lastDelivered_ > deliveryLimit_) {
                    runMode_ = kRunModePause;
                    delivered_.Signal();
                }
            } else {
                // One sample past the window is not yet the end, since tracks interleave and times
                // are not in index order. Delivery goes on if a later entry lies inside the
                // window, and the search gives up once both audio and video were seen outside it.
                bool goOn = false, audio = false, video = false;
                for (uint32_t k = at; k < count && !(audio && video); ++k) {
                    if (index_[k].presentationTime < windowEnd_) {
                        goOn = true;
                        break;
                    }
                    audio |= IsAudioCode(index_[k].formatCode);
                    video |= IsVideoCode(index_[k].formatCode);
                }
                if (!goOn) {
                    EndStream();
                    return false;
                }
            }
        }
        return true;
    }
    if (box_ && box_->Fragmented()) {
        // With a ParseFor outstanding, delivery stops at the fragment's end even when its time
        // limit is not reached; the signal below then answers the caller.
        if (requested_) runMode_ = kRunModePause;
        const int64_t resume = box_->ResumePosition();
        int64_t length = 0;
        // If the length is unknown the next fragment is tried anyway, and the failing read shows
        // the end.
        const bool more = adapter_->GetLength(&length) && (!adapter_->IsLengthFinal() || resume < length);
        // A pass that ends where it began (a fragment that lies inside the movie box
        // it is found from) would deliver the same fragment for ever.
        if (more && SeekReader(resume) && box_->ParseFragment(adapter_, &stop_) && !adapter_->IsAtEnd() &&
            box_->ResumePosition() > resume) {
            cursor_ = 0;
            BuildIndex();
            if (index_.empty()) {
                EndStream();  // the data held no further fragment
                return false;
            }
            state_ = kParserParsing;
            uint32_t entry = 0;
            // A fragment that starts a segment of the index is announced to the output, and
            // delivery waits until the run mode is set to run again.
            if (box_->FindSegmentByOffset(resume, &entry)) {
                if (output_) output_->OnSegmentReached(resume, entry);
                runMode_ = kRunModePause;
            }
            delivered_.Signal();
            return true;
        }
    }
    // Reached by a plain movie whose index is used up, and by a fragmented one with no further
    // fragment to read.
    EndStream();
    return false;
}

// Lets the thread run and blocks until it signals delivered_, so it must not be called on the
// parse thread itself, which would then wait for its own signal.
EngineStatus MP4Parser::ParseFor(bool, int64_t durationNs) {
    MutexLocker lock(&mutex_);
    if (!box_ || stop_) return kParseError;
    // A failed or refused stream has no thread that would answer the wait.
    if (state_ == kParserStopped || state_ == kParserWrongFormat) return kParseError;
    requested_ = true;
    if (durationNs == INT64_MAX) {
        deliveryLimit_ = INT64_MAX;
    } else {
        // Counts the duration from the first sample when nothing earlier was delivered: a window
        // starting at 10 s and a request of 2 s give a limit of 12 s, not 2 s.
        if (lastDelivered_ < windowStart_) lastDelivered_ = windowStart_;
        // Times of a lying file may sit at the end of the range: the limit saturates.
        if (__builtin_add_overflow(lastDelivered_, durationNs, &deliveryLimit_)) deliveryLimit_ = INT64_MAX;
    }
    // A limit at the window's end is not exceeded by a sample inside it, so such a request runs
    // until the stream or the fragment ends.
    if (deliveryLimit_ > windowEnd_) deliveryLimit_ = windowEnd_;
    if (state_ == kParserEnded) {
        // The end is reported again and the call returns at once, since the thread delivers
        // nothing in this state.
        if (output_) output_->OnEndOfStream(0);
        delivered_.Reset();
        return kEof;
    }
    // Reset under the lock, before the thread may run; a signal left from earlier would end the
    // wait before anything was delivered.
    delivered_.Reset();
    runMode_ = kRunModeRun;
    wake_.Signal();
    // DeliveryStep needs the lock, so waiting with it held would block both sides.
    mutex_.Unlock();
    delivered_.Wait(&kWaitForever);
    mutex_.Lock();
    // The open under way when the request came may have failed meanwhile.
    if (state_ == kParserStopped || state_ == kParserWrongFormat) return kParseError;
    // Also returned when the wait ended with the end of the stream; the next call then gives kEof.
    return kSuccess;
}

// Takes the wanted time in time and replaces it with the time of the point found. A fragmented
// movie is answered from its segment index, a plain one from key samples gathered on first use,
// which also sets seekIndex_ for Seek.
EngineStatus MP4Parser::FindSeekPoint(int64_t& time, int64_t& position, bool& atEnd) {
    MutexLocker lock(&mutex_);
    if (!box_) return kWaitingForInit;
    // A segment index answers before any fragment has been read (the opening pass of a
    // file that has one reads no fragment).
    if (box_->Fragmented() && index_.empty() && box_->SegmentIndex().empty()) {
        atEnd = true;
        time = INT64_MAX;
        return kSuccess;
    }
    atEnd = false;
    if (box_->Fragmented()) {
        // The status of the segment lookup is passed on by a cast, which is right just while these
        // two values agree.
        static_assert(kMP4NoSegment == kInvalidOperation);
        int64_t start = 0;
        const int32_t status = box_->FindSegmentByTime(time, &position, &start);
        if (status == 0) time = start;
        return static_cast<EngineStatus>(status);
    }
    const uint32_t count = static_cast<uint32_t>(index_.size());
    if (keySamples_.empty()) {
        int64_t last = INT64_MIN;
        bool anyVideoSync = false;
        for (uint32_t k = 0; k < count; ++k) {
            const MP4SampleIndexEntry& e = index_[k];
            if (!(IsVideoCode(e.formatCode) && IsSync(e))) continue;
            anyVideoSync = true;
            // The latest audio frame not after the key frame, back to the previous key frame.
            int64_t pick = k;
            // Starts the seek at sound that leads into the picture. For a key frame at 2.00 s
            // preceded by audio at 1.98 and 2.02 s, the walk back skips 2.02 and picks 1.98; with
            // no such audio the key frame itself is used.
            for (int64_t j = int64_t(k) - 1; j >= 0; --j) {
                const MP4SampleIndexEntry& a = index_[j];
                if (IsVideoCode(a.formatCode) && IsSync(a)) break;
                const bool audio = a.formatCode >= kMP4MP3 && a.formatCode <= kMP4DTSL && a.formatCode != kMP4Text &&
                                   a.formatCode != kMP4Image;
                if (audio && a.presentationTime <= e.presentationTime) {
                    pick = j;
                    break;
                }
            }
            // Keeps the times strictly rising, which the binary search needs; an entry with an
            // equal or earlier time is left out.
            if (index_[pick].presentationTime > last) {
                keySamples_.push_back(static_cast<uint32_t>(pick));
                last = index_[pick].presentationTime;
            }
        }
        // Without a video key frame, as in a sound-only movie, each sample later than those before
        // it becomes a seek point.
        if (!anyVideoSync) {
            for (uint32_t k = 0; k < count; ++k) {
                if (index_[k].presentationTime > last) {
                    keySamples_.push_back(k);
                    last = index_[k].presentationTime;
                }
            }
        }
    }
    if (keySamples_.empty()) return kInvalidOperation;
    // Looks for the last point not after the wanted time. With points at 0, 2, 4 and 6 s and 5 s
    // wanted, the search stops at 6 and the step back below gives 4.
    int64_t low = 0, high = static_cast<int64_t>(keySamples_.size()), mid = 0;
    for (;;) {
        if (low >= high) {
            mid = low;
            break;
        }
        mid = (low + high) / 2;
        const int64_t t = index_[keySamples_[mid]].presentationTime;
        if (t == time) break;
        if (t < time) low = mid + 1;
        else high = mid - 1;
    }
    // A time past the last point leaves mid one beyond the list. A time before the first point
    // gives the first one, although it is later than asked.
    if (mid > static_cast<int64_t>(keySamples_.size()) - 1) mid = static_cast<int64_t>(keySamples_.size()) - 1;
    while (mid > 0 && index_[keySamples_[mid]].presentationTime > time) --mid;
    const MP4SampleIndexEntry& found = index_[keySamples_[mid]];
    time = found.presentationTime;
    position = found.position;
    seekIndex_ = keySamples_[mid];
    return kSuccess;
}

EngineStatus MP4Parser::Seek(int64_t timeNs) {
    MutexLocker lock(&mutex_);
    // Makes a delivery in progress return kSuperseded, so that it does not overwrite the time and
    // cursor set here.
    ++indexChanges_;
    lastDelivered_ = timeNs;
    int64_t time = timeNs, position = 0;
    bool atEnd = false;
    seekIndex_ = 0;
    // Takes mutex_ a second time on this thread, so the mutex has to allow nested locking.
    EngineStatus status = FindSeekPoint(time, position, atEnd);
    if (status != kSuccess) return status;
    // For a fragment the position found is that of a segment, not an index entry, so delivery
    // starts at its first sample.
    cursor_ = box_ && box_->Fragmented() ? 0 : seekIndex_;
    seekPending_ = true;
    seekFloor_ = time;
    if (!source_ || !adapter_) return kWaitingForInit;
    if (!SeekReader(position)) return kInvalidOperation;
    if (output_) output_->OnSeekDone(time, 1);
    if (box_ && box_->Fragmented() && !box_->SegmentIndex().empty()) {
        // The stream already stands at the segment found; its fragment is parsed here on the
        // caller's thread, under the lock, so that the index is ready before delivery resumes.
        if (!box_->ParseFragment(adapter_, &stop_)) {
            state_ = kParserStopped;
            return kParseError;
        }
        cursor_ = 0;
        BuildIndex();
    }
    state_ = kParserParsing;
    if (output_) output_->OnSeekDone(time, 1);
    if (state_ == kParserParsing) {
        // After Abort, Close or a change of source no thread is running. The lock is let go for
        // the join and taken again before the start.
        if (!threadStarted_ || stop_) {
            mutex_.Unlock();
            StopThread();
            mutex_.Lock();
            StartThread();
        } else {
            wake_.Signal();
        }
    }
    return kSuccess;
}
