/*
 * Decodes a marker-tagged binary stream into scalars, strings and value objects. A read takes a
 * one-byte marker, which can be peeked first, and for strings and complex values a header whose
 * lowest bit tells inline data from an index into the context's tables. After a failure error_ is
 * set and further reads consume nothing and return placeholders, so callers test error_ as well as
 * the result. Containers go on stack_ and into the table before their contents are read, so nested
 * references can reach them; a reference to a value still on the stack gathers the stack into a
 * cycle group.
 */
#include "kestrel/debugger/telemetry/TlmReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmDictionary.h"
#include "kestrel/debugger/telemetry/TlmObject.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"
#include "kestrel/debugger/telemetry/TlmSimpleValues.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"

namespace {

// Most significant byte first: the bytes 00 00 01 02 give 0x0102, which is 258.
uint64_t GetBigEndian(const uint8_t* in, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | in[i];
    return v;
}

double BitsToDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// A double cut to its integer part and wrapped into 32 bits; values without a
// sensible integer part (NaN, infinities, beyond 2^63) give 0.
uint32_t TruncateTo32(double d) {
    // The bound lies just under 2^63, about 9.223e18, because converting a double that does not
    // fit int64_t is undefined.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    // Going through int64_t keeps the low 32 bits: 4294967301.0 (2^32 + 5) gives 5, and -1.5 gives
    // -1, that is 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<int64_t>(d));
}

}  // namespace

// Looks at the next marker without using it up: the byte is kept until TakeMarker clears it, so
// repeated peeks return the same one. 0xFF stands for failure. The raw byte reads below do not
// look at the kept byte, so a marker has to be taken before its body is read.
uint8_t TlmReader::PeekMarker() {
    if (hasPeeked_) return peeked_;
    if (error_ != kNone) return 0xFF;
    uint8_t b;
    if (Available() == 0 || Read(&b, 1) != 1) {
        SetError(kShort);
        return 0xFF;
    }
    peeked_ = b;
    hasPeeked_ = true;
    return b;
}

bool TlmReader::TakeMarker(uint8_t* marker) {
    if (error_ != kNone) return false;
    PeekMarker();
    // PeekMarker reports failure only as 0xFF, so the flag tells whether there really is a marker
    // to take.
    if (!hasPeeked_) return false;
    *marker = peeked_;
    hasPeeked_ = false;
    peeked_ = 0xFF;
    return true;
}

// Checks that count bytes are there without consuming them. Callers use it before allocating for a
// length taken from the stream, so a length the data cannot cover costs no memory.
bool TlmReader::Need(uint32_t count) {
    if (error_ != kNone) return false;
    if (Available() < count) {
        SetError(kShort);
        return false;
    }
    return true;
}

bool TlmReader::ReadBytes(uint8_t* out, uint32_t count) {
    if (!Need(count)) return false;
    // A count of zero succeeds without calling Read, so empty bodies need no special case in the
    // callers.
    if (count && Read(out, count) != count) {
        SetError(kShort);
        return false;
    }
    return true;
}

// Reads 1 to 4 bytes. The first three carry 7 bits each, with the high bit meaning that more
// follows; the fourth gives all 8, for 29 bits in total. 81 00 gives (1 << 7) | 0 = 128, and FF FF
// FF FF gives 0x1FFFFFFF. A short read returns 0, which is also a valid value, so only error_
// tells them apart.
uint32_t TlmReader::ReadU29() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        uint8_t b;
        if (!ReadBytes(&b, 1)) return 0;
        if (i == 3) return (v << 8) | b;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) return v;
    }
    return v;
}

bool TlmReader::ReadBool() {
    uint8_t m;
    if (!TakeMarker(&m)) return false;
    if (m == tlm::kTrue) return true;
    if (m != tlm::kFalse) SetError(kBadData);
    return false;
}

int32_t TlmReader::ReadInt() {
    uint8_t m;
    if (!TakeMarker(&m)) return -1;
    if (m == tlm::kInteger) {
        uint32_t v = ReadU29();
        // Moves bit 28 to the sign position and back to extend the sign: 0x1FFFFFFF becomes
        // 0xFFFFFFF8 and then -1, while 5 stays 5.
        return static_cast<int32_t>(v << 3) >> 3;
    }
    if (m == tlm::kDouble) {
        uint8_t b[8];
        if (!ReadBytes(b, 8)) return -1;
        // An integer may also arrive as a double; it wraps into 32 bits, so 4294967295.0 reads as
        // -1.
        return static_cast<int32_t>(TruncateTo32(BitsToDouble(GetBigEndian(b, 8))));
    }
    SetError(kBadData);
    return -1;
}

uint32_t TlmReader::ReadUint() {
    uint8_t m;
    if (!TakeMarker(&m)) return 0;
    // No sign extension here: the same 0x1FFFFFFF that ReadInt turns into -1 is 536870911.
    if (m == tlm::kInteger) return ReadU29();
    if (m == tlm::kDouble) {
        uint8_t b[8];
        if (!ReadBytes(b, 8)) return 0;
        return TruncateTo32(BitsToDouble(GetBigEndian(b, 8)));
    }
    SetError(kBadData);
    return 0;
}

double TlmReader::ReadDouble() {
    uint8_t m;
    if (!TakeMarker(&m)) return -1.0;
    // Stricter than the integer reads: an integer marker is bad data here and is not converted.
    if (m != tlm::kDouble) {
        SetError(kBadData);
        return -1.0;
    }
    uint8_t b[8];
    if (!ReadBytes(b, 8)) return -1.0;
    return BitsToDouble(GetBigEndian(b, 8));
}

// An empty optional means null, undefined or an error; error_ tells which. An empty string comes
// back as a present value.
std::optional<std::string> TlmReader::ReadString() {
    uint8_t m;
    if (!TakeMarker(&m)) return std::nullopt;
    if (m == tlm::kUndefined || m == tlm::kNull) return std::nullopt;
    if (m != tlm::kString) {
        SetError(kBadData);
        return std::nullopt;
    }
    return ReadStringBody();
}

// Reads a string without its marker, as used for names and keys. The header's low bit picks the
// form: 7 is an inline text of 3 bytes, 4 is a reference to table entry 2. Without tables inline
// texts still work, but a reference is bad data.
std::optional<std::string> TlmReader::ReadStringBody() {
    uint32_t h = ReadU29();
    if (error_ != kNone) return std::nullopt;
    TlmReaderTables* tables = readerContext_ ? readerContext_->readerTables : nullptr;
    if (!(h & 1)) {
        const std::string* s = tables ? tables->GetString(h >> 1) : nullptr;
        if (!s) {
            SetError(kBadData);
            return std::nullopt;
        }
        return *s;
    }
    uint32_t length = h >> 1;
    // Returns before AddStringN, so an empty string takes no table index and later string
    // references are not shifted.
    if (length == 0) return std::string();
    if (!Need(length)) return std::nullopt;
    std::string text(length, '\0');
    if (!ReadBytes(reinterpret_cast<uint8_t*>(text.data()), length)) return std::nullopt;
    if (tables) tables->AddStringN(text.data(), length);
    return text;
}

// True means the read is finished: *value is the referenced value, or null with error_ set. False
// means either that inline data follows, with its size or flags in the remaining header bits, or
// that the header could not be read, so the caller must check error_ next.
bool TlmReader::ReadReference(uint32_t* header, TlmValue** value) {
    *value = nullptr;
    *header = ReadU29();
    if (error_ != kNone) return false;
    if (*header & 1) return false;
    TlmReaderTables* tables = readerContext_ ? readerContext_->readerTables : nullptr;
    TlmValue* v = tables ? tables->GetObject(*header >> 1) : nullptr;
    if (!v) {
        SetError(kBadData);
        return true;
    }
    NoteReference(v);
    *value = v;
    return true;
}

// Called for each resolved reference. If object A holds B and B refers back to A, the stack is A,
// B when the reference arrives, and both join one group. A value no longer on the stack is
// complete, and a reference to it leaves the groups alone.
void TlmReader::NoteReference(TlmValue* value) {
    if (std::find(stack_.begin(), stack_.end(), value) == stack_.end()) return;
    // A cycle: the referenced value and everything being filled around it
    // become one group.
    if (!group_) group_ = value->InGroup() ? value->Group() : new TlmCycleGroup(value);
    // Runs for every such reference, since values may have been pushed after the group was made.
    for (TlmValue* v : stack_) group_->Join(v);
}

void TlmReader::Pop() {
    if (!stack_.empty()) stack_.pop_back();
    // Waits for the outermost value, because until then further references may still add members
    // to the group.
    if (stack_.empty() && group_) {
        group_->Close();
        group_ = nullptr;
    }
}

// Abandons whatever is being filled. The group is closed here as well, since no Pop will empty the
// stack any more.
void TlmReader::ClearStack() {
    stack_.clear();
    if (group_) group_->Close();
    group_ = nullptr;
}

// Gives the value its place in the table that references index into. Values have to be entered in
// stream order, a container before its contents, or later indices would name the wrong value.
void TlmReader::EnterObject(TlmValue* value) {
    if (TlmReaderTables* tables = readerContext_ ? readerContext_->readerTables : nullptr) tables->AddObject(value);
}

// The referenced value as the kind the marker announced. The table holds every kind, and a
// peer may point a marker at an entry of another: that is bad data, not a value of the wrong
// class handed on.
template <typename T>
T* TlmReader::OfKind(TlmValue* referenced) {
    // A null input gives null without a new error; ReadReference has already set one in that case.
    T* typed = dynamic_cast<T*>(referenced);
    if (referenced && !typed) SetError(kBadData);
    return typed;
}

// Takes the marker of a complex read: true to go on with an inline value;
// false with *done set for null, a reference or an error.
#define TLM_COMPLEX_HEAD(T, accept)                                        \
    uint8_t m;                                                             \
    if (!TakeMarker(&m)) return nullptr;                                   \
    if (m == tlm::kUndefined || m == tlm::kNull) return nullptr;          \
    if (!(accept)) {                                                       \
        SetError(kBadData);                                                \
        return nullptr;                                                    \
    }                                                                      \
    if (!readerContext_ || !readerContext_->readerTables) {                \
        SetError(kBadData);                                                \
        return nullptr;                                                    \
    }                                                                      \
    uint32_t h;                                                            \
    TlmValue* ref;                                                         \
    if (ReadReference(&h, &ref)) return OfKind<T>(ref);                    \
    if (error_ != kNone) return nullptr;

TlmDate* TlmReader::ReadDate() {
    // After the macro m is the marker and h an inline header; null, references and errors have
    // already returned. A date uses nothing more of h, and its 8-byte double follows.
    TLM_COMPLEX_HEAD(TlmDate, m == tlm::kDate)
    uint8_t b[8];
    if (!ReadBytes(b, 8)) return nullptr;
    auto* date = new TlmDate(BitsToDouble(GetBigEndian(b, 8)));
    EnterObject(date);
    return date;
}

TlmXml* TlmReader::ReadXml() {
    // Both XML markers share one body layout; m is kept to tell the value which of the two it came
    // from.
    TLM_COMPLEX_HEAD(TlmXml, m == tlm::kXmlDoc || m == tlm::kXml)
    uint32_t length = h >> 1;
    if (!Need(length)) return nullptr;
    std::string text(length, '\0');
    if (!ReadBytes(reinterpret_cast<uint8_t*>(text.data()), length)) return nullptr;
    auto* xml = new TlmXml(std::move(text), m == tlm::kXmlDoc);
    EnterObject(xml);
    return xml;
}

TlmByteArray* TlmReader::ReadByteArray() {
    TLM_COMPLEX_HEAD(TlmByteArray, m == tlm::kByteArray)
    uint32_t length = h >> 1;
    // The length can be as large as 2^28 - 1, so it is checked before the buffer is allocated.
    if (!Need(length)) return nullptr;
    std::vector<uint8_t> bytes(length);
    if (!ReadBytes(bytes.data(), length)) return nullptr;
    auto* array = new TlmByteArray(static_cast<TlmContext*>(nullptr));
    array->Write(bytes.data(), length);
    EnterObject(array);
    return array;
}

template <typename T>
TlmTypedVector<T>* TlmReader::ReadTypedVector(uint8_t want1, uint8_t want2) {
    // Integer callers accept both integer vector markers, and the element bits are reinterpreted:
    // FF FF FF FF is -1 in an int vector and 4294967295 in a uint vector.
    TLM_COMPLEX_HEAD(TlmTypedVector<T>, m == want1 || m == want2)
    uint32_t count = h >> 1;
    uint8_t fixed;
    if (!ReadBytes(&fixed, 1)) return nullptr;
    auto* vector = new TlmTypedVector<T>({}, fixed != 0);
    EnterObject(vector);
    // The count is checked against the bytes before anything is allocated for it.
    uint64_t bytes = uint64_t(count) * sizeof(T);
    if (bytes > 0xFFFFFFFFu || !Need(static_cast<uint32_t>(bytes))) {
        SetError(kShort);
        return nullptr;
    }
    // Sized in one step, so elements that a failed read below does not reach stay zero.
    vector->elements.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        uint8_t b[8];
        if (!ReadBytes(b, sizeof(T))) return nullptr;
        uint64_t bits = GetBigEndian(b, sizeof(T));
        if constexpr (sizeof(T) == 8)
            vector->elements[i] = BitsToDouble(bits);
        else
            vector->elements[i] = static_cast<T>(static_cast<uint32_t>(bits));
    }
    return vector;
}

TlmTypedVector<int32_t>* TlmReader::ReadIntVector() {
    return ReadTypedVector<int32_t>(tlm::kIntVector, tlm::kUintVector);
}
TlmTypedVector<uint32_t>* TlmReader::ReadUintVector() {
    return ReadTypedVector<uint32_t>(tlm::kIntVector, tlm::kUintVector);
}
TlmTypedVector<double>* TlmReader::ReadDoubleVector() {
    return ReadTypedVector<double>(tlm::kDoubleVector, tlm::kDoubleVector);
}

// The layout is a count, a fixed flag, a type name without marker, then the elements as ordinary
// marked values. Each element is kept re-encoded in a one-value TlmArray of its own. The count is
// not checked ahead; the loop ends at the first error, so missing bytes stop it.
TlmObjectVector* TlmReader::ReadObjectVector() {
    TLM_COMPLEX_HEAD(TlmObjectVector, m == tlm::kObjectVector)
    uint32_t count = h >> 1;
    uint8_t fixed;
    if (!ReadBytes(&fixed, 1)) return nullptr;
    auto* vector = new TlmObjectVector(std::string(), fixed != 0);
    EnterObject(vector);
    // On the stack before the elements are read, so an element that refers back to the vector is
    // recognized as a cycle.
    Push(vector);
    if (auto type = ReadStringBody()) vector->typeName = *type;
    for (uint32_t i = 0; i < count && error_ == kNone; i++) {
        auto* element = new TlmArray(readerContext_, false);
        // The vector's list holds one count on each element.
        TlmValue::Retain(element);
        vector->elements.push_back(element);
        if (CopyValues(element->DenseStream(), 1) == 0) SetError(kBadData);
    }
    Pop();
    return error_ == kNone ? vector : nullptr;
}

TlmDictionary* TlmReader::ReadDictionary() {
    TLM_COMPLEX_HEAD(TlmDictionary, m == tlm::kDictionary)
    uint32_t count = h >> 1;
    // Each entry takes at least two bytes, after the weak-keys byte.
    if (!Need(static_cast<uint32_t>(std::min<uint64_t>(2 * uint64_t(count) + 1, 0xFFFFFFFFu)))) return nullptr;
    uint8_t weak;
    if (!ReadBytes(&weak, 1)) return nullptr;
    TlmDictionary* dictionary = nullptr;
    if (readerContext_->dictionaryFactory)
        dictionary = readerContext_->dictionaryFactory->Create(static_cast<int32_t>(count), weak != 0, readerContext_);
    else
        dictionary = new TlmDictionary(static_cast<int32_t>(count), weak != 0);
    if (!dictionary) {
        SetError(kNoMemory);
        return nullptr;
    }
    Push(dictionary);
    EnterObject(dictionary);
    // The entries are read through this same reader, so nested values share its tables, stack and
    // error state.
    dictionary->ReadEntries(this);
    Pop();
    return error_ == kNone ? dictionary : nullptr;
}

TlmArray* TlmReader::ReadArray() {
    // Only peeked, because both paths below need the marker still in place: the macro takes it for
    // an array, CopyValues for a single value.
    uint8_t next = PeekMarker();
    if (error_ != kNone) return nullptr;
    if (next == tlm::kUndefined || next == tlm::kNull) {
        TakeMarker(&next);
        return nullptr;
    }
    if (next != tlm::kArray) {
        // A single value becomes a one-value array; it is no entry of the
        // sender's table, so it goes into none of ours.
        auto* wrapped = new TlmArray(readerContext_, false);
        if (CopyValues(wrapped->DenseStream(), 1) == 0) SetError(kBadData);
        if (error_ != kNone) {
            // Entered in no table and not yet returned, so it has to be deleted here.
            delete wrapped;
            return nullptr;
        }
        return wrapped;
    }
    TLM_COMPLEX_HEAD(TlmArray, m == tlm::kArray)
    auto* array = new TlmArray(readerContext_, true);
    Push(array);
    EnterObject(array);
    // Named pairs come first and an empty name ends them; only then do the dense values follow.
    // With header 5 the dense count is 2, and a stream without pairs starts with the empty name at
    // once.
    while (error_ == kNone) {
        auto key = ReadStringBody();
        if (!key) break;
        if (key->empty()) {
            uint32_t dense = h >> 1;
            if (CopyValues(array->DenseStream(), dense) != dense) SetError(kBadData);
            break;
        }
        // The key goes in ahead of its value, so the associative stream alternates between the
        // two.
        array->AssociativeStream()->WriteStringN(key->data(), static_cast<uint32_t>(key->size()));
        if (CopyValues(array->AssociativeStream(), 1) != 1) SetError(kBadData);
    }
    Pop();
    return error_ == kNone ? array : nullptr;
}

TlmObjectValue* TlmReader::ReadObject() {
    // 1. Null and undefined are no object.
    TLM_COMPLEX_HEAD(TlmObjectValue, m == tlm::kObject)
    TlmReaderTables* tables = readerContext_->readerTables;
    TlmTraits* traits = nullptr;
    // The macro has dealt with bit 0, so bit 1 decides: header 9 (binary 1001) refers to traits
    // entry 9 >> 2 = 2.
    if ((h & 3) == 1) {
        // 3. Traits by reference.
        traits = tables->GetTraits(h >> 2);
        if (!traits) {
            SetError(kBadData);
            return nullptr;
        }
    } else {
        // 4. Traits inline; the externalizable bit is not looked at.
        auto className = ReadStringBody();
        if (!className) return nullptr;
        // For inline traits bit 3 is the dynamic flag and the bits from 4 up are the member count:
        // 0x2B (binary 101011) means dynamic with 2 sealed members.
        bool dynamic = (h & 8) != 0;
        auto memberCount = static_cast<int32_t>(h >> 4);
        TlmTraits* registered = readerContext_->registry ? readerContext_->registry->Lookup(className->c_str()) : nullptr;
        traits = new TlmStreamTraits(registered ? std::string() : *className, memberCount, dynamic, registered);
        // The tables own the traits from here on, so the early return in the name loop leaves
        // nothing to free.
        tables->AddTraits(traits);
        for (int32_t i = 0; i < memberCount; i++) {
            auto name = ReadStringBody();
            if (!name) return nullptr;
            traits->AddMember(name->data(), static_cast<uint32_t>(name->size()));
        }
    }
    // 5. The instance.
    TlmObjectValue* value = traits->CreateInstance(readerContext_);
    if (!value) {
        SetError(kNoMemory);
        return nullptr;
    }
    // Pushed and entered before any member is read, so a member can refer to the object that holds
    // it.
    Push(value);
    EnterObject(value);
    // 7. Sealed members.
    for (int32_t i = 0; i < traits->MemberCount() && error_ == kNone; i++) {
        const char* name = traits->MemberName(i);
        if (!name) {
            SetError(kBadData);
            break;
        }
        // False has to mean that the object read nothing. The value is then skipped, or the next
        // member would start in the middle of the data.
        if (!value->ReadSealedMember(this, name) && error_ == kNone) SkipValue();
    }
    // 8. Dynamic members up to the empty name.
    if (traits->IsDynamic()) {
        while (error_ == kNone) {
            auto name = ReadStringBody();
            if (!name || name->empty()) break;
            if (!value->ReadDynamicMember(this, name->c_str()) && error_ == kNone) SkipValue();
        }
    }
    // 9.-10.
    Pop();
    // A half-filled object is not returned, although its table entry was already made.
    return error_ == kNone ? value : nullptr;
}

#undef TLM_COMPLEX_HEAD

// Only dispatches: the marker must still be peeked and not taken, since each of these reads takes
// it itself.
TlmValue* TlmReader::ReadComplex(uint8_t marker) {
    switch (marker) {
    case tlm::kXmlDoc:
    case tlm::kXml:
        return ReadXml();
    case tlm::kDate:
        return ReadDate();
    case tlm::kArray:
        return ReadArray();
    case tlm::kObject:
        return ReadObject();
    case tlm::kByteArray:
        return ReadByteArray();
    case tlm::kIntVector:
        return ReadIntVector();
    case tlm::kUintVector:
        return ReadUintVector();
    case tlm::kDoubleVector:
        return ReadDoubleVector();
    case tlm::kObjectVector:
        return ReadObjectVector();
    case tlm::kDictionary:
        return ReadDictionary();
    default:
        SetError(kBadData);
        return nullptr;
    }
}

// Replaces the content of v with the next value. On failure v is left cleared and the result is
// false.
bool TlmReader::ReadVariant(TlmVariant* v) {
    v->Clear();
    uint8_t m = PeekMarker();
    if (error_ != kNone) return false;
    TlmValue* complex = nullptr;
    switch (m) {
    case tlm::kFalse:
    case tlm::kTrue:
        v->SetBool(ReadBool());
        break;
    case tlm::kInteger:
        v->SetInt(ReadInt());
        break;
    case tlm::kDouble:
        v->SetDouble(ReadDouble());
        break;
    case tlm::kUndefined:
    case tlm::kNull:
    case tlm::kString: {
        auto text = ReadString();
        if (error_ != kNone) break;
        if (text)
            v->SetText(text->c_str());
        else
            v->Set(m, nullptr, false);
        break;
    }
    default:
        if (m >= tlm::kXmlDoc && m <= tlm::kLastMarker)
            complex = ReadComplex(m);
        else
            SetError(kBadData);
        break;
    }
    // A scalar read that failed has already stored its placeholder, such as -1 from ReadInt, so
    // the variant is cleared again.
    if (error_ != kNone) {
        v->Clear();
        return false;
    }
    if (m >= tlm::kXmlDoc && m <= tlm::kLastMarker) {
        if (complex)
            v->SetValue(m, complex);
        else
            v->Set(tlm::kNull, nullptr, false);
    }
    return true;
}

// Decodes the value in full instead of jumping over it: strings, traits and objects inside it take
// table indices that later references count on.
bool TlmReader::SkipValue() {
    TlmVariant scratch;
    bool ok = ReadVariant(&scratch);
    scratch.Clear();
    return ok;
}

// Re-encodes up to n values into writer and returns how many were completed. It stops at the first
// error, so a result below n means failure; n = 0 reads nothing.
uint32_t TlmReader::CopyValues(TlmWriter* writer, uint32_t n) {
    uint32_t copied = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t m = PeekMarker();
        if (error_ != kNone) break;
        switch (m) {
        case tlm::kFalse:
        case tlm::kTrue: {
            bool b = ReadBool();
            // Each result is checked before it is written, so a placeholder from a failed read
            // does not reach the writer.
            if (error_ == kNone) writer->WriteBool(b);
            break;
        }
        case tlm::kInteger: {
            int32_t v = ReadInt();
            if (error_ == kNone) writer->WriteInt(v);
            break;
        }
        case tlm::kDouble: {
            double d = ReadDouble();
            if (error_ == kNone) writer->WriteDouble(d);
            break;
        }
        case tlm::kUndefined:
        case tlm::kNull:
        case tlm::kString: {
            auto text = ReadString();
            if (error_ != kNone) break;
            // Undefined and null both leave ReadString as an empty optional and are written the
            // same way.
            if (text)
                writer->WriteStringN(text->data(), static_cast<uint32_t>(text->size()));
            else
                writer->WriteString(nullptr);
            break;
        }
        default:
            if (m >= tlm::kXmlDoc && m <= tlm::kLastMarker) {
                // References come back as the values they name, written in
                // full or as references of the writer's own tables.
                TlmValue* value = ReadComplex(m);
                if (error_ != kNone) break;
                TlmVariant held;
                held.SetValue(m, value);
                writer->WriteVariant(&held);
            } else {
                SetError(kBadData);
            }
            break;
        }
        if (error_ != kNone) break;
        copied++;
    }
    return copied;
}
