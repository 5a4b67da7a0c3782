/*
 * Turns queued audio payloads into PCM on demand. Decode only hands a payload to the decoder; the
 * samples are made when PullAudio asks for them. packetPending_ links the two: Decode refuses
 * another payload until pulling has used up the current one and FinishPacket has released it.
 * Configure has to come first, because Setup chooses the decoder, the output format and the frame
 * size on which the later byte and sample counts rest. readOffset_ counts bytes already given out,
 * from the voice buffer in PullVoice and from the packet's whole output in PullCompressed.
 */
#include "kestrel/media/video/AudioSWAdapter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/sound/AdpcmDecompressor.h"

namespace KestrelVideo {

namespace {

// FLV sound formats (the format byte's upper four bits, as the codec table numbers them).
constexpr uint32_t kFormatPcm = 0;
constexpr uint32_t kFormatAdpcm = 16;
constexpr uint32_t kFormatPcmLittleEndian = 48;
constexpr uint32_t kFormatNellymoser16k = 64;
constexpr uint32_t kFormatNellymoser8k = 80;
constexpr uint32_t kFormatNellymoser = 96;
constexpr uint32_t kFormatAlaw = 112;
constexpr uint32_t kFormatMulaw = 128;
constexpr uint32_t kFormatAac = 160;
constexpr uint32_t kFormatSpeex = 176;
constexpr uint8_t kAacSequenceHeader = 0;

// Samples a descriptor may claim: more than any packet holds.
constexpr int32_t kDescriptorSamples = 1048576;
// 8000 to 11025 and 16000 to 22050 samples per second.
constexpr double kVoiceRaise = 1.378125;
// The largest int32_t, used as the mark for a decoder that reported no time of its own.
constexpr uint32_t kNoTime = 2147483647;
// The scratch area for draining a decoder at a seek.
constexpr int32_t kDrainBytes = 1024;
// Divided by the frame size before use, so one request asks for at most 512 bytes: 128 frames of
// 16-bit stereo.
constexpr int32_t kDrainRequest = 512;
// Samples of one G.711 and one Speex packet as the stream engine counts them.
constexpr int32_t kG711PacketSamples = 640;
constexpr int32_t kSpeexPacketSamples = 2560;

// The codes take bits 2 and 3, while the formats are multiples of 16, so Setup can OR them
// together without overlap. Rates not listed, 44100 among them, give 12.
uint32_t RateCode(uint32_t rate) {
    switch (rate) {
        case 5512:
        case 5513:
            return 0;
        case 11025:
            return 4;
        case 22050:
            return 8;
        default:
            return 12;
    }
}

}  // namespace

void UpsampleLinear16(int16_t* samples, int32_t count, int32_t outCount, int32_t channels) {
    // Only raising is possible here; an equal or smaller outCount leaves the samples as they are.
    if (count <= 0 || outCount <= count || channels <= 0) return;
    const double step = static_cast<double>(count) / outCount;
    // From the end, so that every input frame is read before an output frame lands on it.
    for (int32_t i = outCount - 1; i >= 0; --i) {
        const double at = i * step;
        const int32_t first = std::min(static_cast<int32_t>(at), count - 1);
        // The last input frame has no successor and is repeated. Raising {0, 100} to four frames
        // gives {0, 50, 100, 100}.
        const int32_t second = std::min(first + 1, count - 1);
        const double fraction = at - first;
        for (int32_t c = 0; c < channels; ++c) {
            const double a = samples[first * channels + c];
            // By the time frame 0 is written, frame 1 already holds output, so it must not be read
            // as input again.
            const double b = i == 0 ? a : samples[second * channels + c];
            samples[i * channels + c] = static_cast<int16_t>(a + (b - a) * fraction);
        }
    }
}

AudioSWAdapter::AudioSWAdapter(void* platformPlayer) { cache_.Init(static_cast<CorePlayer*>(platformPlayer)); }

AudioSWAdapter::~AudioSWAdapter() {
    if (pending_) pending_->Release();
    cache_.Destroy();
}

// The count starts at 1 for the creator, and the private destructor makes this the way to end the
// object's life.
void AudioSWAdapter::Release() {
    if (--refs_ == 0) delete this;
}

bool AudioSWAdapter::IsVoice() const {
    switch (format_.audioFormat) {
        case kFormatNellymoser16k:
        case kFormatNellymoser8k:
        case kFormatNellymoser:
        case kFormatAlaw:
        case kFormatMulaw:
        case kFormatSpeex:
            return true;
        default:
            return false;
    }
}

void AudioSWAdapter::Setup() {
    // 1. The decoder's format word from the stream's announced output. The voice decoders
    // always give 16-bit samples, which the buffer's rate raising reads.
    if (IsVoice()) output_.bytesPerSample = 2;
    // Built before the switch below overwrites output_: the word describes the sound as announced,
    // output_ what the adapter delivers.
    uint32_t word = format_.audioFormat | RateCode(output_.sampleRate);
    if (output_.channels != 1) word |= SoundDescriptor::kStereo;
    if (output_.bytesPerSample != 1) word |= SoundDescriptor::kSixteenBit;
    // 2. The family's decoder.
    decoder_ = cache_.Get(static_cast<int32_t>(format_.audioFormat), true);
    // 3. What comes out.
    bool voiceBuffer = true;
    switch (format_.audioFormat) {
        case kFormatAlaw:
        case kFormatMulaw:
            output_.voiceFlag = 1;
            output_.sampleRate = 11025;
            break;
        case kFormatNellymoser8k:
            output_.sampleRate = 11025;
            break;
        case kFormatNellymoser16k:
            output_.sampleRate = 22050;
            break;
        case kFormatSpeex:
            output_.voiceFlag = 1;
            output_.sampleRate = 22050;
            break;
        case kFormatNellymoser:
            break;
        case kFormatAac:
            voiceBuffer = false;
            output_.sampleRate = 44100;
            output_.channels = 2;
            output_.bytesPerSample = 2;
            break;
        default:
            voiceBuffer = false;
            output_.bytesPerSample = 2;
            break;
    }
    // A buffer from an earlier setup is kept. If the allocation fails the capacity stays 0, and
    // PullAudio drops voice packets.
    if (voiceBuffer && bufferCapacity_ < kVoiceBufferCapacity) {
        buffer_.reset(new (std::nothrow) uint8_t[kVoiceBufferBytes]);
        bufferCapacity_ = buffer_ ? kVoiceBufferCapacity : 0;
    }
    // 4. A fresh descriptor.
    bytesPerFrame_ = std::max(1, output_.bytesPerSample * output_.channels);
    descriptor_ = SoundDescriptor();
    descriptor_.flags = word;
    descriptor_.sampleCount = kDescriptorSamples;
    firstPacket_ = true;
    packetPending_ = false;
    buffered_ = readOffset_ = 0;
}

// out is read for the announced rate, channels and sample size, then overwritten with what will be
// delivered. It is also written when no decoder was found and the result is false.
bool AudioSWAdapter::Configure(const StreamFormat* format, OutputFormat* out) {
    if (!format || !out || format->mode != kModeFrameQueue) return false;
    format_ = *format;
    output_ = *out;
    Setup();
    output_.outputValue = 1;
    *out = output_;
    return decoder_ != nullptr;
}

bool AudioSWAdapter::Reconfigure(const StreamFormat* format, OutputFormat* out) {
    // The decoders take any change of format by being set up again.
    if (pending_) pending_->Release();
    pending_ = nullptr;
    return Configure(format, out);
}

void AudioSWAdapter::EndOfStream(uint32_t value) {
    if (format_.events) format_.events->EndOfStream(8, value);
}

bool AudioSWAdapter::Decode(Payload* payload, bool) {
    // On false the payload stays with the caller, who can offer it again; on true the adapter has
    // taken over the reference, even for payloads it skips.
    if (packetPending_ || !decoder_ || !payload) return false;
    if (payload->type == Payload::kAudioFormat) {
        payload->Release();
        return true;
    }
    if (payload->length < 1 || !payload->data) {
        payload->Release();  // no sound in it
        return true;
    }
    if (format_.audioFormat == kFormatAac) {
        // Byte 0 is the format byte, and for AAC byte 1 tells a configuration from sound frames.
        const bool header = payload->length >= 2 && payload->data[1] == kAacSequenceHeader;
        if (!header && !aacConfigSeen_) {
            // Frames before the configuration cannot be decoded.
            payload->Release();
            return true;
        }
        if (header)
            aacConfigSeen_ = true;
        else if (firstPacket_)
            firstPacket_ = false;
    }
    pending_ = payload;
    // The descriptor points into the payload's memory past the format byte, so pending_ must hold
    // the payload until the decoder is done with it.
    descriptor_.data = payload->data + 1;
    descriptor_.dataLength = static_cast<int32_t>(payload->length - 1);
    decoder_->Setup(&descriptor_, firstPacket_, 0);
    firstPacket_ = false;
    packetPending_ = true;
    return true;
}

void AudioSWAdapter::FinishPacket() {
    packetPending_ = false;
    buffered_ = readOffset_ = 0;
    if (pending_) pending_->Release();
    pending_ = nullptr;
}

int32_t AudioSWAdapter::PacketSamples() const {
    const int32_t bytes =
        pending_ ? static_cast<int32_t>(pending_->length) - std::max<int32_t>(pending_->headerLength, 1) : 0;
    switch (format_.audioFormat) {
        case kFormatNellymoser16k:
        case kFormatNellymoser8k:
        case kFormatNellymoser:
            // Nellymoser packs 256 samples into 64 bytes, hence four samples per byte.
            return 4 * std::max(bytes, 0);
        case kFormatAlaw:
        case kFormatMulaw:
            return kG711PacketSamples;
        case kFormatSpeex:
            return kSpeexPacketSamples;
        case kFormatPcm:
        case kFormatPcmLittleEndian:
            return std::max(bytes, 0) / bytesPerFrame_;
        case kFormatAdpcm:
            // Counted from the packet: a fixed count by the rate would drop the rest of the
            // 4096-frame blocks that FLV packets carry.
            return pending_ ? AdpcmDecompressor::PacketFrames(pending_->data + std::max<int32_t>(pending_->headerLength, 1), bytes,
                                                              output_.channels)
                            : 0;
        default:
            return kCompressedPacketCap;
    }
}

bool AudioSWAdapter::PullVoice(AudioBlock* block) {
    if (buffered_ == 0) {
        const int32_t samples = PacketSamples();
        // Checked against the 8192 counted bytes, not the 32768 allocated. A full 8192 bytes of
        // 16-bit mono is 4096 frames, raised to 5644 frames or 11288 bytes, which still fits.
        if (samples * bytesPerFrame_ > bufferCapacity_) {
            FinishPacket();  // larger than the buffer: dropped
            return false;
        }
        int32_t count = decoder_->Decompress(buffer_.get(), samples, nullptr);
        count = std::clamp(count, 0, samples);
        readOffset_ = 0;
        if (count == 0) packetPending_ = false;
        // This format keeps its announced rate. The others are raised, for example 320 frames to
        // 441.
        if (format_.audioFormat == kFormatNellymoser) {
            buffered_ = count * bytesPerFrame_;
        } else {
            const int32_t raised = static_cast<int32_t>(count * kVoiceRaise);
            UpsampleLinear16(reinterpret_cast<int16_t*>(buffer_.get()), count, raised, output_.channels);
            buffered_ = raised * bytesPerFrame_;
        }
        if (buffered_ == 0) {
            if (!packetPending_) FinishPacket();
            // A packet that yields nothing is reported as success with an empty block, unlike the
            // oversized packet above.
            block->byteCount = 0;
            return true;
        }
    }
    // A block smaller than the decoded packet takes a part; later calls go on from readOffset_
    // without decoding again.
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(block->capacity), buffered_ - readOffset_);
    memcpy(block->data, buffer_.get() + readOffset_, static_cast<size_t>(n));
    readOffset_ += n;
    block->byteCount = static_cast<uint32_t>(n);
    block->time = pending_ ? pending_->time : 0;
    if (readOffset_ >= buffered_) FinishPacket();
    return true;
}

bool AudioSWAdapter::PullCompressed(AudioBlock* block) {
    const int32_t cap = PacketSamples();
    // Limited both by what the packet's cap has left and by the whole frames that fit the block.
    const int32_t want = std::max(
        0, std::min(cap - readOffset_ / bytesPerFrame_, static_cast<int32_t>(block->capacity) / bytesPerFrame_));
    int32_t mediaTime = static_cast<int32_t>(kNoTime);
    int32_t decoded = want > 0 ? decoder_->Decompress(block->data, want, &mediaTime) : 0;
    decoded = std::clamp(decoded, 0, want);
    block->byteCount = static_cast<uint32_t>(decoded * bytesPerFrame_);
    const uint32_t packetTime = pending_ ? pending_->time : 0;
    // Without a time from the decoder, it is worked out from the bytes already given out: 17640
    // bytes of 44100 Hz 16-bit stereo are 4410 frames, 100 ms after the packet's time.
    if (static_cast<uint32_t>(mediaTime) != kNoTime)
        block->time = static_cast<uint32_t>(mediaTime);
    else
        block->time = static_cast<uint32_t>(int64_t(readOffset_) * 1000 / bytesPerFrame_ /
                                            std::max<uint32_t>(output_.sampleRate, 1)) +
                      packetTime;
    readOffset_ += static_cast<int32_t>(block->byteCount);
    if (decoded > 0) return true;
    // No samples ends the packet unless the decoder reports that it still has input from it.
    if (!pending_ || !decoder_->PacketPending(descriptor_.data, descriptor_.dataLength)) FinishPacket();
    return false;
}

bool AudioSWAdapter::PullAudio(AudioBlock* block) {
    if (!block || firstPacket_ || !packetPending_ || !decoder_) return false;
    if (IsVoice()) {
        if (buffer_) return PullVoice(block);
        FinishPacket();  // without a buffer the packet cannot be decoded
        return false;
    }
    return PullCompressed(block);
}

bool AudioSWAdapter::Seek(uint32_t) {
    if (!decoder_ || firstPacket_) return false;
    const uint32_t f = format_.audioFormat;
    // Only the remaining formats, such as MP3 and AAC, are flushed. If Flush returns false while a
    // packet is pending, the decoder is emptied by decoding into a scratch area that is thrown
    // away.
    if (f != kFormatPcm && f != kFormatAdpcm && f != kFormatPcmLittleEndian && !IsVoice()) {
        if (!decoder_->Flush(&descriptor_) && packetPending_) {
            uint8_t scratch[kDrainBytes];
            while (decoder_->Decompress(scratch, kDrainRequest / bytesPerFrame_, nullptr) > 0) {
            }
        }
    }
    if (packetPending_ && !decoder_->PacketPending(descriptor_.data, descriptor_.dataLength)) FinishPacket();
    // For the other formats the next packet is announced to the decoder as a first one, and
    // PullAudio gives nothing until it arrives. AAC carries on with the configuration it already
    // has.
    if (f != kFormatAac) firstPacket_ = true;
    buffered_ = readOffset_ = 0;
    return true;
}

// Null when the allocation fails; otherwise the caller owns the first reference and gives it back
// with Release.
VideoCodec* CreateAudioAdapter(void* platformPlayer) { return new (std::nothrow) AudioSWAdapter(platformPlayer); }

}  // namespace KestrelVideo
