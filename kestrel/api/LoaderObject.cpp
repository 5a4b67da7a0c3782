/*
 * Loads movies and images into a Loader and tells scripts about them through its LoaderInfo. A URL
 * load is judged, handed to a load job, gathered by the job's callbacks and turned into content
 * when the last byte is in; loadBytes makes the content within the call and leaves its events in
 * pending for deliverPending. Loader and job point at each other without owning, so whichever goes
 * first has to unhook itself. Events run script that may load, close or unload again, which is why
 * state is taken or cleared before an event is sent. The loader is kept alive while it has a job
 * or pending events.
 */
#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/URLLoaderObject.h"

#include <algorithm>
#include <strings.h>

#include <new>
#include <string>

#include "gc/GC.h"
#include "kestrel/api/ApplicationDomainObject.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/LoaderMediaLoadJob.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/PlayerWorkers.h"
#include "kestrel/api/SoundObject.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/EngineURLStream.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/HttpHeaders.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// The file version of the calling code's movie (the root movie's when none runs).
int32_t LoaderCallerVersion(MethodEnv* env);

constexpr uint32_t kActionScript3Attribute = 0x08;


String* Utf8String(AvmCore* core, const std::string& text) { return core->newStringUTF8(text.c_str()); }

std::string Utf8Of(String* s) {
    if (!s) return "";
    StringUTF8Buffer b(s);
    return b.c_str();
}

// Both URLs are resolved first, so two spellings that resolve alike count as one. The sizes are
// compared before the characters: without that, a URL that is merely the beginning of the other
// would match.
bool SameUrlIgnoringCase(const std::string& a, const std::string& b) {
    UrlResolution x, y;
    x.Set(a);
    y.Set(b);
    return x.url.size() == y.url.size() && strncasecmp(x.url.c_str(), y.url.c_str(), x.url.size()) == 0;
}

// Null marks a kind of load that yields no content: takeContent fails on it. The other kinds give
// the text that LoaderInfo.contentType answers.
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
    m_applicationDomain = nullptr;
    m_contextParameters = nullptr;
    m_url = m_loaderUrl = m_contentType = nullptr;
    m_bytes = nullptr;
}

// The object's own references are marked on the first call alone; later cursors are for the base
// class. A new field that refers to a collected object has to be added here, or the collector may
// free what it points to.
bool LoaderInfoObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_loader);
        gc->markItem(m_content);
        gc->markItem(m_applicationDomain);
        gc->markItem(m_contextParameters);
        gc->markItem(m_url);
        gc->markItem(m_loaderUrl);
        gc->markItem(m_contentType);
        gc->markItem(m_bytes);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// The loader, the URL and the loader's URL stay as they are; everything that describes the content
// goes. Letting go of the byte array means that the next load fills a new one, so an array a
// script already holds keeps the old file.
void LoaderInfoObject::reset() {
    GC::writeBarrierRC(&m_content, nullptr);
    GC::writeBarrierRC(&m_applicationDomain, nullptr);
    GC::writeBarrierRC(&m_contextParameters, nullptr);
    GC::writeBarrierRC(&m_contentType, nullptr);
    GC::writeBarrierRC(&m_bytes, nullptr);
    m_width = m_height = m_swfVersion = m_actionScriptVersion = 0;
    m_frameRate = 0;
    m_available = m_isSwf = false;
    bytesLoaded = bytesTotal = 0;
}

// References to collected objects are stored through the write barrier, so that the collector
// learns of the change. A plain assignment would go past its bookkeeping.
void LoaderInfoObject::setLoader(LoaderObject* loader) { GC::writeBarrierRC(&m_loader, loader); }
void LoaderInfoObject::setApplicationDomain(ApplicationDomainObject* domain) {
    GC::writeBarrierRC(&m_applicationDomain, domain);
}
void LoaderInfoObject::setContextParameters(ScriptObject* parameters) {
    GC::writeBarrierRC(&m_contextParameters, parameters);
}
void LoaderInfoObject::setUrl(String* url) { GC::writeBarrierRC(&m_url, url); }
void LoaderInfoObject::setLoaderUrl(String* url) { GC::writeBarrierRC(&m_loaderUrl, url); }

void LoaderInfoObject::describe(const ScriptPlayer* movie, DisplayObjectObject* content) {
    GC::writeBarrierRC(&m_content, content);
    // From here on the getters that test for readiness answer instead of throwing, even when there
    // is no movie to describe.
    m_available = true;
    if (!movie) return;
    if (const char* type = ContentTypeOf(movie->loadKind))
        GC::writeBarrierRC(&m_contentType, core()->newConstantStringLatin1(type));
    // A rewritten image's movie is as large as the image.
    m_width = int32_t(movie->frameRect.xmax / kTwipsPerPixel);
    // Whole pixels, the fraction dropped: with 20 twips to the pixel, a ymax of 8010 is 400.5 and
    // gives a height of 400. The frame's lower bounds are not subtracted.
    m_height = int32_t(movie->frameRect.ymax / kTwipsPerPixel);
    m_isSwf = movie->loadKind == ScriptPlayer::kLoadMovie;
    // An image stops here: it has a size and a content type, but its version and frame rate keep
    // the zeros of reset, and checkSwf throws for whoever asks for them.
    if (!m_isSwf) return;
    // The version field may still be 0, in which case the movie is asked for the version it goes
    // by.
    m_swfVersion = movie->version ? movie->version : movie->GetMovieVersion();
    // There are two answers only: 3 when the attribute bit is set, 2 for whatever else the movie
    // holds.
    m_actionScriptVersion = (movie->fileAttributes & kActionScript3Attribute) ? 3 : 2;
    m_frameRate = movie->frameRate;
}

void LoaderInfoObject::checkAvailable(MethodEnv* env) const {
    if (!m_available) CallerTop(env)->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kNotSufficientlyLoaded);
}

void LoaderInfoObject::checkSwf(MethodEnv* env) const {
    checkAvailable(env);
    if (!m_isSwf) CallerTop(env)->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kNotSwf);
}

// Code of version 9 and lower reads neither the loader nor the content of an info that is not
// ready yet.
void LoaderInfoObject::checkAvailableToOldCode(MethodEnv* env) const {
    if (!m_available && LoaderCallerVersion(env) <= 9) checkAvailable(env);
}

Atom LoaderInfoObject::get_loader(MethodEnv* env, LoaderInfoObject* self) {
    self->checkAvailableToOldCode(env);
    LoaderObject* loader = self->m_loader;
    if (!loader) return nullObjectAtom;
    // The loader belongs to the code that made it: a content in another sandbox may not reach it.
    PlayerToplevel* top = CallerTop(env);
    ScriptPlayer* caller = top->callerMovie();
    SecurityContext* from = caller ? caller->securityContext.get() : nullptr;
    SecurityContext* to = loader->ownerContext();
    // With no movie calling, or no context on one side, there is nothing to compare and the loader
    // is handed out. The same context on both sides needs no question either.
    if (from && to && from != to) {
        const int32_t access = from->CheckContentAccess(to);
        if (access != kContentAccessAllowed)
            top->throwSandboxViolation(access, "LoaderInfo.loader", top->urlOf(from), top->urlOf(to));
    }
    return loader->toAtom();
}

Atom LoaderInfoObject::get_content(MethodEnv* env, LoaderInfoObject* self) {
    self->checkAvailableToOldCode(env);
    if (self->m_loader) {
        // The sandbox is asked only when there is content, so a loader that is still empty answers
        // null instead of throwing a violation.
        if (self->m_loader->content()) self->m_loader->checkContentAccess(env, "LoaderInfo.content");
        DisplayObjectObject* content = self->m_loader->content();
        return content ? content->toAtom() : nullObjectAtom;
    }
    // The root movie's info is made before its root's object may be: that object is found
    // when asked for.
    if (!self->m_content && self->isRootMovieInfo) {
        // Once found, the root's object is stored and later calls take it from the field. Until
        // the node has an object the answer is null, and the next call looks again.
        auto* core = static_cast<PlayerAvmCore*>(env->core());
        const ScriptPlayer* root = core->rootMovie();
        DisplayNodeHost* host = core->nodeHost();
        if (root && root->rootObject && host)
            if (DisplayObjectObject* content = host->ObjectOfNode(root->rootObject))
                GC::writeBarrierRC(&self->m_content, content);
    }
    return self->m_content ? self->m_content->toAtom() : nullObjectAtom;
}

ScriptObject* LoaderInfoObject::get_applicationDomain(MethodEnv* env, LoaderInfoObject* self) {
    ApplicationDomainObject* domain = self->m_applicationDomain;
    if (!domain) {
        // The root movie's own info: the domain its code runs in.
        if (self->m_loader) return nullptr;
        return ApplicationDomainObject::wrap(env, Core(env)->rootDomainEnv());
    }
    PlayerAvmCore* core = Core(env);
    // Content of another security domain runs in a domain of its own sandbox, not the one asked
    // for: the info names the one its code runs in.
    const ScriptPlayer* movie = self->m_loader ? self->m_loader->loadedMovie() : nullptr;
    // Compares the domain the content's code really runs in with the one the load was given. When
    // they differ, both the access test and the returned object use the real one. With nothing
    // loaded yet there is no such domain, and the given one is judged and returned.
    corvex::DomainEnv* runsIn = movie ? core->domainEnvOf(movie) : nullptr;
    const bool moved = runsIn && runsIn != domain->env();
    PlayerToplevel* top = CallerTop(env);
    ScriptPlayer* owner = core->firstMovieIn(moved ? runsIn : domain->env());
    SecurityContext* to = owner ? owner->securityContext.get() : nullptr;
    ScriptPlayer* caller = top->callerMovie();
    SecurityContext* from = caller ? caller->securityContext.get() : nullptr;
    // The context being reached is that of the first movie in the domain. A domain that no movie
    // runs in has no owner to protect, so it is returned without a question.
    if (from && to && from != to && !from->CanAccess(to, true))
        top->throwSecurityError(PlayerErrorId::kSandboxApplicationDomain, top->urlOf(from), top->urlOf(to));
    return moved ? ApplicationDomainObject::wrap(env, runsIn) : domain;
}

// Gives the two sides of a load: who made the loader and what it loaded. An info without a loader,
// the root movie's, has just one side, so both answers are the calling movie's context; the
// comparisons below then hold whenever there is a caller with a context. Either answer may be
// null.
void LoaderInfoObject::trustContexts(MethodEnv* env, SecurityContext** loader, SecurityContext** content) const {
    if (m_loader) {
        *loader = m_loader->ownerContext();
        *content = m_loader->contentContext();
        return;
    }
    ScriptPlayer* caller = CallerTop(env)->callerMovie();
    *loader = *content = caller ? caller->securityContext.get() : nullptr;
}

bool LoaderInfoObject::get_sameDomain(MethodEnv* env, LoaderInfoObject* self) {
    self->checkAvailable(env);
    SecurityContext *loader = nullptr, *content = nullptr;
    self->trustContexts(env, &loader, &content);
    // Compares security domains rather than contexts, so two different contexts of one domain
    // count as the same. A missing side answers false.
    return loader && content && loader->GetSecurityDomain() == content->GetSecurityDomain();
}

bool LoaderInfoObject::get_childAllowsParent(MethodEnv* env, LoaderInfoObject* self) {
    self->checkAvailable(env);
    SecurityContext *loader = nullptr, *content = nullptr;
    self->trustContexts(env, &loader, &content);
    if (!loader || !content) return false;
    // Asks whether the loader's side may reach the content; parentAllowsChild asks the opposite
    // direction, from the content to the loader. The two can differ, as one side may have let the
    // other in without being let in itself.
    return loader == content || loader->CheckContentAccess(content) == kContentAccessAllowed;
}

bool LoaderInfoObject::get_parentAllowsChild(MethodEnv* env, LoaderInfoObject* self) {
    self->checkAvailable(env);
    SecurityContext *loader = nullptr, *content = nullptr;
    self->trustContexts(env, &loader, &content);
    if (!loader || !content) return false;
    return loader == content || content->CanAccess(loader, true);
}

// Traced for a caller that may not read the content: when the load was answered from the URL asked
// for, the result is false, since the caller named that URL itself; when a redirect led elsewhere,
// it is true. A caller that may read the content gets false in both cases.
bool LoaderInfoObject::get_isURLInaccessible(MethodEnv* env, LoaderInfoObject* self) {
    const ScriptPlayer* movie = self->m_loader      ? self->m_loader->loadedMovie()
                                : self->isRootMovieInfo ? Core(env)->rootMovie()
                                                        : nullptr;
    SecurityContext *loader = nullptr, *content = nullptr;
    self->trustContexts(env, &loader, &content);
    // The player's own calls ask as the root movie.
    ScriptPlayer* callerMovie = CallerTop(env)->callerMovie();
    if (!callerMovie) callerMovie = Core(env)->rootMovie();
    SecurityContext* caller = callerMovie ? callerMovie->securityContext.get() : nullptr;
    // Nothing loaded, or nobody asking: there is no URL to tell.
    if (!movie || !caller || !content) return true;
    if (caller == content || caller->CheckContentAccess(content) == kContentAccessAllowed) return false;
    // Only a redirect to another URL hides a URL the caller may not read: a foreign URL asked
    // for is known to its asker already.
    return movie->redirectedElsewhere;
}

String* LoaderInfoObject::get_url(MethodEnv* env, LoaderInfoObject* self) {
    const ScriptPlayer* movie = self->m_loader ? self->m_loader->loadedMovie() : nullptr;
    // After a redirect the stored URL is the full one the content came from, because takeContent
    // puts it there. So the stored string may be returned as it is only when no redirect happened
    // or the caller may read the content.
    if (!movie || !movie->redirectedElsewhere || !get_isURLInaccessible(env, self)) return self->m_url;
    // Where a redirect led is told only as far as its origin, to code that may not read it.
    UrlResolution where, origin;
    where.Set(movie->url);
    // A URL from which no origin can be taken is answered with an empty string, not with the URL
    // itself.
    if (!where.GetOrigin(origin)) return env->core()->emptyString();
    return Utf8String(env->core(), origin.url);
}
String* LoaderInfoObject::get_loaderURL(MethodEnv*, LoaderInfoObject* self) { return self->m_loaderUrl; }
// The root movie's counts are its stream's, read as they grow; a loader's are the ones it was
// told.
uint32_t LoaderInfoObject::get_bytesLoaded(MethodEnv* env, LoaderInfoObject* self) {
    const ScriptPlayer* root = self->isRootMovieInfo ? Core(env)->rootMovie() : nullptr;
    // A negative count is raised to 0 before the conversion; -1 would otherwise come out as
    // 4294967295.
    return root ? uint32_t(std::max(root->bytesReceived, 0)) : self->bytesLoaded;
}
uint32_t LoaderInfoObject::get_bytesTotal(MethodEnv* env, LoaderInfoObject* self) {
    const ScriptPlayer* root = self->isRootMovieInfo ? Core(env)->rootMovie() : nullptr;
    return root ? uint32_t(std::max(root->bytesTotal, 0)) : self->bytesTotal;
}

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

Atom LoaderInfoObject::get_parameters(MethodEnv* env, LoaderInfoObject* self) {
    AvmCore* core = env->core();
    // Each call builds a new object, so names that a script adds to or removes from it do not show
    // up in the next answer.
    ScriptObject* out = Top(env)->objectClass()->constructObject();
    // Parameters given with the load's context replace the movie's own altogether; the two sets
    // are not merged.
    if (ScriptObject* given = self->m_contextParameters) {
        // Index 0 starts the walk over the names and also ends it, so an object without names
        // leaves the loop at once.
        for (int32_t i = given->nextNameIndex(0); i != 0; i = given->nextNameIndex(i))
            out->setAtomProperty(core->string(given->nextName(i))->toAtom(), given->nextValue(i));
        return out->toAtom();
    }
    const ScriptPlayer* movie = self->m_loader      ? self->m_loader->loadedMovie()
                                : self->isRootMovieInfo ? Core(env)->rootMovie()
                                                        : nullptr;
    if (movie)
        for (const auto& [name, value] : movie->parameters)
            out->setAtomProperty(core->internStringUTF8(name.c_str())->toAtom(),
                                 core->newStringUTF8(value.c_str())->toAtom());
    return out->toAtom();
}

LoaderInfoObject* LoaderInfoObject::getLoaderInfoByDefinition(MethodEnv* env, ClassClosure*, Atom object) {
    PlayerAvmCore* core = Core(env);
    // Without a debugger the answer is null before the argument is looked at, so even an argument
    // of the wrong kind does not throw.
    if (!core->debugger) return nullptr;
    PlayerToplevel* top = CallerTop(env);
    if (!isObjectAtom(object)) top->throwArgumentErrorName(ErrorId::kArgumentInvalid, "object");
    ScriptPlayer* definer = core->movieOfPool(static_cast<ScriptObject*>(atomPtr(object))->traits()->pool());
    ScriptPlayer* caller = top->callerMovie();
    const SecurityContext* running = caller ? caller->securityContext.get() : nullptr;
    // The caller's own sandbox type decides, whoever defined the object. A call with no movie
    // behind it has no context and is refused too.
    if (!running || running->GetSandboxType() != kSandboxLocalTrusted)
        top->throwSecurityError(PlayerErrorId::kSandboxApplicationDomain, top->urlOf(running),
                                top->urlOf(definer ? definer->securityContext.get() : nullptr));
    return LoaderInfoOfMovie(core, definer);
}

bool LoaderInfoObject::refuseDispatch(MethodEnv* env, LoaderInfoObject*, ScriptObject*) {
    CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, PlayerErrorId::kLoaderInfoMethodMissing);
}

ScriptObject* LoaderInfoObject::get_bytes(MethodEnv* env, LoaderInfoObject* self) {
    // The root movie's info answers its file; a loader's the bytes it loaded, when the
    // sandbox lets the loader's code read them. A loader that holds no movie (none loaded
    // yet, or unloaded) has no bytes to answer.
    if (self->m_loader && !self->m_loader->loadedMovie() && self->m_loader->loadedBytes().empty()) return nullptr;
    // The refusal reaches the script as a security error event on the info, and the getter itself
    // returns null; it does not throw.
    if (self->m_loader && self->m_loader->permission() != 1) {
        self->m_loader->dispatchSecurityError(PlayerErrorId::kSandboxAllowDomain, self->m_loaderUrl, self->m_url,
                                              env->core()->emptyString());
        return nullptr;
    }
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (self->m_loader) {
        data = self->m_loader->loadedBytes().data();
        // For a load still running this is what has arrived so far. The root movie is answered
        // only when its image is complete; until then the length stays 0 and the array comes back
        // empty.
        length = uint32_t(self->m_loader->loadedBytes().size());
    } else if (const ScriptPlayer* movie = Core(env)->rootMovie();
               movie && movie->Buffer() && movie->ImageComplete()) {
        data = movie->Buffer()->data;
        length = uint32_t(movie->tagsEnd);
    }
    // One array is handed out until the next load, filled again only when the file it holds
    // changed length.
    if (!self->m_bytes) {
        ClassClosure* cls = env->toplevel()->builtinClass(Toplevel::kByteArrayClass);
        GC::writeBarrierRC(&self->m_bytes, static_cast<ByteArrayObject*>(cls->constructObject()));
    }
    ByteArray& bytes = self->m_bytes->byteArray();
    // Scripts share this array. One that changes its length gets the file's bytes again at the
    // next call, with the position at 0; edits that keep the length stay in it.
    if (bytes.getLength() != length) {
        bytes.setLength(0, false);
        bytes.position = 0;
        if (length) bytes.write(data, length);
        bytes.position = 0;
    }
    return self->m_bytes;
}

// ---- Loader

LoaderObject::LoaderObject(VTable* vtable, ScriptObject* delegate) : DisplayObjectObject(vtable, delegate) {}

LoaderObject::~LoaderObject() {
    // The job may outlive the loader; it reports to nobody from now on.
    if (m_job) m_job->Forget();
    m_job = nullptr;
    m_info = nullptr;
    m_content = nullptr;
    m_domain = nullptr;
    m_url = nullptr;
    m_requestedParent = nullptr;
}

// The job is created with plain new and does not belong to the collector, so it is not marked
// here; destructors and detachJob keep that pointer in order.
bool LoaderObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_info);
        gc->markItem(m_content);
        gc->markItem(m_domain);
        gc->markItem(m_url);
        gc->markItem(m_requestedParent);
    }
    return DisplayObjectObject::gcTrace(gc, cursor);
}

// A loader that nothing but its own load refers to must not be collected before its events are
// out. The early return makes repeated calls with the same value harmless, so the core hears of
// each change once and callers need not track the state.
void LoaderObject::keepAlive(bool keep) {
    if (keep == m_kept) return;
    m_kept = keep;
    static_cast<PlayerAvmCore*>(core())->keepLoader(this, keep);
}

void LoaderObject::initLoader(MethodEnv* env, LoaderObject* self) {
    self->makeContainer();
    PlayerAvmCore* core = Core(env);
    ClassClosure* cls = Top(env)->findClassByName("kestrel.display.LoaderInfo");
    auto* info = static_cast<LoaderInfoObject*>(cls->constructObject());
    info->setLoader(self);
    // The loader belongs to the movie whose code made it.
    ScriptPlayer* owner = Top(env)->callerMovie();
    if (!owner) owner = core->rootMovie();
    if (owner) {
        // The owner is fixed when the loader is made: whichever movie calls load later, loaderURL
        // and the owner's side of the sandbox checks stay those of the creator. When not even a
        // root movie exists, both remain unset.
        info->setLoaderUrl(Utf8String(core, owner->url));
        self->m_ownerContext = owner->securityContext;
    }
    GC::writeBarrierRC(&self->m_info, info);
}

// Null while no movie is loaded; checkContentAccess takes that as nothing to guard.
SecurityContext* LoaderObject::contentContext() const { return m_movie ? m_movie->securityContext.get() : nullptr; }

void LoaderObject::checkContentAccess(MethodEnv* env, const char* operation) {
    PlayerToplevel* top = CallerTop(env);
    ScriptPlayer* caller = top->callerMovie();
    SecurityContext* from = caller ? caller->securityContext.get() : nullptr;
    SecurityContext* to = contentContext();
    if (!from || !to || from == to) return;
    const int32_t access = from->CheckContentAccess(to);
    if (access != kContentAccessAllowed)
        top->throwSandboxViolation(access, operation, top->urlOf(from), top->urlOf(to));
}

void LoaderObject::dispatchSecurityError(int32_t id, String* a1, String* a2, String* a3) {
    m_info->DispatchSecurityErrorEvent(id, a1, a2, a3);
}

// Sends the refusal that the content's movie recorded while it was being played. The id is cleared
// first, as a listener may load anew and get a refusal of its own, and so that one refusal is not
// told twice. Empty texts are passed as null arguments.
void LoaderObject::dispatchRefusal() {
    const int32_t id = m_intake.refusedId;
    if (!id) return;
    m_intake.refusedId = 0;
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    String* first = m_intake.refusedFirst.empty() ? nullptr : Utf8String(core, m_intake.refusedFirst);
    String* second = m_intake.refusedSecond.empty() ? nullptr : Utf8String(core, m_intake.refusedSecond);
    dispatchSecurityError(id, first, second);
}

void LoaderObject::dispatchPlain(const char* type) { m_info->DispatchSimpleEvent(type); }

void LoaderObject::dispatchComplete() {
    dispatchPlain("complete");
    // The debugging tools hear of every load that completed, with its info as the target.
    static_cast<PlayerAvmCore*>(core())->broadcastAllComplete(m_info);
}

// False when there is no player or no globals to hold the setting: progress then stays hidden for
// content that may not be read.
bool LoaderObject::insecureProgressAllowed() const {
    const CorePlayer* player = static_cast<PlayerAvmCore*>(core())->streamPlayer();
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    return globals && globals->insecureProgressEvents;
}

void LoaderObject::dispatchProgress() {
    m_info->DispatchProgressEvent("progress", m_info->bytesLoaded, m_info->bytesTotal);
}

void LoaderObject::dispatchHttpStatus(int32_t status, const std::string& endedAt) {
    // Only a transport that answers with a status has one to tell.
    if (status <= 0) return;
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    // When the place of the answer is unknown, the URL asked for is told as the response's URL
    // too.
    String* response = endedAt.empty() ? m_url : Utf8String(core, endedAt);
    m_info->DispatchHTTPStatusEvent("httpStatus", false, false, status, m_url, response);
}

// Reads from the job, so the callbacks that end a load call this before they clear m_job;
// afterwards a platform transfer's answer would be lost. takeContent likewise clears m_contentUrl.
// An empty result means that no place is known.
std::string LoaderObject::jobEndedAt() const {
    // The media engine's road tells where it was answered from; a platform transfer keeps the
    // last response's URL, else where a redirect sent it.
    if (!m_contentUrl.empty()) return m_contentUrl;
    URLStream* stream = m_job ? m_job->Stream() : nullptr;
    const URLStreamProvider* provider = stream ? stream->Provider() : nullptr;
    if (!provider) return std::string();
    return provider->currentUrlText.empty() ? provider->url : provider->currentUrlText;
}

void LoaderObject::dispatchIOError(int32_t id) { m_info->DispatchIOErrorEvent("ioError", false, false, id, m_url); }

// The pointer is cleared before the job is closed, so whatever the closing sets off already finds
// a loader without this job, and jobGone for it changes nothing.
void LoaderObject::detachJob() {
    if (!m_job) return;
    LoadJob* job = m_job;
    m_job = nullptr;
    job->Close();
}

void LoaderObject::resetInfo() { m_info->reset(); }

// Takes away the data, the content and its movie, and forgets events not yet sent: if loadBytes is
// followed by an unload before the next frame, its "open" and "complete" never come. The content's
// display object leaves first, then the movie with its listeners and sounds, since the "unload"
// listeners still have to be able to run.
void LoaderObject::dropContent() {
    m_data.clear();
    pending = 0;
    DisplayObjectObject* old = m_content;
    if (old) {
        // Cleared before "unload" is sent, so a listener that asks for the content already gets
        // null. The local pointer keeps the old object at hand for the detaching below.
        GC::writeBarrierRC(&m_content, nullptr);
        dispatchPlain("unload");
        // A listener may have moved it already.
        int32_t at = indexOf(old);
        if (at >= 0) detachChildAt(uint32_t(at));
    }
    if (m_movie) {
        // The field is cleared before the movie is torn down, so nothing that runs meanwhile
        // reaches a half-destroyed movie through the loader.
        ScriptPlayer* movie = m_movie;
        m_movie = nullptr;
        // Its code's stage listeners would run on for a movie that is gone.
        if (auto* stage = dynamic_cast<EventDispatcherObject*>(static_cast<PlayerAvmCore*>(core())->stage()))
            stage->RemoveListenersOfMovie(movie);
        // Nor does it play on unheard.
        StopScriptSoundsOfMovie(static_cast<PlayerAvmCore*>(core()), movie);
        if (DisplayNodeHost* host = static_cast<PlayerAvmCore*>(core())->nodeHost()) host->DestroyLoadedMovie(movie);
    }
}

namespace {

// The script version of the calling movie (the root movie's for the player's own calls).
int32_t LoaderCallerVersion(MethodEnv* env) {
    ScriptPlayer* caller = Top(env)->callerMovie();
    if (!caller) caller = Core(env)->rootMovie();
    // With no movie at all the version is 0, which the callers treat as old: checks that hold for
    // version 9 and lower apply, and features from 10 or 11 on are off.
    return caller ? caller->GetMovieVersion() : 0;
}

constexpr PlayerToplevel::EnumRow kImageDecodingPolicies[] = {{"onDemand", 0}, {"onLoad", 1}, {nullptr, 0}};

}  // namespace

// The ids that the intake records are handed unchanged to the error events and exceptions here.
// These checks stop the build if the two lists of numbers ever drift apart.
static_assert(ScriptLoaderLink::kErrorAvm1Refused == PlayerErrorId::kAvm1LoadingRefused);
static_assert(ScriptLoaderLink::kErrorLocalSandboxes == PlayerErrorId::kLocalSandboxesRefused);
static_assert(ScriptLoaderLink::kErrorAttachment == PlayerErrorId::kAttachmentRefused);
static_assert(ScriptLoaderLink::kErrorCodeImport == PlayerErrorId::kCodeImportRefused);

// Plays the gathered bytes as a movie of its own and adopts its root as the loader's content. The
// bytes are fed in one go, so code in the movie may run within this call. On false, callers look
// at m_intake.refusedId: when it is set the content was refused, otherwise failedContentError
// names the reason.
bool LoaderObject::takeContent() {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    DisplayNodeHost* host = core->nodeHost();
    SObject* parentNode = ensureNode();
    // Without a display node there is nowhere to hang the movie, so the load fails with m_movie
    // still null.
    if (!host || !parentNode) return false;
    ScriptPlayer* movie = nullptr;
    {
        // Content a redirect brought from elsewhere is of the place it came from. (Nothing with
        // a destructor outlives this block: the movie's code runs below.)
        const std::string asked = Utf8Of(m_url);
        const std::string from = m_contentUrl.empty() ? asked : m_contentUrl;
        // The movie is created with the URL its bytes really came from, while loaderUrl below
        // keeps the one asked for. If they differ, the movie is marked as redirected, which
        // get_url and get_isURLInaccessible rely on.
        movie = host->CreateLoadedMovie(parentNode, from);
        movie->loaderUrl = asked;
        if (!SameUrlIgnoringCase(from, asked)) {
            movie->redirectedElsewhere = true;
            m_info->setUrl(Utf8String(core, from));
        }
    }
    // Used up by this load. Left standing, it would be taken for the origin of the next one.
    m_contentUrl.clear();
    m_movie = movie;
    // Its script blocks go into the load's domain; it knows its loader.
    core->setMovieDomain(movie, m_domain ? m_domain->env() : nullptr, this);
    if (m_domain) m_info->setApplicationDomain(m_domain);
    // Cleared before the feeding, so that an id found afterwards can only come from this movie.
    m_intake.refusedId = 0;
    movie->responseHeaders = m_headers;
    movie->mediaEngineLoad = m_viaEngine;
    // The movie reports refusals through this link while it takes in its bytes. It is removed
    // again as soon as the feeding and the start are over, so the movie holds no pointer into the
    // loader beyond that.
    movie->scriptLoaderLink = &m_intake;
    // The order matters: the data goes in, the stream is declared finished, and completion is
    // announced last. The movie is then started here if that has not happened by itself and no
    // error was found.
    movie->PushStreamData(m_data.data(), int32_t(m_data.size()));
    movie->FinishStreamData();
    movie->StreamComplete(true);
    if (!movie->started && movie->error == 0) movie->StartMovie();
    movie->scriptLoaderLink = nullptr;
    // refusedId is left set on the way out: callers need it to tell a refusal from bytes that are
    // no content.
    if (m_intake.refusedId) {
        // Refused content leaves nothing behind: its movie goes with whatever it placed.
        m_movie = nullptr;
        host->DestroyLoadedMovie(movie);
        m_data.clear();
        return false;
    }
    // On these failures m_movie stays in place, because failedContentError still has to ask it
    // whether its bytes were cut short. The next dropContent destroys it.
    if (movie->error != 0 || !ContentTypeOf(movie->loadKind) || !movie->rootObject || movie->CutBeforeFirstFrame())
        return false;
    DisplayObjectObject* content = host->AdoptLoadedContent(movie, this);
    if (!content) return false;
    GC::writeBarrierRC(&m_content, content);
    // The info is filled before the content moves to a requested parent, so code that runs on the
    // move already finds the size, type and content there.
    m_info->describe(movie, content);
    // The rewritten image's movie defines the image as its first character.
    if (ScriptPlayer::IsImageLoad(movie->loadKind)) ShowCharacterPixels(content, movie->FindCharacter(1));
    placeInRequestedParent(content);
    return true;
}

void LoaderObject::placeInRequestedParent(DisplayObjectObject* content) {
    ScriptObject* parent = m_requestedParent;
    if (!parent) return;
    // The wish counts for one load: it is taken before any script runs, and a later load without a
    // requested parent does not inherit it.
    GC::writeBarrierRC(&m_requestedParent, nullptr);
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    auto* top = static_cast<PlayerToplevel*>(toplevel());
    const SecurityContext* parentSandbox = SandboxOfDispatcher(core, parent);
    const SecurityContext* contentSandbox = contentContext();
    // The judgement is made from the parent's side: its sandbox has to be allowed to reach the
    // content. If it is not, the content stays in the loader and a security error event tells why;
    // the load itself still succeeds.
    if (parentSandbox && contentSandbox && parentSandbox != contentSandbox &&
        parentSandbox->CheckContentAccess(contentSandbox) != kContentAccessAllowed) {
        dispatchSecurityError(PlayerErrorId::kSandboxCannotAccess,
                              core->internConstantStringLatin1("LoaderContext.requestedContentParent"),
                              top->urlOf(parentSandbox), top->urlOf(contentSandbox));
        return;
    }
    // The container's own addChild runs, so that an override of it is heard.
    Exception* thrown = catchException(core, [&] {
        if (content->isAvm1Movie()) top->throwArgumentError(PlayerErrorId::kAvm1ContentMoved);
        const Atom add = top->getpublicproperty(parent->toAtom(), core->internConstantStringLatin1("addChild"));
        // A parent without a callable addChild, for instance because a property of that name hides
        // the method, throws here and ends like any other error of the call: caught, and told as
        // an "asyncError".
        if (!isObjectAtom(add) || !atomPtr(add)) top->throwTypeError1(ErrorId::kNotAFunction, core->internConstantStringLatin1("addChild"));
        Atom argv[2] = {parent->toAtom(), content->toAtom()};
        static_cast<ScriptObject*>(atomPtr(add))->call(1, argv);
    });
    if (!thrown) return;
    // Errors that script may not catch are not turned into an event but go on to whoever called.
    if (thrown->flags & Exception::kUncatchable) core->throwException(thrown);
    // addChild may have moved the content before it threw. In that case it is put back as the
    // loader's last child, so a failed move does not leave it half placed.
    if (content->parent() != this) attachChild(content, numChildren());
    String* text = core->formatErrorMessage(PlayerErrorId::kLoaderCallThrew,
                                            {core->internConstantStringLatin1("addChild")});
    m_info->DispatchAsyncErrorEvent("asyncError", false, false, text, &thrown->atom);
}

int32_t LoaderObject::failedContentError() const {
    // A movie whose bytes stopped before its first frame was whole did not load; other bytes
    // that make no content are of no known type.
    return m_movie && m_movie->CutBeforeFirstFrame() ? PlayerErrorId::kLoadNeverCompleted
                                                      : PlayerErrorId::kUnknownFileType;
}

// A caller below version 11 passes without an error. loadUrl asks this before it resets anything,
// so a refused call leaves the old content in place; loadBytesInUse asks it when the old content
// has already gone.
void LoaderObject::checkRequestedParent(MethodEnv* env, ScriptObject* requestedParent) {
    if (requestedParent && LoaderCallerVersion(env) >= 11 && dynamic_cast<LoaderObject*>(requestedParent))
        CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, PlayerErrorId::kParentIsLoader,
                                         env->core()->newStringUTF8("LoaderContext.requestedContentParent"));
}

void LoaderObject::takeParameters(MethodEnv* env, Atom parameters) {
    if (LoaderCallerVersion(env) < 11 || !isObjectAtom(parameters)) return;
    PlayerToplevel* top = Top(env);
    ScriptObject* given = static_cast<ScriptObject*>(atomPtr(parameters));
    // The names and values are copied, so what a script does to its object later does not reach
    // the info. The copy is stored after the whole walk: one value that is null or no string
    // throws, and the info is left without context parameters.
    ScriptObject* copy = top->objectClass()->constructObject();
    for (int32_t i = given->nextNameIndex(0); i != 0; i = given->nextNameIndex(i)) {
        const Atom value = given->nextValue(i);
        if (atomKind(value) != kStringType || isNull(value))
            CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass,
                                             PlayerErrorId::kParametersNotStrings,
                                             env->core()->newStringUTF8("LoaderContext.parameters"));
        copy->setAtomProperty(env->core()->string(given->nextName(i))->toAtom(), value);
    }
    m_info->setContextParameters(copy);
}

void LoaderObject::checkDomain(MethodEnv* env, ApplicationDomainObject* domain) {
    // One that a movie of another sandbox uses is not the caller's.
    if (!domain) return;
    // The domain is judged by the first movie that runs in it. One that nobody runs in yet, such
    // as a domain just created for this load, passes.
    ScriptPlayer* user = Core(env)->firstMovieIn(domain->env());
    ScriptPlayer* caller = Top(env)->callerMovie();
    const SecurityContext* of = user ? user->securityContext.get() : nullptr;
    const SecurityContext* by = caller ? caller->securityContext.get() : nullptr;
    if (of && by && of->GetSecurityDomain(0) != by->GetSecurityDomain(0))
        CallerTop(env)->throwSecurityError(PlayerErrorId::kDisallowedApplicationDomain);
}

// From version 11 on the requested parent is kept; for an older caller null is stored, which also
// clears the wish of an earlier load.
void LoaderObject::storeContext(MethodEnv* env, ApplicationDomainObject* domain, ScriptObject* requestedParent) {
    GC::writeBarrierRC(&m_domain, domain);
    GC::writeBarrierRC(&m_requestedParent, LoaderCallerVersion(env) > 10 ? requestedParent : nullptr);
}

void LoaderObject::_load(MethodEnv* env, LoaderObject* self, ScriptObject* request, bool checkPolicyFile,
                         ApplicationDomainObject* domain, SecurityDomainObject* securityDomain,
                         ScriptObject* requestedParent, Atom parameters, double deblocking, bool allowCodeImport,
                         String* imageDecodingPolicy) {
    loadUrl(env, self, {"Loader.load", false, true}, request, checkPolicyFile, domain, securityDomain,
            requestedParent, parameters, deblocking, allowCodeImport, imageDecodingPolicy);
}

// Goes through four stages: read and check the request, clear the loader, judge the target and the
// context, then set up the job and start it. An error in the first stage leaves the old content
// untouched; from resetInfo on, a throw leaves the loader empty. The order of the checks thus
// decides what a script finds after it catches the error.
void LoaderObject::loadUrl(MethodEnv* env, LoaderObject* self, const UrlLoadKind& kind, ScriptObject* request,
                           bool checkPolicyFile, ApplicationDomainObject* domain, SecurityDomainObject* securityDomain,
                           ScriptObject* requestedParent, Atom parameters, double deblocking, bool allowCodeImport,
                           String* imageDecodingPolicy) {
    PlayerToplevel* top = Top(env);
    // The request's URL, method, data and headers: the script code its getters may run runs
    // before anything is reset.
    ScriptRequestValues asked;
    ReadRequestValues(env, request, &asked);
    PlayerAvmCore* core = Core(env);
    if (kind.readsDecoding && imageDecodingPolicy)
        top->checkEnumArgument(kImageDecodingPolicies, "imageDecodingPolicy", imageDecodingPolicy);
    checkRequestedParent(env, requestedParent);
    ScriptPlayer* requester = top->callerMovie();
    if (!requester) requester = core->rootMovie();
    // Script strings only from here on: nothing with a destructor may be alive at a throw.
    String* refusedHeader = nullptr;
    {
        ScriptRequest r;
        refusedHeader = BuildScriptRequest(core, asked, &r, requester);
        if (!refusedHeader) {
            GC::writeBarrierRC(&self->m_url, Utf8String(core, r.url));
            // The request is parked in a member until the job takes it. A throw further down then
            // passes over no local that needs destroying, and the next load replaces a request
            // left behind.
            self->m_request = std::make_unique<ScriptRequest>(std::move(r));
        }
    }
    // Thrown outside the block above, where the request being built has already been destroyed.
    if (refusedHeader) CallerTop(env)->throwArgumentError1(PlayerErrorId::kHeaderRefused, refusedHeader);
    self->resetInfo();
    self->takeParameters(env, parameters);
    self->dropContent();
    self->detachJob();
    self->m_info->setUrl(self->m_url);
    SecurityContext* caller = requester ? requester->securityContext.get() : nullptr;
    String* callerUrl = Utf8String(core, requester ? requester->url : std::string());
    // The sandbox judges the target first: remote content reads no local files, local-with-file
    // content reaches no network.
    const int32_t verdict =
        ScriptLoadTargetVerdict(core, requester, Utf8Of(self->m_url), UrlStreamSecurity::kContentLoad);
    caller = requester ? requester->securityContext.get() : nullptr;
    if (verdict != kContentAccessAllowed)
        CallerTop(env)->throwSandboxViolation(verdict, kind.operation, callerUrl, self->m_url);
    // Code import is allowed unless a security domain is given: the context's allowCodeImport is
    // taken over below in that case alone.
    self->m_intake.allowCodeImport = true;
    self->m_intake.fromBytes = false;
    // A shared reference, so the requester's context outlives its movie if that goes while the
    // load is running. jobAnswered judges redirects with it.
    self->m_intake.requester = caller ? caller->shared_from_this() : nullptr;
    self->m_headers.clear();
    self->m_contentUrl.clear();
    if (kind.readsDecoding) self->m_deblocking = deblocking;
    checkDomain(env, domain);
    if (securityDomain) {
        // Naming a security domain is for callers in the remote sandbox. They in turn may name
        // only the domain they belong to themselves, as the comparison below requires.
        if (caller && caller->GetSandboxType() != kSandboxRemote)
            CallerTop(env)->throwSecurityError(PlayerErrorId::kLocalSecurityDomain, callerUrl, self->m_url);
        const SecurityContext* given = securityDomain->context.get();
        if (given && caller && given->GetSecurityDomain(0) != caller->GetSecurityDomain(0))
            CallerTop(env)->throwSecurityError(PlayerErrorId::kDisallowedSecurityDomain);
        self->m_intake.allowCodeImport = allowCodeImport;
    }
    self->storeContext(env, domain, requestedParent);
    // The info names the domain from the start of the load. takeContent sets it again once the
    // movie exists.
    if (self->m_domain) self->m_info->setApplicationDomain(self->m_domain);
    DisplayNodeHost* host = core->nodeHost();
    URLStreamHost* streams = host ? host->StreamHost() : nullptr;
    // Content that came down the media engine's road loads down it as well.
    const bool viaEngine = kind.viaEngine || (caller && caller->mediaLoaderContext);
    // Stays null when there is no stream host, which ends in the same IOError as a stream that
    // could not be opened.
    LoadJob* job = nullptr;
    if (streams && viaEngine)
        job = new LoaderMediaLoadJob(streams, self);
    else if (streams)
        job = new LoaderLoadJob(streams, self);
    URLStream* stream = job ? job->Stream() : nullptr;
    if (!stream || !stream->Provider()) {
        // The stream is the job itself, and m_job does not point at it yet, so deleting it leaves
        // nothing dangling. Deleting null does nothing.
        delete stream;
        env->core()->throwErrorV(CallerTop(env)->findClassByName("kestrel.errors.IOError"),
                                 PlayerErrorId::kStreamNotOpened, nullptr, nullptr, nullptr);
    }
    self->m_job = job;
    self->m_viaEngine = viaEngine;
    self->keepAlive(true);
    const int32_t version = requester ? requester->GetMovieVersion() : 0;
    {
        // A POST sends the request's data and headers; a GET took its data into the URL.
        std::unique_ptr<ScriptRequest> r = std::move(self->m_request);
        // The kind of load travels with the request: with a security domain it is an import, and
        // LoaderApproval::Of later reads this kind to decide whether the target has to agree.
        stream->SetRequest(
            r->url, r->body, r->headerText, nullptr, LoadTarget(), r->flags,
            std::make_unique<UrlStreamSecurity>(
                securityDomain ? UrlStreamSecurity::kImportLoad : UrlStreamSecurity::kContentLoad, requester),
            {}, version);
    }
    // Whether the loader's code may read the content's data: asked of the sandbox's judge,
    // with a policy file when the context asks for one; the load goes on either way, after the
    // policy file's answer when one is awaited.
    self->m_permission = std::make_shared<int32_t>(1);
    // The permission cell made above is new for each load and holds 1 for readable, 4 for refused
    // and 0 while a policy file is awaited. Late callbacks hold it weakly, so they notice that
    // their load has been replaced when the cell is gone.
    bool awaitsPolicy = false;
    SecurityContextTable* table = requester && requester->host ? requester->host->securityTable : nullptr;
    if (table && caller) {
        const std::string target = Utf8Of(self->m_url);
        if (checkPolicyFile) {
            *self->m_permission = 0;
            std::weak_ptr<int32_t> cell = self->m_permission;
            // True while the question is being put. An answer that comes at once only fills the
            // cell, awaitsPolicy turns out false and the last line starts the transfer. An answer
            // that comes later finds it false and starts the transfer itself. Either way the start
            // happens once.
            auto asking = std::make_shared<bool>(true);
            CorePlayer* player = streams->StreamPlayer();
            auto ask = std::make_unique<UrlPermissionRequest>(
                core->securityState, caller->shared_from_this(),
                [cell, asking, self, job, player](UrlPermissionRequest&, bool allowed) {
                    std::shared_ptr<int32_t> p = cell.lock();
                    if (!p) return;
                    *p = allowed ? 1 : 4;
                    if (*asking) return;
                    // The cell lives as long as this load of the loader; a closed load stays closed.
                    auto start = [cell, self, job] {
                        // The cell is tested first, because self is a bare pointer: the cell
                        // belongs to the loader, so while it lives the loader does too. Only then
                        // may m_job be read, to see whether this job was closed or replaced.
                        if (cell.expired() || self->m_job != job) return;
                        URLStream* s = job->Stream();
                        if (!s->Start()) s->OnFailed();
                    };
                    if (player)
                        player->RunAtNextPump(start);
                    else
                        start();
                },
                requester->url, target, caller->GetOriginURLString(), target, UrlPermissionRequest::kMatchExact, true,
                false);
            // The policy file is fetched down the same road as the content.
            ask->viaNetContext = viaEngine;
            ResolveRequestURL(*table, std::move(ask));
            *asking = false;
            awaitsPolicy = *self->m_permission == 0;
        } else {
            // Without a policy file the judge answers on the spot, and the transfer starts below
            // whatever it said; a 4 merely hides the data.
            const int32_t access = CheckDataAccess(*table, caller->shared_from_this(), target);
            *self->m_permission = access == kContentAccessAllowed ? 1 : 4;
        }
    }
    // A transfer that cannot start fails as a missing file would.
    if (!awaitsPolicy && !stream->Start()) stream->OnFailed();
}

void LoaderObject::_loadBytes(MethodEnv* env, LoaderObject* self, ScriptObject* bytes, bool checkPolicyFile,
                              ApplicationDomainObject* domain, SecurityDomainObject* securityDomain,
                              ScriptObject* requestedParent, Atom parameters, double deblocking, bool allowCodeImport,
                              String* imageDecodingPolicy) {
    PlayerToplevel* top = Top(env);
    self->resetInfo();
    self->takeParameters(env, parameters);
    top->checkNull(bytes, "bytes");
    // Another worker could change shared bytes while the movie reads them.
    ByteArray& data = static_cast<ByteArrayObject*>(bytes)->byteArray();
    if (data.isShareable()) CallerTop(env)->throwArgumentError(ErrorId::kSharedByteArrayRefused);
    // Nor may a listener this call runs ("unload" of the old content, the new content's own
    // code) make them shareable meanwhile.
    const bool wasInUse = data.inNativeUse;
    data.inNativeUse = true;
    // A throw inside is caught so that the in-use mark is put back first, and is then passed on
    // unchanged. The earlier value is restored rather than false, since an outer call may be using
    // the same bytes.
    Exception* thrown = catchException(env->core(), [&] {
        self->loadBytesInUse(env, data, checkPolicyFile, domain, securityDomain, requestedParent, deblocking,
                             allowCodeImport, imageDecodingPolicy);
    });
    data.inNativeUse = wasInUse;
    if (thrown) env->core()->throwException(thrown);
}

void LoaderObject::loadBytesInUse(MethodEnv* env, ByteArray& data, bool checkPolicyFile,
                                  ApplicationDomainObject* domain, SecurityDomainObject* securityDomain,
                                  ScriptObject* requestedParent, double deblocking, bool allowCodeImport,
                                  String* imageDecodingPolicy) {
    LoaderObject* self = this;
    PlayerToplevel* top = Top(env);
    if (imageDecodingPolicy) top->checkEnumArgument(kImageDecodingPolicies, "imageDecodingPolicy", imageDecodingPolicy);
    self->dropContent();
    // Closed after the old content's "unload" event, so a load that a listener began there ends as
    // well.
    self->detachJob();
    // The old content is gone by now: empty bytes throw, and so do the context checks that follow,
    // and the loader is left empty.
    if (data.getLength() == 0) CallerTop(env)->throwArgumentError(PlayerErrorId::kEmptyLoadBytes);
    checkRequestedParent(env, requestedParent);
    PlayerAvmCore* core = Core(env);
    // For bytes the context may name no security domain and ask for no policy file, but it has to
    // bring an application domain.
    if (securityDomain)
        CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass,
                                         PlayerErrorId::kParameterMustBeNull,
                                         core->newStringUTF8("LoaderContext.securityDomain"));
    if (checkPolicyFile)
        CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass,
                                         PlayerErrorId::kParameterMustBeFalse,
                                         core->newStringUTF8("LoaderContext.checkPolicyFile"));
    if (!domain) CallerTop(env)->throwArgumentErrorName(ErrorId::kArgumentNull, "applicationDomain");
    checkDomain(env, domain);
    self->storeContext(env, domain, requestedParent);
    self->m_intake.allowCodeImport = allowCodeImport;
    self->m_intake.fromBytes = true;
    self->m_viaEngine = false;
    self->m_headers.clear();
    self->m_deblocking = deblocking;
    // Dropping the cell also silences a policy answer still on its way for an earlier URL load:
    // its callback finds the cell gone.
    self->m_permission.reset();
    ScriptPlayer* caller = top->callerMovie();
    if (!caller) caller = core->rootMovie();
    self->m_intake.requester = caller && caller->securityContext ? caller->securityContext : nullptr;
    // Bytes have no URL of their own, so the calling movie's stands in for it, and this is what
    // the info's url answers.
    GC::writeBarrierRC(&self->m_url, Utf8String(core, caller ? caller->url : std::string()));
    self->m_info->setUrl(self->m_url);
    // A copy is played, so changes a script makes to its array afterwards do not reach the content
    // or what LoaderInfo.bytes answers.
    self->m_data.assign(data.readableBytes(), data.readableBytes() + data.getLength());
    const uint32_t length = uint32_t(self->m_data.size());
    // The bytes are played within the call, so a refusal of code is thrown from it.
    const bool took = self->takeContent();
    // A refusal of the kind that is thrown ends the call here. Its id is cleared so that it is not
    // told a second time as an event.
    if (!took && self->m_intake.Thrown()) {
        const int32_t id = self->m_intake.refusedId;
        String* first = self->m_intake.refusedFirst.empty() ? nullptr : Utf8String(core, self->m_intake.refusedFirst);
        self->m_intake.refusedId = 0;
        CallerTop(env)->throwSecurityError(id, first);
    }
    self->m_info->bytesLoaded = self->m_info->bytesTotal = length;
    // The content is there at once; its events come with the next frame, as a load's would.
    self->pending = kPendingOpen | kPendingProgress;
    // For content that worked, all four bits are set: the first turn of deliverPending sends
    // "open" and "progress", the completion turn sends "init" and "complete". A failure is sent in
    // the first turn, after "progress".
    if (took) {
        self->pending |= kPendingInit | kPendingComplete;
    } else if (self->m_intake.refusedId) {
        self->pending |= kPendingSecurityError;
    } else {
        self->pending |= kPendingError;
        // Worked out now, while the movie that failed is still there to be asked.
        self->pendingError = self->failedContentError();
    }
    // Holds the loader until deliverPending has sent the last of these events.
    self->keepAlive(true);
}

double LoaderObject::_getJPEGLoaderContextdeblockingfilter(MethodEnv* env, LoaderObject*, Atom context) {
    if (LoaderCallerVersion(env) < 10 || !isObjectAtom(context)) return 0;
    PlayerAvmCore* core = Core(env);
    ClassClosure* jpeg = core->findClassByName("kestrel.system.JPEGLoaderContext");
    if (!istype(context, jpeg->ivtable()->traits)) return 0;
    // Zero means no filter, and it is the answer as well for callers below version 10 and for a
    // context that is not of the JPEG class.
    double value = 0;
    // A getter of a subclass that throws counts as no filter.
    catchException(core, [&] {
        value = AvmCore::number(
            env->toplevel()->getpublicproperty(context, core->internConstantStringLatin1("deblockingFilter")));
    });
    return value;
}

// Sends the events that loadBytes left waiting, in two turns: completion false for the opening,
// the progress and any error, completion true for "init" and "complete". The order of the list is
// the order in which scripts hear them.
void LoaderObject::deliverPending(bool completion) {
    // A load whose first events wait completes after them.
    if (completion && (pending & (kPendingOpen | kPendingProgress))) return;
    const uint8_t due = completion ? uint8_t(kPendingInit | kPendingComplete)
                                   : uint8_t(kPendingOpen | kPendingProgress | kPendingError | kPendingSecurityError);
    // Each event is taken before it is sent: a listener may load anew.
    for (Pending bit :
         {kPendingOpen, kPendingProgress, kPendingInit, kPendingComplete, kPendingError, kPendingSecurityError}) {
        // The bits are read afresh for each event. If a listener unloads the loader, dropContent
        // has zeroed them and the rest is not sent.
        if (!(pending & bit & due)) continue;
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
                dispatchComplete();
                break;
            case kPendingError:
                dispatchIOError(pendingError);
                break;
            case kPendingSecurityError:
                dispatchRefusal();
                break;
        }
    }
    // A listener may have started a URL load meanwhile; its job then keeps the loader alive in
    // place of the events.
    if (!pending && !m_job) keepAlive(false);
}

void LoaderObject::jobOpened() { dispatchPlain("open"); }

// A negative total means that the length is not known. It is told as 0, and jobData raises it as
// bytes come in.
void LoaderObject::jobTotal(int64_t total) { m_info->bytesTotal = total < 0 ? 0 : uint32_t(total); }

void LoaderObject::jobData(const uint8_t* bytes, int32_t length) {
    m_data.insert(m_data.end(), bytes, bytes + length);
    m_info->bytesLoaded += uint32_t(length);
    // The total never lags behind what has arrived. With an unknown length and pieces of 1000 and
    // 500 bytes, scripts see 1000 of 1000 and then 1500 of 1500; with an announced 1200 they see
    // 1000 of 1200 and then 1500 of 1500.
    if (m_info->bytesTotal < m_info->bytesLoaded) m_info->bytesTotal = m_info->bytesLoaded;
    // Content whose data the loader's code may not read tells nothing of its progress, unless
    // the administrator lets it.
    if (permission() == 1 || insecureProgressAllowed()) dispatchProgress();
}

void LoaderObject::jobAnswered(const std::string& url) {
    // An answer from the URL asked for, however its letters are cased, is no redirect: the
    // permission found at the start stays valid.
    if (SameUrlIgnoringCase(url, Utf8Of(m_url))) {
        m_contentUrl.clear();
        return;
    }
    m_contentUrl = url;
    // Whether the loader's code may read the data is asked of the place it comes from: what the
    // URL asked for allowed does not carry over. A policy answer still to come for that URL is
    // not heard any more.
    const std::shared_ptr<SecurityContext>& reader = m_intake.requester;
    SecurityContextTable* table = reader ? reader->table : nullptr;
    // When no context or no table is there to judge, the data counts as not readable.
    const bool readable = table && CheckDataAccess(*table, reader, url) == kContentAccessAllowed;
    m_permission = std::make_shared<int32_t>(readable ? 1 : 4);
}

// Ends a load whose bytes are all in. The job is unhooked and told to forget the loader before the
// first event, so a listener that loads anew sets a fresh m_job which nothing below overwrites.
// The status event comes first, then the outcome: "init" and "complete", a refusal, or an ioError.
void LoaderObject::jobComplete(int32_t httpStatus) {
    const std::string endedAt = jobEndedAt();
    LoadJob* job = m_job;
    m_job = nullptr;
    if (job) {
        // The headers are copied out before the job is let go, as takeContent hands them to the
        // movie.
        if (URLStreamProvider* provider = job->Stream()->Provider()) m_headers = provider->responseHeaders;
        job->Forget();
    }
    dispatchHttpStatus(httpStatus, endedAt);
    // A server's error page is no content.
    if (httpStatus >= 400) {
        dispatchIOError(PlayerErrorId::kUrlNotFound);
    } else if (takeContent()) {
        dispatchPlain("init");
        dispatchComplete();
    } else if (m_intake.refusedId) {
        dispatchRefusal();
    } else {
        dispatchIOError(failedContentError());
    }
    // Tested after the events: if a listener began another load, its job is in m_job and the
    // loader has to stay alive for it.
    if (!m_job && !pending) keepAlive(false);
}

// Ends a load that broke off. A transfer that never opened gives kUrlNotFound; one that opened
// with status 200 and then stopped gives kLoadNeverCompleted; one that opened with status 404
// gives kUrlNotFound again.
void LoaderObject::jobFailed(int32_t httpStatus, bool opened) {
    const std::string endedAt = jobEndedAt();
    LoadJob* job = m_job;
    m_job = nullptr;
    if (job) job->Forget();
    dispatchHttpStatus(httpStatus, endedAt);
    // A server's error page that arrived is still a page not found.
    dispatchIOError(opened && httpStatus < 400 ? PlayerErrorId::kLoadNeverCompleted : PlayerErrorId::kUrlNotFound);
    if (!m_job && !pending) keepAlive(false);
}

// Ends a load that the sandbox or the target turned down. It differs from jobFailed in the event:
// scripts get a security error that names both sides, not an ioError.
void LoaderObject::jobRefused(int32_t id, const std::string& requesterUrl, const std::string& targetUrl,
                              int32_t httpStatus) {
    const std::string endedAt = jobEndedAt();
    LoadJob* job = m_job;
    m_job = nullptr;
    if (job) job->Forget();
    dispatchHttpStatus(httpStatus, endedAt);
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    dispatchSecurityError(id, Utf8String(core, requesterUrl), Utf8String(core, targetUrl));
    if (!m_job && !pending) keepAlive(false);
}

// The comparison matters because an old job may be destroyed when a newer one has already taken
// its place; the newer one must stay.
void LoaderObject::jobGone(LoadJob* job) {
    if (m_job == job) m_job = nullptr;
}

// Closing is an error when no job is running, which includes content from loadBytes: its waiting
// events are not a stream. Events still pending keep the loader alive after the close.
void LoaderObject::_close(MethodEnv* env, LoaderObject* self) {
    if (!self->m_job)
        env->core()->throwErrorV(CallerTop(env)->findClassByName("kestrel.errors.IOError"),
                                 PlayerErrorId::kStreamNotOpened, nullptr, nullptr, nullptr);
    self->detachJob();
    if (!self->pending) self->keepAlive(false);
}

void LoaderObject::_unload(MethodEnv* env, LoaderObject* self, bool stop, bool gc) {
    // Noted before dropContent clears the field, since the request for a collection below depends
    // on it.
    const bool hadContent = self->m_content != nullptr;
    self->resetInfo();
    // The content's movie goes whether or not it is asked to stop: nothing plays on unseen.
    self->dropContent();
    // unloadAndStop(true): what the content leaves behind goes at the collector's next entry.
    if (hadContent && stop && gc) GC::getGC(self)->requestCollection();
    // The type data cached for the content's classes would keep them.
    env->core()->flushCaches();
}

DisplayObjectObject* LoaderObject::get_content(MethodEnv* env, LoaderObject* self) {
    // An empty loader answers null with no sandbox question, so only real content can lead to a
    // violation.
    if (!self->m_content) return nullptr;
    self->checkContentAccess(env, "Loader.content");
    return self->m_content;
}

LoaderInfoObject* LoaderObject::get_contentLoaderInfo(MethodEnv*, LoaderObject* self) { return self->m_info; }

// The child methods a loader refuses share this throw; the returns after it are never reached. The
// loader's own code is not affected, as it places content through attachChild and detachChildAt.
static void RefuseChildChange(MethodEnv* env) {
    env->core()->throwErrorV(Top(env)->playerClass(PlayerAvmCore::kIllegalOperationErrorClass),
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

template <class S>
LoaderLoadJobOf<S>::~LoaderLoadJobOf() {
    // A job that is destroyed while it still has an owner clears the loader's pointer to it, which
    // would otherwise dangle.
    if (this->m_owner) this->m_owner->jobGone(this);
}

// Decides whether a URL may be contacted, both for the first request and for the place a redirect
// led to. True lets the caller go on. False means that the caller must send nothing: either the
// job has already reported its end, or an approval is being awaited and OnPermission carries on
// from there.
template <class S>
bool LoaderLoadJobOf<S>::Admit(const std::string& urlText) {
    if (!this->Live()) return true;
    URLStreamProvider* provider = this->Provider();
    // Remote content reads no local files.
    const UrlStreamSecurity* security = provider->security.get();
    const std::string requester = security ? security->requesterUrl : std::string();
    const ScriptPlayer* movie = security ? security->RequesterMovie() : nullptr;
    const SecurityContext* context = movie ? movie->securityContext.get() : nullptr;
    // A script URL cannot be loaded as content and ends like a transfer that failed.
    if (loadurl::IsScriptUrl(urlText)) {
        OnFailed();
        return false;
    }
    // The sandbox's say on the target comes before any byte is sent (the host reports).
    const bool targetRefused =
        context && this->Host()->CheckGetURLTarget(urlText, context, UrlStreamSecurity::kContentLoad) != 1;
    if (targetRefused || (IsLocalFileRefusedTo(context, requester, urlText) && this->Host()->LocalAccessGuard())) {
        // A refusal of the sandbox, not a missing file.
        this->m_ended = true;
        // m_ended was set just before, so a close or failure notice that follows the cancelling
        // does not report the end again.
        this->Report([&](LoaderObject* l) { l->jobRefused(PlayerErrorId::kSandboxCannotLoad, requester, urlText); });
        provider->Cancel();
        return false;
    }
    // Nothing goes to the target that it has not approved; a redirect is asked about anew.
    const LoaderApproval need = LoaderApproval::Of(*provider);
    // Remembers the approved URL so that the same target is not asked twice: after an approval the
    // transfer begins, and when the answer comes from that very URL this test passes. A redirect
    // to another URL does not match and is asked about.
    if (!need.Needed() || urlText == m_approvedUrl) return true;
    if (!AskApproval(urlText, need)) return false;
    m_approvedUrl = urlText;
    return true;
}

// Lists what in the request needs the target's consent: content imported into the caller's
// security domain, custom headers, or a posted body. The three are found independently, so several
// may be set at once.
LoaderApproval LoaderApproval::Of(const URLStreamProvider& request) {
    LoaderApproval need;
    need.importsContent = request.security && request.security->kind == UrlStreamSecurity::kImportLoad;
    need.headers = !HttpHeaders::CustomHeaderNames(request.headerText).empty();
    // A body counts only for a POST that really carries one. Its content type then decides: just
    // that header is put into the set below, so custom headers do not influence this answer and
    // are judged separately.
    if ((request.loadFlags & loadflags::kPost) && !request.body.empty()) {
        std::string contentType;
        std::vector<std::string> custom;
        HttpHeaders::SplitRequestText(request.headerText, &contentType, &custom);
        HttpHeaders type;
        type.Set(contentType, HttpHeaders::kContentType);
        need.body = !type.IsSimpleRequestHeaderSet();
    }
    return need;
}

// When several things needed consent, a single error is told, and the body goes before the import
// and the import before the headers: a refused POST with custom headers gives
// kSandboxCannotUpload.
int32_t LoaderApproval::RefusalId() const {
    if (body) return PlayerErrorId::kSandboxCannotUpload;
    return importsContent ? PlayerErrorId::kSandboxCannotLoad : PlayerErrorId::kHeadersNotPermitted;
}

// Puts the question to the target. True means that the approval is at hand and the caller may go
// on at once. On false the caller stops, and OnPermission either starts the transfer or reports
// the refusal.
template <class S>
bool LoaderLoadJobOf<S>::AskApproval(const std::string& target, const LoaderApproval& need) {
    URLStreamProvider* provider = this->Provider();
    const UrlStreamSecurity* security = provider->security.get();
    const std::string requesterUrl = security ? security->JudgingURL() : std::string();
    const int32_t refusalId = need.RefusalId();
    CorePlayer* player = this->Host()->StreamPlayer();
    // A host without a judgement vouches for nothing.
    if (!player) {
        // The refusal takes the same way as one that arrives later, so the loader is told and the
        // transfer cancelled in one place.
        OnPermission(requesterUrl, target, refusalId, false);
        return false;
    }
    const std::shared_ptr<SecurityContext> context = security ? security->JudgingContext() : nullptr;
    auto ask = std::make_unique<UrlPermissionRequest>(player->contextTable.player, context, nullptr, requesterUrl,
                                                      target, context ? context->GetOriginURLString() : std::string(),
                                                      target, UrlPermissionRequest::kMatchExact,
                                                      need.importsContent || need.body, need.headers);
    ask->requesterId = provider->id;
    ask->requestHeaders = HttpHeaders::CustomHeaderNames(provider->headerText);
    ask->postsData = need.body;
    ask->quiet = true;
    ask->viaNetContext = PoliciesViaEngine();
    // The texts are captured by value, as the answer may come long after this call has returned.
    // The job is not captured: it is taken from the stream that is handed in, and a stream of
    // another type is ignored.
    auto verdict = [requesterUrl, target, refusalId](URLStream* s, bool allowed) {
        if (auto* job = dynamic_cast<LoaderLoadJobOf<S>*>(s))
            job->OnPermission(requesterUrl, target, refusalId, allowed);
    };
    return player->AskStreamPermission(std::move(ask), std::move(verdict));
}

// Takes the target's answer, which may come much later than the question. An answer for a transfer
// that has been cancelled is dropped without a word.
template <class S>
void LoaderLoadJobOf<S>::OnPermission(const std::string& requesterUrl, const std::string& target, int32_t refusalId,
                                      bool allowed) {
    URLStreamProvider* provider = this->Provider();
    if (!provider || provider->cancelled.load()) return;
    // A loader that went meanwhile wants nothing more.
    if (!this->Live()) {
        provider->Cancel();
        return;
    }
    if (allowed) {
        // Recorded before the transfer begins, so that Admit lets this URL through when the answer
        // arrives from it.
        m_approvedUrl = target;
        if (!BeginTransfer()) OnFailed();
        return;
    }
    this->m_ended = true;
    // Read before the report, since the report runs listeners.
    const int32_t status = provider->httpStatus;
    this->Report([&](LoaderObject* l) { l->jobRefused(refusalId, requesterUrl, target, status); });
    provider->Cancel();
}

template <class S>
int LoaderLoadJobOf<S>::NotifyPlayer(int) {
    if (!this->Live() || this->m_opened) return 0;
    // Set before the report, so "open" is told once, even if a listener causes another notice.
    this->m_opened = true;
    this->Report([](LoaderObject* l) { l->jobOpened(); });
    return 0;
}

template <class S>
void LoaderLoadJobOf<S>::OnTotalLength(int64_t total) {
    if (this->Live()) this->m_owner->jobTotal(total);
}

template <class S>
void LoaderLoadJobOf<S>::OnData(const uint8_t* bytes, int32_t length) {
    if (!this->Live() || length <= 0) return;
    // Bytes may come before any notice of the opening. The loader is then told of the opening
    // first, so scripts hear "open" ahead of "progress".
    if (!this->m_opened) NotifyPlayer(0);
    // The owner is tested again because an "open" listener may have closed the load a moment ago.
    if (this->m_owner) this->Report([&](LoaderObject* l) { l->jobData(bytes, length); });
}

// The transfer is over. The first end to arrive wins: m_ended is set before the report, so a later
// close, failure or refusal tells the loader nothing more. The provider is released at the end in
// either case, whether or not anybody was told.
template <class S>
void LoaderLoadJobOf<S>::OnClose() {
    if (this->Live() && !this->m_ended) {
        this->m_ended = true;
        const int32_t status = this->Provider()->httpStatus;
        this->Report([&](LoaderObject* l) { l->jobComplete(status); });
        this->Provider()->Cancel();
    }
    if (this->Provider()) this->Provider()->Release();
}

// Called by the stream and also from within, when a transfer cannot start or Admit turns a script
// URL away. Whether the load had opened is passed on, because jobFailed picks the error by it.
template <class S>
void LoaderLoadJobOf<S>::OnFailed() {
    if (this->Live() && !this->m_ended) {
        this->m_ended = true;
        const int32_t status = this->Provider()->httpStatus;
        const bool opened = this->m_opened;
        this->Report([&](LoaderObject* l) { l->jobFailed(status, opened); });
        this->Provider()->Cancel();
    }
    if (this->Provider()) this->Provider()->Release();
}

// The target did not agree to the request's headers or body. This ends the job as OnFailed does,
// but as a refusal: with a body that needs consent the error speaks of the upload, otherwise of
// the headers.
template <class S>
void LoaderLoadJobOf<S>::OnHeadersRefused(const std::string& targetUrl) {
    if (this->Live() && !this->m_ended) {
        this->m_ended = true;
        URLStreamProvider* provider = this->Provider();
        const UrlStreamSecurity* security = provider->security.get();
        const std::string requesterUrl = security ? security->JudgingURL() : std::string();
        const int32_t id =
            LoaderApproval::Of(*provider).body ? PlayerErrorId::kSandboxCannotUpload : PlayerErrorId::kHeadersNotPermitted;
        const int32_t status = provider->httpStatus;
        this->Report([&](LoaderObject* l) { l->jobRefused(id, requesterUrl, targetUrl, status); });
        provider->Cancel();
    }
    if (this->Provider()) this->Provider()->Release();
}

// The members of the template are defined in this source file, so each stream type that is used
// has to be instantiated here. Another type without its own line would fail to link.
template class LoaderLoadJobOf<URLStream>;
template class LoaderLoadJobOf<EngineURLStream>;

// ---- movies and their LoaderInfos

DisplayObjectObject* MovieRootOf(DisplayObjectObject* o) {
    // A parent chain has no loop (an object never holds an ancestor), however deep it goes.
    for (; o; o = o->parent()) {
        ScriptThread* t = o->timeline;
        ScriptPlayer* movie = t ? t->movie : nullptr;
        // The nearest movie wins: for an object inside loaded content the walk ends at the root of
        // that content and does not go on to the movie around the loader. An object that is on no
        // movie's tree reaches the end and gives null.
        if (movie && o->node && movie->rootObject == o->node) return o;
    }
    return nullptr;
}

ScriptPlayer* MovieOfDisplayObject(PlayerAvmCore*, DisplayObjectObject* o) {
    DisplayObjectObject* root = MovieRootOf(o);
    return root ? root->timeline->movie : nullptr;
}

LoaderInfoObject* LoaderInfoOfMovie(PlayerAvmCore* core, ScriptPlayer* movie) {
    if (!movie) return nullptr;
    // A movie that a loader brought is described by that loader's info. The root movie has an info
    // of its own, and for any movie that is neither the answer is null.
    if (auto* loader = static_cast<LoaderObject*>(core->loaderOfMovie(movie))) return loader->info();
    return movie == core->rootMovie() ? static_cast<LoaderInfoObject*>(core->loaderInfo()) : nullptr;
}

}  // namespace kestrel_api
