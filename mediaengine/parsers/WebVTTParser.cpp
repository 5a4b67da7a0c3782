#include "mediaengine/parsers/WebVTTParser.h"

#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/parsers/TTMLDocument.h"

#include <string>

WebVTTParser::WebVTTParser(IEngine*) {}

EngineStatus WebVTTParser::Open(IOpenListener* listener) {
    // The header is what the source holds: an initialisation section gives the movie header
    // of the cues' track, and is not itself a document.
    readStatus_ = ReadToEnd();
    if (readStatus_ == kEof && LooksLikeIsoBmff(document_.data, size_t(document_.length))) {
        ReadWebVTTTrackHeader(document_.data, size_t(document_.length), &header_);
        if (!HasMovieFragment(document_.data, size_t(document_.length))) document_.Clear();
    }
    if (listener) listener->OnOpened();
    return kSuccess;
}

EngineStatus WebVTTParser::ReadToEnd() {
    if (!source_) return kSuccess;
    EngineStatus status = kSuccess;
    while (!stop_ && (status = source_->RequestData(kRequestBytes)) == kSuccess) {
    }
    return stop_ ? kOperationAborted : status;
}

void WebVTTParser::Reset() {
    document_.Clear();
    header_ = WebVTTTrackHeader();
    readStatus_ = kSuccess;
    stop_ = false;
}

void WebVTTParser::Flush(bool) {
    document_.Clear();
    readStatus_ = kSuccess;
    stop_ = false;
}

void WebVTTParser::Abort() {
    stop_ = true;
    if (source_) source_->Abort();
}

bool WebVTTParser::OnData(MediaBuffer* buffer) {
    if (!buffer || buffer->length <= 0) return false;
    return document_.Append(buffer->data, buffer->length);
}

EngineStatus WebVTTParser::ParseAll(bool) {
    if (!source_) return kSuccess;
    // What the header parse did not read (a read it ended with an error is reported here).
    EngineStatus status = readStatus_ == kSuccess ? ReadToEnd() : readStatus_;
    readStatus_ = kSuccess;
    if (stop_) return kSuccess;
    if (status == kEof) {
        std::string converted;
        const uint8_t* bytes = document_.data;
        size_t length = size_t(document_.length);
        if (LooksLikeIsoBmff(bytes, length)) {
            // Fragmented MP4: its cues as a document (none without the track's movie header).
            ReadWebVTTTrackHeader(bytes, length, &header_);
            if (!WebVTTDocumentFromFragments(bytes, length, header_, &converted)) {
                document_.Clear();
                if (output_) output_->OnError(kParseError);
                return kSuccess;
            }
            bytes = reinterpret_cast<const uint8_t*>(converted.data());
            length = converted.size();
        } else if (LooksLikeTTML(bytes, length)) {
            // A TTML document (a DASH text representation's file): its cues as WebVTT.
            if (!WebVTTDocumentFromTTML(bytes, length, &converted)) {
                document_.Clear();
                if (output_) output_->OnError(kParseError);
                return kSuccess;
            }
            bytes = reinterpret_cast<const uint8_t*>(converted.data());
            length = converted.size();
        }
        if (length > 0) {
            MediaSample* s = CreateMediaSample(Pool(), kMediaData, kSampleWebVTTDocument, 0, bytes, int32_t(length));
            s->extra = static_cast<int64_t>(reinterpret_cast<uintptr_t>(tag_));
            if (notify_) notify_->OnDocumentComplete(1);
            if (output_) output_->OnSample(s, 0);
            else s->Release();
            if (output_) output_->OnEndOfStream(0);
            document_.Clear();
        }
        return kSuccess;
    }
    if (output_) output_->OnError(status == kOperationAborted ? kOperationAborted : kParseError);
    return kSuccess;
}
