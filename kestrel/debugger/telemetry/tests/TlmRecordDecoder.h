// The receiver's view of the telemetry stream in tests: every top-level
// object rendered as text, with the tables kept as a receiver keeps them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmObject.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"

namespace tlmtest {

inline std::string Render(const TlmVariant* v);

// Objects being rendered: one met again inside itself shows as "@".
inline std::vector<const void*>& RenderingNow() {
    static std::vector<const void*> open;
    return open;
}

inline std::string RenderObject(TlmObjectValue* value) {
    auto* object = dynamic_cast<TlmObject*>(value);
    if (!object) return "?";
    for (const void* open : RenderingNow())
        if (open == object) return "@";
    RenderingNow().push_back(object);
    TlmTraits* traits = object->GetTraits();
    std::string s = std::string(traits->ClassName()) + "{";
    for (int32_t i = 0; i < traits->MemberCount(); i++)
        s += std::string(i ? "," : "") + traits->MemberName(i) + "=" + Render(object->Sealed(i));
    for (int32_t i = 0; i < object->DynamicCount(); i++)
        s += std::string(i || traits->MemberCount() ? "," : "") + object->DynamicName(i) + ":" + Render(object->Dynamic(i));
    RenderingNow().pop_back();
    return s + "}";
}

// An array as [dense elements;key:value pairs].
inline std::string RenderArray(TlmArray* array) {
    std::string s = "[";
    TlmByteArray* dense = array->DenseStream();
    dense->Rewind();
    for (uint32_t i = 0; i < array->DenseCount(); i++) {
        TlmVariant v;
        if (!dense->ReadVariant(&v)) return s + "!]";
        s += std::string(i ? "," : "") + Render(&v);
    }
    TlmByteArray* pairs = array->AssociativeStream();
    pairs->Rewind();
    bool first = true;
    while (const char* key = array->NextKey()) {
        std::string name = key;
        TlmVariant v;
        if (!pairs->ReadVariant(&v)) return s + "!]";
        s += std::string(first ? ";" : ",") + name + ":" + Render(&v);
        first = false;
    }
    pairs->Rewind();
    return s + "]";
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
    case tlm::kArray:
        return RenderArray(static_cast<TlmArray*>(v->value));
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
