#include "kestrel/debugger/telemetry/TelemetrySamplerRecords.h"

#include <vector>

#include "kestrel/debugger/telemetry/TlmSimpleValues.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"

namespace {

const char* const kSampleMembers[] = {"time", "numticks", "ticktimes", "callstack"};
const char* const kDeallocationMembers[] = {"time", "id"};
const char* const kAllocationMembers[] = {"time", "id", "size", "stackid", "type"};
const char* const kReallocationMembers[] = {"time", "id", "size", "stackid"};

// A fixed vector holding a copy of the values, released right after it is written.
template <typename Vector, typename Source>
void WriteVectorCopy(TlmWriter* writer, const Source* values, uint32_t count,
                     void (TlmWriter::*write)(Vector*)) {
    if (!values) {
        writer->WriteString(nullptr);
        return;
    }
    auto* v = new Vector(std::vector<typename decltype(Vector::elements)::value_type>(values, values + count), true);
    TlmValue::Retain(v);
    (writer->*write)(v);
    TlmValue::Release(v);
}

}  // namespace

namespace tlm {
#define TLM_TRAITS(fn, name, members)                                                              \
    TlmTraits* fn() {                                                                               \
        static TlmStaticTraits traits(name, members, int32_t(sizeof(members) / sizeof(members[0]))); \
        return &traits;                                                                             \
    }
TLM_TRAITS(SamplerSampleTraits, "Sampler_sample", kSampleMembers)
TLM_TRAITS(DeallocationTraits, ".memory.deallocation", kDeallocationMembers)
TLM_TRAITS(ObjectAllocationTraits, ".memory.objectAllocation", kAllocationMembers)
TLM_TRAITS(ReallocationTraits, ".memory.reallocation", kReallocationMembers)
#undef TLM_TRAITS
}  // namespace tlm

void TlmSamplerSample::WriteSealedMembers(TlmWriter* writer) {
    writer->WriteSize(time_);
    writer->WriteUint(ticks_);
    WriteVectorCopy<TlmDoubleVector>(writer, tickTimes_, tickCount_, &TlmWriter::WriteDoubleVector);
    WriteVectorCopy<TlmUintVector>(writer, callstack_, frameCount_, &TlmWriter::WriteUintVector);
}

TlmTraits* TlmMemoryRecord::GetTraits() {
    switch (kind_) {
    case Kind::kDeallocation:
        return tlm::DeallocationTraits();
    case Kind::kAllocation:
        return tlm::ObjectAllocationTraits();
    case Kind::kReallocation:
        break;
    }
    return tlm::ReallocationTraits();
}

void TlmMemoryRecord::WriteSealedMembers(TlmWriter* writer) {
    writer->WriteSize(time_);
    writer->WriteDouble(id_);
    if (kind_ == Kind::kDeallocation) return;
    writer->WriteUint(size_);
    writer->WriteUint(stackId_);
    if (kind_ == Kind::kAllocation) writer->WriteString(type_);
}
