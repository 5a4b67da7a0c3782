/*
 * Keeps a set of listener identities in a hash table whose keys are plain integers. Each stored
 * key is the address of a heap copy that the table owns, while a lookup passes the address of the
 * caller's identity; this works because hashing and comparing look at what the address points to.
 * The value of an entry is not used.
 */
#include "kestrel/api/ListenerIndex.h"

#include <new>

#include "vm/core/MethodClosure.h"
#include "vm/core/ScriptObject.h"

namespace kestrel_api {

namespace {

constexpr int32_t kInitialBuckets = 127;

const ListenerIdentity* KeyOf(uintptr_t key) { return reinterpret_cast<const ListenerIdentity*>(key); }

}  // namespace

ListenerIdentity IdentityOfListener(corvex::ScriptObject* listener) {
    if (corvex::MethodClosure* c = listener ? listener->asMethodClosure() : nullptr)
        return {uintptr_t(c->receiverKey()), reinterpret_cast<uintptr_t>(c->boundEnv())};
    return {reinterpret_cast<uintptr_t>(listener), 0};
}

ListenerIndex::ListenerIndex() : HashTable(kInitialBuckets) {}

// The keys are this table's own: freed with its policy, not the base one.
ListenerIndex::~ListenerIndex() { Clear(); }

bool ListenerIndex::Add(const ListenerIdentity& id) {
    auto* key = new (std::nothrow) ListenerIdentity(id);
    if (!key) return false;
    // The table takes the copy over only when the insertion succeeds; otherwise it is still ours
    // to free.
    if (Insert(reinterpret_cast<uintptr_t>(key), 0)) return true;
    delete key;
    return false;
}

void ListenerIndex::Drop(const ListenerIdentity& id) { Remove(reinterpret_cast<uintptr_t>(&id)); }

bool ListenerIndex::Has(const ListenerIdentity& id) {
    uintptr_t unused = 0;
    return Lookup(reinterpret_cast<uintptr_t>(&id), &unused);
}

size_t ListenerIndex::BytesUsed() const {
    return sizeof(*this) + size_t(size) * sizeof(Bucket*) + size_t(count) * (sizeof(Bucket) + sizeof(ListenerIdentity));
}

uint64_t ListenerIndex::Hash(uintptr_t key) {
    const ListenerIdentity* id = KeyOf(key);
    // Closures of one receiver differ in the method alone, so both parts enter the hash: object
    // 0x1000 with method 0x2000 gives 0x100000 | 0x400 = 0x100400.
    return id->method ? (uint64_t(id->object) << 8) | (uint64_t(id->method) >> 3) : uint64_t(id->object) >> 3;
}

bool ListenerIndex::KeysEqual(uintptr_t storedKey, uintptr_t probeKey) { return *KeyOf(storedKey) == *KeyOf(probeKey); }

void ListenerIndex::FreeItem(uintptr_t key, uintptr_t) { delete KeyOf(key); }

}  // namespace kestrel_api
