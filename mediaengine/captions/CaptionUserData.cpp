// Caption data on its way in: ATSC A/53 cc_data from T.35 user data, found
// in H.264 SEI units or handed over directly, split into CEA-608 pairs and
// DTVCC packets for the worker.
#include <cstring>
#include <vector>

#include "mediaengine/captions/ClosedCaptions.h"
#include "mediaengine/engine/MediaSample.h"

namespace {

constexpr int32_t kT35HeaderBytes = 7;  // country code, provider code 0x0031, "GA94"
constexpr int32_t kSeiRegisteredUserData = 4;
constexpr int32_t kFlagFirstOfSet = 8;  // the streamer marks a set's first and last caption samples
constexpr int32_t kFlagLastOfSet = 16;

bool OddParity(uint8_t b) { return __builtin_popcount(b) & 1; }

}  // namespace

void ClosedCaptions::FeedUserData(const uint8_t* b, int32_t length) {
    if (!b || length < kT35HeaderBytes || b[1] != 0x00 || b[2] != 0x31 || b[3] != 'G' || b[4] != 'A' || b[5] != '9' ||
        b[6] != '4')
        return;
    ParseCcData(b + kT35HeaderBytes, length - kT35HeaderBytes);
}

void ClosedCaptions::PostPacket() {
    if (packetLength_ == 0) return;
    auto* m = new Message;
    m->kind = kPacket;
    memcpy(m->bytes, packet_, sizeof packet_);
    m->length = packetLength_;
    packetLength_ = 0;
    Post(m);
}

void ClosedCaptions::ParseCcData(const uint8_t* b, int32_t length) {
    if (length < 3 || b[0] != 3) return;
    const int32_t count = b[1] & 0x1F;
    for (int32_t i = 0; i < count && 3 + 3 * i + 3 <= length; ++i) {
        const uint8_t* c = b + 3 + 3 * i;
        const bool valid = c[0] & 4;
        const int32_t kind = c[0] & 3;
        if (!valid) {
            if (c[0] & 2) PostPacket();
            continue;
        }
        if (kind <= 1) {
            if (c[1] == 0 || c[2] == 0 || !OddParity(c[1]) || !OddParity(c[2])) continue;
            auto* m = new Message;
            m->kind = kPair;
            m->bytes[0] = c[1] & 0x7F;
            m->bytes[1] = c[2] & 0x7F;
            m->field = kind;
            Post(m);
        } else if (kind == 2) {
            if (packetLength_ + 2 > int32_t(sizeof packet_)) continue;
            packet_[packetLength_++] = c[1];
            packet_[packetLength_++] = c[2];
        } else {
            PostPacket();
            packet_[0] = c[1];
            packet_[1] = c[2];
            packetLength_ = 2;
        }
    }
}

void ClosedCaptions::ScanSei(MediaSample* sample) {
    if (!sample->data || sample->size < 2) return;
    // Without the NAL header, emulation prevention taken out.
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size_t(sample->size));
    const uint8_t* p = sample->data + 1;
    int32_t left = sample->size - 1;
    while (left > 0) {
        if (left > 3 && p[0] == 0 && p[1] == 0 && p[2] == 3) {
            rbsp.push_back(0);
            rbsp.push_back(0);
            p += 3;
            left -= 3;
            continue;
        }
        rbsp.push_back(*p++);
        --left;
    }
    const int32_t n = int32_t(rbsp.size());
    int32_t at = 0;
    while (at + 2 <= n - 2) {
        int32_t payloadType = 0, payloadSize = 0;
        while (at < n && rbsp[size_t(at)] == 0xFF) payloadType += 255, ++at;
        if (at >= n) return;
        payloadType += rbsp[size_t(at++)];
        while (at < n && rbsp[size_t(at)] == 0xFF) payloadSize += 255, ++at;
        if (at >= n) return;
        payloadSize += rbsp[size_t(at++)];
        if (payloadType == kSeiRegisteredUserData) {
            // A picture delivered twice (the last of one set, the first of the
            // next) brings its captions once: the first of a set is skipped
            // when it repeats the time remembered from the last of the set before.
            const bool repeat = (sample->flags & kFlagFirstOfSet) && sample->time == rememberedSeiTime_;
            if (sample->flags & kFlagLastOfSet) rememberedSeiTime_ = sample->time;
            if (!repeat) FeedUserData(rbsp.data() + at, n - at);
        }
        at += payloadSize;
        if (at < n && rbsp[size_t(at)] == 0x80) return;
    }
}
