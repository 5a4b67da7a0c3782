#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex {

class GC;
class GCHeap;
class RCObject;

// Reference-counted objects whose count fell to zero wait here until a reap
// deletes those that the stacks no longer refer to.
class ZeroCountTable {
public:
    static constexpr uint32_t kSegmentEntries = 512;
    static constexpr uint32_t kDirectorySize = 2048;
    static constexpr uint32_t kMaxEntries = kSegmentEntries * kDirectorySize;   // 1,048,576
    static constexpr int kPartition = 6;

    void init(GC* gc, bool enabled);
    void destroy();

    // Enters an object whose count just fell to zero (word already lowered).
    inline void enter(RCObject* object, uint32_t loweredWord);
    void add(RCObject* object, uint32_t loweredWord);
    void remove(uint32_t index) { directory[index >> 9][index & 511] = nullptr; }
    void reap(bool scanStack);
    void enterSweepMode();
    void leaveSweepMode();
    void resetAfterAbort();
    void releaseSparePages();

    bool isReaping() const { return reaping; }
    uint32_t size() const { return count; }
    uint64_t reapedObjects() const { return totalReaped; }

private:
    void* takePage();
    void givePage(void* page);
    bool addSegment();
    void pinRange(const uintptr_t* start, const uintptr_t* end);
    static void* pinStackCallback(void* stackPosition, void* arg, void* buffer);
    void setEntered(RCObject* object, uint32_t loweredWord, uint32_t index);

    GC* gc = nullptr;
    RCObject** directory[kDirectorySize];
    uint32_t usedSegments = 0;
    bool reaping = false;
    bool enabled = true;
    int32_t segmentsAllowed = 0;
    RCObject** top = nullptr;     // fast-path cursor in the current segment
    RCObject** limit = nullptr;
    uint32_t count = 0;
    bool sweepMode = false;
    RCObject** sweepTop = nullptr;
    RCObject** sweepLimit = nullptr;
    void* pool = nullptr;          // spare segment pages, linked through their first word
    RCObject** pinned = nullptr;   // objects pinned by the running reap
    uint32_t pinnedCount = 0;
    uint32_t pinnedCapacity = 0;
    uint64_t totalReaped = 0;
};

}  // namespace corvex
