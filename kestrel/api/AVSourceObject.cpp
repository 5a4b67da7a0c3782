#include "kestrel/api/AVSourceObject.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "kestrel/api/AVStreamObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/player/PlayerNetContext.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/manifests/HLSPlaylistParser.h"
#include "mediaengine/net/NetContext.h"
#include "mediaengine/streaming/HTTPStreamer.h"
#include "mediaengine/streaming/TimelineQueries.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr int32_t kResultWaitingForInit = 17;
constexpr int32_t kResultContainerNotSupported = 29;
constexpr int32_t kResultInternalError = 61;
constexpr int32_t kResultSecurityError = 82;
// Error 2004: a header a script may not set.
constexpr int32_t kErrorInvalidArgument = 2004;
// Container kinds of the streamer's Load.
constexpr int32_t kContainerHLS = 3;
constexpr int32_t kContainerISOBMFF = 4;
constexpr int32_t kContainerDASH = 5;
// The manifest-update descriptions, by the streamer's update type.
constexpr const char* kUpdateNames[] = {"InitialUpdate", "LiveUpdate",  "CaptionUpdate",
                                        "BackgroundUpdate", "AudioUpdate", "MasterUpdate"};
// The only custom headers a script may add, and the one that carries values.
constexpr const char* kMoneyTrace = "X-MoneyTrace";
constexpr const char* kHeaderId = "X-ID";

std::string TextOf(const UTF8String& s) { return std::string(s.data, size_t(s.length)); }

bool EqualsIgnoreCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

int32_t ContainerKind(const std::string& type) {
    if (type == "HLS") return kContainerHLS;
    if (type == "DASH") return kContainerDASH;
    if (type == "ISOBMFF") return kContainerISOBMFF;
    return 0;
}

// The streamer's loader: the HTTP loader for URLs that name HTTP(S) exactly so, else local files.
int32_t LoaderFor(const std::string& url) {
    for (const char* prefix : {"http://", "https://", "HTTP://", "HTTPS://"})
        if (url.compare(0, strlen(prefix), prefix) == 0) return kHTTPLoader;
    return kLocalFileLoader;
}

}  // namespace

// ---- the listener

void AVSourceListener::Push(AVSourceEventRecord record) {
    std::lock_guard<std::mutex> l(lock_);
    records_.push_back(std::move(record));
}

bool AVSourceListener::Pop(AVSourceEventRecord* out) {
    std::lock_guard<std::mutex> l(lock_);
    if (records_.empty()) return false;
    *out = std::move(records_.front());
    records_.pop_front();
    return true;
}

void AVSourceListener::OnManifestLoaded(int32_t status, const UTF8String& text) {
    AVSourceEventRecord done;
    done.kind = AVSourceEventRecord::kLoadComplete;
    done.value = status;
    Push(done);
    OnTrackInfoChanged(0);
    if (status != 0) OnNotification(status, text, true);
}

void AVSourceListener::OnTrackInfoChanged(int32_t what) {
    AVSourceEventRecord r;
    r.kind = AVSourceEventRecord::kManifestUpdate;
    // A background manifest's every update is a background update.
    r.value = background_ ? 3 : what;
    Push(r);
}

void AVSourceListener::OnNotification(int32_t status, const UTF8String& text, bool error) {
    AVSourceEventRecord r;
    r.kind = background_ ? AVSourceEventRecord::kBackgroundError : AVSourceEventRecord::kError;
    r.value = status;
    r.isError = error;
    r.hasText = text.length > 0;
    r.text = TextOf(text);
    Push(r);
}

void AVSourceListener::OnTimelineEvent(int32_t status, int64_t userValue, int32_t manifestId, int64_t durationNs) {
    if (background_) return;
    AVSourceEventRecord r;
    r.kind = AVSourceEventRecord::kManifestLoaded;
    r.value = status;
    r.value2 = manifestId;
    r.value3 = userValue;
    r.timeNs = durationNs;
    Push(r);
}

void AVSourceListener::OnDownloadInfo(const UTF8String& text) {
    if (background_) return;
    AVSourceEventRecord r;
    r.kind = AVSourceEventRecord::kLoadInfo;
    r.hasText = text.length > 0;
    r.text = TextOf(text);
    Push(r);
}

// ---- the link between a source and its stream

void AVPlaybackLink::Connect(HTTPStreamer* s, Presenter* p, ClosedCaptions* c) {
    if (presenter && presenter != p) DisconnectStream(presenter);
    streamer = s;
    presenter = p;
    captions = c;
    if (!s) return;
    s->AttachPresenter(p);
    if (c) {
        s->SetClosedCaptions(c);
        c->AttachStreamer(s);
    }
}

void AVPlaybackLink::DisconnectStreamer() {
    if (captions) captions->AttachStreamer(nullptr);
    if (streamer) {
        streamer->SetClosedCaptions(nullptr);
        streamer->AttachPresenter(nullptr);
    }
    streamer = nullptr;
}

void AVPlaybackLink::DisconnectStream(Presenter* p) {
    if (!p || presenter != p) return;
    if (streamer) {
        streamer->SetClosedCaptions(nullptr);
        streamer->AttachPresenter(nullptr);
    }
    if (captions) captions->AttachStreamer(nullptr);
    presenter = nullptr;
    captions = nullptr;
}

// ---- the base

bool AVSourceObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_stream);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

AVStreamObject* AVSourceObject::Stream() const {
    return m_stream ? static_cast<AVStreamObject*>(m_stream->get()) : nullptr;
}

void AVSourceObject::AttachStream(AVStreamObject* stream) {
    GC* gc = GC::getGC(this);
    GC::writeBarrier(gc, this, &m_stream, stream ? gc->getWeakReference(stream) : nullptr);
}

void AVSourceObject::Dispose() {
    if (AVStreamObject* stream = Stream())
        if (Presenter* p = stream->GetPresenter()) p->SetDataSource(nullptr);
}

// ---- the segmented source

AVSegmentedSourceObject::AVSegmentedSourceObject(VTable* vtable, ScriptObject* delegate)
    : AVSourceObject(vtable, delegate) {}

AVSegmentedSourceObject::~AVSegmentedSourceObject() {
    if (m_player)
        if (std::shared_ptr<PlayerNetStreams> streams = m_streams.lock()) streams->Player()->RemoveFrameListener(this);
    Release(true);
    if (m_net) m_net->Release();
    if (m_engine) m_engine->Release();
}

void AVSegmentedSourceObject::ctor(MethodEnv* env, AVSegmentedSourceObject* self) {
    self->m_player = Core(env)->streamPlayer();
    self->m_engine = Engine::Get();
    if (std::shared_ptr<PlayerNetStreams> streams = PlayerNetStreams::Of(self->m_player)) {
        self->m_streams = streams;
        self->m_player->AddFrameListener(self);
    } else {
        self->m_player = nullptr;
    }
}

Atom AVSegmentedSourceObject::Result(MethodEnv* env, int32_t code) {
    Atom argv[2] = {nullObjectAtom, env->core()->intToAtom(code)};
    return Top(env)->findClassByName("kestrel.media.AVResult")->construct(1, argv);
}

void AVSegmentedSourceObject::AttachStream(AVStreamObject* stream) {
    // The stream attached before lets go of the streamer.
    if (AVStreamObject* old = Stream()) m_link->DisconnectStream(old->GetPresenter());
    AVSourceObject::AttachStream(stream);
}

void AVSegmentedSourceObject::Dispose() { Release(true); }

void AVSegmentedSourceObject::BeginPlayback() {
    if (m_streamer) m_streamer->SetPlayState(2);
}

void AVSegmentedSourceObject::Release(bool full) {
    AVStreamObject* stream = Stream();
    m_link->DisconnectStreamer();
    for (HTTPStreamer** slot : {&m_streamer, &m_backgroundStreamer}) {
        HTTPStreamer* streamer = *slot;
        if (!streamer) continue;
        streamer->RemoveListener(slot == &m_streamer ? &m_listener : m_backgroundListener.get());
        if (m_engine) m_engine->DestroyComponent(streamer);
        *slot = nullptr;
    }
    if (stream)
        if (Presenter* p = stream->GetPresenter()) p->Flush();
    m_securityContext = nullptr;
    if (full) {
        m_forceNativeNetworking = false;
        m_readSetCookieHeader = true;
        // No streamer reads a record now.
        m_tags = m_backgroundTags = nullptr;
        m_tagRecords.clear();
    }
}

void AVSegmentedSourceObject::GiveStreamerSettings() {
    if (m_streamer) {
        m_streamer->SetSubscribedTags(m_tags);
        if (m_masterUpdateIntervalSet) m_streamer->SetMasterUpdateInterval(m_masterUpdateInterval);
    }
    if (m_backgroundStreamer) {
        m_backgroundStreamer->SetSubscribedTags(m_backgroundTags);
        if (m_masterUpdateIntervalSet) m_backgroundStreamer->SetMasterUpdateInterval(m_masterUpdateInterval);
    }
}

void AVSegmentedSourceObject::GiveNetworkingParams() {
    for (HTTPStreamer* streamer : {m_streamer, m_backgroundStreamer}) {
        if (!streamer) continue;
        NetworkingParams p;
        p.cookieHeader.InitFromBytes(m_cookieHeader.size(), m_cookieHeader.data());
        p.networkCheckUrl.InitFromBytes(m_networkDownVerificationUrl.size(), m_networkDownVerificationUrl.data());
        p.randomQueryParameter.InitFromBytes(m_appendRandomQueryParameter.size(), m_appendRandomQueryParameter.data());
        p.useCookieHeaderForAllRequests = m_useCookieHeaderForAllRequests;
        p.forceNativeNetworking = m_forceNativeNetworking;
        p.readSetCookieHeader = m_readSetCookieHeader;
        p.useRedirectedUrl = m_useRedirectedUrl;
        p.customHeaders = m_customHeaders;
        streamer->SetNetworkingParams(p);
    }
}

namespace {

ScriptPlayer* CallingMovie(MethodEnv* env) {
    return Top(env)->callerMovie() ? Top(env)->callerMovie() : Core(env)->rootMovie();
}

}  // namespace

std::string AVSegmentedSourceObject::Resolve(MethodEnv* env, const std::string& url) {
    ScriptPlayer* movie = CallingMovie(env);
    return movie ? loadurl::Resolve(movie->url, url) : url;
}

bool AVSegmentedSourceObject::MayLoad(MethodEnv* env, const std::string& url) {
    std::shared_ptr<PlayerNetStreams> streams = m_streams.lock();
    return !streams || streams->MayConnect(CallingMovie(env), url);
}

INet* AVSegmentedSourceObject::NetworkContext() {
    if (m_net || !m_player || m_streams.expired()) return m_net;
    INet* net = m_player->GetINet();
    NetContext* owner = m_player->NetContextIfMade();
    if (!net || !owner) return nullptr;
    INetImpl* held = INetImpl::Acquire(false, owner);
    if (held != net) {
        if (held) held->Release();
        return nullptr;
    }
    m_net = held;
    return m_net;
}

HTTPStreamer* AVSegmentedSourceObject::MakeStreamer(AVSourceListener* listener) {
    auto* streamer = static_cast<HTTPStreamer*>(m_engine->CreateComponent(kHTTPStreamer));
    if (!streamer) return nullptr;
    // The player's requests: its user agent, its cookies and the sandbox's say on redirects.
    streamer->SetNetworkContext(NetworkContext());
    streamer->SetListener(listener);
    return streamer;
}

Atom AVSegmentedSourceObject::load(MethodEnv* env, AVSegmentedSourceObject* self, String* url, String* containerType,
                                   int32_t userData) {
    return loadWithBackgroundManifest(env, self, url, containerType, userData, nullptr);
}

Atom AVSegmentedSourceObject::loadWithBackgroundManifest(MethodEnv* env, AVSegmentedSourceObject* self, String* url,
                                                         String* containerType, int32_t userData,
                                                         String* backgroundUrl) {
    // 1. A URL is needed.
    if (!url) Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("url"));
    // 2. A live stream and the engine.
    AVStreamObject* stream = self->Stream();
    if (!stream || !self->m_engine || !self->m_player) return self->Result(env, kResultWaitingForInit);
    // 3. What an earlier load made goes.
    if (self->m_streamer) stream->Dispose();
    self->Release(false);
    // 4. The container.
    const int32_t kind = ContainerKind(Utf8Text(containerType));
    if (!kind) return self->Result(env, kResultContainerNotSupported);
    // 5. Whose load it is (no text may be alive if this throws).
    SecurityContext* context = Top(env)->currentSecurityContext();
    // The movie's sandbox decides what it may read, as for its other data loads: a movie from
    // the network reads no local files through the streamer. A relative URL is the movie's.
    const std::string text = self->Resolve(env, Utf8Text(url));
    const std::string background = backgroundUrl ? self->Resolve(env, Utf8Text(backgroundUrl)) : std::string();
    if (!self->MayLoad(env, text) || (backgroundUrl && !self->MayLoad(env, background)))
        return self->Result(env, kResultSecurityError);
    self->m_securityContext = context;
    stream->SetLoadContext(self->m_securityContext);
    // 6-8. The streamer.
    self->m_streamer = self->MakeStreamer(&self->m_listener);
    if (!self->m_streamer) return self->Result(env, kResultInternalError);
    // 9-10. The stream's pipeline, fed by the streamer.
    if (!stream->EnsurePipeline()) return self->Result(env, kResultInternalError);
    self->m_link->Connect(self->m_streamer, stream->GetPresenter(), stream->Captions());
    // 11. The settings every streamer gets.
    self->GiveNetworkingParams();
    self->GiveStreamerSettings();
    // 12-13. The load itself.
    int32_t result =
        self->m_streamer->Load(UTF8String(uint64_t(text.size()), text.data()), kind, LoaderFor(text), userData);
    if (result != 0 && result != 1) return self->Result(env, result);
    // 14. The background manifest.
    if (backgroundUrl) {
        self->m_backgroundListener = std::make_unique<AVSourceListener>(true);
        self->m_backgroundStreamer = self->MakeStreamer(self->m_backgroundListener.get());
        if (!self->m_backgroundStreamer) return self->Result(env, kResultInternalError);
        self->m_backgroundStreamer->SetManifestOnlyMode();
        self->GiveNetworkingParams();
        self->GiveStreamerSettings();
        result = self->m_backgroundStreamer->Load(UTF8String(uint64_t(background.size()), background.data()), kind,
                                                  LoaderFor(background), 0);
    }
    return self->Result(env, result);
}

Atom AVSegmentedSourceObject::loadManifest(MethodEnv* env, AVSegmentedSourceObject* self, String* url,
                                           int32_t userData, String* containerType) {
    if (!self->m_streamer) return self->Result(env, kResultWaitingForInit);
    const int32_t kind = ContainerKind(Utf8Text(containerType));
    if (!kind) return self->Result(env, kResultContainerNotSupported);
    // No URL stays none: resolved, it would name the movie's own address.
    const std::string text = url ? self->Resolve(env, Utf8Text(url)) : std::string();
    if (url && !self->MayLoad(env, text)) return self->Result(env, kResultSecurityError);
    return self->Result(env, self->m_streamer->LoadManifest(kind, UTF8String(uint64_t(text.size()), text.data()),
                                                            userData));
}

namespace {

Atom Construct(MethodEnv* env, const char* className, std::initializer_list<Atom> args) {
    std::vector<Atom> argv = {nullObjectAtom};
    argv.insert(argv.end(), args.begin(), args.end());
    return Top(env)->findClassByName(className)->construct(int32_t(args.size()), argv.data());
}

Atom Bool(bool b) { return b ? trueAtom : falseAtom; }

// Seconds to ns, rounded half up.
int64_t Nanoseconds(double seconds) { return AVStreamObject::SecondsToNs(seconds); }

// A track type the timeline's queries know; 0 for others.
TimelineTrackKind TrackKindOf(const std::string& type) {
    if (type == "audio") return kTimelineAudio;
    if (type == "video") return kTimelineVideo;
    if (type == "data") return kTimelineData;
    return TimelineTrackKind(0);
}

// The streamer's selection kinds of selectTrack and selectTrackString.
constexpr int32_t kSelectAudio = 1, kSelectVideo = 2, kSelectData = 3, kSelectAudioPid = 4, kSelectAudioLanguage = 5,
                  kSelectAudioDescription = 6;
// The ABR record's policies.
constexpr const char* kPolicies[] = {"aggressive", "moderate", "conservative"};
constexpr int32_t kResultGenericError = 6;
constexpr int32_t kResultSuccess = 0;

// The selection kind of a track type (by name for selectTrackString); 0 for others. The
// natives throw afterwards: a script exception leaves a native's frame without running its
// destructors, so no text may be alive then.
int32_t SelectKindOf(String* type, bool byName) {
    if (!type) return 0;
    if (byName)
        return type->equalsLatin1("audiodescription") ? kSelectAudioDescription
               : type->equalsLatin1("audiolanguage")  ? kSelectAudioLanguage
                                                      : 0;
    return type->equalsLatin1("video")      ? kSelectVideo
           : type->equalsLatin1("audio")    ? kSelectAudio
           : type->equalsLatin1("data")     ? kSelectData
           : type->equalsLatin1("audiopid") ? kSelectAudioPid
                                            : 0;
}

}  // namespace

Atom AVSegmentedSourceObject::TimelineOf(MethodEnv* env, HTTPStreamer* streamer) {
    if (!streamer) return nullObjectAtom;
    TimelineSummary t;
    const bool made = SummarizeTimeline(streamer, &t);
    AvmCore* core = env->core();
    // The type is "HLS" whatever the container.
    const Atom hls = core->internConstantStringLatin1("HLS")->toAtom();
    if (!made)
        return Construct(env, "kestrel.media.AVTimeline",
                         {hls, core->doubleToAtom(0), core->doubleToAtom(0), core->intToAtom(0), core->intToAtom(0),
                          core->intToAtom(0), core->intToAtom(0), falseAtom});
    return Construct(env, "kestrel.media.AVTimeline",
                     {hls, core->doubleToAtom(double(t.virtualStartNs) / 1e9),
                      core->doubleToAtom(double(t.virtualEndNs - t.virtualStartNs) / 1e9),
                      core->intToAtom(t.firstPeriodIndex), core->intToAtom(t.lastPeriodIndex),
                      core->intToAtom(t.firstSubscribedTagIndex), core->intToAtom(t.lastSubscribedTagIndex),
                      Bool(t.complete)});
}

Atom AVSegmentedSourceObject::getTimeline(MethodEnv* env, AVSegmentedSourceObject* self) {
    return TimelineOf(env, self->m_streamer);
}

Atom AVSegmentedSourceObject::getBackgroundTimeline(MethodEnv* env, AVSegmentedSourceObject* self) {
    return TimelineOf(env, self->m_backgroundStreamer);
}

Atom AVSegmentedSourceObject::releaseManifest(MethodEnv* env, AVSegmentedSourceObject* self, int32_t handle) {
    if (!self->m_streamer) return self->Result(env, kResultWaitingForInit);
    return self->Result(env, ReleaseTimelineManifest(self->m_streamer, handle));
}

Atom AVSegmentedSourceObject::PeriodInfoOf(MethodEnv* env, HTTPStreamer* streamer, int32_t period, int32_t tagsFrom) {
    if (!streamer) return nullObjectAtom;
    PeriodSummary p;
    SummarizePeriod(streamer, period, tagsFrom, &p);
    AvmCore* core = env->core();
    return Construct(env, "kestrel.media.AVPeriodInfo",
                     {core->doubleToAtom(double(p.localStartMs) / 1000.0),
                      core->doubleToAtom(double(p.virtualStartMs) / 1000.0),
                      core->doubleToAtom(double(p.durationMs) / 1000.0), core->intToAtom(p.firstCuePointIndex),
                      core->intToAtom(p.lastCuePointIndex), core->intToAtom(p.firstSubscribedTagIndex),
                      core->intToAtom(p.lastSubscribedTagIndex), core->intToAtom(p.userData),
                      Bool(p.supportsTrickPlay), core->doubleToAtom(double(p.targetDurationMs) / 1000.0)});
}

Atom AVSegmentedSourceObject::getPeriodInfo(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period) {
    return PeriodInfoOf(env, self->m_streamer, period, -1);
}

Atom AVSegmentedSourceObject::getPeriodInfoWithTagsAcrossIndexes(MethodEnv* env, AVSegmentedSourceObject* self,
                                                                 int32_t period, int32_t tagIndex) {
    return PeriodInfoOf(env, self->m_streamer, period, tagIndex);
}

Atom AVSegmentedSourceObject::getBackgroundPeriodInfo(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period) {
    return PeriodInfoOf(env, self->m_backgroundStreamer, period, -1);
}

int32_t AVSegmentedSourceObject::getTrackCount(MethodEnv*, AVSegmentedSourceObject* self, int32_t period, String* type) {
    const TimelineTrackKind kind = TrackKindOf(Utf8Text(type));
    if (!self->m_streamer || !kind) return 0;
    return std::max(CountTracks(self->m_streamer, period, kind), 0);
}

Atom AVSegmentedSourceObject::getTrackInfo(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period, String* type,
                                           int32_t index) {
    if (index < 0 || !self->m_streamer) return nullObjectAtom;
    AvmCore* core = env->core();
    const TimelineTrackKind kind = TrackKindOf(Utf8Text(type));
    TrackSummary t;
    if (!kind || !DescribeTrack(self->m_streamer, period, kind, index, &t))
        return Construct(env, "kestrel.media.AVTrackInfo",
                         {nullObjectAtom, nullObjectAtom, falseAtom, falseAtom, falseAtom, falseAtom, nullObjectAtom,
                          core->intToAtom(0)});
    const char* service = nullptr;
    if (kind == kTimelineData)
        service = t.kind == 0 ? "DTI608Captions" : t.kind == 1 ? "DTI708Captions" : t.kind == 2 ? "DTIWebVTTCaptions"
                                                                                                 : nullptr;
    return Construct(env, "kestrel.media.AVTrackInfo",
                     {core->newStringUTF8(t.description.c_str())->toAtom(),
                      core->newStringUTF8(t.language.c_str())->toAtom(), Bool(t.isDefault), Bool(t.autoSelect),
                      Bool(t.forced), Bool(kind == kTimelineData && t.available),
                      service ? core->internConstantStringLatin1(service)->toAtom() : nullObjectAtom,
                      core->intToAtom(kind == kTimelineAudio ? t.pid : 0)});
}

Atom AVSegmentedSourceObject::selectTrack(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period, String* type,
                                          int32_t index) {
    const int32_t kind = SelectKindOf(type, false);
    if (!kind) CallerTop(env)->throwArgumentErrorName(ErrorId::kArgumentInvalid, "selectTrackType");
    if (!self->m_streamer) return self->Result(env, kResultWaitingForInit);
    bool changed = false;
    return self->Result(env, self->m_streamer->SelectTrack(period, kind, index, UTF8String(), &changed));
}

Atom AVSegmentedSourceObject::selectTrackString(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                                String* type, String* name) {
    const int32_t kind = SelectKindOf(type, true);
    if (!kind) CallerTop(env)->throwArgumentErrorName(ErrorId::kArgumentInvalid, "selectTrackType");
    if (!self->m_streamer) return self->Result(env, kResultWaitingForInit);
    const std::string n = Utf8Text(name);
    bool changed = false;
    return self->Result(env,
                        self->m_streamer->SelectTrack(period, kind, 0, UTF8String(uint64_t(n.size()), n.data()), &changed));
}

Atom AVSegmentedSourceObject::TagOf(MethodEnv* env, HTTPStreamer* streamer, int32_t period, int32_t index) {
    if (!streamer) return nullObjectAtom;
    std::string text;
    int64_t time = 0;
    AvmCore* core = env->core();
    if (!FindSubscribedTag(streamer, period, index, &text, &time))
        return Construct(env, "kestrel.media.AVTagData", {nullObjectAtom, core->doubleToAtom(0)});
    return Construct(env, "kestrel.media.AVTagData",
                     {core->internString(core->newStringUTF8(text.c_str()))->toAtom(),
                      core->doubleToAtom(double(time) / 1e9)});
}

Atom AVSegmentedSourceObject::getSubscribedTag(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                               int32_t index) {
    return TagOf(env, self->m_streamer, period, index);
}

Atom AVSegmentedSourceObject::getSubscribedTagForBackgroundManifest(MethodEnv* env, AVSegmentedSourceObject* self,
                                                                    int32_t period, int32_t index) {
    return TagOf(env, self->m_backgroundStreamer, period, index);
}

// Period -2 stands for the tags of the whole timeline.
Atom AVSegmentedSourceObject::getTimelineSubscribedTag(MethodEnv* env, AVSegmentedSourceObject* self, int32_t index) {
    return TagOf(env, self->m_streamer, -2, index);
}

Atom AVSegmentedSourceObject::getTimelineSubscribedTagForBackgroundManifest(MethodEnv* env,
                                                                            AVSegmentedSourceObject* self,
                                                                            int32_t index) {
    return TagOf(env, self->m_backgroundStreamer, -2, index);
}

Atom AVSegmentedSourceObject::getCuePoint(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                          int32_t index) {
    if (!self->m_streamer) return nullObjectAtom;
    AvmCore* core = env->core();
    std::vector<std::pair<std::string, std::string>> entries;
    int64_t time = 0;
    if (!FindCuePoint(self->m_streamer, period, index, &entries, &time))
        return Construct(env, "kestrel.media.AVCuePoint", {nullObjectAtom, core->doubleToAtom(0)});
    // Nothing below throws: the texts become script strings before the value is made.
    ScriptObject* dictionary = Top(env)->findClassByName("kestrel.utils.Dictionary")->constructObject();
    for (const auto& [key, value] : entries)
        dictionary->setAtomProperty(core->internString(core->newStringUTF8(key.c_str()))->toAtom(),
                                    core->internString(core->newStringUTF8(value.c_str()))->toAtom());
    std::vector<std::pair<std::string, std::string>>().swap(entries);
    return Construct(env, "kestrel.media.AVCuePoint", {dictionary->toAtom(), core->doubleToAtom(double(time) / 1e9)});
}

namespace {

Atom InsertionResultOf(MethodEnv* env, int32_t code, const InsertionResult& r) {
    AvmCore* core = env->core();
    return Construct(env, "kestrel.media.AVInsertionResult",
                     {core->intToAtom(r.result != kResultSuccess ? r.result : code), core->intToAtom(r.periodIndex),
                      Bool(r.insertedBeforeReadHead)});
}

}  // namespace

Atom AVSegmentedSourceObject::insertByVirtualTime(MethodEnv* env, AVSegmentedSourceObject* self, double time,
                                                  int32_t handle, int32_t userData, double replaceDuration) {
    if (!self->m_streamer) return nullObjectAtom;
    InsertionResult r;
    const int32_t code = self->m_streamer->InsertByVirtualTime(Nanoseconds(time), handle, userData,
                                                               Nanoseconds(replaceDuration), false, &r);
    return InsertionResultOf(env, code, r);
}

Atom AVSegmentedSourceObject::insertByLocalTime(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                                double time, int32_t handle, int32_t userData, double replaceDuration) {
    if (!self->m_streamer) return nullObjectAtom;
    InsertionResult r;
    const int32_t code = self->m_streamer->InsertByLocalTime(period, Nanoseconds(time), handle, userData,
                                                             Nanoseconds(replaceDuration), false, &r);
    return InsertionResultOf(env, code, r);
}

Atom AVSegmentedSourceObject::removeByVirtualTime(MethodEnv* env, AVSegmentedSourceObject* self, double start,
                                                  double end) {
    if (!self->m_streamer) return nullObjectAtom;
    return self->Result(env, self->m_streamer->RemoveByVirtualTime(Nanoseconds(start), Nanoseconds(end), false));
}

Atom AVSegmentedSourceObject::removeByVirtualTimeWithReplacement(MethodEnv* env, AVSegmentedSourceObject* self,
                                                                 double start, double end, bool replace) {
    if (!self->m_streamer) return nullObjectAtom;
    return self->Result(env, self->m_streamer->RemoveByVirtualTime(Nanoseconds(start), Nanoseconds(end), replace));
}

Atom AVSegmentedSourceObject::removeByLocalTime(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                                double start, double end, bool replace) {
    if (!self->m_streamer) return nullObjectAtom;
    return self->Result(env,
                        self->m_streamer->RemoveByLocalTime(period, Nanoseconds(start), Nanoseconds(end), replace, 0));
}

Atom AVSegmentedSourceObject::setPauseAtPeriodEnd(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                                  int32_t userData) {
    if (!self->m_streamer) return self->Result(env, kResultGenericError);
    return self->Result(env, self->m_streamer->SetPauseAtPeriodEnd(period, userData));
}

Atom AVSegmentedSourceObject::clearPauseAtPeriodEnd(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period) {
    if (!self->m_streamer) return self->Result(env, kResultGenericError);
    self->m_streamer->ClearPauseAtPeriodEnd(period);
    return self->Result(env, kResultSuccess);
}

Atom AVSegmentedSourceObject::SetTags(MethodEnv* env, AVSegmentedSourceObject* self, Atom tags, TagList list) {
    AvmCore* core = env->core();
    if (!isObjectAtom(tags) || isNull(tags))
        Top(env)->throwTypeError1(ErrorId::kParameterNull,
                                  core->internConstantStringLatin1(list == kCueTags ? "CuePointTags" : "SubscribedTags"));
    // A tag's conversion may call back in.
    if (self->m_busy) return self->Result(env, kResultSecurityError);
    self->m_busy = true;
    // Kept in this frame: a script exception leaves the lambda's without its destructors.
    std::vector<std::string> texts;
    bool refused = false;
    Exception* e = catchException(core, [&] {
        ScriptObject* array = static_cast<ScriptObject*>(atomPtr(tags));
        const uint32_t n = array->getLengthProperty();
        for (uint32_t i = 0; i < n && !refused; ++i) {
            const Atom a = array->getUintProperty(i);
            String* text = isNullOrUndefined(a) ? nullptr : core->string(a);
            if (!text || text->length() == 0)
                refused = true;
            else
                texts.push_back(Utf8Text(text));
        }
    });
    self->m_busy = false;
    if (e) {
        std::vector<std::string>().swap(texts);
        core->throwException(e);
    }
    if (refused) {
        std::vector<std::string>().swap(texts);
        CallerTop(env)->throwArgumentErrorName(ErrorId::kArgumentInvalid, "tags");
    }
    // A new record: the streamers may still read the one before on their threads.
    const HLSTagSubscriptions* before = list == kBackgroundSubscribedTags ? self->m_backgroundTags : self->m_tags;
    auto record = std::make_shared<HLSTagSubscriptions>();
    if (before) *record = *before;
    (list == kCueTags ? record->cueTags : record->subscribedTags) = std::move(texts);
    HTTPStreamer* streamer = list == kBackgroundSubscribedTags ? self->m_backgroundStreamer : self->m_streamer;
    (list == kBackgroundSubscribedTags ? self->m_backgroundTags : self->m_tags) = record.get();
    self->m_tagRecords.push_back(std::move(record));
    std::vector<std::string>().swap(texts);
    return self->Result(env, streamer ? streamer->SetSubscribedTags(
                                            list == kBackgroundSubscribedTags ? self->m_backgroundTags : self->m_tags)
                                      : kResultSuccess);
}

Atom AVSegmentedSourceObject::setCuePointTags(MethodEnv* env, AVSegmentedSourceObject* self, Atom tags) {
    return SetTags(env, self, tags, kCueTags);
}

Atom AVSegmentedSourceObject::setSubscribedTags(MethodEnv* env, AVSegmentedSourceObject* self, Atom tags) {
    return SetTags(env, self, tags, kSubscribedTags);
}

Atom AVSegmentedSourceObject::setSubscribedTagsForBackgroundManifest(MethodEnv* env, AVSegmentedSourceObject* self,
                                                                     Atom tags) {
    return SetTags(env, self, tags, kBackgroundSubscribedTags);
}

void AVSegmentedSourceObject::set_masterUpdateInterval(MethodEnv*, AVSegmentedSourceObject* self, int32_t value) {
    self->m_masterUpdateInterval = value;
    self->m_masterUpdateIntervalSet = true;
    if (self->m_streamer) self->m_streamer->SetMasterUpdateInterval(value);
    if (self->m_backgroundStreamer) self->m_backgroundStreamer->SetMasterUpdateInterval(value);
}

Atom AVSegmentedSourceObject::setHoldAt(MethodEnv* env, AVSegmentedSourceObject* self, double time) {
    if (!self->m_streamer) return self->Result(env, kResultWaitingForInit);
    self->m_streamer->SetHoldAt(Nanoseconds(time));
    return self->Result(env, kResultSuccess);
}

double AVSegmentedSourceObject::getMediaPreferredStartTime(MethodEnv*, AVSegmentedSourceObject* self) {
    if (!self->m_streamer) return -1;
    const int64_t t = MediaPreferredStartTime(self->m_streamer);
    return t < 0 ? -1 : double(t) / 1e9;
}

Atom AVSegmentedSourceObject::setABRParameters(MethodEnv* env, AVSegmentedSourceObject* self, Atom params) {
    if (!isObjectAtom(params) || isNull(params))
        Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("AVABRParameters"));
    // A getter of the parameters may call back in.
    if (self->m_busy) return self->Result(env, kResultSecurityError);
    if (!self->m_streamer) return self->Result(env, kResultGenericError);
    self->m_busy = true;
    SelectorParameters p;
    p.policy = kPolicyModerate;
    AvmCore* core = env->core();
    Exception* e = catchException(core, [&] {
        const Atom policy = PublicMember(env->toplevel(), params, "policy");
        if (atomKind(policy) == kStringType && !isNull(policy)) {
            auto* text = static_cast<String*>(atomPtr(policy));
            for (int32_t i = 0; i < 3; ++i)
                if (text->equalsLatin1(kPolicies[i])) p.policy = i;
        }
        p.initialBitrate = core->integer(PublicMember(env->toplevel(), params, "startBitsPerSecond"));
        p.minBitrate = core->integer(PublicMember(env->toplevel(), params, "minBitsPerSecond"));
        p.maxBitrate = core->integer(PublicMember(env->toplevel(), params, "maxBitsPerSecond"));
    });
    self->m_busy = false;
    if (e) core->throwException(e);
    self->m_streamer->SetABRParameters(p);
    return self->Result(env, kResultSuccess);
}

int32_t AVSegmentedSourceObject::getABRProfileCount(MethodEnv*, AVSegmentedSourceObject* self, int32_t period) {
    return self->m_streamer ? CountProfiles(self->m_streamer, period) : 0;
}

Atom AVSegmentedSourceObject::getABRProfileInfoAtIndex(MethodEnv* env, AVSegmentedSourceObject* self, int32_t period,
                                                       int32_t index) {
    if (!self->m_streamer) return nullObjectAtom;
    int32_t bps = 0, width = 0, height = 0;
    DescribeProfile(self->m_streamer, period, index, &bps, &width, &height);
    AvmCore* core = env->core();
    return Construct(env, "kestrel.media.AVABRProfileInfo",
                     {core->intToAtom(bps), core->intToAtom(width), core->intToAtom(height)});
}

Atom AVSegmentedSourceObject::setBandwidth(MethodEnv* env, AVSegmentedSourceObject* self, int32_t bitsPerSecond) {
    if (!self->m_streamer) return self->Result(env, kResultGenericError);
    self->m_streamer->SetBandwidth(bitsPerSecond);
    return self->Result(env, kResultSuccess);
}

uint32_t AVSegmentedSourceObject::getPerceivedBandwidth(MethodEnv*, AVSegmentedSourceObject* self) {
    return self->m_streamer ? uint32_t(self->m_streamer->GetPerceivedBandwidth()) : 0;
}

bool AVSegmentedSourceObject::CookieHeaderOf(const std::string& text, std::string* header) {
    const size_t at = text.find("\r\n");
    if (at == std::string::npos) {
        *header = text;
        return true;
    }
    if (at + 2 != text.size()) return false;
    *header = text.substr(0, at);
    return true;
}

void AVSegmentedSourceObject::set_cookieHeader(MethodEnv* env, AVSegmentedSourceObject* self, String* value) {
    if (!value) {
        self->m_cookieHeader.clear();
        return;
    }
    if (!CookieHeaderOf(Utf8Text(value), &self->m_cookieHeader))
        Core(env)->throwErrorV(Top(env)->findClassByName("ArgumentError"), kErrorInvalidArgument, nullptr, nullptr,
                               nullptr);
    self->GiveNetworkingParams();
}

namespace {

// 1 for the header that carries values, 2 for the one that stores none, 0 for others.
int32_t CustomHeaderKind(String* name) {
    const std::string header = Utf8Text(name);
    return EqualsIgnoreCase(header, kMoneyTrace) ? 1 : EqualsIgnoreCase(header, kHeaderId) ? 2 : 0;
}

// A value with a line break would start another header of the requests.
bool HasLineBreak(Atom value) {
    if (isNull(value) || atomKind(value) != kStringType) return false;
    return Utf8Text(static_cast<String*>(atomPtr(value))).find_first_of("\r\n") != std::string::npos;
}

}  // namespace

void AVSegmentedSourceObject::addCustomHeader(MethodEnv* env, AVSegmentedSourceObject* self, String* name, Atom args) {
    const int32_t kind = CustomHeaderKind(name);
    auto refuse = [&] {
        Core(env)->throwErrorV(Top(env)->findClassByName("ArgumentError"), kErrorInvalidArgument, nullptr, nullptr,
                               nullptr);
    };
    if (!kind || !isObjectAtom(args) || isNull(args)) refuse();
    if (kind != 1) return;
    auto* list = static_cast<ScriptObject*>(atomPtr(args));
    const uint32_t n = list->getLengthProperty();
    if (n != 2 && n != 3) refuse();
    for (uint32_t i = 0; i < n; ++i)
        if (HasLineBreak(list->getUintProperty(i))) refuse();
    std::vector<std::string>& values = self->m_customHeaders[kMoneyTrace];
    values.clear();
    for (uint32_t i = 0; i < n; ++i) {
        const Atom a = list->getUintProperty(i);
        if (!isNull(a) && atomKind(a) == kStringType) values.push_back(Utf8Text(static_cast<String*>(atomPtr(a))));
    }
}

void AVSegmentedSourceObject::set_networkingParams(MethodEnv* env, AVSegmentedSourceObject* self, Atom params) {
    if (!isObjectAtom(params) || isNull(params))
        Top(env)->throwTypeError1(ErrorId::kParameterNull, Core(env)->internConstantStringLatin1("AVNetworkingParams"));
    auto* object = static_cast<ScriptObject*>(atomPtr(params));
    auto read = [&](const char* name) {
        return PublicMember(env->toplevel(), object->toAtom(), name);
    };
    auto flag = [&](const char* name, bool* out) {
        const Atom a = read(name);
        if (atomKind(a) == kBooleanType) *out = a == trueAtom;
    };
    auto text = [&](const char* name, std::string* out) {
        const Atom a = read(name);
        if (atomKind(a) != kStringType || isNull(a)) return;
        const std::string v = Utf8Text(static_cast<String*>(atomPtr(a)));
        if (!v.empty()) *out = v;
    };
    flag("forceNativeNetworking", &self->m_forceNativeNetworking);
    flag("readSetCookieHeader", &self->m_readSetCookieHeader);
    flag("useCookieHeaderForAllRequests", &self->m_useCookieHeaderForAllRequests);
    text("appendRandomQueryParameter", &self->m_appendRandomQueryParameter);
    text("networkDownVerificationUrl", &self->m_networkDownVerificationUrl);
    self->GiveNetworkingParams();
}

Atom AVSegmentedSourceObject::get_networkingParams(MethodEnv* env, AVSegmentedSourceObject* self) {
    AvmCore* core = env->core();
    Atom argv[5] = {nullObjectAtom, self->m_forceNativeNetworking ? trueAtom : falseAtom,
                    self->m_readSetCookieHeader ? trueAtom : falseAtom,
                    self->m_useCookieHeaderForAllRequests ? trueAtom : falseAtom,
                    core->newStringUTF8(self->m_networkDownVerificationUrl.c_str())->toAtom()};
    return Top(env)->findClassByName("kestrel.media.AVNetworkingParams")->construct(4, argv);
}

void AVSegmentedSourceObject::set_useRedirectedUrl(MethodEnv*, AVSegmentedSourceObject* self, bool value) {
    self->m_useRedirectedUrl = value;
    self->GiveNetworkingParams();
}

void AVSegmentedSourceObject::ForEachLoadInfoEntry(
    const std::string& s, const std::function<void(const std::string&, const std::string&)>& entry) {
    const size_t n = s.size();
    if (n <= 1) return;
    size_t start = 0;
    for (size_t i = 1; i < n; ++i) {
        const bool comma = s[i] == ',';
        if (!comma && i != n - 1) continue;
        const std::string e = s.substr(start, comma ? i - start : i - start + 1);
        const size_t p = e.find("::=");
        if (p != std::string::npos && p > 0) entry(e.substr(0, p), e.substr(p + 3));
        start = i + 1;
    }
}

void AVSegmentedSourceObject::DispatchEngineEvents() {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    AVSourceEventRecord r;
    for (;;) {
        if (!m_listener.Pop(&r) && !(m_backgroundListener && m_backgroundListener->Pop(&r))) break;
        switch (r.kind) {
            case AVSourceEventRecord::kLoadComplete: {
                DispatchAVStatusEvent("avStatus", false, false, "LoadComplete", r.value, nullptr);
                AVStreamObject* stream = Stream();
                if (r.value == 0 && stream && stream->PlayState() == kPlayUninitialized) {
                    stream->SetPlayState(kPlayReady);
                    stream->DispatchPlayStateEvent(kPlayReady);
                }
                break;
            }
            case AVSourceEventRecord::kLoadInfo: {
                ScriptObject* dictionary = nullptr;
                if (r.hasText) {
                    dictionary = static_cast<PlayerToplevel*>(toplevel())->findClassByName("kestrel.utils.Dictionary")->constructObject();
                    ForEachLoadInfoEntry(r.text, [&](const std::string& k, const std::string& v) {
                        dictionary->setAtomProperty(core->internString(core->newStringUTF8(k.c_str()))->toAtom(),
                                                    core->internString(core->newStringUTF8(v.c_str()))->toAtom());
                    });
                }
                DispatchAVLoadInfoEvent("avLoadInfo", false, false, dictionary);
                break;
            }
            case AVSourceEventRecord::kManifestUpdate:
                if (r.value >= 0 && r.value <= 5)
                    DispatchAVStatusEvent("avStatus", false, false, "ManifestUpdate", 0,
                                          core->internConstantStringLatin1(kUpdateNames[r.value]));
                break;
            case AVSourceEventRecord::kManifestLoaded:
                DispatchAVManifestLoadEvent("avManifestLoad", false, false, r.value, int32_t(r.value3),
                                            double(r.timeNs) / 1e9, r.value2);
                break;
            case AVSourceEventRecord::kPeriodChange:
                DispatchAVStatusEvent("avStatus", false, false, "PeriodChange", 0, nullptr);
                break;
            case AVSourceEventRecord::kError:
            case AVSourceEventRecord::kBackgroundError: {
                const bool background = r.kind == AVSourceEventRecord::kBackgroundError;
                const char* type = background ? (r.isError ? "BackgroundManifestError" : "BackgroundManifestWarning")
                                              : (r.isError ? "Error" : "Warning");
                DispatchAVStatusEvent("avStatus", false, false, type, r.value,
                                      r.hasText ? core->newStringUTF8(r.text.c_str()) : nullptr);
                break;
            }
            default:
                break;
        }
    }
}

void AVSegmentedSourceObject::OnService(CorePlayer*) { DispatchEngineEvents(); }

}  // namespace kestrel_api
