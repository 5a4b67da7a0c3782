#include "kestrel/api/LoaderObject.h"

#include <new>
#include <string>

#include "gc/GC.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/PlayerWorkers.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr uint32_t kActionScript3Attribute = 0x08;


String* Utf8String(AvmCore* core, const std::string& text) { return core->newStringUTF8(text.c_str()); }

std::string Utf8Of(String* s) {
    if (!s) return "";
    StringUTF8Buffer b(s);
    return b.c_str();
}

const char* ContentTypeOf(int32_t loadKind) {
    switch (loadKind) {
        case ScriptPlayer::kLoadMovie:
            return ScriptPlayer::kMovieContentType;
        case ScriptPlayer::kLoadJpeg:
            return "image/jpeg";
        case ScriptPlayer::kLoadPng:
            return "image/png";
        case ScriptPlayer::kLoadGif:
            return "image/gif";
        case ScriptPlayer::kLoadJpegXr:
            return "image/jpegxr";
        case ScriptPlayer::kLoadAtf:
            return "image/atf";
        default:
            return nullptr;
    }
}

}  // namespace

// ---- LoaderInfo

LoaderInfoObject::LoaderInfoObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}

LoaderInfoObject::~LoaderInfoObject() {
    m_loader = nullptr;
    m_content = nullptr;
    m_url = m_loaderUrl = m_contentType = nullptr;
}

bool LoaderInfoObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_loader);
        gc->markItem(m_content);
        gc->markItem(m_url);
        gc->markItem(m_loaderUrl);
        gc->markItem(m_contentType);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

void LoaderInfoObject::reset() {
    GC::writeBarrierRC(&m_content, nullptr);
    GC::writeBarrierRC(&m_contentType, nullptr);
    m_width = m_height = m_swfVersion = m_actionScriptVersion = 0;
    m_frameRate = 0;
    m_available = m_isSwf = false;
    bytesLoaded = bytesTotal = 0;
}

void LoaderInfoObject::setLoader(LoaderObject* loader) { GC::writeBarrierRC(&m_loader, loader); }
void LoaderInfoObject::setUrl(String* url) { GC::writeBarrierRC(&m_url, url); }
void LoaderInfoObject::setLoaderUrl(String* url) { GC::writeBarrierRC(&m_loaderUrl, url); }

void LoaderInfoObject::describe(const ScriptPlayer* movie, DisplayObjectObject* content) {
    GC::writeBarrierRC(&m_content, content);
    m_available = true;
    if (!movie) return;
    if (const char* type = ContentTypeOf(movie->loadKind))
        GC::writeBarrierRC(&m_contentType, core()->newConstantStringLatin1(type));
    // A rewritten image's movie is as large as the image.
    m_width = int32_t(movie->frameRect.xmax / kTwipsPerPixel);
    m_height = int32_t(movie->frameRect.ymax / kTwipsPerPixel);
    m_isSwf = movie->loadKind == ScriptPlayer::kLoadMovie;
    if (!m_isSwf) return;
    m_swfVersion = movie->version ? movie->version : movie->GetMovieVersion();
    m_actionScriptVersion = (movie->fileAttributes & kActionScript3Attribute) ? 3 : 2;
    m_frameRate = movie->frameRate;
}

void LoaderInfoObject::checkAvailable(MethodEnv* env) const {
    if (!m_available) env->toplevel()->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kNotSufficientlyLoaded);
}

void LoaderInfoObject::checkSwf(MethodEnv* env) const {
    checkAvailable(env);
    if (!m_isSwf) env->toplevel()->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kNotSwf);
}

Atom LoaderInfoObject::get_loader(MethodEnv*, LoaderInfoObject* self) {
    return self->m_loader ? self->m_loader->toAtom() : nullObjectAtom;
}

Atom LoaderInfoObject::get_content(MethodEnv*, LoaderInfoObject* self) {
    DisplayObjectObject* content = self->m_loader ? self->m_loader->content() : self->m_content;
    return content ? content->toAtom() : nullObjectAtom;
}

String* LoaderInfoObject::get_url(MethodEnv*, LoaderInfoObject* self) { return self->m_url; }
String* LoaderInfoObject::get_loaderURL(MethodEnv*, LoaderInfoObject* self) { return self->m_loaderUrl; }
uint32_t LoaderInfoObject::get_bytesLoaded(MethodEnv*, LoaderInfoObject* self) { return self->bytesLoaded; }
uint32_t LoaderInfoObject::get_bytesTotal(MethodEnv*, LoaderInfoObject* self) { return self->bytesTotal; }

int32_t LoaderInfoObject::get_width(MethodEnv* env, LoaderInfoObject* self) {
    self->checkAvailable(env);
    return self->m_width;
}

int32_t LoaderInfoObject::get_height(MethodEnv* env, LoaderInfoObject* self) {
    self->checkAvailable(env);
    return self->m_height;
}

uint32_t LoaderInfoObject::get_swfVersion(MethodEnv* env, LoaderInfoObject* self) {
    self->checkSwf(env);
    return uint32_t(self->m_swfVersion);
}

uint32_t LoaderInfoObject::get_actionScriptVersion(MethodEnv* env, LoaderInfoObject* self) {
    self->checkSwf(env);
    return uint32_t(self->m_actionScriptVersion);
}

double LoaderInfoObject::get_frameRate(MethodEnv* env, LoaderInfoObject* self) {
    self->checkSwf(env);
    return self->m_frameRate;
}

String* LoaderInfoObject::get_contentType(MethodEnv*, LoaderInfoObject* self) { return self->m_contentType; }

ScriptObject* LoaderInfoObject::get_bytes(MethodEnv* env, LoaderInfoObject* self) {
    // The root movie's info answers its file; a loader's the bytes it loaded.
    if (!self->m_loader) return WorkerClass::loaderInfoBytes(env, self);
    ClassClosure* cls = env->toplevel()->builtinClass(Toplevel::kByteArrayClass);
    auto* made = static_cast<ByteArrayObject*>(cls->constructObject());
    const std::vector<uint8_t>& data = self->m_loader->loadedBytes();
    if (!data.empty()) {
        made->byteArray().write(data.data(), uint32_t(data.size()));
        made->byteArray().position = 0;
    }
    return made;
}

// ---- Loader

LoaderObject::LoaderObject(VTable* vtable, ScriptObject* delegate) : DisplayObjectObject(vtable, delegate) {}

LoaderObject::~LoaderObject() {
    // The job may outlive the loader; it reports to nobody from now on.
    if (m_job) m_job->Forget();
    m_job = nullptr;
    m_info = nullptr;
    m_content = nullptr;
    m_url = nullptr;
}

bool LoaderObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_info);
        gc->markItem(m_content);
        gc->markItem(m_url);
    }
    return DisplayObjectObject::gcTrace(gc, cursor);
}

void LoaderObject::keepAlive(bool keep) {
    if (keep == m_kept) return;
    m_kept = keep;
    static_cast<PlayerAvmCore*>(core())->keepLoader(this, keep);
}

void LoaderObject::initLoader(MethodEnv* env, LoaderObject* self) {
    self->makeContainer();
    PlayerAvmCore* core = Core(env);
    ClassClosure* cls = core->findClassByName("kestrel.display.LoaderInfo");
    auto* info = static_cast<LoaderInfoObject*>(cls->constructObject());
    info->setLoader(self);
    if (ScriptPlayer* root = core->rootMovie()) info->setLoaderUrl(Utf8String(core, root->url));
    GC::writeBarrierRC(&self->m_info, info);
}

void LoaderObject::dispatchPlain(const char* type) {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    m_info->dispatch(EventClass::make(core->playerClass(PlayerAvmCore::kEventClass),
                                      core->internConstantStringLatin1(type), false, false));
}

void LoaderObject::dispatchProgress() {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    ClassClosure* cls = core->findClassByName("kestrel.events.ProgressEvent");
    Atom argv[6] = {nullObjectAtom,
                    core->internConstantStringLatin1("progress")->toAtom(),
                    falseAtom,
                    falseAtom,
                    core->uintToAtom(m_info->bytesLoaded),
                    core->uintToAtom(m_info->bytesTotal)};
    m_info->dispatch(static_cast<EventObject*>(atomPtr(cls->construct(5, argv))));
}

void LoaderObject::dispatchHttpStatus(int32_t status) {
    // Only a transport that answers with a status has one to tell.
    if (status <= 0) return;
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    ClassClosure* cls = core->findClassByName("kestrel.events.HTTPStatusEvent");
    Atom argv[5] = {nullObjectAtom, core->internConstantStringLatin1("httpStatus")->toAtom(), falseAtom, falseAtom,
                    core->intToAtom(status)};
    m_info->dispatch(static_cast<EventObject*>(atomPtr(cls->construct(4, argv))));
}

void LoaderObject::dispatchIOError(int32_t id) {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    // The message names the error by its number already.
    const std::string text = Utf8Of(core->getErrorMessage(id)) + " URL: " + Utf8Of(m_url);
    ClassClosure* cls = core->findClassByName("kestrel.events.IOErrorEvent");
    Atom argv[6] = {nullObjectAtom,
                    core->internConstantStringLatin1("ioError")->toAtom(),
                    falseAtom,
                    falseAtom,
                    Utf8String(core, text)->toAtom(),
                    core->intToAtom(id)};
    m_info->dispatch(static_cast<EventObject*>(atomPtr(cls->construct(5, argv))));
}

void LoaderObject::detachJob() {
    if (!m_job) return;
    LoaderLoadJob* job = m_job;
    m_job = nullptr;
    job->Close();
}

void LoaderObject::dropContent() {
    m_info->reset();
    m_data.clear();
    pending = 0;
    DisplayObjectObject* old = m_content;
    if (old) {
        GC::writeBarrierRC(&m_content, nullptr);
        dispatchPlain("unload");
        // A listener may have moved it already.
        int32_t at = indexOf(old);
        if (at >= 0) detachChildAt(uint32_t(at));
    }
    if (m_movie) {
        ScriptPlayer* movie = m_movie;
        m_movie = nullptr;
        if (DisplayNodeHost* host = static_cast<PlayerAvmCore*>(core())->nodeHost()) host->DestroyLoadedMovie(movie);
    }
}

bool LoaderObject::takeContent() {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    DisplayNodeHost* host = core->nodeHost();
    SObject* parentNode = ensureNode();
    if (!host || !parentNode) return false;
    ScriptPlayer* movie = host->CreateLoadedMovie(parentNode, Utf8Of(m_url));
    m_movie = movie;
    movie->PushStreamData(m_data.data(), int32_t(m_data.size()));
    movie->FinishStreamData();
    movie->StreamComplete(true);
    if (!movie->started && movie->error == 0) movie->StartMovie();
    if (movie->error != 0 || !ContentTypeOf(movie->loadKind) || !movie->rootObject) return false;
    DisplayObjectObject* content = host->AdoptLoadedContent(movie, this);
    if (!content) return false;
    GC::writeBarrierRC(&m_content, content);
    m_info->describe(movie, content);
    return true;
}

void LoaderObject::_load(MethodEnv* env, LoaderObject* self, ScriptObject* request) {
    Top(env)->checkNull(request, "request");
    PlayerAvmCore* core = Core(env);
    const std::string asked = Utf8Of(
        core->string(env->toplevel()->getpublicproperty(request->toAtom(), core->internConstantStringLatin1("url"))));
    self->dropContent();
    self->detachJob();
    ScriptPlayer* requester = core->rootMovie();
    const std::string resolved = loadurl::Resolve(requester ? requester->url : std::string(), asked);
    GC::writeBarrierRC(&self->m_url, Utf8String(core, resolved));
    self->m_info->setUrl(self->m_url);
    DisplayNodeHost* host = core->nodeHost();
    URLStreamHost* streams = host ? host->StreamHost() : nullptr;
    auto* job = streams ? new LoaderLoadJob(streams, self) : nullptr;
    if (!job || !job->Provider()) {
        delete job;
        env->core()->throwErrorV(core->findClassByName("kestrel.errors.IOError"), PlayerErrorId::kStreamNotOpened,
                                 nullptr, nullptr, nullptr);
    }
    self->m_job = job;
    self->keepAlive(true);
    const int32_t version = requester ? requester->GetMovieVersion() : 0;
    job->SetRequest(resolved, {}, {}, nullptr, LoadTarget(), 0,
                    std::make_unique<UrlStreamSecurity>(UrlStreamSecurity::kContentLoad, requester), {}, version);
    // A transfer that cannot start fails as a missing file would.
    if (!job->Start()) job->OnFailed();
}

void LoaderObject::_loadBytes(MethodEnv* env, LoaderObject* self, ScriptObject* bytes) {
    Top(env)->checkNull(bytes, "bytes");
    self->dropContent();
    self->detachJob();
    ByteArray& data = static_cast<ByteArrayObject*>(bytes)->byteArray();
    if (data.getLength() == 0) env->toplevel()->throwArgumentError(PlayerErrorId::kEmptyLoadBytes);
    PlayerAvmCore* core = Core(env);
    ScriptPlayer* root = core->rootMovie();
    GC::writeBarrierRC(&self->m_url, Utf8String(core, root ? root->url : std::string()));
    self->m_info->setUrl(self->m_url);
    self->m_data.assign(data.readableBytes(), data.readableBytes() + data.getLength());
    self->m_info->bytesLoaded = self->m_info->bytesTotal = uint32_t(self->m_data.size());
    // The content is there at once; its events come with the next frame, as a load's would.
    self->pending = kPendingOpen | kPendingProgress;
    if (self->takeContent()) {
        self->pending |= kPendingInit | kPendingComplete;
    } else {
        self->pending |= kPendingError;
        self->pendingError = PlayerErrorId::kUnknownFileType;
    }
    self->keepAlive(true);
}

void LoaderObject::deliverPending() {
    // Each event is taken before it is sent: a listener may load anew.
    for (Pending bit : {kPendingOpen, kPendingProgress, kPendingInit, kPendingComplete, kPendingError}) {
        if (!(pending & bit)) continue;
        pending = uint8_t(pending & ~bit);
        switch (bit) {
            case kPendingOpen:
                dispatchPlain("open");
                break;
            case kPendingProgress:
                dispatchProgress();
                break;
            case kPendingInit:
                dispatchPlain("init");
                break;
            case kPendingComplete:
                dispatchPlain("complete");
                break;
            case kPendingError:
                dispatchIOError(pendingError);
                break;
        }
    }
    if (!pending && !m_job) keepAlive(false);
}

void LoaderObject::jobOpened() { dispatchPlain("open"); }

void LoaderObject::jobTotal(int64_t total) { m_info->bytesTotal = total < 0 ? 0 : uint32_t(total); }

void LoaderObject::jobData(const uint8_t* bytes, int32_t length) {
    m_data.insert(m_data.end(), bytes, bytes + length);
    m_info->bytesLoaded += uint32_t(length);
    if (m_info->bytesTotal < m_info->bytesLoaded) m_info->bytesTotal = m_info->bytesLoaded;
    dispatchProgress();
}

void LoaderObject::jobComplete(int32_t httpStatus) {
    LoaderLoadJob* job = m_job;
    m_job = nullptr;
    if (job) job->Forget();
    dispatchHttpStatus(httpStatus);
    // A server's error page is no content.
    if (httpStatus >= 400) {
        dispatchIOError(PlayerErrorId::kUrlNotFound);
    } else if (takeContent()) {
        dispatchPlain("init");
        dispatchPlain("complete");
    } else {
        dispatchIOError(PlayerErrorId::kUnknownFileType);
    }
    if (!m_job && !pending) keepAlive(false);
}

void LoaderObject::jobFailed(int32_t httpStatus, bool opened) {
    LoaderLoadJob* job = m_job;
    m_job = nullptr;
    if (job) job->Forget();
    dispatchHttpStatus(httpStatus);
    dispatchIOError(opened ? PlayerErrorId::kLoadNeverCompleted : PlayerErrorId::kUrlNotFound);
    if (!m_job && !pending) keepAlive(false);
}

void LoaderObject::jobGone(LoaderLoadJob* job) {
    if (m_job == job) m_job = nullptr;
}

void LoaderObject::_close(MethodEnv* env, LoaderObject* self) {
    if (!self->m_job)
        env->core()->throwErrorV(Core(env)->findClassByName("kestrel.errors.IOError"), PlayerErrorId::kStreamNotOpened,
                                 nullptr, nullptr, nullptr);
    self->detachJob();
    if (!self->pending) self->keepAlive(false);
}

void LoaderObject::_unload(MethodEnv*, LoaderObject* self, bool /*stop*/, bool /*gc*/) {
    // The content's movie goes whether or not it is asked to stop: nothing plays on unseen.
    self->dropContent();
}

DisplayObjectObject* LoaderObject::get_content(MethodEnv*, LoaderObject* self) { return self->m_content; }

LoaderInfoObject* LoaderObject::get_contentLoaderInfo(MethodEnv*, LoaderObject* self) { return self->m_info; }

static void RefuseChildChange(MethodEnv* env) {
    env->core()->throwErrorV(Core(env)->playerClass(PlayerAvmCore::kIllegalOperationErrorClass),
                             PlayerErrorId::kLoaderMethodMissing, nullptr, nullptr, nullptr);
}

DisplayObjectObject* LoaderObject::refuseChild(MethodEnv* env, LoaderObject*, DisplayObjectObject*) {
    RefuseChildChange(env);
    return nullptr;
}

DisplayObjectObject* LoaderObject::refuseChildAt(MethodEnv* env, LoaderObject*, DisplayObjectObject*, int32_t) {
    RefuseChildChange(env);
    return nullptr;
}

DisplayObjectObject* LoaderObject::refuseIndex(MethodEnv* env, LoaderObject*, int32_t) {
    RefuseChildChange(env);
    return nullptr;
}

void LoaderObject::refuseSetIndex(MethodEnv* env, LoaderObject*, DisplayObjectObject*, int32_t) {
    RefuseChildChange(env);
}

// ---- the load job

LoaderLoadJob::~LoaderLoadJob() {
    if (m_owner) m_owner->jobGone(this);
}

bool LoaderLoadJob::Open(const std::string& urlText) {
    if (!Live()) return true;
    // Remote content reads no local files.
    if (loadurl::IsScriptUrl(urlText) ||
        URLStream::RefusedByRequester(Host(), Provider()->security.get(), urlText) != URLStream::kNotRefused) {
        OnFailed();
        return false;
    }
    return true;
}

int LoaderLoadJob::NotifyPlayer(int) {
    if (!Live() || m_opened) return 0;
    m_opened = true;
    Report([](LoaderObject* l) { l->jobOpened(); });
    return 0;
}

void LoaderLoadJob::OnTotalLength(int64_t total) {
    if (Live()) m_owner->jobTotal(total);
}

void LoaderLoadJob::OnData(const uint8_t* bytes, int32_t length) {
    if (!Live() || length <= 0) return;
    if (!m_opened) NotifyPlayer(0);
    if (m_owner) Report([&](LoaderObject* l) { l->jobData(bytes, length); });
}

void LoaderLoadJob::OnClose() {
    if (Live() && !m_ended) {
        m_ended = true;
        const int32_t status = Provider()->httpStatus;
        Report([&](LoaderObject* l) { l->jobComplete(status); });
        Provider()->Cancel();
    }
    if (Provider()) Provider()->Release();
}

void LoaderLoadJob::OnFailed() {
    if (Live() && !m_ended) {
        m_ended = true;
        const int32_t status = Provider()->httpStatus;
        const bool opened = m_opened;
        Report([&](LoaderObject* l) { l->jobFailed(status, opened); });
        Provider()->Cancel();
    }
    if (Provider()) Provider()->Release();
}

}  // namespace kestrel_api
