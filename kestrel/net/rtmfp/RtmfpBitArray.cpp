#include "kestrel/net/rtmfp/RtmfpBitArray.h"

bool RtmfpBitArray::Resize(uint64_t bits)
{
    uint64_t length = (bits + 7) / 8;
    if (length > 0xFFFFFFFFu) return false;
    bytes_.resize(static_cast<size_t>(length), 0);
    bits_ = bits;
    if (bits % 8) bytes_.back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
    return true;
}

bool RtmfpBitArray::Assign(const uint8_t* bytes, uint32_t length)
{
    if (!bytes && length) return false;
    bytes_.assign(bytes, bytes + length);
    bits_ = uint64_t(length) * 8;
    return true;
}

bool RtmfpBitArray::Set(bool value, uint64_t index)
{
    if (index >= bits_) return false;
    uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
    if (value) bytes_[index / 8] |= mask;
    else bytes_[index / 8] &= static_cast<uint8_t>(~mask);
    return true;
}

int RtmfpBitArray::Get(uint64_t index) const { return index < bits_ ? (bytes_[index / 8] >> (index % 8)) & 1 : 0; }
