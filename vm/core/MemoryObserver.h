// The memory observer interface now lives in gc/; this name is kept for the code that includes it.
#pragma once
#include "gc/MemoryObserver.h"
