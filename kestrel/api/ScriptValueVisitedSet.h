// The address-keyed table now lives in gc/; this name is kept for the code that includes it.
#pragma once
#include "gc/ScriptValueVisitedSet.h"
