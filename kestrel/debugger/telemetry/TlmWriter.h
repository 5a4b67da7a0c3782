#pragma once
// The telemetry encoder: AMF3 values appended to a byte sink, with string,
// traits and object references through its context's writer tables.
#include <cstdint>

class TlmArray;
class TlmByteArray;
class TlmContext;
class TlmDate;
class TlmDictionary;
class TlmObjectValue;
class TlmObjectVector;
class TlmValue;
class TlmXml;
struct TlmVariant;
template <typename T>
class TlmTypedVector;
using TlmIntVector = TlmTypedVector<int32_t>;
using TlmUintVector = TlmTypedVector<uint32_t>;
using TlmDoubleVector = TlmTypedVector<double>;

class TlmWriter {
public:
    explicit TlmWriter(TlmContext* context) : context_(context) {}
    virtual ~TlmWriter() = default;
    virtual void Write(const uint8_t* bytes, uint32_t count) = 0;
    // After each top-level value that is not a boolean or a number.
    virtual void EndValue() {}

    void WriteBool(bool v);
    void WriteInt(int32_t v);
    void WriteUint(uint32_t v);
    void WriteSize(uint64_t v);
    void WriteInt64(int64_t v);
    void WriteDouble(double v);
    // Null gives the null marker.
    void WriteString(const char* text);
    void WriteStringN(const char* text, uint32_t length);
    // The string body alone (null and "" both the empty string).
    void WriteStringBody(const char* text);
    void WriteStringBodyN(const char* text, uint32_t length);
    void WriteU29(uint32_t v);
    void WriteDate(TlmDate* v);
    void WriteArray(TlmArray* v);
    void WriteObject(TlmObjectValue* v);
    void WriteByteArray(TlmByteArray* v);
    void WriteXml(TlmXml* v);
    void WriteIntVector(TlmIntVector* v);
    void WriteUintVector(TlmUintVector* v);
    void WriteDoubleVector(TlmDoubleVector* v);
    void WriteObjectVector(TlmObjectVector* v);
    void WriteDictionary(TlmDictionary* v);
    void WriteVariant(const TlmVariant* v);

    TlmContext* Context() const { return context_; }
    void SetContext(TlmContext* context) { context_ = context; }
    int32_t Depth() const { return depth_; }
    int32_t Completed() const { return completed_; }
    void ResetCompleted() { completed_ = 0; }

private:
    void WriteByte(uint8_t b) { Write(&b, 1); }
    void WriteRawDouble(double v);
    // An integer that fits 29 bits, else the same value as a double.
    void WriteIntegerOrDouble(int64_t v);
    void WriteUnsignedOrDouble(uint64_t v);
    void ScalarDone();
    // Opens a complex value; false for null (the null marker is written).
    bool Open(const void* v);
    void Close();
    // Writes the marker and a reference when v was already sent; true when a
    // reference was written.
    bool Referenced(uint8_t marker, TlmValue* v, bool transient);
    template <typename T>
    void WriteTypedVector(uint8_t marker, TlmTypedVector<T>* v);

    TlmContext* context_;
    int32_t depth_ = 0;
    int32_t completed_ = 0;
};
