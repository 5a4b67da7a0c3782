#include "kestrel/api/AVURLStreamObject.h"

#include <utility>

#include "kestrel/api/AVSourceObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// ArgumentError 2004: a cookie header that would carry another header.
constexpr int32_t kErrorInvalidArgument = 2004;

}  // namespace

// ---- the transfer

ScriptEngineURLStream::ScriptEngineURLStream(URLStreamHost* host, URLLoaderObject* owner, std::string cookie,
                                             bool statusEvents)
    : NetLoadJobOf<EngineURLStream>(host, owner), m_requestCookie(std::move(cookie)), m_statusEvents(statusEvents) {}

bool ScriptEngineURLStream::Start() { return Provider() && StartEngineRequest(m_requestCookie); }

bool ScriptEngineURLStream::Open(const std::string& urlText) {
    URLStreamProvider* provider = Provider();
    if (!provider || provider->cancelled.load() || m_ended) return true;
    provider->currentUrlText = urlText;
    const std::string effective = EffectiveUrl(urlText, provider->url);
    if (RefusedTraversal(effective)) return false;
    // The sandbox's say on the URL that answered, as for every data load.
    return NetLoadJobOf<EngineURLStream>::Open(effective);
}

void ScriptEngineURLStream::TellResponse() {
    EngineURLStream::TellResponse();
    URLStreamProvider* provider = Provider();
    const int32_t status = httpStatus_;
    if (!m_statusEvents || status <= 0 || !Live() || !provider) return;
    const std::string url = provider->currentUrlText;
    const std::vector<std::pair<std::string, std::string>> headers = provider->responseHeaders;
    Report([&](URLLoaderObject* owner) {
        AvmCore* core = owner->core();
        ScriptObject* list = headers.empty() ? nullptr : ResponseHeaderObjects(owner->toplevel(), headers);
        owner->DispatchAVHTTPStatusEvent("avHttpResponseStatus", false, false, status,
                                         core->newStringUTF8(url.c_str(), int32_t(url.size())), list);
    });
}

// ---- AVURLStream

AVURLStreamObject::AVURLStreamObject(VTable* vtable, ScriptObject* delegate) : URLStreamObject(vtable, delegate) {}

LoadJob* AVURLStreamObject::newJob(URLStreamHost* streams) {
    return new ScriptEngineURLStream(streams, this, m_cookieHeader, true);
}

void AVURLStreamObject::load(MethodEnv* env, AVURLStreamObject* self, ScriptObject* request) {
    ScriptRequestValues v;
    ReadRequestValues(env, request, &v);
    PlayerAvmCore* core = Core(env);
    ScriptPlayer* requester = Top(env)->callerMovie();
    if (!requester) requester = core->rootMovie();
    // Script strings only from here on: nothing with a destructor may be alive at a throw.
    String* refused = nullptr;
    String* target = nullptr;
    String* callerUrl = nullptr;
    int32_t verdict = kContentAccessAllowed;
    bool started = false;
    {
        ScriptRequest r;
        refused = BuildScriptRequest(core, v, &r);
        if (!refused) {
            target = core->newStringUTF8(r.url.c_str(), int32_t(r.url.size()));
            const std::string caller = requester ? requester->url : std::string();
            callerUrl = core->newStringUTF8(caller.c_str(), int32_t(caller.size()));
            verdict = ScriptLoadTargetVerdict(core, requester, r.url, UrlStreamSecurity::kDataLoad);
            if (verdict == kContentAccessAllowed) started = self->startLoad(env, r);
        }
    }
    if (refused) CallerTop(env)->throwArgumentError1(PlayerErrorId::kHeaderRefused, refused);
    if (verdict != kContentAccessAllowed)
        CallerTop(env)->throwSandboxViolation(verdict, "AVURLStream.load", callerUrl, target);
    if (!started)
        env->core()->throwErrorV(Top(env)->findClassByName("kestrel.errors.IOError"), PlayerErrorId::kStreamNotOpened,
                                 nullptr, nullptr, nullptr);
}

void AVURLStreamObject::set_cookieHeader(MethodEnv* env, AVURLStreamObject* self, String* value) {
    if (!value) {
        self->m_cookieHeader.clear();
        return;
    }
    bool ok = false;
    {
        std::string header;
        ok = AVSegmentedSourceObject::CookieHeaderOf(Utf8Text(value), &header);
        if (ok) self->m_cookieHeader = std::move(header);
    }
    if (!ok)
        Core(env)->throwErrorV(Top(env)->findClassByName("ArgumentError"), kErrorInvalidArgument, nullptr, nullptr,
                               nullptr);
}

// ---- AVURLLoader

LoadJob* AVURLLoaderObject::newJob(URLStreamHost* streams) {
    return new ScriptEngineURLStream(streams, this, std::string(), false);
}

}  // namespace kestrel_api
