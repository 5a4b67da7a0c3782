#pragma once
// ID3 version 2 tags for the cases, built frame by frame.
#include <cstdint>
#include <string>
#include <vector>

namespace id3test {

inline void PutSize(std::vector<uint8_t>& out, uint32_t v, bool syncsafe) {
    if (syncsafe) v = ((v >> 21) & 0x7F) << 24 | ((v >> 14) & 0x7F) << 16 | ((v >> 7) & 0x7F) << 8 | (v & 0x7F);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A frame of the version's layout; its body as given.
inline std::vector<uint8_t> Frame(const char* id, const std::vector<uint8_t>& body, int version = 3,
                                  uint8_t format = 0) {
    std::vector<uint8_t> out(id, id + 4);
    PutSize(out, uint32_t(body.size()), version == 4);
    out.push_back(0);
    out.push_back(format);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A text frame body: the encoding byte, then the text's bytes.
inline std::vector<uint8_t> Text(uint8_t encoding, const std::string& bytes) {
    std::vector<uint8_t> out{encoding};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

inline std::vector<uint8_t> Tag(int version, uint8_t flags, const std::vector<std::vector<uint8_t>>& frames,
                                uint32_t padding = 0) {
    std::vector<uint8_t> body;
    for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
    body.insert(body.end(), padding, 0);
    std::vector<uint8_t> out{'I', 'D', '3', uint8_t(version), 0, flags};
    PutSize(out, uint32_t(body.size()), true);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace id3test
