// The Sorenson codecs' memory-status callback: when the heap reports its out-of-memory abort,
// the decoders' shared code trees are freed whatever their count (open decoders build them
// again at their next picture). Registered with the process heap while it lives.
#pragma once
#include <cstdint>

#include "gc/MemoryStatusCallback.h"

namespace codecs {

class SorensonMemoryCallback final : public corvex::MemoryStatusCallback {
public:
    SorensonMemoryCallback();
    ~SorensonMemoryCallback() override;
    SorensonMemoryCallback(const SorensonMemoryCallback&) = delete;
    SorensonMemoryCallback& operator=(const SorensonMemoryCallback&) = delete;

    // Called on whichever thread changes the heap's status.
    void memoryStatusChange(int32_t oldStatus, int32_t newStatus) override;

private:
    bool registered_ = false;
};

}  // namespace codecs
