#pragma once
// The session's writer: encoded bytes wait in a buffer and go to the sink in
// batches; a write larger than the buffer goes straight through.
#include <cstdint>
#include <vector>

#include "kestrel/debugger/telemetry/TlmWriter.h"

class TlmSink {
public:
    virtual void Send(const uint8_t* bytes, uint32_t count) = 0;

protected:
    ~TlmSink() = default;
};

class TlmBufferedWriter : public TlmWriter {
public:
    static constexpr uint32_t kMinBufferLength = 0x100;
    static constexpr uint32_t kMaxBufferLength = 0x100000;

    TlmBufferedWriter(TlmContext* context, TlmSink* sink, uint32_t capacity);

    void Write(const uint8_t* bytes, uint32_t count) override;
    // Object references reach only within one top-level value.
    void EndValue() override;
    // Clamped to kMinBufferLength..kMaxBufferLength.
    void SetBufferLength(uint32_t requested);

    uint32_t Capacity() const { return static_cast<uint32_t>(buffer_.size()); }
    uint32_t Fill() const { return fill_; }
    const uint8_t* Buffer() const { return buffer_.data(); }
    void ClearFill() { fill_ = 0; }
    uint32_t Requested() const { return requested_; }

private:
    uint32_t fill_ = 0;
    std::vector<uint8_t> buffer_;
    TlmSink* sink_;
    uint32_t requested_;
};
