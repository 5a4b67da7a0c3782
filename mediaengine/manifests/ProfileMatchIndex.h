#pragma once
// Finds whether a profile description matches one already listed, in constant
// time: a list of tens of thousands of descriptions (a manifest of a few
// hundred representations a set) must not be scanned once per new one.
//
// Two descriptions match when bandwidth and flags are equal and each of width,
// height and codecs is equal or unknown (0, empty) on either side. Each listed
// entry is filed under the eight forms of it with some of those three fields
// left out; a new description looks for the form that leaves out its own
// unknown fields, with each known field either its value or unknown.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

struct ProfileEntry;

class ProfileMatchIndex {
public:
    ProfileMatchIndex() : keys_(16, Hash{}, Equal{&tests_}) {}
    ProfileMatchIndex(const ProfileMatchIndex&) = delete;
    ProfileMatchIndex& operator=(const ProfileMatchIndex&) = delete;

    // e must stay where it is until Clear.
    void Add(const ProfileEntry* e);
    bool HasMatch(const ProfileEntry& e) const;
    void Clear() { keys_.clear(); }
    // Entries compared so far (the work a match costs).
    uint64_t Comparisons() const { return tests_; }

private:
    struct Key {
        const ProfileEntry* entry;
        uint8_t leftOut;  // the fields this form leaves out
    };
    struct Hash {
        size_t operator()(const Key& k) const;
    };
    struct Equal {
        uint64_t* tests;
        bool operator()(const Key& a, const Key& b) const;
    };

    uint64_t tests_ = 0;
    std::unordered_set<Key, Hash, Equal> keys_;
};
