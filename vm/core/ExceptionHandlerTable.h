// The try regions of one method, in source order, as the verifier records them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"

namespace corvex {

class Traits;

struct ExceptionHandler {
    Traits* traits;       // the catch type; null catches everything
    Traits* scopeTraits;  // traits of the catch scope object
    int32_t target;
    int32_t from;
    int32_t to;
};

class ExceptionHandlerTable : public GCFinalizedObject {
public:
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;
    // Records traced per tracing step, so that a huge table does not make one long step.
    static constexpr int32_t kTraceStep = 250;

    // A table with room for count records, all zero; the verifier fills them.
    static ExceptionHandlerTable* create(GC* gc, int32_t count);
    ~ExceptionHandlerTable() override {}
    bool gcTrace(GC* gc, size_t cursor) override;

    int32_t exception_count;
    ExceptionHandler exceptions[1];

private:
    explicit ExceptionHandlerTable(int32_t count) : exception_count(count) {}
};

}  // namespace corvex
