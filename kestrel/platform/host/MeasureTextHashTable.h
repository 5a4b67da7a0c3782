#pragma once
// A player's cache of measured text sizes: a key hash of the text, its font, size and style
// maps to the width and height last measured, the least recently used entry making room once
// the cache is full. An entry also keeps what was measured, so two texts whose keys collide
// never share a size: a lookup of the other one misses, and storing it replaces the entry.
// Plain heap memory: it needs no player heap, so any measurer may keep one.
#include <cstdint>
#include <string>
#include <unordered_map>

class MeasureTextHashTable {
public:
    // What a player's measurements keep.
    static constexpr int32_t kPlayerCapacity = 0x1FFFF;
    static constexpr int32_t kInitialBuckets = 31;

    struct Node {
        Node* next = nullptr;  // towards the oldest
        Node* previous = nullptr;
        uint64_t key = 0;
        std::u16string what;  // see Identity
        float width = 0;
        float height = 0;
    };

    explicit MeasureTextHashTable(int32_t capacity) : table_(kInitialBuckets) { Init(capacity); }
    ~MeasureTextHashTable() { Destroy(); }
    MeasureTextHashTable(const MeasureTextHashTable&) = delete;
    MeasureTextHashTable& operator=(const MeasureTextHashTable&) = delete;

    void Init(int32_t capacity);
    // Forgets every entry.
    void Destroy();
    // A hit (the key's entry, measured from `what`) becomes the most recent entry.
    const Node* Lookup(uint32_t key, const std::u16string& what = {});
    void Insert(uint32_t key, float width, float height, const std::u16string& what = {});
    // The key of UTF-16 text in a font (the measurer's own 64-bit name of it) at a size and style.
    static uint32_t HashKey(const uint16_t* text, int32_t length, uint64_t font, int32_t size, int32_t style);
    // All of that in full, for telling apart the texts of one key.
    static std::u16string Identity(const uint16_t* text, int32_t length, uint64_t font, int32_t size, int32_t style);

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    const Node* Newest() const { return newest_; }
    const Node* Oldest() const { return oldest_; }

private:
    void Unlink(Node* node);
    void PushFront(Node* node);

    std::unordered_map<uint32_t, Node*> table_;
    Node* newest_ = nullptr;
    Node* oldest_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};
