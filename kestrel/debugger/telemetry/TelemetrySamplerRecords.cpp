#include "kestrel/debugger/telemetry/TelemetrySamplerRecords.h"

#include <vector>

#include "kestrel/debugger/telemetry/TlmSimpleValues.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"

namespace {

const char* const kSampleMembers[] = {"time", "numticks", "ticktimes", "callstack"};
const char* const kDeallocationMembers[] = {"time", "id"};
const char* const kAllocationMembers[] = {"time", "id", "size", "stackid", "type"};
const char* const kReallocationMembers[] = {"time", "id", "size", "stackid"};

// A fixed vector holding a copy of the values (null without values), retained.
// The copies live until the whole record is written: the writer knows values by
// their address, and a copy freed early could come back at the same address as
// the next and be sent as a reference to the first.
template <typename Vector, typename Source>
Vector* VectorCopy(const Source* values, uint32_t count) {
    if (!values) return nullptr;
    auto* v = new Vector(std::vector<typename decltype(Vector::elements)::value_type>(values, values + count), true);
    TlmValue::Retain(v);
    return v;
}

template <typename Vector>
void WriteVector(TlmWriter* writer, Vector* v, void (TlmWriter::*write)(Vector*)) {
    if (v)
        (writer->*write)(v);
    else
        writer->WriteString(nullptr);
}

}  // namespace

namespace tlm {
TLM_DEFINE_TRAITS(SamplerSampleTraits, "Sampler_sample", kSampleMembers)
TLM_DEFINE_TRAITS(DeallocationTraits, ".memory.deallocation", kDeallocationMembers)
TLM_DEFINE_TRAITS(ObjectAllocationTraits, ".memory.objectAllocation", kAllocationMembers)
TLM_DEFINE_TRAITS(ReallocationTraits, ".memory.reallocation", kReallocationMembers)
}  // namespace tlm

void TlmSamplerSample::WriteSealedMembers(TlmWriter* writer) {
    writer->WriteSize(time_);
    writer->WriteUint(ticks_);
    TlmDoubleVector* tickTimes = VectorCopy<TlmDoubleVector>(tickTimes_, tickCount_);
    TlmUintVector* callstack = VectorCopy<TlmUintVector>(callstack_, frameCount_);
    WriteVector(writer, tickTimes, &TlmWriter::WriteDoubleVector);
    WriteVector(writer, callstack, &TlmWriter::WriteUintVector);
    TlmValue::Release(tickTimes);
    TlmValue::Release(callstack);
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
