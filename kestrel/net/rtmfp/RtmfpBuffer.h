#pragma once
// The byte buffer every layer of the RTMFP library passes around.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpBuffer : public RtmfpRefObject {
public:
    // Creation options, combinable.
    static constexpr uint32_t kAdopt = 1;       // use the given storage instead of a copy
    static constexpr uint32_t kOwnAdopted = 2;  // free adopted storage with the buffer
    static constexpr uint32_t kMayGrow = 4;
    static constexpr uint32_t kFixedCapacity = 8;

    RtmfpBuffer() = default;
    // Copies `length` bytes (zeroes when `bytes` is null); a copy owns its storage and may grow.
    RtmfpBuffer(const void* bytes, uint32_t length, uint32_t options = 0);
    ~RtmfpBuffer() override;

    // Fails instead of stopping, and refuses a buffer that already has storage.
    bool InitIfEmpty(const void* bytes, uint32_t length, uint32_t options = 0);

    uint8_t* Data() const { return data_; }
    uint32_t Length() const { return length_; }
    bool SetLength(uint32_t length);
    bool Extend(uint32_t count);
    bool Append(const void* bytes, uint32_t length);
    bool Append(const RtmfpBuffer& other) { return Append(other.data_, other.length_); }
    bool AppendHex(const char* text);
    bool AppendAsHex(const void* bytes, uint32_t length);
    bool Equals(const RtmfpBuffer* other) const;
    bool Equals(const void* bytes, uint32_t length) const;
    int Compare(const RtmfpBuffer* other) const;
    // Zeroes the bytes, for buffers that held secrets.
    void Wipe();

    // h := h * 65587 + byte (a signed byte), 32-bit; 0 for no bytes.
    static uint32_t Hash(const void* bytes, uint32_t length);
    static uint32_t Hash(const RtmfpBuffer* buffer) { return buffer ? Hash(buffer->data_, buffer->length_) : 0; }

private:
    static constexpr uint8_t kOwns = 1, kGrows = 2, kCapped = 4;
    bool Init(const void* bytes, uint32_t length, uint32_t options);

    uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    uint8_t flags_ = 0;
};

// VLU: 7-bit groups, most significant first, 0x80 on every byte but the last; at most 10 bytes.
constexpr int kRtmfpMaxVluLength = 10;
// Bytes of the value's VLU, written to `out` when given.
int RtmfpWriteVlu(uint64_t value, uint8_t* out);
// Bytes read; 0 when data is null or at the end, or the VLU runs into the end. A value past
// 64 bits reads as all ones (the bytes still count).
int RtmfpReadVlu(const uint8_t* data, uint64_t* value, const uint8_t* end);
// A VLU that is a length: 0 also when it claims more than the bytes after it, or there is no end.
int RtmfpReadOptionLength(const uint8_t* data, uint32_t* length, const uint8_t* end);
bool RtmfpAppendVlu(uint64_t value, RtmfpBuffer& buffer);
// {VLU (type VLU + value length), VLU type, value}; the buffer is cut back on failure.
bool RtmfpAppendOption(uint64_t type, const void* value, uint32_t length, RtmfpBuffer& buffer);

// One option of a list, as a reader walks it.
struct RtmfpOption {
    bool marker = false; // a zero length: ends a list
    uint64_t type = 0;
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    const uint8_t* start = nullptr;
};
// Reads the option at *cursor; false on a length past the end or an unreadable type.
bool RtmfpNextOption(const uint8_t*& cursor, const uint8_t* end, RtmfpOption& option);
