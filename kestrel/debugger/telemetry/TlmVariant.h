#pragma once
// A typed holder for any one telemetry value, tagged with its wire marker.
#include <cstdint>

class TlmValue;

namespace tlm {
// Wire markers of the telemetry stream.
enum Marker : uint8_t {
    kUndefined = 0x00,
    kNull = 0x01,
    kFalse = 0x02,
    kTrue = 0x03,
    kInteger = 0x04,
    kDouble = 0x05,
    kString = 0x06,
    kXmlDoc = 0x07,
    kDate = 0x08,
    kArray = 0x09,
    kObject = 0x0A,
    kXml = 0x0B,
    kByteArray = 0x0C,
    kIntVector = 0x0D,
    kUintVector = 0x0E,
    kDoubleVector = 0x0F,
    kObjectVector = 0x10,
    kDictionary = 0x11,
    kLastMarker = kDictionary,
    kEmpty = 0xFF,  // a variant holding nothing; also "no peeked marker"
};
}  // namespace tlm

struct TlmVariant {
    TlmVariant() = default;
    ~TlmVariant() { Clear(); }
    TlmVariant(const TlmVariant&) = delete;
    TlmVariant& operator=(const TlmVariant&) = delete;

    // source points at an int32, a double, a char* text or a TlmValue*, by
    // marker. copy: texts are duplicated and values take a plain reference;
    // without it the variant takes over a text made with new[] and the
    // caller's reference to a value.
    void Set(int32_t marker, const void* source, bool copy);
    void SetInt(int32_t v) { Set(tlm::kInteger, &v, false); }
    void SetDouble(double v) { Set(tlm::kDouble, &v, false); }
    void SetBool(bool v) { Set(v ? tlm::kTrue : tlm::kFalse, nullptr, false); }
    void SetText(const char* text) { Set(tlm::kString, &text, true); }
    void SetValue(int32_t marker, TlmValue* v) { Set(marker, &v, true); }
    void Clear();
    // Copies other's contents (texts duplicated, values retained).
    void CopyFrom(const TlmVariant& other);
    uint32_t Hash() const;
    // Key equality of dictionaries.
    bool KeyEquals(const TlmVariant& other) const;

    bool IsComplex() const { return marker >= tlm::kXmlDoc && marker <= tlm::kLastMarker; }

    union {
        int32_t i;
        double d;
        bool b;
        char* text;
        TlmValue* value;
        uint64_t raw = 0;
    };
    int32_t marker = tlm::kEmpty;
};
