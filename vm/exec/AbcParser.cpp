/*
 * Turns the bytes of an ABC block into a PoolObject in one forward pass: constant pool, method
 * signatures, metadata, instance and class halves of the classes, scripts, and method bodies. Each
 * section parser starts at m_pos, moves a local cursor and stores it back at the end, so the
 * sections have to run in block order. Later sections index the tables that earlier ones filled. A
 * structural fault goes through fail, which does not return: it throws through the toplevel or
 * stops the process.
 */
#include "vm/exec/AbcParser.h"

#include <cstring>

#include "gc/GCHeap.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/AbcBytes.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/MethodDebugInfo.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/NativeInitializer.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/RecentObjectCache.h"

namespace corvex {

namespace {

// Exclusive bound for the length of a string, which is read with the raw decoder and so has not
// been limited on the way.
constexpr uint32_t kU30Limit = 0x40000000;

// Words of the constant dump by kind code.
const char* const kConstantKindWords[] = {
    "const-0", "utf8",  "float", "int",         "uint",         "private",  "double",    "qname",
    "namespace", "multiname", "false", "true", "null", "@qname", "@multiname", "rtqname",
    "@rtqname", "rtqnamelate", "@rtqnamelate", "", "", "namespaceset", "namespace", "internal",
    "protected", "explicit", "staticprotected", "multinamelate", "@multinamelate", "typename", "float4"};

// A kind past the end of the table gives an empty word, so the dump can pass a kind byte straight
// from the block.
const char* kindWord(uint8_t kind) {
    return kind < sizeof(kConstantKindWords) / sizeof(kConstantKindWords[0]) ? kConstantKindWords[kind] : "";
}

// Two kind bytes map to the public type. When the result is false *type has not been written, so
// the caller must stop before it reads the type; parseNamespaces does so by failing with 1033.
bool namespaceKind(uint8_t kind, Namespace::NamespaceType* type) {
    switch (kind) {
        case CONSTANT_Namespace:
        case CONSTANT_PackageNamespace:
            *type = Namespace::NS_Public;
            return true;
        case CONSTANT_PackageInternalNs:
            *type = Namespace::NS_PackageInternal;
            return true;
        case CONSTANT_ProtectedNamespace:
            *type = Namespace::NS_Protected;
            return true;
        case CONSTANT_ExplicitNamespace:
            *type = Namespace::NS_Explicit;
            return true;
        case CONSTANT_StaticProtectedNs:
            *type = Namespace::NS_StaticProtected;
            return true;
        case CONSTANT_PrivateNs:
            *type = Namespace::NS_Private;
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- the frame

PoolObject* AbcParser::decodeAbc(AvmCore* core, CodeBuffer* code, Toplevel* toplevel, Domain* domain,
                                 const NativeInitializer* natives, int32_t api) {
    const uint8_t* bytes = code->data();
    // A block too short for its version still reaches the verbose line, as version 0, and is
    // refused after it.
    const bool shortBlock = code->length() < 4;
    // Stored low byte first, with the minor version in the lower half: the bytes 10 00 2E 00 give
    // 0x002E0010, which is major 46 and minor 16.
    const uint32_t version =
        shortBlock ? 0 : uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    const int32_t major = int32_t(version >> 16);
    const int32_t minor = int32_t(version & 0xFFFF);
    if (core->isVerbose(AvmCore::kVerboseParse))
        core->console.write("major=").writeInt(major).write(" minor=").writeInt(minor).write("\n");
    if (shortBlock) abcVerifyFailed(toplevel, 1107);
    if (version != kVersion46_16 && version != kVersion47_12)
        abcVerifyFailed(toplevel, 1042, core->intToString(major), core->intToString(minor));

    AbcParser parser(core, code, toplevel, domain, natives);
    PoolObject* pool = parser.parse(api, version);
    // A null pool means that parseTraits produced no traits for an instance or a script. The other
    // faults have left through fail before this point.
    if (!pool) abcVerifyFailed(toplevel, 1107);
    // Reserved last, when the size of the method table is final, so a block that was refused takes
    // no ids.
    pool->methodIdBase = core->reserveMethodIds(int32_t(pool->methods.length()));
    return pool;
}

// Reading starts behind the four version bytes. The constructor does not test for them: decodeAbc
// must have refused a shorter block first, or m_pos would lie past m_end.
AbcParser::AbcParser(AvmCore* core, CodeBuffer* code, Toplevel* toplevel, Domain* domain,
                     const NativeInitializer* natives)
    : m_core(core),
      m_code(code),
      m_toplevel(toplevel),
      m_domain(domain),
      m_natives(natives),
      m_pos(code->data() + 4),
      m_start(code->data()),
      m_end(code->data() + code->length()) {}

PoolObject* AbcParser::parse(int32_t api, uint32_t version) {
    m_version = version;
    m_core->bindingsCache()->flush();
    m_core->metadataCache()->flush();
    parseConstantPool(api, version);
    parseMethodInfos();
    parseMetadata();
    if (!parseInstanceInfos()) return nullptr;
    // True only for a block with natives that is read while the core has no class traits yet. The
    // instance setup has to run between the two halves of the classes, because parseClassInfos
    // takes the BUILTIN_class traits as the base of the class objects.
    m_settingBuiltins = m_natives && !m_core->builtinTraits(BUILTIN_class);
    if (m_settingBuiltins) setupBuiltinInstanceTraits();
    parseClassInfos();
    if (m_settingBuiltins) setupBuiltinClassTraits();
    if (!parseScriptInfos()) return nullptr;
    parseMethodBodies();
    return m_pool;
}

// ---- checked reading

void AbcParser::fail(int32_t id, String* a1, String* a2) { abcVerifyFailed(m_toplevel, id, a1, a2); }

void AbcParser::failIndex(uint32_t index, int32_t count) { fail(1032, decimal(index), decimal(count)); }

// Values up to 0xFFFFFFFF print unsigned, so a corrupt index of 0x80000000 is reported as
// 2147483648 and not as a negative number. Other values take the signed path, cut to 32 bits.
String* AbcParser::decimal(int64_t v) {
    return v >= 0 && v <= 0xFFFFFFFF ? m_core->uintToString(uint32_t(v)) : m_core->intToString(int32_t(v));
}

bool AbcParser::dumping() const { return m_core->isVerbose(AvmCore::kVerboseParse); }

// Reads and dumps the number but does not compare it with the bytes left, as readCount does. A
// caller that sizes a table from it has to call checkCount first.
uint32_t AbcParser::readSectionCount(const uint8_t*& p, const char* dumpWord) {
    const uint32_t n = readU30(p);
    if (dumping()) m_core->console.write(dumpWord).writeInt(int32_t(n)).write("\n");
    return n;
}

// An api outside the known range falls back to the highest version, so the lookup never gets an
// index beyond kApiVersions - 1.
Namespace* AbcParser::poolPublicNamespace() const {
    const int32_t api = m_pool->api;
    return m_core->getPublicNamespace(api >= 0 && api < AvmCore::kApiVersions ? api : AvmCore::kApiVersions - 1);
}

// The position is tested before the subtraction: for p past m_end the difference would be negative
// and turn into a huge size_t that passes. A p equal to m_end fails even when no bytes are asked
// for.
void AbcParser::checkInside(const uint8_t* p, size_t bytes) {
    if (p < m_start || p >= m_end || size_t(m_end - p) < bytes) fail(1107);
}

// The whole encoding must lie inside the block before a byte of it is read.
bool AbcParser::encodedInside(const uint8_t* p) const {
    if (p < m_start || p >= m_end) return false;
    // Each of the first four bytes with its top bit set calls for one more. With 80 80 80 as the
    // last bytes of the block, the third asks for a byte at m_end and the number is refused. A
    // fifth byte ends the encoding whatever its top bit says.
    for (int i = 0; i < 4 && (p[i] & 0x80); i++)
        if (p + i + 1 >= m_end) return false;
    return true;
}

void AbcParser::checkEncoded(const uint8_t* p) {
    if (!encodedInside(p)) fail(1107);
}

uint32_t AbcParser::readU30(const uint8_t*& p) {
    // The place is checked first on both paths, because readU32 has no bound of its own. With a
    // toplevel the decoding is then left to it; without one the number is decoded here and must
    // stay below 2^30.
    checkEncoded(p);
    if (m_toplevel) return m_toplevel->readU30(p);
    const uint8_t* start = p;
    const uint32_t v = readU32(p);
    if (!fitsU30(v, start, p)) fail(1107);
    return v;
}

// For the integer constants, which may use all 32 bits: the place of the encoding is checked, its
// value is not limited.
uint32_t AbcParser::readU32Checked(const uint8_t*& p) {
    checkEncoded(p);
    return readU32(p);
}

uint8_t AbcParser::readByte(const uint8_t*& p) {
    checkInside(p, 1);
    return *p++;
}

// Works because an entry takes at least one byte. A count of 1000000 with 20 bytes left fails
// here, before a table of that size is allocated. A count of 0 is accepted at the very end of the
// block.
void AbcParser::checkCount(const uint8_t* p, uint32_t count) {
    if (p > m_end || uint64_t(count) > uint64_t(m_end - p)) fail(1107);
}

// The count of a table whose entries take a byte at least: no larger than the bytes left.
uint32_t AbcParser::readCount(const uint8_t*& p) {
    const uint32_t n = readU30(p);
    checkCount(p, n);
    return n;
}

// ---- the constant pool

void AbcParser::parseConstantPool(int32_t api, uint32_t version) {
    GC* gc = m_core->getGC();
    PoolObject* pool = PoolObject::create(m_core, m_code, m_pos, api, version);
    m_pool = pool;
    GC::writeBarrier(gc, pool, &pool->domain, m_domain);
    pool->isBuiltin = m_natives != nullptr;
    TextWriter& out = m_core->console;
    const uint8_t* p = m_pos;

    // integers and unsigned integers
    uint32_t n = readCount(p);
    pool->intCount = int32_t(n);
    pool->ints.ensureCapacity(n ? n : 1);
    // Entry 0 is implied and not stored: a count of 3 is followed by two numbers, and a count of 0
    // or 1 by none. The table gets its entry 0 in each case, so for a count of 0 it is one longer
    // than intCount. The other constant tables follow the same scheme.
    pool->ints.add(0);
    // Runs on the length of the table, which is already 1 from the implied entry. The variable e
    // keeps the start of the current number, for the offset in the dump.
    for (const uint8_t *first = p, *e = p; pool->ints.length() < n; e = p) {
        const int32_t v = int32_t(readU32Checked(p));
        pool->ints.add(v);
        if (dumping())
            out.write("    ").writeInt(int32_t(e - first)).write(":cpool_int[").writeInt(int32_t(pool->ints.length() - 1))
                .write("]=int ").writeInt(v).write("\n");
    }
    n = readCount(p);
    pool->uintCount = int32_t(n);
    pool->uints.ensureCapacity(n ? n : 1);
    pool->uints.add(0);
    for (const uint8_t *first = p, *e = p; pool->uints.length() < n; e = p) {
        const uint32_t v = readU32Checked(p);
        pool->uints.add(v);
        if (dumping())
            out.write("    ").writeInt(int32_t(e - first)).write(":cpool_uint[").writeInt(int32_t(pool->uints.length() - 1))
                .write("]=uint ").writeDouble(double(v)).write("\n");
    }

    // doubles, each in a cell of its own
    n = readCount(p);
    pool->doubleCount = int32_t(n);
    pool->doubles.ensureCapacity(n ? n : 1);
    // The implied entry is NaN here, not 0. The table holds pointers to the number cells, so the
    // atom is reduced to its pointer before it is stored.
    pool->doubles.add(static_cast<double*>(atomPtr(m_core->nanAtom())));
    for (const uint8_t* first = p; pool->doubles.length() < n;) {
        const uint8_t* e = p;
        checkInside(p, 8);
        double d;
        // Copied bytewise because the strings of numbers before it leave p at no particular
        // alignment.
        std::memcpy(&d, p, sizeof d);
        p += 8;
        pool->doubles.add(static_cast<double*>(atomPtr(m_core->allocDouble(d))));
        if (dumping())
            out.write("    ").writeInt(int32_t(e - first)).write(":cpool_double[").writeInt(int32_t(pool->doubles.length() - 1))
                .write("]=double ").writeDouble(d).write("\n");
    }

    // strings: only their places are recorded; the text is interned on first use
    n = readCount(p);
    pool->initStrings(n ? int32_t(n) : 1);
    pool->stringSectionStart = p;
    // Provisional, as the real end is known only when the last string has been walked; it is
    // narrowed below.
    pool->stringSectionEnd = m_end;
    // Empties the string table before reporting, so that the entries recorded so far do not
    // outlive the failure.
    auto badString = [&]() {
        pool->clearStrings();
        fail(1107);
    };
    for (uint32_t i = 1; i < n; i++) {
        const uint8_t* e = p;
        // Uses the raw reader with its own tests where readU30 would do elsewhere, because a fault
        // in this loop must leave through badString and not directly through fail.
        if (!encodedInside(p)) badString();
        const uint32_t length = readU32(p);
        // The text must end before the block does.
        if (length >= kU30Limit || p >= m_end || uint64_t(length) >= uint64_t(m_end - p)) badString();
        // The recorded place is that of the length prefix, not of the text, so the length can be
        // read again when the string is first used.
        pool->setRawString(int32_t(i), e);
        if (dumping())
            out.write("    ").writeInt(int32_t(e - pool->stringSectionStart)).write(":cpool_string[").writeInt(int32_t(i))
                .write("]=utf8 ").write(reinterpret_cast<const char*>(p), length).write("\n");
        p += length;
    }
    pool->stringSectionEnd = p;

    parseNamespaces(p);
    parseNamespaceSets(p);
    parseMultinames(p);
    m_pos = p;
}

void AbcParser::parseNamespaces(const uint8_t*& p) {
    PoolObject* pool = m_pool;
    const uint32_t n = readCount(p);
    pool->namespaceCount = int32_t(n);
    pool->namespaces.ensureCapacity(n ? n : 1);
    // Index 0 has no namespace behind it. The readers treat it apart: resolveNamespace answers
    // null for it, and a namespace set may not contain it.
    pool->namespaces.add(nullptr);
    const uint8_t* first = p;
    for (uint32_t i = 1; i < n; i++) {
        const uint8_t* e = p;
        const uint8_t kind = readByte(p);
        Namespace::NamespaceType type;
        if (!namespaceKind(kind, &type)) fail(1033, decimal(i));
        const uint32_t nameIndex = readU30(p);
        if (nameIndex >= uint32_t(pool->stringCount)) failIndex(nameIndex, pool->stringCount);
        Namespace* ns;
        // Made anew for each entry and not interned, so two private entries with the same name
        // stay different namespaces. The null prefix given here is what scriptDefinitionNamespace
        // later recognizes a private namespace by.
        if (type == Namespace::NS_Private) {
            String* uri = nameIndex ? pool->getString(int32_t(nameIndex)) : m_core->emptyString();
            ns = Namespace::create(m_core->getGC(), nullStringAtom, uri, Namespace::NS_Private, 0);
        } else if (nameIndex == 0) {
            ns = m_core->internNamespace(m_core->newNamespace(undefinedAtom, type));
        } else {
            String* uri = pool->getString(int32_t(nameIndex));
            int32_t version = 0;
            const bool marked = m_core->stripVersionMarker(&uri, &version);
            if (!marked) version = 0;
            // A block with natives keeps the version from the marker in its URI, and an unmarked
            // URI that the core counts as versioned gets 76. In other blocks a public namespace
            // takes the api of the pool, whatever a marker said. The remaining types keep the
            // marker's version, or 0 without one.
            if (type == Namespace::NS_Public) {
                if (m_natives) {
                    if (!marked && m_core->isVersionedURI(uri)) version = 76;
                } else {
                    version = pool->api;
                }
            }
            ns = m_core->internNamespace(m_core->newNamespaceForVersion(uri, type, uint32_t(version)));
        }
        pool->namespaces.add(ns);
        if (dumping())
            m_core->console.write("    ").writeInt(int32_t(e - first)).write(":cpool_ns[").writeInt(int32_t(i))
                .write("]=").write(kindWord(kind)).write(" ").writeNamespace(ns).write("\n");
    }
}

void AbcParser::parseNamespaceSets(const uint8_t*& p) {
    PoolObject* pool = m_pool;
    const uint32_t n = readCount(p);
    pool->namespaceSetCount = int32_t(n);
    pool->namespaceSets.ensureCapacity(n ? n : 1);
    pool->namespaceSets.add(nullptr);
    const uint8_t* first = p;
    for (uint32_t i = 1; i < n; i++) {
        const uint8_t* e = p;
        const uint32_t count = readU30(p);
        // The members are checked in order before the set is made, so that a bad member
        // is reported as such and a count larger than the block never sizes an allocation.
        const uint8_t* members = p;
        for (uint32_t j = 0; j < count; j++) {
            const uint32_t index = readU30(p);
            // Entry 0 of the namespace table is a null placeholder, so a set that named it would
            // hold a null member.
            if (index == 0) fail(1080);
            if (index >= uint32_t(pool->namespaceCount)) failIndex(index, pool->namespaceCount);
        }
        NamespaceSet* set = NamespaceSet::create(m_core->getGC(), int32_t(count));
        // The second pass may use the unchecked reader: it goes over the same bytes that the loop
        // above has checked for place and range.
        for (uint32_t j = 0; j < count; j++) set->setNsAt(int32_t(j), pool->namespaces.get(readU32(members)));
        pool->namespaceSets.add(set);
        if (dumping())
            m_core->console.write("    ").writeInt(int32_t(e - first)).write(":cpool_ns_set[").writeInt(int32_t(i))
                .write("]=namespaceset ").writeNamespaceSet(set).write("\n");
    }
}

void AbcParser::parseMultinames(const uint8_t*& p) {
    PoolObject* pool = m_pool;
    const uint32_t n = readCount(p);
    pool->multinameCount = int32_t(n);
    pool->multinameOffsets.ensureCapacity(n ? n : 1);
    pool->multinameOffsets.add(0);
    auto checkString = [&](uint32_t index) {
        if (index >= uint32_t(pool->stringCount)) failIndex(index, pool->stringCount);
    };
    // Namespace 0 (any namespace) is allowed even in a block without namespaces.
    auto checkNamespace = [&](uint32_t index) {
        if (index != 0 && index >= uint32_t(pool->namespaceCount)) failIndex(index, pool->namespaceCount);
    };
    // Index 0 is refused here, unlike for a namespace: entry 0 of the set table is only a null
    // placeholder, and a name that needs a set cannot do without one.
    auto checkSet = [&](uint32_t index) {
        if (index == 0 || index >= uint32_t(pool->namespaceSetCount)) failIndex(index, pool->namespaceSetCount);
    };
    for (uint32_t i = 1; i < n; i++) {
        // Only the place of the kind byte is kept, and the entry is decoded from there when it is
        // needed. This loop therefore has to check each index now: checkTypeNames already reads
        // the same bytes again without bounds.
        pool->multinameOffsets.add(uint32_t(p - pool->constantPoolStart));
        const uint8_t kind = readByte(p);
        switch (kind) {
            case CONSTANT_Qname:
            case CONSTANT_QnameA:
                checkNamespace(readU30(p));
                checkString(readU30(p));
                break;
            case CONSTANT_RTQname:
            case CONSTANT_RTQnameA:
                checkString(readU30(p));
                break;
            case CONSTANT_RTQnameL:
            case CONSTANT_RTQnameLA:
                // Namespace and name both come from the stack at run time, so nothing follows the
                // kind byte.
                break;
            case CONSTANT_Multiname:
            case CONSTANT_MultinameA:
                checkString(readU30(p));
                checkSet(readU30(p));
                break;
            case CONSTANT_MultinameL:
            case CONSTANT_MultinameLA:
                checkSet(readU30(p));
                break;
            case CONSTANT_TypeName: {
                // A base index, a parameter count that must be 1, and a parameter index. Both
                // indexes are compared with n and not with i, so they may point forward to entries
                // not read yet. That is why the kind of the base and cycles of parameters wait for
                // checkTypeNames.
                const uint32_t base = readU30(p);
                if (base == 0 || base >= n) failIndex(base, int32_t(n));
                if (readU30(p) != 1) fail(1107);
                const uint32_t parameter = readU30(p);
                // A parameter of 0 is allowed and stands for the any type, whereas a base of 0 is
                // refused above.
                if (parameter >= n) failIndex(parameter, int32_t(n));
                break;
            }
            default:
                fail(1033, decimal(i));
        }
    }
    checkTypeNames();
    // Waits until the checks have passed, since decoding an entry for the dump can follow
    // references to later entries.
    if (dumping()) {
        for (uint32_t i = 1; i < n; i++) {
            const uint32_t offset = pool->multinameOffsets.get(i);
            Multiname m;
            pool->parseMultiname(m, i);
            m_core->console.write("    ").writeInt(int32_t(offset)).write(":cpool_mn[").writeInt(int32_t(i)).write("]=")
                .write(kindWord(pool->constantPoolStart[offset])).write(" ").writeMultiname(m).write("\n");
        }
    }
}

// A type name may not take another as its base, and following parameters that are type
// names must never come back to one already seen on the way. Each entry's parameter is
// one edge, so one walk per entry that stops at entries already cleared keeps the check
// linear: a block cannot make it quadratic with long chains.
void AbcParser::checkTypeNames() {
    PoolObject* pool = m_pool;
    const uint32_t n = uint32_t(pool->multinameCount);
    const uint8_t* cpool = pool->constantPoolStart;
    auto isTypeName = [&](uint32_t index) { return cpool[pool->multinameOffsets.get(index)] == CONSTANT_TypeName; };
    // Skips the kind byte, and reads the parameter count only to get past it. The caller must pass
    // the index of a type name, as another kind has different fields.
    auto fields = [&](uint32_t index, uint32_t* base, uint32_t* parameter) {
        const uint8_t* e = cpool + pool->multinameOffsets.get(index) + 1;
        *base = readU32(e);
        readU32(e);
        *parameter = readU32(e);
    };
    // The type name a type name's parameter leads to, or 0.
    auto next = [&](uint32_t index) {
        uint32_t base, parameter;
        fields(index, &base, &parameter);
        return parameter != 0 && isTypeName(parameter) ? parameter : 0;
    };
    for (uint32_t i = 1; i < n; i++) {
        if (!isTypeName(i)) continue;
        uint32_t base, parameter;
        fields(i, &base, &parameter);
        if (isTypeName(base)) fail(1107);
    }
    // State per entry: 0 not walked, 1 on the walk under way, 2 cleared. Collected
    // memory for large pools, so that a thrown error leaves nothing behind.
    enum : uint8_t { kOnWalk = 1, kCleared = 2 };
    uint8_t inlineStates[256] = {};
    uint8_t* state = n > 256 ? static_cast<uint8_t*>(m_core->getGC()->alloc(n, GCAllocFlags::Zero)) : inlineStates;
    for (uint32_t i = 1; i < n; i++) {
        if (state[i] || !isTypeName(i)) continue;
        // For entries 3 and 4, where 3 has parameter 4 and 4 has parameter 0, the walk from 3
        // marks both and ends, the second loop clears both, and 4 is skipped later. If 4 had
        // parameter 3, the walk would come back to 3 while it is still marked as on the walk, and
        // fail.
        uint32_t j = i;
        for (; j && state[j] != kCleared; j = next(j)) {
            if (state[j] == kOnWalk) fail(1107);
            state[j] = kOnWalk;
        }
        // Follows the same path again and stops at its end or at the first entry that an earlier
        // walk had cleared.
        for (uint32_t k = i; k && state[k] == kOnWalk; k = next(k)) state[k] = kCleared;
    }
    if (state != inlineStates) m_core->getGC()->free(state);
}

// ---- methods and metadata

void AbcParser::parseMethodInfos() {
    PoolObject* pool = m_pool;
    GC* gc = m_core->getGC();
    TextWriter& out = m_core->console;
    const uint8_t* p = m_pos;
    const uint32_t n = readSectionCount(p, "method_count=");
    // At least one byte must follow even when there are no methods.
    checkCount(p, n ? n : 1);
    pool->methods.ensureCapacity(n ? n : 1);
    // One empty record per method, so that recordForDebugger can replace the one at a method's id.
    // A method without a body keeps the empty one.
    if (m_core->debugger) pool->methodDebugInfos.insert(0, 0, n);
    const bool keepNames = m_core->config.methodNames;
    if (keepNames) pool->methodNames.ensureCapacity(n ? n : 1);
    const uint8_t* first = p;
    for (uint32_t i = 0; i < n; i++) {
        // The signature is walked here only to check it and to find where the next one starts.
        // MethodInfo gets this position, from which the signature can be decoded later.
        const uint8_t* info = p;
        if (dumping()) out.write("    ").writeInt(int32_t(info - first)).write(":method[").writeInt(int32_t(i)).write("]\n");
        // Not compared with the bytes left. Each parameter reads at least one byte below, so a
        // count that is too large fails at the end of the block, and no allocation here depends on
        // it.
        const uint32_t paramCount = readU30(p);
        if (dumping()) {
            Multiname m;
            parseTypeName(p, m);
            out.write("        returnType=").writeMultiname(m).write("\n");
            out.write("        param_count=").writeInt(int32_t(paramCount)).write("\n");
        } else {
            readU30(p);
        }
        for (uint32_t j = 0; j < paramCount; j++) {
            Multiname m;
            parseTypeName(p, m);
            if (dumping())
                out.write("            paramType[").writeInt(int32_t(j + 1)).write("]=").writeMultiname(m).write("\n");
        }
        const uint32_t nameIndex = readU30(p);
        const uint8_t flags = readByte(p);
        if (dumping()) {
            out.write("        name_index=").writeInt(int32_t(nameIndex));
            if (nameIndex > 0 && nameIndex < uint32_t(pool->stringCount))
                out.write(" \"").writeString(pool->getString(int32_t(nameIndex))).write("\"");
            out.write("\n        flags=").writeInt(flags).write("\n");
        }
        if (flags & MethodInfo::HAS_OPTIONAL) {
            const uint32_t optionCount = readU30(p);
            // The flag promises at least one default value, and there cannot be more defaults than
            // parameters: with two parameters the count must be 1 or 2. Each default is a value
            // index followed by a kind byte.
            if (optionCount == 0 || optionCount > paramCount) fail(1107);
            for (uint32_t j = 0; j < optionCount; j++) {
                readU30(p);
                readByte(p);
            }
        }
        if (flags & MethodInfo::HAS_PARAM_NAMES)
            for (uint32_t j = 0; j < paramCount; j++) readU30(p);

        const NativeMethodInfo* native = nullptr;
        // The flag alone does not make a method native. The block must come with native tables,
        // and these must have an entry at the same index, or error 1079 is raised.
        if (flags & MethodInfo::NATIVE) {
            native = m_natives ? m_natives->getNativeInfo(i) : nullptr;
            if (!native) fail(1079);
        }
        pool->methods.add(MethodInfo::create(gc, int32_t(i), pool, info, flags, native));
        // Stored as a positive string index for now. When a trait binds the method, parseTraits
        // overwrites it with the negated index of the trait's multiname, so the sign tells which
        // table the number refers to.
        if (keepNames) pool->methodNames.add(int32_t(nameIndex));
    }
    m_pos = p;
}

void AbcParser::parseMetadata() {
    PoolObject* pool = m_pool;
    TextWriter& out = m_core->console;
    const uint8_t* p = m_pos;
    const uint32_t n = readSectionCount(p, "metadata_count=");
    checkCount(p, n);
    pool->metadataCount = int32_t(n);
    pool->metadataPositions.ensureCapacity(n ? n : 1);
    for (uint32_t i = 0; i < n; i++) {
        // The entry is recorded by its start, where the index of its name stands. metadataName
        // reads that index again without checks, which the range test below makes possible.
        pool->metadataPositions.add(const_cast<uint8_t*>(p));
        const uint32_t nameIndex = readU30(p);
        if (nameIndex == 0 || nameIndex >= uint32_t(pool->stringCount)) failIndex(nameIndex, pool->stringCount);
        String* name = pool->getString(int32_t(nameIndex));
        const uint32_t items = readU30(p);
        if (dumping()) out.write("    ").writeString(name);
        for (uint32_t j = 0; j < items; j++) {
            // The key and value indexes are only passed over. parseExecPolicyMetadata tests the
            // ones it reads before it fetches their strings.
            const uint32_t key = readU30(p);
            const uint32_t value = readU30(p);
            if (dumping())
                out.write(j == 0 ? "(" : " ").writeInt(int32_t(key)).write(",").writeInt(int32_t(value));
        }
        if (dumping()) out.write(items ? ")\n" : "\n");
    }
    m_pos = p;
}

// Applies the OSR count of one metadata entry to a method. parseTraits calls it with the recorded
// start of the entry, so the name index comes first and is skipped. Other keys are ignored, though
// their string indexes still have to be in range.
void AbcParser::parseExecPolicyMetadata(const uint8_t* p, MethodInfo* method) {
    PoolObject* pool = m_pool;
    readU30(p);  // the name
    const uint32_t items = readU30(p);
    for (uint32_t i = 0; i < items; i++) {
        const uint32_t keyIndex = readU30(p);
        const uint32_t valueIndex = readU30(p);
        if (keyIndex >= uint32_t(pool->stringCount) || valueIndex >= uint32_t(pool->stringCount)) fail(1107);
        String* key = pool->getString(int32_t(keyIndex));
        String* value = pool->getString(int32_t(valueIndex));
        // Compared by pointer, which works because the strings of the pool are interned.
        if (key != m_core->constantString(AvmCore::kOSRString)) continue;
        // The last text and its value are remembered, so a block that gives many methods the same
        // count parses the digits once.
        if (value != m_lastOSRText) {
            uint64_t n = 0;
            const int32_t length = value->length();
            if (length == 0) fail(1107);
            for (int32_t k = 0; k < length; k++) {
                const wchar16 c = value->charAt(k);
                if (c < '0' || c > '9') fail(1107);
                n = n * 10 + uint32_t(c - '0');
                // Tested after each digit, which keeps n below 2^32 before the next multiplication
                // and so rules out an overflow of the 64-bit value. The text 4294967295 passes and
                // 4294967296 fails at its last digit.
                if (n > 0xFFFFFFFFu) fail(1107);
            }
            m_lastOSRText = value;
            m_lastOSRValue = uint32_t(n);
        }
        const uint32_t n = m_lastOSRValue;
        // The number has been parsed by now, so a malformed count is refused even when the setting
        // is off or the method is native and the count has no effect.
        if (m_core->config.osrEnabled && !method->isNative()) {
            // The countdown is signed: a larger count saturates rather than turning
            // negative, which would arm the method and never let it move.
            method->osrCountdown = int32_t(n > uint32_t(INT32_MAX) ? uint32_t(INT32_MAX) : n);
            // A count of 0 disarms what the configured threshold armed: a method that is
            // armed but has nothing to count down would stay interpreted for good.
            if (n) {
                method->extraFlags |= MethodInfo::OSR_ARMED;
                m_core->noteCountdownArmed();
            } else {
                method->extraFlags &= uint8_t(~MethodInfo::OSR_ARMED);
            }
            if (m_core->isVerbose(AvmCore::kVerboseExecPolicy, method)) {
                m_core->console.write("execpolicy OSR=").writeUInt(n).write(" (").writeInt(method->methodId()).write(") ");
                method->print(m_core->console);
                m_core->console.write("\n");
            }
        }
    }
}

// ---- types and bodies

namespace {

// Bits of the flags byte of an instance entry, which may be combined: 0x09 is a sealed class that
// also stores the index of a protected namespace.
enum : uint8_t { ClassSealed = 0x01, ClassFinal = 0x02, ClassInterface = 0x04, ClassProtectedNs = 0x08 };
const char* const kTraitKindWords[] = {"slot", "method", "getter", "setter", "class", "", "const"};

// Interfaces named by instance information, resolved as the reader resolves them.
Traits* resolveInterface(PoolObject* pool, uint32_t nameIndex, void* toplevel) {
    // The untyped pointer is the toplevel that parseInstanceInfos hands to InstanceInfoInterfaces,
    // so the cast only restores its type.
    return pool->resolveTypeName(nameIndex, static_cast<Toplevel*>(toplevel), false);
}

// Width of the plain class object, which a class without a native layout gets.
constexpr uint16_t kPlainClassSize = uint16_t(sizeof(ClassClosure));

}  // namespace

Namespace* AbcParser::definitionNamespace(const Multiname& m) {
    // A name with a set of two or more namespaces is defined under the first of them; otherwise
    // its own first namespace counts. A name without a namespace cannot define anything and raises
    // 1080.
    NamespaceSet* set = m.getNsset();
    Namespace* ns = set && set->count() >= 2 ? set->nsAt(0) : m.getNamespace(0);
    if (!ns) fail(1080);
    return ns;
}

Namespace* AbcParser::scriptDefinitionNamespace(const Multiname& m, Namespace* ns) {
    if (isNull(ns->getPrefix())) return ns;  // private: kept as it is
    // Takes the lowest api version among the namespaces of the name, and 76 if none is lower:
    // members with versions 9 and 5 give 5. The order of the members therefore has no influence on
    // where a script's definition is registered.
    int32_t lowest = 76;
    const int32_t count = m.namespaceCount();
    for (int32_t i = 0; i < count; i++)
        if (Namespace* member = m.getNamespace(i); member && member->getApiVersion() < lowest)
            lowest = member->getApiVersion();
    return m_core->getVersionedNamespace(ns, uint32_t(lowest));
}

String* AbcParser::multinameText(const Multiname& m) { return m_core->multinameToString(&m); }

String* AbcParser::traitsText(Traits* t) { return m_core->traitsToString(t); }

// Index 0 is the any type.
Traits* AbcParser::resolveType(const uint8_t*& p, bool allowVoid) {
    const uint32_t index = readU30(p);
    return m_pool->resolveTypeName(index, m_toplevel, allowVoid);
}

// Reads without checks. The index must be below metadataCount, which parseTraits tests first, and
// parseMetadata has checked the name index found there.
String* AbcParser::metadataName(uint32_t index) {
    const uint8_t* e = m_pool->metadataPositions.get(index);
    return m_pool->getString(int32_t(readU32(e)));
}

// Builds the instance traits of the classes. Entry i goes to m_instances[i], where parseClassInfos
// finds it for the class half with the same index, and m_classCount tells that parser how many
// entries to expect. The result is false when parseTraits returns no traits.
bool AbcParser::parseInstanceInfos() {
    PoolObject* pool = m_pool;
    TextWriter& out = m_core->console;
    GC* gc = m_core->getGC();
    const uint8_t* p = m_pos;
    const uint32_t n = readSectionCount(p, "class_count=");
    m_classCount = n;
    if (n == 0) {
        m_pos = p;
        return true;
    }
    checkCount(p, n);
    pool->classes.ensureCapacity(n);
    // Zeroed because the collector may look at the table while later entries are still being made,
    // and must find null in the slots not filled yet.
    m_instances = static_cast<Traits**>(gc->alloc(size_t(n) * sizeof(Traits*), GCAllocFlags::Zero | GCAllocFlags::ContainsPointers));
    const uint8_t* first = p;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t* entry = p;
        Multiname qn;
        parseQName(p, qn);
        Namespace* ns = definitionNamespace(qn);
        String* name = qn.name;
        Traits* base = resolveType(p, false);
        const uint8_t flags = readByte(p);
        Traits* classTraits = m_core->builtinTraits(BUILTIN_class);
        Traits* functionTraits = m_core->builtinTraits(BUILTIN_function);
        // A base must not be final, and the class type itself can never be one. The function type
        // is open only to blocks that come with natives.
        if (base && (base->isFinal() || base == classTraits || (base == functionTraits && !m_natives))) {
            if (dumping()) out.writeString(name).write(" can't extend final class ").writeString(traitsText(base)).write("\n");
            fail(1103, multinameText(qn));
        }
        if (base && base->isInterface()) fail(1110, multinameText(qn), traitsText(base));
        // The index is present in the block only when the flag is set, so reading it regardless
        // would shift the fields after it.
        Namespace* protectedNs = (flags & ClassProtectedNs) ? resolveNamespace(p) : nullptr;
        const uint32_t interfaceCount = readU30(p);
        if (interfaceCount > 0x0FFFFFFF) fail(1107);
        const uint8_t* interfaceNames = p;
        for (uint32_t j = 0; j < interfaceCount; j++) {
            Traits* iface = resolveType(p, false);
            // Refuses both a null result and a type that is no interface. The names are read again
            // later from the start of the entry, so this loop only has to check them.
            if (!iface || !iface->isInterface()) fail(1111, multinameText(qn), traitsText(iface));
        }
        MethodInfo* iinit = getMethodInfo(readU30(p));

        // A native class states its own width and slot offset. Otherwise the width comes from the
        // nearest ancestor that is wider than a plain object, so that a script class derived from
        // a native one still has room for the native fields. Without such an ancestor it stays
        // plain.
        uint16_t size = Traits::kPlainObjectSize;
        uint16_t offset = 0;
        const NativeClassInfo* native = m_natives ? m_natives->getNativeClassInfo(i) : nullptr;
        if (native && native->instanceSize) {
            size = native->instanceSize;
            offset = native->instanceSlotsOffset;
        } else {
            for (Traits* b = base; b; b = b->base())
                if (b->sizeofInstance > Traits::kPlainObjectSize) {
                    size = b->sizeofInstance;
                    break;
                }
        }
        const bool isInterface = flags & ClassInterface;
        // An interface has no base either, so the flag is needed to tell it from the root class. A
        // second class without a base is refused once the core knows its object traits.
        const bool becomesObject = !base && !isInterface;
        if (becomesObject) {
            if (m_core->builtinTraits(BUILTIN_object)) fail(1107);
            // Object is defined once, by the program's own core block.
            if (!m_natives) GCHeap::abortInconsistentState("a loaded block defines the root class");
        }
        // Instance traits keep the position of their whole entry: the interfaces and
        // the traits list are both read from there again.
        Traits::InstanceInfoInterfaces declared(resolveInterface, m_toplevel);
        Traits* t = parseTraits(p, size, offset, base, ns, name, nullptr, isInterface ? TRAITSTYPE_INTERFACE : TRAITSTYPE_INSTANCE,
                                protectedNs, flags & ClassFinal, entry, &declared);
        if (!t) return false;
        if (!(flags & ClassSealed)) t->flags |= Traits::kDynamic;
        if (becomesObject) {
            t->builtinType = BUILTIN_object;
            m_core->setBuiltinTraits(BUILTIN_object, t);
        }
        // A method can initialize one class only, as a second use would replace its declarer. The
        // test follows parseTraits, so it also meets a method that the class's own trait list has
        // just bound.
        if (Traits* bound = iinit->declaringTraits()) fail(1071, iinit->getMethodName(), traitsText(bound));
        iinit->setDeclarer(t);
        t->setInit(iinit);
        if (dumping()) {
            out.write("    ").writeInt(int32_t(entry - first)).write(":instance[").writeInt(int32_t(i)).write("] ")
                .writeString(name);
            if (base) out.write(" extends ").writeString(traitsText(base));
            out.write(" interface_count=").writeInt(int32_t(interfaceCount)).write(" iinit_index=")
                .writeInt(iinit->methodId()).write("\n");
            const uint8_t* q = interfaceNames;
            for (uint32_t j = 0; j < interfaceCount; j++)
                out.write("        interface[").writeInt(int32_t(j)).write("]=").writeString(traitsText(resolveType(q, false)))
                    .write("\n");
        }
        // The table is a collected object, hence the barrier. Class traits in scripts and the
        // class halves read these slots later.
        GC::writeBarrier(gc, m_instances, &m_instances[i], t);
        m_core->domainMgr()->addNamedInstanceTraits(pool, name, ns, t);
    }
    m_pos = p;
    return true;
}

// Builds the traits of the class objects. The section has no count of its own: it holds one entry
// per instance entry, in the same order, so parseInstanceInfos must have run to set m_classCount
// and m_instances.
void AbcParser::parseClassInfos() {
    PoolObject* pool = m_pool;
    TextWriter& out = m_core->console;
    const uint8_t* p = m_pos;
    const uint8_t* first = p;
    String* dollar = m_core->newConstantStringLatin1("$");
    for (uint32_t i = 0; i < m_classCount; i++) {
        const uint8_t* entry = p;
        MethodInfo* cinit = getMethodInfo(readU30(p));
        const NativeClassInfo* native = m_natives ? m_natives->getNativeClassInfo(i) : nullptr;
        uint16_t size = kPlainClassSize;
        uint16_t offset = kPlainClassSize;
        if (native && native->classSize) {
            size = native->classSize;
            offset = native->classSlotsOffset;
        }
        Traits* itraits = m_instances[i];
        // The class object of Point gets the name "Point$", which keeps its traits apart from the
        // instance traits of the same namespace.
        String* name = m_core->internString(String::concat(m_core, itraits->name(), dollar));
        Traits* ct = parseTraits(p, size, offset, m_core->builtinTraits(BUILTIN_class), itraits->ns(), name, nullptr,
                                 TRAITSTYPE_CLASS, itraits->protectedNamespace(), true, entry);
        // The native description covers both halves: the construct flag and the creator go to the
        // class traits, the restricted and abstract flags to the instance traits.
        if (native) {
            if (native->hasCustomConstruct) ct->flags |= Traits::kCustomConstruct;
            if (native->isRestricted) itraits->flags |= Traits::kRestricted;
            if (native->isAbstract) itraits->flags |= Traits::kAbstract;
            ct->classObjectCreator = native->createClassClosure;
        }
        // Also covers a native class that names no creator, so each class ends up with one.
        if (!ct->classObjectCreator) ct->classObjectCreator = ClassClosure::createClassClosure;
        if (Traits* bound = cinit->declaringTraits()) fail(1071, cinit->getMethodName(), traitsText(bound));
        cinit->setDeclarer(ct);
        ct->setInit(cinit);
        ct->setItraits(itraits);
        // Class objects take properties whatever their instances do: content sets its own on
        // builtin classes (Math.NaN) and reads what a class may lack (undefined).
        ct->flags |= Traits::kDynamic;
        cinit->flags |= MethodInfo::STATIC_INIT;
        if (dumping())
            out.write("    ").writeInt(int32_t(entry - first)).write(":class[").writeInt(int32_t(i)).write("] ")
                .writeNamespace(itraits->ns()).write("::").writeString(itraits->name()).write(" cinit_index=")
                .writeInt(cinit->methodId()).write("\n");
        // Added only when the entry is complete. The length of this list tells parseTraits which
        // classes have been read, so the order has to match the class indexes.
        pool->classes.add(ct);
    }
    m_pos = p;
}

bool AbcParser::parseScriptInfos() {
    PoolObject* pool = m_pool;
    TextWriter& out = m_core->console;
    const uint8_t* p = m_pos;
    const uint32_t n = readSectionCount(p, "script_count=");
    if (n == 0) {
        m_pos = p;
        return true;
    }
    checkCount(p, n);
    pool->scripts.ensureCapacity(n);
    Namespace* publicNs = poolPublicNamespace();
    String* global = m_core->internConstantStringLatin1("global");
    const uint8_t* first = p;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t* entry = p;
        MethodInfo* init = getMethodInfo(readU30(p));
        // Tested before the traits are read, because parseTraits registers the script's names
        // under this initializer as it goes. A test afterwards would come too late to keep a
        // shared one out of the domain manager.
        if (Traits* bound = init->declaringTraits()) fail(1071, init->getMethodName(), traitsText(bound));
        if (dumping())
            out.write("    ").writeInt(int32_t(entry - first)).write(":script[").writeInt(int32_t(i)).write("] init_index=")
                .writeInt(init->methodId()).write("\n");
        // Passing init as the script argument is what makes parseTraits publish the names of this
        // list; instances, classes and activations pass null there.
        Traits* t = parseTraits(p, Traits::kPlainObjectSize, Traits::kPlainObjectSize, m_core->builtinTraits(BUILTIN_object),
                                publicNs, global, init, TRAITSTYPE_SCRIPT, nullptr, true, entry);
        if (!t) return false;
        t->flags |= Traits::kDynamic;
        init->setDeclarer(t);
        t->setInit(init);
        init->flags |= MethodInfo::STATIC_INIT;
        pool->scripts.add(t);
    }
    m_pos = p;
    return true;
}

// Attaches each body to its method. It has to run after the instance, class and script sections,
// because the test against interface methods relies on the declarers that those set.
void AbcParser::parseMethodBodies() {
    PoolObject* pool = m_pool;
    TextWriter& out = m_core->console;
    const uint8_t* p = m_pos;
    const uint32_t n = readSectionCount(p, "bodies_count=");
    Namespace* publicNs = poolPublicNamespace();
    const uint8_t* first = p;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t* entry = p;
        MethodInfo* method = getMethodInfo(readU30(p));
        // Points behind the method index, at the stack size, so a later reader of the body starts
        // with the limits and not with the index.
        const uint8_t* bodyPosition = p;
        const uint32_t maxStack = readU30(p);
        const uint32_t localCount = readU30(p);
        const uint32_t initScopeDepth = readU30(p);
        const uint32_t maxScopeDepth = readU30(p);
        const uint32_t codeLength = readU30(p);
        // A body needs at least one instruction byte.
        if (codeLength < 1) fail(1043, decimal(codeLength));
        // The code must end before the block does: something always follows it.
        if (p >= m_end || uint64_t(codeLength) >= uint64_t(m_end - p)) fail(1107);
        p += codeLength;
        const uint32_t exceptionCount = readU30(p);
        if (dumping())
            out.write("    ").writeInt(int32_t(entry - first)).write(":method[").writeInt(method->methodId())
                .write("] max_stack=").writeInt(int32_t(maxStack)).write(" local_count=").writeInt(int32_t(localCount))
                .write(" init_scope_depth=").writeInt(int32_t(initScopeDepth)).write(" max_scope_depth=")
                .writeInt(int32_t(maxScopeDepth)).write(" code_length=").writeInt(int32_t(codeLength))
                .write(" exception_count=").writeInt(int32_t(exceptionCount)).write("\n");
        if (exceptionCount) method->flags |= MethodInfo::HAS_EXCEPTIONS;
        for (uint32_t j = 0; j < exceptionCount; j++) {
            const uint32_t from = readU30(p);
            const uint32_t to = readU30(p);
            const uint32_t target = readU30(p);
            Multiname type;
            parseTypeName(p, type);
            const uint32_t nameIndex = readU30(p);
            if (nameIndex >= uint32_t(pool->multinameCount)) failIndex(nameIndex, pool->multinameCount);
            if (dumping()) {
                out.write("            exception[").writeInt(int32_t(j)).write("] from=").writeInt(int32_t(from))
                    .write(" to=").writeInt(int32_t(to)).write(" target=").writeInt(int32_t(target)).write(" type=")
                    .writeMultiname(type).write(" name=");
                if (nameIndex) {
                    Multiname name;
                    pool->parseMultiname(name, nameIndex);
                    out.writeMultiname(name);
                } else {
                    out.write("(none)");
                }
                out.write("\n");
            }
        }
        // Only methods marked ABC_METHOD may have a body here; others are refused with 1067.
        if (!(method->flags & MethodInfo::ABC_METHOD)) fail(1067, method->getMethodName());
        if (Traits* declarer = method->declaringTraits(); declarer && declarer->isInterface())
            fail(1122, method->getMethodName());
        // The position doubles as the mark that a body has been seen, so a second body for the
        // same method ends here. It is set only after the tests above have passed.
        if (method->bodyPosition) fail(1121, method->getMethodName());
        if (m_core->debugger) recordForDebugger(method, localCount, codeLength, maxScopeDepth, initScopeDepth);
        method->bodyPosition = bodyPosition;

        // The count is read to decide whether the method needs activation traits, and the cursor
        // then goes back because parseTraits reads the count itself. With a count of 0 and no
        // NEED_ACTIVATION flag the cursor stays behind the count, where the next body starts.
        const uint8_t* traitsPosition = p;
        const uint32_t traitCount = readU30(p);
        if (traitCount > 0 || (method->flags & MethodInfo::NEED_ACTIVATION)) {
            p = traitsPosition;
            const bool named = m_core->config.methodNames;
            String* name = named ? m_core->internString(method->getMethodName()) : nullptr;
            // Without a position argument the activation traits keep the start of their trait
            // list, as there is no larger entry around it to return to.
            Traits* activation = parseTraits(p, Traits::kPlainObjectSize, Traits::kPlainObjectSize, nullptr,
                                             named ? publicNs : nullptr, name, nullptr, TRAITSTYPE_ACTIVATION, nullptr, true);
            method->setActivationTraits(activation);
        }
    }
    m_pos = p;
}

// A body whose locals could never fit a frame cannot run, so it gets no record rather
// than a name table of that size.
void AbcParser::recordForDebugger(MethodInfo* method, uint32_t localCount, uint32_t codeLength,
                                  uint32_t maxScopeDepth, uint32_t initScopeDepth) {
    GCList<MethodDebugInfo*>& records = m_pool->methodDebugInfos;
    const uint32_t id = uint32_t(method->methodId());
    if (localCount >= uint32_t(MethodSignature::kFrameSizeLimit) || id >= records.length()) return;
    // The list is spliced with raw words, hence the cast of the pointer. The scope figure is what
    // the body itself adds: a maximum of 5 with an initial depth of 3 gives 2.
    const uintptr_t record = reinterpret_cast<uintptr_t>(MethodDebugInfo::create(
        m_core, int32_t(localCount), int32_t(codeLength), int32_t(maxScopeDepth) - int32_t(initScopeDepth)));
    // Replaces one element by one, so the other records stay at the index of their method.
    records.splice(id, 1, 1, &record);
}

// Reads one trait list for an instance, class, script or activation and leaves p behind it. Each
// trait is decoded, its metadata looked through, its name registered if a script is given, and its
// method flagged. The bindings are built and the methods bound at the end. The position argument
// is where the traits are read again later, and defaults to the list itself.
Traits* AbcParser::parseTraits(const uint8_t*& p, uint16_t sizeofInstance, uint16_t offsetofSlots, Traits* base,
                               Namespace* ns, String* name, MethodInfo* script, int32_t kind, Namespace* protectedNs,
                               bool isFinal, const uint8_t* position, Traits::InterfaceSource* interfaces) {
    PoolObject* pool = m_pool;
    TextWriter& out = m_core->console;
    GC* gc = m_core->getGC();
    if (!position) position = p;
    const uint32_t count = readU30(p);
    checkCount(p, count);
    // parseInstanceInfos passes the base of an interface on without objecting, so an interface
    // that extends a class is caught here.
    if (base && kind == TRAITSTYPE_INTERFACE) fail(1110, name, traitsText(base));
    if (dumping()) out.write("        trait_count=").writeInt(int32_t(count)).write("\n");
    Traits* t = Traits::newTraits(m_core, pool, base, sizeofInstance, offsetofSlots, position, kind, interfaces);
    t->setName(name, ns);
    t->setProtectedNamespace(protectedNs);
    // The methods this list binds; collected memory, so that a thrown error leaves it to
    // the collector. A trait binds at most one method: sized to the list, it never grows
    // (most lists are short, and every class of a block makes two).
    GCList<MethodInfo*> methods(gc, count);
    String* needsDxns = m_core->internConstantStringLatin1("NeedsDxns");
    String* execPolicy = m_core->constantString(AvmCore::kExecPolicyString);
    const bool keepNames = m_core->config.methodNames;
    for (uint32_t i = 0; i < count; i++) {
        Multiname qn;
        const uint32_t nameIndex = parseQName(p, qn);
        Namespace* traitNs = definitionNamespace(qn);
        const uint8_t kindByte = readByte(p);
        // The low four bits give the kind and the high bits the attributes: 0x42 splits into kind
        // 2 and attribute bit 0x40.
        const uint8_t traitKind = kindByte & 0x0F;
        uint32_t slotId = 0, typeIndex = 0, valueIndex = 0, classIndex = 0, dispId = 0;
        MethodInfo* method = nullptr;
        switch (traitKind) {
            case TRAIT_Slot:
            case TRAIT_Const: {
                slotId = readU30(p);
                typeIndex = readU30(p);
                if (typeIndex >= uint32_t(pool->multinameCount)) failIndex(typeIndex, pool->multinameCount);
                valueIndex = readU30(p);
                // The byte with the kind of the value exists only when there is a value. An index
                // of 0 means no value, and the next field follows at once.
                if (valueIndex) readByte(p);
                break;
            }
            case TRAIT_Class:
                slotId = readU30(p);
                classIndex = readU30(p);
                break;
            case TRAIT_Method:
            case TRAIT_Getter:
            case TRAIT_Setter:
                // Read to get past it and shown in the dump; nothing else in the reader uses it.
                dispId = readU30(p);
                method = getMethodInfo(readU30(p));
                break;
            default:
                fail(1045, decimal(traitKind));
        }
        const uint8_t* metadata = nullptr;
        // Wider than an index, so that -1 can mean none without taking a value away from the
        // indexes. If several entries carry the exec policy name, the last one wins.
        int64_t execPolicyIndex = -1;
        bool wantsDxns = false;
        if (kindByte & ATTR_metadata) {
            metadata = p;
            const uint32_t n = readU30(p);
            checkCount(p, n);
            for (uint32_t j = 0; j < n; j++) {
                const uint32_t index = readU30(p);
                if (index >= uint32_t(pool->metadataCount)) fail(1107);
                String* mdName = metadataName(index);
                // Both names are compared by pointer and rely on interned strings, like the key in
                // parseExecPolicyMetadata.
                if (mdName == execPolicy) execPolicyIndex = index;
                if (mdName == needsDxns) wantsDxns = true;
            }
        }
        if (dumping()) {
            out.write("            ").write(kTraitKindWords[traitKind]).write(" name=");
            Namespace* tns = qn.getNamespace(0);
            if (tns && tns->getType() == Namespace::NS_Public && !tns->isPublic())
                out.writeString(tns->getURI()).write("::");
            out.writeString(qn.name);
            if (method) {
                out.write(" disp_id=").writeInt(int32_t(dispId)).write(" (ignored) method_index=")
                    .writeInt(method->methodId()).write(" attr=")
                    .write((kindByte & ATTR_final) || isFinal ? "final" : "virtual");
                if (kindByte & ATTR_override) out.write("|override");
            } else if (traitKind == TRAIT_Class) {
                out.write(" slot_id=").writeInt(int32_t(slotId)).write(" type=");
                if (classIndex < pool->classes.length()) out.writeString(traitsText(pool->classes.get(classIndex)));
                else out.write("*");
            } else {
                out.write(" slot_id=").writeInt(int32_t(slotId)).write(" value_index=").writeInt(int32_t(valueIndex))
                    .write(" type=");
                if (typeIndex) {
                    Multiname type;
                    pool->parseMultiname(type, typeIndex);
                    out.writeMultiname(type);
                } else {
                    out.write("*");
                }
            }
            out.write("\n");
        }
        // What a script defines is registered under a namespace that does not depend on
        // the api version of the name's set.
        Namespace* definedNs = script ? scriptDefinitionNamespace(qn, traitNs) : nullptr;
        if (script && traitKind != TRAIT_Class)
            m_core->domainMgr()->addNamedScript(pool, qn.name, definedNs, script);
        if (traitKind == TRAIT_Class) {
            if (script) m_core->domainMgr()->addNamedScript(pool, qn.name, definedNs, script);
            // Two different faults: 1060 for an index the block does not have, 1059 for a class
            // whose class half has not been read yet. With three classes and class 1 being read,
            // the list holds one entry, so indexes 1 and 2 raise 1059 and index 3 raises 1060.
            if (classIndex >= m_classCount) fail(1060, decimal(classIndex), decimal(m_classCount));
            if (classIndex >= pool->classes.length()) fail(1059, decimal(classIndex));
            if (script) m_core->domainMgr()->addNamedTraits(pool, qn.name, definedNs, m_instances[classIndex]);
            if (metadata) {
                // Metadata on a class trait of a script describes the class and goes to its
                // instance traits. On a class trait elsewhere it goes to the class traits.
                Traits* target = script ? m_instances[classIndex] : pool->classes.get(classIndex);
                target->metadataPosition = metadata;
            }
        }
        if (method) {
            // The negated multiname index replaces the string index that parseMethodInfos stored,
            // so the name the method is bound under takes precedence over its own.
            if (keepNames) pool->methodNames.set(uint32_t(method->methodId()), -int32_t(nameIndex));
            methods.add(method);
            if (traitKind == TRAIT_Setter) method->flags |= MethodInfo::IS_SETTER;
            if (traitKind == TRAIT_Getter) method->flags |= MethodInfo::IS_GETTER;
            // A method is final by its own attribute or because the whole list is. Class, script
            // and activation lists are passed as final, so their methods get the flag in each
            // case.
            if ((kindByte & ATTR_final) || isFinal) method->flags |= MethodInfo::FINAL;
            if (kindByte & ATTR_override) method->flags |= MethodInfo::OVERRIDE;
            if (wantsDxns) method->flags |= MethodInfo::NEEDS_DXNS;
            if (execPolicyIndex >= 0) parseExecPolicyMetadata(pool->metadataPositions.get(uint32_t(execPolicyIndex)), method);
        }
        if (metadata && dumping()) {
            const uint8_t* m = metadata;
            const uint32_t n = readU32(m);
            for (uint32_t j = 0; j < n; j++)
                out.write("            [").writeString(metadataName(readU32(m))).write("]\n");
        }
    }
    if (isFinal) t->flags |= Traits::kFinal;
    // Building the bindings once checks the list's names, slots and overrides.
    t->buildBindingsFor(m_toplevel);
    // Comes after the bindings were built, so methods are bound only to a list that has passed
    // those checks. A method that refuses the declarer makes the block malformed.
    for (uint32_t i = 0; i < methods.length(); i++)
        if (!methods.get(i)->setDeclarer(t)) fail(1107);
    return t;
}

// ---- index readers

Namespace* AbcParser::resolveNamespace(const uint8_t*& p) {
    const uint32_t index = readU30(p);
    // Index 0 means no namespace and is not an error here; the caller has to cope with null.
    if (index == 0) return nullptr;
    if (index >= uint32_t(m_pool->namespaceCount)) failIndex(index, m_pool->namespaceCount);
    return m_pool->namespaces.get(index);
}

String* AbcParser::resolveString(const uint8_t*& p) {
    const uint32_t index = readU30(p);
    if (index == 0) return nullptr;
    if (index >= uint32_t(m_pool->stringCount)) failIndex(index, m_pool->stringCount);
    return m_pool->getString(int32_t(index));
}

void AbcParser::parseTypeName(const uint8_t*& p, Multiname& m) {
    const uint32_t index = readU30(p);
    // Entry 0 of the multiname table is only a placeholder with offset 0, so it must not be
    // decoded. The any type is written out by hand as the name "*" in the public namespace.
    if (index == 0) {
        m.name = m_core->constantString(AvmCore::kStarString);
        m.ns = poolPublicNamespace();
        m.flags = Multiname::QNAME;
        m.typeParameter = 0;
        return;
    }
    if (index >= uint32_t(m_pool->multinameCount)) failIndex(index, m_pool->multinameCount);
    m_pool->parseMultiname(m, index);
}

// Returns the index along with the name, because parseTraits stores it as the name of a bound
// method.
uint32_t AbcParser::parseQName(const uint8_t*& p, Multiname& m) {
    const uint32_t index = readU30(p);
    m_pool->resolveQName(index, m, m_toplevel);
    return index;
}

MethodInfo* AbcParser::getMethodInfo(uint32_t index) {
    const uint32_t count = m_pool->methods.length();
    // Ids that come from the block pass through here, so callers may use the result without a null
    // test.
    if (index >= count) fail(1027, decimal(index), decimal(count));
    MethodInfo* m = m_pool->methods.get(index);
    if (!m) fail(1046, decimal(index));
    return m;
}

}  // namespace corvex
