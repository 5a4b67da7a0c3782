#pragma once
#include <sys/types.h>

// Runs with the real user's identity from here on; a set-user-id install keeps the owner's
// id as saved id, so a later scope can take it up again.
void LowerToRealUser();

// Sets the effective user id for the scope's lifetime and puts the previous one back.
// Whether the change took is not checked: without the rights, what follows simply fails.
class EffectiveUserScope {
public:
    explicit EffectiveUserScope(uid_t uid);
    ~EffectiveUserScope();
    EffectiveUserScope(const EffectiveUserScope&) = delete;
    EffectiveUserScope& operator=(const EffectiveUserScope&) = delete;

private:
    uid_t saved_;
};
