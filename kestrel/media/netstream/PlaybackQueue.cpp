#include "kestrel/media/netstream/PlaybackQueue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/netstream/MediaMessageTests.h"
#include "kestrel/media/netstream/MessageList.h"
#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/netstream/SoundFormatFlags.h"
#include "kestrel/media/netstream/sound/DecodedStreamSound.h"
#include "kestrel/media/netstream/sound/NetStreamSoundSource.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundXform.h"

PlaybackQueue::PlaybackQueue(NetStream* owner) : owner_(owner) { Restart(true, false); }

PlaybackQueue::~PlaybackQueue() {
    ReleaseAudio();
    DeleteAll();
    DeleteBackBuffer();
}

void PlaybackQueue::DeleteAll() {
    for (int k = 0; k < kKinds; k++) {
        messagelist::DeleteAll(heads_[k], tails_[k]);
        counts_[k] = 0;
    }
}

void PlaybackQueue::Restart(bool awaitAck, bool keepBuffer) {
    // The sound goes with what it was playing; the channel is made again when play goes on.
    ReleaseAudio();
    std::lock_guard<std::recursive_mutex> hold(lock);
    clockStartMs = 0xFFFFFFFF;
    clockBaseMs = 0;
    clockAdjustMs = 0;
    playedSamples = 0;
    // What plays on from a kept buffer counts as started.
    audioStarted = keepBuffer;
    skipStaleAudio = false;
    // An Empty is owed only after a Full reported since now.
    emptyAllowed = false;
    if (keepBuffer) {
        // What is kept plays once the server answers; until then only the flush is owed.
        if (awaitAck) {
            flushNotice = true;
            return;
        }
        if (!buffering) {
            bufferEmptyAtMs = -1;
            if (!owner_->paused) bufferFullAtMs = owner_->ConnectionTime();
            // Paused, what is played next was repositioned inside the buffer kept for it.
            else if (owner_->BackBufferEnabled()) flushNotice = true;
        }
        return;
    }
    // The stream position stays: a pause, a resume or a play2 resume sent before new media
    // comes tells the server the last position it sent, not none.
    lastQueuedVideoMs = -1;
    waitForKeyFrame = true;
    bufferEmptyAtMs = bufferFullAtMs = -1;
    buffering = true;
    sourceComplete = false;
    flushNotice = false;
    owner_->awaitingServerAck = awaitAck;
    owner_->serverSeekNoticed = false;
    owner_->timeHeld = true;
    KeepQueuedVideoConfiguration();
    DeleteAll();
    DeleteBackBuffer();
}

void PlaybackQueue::KeepQueuedVideoConfiguration() {
    RtmpMessage*& head = heads_[RtmpMessage::kVideoKind];
    RtmpMessage*& tail = tails_[RtmpMessage::kVideoKind];
    // Movies of version 14 and below play on with the H.264 configuration that was still
    // queued: the media sent from the new position may come without one.
    if (!head || owner_->Host()->ActiveMovieVersion() > 14) return;
    for (RtmpMessage* m = head; m;) {
        RtmpMessage* next = m->next;
        if (IsAvcSequenceHeader(m)) {
            messagelist::Unlink(head, tail, m);
            counts_[RtmpMessage::kVideoKind]--;
            owner_->HoldAvcSequenceHeader(m);
        }
        m = next;
    }
}

void PlaybackQueue::Enqueue(RtmpMessage* message, bool bypass) {
    if (!message) return;
    std::lock_guard<std::recursive_mutex> hold(lock);
    message->next = message->prev = nullptr;
    if (!bypass && bufferTimeMs == 0) {
        delete message;
        return;
    }
    if (!bypass && owner_->awaitingServerAck && !owner_->serverPlayStarted) {
        // Until the server answers the seek or resume, what comes was sent before it: stale
        // (the picture the queue ended with excepted, which the server may send again).
        const bool sameAsLast = !owner_->progressiveLoader && lastQueuedVideoMs != -1 &&
                                static_cast<int32_t>(message->Timestamp()) == lastQueuedVideoMs;
        if (!sameAsLast) {
            delete message;
            return;
        }
    }
    const uint8_t type = message->Type();
    // Before it counts for the stream's position: a dropped sound moves nothing.
    if (skipStaleAudio && type == kRtmpAudio) {
        // After a truncation the server sends sound again from a key frame before the cut:
        // what was played already goes (a new AAC configuration stays).
        const bool aacHeader = message->DataSize() > 1 && (message->Payload()[0] & 0xF0) == 0xA0 &&
                               message->Payload()[1] == 0;
        if (static_cast<int32_t>(message->Timestamp()) < owner_->lastAudioFedMs) {
            if (!aacHeader) {
                delete message;
                return;
            }
        } else {
            skipStaleAudio = false;
        }
    }
    const int kind = message->GetMediaKind();
    if (tails_[kind] && owner_->BackBufferEnabled()) {
        // What the server sends again after an in-buffer seek is here already.
        const RtmpMessage* tail = tails_[kind];
        if (message->Timestamp() < tail->Timestamp() ||
            (message->Timestamp() == tail->Timestamp() && message->DataSize() == tail->DataSize() &&
             std::equal(message->Payload(), message->Payload() + message->DataSize(), tail->Payload()))) {
            delete message;
            return;
        }
    }
    if (!bypass && !owner_->progressiveLoader) {
        if ((message->TypeByte() & 0x1F) == kRtmpVideo && !(IsVideoInfoFrame(message) && message->Timestamp() == 1))
            streamPositionMs = lastQueuedVideoMs = static_cast<int32_t>(message->Timestamp());
        else if (lastQueuedVideoMs == -1)
            streamPositionMs = static_cast<int32_t>(message->Timestamp());
    }
    // Sound the player's mixer refused, or that no decoder of the player's reads, plays
    // nowhere: the stream plays on with what else it has.
    if ((type & 0x1F) == kRtmpAudio &&
        (!owner_->receiveAudio || owner_->soundRefused || CarriesUnplayableSound(*message))) {
        delete message;
        return;
    }
    if ((type & 0x1F) == kRtmpVideo) {
        if (!owner_->receiveVideo) {
            delete message;
            return;
        }
        if (waitForKeyFrame && message->DataSize() > 0) {
            uint8_t frameType = message->Payload()[0] & 0xF0;
            if (frameType == 0x10) {
                waitForKeyFrame = false;
            } else if (frameType != 0x50) {
                delete message;
                return;
            }
        }
    }
    messagelist::Append(heads_[kind], tails_[kind], message);
    counts_[kind]++;
    CheckBufferFull(message);
}

void PlaybackQueue::AppendDataMessage(RtmpMessage* message) {
    if (!message) return;
    if (message->Type() != kRtmpData) {
        delete message;
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(lock);
    message->next = message->prev = nullptr;
    messagelist::Append(heads_[RtmpMessage::kOtherKind], tails_[RtmpMessage::kOtherKind], message);
    counts_[RtmpMessage::kOtherKind]++;
}

void PlaybackQueue::Truncate(uint32_t timeMs, bool endVideoSequence) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    skipStaleAudio = true;
    for (int k = 0; k < kKinds; k++) {
        RtmpMessage* m = heads_[k];
        while (m && m->Timestamp() < timeMs) m = m->next;
        if (!m) continue;
        tails_[k] = m->prev;
        if (m->prev)
            m->prev->next = nullptr;
        else
            heads_[k] = nullptr;
        while (m) {
            RtmpMessage* gone = m;
            m = m->next;
            counts_[k]--;
            delete gone;
        }
    }
    if (endVideoSequence && AppendEndOfSequence(timeMs)) lastQueuedVideoMs = -1;
}

bool PlaybackQueue::AppendEndOfSequence(uint32_t timeMs) {
    RtmpMessage* tail = tails_[RtmpMessage::kVideoKind];
    if (!IsAvcVideoMessage(tail)) return false;
    RtmpMessage* end = NewAvcEndOfSequence(timeMs, 2);
    if (!end) return false;
    end->SetStreamId(tail->StreamId());
    messagelist::Append(heads_[RtmpMessage::kVideoKind], tails_[RtmpMessage::kVideoKind], end);
    counts_[RtmpMessage::kVideoKind]++;
    return true;
}

void PlaybackQueue::EndVideoSequence() {
    // A decoder holds the last pictures back for reordering until an end of sequence, which a
    // server does not always send (nginx playing an MP4 file, a live publisher that stops).
    std::lock_guard<std::recursive_mutex> hold(lock);
    const RtmpMessage* tail = tails_[RtmpMessage::kVideoKind];
    if (!IsAvcVideoMessage(tail) || IsVideoInfoFrame(tail) || tail->Payload()[1] == 2) return;
    AppendEndOfSequence(tail->Timestamp());
}

RtmpMessage* PlaybackQueue::PopHeadLocked(int kind) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return PopHead(kind);
}

RtmpMessage* PlaybackQueue::PopHead(int kind) {
    RtmpMessage* m = messagelist::PopHead(heads_[kind], tails_[kind]);
    if (m) counts_[kind]--;
    return m;
}

size_t PlaybackQueue::QueuedCount(int kind) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return counts_[kind];
}

uint32_t PlaybackQueue::LatestQueuedTime() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    uint32_t latest = 0;
    for (int k : {int(RtmpMessage::kAudioKind), int(RtmpMessage::kVideoKind)})
        if (tails_[k]) latest = std::max(latest, tails_[k]->Timestamp());
    return latest;
}

uint64_t PlaybackQueue::QueuedBytes(int kind) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    uint64_t bytes = 0;
    for (const RtmpMessage* m = heads_[kind]; m; m = m->next) bytes += m->DataSize();
    return bytes;
}

double PlaybackQueue::QueuedTime(int kind) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    RtmpMessage* head = heads_[kind];
    if (!head) return 0;
    if (kind == RtmpMessage::kVideoKind && IsVideoInfoFrame(head) && head->Timestamp() == 1) {
        head = head->next;
        if (!head) return 1;
    }
    uint32_t h = head->Timestamp(), t = tails_[kind]->Timestamp();
    if (t == h || h == 0xFFFFFFFF) return 1;
    return static_cast<double>(t) - static_cast<double>(h);
}

uint32_t PlaybackQueue::BufferLength(bool includeClock) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return BufferLengthLocked(includeClock);
}

uint32_t PlaybackQueue::BufferLengthLocked(bool includeClock) {
    uint32_t hi = 0, lo = 0xFFFFFFFF;
    bool empty = true;
    for (int k = 0; k < kKinds; k++) {
        if (!heads_[k]) continue;
        hi = std::max(hi, tails_[k]->Timestamp());
        lo = std::min(lo, heads_[k]->Timestamp());
        empty = false;
    }
    if (includeClock && !owner_->playbackEnded) {
        int64_t position = owner_->timeHeld ? owner_->heldTimeMs : static_cast<int64_t>(owner_->timeSeconds * 1000);
        lo = std::min(lo, static_cast<uint32_t>(position));
        uint32_t fed = static_cast<uint32_t>(std::max(owner_->lastAudioFedMs, owner_->lastVideoFedMs));
        if (empty || hi < fed) {
            hi = fed;
            empty = lo >= fed;
        }
    }
    if (hi < lo || empty) return 0;
    if (lo == hi || lo == 0xFFFFFFFF) return 1;
    return hi - lo;
}

void PlaybackQueue::SetBufferTime(uint32_t ms) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    bufferTimeMs = ms;
}

void PlaybackQueue::CheckBufferFull(const RtmpMessage* message) {
    if (!buffering) return;
    bool endOfAudio = message && (message->TypeByte() & 0x1F) == kRtmpAudio && message->DataSize() == 0;
    uint32_t length = BufferLengthLocked(true);
    if (sourceComplete || length >= bufferTimeMs || (endOfAudio && length > 39 && !recordedStream)) {
        buffering = false;
        bufferFullAtMs = owner_->ConnectionTime();
        owner_->OnBufferFull();
    }
}

void PlaybackQueue::StartBuffering() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (buffering || owner_->bufferTimeIsZero) return;
    if (emptyAllowed) bufferEmptyAtMs = owner_->ConnectionTime();
    // Without a sound clock the position stops where it is until the buffer fills again.
    owner_->heldTimeMs = static_cast<int32_t>(owner_->timeSeconds * 1000);
    owner_->timeHeld = true;
    StopClock();
    buffering = true;
}

void PlaybackQueue::MarkSourceComplete() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (sourceComplete) return;
    flushNotice = true;
    sourceComplete = true;
    // All there is has arrived: a buffer shorter than its time is as full as it gets.
    CheckBufferFull(nullptr);
}

bool PlaybackQueue::TakeFlushNotice() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    bool waiting = flushNotice;
    flushNotice = false;
    return waiting;
}

void PlaybackQueue::StartClock(int32_t positionMs) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    clockStartMs = owner_->ConnectionTime();
    clockBaseMs = positionMs;
    // The sound counts from the anchor on.
    playedSamples = 0;
    clockAdjustMs = 0;
    lastClockMs = lastClockAtMs = -1;
}

void PlaybackQueue::StopClock() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    clockStartMs = 0xFFFFFFFF;
    clockBaseMs = 0;
    lastClockMs = lastClockAtMs = -1;
}

uint32_t PlaybackQueue::Clock() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (clockStartMs == 0xFFFFFFFF) return static_cast<uint32_t>(owner_->timeSeconds * 1000);
    const int64_t now = owner_->ConnectionTime();
    if (owner_->audioFormat == NetStream::kNoAudio && !audioChannel) {
        // A live stream without sound that fell behind plays a little fast until it is back
        // within its bufferTimeMax.
        const int32_t step = CatchUpRate();
        if (step > 0 && now >= lastCatchUpMs + step) {
            clockBaseMs += 1;
            lastCatchUpMs = now;
        }
    }
    if (audioChannel && !owner_->timeHeld) {
        const int32_t soundNow = SoundMilliseconds();
        const SoundClockReading sound = AudioReadingLocked(soundNow);
        // Until the device takes the first of the sound the pictures wait for it.
        if (sound.state == SoundClockReading::kWaiting) return static_cast<uint32_t>(std::max(clockBaseMs.load(), 0));
        if (sound.state == SoundClockReading::kPlaying) {
            double c = AudioPositionMs(soundNow);
            // The sound ended while pictures go on: the clock runs on by itself.
            if (sourceComplete && audioPull_->Starved() && !heads_[RtmpMessage::kAudioKind] && lastClockAtMs >= 0)
                return static_cast<uint32_t>(
                    std::max<int64_t>({std::llround(c), lastClockMs + (now - lastClockAtMs), 0}));
            // A late pull, or the drift moving the clock back onto the time stamps, holds the
            // clock where it was rather than taking it back: the time never goes backwards.
            c = std::max(c, lastClockAtMs >= 0 ? double(lastClockMs) : double(clockBaseMs.load()));
            lastClockMs = std::llround(c);
            lastClockAtMs = now;
            return static_cast<uint32_t>(std::max<int64_t>(lastClockMs, 0));
        }
    }
    if (owner_->audioFormat != NetStream::kNoAudio && !owner_->timeHeld && !audioChannel) {
        const SoundClockReading sound = owner_->ReadSoundClock();
        if (sound.state != SoundClockReading::kNoSound) {
            const int64_t c = sound.state == SoundClockReading::kPlaying ? sound.mediaMs : clockBaseMs.load();
            // The sound ended (or has a gap) while pictures go on: the clock runs on by itself.
            if (sound.starved && !heads_[RtmpMessage::kAudioKind] && lastClockAtMs >= 0)
                return static_cast<uint32_t>(std::max<int64_t>({c, lastClockMs + (now - lastClockAtMs), 0}));
            lastClockMs = c;
            lastClockAtMs = now;
            return static_cast<uint32_t>(std::max<int64_t>(c, 0));
        }
    }
    // No output takes the sound (any more): on from its last reading.
    if (lastClockAtMs >= 0) return static_cast<uint32_t>(std::max<int64_t>(0, lastClockMs + (now - lastClockAtMs)));
    return static_cast<uint32_t>(std::max<int64_t>(0, now - clockStartMs) + clockBaseMs);
}

int32_t PlaybackQueue::MixLatencyMs() {
    return audioChannel && audioChannel->mixer ? audioChannel->mixer->MixLatencyMs() : 0;
}

double PlaybackQueue::AudioPositionMs(int32_t nowMs) {
    double c = CountedSoundMs();
    const DecodedStreamSound::PullTimes pulls = audioPull_->Pulls();
    // While the device pulls, the last pull is heard at the pace it plays, and no further:
    // a device that stalls holds the clock at the end of what it took. A paused file counts
    // only what was taken.
    const bool pausedFile = owner_->paused && owner_->progressiveLoader;
    if (!pausedFile && pulls.lastAtMs != pulls.beforeAtMs)
        c -= pulls.lastPullMs - std::clamp(double(nowMs - pulls.lastAtMs), 0.0, pulls.lastPullMs);
    // What the mixer takes is heard that much later.
    return c - MixLatencyMs();
}

SoundClockReading PlaybackQueue::AudioReadingLocked(int32_t nowMs) {
    if (!audioChannel || !audioPull_) return {};
    // A channel the mixer let go of (its device closed, the player stopped its sounds).
    if (!audioChannel->mixer && !audioChannel->startPending) return {};
    const int32_t latency = MixLatencyMs();
    const SoundPullClock::Reading r = audioPull_->ReadClock(nowMs, latency);
    return ReadPulledSound(r, nowMs, audioStartedAtMs_, latency, audioPaused_,
                           r.started ? std::llround(AudioPositionMs(nowMs)) : 0);
}

SoundClockReading PlaybackQueue::AudioReading() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return AudioReadingLocked(SoundMilliseconds());
}

bool PlaybackQueue::HasAudioChannel() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    return audioChannel != nullptr;
}

void PlaybackQueue::StartAudio() {
    ReleaseAudio();
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        buffering = false;
    }
    const NetStreamMediaSink::PlaybackSound output = owner_->PlaybackSoundOutput();
    if (!output.mixer || !output.player) return;
    uint32_t flags;
    {
        std::lock_guard<std::recursive_mutex> decoderHold(owner_->decoderLock);
        const KestrelVideo::OutputFormat& out = owner_->outputFormat;
        flags = PcmMixFlags(out.sampleRate, out.channels, out.bytesPerSample);
    }
    auto pull = std::make_shared<DecodedStreamSound>(owner_, this, flags);
    pull->SetPaused(false);
    {
        // A catch-up under way goes on in the new channel.
        std::lock_guard<std::recursive_mutex> hold(lock);
        pull->SetCatchUp(catchUpFactor_);
    }
    auto* channel = new CSoundChannel(output.player);
    channel->AddRef();
    auto* decompressor = new NetStreamSoundDecompressor(nullptr, pull);
    channel->decoder = decompressor;
    channel->descriptor = &decompressor->descriptor;
    pull->CountFor(channel);
    if (const SoundXform* xf = owner_->StreamSoundTransform()) channel->SetTransform(*xf);
    // The sound settings of the timeline that plays the stream (a clip's Sound, the root's).
    channel->transformTimeline = owner_->SoundTargetTimeline();
    channel->securityContext = channel->spectrumContext = owner_->SoundOrigin();
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        soundFormat = flags & 0xF;
        playedMs = 0;
        audioStarted = true;
        audioPaused_ = false;
        audioChannel = channel;
        audioPull_ = pull;
        audioStartedAtMs_ = SoundMilliseconds();
    }
    // The channel counts as one of the running movie's sounds; the player opens its device for
    // it first.
    const int32_t priority = owner_->Host()->ActiveMovieVersion();
    owner_->Host()->PrepareStreamSound();
    if (output.mixer->AddChannel(channel, priority)) return;
    // The mixer takes the channel's reference with it: it is counted again only here.
    pull->Detach();
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        audioChannel = nullptr;
        audioPull_.reset();
    }
    channel->Release();
    // A player without a sound device plays nothing, its sound going unheard; a mixer that
    // plays all it may refuses the stream's sound for good: the stream plays on without it.
    if (!output.mixer->IsDeviceOpen()) return;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        messagelist::DeleteAll(heads_[RtmpMessage::kAudioKind], tails_[RtmpMessage::kAudioKind]);
        counts_[RtmpMessage::kAudioKind] = 0;
    }
    owner_->RefuseSound();
}

void PlaybackQueue::StartAudioWhereTheClockIs() {
    ReleaseAudio();
    StartClock(static_cast<int32_t>(std::min<uint32_t>(Clock(), INT32_MAX)));
    StartAudio();
}

void PlaybackQueue::ReleaseAudio(bool endPlayOut) {
    CSoundChannel* channels[2] = {};
    std::shared_ptr<DecodedStreamSound> pulls[2];
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        channels[0] = std::exchange(audioChannel, nullptr);
        pulls[0] = std::exchange(audioPull_, nullptr);
        if (endPlayOut) {
            channels[1] = std::exchange(playOutChannel_, nullptr);
            pulls[1] = std::exchange(playOutPull_, nullptr);
        }
    }
    for (int i = 0; i < 2; ++i) {
        // The mixer's channel pulls silence from here on, whatever still holds it.
        if (pulls[i]) pulls[i]->Detach();
        if (!channels[i]) continue;
        channels[i]->Stop();
        channels[i]->Release();
    }
}

void PlaybackQueue::PlayOutAudio(int32_t forMs) {
    CSoundChannel* gone = nullptr;
    std::shared_ptr<DecodedStreamSound> gonePull;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (!audioChannel || !audioPull_) return;
        gone = std::exchange(playOutChannel_, audioChannel);
        gonePull = std::exchange(playOutPull_, audioPull_);
        audioChannel = nullptr;
        audioPull_.reset();
        playOutPull_->PlayOut(SoundMilliseconds() + std::max(forMs, 0));
    }
    // An earlier track's play-out is over.
    if (gonePull) gonePull->Detach();
    if (gone) {
        gone->Stop();
        gone->Release();
    }
}

void PlaybackQueue::EnableCatchUp(uint32_t factor) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    catchUpFactor_ = factor;
    if (audioPull_) audioPull_->SetCatchUp(factor);
}

void PlaybackQueue::SetAudioPaused(bool paused) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    audioPaused_ = paused;
    if (audioPull_) audioPull_->SetPaused(paused);
}

int32_t PlaybackQueue::CatchUpRate() {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Only a live stream is behind its source; a recorded one or a file is read as fast as it
    // is wanted, whatever it holds. What a peer or a group sends is live whatever a server said.
    const bool fromPeers = owner_->mode == NetStream::kPlaying && (owner_->peerSubscriber || owner_->IsGroupStream());
    if (!fromPeers && (recordedStream || owner_->progressiveLoader || owner_->progressiveStarted)) return 0;
    const int64_t most = owner_->bufferTimeMaxMs;
    const int64_t length = BufferLengthLocked(true);
    if (most == 0 || length < most) return 0;
    const int64_t slack = std::max<int64_t>(most - owner_->bufferTimeMs, 0);
    const int64_t over = length - most;
    if (2 * slack < over) return 16;
    if (slack < over) return 32;
    return 64;
}

void PlaybackQueue::RequestSeekNotice(uint32_t ms) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    seekNotice = true;
    seekNoticeTimeMs = ms;
    playStartNotice = true;
}

void PlaybackQueue::CheckStatusNotices() {
    bool pause = false, unpause = false;
    bool step = false;
    bool seek = false, start = false, stop = false, flush = false, empty = false, full = false, emptyFirst = false;
    uint32_t seekTime = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        int64_t now = owner_->ConnectionTime();
        if (owner_->bufferTimeIsZero || now - lastNoticeCheckMs < 100) return;
        lastNoticeCheckMs = now;
        pause = pauseNotice;
        unpause = unpauseNotice;
        pauseNotice = unpauseNotice = false;
        seek = seekNotice;
        seekTime = seekNoticeTimeMs;
        seekNotice = false;
        step = stepNotice;
        stepNotice = false;
        if (playStartNotice) {
            playStartNotice = false;
            start = true;
            stop = flush = playStopNotice;
        }
        if (flushNotice) {
            flushNotice = false;
            flush = true;
        }
        empty = bufferEmptyAtMs != -1;
        full = bufferFullAtMs != -1;
        emptyFirst = static_cast<uint64_t>(bufferEmptyAtMs) < static_cast<uint64_t>(bufferFullAtMs);
        bufferEmptyAtMs = bufferFullAtMs = -1;
        if (full) emptyAllowed = true;
    }
    if (pause) owner_->DispatchStatus("NetStream.Pause.Notify", "status");
    if (unpause) owner_->DispatchStatus("NetStream.Unpause.Notify", "status");
    if (seek)
        owner_->DispatchStatus("NetStream.Seek.Notify", "status",
                               "Seeking " + std::to_string(seekTime) + ";client-inBufferSeek");
    if (step) owner_->DispatchStatus("NetStream.Step.Notify", "status");
    bool serverStream = !owner_->progressiveLoader && !owner_->progressiveStarted;
    if (serverStream) {
        // A start told from here stands for the server's own: the media that follows counts.
        if (start) {
            owner_->serverPlayStarted = true;
            owner_->serverStopSeen = false;
        }
        if (stop) owner_->serverStopSeen = true;
    }
    if (start && serverStream) owner_->DispatchStatus("NetStream.Play.Start", "status");
    if (stop && serverStream) owner_->DispatchStatus("NetStream.Play.Stop", "status");
    if (empty && full && emptyFirst) owner_->DispatchStatus("NetStream.Buffer.Empty", "status");
    if (full) owner_->DispatchStatus("NetStream.Buffer.Full", "status");
    if (empty && !(full && emptyFirst)) owner_->DispatchStatus("NetStream.Buffer.Empty", "status");
    if (flush) owner_->DispatchStatus("NetStream.Buffer.Flush", "status");
}
