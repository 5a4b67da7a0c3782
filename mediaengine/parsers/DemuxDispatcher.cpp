/*
 * Picks one of four child parsers from the first bytes of a stream and passes later calls on to
 * it. The choice is made when FirstRequest asks the source for data: OnData sniffs the bytes,
 * selects a child and counts what has gone by. FirstRequest then seeks back by that count, so the
 * child reads the stream from where sniffing began. Setup calls such as SetOutput go to all
 * existing children, because they may come before the choice.
 */
#include "mediaengine/parsers/DemuxDispatcher.h"

#include <cstring>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"

namespace {

enum ChildIndex { kTsChild = 0, kMp4Child = 1, kPackedAudioChild = 2, kWebVttChild = 3 };

bool IsBlank(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

int32_t ScanAudioSync(const uint8_t* b, int32_t n) {
    for (int32_t p = 0; p + 6 < n; ++p) {
        if (b[p] == 0x0B && b[p + 1] == 0x77) {
            // The top five bits of this byte are the bit stream id.
            uint8_t id = b[p + 5];
            // The whole byte is compared: below 0x48 the id is 0 to 8, and 0x58 to 0x87 covers ids
            // 11 to 16. A byte of 0x80, for example, has id 16 and gives kCodecEAC3. Other ids end
            // the scan as unknown.
            if (id < 0x48) return kCodecAC3;
            if (id >= 0x58 && id <= 0x87) return kCodecEAC3;
            return kCodecUnknown;
        }
        if (b[p] == 0xFF && b[p + 1] >= 0xF0) return kCodecAAC;
    }
    return kCodecUnknown;
}

// Order matters: ScanAudioSync accepts a sync word at any offset, so the box names and the ID3 tag
// are tested first. A transport stream is not tested for; it is the answer when nothing else
// matches, also for very short input.
SniffedFormat SniffContainer(const uint8_t* b, int32_t n) {
    if (n >= 8) {
        static const char* const kBoxes[] = {"ftyp", "styp", "moov", "moof", "wide"};
        for (const char* box : kBoxes) {
            if (memcmp(b + 4, box, 4) == 0) return SniffedFormat::kMP4;
        }
    }
    if (n >= 3 && memcmp(b, "ID3", 3) == 0) return SniffedFormat::kPackedAudio;
    if (ScanAudioSync(b, n) != kCodecUnknown) return SniffedFormat::kPackedAudio;
    if (n >= 6) {
        // Skips a UTF-8 byte order mark. A blank or the end must follow the signature, so
        // "WEBVTTX" does not match.
        int32_t p = (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) ? 3 : 0;
        if (n - p >= 6 && memcmp(b + p, "WEBVTT", 6) == 0 && (n - p == 6 || IsBlank(b[p + 6])))
            return SniffedFormat::kWebVTT;
    }
    return SniffedFormat::kTransportStream;
}

DemuxDispatcher::DemuxDispatcher(IEngine* e) {
    // Must keep the order of ChildIndex.
    static const int32_t kTypes[4] = {kM2TSParser, kMP4Parser, kPackedAudioParser, kWebVTTParser};
    for (int i = 0; i < 4; ++i) {
        // A null engine creates no children, hence the null checks on children_ in the other
        // methods.
        if (e) children_[i] = static_cast<ParserComponent*>(e->CreateComponent(kTypes[i]));
    }
}

DemuxDispatcher::~DemuxDispatcher() {
    // Only points at one of the children, which are destroyed below.
    selected_ = nullptr;
    for (ParserComponent*& child : children_) {
        if (child && engine) engine->DestroyComponent(child);
        else delete child;
        child = nullptr;
    }
}

bool DemuxDispatcher::OnData(MediaBuffer* buffer) {
    // A count above 0 means the rewind is still due. If 4096 bytes were sniffed and 1000 more
    // arrive in the same request, the count becomes 5096.
    if (selected_ && sniffedBytes_ > 0) {
        // The rest of the first request's answer: the child reads it after the rewind too.
        if (buffer && buffer->length > 0) sniffedBytes_ += buffer->length;
        return false;
    }
    if (selected_) return selected_->OnData(buffer);
    if (!buffer || buffer->length <= 0) return false;
    int32_t n = buffer->length;
    SniffedFormat f = SniffContainer(buffer->data, n);
    // Maps SniffedFormat to ChildIndex by position, so a change to either enum must be matched
    // here. If the child does not exist, selected_ stays null.
    static const int32_t kChild[] = {kTsChild, kMp4Child, kPackedAudioChild, kWebVttChild};
    selected_ = children_[kChild[static_cast<int>(f)]];
    // The source goes back to these bytes (and any that follow them in the same request)
    // once its request has returned, so that the child reads them again.
    sniffedBytes_ = n;
    return false;
}

// tellOutput is false when called from Open, which reports failures to its listener instead.
EngineStatus DemuxDispatcher::FirstRequest(bool tellOutput) {
    if (!source_) {
        state_ = kParserFailed;
        if (tellOutput && output_) output_->OnError(kParseError);
        return kParseError;
    }
    sniffedBytes_ = 0;
    EngineStatus status = source_->RequestData(kSniffBytes);
    // Done before status is examined, so the source is also rewound when the request ended in
    // kEof. Clearing the count lets OnData pass data to the child from then on.
    if (selected_ && sniffedBytes_ > 0) {
        int64_t position = 0;
        if (source_->GetPosition(&position) == kSuccess) source_->Seek(position - sniffedBytes_);
        sniffedBytes_ = 0;
    }
    if (status == kSuccess) return kSuccess;
    if (status == kEof) {
        if (tellOutput && output_) output_->OnEndOfStream(0);
        state_ = kParserEnded;
    } else if (status == kOperationAborted) {
        state_ = kParserAborted;
        if (tellOutput && output_) output_->OnError(kOperationAborted);
    } else {
        state_ = kParserFailed;
        if (tellOutput && output_) output_->OnError(status);
    }
    return status;
}

EngineStatus DemuxDispatcher::Open(IOpenListener* listener) {
    if (selected_) return selected_->Open(listener);
    EngineStatus status = FirstRequest(false);
    if (status == kSuccess) {
        if (selected_) return selected_->Open(listener);
        // The request succeeded but selected no child, for instance because no data came.
        status = kParseError;
    }
    if (listener) listener->OnOpenFailed(status);
    return status;
}

void DemuxDispatcher::SetTrackListener(ITrackListener* listener) {
    for (ParserComponent* c : children_) {
        if (c) c->SetTrackListener(listener);
    }
}

void DemuxDispatcher::SetDecryptionContext(ParserContext* context, int32_t index) {
    for (ParserComponent* c : children_) {
        if (c) c->SetDecryptionContext(context, index);
    }
}

void DemuxDispatcher::Reset() {
    for (ParserComponent* c : children_) {
        if (c) c->Reset();
    }
    // Media segments of fragmented MP4 need not start with a box the sniffer knows.
    if (selected_ != children_[kMp4Child]) selected_ = nullptr;
    state_ = kParserIdle;
}

void DemuxDispatcher::Flush(bool discard) {
    if (children_[kTsChild]) children_[kTsChild]->Flush(discard);
    if (children_[kMp4Child]) children_[kMp4Child]->Flush(discard);
    // These two get false whatever the caller asked for.
    if (children_[kPackedAudioChild]) children_[kPackedAudioChild]->Flush(false);
    if (children_[kWebVttChild]) children_[kWebVttChild]->Flush(false);
}

void DemuxDispatcher::Abort() {
    if (source_) source_->Abort();
    for (ParserComponent* c : children_) {
        if (c) c->Abort();
    }
}

EngineStatus DemuxDispatcher::ParseAll(bool resetAtEnd) {
    if (!selected_) {
        EngineStatus status = FirstRequest(true);
        if (status != kSuccess) return status;
        if (!selected_) return kParseError;
    }
    return selected_->ParseAll(resetAtEnd);
}

EngineStatus DemuxDispatcher::ParseFor(bool resetAtEnd, int64_t durationNs) {
    if (!selected_) {
        EngineStatus status = FirstRequest(true);
        if (status != kSuccess) return status;
        if (!selected_) return kParseError;
    }
    return selected_->ParseFor(resetAtEnd, durationNs);
}

bool DemuxDispatcher::HasPendingData() { return selected_ && selected_->HasPendingData(); }

// Without a child no format is known yet, so the answer is true.
bool DemuxDispatcher::IsWaitingForFormat() { return selected_ ? selected_->IsWaitingForFormat() : true; }

bool DemuxDispatcher::NeedsInitSegment() { return selected_ ? selected_->NeedsInitSegment() : true; }

bool DemuxDispatcher::SetOutput(ISampleSink* sink) {
    for (ParserComponent* c : children_) {
        if (c) c->SetOutput(sink);
    }
    // The base class is told too, since FirstRequest reports through output_ before a child is
    // chosen.
    return ParserComponent::SetOutput(sink);
}

void DemuxDispatcher::SetSource(IByteSource* source) {
    ParserComponent::SetSource(source);
    for (ParserComponent* c : children_) {
        if (c) c->SetSource(source);
    }
}

void DemuxDispatcher::SetRunMode(int32_t mode) {
    // Only kRunModeRun starts the sniffing. On failure FirstRequest has already told the output,
    // so this just returns.
    if (mode == kRunModeRun && !selected_) {
        if (FirstRequest(true) != kSuccess) return;
    }
    if (selected_) selected_->SetRunMode(mode);
}

EngineStatus DemuxDispatcher::GetMediaFormat(MediaFormat& out) {
    return selected_ ? selected_->GetMediaFormat(out) : kNotImplemented;
}

EngineStatus DemuxDispatcher::ReleaseManifest(int32_t manifestId) {
    // With no child there is nothing to release, which counts as success.
    return selected_ ? selected_->ReleaseManifest(manifestId) : kSuccess;
}
