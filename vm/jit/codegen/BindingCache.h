// Binding caches: compiled code reaches a property read, write or call by a fixed name
// on a receiver of unknown type through a small record that remembers what the name
// bound to in the receiver's type last time (guarded by its vtable, or by the atom tag
// of a primitive) and a handler specialised to it. A receiver the guard does not match
// goes to the miss handler, which looks the name up and specialises again; what the
// specialised handlers do is what the interpreter does for the same binding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/core/Atom.h"
#include "vm/jit/Arena.h"
#include "vm/jit/lir/LirIns.h"

namespace corvex {

class MethodEnv;
class Multiname;
class Traits;

namespace jit {

struct BindingCache;
using CallCacheHandler = Atom (*)(BindingCache* cache, Atom receiver, int32_t argc, Atom* argv,
                                  MethodEnv* env) noexcept;
using GetCacheHandler = Atom (*)(BindingCache* cache, MethodEnv* env, Atom receiver) noexcept;
using SetCacheHandler = void (*)(BindingCache* cache, Atom receiver, Atom value, MethodEnv* env) noexcept;

struct BindingCache {
    enum class Kind : uint8_t { Call, CallLex, Get, Set, CallValue };
    // The receivers' VTable, or the atom tag of primitive receivers; 0 matches nothing.
    uintptr_t guard = 0;
    // The method environment to call, or the slot's byte offset in the object.
    uintptr_t target = 0;
    const Multiname* name = nullptr;
    BindingCache* next = nullptr;
    // A CallCacheHandler, GetCacheHandler or SetCacheHandler, by kind.
    void* handler = nullptr;
    // Slot caches: the slot's declared type and storage kind.
    Traits* slotType = nullptr;
    int32_t slotKind = 0;
    Kind kind = Kind::Get;
    // Read and write caches of a plain object's own property (target its key, slotKind
    // the table's offset): the pair index where the last object held it and that table's
    // capacity code, which compiled code tests inline; -1 for every other handler.
    int32_t ownIndex = -1;
    int32_t ownCapacityCode = -1;
    // What the inline test reads of those caches, so that a hit takes no more than a
    // compare of the vtable and of the capacity: the vtable while an own-property handler
    // is specialised (0 otherwise, which no object has), and the kept pair's byte offset
    // from the table's storage.
    uintptr_t ownGuard = 0;
    int64_t ownPairOffset = 0;
    // Calls of a function value (kind CallValue), kept by callValueKept: guard the
    // function's vtable, target its environment, code the compiled code of its method that
    // takes its words in registers, receiver the global receiver of its calls (0 when that
    // is no object).
    void* code = nullptr;
    uintptr_t receiver = 0;
    // Calls of a function value: the function object whose call filled the fields above,
    // as its atom, which compiled code compares the called value with alone (its vtable,
    // call entry and environment cannot change while it lives, and before each sweep and
    // each reap, the times it may be freed and another take its address, the caches forget
    // it); kNoFunction, which no value is, when none is kept.
    static constexpr uintptr_t kNoFunction = ~uintptr_t(0);
    uintptr_t function = kNoFunction;
};

// Where compiled code finds the fields it reads inline.
constexpr int32_t kCacheGuardOffset = int32_t(offsetof(BindingCache, guard));
constexpr int32_t kCacheTargetOffset = int32_t(offsetof(BindingCache, target));
constexpr int32_t kCacheSlotKindOffset = int32_t(offsetof(BindingCache, slotKind));
constexpr int32_t kCacheOwnIndexOffset = int32_t(offsetof(BindingCache, ownIndex));
constexpr int32_t kCacheOwnCapacityOffset = int32_t(offsetof(BindingCache, ownCapacityCode));
constexpr int32_t kCacheOwnGuardOffset = int32_t(offsetof(BindingCache, ownGuard));
constexpr int32_t kCacheOwnPairOffset = int32_t(offsetof(BindingCache, ownPairOffset));
constexpr int32_t kCacheCodeOffset = int32_t(offsetof(BindingCache, code));
constexpr int32_t kCacheReceiverOffset = int32_t(offsetof(BindingCache, receiver));
constexpr int32_t kCacheFunctionOffset = int32_t(offsetof(BindingCache, function));

// Where compiled code finds the handler and the indirect calls it makes to it.
constexpr int32_t kCacheHandlerOffset = int32_t(offsetof(BindingCache, handler));
const CallDescriptor& callCacheHandler();
const CallDescriptor& getCacheHandler();
const CallDescriptor& setCacheHandler();

// All caches of one pool's code, made in its code manager's arena and given back with it.
// They hold vtables and method environments without keeping them alive, so every cache
// forgets its guard before each sweep (the next use misses once and specialises again).
class BindingCaches {
public:
    explicit BindingCaches(Arena* arena) : m_arena(arena) {}
    // A new cache holding the miss handler of its kind; it lives as long as the arena.
    BindingCache* make(BindingCache::Kind kind, const Multiname* name);
    void flush();
    // Every kept function value is forgotten; the rest of each cache stays.
    void forgetFunctions();
    // The caches that keep a function value now (for tests and statistics).
    size_t keptFunctionCount() const;
    // The caches made, and those specialised now (for tests and statistics).
    size_t count() const { return m_count; }
    size_t specialisedCount() const;

private:
    Arena* m_arena;
    BindingCache* m_first = nullptr;
    size_t m_count = 0;
};

}  // namespace jit
}  // namespace corvex
