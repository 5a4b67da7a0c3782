// How a playing stream hands its queued messages to its decoder: each as a payload, with the
// configuration payloads, key frames and client-side seek markers told apart, and the payloads
// a decoder restart needs kept.
#include <algorithm>
#include <cstdint>

#include "kestrel/media/netstream/MediaMessageTests.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/SoundFormatFlags.h"
#include "kestrel/media/netstream/StreamPayload.h"

using KestrelVideo::AudioBlock;
using KestrelVideo::Payload;

namespace {

constexpr uint32_t kAacFormat = 160;
constexpr uint32_t kTranscodeBuffer = 4096;
// The transcoder's block: after the header byte, short of the buffer's end by three bytes.
constexpr uint32_t kTranscodeCapacity = 4092;

bool IsAvcHeaderPayload(const Payload* p) {
    return p->type == Payload::kVideo && p->length > 1 && (p->data[0] & 0x0F) == 7 && (p->data[0] >> 4) != 5 &&
           p->data[1] == 0;
}

}  // namespace

void NetStream::Keep(Payload*& slot, Payload* payload) {
    payload->AddRef();
    if (slot) slot->Release();
    slot = payload;
}

RtmpMessage* NetStream::PeekHead(int kind) {
    if (zeroBufferActive) {
        std::lock_guard<std::recursive_mutex> hold(zeroBufferQueue.lock);
        return zeroBufferQueue.PeekHead(kind);
    }
    std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
    return playbackQueue.PeekHead(kind);
}

void NetStream::RemoveQueued(RtmpMessage* message) {
    const int kind = message->GetMediaKind();
    RtmpMessage* taken;
    if (zeroBufferActive) {
        taken = zeroBufferQueue.TakeHead(kind);
    } else {
        std::lock_guard<std::recursive_mutex> hold(playbackQueue.lock);
        taken = playbackQueue.PopHead(kind);
    }
    // Only heads are offered; anything else would leave the queue's order.
    (void)taken;
}

void NetStream::EnqueueDataMessage(RtmpMessage* message, bool wake) {
    if (message) {
        RecordMessageBytes(message->DataSize(), message->TypeByte());
        playbackQueue.AppendDataMessage(message);
    }
    // The feeder is woken when asked, with or without a message, as by EnqueueMessage.
    if (wake) WakeFeeder();
}

void NetStream::OnServerTruncate(uint32_t timeMs, bool endVideoSequence) {
    if (!progressiveLoader && playbackQueue.bufferTimeMs != 0) playbackQueue.Truncate(timeMs, endVideoSequence);
    // What the switch point held back was cut: what comes next is the new stream's.
    switchPointMs = 0xFFFFFFFF;
    WakeFeeder();
}

bool NetStream::BackBufferEnabled() {
    return !progressiveLoader && playbackQueue.bufferTimeMs != 0 && connection_ &&
           (connection_->stateFlags & NetConnection::kInBufferSeekFlag) != 0 && inBufferSeek;
}

void NetStream::SetDecoder(KestrelVideo::VideoCodec* codec) {
    StopDecodePath();
    ReleaseCurrentFrame();
    if (codec) codec->AddRef();
    KestrelVideo::VideoCodec* gone;
    {
        std::lock_guard<std::recursive_mutex> hold(decoderLock);
        gone = decoder;
        decoder = codec;
        DropHeldSound();
        ForgetGoneSound();
    }
    if (gone) gone->Release();
}

void NetStream::ReleaseDecoderPayloads() {
    while (!pendingPayloads.Empty()) pendingPayloads.RemoveLast()->Release();
    for (Payload** slot : {&heldAvcHeader, &lastKeyFrame, &lastAacPayload}) {
        if (*slot) (*slot)->Release();
        *slot = nullptr;
    }
    videoMessageQueue.Clear();
    clientSeekActive = false;
    timeSynthesized = false;
}

bool NetStream::SubmitPayload(RtmpMessage* message, bool open) {
    if (!decoder) return false;
    // What waits goes first: every payload but video in order, then the video.
    for (uint32_t i = 0; i < pendingPayloads.Count();) {
        Payload* p = pendingPayloads[i];
        if (p->type == Payload::kVideo) {
            ++i;
            continue;
        }
        if (!decoder->Decode(p, true)) break;
        pendingPayloads.RemoveAt(i);
    }
    for (uint32_t i = 0; i < pendingPayloads.Count();) {
        Payload* p = pendingPayloads[i];
        if (p->type != Payload::kVideo) {
            ++i;
            continue;
        }
        const bool newHeader = IsAvcHeaderPayload(p) && p != heldAvcHeader;
        if (newHeader) p->AddRef();
        if (!decoder->Decode(p, true)) {
            if (newHeader) p->Release();
            break;
        }
        if (newHeader) {
            if (heldAvcHeader) heldAvcHeader->Release();
            heldAvcHeader = p;  // the extra reference
        }
        pendingPayloads.RemoveAt(i);
    }
    if (!pendingPayloads.Empty() || !message) return false;

    if (message->TypeByte() & kRtmpFilterBit) {
        RemoveQueued(message);
        delete message;
        return true;
    }
    auto* p = new StreamPayload(message);
    const uint8_t* d = message->Payload();
    const uint32_t size = message->DataSize();
    if (p->type == Payload::kAudio) {
        if (size == 0) p->type = Payload::kAudioMarker;
        timeSynthesized = size == 0;
    }
    const uint32_t codec = size > 0 ? d[0] & 0x0F : 0;
    const uint32_t flvFrameType = size > 0 ? d[0] >> 4 : 0;
    if (IsAacSequenceHeader(message) ||
        (p->type == Payload::kVideo && IsAvcVideoMessage(message) && flvFrameType != 5 && (d[1] == 0 || d[1] == 2))) {
        p->frameType = StreamPayload::kConfiguration;
    } else if (p->type == Payload::kAudio || p->type == Payload::kAudioMarker) {
        p->frameType = 0;
    } else if (IsVideoInfoFrame(message)) {
        RemoveQueued(message);
        p->Adopt();
        const uint8_t command = d[1];
        if (command == 0 || command == 2) {
            RtmpMessage* next = PeekHead(RtmpMessage::kVideoKind);
            if (!next) {
                p->Release();
                return false;
            }
            const bool nextEndsSeek = IsVideoInfoFrame(next) && (next->Payload()[1] == 1 || next->Payload()[1] == 3);
            if (!seeking && needFirstFrame && !nextEndsSeek) {
                decoder->Seek(p->time + 1);
                DropHeldSound();
                ForgetGoneSound();
                ResubmitHeldHeaders();
                RtmpMessage* audioHead = PeekHead(RtmpMessage::kAudioKind);
                if (streamFormat.audioFormat == kAacFormat && audioHead && audioHead->DataSize() > 1 &&
                    audioHead->Payload()[1] != 0 && lastAacPayload && pendingPayloads.Append(lastAacPayload)) {
                    lastAacPayload->AddRef();
                    lastAacPayload->time = audioHead->Timestamp();
                }
                if (!audioHead && streamFormat.audioFormat != static_cast<uint32_t>(kNoAudio)) {
                    auto* marker = new StreamPayload(Payload::kAudioMarker, p->time + 1);
                    if (!pendingPayloads.Append(marker)) marker->Release();
                }
            }
            clientSeekActive = true;
        } else if (command == 1 || command == 3) {
            clientSeekActive = false;
        }
        p->Release();
        return true;
    } else {
        p->frameType = flvFrameType >= 1 && flvFrameType <= 3 ? flvFrameType : 0;
    }
    if (clientSeekActive && p->type == Payload::kVideo) {
        // Re-timed by its follower, so that the frames of a client-side seek keep their order.
        const RtmpMessage* follower = message->next;
        if (!follower) {
            p->Release();
            return false;
        }
        p->time = IsVideoInfoFrame(follower) ? message->Timestamp() + 1 : message->Timestamp() - 1;
    }
    if (p->type == Payload::kAudio)
        p->headerLength = (flvFrameType == 10 || flvFrameType == 13) ? 2 : 1;
    else if (p->type == Payload::kVideo)
        p->headerLength = codec == 7 ? 5 : 1;
    else
        p->headerLength = 0;
    // The payload's own length never runs past its data (a header longer than a short message).
    p->headerLength = static_cast<uint8_t>(std::min<uint32_t>(p->headerLength, p->length));

    p->AddRef();  // the decoder's
    const bool taken = audioViaTranscoder && p->type == Payload::kAudio ? TranscodeAudioPayload(p)
                                                                          : decoder->Decode(p, open);
    if (!taken) {
        p->Release();
        p->Release();
        return false;
    }
    if (!zeroBufferActive && BackBufferEnabled()) playbackQueue.RetainPlayed(message);
    if (stateFlags & kDecodeThreadsState) videoMessageQueue.Retain(p, false);
    if (p->frameType == StreamPayload::kConfiguration && p->type == Payload::kAudio)
        Keep(lastAacPayload, p);
    else if (IsAvcHeaderPayload(p))
        Keep(heldAvcHeader, p);
    else if (!(stateFlags & kDecodeThreadsState) && p->frameType == StreamPayload::kKeyFrame)
        Keep(lastKeyFrame, p);
    RecordDecoderInput(static_cast<uint32_t>(p->Time()), p->length, static_cast<uint8_t>(p->type));
    RemoveQueued(message);
    p->Adopt();
    p->Release();
    return true;
}

bool NetStream::TranscodeAudioPayload(Payload* payload) {
    if (!audioTranscoder) return false;
    while (true) {
        StreamPayload* q = StreamPayload::WithBuffer(Payload::kAudio, kTranscodeBuffer);
        if (!q) return false;
        AudioBlock block{q->OwnedData() + 1, kTranscodeCapacity, 0, 0};
        audioTranscoder->PullAudio(&block);
        bool taken = false;
        if (block.byteCount == 0) {
            taken = audioTranscoder->Decode(payload, true);
            audioTranscoder->PullAudio(&block);
        }
        const bool pcm = block.byteCount != 0;
        if (pcm) {
            q->OwnedData()[0] = static_cast<uint8_t>(
                SoundFormatFlags(outputFormat.sampleRate, outputFormat.bytesPerSample, outputFormat.channels));
            q->time = block.time;
            q->length = std::min(block.byteCount, kTranscodeCapacity) + 1;
            q->frameType = 0;
            q->headerLength = 1;
            if (!pendingPayloads.Append(q)) q->Release();
        } else {
            q->Release();
        }
        if (taken) return true;
        if (!pcm) return false;
    }
}

void NetStream::ResubmitHeldHeaders() {
    RtmpMessage* v = PeekHead(RtmpMessage::kVideoKind);
    const uint32_t now = static_cast<uint32_t>(timeSeconds * 1000);
    const bool h264 = streamFormat.videoCodec == KestrelVideo::kCodecH264;
    if (h264 && (!v || !IsAvcSequenceHeader(v)) && heldAvcHeader && pendingPayloads.Append(heldAvcHeader)) {
        heldAvcHeader->AddRef();
        heldAvcHeader->time = v ? v->Timestamp() : now;
    }
    if (v && v->DataSize() > 0 && (v->Payload()[0] >> 4) == 1) return;
    if (!lastKeyFrame || !pendingPayloads.Append(lastKeyFrame)) return;
    lastKeyFrame->AddRef();
    lastKeyFrame->time = now;
    if (!h264) return;
    // The decoder lets the replayed picture out at once: an end of sequence follows it.
    RtmpMessage* end = NewAvcEndOfSequence(now, 6);
    if (!end) return;
    if (zeroBufferActive)
        zeroBufferQueue.Enqueue(end);
    else
        playbackQueue.Enqueue(end, true);
}

bool NetStream::JumpsAHole(int32_t videoTimeMs) {
    // A file of pictures alone with a hole of more than 10 s in its times: the time goes on
    // from the picture after the hole rather than wait for it.
    const bool withSound = ownsDecoder_ ? streamFormat.audioFormat != KestrelVideo::kNoCodec : audioFormat != kNoAudio;
    if (!progressiveLoader || withSound || timeHeld || lastVideoFedMs == 0 ||
        int64_t(videoTimeMs) - lastPlayTimeMs <= kLongestHoleMs)
        return false;
    heldTimeMs = videoTimeMs;
    timeHeld = true;
    return true;
}

bool NetStream::SoundRanDry(int32_t videoMs) {
    const int32_t nowMs = static_cast<int32_t>(timeSeconds * 1000);
    if (streamFormat.audioFormat == KestrelVideo::kNoCodec || streamFormat.mode != KestrelVideo::kModeFrameQueue ||
        timeHeld || timeSynthesized || lastAudioFedMs >= videoMs || int64_t(lastAudioFedMs) >= int64_t(nowMs) + 100)
        return false;
    // A source at its end has given all its sound: the decoder is told the end and plays the
    // last of it out, where letting the channel go would cut what the device has yet to play.
    if (heldCompleteMessage || SourceEnded()) return false;
    heldTimeMs = nowMs;
    // To the end of the last sound handed on: a block may start inside it.
    const int64_t goneUntilMs = int64_t(lastAudioFedMs) + (audioStepMs_ > 0 ? audioStepMs_ : kSoundHoleMs) - 1;
    {
        std::lock_guard<std::recursive_mutex> hold(decoderLock);
        goneSoundUntilMs_ = goneUntilMs;
    }
    // What was handed on of the track is due from now to its end: its channel plays it out
    // (the decoder may give the last of it a little late), and only what comes out later
    // still is dropped as past its time.
    constexpr int64_t kPlayOutSlackMs = 250;
    playbackQueue.PlayOutAudio(int32_t(std::min<int64_t>(goneUntilMs - nowMs + kPlayOutSlackMs, INT32_MAX)));
    streamFormat.audioFormat = KestrelVideo::kNoCodec;
    audioFormatByte = KestrelVideo::kNoCodec;
    audioFormat = kNoAudio;
    timeHeld = true;
    return true;
}

void NetStream::MarkSoundHole(int32_t timeMs) {
    const int32_t soundEndMs = lastAudioFedMs + audioStepMs_;
    if (lastAudioFedMs <= 0 || audioStepMs_ <= 0 || timeMs - soundEndMs <= kSoundHoleMs ||
        soundEndMs <= static_cast<int32_t>(timeSeconds * 1000))
        return;
    for (uint32_t i = 0; i < pendingPayloads.Count(); ++i)
        if (pendingPayloads[i]->type == Payload::kAudioMarker) return;
    auto* marker = new StreamPayload(Payload::kAudioMarker, static_cast<uint32_t>(soundEndMs));
    if (!pendingPayloads.Append(marker)) marker->Release();
}

uint32_t NetStream::FeedHorizon() const {
    // The picture sought may leave a decoder that reorders only once the pictures after it
    // came in.
    constexpr uint32_t kStepLeadMs = 200;
    uint32_t horizon = switchPointMs;
    if (PausedStepPending() && seekTargetMs >= 0) horizon = std::min(horizon, uint32_t(seekTargetMs) + kStepLeadMs);
    return horizon;
}

uint32_t NetStream::FeedDecoder() {
    // A decoder to be made again takes nothing more.
    if (decoderResetPending) return 0;
    uint32_t horizon = FeedHorizon();
    uint32_t fed = 0;
    // A kind the decoder refused or that waits for a new format is done for this pass; the
    // other goes on (no further than a waiting format's time), so that a full queue of one
    // kind does not starve the other.
    bool done[2] = {false, false};  // audio, video
    // Oldest first across audio and video (pictures first at equal times), as long as the
    // decoder takes what it is given.
    for (int guard = 0; guard < 4096; ++guard) {
        RtmpMessage* audio = PeekHead(RtmpMessage::kAudioKind);
        RtmpMessage* video = PeekHead(RtmpMessage::kVideoKind);
        if (!audio && !video) {
            SubmitPayload(nullptr, false);  // what waits for the decoder
            // A file read to its end, or a server's stream after its Play.Stop, has handed the
            // decoder all it has: told so, the decoder plays out what it holds and ends its
            // sound there, not at the end of play. A completion notice that came with the
            // media says as much before the stop does.
            const bool sourceEnded = heldCompleteMessage || SourceEnded();
            if (sourceEnded && !paused && !endOfStreamSent && decoder && ownsDecoder_ && pendingPayloads.Empty()) {
                endOfStreamSent = true;
                decoder->EndOfStream(0);
            }
            return fed;
        }
        const bool isAudio =
            done[1] || !video || (!done[0] && audio && audio->Timestamp() < video->Timestamp());
        RtmpMessage* head = isAudio ? audio : video;
        RtmpMessage* other = isAudio ? video : audio;
        const bool otherOut = done[isAudio ? 1 : 0] || !other;
        if (!head) return fed;
        const int32_t time = static_cast<int32_t>(head->Timestamp());
        const int32_t format = isAudio && head->DataSize() > 0 ? head->Payload()[0] : -1;
        if (head->Timestamp() > horizon) return fed;
        // A new format waits until the decoder was told of it (or made again for it).
        if (CheckFormatChange(head, isAudio ? RtmpMessage::kAudioKind : RtmpMessage::kVideoKind)) {
            if (done[isAudio ? 0 : 1] || otherOut) return fed;
            done[isAudio ? 0 : 1] = true;
            horizon = std::min(horizon, head->Timestamp());
            continue;
        }
        if (!isAudio && JumpsAHole(time)) return fed;
        if (format >= 0) MarkSoundHole(time);
        if (!SubmitPayload(head, false)) {
            if (!isAudio && !audio && SoundRanDry(time)) return fed;
            if (otherOut) return fed;
            done[isAudio ? 0 : 1] = true;
            continue;
        }
        // The sound the clock follows.
        if (format >= 0) audioFormat = format;
        int32_t& last = isAudio ? lastAudioFedMs : lastVideoFedMs;
        if (format >= 0 && last > 0 && time > last && time - last <= kSoundHoleMs) audioStepMs_ = time - last;
        last = std::max(last, time);
        ++mediaSinceSeek_;
        ++fed;
    }
    return fed;
}
