/*
 * Carries script network requests: loads whose bytes come back as events, sends without an answer,
 * and navigations. A request object is read into ScriptRequestValues, which BuildScriptRequest
 * turns into URL, flags, body and header text, or into the name of a refused header that the
 * caller throws. For a load, startLoad makes a NetLoadJob whose stream callbacks come back to the
 * loader as jobOpened, jobTotal, jobData and then jobEnded or jobRefused. Loader and job point at
 * each other, so whichever goes first must clear the other's pointer. The loader is kept alive
 * from start to end, and an end that comes while it is starting is told later.
 */
#include "kestrel/api/URLLoaderObject.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>

#include "core/KestrelString.h"
#include "gc/GC.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/EngineURLStream.h"
#include "kestrel/swf/LoadUrl.h"
#include "kestrel/swf/RequestHeaders.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/UrlVariables.h"
#include "kestrel/swf/URLStream.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;

namespace kestrel_api {

// ---- requests

namespace {

// Null and undefined both give a null String, so a property left unset differs from one set to an
// empty text.
String* RequestStringProperty(Toplevel* top, ScriptObject* o, const char* name) {
    const Atom a = top->getpublicproperty(o->toAtom(), top->core()->internConstantStringLatin1(name));
    return isNullOrUndefined(a) ? nullptr : top->core()->string(a);
}

}  // namespace

void ReadRequestValues(MethodEnv* env, ScriptObject* request, ScriptRequestValues* v) {
    // The overload below reads the request without a test, so its direct callers must pass an
    // object.
    Top(env)->checkNull(request, "request");
    ReadRequestValues(env->toplevel(), request, v);
}

void ReadRequestValues(Toplevel* top, ScriptObject* request, ScriptRequestValues* v) {
    AvmCore* core = top->core();
    v->url = RequestStringProperty(top, request, "url");
    v->method = RequestStringProperty(top, request, "method");
    v->contentType = RequestStringProperty(top, request, "contentType");
    const Atom data = top->getpublicproperty(request->toAtom(), core->internConstantStringLatin1("data"));
    // A ByteArray is sent as its raw bytes; other data is sent as its text, which for an object
    // may run its toString.
    if (isObjectAtom(data) && istype(data, top->builtinClass(Toplevel::kByteArrayClass)->ivtable()->traits))
        v->dataBytes = static_cast<ByteArrayObject*>(atomPtr(data));
    else if (!isNullOrUndefined(data))
        v->dataText = core->string(data);
    const Atom headers = top->getpublicproperty(request->toAtom(), core->internConstantStringLatin1("requestHeaders"));
    if (isObjectAtom(headers)) v->headers = static_cast<ScriptObject*>(atomPtr(headers));
}

namespace {

// The name and value pairs of the request's URLRequestHeader objects; other elements are left
// out. Reading their fields runs no script code.
std::vector<std::pair<std::string, std::string>> RequestHeaderPairs(AvmCore* core, ScriptObject* list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Anything but an Array, a missing list included, counts as no headers.
    ArrayObject* array = list ? list->asArrayObject() : nullptr;
    if (!array) return pairs;
    auto* player = static_cast<PlayerAvmCore*>(core);
    ClassClosure* cls = player->findClassByName("kestrel.net.URLRequestHeader");
    Toplevel* top = player->playerToplevel();
    const uint32_t n = array->getLength();
    for (uint32_t i = 0; i < n; ++i) {
        const Atom h = array->getUintProperty(i);
        if (!cls || !isObjectAtom(h) || !istype(h, cls->ivtable()->traits)) continue;
        const Atom name = top->getpublicproperty(h, core->internConstantStringLatin1("name"));
        const Atom value = top->getpublicproperty(h, core->internConstantStringLatin1("value"));
        // A header object whose name or value is null or not a string is left out whole, not sent
        // half empty.
        if (atomKind(name) != kStringType || atomKind(value) != kStringType || isNull(name) || isNull(value)) continue;
        pairs.emplace_back(Utf8Text(static_cast<String*>(atomPtr(name))),
                           Utf8Text(static_cast<String*>(atomPtr(value))));
    }
    return pairs;
}

}  // namespace

String* BuildScriptRequest(PlayerAvmCore* core, const ScriptRequestValues& v, ScriptRequest* out,
                           const ScriptPlayer* base) {
    const std::string contentType = Utf8Text(v.contentType);
    const std::vector<std::pair<std::string, std::string>> headers = RequestHeaderPairs(core, v.headers);
    // The check comes before `out` is touched, so a refusal leaves the request as the caller made
    // it. The text returned goes into the error's message.
    if (const std::string* refused = FirstRefusedRequestHeaderText(contentType, headers))
        return core->newStringUTF8(refused->c_str(), int32_t(refused->size()));
    // Relative URLs are resolved against the given movie, or the root movie when none is given.
    const ScriptPlayer* from = base ? base : core->rootMovie();
    out->url = loadurl::Resolve(from ? from->url : std::string(), Utf8Text(v.url));
    std::vector<uint8_t> data;
    if (v.dataBytes) {
        ByteArray& b = v.dataBytes->byteArray();
        // The whole array is sent, whatever its position; an empty one leaves the body empty
        // without asking for its bytes.
        if (b.getLength()) data.assign(b.readableBytes(), b.readableBytes() + b.getLength());
    } else if (v.dataText) {
        const std::string text = Utf8Text(v.dataText);
        data.assign(text.begin(), text.end());
    }
    // The comparison is exact: a method that is missing or spelled otherwise goes out as a GET.
    // The content type and headers reach the header text of a POST alone, though a refused one
    // stops a GET too.
    if (Utf8Text(v.method) == "POST") {
        out->flags = loadflags::kPost;
        out->body = std::move(data);
        out->headerText = BuildRequestHeaderText(contentType, headers);
    } else {
        out->flags = loadflags::kGet;
        // A GET carries its data in the query.
        if (!data.empty()) {
            // Data "a=1" makes "page?a=1" of "page", and "page?x=2&a=1" of "page?x=2".
            out->url += out->url.find('?') == std::string::npos ? '?' : '&';
            out->url.append(data.begin(), data.end());
        }
    }
    return nullptr;
}

// Two tests in turn: the stream host judges the target if there is a caller context, then the rule
// for local files may still refuse what was allowed. A refusal of the first is returned unchanged,
// so the caller can tell which rule applied.
int32_t ScriptLoadTargetVerdict(PlayerAvmCore* core, ScriptPlayer* requester, const std::string& target, int32_t kind) {
    // The context is assigned first because a movie may not have one yet, and the judge is passed
    // over without it.
    if (requester) requester->AssignSecurityContext();
    SecurityContext* caller = requester ? requester->securityContext.get() : nullptr;
    DisplayNodeHost* nodes = core->nodeHost();
    URLStreamHost* judge = nodes ? nodes->StreamHost() : nullptr;
    int32_t verdict = kContentAccessAllowed;
    if (judge && caller) verdict = judge->CheckGetURLTarget(target, caller, kind);
    if (verdict == kContentAccessAllowed &&
        IsLocalFileRefusedTo(caller, requester ? requester->url : std::string(), target))
        verdict = kContentAccessRefusedLocal;
    return verdict;
}

namespace {

ArrayObject* NetNewArray(Toplevel* top) {
    // The first slot of argv is the receiver and is not counted, hence one element for zero
    // arguments.
    Atom argv[1] = {nullObjectAtom};
    return static_cast<ScriptObject*>(atomPtr(top->builtinClass(Toplevel::kArrayClass)->construct(0, argv)))
        ->asArrayObject();
}

void NetPushAtom(ArrayObject* list, Atom a) { list->push(&a, 1); }

// One registry for the process, made on first use; AbandonLoadsOf picks out the loaders of one
// machine by its core.
KeptTransfers& KeptLoads() {
    static KeptTransfers kept;
    return kept;
}

// Starts a job on the player's streams for the movie whose code asks; false when none can run.
bool StartNetJob(URLStream* job, MethodEnv* env, ScriptRequest& r) {
    PlayerAvmCore* core = Core(env);
    // The movie whose code made the call answers for the load; without one, the root movie does.
    ScriptPlayer* requester = Top(env)->callerMovie();
    if (!requester) requester = core->rootMovie();
    const int32_t version = requester ? requester->GetMovieVersion() : 0;
    job->SetRequest(r.url, r.body, r.headerText, nullptr, LoadTarget(), r.flags,
                    std::make_unique<UrlStreamSecurity>(UrlStreamSecurity::kDataLoad, requester), {}, version);
    // Nothing goes out before the sandbox, or the target's policy file, permits it.
    CorePlayer* player = job->Host() ? job->Host()->StreamPlayer() : nullptr;
    if (!player) return job->Start();
    return player->StartDataStreamWhenPermitted(job, requester, r.url,
                                                (r.flags & loadflags::kPost) ? r.headerText : std::string());
}

}  // namespace

// ---- URLLoader

URLLoaderObject::URLLoaderObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {
    CaptureCreationStackTrace();
}

URLLoaderObject::~URLLoaderObject() {
    // The job may outlive the loader, so it is told first and does not call back into a dead
    // object.
    if (m_job) m_job->Forget();
    m_job = nullptr;
    // A machine that goes ends the waiting call first (AbandonLoadsOf).
    if (m_later) CancelLater(static_cast<PlayerAvmCore*>(core()), m_later);
    KeptLoads().Forget(this);
    m_url = m_dataFormat = nullptr;
    m_buffer = nullptr;
    AvmCore::atomFieldClear(&m_data);
}

bool URLLoaderObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_url);
        gc->markItem(m_dataFormat);
        gc->markItem(m_buffer);
        // The atom's tag tells whether it points at collected memory: counted kinds and doubles
        // do, while the rest hold their value in the atom and have nothing to mark.
        if (atomIsCounted(m_data) || atomKind(m_data) == kDoubleType) gc->markItem(atomPtr(m_data));
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

void URLLoaderObject::keep(bool keep) {
    // Keeping is a flag, not a count: repeated calls change nothing, and one keep(false) undoes
    // them.
    if (keep == m_kept) return;
    m_kept = keep;
    KeptLoads().Keep(this, keep);
}

void URLLoaderObject::AbandonLoadsOf(PlayerAvmCore* core) {
    for (ScriptObject* o : KeptLoads().Of(core)) static_cast<URLLoaderObject*>(o)->abandon();
}

// Used when the machine goes: the transfer is closed and no event is sent.
void URLLoaderObject::abandon() {
    detachJob();
    m_connected = false;
    keep(false);
}

void URLLoaderObject::detachJob() {
    // An end still waiting to be told is not told.
    if (m_later) CancelLater(static_cast<PlayerAvmCore*>(core()), m_later);
    m_later = 0;
    m_deferredEnd = 0;
    if (!m_job) return;
    LoadJob* job = m_job;
    // The member is cleared before Close, so whatever the closing job calls back finds it is no
    // longer this loader's.
    m_job = nullptr;
    job->Close();
}

void URLLoaderObject::jobGone(LoadJob* job) {
    // The comparison protects a newer load: an old job destroyed late must not clear the pointer
    // to its successor.
    if (m_job == job) m_job = nullptr;
}

void URLLoaderObject::load(MethodEnv* env, URLLoaderObject* self, ScriptObject* request) {
    ScriptRequestValues v;
    ReadRequestValues(env, request, &v);
    PlayerAvmCore* core = Core(env);
    String* refused = nullptr;
    bool started = false;
    {
        ScriptRequest r;
        refused = BuildScriptRequest(core, v, &r);
        if (!refused) started = self->startLoad(env, r);
    }
    // A refused header is an ArgumentError about the call itself, while a load that could not be
    // set up at all is an IOError. Failures after that point come as events.
    if (refused) CallerTop(env)->throwArgumentError1(PlayerErrorId::kHeaderRefused, refused);
    if (!started)
        env->core()->throwErrorV(Top(env)->findClassByName("kestrel.errors.IOError"), PlayerErrorId::kStreamError,
                                 nullptr, nullptr, nullptr);
}

bool URLLoaderObject::startLoad(MethodEnv* env, ScriptRequest& r) {
    // A load under way is dropped without an event: a loader runs one at a time.
    detachJob();
    PlayerAvmCore* core = Core(env);
    GC::writeBarrierRC(&m_url, core->newStringUTF8(r.url.c_str(), int32_t(r.url.size())));
    m_bytes.clear();
    m_bytesLoaded = m_bytesTotal = 0;
    if (m_streaming) {
        ClassClosure* cls = env->toplevel()->builtinClass(Toplevel::kByteArrayClass);
        // A stream gets a new buffer for each load, so bytes of the last one not yet read are not
        // mixed with the new.
        GC::writeBarrierRC(&m_buffer, cls->constructObject());
    }
    DisplayNodeHost* host = core->nodeHost();
    URLStreamHost* streams = host ? host->StreamHost() : nullptr;
    LoadJob* job = streams ? newJob(streams) : nullptr;
    if (!job || !job->Stream()->Provider()) {
        // The job is part of its stream, so deleting the stream deletes both. It has not become
        // m_job yet, and jobGone leaves the loader as it is.
        if (job) delete job->Stream();
        return false;
    }
    m_job = job;
    m_connected = true;
    // From here the loader must survive without a reference from script, as a load is often
    // started on a temporary. The end of the load, close or abandon undoes it.
    keep(true);
    ScriptPlayer* requester = Top(env)->callerMovie();
    if (!requester) requester = core->rootMovie();
    // Kept as text because a refusal may be told after the movie that asked has gone.
    m_requesterUrl = requester ? requester->url : std::string();
    // A transfer that cannot start fails as a missing file would, with its events; a refusal
    // may come at once too. Either is told once the script that asked has run on.
    m_starting = true;
    // OnFailed runs inside the m_starting span, so the job calls deferEnd instead of sending
    // "ioError" before load has returned and listeners added after it could hear.
    if (!StartNetJob(job->Stream(), env, r)) job->Stream()->OnFailed();
    m_starting = false;
    if (m_deferredEnd) {
        // The loader is still kept while this waits, so the captured `this` holds; detachJob and
        // the destructor cancel the call.
        m_later = RunLater(core, [this] { tellDeferredEnd(); });
        // A player without timers tells it at once, as a call of its own.
        if (!m_later) RunAsPlayerCall(this, [this] { tellDeferredEnd(); });
    }
    return true;
}

void URLLoaderObject::tellDeferredEnd() {
    static const std::string kNoUrl;
    static const std::vector<std::pair<std::string, std::string>> kNoHeaders;
    // Both fields are cleared before anything is sent, because a listener may call load again and
    // set them for the new transfer.
    m_later = 0;
    const int32_t end = m_deferredEnd;
    m_deferredEnd = 0;
    // 2 stands for a refusal and 1 for a failure, as deferEnd wrote them. The failure passes
    // status 0, so jobEnded sends no status events and goes on to "ioError".
    if (end == 2)
        jobRefused();
    else if (end == 1)
        jobEnded(false, 0, kNoUrl, kNoHeaders);
}

LoadJob* URLLoaderObject::newJob(URLStreamHost* streams) { return new NetLoadJob(streams, this); }

// Cuts the tie between job and loader at once but leaves the loader connected and kept, so a close
// before the end is told still works and silences it.
void URLLoaderObject::deferEnd(LoadJob* job, bool refused) {
    if (m_job == job) m_job = nullptr;
    if (job) job->Forget();
    m_deferredEnd = refused ? 2 : 1;
}

void URLLoaderObject::close(MethodEnv* env, URLLoaderObject* self) {
    // A loader counts as connected from a started load until its end, so a second close, or one
    // made from a "complete" listener, throws.
    if (!self->m_connected)
        env->core()->throwErrorV(Top(env)->findClassByName("kestrel.errors.IOError"), PlayerErrorId::kStreamNotOpened,
                                 nullptr, nullptr, nullptr);
    self->detachJob();
    self->m_connected = false;
    self->keep(false);
}

Atom URLLoaderObject::get_data(MethodEnv*, URLLoaderObject* self) { return self->m_data; }

void URLLoaderObject::set_data(MethodEnv*, URLLoaderObject* self, Atom value) {
    // The loader holds a collected value here, so the write goes through the barrier; a plain
    // store would hide it from the collector.
    AvmCore::atomWriteBarrier(self->gc(), self, &self->m_data, value);
}

String* URLLoaderObject::get_dataFormat(MethodEnv* env, URLLoaderObject* self) {
    return self->m_dataFormat ? self->m_dataFormat : env->core()->internConstantStringLatin1("text");
}

void URLLoaderObject::set_dataFormat(MethodEnv*, URLLoaderObject* self, String* value) {
    // No value is rejected: takeData compares with "binary" and "variables" and treats whatever
    // else is set as text.
    GC::writeBarrierRC(&self->m_dataFormat, value);
}

uint32_t URLLoaderObject::get_bytesLoaded(MethodEnv*, URLLoaderObject* self) { return self->m_bytesLoaded; }
uint32_t URLLoaderObject::get_bytesTotal(MethodEnv*, URLLoaderObject* self) { return self->m_bytesTotal; }

void URLLoaderObject::jobOpened() { DispatchSimpleEvent("open"); }

void URLLoaderObject::jobTotal(int64_t total) {
    // An unknown length of -1 becomes 0, and one above 4294967295 is held at that value, the
    // largest script can see in a uint.
    m_bytesTotal = total < 0 ? 0 : uint32_t(std::min<int64_t>(total, UINT32_MAX));
}

void URLLoaderObject::jobData(const uint8_t* bytes, int32_t length) {
    m_bytesLoaded += uint32_t(length);
    // The total is never shown below what has come: with no length told, a first chunk of 1000
    // bytes reports 1000 of 1000, and a second of 500 reports 1500 of 1500.
    if (m_bytesTotal < m_bytesLoaded) m_bytesTotal = m_bytesLoaded;
    if (m_streaming && m_buffer) {
        // What was read goes; what is not read yet stays before the new bytes.
        ByteArray& b = m_buffer->byteArray();
        if (b.position >= b.getLength()) {
            b.setLength(0, false);
            b.position = 0;
        }
        // The write happens at the end and the reader's place is put back. With 10 bytes held and
        // position 4, a chunk of 5 gives length 15 and position 4, so the 6 unread bytes still
        // come first.
        const uint32_t at = b.position;
        b.position = b.getLength();
        b.write(bytes, uint32_t(length));
        b.position = at;
    } else {
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    }
    // Sent last, with the counts and buffer already current, because a listener may read, close or
    // load again.
    DispatchProgressEvent("progress", m_bytesLoaded, m_bytesTotal);
}

// Turns the collected bytes into `data` by dataFormat, which is read now and not at load, so
// script may change it while the load runs.
void URLLoaderObject::takeData() {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    // The data is the loader's world's.
    auto* top = static_cast<PlayerToplevel*>(toplevel());
    auto* bytes = static_cast<ByteArrayObject*>(top->builtinClass(Toplevel::kByteArrayClass)->constructObject());
    if (!m_bytes.empty()) bytes->byteArray().write(m_bytes.data(), uint32_t(m_bytes.size()));
    bytes->byteArray().position = 0;
    // Swapping with an empty vector gives the memory back, which clear would not; the array
    // already has its own copy.
    std::vector<uint8_t>().swap(m_bytes);
    const String* format = m_dataFormat;
    if (format && format->equalsLatin1("binary")) {
        AvmCore::atomWriteBarrier(gc(), this, &m_data, bytes->toAtom());
        return;
    }
    // The byte array's text: its byte-order mark chooses UTF-16 or UTF-8.
    String* text = core->string(bytes->toAtom());
    if (format && format->equalsLatin1("variables")) {
        ClassClosure* cls = top->findClassByName("kestrel.net.URLVariables");
        // One argument, the text, follows the receiver's slot.
        Atom argv[2] = {nullObjectAtom, text->toAtom()};
        AvmCore::atomWriteBarrier(gc(), this, &m_data, cls->construct(1, argv));
        return;
    }
    AvmCore::atomWriteBarrier(gc(), this, &m_data, text->toAtom());
}

void URLLoaderObject::jobEnded(bool ok, int32_t httpStatus, const std::string& responseUrl,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    LoadJob* job = m_job;
    // The job is let go before the first event, so that a listener finds a loader free to load
    // again and m_job can later tell whether it did.
    m_job = nullptr;
    if (job) job->Forget();
    m_connected = false;
    // Only a transport that answers with a status has one to tell.
    if (httpStatus > 0) {
        ArrayObject* list = ResponseHeaderObjects(toplevel(), headers);
        String* url = core->newStringUTF8(responseUrl.c_str(), int32_t(responseUrl.size()));
        DispatchHTTPStatusEvent("httpStatus", false, false, httpStatus, m_url, url, list);
        DispatchHTTPStatusEvent("httpResponseStatus", false, false, httpStatus, m_url, url, list);
        // A listener started another load: this one's end is not told.
        if (m_job) return;
    }
    // Kept until after the status events, as their listeners may have started a load that still
    // needs it.
    keep(false);
    // A server's error page is no answer.
    if (!ok || httpStatus >= 400) {
        std::vector<uint8_t>().swap(m_bytes);
        DispatchIOErrorEvent("ioError", false, false, PlayerErrorId::kStreamError, m_url);
        return;
    }
    // Data is in place before "complete", whose listeners read it. A stream has its bytes in the
    // buffer already.
    if (!m_streaming) takeData();
    DispatchSimpleEvent("complete");
}

void URLLoaderObject::jobRefused(int32_t id) {
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    LoadJob* job = m_job;
    m_job = nullptr;
    if (job) job->Forget();
    m_connected = false;
    keep(false);
    // The event names both sides: the movie that asked and the URL it was kept from.
    String* requester = core->newStringUTF8(m_requesterUrl.c_str(), int32_t(m_requesterUrl.size()));
    DispatchSecurityErrorEvent(id, requester, m_url);
}

// ---- URLStream

URLStreamObject::URLStreamObject(VTable* vtable, ScriptObject* delegate) : URLLoaderObject(vtable, delegate) {
    // This flag is what sets a stream apart in the base class: bytes go to m_buffer instead of
    // m_bytes, and takeData is passed over.
    m_streaming = true;
}

ByteArrayObject* URLStreamObject::input(MethodEnv* env, URLStreamObject* self) {
    // Made on first use, so the properties below work before a load. startLoad puts a new buffer
    // in its place, so the result should be fetched anew for each call.
    if (!self->m_buffer) {
        ClassClosure* cls = env->toplevel()->builtinClass(Toplevel::kByteArrayClass);
        GC::writeBarrierRC(&self->m_buffer, cls->constructObject());
    }
    return self->m_buffer;
}

bool URLStreamObject::get_connected(MethodEnv*, URLStreamObject* self) { return self->m_connected; }

uint32_t URLStreamObject::get_bytesAvailable(MethodEnv* env, URLStreamObject* self) {
    return ByteArrayObject::get_bytesAvailable(env, input(env, self));
}
String* URLStreamObject::get_endian(MethodEnv* env, URLStreamObject* self) {
    return ByteArrayObject::get_endian(env, input(env, self));
}
void URLStreamObject::set_endian(MethodEnv* env, URLStreamObject* self, String* value) {
    ByteArrayObject::set_endian(env, input(env, self), value);
}
uint32_t URLStreamObject::get_objectEncoding(MethodEnv* env, URLStreamObject* self) {
    return ByteArrayObject::get_objectEncoding(env, input(env, self));
}
void URLStreamObject::set_objectEncoding(MethodEnv* env, URLStreamObject* self, uint32_t value) {
    ByteArrayObject::set_objectEncoding(env, input(env, self), value);
}

// ---- URLVariables

namespace {

// A form text: pairs joined by "&", each with a "=" (empty pairs are passed over).
bool IsFormVariablesText(const std::string& text) {
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('&', from);
        if (end == std::string::npos) end = text.size();
        // A search that finds nothing gives npos, which is larger than `end`, so a missing "=" and
        // one in a later pair are caught by the same comparison.
        if (end > from && text.find('=', from) >= end) return false;
        from = end + 1;
    }
    return true;
}

}  // namespace

void URLVariablesNatives::decode(MethodEnv* env, ScriptObject* self, String* source) {
    AvmCore* core = env->core();
    Toplevel* top = env->toplevel();
    // Names and values alternate in the list; the decoding makes nothing that outlives it.
    ArrayObject* pairs = NetNewArray(top);
    bool valid = true;
    {
        const std::string text = Utf8Text(source);
        // The whole text is judged before a property is set, so a bad one leaves the object
        // unchanged. The throw waits until the copied text is gone.
        valid = IsFormVariablesText(text);
        if (valid)
            for (const auto& [name, value] : DecodeUrlVariables(text, VariablesDecoding())) {
                NetPushAtom(pairs, core->newStringUTF8(name.c_str(), int32_t(name.size()))->toAtom());
                NetPushAtom(pairs, core->newStringUTF8(value.c_str(), int32_t(value.size()))->toAtom());
            }
    }
    if (!valid) CallerTop(env)->throwErrorOfClass(Toplevel::kErrorClass, PlayerErrorId::kBadVariablesText);
    // For "a=1&a=2&a=3" the property `a` is first "1", then the Array "1","2", and the third value
    // is pushed onto that same Array.
    for (uint32_t i = 0; i + 1 < pairs->getLength(); i += 2) {
        auto* name = static_cast<String*>(atomPtr(pairs->getUintProperty(i)));
        const Atom value = pairs->getUintProperty(i + 1);
        const Atom old = top->getpublicproperty(self->toAtom(), name);
        // A name given again collects its values in an Array.
        if (isObjectAtom(old) && static_cast<ScriptObject*>(atomPtr(old))->asArrayObject()) {
            NetPushAtom(static_cast<ScriptObject*>(atomPtr(old))->asArrayObject(), value);
        } else if (!isNullOrUndefined(old)) {
            ArrayObject* both = NetNewArray(top);
            NetPushAtom(both, old);
            NetPushAtom(both, value);
            top->setpublicproperty(self->toAtom(), name, both->toAtom());
        } else {
            top->setpublicproperty(self->toAtom(), name, value);
        }
    }
}

String* URLVariablesNatives::toString(MethodEnv* env, ScriptObject* self) {
    AvmCore* core = env->core();
    // The texts first (a value's toString may throw), then the encoding.
    ArrayObject* pairs = NetNewArray(env->toplevel());
    for (int32_t i = self->nextNameIndex(0); i > 0; i = self->nextNameIndex(i)) {
        String* name = core->string(self->nextName(i));
        const Atom value = self->nextValue(i);
        ArrayObject* many = isObjectAtom(value) ? static_cast<ScriptObject*>(atomPtr(value))->asArrayObject() : nullptr;
        // An Array gives one pair for each element under the same name, the reverse of decode: `a`
        // holding "1" and "2" becomes "a=1&a=2". An empty Array gives no pair.
        const uint32_t n = many ? many->getLength() : 1;
        for (uint32_t k = 0; k < n; ++k) {
            NetPushAtom(pairs, name->toAtom());
            NetPushAtom(pairs, core->string(many ? many->getUintProperty(k) : value)->toAtom());
        }
    }
    PlayerAvmCore* player = Core(env);
    // The encoding depends on the root movie's version; 10 is used while there is no root movie.
    const int32_t version = player->rootMovie() ? player->rootMovie()->GetMovieVersion() : 10;
    String* result = nullptr;
    {
        KestrelString out;
        for (uint32_t i = 0; i + 1 < pairs->getLength(); i += 2) {
            // `i` steps by two over names and values, so it is zero for the first pair alone and
            // the "&" stands between pairs.
            if (i) out.AppendChar('&');
            out.AppendURLEncoded(Utf8Text(static_cast<String*>(atomPtr(pairs->getUintProperty(i)))).c_str(), version,
                                 false, false);
            out.AppendChar('=');
            out.AppendURLEncoded(Utf8Text(static_cast<String*>(atomPtr(pairs->getUintProperty(i + 1)))).c_str(),
                                 version, false, false);
        }
        result = core->newStringUTF8(out.c_str(), out.length);
    }
    return result;
}

// ---- sendToURL

void sendToURL(MethodEnv* env, ScriptObject*, ScriptObject* request) {
    ScriptRequestValues v;
    ReadRequestValues(env, request, &v);
    PlayerAvmCore* core = Core(env);
    String* refused = nullptr;
    {
        ScriptRequest r;
        refused = BuildScriptRequest(core, v, &r);
        DisplayNodeHost* host = core->nodeHost();
        URLStreamHost* streams = host ? host->StreamHost() : nullptr;
        CorePlayer* player = streams ? streams->StreamPlayer() : nullptr;
        // Without a player to send it the call does nothing and tells script nothing, but a
        // refused header is still thrown below.
        if (!refused && player) {
            // Nobody hears of the answer: the request takes the engine's road, not a stream.
            ScriptPlayer* requester = Top(env)->callerMovie();
            if (!requester) requester = core->rootMovie();
            player->SendToURL(requester, r.url, (r.flags & loadflags::kPost) != 0, r.body, r.headerText);
        }
    }
    if (refused) CallerTop(env)->throwArgumentError1(PlayerErrorId::kHeaderRefused, refused);
}

// ---- navigateToURL

String* QueueNavigation(PlayerAvmCore* core, const ScriptRequestValues& v, const std::string& window,
                        ScriptPlayer* requester) {
    ScriptRequest r;
    String* refused = BuildScriptRequest(core, v, &r);
    DisplayNodeHost* host = core->nodeHost();
    URLStreamHost* streams = host ? host->StreamHost() : nullptr;
    CorePlayer* player = streams ? streams->StreamPlayer() : nullptr;
    // The request is queued, not sent, so success here means that it was accepted. The text of a
    // refused header goes back to the caller to throw. A GET's data is already in r.url, which is
    // why `query` stays empty for it.
    if (!refused && player) {
        // A browser is started with a URL only: a POST's data goes in its query.
        const std::string query =
            (r.flags & loadflags::kPost) ? std::string(r.body.begin(), r.body.end()) : std::string();
        // It waits in the player's queue with the frame's other requests. The window is
        // not a load target: each navigation of a frame opens its page.
        auto q = std::make_unique<URLRequest>();
        q->action = URLRequest::kNavigate;
        q->url = r.url;
        q->target = window;
        q->query = query;
        q->SetRequester(requester ? requester : core->rootMovie());
        player->AddURLRequest(std::move(q));
    }
    return refused;
}

void navigateToURL(MethodEnv* env, ScriptObject*, ScriptObject* request, String* window) {
    ScriptRequestValues v;
    ReadRequestValues(env, request, &v);
    // No window named is a new one.
    String* refused = QueueNavigation(Core(env), v, window ? Utf8Text(window) : std::string("_blank"),
                                      Top(env)->callerMovie());
    if (refused) CallerTop(env)->throwArgumentError1(PlayerErrorId::kHeaderRefused, refused);
}

// ---- the load job

template <class S>
NetLoadJobOf<S>::~NetLoadJobOf() {
    // The owner may still hold this job as m_job; jobGone clears that pointer before it dangles.
    if (this->m_owner) this->m_owner->jobGone(this);
}

template <class S>
bool NetLoadJobOf<S>::Open(const std::string& urlText) {
    URLStreamProvider* provider = this->Provider();
    // A stream already cancelled or ended has told its end, so there is nothing more to judge
    // here.
    if (!provider || provider->cancelled.load() || this->m_ended) return true;
    if (URLStream::RefusedByRequester(this->Host(), provider->security.get(), urlText) == URLStream::kNotRefused)
        return true;
    // Set before the report: the Cancel below, or a listener closing the loader, may lead back
    // into End, which must not tell a second end.
    this->m_ended = true;
    if (this->Live() && this->m_owner->starting())
        this->m_owner->deferEnd(this, true);
    else if (this->Live())
        this->Report([](URLLoaderObject* o) { o->jobRefused(); });
    // The provider is asked for again because the listener may have closed the load and taken it
    // away.
    if (this->Provider()) {
        this->Provider()->Cancel();
        this->Provider()->Release();
    }
    return false;
}

template <class S>
int NetLoadJobOf<S>::NotifyPlayer(int) {
    // "open" is sent once however often this is called; OnData calls it too when bytes come before
    // a notice.
    if (!this->Live() || this->m_opened) return 0;
    this->m_opened = true;
    this->Report([](URLLoaderObject* o) { o->jobOpened(); });
    return 0;
}

template <class S>
void NetLoadJobOf<S>::OnTotalLength(int64_t total) {
    if (this->Live()) this->m_owner->jobTotal(total);
}

template <class S>
void NetLoadJobOf<S>::OnData(const uint8_t* bytes, int32_t length) {
    if (!this->Live() || length <= 0 || this->m_ended) return;
    if (!this->m_opened) NotifyPlayer(0);
    // Live is tested again because the "open" listener may have closed the loader.
    if (this->Live()) this->Report([&](URLLoaderObject* o) { o->jobData(bytes, length); });
}

template <class S>
void NetLoadJobOf<S>::End(bool ok) {
    URLStreamProvider* provider = this->Provider();
    if (!this->m_ended && provider && !provider->cancelled.load()) {
        this->m_ended = true;
        if (this->Live() && this->m_owner->starting()) {
            this->m_owner->deferEnd(this, false);
        } else if (this->Live()) {
            // Copies, because listeners run during the report and may close the load, and with it
            // the provider these come from.
            const int32_t status = provider->httpStatus;
            const std::string responseUrl = provider->url;
            const std::vector<std::pair<std::string, std::string>> headers = provider->responseHeaders;
            this->Report([&](URLLoaderObject* o) { o->jobEnded(ok, status, responseUrl, headers); });
        }
        if (this->Provider()) this->Provider()->Cancel();
    }
    if (this->Provider()) this->Provider()->Release();
}

template <class S>
void NetLoadJobOf<S>::OnHeadersRefused(const std::string&) {
    URLStreamProvider* provider = this->Provider();
    if (!provider || provider->cancelled.load() || this->m_ended) return;
    this->m_ended = true;
    // Reported as a security error like a refusal in Open, but with its own id, so script can tell
    // refused headers from a refused target.
    if (this->Live()) this->Report([](URLLoaderObject* o) { o->jobRefused(PlayerErrorId::kHeadersNotPermitted); });
    if (this->Provider()) {
        this->Provider()->Cancel();
        this->Provider()->Release();
    }
}

template <class S>
void NetLoadJobOf<S>::OnClose() {
    End(true);
}

template <class S>
void NetLoadJobOf<S>::OnFailed() {
    // startLoad also calls this itself when a job cannot start, so that case takes the same way as
    // a transfer that breaks off.
    End(false);
}

// The member bodies are in this source file, so a stream type used as base elsewhere needs its
// instantiation here to link.
template class NetLoadJobOf<URLStream>;
template class NetLoadJobOf<EngineURLStream>;

ArrayObject* ResponseHeaderObjects(Toplevel* top, const std::vector<std::pair<std::string, std::string>>& headers) {
    AvmCore* core = top->core();
    // The class is looked up in the given toplevel, so the objects belong to the world of the
    // loader that receives them.
    ClassClosure* headerClass = static_cast<PlayerToplevel*>(top)->findClassByName("kestrel.net.URLRequestHeader");
    ArrayObject* list = NetNewArray(top);
    for (const auto& [name, value] : headers) {
        Atom argv[3] = {nullObjectAtom, core->newStringUTF8(name.c_str(), int32_t(name.size()))->toAtom(),
                        core->newStringUTF8(value.c_str(), int32_t(value.size()))->toAtom()};
        // Name and value are the two counted arguments; the null in front is the receiver's slot.
        // Order and repeated names are kept as the server sent them in `headers`.
        NetPushAtom(list, headerClass->construct(2, argv));
    }
    return list;
}

}  // namespace kestrel_api
