#pragma once
// What the RTMFP transport asks of the platform for its buffers and address pairs: byte copies
// in and out of its buffers, the release of its objects, and holders of a pair of addresses
// (a peer's address and the second address some records carry), set from the packed address
// records of the wire and ordered for the transport's map of pairs.
#include <cstdint>

#include "kestrel/net/rtmfp/RtmfpRefObject.h"

class RtmfpAddress;
class RtmfpBuffer;

// A copy of the buffer's bytes in a new zeroed block the caller frees with std::free; an empty
// buffer gives null and 0. False for a null buffer or when there is no memory.
bool CopyBufferBytes(const RtmfpBuffer* buffer, void** bytes, uint32_t* length);
// A new buffer holding a copy of the bytes (the caller holds its one reference).
bool MakeBuffer(const void* bytes, int32_t length, RtmfpBuffer** buffer);
// Drops one reference of a transport object (null is nothing).
void ReleaseObject(RtmfpRefObject* object);

class RtmfpAddressHolder : public RtmfpRefObject {
public:
    RtmfpAddressHolder() = default;
    // Drops the references of the addresses and of the transport's object it was made for.
    ~RtmfpAddressHolder() override;

    RtmfpAddress* first = nullptr;
    RtmfpAddress* second = nullptr;
    RtmfpRefObject* owner = nullptr;
};

// Records of 6 bytes (IPv4 address, port), 10 (the same and a second IPv4 address), 18 (IPv6
// address, port) and 34 (the same and a second IPv6 address), the port big-endian after the
// first address; the second address has port 0. A port below 1024 or any other length gives
// false. The holder's addresses are dropped first whatever the outcome.
bool SetAddressFromRecord(RtmfpAddressHolder* holder, const uint8_t* record, int32_t recordLength);

// By the first address, then the second, with the transport's own ordering and equality; a
// missing address orders before a present one and equals only a missing one.
bool AddressPairLess(const RtmfpAddressHolder* a, const RtmfpAddressHolder* b);
bool AddressPairEqual(const RtmfpAddressHolder* a, const RtmfpAddressHolder* b);
