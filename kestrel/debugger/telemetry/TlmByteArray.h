#pragma once
// A growable byte buffer that is a byte-array value and a stream at once:
// values are encoded into it through its writer face and decoded from it
// through its reader face.
#include <cstdint>

#include "kestrel/debugger/telemetry/TlmReader.h"
#include "kestrel/debugger/telemetry/TlmValue.h"
#include "kestrel/debugger/telemetry/TlmWriter.h"

class TlmByteArray : public TlmValue, public TlmReader, public TlmWriter {
public:
    // Owned, empty.
    explicit TlmByteArray(TlmContext* context);
    // Wraps the caller's bytes without copying; never grows, and is transient
    // when written.
    TlmByteArray(const uint8_t* bytes, uint32_t length);
    ~TlmByteArray() override;

    void Write(const uint8_t* bytes, uint32_t count) override;
    uint32_t Read(uint8_t* destination, uint32_t count) override;
    uint32_t Available() override { return length_ - readPosition_; }
    // A byte stream never clears its context's object table.
    void EndValue() override {}

    void Seek(uint32_t position) { readPosition_ = position <= length_ ? position : length_; }
    // Back to the start for reading, with the reader face's error cleared.
    void Rewind();
    uint32_t ValueCount() const { return static_cast<uint32_t>(Completed()); }
    // Empties the value, keeping its block.
    void Reset();
    // Points both faces at another context.
    void SetContext(TlmContext* context);

    bool IsOwned() const { return owned_; }
    bool IsTransient() const { return !owned_; }
    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }
    const uint8_t* Data() const { return data_; }

private:
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    uint32_t readPosition_ = 0;
    uint32_t writePosition_ = 0;
    uint8_t* data_ = nullptr;
    bool owned_;
};
