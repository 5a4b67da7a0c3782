// The native method and class tables that come with one of the program's own ABC
// blocks, and the entry that reads such a block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

class AvmCore;
class ClassClosure;
class Domain;
class MethodEnv;
class PoolObject;
class VTable;

// Native entries take the receiver and the unboxed arguments in a word array and give
// the result in its native form. They let no C++ exception out (NativeBoundary): their
// callers, compiled code among them, pass only script exceptions.
typedef uintptr_t (*NativeThunk)(MethodEnv* env, int32_t argc, uintptr_t* argv) noexcept;
typedef ClassClosure* (*ClassCreatorProc)(VTable* classVTable);

struct NativeMethodInfo {
    NativeThunk thunk;
    NativeThunk debuggerThunk;
    int32_t methodId;  // -1 ends a table
};

struct NativeClassInfo {
    ClassCreatorProc createClassClosure;
    int32_t classId;  // -1 ends a table
    uint16_t classSize;
    uint16_t classSlotsOffset;
    uint16_t instanceSize;
    uint16_t instanceSlotsOffset;
    uint8_t hasCustomConstruct;
    uint8_t isRestricted;
    uint8_t isAbstract;
};

class NativeInitializer {
public:
    static constexpr uint32_t kTableLimit = 0x20000000;

    // Both counts must be below 2^29 (else the too-large abort); the versioned package
    // URIs (null-terminated) go into the core's set.
    NativeInitializer(AvmCore* core, const char* const* versionedURIs, const uint8_t* abcData, size_t abcLength,
                      uint32_t methodCount, uint32_t classCount);
    ~NativeInitializer();
    NativeInitializer(const NativeInitializer&) = delete;
    NativeInitializer& operator=(const NativeInitializer&) = delete;

    void fillMethods(const NativeMethodInfo* entries);
    void fillClasses(const NativeClassInfo* entries);
    // Reads the block with these tables, api version 76 and no toplevel.
    PoolObject* parseBuiltinAbc(Domain* domain);

    const NativeMethodInfo* getNativeInfo(uint32_t index) const { return index < m_methodCount ? m_methods[index] : nullptr; }
    const NativeClassInfo* getNativeClassInfo(uint32_t index) const {
        return index < m_classCount ? m_classes[index] : nullptr;
    }
    uint32_t methodCount() const { return m_methodCount; }
    uint32_t classCount() const { return m_classCount; }

private:
    AvmCore* m_core;
    const char* const* m_versionedURIs;
    const uint8_t* m_abcData;
    size_t m_abcLength;
    const NativeMethodInfo** m_methods;
    const NativeClassInfo** m_classes;
    uint32_t m_methodCount;
    uint32_t m_classCount;
};

}  // namespace corvex
