#include "mediaengine/decode/SoftwareH264Decoder.h"

#include <algorithm>

#include "mediaengine/decode/H264CodecKit.h"
#include "mediaengine/decode/PictureFactory.h"
#include "mediaengine/decode/SoftwareVideoFrame.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/engine/MediaSample.h"

namespace {

constexpr int32_t kFormatYCbCr420 = 3;
constexpr int32_t kRowAlignment = 32;
// What the decoder reports when its codec gives up on the stream.
constexpr int32_t kReportSoftwareDecodeFailed = 62;
// What the decoder's capabilities say besides its codec: it decodes, the pipeline presents.
constexpr int32_t kCapabilityWord = 2;
// A configuration record's fixed head ends before this byte: a shorter sample is none.
constexpr int32_t kLeastRecordBytes = 7;

// The sequence parameter sets a configuration record carries, and the byte count of the length
// before each unit of its samples (0: the record is cut short).
struct RecordSequences {
    int32_t lengthSize = 0;
    std::vector<std::vector<uint8_t>> sets;
};

RecordSequences ReadRecordSequences(const std::vector<uint8_t>& record) {
    RecordSequences out;
    if (record.size() < size_t(kLeastRecordBytes)) return out;
    size_t at = 6;
    for (uint32_t n = record[5] & 0x1F; n > 0; --n) {
        if (at + 2 > record.size()) return RecordSequences{};
        const size_t length = (size_t(record[at]) << 8) | record[at + 1];
        at += 2;
        if (length > record.size() - at) return RecordSequences{};
        out.sets.emplace_back(record.begin() + ptrdiff_t(at), record.begin() + ptrdiff_t(at + length));
        at += length;
    }
    out.lengthSize = (record[4] & 3) + 1;
    return out;
}

// The first sequence parameter set among a sample's units (empty: none).
std::vector<uint8_t> SampleSequence(const uint8_t* data, int32_t size, int32_t lengthSize) {
    constexpr uint8_t kNalTypeMask = 0x1F, kNalSequenceParameterSet = 7;
    for (int64_t at = 0; lengthSize > 0 && at + lengthSize <= size;) {
        int64_t length = 0;
        for (int32_t i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + i];
        at += lengthSize;
        if (length == 0 || length > size - at) break;
        if ((data[at] & kNalTypeMask) == kNalSequenceParameterSet) return {data + at, data + at + length};
        at += length;
    }
    return {};
}

// The codec takes every configuration the engine asks about and every hook call.
bool AcceptAnyConfiguration(MediaSample*) { return true; }
uintptr_t AnswerTrue(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 1; }

}  // namespace

int64_t SoftwareH264Decoder::QueryFirstCallback() {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(&AcceptAnyConfiguration));
}

int64_t SoftwareH264Decoder::QuerySecondCallback() {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(&AnswerTrue));
}

SoftwareH264Decoder::SoftwareH264Decoder(IEngine* e) {
    engine = e;
    type = kSoftwareH264Decoder;
}

SoftwareH264Decoder::~SoftwareH264Decoder() {
    for (Held& h : held_) GiveBack(std::move(h.picture));
}

// A picture left unseen is the allocator's again: an output's own picture (a texture) must not
// be destroyed by the decoder.
void SoftwareH264Decoder::GiveBack(std::unique_ptr<VideoBuffer> picture) {
    if (picture && pictures_) pictures_->ReturnPicture(std::move(picture));
}

bool SoftwareH264Decoder::GetCapabilities(void*, DecoderCapabilities& caps) {
    AddVideoCodec(caps, kCodecH264);
    caps.audioCount = 0;
    caps.word = kCapabilityWord;
    return true;
}

bool SoftwareH264Decoder::Configure(const EngineStreamFormat& format, StreamOutputInfo& out) {
    if (format.videoCodec != kCodecH264) return false;
    std::lock_guard<std::mutex> l(lock_);
    if (!kit_) kit_.reset(CreateH264CodecKit());
    if (!kit_) return false;
    listener_ = format.listener;
    pictures_ = static_cast<PictureFactory*>(format.ownerSink);
    out.videoDecoderKind = kDecoderKind;
    return true;
}

bool SoftwareH264Decoder::Submit(MediaSample* sample, bool) {
    if (!sample) return false;
    std::lock_guard<std::mutex> l(lock_);
    if (held_.size() >= kMostHeld) return false;
    switch (sample->sampleType) {
        case kSampleAVCConfig: {
            // Damage, not a configuration: the one in force stays.
            if (!sample->data || sample->size < kLeastRecordBytes) break;
            const std::vector<uint8_t> record(sample->data, sample->data + std::max(sample->size, 0));
            // A transport stream repeats its parameter sets at each key frame: only new ones
            // start the codec again (after the pictures of the old ones are out).
            if (!configured_ || record != config_) {
                if (configured_) {
                    kit_->Drain();
                    CollectLocked();
                }
                configured_ = kit_->Configure(record.data(), int32_t(record.size()));
                config_ = record;
                RecordSequences sequences = ReadRecordSequences(record);
                unitLengthSize_ = sequences.lengthSize;
                knownSequences_ = std::move(sequences.sets);
                if (!configured_ && listener_)
                    listener_->Report(kMediaVideo, kReportSoftwareDecodeFailed, sample->time, false);
            }
            break;
        }
        case kSampleKeyFrame:
        case kSampleFrame:
            if (configured_ && !failed_ && sample->data && sample->size > 0) {
                FollowInBandSequenceLocked(sample);
            }
            if (configured_ && !failed_ && sample->data && sample->size > 0) {
                if (!kit_->Decode(sample->data, sample->size, sample->time)) {
                    failed_ = true;
                    if (listener_) listener_->Report(kMediaVideo, kReportSoftwareDecodeFailed, sample->time, false);
                }
                CollectLocked();
            }
            break;
        case kSampleEndOfSequence:
            if (configured_) {
                kit_->Drain();
                CollectLocked();
            }
            break;
        default:
            break;
    }
    sample->Release();
    return true;
}

void SoftwareH264Decoder::FollowInBandSequenceLocked(MediaSample* sample) {
    std::vector<uint8_t> sequence = SampleSequence(sample->data, sample->size, unitLengthSize_);
    if (sequence.empty() || std::find(knownSequences_.begin(), knownSequences_.end(), sequence) != knownSequences_.end())
        return;
    if (listener_) listener_->Report(kMediaVideo, kSpsPpsFoundOutsideAvcc, sample->time, false);
    // The pictures of the old sequence come out first; the codec starts again on the stored
    // configuration and takes the new sequence from the sample itself. It is told once: the
    // samples after it that carry it are of the sequence in force.
    kit_->Drain();
    CollectLocked();
    configured_ = kit_->Configure(config_.data(), int32_t(config_.size()));
    knownSequences_.assign(1, std::move(sequence));
}

void SoftwareH264Decoder::CollectLocked() {
    H264CodecPicture p;
    while (kit_->NextPicture(p)) {
        const int32_t width = p.width - p.cropLeft - p.cropRight;
        const int32_t height = p.height - p.cropTop - p.cropBottom;
        if (width <= 0 || height <= 0 || p.cropLeft < 0 || p.cropTop < 0 || !p.planes[0] || !p.planes[1] ||
            !p.planes[2])
            continue;
        std::unique_ptr<VideoBuffer> picture =
            pictures_ ? pictures_->CreatePicture(width, height, kFormatYCbCr420, kRowAlignment, 0)
                      : std::make_unique<SoftwareVideoFrame>(width, height, kFormatYCbCr420, kRowAlignment, engine);
        if (!picture) continue;
        // The window's planes: 4:2:0 chroma starts at half the luma offsets.
        PicturePlanes planes;
        planes.y = const_cast<uint8_t*>(p.planes[0]) + int64_t(p.cropTop) * p.strides[0] + p.cropLeft;
        planes.cb = const_cast<uint8_t*>(p.planes[1]) + int64_t(p.cropTop / 2) * p.strides[1] + p.cropLeft / 2;
        planes.cr = const_cast<uint8_t*>(p.planes[2]) + int64_t(p.cropTop / 2) * p.strides[2] + p.cropLeft / 2;
        planes.lumaStride = p.strides[0];
        planes.chromaStride = p.strides[1];
        planes.rows = height;
        planes.fullRange = p.fullRange;
        planes.colorStandard = ColorStandardOfMatrix(p.matrixCoefficients);
        if (p.strides[1] != p.strides[2] || !picture->CopyPlanes(planes)) {
            GiveBack(std::move(picture));
            continue;
        }
        // Presentation order: a picture goes before any held one that shows later.
        auto at = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.time > p.time; });
        held_.insert(at, Held{p.time, std::move(picture)});
    }
}

void SoftwareH264Decoder::GetStatistics(DecodeStatistics& stats) {
    std::lock_guard<std::mutex> l(lock_);
    stats.droppedPictures += dropped_;
}

void SoftwareH264Decoder::ReportEndLocked() {
    if (draining_ && !endReported_ && held_.empty()) {
        endReported_ = true;
        if (listener_) listener_->EndOfStream(kMediaVideo);
    }
}

void SoftwareH264Decoder::SignalEndOfStream() {
    std::lock_guard<std::mutex> l(lock_);
    if (configured_) {
        kit_->Drain();
        CollectLocked();
    }
    draining_ = true;
    endReported_ = false;
    ReportEndLocked();
}

void SoftwareH264Decoder::Flush(media::TimeStamp) {
    std::lock_guard<std::mutex> l(lock_);
    if (kit_) kit_->Flush();
    for (Held& h : held_) GiveBack(std::move(h.picture));
    held_.clear();
    draining_ = endReported_ = false;
}

bool SoftwareH264Decoder::GetVideoFrame(media::TimeStamp time, media::VideoFrame& frame, bool force) {
    std::lock_guard<std::mutex> l(lock_);
    if (held_.empty()) {
        ReportEndLocked();
        return false;
    }
    if (time != media::kNextFrame) {
        while (held_.size() >= 2 && held_[1].time <= time) {
            GiveBack(std::move(held_.front().picture));
            held_.pop_front();
            ++dropped_;
        }
        if (held_.front().time > time && !force) return false;
    }
    Held h = std::move(held_.front());
    held_.pop_front();
    frame.time = h.time;
    VideoBuffer* picture = h.picture.release();
    frame.picture = picture;
    frame.source = picture;
    frame.decoder = this;
    return true;
}

bool SoftwareH264Decoder::GetNextFrameTime(media::TimeStamp* time) {
    std::lock_guard<std::mutex> l(lock_);
    if (held_.empty()) return false;
    if (time) *time = held_.front().time;
    return true;
}

void SoftwareH264Decoder::ReleaseVideoFrame(media::VideoFrame& frame) {
    GiveBack(std::unique_ptr<VideoBuffer>(static_cast<VideoBuffer*>(frame.source)));
    frame.picture = nullptr;
    frame.source = nullptr;
}

bool SoftwareH264Decoder::ReleaseGraphicsResources() {
    std::lock_guard<std::mutex> l(lock_);
    for (Held& h : held_) GiveBack(std::move(h.picture));
    held_.clear();
    return true;
}
