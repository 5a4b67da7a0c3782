// This part of the host layer now lives in host/; this name is kept for the code that includes it.
#pragma once
#include "host/TThreadWait.h"
