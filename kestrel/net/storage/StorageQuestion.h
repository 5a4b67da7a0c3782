#pragma once
// The user's say on more local storage: a movie's flush that needs more room than its domain's
// limit waits while the host asks whether the domain may store that much. The windowed player
// installs a dialog; without one the limit as it stands answers.
#include <cstdint>
#include <functional>
#include <string>

class SettingsStore;
class SharedObjectList;

// Whether `domain` may store `kilobytes`; called on the player's thread between frames.
using StorageQuestion = std::function<bool(const std::string& domain, int32_t kilobytes)>;
void SetStorageQuestion(StorageQuestion question);

// Bytes as the kilobytes the user is shown, rounded up.
int32_t StorageKilobytes(int32_t bytes);

// The domain's limit after the user allowed `kilobytes`: the smallest of the usual steps
// (10 KB, 100 KB, 1 MB, 10 MB) that holds them, else no limit.
int32_t StorageStepFor(int32_t kilobytes);

// The list's storage requests ask the installed question and, when the user allows, raise the
// requesting domain's limit in `store`.
void AskStorageThroughSettings(SharedObjectList& list, SettingsStore& store);
