// The player's questions to the user that scripts raise: asked at once on the player's own
// thread, or, for a script on the action thread, kept for the frame service while the script
// waits for the answer.
#include <functional>
#include <string>
#include <utility>

#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/DoActionsManager.h"

namespace {

constexpr int32_t kSettingsAsked = 2;
constexpr int32_t kDismissed = 1;

}  // namespace

bool CorePlayer::AskAbortScript() {
    if (!actionsManager_ || !actionsManager_->OnBusyThread()) return RunModalAlert();
    alertPending_ = true;
    // The time-limit check holds the frame timer, which would keep the very service that asks
    // from running: it is given up while the script waits (the service holds it while the
    // alert is up) and taken again after.
    const bool held = timerSuspendCount > 0;
    if (held) ResumeTimer();
    // A thread that quits meanwhile ends the script.
    const bool goOn = actionsManager_->Post(DoActionsManager::kScriptTimeLimitAlert);
    // Not asked when the thread quit first.
    alertPending_ = false;
    if (held) SuspendTimer();
    return !goOn;
}

int32_t CorePlayer::RequestSecurityDialog(const std::string& path, const std::string& target, bool targetIsLocal) {
    if (!actionsManager_ || !actionsManager_->OnBusyThread()) {
        SuspendTimer();
        const int32_t answer = ShowSecurityDialog(path.c_str(), target.c_str(), targetIsLocal);
        ResumeTimer();
        return answer;
    }
    pendingSecurityPath_ = path;
    pendingSecurityTarget_ = target;
    pendingSecurityTargetIsLocal_ = targetIsLocal;
    securityDialogPending_ = true;
    actionsManager_->Post(DoActionsManager::kSecurityDialog);
    securityDialogPending_ = false;
    pendingSecurityPath_.clear();
    pendingSecurityTarget_.clear();
    return kDismissed;
}

bool CorePlayer::RequestPrintDialog(const std::function<bool()>& dialog) {
    if (!dialog) return false;
    if (!actionsManager_ || !actionsManager_->OnBusyThread()) {
        SuspendTimer();
        const bool accepted = dialog();
        ResumeTimer();
        return accepted;
    }
    pendingPrintDialog_ = dialog;
    printDialogPending_ = true;
    const bool accepted = actionsManager_->Post(DoActionsManager::kPrintDialog);
    // What shows the dialog refers to this caller's settings: it goes with the wait.
    printDialogPending_ = false;
    pendingPrintDialog_ = nullptr;
    return accepted;
}

void CorePlayer::ServePendingDialogs() {
    // Only the player's own thread shows them, to the script that waits on the other.
    if (!actionsManager_ || !actionsManager_->Busy() || actionsManager_->OnBusyThread()) return;
    if (alertPending_.exchange(false)) {
        SuspendTimer();
        const bool abort = RunModalAlert();
        ResumeTimer();
        actionsManager_->Tell(!abort, DoActionsManager::kScriptTimeLimitAlert);
    }
    if (securityDialogPending_.exchange(false)) {
        const std::string path = std::move(pendingSecurityPath_);
        const std::string target = std::move(pendingSecurityTarget_);
        pendingSecurityPath_.clear();
        pendingSecurityTarget_.clear();
        SuspendTimer();
        const int32_t answer = ShowSecurityDialog(path.c_str(), target.c_str(), pendingSecurityTargetIsLocal_);
        ResumeTimer();
        if (answer == kSettingsAsked) contextTable.OpenLocalSecuritySettings(path);
        actionsManager_->Tell(false, DoActionsManager::kSecurityDialog);
    }
    if (printDialogPending_.exchange(false)) {
        const std::function<bool()> dialog = std::move(pendingPrintDialog_);
        pendingPrintDialog_ = nullptr;
        SuspendTimer();
        const bool accepted = dialog && dialog();
        ResumeTimer();
        actionsManager_->Tell(accepted, DoActionsManager::kPrintDialog);
    }
}
