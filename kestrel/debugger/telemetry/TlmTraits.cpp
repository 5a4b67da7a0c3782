/*
 * Describes a class as announced on the wire, collecting its member names one at a time. A
 * registered descriptor, when there is one, supplies the instances and the class name, but the
 * member names stay those that were read.
 */
#include "kestrel/debugger/telemetry/TlmTraits.h"

#include "kestrel/debugger/telemetry/TlmObject.h"

TlmStreamTraits::TlmStreamTraits(std::string className, int32_t capacity, bool dynamic, TlmTraits* registered)
    : className_(std::move(className)), capacity_(capacity), dynamic_(dynamic), registered_(registered) {}

TlmObjectValue* TlmStreamTraits::CreateInstance(TlmContext* context) {
    if (registered_) return registered_->CreateInstance(context);
    // The object is handed this descriptor, which therefore has to outlive it.
    return new TlmObject(this);
}

const char* TlmStreamTraits::ClassName() const { return registered_ ? registered_->ClassName() : className_.c_str(); }

const char* TlmStreamTraits::MemberName(int32_t i) const {
    // The pointer lasts until the next AddMember, which may move the strings.
    return i >= 0 && i < MemberCount() ? members_[static_cast<size_t>(i)].c_str() : nullptr;
}

void TlmStreamTraits::AddMember(const char* name, uint32_t length) {
    // The capacity is the count the wire announced; no more names than that.
    if (MemberCount() < capacity_) members_.emplace_back(name, length);
}
