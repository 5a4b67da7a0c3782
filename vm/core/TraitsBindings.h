// What a type's declarations bind: names to slots, methods and accessor pairs, the slot
// layout of its instances and its method table by dispatch id. Built from the bytecode
// on demand and held by the type only weakly; the core's cache of recent bindings keeps
// the latest ones alive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"
#include "vm/exec/RecentObjectCache.h"

namespace corvex {

class AvmCore;
class MethodInfo;
class Multiname;
class MultinameHashtable;
class Namespace;
class NamespaceSet;
class PoolObject;
class String;
class Toplevel;
class Traits;

// id << 3 | kind.
typedef uint32_t Binding;

enum BindingKind : uint32_t {
    BKIND_NONE = 0,
    BKIND_METHOD = 1,
    BKIND_VAR = 2,
    BKIND_CONST = 3,
    BKIND_GET = 5,
    BKIND_SET = 6,
    BKIND_GETSET = 7,
};

// What a lookup by a namespace set answers when its namespaces find different bindings.
constexpr Binding kAmbiguousBinding = 0xFFFFFFFFu;

inline uint32_t bindingKind(Binding b) { return b & 7; }
inline uint32_t bindingId(Binding b) { return b >> 3; }
inline Binding makeBinding(uint32_t id, uint32_t kind) { return id << 3 | kind; }
inline bool bindingIsAccessor(Binding b) { return bindingKind(b) >= BKIND_GET; }
inline bool bindingIsSlot(Binding b) { return bindingKind(b) == BKIND_VAR || bindingKind(b) == BKIND_CONST; }

// Kinds of trait declarations (the low 4 bits of the kind byte) and their attributes.
enum TraitDeclarationKind : uint8_t {
    TRAIT_Slot = 0,
    TRAIT_Method = 1,
    TRAIT_Getter = 2,
    TRAIT_Setter = 3,
    TRAIT_Class = 4,
    TRAIT_Function = 5,
    TRAIT_Const = 6,
};
enum TraitAttribute : uint8_t { ATTR_final = 0x10, ATTR_override = 0x20, ATTR_metadata = 0x40 };

// One declaration of a trait list, read from bytes the block reader has checked.
struct TraitDeclaration {
    uint32_t name = 0;
    uint8_t kindByte = 0;
    uint32_t slotId = 0;     // slot, const, class
    uint32_t typeName = 0;   // slot, const
    uint32_t valueIndex = 0;
    uint8_t valueKind = 0;
    uint32_t classIndex = 0;   // class
    uint32_t methodIndex = 0;  // method, getter, setter
    const uint8_t* metadata = nullptr;  // the metadata count, with the metadata attribute

    uint8_t kind() const { return kindByte & 0x0F; }
    bool isSlotLike() const { return kind() == TRAIT_Slot || kind() == TRAIT_Const || kind() == TRAIT_Class; }
    bool isMethodLike() const { return kind() == TRAIT_Method || kind() == TRAIT_Getter || kind() == TRAIT_Setter; }
};

class TraitListReader {
public:
    // The list of t's declarations; an empty one for the kinds that have none.
    explicit TraitListReader(const Traits* t);
    uint32_t count() const { return m_count; }
    // False after the last declaration.
    bool next(TraitDeclaration& d);

private:
    const uint8_t* m_pos = nullptr;
    uint32_t m_count = 0;
    uint32_t m_read = 0;
};

class TraitsBindings;

// Numbers the slot declarations of a list the way a bindings build does: explicit slot
// ids count only when every base with slots comes from the same pool; other slots take
// the next free index after the base's.
class SlotNumbering {
public:
    SlotNumbering(const TraitsBindings* base, const PoolObject* pool);
    uint32_t indexOf(const TraitDeclaration& d) {
        if (m_honourIds && d.slotId) {
            if (d.slotId > m_next) m_next = d.slotId;
            return d.slotId - 1;
        }
        return m_next++;
    }
    bool honoursIds() const { return m_honourIds; }
    // One past the highest index handed out.
    uint32_t end() const { return m_next; }

private:
    bool m_honourIds = true;
    uint32_t m_next = 0;
};

class TraitsBindings : public CachedObject {
public:
    enum Mode : uint32_t { kLight = 0, kFull = 1 };

    struct SlotEntry {
        Traits* type;   // null for the any type
        uint32_t word;  // byte offset in the instance << 2 | slot kind; 0-15 until placed
        uint32_t pad;
    };

    // Builds the bindings of t, points t's weak reference at them and keeps them in the
    // core's cache of recent bindings. Faults are VerifyErrors through the toplevel; a
    // build without one trusts declarations that a checked build accepted before.
    static TraitsBindings* build(Traits* t, Toplevel* toplevel, Mode mode);
    // The one namespace a declaration named m is bound under: its namespace (or set)
    // versioned at the lowest API version among them. Null when m has no namespace.
    static Namespace* bindingNamespace(AvmCore* core, const Multiname& m);

    ~TraitsBindings() override {}
    bool gcTrace(GC* gc, size_t cursor) override;

    // ---- lookups along the base chain: the first level that binds the name answers
    Binding findBinding(String* name, Namespace* ns) const;
    // kAmbiguousBinding when the set's namespaces find different bindings at one level.
    Binding findBinding(String* name, const NamespaceSet* set) const;
    Binding findBinding(String* name) const;
    // Also answers the type that first declared the slot or method (null when unbound).
    Binding findBindingAndDeclarer(String* name, Namespace* ns, Traits** declarer) const;

    // Whether every member of each interface the type implements is bound along this
    // chain with a kind that serves it (a method by a method, an interface getter by a
    // getter, a setter by a setter) and with a signature that passes checkOverride. The
    // caller refuses the type (VerifyError 1053) when not. Full builds only.
    bool checkInterfaces() const;
    // Whether over (this type's method) may stand for virt (a base or interface method):
    // the same return and parameter types and counts, and a receiver this type can be.
    // A refusal is explained on the core's console. Marks over with CONVERT_RECEIVER when
    // its receiver needs converting.
    bool checkOverride(MethodInfo* virt, MethodInfo* over) const;

    // ---- the tables (full builds)
    Traits* getSlotType(uint32_t i) const { return slots()[i].type; }
    uint32_t getSlotWord(uint32_t i) const { return slots()[i].word; }
    uint32_t getSlotOffset(uint32_t i) const { return slots()[i].word >> 2 & ~3u; }
    int32_t getSlotKind(uint32_t i) const { return int32_t(slots()[i].word & 15); }
    MethodInfo* getMethod(uint32_t id) const { return methods()[id]; }
    const SlotEntry* slotEntries() const { return slots(); }

    Traits* const owner;
    TraitsBindings* const base;
    MultinameHashtable* const table;  // the names bound at this level only
    const uint32_t slotCount;
    const uint32_t methodCount;
    uint32_t slotAreaSize = 0;
    const uint32_t mode;

private:
    friend class TraitsBindingsBuilder;
    TraitsBindings(Traits* owner, TraitsBindings* base, MultinameHashtable* table, uint32_t slotCount,
                   uint32_t methodCount, uint32_t mode);
    // Whether the method at id serves the interface's method at ifaceId.
    bool checkMember(Traits* iface, uint32_t ifaceId, uint32_t id) const;
    SlotEntry* slots() const { return reinterpret_cast<SlotEntry*>(const_cast<TraitsBindings*>(this) + 1); }
    MethodInfo** methods() const { return reinterpret_cast<MethodInfo**>(slots() + (mode == kFull ? slotCount : 0)); }
    void setSlot(uint32_t i, Traits* type, uint32_t word);
    void setMethod(uint32_t id, MethodInfo* m);
};

}  // namespace corvex
