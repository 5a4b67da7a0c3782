/*
 * Implements the records that the playlist parser fills: reference-counted decryption keys, and
 * segments that resolve their URLs, init sections and encrypted byte ranges. A segment key holds a
 * reference on the playlist key it derives from, so that key outlives it.
 */
#include "mediaengine/manifests/HLSRecords.h"

#include <cstring>
#include <new>

#include "mediaengine/engine/MediaBuffer.h"
#include "mediaengine/kernel/Atomic.h"
#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/Metadata.h"

void DecryptionInfo::AddRef() { AtomicIncrement(&refCount_); }

void DecryptionInfo::Release() {
    if (AtomicDecrement(&refCount_) == 0) Destroy();
}

HLSKey::HLSKey() : ivBuffer(AllocateMediaBuffer(nullptr, 16)) {
    if (!ivBuffer->data) {
        // A constructor that throws gets no destructor call, so the buffer object is released by
        // hand.
        ivBuffer->Release();
        throw std::bad_alloc();
    }
    ivData = ivBuffer->data;
    memset(ivData, 0, 16);
}

HLSKey::~HLSKey() { ivBuffer->Release(); }

const uint8_t* HLSKey::GetKeyBytes(int32_t* length) {
    if (!keyLoaded) {
        *length = 0;
        return nullptr;
    }
    *length = 16;
    return keyBytes;
}

HLSSegmentKey::HLSSegmentKey(HLSKey* k, int64_t sequenceNumber) : key(k) {
    key->AddRef();
    const uint64_t n = static_cast<uint64_t>(sequenceNumber);
    // The number goes big-endian into the last eight bytes: 258 sets iv[14] to 1 and iv[15] to 2.
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(n >> (8 * i));
}

HLSSegmentKey::~HLSSegmentKey() { key->Release(); }

bool TimeSegments(const KernelArray<HLSSegment*>& segments, int64_t start) {
    int64_t t = start;
    // The whole sum is checked first, so an overflow returns false with no start time changed.
    for (const HLSSegment* s : segments)
        if (!AddMediaTimes(t, s->duration, &t)) return false;
    t = start;
    for (HLSSegment* s : segments) {
        s->startTime = t;
        t += s->duration;
    }
    return true;
}

HLSSegment::~HLSSegment() {
    for (uint32_t i = tags.count; i-- > 0;) tags.data[i]->Release();
}

const UTF8String& HLSSegment::Base() const {
    static const UTF8String kNone;
    if (baseURL.length) return baseURL;
    return playlistURL ? *playlistURL : kNone;
}

UTF8String HLSSegment::GetURL() const { return ResolvePlaylistURL(uri, Base(), keepQuery); }

UTF8String HLSSegment::GetInitSection(int64_t* offset, int64_t* length) const {
    if (map) {
        *offset = map->offset;
        *length = map->length;
        return ResolvePlaylistURL(map->uri, Base(), keepQuery);
    }
    *offset = initOffset;
    *length = initLength;
    // An empty URL means the segment has no init section.
    if (initOffset || initLength) return GetURL();
    return UTF8String();
}

bool HLSSegment::AlignToCipherBlocks() {
    const bool bounded = byteLength != INT64_MAX;
    const int64_t s = byteOffset % 16;
    const int64_t aligned = byteOffset - s;
    // The block before the wanted data is fetched too: it is the IV.
    const int64_t start = aligned != 0 ? aligned - 16 : 0;
    int64_t length = INT64_MAX, p = 0;
    if (bounded) {
        int64_t end = 0;
        if (__builtin_add_overflow(byteOffset, byteLength, &end)) return false;
        // Pads the fetch to whole 16-byte blocks. Offset 100 and length 200 give skip 4, start 80
        // and end 300; 220 bytes need a pad of 4, so 224 are fetched.
        p = (16 - (end - start) % 16) % 16;
        if (end > INT64_MAX - p) return false;
        length = end + p - start;
    }
    skip = static_cast<int32_t>(s);
    pad = static_cast<int32_t>(p);
    leadingIVBlock = aligned != 0 ? 1 : 0;
    byteOffset = start;
    byteLength = length;
    return true;
}
