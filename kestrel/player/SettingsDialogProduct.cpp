// The product download question of the settings dialogs: the user says whether a movie's add-in
// product is downloaded and installed; what follows is the product download's.
#include <utility>

#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"

bool SettingsDialogManager::QueueProductDialog(std::shared_ptr<SecurityContext> root) {
    using R = SettingsPanelRequest;
    auto request = std::make_unique<R>(nullptr, R::kProductDownload, std::move(root));
    if (!QueueDialog(std::move(request))) return false;
    ShowFront();
    return true;
}

bool SettingsDialogManager::AskFrontProductDownload() {
    if (!askProductDownload || !CanShowDialog()) {
        // A question nobody can read is not asked: the download does not happen.
        dialogs_.pop_front();
        if (productDownloadAnswered) productDownloadAnswered(false);
        return false;
    }
    MarkShown(CurrentDialog());
    askProductDownload();
    return true;
}

void SettingsDialogManager::AnswerProductDownload(bool accept) {
    SettingsPanelRequest* front = ShownDialogOf(SettingsPanelRequest::kProductDownload);
    if (!front) return;
    front->state = SettingsPanelRequest::kClosing;
    if (productDownloadAnswered) productDownloadAnswered(accept);
}
