/*
 * Takes a load from request to end: SetRequest fills the provider, Open checks the URL it is
 * given, OnTotalLength and OnData pass sizes and bytes to the consumer movie, and OnClose or
 * OnFailed finishes. ResolveTarget picks the consumer, and the default operations of URLStreamHost
 * drive it from there. Permission verdicts can arrive after the stream is deleted, so their
 * callbacks hold a weak reference to alive_ instead of a bare stream pointer. Script events have
 * to fire before URLStreamProvider::Release, which clears the target, the security record and the
 * consumer they are built from.
 */
#include "kestrel/swf/URLStream.h"

#include <strings.h>

#include <cctype>

#include "gc/Telemetry.h"

#include "kestrel/net/security/LegacyDomainAccess.h"
#include "kestrel/swf/HttpHeaders.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/MovieHost.h"

namespace {

constexpr int32_t kHttpNotFound = 404;
// Security messages of refused loads.
constexpr int32_t kMessageTraversal = 0;
// RefusedByRequester returns this id and kMessageNotPermitted as its result, so message ids used
// there must stay distinct from its negative codes kNotRefused (-1) and kRefusedByTargetCheck
// (-2).
constexpr int32_t kMessageLocalFromRemote = 51;
// A data load the sandbox does not permit.
constexpr int32_t kMessageNotPermitted = 3;

// Status 0 means no HTTP status came, as for a local file, and counts as success. So 0, 200 and
// 299 let the start event fire, while 304 and 404 do not.
bool StatusAllowsStart(int32_t status) { return status == 0 || (status >= 200 && status <= 299); }

} // namespace

// ---- the request's security record

UrlStreamSecurity::UrlStreamSecurity(int32_t k, ScriptPlayer* movie) : kind(k)
{
    // Without a movie the record keeps an empty requesterUrl and a null handle, and RequesterMovie
    // then gives null.
    if (!movie)
        return;
    // The URL is copied now because the movie may be gone by the time a check or a report needs
    // it; the handle outlives the movie and its target tells whether the movie is still there.
    requesterUrl = movie->url;
    requester = movie->GetMovieHandle();
    requester->Retain();
}

UrlStreamSecurity::~UrlStreamSecurity()
{
    // Balances the single Retain of the constructor. Copying is deleted in the header because a
    // second record with the same handle would release it twice.
    if (requester)
        requester->Release();
}

const std::shared_ptr<SecurityContext>& UrlStreamSecurity::JudgingContext() const
{
    // The function returns a reference, so the case without a sandbox needs an object that
    // outlives the call.
    static const std::shared_ptr<SecurityContext> none;
    if (judge)
        return judge;
    ScriptPlayer* movie = RequesterMovie();
    if (!movie)
        return none;
    // The movie's context is assigned before it is read. The returned reference points into the
    // movie or this record, so callers that go on to run other code copy the shared_ptr first, as
    // RefusedByRequester does.
    movie->AssignSecurityContext();
    return movie->securityContext;
}

std::string UrlStreamSecurity::JudgingURL() const
{
    // Follows the same choice as JudgingContext: an explicit judge speaks for its own URL,
    // otherwise the requester's URL as it was when the request was made.
    return judge ? judge->GetURL().url : requesterUrl;
}

// ---- the player core's default stream operations

int URLStreamHost::OnStreamOpen(URLStream* stream)
{
    // Open may have resolved the target already; the call then returns at once and the existing
    // consumer is used. The result is 1 when a consumer was told of the opening and 0 when there
    // is none.
    stream->ResolveTarget();
    ScriptPlayer* consumer = stream->GetTarget();
    if (!consumer)
        return 0;
    consumer->OnStreamOpened();
    return 1;
}

void URLStreamHost::OnStreamTotalLength(URLStream* stream, int64_t total)
{
    // The movie counts in 32 bits, so a larger total is capped: 3000000000 becomes 2147483647
    // instead of wrapping to a negative number.
    if (ScriptPlayer* consumer = stream->GetTarget())
        consumer->SetBytesTotal(int32_t(std::min<int64_t>(total, INT32_MAX)));
}

void URLStreamHost::RouteStreamData(URLStream* stream, const uint8_t* bytes, int32_t length)
{
    ScriptPlayer* consumer = stream->GetTarget();
    if (!consumer)
        return;
    // The bytes go in before the sound listener is called, so what the listener reads from the
    // movie already includes this block.
    consumer->PushStreamData(bytes, length);
    URLStreamProvider* provider = stream->Provider();
    if (provider && provider->target.kind == LoadTarget::kSound && provider->target.sound)
        provider->target.sound->OnSoundData(consumer);
}

void URLStreamHost::OnStreamClosed(URLStream* stream)
{
    // Marked before the consumer runs, so code reached from the completion below already sees the
    // transfer as ended.
    if (stream->Provider())
        stream->Provider()->ended = true;
    if (ScriptPlayer* consumer = stream->GetTarget()) {
        // The intake is closed first and completion announced second; a failed stream skips this
        // step and goes straight to StreamComplete(false).
        consumer->FinishStreamData();
        consumer->StreamComplete(true);
    }
}

void URLStreamHost::OnStreamFailed(URLStream* stream)
{
    if (stream->Provider())
        stream->Provider()->ended = true;
    if (ScriptPlayer* consumer = stream->GetTarget())
        consumer->StreamComplete(false);
}

// ---- provider

URLStreamProvider::URLStreamProvider(CorePlayer* player, URLStreamCallback* cb) : IdentifiedObject(player), callback(cb)
{
}

URLStreamProvider::~URLStreamProvider()
{
    // Release runs while callback is still set, so the stream drops its consumer and record. The
    // pointer is then cleared before Destroy deletes the stream, whose destructor calls Release on
    // this provider again; released_ makes that second call return at once, and the members it
    // touches are still alive because this destructor body has not ended.
    Release();
    if (URLStreamCallback* cb = callback) {
        callback = nullptr;
        cb->Destroy();
    }
}

void URLStreamProvider::Fail()
{
    if (callback)
        callback->OnFailed();
}

bool URLStreamProvider::Reopen(const std::string& urlText)
{
    // The text is stored before Open runs, so it already names the URL being judged. A provider
    // whose stream is gone answers false.
    currentUrlText = urlText;
    return callback ? callback->Open(urlText) : false;
}

bool URLStreamProvider::OnRedirect(const std::string& location)
{
    // A network URL on the exact host first asked for is followed.
    auto hostOf = [](const std::string& u) {
        // Builds the scheme and authority in lower case, the port included if one is written.
        // Hosts "Media" and "media" therefore agree, while http and https on one host do not. Text
        // without a scheme followed by "//" gives an empty string, which the caller treats as no
        // match.
        const std::string scheme = loadurl::Scheme(u);
        if (scheme.empty() || u.compare(scheme.size() + 1, 2, "//") != 0)
            return std::string();
        // Skips the scheme and the three characters "://" to reach the host.
        const size_t from = scheme.size() + 3;
        const size_t end = u.find_first_of("/?#", from);
        std::string host = u.substr(from, end == std::string::npos ? std::string::npos : end - from);
        for (char& c : host)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return scheme + "://" + host;
    };
    const std::string scheme = loadurl::Scheme(location);
    const bool network = scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "rtmp";
    // The comparison uses requestedUrl, which stays as first asked for, and not url, which changes
    // with each followed redirect. A chain of redirects is thus measured against its starting
    // point each time.
    if (network && !hostOf(location).empty() && hostOf(location) == hostOf(requestedUrl)) {
        url = location;
        Resume(true);
        return true;
    }
    // Elsewhere a request with headers of its own goes on where the new target grants them;
    // any other fails.
    auto* stream = dynamic_cast<URLStream*>(callback);
    // All three are needed to ask: a security record to judge by, a URLStream to carry the
    // question, and at least one custom header to ask about.
    if (security && stream && !HttpHeaders::CustomHeaderNames(headerText).empty())
        return stream->AskRedirectPermission(location);
    if (callback)
        callback->OnFailed();
    return false;
}

void URLStreamProvider::SetResponseHeaders(std::vector<std::pair<std::string, std::string>> headers)
{
    // Stored first because PassResponseHeaders takes no argument and reads them back from this
    // provider.
    responseHeaders = std::move(headers);
    if (callback)
        callback->PassResponseHeaders();
}

void URLStreamProvider::Release()
{
    if (released_)
        return;
    // Set before anything is dropped: clearing the target can destroy listeners, and a call that
    // comes back here from their destructors has to return at once.
    released_ = true;
    target = LoadTarget();
    currentUrlText.clear();
    security.reset();
    // The stream object itself stays; only its consumer handle and loader record go. The URL, the
    // HTTP status and the response headers remain readable on the provider.
    if (callback)
        callback->DetachConsumer();
}

// ---- stream

URLStream::URLStream(URLStreamHost* host) : host_(host), alive_(std::make_shared<URLStream*>(this))
{
    // The factory receives a stream whose constructor is still running, so a virtual call made
    // through it at this point reaches URLStream's own versions, not those of a subclass.
    if (host_)
        provider_ = host_->CreateStreamProvider(this);
}

URLStream::URLStream(URLStreamHost* host, const std::function<URLStreamProvider*(URLStreamCallback*)>& provider)
    : host_(host), alive_(std::make_shared<URLStream*>(this))
{
    provider_ = provider(this);
}

URLStream::~URLStream()
{
    *alive_ = nullptr;
    // The provider's destructor is what deletes a stream; one without a provider goes alone.
    if (provider_) {
        // When the provider's destructor started the deletion this returns at once. When the
        // stream is deleted first, it makes the provider drop the load, and clearing callback
        // afterwards keeps the provider from calling a deleted stream.
        provider_->Release();
        provider_->callback = nullptr;
    }
    // Covers the stream without a provider, for which nobody has released the record or the
    // consumer. After a provider's Release both pointers are already null and this does nothing.
    DetachConsumer();
}

void URLStream::SetRequest(const std::string& url, const std::vector<uint8_t>& body, const std::string& headerText,
                           LoaderRecord* loaderRecord, LoadTarget target, uint32_t flags,
                           std::unique_ptr<UrlStreamSecurity> security, const std::string& overrideUrl,
                           int32_t requesterVersion)
{
    overrideUrl_ = overrideUrl;
    // The stream owns its record, so an earlier one is released before the new pointer replaces
    // it. The new record is taken over even when there is no provider, and the destructor frees it
    // then.
    ReleaseRecord();
    loaderRecord_ = loaderRecord;
    if (!provider_)
        return;
    // Both start out equal. url follows the redirects, while requestedUrl remains the base for the
    // host comparison and for resolving the override.
    provider_->url = provider_->requestedUrl = url;
    provider_->body = body;
    provider_->headerText = headerText;
    provider_->target = std::move(target);
    provider_->loadFlags = flags;
    provider_->security = std::move(security);
    provider_->requesterVersion = requesterVersion;
}

bool URLStream::Start() { return provider_ && provider_->Start(); }

bool URLStream::TargetsLevelZero()
{
    // Answers only for a load whose consumer is not chosen yet. Flags in kConsumerKinds pick a
    // consumer of their own, so such a load does not replace level 0 even when its target names
    // it.
    if (Consumer() || !provider_ || (provider_->loadFlags & loadflags::kConsumerKinds))
        return false;
    return provider_->target.kind == LoadTarget::kLevel && provider_->target.level == 0;
}

void URLStream::ResolveTarget()
{
    // Makes the call repeatable: Open and OnStreamOpen both call it, and a consumer that is
    // already there is kept.
    if (Consumer() || !provider_ || !host_)
        return;
    // The first matching flag decides.
    const uint32_t flags = provider_->loadFlags;
    const LoadTarget& target = provider_->target;
    ScriptPlayer* requester = provider_->security ? provider_->security->RequesterMovie() : nullptr;
    ScriptPlayer* consumer = nullptr;
    // The order matters when several flags are set. A request with both kDebugInfo and kVariables
    // takes this branch, and the plain path and level targets are reached only when none of the
    // flags above them is set.
    if (flags & loadflags::kDebugInfo) {
        // A movie's debug information is gathered whole, as data, for the debugger.
        consumer = host_->CreateLoaderMovie(target, requester);
    } else if (flags & loadflags::kRootMovie) {
        consumer = host_->RootMovieConsumer();
    } else if (flags & loadflags::kVideoDownload) {
        // A consumer of its own kind that this player does not make.
        consumer = nullptr;
    } else if (flags & (loadflags::kProductMode0 | loadflags::kProductMode1)) {
        // A part of a product download, gathered whole for the download that asked for it.
        consumer = target.kind == LoadTarget::kObject ? host_->CreateLoaderMovie(target, requester) : nullptr;
    } else if (flags & loadflags::kVariables) {
        consumer = host_->CreateLoaderMovie(target, requester);
    } else if (flags & (loadflags::kPolicyFile | loadflags::kProductUpgrade)) {
        // Consumers of their own kind that this player does not make.
        consumer = nullptr;
    } else if (flags & loadflags::kLayer) {
        if (flags & loadflags::kSound)
            consumer = target.kind == LoadTarget::kSound ? host_->CreateSoundLayer(target) : nullptr;
        else
            consumer = host_->CreateLayerMovie(target.kind == LoadTarget::kLevel ? target.level : 0);
    } else if (target.kind == LoadTarget::kPath) {
        consumer = host_->LoadIntoClip(target.path, requester);
    } else if (target.kind == LoadTarget::kLevel) {
        consumer = host_->OpenLayer(target.level, requester);
    }
    if (!consumer)
        return;
    // The stream keeps the counted handle rather than the movie pointer. When the movie is
    // dropped, the handle's target turns null and Consumer() reports none, so later notifications
    // have to test it again.
    consumer_ = consumer->GetMovieHandle();
    consumer_->Retain();
    consumer->url = overrideUrl_.empty() ? provider_->url : loadurl::Resolve(provider_->requestedUrl, overrideUrl_);
    // With an override the consumer's requested URL is the overridden one as well, and Open takes
    // the query to preserve from this field.
    consumer->requestedUrl = overrideUrl_.empty() ? provider_->requestedUrl : consumer->url;
    consumer->requestFlags = flags;
    consumer->script3Loader = script3Loader_;
    consumer->loaderDeblocking = deblocking_;
    consumer->streamId = provider_->id;
}

int URLStream::NotifyPlayer(int /*argument*/)
{
    if (Cancelled() || !host_)
        return 0;
    return host_->OnStreamOpen(this);
}

void URLStream::PassResponseHeaders()
{
    if (Consumer() && provider_)
        Consumer()->SetResponseHeaders(provider_->responseHeaders);
}

bool URLStream::Open(const std::string& urlText)
{
    if (Cancelled())
        return true;
    const int32_t kind = provider_->security ? provider_->security->kind : 0;
    // Checked before ResolveTarget, so a refused script URL does not create or replace a movie.
    if ((kind == UrlStreamSecurity::kContentLoad || kind == UrlStreamSecurity::kImportLoad) &&
        loadurl::IsScriptUrl(urlText)) {
        OnFailed();
        return false;
    }
    ResolveTarget();
    if (!Consumer())
        return true;
    // Everything below judges the effective URL, the one that is really fetched, and not the text
    // passed in.
    const std::string effective = EffectiveUrl(urlText, Consumer()->requestedUrl);
    const std::string requesterUrl = provider_->security ? provider_->security->requesterUrl : std::string();
    if (loadurl::ClimbsAboveRoot(effective)) {
        host_->ReportSecurityMessage(kMessageTraversal, effective, requesterUrl);
        OnFailed();
        return false;
    }
    // Runs again for the URL of each response, so after a redirect the consumer carries the
    // address its bytes came from.
    Consumer()->url = effective;
    // The last argument is false because a data load's permission is not settled here:
    // HoldForDataPermission asks for it below and can wait for the answer.
    if ((kind == UrlStreamSecurity::kContentLoad || kind == UrlStreamSecurity::kSoundLoad ||
         kind == UrlStreamSecurity::kDataLoad) &&
        RefusedByRequester(host_, provider_->security.get(), effective, false) != kNotRefused) {
        OnFailed();
        return false;
    }
    if ((kind == UrlStreamSecurity::kContentLoad || kind == UrlStreamSecurity::kSoundLoad) &&
        RefusedSettingsLocation(provider_->security.get(), effective)) {
        OnFailed();
        return false;
    }
    if (kind == UrlStreamSecurity::kDataLoad) {
        // While this is set a verdict given inside the call is acted on immediately instead of at
        // the next pump, so a refusal has already cancelled the provider when the return value is
        // computed.
        opening_ = true;
        HoldForDataPermission(effective);
        opening_ = false;
    }
    return !Cancelled();
}

std::string URLStream::EffectiveUrl(const std::string& urlText, const std::string& queryOf) const
{
    // The query first asked for stays with the fetched URL.
    std::string effective = urlText;
    // The asked query replaces whatever query the fetched URL has. With "?a=1" first asked for, a
    // response path "/y" with "?b=2" becomes "/y?a=1"; an empty asked query leaves the URL as it
    // is.
    std::string askedPath, askedQuery;
    loadurl::SplitQuery(queryOf, &askedPath, &askedQuery);
    if (!askedQuery.empty()) {
        std::string path, query;
        loadurl::SplitQuery(effective, &path, &query);
        effective = path + askedQuery;
    }
    // An archive part is fetched as its archive.
    size_t lead = effective.find_first_not_of(' ');
    // "mhtml:" is six characters long, which is both the least length tested and the amount cut
    // off. "mhtml:arc!part" becomes "arc"; without a "!" the whole rest is kept.
    if (lead != std::string::npos && effective.size() - lead >= 6 &&
        loadurl::Scheme(effective.substr(lead)) == "mhtml") {
        std::string rest = effective.substr(lead + 6);
        effective = rest.substr(0, rest.find('!'));
    }
    // Comes last because the override wins over everything worked out above.
    if (!overrideUrl_.empty() && provider_)
        effective = loadurl::Resolve(provider_->requestedUrl, overrideUrl_);
    return effective;
}

void URLStream::HoldForDataPermission(const std::string& target)
{
    ScriptPlayer* consumer = Consumer();
    ScriptPlayer* requester = provider_->security ? provider_->security->RequesterMovie() : nullptr;
    SecurityContextTable* table = requester && requester->host ? requester->host->securityTable : nullptr;
    const std::shared_ptr<SecurityContext> judge =
        provider_->security ? provider_->security->JudgingContext() : std::shared_ptr<SecurityContext>();
    if (!consumer || !requester || !judge || !table)
        return;
    // The consumer keeps the end of the load until the verdict, which may wait for a policy
    // file; the stream and the consumer may both be gone by then. Each URL the transfer
    // reaches is asked about (the one asked for, then the response's): the load goes on once
    // every verdict allowed it.
    std::weak_ptr<URLStream*> self = alive_;
    ScriptPlayerHandle* handle = consumer->GetMovieHandle();
    handle->Retain();
    // Wraps the one Retain above so that all copies of the callback share it and the last to go
    // calls Release. The movie's handle thus stays valid even if the verdict outlives the stream.
    std::shared_ptr<ScriptPlayerHandle> movie(handle, [](ScriptPlayerHandle* h) { h->Release(); });
    // A new count and a new hold begin together. If an earlier URL was allowed and the hold
    // lifted, the next URL starts again from 0; if the hold still stands, the count it already has
    // goes up.
    if (consumer->HoldKind() == ScriptPlayer::kHoldNone || !pendingVerdicts_) {
        pendingVerdicts_ = std::make_shared<int32_t>(0);
        // A data load's bytes may come in meanwhile (nothing reads them before the end); the
        // end waits.
        consumer->HoldForPermission(ScriptPlayer::kHoldEnd, [self] {
            if (std::shared_ptr<URLStream*> stream = self.lock(); stream && *stream)
                (*stream)->OnClose();
        });
    }
    // The callback keeps its own reference to the count, since the stream may be deleted before
    // the verdict or begin a new count. Two URLs asked about in one hold bring it to 2, and only
    // the second permission brings it back to 0.
    std::shared_ptr<int32_t> pending = pendingVerdicts_;
    ++*pending;
    const std::string requesterUrl = provider_->security->requesterUrl;
    auto request = std::make_unique<UrlPermissionRequest>(
        table->player, judge,
        [self, movie, pending, target, requesterUrl](UrlPermissionRequest&, bool allowed) {
            std::shared_ptr<URLStream*> alive = self.lock();
            URLStream* stream = alive ? *alive : nullptr;
            // A late verdict is postponed to the pump because acting on it can run script events
            // inside the call that delivered it. With the stream gone there is no host to ask, so
            // the movie is dealt with directly.
            if (!stream || stream->opening_ || !stream->host_)
                Verdict(self, movie, pending, target, requesterUrl, allowed);
            else
                stream->host_->RunAtNextPump([self, movie, pending, target, requesterUrl, allowed] {
                    Verdict(self, movie, pending, target, requesterUrl, allowed);
                });
        },
        provider_->security->JudgingURL(), target, judge->GetOriginURLString(), target, MatchModeFor(judge.get()),
        true, false);
    // The count was raised before this call because the callback may run inside it and lowers the
    // count at once.
    ResolveRequestURL(*table, std::move(request));
}

bool URLStream::AskRedirectPermission(const std::string& location)
{
    const UrlStreamSecurity* security = provider_->security.get();
    ScriptPlayer* requester = security ? security->RequesterMovie() : nullptr;
    SecurityContextTable* table = requester && requester->host ? requester->host->securityTable : nullptr;
    const std::shared_ptr<SecurityContext> judge =
        security ? security->JudgingContext() : std::shared_ptr<SecurityContext>();
    // Nobody can grant the headers without a table and a judge, so the redirect fails instead of
    // being followed.
    if (!table || !judge) {
        OnFailed();
        return false;
    }
    // The verdict may come later (the new target's policy file), when the stream may be gone.
    std::weak_ptr<URLStream*> self = alive_;
    // Looks the stream up again when it runs, since it may have been deleted or cancelled between
    // the verdict and the pump.
    auto decide = [self, location](bool allowed) {
        std::shared_ptr<URLStream*> alive = self.lock();
        URLStream* stream = alive ? *alive : nullptr;
        URLStreamProvider* provider = stream ? stream->provider_ : nullptr;
        if (!provider || provider->cancelled.load())
            return;
        if (allowed) {
            // The new URL is recorded before the transfer resumes, so whatever resuming triggers
            // already sees the redirected address.
            provider->url = location;
            provider->Resume(true);
            return;
        }
        // The paused transfer is told not to go on before the stream fails, because OnFailed
        // releases the provider's request state.
        provider->Resume(false);
        stream->ReportProhibited(location.c_str());
        stream->OnFailed();
    };
    // True only while ResolveRequestURL runs below. An answer given inside that call is acted on
    // directly and shows in the return value; a later one goes through the pump. It is shared
    // because the callback can outlive this function.
    auto asking = std::make_shared<bool>(true);
    auto request = std::make_unique<UrlPermissionRequest>(
        table->player, judge,
        [self, asking, decide](UrlPermissionRequest&, bool allowed) {
            std::shared_ptr<URLStream*> alive = self.lock();
            URLStream* stream = alive ? *alive : nullptr;
            if (*asking || !stream || !stream->host_)
                decide(allowed);
            else
                stream->host_->RunAtNextPump([decide, allowed] { decide(allowed); });
        },
        security->JudgingURL(), location, judge->GetOriginURLString(), location, UrlPermissionRequest::kMatchExact,
        true, true);
    // The request names the custom headers to be granted, so they have to be set before it is
    // resolved.
    request->requestHeaders = HttpHeaders::CustomHeaderNames(provider_->headerText);
    ResolveRequestURL(*table, std::move(request));
    *asking = false;
    return !Cancelled();
}

void URLStream::Verdict(const std::weak_ptr<URLStream*>& self, const std::shared_ptr<ScriptPlayerHandle>& movie,
                        const std::shared_ptr<int32_t>& pending, const std::string& target,
                        const std::string& requesterUrl, bool allowed)
{
    // Lowered before any early return, so the count stays exact even when the movie is gone or no
    // longer held.
    --*pending;
    ScriptPlayer* held = movie->target;
    if (!held || held->HoldKind() == ScriptPlayer::kHoldNone)
        return;
    std::shared_ptr<URLStream*> alive = self.lock();
    URLStream* stream = alive ? *alive : nullptr;
    if (allowed) {
        // Other URLs of the same load are still being judged, so the hold stays. A refusal does
        // not wait for them and ends the load right away.
        if (*pending != 0)
            return;
        // Read before the hold is lifted, since resuming may process what was held.
        const bool heldBytes = held->HeldByteCount() > 0;
        held->ResumeAfterPermission(true);
        // The object that loads hears of bytes that were held, unless the load ended with them.
        if (heldBytes && stream && !stream->Cancelled() && stream->provider_->target.kind == LoadTarget::kObject &&
            stream->provider_->target.object)
            stream->provider_->target.object->OnDataProgress(held->bytesReceived, held->bytesTotal);
        return;
    }
    if (stream && stream->host_)
        stream->host_->ReportSecurityMessage(kMessageNotPermitted, target, requesterUrl);
    // The movie is reached through its own handle and told of the refusal even if the stream no
    // longer exists.
    held->ResumeAfterPermission(false);
    if (stream)
        stream->OnFailed();
}

int32_t URLStream::RefusedByRequester(URLStreamHost* host, const UrlStreamSecurity* security, const std::string& target,
                                      bool askDataPermission)
{
    const std::string requesterUrl = security ? security->JudgingURL() : std::string();
    ScriptPlayer* requester = security ? security->RequesterMovie() : nullptr;
    const std::shared_ptr<SecurityContext> judge =
        security ? security->JudgingContext() : std::shared_ptr<SecurityContext>();
    const SecurityContext* context = judge.get();
    // The sandbox's say on the target comes before any byte is sent (the host reports).
    if (context) {
        // Any result other than 1 is a refusal the host has already reported, so no message is
        // sent from here.
        const int32_t verdict = host->CheckGetURLTarget(target, context, security->kind);
        if (verdict != 1) return kRefusedByTargetCheck;
    }
    // Remote content reads no local files.
    if (IsLocalFileRefusedTo(context, requesterUrl, target) && host->LocalAccessGuard()) {
        host->ReportSecurityMessage(kMessageLocalFromRemote, target, requesterUrl);
        return kMessageLocalFromRemote;
    }
    // Data goes to its requester only where the sandbox lets it read the target.
    if (askDataPermission && security->kind == UrlStreamSecurity::kDataLoad && requester && judge &&
        !DataLoadPermitted(requester, judge, requesterUrl, target)) {
        host->ReportSecurityMessage(kMessageNotPermitted, target, requesterUrl);
        return kMessageNotPermitted;
    }
    return kNotRefused;
}

bool URLStream::RefusedSettingsLocation(const UrlStreamSecurity* security, const std::string& target)
{
    // The table hangs off the requesting movie's host; without a requester, a table or a
    // configured location there is nothing to compare with.
    ScriptPlayer* requester = security ? security->RequesterMovie() : nullptr;
    SecurityContextTable* table = requester && requester->host ? requester->host->securityTable : nullptr;
    if (!table || !table->config || table->config->settingsURL.empty())
        return false;
    UrlResolution location, wanted;
    location.Set(table->config->settingsURL);
    wanted.Set(target);
    // Hosts, and the paths of servers that serve any spelling alike, match whatever the letters'
    // case: the pages are not reached by spelling them in capitals.
    auto sameHost = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; };
    // The path test is a prefix match without regard to case: for a configured path "/help/",
    // "/HELP/a.html" matches and "/hel" is too short to. Both URLs must also be web URLs on the
    // same host.
    if (wanted.kind != UrlResolution::kWeb || location.kind != UrlResolution::kWeb ||
        !sameHost(wanted.host, location.host) || wanted.path.size() < location.path.size() ||
        strncasecmp(wanted.path.c_str(), location.path.c_str(), location.path.size()) != 0)
        return false;
    UrlResolution from;
    from.Set(security->requesterUrl);
    // The target is known to be a settings page here, so the answer depends on the requester
    // alone: a web URL on the same host may load it, and anything else, a local file included, is
    // refused.
    return from.kind != UrlResolution::kWeb || !sameHost(from.host, location.host);
}

bool URLStream::DataLoadPermitted(const ScriptPlayer* requester, const std::shared_ptr<SecurityContext>& judge,
                                  const std::string& judgeUrl, const std::string& target)
{
    SecurityContextTable* table = requester->host ? requester->host->securityTable : nullptr;
    if (!table)
        return true;
    // The verdict may come later (a policy file to load); until it has come the load waits
    // refused, and a late verdict finds only its own record.
    auto verdict = std::make_shared<int32_t>(0);
    // The verdict is 1 when allowed, -1 when refused and 0 while none has come. The callback
    // shares ownership of the number, so an answer after this function has returned still writes
    // to live memory.
    auto request = std::make_unique<UrlPermissionRequest>(
        table->player, judge, [verdict](UrlPermissionRequest&, bool allowed) { *verdict = allowed ? 1 : -1; },
        judgeUrl, target, judge->GetOriginURLString(), target, MatchModeFor(judge.get()), true, false);
    ResolveRequestURL(*table, std::move(request));
    return *verdict == 1;
}

void VideoLoadTarget::End() {
    if (ended) return;
    // Set before the sink is called, so the end is delivered once even if the sink's reaction or a
    // later OnFailed comes back here. The end is marked by a null pointer, length 0 and total -1.
    ended = true;
    if (sink) sink->OnData(nullptr, 0, -1);
}

void URLStream::OnTotalLength(int64_t total)
{
    if (Cancelled() || !host_)
        return;
    // Stored ahead of the data because the sink receives the total with each block.
    if (provider_->target.kind == LoadTarget::kVideo && provider_->target.video) provider_->target.video->total = total;
    host_->OnStreamTotalLength(this, total);
    // With status 404 no start event fires and the record's started stays false, which later
    // selects the error text "URLNotFound".
    if (loaderRecord_ && !loaderRecord_->started && StatusAllowsStart(provider_->httpStatus))
        FireLoaderEvent(kLoaderStart);
}

void URLStream::OnData(const uint8_t* bytes, int32_t length)
{
    if (Cancelled() || !host_ || host_->StreamsEnding())
        return;
    const std::string streamId = std::to_string(provider_->id);
    corvex::TelemetrySpan span(host_->StreamTelemetry(), ".network.loader.receive", streamId.c_str());
    // The consumer takes the bytes before any event goes out, so the progress numbers below
    // include this block.
    host_->RouteStreamData(this, bytes, length);
    // A video download gets the file's bytes, never an error page's.
    if (VideoLoadTarget* video =
            provider_->target.kind == LoadTarget::kVideo ? provider_->target.video.get() : nullptr) {
        const int32_t status = provider_->httpStatus;
        // The length test keeps an empty block away from the sink: with an unknown total it would
        // carry length 0 and total -1, just like the end that VideoLoadTarget::End sends.
        if (video->sink && !video->ended && (status == 0 || (status >= 200 && status < 300)) && length > 0)
            video->sink->OnData(bytes, length, video->total);
    }
    if (loaderRecord_ && !(Consumer() && ConsumerFailed(Consumer())))
        FireLoaderEvent(kLoaderProgress);
    // The consumer and the target are looked at again because the progress event above runs a
    // listener that may have ended the load, which clears both.
    if (provider_->target.kind == LoadTarget::kObject && provider_->target.object && Consumer())
        provider_->target.object->OnDataProgress(Consumer()->bytesReceived, Consumer()->bytesTotal);
}

bool URLStream::ConsumerFailed(const ScriptPlayer* consumer)
{
    // An intake error counts for every kind of consumer. Apart from that a data load does not fail
    // here, and a movie still loading has loadComplete false, so its progress events go on.
    if (consumer->error != 0)
        return true;
    if (consumer->dataLoad)
        return false;
    // A movie whose bytes ended before its first frame was whole is refused as well; one that
    // ended later plays the frames that arrived.
    return consumer->loadComplete && consumer->loadKind == ScriptPlayer::kLoadMovie &&
           (!consumer->ImageComplete() || consumer->CutBeforeFirstFrame());
}

// May run twice for one load: while the consumer is held it only notes the end, leaving the
// provider untouched, and the function registered by HoldForDataPermission calls it again once the
// load may go on.
void URLStream::OnClose()
{
    // An end that comes while the consumer awaits the verdict on its URL waits with it.
    if (ScriptPlayer* consumer = Consumer(); consumer && !Cancelled() && consumer->HoldKind() != ScriptPlayer::kHoldNone) {
        consumer->NoteEndWhileHeld();
        return;
    }
    if (!Cancelled() && host_) {
        const std::string streamId = std::to_string(provider_->id);
        corvex::TelemetrySpan span(host_->StreamTelemetry(), ".network.loader.close", streamId.c_str());
        // Goes out before OnStreamClosed, so a data listener learns the status ahead of the text.
        if (!loaderRecord_) FireHTTPStatus();
        host_->OnStreamClosed(this);
        if (provider_->target.kind == LoadTarget::kVideo && provider_->target.video) provider_->target.video->End();
        if (loaderRecord_) {
            // Judged after OnStreamClosed, when the consumer has its final state. Status 404 makes
            // the load an error by itself; any other status leaves the decision to ConsumerFailed.
            const bool failed = provider_->httpStatus == kHttpNotFound || (Consumer() && ConsumerFailed(Consumer()));
            FireLoaderEvent(failed ? kLoaderError : kLoaderComplete);
        }
        // Cancelling makes later notifications return early, and Release then drops the target and
        // the consumer. The events above need both, so these two steps stay last.
        provider_->Cancel();
    }
    if (provider_)
        provider_->Release();
}

void URLStream::OnFailed()
{
    // inOnFailed_ covers the time before the provider is cancelled: a listener or host operation
    // that calls back in does not report the failure a second time.
    if (!Cancelled() && !inOnFailed_) {
        inOnFailed_ = true;
        // A failed transfer ends any wait for its verdict: nothing of it is used.
        if (ScriptPlayer* consumer = Consumer(); consumer && consumer->HoldKind() != ScriptPlayer::kHoldNone)
            consumer->HoldForPermission(ScriptPlayer::kHoldNone);
        if (host_) {
            if (!loaderRecord_) FireHTTPStatus();
            host_->OnStreamFailed(this);
            if (loaderRecord_)
                FireLoaderEvent(kLoaderError);
        }
        // The target is tested afresh since the calls above may already have released the provider
        // and cleared it.
        if (provider_ && provider_->target.kind == LoadTarget::kVideo && provider_->target.video)
            provider_->target.video->End();
        // A data-loading object hears of the failure, whatever the host made of it.
        if (provider_ && provider_->target.kind == LoadTarget::kObject && provider_->target.object)
            provider_->target.object->OnDataLoaded(nullptr);
        // Comes after the listeners have been told, because a cancelled stream no longer reports
        // anything.
        provider_->Cancel();
        inOnFailed_ = false;
    }
    if (provider_)
        provider_->Release();
}

void URLStream::ReportProhibited(const char* /*text*/)
{
    // The refusal report goes to data-loading script objects, which this player's loads
    // into clips and levels do not have.
}

void URLStream::ReleaseRecord()
{
    // Safe to call repeatedly. After a completed load the pointer is already null, because the
    // consumer movie has taken the record over.
    if (loaderRecord_)
        loaderRecord_->Release();
    loaderRecord_ = nullptr;
}

void URLStream::DetachConsumer()
{
    ReleaseRecord();
    if (consumer_)
        consumer_->Release();
    consumer_ = nullptr;
}

URLStream* URLStream::FindById(IdentifiedObjectList* list, int64_t id, bool includeCancelled)
{
    if (!list)
        return nullptr;
    IdentifiedObject* entry = list->FindById(id);
    if (!entry && includeCancelled)
        entry = list->FindCancelledById(id);
    // The registry holds other kinds of objects too, so an id may belong to something that is not
    // a provider. That case, an unknown id and a provider whose stream is gone all give null.
    auto* provider = dynamic_cast<URLStreamProvider*>(entry);
    return provider ? dynamic_cast<URLStream*>(provider->callback) : nullptr;
}

void URLStream::FireHTTPStatus() {
    if (!host_ || host_->StreamsEnding() || !provider_ || loaderRecord_ ||
        !(provider_->loadFlags & loadflags::kVariables))
        return;
    if (provider_->target.kind != LoadTarget::kObject || !provider_->target.object) return;
    // Told for any movie version and for local files; the version and file tests below limit only
    // the HTTP status event.
    provider_->target.object->OnDataStatusCode(provider_->httpStatus);
    // The event belongs to the content the player runs, whatever movie asked for the data;
    // while it runs none, the asking movie's version stands in.
    const int32_t active = host_->StreamsActiveMovieVersion();
    // With active version 7 and a requester of version 8 the event stays out; with active version
    // 0 the requester's 8 decides and it fires.
    if ((active > 0 ? active : provider_->requesterVersion) < 8 || loadurl::IsLocalFile(provider_->url)) return;
    provider_->target.object->OnDataHTTPStatus(provider_->httpStatus);
}

void URLStream::FireLoaderEvent(int kind)
{
    // Re-checked for each event because an earlier listener may have ended the load or begun the
    // shutdown.
    if (!Consumer() || !host_ || host_->StreamsEnding() || !loaderRecord_ || !provider_)
        return;
    // A clip and the listener that registered for it.
    const LoadTarget& target = provider_->target;
    ScriptPlayer* requester = provider_->security ? provider_->security->RequesterMovie() : nullptr;
    ScriptThread* clip = nullptr;
    // A shared copy keeps the listener alive through its own event, even if the event leads to the
    // record being released.
    std::shared_ptr<LoaderListener> listener;
    if (target.kind == LoadTarget::kPath) {
        clip = provider_->security ? host_->FindClip(target.path, requester) : nullptr;
        // A movie that took the place of the clip is that clip, also before its root is placed.
        if (provider_->security && Consumer()->takesClipPlace)
            clip = Consumer();
        // The record must name the same target the load resolves to; if the path or level differs,
        // the listener stays null and no event is sent.
        if (loaderRecord_->targetPath == target.path)
            listener = loaderRecord_->listener;
    } else if (target.kind == LoadTarget::kLevel) {
        clip = Consumer();
        if (loaderRecord_->level == target.level)
            listener = loaderRecord_->listener;
    }
    if (!clip || !listener)
        return;
    LoaderEvent event;
    event.clip = clip;
    event.consumer = Consumer();
    event.httpStatus = provider_->httpStatus;
    switch (kind) {
    case kLoaderStart:
        event.method = "onLoadStart";
        event.argumentCount = 1;
        listener->OnLoaderEvent(event);
        // The listener may have ended the load, which releases the record, so it is tested again
        // before being written to.
        if (loaderRecord_)
            loaderRecord_->started = true;
        break;
    case kLoaderComplete: {
        // The consumer keeps the record of its latest load.
        if (Consumer()->loaderRecord)
            Consumer()->loaderRecord->Release();
        // The record changes owner before the listener runs: the movie's earlier record is
        // released, and clearing loaderRecord_ keeps this stream from releasing the new one.
        // Whatever the listener does, the record already belongs to the consumer.
        Consumer()->initFired = false;
        Consumer()->loaderRecord = loaderRecord_;
        loaderRecord_ = nullptr;
        event.method = "onLoadComplete";
        event.argumentCount = 2;
        listener->OnLoaderEvent(event);
        break;
    }
    case kLoaderProgress: {
        int32_t loaded = 0, total = 0;
        Consumer()->GetLoadProgress(&loaded, &total);
        event.method = "onLoadProgress";
        event.argumentCount = 3;
        event.loaded = loaded;
        event.total = total;
        listener->OnLoaderEvent(event);
        break;
    }
    case kLoaderError:
        event.method = "onLoadError";
        event.argumentCount = 3;
        // A load that fired its start event reports "LoadNeverCompleted"; one that failed before
        // that, for example on status 404, reports "URLNotFound".
        event.errorText = loaderRecord_->started ? "LoadNeverCompleted" : "URLNotFound";
        listener->OnLoaderEvent(event);
        // Released after the event because the error text was chosen from it. With the record gone
        // no further loader event can fire for this load.
        ReleaseRecord();
        break;
    default:
        break;
    }
}
