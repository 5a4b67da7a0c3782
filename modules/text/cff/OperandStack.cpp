/*
 * Holds numbers tagged with their format: a push stores the raw value and its kind, PopFixed and
 * PopFract convert by that kind, and PopInt accepts integers only. Pops and Drop return no error;
 * misuse sets the status and yields 0 or leaves the stack as it was, so only the status tells a
 * real 0 from a failed read.
 */
#include "modules/text/cff/OperandStack.h"

namespace fontengine {

namespace operandstack {
namespace {

constexpr int32_t kModule = 51;
constexpr EngineStatus kPopIntEmpty = MakeStatus(0x70, kModule, kKindOutOfRange);
constexpr EngineStatus kPopFixedEmpty = MakeStatus(0x7E, kModule, kKindOutOfRange);
constexpr EngineStatus kPopFractEmpty = MakeStatus(0x93, kModule, kKindOutOfRange);
constexpr EngineStatus kGetOutOfRange = MakeStatus(0xBE, kModule, kKindOutOfRange);
constexpr EngineStatus kDropTooMany = MakeStatus(0xE2, kModule, kKindOutOfRange);

int32_t Saturate(int64_t v) {
    if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
    // Written as a subtraction because the literal 0x80000000 is unsigned, and negating it would
    // give a positive bound.
    if (v < -0x7FFFFFFF - 1) return int32_t(0x80000000u);
    return int32_t(v);
}

}  // namespace
}  // namespace operandstack

OperandStack* OperandStack::Create(FontEngineAllocator* allocator, EngineStatus* status) {
    auto* stack = static_cast<OperandStack*>(EngineAllocate(allocator, sizeof(OperandStack)));
    if (stack == nullptr) return nullptr;
    stack->allocator = allocator;
    stack->status = status;
    // The entries stay unset; a count of 0 keeps them from being read.
    stack->count = 0;
    return stack;
}

void OperandStack::Destroy(OperandStack* stack) {
    if (stack != nullptr) EngineFree(stack->allocator, stack);
}

// Integer 1 becomes 0x40000000 and 16.16 0x8000 (0.5) becomes 0x20000000. Integer 2 is past the
// 2.30 range and saturates to 0x7FFFFFFF, while -2 just fits.
int32_t OperandStack::AsFract(const Entry& e) {
    switch (e.kind) {
        case OperandKind::kInteger:
            return operandstack::Saturate(int64_t(e.value) << 30);
        case OperandKind::kFixed:
            return operandstack::Saturate(int64_t(e.value) * 16384);
        case OperandKind::kFract:
            break;
    }
    return e.value;
}

// A top entry of another kind is refused like an empty stack, and stays in place.
int32_t OperandStack::PopInt() {
    if (count == 0 || entries[count - 1].kind != OperandKind::kInteger) {
        SetEngineStatus(status, operandstack::kPopIntEmpty);
        return 0;
    }
    return entries[--count].value;
}

int32_t OperandStack::PopFixed() {
    if (count == 0) {
        SetEngineStatus(status, operandstack::kPopFixedEmpty);
        return 0;
    }
    return AsFixed(entries[--count]);
}

int32_t OperandStack::PopFract() {
    if (count == 0) {
        SetEngineStatus(status, operandstack::kPopFractEmpty);
        return 0;
    }
    return AsFract(entries[--count]);
}

int32_t OperandStack::GetOutOfRange() {
    SetEngineStatus(status, operandstack::kGetOutOfRange);
    return 0;
}

// All or nothing: asking for more than count removes no entry.
void OperandStack::Drop(uint32_t n) {
    if (n > count) {
        SetEngineStatus(status, operandstack::kDropTooMany);
        return;
    }
    count -= n;
}

}  // namespace fontengine
