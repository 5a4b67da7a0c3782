#include "kestrel/debugger/telemetry/TlmWriterTables.h"

#include <cstring>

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

TlmWriterTables::TlmWriterTables() = default;

void TlmWriterTables::AddString(const char* str) { AddStringN(str, static_cast<uint32_t>(std::strlen(str))); }

void TlmWriterTables::AddStringN(const char* str, uint32_t length) {
    strings_.Put(std::string(str, length), nextString_++);
}

void TlmWriterTables::AddTraits(const TlmTraits* traits) { traits_.Put(traits, nextTraits_++); }

void TlmWriterTables::AddObject(TlmValue* value) { objects_.Put(value, nextObject_++); }

int32_t TlmWriterTables::FindString(const char* str, uint32_t length) {
    if (strings_.Count() == 0) return -1;
    const int32_t* index = strings_.Find(std::string(str, length));
    return index ? *index : -1;
}

int32_t TlmWriterTables::FindTraits(const TlmTraits* traits) {
    const int32_t* index = traits_.Find(traits);
    return index ? *index : -1;
}

int32_t TlmWriterTables::FindObject(TlmValue* value) {
    const int32_t* index = objects_.Find(value);
    return index ? *index : -1;
}

void TlmWriterTables::ClearStrings() {
    strings_.Clear();
    nextString_ = 0;
}

void TlmWriterTables::ClearTraits() {
    traits_.Clear();
    nextTraits_ = 0;
}

void TlmWriterTables::ClearObjects() {
    objects_.Clear();
    nextObject_ = 0;
}

void TlmWriterTables::ClearAll() {
    ClearStrings();
    ClearObjects();
    ClearTraits();
}

uint64_t TlmWriterTables::MemoryEstimate() const {
    return (strings_.BucketCount() + traits_.BucketCount() + objects_.BucketCount()) * 8 + sizeof(*this);
}
