/*
 * Moves bytes into and out of the transport's buffers and unpacks wire records into pairs of
 * reference-counted addresses. What a function creates passes to the caller or the holder on
 * success and is released again on failure. The two pair comparisons share null-tolerant helpers,
 * so ordering and equality agree about missing addresses.
 */
#include "kestrel/platform/mac/RtmfpPlatformAdapter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"
#include "kestrel/net/rtmfp/RtmfpSortedList.h"

namespace {

// Ports below this belong to the system's own services: no peer is reached there.
constexpr uint16_t kLowestPeerPort = 1024;

// One address: missing before present, then the transport's order.
bool AddressLess(const RtmfpAddress* a, const RtmfpAddress* b) {
    // Two missing addresses give false both ways, which keeps the order strict, as a sorted map
    // needs.
    if (!a || !b) return !a && b;
    return RtmfpAddressLess(a, b);
}

bool AddressEqual(const RtmfpAddress* a, const RtmfpAddress* b) {
    if (!a || !b) return !a && !b;
    return RtmfpAddressEqual(a, b);
}

}  // namespace

bool CopyBufferBytes(const RtmfpBuffer* buffer, void** bytes, uint32_t* length) {
    *bytes = nullptr;
    *length = 0;
    if (!buffer) return false;
    const uint32_t n = buffer->Length();
    // An empty buffer succeeds with a null block, so callers must tell failure by the result and
    // not by the pointer.
    if (n == 0) return true;
    void* block = std::calloc(1, n);
    if (!block) return false;
    std::memcpy(block, buffer->Data(), n);
    *bytes = block;
    *length = n;
    return true;
}

bool MakeBuffer(const void* bytes, int32_t length, RtmfpBuffer** buffer) {
    *buffer = nullptr;
    // A negative length is refused before the cast below could turn it into a huge unsigned one;
    // null bytes are fine with length 0.
    if (length < 0 || (length > 0 && !bytes)) return false;
    auto* made = new (std::nothrow) RtmfpBuffer();
    if (!made) return false;
    if (!made->InitIfEmpty(bytes, uint32_t(length))) {
        made->Release();
        return false;
    }
    *buffer = made;
    return true;
}

void ReleaseObject(RtmfpRefObject* object) { RtmfpRefObject::Release(object); }

RtmfpAddressHolder::~RtmfpAddressHolder() {
    RtmfpDrop(first);
    RtmfpDrop(second);
    RtmfpDrop(owner);
}

bool SetAddressFromRecord(RtmfpAddressHolder* holder, const uint8_t* record, int32_t recordLength) {
    RtmfpDrop(holder->first);
    RtmfpDrop(holder->second);
    // The address's size, and whether a second one follows the port.
    uint32_t size = 0;
    switch (recordLength) {
        case 6:
        case 10: size = 4; break;
        case 18:
        case 34: size = 16; break;
        default: return false;
    }
    // 10 > 4 + 2 and 34 > 16 + 2 mean a second address; 6 and 18 are used up by the first address
    // and its port.
    const bool paired = uint32_t(recordLength) > size + 2;
    if (!record) return false;
    // Bytes 0x07 0x8F give 1935.
    const uint16_t port = uint16_t((record[size] << 8) | record[size + 1]);
    if (port < kLowestPeerPort) return false;
    auto* first = new (std::nothrow) RtmfpAddress();
    if (!first) return false;
    if (!first->SetAddress(record, size, port)) {
        first->Release();
        return false;
    }
    RtmfpAddress* second = nullptr;
    if (paired) {
        second = new (std::nothrow) RtmfpAddress();
        if (!second || !second->SetAddress(record + size + 2, size, 0)) {
            RtmfpRefObject::Release(second);
            first->Release();
            return false;
        }
    }
    // The holder takes over both references here, after each address was made, so a failure never
    // leaves half a pair.
    holder->first = first;
    holder->second = second;
    return true;
}

bool AddressPairLess(const RtmfpAddressHolder* a, const RtmfpAddressHolder* b) {
    if (!AddressEqual(a->first, b->first)) return AddressLess(a->first, b->first);
    return AddressLess(a->second, b->second);
}

bool AddressPairEqual(const RtmfpAddressHolder* a, const RtmfpAddressHolder* b) {
    return AddressEqual(a->first, b->first) && AddressEqual(a->second, b->second);
}
