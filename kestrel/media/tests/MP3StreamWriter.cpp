/*
 * Builds each frame as a string of bits and appends it to the stream as bytes. Add codes the main
 * data of every granule and channel first, because the side information that precedes it in the
 * frame must state each part's length. Header, side information and main data are then joined and
 * padded with zeros to the frame length that the header implies.
 */
#include "kestrel/media/tests/MP3StreamWriter.h"

#include <stdexcept>

#include "kestrel/media/codecs/MP3FrameHeader.h"

using namespace codecs;

namespace {

// Holds one bit per vector element, so pieces of any bit length can be joined without shifting;
// packing waits until Bytes.
class BitWriter {
public:
    // Writes the low width bits, highest first: Put(5, 3) adds 1, 0, 1. A width of 0 adds nothing.
    void Put(uint32_t value, int32_t width) {
        for (int32_t i = width - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    }
    size_t Size() const { return bits_.size(); }
    void Append(const BitWriter& other) { bits_.insert(bits_.end(), other.bits_.begin(), other.bits_.end()); }
    std::vector<uint8_t> Bytes(size_t count) const {
        // Main data cannot spill into another frame here, so a frame with too many bits is an
        // error.
        if (bits_.size() > count * 8) throw std::length_error("frame overflow");
        std::vector<uint8_t> out(count, 0);
        for (size_t i = 0; i < bits_.size(); ++i) out[i / 8] |= static_cast<uint8_t>(bits_[i] << (7 - i % 8));
        return out;
    }

private:
    std::vector<uint8_t> bits_;
};

// Huffman table 1: (x, y) in {0, 1}² as 1, 001, 01, 000.
void PutPair(BitWriter& w, int32_t x, int32_t y) {
    static const uint32_t kCode[4] = {1, 1, 1, 0};
    static const int32_t kLength[4] = {1, 3, 2, 3};
    // The index runs 00, 01, 10, 11 for zero or nonzero x and y. For x = -1, y = 1 it is 3: code
    // 000, then sign bits 1 and 0.
    const int32_t index = (x != 0) * 2 + (y != 0);
    w.Put(kCode[index], kLength[index]);
    if (x) w.Put(x < 0, 1);
    if (y) w.Put(y < 0, 1);
}

}  // namespace

void MP3StreamWriter::Add(const Frame& f) {
    const bool mpeg1 = f.version == 0;
    const int32_t channels = f.mode == 3 ? 1 : 2;
    const int32_t granules = mpeg1 ? 2 : 1;
    // MPEG-1, 2 and 2.5 are coded 3, 2 and 0; the value 1 is reserved.
    const uint8_t versionBits = f.version == 0 ? 3 : (f.version == 1 ? 2 : 0);
    // For MPEG-1 the second byte is 0xFB: Layer III, with the last bit set to say that no checksum
    // follows the header.
    const uint8_t header[4] = {0xFF, static_cast<uint8_t>(0xE0 | versionBits << 3 | 1 << 1 | 1),
                               static_cast<uint8_t>(f.bitRateIndex << 4 | f.rateIndex << 2),
                               static_cast<uint8_t>(f.mode << 6 | f.modeExtension << 4)};
    MP3FrameHeader parsed;
    if (!MP3FrameHeader::Parse(header, &parsed)) throw std::invalid_argument("bad header");
    const size_t frameBytes = static_cast<size_t>(parsed.frameLengthBits / 8);

    BitWriter main;
    BitWriter side;
    // A copy, so that part2_3_length can be filled in without changing the caller's frame.
    Frame frame = f;
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            Channel& c = frame.channels[gr][ch];
            BitWriter part;
            // Steps through {value, width} pairs; a last value without a width is ignored.
            for (size_t i = 0; i + 1 < c.scalefactorBits.size(); i += 2)
                part.Put(static_cast<uint32_t>(c.scalefactorBits[i]), c.scalefactorBits[i + 1]);
            if (c.granule.table_select[0] != 0)
                for (int32_t i = 0; i < 2 * c.granule.big_values && i < 576; i += 2) PutPair(part, c.lines[i], c.lines[i + 1]);
            // Counts scale factors and Huffman bits together, so it must be taken after both are
            // written.
            c.granule.part2_3_length = static_cast<int32_t>(part.Size());
            main.Append(part);
        }
    side.Put(0, mpeg1 ? 9 : 8);  // main_data_begin
    // Private bits bring the side information to whole bytes: MPEG-1 stereo has 9 + 3 + 8 + 4 * 59
    // = 256 bits, or 32 bytes.
    side.Put(0, mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    // Zero here means that granule 1 reuses no scale factors from granule 0.
    if (mpeg1)
        for (int ch = 0; ch < channels; ++ch) side.Put(0, 4);
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            const MP3Granule& g = frame.channels[gr][ch].granule;
            side.Put(static_cast<uint32_t>(g.part2_3_length), 12);
            side.Put(static_cast<uint32_t>(g.big_values), 9);
            side.Put(static_cast<uint32_t>(g.global_gain), 8);
            side.Put(static_cast<uint32_t>(g.scalefac_compress), mpeg1 ? 4 : 9);
            side.Put(static_cast<uint32_t>(g.window_switching_flag), 1);
            // Both branches write 22 bits, so the fields after them stay in place.
            if (g.window_switching_flag) {
                side.Put(static_cast<uint32_t>(g.block_type), 2);
                side.Put(static_cast<uint32_t>(g.mixed_block_flag), 1);
                for (int i = 0; i < 2; ++i) side.Put(static_cast<uint32_t>(g.table_select[i]), 5);
                for (int i = 0; i < 3; ++i) side.Put(static_cast<uint32_t>(g.subblock_gain[i]), 3);
            } else {
                for (int i = 0; i < 3; ++i) side.Put(static_cast<uint32_t>(g.table_select[i]), 5);
                side.Put(static_cast<uint32_t>(g.region0_count), 4);
                side.Put(static_cast<uint32_t>(g.region1_count), 3);
            }
            if (mpeg1) side.Put(static_cast<uint32_t>(g.preflag), 1);
            side.Put(static_cast<uint32_t>(g.scalefac_scale), 1);
            side.Put(static_cast<uint32_t>(g.count1table_select), 1);
        }
    BitWriter all;
    all.Put(static_cast<uint32_t>(header[0] << 24 | header[1] << 16 | header[2] << 8 | header[3]), 32);
    all.Append(side);
    all.Append(main);
    // Throws before bytes_ is touched, so an oversized frame leaves the stream as it was.
    const std::vector<uint8_t> bytes = all.Bytes(frameBytes);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}
