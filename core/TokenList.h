#pragma once
// Small singly linked lists through which one object keeps track of others
// without owning them. Entries are zero-filled partition-0 blocks.
#include <cstdint>

// The counted handle of a referenced object: the object holds the first
// reference, each list entry one more. The object's owner clears target
// when the object goes, after which entries see a null target.
struct ObjectToken {
    void* target;
    int32_t refCount;
};

// Base of objects that token lists refer to: the dedicated token field.
class TokenTarget {
public:
    TokenTarget() = default;
    // Lists still holding the token see the object gone.
    ~TokenTarget();
    TokenTarget(const TokenTarget&) = delete;
    TokenTarget& operator=(const TokenTarget&) = delete;

    ObjectToken* token = nullptr;
};

struct TokenListEntry {
    TokenListEntry* next;
    ObjectToken* token;
    void** backSlot;  // owned by the entry's creator; zeroed when the entry goes
};

class TokenList {
public:
    void Init() { head = nullptr; }
    // Nothing when target is already listed.
    void Add(TokenTarget* target, void** backSlot);
    void Remove(TokenTarget* target);
    void Clear();
    static void* EntryTarget(const TokenListEntry* entry);

    TokenListEntry* head = nullptr;
};

struct SlotListEntry {
    SlotListEntry* next;
    void* key;
    void** slot;
};

class SlotList {
public:
    void Init() { head = nullptr; }
    SlotListEntry* FindOrAdd(void* key, void** slot);
    void Remove(void* key);
    void Clear();

    SlotListEntry* head = nullptr;
};

// Drops one reference; the token is freed with its last.
void ReleaseObjectToken(ObjectToken* token);
