// Answers of name lookups that the interpreter would otherwise repeat on every
// execution of an instruction: a direct-mapped table keyed by two collected pointers
// (a type or an ABC environment, and a multiname of a pool). Keys are never traced:
// the core empties the table before every sweep, the only time the objects they name
// can go. An answer that depends on tables that may still change carries the
// generation of the name tables it was found under and is only good for that one.
#pragma once

#include <cstdint>
#include <memory>

namespace corvex {

class MethodEnv;
class MethodSignature;
class Toplevel;
class Traits;
class VTable;

// The slot of a pair of keys in a table of size entries (a power of two).
inline uint32_t lookupCacheIndex(const void* first, const void* second, uint32_t size) {
    const uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(first)) >> 3;
    const uint64_t b = uint64_t(reinterpret_cast<uintptr_t>(second)) >> 3;
    return uint32_t(((a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full)) >> 40) & (size - 1);
}

class LookupCache {
public:
    struct Entry {
        const void* first;
        const void* second;
        // What the lookup answered: a binding word, or a pointer.
        uintptr_t value;
        // For a slot binding: the slot's byte offset from the slot area, its storage
        // kind and declared type; kNoSlot otherwise.
        uint32_t slotOffset;
        int32_t slotKind;
        Traits* slotType;
        uint64_t generation;
    };
    static constexpr uint32_t kNoSlot = ~uint32_t(0);

    LookupCache() : m_entries(new Entry[kEntries]) { clear(); }
    LookupCache(const LookupCache&) = delete;
    LookupCache& operator=(const LookupCache&) = delete;

    // The entry for the pair, or null.
    const Entry* find(const void* first, const void* second) const {
        const Entry& e = m_entries[indexOf(first, second)];
        return e.first == first && e.second == second ? &e : nullptr;
    }
    // The entry the pair goes in, keyed for it and otherwise empty, for the caller to
    // fill.
    Entry& claim(const void* first, const void* second) {
        Entry& e = m_entries[indexOf(first, second)];
        e = Entry{first, second, 0, kNoSlot, 0, nullptr, 0};
        return e;
    }
    void clear() {
        for (uint32_t i = 0; i < kEntries; i++) m_entries[i] = Entry{nullptr, nullptr, 0, kNoSlot, 0, nullptr, 0};
    }

private:
    static constexpr uint32_t kEntries = 1024;
    static uint32_t indexOf(const void* first, const void* second) { return lookupCacheIndex(first, second, kEntries); }
    std::unique_ptr<Entry[]> m_entries;
};

// What one property or call instruction (keyed by its address) last found in objects
// of one type. A property instruction keeps the slot its name binds there, guarded by
// the traits; a call instruction keeps the method its name binds, guarded by the
// vtable, whose methods are set once when it is resolved. Only instructions whose
// name is the pool's own (no run-time parts) are kept, and a type's bindings never
// change, so the guard alone checks the answer. Emptied before every sweep, as
// LookupCache is.
class PropertySiteCache {
public:
    struct Entry {
        const void* site;
        const void* guard;
        uint32_t slotOffset;
        int32_t slotKind;
        Traits* slotType;
        MethodEnv* method;
        // For a kept method: the entry its method had when the callee fields were
        // taken, and, when that entry is the interpreter's and the site's argument
        // count is accepted, the interpreter's direct entry with the callee's
        // signature and toplevel (null otherwise). Taken again whenever the method's
        // entry changes.
        const void* invoker;
        void* direct;
        MethodSignature* signature;
        Toplevel* toplevel;
        // For a kept method: the call instruction's argument count and length in bytes,
        // so that its kept answer is found before its operands are decoded.
        int32_t argc;
        uint16_t length;
        // For a direct entry that coerces: how many declared parameters the call's
        // arguments fill (the smaller of the argument and parameter counts); 0 otherwise.
        uint16_t checkedParams;
        // For a direct entry that coerces: two bits for each of those parameters from the
        // lowest (kParamAny, kParamInt, kParamNumber, kParamOther), so that the call
        // checks its arguments without the signature; 0 otherwise.
        uint32_t paramKinds;
        // For calls of a plain function: the global object its calls get as receiver in
        // place of null or undefined, or 0 when that is no object.
        uintptr_t globalReceiver;
        // For calls of a plain function: the function the entry was kept for, which the
        // next call of the same one finds without testing it again; else null. Forgotten
        // before every reap and emptied before every sweep, the times a function may be
        // freed and another take its address.
        const void* function;
    };
    enum : uint32_t { kParamAny = 0, kParamInt = 1, kParamNumber = 2, kParamOther = 3 };

    PropertySiteCache() : m_entries(new Entry[kEntries]) { clear(); }
    PropertySiteCache(const PropertySiteCache&) = delete;
    PropertySiteCache& operator=(const PropertySiteCache&) = delete;

    // The entry of the site, when it holds objects of guard; null otherwise.
    [[gnu::always_inline]] const Entry* find(const void* site, const void* guard) const {
        const Entry& e = m_entries[indexOf(site)];
        return e.site == site && e.guard == guard ? &e : nullptr;
    }
    // The entry of the site whatever its guard, or null.
    [[gnu::always_inline]] const Entry* atSite(const void* site) const {
        const Entry& e = m_entries[indexOf(site)];
        return e.site == site ? &e : nullptr;
    }
    void keep(const void* site, const Traits* traits, uint32_t slotOffset, int32_t slotKind, Traits* slotType) {
        m_entries[indexOf(site)] = Entry{site,    traits,  slotOffset, slotKind, slotType, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, 0,          0,        0,        0,       0,       nullptr};
    }
    // Keeps the method a call instruction (argc arguments, length bytes) found in objects
    // of vtable.
    void keepMethod(const void* site, const VTable* vtable, MethodEnv* method, int32_t argc, uint16_t length) {
        m_entries[indexOf(site)] =
            Entry{site, vtable, 0, 0, nullptr, method, nullptr, nullptr, nullptr, nullptr, argc, length, 0, 0, 0, nullptr};
    }
    // Sets the callee fields of the kept method of site, when it still holds it.
    void keepCallee(const void* site, const MethodEnv* method, const void* invoker, void* direct,
                    MethodSignature* signature, Toplevel* toplevel, uint16_t checkedParams, uint32_t paramKinds) {
        Entry& e = m_entries[indexOf(site)];
        if (e.site != site || e.method != method) return;
        e.invoker = invoker;
        e.direct = direct;
        e.signature = signature;
        e.toplevel = toplevel;
        e.checkedParams = checkedParams;
        e.paramKinds = paramKinds;
    }
    // Keeps a call instruction's callee fields for calls of the functions of one method
    // environment, which is both the guard and the method.
    void keepFunctionCall(const void* site, const void* guard, MethodEnv* method, const void* invoker, void* direct,
                          MethodSignature* signature, Toplevel* toplevel, uint16_t checkedParams, uint32_t paramKinds,
                          uintptr_t globalReceiver, const void* function) {
        m_entries[indexOf(site)] = Entry{site,      guard,    0, 0, nullptr,       method,     invoker,        direct,
                                         signature, toplevel, 0, 0, checkedParams, paramKinds, globalReceiver, function};
    }
    // Forgets the functions the entries were kept for, whose objects a reap may free;
    // the entries stay, guarded by the functions' environments, which go only in a sweep.
    void forgetFunctions() {
        for (uint32_t i = 0; i < kEntries; i++) m_entries[i].function = nullptr;
    }
    void clear() {
        for (uint32_t i = 0; i < kEntries; i++)
            m_entries[i] =
                Entry{nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr};
    }

private:
    static constexpr uint32_t kEntries = 1024;
    // Sites are byte addresses: the instructions of one loop differ in their low bits.
    static uint32_t indexOf(const void* site) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(site);
        return uint32_t(a ^ (a >> 10)) & (kEntries - 1);
    }
    std::unique_ptr<Entry[]> m_entries;
};

}  // namespace corvex
