// The duplicate test of a long listener list: a hash of the listeners' identities, so that a
// registration on a list of hundreds is not a walk over all of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/HashTable.h"

namespace corvex {
class ScriptObject;
}

namespace kestrel_api {

// Who a listener is: closures by receiver and method (two closures of one bound method are one
// listener), other functions by the object. Taken when the listener registers, while it lives.
struct ListenerIdentity {
    uintptr_t object = 0;  // the function, or a closure's receiver
    uintptr_t method = 0;  // a closure's method; 0 for other functions
    bool operator==(const ListenerIdentity&) const = default;
};

ListenerIdentity IdentityOfListener(corvex::ScriptObject* listener);

class ListenerIndex : public HashTable {
public:
    // A list of this many listeners gets an index at its next duplicate test.
    static constexpr size_t kThreshold = 50;

    ListenerIndex();
    ~ListenerIndex() override;

    // False when memory ran out: the index no longer covers the list and must go.
    bool Add(const ListenerIdentity& id);
    void Drop(const ListenerIdentity& id);
    bool Has(const ListenerIdentity& id);
    size_t BytesUsed() const;

    uint64_t Hash(uintptr_t key) override;
    bool KeysEqual(uintptr_t storedKey, uintptr_t probeKey) override;
    void FreeItem(uintptr_t key, uintptr_t value) override;
};

}  // namespace kestrel_api
