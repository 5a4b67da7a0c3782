#include "kestrel/debugger/telemetry/TlmWriterTables.h"

#include <cstring>

namespace {
// Buckets each map starts with.
constexpr size_t kInitialBuckets = 128;
}  // namespace

namespace tlm {

uint32_t StringHash(const char* bytes, size_t length) {
    uint32_t hash = 0;
    for (size_t i = 0; i < length; i++) {
        uint32_t byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i])));
        hash = ((hash << 4) | (hash >> 28)) ^ byte;
    }
    return hash;
}

uint32_t PointerHash(const void* p) {
    uint64_t address = reinterpret_cast<uintptr_t>(p);
    uint32_t hash = 2166136261u;
    for (int i = 0; i < 8; i++) {
        uint32_t byte = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(address >> (8 * i))));
        hash = (hash ^ byte) * 16777619u;
    }
    return hash;
}

}  // namespace tlm

TlmWriterTables::TlmWriterTables() {
    strings_.reserve(kInitialBuckets);
    traits_.reserve(kInitialBuckets);
    objects_.reserve(kInitialBuckets);
}

void TlmWriterTables::AddString(const char* str) { AddStringN(str, static_cast<uint32_t>(std::strlen(str))); }

void TlmWriterTables::AddStringN(const char* str, uint32_t length) {
    strings_[std::string(str, length)] = nextString_++;
}

void TlmWriterTables::AddTraits(const TlmTraits* traits) { traits_[traits] = nextTraits_++; }

void TlmWriterTables::AddObject(TlmValue* value) { objects_[value] = nextObject_++; }

int32_t TlmWriterTables::FindString(const char* str, uint32_t length) {
    if (strings_.empty()) return -1;
    auto it = strings_.find(std::string(str, length));
    return it == strings_.end() ? -1 : it->second;
}

int32_t TlmWriterTables::FindTraits(const TlmTraits* traits) {
    auto it = traits_.find(traits);
    return it == traits_.end() ? -1 : it->second;
}

int32_t TlmWriterTables::FindObject(TlmValue* value) {
    auto it = objects_.find(value);
    return it == objects_.end() ? -1 : it->second;
}

void TlmWriterTables::ClearStrings() {
    strings_.clear();
    nextString_ = 0;
}

void TlmWriterTables::ClearTraits() {
    traits_.clear();
    nextTraits_ = 0;
}

void TlmWriterTables::ClearObjects() {
    objects_.clear();
    nextObject_ = 0;
}

void TlmWriterTables::ClearAll() {
    ClearStrings();
    ClearObjects();
    ClearTraits();
}

uint64_t TlmWriterTables::MemoryEstimate() const {
    return (strings_.bucket_count() + traits_.bucket_count() + objects_.bucket_count()) * 8 + sizeof(*this);
}
