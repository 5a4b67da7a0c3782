#pragma once
// The stream that carries one load's bytes from the platform's provider to the movie that
// consumes them, and raises the load's script events on the way. The provider holds the
// request and performs the transfer on its own threads, reporting back on the player's
// thread through the stream's callback interface; the stream picks (or has the player core
// make) the consumer movie and hands it every notification through the player core's stream
// operations. Stream and provider die together: every end of a transfer cancels the
// provider, the player's sweep of identified objects deletes it, and it deletes its stream.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/IdentifiedObject.h"
#include "kestrel/media/netstream/NetStreamHost.h"
#include "kestrel/swf/ScriptPlayer.h"

class URLStream;
class URLStreamProvider;

// Load-kind flags of a request. The low byte is the getURL2 action byte as the requester got it.
namespace loadflags {
constexpr uint32_t kGet = 0x01;
constexpr uint32_t kPost = 0x02;
constexpr uint32_t kProductMode1 = 0x04;
constexpr uint32_t kRootMovie = 0x08;
constexpr uint32_t kPolicyFile = 0x20;
constexpr uint32_t kTargetPath = 0x40;
constexpr uint32_t kVariables = 0x80;
constexpr uint32_t kLayer = 0x100;
constexpr uint32_t kRemoting = 0x200;
constexpr uint32_t kDebugInfo = 0x400;
constexpr uint32_t kStreamSound = 0x800;
constexpr uint32_t kSound = 0x1000;
constexpr uint32_t kProductMode0 = 0x2000;
constexpr uint32_t kVideoDownload = 0x4000;
// Asks servers and caches on the way for a fresh copy.
constexpr uint32_t kNoCache = 0x8000;
constexpr uint32_t kProductUpgrade = 0x20000;
// A sound or movie load that waits for the target's policy file before it starts (its data may
// be read by the requester where that file grants it).
constexpr uint32_t kAfterPolicyFile = 0x40000;
// Flags that choose a consumer of their own kind.
constexpr uint32_t kConsumerKinds = kProductMode1 | kRootMovie | kPolicyFile | kVariables | kLayer | kDebugInfo |
                                    kProductMode0 | kVideoDownload | kProductUpgrade;
} // namespace loadflags

// The script object a data load goes into (an XML or LoadVars object): told, on the player's
// thread, of the bytes as they arrive, of the HTTP status at the end, and of the text once,
// or of the failure.
class DataLoadListener {
public:
    virtual ~DataLoadListener() = default;
    virtual void OnDataProgress(int64_t loaded, int64_t total) = 0;
    virtual void OnDataHTTPStatus(int32_t status) = 0;
    // Before the end, for every requester: the response's HTTP status, 0 when none came.
    virtual void OnDataStatusCode(int32_t /*status*/) {}
    // Before the text: the URL the data came from (after redirects) and the response's headers
    // (haveHeaders false when the transfer had none, as for local files).
    virtual void OnDataResponse(const std::string& /*finalURL*/,
                                const std::vector<std::pair<std::string, std::string>>& /*headers*/,
                                bool /*haveHeaders*/) {}
    // Before the text: the bytes as they arrived, for a listener that wants them unconverted.
    virtual void OnDataBytes(const uint8_t* /*bytes*/, int32_t /*count*/) {}
    // Null when the load failed or was refused.
    virtual void OnDataLoaded(const std::string* text) = 0;
    // The sandbox's permission decision refused the request before it went out;
    // OnDataLoaded(nullptr) follows.
    virtual void OnDataRefused() {}
    // The request was never made (a newer one for the same object took its place): nothing
    // is told.
    virtual void Withdraw() {}
};

// The script object a sound load plays for (a Sound object): told, on the player's thread,
// of the movie the sound loads into once the stream has one, and once of the end (false when
// the load failed or was refused).
class SoundLoadListener {
public:
    virtual ~SoundLoadListener() = default;
    virtual void OnSoundLayer(ScriptPlayer* layer) = 0;
    virtual void OnSoundLoaded(bool ok) = 0;
    // As for a data load: a request that was never made tells nothing.
    virtual void Withdraw() {}
    // The sandbox refused the request before it went out (`id`: the error a script hears, as
    // 2170 for custom headers the target did not grant); OnSoundLoaded(false) follows.
    virtual void OnSoundRefused(int32_t /*id*/) {}
    // More of the file arrived (ScriptPlayer::SoundLoadBytes), before it ends.
    virtual void OnSoundData(ScriptPlayer* /*layer*/) {}
    // The object is gone: its movie can go too.
    virtual bool Abandoned() const = 0;
};

// A stream's video download: the bytes go to the sink as they arrive, then the end (also for a
// failed or refused load); the stream's owner clears the sink when it stops listening.
struct VideoLoadTarget {
    VideoDownloadSink* sink = nullptr;
    int64_t total = -1;
    bool ended = false;
    // Ends the download for the sink once, with no bytes.
    void End();
};

// What a load goes into: a level number, a clip's path, a data-loading script object, a
// sound's own movie (its load number in `level`), or a stream's video download.
struct LoadTarget {
    enum Kind { kNone, kLevel, kPath, kObject, kSound, kVideo };
    Kind kind = kNone;
    int32_t level = 0;
    std::string path;
    std::shared_ptr<DataLoadListener> object;
    std::shared_ptr<SoundLoadListener> sound;
    std::shared_ptr<VideoLoadTarget> video;

    static LoadTarget Video(std::shared_ptr<VideoLoadTarget> v) {
        LoadTarget t;
        t.kind = kVideo;
        t.video = std::move(v);
        return t;
    }

    static LoadTarget Level(int32_t n) { return {kLevel, n, {}, nullptr, nullptr, nullptr}; }
    static LoadTarget Path(std::string p) { return {kPath, 0, std::move(p), nullptr, nullptr, nullptr}; }
    static LoadTarget Object(std::shared_ptr<DataLoadListener> o)
    {
        return {kObject, 0, {}, std::move(o), nullptr, nullptr};
    }
    static LoadTarget Sound(int32_t loadNumber, std::shared_ptr<SoundLoadListener> l)
    {
        return {kSound, loadNumber, {}, nullptr, std::move(l), nullptr};
    }
};

// Who asked for the load and what kind of request it is: 1 data, 2 content (movies, asset
// files), 3 sound, 4 content that joins the requester's own security domain (which the
// target must grant as it grants its data).
struct UrlStreamSecurity {
    enum Kind { kDataLoad = 1, kContentLoad = 2, kSoundLoad = 3, kImportLoad = 4 };
    int32_t kind = kContentLoad;
    std::string requesterUrl;
    // The requesting movie, by its counted handle (null for the player itself).
    ScriptPlayerHandle* requester = nullptr;

    // The kind of a load made with these load flags (loadflags::).
    static int32_t KindOfLoad(uint32_t flags)
    {
        return (flags & loadflags::kVariables) ? kDataLoad : (flags & loadflags::kSound) ? kSoundLoad : kContentLoad;
    }

    // The sandbox that judges the load when it is not the requesting movie's own (a load into
    // another movie's clip, or asked by code of another movie than the one it runs in).
    std::shared_ptr<SecurityContext> judge;

    UrlStreamSecurity() = default;
    UrlStreamSecurity(int32_t kind, ScriptPlayer* movie);
    ~UrlStreamSecurity();
    UrlStreamSecurity(const UrlStreamSecurity&) = delete;
    UrlStreamSecurity& operator=(const UrlStreamSecurity&) = delete;
    ScriptPlayer* RequesterMovie() const { return requester ? requester->target : nullptr; }
    // The judging sandbox (null when there is none) and the URL it speaks for.
    const std::shared_ptr<SecurityContext>& JudgingContext() const;
    std::string JudgingURL() const;
};

// A clip-loader event: the method name and its arguments (the clip first).
struct LoaderEvent {
    const char* method = nullptr;
    ScriptThread* clip = nullptr;
    int32_t argumentCount = 0;
    double loaded = 0;
    double total = 0;
    const char* errorText = nullptr;
    int32_t httpStatus = 0;
    // The movie the load fills (for the listener's later init event).
    ScriptPlayer* consumer = nullptr;
};

// The object that registered a clip load and hears its events (the clip loader's script
// object broadcasts them to its listeners).
class LoaderListener {
public:
    virtual ~LoaderListener() = default;
    virtual void OnLoaderEvent(const LoaderEvent& event) = 0;
};

// The clip loader's registration of one load: owned by the stream until the completion event
// hands it to the consumer movie.
class LoaderRecord {
public:
    virtual ~LoaderRecord() = default;
    virtual void Release() { delete this; }

    bool started = false;
    std::string targetPath;
    int32_t level = -1;
    std::shared_ptr<LoaderListener> listener;
};

// What the provider calls on its stream.
class URLStreamCallback {
public:
    virtual ~URLStreamCallback() = default;
    virtual void Destroy() = 0;
    virtual bool Start() = 0;
    virtual void ResolveTarget() = 0;
    virtual void ReportProhibited(const char* text) = 0;
    virtual ScriptPlayer* GetTarget() = 0;
    virtual bool TargetsLevelZero() = 0;
    virtual int NotifyPlayer(int argument) = 0;
    virtual void PassResponseHeaders() = 0;
    virtual void OnTotalLength(int64_t total) = 0;
    virtual bool Open(const std::string& urlText) = 0;
    virtual void OnData(const uint8_t* bytes, int32_t length) = 0;
    virtual void OnClose() = 0;
    virtual void OnFailed() = 0;
    virtual void DetachConsumer() = 0;
};

// The player core as its streams see it: the consumers it makes, its stream operations
// (which call the consumer movie's operations) and the platform's provider factory.
class URLStreamHost {
public:
    virtual ~URLStreamHost() = default;
    // The player whose identified-object registry the providers join.
    virtual CorePlayer* StreamPlayer() = 0;
    // The platform's provider for a new stream; null when the platform fetches nothing.
    virtual URLStreamProvider* CreateStreamProvider(URLStreamCallback* callback) = 0;
    // Shutting down or quitting: no script events.
    virtual bool StreamsEnding() { return false; }
    // The file-format version of the content the player runs (the running script's movie, or
    // the root movie); 0 when it runs none.
    virtual int32_t StreamsActiveMovieVersion() { return 0; }
    // The player's telemetry session, which sees each received block and each end of a
    // transfer as a span; null without one.
    virtual corvex::Telemetry* StreamTelemetry() { return nullptr; }

    // Consumers. Null when the player makes none of that kind.
    virtual ScriptPlayer* RootMovieConsumer() { return nullptr; }
    virtual ScriptPlayer* CreateLayerMovie(int32_t /*layer*/) { return nullptr; }
    // The movie a sound load (of the target's load number) reads its sound into.
    virtual ScriptPlayer* CreateSoundLayer(const LoadTarget& /*target*/) { return nullptr; }
    // The movie that a load into the clip at `path` (found from the requester) plays.
    virtual ScriptPlayer* LoadIntoClip(const std::string& /*path*/, ScriptPlayer* /*requester*/) { return nullptr; }
    // The consumer of a variables load into the target (a level or a clip's path).
    virtual ScriptPlayer* CreateLoaderMovie(const LoadTarget& /*target*/, ScriptPlayer* /*requester*/) { return nullptr; }
    // The movie of a level on the requester's display list.
    virtual ScriptPlayer* OpenLayer(int32_t /*level*/, ScriptPlayer* /*requester*/) { return nullptr; }
    // The clip a path names, looked up from the requester.
    virtual ScriptThread* FindClip(const std::string& /*path*/, ScriptPlayer* /*requester*/) { return nullptr; }

    // The stream operations: what each provider notification does to the consumer.
    virtual int OnStreamOpen(URLStream* stream);
    virtual void OnStreamTotalLength(URLStream* stream, int64_t total);
    virtual void RouteStreamData(URLStream* stream, const uint8_t* bytes, int32_t length);
    virtual void OnStreamClosed(URLStream* stream);
    virtual void OnStreamFailed(URLStream* stream);
    // A refused load: message id 0 for a path that climbs above its root, 51 for a local file
    // that a remote requester asked for, 3 for data the requester's sandbox may not read.
    virtual void ReportSecurityMessage(int32_t /*id*/, const std::string& /*url*/, const std::string& /*requester*/) {}
    // The platform's guard against remote content reading local files.
    virtual bool LocalAccessGuard() { return true; }
    // Work that must not run inside the call that brings it (a permission verdict that a
    // policy file's end delivers runs script events): the player does it at its next network
    // pump; a host without one does it now.
    virtual void RunAtNextPump(std::function<void()> work) { work(); }
    // Whether content of `context` may reach `url` at all, for a check of that type (1 data,
    // 2 movie, 3 sound, 5 a page): 1 allowed, any other code a refusal the host has reported.
    // A host without a sandbox lets everything through.
    virtual int32_t CheckGetURLTarget(const std::string& /*url*/, const SecurityContext* /*context*/,
                                      int32_t /*type*/)
    {
        return 1;
    }
};

// The platform-neutral part of a provider: the request, the response and the life cycle.
// The platform's subclass performs the transfer.
class URLStreamProvider : public IdentifiedObject {
public:
    URLStreamProvider(CorePlayer* player, URLStreamCallback* callback);
    ~URLStreamProvider() override;

    virtual void Finish(bool /*ok*/) { Fail(); }
    // Begins the transfer; false when it cannot.
    virtual bool Start() = 0;
    virtual void Resume(bool /*go*/) {}
    virtual void Fail();

    // The platform asks before fetching, and again with each response's URL.
    bool Reopen(const std::string& urlText);
    // A redirect stays within the requested URL's host; elsewhere only a request with headers
    // of its own may go on, once the new target grants them; any other fails.
    bool OnRedirect(const std::string& location);
    void SetResponseHeaders(std::vector<std::pair<std::string, std::string>> headers);
    // Drops the target, the security record and the consumer. Safe to repeat.
    void Release();

    std::string url;
    std::string requestedUrl;
    std::vector<uint8_t> body;
    std::string headerText;
    LoadTarget target;
    uint32_t loadFlags = 0;
    bool ended = false;
    // The player's clock when the request was made (its host sets it).
    int32_t requestTime = 0;
    int32_t httpStatus = 0;
    std::vector<std::pair<std::string, std::string>> responseHeaders;
    std::unique_ptr<UrlStreamSecurity> security;
    int32_t requesterVersion = 0;
    std::string currentUrlText;
    URLStreamCallback* callback = nullptr;

private:
    bool released_ = false;
};

class URLStream : public URLStreamCallback {
public:
    explicit URLStream(URLStreamHost* host);
    ~URLStream() override;
    URLStream(const URLStream&) = delete;
    URLStream& operator=(const URLStream&) = delete;

    // The request: the provider keeps it; the stream keeps the loader record and the override.
    void SetRequest(const std::string& url, const std::vector<uint8_t>& body, const std::string& headerText,
                    LoaderRecord* loaderRecord, LoadTarget target, uint32_t flags,
                    std::unique_ptr<UrlStreamSecurity> security, const std::string& overrideUrl,
                    int32_t requesterVersion);

    void Destroy() override { delete this; }
    bool Start() override;
    void ResolveTarget() override;
    void ReportProhibited(const char* text) override;
    ScriptPlayer* GetTarget() override { return Consumer(); }
    bool TargetsLevelZero() override;
    int NotifyPlayer(int argument) override;
    void PassResponseHeaders() override;
    void OnTotalLength(int64_t total) override;
    bool Open(const std::string& urlText) override;
    // A redirect to another domain of a request with custom headers: the transfer follows it
    // once the new target grants those headers, and fails when it refuses. False when the
    // stream has failed already.
    bool AskRedirectPermission(const std::string& location);
    void OnData(const uint8_t* bytes, int32_t length) override;
    void OnClose() override;
    void OnFailed() override;
    void DetachConsumer() override;
    // A requester gives the stream up.
    void Abandon() { OnFailed(); }
    // The target did not grant the custom headers the request was to send, so nothing was sent:
    // a stream whose requester hears of it otherwise fails as a refused load does.
    virtual void OnHeadersRefused(const std::string& /*targetUrl*/) { OnFailed(); }
    // The load is driven by a script loader: loaded images take its form, with its deblocking.
    void SetScript3Loader(double deblocking)
    {
        script3Loader_ = true;
        deblocking_ = deblocking;
    }

    // The stream of a provider id, or null.
    static URLStream* FindById(IdentifiedObjectList* list, int64_t id, bool includeCancelled);

    // Clip-loader events.
    enum LoaderEventKind { kLoaderStart = 0, kLoaderComplete = 1, kLoaderProgress = 2, kLoaderError = 3 };
    void FireLoaderEvent(int kind);
    // The end of a data load into a script object of a version 8 or later movie: its HTTP
    // status (0 for files and failures without a response).
    void FireHTTPStatus();

    URLStreamProvider* Provider() const { return provider_; }
    URLStreamHost* Host() const { return host_; }
    LoaderRecord* Record() const { return loaderRecord_; }
    // The consumer failed: its intake refused the bytes or the movie stayed incomplete.
    static bool ConsumerFailed(const ScriptPlayer* consumer);
    // Whether the request's requester may have the bytes at `target`: kNotRefused, or the
    // security message id of the refusal (51: a local file for remote content, 3: data its
    // sandbox may not read; kRefusedByTargetCheck: the host's target check, which reported
    // it), which the host is told.
    static constexpr int32_t kNotRefused = -1;
    static constexpr int32_t kRefusedByTargetCheck = -2;
    // With `askDataPermission` a data load's permission must be settled now (a verdict still
    // to come refuses); without it the caller waits for the verdict.
    static int32_t RefusedByRequester(URLStreamHost* host, const UrlStreamSecurity* security,
                                      const std::string& target, bool askDataPermission = true);
    // The pages under the settings service's location are for content of the service's own
    // host: true when `target` is one and the requester comes from elsewhere.
    static bool RefusedSettingsLocation(const UrlStreamSecurity* security, const std::string& target);

protected:
    // A stream whose transfer is its own: `provider` is made for it (with the stream as its
    // callback) instead of the platform's.
    URLStream(URLStreamHost* host, const std::function<URLStreamProvider*(URLStreamCallback*)>& provider);
    ScriptPlayer* Consumer() const { return consumer_ ? consumer_->target : nullptr; }
    bool Cancelled() const { return !provider_ || provider_->cancelled.load(); }
    // What is fetched for `urlText`: the query of `queryOf` (the URL first asked for) in place
    // of its own, an archive part's archive, or the override.
    std::string EffectiveUrl(const std::string& urlText, const std::string& queryOf) const;

private:
    // The requester's sandbox lets it read data at the target, now.
    static bool DataLoadPermitted(const ScriptPlayer* requester, const std::shared_ptr<SecurityContext>& judge,
                                  const std::string& judgeUrl, const std::string& target);
    // Asks whether the requester may read the data at `target`; the consumer holds the end of
    // the load until the verdict, and a refusal fails the stream.
    void HoldForDataPermission(const std::string& target);
    // A verdict on one of the data's URLs; the last of them to allow lets the load go on.
    static void Verdict(const std::weak_ptr<URLStream*>& self, const std::shared_ptr<ScriptPlayerHandle>& movie,
                        const std::shared_ptr<int32_t>& pending, const std::string& target,
                        const std::string& requesterUrl, bool allowed);
    void ReleaseRecord();

    URLStreamHost* host_;
    // The consumer by its handle: the player core may drop the movie while the load runs.
    ScriptPlayerHandle* consumer_ = nullptr;
    LoaderRecord* loaderRecord_ = nullptr;
    std::string overrideUrl_;
    bool inOnFailed_ = false;
    bool script3Loader_ = false;
    double deblocking_ = 0;
    URLStreamProvider* provider_ = nullptr;
    // Cleared when the stream goes, for verdicts that arrive after it.
    std::shared_ptr<URLStream*> alive_;
    // Inside Open: a verdict given at once is acted on at once.
    bool opening_ = false;
    // Verdicts on the data's URLs still to come while the consumer holds its bytes.
    std::shared_ptr<int32_t> pendingVerdicts_;
};
