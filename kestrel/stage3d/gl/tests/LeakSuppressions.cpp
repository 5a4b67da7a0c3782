// The tests draw with Mesa in this process and share the player's view of the desktop
// libraries' lifelong allocations.
#include "kestrel/platform/host/DesktopLeakCheckDefaults.h"
