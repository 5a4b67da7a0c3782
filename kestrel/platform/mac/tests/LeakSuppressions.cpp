// Tests that run the toolkit in this process share the player's view of the desktop libraries'
// lifelong allocations.
#include "kestrel/platform/host/DesktopLeakCheckDefaults.h"
