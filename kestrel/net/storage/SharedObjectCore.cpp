/*
 * Keeps stored objects in step with their files, under a storage quota. An object is attached to
 * its paths, loaded, filled by its owner and then passed to FinishLoad, which takes the image that
 * later flushes compare against. A flush serializes the members, checks the limit and either
 * writes the file or queues a request for space. The list's Service pass answers those requests
 * and drives periodic flushes and postponed closes. Objects open on the same stored data share a
 * record, through which their changes are merged before anything is serialized.
 */
#include "kestrel/net/storage/SharedObjectCore.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "kestrel/net/storage/StorageFiles.h"

// Combines two limits into bytes. Step 3 with 50 kilobytes gives 51200, as the domain is stricter;
// with 1000 kilobytes the domain's 1024000 exceeds the step's 102400, so 102400 is returned. A
// step outside 1 to 5 imposes nothing, and a privileged caller is bound by the step alone.
int32_t StorageLimitFor(int32_t administratorStep, int32_t domainKilobytes, bool privileged) {
    static constexpr int32_t kSteps[] = {0, 10240, 102400, 1024000, 10240000};
    const bool administered = administratorStep >= 1 && administratorStep <= 5;
    const int32_t administrator = administered ? kSteps[administratorStep - 1] : kStorageUnlimited;
    if (privileged) return administrator;
    int32_t domain = domainKilobytes;
    // 2097151 kilobytes is the largest count whose product with 1024 fits in 32 bits; larger ones
    // saturate instead of overflowing.
    if (domain > 0) domain = domain > 0x7FFFFFFF / 1024 ? 0x7FFFFFFF : domain * 1024;
    if (!administered) return domain;
    return domain < kStorageNever || domain > administrator ? administrator : domain;
}

// The views of one stored object, and what each held when they last met.
struct SharedObjectRecord {
    // Not owned: a view takes itself out through LeaveRecord, which its destructor calls.
    std::vector<SharedObjectCore*> views;
    // The baseline for each view. A value that differs from it was changed by that view since the
    // last meeting, and a name missing from the view was removed there.
    std::map<const SharedObjectCore*, SharedObjectCore::MemberValues> met;
    // Set during a merge, so that a SyncRecord reached from a view's own reads and stores returns
    // at once.
    bool syncing = false;
};

SharedObjectCore::SharedObjectCore(SharedObjectList& list) : list_(&list) {
    id_ = list.nextId_++;
    // Newest first, so Find returns the latest of several objects with the same identity.
    list.objects_.insert(list.objects_.begin(), this);
}

SharedObjectCore::~SharedObjectCore() {
    LeaveRecord();
    if (connection_) connection_->RemoveSharedObject(this);
    // The pointer is null when the list was destroyed first or has already released this object.
    if (list_) {
        auto& all = list_->objects_;
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }
}

void SharedObjectCore::Attach(const SharedObjectPaths& paths, const std::string& name, uint16_t flags,
                              bool systemContext, const StorageRequester& requester) {
    paths_ = paths;
    // One leading slash is dropped, so "/a" is kept as "a". This form is compared with the name in
    // the file and written back to it.
    name_ = !name.empty() && name.front() == '/' ? name.substr(1) : name;
    flags_ = flags;
    systemContext_ = systemContext;
    requester_ = requester;
}

// Only parses the file into contents; the members are untouched, and the caller must apply them
// before FinishLoad. A file that holds another object's name yields kNothing, just as an empty one
// does.
SharedObjectLoad SharedObjectCore::Load(SolContents* contents) {
    *contents = SolContents();
    std::string file = paths_.existingFile;
    migrating_ = false;
    // The older place is consulted only when no file exists at the current one.
    if (file.empty() && !paths_.legacyFile.empty()) {
        file = paths_.legacyFile;
        migrating_ = true;
    }
    std::vector<uint8_t> bytes;
    if (file.empty() || !ReadEntireFile(file, &bytes)) {
        migrating_ = false;
        return SharedObjectLoad::kNoFile;
    }
    switch (ParseSolFile(bytes.data(), bytes.size(), contents)) {
        case SolRead::kEmpty:
            return SharedObjectLoad::kNothing;
        case SolRead::kInvalid:
            // A damaged file is left alone: nothing is migrated and nothing is written over it
            // until the object has something of its own to store.
            migrating_ = false;
            return SharedObjectLoad::kDamaged;
        case SolRead::kValid:
            break;
    }
    headerWord = contents->headerWord;
    const std::string& stored = contents->name;
    bool same = stored.size() == name_.size();
    // Names match regardless of case. The casts matter because tolower is undefined for negative
    // char values.
    for (size_t i = 0; same && i < stored.size(); ++i)
        same =
            std::tolower(static_cast<unsigned char>(stored[i])) == std::tolower(static_cast<unsigned char>(name_[i]));
    return same ? SharedObjectLoad::kLoaded : SharedObjectLoad::kNothing;
}

// Must run after the caller has filled the members: whatever they serialize to now counts as
// already stored. An object left empty by a damaged file therefore stays clean and does not
// overwrite that file until it changes.
void SharedObjectCore::FinishLoad(SharedObjectLoad result) {
    bool empty = false;
    image_ = Serialize(&empty);
    imageKnown_ = true;
    // The older place is given up only once its data is safe at the new one.
    if (migrating_ && result == SharedObjectLoad::kLoaded) {
        // The image was taken just above, so Flush would find no difference and skip the write
        // without this. If the flush is pending or fails, the legacy file stays.
        dirty_ = true;
        if (Flush(true, false, 0) == kFlushDone) std::remove(paths_.legacyFile.c_str());
    }
    migrating_ = false;
}

void SharedObjectCore::JoinRecord(SharedObjectCore* live) {
    if (!live || live == this) return;
    // Leaving comes before live's record is looked at: if these two were the only views of one
    // record, leaving dissolves it for live too, and a new one is needed.
    LeaveRecord();
    if (!live->record_) {
        live->record_ = std::make_shared<SharedObjectRecord>();
        live->record_->views.push_back(live);
    }
    record_ = live->record_;
    SharedObjectRecord& r = *record_;
    r.views.push_back(this);
    MemberValues theirs;
    if (live->ReadMemberValues(&theirs))
        for (const auto& [name, value] : theirs) StoreMemberValue(name, value);
    // Both baselines are taken after the copy, so the values just handed over are not mistaken for
    // changes at the next merge.
    live->ReadMemberValues(&r.met[live]);
    ReadMemberValues(&r.met[this]);
}

// Merges in two passes: first collect what each view changed against its baseline, then apply each
// change to the other views. A view whose values cannot be read contributes nothing and keeps its
// old baseline.
void SharedObjectCore::SyncRecord() {
    if (!record_ || record_->syncing || record_->views.size() < 2) return;
    // The views may change the record while they are read and written.
    const std::shared_ptr<SharedObjectRecord> held = record_;
    SharedObjectRecord& r = *held;
    r.syncing = true;
    struct Change {
        std::optional<std::vector<uint8_t>> value;
        const SharedObjectCore* from;
    };
    std::map<std::string, Change> changes;
    std::vector<SharedObjectCore*> order;
    for (SharedObjectCore* v : r.views)
        if (v != this) order.push_back(v);
    // Later entries overwrite earlier ones, so the calling view wins a conflict. If another view
    // set a member from 1 to 2 and this one set it to 3, both end with 3.
    order.push_back(this);
    for (SharedObjectCore* v : order) {
        MemberValues now;
        if (!v->ReadMemberValues(&now)) continue;
        const MemberValues& before = r.met[v];
        for (const auto& [name, value] : now) {
            auto was = before.find(name);
            if (was == before.end() || was->second != value) changes[name] = Change{value, v};
        }
        for (const auto& [name, value] : before)
            if (!now.count(name)) changes[name] = Change{std::nullopt, v};
    }
    // Walks a copy of the views, since storing into a view may alter the record's list.
    for (SharedObjectCore* v : std::vector<SharedObjectCore*>(r.views)) {
        for (const auto& [name, change] : changes) {
            if (change.from == v) continue;
            if (change.value)
                v->StoreMemberValue(name, *change.value);
            else
                v->RemoveMember(name);
        }
        MemberValues now;
        // Read again after the stores, so that adopted values join the baseline and are not sent
        // round again as this view's changes.
        if (v->ReadMemberValues(&now)) r.met[v] = std::move(now);
    }
    r.syncing = false;
}

void SharedObjectCore::LeaveRecord() {
    if (!record_) return;
    // Moving the pointer out clears the member and keeps the record alive until the function ends,
    // even when the last view lets go of it.
    const std::shared_ptr<SharedObjectRecord> r = std::move(record_);
    r->views.erase(std::remove(r->views.begin(), r->views.end(), this), r->views.end());
    r->met.erase(this);
    // A view left alone is an object by itself again.
    if (r->views.size() == 1) {
        r->views.front()->record_.reset();
    }
}

std::vector<uint8_t> SharedObjectCore::Serialize(bool* empty) {
    // What another view changed belongs in this one's file.
    SyncRecord();
    std::vector<uint8_t> properties;
    *empty = !WriteProperties(&properties);
    return BuildSolFile(name_, headerWord, PropertyWord(), properties, paths_.rawRelativePath);
}

// Returns done, pending when a request for space was queued, or failed. A positive minimumBytes
// asks for that much room even when the data has not changed.
int32_t SharedObjectCore::Flush(bool allowPrompt, bool skipLimit, int32_t minimumBytes) {
    if (!(flags_ & kSharedObjectInLocalFile)) return kFlushFailed;
    // The data cannot report every change itself: what it would write now is compared with
    // what was last loaded or written.
    bool empty = false;
    std::vector<uint8_t> bytes = Serialize(&empty);
    if (!imageKnown_ || bytes != image_) {
        // The image is replaced before the write is known to succeed, so dirty_ alone remembers
        // unwritten data. It is cleared only after WriteFile succeeds, and a failed or pending
        // flush is tried again by the next one.
        image_ = bytes;
        imageKnown_ = true;
        dirty_ = true;
    }
    if (minimumBytes <= 0 && !dirty_) return kFlushDone;
    const int32_t limit = skipLimit ? kStorageUnlimited : list_->LimitFor(requester_);
    if (!dirty_ && (limit == kStorageUnlimited || minimumBytes < limit)) return kFlushDone;
    if (paths_.primaryFile.empty() || keepStoredFile) return kFlushFailed;
    if (limit != kStorageUnlimited) {
        const int32_t used = StorageTreeSize(list_->roots_, paths_.primaryDomainDir, paths_.existingFile, true);
        // An empty object needs no bytes, as its files are removed rather than written.
        const int64_t needed = std::max<int64_t>(int64_t(empty ? 0 : bytes.size()), minimumBytes);
        const int64_t available = int64_t(limit == kStorageNever ? 0 : limit) - used;
        // With a limit of 102400 and 90000 used, 12400 are available. An image of 20000 does not
        // fit, and the request made is for the whole total, 110000. A limit of kStorageNever fails
        // without asking.
        if (needed > available) {
            if (limit != kStorageNever && allowPrompt) {
                int32_t request = 0;
                ClampToInt32(needed + used, &request);
                list_->RequestStorage(id_, request);
                return kFlushPending;
            }
            return kFlushFailed;
        }
    }
    if (!WriteFile(bytes, empty)) return kFlushFailed;
    dirty_ = false;
    return kFlushDone;
}

bool SharedObjectCore::WriteFile(const std::vector<uint8_t>& bytes, bool empty) {
    const std::string target = systemContext_ ? paths_.settingsFile : paths_.primaryFile;
    // Guards the substr below, whose length would wrap around for a shorter path.
    if (target.size() < 2) return false;
    // The temporary name differs only in its last two characters ("a.sol" gives "a.sxx"), which
    // keeps it beside the target for the rename.
    const std::string temp = target.substr(0, target.size() - 2) + "xx";
    if (!EnsureParentDirectory(temp)) return false;
    if (!WriteWholeFile(temp, bytes.data(), bytes.size(), kWriteReplace)) {
        std::remove(temp.c_str());
        return false;
    }
    if (empty) {
        // Nothing to keep: the object's files go.
        std::remove(temp.c_str());
        std::remove(target.c_str());
        if (!paths_.settingsFile.empty()) std::remove(paths_.settingsFile.c_str());
        paths_.existingFile.clear();
        if (record_)
            for (SharedObjectCore* v : record_->views) v->paths_.existingFile.clear();
        return true;
    }
    // The rename replaces the old file in one step: it is never half written.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    paths_.existingFile = target;
    // The other views' file is this one now.
    if (record_)
        for (SharedObjectCore* v : record_->views) v->paths_.existingFile = target;
    return true;
}

void SharedObjectCore::Close(bool allowPrompt) {
    if (flags_ & kSharedObjectInLocalFile) Flush(allowPrompt, false, 0);
    if (IsRemote()) Release();
}

SharedObjectList::SharedObjectList(std::string storageFolder) : roots_(std::move(storageFolder)) {}

SharedObjectList::~SharedObjectList() {
    // The objects are not owned here. Clearing their pointers keeps their destructors from
    // reaching into a list that is gone.
    for (SharedObjectCore* o : objects_) o->list_ = nullptr;
}

int32_t SharedObjectList::LimitFor(const StorageRequester& requester) const {
    // An installed hook decides alone; the administrator step is applied here only without one.
    if (storageLimit) return storageLimit(requester);
    return StorageLimitFor(administratorStep, kDefaultStorageKilobytes, requester.systemContext);
}

SharedObjectCore* SharedObjectList::Find(const std::string& identity, bool secure, const Accept& accept) const {
    const uint16_t want = secure ? (kSharedObjectLocal | kSharedObjectSecure) : kSharedObjectLocal;
    for (SharedObjectCore* o : objects_) {
        if (accept && !accept(o)) continue;
        // Both flags must match exactly, so a secure object is not found by a plain lookup, nor
        // the reverse.
        if ((o->flags_ & (kSharedObjectLocal | kSharedObjectSecure)) != want) continue;
        const std::string& id = o->paths_.identity;
        if (id.size() != identity.size()) continue;
        bool same = true;
        for (size_t i = 0; same && i < id.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(id[i])) ==
                   std::tolower(static_cast<unsigned char>(identity[i]));
        if (same) return o;
    }
    return nullptr;
}

void SharedObjectList::RequestStorage(int32_t id, int32_t bytes) { storageRequests_.emplace_back(id, bytes); }

SharedObjectCore* SharedObjectList::FindById(int32_t id) const {
    for (SharedObjectCore* each : objects_)
        if (each->id_ == id) return each;
    return nullptr;
}

// Finishes a queued request under the limit as it stands now. The flush may not prompt, so it
// cannot queue the same request again, and it can still fail if usage has grown meanwhile.
void SharedObjectList::AnswerFlushPrompt(int32_t id, int32_t bytes) {
    SharedObjectCore* o = closing_ ? nullptr : FindById(id);
    if (!o || o->closed_) return;
    const int32_t limit = LimitFor(o->requester_);
    o->SetInCallback(true);
    if (limit == kStorageNever || (limit != kStorageUnlimited && limit < bytes)) {
        o->SendStatus("SharedObject.Flush.Failed", "error");
    } else if (o->Flush(false, false, 0) == kFlushDone) {
        o->SendStatus("SharedObject.Flush.Success", "status");
    } else {
        o->SendStatus("SharedObject.Flush.Failed", "error");
    }
    o->SetInCallback(false);
}

bool SharedObjectList::StorageSettled(const StorageRequester& requester, int32_t bytes) const {
    const int32_t limit = LimitFor(requester);
    return limit == kStorageNever || limit == kStorageUnlimited || limit >= bytes;
}

// False means that no question was put, and Service then answers the request directly. The caller
// must have checked that askStorage is set.
bool SharedObjectList::AskForStorage(int32_t id, int32_t bytes) {
    const SharedObjectCore* o = FindById(id);
    if (!o || StorageSettled(o->requester_, bytes)) return false;
    const int32_t administrator = StorageLimitFor(administratorStep, 0, true);
    // The user's consent cannot lift the administrator's cap: with step 2 the cap is 10240, so a
    // request for 20000 is not asked about.
    if (administrator != kStorageUnlimited && administrator < bytes) return false;
    // The object may go while the user answers: the requester is copied.
    const StorageRequester requester = o->requester_;
    return askStorage(requester, bytes, id);
}

void SharedObjectList::ReleaseUnreachable() {
    const std::vector<SharedObjectCore*> all = objects_;
    for (SharedObjectCore* o : all) {
        if (!o->ScriptObjectGone() || std::find(objects_.begin(), objects_.end(), o) == objects_.end()) continue;
        // Close needs list_ for the storage limit, so it runs before the pointer is cleared.
        o->Close(false);
        objects_.erase(std::remove(objects_.begin(), objects_.end(), o), objects_.end());
        o->list_ = nullptr;
        o->LeftList();
    }
}

void SharedObjectList::Service(bool reset, bool allowPrompt) {
    if (closing_) return;
    ReleaseUnreachable();
    // Requests made since the last pass; those made while answering wait for the next one.
    std::deque<std::pair<int32_t, int32_t>> requests;
    requests.swap(storageRequests_);
    for (const auto& [id, bytes] : requests) {
        // A question taken answers the request itself.
        if (askStorage && AskForStorage(id, bytes)) continue;
        AnswerFlushPrompt(id, bytes);
    }
    const std::vector<SharedObjectCore*> all = objects_;
    // The views of one record meet once a frame, so that each shows what the others changed.
    std::vector<const SharedObjectRecord*> met;
    for (SharedObjectCore* o : all) {
        if (o->closed_ || std::find(objects_.begin(), objects_.end(), o) == objects_.end()) continue;
        // The first listed view of a record merges for all of them, ahead of its own sending and
        // flushing below; the others find the record already in met.
        if (o->record_ && std::find(met.begin(), met.end(), o->record_.get()) == met.end()) {
            met.push_back(o->record_.get());
            o->SyncRecord();
        }
        if (o->IsRemote()) o->SendChanges(false);
        if (reset && (o->flags_ & kSharedObjectInLocalFile)) o->Flush(allowPrompt, false, 0);
        // A close asked for inside a callback stays pending until a pass finds the object outside
        // it.
        if (o->closePending && !o->InCallback()) {
            o->closePending = false;
            o->Close(true);
        }
    }
}

// Without a filter this is the final shutdown: closing_ turns later Service passes and flush
// answers into no-ops. With one, only the accepted objects are closed and the list goes on
// working.
void SharedObjectList::CloseAll(const Accept& accept) {
    if (!accept) {
        closing_ = true;
        storageRequests_.clear();
    }
    const std::vector<SharedObjectCore*> all = objects_;
    for (SharedObjectCore* o : all) {
        if (accept && !accept(o)) continue;
        o->Close(false);
        // The layer's objects may outlive its script machine: no other view reads them again.
        if (accept) {
            // Runs after Close, so that the last flush still merges what the other views changed.
            o->LeaveRecord();
            o->closed_ = true;
        }
    }
}

namespace {

// Local content is stored under two domains, so a local url, or an empty one from a requester
// outside the remote sandbox, visits both and returns their clamped sum. Other urls are visited
// once.
template <class Each>
int32_t ForEachStorageDomain(const StorageRequester* requester, const std::string& url, Each each) {
    const bool local = url == "file:///" || (url.empty() && requester && requester->sandbox != kStorageSandboxRemote);
    if (!local) return each(url);
    int64_t sum = int64_t(each("file:///local")) + each("file:///localWithNet");
    int32_t clamped = 0;
    ClampToInt32(sum, &clamped);
    return clamped;
}

}  // namespace

int32_t SharedObjectList::DiskUsage(const StorageRequester* requester, const std::string& url) {
    return ForEachStorageDomain(requester, url, [&](const std::string& which) {
        // The name "dummy" only satisfies the path builder; just the domain folder it yields is
        // used. A domain whose paths cannot be built counts as 0.
        SharedObjectPaths paths;
        if (!BuildSharedObjectPaths(roots_, requester, which, nullptr, "dummy", true, false, false, false, &paths))
            return 0;
        return StorageTreeSize(roots_, paths.primaryDomainDir, std::string(), true);
    });
}

// Removes the domain's folders and returns the usage that remains afterwards.
int32_t SharedObjectList::DeleteAll(const StorageRequester* requester, const std::string& url) {
    ForEachStorageDomain(requester, url, [&](const std::string& which) {
        SharedObjectPaths paths;
        if (!BuildSharedObjectPaths(roots_, requester, which, nullptr, "dummy", true, false, false, false, &paths))
            return 0;
        DeleteStorageTree(roots_, paths.settingsDomainDir, true);
        DeleteStorageTree(roots_, paths.primaryDomainDir, true);
        for (SharedObjectCore* o : objects_) {
            if (o->paths_.primaryDomainDir.size() == paths.primaryDomainDir.size() &&
                strcasecmp(o->paths_.primaryDomainDir.c_str(), paths.primaryDomainDir.c_str()) == 0) {
                // Live objects keep their members, so they are marked for writing again and forget
                // the file just deleted.
                o->MarkDirty();
                o->paths_.existingFile.clear();
            }
        }
        return 0;
    });
    return DiskUsage(requester, url);
}
