#include "kestrel/debugger/telemetry/TlmWriter.h"

#include <cstring>

#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmDictionary.h"
#include "kestrel/debugger/telemetry/TlmObject.h"
#include "kestrel/debugger/telemetry/TlmReader.h"
#include "kestrel/debugger/telemetry/TlmSimpleValues.h"
#include "kestrel/debugger/telemetry/TlmWriterTables.h"

namespace {
// The integer range that the 29-bit integer form holds.
constexpr int64_t kIntMin = -(int64_t(1) << 28);
constexpr int64_t kIntMax = (int64_t(1) << 28) - 1;

void PutBigEndian(uint8_t* out, uint64_t bits, int bytes) {
    for (int i = 0; i < bytes; i++) out[i] = static_cast<uint8_t>(bits >> (8 * (bytes - 1 - i)));
}
}  // namespace

void TlmWriter::ScalarDone() {
    if (depth_ == 0) completed_++;
}

bool TlmWriter::Open(const void* v) {
    depth_++;
    if (!v) WriteByte(tlm::kNull);
    return v != nullptr;
}

void TlmWriter::Close() {
    if (--depth_ == 0) {
        completed_++;
        EndValue();
    }
}

bool TlmWriter::Referenced(uint8_t marker, TlmValue* v, bool transient) {
    WriteByte(marker);
    TlmWriterTables* tables = context_ ? context_->writerTables : nullptr;
    if (!tables) return false;
    int32_t index = tables->FindObject(v);
    if (index >= 0) {
        WriteU29(static_cast<uint32_t>(index) << 1);
        return true;
    }
    // A transient value still takes an index, so that ours stay in step with
    // the receiver's.
    if (transient)
        tables->SkipObject();
    else
        tables->AddObject(v);
    return false;
}

void TlmWriter::WriteU29(uint32_t v) {
    uint8_t b[4];
    int n;
    v &= 0x1FFFFFFF;
    if (v < 0x80) {
        b[0] = static_cast<uint8_t>(v);
        n = 1;
    } else if (v < 0x4000) {
        b[0] = static_cast<uint8_t>((v >> 7) | 0x80);
        b[1] = static_cast<uint8_t>(v & 0x7F);
        n = 2;
    } else if (v < 0x200000) {
        b[0] = static_cast<uint8_t>((v >> 14) | 0x80);
        b[1] = static_cast<uint8_t>(((v >> 7) & 0x7F) | 0x80);
        b[2] = static_cast<uint8_t>(v & 0x7F);
        n = 3;
    } else {
        b[0] = static_cast<uint8_t>((v >> 22) | 0x80);
        b[1] = static_cast<uint8_t>(((v >> 15) & 0x7F) | 0x80);
        b[2] = static_cast<uint8_t>(((v >> 8) & 0x7F) | 0x80);
        b[3] = static_cast<uint8_t>(v & 0xFF);
        n = 4;
    }
    Write(b, static_cast<uint32_t>(n));
}

void TlmWriter::WriteRawDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    uint8_t b[8];
    PutBigEndian(b, bits, 8);
    Write(b, 8);
}

void TlmWriter::WriteIntegerOrDouble(int64_t v) {
    ScalarDone();
    if (v >= kIntMin && v <= kIntMax) {
        WriteByte(tlm::kInteger);
        WriteU29(static_cast<uint32_t>(v) & 0x1FFFFFFF);
    } else {
        WriteByte(tlm::kDouble);
        WriteRawDouble(static_cast<double>(v));
    }
}

void TlmWriter::WriteUnsignedOrDouble(uint64_t v) {
    ScalarDone();
    if (v <= static_cast<uint64_t>(kIntMax)) {
        WriteByte(tlm::kInteger);
        WriteU29(static_cast<uint32_t>(v));
    } else {
        WriteByte(tlm::kDouble);
        WriteRawDouble(static_cast<double>(v));
    }
}

void TlmWriter::WriteBool(bool v) {
    ScalarDone();
    WriteByte(v ? tlm::kTrue : tlm::kFalse);
}

void TlmWriter::WriteInt(int32_t v) { WriteIntegerOrDouble(v); }
void TlmWriter::WriteUint(uint32_t v) { WriteUnsignedOrDouble(v); }
void TlmWriter::WriteSize(uint64_t v) { WriteUnsignedOrDouble(v); }
void TlmWriter::WriteInt64(int64_t v) { WriteIntegerOrDouble(v); }

void TlmWriter::WriteDouble(double v) {
    ScalarDone();
    WriteByte(tlm::kDouble);
    WriteRawDouble(v);
}

void TlmWriter::WriteString(const char* text) {
    WriteStringN(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void TlmWriter::WriteStringN(const char* text, uint32_t length) {
    bool topLevel = depth_ == 0;
    if (!text) {
        WriteByte(tlm::kNull);
    } else {
        WriteByte(tlm::kString);
        WriteStringBodyN(text, length);
    }
    if (topLevel) {
        completed_++;
        EndValue();
    }
}

void TlmWriter::WriteStringBody(const char* text) {
    WriteStringBodyN(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void TlmWriter::WriteStringBodyN(const char* text, uint32_t length) {
    if (!text || length == 0) {
        WriteByte(tlm::kNull);  // the empty string, never entered in the table
        return;
    }
    TlmWriterTables* tables = context_ ? context_->writerTables : nullptr;
    if (tables) {
        int32_t index = tables->FindString(text, length);
        if (index >= 0) {
            WriteU29(static_cast<uint32_t>(index) << 1);
            return;
        }
        tables->AddStringN(text, length);
    }
    WriteU29((length << 1) | 1);
    Write(reinterpret_cast<const uint8_t*>(text), length);
}

void TlmWriter::WriteDate(TlmDate* v) {
    if (Open(v) && !Referenced(tlm::kDate, v, false)) {
        WriteByte(0x01);
        WriteRawDouble(v->milliseconds);
    }
    Close();
}

void TlmWriter::WriteXml(TlmXml* v) {
    if (Open(v) && !Referenced(v->document ? tlm::kXmlDoc : tlm::kXml, v, false)) {
        uint32_t length = static_cast<uint32_t>(v->text.size());
        WriteU29((length << 1) | 1);
        Write(reinterpret_cast<const uint8_t*>(v->text.data()), length);
    }
    Close();
}

void TlmWriter::WriteByteArray(TlmByteArray* v) {
    if (Open(v) && !Referenced(tlm::kByteArray, v, !v->IsOwned())) {
        WriteU29((v->Length() << 1) | 1);
        if (v->Length()) Write(v->Data(), v->Length());
    }
    Close();
}

void TlmWriter::WriteArray(TlmArray* v) {
    if (Open(v) && !Referenced(tlm::kArray, v, false)) {
        uint32_t dense = v->DenseCount();
        WriteU29((dense << 1) | 1);
        TlmByteArray* pairs = v->AssociativeStream();
        if (pairs->Available() > 0) {
            while (const char* key = v->NextKey()) {
                if (!*key) {
                    pairs->SkipValue();  // see the dynamic names of objects
                    continue;
                }
                WriteStringBody(key);
                pairs->CopyValues(this, 1);
            }
        }
        WriteByte(tlm::kNull);
        TlmByteArray* elements = v->DenseStream();
        // Rewound, so that an array may be sent more than once.
        elements->Rewind();
        elements->CopyValues(this, dense);
    }
    Close();
}

void TlmWriter::WriteObject(TlmObjectValue* v) {
    // 1. Null is the null marker.
    if (Open(v) && !Referenced(tlm::kObject, v, v->IsTransient())) {
        // 3.-5. Traits by reference, or in full.
        TlmTraits* traits = v->GetTraits();
        TlmWriterTables* tables = context_ ? context_->writerTables : nullptr;
        int32_t t = tables ? tables->FindTraits(traits) : -1;
        bool dynamic = traits->IsDynamic();
        if (t >= 0) {
            WriteU29((static_cast<uint32_t>(t) << 2) | 1);
        } else {
            if (tables) {
                if (traits->IsTransient())
                    tables->SkipTraits();
                else
                    tables->AddTraits(traits);
            }
            uint32_t n = static_cast<uint32_t>(traits->MemberCount());
            WriteU29((n << 4) | (dynamic ? 8u : 0u) | 3u);
            WriteStringBody(traits->ClassName());
            for (uint32_t i = 0; i < n; i++) WriteStringBody(traits->MemberName(static_cast<int32_t>(i)));
        }
        // 6. Sealed members in member order.
        v->WriteSealedMembers(this);
        // 7. Dynamic pairs closed by the empty name.
        if (dynamic) {
            while (const char* name = v->NextDynamicName()) {
                // A property named "" cannot be sent: its name would read as the end of the
                // pairs and its value as whatever follows, and the receiver would lose its
                // place in the stream.
                if (!*name) continue;
                WriteStringBody(name);
                v->WriteDynamicValue(this);
            }
            WriteByte(tlm::kNull);
        }
    }
    Close();
}

template <typename T>
static void WriteElements(TlmWriter* w, const std::vector<T>& elements) {
    for (T e : elements) {
        uint8_t b[8];
        uint64_t bits = 0;
        if constexpr (sizeof(T) == 8) {
            std::memcpy(&bits, &e, 8);
        } else {
            bits = static_cast<uint32_t>(e);
        }
        PutBigEndian(b, bits, sizeof(T));
        w->Write(b, sizeof(T));
    }
}

template <typename T>
void TlmWriter::WriteTypedVector(uint8_t marker, TlmTypedVector<T>* v) {
    if (Open(v) && !Referenced(marker, v, false)) {
        WriteU29((static_cast<uint32_t>(v->elements.size()) << 1) | 1);
        WriteByte(v->fixed ? 1 : 0);
        WriteElements(this, v->elements);
    }
    Close();
}

void TlmWriter::WriteIntVector(TlmIntVector* v) { WriteTypedVector(tlm::kIntVector, v); }
void TlmWriter::WriteUintVector(TlmUintVector* v) { WriteTypedVector(tlm::kUintVector, v); }
void TlmWriter::WriteDoubleVector(TlmDoubleVector* v) { WriteTypedVector(tlm::kDoubleVector, v); }

void TlmWriter::WriteObjectVector(TlmObjectVector* v) {
    if (Open(v) && !Referenced(tlm::kObjectVector, v, false)) {
        WriteU29((static_cast<uint32_t>(v->elements.size()) << 1) | 1);
        WriteByte(v->fixed ? 1 : 0);
        WriteStringBody(v->typeName.empty() ? "*" : v->typeName.c_str());
        for (TlmArray* element : v->elements) {
            if (!element) {
                WriteByte(tlm::kNull);
                continue;
            }
            element->DenseStream()->Rewind();
            if (element->DenseStream()->CopyValues(this, 1) == 0) WriteByte(tlm::kNull);
        }
    }
    Close();
}

void TlmWriter::WriteDictionary(TlmDictionary* v) {
    if (Open(v) && !Referenced(tlm::kDictionary, v, false)) {
        WriteU29((static_cast<uint32_t>(v->EntryCount()) << 1) | 1);
        WriteByte(v->WeakKeys() ? 1 : 0);
        v->WriteEntries(this);
    }
    Close();
}

void TlmWriter::WriteVariant(const TlmVariant* v) {
    int32_t marker = v ? v->marker : tlm::kNull;
    switch (marker) {
    case tlm::kFalse:
    case tlm::kTrue:
        WriteBool(marker == tlm::kTrue);
        return;
    case tlm::kInteger:
        WriteInt(v->i);
        return;
    case tlm::kDouble:
        WriteDouble(v->d);
        return;
    case tlm::kString:
        WriteString(v->text);
        return;
    case tlm::kXmlDoc:
    case tlm::kXml:
        WriteXml(static_cast<TlmXml*>(v->value));
        return;
    case tlm::kDate:
        WriteDate(static_cast<TlmDate*>(v->value));
        return;
    case tlm::kArray:
        WriteArray(static_cast<TlmArray*>(v->value));
        return;
    case tlm::kObject:
        WriteObject(static_cast<TlmObjectValue*>(v->value));
        return;
    case tlm::kByteArray:
        WriteByteArray(static_cast<TlmByteArray*>(v->value));
        return;
    case tlm::kIntVector:
        WriteIntVector(static_cast<TlmIntVector*>(v->value));
        return;
    case tlm::kUintVector:
        WriteUintVector(static_cast<TlmUintVector*>(v->value));
        return;
    case tlm::kDoubleVector:
        WriteDoubleVector(static_cast<TlmDoubleVector*>(v->value));
        return;
    case tlm::kObjectVector:
        WriteObjectVector(static_cast<TlmObjectVector*>(v->value));
        return;
    case tlm::kDictionary:
        WriteDictionary(static_cast<TlmDictionary*>(v->value));
        return;
    default:
        WriteString(nullptr);  // undefined, null and empty all go out as null
        return;
    }
}
