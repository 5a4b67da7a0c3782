#pragma once
// Collects the receiver's bytes in a ring and turns them into one complete
// message at a time; a message that arrived only in part is rolled back and
// read again once more bytes came.
#include <cstdint>
#include <vector>

#include "kestrel/debugger/telemetry/TlmReader.h"

class TlmObjectValue;

class TlmDrainSource {
public:
    // Decodes what it can, freeing ring space.
    virtual void Drain() = 0;

protected:
    ~TlmDrainSource() = default;
};

class TlmRingReader : public TlmReader {
public:
    // The ring grows to hold one message, but never past this: a receiver
    // cannot make the player hold more than this many bytes for it.
    static constexpr uint32_t kMaxCapacity = 16u << 20;

    TlmRingReader(TlmContext* context, TlmDrainSource* source, uint32_t capacity);
    ~TlmRingReader() override;

    uint32_t Read(uint8_t* destination, uint32_t count) override;
    uint32_t Available() override { return available_; }

    void Append(const uint8_t* bytes, uint32_t count);
    // True with *value (one reference for the caller) when an object message
    // was read whole.
    bool ReadMessage(TlmObjectValue** value);

    bool Broken() const { return broken_; }
    uint32_t Capacity() const { return static_cast<uint32_t>(buffer_.size()); }

private:
    std::vector<uint8_t> buffer_;
    uint32_t readIndex_ = 0;
    uint32_t writeIndex_ = 0;
    uint32_t available_ = 0;
    TlmDrainSource* source_;
    uint32_t savedReadIndex_ = 0;
    uint32_t savedAvailable_ = 0;
    bool broken_ = false;
};
