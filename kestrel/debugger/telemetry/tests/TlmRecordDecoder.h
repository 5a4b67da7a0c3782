// The receiver's view of the telemetry stream in tests: every top-level
// object rendered as text, with the tables kept as a receiver keeps them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmDictionary.h"
#include "kestrel/debugger/telemetry/TlmObject.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"
#include "kestrel/debugger/telemetry/TlmSimpleValues.h"

namespace tlmtest {

// Renders telemetry bytes as compact text so that a test can compare a whole object with one
// string. DecodeRecords puts the bytes into a stream bound to one set of reader tables, reads a
// value at a time and hands it to Render, which picks the text form by marker. The container
// renderers call Render again for their members, hence this declaration ahead of them. Arrays are
// read through their own streams, so rendering moves those streams' positions. RenderingNow is one
// list shared by all calls; it holds the objects on the current path and cuts cycles short.
inline std::string Render(const TlmVariant* v);

// Objects being rendered: one met again inside itself shows as "@".
inline std::vector<const void*>& RenderingNow() {
    static std::vector<const void*> open;
    return open;
}

// Sealed members come first as name=value, then dynamic ones as name:value, so a class Foo with
// sealed a and dynamic b gives "Foo{a=1,b:2}". A value that is not a TlmObject gives "?".
inline std::string RenderObject(TlmObjectValue* value) {
    auto* object = dynamic_cast<TlmObject*>(value);
    if (!object) return "?";
    // Objects are compared by address, so two distinct objects with equal contents are both
    // written out in full.
    for (const void* open : RenderingNow())
        if (open == object) return "@";
    RenderingNow().push_back(object);
    TlmTraits* traits = object->GetTraits();
    std::string s = std::string(traits->ClassName()) + "{";
    for (int32_t i = 0; i < traits->MemberCount(); i++)
        s += std::string(i ? "," : "") + traits->MemberName(i) + "=" + Render(object->Sealed(i));
    for (int32_t i = 0; i < object->DynamicCount(); i++)
        s += std::string(i || traits->MemberCount() ? "," : "") + object->DynamicName(i) + ":" + Render(object->Dynamic(i));
    // Taken off again so that "@" marks nesting alone: an object referenced by two siblings is
    // rendered in full both times.
    RenderingNow().pop_back();
    return s + "}";
}

// Elements go through double with 17 significant digits, which keeps 32-bit integers exact and
// tells any two different doubles apart. A fixed vector of 1 and 2 gives "<int fixed:1,2>".
template <typename T>
inline std::string RenderNumbers(const char* kind, const TlmTypedVector<T>* v) {
    std::string s = std::string("<") + kind + (v->fixed ? " fixed" : "") + ":";
    for (size_t i = 0; i < v->elements.size(); i++) {
        char b[32];
        std::snprintf(b, sizeof b, "%.17g", double(v->elements[i]));
        s += std::string(i ? "," : "") + b;
    }
    return s + ">";
}

inline std::string RenderArray(TlmArray* array);

// A vector of objects: its type name and each element's one value.
inline std::string RenderObjectVector(const TlmObjectVector* v) {
    std::string s = "<" + v->typeName + ":";
    for (size_t i = 0; i < v->elements.size(); i++) {
        std::string element = v->elements[i] ? RenderArray(v->elements[i]) : "null";
        // RenderArray wraps its text in brackets; cutting one character off each end turns "['a']"
        // into "'a'".
        s += std::string(i ? "," : "") + element.substr(1, element.size() - 2);
    }
    return s + ">";
}

// A dictionary as {{key=>value,...}}, its entries re-read from a scratch stream.
inline std::string RenderDictionary(TlmDictionary* dictionary) {
    // The scratch array is there to lend its dense stream to WriteEntries. The Retain pairs with
    // the Release below, which the short-read path reaches too because it breaks instead of
    // returning.
    auto* scratch = new TlmArray(nullptr, false);
    TlmValue::Retain(scratch);
    TlmByteArray* pairs = scratch->DenseStream();
    dictionary->WriteEntries(pairs);
    pairs->Rewind();
    std::string s = "{{";
    for (int32_t i = 0; i < dictionary->EntryCount(); i++) {
        TlmVariant k, v;
        // Keys and values alternate in the stream, so both are read before anything is appended; a
        // short read adds "!" and ends the list.
        if (!pairs->ReadVariant(&k) || !pairs->ReadVariant(&v)) {
            s += "!";
            break;
        }
        s += std::string(i ? "," : "") + Render(&k) + "=>" + Render(&v);
    }
    TlmValue::Release(scratch);
    return s + "}}";
}

// An array as [dense elements;key:value pairs].
inline std::string RenderArray(TlmArray* array) {
    std::string s = "[";
    TlmByteArray* dense = array->DenseStream();
    // An earlier reader may have left the position anywhere, so each rendering starts from the
    // beginning.
    dense->Rewind();
    for (uint32_t i = 0; i < array->DenseCount(); i++) {
        TlmVariant v;
        // The comma is added after a successful read, so an array cut short after its first
        // element 1 shows as "[1!]".
        if (!dense->ReadVariant(&v)) return s + "!]";
        s += std::string(i ? "," : "") + Render(&v);
    }
    TlmByteArray* pairs = array->AssociativeStream();
    pairs->Rewind();
    bool first = true;
    while (const char* key = array->NextKey()) {
        // Copied before the value is read, so the name does not depend on what that read does to
        // the key's storage.
        std::string name = key;
        TlmVariant v;
        if (!pairs->ReadVariant(&v)) return s + "!]";
        // The semicolon precedes the first pair even without dense elements: "[1,2;a:3]" but
        // "[;a:3]".
        s += std::string(first ? ";" : ",") + name + ":" + Render(&v);
        first = false;
    }
    pairs->Rewind();
    return s + "]";
}

// The marker decides how the value pointer is cast, so marker and value must agree. Doubles carry
// "d:" to keep them apart from integers: 3 shows as "3" and 3.0 as "d:3". A null pointer gives
// "empty", unlike a null value, which gives "null".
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
    case tlm::kIntVector:
        return RenderNumbers("int", static_cast<TlmIntVector*>(v->value));
    case tlm::kUintVector:
        return RenderNumbers("uint", static_cast<TlmUintVector*>(v->value));
    case tlm::kDoubleVector:
        return RenderNumbers("Number", static_cast<TlmDoubleVector*>(v->value));
    case tlm::kObjectVector:
        return RenderObjectVector(static_cast<TlmObjectVector*>(v->value));
    case tlm::kDictionary:
        return RenderDictionary(static_cast<TlmDictionary*>(v->value));
    case tlm::kDate:
        std::snprintf(b, sizeof b, "%.17g", static_cast<TlmDate*>(v->value)->milliseconds);
        return std::string("date:") + b;
    case tlm::kXml:
    case tlm::kXmlDoc: {
        auto* xml = static_cast<TlmXml*>(v->value);
        return std::string(xml->document ? "xmldoc:'" : "xml:'") + xml->text + "'";
    }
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
    // The tables outlive the single record, so what ReleaseObjects leaves in them is there for the
    // next one. Declaring tables, context and stream in this order destroys them in reverse, so no
    // pointer between them outlives its target.
    TlmReaderTables tables;
    TlmContext context;
    context.readerTables = &tables;
    TlmByteArray stream(&context);
    stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::vector<std::string> records;
    while (stream.Available() > 0) {
        TlmVariant v;
        // Records decoded before an incomplete value are still returned, so a test sees how far
        // decoding got.
        if (!stream.ReadVariant(&v)) break;
        records.push_back(Render(&v));
        v.Clear();
        tables.ReleaseObjects();  // object references reach only within one value
    }
    return records;
}

}  // namespace tlmtest
