// Member lists: what a neighbor is told of the members it should link with, with this peer's
// own addresses, and what this peer learns from the lists it is sent.
#include <vector>

#include "kestrel/net/rtmfp/RtmfpAddress.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpRecvFlow.h"
#include "kestrel/net/rtmfp/RtmfpSendFlow.h"
#include "kestrel/net/rtmfp/RtmfpSession.h"

namespace {
constexpr int32_t kMostSenderAddresses = 8;

bool AppendRecord(const RtmfpAddress& address, RtmfpBuffer& out)
{
    uint8_t record[19];
    const int n = address.Encode(record);
    return n > 0 && out.Append(record, static_cast<uint32_t>(n));
}

// fe80::/10: meaningful only on the sender's own link.
bool LinkLocal(const RtmfpAddress& a)
{
    // The mask keeps the top two bits of the second byte: 0xbf & 0xc0 is 0x80, so febf matches,
    // while fec0 gives 0xc0 and does not.
    return a.Family() == RtmfpAddress::kFamilyIPv6 && a.AddressBytes()[0] == 0xfe && (a.AddressBytes()[1] & 0xc0) == 0x80;
}

// Address records back to back; false on a record cut short.
bool ReadRecords(const uint8_t* p, const uint8_t* end, std::vector<RtmfpAddress>& out)
{
    while (p < end) {
        RtmfpAddress a;
        const int n = a.Decode(p, end);
        // Stopping on zero also keeps the loop from standing still. Records decoded before a bad
        // one stay in out, so a caller must check the result first.
        if (n <= 0) return false;
        out.push_back(a);
        p += n;
    }
    return true;
}

// The set has to take its own reference on Insert, because Release gives up the one that came with
// new.
void InsertCopy(RtmfpSet& set, const RtmfpAddress& a, int32_t origin)
{
    auto* copy = new RtmfpAddress(a);
    copy->origin = origin;
    set.Insert(copy);
    copy->Release();
}

// Null without a flow, a session or a far address with a family. The result points into the
// session, so callers copy it before setting an origin.
const RtmfpAddress* SessionAddress(const RtmfpFlow* flow)
{
    return flow && flow->Session() && flow->Session()->FarAddress().Family() ? &flow->Session()->FarAddress() : nullptr;
}
} // namespace

// Writes the type byte, options about the sender and a zero marker, then for each wanted member
// its id length, id, age, optional addresses and another zero marker. OnMemberList reads in this
// order, so the two must change together.
bool RtmfpNeighbor::SendMemberList(bool askReply)
{
    if (!IsConnected() || IsClosed() || !controlOut_) return false;
    RtmfpSet wanted;
    if (!group_->ComputeDesired(address_, wanted, false)) return false;
    RtmfpBuffer m;
    bool ok = m.Append(&kMemberList, 1);
    if (askReply) ok = ok && RtmfpAppendOption(kListWantsReply, nullptr, 0, m);
    if (group_->IsOverloaded()) ok = ok && RtmfpAppendOption(kListOverloaded, nullptr, 0, m);
    if (const RtmfpAddress* seen = SessionAddress(controlOut_)) {
        RtmfpAddress observed(*seen);
        observed.origin = 2;
        RtmfpBuffer record;
        ok = ok && AppendRecord(observed, record) &&
             RtmfpAppendOption(kListObserved, record.Data(), record.Length(), m);
    }
    RtmfpSet own(RtmfpAddressLess, RtmfpAddressEqual);
    ok = ok && group_->AddressesForMemberList(own);
    RtmfpBuffer records;
    own.ForEach(
        [](void* element, void* context) {
            return AppendRecord(*static_cast<const RtmfpAddress*>(element), *static_cast<RtmfpBuffer*>(context));
        },
        &records);
    // Written even with no records, which still sets addressesGiven at the receiver. The zero is
    // the marker that ends the sender's options.
    ok = ok && RtmfpAppendOption(kListAddresses, records.Data(), records.Length(), m) && RtmfpAppendVlu(0, m);
    struct Entries {
        RtmfpBuffer* m;
        uint64_t now;
        bool ok = true;
    } entries{&m, group_->Instance()->Seconds()};
    wanted.ForEach(
        [](void* element, void* context) {
            auto* e = static_cast<Entries*>(context);
            auto* member = static_cast<const RtmfpGroupMember*>(element);
            RtmfpBuffer addresses;
            member->addresses.ForEach(
                [](void* a, void* out) {
                    auto* address = static_cast<const RtmfpAddress*>(a);
                    // A link-local address counts as handled without being written, so skipping it
                    // is not taken for a failure.
                    return LinkLocal(*address) || AppendRecord(*address, *static_cast<RtmfpBuffer*>(out));
                },
                &addresses);
            // An age spares the peers from agreeing on a clock. With now at 100, lastSeen 70 gives
            // 30, and lastSeen 105 gives 0 instead of wrapping.
            const uint64_t age = e->now > member->lastSeen ? e->now - member->lastSeen : 0;
            e->ok = RtmfpAppendVlu(member->peerId->Length(), *e->m) && e->m->Append(*member->peerId) &&
                    RtmfpAppendVlu(age, *e->m) &&
                    (addresses.Length() == 0 ||
                     RtmfpAppendOption(kListAddresses, addresses.Data(), addresses.Length(), *e->m)) &&
                    RtmfpAppendVlu(0, *e->m);
            return e->ok;
        },
        &entries);
    return ok && entries.ok && controlOut_->Write(m.Data(), m.Length());
}

// Flags and the observed address change as options are read, while the sender's addresses wait for
// the marker, so a malformed option leaves the members untouched. A malformed entry later on ends
// the reading but keeps the entries before it.
void RtmfpNeighbor::OnMemberList(const uint8_t* p, const uint8_t* end)
{
    RtmfpSet sender(RtmfpAddressLess, RtmfpAddressEqual);
    // Goes in first so that the address the session really uses has a place; at most seven listed
    // ones can join it.
    if (const RtmfpAddress* far = SessionAddress(controlOut_)) InsertCopy(sender, *far, 2);
    flags_ &= static_cast<uint16_t>(~kPeerOverloaded);
    bool wantsReply = false, addressesGiven = false;
    for (;;) {
        RtmfpOption option;
        if (p >= end || !RtmfpNextOption(p, end, option)) return;
        if (option.marker) break;
        if (option.type > kListOverloaded) continue;
        if (option.type == kListWantsReply) {
            wantsReply = true;
        } else if (option.type == kListAddresses) {
            addressesGiven = true;
            std::vector<RtmfpAddress> records;
            if (!ReadRecords(option.value, option.value + option.length, records)) return;
            for (const RtmfpAddress& a : records)
                if (sender.Count() < kMostSenderAddresses) InsertCopy(sender, a, a.origin);
        } else if (option.type == kListObserved) {
            std::vector<RtmfpAddress> records;
            if (!ReadRecords(option.value, option.value + option.length, records) || records.empty()) return;
            SetObservedAddress(&records.front());
        } else if (option.type == kListOverloaded) {
            flags_ |= kPeerOverloaded;
        }
    }
    if (RtmfpGroupMember* self = group_->FindMember(peerId_, true))
        RtmfpGroup::MergeMemberAddresses(self, sender, addressesGiven);
    const uint64_t now = group_->Instance()->Seconds();
    // Rounds up to the unit of the ages: an expiry of 1500 becomes (1500 + 999) / 1000 = 2.
    const uint64_t oldest = (uint64_t(group_->MemberExpiry()) + 999) / 1000;
    while (p < end) {
        uint64_t idLength = 0, age = 0;
        int n = RtmfpReadVlu(p, &idLength, end);
        // Compared with the bytes left before p moves, so a huge length can neither carry p past
        // end nor be cut by the cast.
        if (!n || idLength > uint64_t(end - p - n)) return;
        p += n;
        RtmfpBuffer id(p, static_cast<uint32_t>(idLength));
        p += idLength;
        if (!(n = RtmfpReadVlu(p, &age, end))) return;
        p += n;
        RtmfpSet addresses(RtmfpAddressLess, RtmfpAddressEqual);
        for (;;) {
            RtmfpOption option;
            if (p >= end || !RtmfpNextOption(p, end, option)) return;
            if (option.marker) break;
            if (option.type != kListAddresses) continue;
            std::vector<RtmfpAddress> records;
            if (!ReadRecords(option.value, option.value + option.length, records)) return;
            for (const RtmfpAddress& a : records)
                if (!LinkLocal(a) && addresses.Count() < RtmfpGroupMember::kMostAddresses) InsertCopy(addresses, a, a.origin);
        }
        // Tested after the options are consumed, so that p already stands at the next entry.
        if (age > oldest || id.Length() == 0) continue;
        RtmfpGroupMember* member = group_->FindMember(&id, true);
        // The extra second makes a sighting older at each hop from peer to peer. With age 30, now
        // 100 gives 69, and now 20 gives 0.
        const uint64_t seen = now > age + 1 ? now - age - 1 : 0;
        if (member && group_->TouchMember(member, seen) && addresses.Count() > 0)
            RtmfpGroup::MergeMemberAddresses(member, addresses, true);
    }
    // Replying or connecting may close this neighbor and drop its last reference, so it is held
    // throughout and IsClosed is asked in between. The reply does not ask for one in turn, which
    // ends the exchange.
    Retain();
    if (wantsReply) SendMemberList(false);
    if (!IsClosed()) group_->ConnectDesired();
    Release();
}
