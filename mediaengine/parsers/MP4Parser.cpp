/*
 * Opens an MP4 file or a new fragment and runs the thread that turns it into samples. ThreadMain
 * is a state machine: it sniffs the first box, parses the header or fragment, announces the format
 * and builds the index, then repeats DeliveryStep until the run mode or the state holds it. Bytes
 * are pulled: the box reader asks the stream adapter, which requests data from the source and
 * receives it through OnData inside that same call. Callers write state_ or runMode_ and then
 * signal wake_. The mutex covers the index and the pacing fields, while the opening passes read
 * without it.
 */
#include "mediaengine/parsers/MP4Parser.h"

#include <cstdlib>
#include <cstring>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"

namespace {

constexpr int32_t kAcceptAllAudio = 63;

}  // namespace

// ---- The stream adapter ----

bool MP4StreamAdapter::Seek(int64_t offset, bool absolute) {
    const int64_t target = absolute ? offset : position_ + offset;
    // Already there: the source is left alone and atEnd_ keeps its value, because nothing has
    // moved.
    if (target == position_) return true;
    atEnd_ = false;
    if (target >= 0 && source_ && source_->Seek(target)) {
        position_ = target;
        return true;
    }
    return target == position_;
}

// destination_ and wanted_ are set up for OnData, which copies and counts down while the request
// runs. With 100 bytes asked for and 60 delivered, wanted_ ends at 40 and *got is 60.
int32_t MP4StreamAdapter::Read(uint8_t* destination, int32_t count, int32_t* got) {
    *got = 0;
    if (!source_) return kWaitingForInit;
    if (count <= 0) return kMP4ReadAll;
    destination_ = destination;
    wanted_ = count;
    EngineStatus status = source_->RequestData(count);
    *got = count - wanted_;
    destination_ = nullptr;
    wanted_ = 0;
    // An end of data that still brought bytes counts as a good read, so a caller has to compare
    // *got with count. An end without bytes, or another failure, sets atEnd_.
    if (status == kSuccess || (status == kEof && *got > 0)) return kMP4ReadAll;
    atEnd_ = true;
    return status;
}

// Sets filling_ so that OnData hands over the buffer itself instead of copying. The size must
// equal count exactly: kEof is accepted as a status, but a payload cut short by it still fails.
bool MP4StreamAdapter::ReadIntoSample(int32_t count, MediaSample* sample) {
    if (!source_ || !sample) return false;
    filling_ = sample;
    EngineStatus status = source_->RequestData(count);
    filling_ = nullptr;
    return (status == kSuccess || status == kEof) && sample->size == count;
}

// The source is asked once and the answer is kept, a failure included. An unknown length reads as
// INT64_MAX with IsLengthFinal false, so a caller that needs the real end has to look at both.
bool MP4StreamAdapter::GetLength(int64_t* length) {
    if (!lengthAsked_) {
        lengthAsked_ = true;
        int64_t size = 0;
        lengthKnown_ = source_ && source_->GetSize(&size) == kSuccess && size >= 0;
        length_ = lengthKnown_ ? size : INT64_MAX;
    }
    *length = length_;
    return true;
}

void MP4StreamAdapter::Resume() {
    // Read clears wanted_ before it returns, so this asks again just while a read is under way,
    // and then for the bytes still lacking.
    if (wanted_ > 0 && source_) source_->RequestData(wanted_);
}

void MP4StreamAdapter::OnData(MediaBuffer* buffer) {
    if (!buffer || buffer->length <= 0) return;
    // Counts what the source delivered, not what is copied below: the source has moved past the
    // whole buffer even when it is longer than wanted_.
    position_ += buffer->length;
    if (filling_) {
        // The buffer becomes the payload without a copy; a sample asked for in one
        // request gets it in one buffer.
        if (filling_->buffer) filling_->buffer->Release();
        // The sample gets a reference of its own, which keeps data valid for as long as the sample
        // holds the buffer.
        buffer->AddRef();
        filling_->buffer = buffer;
        filling_->data = buffer->data;
        filling_->size = buffer->length;
        return;
    }
    // Clamped so that a long buffer cannot run past the reader's memory: with 10 bytes wanted and
    // 16 delivered, 10 are copied.
    int32_t take = buffer->length < wanted_ ? buffer->length : wanted_;
    if (take > 0 && destination_) {
        memcpy(destination_, buffer->data, static_cast<size_t>(take));
        destination_ += take;
        wanted_ -= take;
    }
}

// ---- The component ----

MP4Parser::MP4Parser(IEngine* e) {
    sei_.Init(e);
    thread_.Create();
    wake_.Init(false);
    opened_.Init(true);
    delivered_.Init(true);
    mutex_.Init();
}

MP4Parser::~MP4Parser() {
    // Comes first because it joins the thread, which uses the mutex and the events destroyed
    // below.
    Close(false);
    mutex_.Destroy();
    delivered_.Destroy();
    opened_.Destroy();
    wake_.Destroy();
    thread_.Destroy();
}

bool MP4Parser::SetOutput(ISampleSink* sink) {
    MutexLocker lock(&mutex_);
    captionTarget_ = sink;
    sei_.sink = sink;
    return ParserComponent::SetOutput(sink);
}

void MP4Parser::StartThread() {
    // ThreadMain leaves its loop as soon as it sees stop_ set, so the flag is cleared before the
    // start. Resetting delivered_ removes the signal that StopThread leaves behind.
    stop_ = 0;
    delivered_.Reset();
    if (threadStarted_) thread_.Join(&kWaitForever);
    threadStarted_ = thread_.Start("ParseThread", ThreadMain, this);
}

// Must be called without mutex_ held: the thread takes that lock itself, and the join would never
// return. Each event is signalled because the thread may be waiting on wake_ and a ParseFor caller
// on delivered_.
void MP4Parser::StopThread() {
    stop_ = 1;
    wake_.Signal();
    opened_.Signal();
    delivered_.Signal();
    if (threadStarted_) thread_.Join(&kWaitForever);
    threadStarted_ = false;
}

EngineStatus MP4Parser::Open(IOpenListener* listener) {
    if (!source_) return kWaitingForInit;
    MutexLocker lock(&mutex_);
    // A fragmented movie whose header is known keeps its reader and tracks; the new data is taken
    // as a further segment from position 0. The old index goes, since its positions belong to the
    // previous data.
    if (box_ && box_->Fragmented()) {
        delete adapter_;
        adapter_ = new MP4StreamAdapter(source_, 0);
        DropIndex();
        openListener_ = listener;
        state_ = kParserOpenReached;
        if (stop_) StartThread();
        else wake_.Signal();
        return kSuccess;
    }
    // Close joins the thread and takes the lock itself, so the lock is let go around it and taken
    // again for the locker's destructor.
    mutex_.Unlock();
    Close(false);
    mutex_.Lock();
    box_ = new MP4BoxParser(kAcceptAllAudio);
    adapter_ = new MP4StreamAdapter(source_, 0);
    state_ = kParserOpenReached;
    openListener_ = listener;
    StartThread();
    return kSuccess;
}

// Clearing the pointer makes this a one-time answer: after a success or an earlier failure the
// call does nothing.
void MP4Parser::OpenFailed(int32_t status) {
    MutexLocker lock(&mutex_);
    if (openListener_) openListener_->OnOpenFailed(status);
    openListener_ = nullptr;
}

void MP4Parser::Close(bool abortSource) {
    // Done before the join so that a thread held up in a source request can come back and see
    // stop_.
    if (abortSource && source_) source_->Abort();
    StopThread();
    MutexLocker lock(&mutex_);
    // The entries hold configuration pointers obtained from the reader, so they are dropped before
    // it is deleted.
    DropIndex();
    delete box_;
    box_ = nullptr;
    delete adapter_;
    adapter_ = nullptr;
    cursor_ = 0;
    openListener_ = nullptr;
    runMode_ = kRunModePause;
    delivered_.Reset();
    requested_ = false;
    deliveryLimit_ = INT64_MAX;
    lastDelivered_ = 0;
    windowStart_ = 0;
    windowEnd_ = INT64_MAX;
    delete trackList_;
    trackList_ = nullptr;
    formatAnnounced_ = false;
}

// The movie and its index stay, unlike in Close. With stop_ set, ParseFor refuses with kParseError
// until Open, StartParse or Seek starts the thread again.
void MP4Parser::Abort() {
    if (source_) source_->Abort();
    StopThread();
    OpenFailed(kOperationAborted);
}

void MP4Parser::SetSource(IByteSource* source) {
    if (source == source_) return;
    StopThread();
    MutexLocker lock(&mutex_);
    // The adapter keeps a raw pointer to the old source, so it cannot outlive the change. No new
    // one is made here: Open or StartParse does that.
    delete adapter_;
    adapter_ = nullptr;
    // Positions in a fragment index belong to the old source and are dropped, while the reader
    // keeps its tracks for the next segment. A plain movie keeps its index.
    if (box_ && box_->Fragmented()) {
        box_->ClearSegmentIndex();
        cursor_ = 0;
        DropIndex();
    }
    ParserComponent::SetSource(source);
    windowStart_ = 0;
    windowEnd_ = INT64_MAX;
}

void MP4Parser::SetDecryptionContext(ParserContext* context, int32_t) {
    if (!context) return;
    MutexLocker lock(&mutex_);
    if (!box_ || !box_->Fragmented()) {
        windowStart_ = context->GetStartTime();
        // An unlimited duration (the context's default) leaves the window open.
        if (__builtin_add_overflow(context->start, context->duration, &windowEnd_)) windowEnd_ = INT64_MAX;
    } else if (!box_->SegmentIndexValid()) {
        box_->ClearSegmentIndex();
    }
}

// Takes no lock because it runs inside a request the adapter made, possibly with mutex_ already
// held by the delivery step.
bool MP4Parser::OnData(MediaBuffer* buffer) {
    if (adapter_) adapter_->OnData(buffer);
    return false;
}

void MP4Parser::SetRunMode(int32_t mode) {
    MutexLocker lock(&mutex_);
    runMode_ = mode;
    wake_.Signal();
}

bool MP4Parser::IsWaitingForFormat() {
    if (!box_ || box_->Invalid()) return true;
    // Once parsing has begun the format is known. Before that, a segment index that has been read
    // is enough to answer false.
    if (state_ == kParserParsing || state_ == kParserEnded) return false;
    return box_->SegmentIndex().empty();
}

bool MP4Parser::NeedsInitSegment() {
    MutexLocker lock(&mutex_);
    // A plain movie answers true even when it is open, because its header cannot serve another
    // file; just a fragmented one with known tracks can go without.
    return !box_ || box_->Invalid() || !box_->Fragmented() || box_->tracks.empty();
}

EngineStatus MP4Parser::StartParse(int64_t position) {
    {
        MutexLocker lock(&mutex_);
        if (!source_) return kWaitingForInit;
    }
    // The thread may be reading through the adapter (the opening pass holds no lock):
    // it ends before the adapter and the reader are replaced.
    StopThread();
    MutexLocker lock(&mutex_);
    delete adapter_;
    adapter_ = new MP4StreamAdapter(source_, position);
    // Bytes the reader still buffers were read at the old position and would be mistaken for data
    // at the new one.
    if (box_) box_->ResetReader();
    state_ = kParserParsing;
    StartThread();
    return kSuccess;
}

// Needs a non-null box_, which the callers ensure. A track index below zero means that the movie
// has no such track.
void MP4Parser::FillFormat(MediaFormat& out) {
    const MP4Track* audio = box_->audioTrack >= 0 ? &box_->tracks[box_->audioTrack] : nullptr;
    const MP4Track* video = box_->videoTrack >= 0 ? &box_->tracks[box_->videoTrack] : nullptr;
    switch (box_->audioFormat) {
        case kMP4MP3: out.audioCodec = kCodecMP3; break;
        case kMP4AAC:
        case kMP4AACConfig: out.audioCodec = kCodecAAC; break;
        case kMP4AC3: out.audioCodec = kCodecAC3; break;
        case kMP4EAC3: out.audioCodec = kCodecEAC3; break;
        case kMP4DTSC: out.audioCodec = kCodecDTSC; break;
        case kMP4DTSE: out.audioCodec = kCodecDTSE; break;
        case kMP4DTSH: out.audioCodec = kCodecDTSH; break;
        case kMP4DTSL: out.audioCodec = kCodecDTSL; break;
        default: out.audioCodec = audio ? kCodecUnknown : kCodecNone; break;
    }
    // Overrules the switch: a format code without an audio track must not announce a codec.
    if (!audio) out.audioCodec = kCodecNone;
    out.videoCodec = kCodecNone;
    if (video) {
        // Range tests, so they depend on the order of the format codes: each range takes in the
        // configuration and end-of-sequence codes of its codec.
        out.videoCodec = video->formatCode >= kMP4H264 && video->formatCode <= kMP4EndOfSequence ? kCodecH264
                         : video->formatCode >= kMP4HEVC && video->formatCode <= kMP4HEVCEndOfSequence
                             ? kCodecHEVC
                             : kCodecUnknown;
        out.width = video->displayWidth;
        out.height = video->displayHeight;
        out.videoTrackDetails = video->codec.c_str();
    }
    if (audio && !audio->entries.empty()) {
        const MP4SampleEntry& e = audio->entries[0];
        out.sampleRate = static_cast<int32_t>(e.sampleRate);
        out.channels = static_cast<uint8_t>(e.channels);
        // The entry gives bits, the format wants bytes: 16 becomes 2.
        out.bytesPerSample = static_cast<uint8_t>(e.sampleSize / 8);
        out.audioTrackDetails = audio->codec.c_str();
    }
}

EngineStatus MP4Parser::GetMediaFormat(MediaFormat& out) {
    MutexLocker lock(&mutex_);
    if (!box_ || state_ < kParserParsing || state_ > kParserEnded) return kWaitingForInit;
    FillFormat(out);
    return kSuccess;
}

EngineStatus MP4Parser::GetProtectionData(uint8_t*& bytes, int32_t& length) {
    MutexLocker lock(&mutex_);
    bytes = nullptr;
    length = 0;
    if (!box_ || state_ < kParserParsing || state_ > kParserEnded) return kWaitingForInit;
    if (box_->protectionData.empty()) return kSuccess;
    length = static_cast<int32_t>(box_->protectionData.size());
    // The copy belongs to the caller, since the parser keeps no pointer to it, and being from
    // malloc it is released with free. A movie without protection data gives success with a null
    // pointer and length 0.
    bytes = static_cast<uint8_t*>(malloc(box_->protectionData.size()));
    if (!bytes) {
        length = 0;
        return kOutOfMemory;
    }
    memcpy(bytes, box_->protectionData.data(), box_->protectionData.size());
    return kSuccess;
}

void MP4Parser::AnnounceFormat() {
    // Further segments of a fragmented movie pass here again; the flag keeps the track list and
    // the announcement to one until Close clears it.
    if (formatAnnounced_) return;
    formatAnnounced_ = true;
    MediaFormat format;
    FillFormat(format);
    trackList_ = new TrackList;
    // Only the tracks the file holds: a video entry for a sound-only file would
    // keep its single-file profile from being marked audio-only.
    if (box_->audioTrack >= 0) {
        TrackEntry audio;
        audio.name = "Main Audio";
        audio.language = "unknown";
        trackList_->AddAudio(audio);
    }
    bool added = false;
    if (box_->videoTrack >= 0) {
        TrackEntry video;
        video.name = "Main Video";
        video.language = "unknown";
        added = trackList_->AddVideo(video);
    }
    if (output_) output_->OnMediaFormat(format, added);
}

EngineStatus MP4Parser::GetTrackEntries(Array<SegmentEntry>& out) {
    MutexLocker lock(&mutex_);
    out.Clear();
    if (!box_) return kInternalError;
    if (!box_->Fragmented()) {
        // A 64-bit movie duration in nanoseconds may pass what the product and the result hold.
        const unsigned __int128 ns =
            box_->movieTimescale ? static_cast<unsigned __int128>(box_->movieDuration) * 1000000000u / box_->movieTimescale
                                 : 0;
        const int64_t duration = ns > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ns);
        // A plain movie is one segment that starts at 0. A duration of 90000 at a timescale of 600
        // gives 150000000000 ns, or 150 seconds.
        out.Append({0, box_->MediaDataSize(), 0, duration});
        return kSuccess;
    }
    if (!box_->SegmentIndexValid()) return kSuccess;
    for (const MP4SegmentIndexEntry& e : box_->SegmentIndex()) {
        if (!out.Append({e.position, e.referencedSize, e.startTime, e.duration})) {
            // A list that could not be completed is emptied, so the caller never gets a partial
            // one.
            out.Clear();
            break;
        }
    }
    return kSuccess;
}

void MP4Parser::ThreadMain(Thread*, void* arg) {
    auto* self = static_cast<MP4Parser*>(arg);
    while (!self->stop_) {
        const int32_t state = self->state_;
        if (state == kParserOpenReached) {
            // Sniffing: the first box must be one a movie or a fragment starts with.
            uint8_t head[8] = {};
            int64_t got = 0;
            MP4BoxParser* box = self->box_;
            box->ResetReader();
            bool read = self->adapter_ && box->ReadBytes(self->adapter_, head, 8, &got) && got == 8;
            // A box begins with a four-byte size and a four-byte type, both big-endian, so the
            // type is in bytes 4 to 7: 66 74 79 70 becomes 0x66747970, "ftyp".
            const uint32_t type =
                read ? uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7] : 0;
            // A fragment may lead with its segment index (the subsegments of a
            // single-file DASH representation do).
            const bool fragment = type == FourCC("moof") || type == FourCC("styp") || type == FourCC("sidx");
            if (read && (type == FourCC("ftyp") || type == FourCC("moov") || type == FourCC("wide") || fragment)) {
                // A fragment relies on the track tables of the header read earlier, so they are
                // cleared just when a new movie begins.
                if (!fragment) box->ClearTables();
                // The sniff used up eight bytes; the parse has to see the first box from its
                // start.
                box->ResetReader();
                self->adapter_->Seek(0, true);
                // The floor of an earlier seek would otherwise raise the times of the new data.
                self->seekFloor_ = 0;
                self->state_ = kParserOpening;
            } else {
                self->state_ = kParserWrongFormat;
                const int32_t error = box->LastStreamError();
                self->OpenFailed(error ? error : kParseError);
                box->ResetReader();
                // A ParseFor issued while the open was under way waits for this thread.
                self->delivered_.Signal();
            }
        } else if (state == kParserOpening) {
            MP4BoxParser* box = self->box_;
            bool ok;
            if (box->Fragmented()) {
                // A new segment of a fragmented movie whose header is known.
                box->ResetReader();
                self->adapter_->Seek(0, true);
                ok = box->ParseFragment(self->adapter_, &self->stop_);
            } else {
                ok = box->Parse(self->adapter_, &self->stop_, -1, -1);
                // With a segment index present no fragment is read yet; without one the first
                // fragment follows at once, so that there are samples to index.
                if (ok && box->Fragmented() && box->SegmentIndex().empty())
                    ok = box->ParseFragment(self->adapter_, &self->stop_);
            }
            // Checked before ok, because a pass cut short by a stop is not a parse error; Abort
            // reports its own status.
            if (self->stop_) break;
            if (!ok) {
                // Set before delivered_ is signalled: a ParseFor that wakes up looks at the state
                // to tell failure from success.
                self->state_ = kParserStopped;
                self->OpenFailed(kParseError);
                self->opened_.Signal();
                self->delivered_.Signal();
            } else {
                MutexLocker lock(&self->mutex_);
                self->state_ = kParserParsing;
                self->AnnounceFormat();
                self->BuildIndex();
                // Called after the format and the index are in place, so the listener can rely on
                // both.
                if (self->openListener_) self->openListener_->OnOpened();
                self->openListener_ = nullptr;
                self->opened_.Signal();
            }
        } else if (state == kParserParsing) {
            self->mutex_.Lock();
            if (self->runMode_ == kRunModePause) {
                self->mutex_.Unlock();
                self->wake_.Wait(&kWaitForever);
            } else {
                self->DeliveryStep();
                self->mutex_.Unlock();
            }
        } else {
            self->wake_.Wait(&kWaitForever);
        }
        // Resetting after the work loses nothing, because callers change the state, run mode or
        // stop flag before they signal, and the loop reads them again from here. A new caller must
        // keep that order.
        self->wake_.Reset();
    }
}
