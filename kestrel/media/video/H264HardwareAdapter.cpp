/*
 * Routes a stream's packets into the host's slice decoder. Configure must come first, as it
 * creates slices_; Decode then sorts payloads by type, and utils_ parses them and calls back into
 * OnParameterSet and OnSliceData, which pass the bytes on between an open and a close mark. A
 * payload is released exactly when Decode returns true; on false it stays with the caller. Once
 * failed_ is set, Decode refuses everything until the next successful Configure.
 */
#include "kestrel/media/video/H264HardwareAdapter.h"

#include <new>

#include "kestrel/media/video/H264SliceDecoder.h"

namespace KestrelVideo {

namespace {

// AVC packet types (the byte after the FLV video byte).
constexpr uint8_t kSequenceHeader = 0;
constexpr uint8_t kNalUnits = 1;
constexpr uint32_t kVideoEvents = 9;

}  // namespace

VideoCodec* CreateH264HardwareAdapter(void* platformPlayer) {
    return new (std::nothrow) H264HardwareAdapter(platformPlayer);
}

H264HardwareAdapter::H264HardwareAdapter(void* platformPlayer) : platformPlayer_(platformPlayer) {
    utils_.Init();
    utils_.SetSink(this);
}

H264HardwareAdapter::~H264HardwareAdapter() {
    if (slices_) {
        // The events pointer is taken away first, so the decoder no longer holds it while it is
        // being deleted.
        slices_->SetEvents(nullptr);
        delete slices_;
    }
    utils_.ReleaseConfig();
}

void H264HardwareAdapter::Release() {
    // The count starts at 1 for the creator; after the last Release the object is gone and must
    // not be touched.
    if (--refs_ == 0) delete this;
}

bool H264HardwareAdapter::GetCapabilities(VideoHost*, CodecCapabilities* caps) {
    return ReportVideoCodec(caps, kCodecH264, 2);
}

bool H264HardwareAdapter::Configure(const StreamFormat* format, OutputFormat* out) {
    if (!format || !out) return false;
    // A repeated Configure keeps the existing slice decoder and only refreshes the format, the
    // output mode and failed_.
    if (!slices_) {
        if (!format->host) return false;
        slices_ = static_cast<H264SliceDecoder*>(format->host->CreateHardwareDecoder(kCodecH264, out));
        if (!slices_) return false;
        slices_->SetEvents(format->events);
        slices_->firstFrame = true;
    }
    failed_ = false;
    out->outputMode = kOutputHardware;
    format_ = *format;
    return true;
}

void H264HardwareAdapter::ReportFailure() {
    if (format_.events) format_.events->DecoderError(kVideoEvents, kHardwareFailed);
    failed_ = true;
}

bool H264HardwareAdapter::DecodeSequenceHeader(Payload* payload) {
    const int32_t t = H264Utils::PresentationTime(payload);
    if (!slices_->BeginFrame(t, payload->length)) return false;
    const int32_t header = payload->headerLength;
    // Three outcomes: a negative result is a failure, a positive one means the parameter sets need
    // not go through the sink, and 0 has ParseConfig deliver them through OnParameterSet.
    const int32_t r = slices_->SubmitConfig(payload->data + header, static_cast<int32_t>(payload->length) - header);
    if (r < 0) {
        ReportFailure();
        return false;
    }
    bool parsed;
    if (r > 0) {
        parameterSetsThroughSink_ = false;
        parsed = utils_.ParseConfig(payload, true, false);
    } else {
        // The parameter sets go to the decoder as one unit of Annex B data.
        parameterSetsThroughSink_ = true;
        slices_->SubmitData(0, nullptr, 0, H264SliceDecoder::kOpenUnit);
        parsed = utils_.ParseConfig(payload, false, true);
        slices_->SubmitData(0, nullptr, 0, H264SliceDecoder::kCloseUnit);
    }
    if (!parsed) {
        ReportFailure();
        return false;
    }
    payload->Release();
    return true;
}

// The order is fixed: BeginFrame, open mark, the slices ParseSample delivers through OnSliceData,
// close mark, EndFrame. Only a failing EndFrame reports a hardware failure here; an earlier false
// leaves failed_ as it was, so Decode still takes the same payload if it is offered again.
bool H264HardwareAdapter::DecodeSample(Payload* payload) {
    const int32_t t = H264Utils::PresentationTime(payload);
    if (!slices_->BeginFrame(t, payload->length)) return false;
    if (!slices_->SubmitData(t, nullptr, 0, H264SliceDecoder::kOpenUnit)) return false;
    if (utils_.ParseSample(payload, false) == H264Utils::kRefused) return false;
    if (!slices_->SubmitData(t, nullptr, 0, H264SliceDecoder::kCloseUnit)) return false;
    if (!slices_->EndFrame()) {
        ReportFailure();
        return false;
    }
    payload->Release();
    return true;
}

bool H264HardwareAdapter::Decode(Payload* payload, bool) {
    if (failed_ || !slices_ || !payload) return false;
    if (payload->type == Payload::kVideoCodec) {
        // This kind of payload goes to the slice decoder unparsed and is used up once Commit
        // succeeds.
        slices_->Accept(payload);
        if (!slices_->Commit()) return false;
        payload->Release();
        return true;
    }
    if (payload->type != Payload::kVideo) return false;
    if (!payload->data || payload->length < 2) {
        // No packet type, nothing for the decoder; refusing it would hold the stream for ever.
        payload->Release();
        return true;
    }
    const uint8_t packetType = payload->data[1];
    if (packetType == kNalUnits) return DecodeSample(payload);
    if (packetType != kSequenceHeader) {
        // The end of a sequence and packet types to come: nothing for the decoder.
        payload->Release();
        return true;
    }
    return DecodeSequenceHeader(payload);
}

bool H264HardwareAdapter::OnParameterSet(const uint8_t* data, int32_t length, bool, bool, bool) {
    // Outside the sink route the set is acknowledged without being sent, so parsing can go on.
    if (!parameterSetsThroughSink_) return true;
    return slices_->SubmitData(0, data, length, H264SliceDecoder::kData);
}

bool H264HardwareAdapter::OnSliceData(int32_t time, const uint8_t* data, int32_t length, bool) {
    return slices_->SubmitData(time, data, length, H264SliceDecoder::kData);
}

void H264HardwareAdapter::GetStatistics(CodecStatistics* statistics) {
    if (slices_) slices_->GetStatistics(statistics);
}

void H264HardwareAdapter::EndOfStream(uint32_t value) {
    // Without a slice decoder the end is still announced, straight to the events.
    if (slices_)
        slices_->EndOfStream(format_.events, value);
    else if (format_.events)
        format_.events->EndOfStream(kVideoEvents, value);
}

bool H264HardwareAdapter::Seek(uint32_t time) { return slices_ ? slices_->Seek(time) : false; }

bool H264HardwareAdapter::Stop(bool flag) { return slices_ ? slices_->Stop(flag) : false; }

bool H264HardwareAdapter::GetVideoFrame(TimeStamp now, VideoFrame& frame, bool force) {
    // No frame is handed out before a configuration has been parsed; firstFrame stays set until
    // the first one has been.
    if (!utils_.configured || !slices_) return false;
    if (!slices_->GetVideoFrame(now, frame, format_.host, force)) return false;
    slices_->firstFrame = false;
    return true;
}

void H264HardwareAdapter::ReleaseVideoFrame(VideoFrame& frame) {
    // The slice decoder lets go of the frame before the host recycles it.
    if (slices_) slices_->ReleaseVideoFrame(frame);
    if (format_.host) format_.host->RecycleFrame(frame);
}

bool H264HardwareAdapter::GetDescription(KestrelString& text) {
    return slices_ ? slices_->GetDescription(text) : false;
}

}  // namespace KestrelVideo
