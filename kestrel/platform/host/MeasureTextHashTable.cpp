/*
 * Caches text sizes in nodes that sit both in a hash map, for finding them by key, and in a doubly
 * linked list ordered by last use. HashKey and Identity are computed from the same inputs: the
 * first picks the entry, the second confirms that it is the right one. Lookups and inserts move
 * the node to the list's front, so the back is what gets reused once the cache is full.
 */
#include "kestrel/platform/host/MeasureTextHashTable.h"

namespace {

// One-at-a-time hashing; each byte counts as a signed value.
uint32_t MeasureKeyMix(uint32_t h, uint8_t byte) {
    // The sign extension is part of the key: byte 0x80 adds 0xFFFFFF80, not 0x80.
    h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
    h += h << 10;
    h ^= h >> 6;
    return h;
}

uint32_t MeasureKeyFinish(uint32_t h) {
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

}  // namespace

void MeasureTextHashTable::Init(int32_t capacity) {
    Destroy();
    capacity_ = capacity;
}

// The list owns the nodes and the map only points at them, so deleting along the list frees each
// once. The capacity stays, and the table can be filled again.
void MeasureTextHashTable::Destroy() {
    table_.clear();
    while (newest_) {
        Node* n = newest_;
        newest_ = n->next;
        delete n;
    }
    oldest_ = nullptr;
    count_ = 0;
}

// The node must be in the list: one without neighbours is taken for the sole entry, and both ends
// are reset.
void MeasureTextHashTable::Unlink(Node* node) {
    if (node->previous)
        node->previous->next = node->next;
    else
        newest_ = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        oldest_ = node->previous;
    node->next = node->previous = nullptr;
}

void MeasureTextHashTable::PushFront(Node* node) {
    node->previous = nullptr;
    node->next = newest_;
    if (newest_) newest_->previous = node;
    newest_ = node;
    if (!oldest_) oldest_ = node;
}

const MeasureTextHashTable::Node* MeasureTextHashTable::Lookup(uint32_t key, const std::u16string& what) {
    const auto found = table_.find(key);
    if (found == table_.end() || found->second->what != what) return nullptr;
    Node* node = found->second;
    Unlink(node);
    PushFront(node);
    return node;
}

void MeasureTextHashTable::Insert(uint32_t key, float width, float height, const std::u16string& what) {
    if (capacity_ <= 0) return;
    Node* node;
    const auto found = table_.find(key);
    if (found != table_.end()) {
        // The key's older entry takes the new values (and the text, should it be another one of
        // the same key), so no stale node keeps a lost mapping.
        node = found->second;
        Unlink(node);
    } else if (count_ < capacity_) {
        node = new Node;
        ++count_;
    } else {
        // With capacity 2 and A older than B, inserting C rewrites A's node and the count stays 2.
        // The old mapping has to go while the node still holds its old key. A node pointer from an
        // earlier Lookup may therefore come to describe another text.
        node = oldest_;
        table_.erase(static_cast<uint32_t>(node->key));
        Unlink(node);
    }
    node->key = key;
    node->what = what;
    node->width = width;
    node->height = height;
    PushFront(node);
    table_[key] = node;
}

uint32_t MeasureTextHashTable::HashKey(const uint16_t* text, int32_t length, uint64_t font, int32_t size,
                                       int32_t style) {
    uint32_t t = 0;
    for (int32_t i = 0; text && i < length; ++i) {
        t = MeasureKeyMix(t, static_cast<uint8_t>(text[i] & 0xFF));
        t = MeasureKeyMix(t, static_cast<uint8_t>(text[i] >> 8));
    }
    uint32_t k = 0;
    for (int shift = 0; shift < 64; shift += 8) k = MeasureKeyMix(k, static_cast<uint8_t>(font >> shift));
    k = MeasureKeyMix(k, static_cast<uint8_t>(size & 0xFF));
    k = MeasureKeyMix(k, static_cast<uint8_t>((size >> 8) & 0xFF));
    k = MeasureKeyMix(k, static_cast<uint8_t>(style & 0xFF));
    return MeasureKeyFinish(t) ^ MeasureKeyFinish(k);
}

// Seven fixed units (four of font, two of size, one of style) precede the text, so different
// fields cannot run together. The size is kept in full here, whereas HashKey mixes in only its low
// 16 bits.
std::u16string MeasureTextHashTable::Identity(const uint16_t* text, int32_t length, uint64_t font, int32_t size,
                                              int32_t style) {
    std::u16string what;
    for (int shift = 0; shift < 64; shift += 16) what.push_back(static_cast<char16_t>(font >> shift));
    what.push_back(static_cast<char16_t>(size & 0xFFFF));
    what.push_back(static_cast<char16_t>(static_cast<uint32_t>(size) >> 16));
    what.push_back(static_cast<char16_t>(style & 0xFF));
    if (text && length > 0) what.append(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
    return what;
}
