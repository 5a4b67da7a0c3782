#include "mediaengine/parsers/WebVTTParser.h"

#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"

WebVTTParser::WebVTTParser(IEngine*) {}

EngineStatus WebVTTParser::Open(IOpenListener* listener) {
    if (listener) listener->OnOpened();
    return kSuccess;
}

void WebVTTParser::Reset() {
    document_.Clear();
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
    EngineStatus status = kSuccess;
    while (!stop_ && (status = source_->RequestData(kRequestBytes)) == kSuccess) {
    }
    if (stop_) return kSuccess;
    if (status == kEof) {
        if (document_.length > 0) {
            MediaSample* s =
                CreateMediaSample(Pool(), kMediaData, kSampleWebVTTDocument, 0, document_.data, document_.length);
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
