#pragma once
// The shared objects of one player, whichever script language opens them: one list (so that a
// stored object open in both languages is one record, Find sees every live object and storage
// requests and limits count for both), with the user's settings that limit what each domain
// stores. Made at first use.
#include <memory>
#include <string>

class SettingsStore;
class SharedObjectList;

class SharedObjectHome {
public:
    // `storageFolder` empty: the user's own, under the administrator's storage limit.
    explicit SharedObjectHome(std::string storageFolder = std::string());
    ~SharedObjectHome();
    SharedObjectHome(const SharedObjectHome&) = delete;
    SharedObjectHome& operator=(const SharedObjectHome&) = delete;

    SharedObjectList& List();
    bool Made() const { return list_ != nullptr; }

private:
    std::string folder_;
    std::unique_ptr<SharedObjectList> list_;
    // Its own objects live in the list: it goes first.
    std::unique_ptr<SettingsStore> settings_;
};
