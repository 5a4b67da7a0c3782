#pragma once
// The tests' own writer of CEA-608 captions: line-21 pairs of a pop-on caption, carried as
// ATSC A/53 user data in an H.264 SEI unit (no Debian tool writes them).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mediaengine/tests/NalEscape.h"

namespace captiontest {

using Bytes = std::vector<uint8_t>;

// How long a case waits for the caption worker.
constexpr int64_t kWait = 5000000000;

inline uint8_t WithParity(uint8_t b) { return __builtin_popcount(b) % 2 ? b : uint8_t(b | 0x80); }

// Line-21 pairs of a pop-on caption on row 15 of CC1: resume caption loading,
// erase the memory being loaded, a preamble address, the text, end of caption.
inline std::vector<std::pair<uint8_t, uint8_t>> PopOn(const std::string& text) {
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (auto control : {std::pair<uint8_t, uint8_t>{0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x70}}) {
        pairs.push_back(control);
        pairs.push_back(control);
    }
    for (size_t i = 0; i < text.size(); i += 2) pairs.push_back({uint8_t(text[i]), i + 1 < text.size() ? uint8_t(text[i + 1]) : 0});
    pairs.push_back({0x14, 0x2F});
    pairs.push_back({0x14, 0x2F});
    return pairs;
}

// An ATSC A/53 T.35 payload carrying field-1 pairs with their parity bits.
inline Bytes UserData(const std::vector<std::pair<uint8_t, uint8_t>>& pairs, uint8_t providerHigh = 0x00) {
    Bytes b = {0xB5, providerHigh, 0x31, 'G', 'A', '9', '4', 0x03, uint8_t(0x40 | pairs.size()), 0xFF};
    for (const auto& p : pairs) {
        b.push_back(0xFC);  // valid, field 1
        b.push_back(WithParity(p.first));
        b.push_back(WithParity(p.second));
    }
    b.push_back(0xFF);
    return b;
}

// ATSC cc_data carrying one DTVCC packet: a packet start, continuations, then a construct
// that ends the packet.
inline Bytes DtvccUserData(const Bytes& packet) {
    Bytes b = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0, 0xFF};
    int count = 0;
    for (size_t i = 0; i < packet.size(); i += 2, ++count) {
        b.push_back(i == 0 ? 0xFF : 0xFE);
        b.push_back(packet[i]);
        b.push_back(i + 1 < packet.size() ? packet[i + 1] : 0);
    }
    b.push_back(0xFA);  // not valid, DTVCC: the packet is complete
    b.push_back(0);
    b.push_back(0);
    b[8] = uint8_t(0x40 | (count + 1));
    b.push_back(0xFF);
    return b;
}

// A DTVCC packet of one service block of service 1 (at most 31 bytes).
inline Bytes DtvccPacket(int sequence, const Bytes& block) {
    Bytes packet = {uint8_t((sequence & 3) << 6), uint8_t(1 << 5 | block.size())};
    packet.insert(packet.end(), block.begin(), block.end());
    return packet;
}

// One SEI NAL unit of registered user data, with emulation prevention.
inline Bytes SeiUnit(const Bytes& payload) {
    Bytes rbsp = {0x04};
    size_t n = payload.size();
    while (n >= 255) rbsp.push_back(0xFF), n -= 255;
    rbsp.push_back(uint8_t(n));
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    rbsp.push_back(0x80);
    return EscapedNalUnit(0x06, rbsp);
}

// NAL units of an Annex B stream.
inline std::vector<Bytes> NalUnits(const std::vector<uint8_t>& stream) {
    std::vector<Bytes> units;
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= stream.size()) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && stream[end - 1] == 0) --end;
                units.emplace_back(stream.begin() + long(start), stream.begin() + long(end));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos) units.emplace_back(stream.begin() + long(start), stream.end());
    return units;
}

// An Annex B stream of the units with an SEI unit after each access unit delimiter, carrying
// the picture's pairs (padding where it has fewer than two); the number of pictures captioned.
inline Bytes WithCaptions(const std::vector<Bytes>& units,
                          const std::vector<std::vector<std::pair<uint8_t, uint8_t>>>& perPicture, size_t* pictures) {
    Bytes stream;
    size_t picture = 0;
    for (const Bytes& nal : units) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), nal.begin(), nal.end());
        if (!nal.empty() && (nal[0] & 0x1F) == 9 && picture < perPicture.size()) {
            auto pairs = perPicture[picture++];
            while (pairs.size() < 2) pairs.push_back({0x00, 0x00});  // padding: 0x80 0x80 with parity
            const Bytes sei = SeiUnit(UserData(pairs));
            stream.insert(stream.end(), {0, 0, 0, 1});
            stream.insert(stream.end(), sei.begin(), sei.end());
        }
    }
    *pictures = picture;
    return stream;
}

}  // namespace captiontest
