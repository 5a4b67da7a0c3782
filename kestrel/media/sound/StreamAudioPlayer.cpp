#include "kestrel/media/sound/StreamAudioPlayer.h"

#include <speex/speex_jitter.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "host/PlatformTime.h"
#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/AudioDeviceBuffer.h"
#include "kestrel/media/sound/StreamAudioOutput.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

constexpr uint32_t kStreamG711A = 0x70, kStreamG711U = 0x80, kStreamSpeex = 0xB0, kStreamMp3 = 0x20, kStreamAac = 0xA0;
constexpr int32_t kStreamSpeexJitterStep = 10, kStreamG711JitterStep = 20;
// An MP3 message whose size says nothing of its samples is decoded a frame at a time.
constexpr int32_t kStreamMp3FrameSamples = 1152;

bool IsStreamG711(uint32_t codec) { return codec == kStreamG711A || codec == kStreamG711U; }
bool IsStreamNellymoser(uint32_t codec) { return codec >= 0x40 && codec <= 0x60; }

// The five numbers of a transform kept behind a message's data.
bool ReadStreamXformTrailer(const RtmpMessage* m, SoundXform* out)
{
    if (m->StreamId() != StreamAudioPlayer::kTrailerStreamId ||
        m->Capacity() < m->DataSize() + uint32_t(StreamAudioPlayer::kTrailerBytes))
        return false;
    int32_t v[5];
    std::memcpy(v, m->Payload() + m->Capacity() - StreamAudioPlayer::kTrailerBytes, sizeof v);
    *out = SoundXform{v[0], v[1], v[2], v[3], v[4]};
    return true;
}

// The format the decoded PCM comes in: the speech decoders give 16-bit mono whatever the
// format byte says, and a stream that says otherwise would be read (and buffered) wrongly.
uint32_t DecodedFormat(uint32_t byte)
{
    const uint32_t codec = byte & 0xF0;
    if (IsStreamNellymoser(codec) || IsStreamG711(codec) || codec == kStreamSpeex)
        return (byte & ~1u) | SoundDescriptor::kSixteenBit;
    return byte;
}

} // namespace

StreamAudioPlayer::StreamAudioPlayer(StreamAudioRegistry* registry, CorePlayer* player, NetStream* netStream)
    : registry_(registry), player_(player), netStream_(netStream)
{
    estimator_.Init();
    SoundDescriptor::SetFormat(&format_, uint8_t(kInitialFormat), 0, true, 2, 16);
    format_.sampleCount = kInitialSamples;
    pullFormat_ = format_;
    transcoder_.Init(player);
    MakeJitterBuffer(kStreamG711JitterStep);
    if (registry_) {
        passThrough_ = !registry_->ConvertSpeech();
        output_ = registry_->MakeOutput(this);
        registry_->Add(this);
    }
}

StreamAudioPlayer::~StreamAudioPlayer()
{
    if (registry_)
        registry_->Remove(this);
    Reset(true);
    {
        std::lock_guard<std::mutex> hold(jitterLock_);
        if (jitterBuffer_)
            jitter_buffer_destroy(jitterBuffer_);
        jitterBuffer_ = nullptr;
    }
    SetEnabled(false);
    output_.reset();
    transcoder_.Release();
}

int64_t StreamAudioPlayer::Now() const { return clock_ ? clock_() : int64_t(PlatformGetMilliseconds()); }

void StreamAudioPlayer::MakeJitterBuffer(int32_t step)
{
    std::lock_guard<std::mutex> hold(jitterLock_);
    if (jitterBuffer_)
        jitter_buffer_destroy(jitterBuffer_);
    jitterBuffer_ = jitter_buffer_init(step);
    jitterStep_ = step;
}

int32_t StreamAudioPlayer::GetSampleRate() const
{
    const uint32_t flags = formatFlags_.load();
    const uint32_t codec = flags & 0xF0;
    if (codec == 0x40 || codec == kStreamSpeex)
        return 16000;
    if (codec == 0x50 || IsStreamG711(codec))
        return 8000;
    static constexpr int32_t kRates[4] = {5512, 11025, 22050, 44100};
    return kRates[(flags >> 2) & 3];
}

bool StreamAudioPlayer::IsPullMode() const
{
    const uint32_t codec = formatFlags_.load() & 0xF0;
    return IsStreamG711(codec) || codec == kStreamSpeex || useJitterBuffer_.load();
}

int32_t StreamAudioPlayer::MessageMs(uint32_t flags, int32_t samples) const
{
    (void)flags;
    const int32_t rate = GetSampleRate();
    return rate > 0 ? int32_t(int64_t(samples) * 1000 / rate) : 0;
}

int32_t StreamAudioPlayer::SkipMessage(const RtmpMessage* message) const
{
    if (message->DataSize() < 1)
        return 0;
    const uint32_t flags = message->Payload()[0];
    const int32_t samples = SoundDescriptor::MessageSamples(flags, int32_t(message->DataSize()) - 1, format_.sampleCount);
    // At least a millisecond, so that a skip always ends.
    return std::max(1, MessageMs(flags, samples));
}

void StreamAudioPlayer::SetEnabled(bool enabled)
{
    std::lock_guard<std::recursive_mutex> hold(outputLock_);
    enabled_ = enabled;
}

void StreamAudioPlayer::ReplaceOutput(std::unique_ptr<StreamAudioOutput> output)
{
    std::lock_guard<std::recursive_mutex> hold(outputLock_);
    output_ = std::move(output);
}

void StreamAudioPlayer::ReopenOutput()
{
    std::lock_guard<std::recursive_mutex> hold(outputLock_);
    if (output_) {
        output_->Stop();
        output_->Open();
    }
}

void StreamAudioPlayer::StopOutput()
{
    std::lock_guard<std::recursive_mutex> hold(outputLock_);
    if (output_)
        output_->Stop();
}

void StreamAudioPlayer::SetContent(std::shared_ptr<SecurityContext> content)
{
    std::lock_guard<std::mutex> hold(contentLock_);
    content_ = std::move(content);
}

std::shared_ptr<SecurityContext> StreamAudioPlayer::Content()
{
    std::lock_guard<std::mutex> hold(contentLock_);
    return content_;
}

bool StreamAudioPlayer::Silent()
{
    std::lock_guard<std::recursive_mutex> hold(stateLock_);
    return silent_;
}

int32_t StreamAudioPlayer::QueuedMs()
{
    std::lock_guard<std::recursive_mutex> hold(stateLock_);
    return QueueLengthMs();
}

int32_t StreamAudioPlayer::CatchUpHeldMs()
{
    std::lock_guard<std::recursive_mutex> hold(stateLock_);
    return heldMs_;
}

bool StreamAudioPlayer::Buffering()
{
    std::lock_guard<std::recursive_mutex> hold(stateLock_);
    return buffering_;
}

int32_t StreamAudioPlayer::EstimateMs()
{
    std::lock_guard<std::recursive_mutex> hold(stateLock_);
    return estimator_.Estimate();
}

bool StreamAudioPlayer::IsPlaying()
{
    std::lock_guard<std::recursive_mutex> hold(stateLock_);
    return !silent_ && queuedMs_ > 0;
}

int32_t StreamAudioPlayer::CurrentTimeMs()
{
    std::lock_guard<std::recursive_mutex> hold(outputLock_);
    const bool muted = enabled_ && output_ ? output_->IsMuted() : false;
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (!silent_ && queuedMs_ >= 1 && !muted && clockAt_ != 0)
        lastTime_ = int32_t(clockBase_ + (Now() - clockAt_));
    return lastTime_;
}

void StreamAudioPlayer::PushMessage(RtmpMessage* message, bool hasTarget, const SoundXform* transform)
{
    if (!message)
        return;
    std::lock_guard<std::recursive_mutex> hold(outputLock_);
    SoundXform trailer;
    const bool hasTrailer = ReadStreamXformTrailer(message, &trailer);
    if (enabled_)
        HandleMessage(message, hasTarget, transform, hasTrailer, trailer);
    else
        delete message;
}

void StreamAudioPlayer::PushMessage(RtmpMessage* message, const StreamAudioTimeline* timeline, const SoundXform* transform)
{
    if (!message)
        return;
    const bool shown = timeline && timeline->Shown();
    if (!shown || transform) {
        PushMessage(message, shown, transform);
        return;
    }
    SoundXform trailer;
    if (ReadStreamXformTrailer(message, &trailer)) {
        PushMessage(message, true, &trailer);
        return;
    }
    const SoundXform chain = timeline->ChainTransform();
    PushMessage(message, true, &chain);
}

void StreamAudioPlayer::HandleMessage(RtmpMessage* message, bool hasTarget, const SoundXform* transform,
                                      bool messageHasXform, const SoundXform& messageXform)
{
    // Whatever the steps leave in `message` is freed at the end.
    std::unique_ptr<RtmpMessage> owned(message);
    // 2. The mode, and a snapshot of the state.
    bool pull = IsPullMode();
    int32_t queued;
    bool buffering;
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        silent_ = message->DataSize() == 0;
        queued = QueueLengthMs();
        buffering = buffering_;
    }
    // 3. The end of a talk spurt: what is queued plays out.
    if (message->DataSize() == 0) {
        skipMs_ = 0;
        // The end of the spurt is heard too, not only what the catch-up let out.
        FlushCatchUp();
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        estimator_.FoldSlot();
        if (buffering_ && queuedMs_ > 0) {
            buffering_ = false;
            if (output_)
                output_->Unmute();
        }
        return;
    }
    // 4. Audio still to be dropped.
    if (skipMs_ >= 1) {
        skipMs_ -= SkipMessage(message);
        return;
    }
    // 5. Far too much queued: drop back to about the estimate.
    if (!pull && queued >= estimator_.MaxQueueMs()) {
        skipMs_ = estimator_.MaxQueueMs() - EstimateMs() - SkipMessage(message);
        return;
    }
    // 6. Nothing is heard while the queue fills.
    if (!pull && buffering && output_ && !output_->IsMuted())
        output_->Mute();
    // 7. Speech as PCM for outputs that cannot play its rates.
    if (!passThrough_) {
        message = transcoder_.Convert(owned.release());
        owned.reset(message);
        if (!message)
            return;
    }
    // 8. The format of the message.
    const uint8_t byte = message->Payload()[0];
    const int32_t payload = int32_t(message->DataSize()) - 1;
    if (byte == format_.flags) {
        format_.sampleCount = SoundDescriptor::MessageSamples(byte, payload, format_.sampleCount);
    } else {
        if (message->DataSize() == 5 && (byte == 0x0B || byte == 0x0F))
            return;
        const uint32_t oldCodec = format_.flags & 0xF0, newCodec = byte & 0xF0u;
        Reset(true);
        if ((oldCodec == kStreamSpeex && IsStreamG711(newCodec)) || (IsStreamG711(oldCodec) && newCodec == kStreamSpeex))
            MakeJitterBuffer(newCodec == kStreamSpeex ? kStreamSpeexJitterStep : kStreamG711JitterStep);
        SoundDescriptor::SetFormat(&format_, byte, payload, true, 2, 16);
        formatFlags_ = DecodedFormat(byte);
        {
            std::lock_guard<std::mutex> jitter(jitterLock_);
            pullFormat_ = format_;
        }
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        estimator_.RestartSlot();
        catchUp_.reset();
        heldMs_ = 0;
    }
    if ((format_.flags & 0xF0) == kStreamMp3 && format_.sampleCount <= 0)
        format_.sampleCount = kStreamMp3FrameSamples;
    // A new format may have changed the mode: the message goes the way of its own format.
    pull = IsPullMode();
    // 9. The arrival.
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        estimator_.AddArrival(message->Timestamp(), MessageMs(byte, format_.sampleCount), Now());
    }
    // 10. The output at the stream's rate; speech that it cannot play is converted from now on.
    if (!output_ || !output_->Open()) {
        passThrough_ = false;
        skipMs_ = 0;
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        silent_ = true;
        estimator_.FoldSlot();
        return;
    }
    // 11. The decoder for the codec.
    format_.data = message->Payload() + 1;
    format_.dataLength = payload;
    bool setUpWithThis = false;
    if (!decoder_.load()) {
        SoundDecompressor* made = CreateBuiltinSoundDecompressor(int32_t(format_.flags & 0xF0), player_);
        if (!made)
            return;
        // A stream joined after its AAC sequence header: the header the stream kept comes
        // first, so that the frames that follow can be decoded.
        bool configured = false;
        if ((format_.flags & 0xF0) == kStreamAac && netStream_) {
            netStream_->LockAudio();
            const std::vector<uint8_t>& record = netStream_->AacConfigurationRecord();
            if (record.size() > 2) {
                SoundDescriptor config = format_;
                config.data = const_cast<uint8_t*>(record.data()) + 1;
                config.dataLength = int32_t(record.size()) - 1;
                made->Setup(&config, true, 1);
                configured = true;
            }
            netStream_->UnlockAudio();
        }
        if (pull) {
            std::lock_guard<std::mutex> jitter(jitterLock_);
            pullFormat_.flags = format_.flags;
            pullFormat_.sampleCount = format_.sampleCount;
            made->Setup(&pullFormat_, !configured, 1);
        } else {
            made->Setup(&format_, !configured, 1);
        }
        decoder_ = made;
        setUpWithThis = true;
    }
    {
        // What pulled frames of this stream apply, read on the output's thread.
        std::lock_guard<std::mutex> jitter(jitterLock_);
        pullHasXform_ = hasTarget;
        pullXform_ = transform ? *transform : messageHasXform ? messageXform : SoundXform{};
    }
    // 12. Pulled speech goes into the jitter buffer.
    if (pull) {
        PutJitterPacket(message);
        return;
    }
    // 13. Decoded into buffers for the output.
    SoundDecompressor* decoder = decoder_.load();
    // An AAC decoder decodes the packet it is set up with: the same packet again would be heard
    // twice.
    if (!(setUpWithThis && (format_.flags & 0xF0) == kStreamAac))
        decoder->Setup(&format_, false, 1);
    const SoundXform* x = transform ? transform : messageHasXform ? &messageXform : nullptr;
    const bool mp3 = (format_.flags & 0xF0) == kStreamMp3;
    while (DecodeToOutput(message, hasTarget, x) > 0 && mp3) {
    }
}

AudioDeviceBuffer* StreamAudioPlayer::GetBuffer(int32_t capacity)
{
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    AudioDeviceBuffer** link = &buffers_;
    while (*link && !(*link)->free)
        link = &(*link)->playerLink;
    if (AudioDeviceBuffer* found = *link) {
        if (found->capacity == capacity) {
            found->free = false;
            return found;
        }
        // A free block of another size goes; one of this size takes its place.
        *link = found->playerLink;
        if (output_)
            output_->DetachBuffer(found);
        found->Release();
    }
    AudioDeviceBuffer* b = AudioDeviceBuffer::Create(capacity);
    if (!b)
        return nullptr;
    b->owner = this;
    b->playerLink = buffers_;
    buffers_ = b;
    if (output_)
        output_->AttachBuffer(b);
    return b;
}

void StreamAudioPlayer::MarkFree(AudioDeviceBuffer* block)
{
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    block->free = true;
}

int32_t StreamAudioPlayer::DecodeToOutput(const RtmpMessage* message, bool hasTarget, const SoundXform* transform)
{
    const int32_t frameBytes = FrameBytes();
    const int32_t samples = std::max(format_.sampleCount, 0);
    // 1. A free block of the size, or a new one; room for the widest frames any decoder
    // writes, whatever the format claims.
    AudioDeviceBuffer* block = GetBuffer(std::max(frameBytes, kMostFrameBytes) * samples + kBufferSlack);
    if (!block)
        return 0;
    // 2. The samples.
    SoundDecompressor* decoder = decoder_.load();
    const int32_t frames = decoder ? decoder->Decompress(block->data, samples, nullptr) : 0;
    block->length = frames * frameBytes;
    if (frames <= 0) {
        MarkFree(block);
        return 0;
    }
    // 3. The transforms.
    ApplyTransform(block, hasTarget, transform);
    // 4. Too much queued: the catch-up processor shortens the block.
    const int32_t rate = GetSampleRate();
    int32_t queued, e;
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        queued = QueueLengthMs();
        e = estimator_.Estimate();
    }
    catchUpLevel_ = 0;
    if (queued > e * 12 / 10 && (formatFlags_.load() & SoundDescriptor::kSixteenBit))
        catchUpLevel_ = queued > e + 1200 ? 16 : queued > e + 600 ? 32 : queued > e + 300 ? 64 : 128;
    // Past catching up an existing processor passes the sound, and lets out what it held.
    const int32_t kept = catchUpLevel_ || catchUp_ ? CatchUp(block, frames, catchUpLevel_) : frames;
    const int32_t d = int32_t(int64_t(kept) * 1000 / rate);
    // 5. Queued, stamped with the media time at its end.
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        queuedMs_ += d;
        block->timestamp = int32_t(message->Timestamp()) + d;
        block->durationMs = d;
        block->length = kept * frameBytes;
        lastEndTime_ = int32_t(message->Timestamp()) + int32_t(int64_t(frames) * 1000 / rate);
    }
    // 6. To the output, or back to the free blocks when it holds nothing to hear.
    if (d > 0 && output_)
        output_->QueueBuffer(block);
    else
        MarkFree(block);
    // 7. Enough is queued: it is heard.
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (buffering_ && QueueLengthMs() >= estimator_.Estimate()) {
        if (output_)
            output_->Unmute();
        buffering_ = false;
    }
    return frames;
}

int32_t StreamAudioPlayer::CatchUp(AudioDeviceBuffer* block, int32_t frames, int32_t level)
{
    const uint32_t flags = formatFlags_.load();
    // Stereo sound drops frames; mono sound is sped up with its pitch kept.
    if (!catchUp_) {
        if (flags & SoundDescriptor::kStereo)
            catchUp_ = std::make_unique<DecimatingReducer>();
        else
            catchUp_ = std::make_unique<ResamplingReducer>();
    }
    int32_t kept = catchUp_->Reduce(reinterpret_cast<int16_t*>(block->data), uint32_t(frames), uint32_t(level),
                                    uint32_t(block->capacity), &flags);
    // What would not fit the block was left as it was: the block plays at its own speed.
    const int32_t frameBytes = FrameBytes();
    if (kept < 0 || int64_t(kept) * frameBytes > block->capacity)
        kept = frames;
    const int32_t width = flags & SoundDescriptor::kStereo ? 2 : 1;
    const int32_t held = catchUp_->Drain(nullptr, INT32_MAX) / width;
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    heldMs_ = int32_t(int64_t(held) * 1000 / GetSampleRate());
    return kept;
}

void StreamAudioPlayer::FlushCatchUp()
{
    if (!catchUp_)
        return;
    const int32_t frameBytes = FrameBytes();
    const int32_t width = formatFlags_.load() & SoundDescriptor::kStereo ? 2 : 1;
    const int32_t held = catchUp_->Drain(nullptr, INT32_MAX) / width;
    AudioDeviceBuffer* block = held > 0 && frameBytes > 0 ? GetBuffer(held * frameBytes) : nullptr;
    const int32_t frames =
        block ? catchUp_->Drain(reinterpret_cast<int16_t*>(block->data), block->capacity / 2) / width : 0;
    catchUp_.reset();
    const int32_t d = int32_t(int64_t(frames) * 1000 / GetSampleRate());
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        heldMs_ = 0;
        if (block) {
            block->length = frames * frameBytes;
            block->timestamp = lastEndTime_;
            block->durationMs = d;
            queuedMs_ += d;
        }
    }
    if (block && d > 0 && output_)
        output_->QueueBuffer(block);
    else if (block)
        MarkFree(block);
}

void StreamAudioPlayer::ApplyTransform(AudioDeviceBuffer* block, bool hasTarget, const SoundXform* transform)
{
    if (!hasTarget)
        return;
    SoundXform x;
    if (transform)
        SoundXform::Concat(&x, &x, transform);
    SoundXform global;
    if (global_ && global_(&global))
        SoundXform::Concat(&x, &x, &global);
    const int32_t frameBytes = FrameBytes();
    if (!x.IsIdentity() && frameBytes > 0)
        ApplySoundTransform(reinterpret_cast<int16_t*>(block->data), block->length / frameBytes, formatFlags_.load(), &x, -1);
}

void StreamAudioPlayer::PutJitterPacket(const RtmpMessage* message)
{
    JitterBufferPacket packet{};
    packet.data = const_cast<char*>(reinterpret_cast<const char*>(message->Payload() + 1));
    packet.len = message->DataSize() - 1;
    packet.timestamp = message->Timestamp();
    {
        std::lock_guard<std::mutex> jitter(jitterLock_);
        packet.span = uint32_t(packetSpan_);
        if (jitterBuffer_)
            jitter_buffer_put(jitterBuffer_, &packet);
    }
    if (output_ && output_->IsMuted())
        output_->Unmute();
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    buffering_ = false;
}

int32_t StreamAudioPlayer::PullFrameSamples(int32_t* frameMs) const
{
    const uint32_t codec = formatFlags_.load() & 0xF0;
    const int32_t rate = GetSampleRate();
    if (IsStreamG711(codec)) {
        *frameMs = 10;
        return 80;
    }
    if (codec == kStreamSpeex) {
        *frameMs = 20;
        return 320;
    }
    if (IsStreamNellymoser(codec)) {
        *frameMs = MessageMs(codec, pullFormat_.sampleCount);
        return pullFormat_.sampleCount;
    }
    *frameMs = 20;
    return rate / 50;
}

int32_t StreamAudioPlayer::PullBuffer(AudioDeviceBuffer* block)
{
    // 1. An empty block, and nothing to pull outside pull mode.
    block->length = 0;
    block->durationMs = 0;
    block->readOffset = 0;
    SoundDecompressor* decoder = decoder_.load();
    if (!decoder || !IsPullMode())
        return -1;
    // 2. One frame of the codec.
    std::unique_lock<std::mutex> jitter(jitterLock_);
    int32_t frameMs = 0;
    const int32_t frameSamples = PullFrameSamples(&frameMs);
    const int32_t frameBytes = FrameBytes();
    const int32_t rate = GetSampleRate();
    if (!jitterBuffer_)
        return 0;
    const bool aac = (pullFormat_.flags & 0xF0) == kStreamAac;
    if (!aac) {
        pullFormat_.dataLength = 0;
        decoder->Setup(&pullFormat_, false, 1);
    }
    if (frameSamples <= 0 || frameSamples * std::max(frameBytes, kMostFrameBytes) > block->capacity)
        return -1;
    int16_t* out = reinterpret_cast<int16_t*>(block->data);
    // 3. What the decoder still holds of the last packet.
    int32_t frames = decoder->Decompress(block->data, frameSamples, nullptr);
    int32_t time = 0;
    if (frames <= 0) {
        // 4. The next packet, or concealment of a missing one.
        frames = 0;
        if (frameMs_ > 0)
            packetSpan_ = frameMs_;
        if (remainingMs_ < 1) {
            JitterBufferPacket packet{};
            packet.data = reinterpret_cast<char*>(packetBytes_);
            packet.len = sizeof packetBytes_;
            spx_int32_t offset = 0;
            const int result = jitter_buffer_get(jitterBuffer_, &packet, frameMs, &offset);
            if (result == JITTER_BUFFER_OK) {
                pullFormat_.data = packetBytes_;
                pullFormat_.dataLength = int32_t(packet.len);
                decoder->Setup(&pullFormat_, false, 1);
                lastPacketTime_ = int32_t(packet.timestamp);
                concealed_ = 0;
                decodedPacket_ = true;
                frames = decoder->Decompress(block->data, frameSamples, nullptr);
                frameMs_ = frameMs;
            } else if (result == JITTER_BUFFER_MISSING) {
                // Nothing to conceal before the first packet: a decoder that made up frames
                // from nothing plays the real ones far too quietly afterwards.
                if (decodedPacket_ && concealed_ <= kMostConcealed) {
                    frames = decoder->Conceal(out, frameSamples);
                    ++concealed_;
                }
            } else if (result == JITTER_BUFFER_INSERTION) {
                frames = decoder->Conceal(out, frameSamples);
                remainingMs_ = int32_t(packet.span) - frameMs;
            }
            time = frameMs + int32_t(packet.timestamp);
            // The frames that fill the rest of an insertion follow the one made here.
            if (result == JITTER_BUFFER_INSERTION)
                packetEndTime_ = time;
            if (decoder->ActivityLevel() <= 29)
                jitter_buffer_update_delay(jitterBuffer_, &packet, nullptr);
            jitter_buffer_tick(jitterBuffer_);
        } else {
            if (concealed_ <= kMostConcealed)
                frames = decoder->Conceal(out, frameSamples);
            remainingMs_ -= frameMs;
            ++concealed_;
            time = packetEndTime_ + frameMs;
        }
    } else {
        // 5. Frames from the decoder's own store.
        jitter_buffer_tick(jitterBuffer_);
        frameMs_ += int32_t(int64_t(frames) * 1000 / rate);
        time = frameMs_ + lastPacketTime_;
    }
    const bool hasXform = pullHasXform_;
    const SoundXform xform = pullXform_;
    jitter.unlock();
    // 6. The block's length and times, and the stream's transform.
    if (frames > 0) {
        block->length = frames * frameBytes;
        block->timestamp = time;
        block->durationMs = int32_t(int64_t(frames) * 1000 / rate);
        {
            std::lock_guard<std::recursive_mutex> state(stateLock_);
            queuedMs_ += block->durationMs;
        }
        ApplyTransform(block, hasXform, &xform);
    }
    return frames;
}

void StreamAudioPlayer::BufferPlayed(AudioDeviceBuffer* block)
{
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    block->readOffset = 0;
    block->free = true;
    queuedMs_ -= block->durationMs;
    clockBase_ = lastTime_ = block->timestamp;
    clockAt_ = Now();
    if (queuedMs_ <= 0 && !IsPullMode()) {
        buffering_ = true;
        clockBase_ = 0;
    }
}

void StreamAudioPlayer::DestroyDecoder()
{
    delete decoder_.exchange(nullptr);
}

void StreamAudioPlayer::Reset(bool full)
{
    std::lock_guard<std::recursive_mutex> hold(outputLock_);
    // Closing hands every queued block back.
    if (output_)
        output_->Close();
    if (full) {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        while (AudioDeviceBuffer* b = buffers_) {
            buffers_ = b->playerLink;
            if (output_)
                output_->DetachBuffer(b);
            b->Release();
        }
    }
    if (output_)
        output_->Stop();
    DestroyDecoder();
    catchUp_.reset();
    {
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        queuedMs_ = 0;
        heldMs_ = 0;
        buffering_ = silent_ = true;
        clockBase_ = 0;
        clockAt_ = 0;
    }
    std::lock_guard<std::mutex> jitter(jitterLock_);
    if (jitterBuffer_)
        jitter_buffer_reset(jitterBuffer_);
    remainingMs_ = 0;
    concealed_ = 0;
    decodedPacket_ = false;
}
