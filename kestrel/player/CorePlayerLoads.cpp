// The player core as the requester and host of loads into levels and clips: it starts the
// streams, makes the movies they fill and keeps those movies until they are replaced or the
// player goes.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/IdentifiedObject.h"
#include "gc/Telemetry.h"
#include "kestrel/player/ConsoleMessages.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/EngineURLStream.h"
#include "kestrel/player/CorePlayerIntervals.h"
#include "kestrel/render/FieldInlineObjects.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/CountedHandle.h"
#include "kestrel/swf/HttpHeaders.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/UrlVariables.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/URLStream.h"

namespace {
// Refused loads kept for inspection; older ones are dropped.
constexpr size_t kMaxRefusedLoads = 64;
// A data load the sandbox does not permit.
constexpr int32_t kMessageDataNotPermitted = 3;
// What a sound hears when the target did not grant its custom headers.
constexpr int32_t kSoundHeadersRefused = 2170;

// The loads that will fill level 0 once it is emptied (streams without a consumer yet that
// target it) outlive the reset that empties it: they are no player's while it runs.
class LevelZeroLoadsKept {
public:
    explicit LevelZeroLoadsKept(CorePlayer& player) : player_(player) {
        IdentifiedObjectList* list = IdentifiedObjectList::ForPlayer(&player);
        for (IdentifiedObject* e = list ? list->head : nullptr; e; e = e->next) {
            auto* provider = dynamic_cast<URLStreamProvider*>(e);
            if (!provider || e->owner != &player || e->cancelled.load() || !provider->callback ||
                !provider->callback->TargetsLevelZero())
                continue;
            e->owner = nullptr;
            kept_.push_back(e);
        }
    }
    ~LevelZeroLoadsKept() {
        for (IdentifiedObject* e : kept_) e->owner = &player_;
    }
    LevelZeroLoadsKept(const LevelZeroLoadsKept&) = delete;
    LevelZeroLoadsKept& operator=(const LevelZeroLoadsKept&) = delete;

private:
    CorePlayer& player_;
    std::vector<IdentifiedObject*> kept_;
};

// Level 0 goes as the whole stage does: the player is reset (the levels above it, intervals,
// sounds, page callbacks and the frame timer go) and the root movie is emptied, its timeline
// forgotten by the scripts with its clip object and queued actions. The emptied root stays the
// player's, ready for a movie loaded into level 0. The global objects stay.
ScriptPlayer* EmptyLevelZero(CorePlayer& player) {
    // An ActionScript 3 root holds its stage: older content it loaded does not take it away.
    if (ScriptPlayer* root = player.RootScriptMovie(); root && root->isScript3) return nullptr;
    {
        LevelZeroLoadsKept kept(player);
        player.ResetPlayer(false);
    }
    ScriptPlayer* root = player.RootScriptMovie();
    if (!root) return nullptr;
    player.UnregisterTimeline(root);
    root->ClearMovie();
    // Nothing streams into it until a load says so.
    root->streamId = 0;
    player.RegisterTimeline(root);
    return root;
}

} // namespace

URLStream* CorePlayer::LoadURL(const std::string& url, LoadTarget target, uint32_t flags, ScriptPlayer* requester,
                               LoaderRecord* record, bool script3Loader, const std::vector<uint8_t>& body,
                               const std::string& headerText, std::shared_ptr<SecurityContext> judge) {
    corvex::TelemetrySpan span(telemetry, ".network.loadfile", url.c_str());
    // A page's script that runs inside a call of the movie may not replace the movie. Loads
    // of another kind (variables, a layer, a sound) replace nothing and go; a movie load with
    // a method and the target flag is still a movie load.
    constexpr uint32_t kMovieLoadBits = loadflags::kTargetPath * 2 - 1;
    if (inExternalInterfaceCall && (flags & ~kMovieLoadBits) == 0 && target.kind == LoadTarget::kLevel &&
        target.level == 0)
        return nullptr;
    const std::string resolved = loadurl::Resolve(requester ? requester->url : std::string(), url);
    // Content whose sandbox came down the engine's road loads down it as well.
    if (requester) requester->AssignSecurityContext();
    const std::shared_ptr<SecurityContext>& asking = judge ? judge : requester ? requester->securityContext : judge;
    // What the queue keeps out when LocalFileReadDisable is set, the player's own loads (import
    // sources, sounds, stream downloads, symbol files) do not read either.
    URLStream* stream = LocalFileReadDisabledFor(resolved) ? nullptr
                        : asking && asking->mediaLoaderContext ? new EngineURLStream(this)
                                                                : new URLStream(this);
    if (!stream || !stream->Provider()) {
        // Refused, or no platform transfers: the load fails at once, with the record.
        if (target.kind == LoadTarget::kObject && target.object) target.object->OnDataLoaded(nullptr);
        if (target.kind == LoadTarget::kSound && target.sound) target.sound->OnSoundLoaded(false);
        if (!stream) {
            if (record) record->Release();
            return nullptr;
        }
        stream->SetRequest(resolved, {}, {}, record, std::move(target), flags, nullptr, {}, 0);
        delete stream;
        return nullptr;
    }
    if (script3Loader) stream->SetScript3Loader(0);
    const int32_t version = requester ? requester->GetMovieVersion() : 0;
    const int32_t kind = UrlStreamSecurity::KindOfLoad(flags);
    auto security = std::make_unique<UrlStreamSecurity>(kind, requester);
    security->judge = std::move(judge);
    const std::shared_ptr<SecurityContext> context = security->JudgingContext();
    const std::string contextUrl = security->JudgingURL();
    stream->SetRequest(resolved, body, headerText, record, std::move(target), flags, std::move(security), {}, version);
    // Data a movie asks for is fetched only once the sandbox (or the target's policy file)
    // permits it; the verdict is acted on at the next pump, never inside the request.
    // (A local file that remote content asks for is refused by the stream itself, as for every
    // kind of load.)
    if (kind == UrlStreamSecurity::kDataLoad && requester && context &&
        !IsLocalFileRefusedTo(context.get(), contextUrl, resolved)) {
        const int64_t id = stream->Provider()->id;
        AskUrlPermission(
            contextTable, context, resolved,
            [this, id](UrlPermissionRequest& r, bool allowed) {
                permittedLoads_.push_back({id, allowed, r.targetURL});
            },
            false, (flags & loadflags::kPost) ? HttpHeaders::CustomHeaderNames(headerText) : std::vector<std::string>());
        return stream;
    }
    // A sound or a movie plays from anywhere; what a sound waits for is the target's consent to
    // custom headers, and either, when asked, the target's policy file (who may read its data
    // follows from that).
    const std::vector<std::string> soundHeaders = kind == UrlStreamSecurity::kSoundLoad && (flags & loadflags::kPost)
                                                      ? HttpHeaders::CustomHeaderNames(headerText)
                                                      : std::vector<std::string>();
    const bool afterPolicyFile = (flags & loadflags::kAfterPolicyFile) &&
                                 (kind == UrlStreamSecurity::kSoundLoad || kind == UrlStreamSecurity::kContentLoad);
    if ((afterPolicyFile || !soundHeaders.empty()) && requester && context &&
        !IsLocalFileRefusedTo(context.get(), contextUrl, resolved)) {
        const int64_t id = stream->Provider()->id;
        const bool headers = !soundHeaders.empty();
        auto ask = std::make_unique<UrlPermissionRequest>(
            contextTable.player, context,
            [this, id, headers](UrlPermissionRequest& r, bool allowed) {
                permittedLoads_.push_back({id, allowed, r.targetURL, !headers, headers});
            },
            context->GetURL().url, resolved, context->GetOriginURLString(), resolved, UrlPermissionRequest::kMatchExact,
            !headers, headers);
        ask->requestHeaders = soundHeaders;
        ResolveRequestURL(contextTable, std::move(ask));
        return stream;
    }
    if (!stream->Start()) {
        // The provider is cancelled; the sweep deletes it and the stream.
        stream->OnFailed();
        return nullptr;
    }
    if (debugger) debugger->UrlOpened(resolved.c_str());
    return stream;
}

bool CorePlayer::StartDataStreamWhenPermitted(URLStream* stream, ScriptPlayer* requester, const std::string& url,
                                              const std::string& postHeaderText) {
    if (requester) requester->AssignSecurityContext();
    SecurityContext* context = requester ? requester->securityContext.get() : nullptr;
    // What the local-file rule refuses the stream refuses at once; the target check runs when
    // the stream opens.
    if (!context || !stream->Provider() || IsLocalFileRefusedTo(context, requester->url, url))
        return stream->Start();
    const int64_t id = stream->Provider()->id;
    const std::vector<std::string> headerNames = HttpHeaders::CustomHeaderNames(postHeaderText);
    const bool headers = !headerNames.empty();
    AskUrlPermission(
        contextTable, requester->securityContext, url,
        [this, id, headers](UrlPermissionRequest& r, bool allowed) {
            // The open check judges the data alone: custom headers the target refused must
            // not go out with it.
            if (!allowed && headers) {
                const std::string target = r.targetURL;
                permittedLoads_.push_back(
                    {id, false, target, false, false, [target](URLStream* s, bool) { s->OnHeadersRefused(target); }});
                return;
            }
            permittedLoads_.push_back({id, allowed, r.targetURL, true});
        },
        false, headerNames);
    return true;
}

bool CorePlayer::AskStreamPermission(std::unique_ptr<UrlPermissionRequest> request, StreamVerdict verdict) {
    const int64_t id = request->requesterId;
    auto asking = std::make_shared<bool>(true);
    auto allowedNow = std::make_shared<bool>(false);
    request->onComplete = [this, id, asking, allowedNow, verdict = std::move(verdict)](UrlPermissionRequest& r,
                                                                                       bool allowed) {
        if (*asking && allowed) {
            *allowedNow = true;
            return;
        }
        permittedLoads_.push_back({id, allowed, r.targetURL, false, false, verdict});
        RequestAsyncService();
    };
    ResolveRequestURL(contextTable, std::move(request));
    *asking = false;
    return *allowedNow;
}

void CorePlayer::OnStreamClosed(URLStream* stream) {
    URLStreamHost::OnStreamClosed(stream);
    ReportFinishedRequest(stream);
    ScriptPlayer* movie = stream->GetTarget();
    if (movie && !movie->dataLoad && debugger) debugger->MovieLoaded(movie);
    if (movie && movie->dataLoad) {
        FinishDataLoad(stream, movie);
        return;
    }
    if (movie && onContentLoaded && ScriptPlayer::IsImageLoad(movie->loadKind)) onContentLoaded(movie);
    URLStreamProvider* provider = stream->Provider();
    if (provider && provider->target.kind == LoadTarget::kSound && provider->target.sound) {
        // A layer's timeline does not run: its definitions (the sound) are read here, once
        // the file is whole.
        if (movie && movie->loadKind == ScriptPlayer::kLoadMp3)
            while (!movie->error && movie->DoTag() == ScriptThread::kTagDone) {
            }
        // Loaded means a sound came of it: an MP3 file, read whole.
        CharacterDef* sound = movie ? movie->FindCharacter(1) : nullptr;
        const bool ok = movie && !movie->error && sound && sound->type == kCharSound;
        provider->target.sound->OnSoundLoaded(ok);
    }
}

void CorePlayer::OnStreamFailed(URLStream* stream) {
    URLStreamHost::OnStreamFailed(stream);
    ReportFinishedRequest(stream);
    URLStreamProvider* provider = stream->Provider();
    if (provider && provider->target.kind == LoadTarget::kSound && provider->target.sound)
        provider->target.sound->OnSoundLoaded(false);
}

ScriptPlayer* CorePlayer::CreateSoundLayer(const LoadTarget& target) {
    // The Sound object went, or loaded again, before the stream opened.
    if (!target.sound || target.sound->Abandoned()) return nullptr;
    // A new load of the number replaces the movie of the last one.
    soundLayers_.erase(std::remove_if(soundLayers_.begin(), soundLayers_.end(),
                                      [&](const SoundLayer& l) { return l.loadNumber == target.level; }),
                       soundLayers_.end());
    SoundLayer layer;
    layer.movie = std::make_unique<ScriptPlayer>(this);
    layer.movie->isRootMovie = false;
    layer.movie->isLayer = true;
    layer.loadNumber = target.level;
    layer.listener = target.sound;
    ScriptPlayer* made = layer.movie.get();
    soundLayers_.push_back(std::move(layer));
    target.sound->OnSoundLayer(made);
    return made;
}

void CorePlayer::DropAbandonedSoundLayers() {
    soundLayers_.erase(std::remove_if(soundLayers_.begin(), soundLayers_.end(),
                                      [](const SoundLayer& l) { return l.listener && l.listener->Abandoned(); }),
                       soundLayers_.end());
}

ScriptPlayer* CorePlayer::FindSoundLayer(int32_t loadNumber) const {
    for (const SoundLayer& l : soundLayers_)
        if (l.loadNumber == loadNumber) return l.movie.get();
    return nullptr;
}

void CorePlayer::RunAtNextPump(std::function<void()> work) {
    if (shutDown_) return;
    pumpWork_.push_back(std::move(work));
    RequestAsyncService();
}

void CorePlayer::StartPermittedLoads() {
    std::vector<std::function<void()>> work;
    work.swap(pumpWork_);
    for (std::function<void()>& w : work) w();
    std::vector<PermittedLoad> verdicts;
    verdicts.swap(permittedLoads_);
    for (const PermittedLoad& v : verdicts) {
        URLStream* stream = globals ? URLStream::FindById(&globals->identifiedObjects, v.streamId, false) : nullptr;
        if (!stream) continue;
        if (v.verdict) {
            v.verdict(stream, v.allowed);
        } else if (!v.allowed && !v.startEither) {
            ReportSecurityMessage(kMessageDataNotPermitted, v.url, std::string());
            URLStreamProvider* provider = stream->Provider();
            if (v.soundHeaders && provider && provider->target.kind == LoadTarget::kSound && provider->target.sound)
                provider->target.sound->OnSoundRefused(kSoundHeadersRefused);
            if (provider && provider->target.kind == LoadTarget::kObject && provider->target.object)
                provider->target.object->OnDataRefused();
            stream->OnFailed();
        } else if (!stream->Start()) {
            stream->OnFailed();
        } else if (debugger) {
            debugger->UrlOpened(v.url.c_str());
        }
    }
}

URLStreamProvider* CorePlayer::CreateStreamProvider(URLStreamCallback* callback) {
    URLStreamProvider* provider = streamProviderFactory ? streamProviderFactory(this, callback) : nullptr;
    if (provider) provider->requestTime = GetTime();
    return provider;
}

void CorePlayer::ReportFinishedRequest(URLStream* stream) {
    URLStreamProvider* provider = stream->Provider();
    if (!provider || !telemetry || !telemetry->enabled) return;
    TelemetryValue(".network.request.time", std::to_string(provider->requestTime));
    TelemetryValue(".network.requesturl", provider->url);
    TelemetryValue(".network.request.id", std::to_string(provider->id));
}

ScriptThread* CorePlayer::FindClip(const std::string& path, ScriptPlayer* requester) {
    return clipFinder ? clipFinder(path, requester) : nullptr;
}

void CorePlayer::RecordRefusedLoad(int32_t id, const std::string& url) {
    if (refusedLoads.size() >= kMaxRefusedLoads) refusedLoads.erase(refusedLoads.begin());
    refusedLoads.push_back({id, url});
}

void CorePlayer::ReportSecurityMessage(int32_t id, const std::string& url, const std::string& requester) {
    RecordRefusedLoad(id, url);
    if (!verboseOutput) return;
    OutputMessage(kConsoleWarning, kMsgSandbox);
    OutputMessage(kConsoleWarning, kMsgNotPermitted, url.c_str(), requester.c_str());
    if (id != 0 && id != kMsgNotPermitted) OutputMessage(kConsoleWarning, id);
    if (debugger && debugger->IsConnected()) {
        const char* texts[2] = {url.c_str(), requester.c_str()};
        debugger->MessageEvent(kMsgSandbox, 0, texts);
        debugger->MessageEvent(kMsgNotPermitted, 2, texts);
        if (id != 0 && id != kMsgNotPermitted) debugger->MessageEvent(id, 0, texts);
    }
}

void CorePlayer::UnloadTarget(const LoadTarget& target, ScriptPlayer* requester) {
    if (target.kind == LoadTarget::kSound) {
        // Its sounds stop as its characters go.
        soundLayers_.erase(std::remove_if(soundLayers_.begin(), soundLayers_.end(),
                                          [&](const SoundLayer& l) { return l.loadNumber == target.level; }),
                           soundLayers_.end());
        return;
    }
    ScriptPlayer* movie = nullptr;
    if (target.kind == LoadTarget::kLevel) {
        if (target.level == 0) {
            // As a load into it: a page's script inside a call of the movie may not empty it.
            if (!inExternalInterfaceCall) EmptyLevelZero(*this);
            return;
        }
        movie = target.level > 0 ? MovieAtLevel(target.level) : nullptr;
    } else if (target.kind == LoadTarget::kPath) {
        ScriptThread* clip = FindClip(target.path, requester);
        // The root movie's own timeline: level 0 goes, also at its own movie's request.
        if (clip && clip->IsMainTimeline() && clip->movie && clip->movie == RootScriptMovie() &&
            !clip->movie->loadParent) {
            if (!inExternalInterfaceCall) EmptyLevelZero(*this);
            return;
        }
        // A movie in a clip's place goes also at its own request (its unloadMovie, or its
        // clip's: the clip is the movie now); it is served after its code ran.
        if (clip && clip->IsMainTimeline() && clip->movie &&
            (clip->movie != requester || clip->movie->takesClipPlace)) {
            movie = clip->movie->loadParent || clip->movie->depth > 0 ? clip->movie : nullptr;
        } else if (clip && clip->rootObject && !clip->IsMainTimeline()) {
            movie = MovieInClip(clip->rootObject);
            // A clip of the movie's own timeline holds nothing loaded: what it shows goes, as
            // before a load into it, and it stays in its place empty.
            if (!movie) ClearClipForLoad(clip->rootObject);
        }
    }
    if (!movie) return;
    SObject* parent = movie->takesClipPlace ? movie->loadParent : nullptr;
    const NodeState place = movie->clipPlace;
    ForgetMovie(movie);
    loadedMovies_.erase(std::remove_if(loadedMovies_.begin(), loadedMovies_.end(),
                                       [movie](const std::unique_ptr<ScriptPlayer>& m) { return m.get() == movie; }),
                        loadedMovies_.end());
    // The place of the clip stays taken by an empty clip of the parent's, as it was named and
    // placed: scripts still reach it by its name and load into it again.
    ScriptThread* owner = parent ? (parent->ownThread ? parent->ownThread : parent->thread) : nullptr;
    if (owner && owner->movie && !parent->destroyed)
        owner->PlaceInPlaceOf(parent, place, render::EmptyClipCharacter(owner->movie));
}

namespace {

// A movie of a level: one loaded into a clip is not, also once its clip went (its depth is the
// clip's).
bool IsLevelMovie(const ScriptPlayer& m) { return !m.loadParent && !m.takesClipPlace && !m.destroyed; }

}  // namespace

ScriptPlayer* CorePlayer::MovieAtLevel(int32_t level) const {
    for (const auto& m : loadedMovies_)
        if (IsLevelMovie(*m) && m->depth == level) return m.get();
    return nullptr;
}

int32_t CorePlayer::CheckGetURLTarget(const std::string& url, const std::shared_ptr<SecurityContext>& context,
                                      int32_t /*kind*/) {
    const std::string requesterURL = context ? context->GetURL().url : std::string();
    const std::string resolved = loadurl::Resolve(requesterURL, url);
    if (loadurl::IsScriptUrl(url) || loadurl::ClimbsAboveRoot(resolved) ||
        IsLocalFileRefusedTo(context.get(), requesterURL, resolved))
        return 0;
    return kTargetAllowed;
}

ScriptPlayer* CorePlayer::FindLayerByURL(const std::string& url, ScriptPlayer* requester) {
    const std::string resolved = loadurl::Resolve(requester ? requester->url : std::string(), url);
    for (ScriptPlayer* layer : Layers())
        if (strcasecmp(layer->url.c_str(), resolved.c_str()) == 0) return layer;
    return nullptr;
}

ScriptPlayer* CorePlayer::LayerAtLevel(int32_t level) {
    if (level == 0) return rootLayer_ ? rootLayer_->target : nullptr;
    return MovieAtLevel(level);
}

ScriptPlayer* CorePlayer::RootScriptMovie() {
    if (ScriptPlayer* layer = LayerAtLevel(0)) return layer;
    if (rootScript_ && rootScript_->target) return rootScript_->target;
    return MovieAtLevel(0);
}

std::string CorePlayer::ResolveURL(const std::string& url) {
    // A URL with a scheme stands on its own.
    if (url.empty() || !loadurl::Scheme(url).empty()) return url;
    std::string base = basePath;
    if (base.empty() || base == ".") {
        ScriptPlayer* root = RootScriptMovie();
        base = root ? root->url : std::string();
    }
    return base.empty() ? url : loadurl::Resolve(base, url);
}

std::string CorePlayer::ResolveURL2(const std::string& url) { return basePath.empty() ? url : ResolveURL(url); }

std::string CorePlayer::ResolveRequestURLSlot(const std::string& url) { return ResolveURL(url); }

void CorePlayer::SetRootScriptMovie(ScriptPlayer* movie) {
    if (rootScript_) rootScript_->Release();
    rootScript_ = movie ? movie->GetMovieHandle() : nullptr;
    if (rootScript_) rootScript_->Retain();
}

int32_t CorePlayer::LoadImportSource(const std::string& url, const std::string& base, ScriptPlayer* requester,
                                     ScriptPlayer* /*script3Movie*/) {
    if (nextImportLevel_ == INT32_MAX) return -1;
    const int32_t level = nextImportLevel_++;
    const std::string source = base.empty() ? url : loadurl::Resolve(base, url);
    return LoadURL(source, LoadTarget::Level(level), loadflags::kLayer, requester) ? level : -1;
}

ScriptPlayer* CorePlayer::CreateLayerMovie(int32_t level) {
    // Nothing of a source shows: its own reader reads its definitions, no timeline plays it.
    ScriptPlayer* made = KeepLoadedMovie(level, nullptr);
    made->isLayer = true;
    return made;
}

ScriptPlayer* CorePlayer::KeepLoadedMovie(int32_t level, SObject* loadParent) {
    auto movie = std::make_unique<ScriptPlayer>(this);
    movie->isRootMovie = false;
    movie->depth = level;
    movie->loadParent = loadParent;
    ScriptPlayer* made = movie.get();
    loadedMovies_.push_back(std::move(movie));
    return made;
}

std::vector<ScriptPlayer*> CorePlayer::Layers() const {
    std::vector<ScriptPlayer*> layers;
    if (rootLayer_ && rootLayer_->target) layers.push_back(rootLayer_->target);
    for (const auto& m : loadedMovies_)
        if (IsLevelMovie(*m)) layers.push_back(m.get());
    return layers;
}

ScriptPlayer* CorePlayer::MovieInClip(const SObject* node) const {
    for (const auto& m : loadedMovies_) {
        if (!node || !m->loadParent || m->destroyed) continue;
        if (m->takesClipPlace ? m->rootObject == node : m->loadParent == node) return m.get();
    }
    return nullptr;
}

ScriptPlayer* CorePlayer::MakeLoadedMovie(int32_t level, SObject* loadParent) {
    // The movie loaded there before goes, with its nodes.
    auto same = [&](const std::unique_ptr<ScriptPlayer>& m) {
        const bool goes = loadParent ? m->loadParent == loadParent && m->depth == level
                                     : IsLevelMovie(*m) && m->depth == level;
        if (goes) ForgetMovie(m.get());
        return goes;
    };
    loadedMovies_.erase(std::remove_if(loadedMovies_.begin(), loadedMovies_.end(), same), loadedMovies_.end());
    // Movies whose clip went meanwhile are dropped too.
    loadedMovies_.erase(std::remove_if(loadedMovies_.begin(), loadedMovies_.end(),
                                       [this](const std::unique_ptr<ScriptPlayer>& m) {
                                           const bool goes = (m->flags & ScriptThread::kFrozen) && !m->rootObject;
                                           if (goes) ForgetMovie(m.get());
                                           return goes;
                                       }),
                        loadedMovies_.end());
    ScriptPlayer* made = KeepLoadedMovie(level, loadParent);
    RegisterTimeline(made);
    return made;
}

ScriptPlayer* CorePlayer::OpenLayer(int32_t level, ScriptPlayer* /*requester*/) {
    if (!IsScriptLevel(level)) return nullptr;
    // A movie loaded into level 0 replaces the root movie and everything on the stage; a page's
    // script inside a call of the movie may not.
    if (level == 0) return inExternalInterfaceCall ? nullptr : EmptyLevelZero(*this);
    return MakeLoadedMovie(level, nullptr);
}

ScriptPlayer* CorePlayer::LoadIntoClip(const std::string& path, ScriptPlayer* requester) {
    // "_levelN" names a level.
    if (int32_t level = 0; loadurl::ParseLevelName(path, &level)) return OpenLayer(level, requester);
    ScriptThread* clip = FindClip(path, requester);
    if (!clip || !clip->rootObject) return nullptr;
    ScriptPlayer* loaded = clip->IsMainTimeline() ? clip->movie : nullptr;
    // A level's main timeline: the level is replaced.
    if (loaded && !loaded->loadParent) return OpenLayer(loaded->depth, requester);
    SObject* node = clip->rootObject;
    SObject* parent = node->parent;
    // An image inline in a text field shows inside the clip the field keeps for it.
    if (loaded && !loaded->takesClipPlace) return MakeLoadedMovie(loaded->depth, loaded->loadParent);
    if (!loaded && parent && parent->TextField()) {
        ClearClipForLoad(node);
        return MakeLoadedMovie(0, node);
    }
    // The new movie takes the clip's place: its root stands at the clip's depth under the
    // clip's parent, named and placed as the clip was, and the clip (or the movie loaded there
    // before, which the new one replaces) goes.
    NodeState place;
    if (!parent || !GetNodeState(node, &place)) return nullptr;
    if (!loaded) RemoveChildAtDepth(parent, place.depth);
    ScriptPlayer* made = MakeLoadedMovie(place.depth, parent);
    made->takesClipPlace = true;
    made->clipPlace = place;
    return made;
}

ScriptPlayer* CorePlayer::CreateLoaderMovie(const LoadTarget& target, ScriptPlayer* /*requester*/) {
    // Loads that have finished are let go.
    dataLoads_.erase(std::remove_if(dataLoads_.begin(), dataLoads_.end(),
                                    [](const DataLoad& d) { return d.movie->loadComplete || d.movie->error; }),
                     dataLoads_.end());
    auto movie = std::make_unique<ScriptPlayer>(this);
    movie->isRootMovie = false;
    movie->dataLoad = true;
    ScriptPlayer* made = movie.get();
    dataLoads_.push_back({std::move(movie), target});
    return made;
}

void CorePlayer::FinishDataLoad(URLStream* stream, ScriptPlayer* movie) {
    auto it = std::find_if(dataLoads_.begin(), dataLoads_.end(), [movie](const DataLoad& d) { return d.movie.get() == movie; });
    URLStreamProvider* provider = stream->Provider();
    if (it == dataLoads_.end() || !provider) return;
    const LoadTarget& target = it->target;
    if (target.kind == LoadTarget::kObject) {
        // An error page is no data: a status of 400 and above fails the load as a lost
        // connection does.
        const bool failed = movie->error || provider->httpStatus >= 400;
        // Movies below version 6 read the bytes as they came, in the system code page; later
        // ones by their byte-order mark.
        const bool codePage = provider->requesterVersion > 0 && provider->requesterVersion < 6;
        const std::string text =
            failed ? std::string() : codePage ? Latin1ToUtf8(movie->GetLoadedBytes()) : movie->GetLoadedText();
        if (target.object && !failed) {
            target.object->OnDataResponse(movie->url, movie->responseHeaders, !movie->responseHeaders.empty());
            const ScriptBuffer* bytes = movie->Buffer();
            if (bytes && bytes->data) target.object->OnDataBytes(bytes->data, std::min(movie->tagsEnd, bytes->length));
        }
        if (target.object) target.object->OnDataLoaded(failed ? nullptr : &text);
        return;
    }
    if (movie->error) return;
    // A level is its main timeline, by its path.
    const std::string path = target.kind == LoadTarget::kLevel ? "_level" + std::to_string(target.level) : target.path;
    ScriptPlayer* requester = provider->security ? provider->security->RequesterMovie() : nullptr;
    ScriptThread* clip = FindClip(path, requester);
    // Variables for a level that shows nothing make the level: its movie (an empty one when
    // none is loading there) gets a root clip, which takes them.
    int32_t level = target.kind == LoadTarget::kLevel ? target.level : -1;
    if (!clip && (level > 0 || loadurl::ParseLevelName(path, &level)) && level > 0 && IsScriptLevel(level)) {
        ScriptPlayer* layer = MovieAtLevel(level);
        if (!layer) layer = OpenLayer(level, requester);
        if (layer && (layer->rootObject || layer->PlaceRootClip())) clip = layer;
    }
    if (!clip) return;
    VariablesDecoding how;
    if (provider->requesterVersion > 0) how.version = provider->requesterVersion;
    // A variable's setter runs script, which may unload the clip: the pairs after it have no
    // receiver, and nobody is told the data came.
    CountedHandle<ScriptThread>* alive = clip->GetHandle();
    alive->Retain();
    const std::string text = how.version < 6 ? movie->GetLoadedBytes() : movie->GetLoadedText();
    if (clipVariables)
        for (const auto& [name, value] : DecodeUrlVariables(text, how)) {
            if (!alive->target) break;
            clipVariables(alive->target, name, value);
        }
    if (alive->target) alive->target->DispatchClipEvent(kClipData);
    alive->Release();
}

SecurityContext* CorePlayer::MovieSecurityContext(ScriptPlayer* movie) {
    return MovieSecurityContextRef(movie).get();
}

const std::shared_ptr<SecurityContext>& CorePlayer::MovieSecurityContextRef(ScriptPlayer* movie) {
    static const std::shared_ptr<SecurityContext> none;
    if (!movie) return none;
    movie->AssignSecurityContext();
    return movie->securityContext;
}

void CorePlayer::ForgetMovie(ScriptPlayer* movie) {
    if (intervals_) intervals_->Manager().RemoveOwnedBy(movie);
    if (externalInterface_) ExternalInterface::RemoveCallbacksOf(*externalInterface_, movie, false);
}

void CorePlayer::CloseLoadedMovies() {
    dataLoads_.clear();
    while (!preloadMovies_.empty()) {
        ForgetMovie(preloadMovies_.back().get());
        preloadMovies_.pop_back();
    }
    soundLayers_.clear();
    // Newest first: a movie loaded into a clip of another goes before it.
    while (!loadedMovies_.empty()) {
        ForgetMovie(loadedMovies_.back().get());
        loadedMovies_.pop_back();
    }
}
