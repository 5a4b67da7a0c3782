#pragma once
#include <cstddef>
#include <cstdint>

namespace corvex {

// Room, in a frame of the collector, for the core's record of one named pseudo
// frame; the core checks at compile time that its record fits.
struct GCPseudoFrameStorage {
    static constexpr size_t kSize = 128;
    alignas(16) unsigned char bytes[kSize];
};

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

    // The profiler's view of the collector's work. The collector asks for a
    // pending sample only while the core has told it that its profiler samples
    // (GC::setSamplingCore). A pseudo frame names a phase of the collector's
    // work ("[mark]", "[sweep]", "[reap]") in the core's call stack for as long
    // as the phase runs; leave undoes exactly what enter did in that storage.
    virtual void takePendingSample() {}
    virtual void enterPseudoFrame(const char* name, GCPseudoFrameStorage* storage) {
        (void)name;
        (void)storage;
    }
    virtual void leavePseudoFrame(GCPseudoFrameStorage* storage) { (void)storage; }

protected:
    ~GCAttachedCore() = default;
};

// Names a phase of the collector's work in the attached core's call stack for
// the life of the object.
class GCPseudoFrame {
public:
    GCPseudoFrame(GCAttachedCore* core, const char* name) : core_(core) {
        if (core_) core_->enterPseudoFrame(name, &storage_);
    }
    ~GCPseudoFrame() {
        if (core_) core_->leavePseudoFrame(&storage_);
    }
    GCPseudoFrame(const GCPseudoFrame&) = delete;
    GCPseudoFrame& operator=(const GCPseudoFrame&) = delete;

private:
    GCAttachedCore* core_;
    GCPseudoFrameStorage storage_;
};

}  // namespace corvex
