#include "tools/unloader/EffectiveUser.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Going on with rights the program meant to give up is never acceptable.
void SetEffectiveUserOrDie(uid_t uid)
{
    if (seteuid(uid) != 0) {
        std::perror("daemon-unloader: cannot restore the effective user id");
        std::abort();
    }
}

} // namespace

void LowerToRealUser()
{
    if (geteuid() != getuid())
        SetEffectiveUserOrDie(getuid());
}

EffectiveUserScope::EffectiveUserScope(uid_t uid)
    : saved_(geteuid())
{
    if (seteuid(uid) != 0) {
        // Left as it is; the caller's next step meets the missing rights.
    }
}

EffectiveUserScope::~EffectiveUserScope()
{
    if (geteuid() != saved_)
        SetEffectiveUserOrDie(saved_);
}
