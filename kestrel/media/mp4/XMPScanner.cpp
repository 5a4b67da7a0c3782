/*
 * Walks the top-level boxes of the store from offset 0, going from each header to the box's end,
 * and copies the payload of a matching 'uuid' box into packet_. Each Scan starts over, so a false
 * result with done_ unset leaves room for another try with more data; once done_ is set, later
 * calls return at once.
 */
#include "kestrel/media/mp4/XMPScanner.h"

#include <cstring>

#include "kestrel/net/FileSystemBase.h"
#include "kestrel/net/MediaDataStore.h"
#include "mediaengine/mp4/MP4BoxParser.h"

namespace {

// BE7ACFCB-97A9-42E8-9C71-999491E3AFAC: the XMP packet's box.
constexpr uint8_t kXmpId[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
constexpr int64_t kMaxPacket = 0x3FFFFFF;

bool ReadExactly(MediaDataStore* store, void* to, uint32_t count) {
    uint32_t got = 0;
    return store->Read(to, count, &got) && got == count;
}

uint64_t BigEndian(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

bool XMPScanner::Scan(MediaDataStore* store, const volatile uint8_t* abort, int64_t fileLength) {
    if (done_) return false;
    found_ = false;
    packet_.clear();
    int64_t position = 0, end = 0;
    if (!store->Seek(0, kSeekFromStart, &position) || !store->GetSize(&end)) return false;
    bool moovPassed = false;
    for (;;) {
        if (abort && *abort) return false;
        if (found_) return true;
        if (!store->Tell(&position)) return false;
        // A negative fileLength means the length is not known, and this test is skipped. With a
        // length of 100, position 99 already ends the scan.
        if (fileLength >= 0 && position >= fileLength - 1) {
            done_ = true;
            return found_;
        }
        if (position >= end) return false;
        uint8_t header[8];
        if (!ReadExactly(store, header, sizeof header)) return false;
        uint64_t size = BigEndian(header, 4);
        const uint32_t type = static_cast<uint32_t>(BigEndian(header + 4, 4));
        int64_t headerLength = 8;
        if (size == 0) return false;
        if (size == 1) {
            uint8_t large[8];
            if (!ReadExactly(store, large, sizeof large)) return false;
            size = BigEndian(large, 8);
            if (size >> 63) {
                done_ = true;
                return false;
            }
            headerLength = 16;
        }
        // The size counts the header itself: a 32-bit size of 4 would send the walk back into
        // bytes already read.
        if (static_cast<int64_t>(size) < headerLength) {
            done_ = true;
            return false;
        }
        const int64_t boxEnd = position + static_cast<int64_t>(size);
        if (type == FourCC("moov")) {
            moovPassed = true;
        } else if (type == FourCC("uuid")) {
            // The box has not arrived whole: a later call may find it, unless the known length
            // shows that it cannot fit.
            if (end < boxEnd) {
                if (fileLength >= 0 && fileLength < boxEnd) done_ = true;
                return false;
            }
            uint8_t id[16];
            if (!ReadExactly(store, id, sizeof id)) return false;
            // A box of 40 bytes with an 8-byte header leaves 40 - (8 + 16) = 16 bytes of payload.
            // One too short for its id gives a negative number and is passed over.
            const int64_t payload = boxEnd - (position + headerLength + 16);
            if (payload >= 0 && payload <= kMaxPacket && memcmp(id, kXmpId, sizeof id) == 0) {
                packet_.resize(static_cast<size_t>(payload));
                if (!ReadExactly(store, packet_.data(), static_cast<uint32_t>(payload))) {
                    packet_.clear();
                    return false;
                }
                found_ = true;
            }
        } else if (moovPassed) {
            done_ = true;
            return found_;
        }
        if (!store->Seek(boxEnd, kSeekFromStart, &position)) return false;
    }
}
