// The platform layer under the collector now lives in base/; this name is kept for the code that includes it.
#pragma once
#include "base/VMPlatform.h"
