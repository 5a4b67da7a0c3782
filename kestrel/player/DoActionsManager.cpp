/*
 * Relays between a script held on the action thread and the player's thread, asking thread_ anew
 * at each call, so a missing thread gives false or does nothing.
 */
#include "kestrel/player/DoActionsManager.h"

#include "kestrel/player/ScriptActionThread.h"

bool DoActionsManager::Busy() const
{
    const ScriptActionThread* t = thread_ ? thread_() : nullptr;
    return t && t->IsStarted() && t->Running();
}

bool DoActionsManager::OnBusyThread() const
{
    const ScriptActionThread* t = thread_ ? thread_() : nullptr;
    return t && t->Running() && t->IsOnActionThread();
}

bool DoActionsManager::Post(Request request)
{
    ScriptActionThread* t = thread_ ? thread_() : nullptr;
    // Without a run under way this returns false at once, the same as a refusal.
    return t && t->Running() && t->WaitForAnswer(request);
}

void DoActionsManager::Tell(bool answer, Request request)
{
    ScriptActionThread* t = thread_ ? thread_() : nullptr;
    // Resume with no run on the thread would end a pause of this thread's own.
    if (!t || !t->Running() || t->IsOnActionThread()) return;
    t->Resume(answer ? 1 : 0, request);
}
