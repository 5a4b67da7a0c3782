/*
 * Turns the bytes of a SWF file into its ABC blocks, in file order, each copied so that the result
 * does not depend on the input buffer. extractAbcBlocks checks the signature and the 8-byte
 * header, then sets a Reader on the body: the file's own bytes for 'F', or a buffer filled by
 * inflateBody ('C') or lzmaBody ('Z'). The Reader steps over the frame header and then from tag to
 * tag. A failure returns false with a text in *error, and blocks found before it stay in *blocks.
 */
#include "tools/abcrun/SwfBlocks.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace abcrun {

namespace {

constexpr uint16_t kTagEnd = 0;
constexpr uint16_t kTagDoAbc = 72;
constexpr uint16_t kTagDoAbc2 = 82;
// Output grows by at most 64 KiB a step, so a header that declares a huge size costs no memory
// until the data is there.
constexpr size_t kChunk = size_t(1) << 16;

// Inflates a zlib stream into out, growing as the output really arrives and stopping
// at limit bytes. False on a damaged stream.
bool inflateBody(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out, std::string* error) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) {
        *error = "cannot start decompression";
        return false;
    }
    z.next_in = const_cast<uint8_t*>(data);
    // avail_in can be narrower than size_t, where a plain cast would wrap.
    z.avail_in = uInt(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    int rc = Z_OK;
    while (rc != Z_STREAM_END && out->size() < limit) {
        const size_t have = out->size();
        const size_t room = std::min(kChunk, limit - have);
        out->resize(have + room);
        z.next_out = out->data() + have;
        z.avail_out = uInt(room);
        rc = inflate(&z, Z_NO_FLUSH);
        // Cut back to what arrived: with have and room both 65536 and 60000 left in avail_out, the
        // size becomes 71072.
        out->resize(have + (room - z.avail_out));
        if (rc != Z_OK) break;  // the end, a damaged stream, or one that stops early
    }
    inflateEnd(&z);
    // Reaching limit counts as success even before the stream's end, so the body may be cut there.
    // A limit of 0 gives an empty body and true.
    if (rc != Z_STREAM_END && out->size() < limit) {
        *error = "the compressed body is damaged";
        return false;
    }
    return true;
}

// Decodes the LZMA body of a ZWS file: five property bytes, then the raw stream of
// expected bytes.
bool lzmaBody(const uint8_t* data, size_t size, size_t expected, size_t limit, std::vector<uint8_t>* out,
              std::string* error) {
    if (size < 5) {
        *error = "the compressed body is truncated";
        return false;
    }
    // The stand-alone format: the properties, the 64-bit uncompressed size, the stream.
    std::vector<uint8_t> input(data, data + 5);
    // Low byte first: 0x1234 goes in as 34 12 and six zero bytes.
    for (int i = 0; i < 8; i++) input.push_back(uint8_t(uint64_t(expected) >> (8 * i)));
    input.insert(input.end(), data + 5, data + size);
    lzma_stream z = LZMA_STREAM_INIT;
    // The decoder may use 64 MiB; a stream that needs more fails in lzma_code and is reported as
    // damaged.
    if (lzma_alone_decoder(&z, uint64_t(64) << 20) != LZMA_OK) {
        *error = "cannot start decompression";
        return false;
    }
    z.next_in = input.data();
    z.avail_in = input.size();
    lzma_ret rc = LZMA_OK;
    while (rc == LZMA_OK && out->size() < limit) {
        const size_t have = out->size();
        const size_t room = std::min(kChunk, limit - have);
        out->resize(have + room);
        z.next_out = out->data() + have;
        z.avail_out = room;
        // On a stream cut short, the first call without progress still returns LZMA_OK; the next
        // returns LZMA_BUF_ERROR, which ends the loop.
        rc = lzma_code(&z, LZMA_FINISH);
        out->resize(have + (room - z.avail_out));
    }
    lzma_end(&z);
    if (rc != LZMA_STREAM_END && out->size() < limit) {
        *error = "the compressed body is damaged";
        return false;
    }
    return true;
}

// A cursor over bytes it does not own. A read that does not fit returns false and leaves the
// position and *v unchanged; numbers are little-endian.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool take(size_t n) {
        if (n > left) return false;
        p += n;
        left -= n;
        return true;
    }
    bool u16(uint32_t* v) {
        if (left < 2) return false;
        *v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
        return take(2);
    }
    bool u32(uint32_t* v) {
        if (left < 4) return false;
        *v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return take(4);
    }
};

}  // namespace

bool looksLikeSwf(const std::vector<uint8_t>& file) {
    return file.size() >= 3 && (file[0] == 'F' || file[0] == 'C' || file[0] == 'Z') && file[1] == 'W' &&
           file[2] == 'S';
}

bool extractAbcBlocks(const std::vector<uint8_t>& file, std::vector<std::vector<uint8_t>>* blocks,
                      std::string* error, size_t maxBodySize) {
    blocks->clear();
    if (!looksLikeSwf(file)) {
        *error = "not a SWF file";
        return false;
    }
    if (file.size() < 8) {
        *error = "the header is truncated";
        return false;
    }
    const uint32_t declared = uint32_t(file[4]) | uint32_t(file[5]) << 8 | uint32_t(file[6]) << 16 |
                              uint32_t(file[7]) << 24;
    // The declared size counts the 8 header bytes, so a value below 8 would wrap here. An 'F' body
    // ignores it and runs to the file's end.
    const size_t expected = declared < 8 ? 0 : size_t(declared) - 8;
    const size_t limit = std::min(expected, maxBodySize);
    std::vector<uint8_t> inflated;
    const uint8_t* body = file.data() + 8;
    size_t bodySize = file.size() - 8;
    if (file[0] == 'C') {
        if (!inflateBody(body, bodySize, limit, &inflated, error)) return false;
        // body now points into inflated, which must not be resized while the Reader is in use.
        body = inflated.data();
        bodySize = inflated.size();
    } else if (file[0] == 'Z') {
        // Four bytes of compressed length come first; the stream's end tells the rest.
        if (bodySize < 4) {
            *error = "the header is truncated";
            return false;
        }
        if (!lzmaBody(body + 4, bodySize - 4, expected, limit, &inflated, error)) return false;
        body = inflated.data();
        bodySize = inflated.size();
    }
    Reader r{body, bodySize};
    // The frame rectangle: 5 bits of field width, then four fields.
    if (r.left < 1) {
        *error = "the header is truncated";
        return false;
    }
    // A first byte of 0x78 gives width 15, so 5 + 4 * 15 = 65 bits, rounded up to 9 bytes.
    const uint32_t bits = 5 + 4 * uint32_t(r.p[0] >> 3);
    uint32_t rate = 0, count = 0;
    if (!r.take((bits + 7) / 8) || !r.u16(&rate) || !r.u16(&count)) {
        *error = "the header is truncated";
        return false;
    }
    while (r.left > 0) {
        uint32_t head = 0;
        if (!r.u16(&head)) break;  // a stray byte after the last tag
        // Upper ten bits are the code, lower six the length: 0x14BF is tag 82 with 0x3F, which
        // means a 32-bit length follows.
        const uint16_t code = uint16_t(head >> 6);
        uint32_t length = head & 0x3F;
        if (length == 0x3F && !r.u32(&length)) {
            *error = "a tag header is truncated";
            return false;
        }
        if (code == kTagEnd) break;
        // The reads through data below and the final take rely on this check.
        if (length > r.left) {
            *error = "tag " + std::to_string(code) + " runs past the end of the file";
            return false;
        }
        const uint8_t* data = r.p;
        size_t skip = 0;
        if (code == kTagDoAbc2) {
            // Flags, then a NUL-terminated name.
            if (length < 4) {
                *error = "a DoABC2 tag is too short";
                return false;
            }
            const void* nul = std::memchr(data + 4, 0, length - 4);
            if (!nul) {
                *error = "a DoABC2 tag's name is not terminated";
                return false;
            }
            // A two-letter name gives 4 + 2 + 1 = 7. skip is at most length, and when they are
            // equal the block is empty.
            skip = size_t(static_cast<const uint8_t*>(nul) - data) + 1;
        }
        if (code == kTagDoAbc || code == kTagDoAbc2) blocks->emplace_back(data + skip, data + length);
        r.take(length);
    }
    return true;
}

}  // namespace abcrun
