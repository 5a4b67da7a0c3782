// The receiver's view of the telemetry stream in tests: every top-level
// object rendered as text, with the tables kept as a receiver keeps them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmObject.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"
#include "kestrel/debugger/telemetry/TlmSimpleValues.h"

namespace tlmtest {

inline std::string Render(const TlmVariant* v);

inline std::string RenderObject(TlmObjectValue* value) {
    auto* object = dynamic_cast<TlmObject*>(value);
    if (!object) return "?";
    TlmTraits* traits = object->GetTraits();
    std::string s = std::string(traits->ClassName()) + "{";
    for (int32_t i = 0; i < traits->MemberCount(); i++)
        s += std::string(i ? "," : "") + traits->MemberName(i) + "=" + Render(object->Sealed(i));
    return s + "}";
}

inline std::string Render(const TlmVariant* v) {
    if (!v) return "empty";
    char b[64];
    switch (v->marker) {
    case tlm::kNull:
        return "null";
    case tlm::kFalse:
        return "false";
    case tlm::kTrue:
        return "true";
    case tlm::kInteger:
        return std::to_string(v->i);
    case tlm::kDouble:
        std::snprintf(b, sizeof b, "%.17g", v->d);
        return std::string("d:") + b;
    case tlm::kString:
        return std::string("'") + v->text + "'";
    case tlm::kObject:
        return RenderObject(static_cast<TlmObjectValue*>(v->value));
    case tlm::kUintVector: {
        std::string s = "u[";
        for (uint32_t e : static_cast<TlmUintVector*>(v->value)->elements) s += (s.size() > 2 ? "," : "") + std::to_string(e);
        return s + "]";
    }
    case tlm::kDoubleVector:
        return "d[" + std::to_string(static_cast<TlmDoubleVector*>(v->value)->elements.size()) + "]";
    case tlm::kByteArray: {
        // Zero bytes as '|', so that a list of terminated names reads as text; other
        // unprintable bytes as \xNN.
        auto* bytes = static_cast<TlmByteArray*>(v->value);
        std::string s = "b'";
        for (uint32_t i = 0; i < bytes->Length(); i++) {
            const uint8_t c = bytes->Data()[i];
            if (c == 0) {
                s += '|';
            } else if (c >= 0x20 && c < 0x7F) {
                s += char(c);
            } else {
                std::snprintf(b, sizeof b, "\\x%02x", c);
                s += b;
            }
        }
        return s + "'";
    }
    default:
        return "marker:" + std::to_string(v->marker);
    }
}

// Decodes whole top-level objects from bytes; stops at the first value that
// is not complete.
inline std::vector<std::string> DecodeRecords(const std::vector<uint8_t>& bytes) {
    TlmReaderTables tables;
    TlmContext context;
    context.readerTables = &tables;
    TlmByteArray stream(&context);
    stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::vector<std::string> records;
    while (stream.Available() > 0) {
        TlmVariant v;
        if (!stream.ReadVariant(&v)) break;
        records.push_back(Render(&v));
        v.Clear();
        tables.ReleaseObjects();  // object references reach only within one value
    }
    return records;
}

}  // namespace tlmtest
