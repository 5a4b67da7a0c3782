/*
 * Mixes the listed sound channels into 16-bit output buffers and runs the life of the device that
 * plays them. AddChannel checks the limits, opens the device when needed, starts the channel and
 * links it. As the device works through buffers, BufferDone notes when a buffer is heard, and
 * FillBuffer passes that time to the channels, mixes the next contents and queues them. Stopping
 * has two steps: channels are marked under lock_, then RemoveStoppedChannels unlinks them and
 * gives up the list's references. ServiceFrame does the regular upkeep: removal, delayed starts
 * and the idle close.
 */
#include "kestrel/media/sound/CSoundMixer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/KestrelString.h"
#include "kestrel/media/codecs/SoundDecompressor.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/sound/SoundLog.h"
#include "kestrel/media/sound/SoundPlayerLink.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/net/security/SecurityContext.h"

namespace {

std::atomic<int32_t (*)()> soundClockSource{nullptr};

}  // namespace

int32_t SoundMilliseconds()
{
    if (int32_t (*source)() = soundClockSource.load(std::memory_order_relaxed)) return source();
    using namespace std::chrono;
    return int32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetSoundMillisecondsSource(int32_t (*source)()) { soundClockSource.store(source); }

namespace {

// 30000 + 10000 gives 32767 here; a plain cast would wrap it to -25536, heard as a loud click.
int16_t Saturate16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

namespace {
// Mixers of the process whose output device is open.
std::atomic<int32_t> gOpenMixerOutputs{0};
} // namespace

bool CSoundMixer::AnyOutputOpen() { return gOpenMixerOutputs.load() > 0; }

namespace {
// The audio data log of the process: on by configuration, its file made at the first mix.
struct AudioDataLog {
    // Guards the other fields; the file is also written under it, so turning the log off cannot
    // close it in the middle of a write.
    std::mutex lock;
    bool enabled = false;
    bool tried = false;  // the file was asked for (made or not)
    std::FILE* file = nullptr;
};
AudioDataLog& TheAudioDataLog()
{
    static AudioDataLog log;
    return log;
}
} // namespace

// Turning the log off also forgets that the file was tried, so turning it on again makes the file
// anew and empties an old one. Turning it on twice changes nothing.
void CSoundMixer::SetAudioDataLogging(bool enabled)
{
    AudioDataLog& log = TheAudioDataLog();
    std::lock_guard<std::mutex> hold(log.lock);
    log.enabled = enabled;
    if (!enabled) {
        if (log.file)
            std::fclose(log.file);
        log.file = nullptr;
        log.tried = false;
    }
}

bool CSoundMixer::AudioDataLogging()
{
    AudioDataLog& log = TheAudioDataLog();
    std::lock_guard<std::mutex> hold(log.lock);
    return log.enabled;
}

// Appends the buffer's raw bytes with no header, so the format must be known to read the file.
// Without a player the file is not tried yet, and a later call that has one can still make it.
void CSoundMixer::CapturePCM(SoundPlayerLink* player, const uint8_t* data, int32_t bytes)
{
    AudioDataLog& log = TheAudioDataLog();
    std::lock_guard<std::mutex> hold(log.lock);
    if (!log.enabled || !data || bytes <= 0)
        return;
    if (!log.tried && player) {
        // A file that cannot be made leaves the log silent; nobody is told.
        log.tried = true;
        const std::string folder = player->DiagnosticFolder();
        if (!folder.empty()) {
            std::string path = folder;
            if (path.back() != '/')
                path += '/';
            log.file = std::fopen((path + kAudioDataFileName).c_str(), "wb");
        }
    }
    if (log.file) {
        std::fwrite(data, 1, size_t(bytes), log.file);
        // Flushed at each buffer, so that the file holds all sound so far even if the process ends
        // abruptly.
        std::fflush(log.file);
    }
}

// Brings the process's count in line with this mixer's device. countedOpen_ remembers what was
// counted, so repeated calls count one mixer once. To be called after the device was opened or
// closed, since it asks for the state then reached.
void CSoundMixer::CountOpenOutput()
{
    const bool open = IsDeviceOpen();
    if (open != countedOpen_)
        gOpenMixerOutputs += open ? 1 : -1;
    countedOpen_ = open;
}

// Goes by countedOpen_, so an output that CloseSequence already took off the count is not taken
// off twice. Channels are not stopped here and the device is not closed: Shutdown does both and
// has to come first.
CSoundMixer::~CSoundMixer()
{
    if (countedOpen_)
        --gOpenMixerOutputs;
    FreeBuffers();
}

// Sets the starting state and lets ConfigureDevice change the suggested format and buffer sizes.
// The list is emptied without releasing anything, so no channel may be in it.
void CSoundMixer::Init()
{
    format = 0;
    channels = nullptr;
    initialised = true;
    idleBuffers = 0;
    bufferCount = 4;
    bufferBytes = 4096;
    ConfigureDevice(&format, &bufferCount, &bufferBytes);
    bufferCount = std::clamp(bufferCount, 1, kMaxBuffers);
    // The buffer's length in 44.1 kHz frames, whatever the output rate: 4096 bytes at 4 bytes a
    // frame are 1024 frames, and a rate shift of 1 makes that 2048.
    bufferFrames44k = (bufferBytes / SoundFrameBytes(format)) << SoundRateShift(format);
    bufferFrames = 0;
    opening = false;
    scratchUsed = 0;
    removalPending = completionsPending = false;
    captureSpectrum = false;
    std::fill(std::begin(snapshot), std::end(snapshot), int16_t(0));
    for (std::weak_ptr<SecurityContext>& heard : waveContexts)
        heard.reset();
}

// Walks all slots and not just bufferCount, as that count may have changed since the allocation.
// The pointers become null because OpenOutput and GetScratchBlock take null as the sign to
// allocate.
void CSoundMixer::FreeBuffers()
{
    for (int32_t i = 0; i < kMaxBuffers; ++i) {
        delete[] buffers[i];
        buffers[i] = nullptr;
        soundBuffers[i] = SoundBuffer{};
    }
    for (uint8_t*& s : scratch) {
        delete[] s;
        s = nullptr;
    }
    // The waveform was of the buffers that go.
    std::fill(std::begin(snapshot), std::end(snapshot), int16_t(0));
}

// Hands out the blocks in order; MixBuffer takes them all back at once by setting scratchUsed to
// 0. A block is zeroed when it is first made, and later holds what the previous mix left in it.
// Null when all kMaxChannels blocks are out.
uint8_t* CSoundMixer::GetScratchBlock()
{
    if (scratchUsed >= kMaxChannels)
        return nullptr;
    uint8_t*& block = scratch[scratchUsed++];
    if (!block)
        block = new uint8_t[size_t(scratchBytes)]();
    return block;
}

void CSoundMixer::OpenOutput()
{
    if (IsDeviceOpen())
        return;
    opening = true;
    idleBuffers = 0;
    const int32_t frames = bufferFrames44k >> SoundRateShift(format);
    // A device reopened at the same frame count keeps its buffers. Init sets bufferFrames to 0, so
    // the first opening allocates.
    if (!buffers[0] || bufferFrames != frames) {
        FreeBuffers();
        bufferFrames = frames;
        bufferBytes = bufferFrames * SoundFrameBytes(format);
        for (int32_t i = 0; i < bufferCount; ++i) {
            buffers[i] = new uint8_t[size_t(bufferBytes)]();
            soundBuffers[i] = SoundBuffer{0, buffers[i], bufferBytes, i, 0, nullptr};
            BufferAllocated(&soundBuffers[i]);
        }
    }
    // Room for two 16-bit samples per 44.1 kHz frame, so 1024 frames need 4096 bytes.
    scratchBytes = bufferFrames44k * 4;
    if (buffers[0]) {
        // Zero means that no time waits to be reported; FillBuffer would otherwise pass the
        // channels times of the previous opening.
        playTime[0] = playTime[1] = 0;
        OpenDevice(&format);
    }
    CountOpenOutput();
    initialised = true;
    opening = false;
    if (channels && channels->player && IsDeviceOpen())
        channels->player->AdjustSoundCount(true);
}

// Closes the device but leaves the channels listed and the buffers allocated, so that
// ResumeForPlayer can open it again and the sounds go on.
void CSoundMixer::CloseSequence(bool keep)
{
    if (channels && channels->player)
        channels->player->AdjustSoundCount(false);
    CloseDevice(keep);
    CountOpenOutput();
    for (SoundBuffer& b : soundBuffers)
        b.state = 0;
    // These times belong to the output that just closed and say nothing about the next one.
    for (CSoundChannel* c = channels; c; c = c->next)
        c->lastPlayedTime = c->startTime = 0;
    SoundLog(1, "Closing the device.");
}

void CSoundMixer::CloseOutputDevice(bool keep)
{
    if (IsDeviceOpen())
        CloseSequence(keep);
}

// One channel of another player keeps the device open. With an empty list it closes.
void CSoundMixer::CloseForPlayer(SoundPlayerLink* player)
{
    if (!IsDeviceOpen())
        return;
    for (CSoundChannel* c = channels; c; c = c->next)
        if (c->player != player)
            return;
    CloseSequence(false);
}

// Without a listed channel of this player the device stays closed; the next AddChannel opens it
// then.
void CSoundMixer::ResumeForPlayer(SoundPlayerLink* player)
{
    if (IsDeviceOpen())
        return;
    for (CSoundChannel* c = channels; c; c = c->next) {
        if (c->player == player) {
            c->fadeIn = true;
            OpenOutput();
            return;
        }
    }
}

// The idle time is measured in 44.1 kHz samples: 44 idle buffers of 1024 frames are 45056 samples,
// just over a second. The product is made in 64 bits so that a long idle count cannot overflow it.
void CSoundMixer::CloseIfIdle()
{
    if (int64_t(bufferFrames44k) * idleBuffers > kIdleCloseSamples && IsOutputSilent() && IsDeviceOpen())
        CloseSequence(false);
}

// Removal comes first, so that StartPendingChannels does not start a channel that was already told
// to stop.
void CSoundMixer::ServiceFrame(SoundPlayerLink* player)
{
    RemoveStoppedChannels();
    StartPendingChannels(player);
    CloseIfIdle();
}

// The channels go while the device is still open, because RemoveStoppedChannels counts a sound off
// its player just then. The buffers are freed after the close, when the device no longer plays
// from them.
void CSoundMixer::Shutdown()
{
    StopAllChannels();
    if (IsDeviceOpen())
        CloseSequence(false);
    FreeBuffers();
    ShutdownDevice();
}

void CSoundMixer::BufferDone(int32_t index, int32_t latencyMs)
{
    if (index < 0 || index >= kMaxBuffers)
        return;
    soundBuffers[index].state = 0;
    // The moment the buffer is heard: a clock of 1000 and a latency of 50 give 1050. FillBuffer
    // hands it on when it next fills this buffer.
    playTime[index] = latencyMs + SoundMilliseconds();
    deviceLatencyMs.store(latencyMs, std::memory_order_relaxed);
}

// The time between mixing a sound and hearing it: the buffers queued ahead plus the device's own
// delay. Four buffers of 1024 frames and a delay of 20 ms give 3 * 1024 * 1000 / 44100 = 69, and
// 89 in all.
int32_t CSoundMixer::MixLatencyMs() const
{
    return int32_t(int64_t(std::max(bufferCount - 1, 0)) * bufferFrames44k * 1000 / 44100) +
           deviceLatencyMs.load(std::memory_order_relaxed);
}

void CSoundMixer::FillBuffer(int32_t index, bool silence)
{
    if (index < 0 || index >= kMaxBuffers)
        return;
    // 1. The channels learn when the buffer's previous contents are heard.
    if (playTime[index] != 0) {
        // Has to come before the mix: BufferPlayed adds framesInBuffer[index] to the frames played
        // and clears it, and that count is of the old contents.
        for (CSoundChannel* c = channels; c; c = c->next)
            c->BufferPlayed(index, playTime[index]);
        playTime[index] = 0;
    }
    // After FreeBuffers there is nothing to fill, and nothing is queued.
    if (!buffers[index])
        return;
    SoundBuffer* record = &soundBuffers[index];
    BufferWillFill(record);
    if (silence)
        std::memset(buffers[index], (format & 2) ? 0 : 128, size_t(bufferBytes));
    else
        MixBuffer(index);
    // Set before the buffer is queued, so that a BufferDone arriving during that call is not
    // overwritten.
    record->state = 1;
    if (channels)
        CapturePCM(channels->player, buffers[index], bufferBytes);
    QueueBuffer(record);
}

// Renders the channels one by one, then sums them, so the number of blocks decides how the sum is
// made. Along the way it finds out whether the output is idle and, when asked, keeps the waveform
// for the spectrum.
void CSoundMixer::MixBuffer(int32_t index)
{
    // 1. Render every active channel into a scratch block of its own.
    bool allIdle = true;
    uint8_t* taken[kMaxChannels];
    CSoundChannel* heard[kMaxChannels];
    int32_t k = 0;
    for (CSoundChannel* c = channels; c; c = c->next) {
        // A channel waiting to start keeps the output from counting as idle, so the device is not
        // closed under it.
        if (c->startPending) {
            allIdle = false;
            continue;
        }
        // Skipped channels leave allIdle as it is: when all sounds are paused, the idle count
        // grows and the device may close.
        if (c->stopRequested || (c->player && c->player->IsSoundPaused()))
            continue;
        // A stream counts as idle once BufferPlayed found its source exhausted and an empty
        // buffer, yet it is still rendered. A channel without a stream callback is never idle.
        if (!c->streamCallback || c->starvedFlag == 0)
            allIdle = false;
        uint8_t* block = GetScratchBlock();
        if (!block)
            break;
        RenderChannel(c, index, block);
        heard[k] = c;
        taken[k++] = block;
        // The player's frame service sleeps as one whose sound is heard.
        if (c->player && (!c->streamCallback || c->starvedFlag == 0))
            c->player->SoundProduced();
    }
    // 2. Count idle buffers for the idle close.
    idleBuffers = allIdle ? idleBuffers + 1 : 0;
    // 3. Sum the blocks, saturated.
    const int32_t n = bufferFrames * ((format & 1) ? 2 : 1);
    int16_t* out = reinterpret_cast<int16_t*>(buffers[index]);
    // No block gives silence, a single one is copied as it is, and two need no accumulator.
    if (k == 0) {
        std::memset(out, 0, size_t(bufferBytes));
    } else if (k == 1) {
        std::memcpy(out, taken[0], size_t(bufferBytes));
    } else if (k == 2) {
        const int16_t* a = reinterpret_cast<const int16_t*>(taken[0]);
        const int16_t* b = reinterpret_cast<const int16_t*>(taken[1]);
        for (int32_t i = 0; i < n; ++i)
            out[i] = Saturate16(int32_t(a[i]) + b[i]);
    } else {
        // Summed in 32 bits and saturated once at the end, so that peaks which cancel are not
        // clipped: 30000 + 10000 - 15000 stays 25000, while clipping at each step would give
        // 17767. The accumulator is reused for each run; 2500 samples take runs of 1024, 1024 and
        // 452.
        constexpr int32_t kRun = 1024;
        for (int32_t at = 0; at < n; at += kRun) {
            const int32_t run = std::min(kRun, n - at);
            std::fill_n(accumulator, run, 0);
            for (int32_t b = 0; b < k; ++b) {
                const int16_t* src = reinterpret_cast<const int16_t*>(taken[b]) + at;
                for (int32_t i = 0; i < run; ++i)
                    accumulator[i] += src[i];
            }
            for (int32_t i = 0; i < run; ++i)
                out[at + i] = Saturate16(accumulator[i]);
        }
    }
    // 4. The waveform and who was heard in it, for the scripts' spectrum.
    if (captureSpectrum) {
        // Slots past the last heard channel are cleared, or IsSpectrumInaccessible would still
        // refuse for a sound that is no longer in the waveform.
        for (int32_t i = 0; i < kMaxChannels; ++i) {
            if (i < k)
                waveContexts[i] = heard[i]->spectrumContext;
            else
                waveContexts[i].reset();
        }
        TakeSnapshot(out, k == 0 ? 0 : bufferFrames);
    }
    {
        // The listener runs under this lock, so it must return quickly and must not call
        // SetPlayedSoundListener, which would lock the same mutex again.
        std::lock_guard<std::mutex> hold(playedSoundLock_);
        if (playedSound_) {
            // Made just to turn the format flags into a rate and a channel count.
            SoundDescriptor d;
            d.flags = format;
            playedSound_(out, bufferFrames, d.Rate(), d.Channels());
        }
    }
    scratchUsed = 0;
}

// Waits for a call in progress, so once this returns the old listener is not running and is not
// called again.
void CSoundMixer::SetPlayedSoundListener(PlayedSoundListener listener)
{
    std::lock_guard<std::mutex> hold(playedSoundLock_);
    playedSound_ = std::move(listener);
}

// Keeps the first kSnapshotFrames frames, the left side in the first half and the right side in
// the second. Mono fills both alike, and a shorter buffer is padded with zeros.
void CSoundMixer::TakeSnapshot(const int16_t* out, int32_t frames)
{
    int16_t* left = snapshot;
    int16_t* right = snapshot + kSnapshotFrames;
    const bool stereo = format & 1;
    for (int32_t i = 0; i < kSnapshotFrames; ++i) {
        left[i] = i < frames ? (stereo ? out[2 * i] : out[i]) : 0;
        right[i] = i < frames ? (stereo ? out[2 * i + 1] : out[i]) : 0;
    }
}

// Takes a reference of its own on success. On false the channel was not linked and no reference
// was added, so it remains the caller's to release.
bool CSoundMixer::AddChannel(CSoundChannel* channel, int32_t priority)
{
    // 1. Negative points become 0.
    channel->inPoint = std::max(channel->inPoint, 0);
    channel->outPoint = std::max(channel->outPoint, 0);
    // 2. Count what plays.
    int32_t active = 0, lowPriority = 0;
    {
        CriticalSectionLock hold(lock_);
        for (CSoundChannel* c = channels; c; c = c->next) {
            if (c->stopRequested)
                continue;
            ++active;
            // The limit has two uses: priorities below it are low, and no more than that many low
            // sounds are let in. Other sounds are held back by kMaxChannels alone.
            if (c->priority < kLowPriorityLimit)
                ++lowPriority;
        }
    }
    // 3. Refuse beyond the limits; a refused stop-sync sound still stops its instances.
    if ((priority < kLowPriorityLimit && lowPriority >= kLowPriorityLimit) || active >= kMaxChannels) {
        if (!channel->streamCallback && (channel->syncFlags & CSoundChannel::kSyncStop))
            StopSound(channel->descriptor);
        return false;
    }
    // 4. The device opens on demand.
    if (IsDeviceOpen())
        idleBuffers = 0;
    else
        OpenOutput();
    // With no device nothing listed can be heard, so the other channels are stopped as well.
    if (!IsDeviceOpen()) {
        StopAllChannels();
        return false;
    }
    // 5. Script channels turn the waveform capture on for good.
    if (channel->scriptSound)
        captureSpectrum = true;
    // 6. Start it now unless a later frame does.
    if (!channel->startPending && !StartChannel(channel))
        return false;
    channel->hasPreviousFrame = false;
    channel->priority = priority;
    RemoveStoppedChannels();
    // 8. Into the list, at its tail.
    {
        CriticalSectionLock hold(lock_);
        // The list's reference. RemoveStoppedChannels later releases it or hands it to the player
        // with a completed channel.
        channel->AddRef();
        channel->mixer = this;
        channel->next = nullptr;
        CSoundChannel** tail = &channels;
        while (*tail)
            tail = &(*tail)->next;
        *tail = channel;
    }
    if (channel->player)
        channel->player->AdjustSoundCount(true);
    return true;
}

// Prepares the decoder and the play range, both for a new channel and for one already listed. When
// it returns false, a listed channel has been unlinked and perhaps deleted, so the caller must not
// touch it without a reference of its own.
bool CSoundMixer::StartChannel(CSoundChannel* channel)
{
    SoundDescriptor* d = channel->descriptor;
    auto refuse = [&] {
        {
            CriticalSectionLock hold(lock_);
            channel->stopRequested = true;
            removalPending = true;
        }
        RemoveStoppedChannels();
        return false;
    };
    // 1. A decoder for the codec.
    if (!channel->decoder && d && channel->player)
        channel->decoder = channel->player->CreateSoundDecoder(int32_t(d->Codec()));
    if (!channel->decoder || !d)
        return refuse();
    channel->framesInBuffer[0] = channel->framesInBuffer[1] = 0;
    channel->framesLastPlayed = 0;
    // 3. Streaming channel.
    if (channel->streamCallback) {
        // A stream has no play range; its clock starts here, and GetStreamFrame measures from
        // lastPlayedTime.
        channel->lastPlayedTime = channel->startTime = SoundMilliseconds();
        channel->decoder->Setup(d, true, d->streamMode);
        return true;
    }
    // 4. Stop-sync: stop every instance instead of starting.
    if (channel->syncFlags & CSoundChannel::kSyncStop) {
        refuse();
        // Uses the local d, since refuse may have released the channel.
        StopSound(d);
        return false;
    }
    // 5. No-multiple.
    if ((channel->syncFlags & CSoundChannel::kSyncNoMultiple) && IsSoundPlaying(d))
        return refuse();
    // 6. The play range.
    const int32_t s = SoundRateShift(d->flags);
    // The points are in 44.1 kHz samples and the positions at the sound's own rate: with a shift
    // of 1, an in point of 4410 becomes 2205. The default out point kEndOfSound is far past any
    // sound and is cut to sampleCount.
    channel->position = channel->inPoint >> s;
    channel->endPosition = std::min(channel->outPoint >> s, d->sampleCount);
    channel->envelopePosition = 0;
    if (channel->position >= channel->endPosition)
        return refuse();
    // 7. The decoder skips to the in point.
    channel->decoder->Setup(d, true, 0);
    if (channel->scriptSound && channel->completionTarget)
        channel->completionTarget->SoundStarted(channel->position << s);
    channel->decoder->Decompress(nullptr, channel->position, nullptr);
    return true;
}

void CSoundMixer::StartPendingChannels(SoundPlayerLink* player)
{
    if (!IsDeviceOpen())
        return;
    for (CSoundChannel* c = channels; c;) {
        // A channel whose descriptor has no flags yet keeps waiting, and a later call looks at it
        // again.
        if (c->player == player && c->startPending && c->descriptor && c->descriptor->flags != 0) {
            if (StartChannel(c)) {
                c->startPending = false;
            } else {
                // The refused channel has left the list, so the new scan cannot meet it again and
                // the loop comes to an end.
                c = channels;  // the list changed: scan again from the head
                continue;
            }
        }
        c = c->next;
    }
}

// Walks by the address of the link, so that the head and later channels are unlinked alike. One
// pass takes out all marked channels.
void CSoundMixer::RemoveStoppedChannels()
{
    CriticalSectionLock hold(lock_);
    CSoundChannel** link = &channels;
    while (CSoundChannel* c = *link) {
        if (!c->stopRequested) {
            link = &c->next;
            continue;
        }
        // 1. From version 10 on a stopped sound's position counts what was mixed.
        if (c->priority > 9) {
            c->framesPlayed += c->framesInBuffer[0] + c->framesInBuffer[1];
            c->framesInBuffer[0] = c->framesInBuffer[1] = 0;
            c->framesLastPlayed = 0;
        }
        if (IsDeviceOpen() && c->player)
            c->player->AdjustSoundCount(false);
        // 3. Unlink.
        *link = c->next;
        // Cleared, so that a channel someone still holds can be added again.
        c->stopRequested = false;
        c->next = nullptr;
        // Must be null before Release: a last release that finds a mixer set would call Stop and
        // come back into this removal.
        c->mixer = nullptr;
        // 4. Completion goes to the player with the list's reference.
        if (c->notifyCompletion && c->wantsCompletionEvent && c->player) {
            c->player->QueueCompletedChannel(c);
            completionsPending = true;
            continue;
        }
        c->Release();
    }
    removalPending = false;
}

// The common path of the stop methods: all matches are marked under one hold of the lock, then
// removed together. The predicate runs with lock_ held and must not change the list. Afterwards a
// removed channel may be deleted, so pointers without a reference are no longer good.
void CSoundMixer::StopWhere(const std::function<bool(CSoundChannel*)>& match)
{
    {
        CriticalSectionLock hold(lock_);
        for (CSoundChannel* c = channels; c; c = c->next) {
            if (match(c)) {
                c->stopRequested = true;
                removalPending = true;
            }
        }
    }
    RemoveStoppedChannels();
}

// Matches the descriptor by address; sounds that share data through different descriptors are
// stopped by StopSoundsOfBuffer.
void CSoundMixer::StopSound(const SoundDescriptor* descriptor)
{
    StopWhere([&](CSoundChannel* c) { return c->descriptor == descriptor; });
}

void CSoundMixer::StopSoundsOfBuffer(const void* buffer)
{
    // Null would match all channels whose descriptor has no buffer.
    if (!buffer)
        return;
    StopWhere([&](CSoundChannel* c) { return c->descriptor && c->descriptor->dataBuffer == buffer; });
}

void CSoundMixer::StopPlayerSounds(SoundPlayerLink* player)
{
    StopWhere([&](CSoundChannel* c) { return c->player == player; });
}

// A null name stops all sounds of the timeline; otherwise the export name must match as well.
void CSoundMixer::StopTargetSounds(const void* ownerTimeline, const char* name)
{
    StopWhere([&](CSoundChannel* c) {
        if (c->ownerTimeline != ownerTimeline)
            return false;
        if (!name)
            return true;
        // A character without an export name answers to no name, not even an empty one.
        const std::string* exported = c->soundExportName;
        return exported && !exported->empty() && StrIEqual(exported->c_str(), name);
    });
}

void CSoundMixer::StopAllChannels()
{
    StopWhere([](CSoundChannel*) { return true; });
}

// A sound belongs to the movie if its script object, its transform timeline or its security
// context says so. Null is turned away first because Movie() gives null for an unknown movie,
// which would then match.
void CSoundMixer::StopMovieSounds(const void* movie)
{
    if (!movie)
        return;
    StopWhere([&](CSoundChannel* c) {
        return (c->completionTarget && c->completionTarget->Movie() == movie) ||
               (c->transformTimeline && c->transformTimeline->Movie() == movie) ||
               (c->securityContext && c->securityContext->ownerMovie == movie);
    });
}

// To be called while the timeline still exists, as the channels hold plain pointers to it. Its
// transforms pass to the movie's root; when it is that root itself, the channels keep no timeline.
void CSoundMixer::RetargetTimeline(CSoundChannel::TimelineLink* timeline)
{
    if (!timeline)
        return;
    CSoundChannel::TimelineLink* root = timeline->MovieRootTimeline();
    if (root == timeline)
        root = nullptr;
    CriticalSectionLock hold(lock_);
    for (CSoundChannel* c = channels; c; c = c->next) {
        if (c->transformTimeline == timeline)
            c->transformTimeline = root;
        // Its stream ends with it.
        if (c->streamTimeline == timeline)
            c->streamTimeline = nullptr;
    }
}

// Access is asked from the caller towards the owner. A missing context on either side allows it.
bool CSoundMixer::MayReadSound(const SecurityContext* caller, const SecurityContext* owner)
{
    return !caller || !owner || caller == owner || caller->CheckContentAccess(owner) == kContentAccessAllowed;
}

void CSoundMixer::StopAllAccessible(const SecurityContext* caller, SoundPlayerLink* player)
{
    StopWhere([&](CSoundChannel* c) { return c->player == player && MayReadSound(caller, c->securityContext.get()); });
}

bool CSoundMixer::AreSoundsInaccessible(const SecurityContext* caller, std::shared_ptr<SecurityContext>* which)
{
    {
        CriticalSectionLock hold(lock_);
        for (CSoundChannel* c = channels; c; c = c->next) {
            if (c->stopRequested || MayReadSound(caller, c->securityContext.get()))
                continue;
            // The first owner found is handed out for the caller to name; there may be more.
            if (which)
                *which = c->securityContext;
            return true;
        }
    }
    // Streams heard through outputs of their own (a buffer time of 0, a clip's attachAudio)
    // play beside the mixer, but they are the player's sounds all the same.
    std::shared_ptr<SecurityContext> beside = StreamAudioRegistry::Shared().FirstUnreadable(
        [caller](const SecurityContext* owner) { return MayReadSound(caller, owner); });
    if (!beside)
        return false;
    if (which)
        *which = std::move(beside);
    return true;
}

// Asks about the channels in the last captured waveform, which may have left the list since. An
// owner that no longer exists is passed over.
bool CSoundMixer::IsSpectrumInaccessible(const SecurityContext* caller, std::shared_ptr<SecurityContext>* which)
{
    CriticalSectionLock hold(lock_);
    for (const std::weak_ptr<SecurityContext>& heard : waveContexts) {
        std::shared_ptr<SecurityContext> owner = heard.lock();
        if (!owner || MayReadSound(caller, owner.get()))
            continue;
        if (which)
            *which = std::move(owner);
        return true;
    }
    return false;
}

// A channel marked to stop no longer counts, even while it is still listed.
bool CSoundMixer::IsSoundPlaying(const SoundDescriptor* descriptor)
{
    CriticalSectionLock hold(lock_);
    for (CSoundChannel* c = channels; c; c = c->next)
        if (c->descriptor == descriptor && !c->stopRequested)
            return true;
    return false;
}

// Unlike IsSoundPlaying, this also counts channels that are marked to stop.
bool CSoundMixer::HasPlayerSounds(SoundPlayerLink* player)
{
    CriticalSectionLock hold(lock_);
    for (CSoundChannel* c = channels; c; c = c->next)
        if (c->player == player)
            return true;
    return false;
}

// Judges by transforms alone, so a paused or waiting sound counts too. A channel with neither a
// transform nor a timeline is taken as audible.
bool CSoundMixer::IsPlayerAudible(SoundPlayerLink* player)
{
    if (!IsDeviceOpen())
        return false;
    CriticalSectionLock hold(lock_);
    for (CSoundChannel* c = channels; c; c = c->next) {
        if (c->player != player)
            continue;
        if (!c->transform && !c->transformTimeline)
            return true;
        SoundXform xf;
        EffectiveTransform(c, &xf);
        // For whole percents this is true of anything but 0: 1 gives 100, which is over 99. A
        // volume of 100 with all four gains at 0 is therefore silent.
        auto loud = [](int32_t percent) { return percent * 100 < -99 || percent * 100 > 99; };
        // The products kept unscaled: percent x percent.
        if (loud(xf.volume) && (loud(xf.leftToLeft) || loud(xf.rightToLeft) || loud(xf.leftToRight) ||
                                loud(xf.rightToRight)))
            return true;
    }
    return false;
}
