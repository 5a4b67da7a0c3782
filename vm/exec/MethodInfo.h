// One method of an ABC block: where its description and body lie in the block's bytes,
// its flags and its display name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"

namespace corvex {

class AvmCore;
class PoolObject;
class String;
class TextWriter;
struct NativeMethodInfo;

class MethodInfo : public GCFinalizedObject {
public:
    enum : uint32_t {
        NEED_ARGUMENTS = 0x01,
        NEED_ACTIVATION = 0x02,
        NEED_REST = 0x04,
        HAS_OPTIONAL = 0x08,
        IGNORE_REST = 0x10,
        NATIVE = 0x20,
        SETS_DXNS = 0x40,
        HAS_PARAM_NAMES = 0x80,
        IS_GETTER = 0x100,
        IS_SETTER = 0x200,
        OVERRIDE = 0x400,
        NON_INTERRUPTIBLE = 0x800,
        CONVERT_RECEIVER = 0x1000,
        NEEDS_CODECONTEXT = 0x2000,
        NEEDS_DXNS = 0x4000,
        HAS_EXCEPTIONS = 0x8000,
        FINAL = 0x40000,
        HAS_DECLARER = 0x80000,
        ABC_METHOD = 0x100000,
        RESOLVED = 0x200000,
        STATIC_INIT = 0x400000,
        JIT_IMPL = 0x800000,
        JIT_FAILED = 0x1000000,
        INTERP_IMPL = 0x2000000,
        VERIFY_FAILED = 0x4000000,
        TRIVIAL_YES = 0x8000000,
        TRIVIAL_NO = 0x10000000,
        LAZY_REST = 0x20000000,
        ALL_UNTYPED = 0x40000000,
        IS_FUNCTION = 0x80000000,
    };
    // Bits of the extra flag byte.
    enum : uint8_t { ALL_OPTIONAL = 0x01, BOUND = 0x02, UNBOXED_IMPL = 0x04, OSR_ARMED = 0x08 };

    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // A method of a block: its index there, the position of its method_info, its flags
    // byte and, for a native method, the entry the native tables give it.
    static MethodInfo* create(GC* gc, int32_t methodId, PoolObject* pool, const uint8_t* infoPosition,
                              uint8_t abcFlags, const NativeMethodInfo* native);
    ~MethodInfo() override {}
    bool gcTrace(GC* gc, size_t cursor) override;

    // The display name: the name the block gives the method, "<anonymous>" for an empty
    // one, "MethodInfo-" and the id without one or when names are not kept.
    String* getMethodName() const;
    // The display name and "()", "?()" without one.
    void print(TextWriter& w) const;

    // The memory profiler's estimate of the method's size.
    int32_t bytesUsed() const;

    bool isNative() const { return flags & NATIVE; }
    int32_t methodId() const { return m_methodId; }
    PoolObject* pool() const { return m_pool; }
    const uint8_t* infoPosition() const { return m_infoPosition; }
    const NativeMethodInfo* nativeInfo() const { return m_nativeInfo; }

    // Implementation entries, installed by the execution policy.
    void* impl = nullptr;
    void* invoker = nullptr;
    GCWeakReference* signature;
    const uint8_t* bodyPosition = nullptr;
    int32_t osrCountdown = 0;
    uint32_t flags;
    uint8_t extraFlags = 0;

private:
    MethodInfo(GC* gc, int32_t methodId, PoolObject* pool, const uint8_t* infoPosition, uint8_t abcFlags,
               const NativeMethodInfo* native);

    PoolObject* m_pool;
    const uint8_t* m_infoPosition;
    const NativeMethodInfo* m_nativeInfo;
    int32_t m_methodId;
};

}  // namespace corvex
