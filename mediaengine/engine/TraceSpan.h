#pragma once
// One timed span for the networking parameters' tracer: begun when made,
// ended with its duration when it goes; nothing without a tracer.
#include <cstdint>

#include "mediaengine/engine/NetworkingParams.h"
#include "mediaengine/kernel/IKernel.h"

class TraceSpan {
public:
    TraceSpan(RequestTracer* tracer, const char* name, const char* detail) : tracer_(tracer) {
        if (!tracer_) return;
        start_ = Now();
        token_ = tracer_->BeginTrace(name, detail ? detail : "", &start_);
    }
    ~TraceSpan() {
        if (!tracer_) return;
        const int64_t elapsed = Now() - start_;
        tracer_->EndTrace(token_, &elapsed);
    }
    TraceSpan(const TraceSpan&) = delete;
    TraceSpan& operator=(const TraceSpan&) = delete;

private:
    static int64_t Now() {
        IKernel* k = GetKernel();
        return k ? k->GetMonotonicTime() : 0;
    }

    RequestTracer* tracer_;
    int64_t start_ = 0;
    int64_t token_ = 0;
};
