/*
 * Builds a SWF file in memory from two buffers, one for the header fields and one for the tags.
 * The constructor packs the frame rectangle bit by bit, tag() appends records in call order, and
 * finish() puts the signature and total length in front. finish() adds no End tag, so the caller
 * must write it last, as abcMovie does.
 */
#include "tools/abcasm/SwfWriter.h"

#include <algorithm>

#include "tools/abcasm/ByteWriter.h"

namespace abcasm {

namespace {

// Bits a signed value needs in two's complement.
int signedBits(int32_t v) {
    // Zero takes 1 bit; 11000 takes 15, since 14 bits reach only 8191. The 64-bit shift keeps the
    // limits exact up to 32 bits.
    int bits = 1;
    while (bits < 32 && (v < -(int64_t(1) << (bits - 1)) || v >= (int64_t(1) << (bits - 1)))) bits++;
    return bits;
}

class BitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            // m_used is 0 when a new byte is due; unused low bits of the last byte stay zero.
            if (m_used == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> m_used);
            m_used = (m_used + 1) & 7;
        }
    }
    std::vector<uint8_t> bytes;

private:
    int m_used = 0;
};

}  // namespace

SwfWriter::SwfWriter(uint8_t version, int32_t widthTwips, int32_t heightTwips, uint16_t frameRate88,
                     uint16_t frameCount) {
    m_header.push_back(version);
    int bits = std::max(signedBits(widthTwips), signedBits(heightTwips));
    BitWriter rect;
    rect.put(uint32_t(bits), 5);
    rect.put(0, bits);
    rect.put(uint32_t(widthTwips), bits);
    rect.put(0, bits);
    rect.put(uint32_t(heightTwips), bits);
    ByteWriter w;
    w.raw(rect.bytes).u16(frameRate88).u16(frameCount);
    m_header.insert(m_header.end(), w.bytes.begin(), w.bytes.end());
}

void SwfWriter::tag(uint16_t code, const std::vector<uint8_t>& body) {
    ByteWriter w;
    // 0x3F in the low six bits announces a 32-bit length, so a 63-byte body already needs the long
    // form.
    if (body.size() < 0x3F) {
        w.u16(uint16_t(code << 6 | body.size()));
    } else {
        w.u16(uint16_t(code << 6 | 0x3F)).u32le(uint32_t(body.size()));
    }
    w.raw(body);
    m_tags.insert(m_tags.end(), w.bytes.begin(), w.bytes.end());
}

std::vector<uint8_t> SwfWriter::finish() const {
    ByteWriter w;
    w.u8('F').u8('W').u8('S').u8(m_header[0]);
    // The 8 leading bytes already include the version, which is also m_header[0], hence the minus
    // 1.
    w.u32le(uint32_t(8 + m_header.size() - 1 + m_tags.size()));
    w.bytes.insert(w.bytes.end(), m_header.begin() + 1, m_header.end());
    w.raw(m_tags);
    return w.bytes;
}

std::vector<uint8_t> abcMovie(const std::vector<uint8_t>& abc, const AbcMovieOptions& o) {
    SwfWriter swf(o.version, o.width * 20, o.height * 20, o.frameRate88, 1);
    swf.tag(SwfWriter::FileAttributes, ByteWriter().u32le(SwfWriter::kActionScript3).bytes);
    swf.tag(SwfWriter::DoABC2, ByteWriter().u32le(o.doAbcFlags).cstr(o.abcName).raw(abc).bytes);
    if (!o.mainClass.empty()) swf.tag(SwfWriter::SymbolClass, ByteWriter().u16(1).u16(0).cstr(o.mainClass).bytes);
    swf.tag(SwfWriter::ShowFrame, {});
    swf.tag(SwfWriter::End, {});
    return swf.finish();
}

}  // namespace abcasm
