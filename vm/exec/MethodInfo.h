// One method of an ABC block: where its description and body lie in the block's bytes,
// its flags and its display name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/core/Atom.h"

namespace corvex {

class AvmCore;
class DebugAbcRecord;
class ExceptionHandlerTable;
class MethodDebugInfo;
class MethodSignature;
class NameSiteTable;
class ScopeTypeChain;
class PoolObject;
class Toplevel;
class String;
class TextWriter;
class Traits;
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
    // DIRECT_CODE: jitCode takes the receiver and its arguments in registers (DirectEntry).
    enum : uint8_t { ALL_OPTIONAL = 0x01, BOUND = 0x02, UNBOXED_IMPL = 0x04, OSR_ARMED = 0x08, DIRECT_CODE = 0x10 };

    static constexpr uint32_t kAllocFlags =
        GCAllocFlags::Zero | GCAllocFlags::ContainsPointers | GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    // A method of a block: its index there, the position of its method_info, its flags
    // byte and, for a native method, the entry the native tables give it.
    static MethodInfo* create(GC* gc, int32_t methodId, PoolObject* pool, const uint8_t* infoPosition,
                              uint8_t abcFlags, const NativeMethodInfo* native);
    // The init method the machine makes for a traits that needs one and has none: no
    // method_info, id -1, declared by the traits, in their pool, its signature resolved
    // (it has none to parse).
    static MethodInfo* createInitializer(Traits* traits);
    bool isMachineInitializer() const { return m_methodId == -1 && !m_infoPosition && !m_nativeInfo; }
    ~MethodInfo() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // The display name with the declaring traits: "Class/name", "Class/get name",
    // "Class$cinit", "global$init", the class name for a constructor; the name the block
    // gives the method ("<anonymous>" for an empty one) without a declarer;
    // "MethodInfo-" and the id without a name or when names are not kept. A function
    // closure counts the traits of its scope as its declarer.
    // The plain form is kept once made for a method with a declarer while a sampler is
    // enabled: the profiler names the methods it samples over and over.
    String* getMethodName(bool includeAll = false) const;
    String* buildMethodName(Traits* declarer, bool includeAll) const;
    // Whether the method is its declaring traits' init method.
    bool isInitializer() const;
    // The display name and "()", "?()" without one.
    void print(TextWriter& w) const;

    // The memory profiler's estimate of the method's size.
    int32_t bytesUsed() const;
    // The code_length of the method's body; 0 without one.
    int32_t codeLength() const;
    // Whether the body only moves values between the stack, registers and scopes without
    // calling out, allocating or needing any set-up (worked out once, then kept in the
    // flags). Breakpoints and debug instructions count only while a debugger is attached.
    bool isTrivial();

    // Binds the method to the traits that declare it; false (and nothing changes) when it
    // is bound already.
    bool setDeclarer(Traits* traits);
    // The declaring traits, or null. A function closure's scope chain is not one yet.
    Traits* declaringTraits() const { return (m_declarer & 1) ? nullptr : reinterpret_cast<Traits*>(m_declarer); }
    bool isBound() const { return extraFlags & BOUND; }
    // The scope chain the method was bound to as a function closure, or null.
    ScopeTypeChain* functionScope() const {
        return (m_declarer & 1) ? reinterpret_cast<ScopeTypeChain*>(m_declarer & ~uintptr_t(1)) : nullptr;
    }
    // The static scope the method runs in: its function scope, or the declared scope of
    // its declaring traits; null when not known yet.
    ScopeTypeChain* declaringScope() const;
    // A function closure's scope names the declaring type too.
    Traits* declaringTraitsOrScopeTraits() const;
    // Binds the method to a scope as a function closure; VerifyError 1107 when the
    // method is bound already.
    void makeIntoFunction(Toplevel* toplevel, ScopeTypeChain* scope);
    // The traits of the activation record its body needs, or null; once the activation's
    // scope is known, the traits of that scope chain.
    Traits* activationTraits() const;
    void setActivationTraits(Traits* traits);
    // The activation's scope chain, or null while only its traits are known.
    ScopeTypeChain* activationScope() const {
        return (m_activation & 1) ? reinterpret_cast<ScopeTypeChain*>(m_activation & ~uintptr_t(1)) : nullptr;
    }
    void setActivationScope(ScopeTypeChain* scope);
    // The try regions of the body, parsed by the verifier; null without any.
    ExceptionHandlerTable* handlerTable() const { return m_handlerTable; }
    void setHandlerTable(ExceptionHandlerTable* table);

    // ---- what a debugger keeps of the method (neutral answers without a record)
    // The record at the method's id in its pool, or null.
    MethodDebugInfo* debugInfo() const;
    DebugAbcRecord* sourceFile() const;
    void setSourceFile(DebugAbcRecord* file);
    int32_t firstSourceLine() const;
    int32_t lastSourceLine() const;
    int32_t firstLinePosition() const;
    void widenLineRange(int32_t line, int32_t position);
    // The name of local slot i, or "undefined".
    String* localName(int32_t i) const;
    // The name of register i counted after the parameters, or "undefined".
    String* registerName(int32_t i);
    // The first name given to a slot stays.
    void setLocalName(int32_t i, String* name);

    // ---- locals of a running frame as atoms, for the debugger
    // A frame is one 8-byte slot per local. Compiled code (JIT_IMPL) keeps each local in
    // its native form, described by one slot-kind byte per local in slotTypes
    // (SlotKind: atom, string, namespace, object, int, uint, boolean, number); other
    // frames hold atoms, which are copied as they are.
    Atom boxOneLocal(const void* frame, int32_t index, const uint8_t* slotTypes) const;
    void boxLocals(const void* frame, int32_t first, const uint8_t* slotTypes, Atom* out, int32_t outIndex,
                   int32_t count) const;
    void unboxLocals(const Atom* in, int32_t inIndex, const uint8_t* slotTypes, void* frame, int32_t first,
                     int32_t count) const;

    // Parses the signature from the block: types resolved, defaults read, frame sizes
    // taken from the body. Faults are VerifyErrors through the toplevel; without one
    // (the program's own blocks) they stop the process.
    MethodSignature* parseSignature(Toplevel* toplevel);
    // Once: parses with the toplevel, checks the frame sizes (VerifyError 1107) and
    // keeps the signature weakly, in the core's cache of recent ones.
    void resolveSignature(Toplevel* toplevel);
    // The signature, parsed again when it was collected. While the weak reference
    // holds it and no sweep is being prepared (when a read must mark it), it is read
    // in place.
    MethodSignature* getMethodSignature() {
        void* held = signature->peek();
        if (held && !GC::getGC(held)->isPresweeping()) return static_cast<MethodSignature*>(held);
        return fetchSignature();
    }
    // The signature, resolved first (its faults through toplevel) when it is not yet.
    MethodSignature* resolvedSignature(Toplevel* toplevel) {
        if (!(flags & RESOLVED)) resolveSignature(toplevel);
        return getMethodSignature();
    }

    // What the interpreter keeps for the name and property instructions of the body;
    // null until it makes the table, before the body's first run (code and length are
    // the body's).
    NameSiteTable* nameSites() const { return m_nameSites; }
    NameSiteTable* makeNameSites(const uint8_t* code, uint32_t length);
    NameSiteTable* madeNameSites(const uint8_t* code, uint32_t length) {
        return m_nameSites ? m_nameSites : makeNameSites(code, length);
    }

    bool isNative() const { return flags & NATIVE; }
    int32_t methodId() const { return m_methodId; }
    PoolObject* pool() const { return m_pool; }
    const uint8_t* infoPosition() const { return m_infoPosition; }
    const NativeMethodInfo* nativeInfo() const { return m_nativeInfo; }

    // Implementation entries, installed by the execution policy.
    void* impl = nullptr;
    // The entry compiled callers take (ExecMgr::DirectEntry): set with impl, always.
    void* directImpl = nullptr;
    void* invoker = nullptr;
    // The machine code behind a compiled method's entry (JIT_IMPL); impl leads to it.
    void* jitCode = nullptr;
    GCWeakReference* signature;
    const uint8_t* bodyPosition = nullptr;
    int32_t osrCountdown = 0;
    // The registers (below 63) whose Numbers the interpreter may keep in cells of the
    // register's own (see frameNumberRegisters in Interpreter.h); bit 63 while not yet
    // worked out.
    static constexpr uint64_t kFrameNumbersUnknown = uint64_t(1) << 63;
    uint64_t frameNumbers = kFrameNumbersUnknown;
    uint32_t flags;
    uint8_t extraFlags = 0;

private:
    MethodSignature* fetchSignature();
    MethodInfo(GC* gc, int32_t methodId, PoolObject* pool, const uint8_t* infoPosition, uint8_t abcFlags,
               const NativeMethodInfo* native);

    PoolObject* m_pool;
    const uint8_t* m_infoPosition;
    const NativeMethodInfo* m_nativeInfo;
    // Traits, or (bit 0 set) a scope type chain; 0 or 1 for none.
    uintptr_t m_declarer = 0;
    uintptr_t m_activation = 0;
    ExceptionHandlerTable* m_handlerTable = nullptr;
    NameSiteTable* m_nameSites = nullptr;
    // The kept display name (a counted reference), null until kept.
    mutable String* m_name = nullptr;
    int32_t m_methodId;
};

}  // namespace corvex
