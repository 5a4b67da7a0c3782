#pragma once
#include <cstdint>

// What a collector needs of the script VM core that runs on it. The core's
// stack limits belong to the thread that has entered the collector, so the
// outermost enter fits them to that thread and the outermost leave gives back
// what was there before. The core attaches itself when it is made and detaches
// when it is torn down; the collector never owns it.
class GCAttachedCore {
public:
    virtual void initStackBase() = 0;
    virtual uintptr_t getStackBase() = 0;
    virtual void setStackBase(uintptr_t base) = 0;

protected:
    ~GCAttachedCore() = default;
};
