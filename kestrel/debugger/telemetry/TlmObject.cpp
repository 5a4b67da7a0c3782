/*
 * Holds a decoded object in two parts: sealed slots, sized from the traits' member count, matched
 * by name when read and written in slot order, and dynamic members, kept as parallel lists of
 * names and values. The object owns its variants and deletes them. A dynamic pass alternates
 * NextDynamicName, which moves iteration_, with WriteDynamicValue, which writes the entry
 * iteration_ points at.
 */
#include "kestrel/debugger/telemetry/TlmObject.h"

#include <cstring>

#include "kestrel/debugger/telemetry/TlmReader.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"

// Consumes the value and reports it as handled; returning false would make ReadObject skip one
// value too many.
bool TlmObjectValue::ReadDynamicMember(TlmReader* reader, const char*) {
    reader->SkipValue();
    return true;
}

TlmObject::TlmObject(TlmTraits* traits) : traits_(traits), sealed_(static_cast<size_t>(traits->MemberCount()), nullptr) {}

TlmObject::~TlmObject() {
    for (TlmVariant* v : sealed_) delete v;
    for (TlmVariant* v : dynamicValues_) delete v;
}

void TlmObject::WriteSealedMembers(TlmWriter* writer) {
    for (TlmVariant* v : sealed_) writer->WriteVariant(v);  // an empty slot goes out as null
}

bool TlmObject::ReadSealedMember(TlmReader* reader, const char* name) {
    for (size_t i = 0; i < sealed_.size(); i++) {
        const char* member = traits_->MemberName(static_cast<int32_t>(i));
        if (!member || std::strcmp(member, name) != 0) continue;
        if (!sealed_[i]) sealed_[i] = new TlmVariant;
        reader->ReadVariant(sealed_[i]);
        return true;
    }
    return false;
}

const char* TlmObject::NextDynamicName() {
    // iteration_ rests at -1, so the first call yields entry 0; reaching the end resets it and the
    // next call starts a new pass.
    if (iteration_ + 1 < DynamicCount()) return dynamicNames_[static_cast<size_t>(++iteration_)].c_str();
    iteration_ = -1;
    return nullptr;
}

void TlmObject::WriteDynamicValue(TlmWriter* writer) {
    if (iteration_ >= 0 && iteration_ < DynamicCount()) writer->WriteVariant(dynamicValues_[static_cast<size_t>(iteration_)]);
}

bool TlmObject::ReadDynamicMember(TlmReader* reader, const char* name) {
    dynamicNames_.emplace_back(name);
    auto* v = new TlmVariant;
    // Listed before it is filled, so names and values stay equally long even when the read fails.
    dynamicValues_.push_back(v);
    reader->ReadVariant(v);
    return true;
}

const TlmVariant* TlmObject::Sealed(int32_t i) const {
    return i >= 0 && static_cast<size_t>(i) < sealed_.size() ? sealed_[static_cast<size_t>(i)] : nullptr;
}

void TlmObject::AddDynamic(const char* name, const TlmVariant& value) {
    dynamicNames_.emplace_back(name);
    auto* v = new TlmVariant;
    v->CopyFrom(value);
    dynamicValues_.push_back(v);
}

void TlmObject::SetSealed(int32_t i, const TlmVariant& value) {
    if (i < 0 || static_cast<size_t>(i) >= sealed_.size()) return;
    if (!sealed_[static_cast<size_t>(i)]) sealed_[static_cast<size_t>(i)] = new TlmVariant;
    sealed_[static_cast<size_t>(i)]->CopyFrom(value);
}
