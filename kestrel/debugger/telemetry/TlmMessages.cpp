#include "kestrel/debugger/telemetry/TlmMessages.h"

#include <cstring>

#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmReader.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"

namespace {

const char* const kValueMembers[] = {"name", "value"};
const char* const kSpanMembers[] = {"name", "span", "delta"};
const char* const kTimeMembers[] = {"name", "delta"};
const char* const kSpanValueMembers[] = {"name", "span", "delta", "value"};
const char* const kRequestMembers[] = {"method", "params", "id"};
const char* const kResponseMembers[] = {"result", "error", "id"};
const char* const kErrorMembers[] = {"code", "message", "data"};
const char* const kRectMembers[] = {"xmin", "xmax", "ymin", "ymax"};

TlmObjectValue* NewRequest(TlmContext*) { return new TlmRequest; }

// An error object: code, message, and no data.
class TlmErrorObject : public TlmRecordValue {
public:
    TlmErrorObject(int32_t code, const char* message) : code_(code), message_(message) {}
    TlmTraits* GetTraits() override { return tlm::ErrorTraits(); }
    void WriteSealedMembers(TlmWriter* writer) override {
        writer->WriteInt(code_);
        writer->WriteString(message_);
        writer->WriteString(nullptr);
    }

private:
    int32_t code_;
    const char* message_;
};

}  // namespace

namespace tlm {
TLM_DEFINE_TRAITS(ValueTraits, ".value", kValueMembers)
TLM_DEFINE_TRAITS(SpanTraits, ".span", kSpanMembers)
TLM_DEFINE_TRAITS(TimeTraits, ".time", kTimeMembers)
TLM_DEFINE_TRAITS(SpanValueTraits, ".spanValue", kSpanValueMembers)
TLM_DEFINE_TRAITS(RequestTraits, ".request", kRequestMembers, , &NewRequest)
TLM_DEFINE_TRAITS(ResponseTraits, ".response", kResponseMembers)
TLM_DEFINE_TRAITS(ErrorTraits, ".error", kErrorMembers)
TLM_DEFINE_TRAITS(RectTraits, ".rect", kRectMembers)
}  // namespace tlm

void TlmRect::WriteSealedMembers(TlmWriter* writer) {
    writer->WriteInt(xmin_);
    writer->WriteInt(xmax_);
    writer->WriteInt(ymin_);
    writer->WriteInt(ymax_);
}

TlmRequest::~TlmRequest() { TlmValue::Release(params_); }

bool TlmRequest::ReadSealedMember(TlmReader* reader, const char* name) {
    if (std::strcmp(name, "method") == 0) {
        method_ = reader->ReadString();
    } else if (std::strcmp(name, "params") == 0) {
        TlmArray* params = reader->ReadArray();
        TlmValue::Retain(params);
        TlmValue::Release(params_);
        params_ = params;
    } else if (std::strcmp(name, "id") == 0) {
        uint8_t m = reader->PeekMarker();
        if (m == tlm::kNull) {
            reader->SkipValue();
            id_ = -1;
            hasId_ = false;
        } else {
            id_ = reader->ReadInt();
            hasId_ = reader->ErrorState() == TlmReader::kNone;
        }
    } else {
        return false;
    }
    return true;
}

void TlmResponse::WriteSealedMembers(TlmWriter* writer) {
    switch (kind_) {
    case Kind::kBool:
        writer->WriteBool(result_ != 0);
        writer->WriteObject(nullptr);
        break;
    case Kind::kUint:
        writer->WriteUint(result_);
        writer->WriteObject(nullptr);
        break;
    case Kind::kError: {
        writer->WriteString(nullptr);
        TlmErrorObject error(code_, message_);
        writer->WriteObject(&error);
        break;
    }
    case Kind::kValue:
        writer->WriteVariant(value_);
        writer->WriteObject(nullptr);
        break;
    }
    writer->WriteInt(id_);
}
