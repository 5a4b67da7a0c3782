#include "vm/builtins/CrossIsolateValue.h"

#include "vm/builtins/FixedHeapRefCounted.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"

namespace corvex {

namespace {

class IntegerValue : public CrossIsolateValue {
public:
    explicit IntegerValue(int64_t v) : value(v) {}
    Atom toAtom(Toplevel*) override { return atomFromIntptr(value); }
    int64_t value;
};

class DoubleValue : public CrossIsolateValue {
public:
    explicit DoubleValue(double v) : value(v) {}
    // Integral values arrive as integers.
    Atom toAtom(Toplevel* t) override { return t->core()->doubleToAtom(value); }
    double value;
};

class BooleanValue : public CrossIsolateValue {
public:
    explicit BooleanValue(bool v) : value(v) {}
    Atom toAtom(Toplevel*) override { return value ? trueAtom : falseAtom; }
    bool value;
};

}  // namespace

void CrossIsolateValue::operator delete(void* p) { FixedMalloc::freeInPartition(p, FixedMalloc::kDefault); }

CrossIsolateValue* CrossIsolateValue::fromPrimitive(Atom a) {
    switch (atomKind(a)) {
        case kIntptrType: return newFixed<IntegerValue>(atomGetIntptr(a));
        case kDoubleType: return newFixed<DoubleValue>(atomGetDouble(a));
        case kBooleanType: return newFixed<BooleanValue>(a == trueAtom);
        default: return nullptr;
    }
}

}  // namespace corvex
