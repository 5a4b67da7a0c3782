/*
 * Keeps the installed gate in one atomic pointer; release and acquire let a reader see its
 * finished construction.
 */
#include "vm/builtins/SafepointTask.h"

#include <atomic>

namespace corvex {

namespace {
std::atomic<SafepointGate*> gGate{nullptr};
}  // namespace

void SafepointGate::install(SafepointGate* gate) { gGate.store(gate, std::memory_order_release); }

SafepointGate* SafepointGate::installed() { return gGate.load(std::memory_order_acquire); }

}  // namespace corvex
