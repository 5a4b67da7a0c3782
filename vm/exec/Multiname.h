// Property names: a local name with a namespace or a set of candidate namespaces, and
// the name-keyed tables that definitions and bindings are kept in.
#pragma once

#include <atomic>
#include <cstdint>

#include "gc/GC.h"
#include "vm/exec/Namespace.h"

namespace corvex {

class String;
class TextWriter;

class NamespaceSet : public GCFinalizedObject {
public:
    static NamespaceSet* create(GC* gc, int32_t count);
    static NamespaceSet* create(GC* gc, Namespace* ns);
    ~NamespaceSet() override {}
    bool gcTrace(GC* gc, size_t cursor) override;

    int32_t count() const { return int32_t(m_countWord >> 1); }
    bool containsPublic() const { return m_countWord & 1; }
    Namespace* nsAt(int32_t i) const { return m_namespaces[i]; }
    void setNsAt(int32_t i, Namespace* ns);
    void print(TextWriter& w) const;

private:
    explicit NamespaceSet(int32_t count) : m_countWord(uint32_t(count) << 1) {}
    uint32_t m_countWord;
    Namespace* m_namespaces[1];
};

class Multiname {
public:
    enum : uint32_t { ATTR = 0x01, QNAME = 0x02, RTNS = 0x04, RTNAME = 0x08, NSSET = 0x10, TYPEPARAM = 0x20 };

    Multiname() = default;
    Multiname(Namespace* ns, String* name) : name(name), ns(ns), flags(QNAME) {}
    Multiname(NamespaceSet* set, String* name) : name(name), ns(set), flags(NSSET) {}

    Namespace* getNamespace(int32_t i = 0) const;
    NamespaceSet* getNsset() const { return (flags & NSSET) ? static_cast<NamespaceSet*>(ns) : nullptr; }
    int32_t namespaceCount() const;
    bool isAttr() const { return flags & ATTR; }
    bool isQName() const { return (flags & QNAME) || ((flags & NSSET) && getNsset() && getNsset()->count() == 1); }
    bool matches(const Multiname* other) const;
    // Named, not an attribute, nothing left to the run time, and public (or a set that
    // holds the public namespace): a name dynamic properties answer to.
    bool isPublicName() const;
    // Copies name, namespace or set, flags and type parameter. A multiname inside a
    // collected object (found from its address) holds counted references and stores
    // through the write barrier; one elsewhere copies plainly.
    void setMultiname(const Multiname& other);
    // Drops name and namespace, releasing them when held from a collected object.
    void clear();
    // Form 0 is the full form; 1 prints a set's name without the set; 2 only the set.
    void print(TextWriter& w, int form = 0) const;

    String* name = nullptr;
    void* ns = nullptr;
    uint32_t flags = 0;
    uint32_t typeParameter = 0;
};

// A count of the changes made to any multiname table or script map, also moved on before
// every sweep and when a script's initializer fails: an answer found through them, or
// naming collected objects it does not hold, holds while the count is unchanged.
// Shared by every core: a change seen by another thread's caches costs them one miss.
// Read inline: the interpreter checks it on every kept lookup.
extern std::atomic<uint64_t> g_nameTablesGeneration;
inline uint64_t nameTablesGeneration() { return g_nameTablesGeneration.load(std::memory_order_relaxed); }
void nameTablesChanged();

// Open-addressing table keyed by (name, namespace) with API-version and ambiguity marks.
class MultinameHashtable : public GCFinalizedObject {
public:
    struct Entry {
        String* name;
        Namespace* ns;
        uintptr_t value;
        uint32_t apiWord;  // lowest API version << 1 | ambiguity bit
        uint32_t pad;
    };
    static constexpr uintptr_t kAmbiguous = ~uintptr_t(0);

    // With pointerValues the values are collected pointers (traced, stored with the
    // barrier); otherwise binding words.
    static MultinameHashtable* create(GC* gc, int32_t capacity, bool pointerValues);
    ~MultinameHashtable() override {}
    bool gcTrace(GC* gc, size_t cursor) override;

    uintptr_t get(String* name, Namespace* ns) const;
    const Entry* getMulti(String* name, const NamespaceSet* set) const;
    uintptr_t getMultiname(const Multiname& m, Namespace** nsOut = nullptr) const;
    uintptr_t getName(String* name, Namespace** nsOut) const;
    void put(String* name, Namespace* ns, uintptr_t value);
    int32_t next(int32_t index) const;
    String* keyAt(int32_t index) const { return entries()[index - 1].name; }
    Namespace* nsAt(int32_t index) const { return entries()[index - 1].ns; }
    uintptr_t valueAt(int32_t index) const { return entries()[index - 1].value; }
    uint32_t apiWordAt(int32_t index) const { return entries()[index - 1].apiWord; }
    int32_t count() const { return m_count; }
    int32_t capacity() const { return m_capacity; }

private:
    class Storage;
    MultinameHashtable(int32_t capacity, bool pointerValues)
        : m_capacity(capacity), m_pointerValues(pointerValues) {}
    Entry* entries() const;
    static bool entryMatches(const Entry& e, String* name, const Namespace* ns);
    int32_t findSlot(String* name, const Namespace* ns) const;
    void grow();

    Storage* m_storage = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity;
    bool m_pointerValues;
};

}  // namespace corvex
