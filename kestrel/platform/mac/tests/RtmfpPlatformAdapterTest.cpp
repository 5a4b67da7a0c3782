// The RTMFP transport's platform adapter: buffer copies both ways, and address pairs from the
// wire's packed records, ordered and compared for the transport's map of pairs.
#include "kestrel/platform/mac/RtmfpPlatformAdapter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpBuffer.h"

namespace {

// A record: the address bytes, the port big-endian, then a second address when given.
std::vector<uint8_t> Record(std::vector<uint8_t> address, uint16_t port, std::vector<uint8_t> second = {}) {
    std::vector<uint8_t> r = address;
    r.push_back(uint8_t(port >> 8));
    r.push_back(uint8_t(port & 0xFF));
    r.insert(r.end(), second.begin(), second.end());
    return r;
}

const std::vector<uint8_t> kV4a = {192, 168, 1, 10}, kV4b = {10, 0, 0, 2};
const std::vector<uint8_t> kV6a = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::vector<uint8_t> kV6b = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

}  // namespace

TEST(RtmfpPlatformAdapter, BuffersAreCopiedBothWays) {
    const char text[] = "peer bytes";
    RtmfpBuffer* buffer = nullptr;
    ASSERT_TRUE(MakeBuffer(text, 10, &buffer));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->RefCount(), 1);
    void* bytes = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(CopyBufferBytes(buffer, &bytes, &length));
    ASSERT_EQ(length, 10u);
    EXPECT_EQ(std::memcmp(bytes, text, 10), 0);
    EXPECT_NE(bytes, static_cast<void*>(buffer->Data())) << "a copy the caller owns";
    std::free(bytes);
    ReleaseObject(buffer);

    RtmfpBuffer empty;
    bytes = &length;
    length = 3;
    EXPECT_TRUE(CopyBufferBytes(&empty, &bytes, &length));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(CopyBufferBytes(nullptr, &bytes, &length));
    EXPECT_FALSE(MakeBuffer(nullptr, 4, &buffer));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_FALSE(MakeBuffer(text, -1, &buffer));
    ReleaseObject(nullptr);
}

// A record and what the holder takes from it (nothing when not taken).
struct RecordCase {
    const char* what;
    std::vector<uint8_t> record;
    bool taken;
    uint8_t family;
    uint16_t port;
    bool paired;
};

TEST(RtmfpPlatformAdapter, AddressRecordsOfTheFourLengthsAndPeerPortsOnly) {
    const RecordCase cases[] = {
        {"IPv4 on port 1935", Record(kV4a, 1935), true, RtmfpAddress::kFamilyIPv4, 1935, false},
        {"IPv4 on port 80", Record(kV4a, 80), false, 0, 0, false},
        {"IPv4 on port 1024", Record(kV4a, 1024), true, RtmfpAddress::kFamilyIPv4, 1024, false},
        {"IPv4 pair", Record(kV4a, 50000, kV4b), true, RtmfpAddress::kFamilyIPv4, 50000, true},
        {"IPv6", Record(kV6a, 1935), true, RtmfpAddress::kFamilyIPv6, 1935, false},
        {"IPv6 pair", Record(kV6a, 0xFFFF, kV6b), true, RtmfpAddress::kFamilyIPv6, 0xFFFF, true},
        {"IPv6 pair on port 1023", Record(kV6a, 1023, kV6b), false, 0, 0, false},
        {"7 bytes", Record(kV4a, 1935, {1}), false, 0, 0, false},
        {"empty", {}, false, 0, 0, false},
    };
    for (const RecordCase& c : cases) {
        auto* holder = new RtmfpAddressHolder;
        // What it held before goes whatever the record says.
        ASSERT_TRUE(SetAddressFromRecord(holder, Record(kV4b, 2000, kV4a).data(), 10));
        EXPECT_EQ(SetAddressFromRecord(holder, c.record.data(), int32_t(c.record.size())), c.taken) << c.what;
        if (!c.taken) {
            EXPECT_EQ(holder->first, nullptr) << c.what;
            EXPECT_EQ(holder->second, nullptr) << c.what;
        } else {
            ASSERT_NE(holder->first, nullptr) << c.what;
            EXPECT_EQ(holder->first->Family(), c.family) << c.what;
            EXPECT_EQ(holder->first->Port(), c.port) << c.what;
            EXPECT_EQ(std::memcmp(holder->first->AddressBytes(), c.record.data(), holder->first->AddressLength()), 0)
                << c.what;
            ASSERT_EQ(holder->second != nullptr, c.paired) << c.what;
            if (c.paired) {
                EXPECT_EQ(holder->second->Family(), c.family) << c.what;
                EXPECT_EQ(holder->second->Port(), 0) << c.what;
                const uint32_t size = holder->first->AddressLength();
                EXPECT_EQ(std::memcmp(holder->second->AddressBytes(), c.record.data() + size + 2, size), 0) << c.what;
            }
        }
        holder->Release();
    }
}

TEST(RtmfpPlatformAdapter, PairsOrderMissingAddressesFirstAndEqualOnlyTheirLike) {
    auto* none = new RtmfpAddressHolder;
    auto* single = new RtmfpAddressHolder;
    auto* pair = new RtmfpAddressHolder;
    auto* samePair = new RtmfpAddressHolder;
    ASSERT_TRUE(SetAddressFromRecord(single, Record(kV4a, 1935).data(), 6));
    ASSERT_TRUE(SetAddressFromRecord(pair, Record(kV4a, 1935, kV4b).data(), 10));
    ASSERT_TRUE(SetAddressFromRecord(samePair, Record(kV4a, 1935, kV4b).data(), 10));
    // A holder with a first address against one without is not less; the reverse is.
    EXPECT_FALSE(AddressPairLess(single, none));
    EXPECT_TRUE(AddressPairLess(none, single));
    // The same first address: the one without a second orders first.
    EXPECT_TRUE(AddressPairLess(single, pair));
    EXPECT_FALSE(AddressPairLess(pair, single));
    EXPECT_FALSE(AddressPairLess(pair, samePair));
    EXPECT_FALSE(AddressPairLess(samePair, pair));
    EXPECT_TRUE(AddressPairEqual(pair, samePair));
    EXPECT_TRUE(AddressPairEqual(none, none));
    EXPECT_FALSE(AddressPairEqual(none, single));
    EXPECT_FALSE(AddressPairEqual(single, pair));
    // The holder lets go of what it holds, the transport's object it was made for too.
    auto* owner = new RtmfpBuffer("x", 1);
    owner->Retain();
    pair->owner = owner;
    EXPECT_EQ(owner->RefCount(), 2);
    for (RtmfpAddressHolder* h : {none, single, pair, samePair}) h->Release();
    EXPECT_EQ(owner->RefCount(), 1);
    owner->Release();
}
