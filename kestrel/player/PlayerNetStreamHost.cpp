/*
 * Joins the streams of one movie to the player that runs them: clock, sound, URL checks and
 * downloads are asked for here and passed on. Methods that need the player fetch it through
 * Player() and fall back to a neutral answer when it is null, so a script's stream can go on
 * calling after its player went. Each download has a VideoLoadTarget that is listed here and
 * handed to the load. Its sink pointer leads back to the stream, and clearing that pointer is how
 * a download is cut off from it.
 */
#include "kestrel/player/PlayerNetStreamHost.h"

#include <algorithm>

#include "gc/GCHeap.h"
#include "host/PlatformSystem.h"
#include "kestrel/media/sound/CSoundMixer.h"
#include "kestrel/media/sound/StreamAudioRegistry.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/player/ConsoleMessages.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/SoundCharacter.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/URLStream.h"

PlayerNetStreamHost::PlayerNetStreamHost(CorePlayer* player, ScriptPlayer* movie, FileSystemBase* files)
    : player_(player), movie_(movie), files_(files) {}

// With null streams the weak reference is empty, which counts as expired, so Player() answers null
// from the start and there is no file system either.
PlayerNetStreamHost::PlayerNetStreamHost(const std::shared_ptr<PlayerNetStreams>& streams, ScriptPlayer* movie)
    : player_(streams ? streams->Player() : nullptr), streams_(streams), tracked_(true), movie_(movie),
      files_(streams ? streams->files : nullptr) {}

// Only a host built from the registry checks that it still stands; one built from a plain player
// pointer returns that pointer as it is, so there the player must outlive the host.
CorePlayer* PlayerNetStreamHost::Player() const { return tracked_ && streams_.expired() ? nullptr : player_; }

PlayerNetStreamHost::~PlayerNetStreamHost() {
    // A shared target can outlast this host, so its sink is cleared here rather than left pointing
    // at a stream that may be gone.
    for (auto& download : downloads_) download->sink = nullptr;
}

bool PlayerNetStreamHost::StatisticsLogOn() { return LogChannels::Enabled(kLogExtVideo); }

void PlayerNetStreamHost::LogStatistics(const std::string& line) { LogPrintf(kLogExtVideo, "%s", line.c_str()); }

bool PlayerNetStreamHost::ProcessUsage(double* cpuSeconds, double* memoryBytes) {
    // The heap size is a count of pages, hence the multiplication to get bytes; without a heap the
    // memory reads 0 and the call still succeeds.
    corvex::GCHeap* heap = corvex::GCHeap::instance();
    *cpuSeconds = PlatformGetProcessCpuSeconds();
    *memoryBytes = heap ? double(heap->getTotalHeapSize() * corvex::GCHeap::kPageSize) : 0;
    return true;
}

uint32_t PlayerNetStreamHost::ConnectionTime() {
    CorePlayer* player = Player();
    return player ? static_cast<uint32_t>(player->GetTime()) : 0;
}

void PlayerNetStreamHost::WakeForStream() {
    if (CorePlayer* player = Player()) player->StopTimerWait();
}

void PlayerNetStreamHost::PrepareStreamSound() {
    CorePlayer* player = Player();
    if (!player) return;
    player->UpdateAudioDevice();
    if (CSoundMixer* mixer = player->ExistingSoundMixer()) mixer->ResumeForPlayer(player);
}

StreamAudioRegistry* PlayerNetStreamHost::StreamAudio() {
    StreamAudioRegistry& shared = StreamAudioRegistry::Shared();
    return shared.HasSystemOutputs() ? &shared : nullptr;
}

bool PlayerNetStreamHost::GlobalSoundTransform(SoundXform* out) {
    CorePlayer* player = Player();
    const SoundXform* global = player ? player->GlobalSoundTransform() : nullptr;
    // The caller's value is written only when the answer is true; on false it stays as it was.
    if (global) *out = *global;
    return global != nullptr;
}

CSoundChannel::TimelineLink* PlayerNetStreamHost::RootSoundTimeline() {
    CorePlayer* player = Player();
    ScriptPlayer* root = player ? player->RootScriptMovie() : nullptr;
    if (!root) return nullptr;
    // The link handed back is the root's own stream sound, not a copy. Its mixer is filled in only
    // when it has none, while the ancestors are refreshed on each call.
    StreamSound* s = root->GetStreamSound();
    // The root that goes lets the channels that follow it go back to the global transform.
    if (!s->mixer) s->mixer = player->GetSoundMixer();
    root->RefreshSoundAncestors();
    return s;
}

int32_t PlayerNetStreamHost::ActiveMovieVersion() { return movie_ ? movie_->GetMovieVersion() : 0; }

corvex::Telemetry* PlayerNetStreamHost::TelemetrySession() {
    CorePlayer* player = Player();
    return player ? player->telemetry : nullptr;
}

std::string PlayerNetStreamHost::ResolveURL(const std::string& text) {
    // Against the player's base (the root movie), as every other request of the movies; a
    // player without one resolves against the stream's own movie.
    CorePlayer* player = Player();
    const std::string resolved = player ? player->ResolveURL(text) : text;
    // An unchanged text without a scheme means the player had no base to apply: "a.flv" that comes
    // back as "a.flv" goes on to the movie's URL, while a text that has its own scheme is returned
    // here.
    if (resolved != text || !loadurl::Scheme(text).empty()) return resolved;
    return loadurl::Resolve(movie_ ? movie_->url : std::string(), text);
}

int32_t PlayerNetStreamHost::CheckGetURLTarget(const std::string& url) {
    // 1 is the answer that allows the URL, as MayConnect reads it too. A stream without a movie
    // has no sandbox to be judged by.
    if (!movie_) return 1;
    // Nothing loads for a player that went.
    CorePlayer* player = Player();
    if (!player) return 0;
    movie_->AssignSecurityContext();
    // A stream's file is read as data is.
    return player->CheckGetURLTarget(url, movie_->securityContext.get(),
                                      CorePlayer::URLRequestCheckType(loadflags::kVideoDownload));
}

void PlayerNetStreamHost::ReportScriptStreamUrl(const std::string& url) {
    if (CorePlayer* player = Player())
        player->OutputMessage(CorePlayer::kConsoleWarning, kMsgScriptStreamUrl, url.c_str());
}

bool PlayerNetStreamHost::StartVideoDownload(const std::string& url, bool preferDisk, VideoDownloadSink* sink) {
    // Ended downloads are forgotten.
    downloads_.erase(std::remove_if(downloads_.begin(), downloads_.end(),
                                    [](const std::shared_ptr<VideoLoadTarget>& d) { return d->ended || !d->sink; }),
                     downloads_.end());
    auto target = std::make_shared<VideoLoadTarget>();
    target->sink = sink;
    // Listed before the load starts, so that a cancel that comes while LoadURL is still running
    // finds the target.
    downloads_.push_back(target);
    // A stream played from its start without a disk copy wants the file as it is now.
    const uint32_t flags = loadflags::kVideoDownload | (preferDisk ? 0 : loadflags::kNoCache) |
                           (checkPolicyFile ? loadflags::kAfterPolicyFile : 0);
    CorePlayer* player = Player();
    if (!player || !player->LoadURL(url, LoadTarget::Video(target), flags, movie_)) {
        // A load that failed at once has told the sink its end already.
        const bool told = target->ended;
        // Cleared after a failure so that nothing more reaches the sink. The answer is true when
        // the sink already heard the end, and false when it heard nothing and the caller has to
        // deal with the failure itself.
        target->sink = nullptr;
        return told;
    }
    return true;
}

void PlayerNetStreamHost::CancelVideoDownloads(VideoDownloadSink* sink) {
    // The entry itself stays in the list until the next StartVideoDownload drops those without a
    // sink.
    for (auto& download : downloads_)
        if (download->sink == sink) download->sink = nullptr;
}

std::shared_ptr<SecurityContext> PlayerNetStreamHost::DataContext(const std::string& url) {
    SecurityContextTable* table = movie_ && movie_->host ? movie_->host->securityTable : nullptr;
    if (!table) return nullptr;
    UrlResolution where;
    where.Set(url);
    return table->FindOrCreateContext(where, movie_->GetMovieVersion());
}
