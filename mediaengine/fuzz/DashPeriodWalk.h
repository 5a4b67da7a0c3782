#pragma once
// Asks a period for its segments step by step, as a player moving through it does, until the
// period ends or `steps` ran out.
#include <cstdint>

#include "mediaengine/manifests/DASHPeriod.h"

inline void WalkPeriodSegments(DASHPeriod* period, int steps) {
    for (int step = 0; step < steps; ++step) {
        SegmentRequest request;
        period->GetSegment(&request, 0, 0);
        for (SegmentSet* s : request.extraSets) delete s;
        uint32_t switched = 0;
        bool flag = false;
        if (period->NextSegment(7, 0, 1, &switched, &flag, nullptr) != 0) break;
    }
}
