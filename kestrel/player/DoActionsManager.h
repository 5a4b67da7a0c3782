#pragma once
// The questions to the user that code on the player's action thread raises (the slow-script
// alert, the local security dialog, the print dialog) cannot be shown from there: the script
// waits, with the run handed back, while the player's own thread shows the dialog in its frame
// service and tells the answer. While a script is held on that thread the manager is busy, and
// no frame runs.
#include <cstdint>
#include <functional>
#include <utility>

class ScriptActionThread;

class DoActionsManager {
public:
    // What a waiting script waits for; each names its own wait.
    enum Request : int32_t { kScriptTimeLimitAlert = 1, kSecurityDialog = 2, kPrintDialog = 3 };

    // `thread` answers the player's action thread, or null while it has none.
    explicit DoActionsManager(std::function<ScriptActionThread*()> thread) : thread_(std::move(thread)) {}

    // A script's run is under way on the action thread and held there (at a stop in the
    // debugger, or waiting for an answer).
    bool Busy() const;
    // The caller is that script, on the action thread.
    bool OnBusyThread() const;
    // On the busy thread: waits until the answer to `request` is told. The answer, or false
    // when the thread quits meanwhile (the script is then to stop).
    bool Post(Request request);
    // On the player's thread: the script that waits for `request` goes on with `answer`;
    // nothing when no script waits.
    void Tell(bool answer, Request request);

private:
    std::function<ScriptActionThread*()> thread_;
};
