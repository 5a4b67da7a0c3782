// The booted world the script machine's fuzz targets share: made before the first input on the
// fuzzer's thread and kept until the process ends, with the scripts' standard output dropped
// and their uncaught errors unreported. Each input runs inside a catching frame under a time
// limit.
#pragma once

#include "tools/abcrun/Runner.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"

namespace abcrun {

// The world, made by the targets' initializer (FuzzWorld.cpp) before the first input.
World& FuzzWorld();

// Runs `work` under the time limit in a catching frame; whether it ended without a script error.
template <class F> bool RunLimited(double seconds, F work) {
    corvex::AvmCore* core = FuzzWorld().core();
    corvex::Exception* e;
    {
        Watchdog limit(core, seconds);
        e = corvex::catchException(core, work);
    }
    // A limit that passed just as the work ended leaves nothing for the next input.
    core->clearInterrupt();
    return e == nullptr;
}

}  // namespace abcrun
