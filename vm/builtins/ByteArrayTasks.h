// The steps of a byte array that change a record shared with other workers. Each runs
// once, on the requesting thread, while every other worker is stopped; a script error
// raised inside is caught into the task and thrown again by the requester once the
// safepoint has ended, so the other workers never see it.
#pragma once

#include <cstdint>

#include "vm/builtins/ByteArray.h"

namespace corvex {

class AvmCore;

class ByteArray::Task : public SafepointTask {
public:
    explicit Task(ByteArray* b);

    ByteArray* byteArray;
    // The core of the byte array's toplevel.
    AvmCore* core;
    // What the run threw; null when it succeeded.
    Exception* caught = nullptr;

protected:
    // Runs work inside an exception frame, catching into caught.
    template <class F>
    void guarded(F work);
};

// Drops the bytes.
class ByteArray::EmptyTask : public ByteArray::Task {
public:
    explicit EmptyTask(ByteArray* b) : Task(b) {}
    void run() override;
};

class ByteArray::SetLengthTask : public ByteArray::Task {
public:
    SetLengthTask(ByteArray* b, uint32_t length, bool byScriptSetter)
        : Task(b), newLength(length), resizeFlag(byScriptSetter) {}
    void run() override;

    uint32_t newLength;
    bool resizeFlag;
};

// Makes room for a write and copies its bytes; the requester advances the position and
// raises the length.
class ByteArray::WriteTask : public ByteArray::Task {
public:
    WriteTask(ByteArray* b, uint32_t required, const void* src, uint32_t n)
        : Task(b), requiredSize(required), source(src), count(n) {}
    void run() override;

    uint32_t requiredSize;
    const void* source;
    uint32_t count;
};

// Owned room for at least minimumCapacity bytes.
class ByteArray::EnsureCapacityTask : public ByteArray::Task {
public:
    EnsureCapacityTask(ByteArray* b, uint32_t minimum) : Task(b), minimumCapacity(minimum) {}
    void run() override;

    uint32_t minimumCapacity;
};

// Moves the byte array's bytes (held in a private record of its own) into target and
// makes target its record. What target held before is the requester's to free.
class ByteArray::MoveStorageTask : public ByteArray::Task {
public:
    MoveStorageTask(ByteArray* b, Storage* into) : Task(b), target(into) {}
    void run() override;

    BufferRef target;
};

class ByteArray::CompareAndSwapLengthTask : public ByteArray::Task {
public:
    CompareAndSwapLengthTask(ByteArray* b, uint32_t expected, uint32_t length)
        : Task(b), expectedLength(expected), newLength(length) {}
    void run() override;

    int32_t result = 0;
    uint32_t expectedLength;
    uint32_t newLength;
};

}  // namespace corvex
