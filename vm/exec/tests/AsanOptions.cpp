// The collector scans the real stack for roots (see the VM core tests).
#include "vm/core/tests/AsanOptions.cpp"
