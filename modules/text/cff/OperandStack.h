#pragma once
// The typed operand stack of CFF DICTs and Type 2 charstrings: 48 entries, each a value with
// its kind (16.16, 2.30 or integer), converted on the way out.
#include "modules/text/engine/EngineTypes.h"

namespace fontengine {

enum class OperandKind : int32_t { kFixed = 0, kFract = 1, kInteger = 2 };

struct OperandStack {
    static constexpr uint32_t kCapacity = 48;
    struct Entry {
        int32_t value;
        OperandKind kind;
    };

    FontEngineAllocator* allocator;
    EngineStatus* status;
    uint32_t count;
    Entry entries[kCapacity];

    // Allocated through the allocator; null (no status) when it cannot be.
    static OperandStack* Create(FontEngineAllocator* allocator, EngineStatus* status);
    static void Destroy(OperandStack* stack);

    void PushInt(int32_t v) { Push(v, OperandKind::kInteger, kPushIntFull); }
    void PushFixed(int32_t v) { Push(v, OperandKind::kFixed, kPushFixedFull); }
    void PushFract(int32_t v) { Push(v, OperandKind::kFract, kPushFractFull); }
    int32_t PopInt();
    int32_t PopFixed();
    int32_t PopFract();
    // Entry i from the bottom as 16.16, not removed. Inline: a charstring's operators read
    // every argument so.
    int32_t GetFixed(uint32_t i) { return i < count ? AsFixed(entries[i]) : GetOutOfRange(); }
    void Drop(uint32_t n);
    uint32_t Count() const { return count; }
    void Clear() { count = 0; }

    static int32_t AsFixed(const Entry& e) {
        if (e.kind == OperandKind::kInteger) {
            const int64_t v = int64_t(e.value) * 65536;
            return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
        }
        if (e.kind == OperandKind::kFract) return int32_t((int64_t(e.value) + 8192) >> 14);
        return e.value;
    }
    static int32_t AsFract(const Entry& e);

private:
    int32_t GetOutOfRange();
    static constexpr EngineStatus kPushIntFull = MakeStatus(0x46, 51, kKindOutOfRange);
    static constexpr EngineStatus kPushFixedFull = MakeStatus(0x54, 51, kKindOutOfRange);
    static constexpr EngineStatus kPushFractFull = MakeStatus(0x62, 51, kKindOutOfRange);
    void Push(int32_t v, OperandKind kind, EngineStatus full) {
        if (count >= kCapacity) {
            SetEngineStatus(status, full);
            return;
        }
        entries[count++] = Entry{v, kind};
    }
};

}  // namespace fontengine
