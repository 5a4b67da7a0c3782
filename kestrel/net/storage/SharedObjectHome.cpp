/*
 * Builds one player's shared object list, with the settings store that works on it, at the first
 * call of List and returns that same list from then on.
 */
#include "kestrel/net/storage/SharedObjectHome.h"

#include <utility>

#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/platform/host/UserFolders.h"

SharedObjectHome::SharedObjectHome(std::string storageFolder) : folder_(std::move(storageFolder)) {}

SharedObjectHome::~SharedObjectHome() {
    settings_.reset();
    list_.reset();
}

SharedObjectList& SharedObjectHome::List() {
    if (!list_) {
        // With a folder given by the caller the list gets step 0, which sets no administrator's
        // limit.
        list_ = std::make_unique<SharedObjectList>(folder_.empty() ? PlayerStorageFolder() : folder_);
        // The machine's administrator may cap what every domain stores.
        list_->administratorStep = folder_.empty() ? ProcessConfiguration().LocalStorageLimit() : 0;
        settings_ = std::make_unique<SettingsStore>(*list_);
        LimitBySettings(*list_, *settings_);
    }
    return *list_;
}
