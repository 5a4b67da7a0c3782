/*
 * Turns a script value into plain data that can leave its worker, and back into a value on the
 * other side. Numbers and booleans are held as they are; other values travel as AMF3 bytes. The
 * sender calls fromPrimitive or serialized with its own value, and the receiver calls toAtom with
 * its own toplevel.
 */
#include "vm/builtins/CrossIsolateValue.h"

#include <vector>

#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/ClassClosure.h"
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

// The bytes are a private copy outside both collectors; every receiver reads them
// into values of its own.
class SerializedValue : public CrossIsolateValue {
public:
    SerializedValue(const uint8_t* data, uint32_t length) : bytes(data, data + length) {}
    Atom toAtom(Toplevel* t) override {
        ByteArrayObject* b = newByteArray(t);
        ByteArray& array = b->byteArray();
        // An empty vector may have a null data pointer, so nothing is written then.
        if (!bytes.empty()) array.write(bytes.data(), uint32_t(bytes.size()));
        // Reading starts at the position, so it goes back to the first byte.
        array.position = 0;
        return t->readObject(DataIOBase::kAMF3, &array);
    }
    static ByteArrayObject* newByteArray(Toplevel* t) {
        // Slot 0 is the receiver and is not counted in argc.
        Atom argv[1] = {nullObjectAtom};
        return static_cast<ByteArrayObject*>(atomPtr(t->builtinClass(Toplevel::kByteArrayClass)->construct(0, argv)));
    }
    std::vector<uint8_t> bytes;
};

}  // namespace

CrossIsolateValue* CrossIsolateValue::serialized(Toplevel* t, Atom a) {
    ByteArrayObject* b = SerializedValue::newByteArray(t);
    ByteArray& array = b->byteArray();
    t->writeObject(DataIOBase::kAMF3, &array, a);
    // The vector copies the bytes, so the temporary byte array need not outlive this call.
    return newFixed<SerializedValue>(array.readableBytes(), array.getLength());
}

// By now the virtual destructor has freed a SerializedValue's bytes; the object itself came from
// newFixed and goes back to that allocator.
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
