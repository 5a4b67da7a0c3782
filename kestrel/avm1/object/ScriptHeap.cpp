/*
 * Finds the thread's collector and gives out root-scanned blocks from it; a block is freed through
 * its own root record, whichever collector is current by then.
 */
#include "kestrel/avm1/object/ScriptHeap.h"

namespace avm1::heap {

namespace {

thread_local corvex::GC* tDefault = nullptr;

// Rooted memory starts with the root record that scans it (see GC::allocRootedMemory).
corvex::GCMemoryRoot* RootOf(void* memory) {
    return *reinterpret_cast<corvex::GCMemoryRoot**>(static_cast<char*>(memory) - sizeof(corvex::GCMemoryRoot*));
}

}  // namespace

corvex::GC* Current() {
    if (corvex::GC* gc = corvex::GC::getCurrentGC()) return gc;
    return tDefault;
}

void SetThreadDefault(corvex::GC* gc) { tDefault = gc; }

corvex::GC* ThreadDefault() { return tDefault; }

void* AllocRooted(size_t bytes) {
    corvex::GC* gc = Current();
    // A request for 0 bytes is passed on as 1.
    return gc->allocRootedMemory(bytes ? bytes : 1);
}

void FreeRooted(void* memory) {
    // Null must stop here, since RootOf reads the word just before the block.
    if (memory) RootOf(memory)->getGC()->freeRootedMemory(memory);
}

}  // namespace avm1::heap
