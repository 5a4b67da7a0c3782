/*
 * Ties each period to its manifest by one counted reference and supplies the shared trimming of a
 * period's time span.
 */
#include "mediaengine/streaming/PeriodBase.h"

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/kernel/Atomic.h"
#include "mediaengine/streaming/ManifestBase.h"

namespace {

int32_t NextPeriodId() {
    static int32_t counter = 0;
    return AtomicIncrement(&counter);
}

}  // namespace

PeriodBase::PeriodBase(ManifestBase* m) : id(NextPeriodId()), manifest(m) {
    if (manifest) manifest->AddRef();
}

PeriodBase::~PeriodBase() {
    if (manifest) manifest->Release();
}

void PeriodBase::SeekToStart() { Seek(localStart, 0, 0); }

// The rule the single-file and HLS periods share; the base itself has none.
int32_t PeriodBase::RemoveRange(int64_t, int64_t) { return kNotImplemented; }

int32_t PeriodBase::CutHeadOrTail(int64_t start, int64_t end) {
    const int64_t periodEnd = LocalEnd();
    if (start >= periodEnd || end < localStart) return kRangeError;
    // Strictly inside on both sides would leave two pieces, which one start and duration cannot
    // describe.
    if (localStart < start && end < periodEnd) return kCannotEraseTimeline;
    if (localStart < start) {
        duration = start - localStart;
    } else {
        // For a period 100 to 200, cutting 100 to 130 leaves start 130, duration 70; cutting it
        // all leaves start 200, duration 0.
        duration = end >= periodEnd ? 0 : periodEnd - end;
        localStart = end >= periodEnd ? periodEnd : end;
    }
    return kSuccess;
}
