/*
 * Connects a shared object list's storage requests with the question the host installed. A request
 * is turned into a StorageAsk whose two callbacks lead back into the list and the settings store.
 * They may run long after the request, so each first checks that the list is still alive. The
 * store has no such check and must outlive them.
 */
#include "kestrel/net/storage/StorageQuestion.h"

#include <mutex>

#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/SharedObjectPaths.h"

namespace {

// The settings panel's local storage tab.
constexpr int32_t kLocalStoragePanel = 1;

std::mutex gLock;
// Callers hold gLock while they use the returned reference.
StorageQuestion& Installed() {
    static StorageQuestion question;
    return question;
}

}  // namespace

void SetStorageQuestion(StorageQuestion question) {
    std::lock_guard<std::mutex> hold(gLock);
    Installed() = std::move(question);
}

// The sum is made in 64 bits, so sizes near the 32-bit maximum do not overflow. 10240 bytes give
// 10, 10241 give 11, for which StorageStepFor then picks 100.
int32_t StorageKilobytes(int32_t bytes) { return int32_t((int64_t(bytes) + 1023) / 1024); }

int32_t StorageStepFor(int32_t kilobytes) {
    for (int32_t step : {10, 100, 1000, 10000})
        if (kilobytes <= step) return step;
    return kStorageUnlimited;
}

void AskStorageThroughSettings(SharedObjectList& list, SettingsStore& store) {
    list.askStorage = [&list, &store](const StorageRequester& requester, int32_t bytes, int32_t id) {
        StorageQuestion ask;
        {
            std::lock_guard<std::mutex> hold(gLock);
            // Copied under the lock and called after it is released, so a question may itself call
            // SetStorageQuestion without a deadlock.
            ask = Installed();
        }
        std::string domain;
        if (!ask || requester.systemContext || !StorageSettingsDomain(requester.url, requester.exactDomain, &domain))
            return false;
        const int32_t kilobytes = StorageKilobytes(bytes);
        // The settings panel opens next on local storage.
        store.SetGlobalSetting("panel", AMFValue::Number(kLocalStoragePanel));
        StorageAsk question;
        question.domain = domain;
        question.kilobytes = kilobytes;
        question.requestId = id;
        question.asker = &list;
        const std::weak_ptr<void> alive = list.Alive();
        question.settled = [alive, &list, requester, bytes] {
            return alive.expired() || list.StorageSettled(requester, bytes);
        };
        question.answer = [alive, &list, &store, domain, kilobytes, id, bytes](bool allow) {
            if (alive.expired()) return;
            if (allow) {
                store.SetSetting(&domain, "klimit", AMFValue::Number(StorageStepFor(kilobytes)), true);
                store.Commit(&domain);
            }
            // Comes after the new limit is stored, since the limit decides the flush. It also runs
            // on a refusal, or the flush would go on waiting.
            list.AnswerFlushPrompt(id, bytes);
        };
        return ask(std::move(question));
    };
}
