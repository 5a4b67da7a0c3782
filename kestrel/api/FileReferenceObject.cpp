#include "kestrel/api/FileReferenceObject.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "gc/GC.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/ScriptStreamJob.h"
#include "kestrel/avm1/natives/FileReferenceRules.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/player/FileOriginMarks.h"
#include "kestrel/player/TempFileSaveTarget.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/Date.h"
#include "vm/builtins/DateClass.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/String.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"

using namespace corvex;

namespace kestrel_api {

// A load or a save on a thread of its own, handing the data over in pieces of 512 KiB, one
// piece a frame: the file is never read or written whole outside the byte array.
class FileLoadSave {
public:
    static constexpr size_t kPiece = 512 * 1024;

    // Reads `path`; the pieces come out of Take.
    static std::unique_ptr<FileLoadSave> Load(const std::string& path) {
        auto job = std::unique_ptr<FileLoadSave>(new FileLoadSave());
        job->m_thread = std::thread([j = job.get(), path] { j->Read(path); });
        return job;
    }
    // Writes `total` bytes to `path`, marked as downloaded from `originUrl` when there is one;
    // the main thread hands them over piece by piece (Give) as the writer asks (WantsPiece).
    static std::unique_ptr<FileLoadSave> Save(const std::string& path, uint64_t total, const std::string& originUrl) {
        auto job = std::unique_ptr<FileLoadSave>(new FileLoadSave());
        job->m_total = total;
        job->m_thread = std::thread([j = job.get(), path, originUrl] { j->Write(path, originUrl); });
        return job;
    }
    ~FileLoadSave() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    enum State { kRunning, kDone, kFailed };
    struct Piece {
        bool have = false;
        // The first piece of a load: the file's size is known.
        bool first = false;
        std::vector<uint8_t> bytes;
        uint64_t done = 0, total = 0;
        State state = kRunning;
    };
    // A save's writer, its file open, waits for the next piece of the data.
    bool WantsPiece() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_state == kRunning && m_writing && !m_ready && m_handed < m_total;
    }
    void Give(std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_handed += bytes.size();
        m_piece = std::move(bytes);
        m_ready = true;
    }
    // Where a save stands.
    State Outcome() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_state;
    }
    // The main thread could not go on (the data it holds ran short, the byte array would not grow).
    void Fail() {
        m_stop = true;
        Finish(kFailed);
    }

    // The next piece, if one is ready, and where the job stands.
    Piece Take() {
        std::lock_guard<std::mutex> hold(m_lock);
        Piece p;
        p.state = m_state;
        p.total = m_total;
        // Once the main thread gave up, what the reader handed on meanwhile is no one's.
        if (m_ready && !m_stop) {
            p.have = true;
            p.first = !m_firstTaken;
            m_firstTaken = true;
            p.bytes = std::move(m_piece);
            m_piece.clear();
            m_ready = false;
        }
        p.done = m_done;
        // The outcome only once every piece before it was taken.
        if (p.have && p.state != kRunning && m_more) p.state = kRunning;
        return p;
    }

private:
    FileLoadSave() = default;

    // Waits until the main thread took the last piece; false when stopped.
    bool Hand(std::vector<uint8_t> bytes, bool more) {
        for (;;) {
            if (m_stop) return false;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                if (!m_ready) {
                    m_done += bytes.size();
                    m_piece = std::move(bytes);
                    m_ready = true;
                    m_more = more;
                    // The last piece completes the load: the frame that takes it says so.
                    if (!more) m_state = kDone;
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void Finish(State s) {
        std::lock_guard<std::mutex> hold(m_lock);
        // A failure stands: the reader's own end may come after the main thread failed the job.
        if (m_state != kFailed) m_state = s;
    }
    void Read(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "rb");
        long length = -1;
        if (f && std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
        if (!f || length < 0 || uint64_t(length) > 0xFFFFFFFFull || std::fseek(f, 0, SEEK_SET) != 0) {
            if (f) std::fclose(f);
            return Finish(kFailed);
        }
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_total = uint64_t(length);
        }
        // An empty first piece: the byte array is made ready and "open" told before any read.
        if (!Hand({}, length > 0)) return (void)std::fclose(f);
        uint64_t read = 0;
        while (read < uint64_t(length)) {
            std::vector<uint8_t> piece(std::min<uint64_t>(kPiece, uint64_t(length) - read));
            const size_t n = std::fread(piece.data(), 1, piece.size(), f);
            if (n == 0) {
                std::fclose(f);
                return Finish(kFailed);
            }
            piece.resize(n);
            read += n;
            if (!Hand(std::move(piece), read < uint64_t(length))) return (void)std::fclose(f);
        }
        std::fclose(f);
        Finish(kDone);
    }
    // Whole or not at all: a save that fails or stops halfway leaves the user's file as it was.
    void Write(const std::string& path, const std::string& originUrl) {
        TempFileSaveTarget target(path);
        FILE* f = target.CreateTemporaryFile() ? std::fopen(target.TemporaryPath().c_str(), "wb") : nullptr;
        if (!f) return Finish(kFailed);
        {
            // No data is asked for (and no "open" told) before there is a file to write it to.
            std::lock_guard<std::mutex> hold(m_lock);
            m_writing = true;
        }
        for (uint64_t at = 0; at < m_total;) {
            if (m_stop) return (void)std::fclose(f);
            std::vector<uint8_t> piece;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                if (m_ready) {
                    piece = std::move(m_piece);
                    m_piece.clear();
                    m_ready = false;
                }
            }
            if (piece.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) {
                std::fclose(f);
                return Finish(kFailed);
            }
            at += piece.size();
            std::lock_guard<std::mutex> hold(m_lock);
            m_done = at;
        }
        const bool closed = std::fclose(f) == 0;
        // The data came from the movie: the file is marked as a download from its address, before
        // it takes the target's place (a file system without user attributes keeps it unmarked).
        if (closed && !originUrl.empty()) MarkFileOrigin(target.TemporaryPath(), std::string(), originUrl);
        Finish(closed && target.Commit() ? kDone : kFailed);
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    State m_state = kRunning;
    std::vector<uint8_t> m_piece;
    bool m_ready = false, m_more = true, m_firstTaken = false;
    bool m_writing = false;  // a save's file is open
    uint64_t m_done = 0, m_total = 0;
    uint64_t m_handed = 0;  // bytes of a save handed to the writer
};

namespace {

KeptTransfers& KeptFileReferences() {
    static KeptTransfers kept;
    return kept;
}

// The choosers open per machine: one at a time for all its file references.
std::map<const void*, int>& OpenChoosers() {
    static std::map<const void*, int> open;
    return open;
}
bool ChooserOpen(const void* core) { return OpenChoosers()[core] > 0; }
void ChooserOpened(const void* core, bool opened) {
    int& n = OpenChoosers()[core];
    n += opened ? 1 : -1;
    if (n <= 0) OpenChoosers().erase(core);
}

[[noreturn]] void IllegalOperation(MethodEnv* env, int32_t id) {
    CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass, id);
}

// A background worker has no window to put a file dialog over. Asked first, before the
// operation holds anything a throw would leave behind.
void EnsureIsRootPlayer(MethodEnv* env) {
    if (Core(env)->workerMachine) IllegalOperation(env, PlayerErrorId::kPrimordialWorkerOnly);
}

DisplayNodeHost* HostOf(ScriptObject* o) { return static_cast<PlayerAvmCore*>(o->core())->nodeHost(); }

std::string PropertyText(MethodEnv* env, ScriptObject* o, const char* name) {
    Atom v = env->toplevel()->getpublicproperty(o->toAtom(), env->core()->internConstantStringLatin1(name));
    if (isNullOrUndefined(v)) return "";
    return Utf8Text(env->core()->string(v));
}

// The FileFilter objects of a browse: a non-empty description and extension each.
std::vector<avm1::FileTypeFilter> FiltersOf(MethodEnv* env, ScriptObject* typeFilter) {
    std::vector<avm1::FileTypeFilter> filters;
    if (!typeFilter) return filters;
    ScriptObject* list = typeFilter;
    const uint32_t n = uint32_t(NumberProperty(env, list, "length"));
    for (uint32_t i = 0; i < n; ++i) {
        Atom f = list->getUintProperty(i);
        if (!IsInstanceOf(env, f, "kestrel.net.FileFilter"))
            env->toplevel()->throwArgumentErrorName(ErrorId::kArgumentInvalid, "typeFilter");
        auto* o = static_cast<ScriptObject*>(atomPtr(f));
        avm1::FileTypeFilter filter{PropertyText(env, o, "description"), PropertyText(env, o, "extension"),
                                    PropertyText(env, o, "macType")};
        if (filter.description.empty() || filter.extensions.empty())
            env->toplevel()->throwArgumentErrorName(ErrorId::kArgumentInvalid, "typeFilter");
        filters.push_back(std::move(filter));
    }
    return filters;
}

Atom TextAtom(AvmCore* core, const std::string& s) {
    return core->newStringUTF8(s.c_str(), int32_t(s.size()))->toAtom();
}

// The http or https URL of a URLRequest, read against the URL of the movie that asks (a movie
// loaded from another folder names its transfers from where it came from); empty for any other.
std::string RequestUrl(MethodEnv* env, ScriptObject* request) {
    if (!request) CallerTop(env)->throwTypeErrorName(ErrorId::kParameterNull, "request");
    const std::string text = PropertyText(env, request, "url");
    ScriptPlayer* movie = CallerTop(env)->callerMovie();
    if (!movie) movie = static_cast<PlayerAvmCore*>(env->core())->rootMovie();
    UrlResolution base, url;
    if (movie) base.Set(movie->url);
    url.Set(text, movie ? &base : nullptr, true);
    return url.kind == UrlResolution::kWeb ? url.url : std::string();
}

// The player's chooser for `self`: IllegalOperationError 2041 while another is open; null
// when none can be shown.
std::unique_ptr<avm1::FileChooserJob> OpenChooser(MethodEnv* env, ScriptObject* self, avm1::FileChooserRequest request) {
    DisplayNodeHost* host = HostOf(self);
    if (ChooserOpen(self->core()))
        IllegalOperation(env, PlayerErrorId::kOneBrowseAtATime);
    avm1::filerefs::SetChooserRequester(&request, Core(env)->rootMovie());
    std::unique_ptr<avm1::FileChooserJob> chooser = host ? host->ChooseFiles(request) : nullptr;
    if (chooser) ChooserOpened(self->core(), true);
    return chooser;
}

// A save chooser proposing `name`, for save() and download().
std::unique_ptr<avm1::FileChooserJob> OpenSaveChooser(MethodEnv* env, ScriptObject* self, const std::string& name) {
    avm1::FileChooserRequest request;
    request.save = true;
    request.defaultName = name;
    return OpenChooser(env, self, std::move(request));
}

}  // namespace

FileReferenceObject::FileReferenceObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}

FileReferenceObject::~FileReferenceObject() {
    KeptFileReferences().Forget(this);
    if (m_chooser) ChooserOpened(core(), false);
    setRequester(nullptr);
}

void FileReferenceObject::setRequester(ScriptPlayer* movie) {
    if (m_requester) m_requester->Release();
    m_requester = nullptr;
    m_requesterUrl = movie ? movie->url : std::string();
    if (!movie) return;
    m_requester = movie->GetMovieHandle();
    m_requester->Retain();
}

bool FileReferenceObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_data);
        gc->markItem(m_loading);
        gc->markItem(m_saveSource);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

void FileReferenceObject::setData(ByteArrayObject** field, ByteArrayObject* value) { GC::writeBarrierRC(field, value); }

void FileReferenceObject::keep(bool keep) {
    if (keep == m_kept) return;
    m_kept = keep;
    KeptFileReferences().Keep(this, keep);
}

void FileReferenceObject::startPump() {
    keep(true);
    if (m_pumping) return;
    DisplayNodeHost* host = HostOf(this);
    if (!host) return;
    m_pumping = true;
    host->AddFramePump([this] {
        bool more = false;
        RunAsPlayerCall(this, [&] { more = pump(); });
        if (!more) {
            m_pumping = false;
            keep(false);
        }
        return more;
    });
}

bool FileReferenceObject::browse(MethodEnv* env, FileReferenceObject* self, ScriptObject* typeFilter) {
    EnsureIsRootPlayer(env);
    if (ChooserOpen(self->core()))
        IllegalOperation(env, PlayerErrorId::kOneBrowseAtATime);
    avm1::FileChooserRequest request;
    request.filters = FiltersOf(env, typeFilter);
    std::unique_ptr<avm1::FileChooserJob> chooser = OpenChooser(env, self, std::move(request));
    if (!chooser) return false;
    self->m_chooser = std::move(chooser);
    self->m_chooserFor = kBrowse;
    self->m_chooserCancelled = false;
    self->m_download = {};
    self->m_pending = kBrowse;
    self->startPump();
    return true;
}

void FileReferenceObject::cancel(MethodEnv*, FileReferenceObject* self) {
    // An open chooser stays; a transfer, load or save stops without an event.
    self->m_transfer.reset();
    if (self->m_loadSave) {
        self->m_loadSave.reset();
        self->setData(&self->m_loading, nullptr);
        self->setData(&self->m_saveSource, nullptr);
    }
    if (self->m_chooser) self->m_chooserCancelled = true;
    if (self->m_pending != kBrowse || !self->m_chooser) self->m_pending = kNone;
}

void FileReferenceObject::refuseWhileBusy(MethodEnv* env, bool opensChooser) const {
    if (opensChooser && ChooserOpen(core())) IllegalOperation(env, PlayerErrorId::kOneBrowseAtATime);
    if (m_pending != kNone) IllegalOperation(env, PlayerErrorId::kCallOutOfSequence);
}

void FileReferenceObject::requireFile(MethodEnv* env) const {
    if (!(m_browseFlags & 1) || m_path.empty())
        IllegalOperation(env, PlayerErrorId::kCallOutOfSequence);
}

void FileReferenceObject::load(MethodEnv* env, FileReferenceObject* self) {
    self->requireFile(env);
    self->refuseWhileBusy(env, false);
    self->m_pending = kLoad;
    self->setData(&self->m_data, nullptr);
    Atom argv[1] = {nullObjectAtom};
    self->setData(&self->m_loading, static_cast<ByteArrayObject*>(atomPtr(
                                        Top(env)->findClassByName("kestrel.utils.ByteArray")->construct(0, argv))));
    self->m_loadSave = FileLoadSave::Load(self->m_path);
    self->startPump();
}

void FileReferenceObject::saveBytes(MethodEnv* env, FileReferenceObject* self, ScriptObject* bytes, String* defaultName) {
    EnsureIsRootPlayer(env);
    self->refuseWhileBusy(env, true);
    const std::string name = defaultName ? Utf8Text(defaultName) : std::string();
    if (!avm1::filerefs::IsValidFileName(name))
        CallerTop(env)->throwArgumentError(PlayerErrorId::kProhibitedFileName);
    std::unique_ptr<avm1::FileChooserJob> chooser = OpenSaveChooser(env, self, name);
    if (!chooser) return;
    // save() made the array for this call alone and set it to its start: it is read from there
    // piece by piece as the writer asks, never copied whole.
    auto* source = static_cast<ByteArrayObject*>(bytes);
    self->setData(&self->m_saveSource, source);
    self->m_saveTotal = source ? source->byteArray().getLength() : 0;
    self->m_saveWritten = 0;
    const SecurityContext* asking = CallerTop(env)->currentSecurityContext();
    self->m_savingOrigin = asking ? asking->GetURL().url : std::string();
    self->forgetFile();
    self->m_chooser = std::move(chooser);
    self->m_chooserFor = kSave;
    self->m_chooserCancelled = false;
    self->m_pending = kSave;
    self->startPump();
}

void FileReferenceObject::download(MethodEnv* env, FileReferenceObject* self, ScriptObject* request, String* defaultName) {
    EnsureIsRootPlayer(env);
    self->refuseWhileBusy(env, true);
    const std::string url = RequestUrl(env, request);
    if (url.empty()) IllegalOperation(env, PlayerErrorId::kRemoteProtocol);
    std::string name = defaultName ? Utf8Text(defaultName) : std::string();
    if (name.empty()) name = avm1::filerefs::FileNameFromPath(url);
    if (name.empty()) IllegalOperation(env, PlayerErrorId::kRemoteProtocol);
    if (!avm1::filerefs::IsValidFileName(name))
        CallerTop(env)->throwArgumentError(PlayerErrorId::kProhibitedFileName);
    std::unique_ptr<avm1::FileChooserJob> chooser = OpenSaveChooser(env, self, name);
    if (!chooser) return;
    // What the download writes is its own location: an earlier file is neither named nor read.
    self->forgetFile();
    self->m_download = {url, "", ""};
    self->m_requestUrl = url;
    self->setRequester(CallerTop(env)->currentScriptPlayer());
    self->m_chooser = std::move(chooser);
    self->m_chooserFor = kDownload;
    self->m_chooserCancelled = false;
    self->m_pending = kDownload;
    self->startPump();
}

void FileReferenceObject::upload(MethodEnv* env, FileReferenceObject* self, ScriptObject* request, String* fieldName, bool) {
    self->requireFile(env);
    self->refuseWhileBusy(env, false);
    const std::string url = RequestUrl(env, request);
    if (url.empty()) IllegalOperation(env, PlayerErrorId::kRemoteProtocol);
    avm1::FileUploadRequest r;
    r.url = url;
    r.path = self->m_path;
    r.fileName = self->m_name;
    r.fieldName = fieldName ? Utf8Text(fieldName) : std::string("Filedata");
    DisplayNodeHost* host = HostOf(self);
    self->setRequester(CallerTop(env)->currentScriptPlayer());
    self->m_transfer = host ? host->UploadFile(self->requester(), r) : nullptr;
    if (!self->m_transfer) return;
    self->m_uploading = true;
    self->m_transferDone = 0;
    self->m_sending = false;
    self->m_requestUrl = url;
    self->m_pending = kBrowse;
    self->startPump();
}

void FileReferenceObject::forgetFile() {
    m_path.clear();
    m_name.clear();
    m_browseFlags = 0;
}

void FileReferenceObject::takeFile(const std::string& path) {
    m_path = path;
    m_name = avm1::filerefs::FileNameFromPath(path);
    m_browseFlags = 1;
}

bool FileReferenceObject::pump() {
    pumpChooser();
    pumpTransfer();
    pumpLoadSave();
    return m_chooser || m_transfer || m_loadSave;
}

void FileReferenceObject::pumpChooser() {
    if (!m_chooser || !m_chooser->Answered()) return;
    const std::vector<std::string> chosen = m_chooser->Chosen();
    m_chooser.reset();
    ChooserOpened(core(), false);
    // The chooser's own operation: cancel() may have ended the pending one meanwhile.
    const Operation op = m_chooserFor;
    if (chosen.empty()) {
        m_pending = kNone;
        setData(&m_saveSource, nullptr);
        DispatchSimpleEvent("cancel");
        return;
    }
    if (op == kBrowse) {
        takeFile(chosen.front());
        m_pending = kNone;
        DispatchSimpleEvent("select");
        return;
    }
    // A save chooser's location: written to, never uploaded.
    m_path = chosen.front();
    m_name = avm1::filerefs::FileNameFromPath(m_path);
    m_browseFlags = 2;
    DispatchSimpleEvent("select");
    // A save or download cancelled while its chooser was open writes nothing there.
    if (m_chooserCancelled) {
        setData(&m_saveSource, nullptr);
        return;
    }
    if (op == kSave) {
        m_loadSave = FileLoadSave::Save(m_path, m_saveTotal, m_savingOrigin);
        return;
    }
    DisplayNodeHost* host = HostOf(this);
    m_download.path = m_path;
    // A movie that went before its location was chosen downloads nothing.
    m_transfer = host && requester() ? host->DownloadFile(requester(), m_download) : nullptr;
    m_uploading = false;
    m_transferDone = 0;
    m_sending = false;
    if (!m_transfer) {
        m_pending = kNone;
        // As for a download that fails on the way: the error names what was asked for.
        DispatchIOErrorEvent("ioError", false, false, PlayerErrorId::kFileIOError,
                             core()->newStringUTF8(m_requestUrl.c_str(), int32_t(m_requestUrl.size())));
    }
}

void FileReferenceObject::pumpTransfer() {
    if (!m_transfer) return;
    const avm1::FileTransferState st = m_transfer->Poll();
    AvmCore* c = core();
    String* url = c->newStringUTF8(m_requestUrl.c_str(), int32_t(m_requestUrl.size()));
    if (st.refused) {
        m_transfer.reset();
        m_pending = kNone;
        DispatchSecurityErrorEvent(m_uploading ? PlayerErrorId::kSandboxCannotUpload : PlayerErrorId::kSandboxCannotLoad,
                                   c->newStringUTF8(m_requesterUrl.c_str(), int32_t(m_requesterUrl.size())), url);
        return;
    }
    if (st.opened) DispatchSimpleEvent("open");
    const uint64_t done = std::min(st.bytesDone, st.bytesTotal);
    // Copying the file out leaves the count at the file's size; the bytes sent then count
    // against that, so a body that is out whole by the first look reports no progress.
    if (m_uploading && done > 0 && !m_sending) {
        m_sending = true;
        m_transferDone = st.bytesTotal;
    }
    if (done != m_transferDone) {
        m_transferDone = done;
        DispatchProgressEvent("progress", int64_t(done), int64_t(st.bytesTotal));
    }
    if (!st.done) return;
    const bool uploading = m_uploading;
    m_transfer.reset();
    m_pending = kNone;
    if (!st.failed) {
        DispatchSimpleEvent("complete");
        if (uploading && !st.response.empty())
            DispatchDataEvent("uploadCompleteData", false, false,
                              c->newStringUTF8(st.response.c_str(), int32_t(st.response.size())));
        return;
    }
    // The status names where the server sent the upload on (its Location), which it did not follow.
    if (st.status > 0)
        DispatchHTTPStatusEvent("httpStatus", false, false, st.status, url,
                                st.location.empty() ? nullptr
                                                    : c->newStringUTF8(st.location.c_str(), int32_t(st.location.size())));
    DispatchIOErrorEvent("ioError", false, false, PlayerErrorId::kFileIOError, url);
}

void FileReferenceObject::pumpLoadSave() {
    if (!m_loadSave) return;
    if (m_pending == kLoad) return pumpLoad();
    // A save: one piece a frame for the writer, read from the array's position on.
    if (m_loadSave->WantsPiece()) {
        ByteArray& b = m_saveSource->byteArray();
        const uint32_t count = std::min<uint32_t>(b.available(), uint32_t(FileLoadSave::kPiece));
        if (count == 0) {
            // The array is shorter than it was when the save began: the writer would wait for ever.
            m_loadSave->Fail();
        } else {
            std::vector<uint8_t> piece(count);
            b.read(piece.data(), count);
            const bool first = m_saveWritten == 0;
            m_saveWritten += count;
            m_loadSave->Give(std::move(piece));
            if (first) DispatchSimpleEvent("open");
            DispatchProgressEvent("progress", int64_t(m_saveWritten), int64_t(m_saveTotal));
            return;
        }
    }
    const FileLoadSave::State state = m_loadSave->Outcome();
    if (state == FileLoadSave::kRunning) return;
    m_loadSave.reset();
    m_pending = kNone;
    setData(&m_saveSource, nullptr);
    if (state == FileLoadSave::kFailed)
        DispatchIOErrorEvent("ioError", false, false, PlayerErrorId::kFileIOError, nullptr);
    else
        DispatchSimpleEvent("complete");
}

void FileReferenceObject::pumpLoad() {
    FileLoadSave::Piece p = m_loadSave->Take();
    if (p.have) {
        ByteArray& b = m_loading->byteArray();
        const uint8_t* bytes = p.bytes.data();
        const uint32_t count = uint32_t(p.bytes.size());
        const uint32_t total = uint32_t(p.total);
        const bool first = p.first;
        // Growing the array may throw (memory short): the error is reported as uncaught and the
        // load fails at the next frame.
        Exception* e = catchException(core(), [&] {
            if (first) b.reserve(total);
            if (count) b.write(bytes, count);
        });
        if (e) {
            if (e->flags & Exception::kUncatchable) core()->throwException(e);
            static_cast<PlayerAvmCore*>(core())->handleUncaughtException(e);
            m_loadSave->Fail();
            return;
        }
        if (p.first) DispatchSimpleEvent("open");
        if (p.total > 0 && (!p.first || p.bytes.empty())) DispatchProgressEvent("progress", int64_t(p.done), int64_t(p.total));
    }
    if (p.state == FileLoadSave::kRunning) return;
    m_loadSave.reset();
    m_pending = kNone;
    if (p.state == FileLoadSave::kFailed) {
        setData(&m_loading, nullptr);
        DispatchIOErrorEvent("ioError", false, false, PlayerErrorId::kFileIOError, nullptr);
        return;
    }
    m_loading->byteArray().position = 0;
    setData(&m_data, m_loading);
    setData(&m_loading, nullptr);
    DispatchSimpleEvent("complete");
}

Atom FileReferenceObject::get_name(MethodEnv* env, FileReferenceObject* self) {
    if (self->m_name.empty()) IllegalOperation(env, PlayerErrorId::kCallOutOfSequence);
    return TextAtom(env->core(), self->m_name);
}

double FileReferenceObject::get_size(MethodEnv* env, FileReferenceObject* self) {
    self->requireFile(env);
    return avm1::filerefs::FileSize(self->m_path);
}

Atom FileReferenceObject::get_type(MethodEnv* env, FileReferenceObject* self) {
    self->requireFile(env);
    // Files here carry no four-character type code: the extension stands for it.
    const size_t dot = self->m_name.rfind('.');
    return dot == std::string::npos ? nullObjectAtom : TextAtom(env->core(), self->m_name.substr(dot));
}

Atom FileReferenceObject::get_extension(MethodEnv* env, FileReferenceObject* self) {
    self->requireFile(env);
    const size_t dot = self->m_name.rfind('.');
    return dot == std::string::npos ? nullObjectAtom : TextAtom(env->core(), self->m_name.substr(dot + 1));
}

namespace {
Atom FileDate(MethodEnv* env, const std::string& path, bool created) {
    double modified = 0, made = 0;
    if (!avm1::filerefs::FileTimes(path, &modified, &made)) return nullObjectAtom;
    auto* dates = static_cast<DateClass*>(env->toplevel()->builtinClass(DateClass::kClassNumber));
    return dates->newDate(Date::timeClip(created ? made : modified))->toAtom();
}
}  // namespace

Atom FileReferenceObject::get_creationDate(MethodEnv* env, FileReferenceObject* self) {
    self->requireFile(env);
    return FileDate(env, self->m_path, true);
}

Atom FileReferenceObject::get_modificationDate(MethodEnv* env, FileReferenceObject* self) {
    self->requireFile(env);
    return FileDate(env, self->m_path, false);
}

ByteArrayObject* FileReferenceObject::get_data(MethodEnv*, FileReferenceObject* self) { return self->m_data; }

// ---- FileReferenceList

FileReferenceListObject::FileReferenceListObject(VTable* vtable, ScriptObject* delegate)
    : EventDispatcherObject(vtable, delegate) {}

FileReferenceListObject::~FileReferenceListObject() {
    KeptFileReferences().Forget(this);
    if (m_chooser) ChooserOpened(core(), false);
}

bool FileReferenceListObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_fileList);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

bool FileReferenceListObject::browse(MethodEnv* env, FileReferenceListObject* self, ScriptObject* typeFilter) {
    EnsureIsRootPlayer(env);
    if (ChooserOpen(self->core()))
        IllegalOperation(env, PlayerErrorId::kOneBrowseAtATime);
    avm1::FileChooserRequest request;
    request.multiple = true;
    request.filters = FiltersOf(env, typeFilter);
    std::unique_ptr<avm1::FileChooserJob> chooser = OpenChooser(env, self, std::move(request));
    if (!chooser) return false;
    self->m_chooser = std::move(chooser);
    DisplayNodeHost* host = HostOf(self);
    if (!self->m_kept && host) {
        self->m_kept = true;
        KeptFileReferences().Keep(self, true);
        host->AddFramePump([self] {
            bool more = false;
            RunAsPlayerCall(self, [&] { more = self->pump(); });
            if (!more) {
                self->m_kept = false;
                KeptFileReferences().Keep(self, false);
            }
            return more;
        });
    }
    return true;
}

bool FileReferenceListObject::pump() {
    if (!m_chooser) return false;
    if (!m_chooser->Answered()) return true;
    const std::vector<std::string> chosen = m_chooser->Chosen();
    m_chooser.reset();
    ChooserOpened(core(), false);
    if (chosen.empty()) {
        DispatchSimpleEvent("cancel");
        return false;
    }
    Toplevel* top = toplevel();
    auto* arrays = static_cast<ArrayClass*>(top->builtinClass(Toplevel::kArrayClass));
    ArrayObject* list = arrays->newArray(0);
    ClassClosure* cls = static_cast<PlayerToplevel*>(top)->findClassByName("kestrel.net.FileReference");
    for (const std::string& path : chosen) {
        Atom argv[1] = {nullObjectAtom};
        auto* file = static_cast<FileReferenceObject*>(atomPtr(cls->construct(0, argv)));
        file->takeFile(path);
        Atom item = file->toAtom();
        list->push(&item, 1);
    }
    GC::writeBarrierRC(&m_fileList, list);
    DispatchSimpleEvent("select");
    return false;
}

Atom FileReferenceListObject::get_fileList(MethodEnv*, FileReferenceListObject* self) {
    return self->m_fileList ? self->m_fileList->toAtom() : nullObjectAtom;
}

}  // namespace kestrel_api
