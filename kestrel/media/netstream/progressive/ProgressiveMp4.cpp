// The MP4 and F4V side of the progressive reader, on its worker thread: the movie box read into
// a flat table of samples once it has arrived, each sample made into the message its FLV tag
// would be (with the stream's metadata messages before the first), seeks through the table to
// the key frame at or before the target, and the decoder configurations, timed text and images
// in force replayed after a seek.
#include <algorithm>
#include <cstring>

#include "kestrel/media/mp4/MP4DataMessages.h"
#include "kestrel/media/mp4/MP4FileReader.h"
#include "kestrel/media/mp4/MetadataMessageWriter.h"
#include "kestrel/media/mp4/XMPScanner.h"
#include "kestrel/media/netstream/progressive/ProgressiveReader.h"
#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

// RTMP message types for data: 18 carries AMF0 and 15 carries AMF3.
constexpr uint8_t kDataAmf0 = 18;
constexpr uint8_t kDataAmf3 = 15;
// The audio header byte of MP3 samples (44 kHz, 16-bit, stereo), whatever the file holds, and
// the AAC headers.
constexpr uint8_t kMp3AudioByte = 0x2F;
// Sound format 10 in the high four bits; the low four say 44 kHz, 16-bit, stereo, as AAC tags do
// whatever the real rate is.
constexpr uint8_t kAacAudioByte = 0xAF;
// 16 MiB. Sample sizes come from the file's tables, so they are held to this before any memory is
// taken for them.
constexpr uint32_t kMostSampleBytes = 0x1000000;

bool ReadExactly(MediaDataStore* store, void* into, uint32_t length) {
    uint32_t got = 0;
    return store->Read(into, length, &got) && got == length;
}

}  // namespace

// Returns a new message that the caller must pass on or delete, or null if none could be made.
RtmpMessage* ProgressiveReader::DataMessage(const std::vector<uint8_t>& body, uint32_t time) const {
    // The builders open an AMF3 stream's body with its 0 byte already.
    const uint32_t size = uint32_t(body.size());
    RtmpMessage* m = RtmpMessage::Create(size);
    if (!m) return nullptr;
    m->SetType(as3Stream_ ? kDataAmf3 : kDataAmf0);
    m->SetDataSize(size);
    m->SetTimestamp(time);
    m->SetStreamId(0);
    if (size) std::memcpy(m->Payload(), body.data(), size);
    return m;
}

// Entered with the store locked and readerLock free; each path leaves with the store let go and
// readerLock held. The parser object is kept between calls while the movie box is still arriving.
void ProgressiveReader::DetectMp4() {
    if (!mp4_) mp4_ = std::make_unique<MP4FileReader>();
    if (!xmp_) xmp_ = std::make_unique<XMPScanner>();
    int64_t size = 0;
    store_->GetSize(&size);
    // Once the download has ended the bytes present are the true length. Until then it is the
    // expected one, which may be unknown.
    const int64_t length = downloadEnded_ ? size : expectedLength_.load();
    const bool parsed = mp4_->Parse(store_.get(), nullptr, length);
    const uint64_t count = parsed ? mp4_->SampleCount() : 0;
    // Every sample takes at least a byte of the file, and its few configuration records lie in
    // the tables: a count past the file's length is a table that lies, and would have its records
    // made (and memory taken for them) for bytes that never come. While the length is unknown the
    // bytes that arrived bound it, and the count is judged again once more arrive.
    const int64_t room = length > 0 ? length : size;
    const bool countLies = parsed && count > uint64_t(std::max<int64_t>(room, 0));
    if (!parsed || countLies) {
        // A failed parse is final only when the parser says so, and may otherwise just need more
        // bytes. Too high a count is final only when the length is known: 5000 samples in a file
        // of 1000 bytes are refused at once.
        const bool broken = parsed ? length > 0 : mp4_->Failed();
        store_->Unlock(true);
        readerLock.lock();
        if (broken) {
            detectionDone_ = true;
            status_ |= kFileStructureInvalid;
        }
        return;
    }
    mp4Table_.clear();
    mp4Table_.reserve(size_t(count));
    MP4SampleRecord r;
    // This also stops if the parser yields no further sample, so the table may hold fewer entries
    // than the count.
    while (mp4Table_.size() < count && mp4_->NextSample(&r))
        mp4Table_.push_back({int32_t(r.time), int64_t(r.offset), int64_t(r.size), int32_t(r.compositionOffset),
                             uint8_t(r.kind), uint8_t(r.track), uint8_t(r.frameType)});
    store_->Unlock(true);
    readerLock.lock();
    // The container is set only now, with the table filled and readerLock held, so that whoever
    // sees it as 2 under the lock finds the table complete.
    container_ = 2;
    detectionDone_ = true;
    hasVideo_ = mp4_->VideoTrack() >= 0;
    mp4Index_ = 0;
    // Minus one means the track has no sample to replay; 0 would be a real table entry.
    std::fill(std::begin(mp4Replay_), std::end(mp4Replay_), -1);
    if (mp4Table_.empty()) {
        status_ |= kNoSupportedTrack;
        return;
    }
    status_ = (status_ & ~(kSeekPending | kPlayCanStart)) | kPlayCanStart;
}

// Makes one attempt per call and stops asking once the packet is found or the scanner has
// finished. Entered and left with readerLock held, which is dropped while the store is in use.
void ProgressiveReader::ScanXmp() {
    if (!xmpScanPending_ || !xmp_) return;
    readerLock.unlock();
    store_->Lock(true);
    int64_t size = 0;
    store_->GetSize(&size);
    const bool found = xmp_->Scan(store_.get(), nullptr, downloadEnded_ ? size : expectedLength_.load());
    if (found || xmp_->Done()) xmpScanPending_ = false;
    store_->Unlock(true);
    readerLock.lock();
}

// Makes the message for a text or image sample; the caller holds the store's lock, as the position
// is moved. Null has two meanings: after a short read readError_ is set and the sample may be
// tried again, while for a size out of range or a sample that gives no body it is not set here.
RtmpMessage* ProgressiveReader::ConvertedSample(size_t entry, uint32_t time) {
    const Mp4Entry& e = mp4Table_[entry];
    int64_t at = 0;
    if (e.size < 0 || e.size > kMostSampleBytes || !store_->Seek(e.position, kSeekFromStart, &at)) return nullptr;
    std::vector<uint8_t> bytes(size_t(e.size));
    if (!bytes.empty() && !ReadExactly(store_.get(), bytes.data(), uint32_t(bytes.size()))) {
        readError_ = true;
        return nullptr;
    }
    MetadataMessageWriter writer(mp4_.get(), as3Stream_);
    std::optional<std::vector<uint8_t>> body =
        e.type == kMP4KindText ? BuildOnTextData(writer, e.track, bytes.data(), int64_t(bytes.size()))
                               : BuildOnImageData(writer, e.track, bytes.data(), uint32_t(bytes.size()));
    return body ? DataMessage(*body, time) : nullptr;
}

// Sends the decoder configurations in force at the given time, video before audio. The caller
// holds the store's lock.
void ProgressiveReader::SendDecoderConfigs(int32_t time) {
    // The entry numbers of configurations are collected once and kept, so later seeks do not walk
    // the whole table again.
    for (; configsExamined_ < mp4Table_.size(); ++configsExamined_) {
        const uint8_t type = mp4Table_[configsExamined_].type;
        if (type == kMP4KindAvcConfig || type == kMP4KindAacConfig) configs_.push_back(configsExamined_);
    }
    for (uint8_t type : {uint8_t(kMP4KindAvcConfig), uint8_t(kMP4KindAacConfig)}) {
        const Mp4Entry* chosen = nullptr;
        // The newest at or before the time wins. With configurations at 0 and 5000, a key frame at
        // 7000 gets the second and one at 3000 the first.
        for (auto it = configs_.rbegin(); it != configs_.rend(); ++it) {
            const Mp4Entry& e = mp4Table_[*it];
            if (e.type == type && e.time <= time) {
                chosen = &e;
                break;
            }
        }
        if (!chosen || chosen->size < 0 || chosen->size > kMostSampleBytes) continue;
        const bool video = type == kMP4KindAvcConfig;
        const uint32_t header = video ? 5 : 2;
        RtmpMessage* m = RtmpMessage::Create(header + uint32_t(chosen->size));
        if (!m) continue;
        m->SetType(video ? kRtmpVideo : kRtmpAudio);
        m->SetDataSize(header + uint32_t(chosen->size));
        // Stamped with the key frame's time, not the configuration's own, so that it does not
        // arrive with a time from before the seek.
        m->SetTimestamp(uint32_t(time));
        m->SetStreamId(0);
        uint8_t* out = m->Payload();
        if (video) {
            const uint8_t h[5] = {uint8_t(chosen->Marked() ? 0x17 : 0x27), 0, 0, 0, 0};
            std::memcpy(out, h, 5);
        } else {
            out[0] = kAacAudioByte;
            out[1] = 0;
        }
        // The position is put back whether or not the read succeeds, so the caller finds the store
        // where it left it.
        int64_t saved = 0, at = 0;
        store_->Tell(&saved);
        const bool ok = store_->Seek(chosen->position, kSeekFromStart, &at) &&
                        (chosen->size == 0 || ReadExactly(store_.get(), out + header, uint32_t(chosen->size)));
        store_->Seek(saved, kSeekFromStart, &at);
        if (!ok) {
            delete m;
            continue;
        }
        PutMessage(m);
    }
}

// Sends at most one sample per pass, preceded by whatever must come before it: metadata, XMP,
// replayed text and images, then decoder configurations. The index moves on only when the sample
// was sent or can never be sent.
void ProgressiveReader::ReadNextMp4() {
    if (mp4Table_.empty() || mp4Index_ >= mp4Table_.size()) return;
    store_->Lock(true);
    const bool atEnd = PastExpectedEnd();
    if (mp4Index_ == 0) {
        MetadataMessageWriter writer(mp4_.get(), as3Stream_);
        const std::vector<uint8_t> body = BuildOnMetaData(writer);
        if (!body.empty())
            if (RtmpMessage* m = DataMessage(body, 0)) PutMessage(m);
    }
    if (xmp_ && xmp_->Found() && (mp4Index_ == 0 || xmpSendPending_)) {
        xmpSendPending_ = false;
        if (RtmpMessage* m = DataMessage(BuildOnXMPData(*xmp_, as3Stream_), 0)) PutMessage(m);
    }
    const Mp4Entry e = mp4Table_[mp4Index_];
    // After a seek, the text and images in force are sent with the time of the sample about to be
    // read. Each slot is emptied as it is used, so they go out once per seek.
    if (mp4Reserve_ > 0) {
        for (int track = 0; track < kMp4Tracks; ++track) {
            if (mp4Replay_[track] < 0) continue;
            if (RtmpMessage* m = ConvertedSample(size_t(mp4Replay_[track]), uint32_t(e.time))) PutMessage(m);
            mp4Replay_[track] = -1;
        }
        mp4Reserve_ = 0;
    }
    const bool avc = e.type == kMP4KindAvc || e.type == kMP4KindAvcConfig || e.type == kMP4KindAvcEnd;
    // Configurations are sent only ahead of a real picture. If the first marked entry is itself a
    // configuration or an end of sequence, it goes out as an ordinary sample and the request is
    // still cleared.
    if (avc && resendSequenceHeaders_ && e.Marked()) {
        if (e.type == kMP4KindAvc) SendDecoderConfigs(e.time);
        resendSequenceHeaders_ = false;
    }
    RtmpMessage* message = nullptr;
    bool skipped = false;
    int64_t at = 0;
    // A size out of range will not improve with more data, so the entry is skipped for good
    // instead of holding up the ones after it.
    if (e.size < 0 || e.size > kMostSampleBytes) {
        skipped = true;
    } else if (e.type == kMP4KindText || e.type == kMP4KindImage) {
        // A sample that gives no message is passed over rather than tried on every pass.
        message = ConvertedSample(mp4Index_, uint32_t(e.time));
        skipped = !message && !readError_;
    } else if (store_->Seek(e.position, kSeekFromStart, &at)) {
        uint8_t header[5] = {};
        uint32_t headerLength = 0;
        uint8_t type = kRtmpVideo;
        switch (e.type) {
            case kMP4KindAmf0:
            case kMP4KindAmf3:
                type = e.type == kMP4KindAmf0 ? kDataAmf0 : kDataAmf3;
                break;
            case kMP4KindVP6:
            case kMP4KindVP6Alpha: {
                const MP4Track* track = mp4_->VideoTrack() >= 0 ? &mp4_->Track(uint32_t(mp4_->VideoTrack())) : nullptr;
                const int32_t w = track ? track->displayWidth : 0, h = track ? track->displayHeight : 0;
                // Frame type in the high four bits, 1 for a key frame and 2 for others; codec 4 is
                // VP6 and 5 is VP6 with alpha. A VP6 key frame gives 0x14.
                header[0] = uint8_t((e.Marked() ? 0x10 : 0x20) | (e.type == kMP4KindVP6Alpha ? 5 : 4));
                header[1] = uint8_t(~((w << 4) | (h & 0x0F)));
                headerLength = 2;
                hasVideo_ = true;
                break;
            }
            case kMP4KindAvc:
            case kMP4KindAvcConfig:
            case kMP4KindAvcEnd: {
                header[0] = e.Marked() ? 0x17 : 0x27;
                if (e.type == kMP4KindAvc) {
                    // The composition offset is signed and goes out as 24 bits, high byte first.
                    // An offset of -40 becomes 0xFFFFD8, so its bytes are FF FF D8.
                    const uint32_t cts = uint32_t(e.compositionOffset) & 0xFFFFFF;
                    header[1] = 1;
                    header[2] = uint8_t(cts >> 16);
                    header[3] = uint8_t(cts >> 8);
                    header[4] = uint8_t(cts);
                } else if (e.type == kMP4KindAvcEnd) {
                    // Packet type 2 ends the sequence. A configuration matches neither branch and
                    // keeps the 0 that marks a decoder header.
                    header[1] = 2;
                }
                headerLength = 5;
                hasVideo_ = true;
                break;
            }
            case kMP4KindMP3:
                type = kRtmpAudio;
                header[0] = kMp3AudioByte;
                headerLength = 1;
                break;
            case kMP4KindAacConfig:
            case kMP4KindAac:
                type = kRtmpAudio;
                header[0] = kAacAudioByte;
                // As in an FLV tag, 1 marks AAC media and 0 its configuration.
                header[1] = e.type == kMP4KindAac ? 1 : 0;
                headerLength = 2;
                break;
            default:
                skipped = true;
                break;
        }
        if (!skipped) {
            const uint32_t size = headerLength + uint32_t(e.size);
            message = RtmpMessage::Create(size);
            if (message) {
                message->SetType(type);
                message->SetDataSize(size);
                message->SetTimestamp(uint32_t(e.time));
                message->SetStreamId(0);
                std::memcpy(message->Payload(), header, headerLength);
                // The payload has not all arrived. The message is dropped and the index stays, so
                // a later pass builds it afresh.
                if (e.size > 0 && !ReadExactly(store_.get(), message->Payload() + headerLength, uint32_t(e.size))) {
                    readError_ = true;
                    delete message;
                    message = nullptr;
                }
            }
        }
    }
    if (message || skipped) {
        store_->Unlock(true);
        // The table lists the whole movie, so its last entry ends the data even if other bytes
        // follow in the file.
        if (mp4Index_ + 1 == mp4Table_.size()) passEndOfData_ = true;
        if (message) PutMessage(message);
        // The index is moved under readerLock, since a seek sets it too. The store has been let go
        // by now, which keeps the two locks from being taken in opposite orders.
        std::lock_guard<std::recursive_mutex> hold(readerLock);
        ++mp4Index_;
        idle_ = false;
        return;
    }
    // Not all here yet: the same sample is tried on a later pass.
    if (!atEnd && PastExpectedEnd()) passEndOfData_ = true;
    store_->Unlock(false);
}

// Entered and left with readerLock held. Unlike the FLV side there is no scanning forward: the
// table is complete, so a target either falls within it or is refused.
void ProgressiveReader::PerformSeekMp4() {
    needsEndOfSequence_ = false;
    const int32_t target = seekTarget_;
    readerLock.unlock();
    ClearMessages();
    readerLock.lock();
    if (mp4Table_.empty()) return;
    // No entry can ever turn up for a target past the last sample, so the seek is reported invalid
    // and the data as ended.
    if (mp4Table_.back().time < target) {
        lastValidSeekTime_ = 0;
        passEndOfData_ = true;
        passSeekInvalid_ = true;
        return;
    }
    size_t lo = 0, hi = mp4Table_.size();
    // Finds the last entry at or before the target, or entry 0 if there is none. This relies on
    // the table being in order of time.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (mp4Table_[mid].time <= target)
            lo = mid;
        else
            hi = mid;
    }
    size_t chosen = lo;
    while (chosen > 0 && mp4Table_[chosen - 1].time == mp4Table_[chosen].time) chosen--;
    // Goes back to a key frame, never forward: with key frames at 0 and 2000, a target of 1900
    // lands on 0. The entries that share the key frame's time are then included, so that sound
    // stored just before it is not lost.
    if (hasVideo_) {
        while (chosen > 0 && mp4Table_[chosen].frameType != 1) chosen--;
        while (chosen > 0 && mp4Table_[chosen - 1].time == mp4Table_[chosen].time) chosen--;
    }
    mp4Index_ = chosen;
    const int64_t position = mp4Table_[chosen].position;
    readerLock.unlock();
    store_->Lock(true);
    int64_t at = 0;
    const bool ok = store_->Seek(position, kSeekFromStart, &at);
    store_->Unlock(ok);
    readerLock.lock();
    // The outcome is passed on according to whether the store could move there.
    if (ok)
        passSeekNotify_ = true;
    else
        passSeekInvalid_ = true;
    resendSequenceHeaders_ = true;
    status_ &= ~(kSeekPending | kEndOfData);
    mp4Reserve_ = 0;
    std::fill(std::begin(mp4Replay_), std::end(mp4Replay_), -1);
    // Text and images stay in force until replaced, so the latest of each track up to the landing
    // point is noted for ReadNextMp4. Later entries overwrite earlier ones: text on one track at
    // entries 3 and 9 with a landing at 12 leaves 9.
    if (mp4_ && (mp4_->HasText() || mp4_->HasImages())) {
        for (size_t i = 0; i <= chosen && i < mp4Table_.size(); ++i) {
            const Mp4Entry& e = mp4Table_[i];
            if ((e.type == kMP4KindText || e.type == kMP4KindImage) && e.track < kMp4Tracks)
                mp4Replay_[e.track] = int64_t(i);
        }
        // Counts the slots in use; zero tells ReadNextMp4 that there is nothing to replay.
        for (int64_t r : mp4Replay_) mp4Reserve_ += r >= 0 ? 1 : 0;
    }
}
