#pragma once
// The library's ordered collections: a skip list over object pointers ordered by a comparator,
// and its flavours the set, the map and the map keyed by 64-bit numbers. Orders that compare
// hashes (byte strings, addresses) may order two different keys as equal; such ties are kept
// apart by the equality and stay in insertion order.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpHandleList.h"
#include "kestrel/net/rtmfp/RtmfpRandom.h"
#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpComparator : public RtmfpRefObject {
public:
    virtual bool Less(const void* a, const void* b) const = 0;
    virtual bool Equal(const void* a, const void* b) const = 0;
};

class RtmfpFunctionComparator : public RtmfpComparator {
public:
    using Function = bool (*)(const void* a, const void* b);
    RtmfpFunctionComparator(Function less, Function equal);
    bool Less(const void* a, const void* b) const override { return less_(a, b); }
    bool Equal(const void* a, const void* b) const override { return equal_(a, b); }

private:
    Function less_;
    Function equal_;
};

// The predefined orders.
bool RtmfpIdentityLess(const void* a, const void* b);
bool RtmfpIdentityEqual(const void* a, const void* b);
bool RtmfpBufferLess(const void* a, const void* b);  // RtmfpBuffer keys
bool RtmfpBufferEqual(const void* a, const void* b);
bool RtmfpAddressLess(const void* a, const void* b); // RtmfpAddress keys
bool RtmfpAddressEqual(const void* a, const void* b);
bool RtmfpUInt64Less(const void* a, const void* b);  // pointers to uint64_t
bool RtmfpUInt64Equal(const void* a, const void* b);

class RtmfpSortedList : public RtmfpRefObject {
public:
    using Callback = RtmfpHandleList::Callback;
    using Visitor = bool (*)(void* element, void* context);

    // Retain and release default to the RtmfpRefObject pair.
    RtmfpSortedList(RtmfpFunctionComparator::Function less, RtmfpFunctionComparator::Function equal,
                    Callback retain = RtmfpRetainObject, Callback release = RtmfpReleaseObject);
    RtmfpSortedList(RtmfpComparator* comparator, bool owns, Callback retain = RtmfpRetainObject,
                    Callback release = RtmfpReleaseObject);
    ~RtmfpSortedList() override;

    virtual const void* KeyOf(void* element) const { return element; }

    bool Insert(void* element) { return InsertWithKey(KeyOf(element), element); }
    bool InsertWithKey(const void* key, void* element);
    void* Find(const void* key) const;
    bool Contains(const void* key) const { return Find(key) != nullptr; }
    void* First() const;
    int32_t Count() const { return count_; }
    int32_t TopLevel() const { return level_; }
    bool RemoveKey(const void* key);
    bool RemoveElement(const void* key);
    bool RemoveFirst();
    void Clear();
    void ForEach(Visitor visit, void* context) const;
    // Visits a snapshot, so the visitor may insert or remove anything.
    void SafeForEach(Visitor visit, void* context, Callback retain, Callback release) const;
    void SafeForEach(Visitor visit, void* context) const { SafeForEach(visit, context, retain_, release_); }
    bool AppendAllTo(RtmfpHandleList& list) const;
    bool InsertAllFrom(const RtmfpHandleList& list);

protected:
    explicit RtmfpSortedList(bool replaceOnEqual, RtmfpFunctionComparator::Function less,
                             RtmfpFunctionComparator::Function equal);

private:
    static constexpr int kLevels = 20;
    struct Node {
        void* element;
        Node* forward[1]; // one per level 0..L
    };
    static Node* NewNode(int level);
    // Fills the predecessors of every level; the level-0 candidate is found past ties.
    Node* Search(const void* key, Node** update, bool* tiesPassed) const;
    bool RemoveMatching(const void* key, bool identity);
    void Unlink(Node* node, Node** update);
    int RandomLevel();

    RtmfpComparator* comparator_;
    bool ownsComparator_;
    bool replaceOnEqual_ = false;
    Callback retain_;
    Callback release_;
    int32_t count_ = 0;
    int32_t level_ = 0;
    Node* head_;
    RtmfpRandom levels_;
};

// Objects ordered by a function pair; an equal element replaces the stored one.
class RtmfpSet : public RtmfpSortedList {
public:
    RtmfpSet(RtmfpFunctionComparator::Function less = RtmfpIdentityLess,
             RtmfpFunctionComparator::Function equal = RtmfpIdentityEqual)
        : RtmfpSortedList(true, less, equal)
    {
    }
    bool AddAll(const RtmfpSet* source);
};

// A retained key and value, both released with the pair.
class RtmfpMapEntry : public RtmfpRefObject {
public:
    RtmfpMapEntry(RtmfpRefObject* key, RtmfpRefObject* value);
    ~RtmfpMapEntry() override;
    virtual RtmfpRefObject* Key() const { return key_; }
    virtual RtmfpRefObject* Value() const { return value_; }

private:
    RtmfpRefObject* key_;
    RtmfpRefObject* value_;
};

class RtmfpMap : public RtmfpSortedList {
public:
    using EntryVisitor = bool (*)(RtmfpRefObject* key, RtmfpRefObject* value, void* context);
    RtmfpMap(RtmfpFunctionComparator::Function less, RtmfpFunctionComparator::Function equal)
        : RtmfpSortedList(true, less, equal)
    {
    }
    const void* KeyOf(void* element) const override { return static_cast<RtmfpMapEntry*>(element)->Key(); }
    virtual RtmfpMapEntry* MakeEntry(RtmfpRefObject* key, RtmfpRefObject* value);

    RtmfpRefObject* Get(const RtmfpRefObject* key) const;
    bool Put(RtmfpRefObject* value, RtmfpRefObject* key);
    bool Remove(const RtmfpRefObject* key) { return RemoveKey(key); }
    void ForEachEntry(EntryVisitor visit, void* context) const;
    void SafeForEachEntry(EntryVisitor visit, void* context) const;
};

class RtmfpUInt64MapEntry : public RtmfpRefObject {
public:
    RtmfpUInt64MapEntry(uint64_t key, RtmfpRefObject* value);
    ~RtmfpUInt64MapEntry() override;
    virtual const uint64_t* Key() const { return &key_; }
    virtual RtmfpRefObject* Value() const { return value_; }

private:
    uint64_t key_;
    RtmfpRefObject* value_;
};

class RtmfpUInt64Map : public RtmfpSortedList {
public:
    using EntryVisitor = bool (*)(uint64_t key, RtmfpRefObject* value, void* context);
    RtmfpUInt64Map() : RtmfpSortedList(true, RtmfpUInt64Less, RtmfpUInt64Equal) {}
    const void* KeyOf(void* element) const override
    {
        return static_cast<RtmfpUInt64MapEntry*>(element)->Key();
    }
    virtual RtmfpUInt64MapEntry* MakeEntryFromKey(uint64_t key, RtmfpRefObject* value);

    RtmfpRefObject* Get(uint64_t key) const;
    bool Put(RtmfpRefObject* value, uint64_t key);
    bool Remove(uint64_t key) { return RemoveKey(&key); }
    void ForEachEntry(EntryVisitor visit, void* context) const;
    void SafeForEachEntry(EntryVisitor visit, void* context) const;
};
