// The player's side of the sound mixer: its decoders, its ended sounds, and the stream
// sounds of its timelines, told once per frame what has loaded and read ahead.
#include <algorithm>

#include "gc/Telemetry.h"
#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/microphone/EnhancedAudioManager.h"
#include "kestrel/media/sound/CSoundChannel.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/SoundLog.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/MovieStreamSound.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SoundCharacter.h"

namespace {

// The sound pipeline writes its lines to the profiler's "AudioPlayback" category.
const uint16_t kAudioPlaybackCategory = CoreProfiler::RegisterLogCategory("AudioPlayback");
const SoundLogWriter kAudioPlaybackLog{
    [](int32_t level) { return CoreProfiler::LogCategoryPasses(kAudioPlaybackCategory, level); },
    [](int32_t level, const char* text) { CoreProfiler::LogText(kAudioPlaybackCategory, uint8_t(level), text); },
    [](int32_t code, const char* text) { CoreProfiler::LogError(kAudioPlaybackCategory, code, "%s", text); }};
[[maybe_unused]] const bool kAudioPlaybackLogInstalled = (InstallSoundLog(&kAudioPlaybackLog), true);

}  // namespace

CSoundMixer* CorePlayer::GetSoundMixer()
{
    PlatformGlobals* g = Globals();
    if (!g || shuttingDown)
        return nullptr;
    UpdateAudioDevice();
    return g->GetSoundMixer();
}

CSoundMixer* CorePlayer::ExistingSoundMixer()
{
    PlatformGlobals* g = Globals();
    return g ? g->soundMixer : nullptr;
}

void CorePlayer::UpdateAudioDevice()
{
    PlatformGlobals* g = Globals();
    if (g && g->audioDevices)
        g->audioDevices->SelectDevice(this, false);
}

void CorePlayer::ReopenAudioOutput()
{
    UpdateAudioDevice();
    PlatformGlobals* g = Globals();
    // The device opens again, on the selection.
    if (g && g->soundMixer && g->soundMixer->IsDeviceOpen()) {
        g->soundMixer->CloseOutputDevice(true);
        g->soundMixer->OpenOutput();
    }
    // And the outputs of received streams and local microphone playback.
    StreamAudioRegistry::Shared().ReopenAll();
    // The enhanced microphone's kit heard the old device: it starts again afresh.
    if (EnhancedAudioManager* enhanced = StreamAudioRegistry::Shared().EnhancedAudio();
        enhanced && enhanced->IsKitRunning()) {
        enhanced->StopKit();
        enhanced->IsKitActive();
    }
}

void CorePlayer::CloseAudioOutput()
{
    PlatformGlobals* g = Globals();
    if (g && g->soundMixer)
        g->soundMixer->CloseOutputDevice(true);
    StreamAudioRegistry::Shared().StopAll();
    if (EnhancedAudioManager* enhanced = StreamAudioRegistry::Shared().EnhancedAudio())
        enhanced->StopKit();
}

void CorePlayer::AudioOutputChanged(const char* reason)
{
    if (onAudioOutputChange)
        onAudioOutputChange(reason);
}

SoundDecompressor* CorePlayer::CreatePlatformSoundDecoder(int32_t) { return nullptr; }

SoundDecompressor* CorePlayer::CreateSoundDecoder(int32_t codec)
{
    if (SoundDecompressor* platform = CreatePlatformSoundDecoder(codec))
        return platform;
    return CreateBuiltinSoundDecompressor(codec, this);
}

void CorePlayer::StreamSoundTimeline(ScriptThread* timeline, bool playing)
{
    for (size_t i = 0; i < streamSoundTimelines_.size(); ++i) {
        if (!streamSoundTimelines_[i].movie || streamSoundTimelines_[i].movie->Timeline() != timeline)
            continue;
        if (!playing)
            DropStreamSoundEntry(i);
        return;
    }
    if (playing) {
        auto movie = std::make_shared<MovieStreamSound>(timeline);
        streamSoundTimelines_.push_back({movie.get(), movie});
    }
}

bool CorePlayer::HeldByStreamSound(ScriptThread* timeline)
{
    for (const StreamSoundEntry& e : streamSoundTimelines_) {
        if (!e.movie || e.movie->Timeline() != timeline)
            continue;
        if (e.timeline == streamSoundMaster)
            return false;
        const StreamSoundState* s = e.movie->GetStreamSound();
        return s && s->HoldsTimeline(timeline->currentFrame);
    }
    return false;
}

void CorePlayer::QueueCompletedChannel(CSoundChannel* channel)
{
    std::lock_guard<std::mutex> hold(completedLock_);
    completedSounds_.push_back(channel);
}

std::string CorePlayer::DiagnosticFolder()
{
    PlatformGlobals* g = Globals();
    return g ? g->logsFolder : std::string();
}

void CorePlayer::RequestFrameNow()
{
    nextFrameTime.store(0);
    StopTimerWait();
}

void CorePlayer::ServiceSound()
{
    DropAbandonedSoundLayers();
    PlatformGlobals* g = Globals();
    CSoundMixer* mixer = g ? g->soundMixer : nullptr;
    if (!mixer)
        return;
    mixer->ServiceFrame(this);
    RefreshSoundAncestors(mixer);
    // A timeline may stop its stream while reading ahead: walk a copy.
    std::vector<ScriptThread*> streams;
    for (const StreamSoundEntry& e : streamSoundTimelines_)
        if (e.movie)
            streams.push_back(e.movie->Timeline());
    for (ScriptThread* t : streams)
        t->FetchStreamSound();
    DeliverSoundCompletions();
}

void CorePlayer::RefreshSoundAncestors(CSoundMixer* mixer)
{
    // The display list changes on this thread only: the timelines found under the lock stay
    // while they are read.
    std::vector<ScriptThread*> timelines;
    {
        CriticalSectionLock hold(mixer->Lock());
        for (CSoundChannel* c = mixer->channels; c; c = c->next)
            if (auto* s = c->player == this ? dynamic_cast<StreamSound*>(c->transformTimeline) : nullptr)
                if (s->owner && std::find(timelines.begin(), timelines.end(), s->owner) == timelines.end())
                    timelines.push_back(s->owner);
    }
    for (ScriptThread* t : timelines)
        t->RefreshSoundAncestors();
}

void CorePlayer::DeliverSoundCompletions()
{
    corvex::TelemetrySpan span(telemetry, ".player.soundcompletioncallback");
    // One channel at a time: a sound that ends while another's end is told is told in the
    // same pass.
    for (;;) {
        CSoundChannel* c;
        {
            std::lock_guard<std::mutex> hold(completedLock_);
            if (completedSounds_.empty())
                return;
            c = completedSounds_.front();
            completedSounds_.pop_front();
        }
        if (c->completionTarget)
            c->completionTarget->SoundCompleted();
        c->Release();
    }
}

void CorePlayer::StopSounds()
{
    for (size_t i = streamSoundTimelines_.size(); i-- > 0;)
        if (streamSoundTimelines_[i].movie)
            DropStreamSoundEntry(i);
    PlatformGlobals* g = Globals();
    if (g && g->soundMixer)
        g->soundMixer->StopPlayerSounds(this);
    std::lock_guard<std::mutex> hold(completedLock_);
    for (CSoundChannel* c : completedSounds_)
        c->Release();
    completedSounds_.clear();
}
