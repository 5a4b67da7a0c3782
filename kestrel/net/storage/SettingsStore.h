#pragma once
// The user's player settings and per-domain privacy settings, kept where a script of the
// settings host would keep them: the local shared object "settings" (player-wide values and
// the list of domains) and one "<domain>/settings" per domain, under the settings scope of the
// system context. The values are the object format's (numbers, booleans, strings, objects), so
// a settings page that opens the same objects sees the same values.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/storage/SharedObjectCore.h"

class SettingsStore {
public:
    // The objects live in `list`, whose roots are the user's storage folders.
    explicit SettingsStore(SharedObjectList& list);
    // Writes what changed.
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A setting of the domain's object (null: the global object); undefined when absent or
    // when the object cannot be opened.
    AMFValue GetSetting(const std::string* domain, const std::string& name);
    // Stores the value when `override` is set or the setting is absent (null or undefined),
    // writes that object, and lists the domain in the global "domains" object.
    void SetSetting(const std::string* domain, const std::string& name, const AMFValue& value, bool override);
    // Writes the global object, then the domain's.
    void Commit(const std::string* domain);

    // The player-wide defaults, each stored unless present.
    void InitDefaults();
    // The domain's defaults, each stored unless present. On `rootDomain`'s first call of a run,
    // an allow the user did not ask to remember, in its object, goes back to false.
    void EnsureDomainSettings(const std::string& domain, const std::string& rootDomain);
    // allow, allowsecure: false; always, alwayssecure: the global defaultalways; klimit: the
    // global defaultklimit (100 when that is no number).
    AMFValue GetDomainDefault(const std::string& name);

    // Global settings after the defaults, by the script conversion rules.
    bool GetBooleanSetting(const std::string& name);
    int32_t GetGlobalInt(const std::string& name);
    std::string GetGlobalString(const std::string& name);
    void SetGlobalSetting(const std::string& name, const AMFValue& value) { SetSetting(nullptr, name, value, true); }

    // The bytes a domain's shared objects may store: the administrator's LocalStorageLimit
    // step when it is stricter, else the domain's klimit in kilobytes (0 and negative values
    // as they are); kStorageUnlimited for none.
    int32_t GetStorageLimit(const std::string& domain, bool privileged, int32_t administratorStep);

private:
    class Object;
    // The object of that name, read again when its file changed since it was last read or
    // written; null when it cannot be opened.
    Object* Open(const std::string* domain);
    bool Load(Object* o, const std::string& name);

    SharedObjectList& list_;
    std::map<std::string, std::unique_ptr<Object>> objects_;
    std::set<std::string> checkedRoots_;
};

// The list's storage limits come from the store: each requester's settings domain, its
// kilobytes there, and the list's administrator step; storage requests ask the user where a
// question is installed (StorageQuestion.h).
void LimitBySettings(SharedObjectList& list, SettingsStore& store);

// A settings object's members as a shared object's properties (a name, a value of the older
// object format and a flag byte each), and back; reading refuses damaged bytes and leaves `out`
// alone then. Writing is true when there was a member to write.
bool WriteSettingsProperties(const AMFValue& data, std::vector<uint8_t>* out);
bool ReadSettingsProperties(const uint8_t* bytes, size_t length, AMFValue* out);

// Script truth and number rules for stored values.
bool SettingTruth(const AMFValue& v);
double SettingNumber(const AMFValue& v);
int32_t SettingInt32(const AMFValue& v);
std::string SettingText(const AMFValue& v);
