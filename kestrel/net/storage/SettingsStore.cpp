#include "kestrel/net/storage/SettingsStore.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"
#include "kestrel/net/storage/StorageQuestion.h"

namespace {

constexpr char kGlobalName[] = "settings";

StorageRequester SystemRequester() {
    StorageRequester system;
    system.url = SettingsUrl();
    system.originUrl = system.url;
    system.systemContext = true;
    return system;
}

bool Absent(const AMFValue* v) { return !v || v->Is(AMFValue::Kind::kUndefined) || v->Is(AMFValue::Kind::kNull); }

// Which file a path names now: every write renames a new file over the old one, so another
// writer's file differs in its inode even within the same second.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

// The older format numbers its objects and arrays in the order they begin, over every
// property of the file, and a reference names one by that number. The properties are written
// again after members were dropped, replaced or changed, which numbers them afresh: so each
// reference becomes a copy of what it named. The copies are bounded by a budget of values, as
// the reader bounds what a message may cost; a reference to a value that holds it (a cycle)
// cannot become a copy. Either leaves the properties unread rather than written wrongly.
class ReferenceCopies {
public:
    explicit ReferenceCopies(size_t budget) : budget_(budget) {}

    // Numbers v's objects and arrays after those already seen and replaces its references;
    // *count gets the values v holds then, itself included.
    bool Resolve(AMFValue& v, size_t* count) {
        *count = 1;
        if (v.Is(AMFValue::Kind::kReference)) {
            const size_t i = size_t(v.number);
            if (i >= table_.size() || table_[i].open || table_[i].count > budget_) return false;
            budget_ -= table_[i].count;
            *count = table_[i].count;
            v = *table_[i].value;
            return true;
        }
        if (!v.IsObject()) return true;
        const size_t self = table_.size();
        table_.push_back({&v, 0, true});
        size_t held = 0;
        for (AMFValue::Member& m : v.members)
            if (!Resolve(m.second, &held)) return false;
            else *count += held;
        for (AMFValue& e : v.elements)
            if (!Resolve(e, &held)) return false;
            else *count += held;
        table_[self] = {&v, *count, false};
        return true;
    }

private:
    struct Numbered {
        const AMFValue* value;
        size_t count;
        bool open;
    };
    std::vector<Numbered> table_;
    size_t budget_;
};

}  // namespace

bool WriteSettingsProperties(const AMFValue& data, std::vector<uint8_t>* out) {
    AMFByteStream stream;
    AMFValueWriter writer(stream);
    for (const AMFValue::Member& m : data.members) {
        stream.WriteUTF(m.first);
        writer.WriteAmf0(m.second);
        stream.WriteU8(0);
    }
    if (stream.Failed()) return false;
    *out = stream.Release();
    return !data.members.empty();
}

bool ReadSettingsProperties(const uint8_t* bytes, size_t length, AMFValue* out) {
    AMFByteStream stream(bytes, length);
    AMFValueReader reader(stream);
    // Every property as it came, those left out below included: they number values too.
    std::vector<AMFValue::Member> properties;
    while (!stream.AtEnd()) {
        std::string name = stream.ReadUTF();
        AMFValue value;
        if (stream.Failed() || !reader.ReadAmf0(&value)) return false;
        stream.ReadU8();
        if (stream.Failed()) return false;
        properties.emplace_back(std::move(name), std::move(value));
    }
    ReferenceCopies copies(64 * length + 1024);
    size_t count = 0;
    for (AMFValue::Member& p : properties)
        if (!copies.Resolve(p.second, &count)) return false;
    AMFValue read = AMFValue::Object();
    for (AMFValue::Member& p : properties)
        if (!p.first.empty()) read.Set(p.first, std::move(p.second));
    *out = std::move(read);
    return true;
}

// One settings object: its members, written as a local shared object's properties.
class SettingsStore::Object final : public SharedObjectCore {
public:
    explicit Object(SharedObjectList& list) : SharedObjectCore(list) {}

    bool WriteProperties(std::vector<uint8_t>* out) override { return WriteSettingsProperties(data, out); }
    void SendStatus(const char*, const char*) override {}

    bool ReadProperties(const std::vector<uint8_t>& bytes) {
        return ReadSettingsProperties(bytes.data(), bytes.size(), &data);
    }

    void Write() {
        Flush(false, true, 0);
        Stamp();
    }

    // The files as this object last read or wrote them.
    void Stamp() {
        settingsStamp_ = StampOf(Paths().settingsFile);
        primaryStamp_ = StampOf(Paths().primaryFile);
    }
    bool ChangedOnDisk() const {
        return !(StampOf(Paths().settingsFile) == settingsStamp_) || !(StampOf(Paths().primaryFile) == primaryStamp_);
    }

    AMFValue data = AMFValue::Object();

private:
    FileStamp settingsStamp_;
    FileStamp primaryStamp_;
};

SettingsStore::SettingsStore(SharedObjectList& list) : list_(list) {}

SettingsStore::~SettingsStore() {
    for (auto& [name, o] : objects_) o->Close(false);
}

SettingsStore::Object* SettingsStore::Open(const std::string* domain) {
    const std::string name = domain ? *domain + "/" + kGlobalName : std::string(kGlobalName);
    auto found = objects_.find(name);
    if (found != objects_.end()) {
        Object* o = found->second.get();
        // Another store of this player, or another player, wrote the object since: its values
        // are read again before they are answered or written over. A change of ours that could
        // not be written stays instead.
        if (!o->Dirty() && o->ChangedOnDisk() && !Load(o, name)) {
            objects_.erase(found);
            return nullptr;
        }
        return o;
    }
    auto o = std::make_unique<Object>(list_);
    if (!Load(o.get(), name)) return nullptr;
    Object* out = o.get();
    objects_.emplace(name, std::move(o));
    return out;
}

bool SettingsStore::Load(Object* o, const std::string& name) {
    const StorageRequester system = SystemRequester();
    const std::string scope = kSettingsScope;
    SharedObjectPaths paths;
    if (!BuildSharedObjectPaths(list_.Roots(), &system, std::string(), &scope, name, true, false, true, true, &paths))
        return false;
    o->Attach(paths, name, kSharedObjectInLocalFile | kSharedObjectLocal, true, system);
    o->data = AMFValue::Object();
    SolContents contents;
    SharedObjectLoad loaded = o->Load(&contents);
    // Properties of the newer encoding, or damaged ones, are not ours to read: the object starts
    // empty and the file stays as it is until a setting is written.
    if (loaded == SharedObjectLoad::kLoaded && (contents.word != 0 || !o->ReadProperties(contents.properties))) {
        o->data = AMFValue::Object();
        loaded = SharedObjectLoad::kDamaged;
    }
    o->FinishLoad(loaded);
    o->Stamp();
    return true;
}

AMFValue SettingsStore::GetSetting(const std::string* domain, const std::string& name) {
    Object* o = Open(domain);
    const AMFValue* v = o ? o->data.Get(name) : nullptr;
    return v ? *v : AMFValue::Undefined();
}

void SettingsStore::SetSetting(const std::string* domain, const std::string& name, const AMFValue& value,
                               bool override) {
    Object* o = Open(domain);
    if (!o) return;
    if (override || Absent(o->data.Get(name))) {
        o->data.Set(name, value);
        o->Write();
    }
    if (!domain) return;
    // The global object lists every domain that has settings.
    Object* global = Open(nullptr);
    if (!global) return;
    const AMFValue* domains = global->data.Get("domains");
    AMFValue list = domains && domains->IsObject() ? *domains : AMFValue::Object();
    if (!Absent(list.Get(*domain))) return;
    list.Set(*domain, AMFValue::Boolean(true));
    global->data.Set("domains", std::move(list));
    global->Write();
}

void SettingsStore::Commit(const std::string* domain) {
    if (Object* global = Open(nullptr)) global->Write();
    if (domain)
        if (Object* o = Open(domain)) o->Write();
}

void SettingsStore::InitDefaults() {
    const std::pair<const char*, AMFValue> defaults[] = {
        {"gain", AMFValue::Number(50)},
        {"echosuppression", AMFValue::Boolean(false)},
        {"defaultmicrophone", AMFValue::String("")},
        {"defaultcamera", AMFValue::String("")},
        {"defaultaudio", AMFValue::String("")},
        {"defaultklimit", AMFValue::Number(kDefaultStorageKilobytes)},
        {"defaultalways", AMFValue::Boolean(false)},
        {"crossdomainAllow", AMFValue::Boolean(false)},
        {"crossdomainAlways", AMFValue::Boolean(false)},
        {"secureCrossDomainCacheSize", AMFValue::Number(-1)},
        {"allowThirdPartyLSOAccess", AMFValue::Boolean(true)},
        {"trustedPaths", AMFValue::Object()},
        {"safefullscreen", AMFValue::Boolean(false)},
        {"disallowP2PUplink", AMFValue::Boolean(false)},
        {"debuggerLocalhost", AMFValue::Boolean(true)},
        {"debuggerMachine", AMFValue::String("")},
        {"debuggerDontShow", AMFValue::Boolean(true)},
    };
    for (const auto& [name, value] : defaults) SetSetting(nullptr, name, value, false);
}

AMFValue SettingsStore::GetDomainDefault(const std::string& name) {
    if (name == "allow" || name == "allowsecure") return AMFValue::Boolean(false);
    if (name == "always" || name == "alwayssecure") return AMFValue::Boolean(GetBooleanSetting("defaultalways"));
    if (name == "klimit") {
        InitDefaults();
        const AMFValue limit = GetSetting(nullptr, "defaultklimit");
        return limit.IsNumber() ? limit : AMFValue::Number(kDefaultStorageKilobytes);
    }
    return AMFValue::Undefined();
}

void SettingsStore::EnsureDomainSettings(const std::string& domain, const std::string& rootDomain) {
    // An allow the user did not ask to remember lasts for one run: each domain is checked on its
    // first visit, so another domain's storage asked for first leaves the root's allow no longer.
    if (checkedRoots_.insert(rootDomain).second) {
        for (const auto& [allow, always] : {std::pair{"allow", "always"}, std::pair{"allowsecure", "alwayssecure"}})
            if (SettingTruth(GetSetting(&rootDomain, allow)) && !SettingTruth(GetSetting(&rootDomain, always)))
                SetSetting(&rootDomain, allow, AMFValue::Boolean(false), true);
    }
    for (const char* name : {"allow", "always", "allowsecure", "alwayssecure", "klimit"})
        SetSetting(&domain, name, GetDomainDefault(name), false);
}

bool SettingsStore::GetBooleanSetting(const std::string& name) {
    InitDefaults();
    return SettingTruth(GetSetting(nullptr, name));
}

int32_t SettingsStore::GetGlobalInt(const std::string& name) {
    InitDefaults();
    return SettingInt32(GetSetting(nullptr, name));
}

std::string SettingsStore::GetGlobalString(const std::string& name) {
    InitDefaults();
    return SettingText(GetSetting(nullptr, name));
}

int32_t SettingsStore::GetStorageLimit(const std::string& domain, bool privileged, int32_t administratorStep) {
    if (privileged) return StorageLimitFor(administratorStep, 0, true);
    EnsureDomainSettings(domain, domain);
    const double kilobytes = SettingNumber(GetSetting(&domain, "klimit"));
    // Settings that cannot be read leave the default, not a limit of nothing.
    int32_t k = kDefaultStorageKilobytes;
    if (std::isfinite(kilobytes)) k = int32_t(std::fmax(std::fmin(std::trunc(kilobytes), 2147483647.0), -2147483648.0));
    return StorageLimitFor(administratorStep, k, false);
}

void LimitBySettings(SharedObjectList& list, SettingsStore& store) {
    list.storageLimit = [&list, &store](const StorageRequester& requester) {
        std::string domain;
        if (!requester.systemContext && !StorageSettingsDomain(requester.url, requester.exactDomain, &domain))
            return StorageLimitFor(list.administratorStep, kDefaultStorageKilobytes, false);
        return store.GetStorageLimit(domain, requester.systemContext, list.administratorStep);
    };
    AskStorageThroughSettings(list, store);
}

bool SettingTruth(const AMFValue& v) {
    switch (v.kind()) {
    case AMFValue::Kind::kUndefined:
    case AMFValue::Kind::kNull:
        return false;
    case AMFValue::Kind::kBoolean:
        return v.AsBoolean();
    case AMFValue::Kind::kNumber:
        return v.number != 0 && !std::isnan(v.number);
    case AMFValue::Kind::kString:
        return !v.text.empty();
    default:
        return true;
    }
}

double SettingNumber(const AMFValue& v) {
    switch (v.kind()) {
    case AMFValue::Kind::kNull:
        return 0;
    case AMFValue::Kind::kBoolean:
        return v.AsBoolean() ? 1 : 0;
    case AMFValue::Kind::kNumber:
        return v.number;
    case AMFValue::Kind::kString: {
        const char* start = v.text.c_str();
        char* end = nullptr;
        const double n = std::strtod(start, &end);
        while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
        return end == start || (end && *end) ? NAN : n;
    }
    default:
        return NAN;
    }
}

int32_t SettingInt32(const AMFValue& v) {
    const double n = SettingNumber(v);
    if (!std::isfinite(n)) return 0;
    // The script conversion: modulo 2^32, as a signed word.
    const double wrapped = std::fmod(std::trunc(n), 4294967296.0);
    return int32_t(uint32_t(int64_t(wrapped < 0 ? wrapped + 4294967296.0 : wrapped)));
}

std::string SettingText(const AMFValue& v) {
    switch (v.kind()) {
    case AMFValue::Kind::kUndefined:
        return "undefined";
    case AMFValue::Kind::kNull:
        return "null";
    case AMFValue::Kind::kBoolean:
        return v.AsBoolean() ? "true" : "false";
    case AMFValue::Kind::kString:
        return v.text;
    case AMFValue::Kind::kNumber: {
        // As the script languages write numbers, without the player's heap.
        if (std::isnan(v.number)) return "NaN";
        if (std::isinf(v.number)) return v.number > 0 ? "Infinity" : "-Infinity";
        if (v.number == std::trunc(v.number) && std::fabs(v.number) < 9007199254740992.0)
            return std::to_string(int64_t(v.number));
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", v.number);
        return text;
    }
    default:
        return "[object Object]";
    }
}
