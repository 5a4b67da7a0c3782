// The URL queue: what movie code asks to load, send or open is served once a frame, so that
// a movie's later request for the same receiver or the same missing target replaces the
// earlier one, and script links run their functions.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "gc/Telemetry.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/LoadUrl.h"

namespace {

// Header blocks this long or longer are refused.
constexpr size_t kHeaderLimit = 8192;
// Loads into a level, a clip or an object of URLs longer than this are not made.
constexpr size_t kLoadURLLimit = 4094;
// "a script URL may not run here", with the URL.
constexpr int32_t kMsgNoAsFunction = 90;
constexpr int32_t kCategorySecurity = 3;

bool IsAsFunctionURL(const std::string& url, size_t* rest) {
    size_t i = 0;
    while (i < url.size() && std::isspace(static_cast<unsigned char>(url[i]))) ++i;
    if (url.size() - i < 11 || strncasecmp(url.c_str() + i, "asfunction:", 11) != 0) return false;
    *rest = i + 11;
    return true;
}

}  // namespace

URLRequest::~URLRequest() {
    if (record) record->Release();
    if (requester_) requester_->Release();
}

void URLRequest::SetRequester(ScriptPlayer* movie) {
    if (requester_) requester_->Release();
    requester_ = movie ? movie->GetMovieHandle() : nullptr;
    if (requester_) requester_->Retain();
}

void URLRequest::Withdraw() {
    if (loadTarget.object) loadTarget.object->Withdraw();
    if (loadTarget.sound) loadTarget.sound->Withdraw();
}

void URLRequest::Fail(ScriptThread* targetClip) {
    if (loadTarget.object) {
        loadTarget.object->OnDataLoaded(nullptr);
    } else if (loadTarget.sound) {
        loadTarget.sound->OnSoundLoaded(false);
    } else if (loadTarget.video) {
        loadTarget.video->End();
    } else if (record && record->listener) {
        LoaderEvent e;
        e.method = "onLoadError";
        e.clip = targetClip;
        e.errorText = "IllegalRequest";
        e.httpStatus = 0;
        record->listener->OnLoaderEvent(e);
    }
}

ScriptThread* CorePlayer::URLRequestTargetClip(const URLRequest& r, ScriptPlayer* from) {
    if (int32_t level = 0; loadurl::ParseLevelName(r.target, &level)) return MovieAtLevel(level);
    return clipFinder ? clipFinder(r.target, from) : nullptr;
}

bool CorePlayer::URLRequestTargetScriptable(const URLRequest& r) {
    ScriptThread* clip = URLRequestTargetClip(r, r.Requester());
    if (!clip) return false;
    ScriptPlayer* shown = clip->movie;
    if (!shown) return true;
    const std::shared_ptr<SecurityContext>& code =
        r.callerContext ? r.callerContext : MovieSecurityContextRef(r.Requester());
    // Without a sandbox to judge by, being there is enough.
    if (!code) return true;
    const std::shared_ptr<SecurityContext>& shownContext = MovieSecurityContextRef(shown);
    return shownContext && code->CanAccess(shownContext.get(), false);
}

bool CorePlayer::LocalFileReadDisabledFor(const std::string& url) {
    PlatformGlobals* g = Globals();
    if (!g || !g->localFileReadDisable) return false;
    // Other pseudo-schemes (FSCommand and script links) are no files.
    const std::string resolved = ResolveRequestURLSlot(url);
    UrlResolution u;
    u.Set(resolved);
    return u.kind == UrlResolution::kLocalFile && SkipPrefixIgnoringCase(resolved.c_str(), "file:");
}

bool CorePlayer::AddURLRequest(std::unique_ptr<URLRequest> r) {
    if (!r) return false;
    if (r->headers.size() >= kHeaderLimit) {
        r->Withdraw();
        return false;
    }
    if (LocalFileReadDisabledFor(r->url)) {
        r->Withdraw();
        return false;
    }
    auto replace = [&](auto same) {
        for (auto& queued : urlQueue_)
            if (same(*queued)) {
                queued->Withdraw();
                queued = std::move(r);
                return true;
            }
        return false;
    };
    const int32_t version = shuttingDown ? 0 : GetActiveMovieVersion();
    const uint32_t kind = r->kind;
    if (r->targetObject && (version >= 8 || kind == loadflags::kStreamSound || kind == loadflags::kSound ||
                            kind == loadflags::kVideoDownload)) {
        const void* object = r->targetObject;
        if (replace([object](const URLRequest& q) { return q.targetObject == object; })) return true;
    }
    if (r->hasTarget && (version >= 9 || kind == loadflags::kTargetPath) &&
        !URLRequestTargetScriptable(*r)) {
        const std::string target = r->target;
        if (replace([&target](const URLRequest& q) { return q.hasTarget && q.target == target; })) return true;
    }
    urlQueue_.push_back(std::move(r));
    return true;
}

void CorePlayer::ProcessURLQueue(bool discard) {
    if (urlQueue_.empty()) return;
    corvex::TelemetrySpan span(telemetry, ".network.dourlrequests");
    std::vector<std::unique_ptr<URLRequest>> pass;
    pass.swap(urlQueue_);
    for (std::unique_ptr<URLRequest>& r : pass) {
        // A request served before may have ended the player: the rest go unserved. Nothing
        // the movies of a halted player asked for is served: it quits instead.
        if (discard || shutDown_ || halted)
            r->Withdraw();
        else
            ServeURLRequest(*r);
        r.reset();
    }
}

void CorePlayer::ServeURLRequest(URLRequest& r) {
    ScriptPlayer* movie = r.Requester();
    if (size_t rest = 0; IsAsFunctionURL(r.url, &rest)) {
        if (!r.allowAsFunction || !r.callFunction) {
            OutputMessage(kCategorySecurity, kMsgNoAsFunction, r.url.c_str());
            r.Withdraw();
            return;
        }
        // The function's name, then at most one argument: all that follows the first comma.
        const std::string text = r.url.substr(rest);
        const size_t comma = text.find(',');
        if (comma == std::string::npos) {
            r.callFunction(text, nullptr);
        } else {
            const std::string argument = text.substr(comma + 1);
            r.callFunction(text.substr(0, comma), &argument);
        }
        return;
    }
    // A movie that went before its request was served has no sandbox to judge it by.
    if (r.HasRequester() && !movie) {
        r.Fail(r.hasTarget ? URLRequestTargetClip(r, nullptr) : nullptr);
        return;
    }
    if (r.action == URLRequest::kCommand) {
        if (r.run) r.run();
        return;
    }
    const size_t givenLength = r.url.size();
    r.url = ResolveRequestURLSlot(r.url);
    if (r.action == URLRequest::kNavigate) {
        NavigateFromMovie(r.url, r.target, r.query, movie, r.callerContext.get());
        return;
    }
    // The sandbox judges the request before anything is made of it, for every kind of
    // receiver: what it refuses never was a missing file (a clip loader hears
    // "IllegalRequest", a data object no data). Sounds and stream downloads are judged as data.
    if (movie) {
        UrlStreamSecurity security(URLRequestCheckType(r.kind), movie);
        if (URLStream::RefusedByRequester(this, &security, loadurl::Resolve(movie->url, r.url), false) !=
            URLStream::kNotRefused) {
            // A refused sound has its (empty) movie as a failed load's has: it counts no bytes.
            if (r.loadTarget.sound) CreateSoundLayer(r.loadTarget);
            r.Fail(r.hasTarget ? URLRequestTargetClip(r, movie) : nullptr);
            return;
        }
    }
    if (givenLength > kLoadURLLimit) {
        r.Withdraw();
        return;
    }
    std::shared_ptr<SecurityContext> judge = movie ? GoverningContext(r, movie) : nullptr;
    if (judge && judge == MovieSecurityContextRef(movie)) judge.reset();
    LoaderRecord* record = r.record;
    r.record = nullptr;
    LoadURL(r.url, std::move(r.loadTarget), r.kind, movie, record, false, r.postData, r.headers, std::move(judge));
}

int32_t CorePlayer::URLRequestCheckType(uint32_t kind) {
    constexpr uint32_t kReadAsData = loadflags::kVariables | loadflags::kProductMode1 | loadflags::kStreamSound |
                                     loadflags::kSound | loadflags::kProductMode0 | loadflags::kVideoDownload;
    return (kind & kReadAsData) ? kCheckDataLoad : kCheckMovieLoad;
}

std::shared_ptr<SecurityContext> CorePlayer::GoverningContext(const URLRequest& r, ScriptPlayer* movie) {
    if (!r.hasTarget) return r.objectContext;
    if (r.targetObject) return r.objectContext;
    // A load into a level or a clip answers to the movie that shows it, where the code that
    // asked may script that movie; code of another movie than the one it ran in answers for
    // itself once that movie is not of the same URL.
    const std::shared_ptr<SecurityContext>& requester = MovieSecurityContextRef(movie);
    const std::shared_ptr<SecurityContext>& code = r.callerContext ? r.callerContext : requester;
    ScriptThread* clip = URLRequestTargetClip(r, movie);
    ScriptPlayer* shown = clip ? clip->movie : nullptr;
    const std::shared_ptr<SecurityContext>& shownContext = MovieSecurityContextRef(shown);
    if (!shownContext || !code || !code->CanAccess(shownContext.get(), false)) return nullptr;
    std::shared_ptr<SecurityContext> governing = shownContext;
    if (governing->provisional ||
        (r.callerContext && URLsDiffer(governing->GetURL().url, r.callerContext->GetURL().url))) {
        UrlResolution where;
        where.Set(ResolveURL(r.url));
        if (!where.authority.empty()) governing = code;
    }
    return governing;
}
