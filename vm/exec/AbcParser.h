// Reads one ABC block in a single forward pass, checking its structure, into a
// constant pool with its method descriptions and metadata positions. Every structural
// fault is a VerifyError through the block's toplevel and the block is not loaded.
//
// The type sections make one traits record per instance, class, script and activation
// and bind every method to the traits that declare it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/core/Traits.h"

namespace corvex {

class AvmCore;
class CodeBuffer;
class Domain;
class MethodInfo;
class Multiname;
class Namespace;
class NativeInitializer;
class PoolObject;
class String;
class Toplevel;

class AbcParser {
public:
    static constexpr uint32_t kVersion46_16 = 0x002E0010;
    static constexpr uint32_t kVersion47_12 = 0x002F000C;

    // Never returns null: every failure is thrown (or, without a toplevel, stops the
    // process: only the program's own blocks are read without one).
    static PoolObject* decodeAbc(AvmCore* core, CodeBuffer* code, Toplevel* toplevel, Domain* domain,
                                 const NativeInitializer* natives, int32_t api);

    AbcParser(AvmCore* core, CodeBuffer* code, Toplevel* toplevel, Domain* domain, const NativeInitializer* natives);

    PoolObject* parse(int32_t api, uint32_t version);
    void parseConstantPool(int32_t api, uint32_t version);
    void parseMethodInfos();
    void parseMetadata();
    // An "ExecPolicy" metadata entry of a method trait: its "OSR" value arms the method's
    // on-stack replacement countdown.
    void parseExecPolicyMetadata(const uint8_t* metadataPosition, MethodInfo* method);
    // False when a traits list cannot be read.
    bool parseInstanceInfos();
    void parseClassInfos();
    bool parseScriptInfos();
    void parseMethodBodies();
    // The core's builtin traits, while the builtin block is read: after the instance
    // types the null and void types and the builtin type codes; after the class types
    // the builtin class traits.
    void setupBuiltinInstanceTraits();
    void setupBuiltinClassTraits();
    Traits* publicInstanceType(String* name, const char* package = "") const;
    // With a debugger attached: the method's debugger record, at its id in the pool.
    void recordForDebugger(MethodInfo* method, uint32_t localCount, uint32_t codeLength, uint32_t maxScopeDepth,
                           uint32_t initScopeDepth);
    // Reads the traits list at p (advanced past it) into new traits of the given kind;
    // script is the initializer of the script whose globals they are, or null. The
    // traits record position: the start of the instance, class or script entry, whose
    // list the bindings read again (the list itself when null, for activations);
    // interfaces are those of the instance information (instance kinds only).
    Traits* parseTraits(const uint8_t*& p, uint16_t sizeofInstance, uint16_t offsetofSlots, Traits* base,
                        Namespace* ns, String* name, MethodInfo* script, int32_t kind, Namespace* protectedNs,
                        bool isFinal, const uint8_t* position = nullptr, Traits::InterfaceSource* interfaces = nullptr);

    // Index readers: 0 gives null (or the any name); past the table is VerifyError 1032.
    Namespace* resolveNamespace(const uint8_t*& p);
    String* resolveString(const uint8_t*& p);
    void parseTypeName(const uint8_t*& p, Multiname& m);
    uint32_t parseQName(const uint8_t*& p, Multiname& m);
    // VerifyError 1027 past the method count, 1046 for a method not read yet.
    MethodInfo* getMethodInfo(uint32_t index);

    PoolObject* pool() const { return m_pool; }

private:
    [[noreturn]] void fail(int32_t id, String* a1 = nullptr, String* a2 = nullptr);
    [[noreturn]] void failIndex(uint32_t index, int32_t count);
    void checkInside(const uint8_t* p, size_t bytes);
    bool encodedInside(const uint8_t* p) const;
    void checkEncoded(const uint8_t* p);
    uint32_t readU30(const uint8_t*& p);
    uint32_t readU32Checked(const uint8_t*& p);
    uint8_t readByte(const uint8_t*& p);
    void checkCount(const uint8_t* p, uint32_t count);
    uint32_t readCount(const uint8_t*& p);
    String* decimal(int64_t v);
    bool dumping() const;
    // A section's count, dumped after the given word.
    uint32_t readSectionCount(const uint8_t*& p, const char* dumpWord);
    // The public namespace of the block's api version.
    Namespace* poolPublicNamespace() const;

    void parseNamespaces(const uint8_t*& p);
    void parseNamespaceSets(const uint8_t*& p);
    void parseMultinames(const uint8_t*& p);
    void checkTypeNames();
    // The namespace a definition is named in: the first of a set of two or more, else
    // the name's own (VerifyError 1080 without one).
    Namespace* definitionNamespace(const Multiname& m);
    Traits* resolveType(const uint8_t*& p, bool allowVoid);
    // The namespace a script's definition named m (in ns) is registered under.
    Namespace* scriptDefinitionNamespace(const Multiname& m, Namespace* ns);
    String* metadataName(uint32_t index);
    String* multinameText(const Multiname& m);
    String* traitsText(Traits* t);

    AvmCore* m_core;
    CodeBuffer* m_code;
    Toplevel* m_toplevel;
    Domain* m_domain;
    const NativeInitializer* m_natives;
    PoolObject* m_pool = nullptr;
    const uint8_t* m_pos;
    const uint8_t* m_start;
    const uint8_t* m_end;
    uint32_t m_version = 0;
    String* m_lastOSRText = nullptr;
    uint32_t m_lastOSRValue = 0;
    uint32_t m_classCount = 0;
    // This block is the builtin block whose types become the core's builtin traits.
    bool m_settingBuiltins = false;
    // Instance traits by class index, in collected memory: a thrown error leaves them
    // to the collector.
    Traits** m_instances = nullptr;
};

}  // namespace corvex
