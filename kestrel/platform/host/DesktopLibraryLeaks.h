#pragma once
// The desktop libraries keep what they load for the life of the process (font lists, the
// session bus connection, type tables) and never free it: the leak checker of sanitizer builds
// is told to look past them, in the player and in tests that run the toolkit in-process.

#include <dlfcn.h>

inline const char* DesktopLibraryLeakSuppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango\n"
           "leak:libharfbuzz.so\n"
           "leak:libcairo.so\n"
           "leak:swrast_dri.so\n"
           "leak:libxcb.so\n"
           "leak:libLLVM\n";
}

// The software GL driver is unloaded when its last context goes, taking the names of its
// lifelong allocations with it, so the leak report could not tell them from ours. Kept
// loaded, they stay matched by the suppressions above. Sanitizer builds only.
inline void KeepDesktopDriversLoadedForLeakChecks()
{
    static const char* const kDrivers[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                           "/usr/lib64/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"};
    for (const char* path : kDrivers)
        if (dlopen(path, RTLD_LAZY | RTLD_NODELETE) != nullptr)
            return;
}
