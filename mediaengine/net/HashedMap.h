#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "mediaengine/kernel/Latin1String.h"

// Chained hash map from a text key to a value. Buckets are chosen by
// (hash >> 4) modulo their count; new nodes go to the head of their chain;
// the bucket array starts at 8 and doubles when the entries exceed three per
// bucket, up to 131072 buckets, then keeps chaining. Walking visits buckets
// from 0 up and each chain from its head.
//
// A node keeps its key text beside the hash and both must match: two keys
// whose hashes collide stay two entries (one host never sees another's
// cookies, one header never overwrites another).
template <typename V>
class HashedMap {
public:
    static constexpr uint32_t kInitialBuckets = 8;
    static constexpr uint32_t kMaxBuckets = 0x20000;

    HashedMap() : buckets_(static_cast<Node**>(calloc(kInitialBuckets, sizeof(Node*)))), bucketCount_(kInitialBuckets) {}
    ~HashedMap() {
        Clear();
        free(buckets_);
    }
    HashedMap(const HashedMap&) = delete;
    HashedMap& operator=(const HashedMap&) = delete;

    const V* Find(uint32_t hash, const Latin1String& key) const {
        for (Node* n = buckets_[Bucket(hash)]; n; n = n->next)
            if (n->hash == hash && SameKey(n->key, key)) return &n->value;
        return nullptr;
    }

    // Insert-or-replace.
    void Set(uint32_t hash, const Latin1String& key, V value) {
        for (Node* n = buckets_[Bucket(hash)]; n; n = n->next) {
            if (n->hash == hash && SameKey(n->key, key)) {
                n->value = std::move(value);
                return;
            }
        }
        Node* node = new Node{hash, key, std::move(value), buckets_[Bucket(hash)]};
        buckets_[Bucket(hash)] = node;
        ++count_;
        if (count_ > 3 * bucketCount_ && bucketCount_ < kMaxBuckets) Rehash(bucketCount_ * 2);
    }

    void Remove(uint32_t hash, const Latin1String& key) {
        for (Node** link = &buckets_[Bucket(hash)]; *link; link = &(*link)->next) {
            Node* n = *link;
            if (n->hash == hash && SameKey(n->key, key)) {
                *link = n->next;
                delete n;
                --count_;
                return;
            }
        }
    }

    template <typename F>
    void ForEach(F&& f) const {
        for (uint32_t i = 0; i < bucketCount_; ++i)
            for (Node* n = buckets_[i]; n; n = n->next) f(n->hash, n->key, n->value);
    }

    void Clear() {
        for (uint32_t i = 0; i < bucketCount_; ++i) {
            for (Node* n = buckets_[i]; n;) {
                Node* next = n->next;
                delete n;
                n = next;
            }
            buckets_[i] = nullptr;
        }
        count_ = 0;
    }

    uint32_t Count() const { return count_; }
    uint32_t BucketCount() const { return bucketCount_; }

private:
    struct Node {
        uint32_t hash;
        Latin1String key;
        V value;
        Node* next;
    };

    uint32_t Bucket(uint32_t hash) const { return (hash >> 4) % bucketCount_; }
    static bool SameKey(const Latin1String& a, const Latin1String& b) {
        return a.length == b.length && (a.length == 0 || memcmp(a.data, b.data, a.length) == 0);
    }

    void Rehash(uint32_t newCount) {
        Node** grown = static_cast<Node**>(calloc(newCount, sizeof(Node*)));
        if (!grown) return;  // keeps chaining in the old array
        for (uint32_t i = 0; i < bucketCount_; ++i) {
            for (Node* n = buckets_[i]; n;) {
                Node* next = n->next;
                uint32_t b = (n->hash >> 4) % newCount;
                n->next = grown[b];
                grown[b] = n;
                n = next;
            }
        }
        free(buckets_);
        buckets_ = grown;
        bucketCount_ = newCount;
    }

    Node** buckets_;
    uint32_t bucketCount_;
    uint32_t count_ = 0;
};
