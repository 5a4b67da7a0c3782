// More local storage through the settings dialogs: a flush that needs more room than its
// domain's limit waits in the queue like every other question, and is asked only if the limit
// has not grown meanwhile.
#include <utility>
#include <vector>

#include "kestrel/net/rtmp/AMFValue.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/StorageQuestion.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "kestrel/player/SettingsPanelRequest.h"

namespace {

constexpr int32_t kLocalStoragePanel = 1;

// Answers outside the queue: the answer may run script, which may queue again.
void AnswerOutside(std::unique_ptr<SettingsPanelRequest> request, bool allow) {
    if (request && request->answer) request->answer(allow);
}

}  // namespace

bool SettingsDialogManager::QueueStorageQuestion(StorageAsk ask, std::shared_ptr<SecurityContext> context) {
    using R = SettingsPanelRequest;
    auto request = std::make_unique<R>(nullptr, R::kLocalStorage, std::move(context));
    request->text1 = std::move(ask.domain);
    request->value = ask.kilobytes;
    request->requestId = ask.requestId;
    request->data = const_cast<void*>(ask.asker);
    request->settled = std::move(ask.settled);
    request->answer = std::move(ask.answer);
    if (R* waiting = FindEquivalent(*request)) {
        // The one waiting answers both flushes.
        waiting->answer = [first = std::move(waiting->answer), second = std::move(request->answer)](bool allow) {
            if (first) first(allow);
            if (second) second(allow);
        };
        return true;
    }
    const R* queued = request.get();
    if (!QueueDialog(std::move(request))) return false;
    if (CurrentDialog() == queued) ShowFront();
    return true;
}

bool SettingsDialogManager::PruneStorageQuestions() {
    using R = SettingsPanelRequest;
    const R* front = CurrentDialog();
    if (!front || front->state != R::kWaiting) return false;
    std::vector<std::unique_ptr<R>> settled;
    for (auto it = dialogs_.begin(); it != dialogs_.end();) {
        R& r = **it;
        if (r.kind == R::kLocalStorage && r.state == R::kWaiting && (!r.settled || r.settled())) {
            settled.push_back(std::move(*it));
            it = dialogs_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& r : settled) AnswerOutside(std::move(r), false);
    return !settled.empty();
}

bool SettingsDialogManager::AskFrontStorage() {
    SettingsPanelRequest* front = CurrentDialog();
    if (!askStorage || !CanShowDialog()) {
        // Nobody can ask (no window, or one too small for the dialog): the limit as it stands
        // answers.
        std::unique_ptr<SettingsPanelRequest> request = std::move(dialogs_.front());
        dialogs_.pop_front();
        AnswerOutside(std::move(request), false);
        return false;
    }
    MarkShown(front);
    store_->SetSetting(nullptr, "panel", AMFValue::Number(kLocalStoragePanel), true);
    const std::string domain = front->text1;
    askStorage(domain, front->value);
    return true;
}

void SettingsDialogManager::AnswerStorage(bool allow) {
    SettingsPanelRequest* front = ShownDialogOf(SettingsPanelRequest::kLocalStorage);
    if (!front) return;
    front->state = SettingsPanelRequest::kClosing;
    std::function<void(bool)> answer = std::move(front->answer);
    if (answer) answer(allow);
}
