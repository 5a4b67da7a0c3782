#pragma once
// The sanitizer defaults of a program that runs the desktop libraries (the player, and tests
// that draw or run the toolkit in-process). Included by exactly one file of each program.
#include "kestrel/platform/host/DesktopLibraryLeaks.h"

#if defined(KESTREL_SANITIZE)
extern "C" const char* __lsan_default_suppressions() { return DesktopLibraryLeakSuppressions(); }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
// The leak check at exit reads each thread's dynamic TLS blocks as the sanitizer recorded them
// from __tls_get_addr; a desktop library unloaded meanwhile leaves an entry pointing nowhere, and
// the check then crashes instead of reporting. Without that record it scans static TLS only.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace {
const bool driversKept = (KeepDesktopDriversLoadedForLeakChecks(), true);
}
#endif
