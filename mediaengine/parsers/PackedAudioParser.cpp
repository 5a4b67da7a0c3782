/*
 * Turns packed audio segments into samples for the sink, by way of a pull loop. Open and ParseFor
 * ask the source for bytes, and these come back through OnData while the request is still running.
 * OnData first lets ReadID3 consume leading tags, which set the clock and the encryption flag,
 * then hands the rest to the frame parser for the codec. ReadID3 reports trouble only through
 * state_, which the two loops check between requests. Open has to succeed before OnData delivers,
 * because queued samples are held while state_ is kParserOpening.
 */
#include "mediaengine/parsers/PackedAudioParser.h"

#include <cstring>

#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/parsers/DemuxDispatcher.h"

namespace {

constexpr int32_t kHeader = 10;
constexpr char kTimestampOwner[] = "com.apple.streaming.transportStreamTimestamp";  // 44 + NUL
constexpr char kDescriptionOwner[] = "com.apple.streaming.audioDescription";       // 36 + NUL

bool IsID3(const uint8_t* b, int32_t n) { return n >= 3 && b[0] == 'I' && b[1] == 'D' && b[2] == '3'; }

}  // namespace

PackedAudioParser::PackedAudioParser(IEngine*) {
    tagBody_.growthShift = 1;
    ResetFormat(kCodecUnknown);
}

// Leaves inTag_ and encrypted_ alone, so what one tag said about encryption outlives it and still
// holds for the audio that follows.
void PackedAudioParser::DropPartialTag() {
    partial_ = false;
    headerHave_ = 0;
    tagSize_ = 0;
    tagBody_.Clear();
}

// Resumable: when the bytes run out, partial_ stays set and the next call continues from
// headerHave_ and tagBody_.length. A return of 0 makes OnData stop reading tags.
int32_t PackedAudioParser::ReadID3(const uint8_t* b, int32_t n, int64_t* time, bool* complete) {
    *time = INT64_MAX;
    *complete = false;
    int32_t used = 0;
    if (!partial_) {
        if (!IsID3(b, n)) {
            state_ = kParserWrongFormat;
            return 0;
        }
        partial_ = true;
        headerHave_ = 0;
        tagBody_.Clear();
    }
    // The header may arrive in pieces too.
    if (headerHave_ < kHeader) {
        // With 4 header bytes held and 3 arriving, take is 3 and the call returns with 7; the size
        // is read only once all 10 are in.
        int32_t take = kHeader - headerHave_;
        if (take > n) take = n;
        memcpy(tagHeader_ + headerHave_, b, static_cast<size_t>(take));
        headerHave_ += take;
        used += take;
        if (headerHave_ < kHeader) return used;
        tagSize_ = SynchsafeSize(tagHeader_);
        if (!IsID3(tagHeader_, kHeader) || tagSize_ < 0) {
            state_ = kParserWrongFormat;
            DropPartialTag();
            return 0;
        }
    }
    // The body grows with what arrives, never to the size the header claims.
    int32_t want = tagSize_ - tagBody_.length;
    if (want > n - used) want = n - used;
    if (want > 0 && !tagBody_.Append(b + used, want)) {
        state_ = kParserFailed;
        DropPartialTag();
        return used;
    }
    used += want;
    // A tag of size 0 passes here at once, and the frame loop below then has nothing to walk.
    if (tagBody_.length < tagSize_) return used;

    // The complete tag: its frames.
    const uint8_t* body = tagBody_.data;
    const int32_t size = tagSize_;
    bool malformed = false;
    for (int32_t at = 0; size - at > kHeader;) {
        const uint8_t* f = body + at;
        // Size bytes carry 7 bits each, so a set high bit means the frame cannot be measured or
        // stepped over. A time found in an earlier frame is kept, but the tag is not queued as
        // metadata.
        if ((f[4] | f[5] | f[6] | f[7]) & 0x80) {
            malformed = true;
            break;
        }
        // For example, bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257.
        const int32_t frameSize = (f[4] << 21) | (f[5] << 14) | (f[6] << 7) | f[7];
        const int32_t inTag = size - at;
        if (memcmp(f, "PRIV", 4) == 0) {
            // The 10-byte frame header and the 45-byte owner, NUL included, put the time stamp at
            // offset 55. Its 8 big-endian bytes end at 63, hence the two limits: 63 in the tag and
            // 45 + 8 = 53 in the frame.
            if (inTag >= 63 && frameSize >= 53 && memcmp(f + kHeader, kTimestampOwner, sizeof(kTimestampOwner)) == 0) {
                uint64_t ticks = 0;
                for (int i = 55; i < 63; ++i) ticks = (ticks << 8) | f[i];
                *time = TsTicksToNs(ticks);
            } else if (inTag >= 51 && frameSize >= 41 &&
                       memcmp(f + kHeader, kDescriptionOwner, sizeof(kDescriptionOwner)) == 0) {
                // The same sum with the 37-byte owner: 10 + 37 = 47, and the 4-character type ends
                // at 51.
                const uint8_t* type = f + 47;
                static const char* const kAac[] = {"zaac", "zach", "zacp", "vaac"};
                for (const char* t : kAac) {
                    if (memcmp(type, t, 4) == 0) {
                        encrypted_ = true;
                        audioCodec = kCodecAAC;
                    }
                }
                // The codec is not set here, so OnData still has to find it by scanning the audio.
                if (memcmp(type, "zac3", 4) == 0) encrypted_ = true;
            }
        }
        // A frame running past the end of the tag ends the walk without marking the tag malformed,
        // so it is still queued.
        if (int64_t(frameSize) + kHeader > inTag) break;
        at += frameSize + kHeader;
    }
    if (!malformed) {
        // The whole tag, header first, as one timed-metadata sample.
        GrowableBuffer whole(kHeader + size);
        // The body pointer refers to tagBody_, so this copy must come before DropPartialTag.
        whole.Append(tagHeader_, kHeader);
        whole.Append(body, size);
        QueueID3(*time != INT64_MAX ? *time : lastFrameTime_, whole.data, whole.length, false);
    }
    // A tag whose frames do not parse is skipped.
    DropPartialTag();
    *complete = true;
    return used;
}

bool PackedAudioParser::OnData(MediaBuffer* buffer) {
    if (!buffer || buffer->length <= 0) return false;
    const uint8_t* b = buffer->data;
    int32_t n = buffer->length;
    while (n > 0 && !aborted_ && state_ != kParserWrongFormat) {
        if (IsID3(b, n) && !partial_) {
            // Only the first tag of a run clears encrypted_. Tags directly after it can add to the
            // flag but not undo it.
            if (!inTag_) {
                inTag_ = true;
                encrypted_ = false;
            }
        } else if (!(partial_ && inTag_)) {
            inTag_ = false;
            break;
        }
        int64_t time = INT64_MAX;
        bool complete = false;
        const int32_t used = ReadID3(b, n, &time, &complete);
        if (complete) {
            lastFrameTime_ = time;
            // A tag without a time leaves the clock running on. One with a time also restarts the
            // window that ParseFor measures.
            if (time != INT64_MAX) {
                runningTime_ = time;
                windowStart_ = time;
            }
        }
        if (used <= 0) break;
        b += used;
        n -= used;
    }
    // A buffer holding nothing but tag bytes counts as handled.
    if (n <= 0) return true;
    if (audioCodec == kCodecUnknown) {
        audioCodec = ScanAudioSync(b, n);
        if (audioCodec == kCodecUnknown) return false;
    }
    if (state_ != kParserOpening) DeliverQueued();
    switch (audioCodec) {
        case kCodecAAC: ParseADTS(runningTime_, b, n, encrypted_); break;
        case kCodecAC3: ParseAC3(runningTime_, b, n, encrypted_); break;
        case kCodecEAC3: ParseEAC3(runningTime_, b, n, encrypted_); break;
        default: return false;
    }
    return true;
}

EngineStatus PackedAudioParser::Open(IOpenListener* listener) {
    state_ = kParserOpening;
    hasAacConfig = false;
    EngineStatus status = kSuccess;
    while (!aborted_ && audioCodec == kCodecUnknown && state_ == kParserOpening) {
        if (!source_) {
            status = kParseError;
            break;
        }
        // Asks for the rest of an unfinished tag plus 10 bytes beyond it. With 20 of 60 body bytes
        // held, missing is 40 and the request is 50.
        const int32_t missing = partial_ ? (headerHave_ < kHeader ? kHeader - headerHave_ : tagSize_ - tagBody_.length) : 0;
        status = source_->RequestData(kHeader + missing);
        if (status != kSuccess) break;
    }
    if (status == kOperationAborted) {
        state_ = kParserAborted;
        if (listener) listener->OnOpenFailed(kOperationAborted);
        return status;
    }
    if (status == kEof) {
        state_ = kParserEnded;
        if (listener) listener->OnOpenFailed(kEof);
        return status;
    }
    if (status != kSuccess) {
        state_ = kParserFailed;
        if (listener) listener->OnOpenFailed(kParseError);
        return status;
    }
    if (state_ == kParserOpening || state_ == kParserParsing) {
        state_ = kParserParsing;
        if (listener) listener->OnOpened();
        return kSuccess;
    }
    // Reached when the requests succeeded but ReadID3 set a failure state.
    if (listener) listener->OnOpenFailed(kParseError);
    return kParseError;
}

EngineStatus PackedAudioParser::ParseFor(bool, int64_t durationNs) {
    DeliverQueued();
    const bool timed = durationNs != INT64_MAX;
    if (timed) windowStart_ = runningTime_;
    if (!source_) return kParseError;
    EngineStatus status = source_->RequestData(kHeader);
    while (status == kSuccess) {
        if (aborted_) return kSuccess;
        // Starting at 10 s with a duration of 2 s, this returns once runningTime_ reaches 12 s; a
        // tag that sets 20 s moves the end to 22 s. The test runs between requests, so a pass can
        // overshoot.
        if (timed && windowStart_ >= 0 && runningTime_ >= windowStart_ + durationNs) return kSuccess;
        if (state_ == kParserFailed || state_ == kParserWrongFormat) {
            // The output hears of the failure, while the caller gets kSuccess and has to look at
            // GetState.
            if (output_) output_->OnError(kParseError);
            return kSuccess;
        }
        status = source_->RequestData(kParseRequest);
    }
    if (status == kOperationAborted) {
        state_ = kParserAborted;
        if (output_) output_->OnError(kOperationAborted);
    } else if (status == kEof) {
        state_ = kParserEnded;
        if (output_) output_->OnEndOfStream(0);
    } else {
        state_ = kParserFailed;
        if (output_) output_->OnError(kParseError);
    }
    return status;
}

void PackedAudioParser::ResetCommon() {
    aborted_ = false;
    ClearFraming();
    ResetFormat(kCodecUnknown);
    decryption_ = nullptr;
    runningTime_ = 0;
    windowStart_ = -1;
    lastFrameTime_ = 0;
    lastFrameDuration_ = 0;
    inTag_ = false;
    encrypted_ = false;
    DropPartialTag();
    state_ = kParserOpening;
}

// Pending metadata goes out before the queue is dropped, and ResetCommon comes last because it
// returns the parser to kParserOpening, ready for another Open.
void PackedAudioParser::Flush(bool) {
    DeliverPendingID3(pendingID3Time_);
    pendingID3Time_ = 0;
    DropQueued();
    hasAacConfig = false;
    ResetCommon();
}

void PackedAudioParser::Reset() { ResetCommon(); }

EngineStatus PackedAudioParser::GetMediaFormat(MediaFormat& out) {
    out.audioCodec = audioCodec;
    out.videoCodec = videoCodec;
    out.sampleRate = sampleRate;
    out.channels = channels;
    out.bytesPerSample = bytesPerSample;
    out.reserved = 0;
    out.videoCodec = 0;
    return kSuccess;
}
