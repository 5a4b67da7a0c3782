// Tests that run the toolkit in this process share the player's view of the desktop libraries'
// lifelong allocations.
#include "kestrel/platform/host/DesktopLibraryLeaks.h"

#if defined(KESTREL_SANITIZE)
extern "C" const char* __lsan_default_suppressions() { return DesktopLibraryLeakSuppressions(); }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {
const bool driversKept = (KeepDesktopDriversLoadedForLeakChecks(), true);
}
#endif
