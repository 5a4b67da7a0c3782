#include "kestrel/media/sound/StreamedMp3.h"

#include <algorithm>

#include "kestrel/media/codecs/MP3FrameHeader.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/SoundPlayerLink.h"

namespace {

// 44.1 kHz, 16-bit stereo MP3: what loaded MP3 files are played as.
constexpr uint32_t kStreamedMp3Format = 0x2F;
constexpr int32_t kStreamedMp3UnknownCount = 0x7FFFFFFF;

// 1 when a frame starts at p that another follows (or that ends the bytes), 0 when none
// does, -1 when the bytes end before that is known.
int StreamedMp3FrameAt(const uint8_t* b, int64_t n, int64_t p, codecs::MP3FrameHeader* h) {
    if (n - p < 4) return -1;
    if (b[p] != 0xFF || !codecs::MP3FrameHeader::Parse(b + p, h) || h->frameLengthBits < 32) return 0;
    const int64_t next = p + h->frameLengthBits / 8;
    if (n - next < 4) return -1;
    codecs::MP3FrameHeader second;
    return codecs::MP3FrameHeader::Parse(b + next, &second) ? 1 : 0;
}

}  // namespace

StreamedMp3Source::StreamedMp3Source() {
    descriptor.flags = kStreamedMp3Format;
    descriptor.sampleCount = kStreamedMp3UnknownCount;
    descriptor.complete = true;
}

void StreamedMp3Source::Update(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> hold(lock_);
    if (finished_ || !bytes || length <= bytes_.size()) return;
    bytes_.insert(bytes_.end(), bytes + bytes_.size(), bytes + length);
    starved_ = false;
    ScanLocked();
}

void StreamedMp3Source::Finish(const uint8_t* bytes, size_t length) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (bytes && length > bytes_.size()) bytes_.insert(bytes_.end(), bytes + bytes_.size(), bytes + length);
        finished_ = true;
        ScanLocked();
    }
    starved_ = false;
}

bool StreamedMp3Source::Finished() {
    std::lock_guard<std::mutex> hold(lock_);
    return finished_;
}

double StreamedMp3Source::BufferedMs() {
    std::lock_guard<std::mutex> hold(lock_);
    return rate_ > 0 ? double(samples_) * 1000.0 / rate_ : 0;
}

double StreamedMp3Source::ScriptLengthMs(bool beforeVersion10) {
    std::lock_guard<std::mutex> hold(lock_);
    if (rate_ <= 0 || samples_ <= 0) return 0;
    const int64_t scaled = rate_ == 44100 ? samples_ : (samples_ * 44100 + rate_ - 1) / rate_;
    return beforeVersion10 ? double(scaled) * 1000.0 / rate_ : double(scaled) / 44.1;
}

void StreamedMp3Source::ScanLocked() {
    const uint8_t* b = bytes_.data();
    const auto n = int64_t(bytes_.size());
    codecs::MP3FrameHeader h;
    while (audioStart_ < 0 && n - scanAt_ >= 4) {
        const int found = StreamedMp3FrameAt(b, n, scanAt_, &h);
        if (found < 0 && !finished_) return;
        if (found != 0 || (finished_ && h.frameLengthBits >= 32 && b[scanAt_] == 0xFF)) {
            audioStart_ = scanAt_;
            rate_ = h.sampleRate;
            break;
        }
        ++scanAt_;
    }
    if (audioStart_ < 0) return;
    // Whole frames only: a frame still arriving counts once it is in. Bytes that start no
    // frame are stepped over one at a time, so that damage does not end the count.
    while (n - scanAt_ >= 4) {
        if (b[scanAt_] != 0xFF || !codecs::MP3FrameHeader::Parse(b + scanAt_, &h) || h.frameLengthBits < 32) {
            ++scanAt_;
            continue;
        }
        const int64_t length = h.frameLengthBits / 8;
        if (n - scanAt_ < length) break;
        samples_ += h.samplesPerFrame;
        scanAt_ += length;
    }
}

// The channel's decoder: the player's MP3 decoder over the bytes that have arrived.
class StreamedMp3Decoder final : public SoundDecompressor {
public:
    StreamedMp3Decoder(std::shared_ptr<StreamedMp3Source> source, SoundDecompressor* inner, CSoundChannel* channel)
        : SoundDecompressor(nullptr), source_(std::move(source)), inner_(inner), channel_(channel) {
        std::lock_guard<std::mutex> hold(source_->lock_);
        own_ = source_->descriptor;
        Bind();
    }
    // What the channel reads: the source's format, complete once the load has finished.
    SoundDescriptor* Descriptor() { return &own_; }
    ~StreamedMp3Decoder() override { delete inner_; }

    int32_t Setup(SoundDescriptor* descriptor, bool reset, uint8_t mode) override {
        std::lock_guard<std::mutex> hold(source_->lock_);
        own_ = descriptor ? *descriptor : source_->descriptor;
        Bind();
        return inner_->Setup(&own_, reset, mode);
    }
    void Restart(SoundDescriptor* descriptor) override { Setup(descriptor, true, 0); }
    int32_t Decompress(uint8_t* dst, int32_t frames, int32_t* mediaTimeOut) override {
        int32_t got = 0;
        bool finished = false;
        {
            std::lock_guard<std::mutex> hold(source_->lock_);
            Bind();
            got = own_.data ? inner_->Decompress(dst, frames, mediaTimeOut) : 0;
            finished = source_->finished_;
        }
        if (got < frames && dst) {
            if (finished)
                channel_->endPosition = channel_->position + frames;  // the mixer completes it next
            else
                source_->starved_ = true;
        }
        return got;
    }
    int32_t GetStatus() override { return inner_->GetStatus(); }

private:
    // The inner decoder reads the bytes as they stand; it copies what it takes, so that the
    // load may move them between calls.
    void Bind() {
        const int64_t start = std::max<int64_t>(source_->audioStart_, 0);
        const auto n = int64_t(source_->bytes_.size());
        own_.data = source_->audioStart_ >= 0 && n > start ? source_->bytes_.data() + start : nullptr;
        own_.dataLength = int32_t(std::min<int64_t>(n - start, INT32_MAX));
        own_.dataBuffer = source_.get();
        // Kept here, on the mixer's thread, so that the channel reads it without the load's lock.
        own_.complete = source_->finished_;
    }

    std::shared_ptr<StreamedMp3Source> source_;
    SoundDecompressor* inner_;
    CSoundChannel* channel_;  // owns this decoder
    SoundDescriptor own_;
};

CSoundChannel* NewStreamedMp3Channel(SoundPlayerLink* player, const std::shared_ptr<StreamedMp3Source>& source) {
    if (!player || !source) return nullptr;
    SoundDecompressor* inner = player->CreateSoundDecoder(SoundDecompressor::kCodecMp3);
    if (!inner) return nullptr;
    auto* channel = new CSoundChannel(player);
    channel->AddRef();
    auto* decoder = new StreamedMp3Decoder(source, inner, channel);
    channel->decoder = decoder;
    channel->descriptor = decoder->Descriptor();
    return channel;
}
