#pragma once
// The telemetry decoder. Every length and reference index on the wire is
// checked against what is there: a value that does not fit the bytes leaves
// the short state (read again once more bytes came), anything else that cannot
// be meant leaves bad data. Errors are sticky until the message step resets them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TlmArray;
class TlmByteArray;
class TlmContext;
class TlmCycleGroup;
class TlmDate;
class TlmDictionary;
class TlmObjectValue;
class TlmObjectVector;
class TlmValue;
class TlmWriter;
class TlmXml;
struct TlmVariant;
template <typename T>
class TlmTypedVector;

class TlmReader {
public:
    enum Error : int32_t { kNone = 0, kBadData = 1, kShort = 2, kNoMemory = 3 };
    // Values nested deeper than this are bad data: each level is a few frames
    // of this thread's stack, and the peer chooses the depth.
    static constexpr size_t kMaxNesting = 256;

    explicit TlmReader(TlmContext* context) : readerContext_(context) {}
    virtual ~TlmReader() = default;
    // All or nothing for the ring reader; at most Available() for byte arrays.
    virtual uint32_t Read(uint8_t* destination, uint32_t count) = 0;
    virtual uint32_t Available() = 0;

    // The next marker byte, kept as the peeked marker; 255 and the short state
    // when there is none.
    uint8_t PeekMarker();
    uint32_t ReadU29();
    bool ReadBool();
    int32_t ReadInt();
    uint32_t ReadUint();
    double ReadDouble();
    // Nothing for undefined and null (and on error).
    std::optional<std::string> ReadString();
    std::optional<std::string> ReadStringBody();
    // The complex reads answer the value as the reader's tables hold it (no
    // reference of the caller's own), or null.
    TlmDate* ReadDate();
    TlmXml* ReadXml();
    TlmByteArray* ReadByteArray();
    TlmTypedVector<int32_t>* ReadIntVector();
    TlmTypedVector<uint32_t>* ReadUintVector();
    TlmTypedVector<double>* ReadDoubleVector();
    TlmObjectVector* ReadObjectVector();
    TlmDictionary* ReadDictionary();
    TlmArray* ReadArray();
    TlmObjectValue* ReadObject();
    // Fills v by the next marker; complex values get a plain reference held by v.
    bool ReadVariant(TlmVariant* v);
    bool SkipValue();
    // Decodes up to n values and writes them on writer; the number copied.
    uint32_t CopyValues(TlmWriter* writer, uint32_t n);

    int32_t ErrorState() const { return error_; }
    void SetError(int32_t e) {
        if (error_ == kNone) error_ = e;
    }
    TlmContext* ReaderContext() const { return readerContext_; }
    void SetReaderContext(TlmContext* context) { readerContext_ = context; }

protected:
    void ResetError() { error_ = kNone; }
    void ClearStack();

    bool hasPeeked_ = false;
    uint8_t peeked_ = 0xFF;

private:
    // Takes (consumes) the marker; false and the short state when none.
    bool TakeMarker(uint8_t* marker);
    bool Need(uint32_t count);
    bool ReadBytes(uint8_t* out, uint32_t count);
    // Reads the U29 of a complex value; true when it was a reference, with
    // *value the object it names (bad data when unknown).
    bool ReadReference(uint32_t* header, TlmValue** value);
    void NoteReference(TlmValue* value);
    // Null (and bad data) when the referenced value is not a T.
    template <typename T>
    T* OfKind(TlmValue* referenced);
    // Pushed also past the limit, so that every Push keeps its Pop.
    void Push(TlmValue* value) {
        if (stack_.size() >= kMaxNesting) SetError(kBadData);
        stack_.push_back(value);
    }
    void Pop();
    void EnterObject(TlmValue* value);
    template <typename T>
    TlmTypedVector<T>* ReadTypedVector(uint8_t want1, uint8_t want2);
    // The typed read of a complex value's marker (still peeked).
    TlmValue* ReadComplex(uint8_t marker);

    int32_t error_ = kNone;
    TlmContext* readerContext_;
    std::vector<TlmValue*> stack_;  // values being filled, newest last
    TlmCycleGroup* group_ = nullptr;
};
