#pragma once
// The user's say on more local storage: a movie's flush that needs more room than its domain's
// limit waits while the host asks whether the domain may store that much. The windowed player
// queues the question among its settings dialogs; without a question the limit as it stands
// answers.
#include <cstdint>
#include <functional>
#include <string>

class SettingsStore;
class SharedObjectList;

// One question: whether `domain` may store `kilobytes` for the shared object `requestId` of
// the list `asker`.
struct StorageAsk {
    std::string domain;
    int32_t kilobytes = 0;
    int32_t requestId = 0;
    const void* asker = nullptr;
    // True once the domain's limit holds the bytes (or it may store nothing): nothing to ask.
    std::function<bool()> settled;
    // The answer, once, on the player's thread (now or at a later frame): true raises the
    // domain's limit; either way the waiting flush is then answered by the limit. Safe to call
    // after the list went.
    std::function<void(bool allow)> answer;
};
// Takes the question (true: its answer comes through `answer`) or declines it (false: the limit
// as it stands answers); called on the player's thread between frames.
using StorageQuestion = std::function<bool(StorageAsk ask)>;
void SetStorageQuestion(StorageQuestion question);

// Bytes as the kilobytes the user is shown, rounded up.
int32_t StorageKilobytes(int32_t bytes);

// The domain's limit after the user allowed `kilobytes`: the smallest of the usual steps
// (10 KB, 100 KB, 1 MB, 10 MB) that holds them, else no limit.
int32_t StorageStepFor(int32_t kilobytes);

// The list's storage requests ask the installed question and, when the user allows, raise the
// requesting domain's limit in `store`.
void AskStorageThroughSettings(SharedObjectList& list, SettingsStore& store);
