#pragma once
// The fixed classes of the telemetry stream: the records the session writes,
// the request it accepts and the replies it sends back.
#include <cstdint>
#include <optional>
#include <string>

#include "kestrel/debugger/telemetry/TlmObject.h"

class TlmArray;

namespace tlm {
TlmTraits* ValueTraits();
TlmTraits* SpanTraits();
TlmTraits* TimeTraits();
TlmTraits* SpanValueTraits();
TlmTraits* RequestTraits();
TlmTraits* ResponseTraits();
TlmTraits* ErrorTraits();
TlmTraits* RectTraits();
}  // namespace tlm

// A stack record whose members a callable writes in member order.
template <typename WriteMembers>
class TlmRecord : public TlmRecordValue {
public:
    TlmRecord(TlmTraits* traits, WriteMembers write) : traits_(traits), write_(write) {}
    TlmTraits* GetTraits() override { return traits_; }
    void WriteSealedMembers(TlmWriter* writer) override { write_(writer); }

private:
    TlmTraits* traits_;
    WriteMembers write_;
};

class TlmRect : public TlmRecordValue {
public:
    TlmRect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) : xmin_(xmin), xmax_(xmax), ymin_(ymin), ymax_(ymax) {}
    TlmTraits* GetTraits() override { return tlm::RectTraits(); }
    void WriteSealedMembers(TlmWriter* writer) override;

private:
    int32_t xmin_, xmax_, ymin_, ymax_;
};

// A command from the receiver.
class TlmRequest : public TlmObjectValue {
public:
    ~TlmRequest() override;
    TlmTraits* GetTraits() override { return tlm::RequestTraits(); }
    void WriteSealedMembers(TlmWriter*) override {}
    bool ReadSealedMember(TlmReader* reader, const char* name) override;

    const char* Method() const { return method_ ? method_->c_str() : nullptr; }
    TlmArray* Params() const { return params_; }
    int32_t Id() const { return id_; }
    bool HasId() const { return hasId_; }

private:
    std::optional<std::string> method_;
    TlmArray* params_ = nullptr;
    int32_t id_ = -1;
    bool hasId_ = false;
};

// A command's answer: result, then an error object or null, then the id.
class TlmResponse : public TlmRecordValue {
public:
    enum class Kind { kBool, kUint, kError, kValue };
    static TlmResponse Bool(bool result, int32_t id) { return TlmResponse(Kind::kBool, result ? 1u : 0u, 0, nullptr, id); }
    static TlmResponse Uint(uint32_t result, int32_t id) { return TlmResponse(Kind::kUint, result, 0, nullptr, id); }
    static TlmResponse Error(int32_t code, const char* message, int32_t id) {
        return TlmResponse(Kind::kError, 0, code, message, id);
    }
    // Any value as the result; the caller keeps it alive until the response is sent.
    static TlmResponse Value(const TlmVariant* result, int32_t id) {
        return TlmResponse(Kind::kValue, 0, 0, nullptr, id, result);
    }
    TlmTraits* GetTraits() override { return tlm::ResponseTraits(); }
    void WriteSealedMembers(TlmWriter* writer) override;

private:
    TlmResponse(Kind kind, uint32_t result, int32_t code, const char* message, int32_t id,
                const TlmVariant* value = nullptr)
        : kind_(kind), result_(result), code_(code), message_(message), id_(id), value_(value) {}
    Kind kind_;
    uint32_t result_;
    int32_t code_;
    const char* message_;
    int32_t id_;
    const TlmVariant* value_;
};
