/*
 * Pulls FLV tags from a source and turns AAC, H.264, HEVC and script tags into samples that point
 * into the delivered buffers. Pump asks for as many bytes as parseState_ calls for; the source
 * answers by calling OnData during the request, and OnData reads the bytes and sets the next
 * state. The plain Open starts on boxes and skips them up to mdat, whose content is tags, while
 * the threaded variant starts on an FLV file header. OnData locks mutex_ while the requester
 * already holds it, so the mutex must be recursive.
 */
#include "mediaengine/parsers/FLVParser.h"

#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"

namespace {

constexpr uint32_t kMdat = 0x6D646174;  // "mdat"
constexpr int32_t kFlvTagAudio = 8;
constexpr int32_t kFlvTagVideo = 9;
constexpr int32_t kFlvTagScript = 18;
constexpr uint8_t kFlvFilterFlag = 0x20;  // the tag body is encrypted
constexpr int32_t kSoundFormatAac = 10;
constexpr int32_t kFlvCodecH264 = 7;
constexpr int32_t kFlvCodecHevc = 8;
constexpr int64_t kTwoSecondsNs = 2000000000;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

FLVParser::FLVParser(IEngine*) { mutex_.Init(); }

FLVParser::~FLVParser() { mutex_.Destroy(); }

EngineStatus FLVParser::GetMediaFormat(MediaFormat& out) {
    MutexLocker lock(&mutex_);
    // The description is fixed whatever the stream holds.
    out.audioCodec = kCodecAAC;
    out.videoCodec = kCodecH264;
    out.width = 0;
    out.height = 0;
    out.sampleRate = 44100;
    out.channels = 2;
    out.bytesPerSample = 2;
    return kSuccess;
}

EngineStatus FLVParser::Open(IOpenListener* listener) {
    if (!source_) return kParseError;
    MutexLocker lock(&mutex_);
    parseState_ = kFlvBoxSize;
    source_->RequestData(4);
    // OnData has to run before the request returns: reaching kFlvBoxType is the proof that four
    // bytes came.
    if (parseState_ != kFlvBoxType) return kParseError;
    if (listener) listener->OnOpened();
    return kSuccess;
}

EngineStatus FLVParser::ParseAll(bool) {
    Pump();
    return kSuccess;
}

// The lock is taken anew for each request, so other calls can get in between two of them. A pause
// takes effect there too, and parseState_ keeps the place for the next call.
void FLVParser::Pump() {
    if (!source_) return;
    while (!stopRequested_) {
        if (runMode_ == kRunModePause) return;
        mutex_.Lock();
        int64_t n = 0;
        switch (parseState_) {
            case kFlvBoxSize:
            case kFlvBoxType:
            case kFlvPreviousTagSize: n = 4; break;
            case kFlvLargeSize: n = 8; break;
            case kFlvSkipBox: n = boxSize_; break;
            case kFlvSkipLargeBox: n = static_cast<int32_t>(largeSize_); break;
            case kFlvFileHeader: n = 9; break;
            case kFlvHeaderSkip: n = headerSkip_; break;
            case kFlvTagHeader: n = 11; break;
            case kFlvTagBody: n = dataSize_; break;
            case kFlvEnd:
                if (output_) output_->OnEndOfStream(0);
                mutex_.Unlock();
                return;
            case kFlvNotFlv:
                // Ends the loop without telling the output OnEndOfStream.
                stopRequested_ = true;
                mutex_.Unlock();
                continue;
            default: mutex_.Unlock(); return;
        }
        EngineStatus status = source_->RequestData(static_cast<int32_t>(n));
        // The end of the data ends the stream as a short delivery does.
        if (status == kEof) parseState_ = kFlvEnd;
        mutex_.Unlock();
        if (status != kSuccess && status != kEof) return;
    }
}

bool FLVParser::OnData(MediaBuffer* buffer) {
    MutexLocker lock(&mutex_);
    const uint8_t* b = buffer ? buffer->data : nullptr;
    const int32_t n = buffer ? buffer->length : 0;
    auto need = [&](int64_t count) {
        if (n == count) return true;
        parseState_ = kFlvEnd;
        return false;
    };
    switch (parseState_) {
        case kFlvBoxSize:
            if (need(4)) {
                boxSize_ = Be32(b);
                parseState_ = kFlvBoxType;
            }
            break;
        case kFlvBoxType:
            if (!need(4)) break;
            boxType_ = Be32(b);
            // Tested before the type, since an mdat box may carry the 64-bit size too and those
            // eight bytes must be read before its tags.
            if (boxSize_ == 1) {
                parseState_ = kFlvLargeSize;
            } else if (boxType_ == kMdat) {
                parseState_ = kFlvTagHeader;
            } else if (boxSize_ < 8) {
                parseState_ = kFlvEnd;  // a size below its own header cannot be skipped
            } else {
                // The size counts the eight bytes already read: a 24-byte box leaves 16 to skip.
                boxSize_ -= 8;
                parseState_ = kFlvSkipBox;
            }
            break;
        case kFlvLargeSize:
            if (!need(8)) break;
            largeSize_ = uint64_t(Be32(b)) << 32 | Be32(b + 4);
            if (boxType_ == kMdat) {
                parseState_ = kFlvTagHeader;
            } else if (largeSize_ < 16 || largeSize_ - 16 > 0x7FFFFFFF) {
                parseState_ = kFlvEnd;  // the skip is asked for as one 32-bit request
            } else {
                largeSize_ -= 16;
                parseState_ = kFlvSkipLargeBox;
            }
            break;
        case kFlvSkipBox:
            if (need(boxSize_)) parseState_ = kFlvBoxSize;
            break;
        case kFlvSkipLargeBox:
            if (need(static_cast<int64_t>(largeSize_))) parseState_ = kFlvBoxSize;
            break;
        case kFlvHeaderSkip:
            if (need(headerSkip_)) parseState_ = kFlvTagHeader;
            break;
        case kFlvFileHeader:
            if (n >= 3 && b[0] == 'F' && b[1] == 'L' && b[2] == 'V' && n == 9) {
                // The offset at byte 5 counts from the start of the file. Nine bytes are already
                // read, and the four-byte size field before the first tag is skipped as well, so
                // the usual offset 9 gives 9 - 9 + 4 = 4, the same as 9 - 5.
                const int64_t skip = int64_t(Be32(b + 5)) - 5;
                if (skip < 0 || skip > 0x7FFFFFFF) {
                    parseState_ = kFlvEnd;
                } else {
                    headerSkip_ = static_cast<int32_t>(skip);
                    parseState_ = skip ? kFlvHeaderSkip : kFlvTagHeader;
                }
            } else {
                parseState_ = kFlvNotFlv;
            }
            break;
        case kFlvTagHeader:
            if (!need(11)) break;
            tagType_ = b[0];
            dataSize_ = (b[1] << 16) | (b[2] << 8) | b[3];
            // The extension byte holds the high 8 bits: without it times would wrap after 4 h 39 min.
            timestamp_ = uint32_t(b[7]) << 24 | uint32_t(b[4]) << 16 | uint32_t(b[5]) << 8 | b[6];
            // The next state is set before the time is judged: a refused tag has its header
            // consumed already, so the next ParseAll must go on with its body. An empty tag has no
            // body to ask for.
            parseState_ = dataSize_ ? kFlvTagBody : kFlvPreviousTagSize;
            if (!AcceptTagTime(int64_t(timestamp_) * 1000000)) stopRequested_ = true;
            break;
        case kFlvTagBody:
            OnTagBody(buffer);
            parseState_ = kFlvPreviousTagSize;
            break;
        case kFlvPreviousTagSize:
            if (need(4)) parseState_ = kFlvTagHeader;
            break;
        default: break;
    }
    return false;
}

void FLVParser::OnTagBody(MediaBuffer* buffer) {
    if (!buffer || buffer->length <= 0) return;
    // Script tags with the filter flag set are not passed on.
    const int32_t kindOfTag = (tagType_ & 0x3F) == kFlvTagScript ? kFlvTagScript : tagType_ & 0x1F;
    // A filtered audio tag, 0x28, becomes 8 and passes; a filtered script tag, 0x32, becomes 18
    // but fails the 0x3F test.
    if (kindOfTag != kFlvTagAudio && kindOfTag != kFlvTagVideo && (tagType_ & 0x3F) != kFlvTagScript) return;
    const uint8_t* b = buffer->data;
    const int32_t n = buffer->length;
    auto* s = new MediaSample;
    // The sample uses the buffer's bytes without a copy, so it has to hold a reference to the
    // buffer.
    s->data = buffer->data;
    s->size = n;
    s->buffer = buffer;
    buffer->AddRef();
    bool keep = true;
    if (kindOfTag == kFlvTagAudio) {
        s->kind = kMediaAudio;
        keep = (b[0] >> 4) == kSoundFormatAac && n >= 2;
        if (keep) {
            s->sampleType = b[1] != 0 ? kSampleAudioFrame : kSampleAACConfig;
            // Skips the sound format byte and the AAC packet type.
            s->data += 2;
            s->size -= 2;
            s->audioCodec = kCodecAAC;
        }
    } else if (kindOfTag == kFlvTagVideo) {
        s->kind = kMediaVideo;
        const int32_t codec = b[0] & 0xF;
        const int32_t frameType = b[0] >> 4;
        keep = (codec == kFlvCodecH264 || codec == kFlvCodecHevc) && n >= 5;
        if (keep) {
            switch (b[1]) {
                case 0: s->sampleType = codec == kFlvCodecH264 ? kSampleAVCConfig : kSampleHEVCConfig; break;
                case 1:
                    if (frameType == 1) s->sampleType = kSampleKeyFrame;
                    else if (frameType == 2 || frameType == 3) s->sampleType = kSampleFrame;
                    else keep = false;
                    break;
                case 2: s->sampleType = kSampleEndOfSequence; break;
                default: keep = false; break;
            }
            // Skips the frame type and codec byte, the packet type and three bytes of composition
            // time.
            s->data += 5;
            s->size -= 5;
            s->videoCodec = codec == kFlvCodecH264 ? kCodecH264 : kCodecHEVC;
        }
    } else {
        s->kind = kMediaData;
        s->sampleType = kSampleScriptData;
    }
    s->time = int64_t(timestamp_) * 1000000;
    s->decodeTime = s->time;
    s->flags = (tagType_ & kFlvFilterFlag) ? kSampleFlagEncrypted : 0;
    if (keep && output_) output_->OnSample(s, 0);
    else s->Release();
}

// ---- ThreadedFLVParser ----

ThreadedFLVParser::ThreadedFLVParser(IEngine* e) : FLVParser(e) {
    thread_.Create();
    wake_.Init(true);
}

ThreadedFLVParser::~ThreadedFLVParser() {
    // The thread has to be gone before the object it waits on is destroyed.
    StopThread();
    wake_.Destroy();
    thread_.Destroy();
}

// The flag is set before the signal, so the woken thread finds it and leaves its loop. Because of
// the join, this must not be called on the parse thread itself.
void ThreadedFLVParser::StopThread() {
    if (!threadRunning_) return;
    stopRequested_ = true;
    wake_.Signal();
    thread_.Join(&kWaitForever);
    threadRunning_ = false;
}

// Does not wait for the file header: the thread reads it and tells the listener, which must stay
// valid until then. The thread then sits in pause until SetRunMode lets it run. threadRunning_
// goes back to false when the start fails, so StopThread does not join a thread that never ran.
EngineStatus ThreadedFLVParser::Open(IOpenListener* listener) {
    openListener_ = listener;
    runMode_ = kRunModePause;
    threadRunning_ = true;
    if (!thread_.Start("FLVParseThread", ThreadEntry, this)) threadRunning_ = false;
    return kSuccess;
}

void ThreadedFLVParser::ThreadEntry(Thread*, void* arg) {
    auto* self = static_cast<ThreadedFLVParser*>(arg);
    self->threadRunning_ = true;
    if (self->source_) {
        self->mutex_.Lock();
        self->parseState_ = kFlvFileHeader;
        self->source_->RequestData(9);
        const bool opened = self->parseState_ == kFlvHeaderSkip || self->parseState_ == kFlvTagHeader;
        self->mutex_.Unlock();
        // Called with the lock released, so the listener does not run while the parser is locked.
        if (opened && self->openListener_) self->openListener_->OnOpened();
    }
    while (!self->stopRequested_) {
        if (self->runMode_ == kRunModeRun) {
            self->Pump();
            // At the end of the stream the thread only waits to be stopped; a pump that
            // returned otherwise goes on when the run mode is set again.
            if (self->parseState_ == kFlvEnd || self->parseState_ == kFlvNotFlv) {
                while (!self->stopRequested_) self->wake_.Wait(&kWaitForever);
            } else if (self->runMode_ == kRunModeRun && !self->stopRequested_) {
                self->wake_.Wait(&kWaitForever);
            }
        } else {
            self->wake_.Wait(&kWaitForever);
        }
    }
}

// The mode is stored before the signal, so the woken thread reads the new one.
void ThreadedFLVParser::SetRunMode(int32_t mode) {
    runMode_ = mode;
    wake_.Signal();
}

// Takes parsing over from the thread and runs it on the caller's; in pause mode Pump returns at
// once. Stopping the thread or refusing a tag leaves stopRequested_ set, so it is cleared before
// pumping. With the limit at 2000000000 ns, a tag at 2040 ms stops the pump after its header; the
// next call raises the limit to 4 s and starts with that tag's body.
EngineStatus ThreadedFLVParser::ParseAll(bool) {
    StopThread();
    timeLimit_ += kTwoSecondsNs;
    stopRequested_ = false;
    Pump();
    return kSuccess;
}

// A limit of 0 lets every tag through.
bool ThreadedFLVParser::AcceptTagTime(int64_t timeNs) {
    // Each ParseAll lets two more seconds of tags through.
    return timeLimit_ == 0 || timeNs <= timeLimit_;
}
