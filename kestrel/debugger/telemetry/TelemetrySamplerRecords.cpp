#include "kestrel/debugger/telemetry/TelemetrySamplerRecords.h"

#include <vector>

#include "kestrel/debugger/telemetry/TlmSimpleValues.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"

namespace {

const char* const kSampleMembers[] = {"time", "numticks", "ticktimes", "callstack"};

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
TLM_DEFINE_TRAITS(SamplerSampleTraits, "Sampler_sample", kSampleMembers)
}  // namespace tlm

void TlmSamplerSample::WriteSealedMembers(TlmWriter* writer) {
    writer->WriteSize(time_);
    writer->WriteUint(ticks_);
    WriteVectorCopy<TlmDoubleVector>(writer, tickTimes_, tickCount_, &TlmWriter::WriteDoubleVector);
    WriteVectorCopy<TlmUintVector>(writer, callstack_, frameCount_, &TlmWriter::WriteUintVector);
}
