// The script blocks of a SWF file: a small walk of its own over the header (plain,
// zlib- or LZMA-compressed) and the tags, keeping the ABC bytes of DoABC and DoABC2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace abcrun {

// Whether the bytes start like a SWF file ("FWS", "CWS" or "ZWS").
bool looksLikeSwf(const std::vector<uint8_t>& file);

// The ABC blocks of the file's DoABC and DoABC2 tags, in file order. False with a
// message in *error when the file is damaged; nothing is allocated beyond what the
// file's bytes really hold (and at most maxBodySize for a compressed body).
bool extractAbcBlocks(const std::vector<uint8_t>& file, std::vector<std::vector<uint8_t>>* blocks,
                      std::string* error, size_t maxBodySize = size_t(512) << 20);

}  // namespace abcrun
