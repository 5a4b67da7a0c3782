// kestrel.net.FileReference and FileReferenceList: a file the user picks in the platform's
// chooser, and what the movie may learn of it (name, size, dates). The chooser runs while the
// movie plays; a later frame takes its answer, and the frame after that tells the object
// (onSelect, onCancel). One chooser per player at a time.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>

#include "kestrel/avm1/ScriptLoads.h"
#include "kestrel/avm1/natives/DateNatives.h"
#include "kestrel/avm1/object/ClipRef.h"
#include "kestrel/avm1/natives/FileReferenceRules.h"
#include "kestrel/avm1/natives/Listeners.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ScriptObjectHandle.h"
#include "kestrel/net/security/SettingsDomain.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace avm1 {

namespace filerefs {

void SetChooserRequester(FileChooserRequest* request, ScriptPlayer* movie) {
    if (!movie) return;
    request->requesterUrl = movie->url;
    GetSettingsDomainString(movie->securityContext.get(), request->requesterDomain);
}

std::string FileNameFromPath(const std::string& text) {
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) return "";
    std::string name = text.substr(slash + 1);
    if (const size_t query = name.find('?'); query != std::string::npos) name.resize(query);
    return name;
}

bool IsValidFileName(const std::string& name) {
    for (unsigned char ch : name)
        if (ch < 32 || std::strchr("/\\:*?\"<>%|", ch)) return false;
    return true;
}

bool ParseFileFilters(Interpreter& in, ScriptObject* array, std::vector<FileTypeFilter>* out) {
    out->clear();
    if (!array) return false;
    const int32_t n = in.ToInt32(in.GetMemberUtf8(array, "length"));
    if (n < 1 || n > 1023) return false;
    bool withTypes = false;
    for (int32_t i = 0; i < n; i++) {
        ScriptAtom element;
        in.GetMember(array, in.IntName(i), &element);
        ScriptObject* o = element.AsObject();
        if (!o) return false;
        ScriptAtom description, extension, macType;
        if (!in.GetMember(o, in.Name("description"), &description) || !in.GetMember(o, in.Name("extension"), &extension))
            return false;
        FileTypeFilter f{in.ToUtf8(description), in.ToUtf8(extension), ""};
        if (f.description.empty() || f.extensions.empty()) return false;
        const bool hasType = in.GetMember(o, in.Name("macType"), &macType);
        if (i == 0) withTypes = hasType;
        if (hasType != withTypes) return false;
        if (hasType) {
            f.macTypes = in.ToUtf8(macType);
            if (f.macTypes.empty()) return false;
        }
        out->push_back(std::move(f));
    }
    return true;
}

// Seconds and nanoseconds as milliseconds since 1970.
namespace {
double Milliseconds(int64_t seconds, int64_t nanoseconds) { return double(seconds) * 1000.0 + double(nanoseconds / 1000000); }
}  // namespace

// The modification and creation times of a file, both or neither.
bool FileTimes(const std::string& path, double* modified, double* created) {
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &sx) != 0) return false;
    if (!(sx.stx_mask & STATX_MTIME) || !(sx.stx_mask & STATX_BTIME)) return false;
    *modified = Milliseconds(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    *created = Milliseconds(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    return true;
}

// The size of a file, 0 when it cannot be told or is 4 GiB or more.
double FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > 0xFFFFFFFFull) return 0;
    return double(st.st_size);
}

}  // namespace filerefs

// What the player's file references share: the one chooser that may be open.
struct FileReferenceManager {
    enum Kind { kFile, kList, kDownload };
    // States of a dialog: the chooser runs, a file was taken, it was cancelled.
    enum State { kRunning = 0, kTaken = 3, kCancelled = 4 };
    struct Dialog {
        Kind kind = kFile;
        WeakHandleRef object;
        // Kept alive until the final notification; null once let go.
        ScriptObject* rooted = nullptr;
        std::unique_ptr<FileChooserJob> job;
        int32_t version = 0;
        State state = kRunning;
        // A download's request, made once its location is chosen, for the clip that asked.
        FileDownloadRequest download;
        ClipRef requester;
    };
    std::unique_ptr<Dialog> dialog;
};

// Named, so that its names stay apart from other built-in classes' when files are built together.
namespace filereference {

using namespace natives;
using filerefs::FileNameFromPath;

// The record behind one FileReference object.
struct FileReferencePeer : NativePeer {
    std::string path;
    std::string name;
    std::optional<std::string> postData;
    // Bit 0: an open chooser gave the file (only then may it be uploaded); bit 1: it may be
    // read. 3 after an open chooser.
    uint8_t browseFlags = 0;
    bool cancelled = false;
    // The running upload or download, and which one it is (a later one replaces it).
    std::unique_ptr<FileTransferJob> transfer;
    uint64_t transferSerial = 0;
    uint64_t bytesDone = 0;
    // An upload's bytes have been seen going out.
    bool sending = false;
};

FileReferencePeer* PeerOf(ScriptObject* o) {
    return o && o->Kind() == ObjectKind::kFileReference ? dynamic_cast<FileReferencePeer*>(o->GetNativePeer())
                                                        : nullptr;
}

ScriptLoads* LoadsOf(Interpreter& in) { return in.Clips() ? in.Clips()->Loads() : nullptr; }

FileReferenceManager* EnsureManager(Interpreter& in) {
    ScriptLoads* loads = LoadsOf(in);
    if (!loads) return nullptr;
    if (!loads->fileReferences) loads->fileReferences = std::make_shared<FileReferenceManager>();
    return loads->fileReferences.get();
}

// The administrator's switches as they stand for the object: the domain lists are matched with
// the authority of the object's own security context (of the movie whose code runs when the
// object has none).
struct Restrictions {
    bool upload = false;
    bool download = false;
    bool localRead = false;
    bool Everything() const { return (upload && download) || localRead; }
};

Restrictions RestrictionsFor(Interpreter& in, const ScriptObject* self) {
    Restrictions r;
    ScriptLoads* loads = LoadsOf(in);
    const PlatformGlobals* globals = loads && loads->streamPlayer ? loads->streamPlayer->Globals() : nullptr;
    if (!globals) return r;
    UrlResolution url;
    if (const SecurityContext* context = self ? self->GetSecurityContext() : nullptr) {
        url = context->GetURL();
    } else if (ScriptThread* requester = in.RunningTimeline(); requester && requester->movie) {
        url.Set(requester->movie->url);
    }
    // The lists name domains: a user name in the URL does not hide one.
    const std::string domain = url.GetDomainPart();
    r.upload = globals->fileUploadDisable && !isDomainListed(globals->uploadDomains, domain.c_str());
    r.download = globals->fileDownloadDisable && !isDomainListed(globals->downloadDomains, domain.c_str());
    r.localRead = globals->localFileReadDisable;
    return r;
}

bool NetworkingAllowsFiles(Interpreter& in) { return !NetworkingNone(in); }

void PutFile(FileReferencePeer& peer, const std::string& path, uint8_t flags = 3) {
    peer.path = path;
    peer.name = FileNameFromPath(path);
    peer.cancelled = false;
    peer.browseFlags = flags;
}

// Calls `method` on the object, then on its listeners, with the object as the first argument.
void Tell(Interpreter& in, ScriptObject* o, const char* method, std::vector<ScriptAtom> extra, int32_t version) {
    ObjectContextScope scope(in, o);
    std::vector<ScriptAtom> args{ScriptAtom::Object(o)};
    args.insert(args.end(), extra.begin(), extra.end());
    if (in.CallHandler(o, method, ArgList(args.data(), args.size()), version))
        BroadcastMessage(in, o, method, ArgList(args.data(), args.size()), version);
}

void TellSecurityError(Interpreter& in, ScriptObject* o, int32_t version) {
    Tell(in, o, "onSecurityError", {ScriptAtom::Utf8("securitySandboxError", version)}, version);
}

// Follows the object's transfer each delivery of events until its outcome is told; the object
// stays alive till then. A cancel (or a later transfer) ends it without a word.
void FollowTransfer(Interpreter& in, ScriptObject* o, bool upload) {
    FileReferencePeer* peer = PeerOf(o);
    ScriptLoads* loads = LoadsOf(in);
    if (!peer || !loads) return;
    const uint64_t serial = peer->transferSerial;
    const int32_t version = in.Version();
    WeakHandleRef handle = o->GetWeakHandle();
    in.AddRoot(o);
    loads->AddTicker([handle, serial, version, upload, o](Interpreter& in) {
        FileReferencePeer* peer = PeerOf(handle.Live());
        if (!peer || peer->transferSerial != serial || !peer->transfer) {
            in.RemoveRoot(o);
            return false;
        }
        const FileTransferState st = peer->transfer->Poll();
        bool over = st.refused || st.done;
        if (st.refused) {
            TellSecurityError(in, o, version);
        } else {
            if (st.opened) Tell(in, o, "onOpen", {}, version);
            const uint64_t done = std::min(st.bytesDone, st.bytesTotal);
            // Copying the file out leaves the count at the file's size; the bytes sent then count
            // against that, so a body that is out whole by the first look reports no progress.
            if (upload && done > 0 && !peer->sending) {
                peer->sending = true;
                peer->bytesDone = st.bytesTotal;
            }
            if (done != peer->bytesDone) {
                peer->bytesDone = done;
                Tell(in, o, "onProgress", {ScriptAtom::Number(double(done)), ScriptAtom::Number(double(st.bytesTotal))},
                     version);
            }
            if (st.done && !st.failed) {
                Tell(in, o, "onComplete", {}, version);
                if (upload && !st.response.empty())
                    Tell(in, o, "onUploadCompleteData", {ScriptAtom::Utf8(st.response.c_str(), version)}, version);
            } else if (st.done && !peer->cancelled) {
                if (upload && st.status >= 1)
                    Tell(in, o, "onHTTPError", {ScriptAtom::Number(double(st.status))}, version);
                else
                    Tell(in, o, "onIOError", {}, version);
            }
        }
        // A handler may have started another transfer or cancelled this one.
        peer = PeerOf(handle.Live());
        if (over && peer && peer->transferSerial == serial) peer->transfer.reset();
        if (!over && peer && peer->transferSerial == serial && peer->transfer) return true;
        in.RemoveRoot(o);
        return false;
    });
}

ScriptObject* FileReferenceClass(Interpreter& in) {
    ScriptObject* net = FindPackage(in, "net");
    return net ? in.GetMemberUtf8(net, "FileReference").AsObject() : nullptr;
}

// The chooser has answered: its files go into the record, or the list's new references.
void TakeResult(Interpreter& in, FileReferenceManager::Dialog& d) {
    const std::vector<std::string> chosen = d.job->Chosen();
    d.state = chosen.empty() ? FileReferenceManager::kCancelled : FileReferenceManager::kTaken;
    if (chosen.empty()) return;
    ScriptObject* o = d.object.Live();
    if (!o) return;
    if (d.kind != FileReferenceManager::kList) {
        // A save chooser's location: it may be written, never uploaded.
        if (FileReferencePeer* peer = PeerOf(o)) PutFile(*peer, chosen.front(), d.kind == FileReferenceManager::kFile ? 3 : 4);
        d.download.path = chosen.front();
        return;
    }
    // The list's new references belong to the movie that made the list.
    ObjectContextScope scope(in, o);
    ScriptObject* list = in.GetMemberUtf8(o, "fileList").AsObject();
    ScriptObject* ctor = FileReferenceClass(in);
    for (const std::string& path : chosen) {
        if (!list || !ctor) break;
        ScriptObject* file = in.Construct(ctor, {}).AsObject();
        FileReferencePeer* peer = PeerOf(file);
        if (!peer) continue;
        PutFile(*peer, path);
        const int32_t length = in.ToInt32(in.GetMemberUtf8(list, "length"));
        in.SetMember(list, in.IntName(length), ScriptAtom::Object(file));
    }
}

void Notify(Interpreter& in, FileReferenceManager::Dialog& d) {
    ScriptObject* o = d.object.Live();
    if (!o) return;
    const char* method = d.state == FileReferenceManager::kTaken ? "onSelect" : "onCancel";
    Tell(in, o, method, {}, d.version);
    if (d.kind != FileReferenceManager::kDownload || d.state != FileReferenceManager::kTaken) return;
    FileReferencePeer* peer = PeerOf(o);
    ScriptLoads* loads = LoadsOf(in);
    if (!peer || !loads || !loads->downloadFile) return;
    // The clip that asked is gone: the download is still its movie's, and goes nowhere.
    ScriptThread* requester = d.requester.get();
    peer->transfer = requester ? loads->downloadFile(requester, d.download) : nullptr;
    ++peer->transferSerial;
    peer->bytesDone = 0;
    peer->sending = false;
    if (peer->transfer)
        FollowTransfer(in, o, false);
    else
        Tell(in, o, "onIOError", {}, d.version);
}

// Opens the player's chooser for `o`; false while another is open or none can be shown.
bool StartDialog(Interpreter& in, ScriptObject* o, FileReferenceManager::Kind kind, FileChooserRequest request,
                 FileDownloadRequest download = {}) {
    FileReferenceManager* manager = EnsureManager(in);
    ScriptLoads* loads = LoadsOf(in);
    if (!manager || manager->dialog || !loads->chooseFiles) return false;
    ScriptThread* requester = in.RunningTimeline();
    if (requester) filerefs::SetChooserRequester(&request, requester->movie);
    std::unique_ptr<FileChooserJob> job = loads->chooseFiles(requester, request);
    if (!job) return false;
    auto d = std::make_unique<FileReferenceManager::Dialog>();
    d->kind = kind;
    d->object = o->GetWeakHandle();
    d->job = std::move(job);
    d->version = in.Version();
    d->download = std::move(download);
    d->requester = ClipRef(requester);
    in.AddRoot(o);
    d->rooted = o;
    manager->dialog = std::move(d);
    std::weak_ptr<FileReferenceManager> weak = loads->fileReferences;
    loads->AddTicker([weak](Interpreter& in) {
        std::shared_ptr<FileReferenceManager> m = weak.lock();
        FileReferenceManager::Dialog* d = m ? m->dialog.get() : nullptr;
        if (!d) return false;
        if (d->state == FileReferenceManager::kRunning) {
            // Taken on the frame the answer is seen; told on the next.
            if (d->job->Answered()) TakeResult(in, *d);
            return true;
        }
        std::unique_ptr<FileReferenceManager::Dialog> done = std::move(m->dialog);
        ScriptObject* held = done->rooted;
        done->rooted = nullptr;
        Notify(in, *done);
        if (held) in.RemoveRoot(held);
        return false;
    });
    return true;
}

// The optional filter argument of the browse methods; false when it breaks the rules.
bool FiltersOf(NativeCall& c, std::vector<FileTypeFilter>* filters) {
    filters->clear();
    if (c.args.size() == 0) return true;
    return filerefs::ParseFileFilters(c.interp, c.interp.ToObject(c.Arg(0)), filters);
}

ScriptAtom DateOf(Interpreter& in, double t) {
    ScriptObject* o = NewInstanceOfGlobalClass(in, "Date");
    date::MakeDate(o, t);
    return ScriptAtom::Object(o);
}

// The properties a FileReference has of its own. Each answers false when the administrator
// has shut file references off for the movie, and nothing before there is a file.
enum class Property { kName, kType, kSize, kModificationDate, kCreationDate, kCreator, kPostData };

ScriptAtom GetProperty(NativeCall& c, Property p) {
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    FileReferencePeer* peer = PeerOf(self);
    EnsureManager(c.interp);
    if (!peer) return ScriptAtom();
    if (RestrictionsFor(c.interp, self).Everything()) return ScriptAtom::Boolean(false);
    const bool hasFile = !peer->path.empty();
    switch (p) {
        case Property::kName:
            return peer->name.empty() ? ScriptAtom() : ScriptAtom::Utf8(peer->name.c_str(), c.interp.Version());
        case Property::kType:
        case Property::kCreator:
            // Files here carry no four-character type or creator code.
            return hasFile ? ScriptAtom::Null() : ScriptAtom();
        case Property::kSize:
            return hasFile ? ScriptAtom::Number(filerefs::FileSize(peer->path)) : ScriptAtom();
        case Property::kModificationDate:
        case Property::kCreationDate: {
            double modified = 0, created = 0;
            if (!hasFile || !filerefs::FileTimes(peer->path, &modified, &created)) return ScriptAtom();
            return DateOf(c.interp, p == Property::kModificationDate ? modified : created);
        }
        case Property::kPostData:
            return peer->postData ? ScriptAtom::Utf8(peer->postData->c_str(), c.interp.Version()) : ScriptAtom();
    }
    return ScriptAtom();
}

ScriptAtom SetPostData(NativeCall& c) {
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    FileReferencePeer* peer = PeerOf(self);
    EnsureManager(c.interp);
    if (!peer) return ScriptAtom();
    if (RestrictionsFor(c.interp, self).Everything()) return ScriptAtom::Boolean(false);
    if (c.args.size() == 0) return ScriptAtom();
    // An object's own text form, taken once.
    const std::string text = c.interp.ToUtf8(c.Arg(0));
    if (!text.empty() && text != "null") peer->postData = text;
    return ScriptAtom();
}

// The properties' indexes of the class's procedure: each reads with its own; only postData
// stores (310), the others store with an index that does nothing.
struct PropertyIndexes {
    const char* name;
    Property property;
    int32_t get;
    int32_t set;
};
constexpr int32_t kNoStoreIndex = 1000;
constexpr int32_t kPostDataStoreIndex = 310;
constexpr PropertyIndexes kPropertyIndexes[] = {
    {"name", Property::kName, 300, kNoStoreIndex},
    {"type", Property::kType, 301, kNoStoreIndex},
    {"size", Property::kSize, 303, kNoStoreIndex},
    {"modificationDate", Property::kModificationDate, 304, kNoStoreIndex},
    {"creationDate", Property::kCreationDate, 305, kNoStoreIndex},
    {"creator", Property::kCreator, 307, kNoStoreIndex},
    {"postData", Property::kPostData, 309, kPostDataStoreIndex},
};

ScriptAtom PropertyCall(NativeCall& c, int32_t index) {
    if (index == kPostDataStoreIndex) return SetPostData(c);
    for (const PropertyIndexes& p : kPropertyIndexes)
        if (index == p.get) return GetProperty(c, p.property);
    return ScriptAtom();
}

void AddNativeProperties(ScriptObject* o) {
    const ScriptObject::IndexedNative proc = [](NativeCall& c, int32_t index) {
        return natives::FileReferenceCall(c, index);
    };
    for (const PropertyIndexes& p : kPropertyIndexes) o->AddNativeProperty(p.name, proc, p.get, p.set, kHidden);
}

// A new object made a file reference (the class's procedure, 200).
ScriptAtom Construct(NativeCall& c) {
    ScriptObject* o = c.thisValue.AsObject();
    if (!o) return ScriptAtom();
    AddNativeProperties(o);
    // An object that is something else already keeps what it is.
    if (o->Kind() != ObjectKind::kPlain || o->GetNativePeer()) return ScriptAtom();
    o->SetKind(ObjectKind::kFileReference);
    o->SetNativePeer(NewPeer<FileReferencePeer>(c.interp.Heap()));
    EnsureManager(c.interp);
    return ScriptAtom();
}

// The checks every method makes first: the receiver is a file reference, and the
// administrator has not shut them off; null (with the result in `*refused`) otherwise.
FileReferencePeer* Preamble(NativeCall& c, ScriptAtom* refused, Restrictions* restrictions) {
    EnsureManager(c.interp);
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    FileReferencePeer* peer = PeerOf(self);
    *refused = ScriptAtom();
    if (!peer) return nullptr;
    *restrictions = RestrictionsFor(c.interp, self);
    if (restrictions->Everything()) {
        *refused = ScriptAtom::Boolean(false);
        return nullptr;
    }
    return peer;
}

ScriptAtom Browse(NativeCall& c) {
    ScriptAtom refused;
    Restrictions r;
    if (!Preamble(c, &refused, &r)) return refused;
    // A chooser opens for the user, never for a movie on its own.
    if (!NetworkingAllowsFiles(c.interp) || r.upload || !UserActionAllowed(c.interp))
        return ScriptAtom::Boolean(false);
    FileChooserRequest request;
    if (!FiltersOf(c, &request.filters)) return ScriptAtom::Boolean(false);
    return ScriptAtom::Boolean(
        StartDialog(c.interp, c.interp.ToObject(c.thisValue), FileReferenceManager::kFile, std::move(request)));
}

ScriptAtom Cancel(NativeCall& c) {
    ScriptAtom refused;
    Restrictions r;
    FileReferencePeer* peer = Preamble(c, &refused, &r);
    if (!peer) return refused;
    // An open chooser cannot be cancelled; a transfer stops without a word.
    peer->cancelled = true;
    peer->transfer.reset();
    return ScriptAtom();
}

// The http or https URL a movie names, read against the URL of the movie whose code runs;
// empty for any other kind.
std::string ResolvedURL(Interpreter& in, const std::string& text) {
    ScriptThread* requester = in.RunningTimeline();
    UrlResolution base, url;
    if (requester && requester->movie) base.Set(requester->movie->url);
    url.Set(text, requester && requester->movie ? &base : nullptr, true);
    return url.kind == UrlResolution::kWeb ? url.url : std::string();
}

// Whether the sandbox lets the running movie reach `url` at all (the transfer itself asks
// again, with the target's policy file).
bool TargetAllowed(Interpreter& in, const std::string& url) {
    ScriptLoads* loads = LoadsOf(in);
    ScriptThread* requester = in.RunningTimeline();
    if (!loads || !loads->streamPlayer || !requester || !requester->movie) return true;
    return loads->streamPlayer->CheckGetURLTarget(url, requester->movie->securityContext.get(),
                                                  CorePlayer::kCheckDataLoad) == 1;
}

// The two-argument form of String(): an object's own text, taken once.
std::string TextOf(NativeCall& c, size_t i) { return c.interp.ToUtf8(c.Arg(i)); }

ScriptAtom Upload(NativeCall& c) {
    ScriptAtom refused;
    Restrictions r;
    FileReferencePeer* peer = Preamble(c, &refused, &r);
    if (!peer) return refused;
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    if (r.upload || !(peer->browseFlags & 1) || c.args.size() == 0) return ScriptAtom::Boolean(false);
    FileUploadRequest request;
    request.fieldName = c.args.size() < 2 ? std::string("Filedata") : TextOf(c, 1);
    if (request.fieldName.empty() || request.fieldName == "null") return ScriptAtom::Boolean(false);
    const std::string text = TextOf(c, 0);
    request.url = text.empty() ? std::string() : ResolvedURL(c.interp, text);
    const int32_t version = c.interp.Version();
    if (request.url.empty()) {
        Tell(c.interp, self, "onIOError", {}, version);
        return ScriptAtom::Boolean(false);
    }
    if (!TargetAllowed(c.interp, request.url)) {
        TellSecurityError(c.interp, self, version);
        return ScriptAtom::Boolean(false);
    }
    ScriptLoads* loads = LoadsOf(c.interp);
    if (!loads || !loads->uploadFile) return ScriptAtom::Boolean(false);
    request.path = peer->path;
    request.fileName = peer->name;
    request.postData = peer->postData.value_or("");
    peer->cancelled = false;
    peer->transfer = loads->uploadFile(c.interp.RunningTimeline(), request);
    ++peer->transferSerial;
    peer->bytesDone = 0;
    peer->sending = false;
    if (!peer->transfer) return ScriptAtom::Boolean(false);
    FollowTransfer(c.interp, self, true);
    return ScriptAtom::Boolean(true);
}

ScriptAtom Download(NativeCall& c) {
    ScriptAtom refused;
    Restrictions r;
    FileReferencePeer* peer = Preamble(c, &refused, &r);
    if (!peer) return refused;
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    if (r.download || !UserActionAllowed(c.interp) || c.args.size() == 0) return ScriptAtom::Boolean(false);
    const std::string text = TextOf(c, 0);
    if (text.empty()) return ScriptAtom::Boolean(false);
    std::string defaultName = c.args.size() >= 2 ? TextOf(c, 1) : std::string();
    if (!filerefs::IsValidFileName(defaultName)) return ScriptAtom::Boolean(false);
    const std::string resolved = ResolvedURL(c.interp, text);
    if (!TargetAllowed(c.interp, resolved.empty() ? text : resolved)) {
        TellSecurityError(c.interp, self, c.interp.Version());
        return ScriptAtom::Boolean(false);
    }
    FileReferenceManager* manager = EnsureManager(c.interp);
    if (!manager || manager->dialog) return ScriptAtom::Boolean(false);
    peer->path.clear();
    peer->name.clear();
    peer->browseFlags = 0;
    peer->cancelled = false;
    FileDownloadRequest download;
    download.url = resolved;
    download.postData = peer->postData.value_or("");
    if (download.url.empty()) return ScriptAtom::Boolean(false);
    if (defaultName.empty()) {
        defaultName = FileNameFromPath(download.url);
        if (defaultName.empty() || !filerefs::IsValidFileName(defaultName)) return ScriptAtom::Boolean(false);
    }
    FileChooserRequest request;
    request.save = true;
    request.defaultName = defaultName;
    return ScriptAtom::Boolean(
        StartDialog(c.interp, self, FileReferenceManager::kDownload, std::move(request), std::move(download)));
}

// Every index of the list's procedure is refused where the administrator shut reading files
// off; only browse (0) does anything.
ScriptAtom BrowseList(NativeCall& c, int32_t index) {
    EnsureManager(c.interp);
    ScriptObject* self = c.interp.ToObject(c.thisValue);
    if (!self) return ScriptAtom();
    const Restrictions r = RestrictionsFor(c.interp, self);
    if (r.localRead || r.upload) return ScriptAtom::Boolean(false);
    if (index != 0) return ScriptAtom();
    if (!NetworkingAllowsFiles(c.interp) || !UserActionAllowed(c.interp)) return ScriptAtom::Boolean(false);
    FileChooserRequest request;
    request.multiple = true;
    if (!FiltersOf(c, &request.filters)) return ScriptAtom::Boolean(false);
    c.interp.SetMemberByName(self, "fileList", ScriptAtom::Object(c.interp.NewArray()));
    return ScriptAtom::Boolean(StartDialog(c.interp, self, FileReferenceManager::kList, std::move(request)));
}

}  // namespace filereference

namespace natives {

namespace {

// The native table's classes of file references and their lists.
constexpr int32_t kFileReferenceClass = 2204;
constexpr int32_t kFileReferenceListClass = 2205;
constexpr int32_t kFileReferenceInit = 200;

// The object to make a file reference is the argument.
ScriptAtom InitFileReference(NativeCall& c) {
    NativeCall init{c.interp, c.Arg(0), c.args.Drop(1), c.callee, false};
    return filereference::Construct(init);
}

// The conversion of a chosen document to a presentation is a service this player lacks: both
// of its methods answer undefined and leave the file as it is.
ScriptAtom NoConversion(NativeCall&) { return ScriptAtom(); }

}  // namespace

// browse, upload, download and cancel (0 to 3), convertToPPT and deleteConvertedPPT (4, 5), the
// initialisation of a new object given as the argument (200) and the properties (300 to 310).
ScriptAtom FileReferenceCall(NativeCall& c, int32_t index) {
    // The texts the method reads are taken first, each object's toString once, whatever the
    // receiver turns out to be.
    if (index == 1 || index == 2) {
        ArgumentToText(c, 0);
        ArgumentToText(c, 1);
    } else if (index == filereference::kPostDataStoreIndex) {
        ArgumentToText(c, 0);
    }
    if (index >= 300 && index <= filereference::kPostDataStoreIndex) return filereference::PropertyCall(c, index);
    static constexpr NativeIndexEntry kEntries[] = {
        {0, filereference::Browse}, {1, filereference::Upload},   {2, filereference::Download},
        {3, filereference::Cancel}, {4, NoConversion},            {5, NoConversion},
        {kFileReferenceInit, InitFileReference},
    };
    return CallIndexedAt(c, index, kEntries);
}

ScriptAtom FileReferenceNativeProc(NativeCall& c) { return FileReferenceCall(c, MethodIndex(c)); }

// browse (0).
ScriptAtom FileReferenceListNativeProc(NativeCall& c) { return filereference::BrowseList(c, MethodIndex(c)); }

void InstallFileReference(Interpreter& in) {
    ScriptObject* net = Package(in, "net");
    ScriptObject* proto = in.NewObject();
    ClassIn(
        in, net, "FileReference", proto,
        [](NativeCall& c) {
            filereference::Construct(c);
            if (ScriptObject* o = c.thisValue.AsObject())
                o->SetMemberByName(filereference::kListenersMember, ScriptAtom::Object(c.interp.NewArray()), kHidden);
            return ScriptAtom();
        },
        false);
    SetNatives(in, proto, kFileReferenceClass,
               "8browse,8upload,8download,8cancel,8convertToPPT,8deleteConvertedPPT", 0, kHidden);
    InitializeBroadcaster(in, proto);
    ScriptObject* listProto = in.NewObject();
    ClassIn(
        in, net, "FileReferenceList", listProto,
        [](NativeCall& c) {
            // A new list holds no files until a browse fills it.
            if (ScriptObject* o = c.thisValue.AsObject()) {
                c.interp.SetMemberByName(o, "fileList", ScriptAtom::Object(c.interp.NewArray()));
                o->SetMemberByName(filereference::kListenersMember, ScriptAtom::Object(c.interp.NewArray()), kHidden);
            }
            return ScriptAtom();
        },
        false);
    InitializeBroadcaster(in, listProto);
    SetNatives(in, listProto, kFileReferenceListClass, "8browse", 0, kHidden);
}

}  // namespace natives

}  // namespace avm1
