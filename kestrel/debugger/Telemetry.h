// The telemetry session interface now lives in gc/; this name is kept for the code that includes it.
#pragma once
#include "gc/Telemetry.h"
