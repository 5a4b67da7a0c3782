#include "kestrel/player/SettingsDialogManager.h"

#include <cmath>
#include <filesystem>

#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/net/security/SettingsDomain.h"
#include "kestrel/net/security/UrlTextChecks.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/SettingsPanelRequest.h"

namespace {

constexpr int32_t kLocalTrusted = 3;

// The global settings object by key: a read finds only a value of the asked kind.
class GlobalSettingsStore final : public PlayerSettingsStore {
public:
    explicit GlobalSettingsStore(SettingsStore& store) : store_(store) {}
    bool GetBoolean(const char* key, bool* value) override {
        const AMFValue v = Read(key);
        if (!v.Is(AMFValue::Kind::kBoolean)) return false;
        *value = v.AsBoolean();
        return true;
    }
    bool GetString(const char* key, std::string* value) override {
        const AMFValue v = Read(key);
        if (!v.IsString()) return false;
        *value = v.text;
        return true;
    }
    bool GetInteger(const char* key, int32_t* value) override {
        const AMFValue v = Read(key);
        if (!v.IsNumber()) return false;
        *value = SettingInt32(v);
        return true;
    }
    void SetBoolean(const char* key, bool value) override { store_.SetGlobalSetting(key, AMFValue::Boolean(value)); }
    void SetString(const char* key, const std::string& value) override {
        store_.SetGlobalSetting(key, AMFValue::String(value));
    }
    void SetInteger(const char* key, int32_t value) override { store_.SetGlobalSetting(key, AMFValue::Number(value)); }

private:
    // The defaults exist before the first read.
    AMFValue Read(const char* key) {
        store_.InitDefaults();
        return store_.GetSetting(nullptr, key);
    }
    SettingsStore& store_;
};

}  // namespace

SettingsDialogManager::SettingsDialogManager(const std::string& storageFolder)
    : folder_(storageFolder), objects_(std::make_unique<SharedObjectList>(storageFolder)),
      store_(std::make_unique<SettingsStore>(*objects_)), globals_(std::make_unique<GlobalSettingsStore>(*store_)) {}

SettingsDialogManager::~SettingsDialogManager() {
    CloseAll();
    globals_.reset();
    store_.reset();
    objects_.reset();
}

void SettingsDialogManager::LoadTrustedPaths() {
    if (trustedPathsLoaded_) return;
    trustedPathsLoaded_ = true;
    // A user who never stored anything has no settings: reading makes no folders.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder_, ec)) return;
    // A setting that is no object trusts nothing.
    const AMFValue paths = store_->GetSetting(nullptr, "trustedPaths");
    if (paths.IsObject())
        for (const AMFValue::Member& m : paths.members) {
            std::string local;
            if (!m.first.empty() && ConvertURLToFilePath(m.first, local, false, true))
                trustedPaths_.insert(trustedPaths_.begin(), local);
        }
    if (SettingTruth(store_->GetSetting(nullptr, "crossdomainAlways")))
        crossDomainDecision_ = SettingTruth(store_->GetSetting(nullptr, "crossdomainAllow")) ? kAllowed : kDenied;
}

int32_t SettingsDialogManager::IsTrustedPath(const std::string& pathOrURL) {
    LoadTrustedPaths();
    std::string local;
    if (!ConvertURLToFilePath(pathOrURL, local, false, true)) return 0;
    for (const std::string& entry : trustedPaths_)
        if (TrustCovers(entry, local)) return kLocalTrusted;
    return 0;
}

int32_t SettingsDialogManager::GetCrossDomainDecision() {
    LoadTrustedPaths();
    return crossDomainDecision_;
}

namespace {

// Imported content asks under its loader's domain, where its answers are kept, not under the
// address it was really fetched from.
std::string SettingsDomainOf(const SettingsPanelRequest& r) {
    std::string domain;
    GetSettingsDomainString(r.context.get(), domain);
    return domain;
}

// An equivalent request is already in the queue.
bool Equivalent(const SettingsPanelRequest& queued, const SettingsPanelRequest& r) {
    using R = SettingsPanelRequest;
    if (queued.kind != r.kind) return false;
    switch (r.kind) {
    case R::kLocalStorage:
        // Ids are counted per list of shared objects: the list is part of the name.
        return queued.requestId == r.requestId && queued.data == r.data && queued.state != R::kClosing;
    case R::kCameraAndMicrophone:
    case R::kPeerToPeer:
        return SettingsDomainOf(queued) == SettingsDomainOf(r);
    case R::kMessage:
        return queued.requestId == r.requestId;
    default:
        return false;
    }
}

// A dialog or notice that ended is off the screen already: it neither refuses a new panel nor
// is put back behind one, which would bring an answered question back.
bool Ended(const SettingsPanelRequest& r) {
    return r.state == SettingsPanelRequest::kClosing || r.state == SettingsPanelRequest::kOverlayClosing;
}

}  // namespace

SettingsPanelRequest* SettingsDialogManager::FindEquivalent(const SettingsPanelRequest& request) const {
    for (const auto& queued : dialogs_)
        if (Equivalent(*queued, request)) return queued.get();
    return nullptr;
}

bool SettingsDialogManager::QueueDialog(std::unique_ptr<SettingsPanelRequest> request) {
    using R = SettingsPanelRequest;
    if (!request) return false;
    const SettingsPanelRequest* current = nullptr;
    for (const auto& queued : dialogs_)
        if (!Ended(*queued)) {
            current = queued.get();
            break;
        }
    if ((request->kind == R::kSettingsPanel || request->kind == R::kProductDownload) && current &&
        (current->kind == request->kind || current->kind == R::kProductDownload || current->kind == R::kOverlay))
        return false;
    if (FindEquivalent(*request)) return false;
    const bool overlayPanel = request->panel == 6 || request->panel == 7 || request->panel == 8;
    request->state = overlayPanel ? R::kOverlayWaiting : R::kWaiting;
    switch (request->kind) {
    case R::kLocalStorage:
    case R::kCameraAndMicrophone:
    case R::kCrossDomainRead:
    case R::kPeerToPeer:
    case R::kMessage:
        dialogs_.push_back(std::move(request));
        return true;
    default:
        if (SettingsPanelRequest* front = CurrentDialog(); front && !Ended(*front))
            front->state = front->IsOverlay() ? R::kOverlayPutBack : R::kPutBack;
        dialogs_.push_front(std::move(request));
        return true;
    }
}

void SettingsDialogManager::RemoveDialog(const SettingsPanelRequest* request) {
    for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it)
        if (it->get() == request) {
            dialogs_.erase(it);
            return;
        }
}

void SettingsDialogManager::CommitSettingsOf(const SettingsPanelRequest& request) {
    std::string domain;
    bool secure = false;
    if (request.context && RootSettingsDomain(*request.context, &domain, &secure))
        store_->Commit(&domain);
    else
        store_->Commit(nullptr);
}

void SettingsDialogManager::CloseAll() {
    using R = SettingsPanelRequest;
    for (const auto& queued : dialogs_)
        if (queued->state == R::kClosing || queued->state == R::kPutBack) CommitSettingsOf(*queued);
    dialogs_.clear();
    // Whoever held the focus went with the dialogs: nothing is given back later.
    keyboardFocusSaved_ = false;
}

SettingsPanelRequest* SettingsDialogManager::ShownDialogOf(int32_t kind) const {
    SettingsPanelRequest* front = CurrentDialog();
    return front && front->kind == kind && front->state == SettingsPanelRequest::kShown ? front : nullptr;
}

bool SettingsDialogManager::OverlayOnScreen() const {
    const SettingsPanelRequest* front = CurrentDialog();
    return front && front->IsOverlay() && front->state == SettingsPanelRequest::kOverlayShown;
}

bool SettingsDialogManager::ViewHoldsDialog(int32_t width, int32_t height, double contentScale) {
    const double scale = contentScale > 0 ? contentScale : 1;
    // The centred dialog would start at a negative position on an axis shorter than it.
    const auto fits = [scale](int32_t extent, int32_t size) { return extent - std::lround(size * scale) >= 0; };
    return fits(width, kDialogWidth) && fits(height, kDialogHeight);
}

bool SettingsDialogManager::CanShowDialog() const {
    int32_t width = 0, height = 0;
    double scale = 1;
    if (!viewSize || !viewSize(&width, &height, &scale)) return true;
    return ViewHoldsDialog(width, height, scale);
}

void SettingsDialogManager::Service() {
    using R = SettingsPanelRequest;
    // One ended or put-back dialog or notice a frame, the first in the queue.
    for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
        R& r = **it;
        if (r.state == R::kClosing || r.state == R::kPutBack) {
            CommitSettingsOf(r);
            if (r.state == R::kClosing)
                dialogs_.erase(it);
            else
                r.state = R::kWaiting;
            break;
        }
        if (r.state == R::kOverlayClosing || r.state == R::kOverlayPutBack) {
            if (r.state == R::kOverlayClosing)
                dialogs_.erase(it);
            else
                r.state = R::kOverlayWaiting;
            // The window has one notice: a newer one shown in its place stays.
            if (!OverlayOnScreen() && hideOverlay) hideOverlay();
            break;
        }
    }
    if (dialogs_.empty() && keyboardFocusSaved_) {
        keyboardFocusSaved_ = false;
        if (restoreKeyboardFocus) restoreKeyboardFocus();
    }
    ShowFront();
}

void SettingsDialogManager::MarkShown(SettingsPanelRequest* request) {
    request->state = SettingsPanelRequest::kShown;
    // Only the first dialog takes the focus: with others waiting it was taken already.
    if (dialogs_.size() != 1 || keyboardFocusSaved_) return;
    keyboardFocusSaved_ = true;
    if (saveKeyboardFocus) saveKeyboardFocus();
}

void SettingsDialogManager::ShowFront() {
    using R = SettingsPanelRequest;
    while (R* front = CurrentDialog()) {
        if (front->state == R::kOverlayWaiting) {
            if (!showOverlay || !front->context) return;
            front->state = R::kOverlayShown;
            showOverlay(front->panel, OverlayDomainText(*front->context));
            return;
        }
        if (front->state != R::kWaiting) return;
        if (PruneStorageQuestions()) continue;
        if (front->kind == R::kCameraAndMicrophone) {
            if (AskFrontCameraMic()) return;
            continue;
        }
        if (front->kind == R::kLocalStorage) {
            if (AskFrontStorage()) return;
            continue;
        }
        if (front->kind == R::kPeerToPeer) {
            if (AskFrontPeerToPeer()) return;
            continue;
        }
        if (front->kind == R::kProductDownload) {
            if (AskFrontProductDownload()) return;
            continue;
        }
        if (front->kind != R::kCrossDomainRead) return;
        // A question a remembered answer settles now is not asked.
        if (!SettleCrossDomainFromMemory(front)) {
            AskFrontCrossDomain();
            return;
        }
    }
}
