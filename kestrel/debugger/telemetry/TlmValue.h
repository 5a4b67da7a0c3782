#pragma once
// The telemetry value model: reference-counted values kept outside the script
// collector, so the session can encode and decode them from any player thread.
// Values that refer to each other in a cycle read off the wire are merged into a
// cycle group, counted and freed as a whole.
#include <cstddef>
#include <cstdint>

class TlmCycleGroup;

class TlmValue {
public:
    TlmValue() = default;
    TlmValue(const TlmValue&) = delete;
    TlmValue& operator=(const TlmValue&) = delete;
    virtual ~TlmValue() = default;

    // Plain reference (code and variants holding the value).
    static void Retain(TlmValue* value);
    // Reference held by a decoder's table; counted apart so a cycle group knows
    // how many references come from outside.
    static void TableRetain(TlmValue* value);
    // Drops one reference of either kind; null is ignored.
    static void Release(TlmValue* value);

    int32_t RefCount() const { return refcount_; }
    // References counted by decoder tables while the value is in no group.
    uint32_t TableCount() const;
    bool InGroup() const { return groupWord_ != 0 && (groupWord_ & 1) == 0; }
    TlmCycleGroup* Group() const;

private:
    friend class TlmCycleGroup;
    int32_t refcount_ = 0;
    // 0, (tableCount << 1) | 1, or the group's address (low bit clear).
    uintptr_t groupWord_ = 0;
    TlmValue* nextMember_ = nullptr;
};

// Values that took part in one cycle. While the decoder still builds it, count
// is -1 minus the members' table references; closing replaces it by its
// complement, after which it counts every reference to every member.
class TlmCycleGroup {
public:
    // Starts a group whose first member is value.
    explicit TlmCycleGroup(TlmValue* value);
    void Join(TlmValue* value);
    void Close() { count_ = ~count_; }
    bool IsOpen() const { return count_ < 0 && !destroying_; }
    int32_t Count() const { return count_; }

private:
    friend class TlmValue;
    void Destroy();

    int32_t count_ = -1;
    bool destroying_ = false;
    TlmValue* members_ = nullptr;
};
