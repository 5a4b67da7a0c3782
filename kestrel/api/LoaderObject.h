// Loaders as scripts see them: a container that fetches a movie or an image (from a URL or
// from bytes) and shows what it loaded as its only child, with a LoaderInfo that describes the
// content and carries the load's events. A URL load runs as a job on the player's URL streams;
// the whole file is gathered and then played as a movie under the loader's node (images are
// rewritten into such a movie by the intake), whose root (or, for an image, its bitmap)
// becomes the content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/ScriptStreamJob.h"
#include "kestrel/api/URLLoaderObject.h"
#include "kestrel/swf/ScriptLoaderLink.h"

class PlayerAvmCore;
class ScriptPlayer;
class SecurityContext;

namespace corvex {
class ByteArray;
class ByteArrayObject;
class MethodEnv;
class String;
}  // namespace corvex

namespace kestrel_api {

class ApplicationDomainObject;
class LoaderObject;
class SecurityDomainObject;

class LoaderInfoObject : public EventDispatcherObject {
public:
    LoaderInfoObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~LoaderInfoObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // Forgets the content: what a new load or an unload starts from. The loader and the
    // loader's URL stay.
    void reset();
    // The content of a movie (a SWF or a rewritten image) is known: sizes, kind, versions.
    void describe(const ScriptPlayer* movie, DisplayObjectObject* content);
    void setLoader(LoaderObject* loader);
    void setUrl(corvex::String* url);
    void setLoaderUrl(corvex::String* url);
    LoaderObject* loader() const { return m_loader; }
    void setApplicationDomain(ApplicationDomainObject* domain);
    ApplicationDomainObject* applicationDomain() const { return m_applicationDomain; }
    void setContextParameters(corvex::ScriptObject* parameters);
    // The info of the player's root movie, which no loader loaded.
    bool isRootMovieInfo = false;
    // The bytes counts, as the loader reports them (0 for none).
    uint32_t bytesLoaded = 0;
    uint32_t bytesTotal = 0;

    static corvex::Atom get_loader(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::Atom get_content(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::String* get_url(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::String* get_loaderURL(corvex::MethodEnv* env, LoaderInfoObject* self);
    static uint32_t get_bytesLoaded(corvex::MethodEnv* env, LoaderInfoObject* self);
    static uint32_t get_bytesTotal(corvex::MethodEnv* env, LoaderInfoObject* self);
    static int32_t get_width(corvex::MethodEnv* env, LoaderInfoObject* self);
    static int32_t get_height(corvex::MethodEnv* env, LoaderInfoObject* self);
    static uint32_t get_swfVersion(corvex::MethodEnv* env, LoaderInfoObject* self);
    static uint32_t get_actionScriptVersion(corvex::MethodEnv* env, LoaderInfoObject* self);
    static double get_frameRate(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::String* get_contentType(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::ScriptObject* get_bytes(corvex::MethodEnv* env, LoaderInfoObject* self);
    static corvex::ScriptObject* get_applicationDomain(corvex::MethodEnv* env, LoaderInfoObject* self);
    // The trust between loader and content (Error 2099 before "init"): whether they share a
    // security domain, whether the loader may reach the content, the content the loader.
    static bool get_isURLInaccessible(corvex::MethodEnv* env, LoaderInfoObject* self);
    static bool get_sameDomain(corvex::MethodEnv* env, LoaderInfoObject* self);
    static bool get_childAllowsParent(corvex::MethodEnv* env, LoaderInfoObject* self);
    static bool get_parentAllowsChild(corvex::MethodEnv* env, LoaderInfoObject* self);
    // A new object with the loader context's parameters, else with the movie's own (its URL's
    // query and, for the root, the player's page variables).
    static corvex::Atom get_parameters(corvex::MethodEnv* env, LoaderInfoObject* self);
    // The contexts the trust getters compare: the loader's and its content's (null without
    // content); for a movie no loader loaded, the caller's for both.
    void trustContexts(corvex::MethodEnv* env, SecurityContext** loader, SecurityContext** content) const;
    // A debugger's question: the info of the movie whose code defined the object's class (null
    // without a debugger, or for a class no movie defined). Local-trusted code only.
    static LoaderInfoObject* getLoaderInfoByDefinition(corvex::MethodEnv* env, corvex::ClassClosure* cls,
                                                       corvex::Atom object);
    // Only the player dispatches a LoaderInfo's events: IllegalOperationError 2118.
    static bool refuseDispatch(corvex::MethodEnv* env, LoaderInfoObject* self, corvex::ScriptObject* event);

private:
    // Error 2099 before the content is known, and 2098 for SWF properties of an image.
    void checkAvailable(corvex::MethodEnv* env) const;
    void checkAvailableToOldCode(corvex::MethodEnv* env) const;
    void checkSwf(corvex::MethodEnv* env) const;

    LoaderObject* m_loader = nullptr;
    DisplayObjectObject* m_content = nullptr;
    ApplicationDomainObject* m_applicationDomain = nullptr;
    corvex::ScriptObject* m_contextParameters = nullptr;
    corvex::String* m_url = nullptr;
    corvex::String* m_loaderUrl = nullptr;
    corvex::String* m_contentType = nullptr;
    // The array `bytes` hands out, kept until the next load.
    corvex::ByteArrayObject* m_bytes = nullptr;
    int32_t m_width = 0, m_height = 0;
    int32_t m_swfVersion = 0, m_actionScriptVersion = 0;
    double m_frameRate = 0;
    bool m_available = false;
    bool m_isSwf = false;
};

class LoaderObject : public DisplayObjectObject {
public:
    LoaderObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~LoaderObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    LoaderInfoObject* info() const { return m_info; }
    DisplayObjectObject* content() const { return m_content; }
    const std::vector<uint8_t>& loadedBytes() const { return m_data; }
    // The movie the loader plays its content from (null for none).
    const ScriptPlayer* loadedMovie() const { return m_movie; }
    // The error id of loaded bytes that gave no content.
    int32_t failedContentError() const;

    // What the load job reports, on the player's thread.
    void jobOpened();
    void jobTotal(int64_t total);
    void jobData(const uint8_t* bytes, int32_t length);
    void jobComplete(int32_t httpStatus);
    // The request was answered from `url` (a redirect may have led elsewhere), before any of
    // its bytes came: the content is of that place.
    void jobAnswered(const std::string& url);
    void jobFailed(int32_t httpStatus, bool opened);
    void jobGone(LoadJob* job);
    // The sandbox (or the target's policy file) refused the URL the job was to open: the status
    // known by then, and the security error `id` naming the requester and the target.
    void jobRefused(int32_t id, const std::string& requesterUrl, const std::string& targetUrl, int32_t httpStatus = 0);
    // The machine goes: a running load reports to nobody any more.
    void abandonLoad() { detachJob(); }

    // The events that loadBytes leaves for the next frame: delivered there, in order, init
    // and complete (`completion`) after the frame's scripts, the others before them.
    enum Pending : uint8_t {
        kPendingOpen = 1,
        kPendingProgress = 2,
        kPendingInit = 4,
        kPendingComplete = 8,
        kPendingError = 16,
        kPendingSecurityError = 32
    };
    uint8_t pending = 0;
    int32_t pendingError = 0;
    void deliverPending(bool completion);

    // The sandbox of the code that made the loader (null where the player keeps none).
    SecurityContext* ownerContext() const { return m_ownerContext.get(); }
    // The sandbox of the content's movie (null for none).
    SecurityContext* contentContext() const;
    // 1 when the content's data may be read by the loader's code, 0 while a policy answer is
    // awaited, 4 when refused.
    int32_t permission() const { return m_permission ? *m_permission : 1; }
    // The caller may read the content: else the SecurityError of the sandbox naming `operation`.
    // Code the player runs on its own may.
    void checkContentAccess(corvex::MethodEnv* env, const char* operation);
    // A SecurityErrorEvent on the info with the message of `id` and its texts (null: none).
    void dispatchSecurityError(int32_t id, corvex::String* a1, corvex::String* a2, corvex::String* a3 = nullptr);

    static void initLoader(corvex::MethodEnv* env, LoaderObject* self);
    // Whether the content came down the media engine's road (its sandbox carries the mark).
    bool loadsViaEngine() const { return m_viaEngine; }
    static void _load(corvex::MethodEnv* env, LoaderObject* self, corvex::ScriptObject* request, bool checkPolicyFile,
                      ApplicationDomainObject* domain, SecurityDomainObject* securityDomain,
                      corvex::ScriptObject* requestedParent, corvex::Atom parameters, double deblocking,
                      bool allowCodeImport, corvex::String* imageDecodingPolicy);
    static void _loadBytes(corvex::MethodEnv* env, LoaderObject* self, corvex::ScriptObject* bytes,
                           bool checkPolicyFile, ApplicationDomainObject* domain, SecurityDomainObject* securityDomain,
                           corvex::ScriptObject* requestedParent, corvex::Atom parameters, double deblocking,
                           bool allowCodeImport, corvex::String* imageDecodingPolicy);
    static double _getJPEGLoaderContextdeblockingfilter(corvex::MethodEnv* env, LoaderObject* self,
                                                        corvex::Atom context);
    static void _close(corvex::MethodEnv* env, LoaderObject* self);
    static void _unload(corvex::MethodEnv* env, LoaderObject* self, bool stop, bool gc);
    static DisplayObjectObject* get_content(corvex::MethodEnv* env, LoaderObject* self);
    static LoaderInfoObject* get_contentLoaderInfo(corvex::MethodEnv* env, LoaderObject* self);
    // The container methods that a loader does not have (IllegalOperationError 2069).
    static DisplayObjectObject* refuseChild(corvex::MethodEnv* env, LoaderObject* self, DisplayObjectObject* child);
    static DisplayObjectObject* refuseChildAt(corvex::MethodEnv* env, LoaderObject* self, DisplayObjectObject* child,
                                              int32_t index);
    static DisplayObjectObject* refuseIndex(corvex::MethodEnv* env, LoaderObject* self, int32_t index);
    static void refuseSetIndex(corvex::MethodEnv* env, LoaderObject* self, DisplayObjectObject* child, int32_t index);

protected:
    // How a URL load differs by class: the name its sandbox violation gives, whether it goes
    // down the media engine's road whatever the caller's sandbox, and whether the context's
    // image decoding policy and deblocking strength are read.
    struct UrlLoadKind {
        const char* operation;
        bool viaEngine;
        bool readsDecoding;
    };
    static void loadUrl(corvex::MethodEnv* env, LoaderObject* self, const UrlLoadKind& kind,
                        corvex::ScriptObject* request, bool checkPolicyFile, ApplicationDomainObject* domain,
                        SecurityDomainObject* securityDomain, corvex::ScriptObject* requestedParent,
                        corvex::Atom parameters, double deblocking, bool allowCodeImport,
                        corvex::String* imageDecodingPolicy);

private:
    // The old content and the old load go: "unload" on the info when there was content. The
    // info is reset apart (resetInfo), earlier in a load.
    void dropContent();
    void resetInfo();
    void detachJob();
    // Plays the gathered bytes as a movie under the loader, in the load's application domain,
    // and makes its content; false for bytes that are no movie and no image.
    bool takeContent();
    // Hands the content to the container the load's context asked for, through its own
    // addChild; content that container's sandbox may not read, or an addChild that throws,
    // leaves it in the loader with an error event on the info.
    void placeInRequestedParent(DisplayObjectObject* content);
    // loadBytes once its bytes are known not shared and marked in use.
    void loadBytesInUse(corvex::MethodEnv* env, corvex::ByteArray& data, bool checkPolicyFile,
                        ApplicationDomainObject* domain, SecurityDomainObject* securityDomain,
                        corvex::ScriptObject* requestedParent, double deblocking, bool allowCodeImport,
                        corvex::String* imageDecodingPolicy);
    // The context's checks both kinds of load share, each run where its load's order has it.
    // A version 11 caller's requested parent may be no Loader.
    static void checkRequestedParent(corvex::MethodEnv* env, corvex::ScriptObject* requestedParent);
    // A version 11 caller's parameters, strings only, copied into the info (so that later
    // changes to the caller's object do not reach the content).
    void takeParameters(corvex::MethodEnv* env, corvex::Atom parameters);
    // The domain must be of the caller's sandbox.
    static void checkDomain(corvex::MethodEnv* env, ApplicationDomainObject* domain);
    // The domain and the requested parent (kept for version 11 callers) of the load.
    void storeContext(corvex::MethodEnv* env, ApplicationDomainObject* domain, corvex::ScriptObject* requestedParent);
    void dispatchPlain(const char* type);
    // "complete" on the info, then "allComplete" for the dispatchers that listen for it.
    void dispatchComplete();
    void dispatchProgress();
    bool insecureProgressAllowed() const;
    // "httpStatus" with the URL asked for and `endedAt`, the URL the job's stream ended at.
    void dispatchHttpStatus(int32_t status, const std::string& endedAt);
    // That URL for the running job (empty without one).
    std::string jobEndedAt() const;
    void dispatchIOError(int32_t id);
    // Held by the machine while a load runs or its events wait, so that a loader no script
    // refers to still finishes.
    void keepAlive(bool keep);

    // What the intake tells of the content while the gathered bytes are played: the code
    // import rule, the requester's sandbox and the refusal it made (0: none), acted on once
    // the intake has returned.
    struct IntakeLink final : ScriptLoaderLink {
        bool AllowsCodeImport() override { return allowCodeImport; }
        const SecurityContext* RequesterContext() override { return requester.get(); }
        void RefuseContent(int32_t id, const std::string& first, const std::string& second) override {
            refusedId = id;
            refusedFirst = first;
            refusedSecond = second;
        }
        // The refusals that loadBytes throws rather than reports.
        bool Thrown() const { return fromBytes && (refusedId == kErrorCodeImport || refusedId == kErrorAvm1Refused); }
        bool allowCodeImport = true;
        bool fromBytes = false;
        std::shared_ptr<SecurityContext> requester;
        int32_t refusedId = 0;
        std::string refusedFirst, refusedSecond;
    };
    IntakeLink m_intake;
    // The refusal as a SecurityErrorEvent on the info.
    void dispatchRefusal();
    // The response headers of the last URL load, which the intake reads.
    std::vector<std::pair<std::string, std::string>> m_headers;

    LoaderInfoObject* m_info = nullptr;
    DisplayObjectObject* m_content = nullptr;
    ApplicationDomainObject* m_domain = nullptr;
    corvex::String* m_url = nullptr;
    // The container that is to receive the content instead of the loader (callers of version
    // 11 on); counted.
    corvex::ScriptObject* m_requestedParent = nullptr;
    std::shared_ptr<SecurityContext> m_ownerContext;
    // Written by the policy answer, which may come after the loader has gone.
    std::shared_ptr<int32_t> m_permission;
    double m_deblocking = 0;
    // A URL load's request between its reading and its job.
    std::unique_ptr<ScriptRequest> m_request;
    LoadJob* m_job = nullptr;
    ScriptPlayer* m_movie = nullptr;
    // The URL a URL load's content came from, when not the one asked for.
    std::string m_contentUrl;
    std::vector<uint8_t> m_data;
    bool m_kept = false;
    bool m_viaEngine = false;
};

// What the target must approve before anything is sent to it: the requester's security
// domain (content joining it), the request's custom headers, a body of a content type a
// cross-domain request may not carry unasked.
struct LoaderApproval {
    bool importsContent = false;
    bool headers = false;
    bool body = false;
    bool Needed() const { return importsContent || headers || body; }
    // The error a refusal is told as: an upload's, a load's, or the headers'.
    int32_t RefusalId() const;
    static LoaderApproval Of(const URLStreamProvider& request);
};

// One URL load of a loader, on the stream `S` (a platform provider's, or the media engine's
// road): the stream's notifications become the loader's events; the bytes are gathered by the
// loader.
template <class S>
class LoaderLoadJobOf : public ScriptStreamJob<LoaderObject, S>, public LoadJob {
public:
    LoaderLoadJobOf(URLStreamHost* host, LoaderObject* loader) : ScriptStreamJob<LoaderObject, S>(host, loader) {}
    ~LoaderLoadJobOf() override;

    void Close() override { ScriptStreamJob<LoaderObject, S>::Close(); }
    void Forget() override { ScriptStreamJob<LoaderObject, S>::Forget(); }
    URLStream* Stream() override { return this; }

    bool Open(const std::string& urlText) override { return Admit(urlText); }
    int NotifyPlayer(int argument) override;
    void OnTotalLength(int64_t total) override;
    void OnData(const uint8_t* bytes, int32_t length) override;
    void OnClose() override;
    void OnFailed() override;
    // What the target approved was not to go on to `targetUrl` (a redirect elsewhere): told as
    // a refusal of the headers, or of the upload when the body needed approval.
    void OnHeadersRefused(const std::string& targetUrl) override;

protected:
    // The sandbox's say on `urlText` and the target's approval, before anything is sent there:
    // true to go on now; false when refused (told) or while the approval is awaited (its grant
    // begins the transfer).
    bool Admit(const std::string& urlText);
    // Sends the request, once the target has approved it.
    virtual bool BeginTransfer() { return this->Provider()->Start(); }
    // The target's policy files come down the media engine's road, as the load does.
    virtual bool PoliciesViaEngine() const { return false; }

private:
    // Asks the URL-access judgement about `target`; true when it allowed the request at once.
    bool AskApproval(const std::string& target, const LoaderApproval& need);
    // The judgement's later answer, while the transfer has not been given up.
    void OnPermission(const std::string& requesterUrl, const std::string& target, int32_t refusalId, bool allowed);

    // The URL the judgement allowed the request to reach (empty: none yet).
    std::string m_approvedUrl;
};
using LoaderLoadJob = LoaderLoadJobOf<URLStream>;

// The movie of the nearest movie root at or above o (null: none, o not being on a movie).
ScriptPlayer* MovieOfDisplayObject(PlayerAvmCore* core, DisplayObjectObject* o);
// The root object of that movie: `o` or its nearest ancestor that is a movie's root; null when
// none is.
DisplayObjectObject* MovieRootOf(DisplayObjectObject* o);
// The LoaderInfo of a movie: its Loader's, or the root movie's own; null for none.
LoaderInfoObject* LoaderInfoOfMovie(PlayerAvmCore* core, ScriptPlayer* movie);

using LoaderInfoClass = NativeClassOf<LoaderInfoObject>;

using LoaderClass = DisplayClassOf<LoaderObject>;

}  // namespace kestrel_api
