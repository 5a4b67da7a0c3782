/*
 * Decodes Layer III audio frames into 16-bit PCM. DecodeFrame takes one frame from the input,
 * parses its side information into side_ and appends the rest to a byte reservoir, since a frame's
 * coded data may begin in earlier frames. Each granule then goes through DecodeGranule and Stereo
 * in spectrum_, followed by reordering, alias reduction, concealment, the hybrid transform and
 * synthesis. The reservoir, scale factors, overlap and synthesis state persist between calls, so
 * frames must arrive in stream order, with Reset after a jump.
 */
#include "kestrel/media/codecs/MP3LayerIII.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "kestrel/media/codecs/MP3BitRing.h"
#include "kestrel/media/codecs/MP3FilterBank.h"
#include "kestrel/media/codecs/MP3FrameHeader.h"
#include "kestrel/media/codecs/MP3HuffmanTables.h"

namespace codecs {

const int16_t kMP3LongBands[9][23] = {
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};

// Band starts within one short window of 192 lines, with the same rows as the long table. In a
// 576-line spectrum, band b of window w starts at 3 * start + w * width: in row 0, band 4 of
// window 1 starts at 3 * 16 + 6 = 54.
const int16_t kMP3ShortBands[9][14] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
};

namespace {

// Added to the long band scale factors when preflag is set, so that the high bands get more
// attenuation without sending larger scale factors.
const int8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
// Bit widths of MPEG-1 scale factors by scalefac_compress: row 0 for the lower bands, row 1 for
// the upper ones. Value 15 gives 4 bits and 3 bits. A width of 0 means that nothing is sent and
// the factors are 0.
const uint8_t kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
// Scale factors per slen group for the lower sampling frequencies, by table,
// block kind (long, short, mixed) and group.
const uint8_t kLsfCounts[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},      {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

constexpr int kPow43Size = 8207;  // the largest coded magnitude is 15 + 2^13 - 1

// Huffman codes as multi-level lookup tables: a leaf holds the code length in
// bits 16-23 and the symbol below; a link (bit 31) holds the next level's width
// in bits 20-27 and its offset below.
struct Tables {
    // Entries 0 to 31 code pairs of lines, and 32 and 33 code the quadruples at the end of a
    // granule. A table without codes stays empty with rootBits 0, so it must not be looked up.
    std::vector<uint32_t> huffman[34];
    int32_t rootBits[34] = {};
    float pow43[kPow43Size];
    // Indexed in quarter powers of two downwards: four steps halve the gain, and index 60 gives
    // exactly 1.
    float gain[128];
    // Intensity weights for MPEG-1 by position. Left and right add up to 1 at each position.
    float isLeft[7];
    float isRight[7];
    float lsfK[2][32];

    // A code still to be placed in a level. Deeper levels hold only the low bits that remain after
    // the prefix was removed, with the length reduced to match.
    struct Code {
        uint32_t code;
        int32_t length;
        uint32_t symbol;
    };

    // Appends one level of 2^bits entries to out, recurses for longer codes and returns the
    // level's offset. A code shorter than the level fills each slot that starts with it: 3 bits in
    // an 8-bit level take 32 slots. The level is addressed by offset because deeper calls resize
    // out.
    static int32_t Build(std::vector<uint32_t>& out, const std::vector<Code>& codes, int32_t bits) {
        const int32_t base = static_cast<int32_t>(out.size());
        out.resize(out.size() + (size_t{1} << bits), 0);
        for (const Code& c : codes) {
            if (c.length > bits) continue;
            const uint32_t first = c.code << (bits - c.length);
            for (uint32_t j = 0; j < (1u << (bits - c.length)); ++j)
                out[static_cast<size_t>(base) + first + j] = (static_cast<uint32_t>(c.length) << 16) | c.symbol;
        }
        // Codes too long for this level are grouped by their first bits, and each group gets a
        // level of its own, reached by a link in the prefix's slot.
        for (uint32_t prefix = 0; prefix < (1u << bits); ++prefix) {
            std::vector<Code> rest;
            int32_t longest = 0;
            for (const Code& c : codes) {
                if (c.length <= bits || (c.code >> (c.length - bits)) != prefix) continue;
                const int32_t left = c.length - bits;
                rest.push_back({c.code & ((1u << left) - 1), left, c.symbol});
                longest = std::max(longest, left);
            }
            if (rest.empty()) continue;
            // At most 8 bits per level keeps a level to 256 entries; longer remainders go down
            // another level.
            const int32_t subBits = std::min(longest, 8);
            // Must finish before the slot below is addressed, since the recursive call can move
            // the vector's storage.
            const int32_t offset = Build(out, rest, subBits);
            out[static_cast<size_t>(base) + prefix] =
                0x80000000u | (static_cast<uint32_t>(subBits) << 20) | static_cast<uint32_t>(offset);
        }
        return base;
    }

    Tables() {
        for (int t = 0; t < 34; ++t) {
            const MP3HuffmanCode& h = kMP3HuffmanCodes[t];
            if (h.codes == nullptr) continue;
            const int32_t count = t >= 32 ? 16 : h.xlen * h.xlen;
            std::vector<Code> codes;
            int32_t longest = 0;
            for (int32_t i = 0; i < count; ++i) {
                // A pair is packed as x in the high four bits and y in the low four, whatever the
                // table's width. With xlen 3, i = 5 is x = 1, y = 2, so the symbol is 18.
                // Quadruples use the index itself, one bit per line.
                const uint32_t symbol =
                    t >= 32 ? static_cast<uint32_t>(i) : static_cast<uint32_t>((i / h.xlen) * 16 + i % h.xlen);
                codes.push_back({h.codes[i], h.lengths[i], symbol});
                longest = std::max<int32_t>(longest, h.lengths[i]);
            }
            rootBits[t] = std::min(longest, 8);
            Build(huffman[t], codes, rootBits[t]);
        }
        for (int i = 0; i < kPow43Size; ++i) pow43[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
        // The factor 32768 scales the spectrum to the 16-bit sample range here, so that
        // requantisation needs a single multiplication per line.
        for (int k = 0; k < 128; ++k) gain[k] = static_cast<float>(32768.0 * std::pow(2.0, -k / 4.0));
        for (int p = 0; p < 7; ++p) {
            // Position 6 would take the tangent of a right angle, so its weights are set directly:
            // everything goes left.
            if (p == 6) {
                isLeft[p] = 1.0f;
                isRight[p] = 0.0f;
                continue;
            }
            // The ratio is left to right. Position 3 gives tan(45°) = 1 and so one half for each
            // side.
            const double ratio = std::tan(p * 3.14159265358979323846 / 12);
            isLeft[p] = static_cast<float>(ratio / (1 + ratio));
            isRight[p] = static_cast<float>(1 / (1 + ratio));
        }
        // Row 0 falls by a quarter power of two per step and row 1 by a half power;
        // intensity_scale picks the row.
        for (int s = 0; s < 2; ++s)
            for (int p = 0; p < 32; ++p) lsfK[s][p] = static_cast<float>(std::pow(2.0, -p / (s ? 2.0 : 4.0)));
    }
};

// The tables are built on the first call, and the language makes that initialisation run once even
// if several threads arrive together. PrepareTables calls this early to keep the cost out of the
// first decoded frame.
const Tables& T() {
    static const Tables tables;
    return tables;
}

// Reads MSB first from a buffer that has at least 8 zero bytes after its limit;
// past the limit every bit reads as 0.
struct Bits {
    const uint8_t* data;
    // Both limit and pos count bits, not bytes. Reads may move pos beyond limit.
    int32_t limit;
    int32_t pos;

    // At least 57 bits from pos on, left-aligned.
    uint64_t Peek64() const {
        // Without this check a position past the end would load bytes beyond the zero padding. A
        // load that starts at the last valid bit touches at most 7 bytes after it, which the
        // padding covers.
        if (pos >= limit || pos < 0) return 0;
        uint64_t w;
        // Copied rather than dereferenced, because the address has no particular alignment.
        std::memcpy(&w, data + (pos >> 3), sizeof(w));
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        // Dropping up to 7 bits that lie before pos is what limits the result to 57 usable bits.
        return w << (pos & 7);
    }
    uint32_t Peek32() const { return static_cast<uint32_t>(Peek64() >> 32); }
    uint32_t Get(int32_t n) {
        // A width of 0 is common for scale factors, and shifting a 32-bit value by 32 is
        // undefined.
        if (n == 0) return 0;
        const uint32_t v = Peek32() >> (32 - n);
        pos += n;
        return v;
    }
    // Walks the levels from the root. Following a link consumes the whole width of the level, and
    // the leaf then adds only its remaining length: a 13-bit code behind an 8-bit root takes 8
    // bits at the link and 5 at the leaf.
    uint32_t Huffman(const uint32_t* entries, int32_t bits) {
        uint32_t offset = 0;
        for (;;) {
            const uint32_t e = entries[offset + (Peek32() >> (32 - bits))];
            if (!(e & 0x80000000u)) {
                pos += static_cast<int32_t>((e >> 16) & 0xFF);
                return e & 0xFFFF;
            }
            pos += bits;
            bits = static_cast<int32_t>((e >> 20) & 0xFF);
            offset = e & 0xFFFFF;
        }
    }
};

// A register-held window over Bits for the Huffman loops, read again from memory
// only when most of it is used, so that a code and its sign bits come from a
// register instead of a fresh unaligned load each.
struct BitCache {
    Bits& bits;
    // Unread bits are left-aligned. While used is not 0, bits.pos lags behind, so Sync must run
    // before anything reads from bits directly.
    uint64_t window;
    int32_t used = 0;  // bits of the window already consumed

    explicit BitCache(Bits& b) : bits(b), window(b.Peek64()) {}
    // Moves the underlying position only; the window stays shifted. Further reads need a reload
    // afterwards, as Fill and the slow path of Huffman do.
    void Sync() {
        bits.pos += used;
        used = 0;
    }
    void Fill() {
        Sync();
        window = bits.Peek64();
    }
    // At least n (up to 57) unread bits in the window.
    void Ensure(int32_t n) {
        // After used bits, 57 - used are still guaranteed. With 48 used and 10 wanted, only 9 are
        // sure, so the window is refilled.
        if (used > 57 - n) Fill();
    }
    uint32_t Top(int32_t n) const { return static_cast<uint32_t>(window >> (64 - n)); }  // 1 <= n <= 32
    void Drop(int32_t n) {
        window <<= n;
        used += n;
    }
    int32_t Position() const { return bits.pos + used; }
    // A code of the given multi-level table whose first level is rootBits wide.
    uint32_t Huffman(const uint32_t* entries, int32_t rootBits) {
        // Covers the root lookup only. A caller that wants sign bits from the same window must ask
        // for them beforehand, as the pair loop does.
        Ensure(rootBits);
        const uint32_t e = entries[Top(rootBits)];
        if (!(e & 0x80000000u)) {
            Drop(static_cast<int32_t>((e >> 16) & 0xFF));
            return e & 0xFFFF;
        }
        // Nothing has been dropped yet, so the long code is decoded again from its first bit in
        // Bits. The window is then reloaded at the new position, with used already 0.
        Sync();
        const uint32_t symbol = bits.Huffman(entries, rootBits);
        window = bits.Peek64();
        return symbol;
    }
};

// CRC with polynomial 0x8005, most significant bit first and no final inversion. The running value
// goes in and comes out, so separate byte ranges can be chained into one checksum.
uint16_t Crc16(uint16_t crc, const uint8_t* data, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool carry = ((crc >> 15) ^ (data[i] >> bit)) & 1;
            crc = static_cast<uint16_t>(crc << 1);
            if (carry) crc ^= 0x8005;
        }
    return crc;
}

// Lines hold sign(v) × |v|^(4/3) already; a band only takes its gain.
// A gain index outside the table silences the band.
void Requantise(const float* lines, float* xr, int32_t from, int32_t stop, int32_t gainIndex) {
    if (gainIndex < 0 || gainIndex > 127) {
        for (int32_t n = from; n < stop; ++n) xr[n] = 0.0f;
        return;
    }
    // Four floats at a time through a compiler vector type. The copies in and out allow band
    // starts that are not 16-byte aligned, and the loop after it handles the remaining one to
    // three lines.
    typedef float Vec4 __attribute__((vector_size(16)));
    const float gain = T().gain[gainIndex];
    int32_t n = from;
    for (; n + 4 <= stop; n += 4) {
        Vec4 v;
        std::memcpy(&v, lines + n, sizeof(v));
        v *= gain;
        std::memcpy(xr + n, &v, sizeof(v));
    }
    for (; n < stop; ++n) xr[n] = lines[n] * gain;
}

// True for mixed blocks as well, so callers check mixed_block_flag separately where the low bands
// are long.
bool IsShortBlock(const MP3Granule& g) { return g.window_switching_flag && g.block_type == 2; }

}  // namespace

// Splits a 32-bit header into fields and says whether this decoder can handle it. out may be null;
// if given, it is filled even on failure, but then valid and the derived fields stay 0.
bool MP3HeaderRecord::Check(uint32_t h, MP3HeaderRecord* out) {
    MP3HeaderRecord r{};
    r.sync = static_cast<int32_t>(h >> 21);
    r.versionBit20 = (h >> 20) & 1;
    r.versionBit19 = (h >> 19) & 1;
    // The layer is coded backwards: bits 01 mean layer 3.
    r.layer = 4 - static_cast<int32_t>((h >> 17) & 3);
    r.crcPresent = ((h >> 16) & 1) ? 0 : 1;
    r.bitRateIndex = (h >> 12) & 15;
    r.sampleRateIndex = (h >> 10) & 3;
    r.padding = (h >> 9) & 1;
    r.privateBit = (h >> 8) & 1;
    r.mode = (h >> 6) & 3;
    r.modeExtension = (h >> 4) & 3;
    r.copyright = (h >> 3) & 1;
    r.original = (h >> 2) & 1;
    r.emphasis = h & 3;
    // Besides the sync bits and the layer, this refuses bit rate index 0, whose frame length
    // cannot be computed from the header, and the reserved values of bit rate, sample rate and
    // version.
    const bool ok = r.sync == 0x7FF && r.layer == 3 && r.bitRateIndex != 0 && r.bitRateIndex != 15 &&
                    r.sampleRateIndex != 3 && !(r.versionBit20 == 0 && r.versionBit19 == 1);
    if (ok) {
        r.valid = 1;
        // 0 is MPEG-1, 1 is MPEG-2 and 2 is MPEG-2.5. The index doubles as a shift for the sample
        // rate: 44100 becomes 22050 and then 11025.
        r.versionIndex = r.versionBit19 ? 0 : (r.versionBit20 ? 1 : 2);
        r.channels = r.mode == 3 ? 1 : 2;
        r.sampleRate = kMpegSampleRates[r.sampleRateIndex] >> r.versionIndex;
        r.bitRate = kMpegBitRateKbps[r.versionIndex == 0 ? 2 : 4][r.bitRateIndex] * 1000;
        const int32_t n = r.versionIndex == 0 ? 1152 : 576;
        // The division truncates to whole bytes before padding is added. At 128 kbit/s and 44100
        // Hz, 1152 * 16000 / 44100 gives 417 bytes, or 418 with padding.
        r.frameLengthBits = 8 * (r.padding + n * (r.bitRate / 8) / r.sampleRate);
        // In milliseconds: 1152 samples at 44100 Hz last about 26.1.
        r.duration = static_cast<float>(n) * 1000.0f / static_cast<float>(r.sampleRate);
    }
    if (out != nullptr) *out = r;
    return ok;
}

void MP3LayerIII::PrepareTables() {
    T();
    MP3FilterBank::PrepareTables();
    MP3Synthesis::PrepareTables();
}

// Clears everything carried from frame to frame. With an empty reservoir, the next frames come
// back as kMP3NoMainData for as long as they refer to more earlier bytes than have been collected
// since.
void MP3LayerIII::Reset() {
    std::memset(&side_, 0, sizeof(side_));
    std::memset(scalefactors_, 0, sizeof(scalefactors_));
    std::memset(spectrum_, 0, sizeof(spectrum_));
    std::memset(overlap_, 0, sizeof(overlap_));
    std::memset(time_, 0, sizeof(time_));
    for (MP3Synthesis& s : synthesis_) s.Reset();
    reservoirBytes_ = 0;
    std::memset(reservoir_, 0, sizeof(reservoir_));
    concealer_.Reset();
}

// Parses the side information into side_, which is cleared first so that unread fields are 0.
// Returns false only when the region counts cannot fit the band table; a granule with other
// unusable values is silenced and the frame stays valid.
bool MP3LayerIII::ReadSideInfo(const uint8_t* data, const MP3FrameParams& p) {
    Bits r{data, 32 * 8, 0};
    MP3SideInfo& s = side_;
    std::memset(&s, 0, sizeof(s));
    const int32_t channels = p.channels;
    if (p.mpeg1) {
        s.main_data_begin = static_cast<int32_t>(r.Get(9));
        s.private_bits = static_cast<int32_t>(r.Get(channels == 1 ? 5 : 3));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 4; ++i) s.scfsi[ch][i] = static_cast<int32_t>(r.Get(1));
    } else {
        s.main_data_begin = static_cast<int32_t>(r.Get(8));
        s.private_bits = static_cast<int32_t>(r.Get(channels == 1 ? 1 : 2));
    }
    bool valid = true;
    for (int gr = 0; gr < (p.mpeg1 ? 2 : 1); ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            MP3Granule& g = s.granules[gr][ch];
            g.part2_3_length = static_cast<int32_t>(r.Get(12));
            g.big_values = static_cast<int32_t>(r.Get(9));
            g.global_gain = static_cast<int32_t>(r.Get(8));
            g.scalefac_compress = static_cast<int32_t>(r.Get(p.mpeg1 ? 4 : 9));
            g.window_switching_flag = static_cast<int32_t>(r.Get(1));
            bool silence = false;
            // Both branches read 22 bits, so a granule has a fixed size: 59 bits in MPEG-1 and 63
            // otherwise.
            if (g.window_switching_flag) {
                g.block_type = static_cast<int32_t>(r.Get(2));
                g.mixed_block_flag = static_cast<int32_t>(r.Get(1));
                for (int i = 0; i < 2; ++i) g.table_select[i] = static_cast<int32_t>(r.Get(5));
                for (int i = 0; i < 3; ++i) g.subblock_gain[i] = static_cast<int32_t>(r.Get(3));
                // Window switching with block type 0 is a reserved combination, so the granule is
                // muted.
                if (g.block_type == 0) silence = true;
                g.region0_count = (g.block_type == 2 && !g.mixed_block_flag) ? 8 : 7;
                g.region1_count = 20 - g.region0_count;
            } else {
                for (int i = 0; i < 3; ++i) g.table_select[i] = static_cast<int32_t>(r.Get(5));
                g.region0_count = static_cast<int32_t>(r.Get(4));
                g.region1_count = static_cast<int32_t>(r.Get(3));
            }
            // At the lower sampling frequencies there is no such bit; DecodeGranule derives
            // preflag from scalefac_compress instead.
            if (p.mpeg1) g.preflag = static_cast<int32_t>(r.Get(1));
            g.scalefac_scale = static_cast<int32_t>(r.Get(1));
            g.count1table_select = static_cast<int32_t>(r.Get(1));
            // big_values counts pairs, so more than 288 would exceed the 576 lines.
            if (g.big_values > 288) silence = true;
            // A zero length also means that the granule takes no bits from the main data, so the
            // next one starts at the same position.
            if (silence) g.part2_3_length = g.big_values = g.scalefac_compress = 0;
            if (g.region0_count + g.region1_count > 20) valid = false;
        }
    return valid;
}

// Fills spectrum_ for each channel of one granule and records the bounds that Stereo and
// DecodeFrame use later. *pos is a bit position in data and moves by exactly part2_3_length per
// channel, however many bits the codes used, so an error in one channel does not shift the next.
void MP3LayerIII::DecodeGranule(int32_t gr, const MP3FrameParams& p, const uint8_t* data, int32_t sizeBits,
                                int32_t* pos) {
    const Tables& t = T();
    const int16_t* lb = kMP3LongBands[p.rateIndex];
    const int16_t* sbands = kMP3ShortBands[p.rateIndex];
    for (int ch = 0; ch < p.channels; ++ch) {
        MP3Granule& g = side_.granules[gr][ch];
        Scalefactors& sf = scalefactors_[ch];
        Bits r{data, sizeBits, *pos};
        const int32_t end = *pos + g.part2_3_length;
        const bool shortBlock = IsShortBlock(g);
        const bool mixed = shortBlock && g.mixed_block_flag;

        // Scale factors.
        if (p.mpeg1) {
            const int32_t slen1 = kSlen[0][g.scalefac_compress & 15];
            const int32_t slen2 = kSlen[1][g.scalefac_compress & 15];
            if (shortBlock) {
                int32_t first = 0;
                // The long part of a mixed block ends where short band 3 begins: in the MPEG-1
                // rows lb[8] = 36 and 3 * sbands[3] = 36.
                if (mixed) {
                    for (int b = 0; b < 8; ++b) sf.l[b] = static_cast<int32_t>(r.Get(slen1));
                    first = 3;
                }
                for (int b = first; b < 12; ++b)
                    for (int w = 0; w < 3; ++w) sf.s[b][w] = static_cast<int32_t>(r.Get(b < 6 ? slen1 : slen2));
                // The last short band has no transmitted factor.
                for (int w = 0; w < 3; ++w) sf.s[12][w] = 0;
            } else {
                static const int kGroups[5] = {0, 6, 11, 16, 21};
                for (int i = 0; i < 4; ++i) {
                    // A set scfsi bit means that the second granule reuses the first one's factors
                    // for this group. They are still in scalefactors_, so the MPEG-1 path must not
                    // clear it between granules.
                    if (gr == 1 && side_.scfsi[ch][i]) continue;
                    for (int b = kGroups[i]; b < kGroups[i + 1]; ++b)
                        sf.l[b] = static_cast<int32_t>(r.Get(i < 2 ? slen1 : slen2));
                }
            }
            sf.l[21] = sf.l[22] = 0;
            // Position 7 marks a band as not intensity coded in MPEG-1.
            for (int b = 0; b < 23; ++b) sf.illegalLong[b] = 7;
            for (int b = 0; b < 13; ++b) sf.illegalShort[b] = 7;
        } else {
            // For the right channel of an intensity coded frame, the scale factors are stereo
            // positions and scalefac_compress is split by different rules.
            const bool intensityRight = ch == 1 && p.mode == 1 && (p.modeExtension & 1);
            int32_t sfc = g.scalefac_compress;
            int32_t slen[4] = {0, 0, 0, 0};
            int32_t table;
            if (!intensityRight) {
                // Packs four widths into one number. For 250, 250 >> 4 = 15 gives 3 and 0, and the
                // low bits, 10, give 2 and 2.
                if (sfc < 400) {
                    slen[0] = (sfc >> 4) / 5;
                    slen[1] = (sfc >> 4) % 5;
                    slen[2] = (sfc & 15) >> 2;
                    slen[3] = sfc & 3;
                    table = 0;
                } else if (sfc < 500) {
                    sfc -= 400;
                    slen[0] = (sfc >> 2) / 5;
                    slen[1] = (sfc >> 2) % 5;
                    slen[2] = sfc & 3;
                    table = 1;
                } else {
                    sfc -= 500;
                    slen[0] = sfc / 3;
                    slen[1] = sfc % 3;
                    table = 2;
                    g.preflag = 1;
                }
            } else {
                // The lowest bit selects the attenuation step and the rest holds the widths. For
                // 301 the step bit is 1 and isc is 150, which gives widths 4, 1 and 0.
                g.intensity_scale = sfc & 1;
                int32_t isc = sfc >> 1;
                if (isc < 180) {
                    slen[0] = isc / 36;
                    slen[1] = (isc % 36) / 6;
                    slen[2] = (isc % 36) % 6;
                    table = 3;
                } else if (isc < 244) {
                    isc -= 180;
                    slen[0] = (isc & 63) >> 4;
                    slen[1] = (isc & 15) >> 2;
                    slen[2] = isc & 3;
                    table = 4;
                } else {
                    isc -= 244;
                    slen[0] = isc / 3;
                    slen[1] = isc % 3;
                    table = 5;
                }
            }
            const int32_t kind = shortBlock ? (mixed ? 2 : 1) : 0;
            const uint8_t* counts = kLsfCounts[table][kind];
            // Unlike MPEG-1, nothing is reused from an earlier granule, so old factors are cleared
            // before the new ones are read.
            std::memset(&sf, 0, sizeof(sf));
            // Slots in transmission order: long bands, then short bands by window.
            int32_t slot = 0;
            const int32_t longSlots = kind == 0 ? 21 : (kind == 2 ? 6 : 0);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < counts[i]; ++j, ++slot) {
                    const int32_t v = static_cast<int32_t>(r.Get(slen[i]));
                    // The all-ones value of each width marks a band without intensity coding: 7
                    // for 3 bits. With width 0 both the value and the mark are 0, so such a band
                    // is not intensity coded either.
                    const int32_t illegal = (1 << slen[i]) - 1;
                    if (slot < longSlots) {
                        sf.l[slot] = v;
                        sf.illegalLong[slot] = illegal;
                    } else {
                        const int32_t s = slot - longSlots;
                        // Three slots, one per window, make up a band. In a mixed block, slot 10
                        // is the fifth short slot, s = 4, which is band 4, window 1.
                        const int32_t band = s / 3 + (kind == 2 ? 3 : 0);
                        if (band < 13) {
                            sf.s[band][s % 3] = v;
                            sf.illegalShort[band] = illegal;
                        }
                    }
                }
            // The last bands have no transmitted position. Their stored 0 differs from this mark,
            // so they count as position 0, which gives both channels the full level.
            sf.illegalLong[21] = sf.illegalLong[22] = 1;
            sf.illegalShort[12] = 1;
        }

        // Huffman data.
        float ix[576 + 4];  // sign(v) × |v|^(4/3) of every decoded line
        const int32_t bigEnd = std::min(2 * g.big_values, 576);
        int32_t region1;
        int32_t region2;
        if (shortBlock) {
            if (!mixed) region1 = 3 * sbands[(g.region0_count + 1) / 3];
            else if (p.mpeg1) region1 = lb[g.region0_count + 1];
            else region1 = lb[6] + 2 * (sbands[4] - sbands[3]);
            region2 = 576;
        } else {
            region1 = lb[g.region0_count + 1];
            region2 = lb[std::min(g.region0_count + g.region1_count + 2, 22)];
        }
        // Keeps region1 <= region2 <= bigEnd, so that the regions are decoded in order and a
        // region past the coded pairs is simply empty.
        region1 = std::min(region1, bigEnd);
        region2 = std::min(std::max(region2, region1), bigEnd);
        const int32_t limits[3] = {region1, region2, bigEnd};
        int32_t i = 0;
        for (int region = 0; region < 3; ++region) {
            const int32_t table = g.table_select[region];
            const MP3HuffmanCode& code = kMP3HuffmanCodes[table];
            const int32_t limit = limits[region];
            // A table without codes stands for zeros and reads no bits.
            if (code.codes == nullptr) {
                for (; i < limit; ++i) ix[i] = 0.0f;
                continue;
            }
            const int32_t linbits = code.linbits;
            const uint32_t* entries = t.huffman[table].data();
            const int32_t rootBits = t.rootBits[table];
            // A new window for each region. The Sync at the end of the region hands the position
            // back to r, where the next window starts.
            BitCache c(r);
            if (linbits == 0) {
                // A code of at most rootBits in the first level and its two sign
                // bits.
                for (; i < limit; i += 2) {
                    c.Ensure(rootBits + 2);
                    const uint32_t symbol = c.Huffman(entries, rootBits);
                    const int32_t x = static_cast<int32_t>(symbol >> 4);
                    const int32_t y = static_cast<int32_t>(symbol & 15);
                    const int32_t hasX = x != 0;
                    // The sign bit is read without a branch: hasX is 0 or 1, so for a zero value
                    // the sign is masked away and no bit is dropped. The sign of x comes before
                    // the code's sign of y.
                    const int32_t signX = static_cast<int32_t>(c.Top(1)) & hasX;
                    c.Drop(hasX);
                    const int32_t hasY = y != 0;
                    const int32_t signY = static_cast<int32_t>(c.Top(1)) & hasY;
                    c.Drop(hasY);
                    const float px = t.pow43[x];
                    const float py = t.pow43[y];
                    ix[i] = signX ? -px : px;
                    ix[i + 1] = signY ? -py : py;
                }
            }
            // Value 15 is an escape that adds linbits further bits, and a sign follows for nonzero
            // values. In the stream, x's extra bits and sign come before y's. Top needs at least
            // one bit, which holds because this runs only when linbits is not 0.
            auto value = [&](int32_t v) {
                if (v == 15) {
                    c.Ensure(linbits);
                    v += static_cast<int32_t>(c.Top(linbits));
                    c.Drop(linbits);
                }
                if (v == 0) return 0.0f;
                c.Ensure(1);
                const bool negative = c.Top(1) != 0;
                c.Drop(1);
                return negative ? -t.pow43[v] : t.pow43[v];
            };
            // Does nothing when linbits is 0, as the loop above has already reached limit.
            for (; i < limit; i += 2) {
                const uint32_t symbol = c.Huffman(entries, rootBits);
                ix[i] = value(static_cast<int32_t>(symbol >> 4));
                ix[i + 1] = value(static_cast<int32_t>(symbol & 15));
            }
            c.Sync();
        }
        const int32_t quadTable = 32 + g.count1table_select;
        // Count1 codes are at most 6 bits, so each resolves in one lookup, and
        // the code with its up to four sign bits fits the window.
        const uint32_t* quadEntries = t.huffman[quadTable].data();
        const int32_t quadBits = t.rootBits[quadTable];
        BitCache c(r);
        // Quadruples have no count in the stream: they continue until the granule's bits run out
        // or fewer than four lines are left.
        while (i <= 572 && c.Position() < end) {
            c.Ensure(10);
            uint64_t w = c.window;
            const uint32_t e = quadEntries[c.Top(quadBits)];
            int32_t used = static_cast<int32_t>((e >> 16) & 0xFF);
            w <<= used;
            float q[4];
            for (int k = 0; k < 4; ++k) {
                // The highest of the four symbol bits belongs to the first line: symbol 1010 in
                // binary makes lines i and i + 2 nonzero, with two sign bits following in that
                // order.
                const int32_t present = static_cast<int32_t>((e >> (3 - k)) & 1);
                const int32_t negative = static_cast<int32_t>(w >> 63) & present;
                w <<= present;
                used += present;
                q[k] = static_cast<float>(present - 2 * negative);
            }
            if (c.Position() + used > end) break;  // ran past the granule: the quadruple is not part of it
            c.Drop(used);
            for (int k = 0; k < 4; ++k) ix[i + k] = q[k];
            i += 4;
        }
        *pos = end;
        // Trailing zeros are cut off so that later stages skip them. The count stops at 1, so it
        // is 0 only when nothing was decoded.
        int32_t nonzero = i;
        while (nonzero > 1 && ix[nonzero - 1] == 0.0f) --nonzero;
        g.nonzero = nonzero;

        // Requantisation.
        float* xr = spectrum_[ch];
        // The bands below cover every line below nonzero.
        std::memset(xr + nonzero, 0, sizeof(float) * static_cast<size_t>(576 - nonzero));
        // Exponents are in quarter powers of two, so one scale factor step is worth 2 or 4 of
        // them, a factor of 2^0.5 or 2.
        const int32_t shift = 2 + 2 * g.scalefac_scale;
        const int32_t longEnd = shortBlock ? (mixed ? lb[p.mpeg1 ? 8 : 6] : 0) : 576;
        for (int b = 0; b < 22 && lb[b] < std::min(longEnd, nonzero); ++b) {
            // The result is an attenuation index for Requantise. global_gain 210 with factor 0
            // gives index 0; a factor of 3 with shift 2 gives index 6, a gain of 32768 * 2^-1.5.
            const int32_t k = (sf.l[b] + (g.preflag ? kPretab[b] : 0)) * shift - g.global_gain + 210;
            Requantise(ix, xr, lb[b], std::min<int32_t>(lb[b + 1], nonzero), k);
        }
        // Intensity bounds, from the nonzero lines.
        auto longBound = [&](int32_t nz) {
            // Counts the bands that start below nz. In row 0, 40 lines reach into band 8 (36 to
            // 43), so the result is 9.
            int32_t b = 0;
            while (b < 22 && lb[b] < nz) ++b;
            return b;
        };
        g.long_part = 0;
        g.long_bound = 0;
        g.short_bound = 0;
        g.window_bound[0] = g.window_bound[1] = g.window_bound[2] = 0;
        if (!shortBlock) {
            g.long_part = 1;
            g.long_bound = longBound(nonzero);
            // Rounded up to whole subbands of 18 lines: 40 lines need 3.
            g.active_subbands = (nonzero + 17) / 18;
        } else {
            const int32_t firstShort = mixed ? 3 : 0;
            // All energy lies in the long part, so the long bands get a real bound for intensity
            // coding and the short windows are marked empty from band 3 up.
            if (mixed && nonzero <= lb[p.mpeg1 ? 7 : 5]) {
                g.long_part = 1;
                g.long_bound = longBound(nonzero);
                g.short_bound = 3;
                g.window_bound[0] = g.window_bound[1] = g.window_bound[2] = 3;
            } else {
                // Energy reaches past the long part, so all long bands count as coded and
                // intensity can begin only in the short bands.
                g.long_bound = mixed ? (p.mpeg1 ? 8 : 6) : 0;
                int32_t rb = 0;
                while (rb < 13 && 3 * sbands[rb] < nonzero) ++rb;
                g.short_bound = rb;
                // Each window gets its own bound, found by searching downwards for the highest
                // band with a nonzero line. A window without one keeps firstShort.
                for (int w = 0; w < 3; ++w) {
                    g.window_bound[w] = firstShort;
                    for (int b = rb - 1; b >= firstShort; --b) {
                        const int32_t width = sbands[b + 1] - sbands[b];
                        const int32_t base = 3 * sbands[b] + w * width;
                        bool any = false;
                        for (int n = 0; n < width && !any; ++n) any = ix[base + n] != 0.0f && base + n < nonzero;
                        if (any) {
                            g.window_bound[w] = b + 1;
                            break;
                        }
                    }
                }
                // Short lines.
                for (int b = firstShort; b < 13; ++b) {
                    const int32_t width = sbands[b + 1] - sbands[b];
                    for (int w = 0; w < 3; ++w) {
                        const int32_t base = 3 * sbands[b] + w * width;
                        // The lines from nonzero on were cleared above, so bands and windows that
                        // start there need no work.
                        if (base >= nonzero) continue;
                        // One step of subblock_gain is 8 quarter powers, which attenuates that
                        // window by a factor of 4.
                        const int32_t k = shift * sf.s[b][w] + 8 * g.subblock_gain[w] - g.global_gain + 210;
                        Requantise(ix, xr, base, std::min(base + width, nonzero), k);
                    }
                }
            }
            // The last band reached counts in full, not just up to nonzero, because Reorder still
            // has to interleave its windows. With short_bound 5 in row 0, 3 * 22 = 66 lines need 4
            // subbands.
            g.active_subbands = (3 * sbands[g.short_bound] + 17) / 18;
            if (g.long_part) g.active_subbands = std::max(g.active_subbands, (nonzero + 17) / 18);
        }
    }
}

// Turns the two coded channels of a joint stereo granule into left and right, in place. Both
// channels must have been through DecodeGranule, and Reorder must not have run yet, since short
// bands are addressed window by window here.
void MP3LayerIII::Stereo(int32_t gr, const MP3FrameParams& p) {
    if (p.channels != 2 || p.mode != 1) return;
    const Tables& t = T();
    MP3Granule& g0 = side_.granules[gr][0];
    MP3Granule& g1 = side_.granules[gr][1];
    float* left = spectrum_[0];
    float* right = spectrum_[1];
    const bool ms = (p.modeExtension & 2) != 0;
    const bool intensity = (p.modeExtension & 1) != 0;
    const int16_t* lb = kMP3LongBands[p.rateIndex];
    const int16_t* sbands = kMP3ShortBands[p.rateIndex];
    const Scalefactors& sf = scalefactors_[1];
    constexpr float kInvSqrt2 = 0.70710678118654752f;

    auto midSide = [&](int32_t from, int32_t to) {
        if (!ms) return;
        for (int32_t i = from; i < to; ++i) {
            // Both inputs are saved first because the first assignment overwrites left[i].
            const float m = left[i];
            const float s = right[i];
            left[i] = (m + s) * kInvSqrt2;
            right[i] = (m - s) * kInvSqrt2;
        }
    };
    // False when the position is not usable for intensity coding.
    auto applyIntensity = [&](int32_t from, int32_t to, int32_t position, int32_t illegal) {
        if (position == illegal) return false;
        if (p.mpeg1) {
            // Positions above 6 cannot come from a sound encoder; such a band is
            // left as if it were not intensity coded.
            if (position > 6) return false;
            // In an intensity band the left channel carries the shared signal and the weights
            // spread it over both sides.
            const float kl = t.isLeft[position];
            const float kr = t.isRight[position];
            for (int32_t i = from; i < to; ++i) {
                const float v = left[i];
                left[i] = v * kl;
                right[i] = v * kr;
            }
        } else {
            if (position >= 31) return false;
            const float* k = t.lsfK[g1.intensity_scale & 1];
            for (int32_t i = from; i < to; ++i) {
                const float v = left[i];
                // Odd positions attenuate the left side and even ones the right, while the other
                // side keeps the full level. Position 3 with scale 0 multiplies left by k[2] =
                // 2^-0.5.
                if (position & 1) {
                    left[i] = v * k[(position + 1) / 2];
                    right[i] = v;
                } else {
                    left[i] = v;
                    right[i] = v * k[position / 2];
                }
            }
        }
        return true;
    };

    if (!intensity) {
        midSide(0, std::max(g0.nonzero, g1.nonzero));
    } else {
        // Block kind, bounds and positions are taken from the right channel, because intensity
        // coding applies above that channel's last nonzero line.
        const bool shortBlock = IsShortBlock(g1);
        const bool mixed = shortBlock && g1.mixed_block_flag;
        if (!shortBlock || mixed) {
            const int32_t longEnd = shortBlock ? lb[p.mpeg1 ? 8 : 6] : 576;
            for (int b = 0; b < 22 && lb[b] < longEnd; ++b) {
                const int32_t from = lb[b];
                const int32_t to = std::min<int32_t>(lb[b + 1], longEnd);
                // The order of these tests matters: applyIntensity changes the lines when it
                // returns true, so it must be reached only for bands above the right channel's
                // bound. Bands that it refuses fall back to mid/side.
                if (b < g1.long_bound || (mixed && !g1.long_part) ||
                    !applyIntensity(from, to, sf.l[b], sf.illegalLong[b]))
                    midSide(from, to);
            }
        }
        if (shortBlock) {
            for (int b = mixed ? 3 : 0; b < 13; ++b) {
                const int32_t width = sbands[b + 1] - sbands[b];
                for (int w = 0; w < 3; ++w) {
                    const int32_t from = 3 * sbands[b] + w * width;
                    if (b < g1.window_bound[w] || !applyIntensity(from, from + width, sf.s[b][w], sf.illegalShort[b]))
                        midSide(from, from + width);
                }
            }
        }
    }
    // After mixing, either channel can be nonzero wherever one of them was, so both continue with
    // the larger bounds. Otherwise the hybrid stage could cut off lines that were just written.
    g0.nonzero = g1.nonzero = std::max(g0.nonzero, g1.nonzero);
    g0.long_bound = g1.long_bound = std::max(g0.long_bound, g1.long_bound);
    g0.short_bound = g1.short_bound = std::max(g0.short_bound, g1.short_bound);
    for (int w = 0; w < 3; ++w) g0.window_bound[w] = g1.window_bound[w] = std::max(g0.window_bound[w], g1.window_bound[w]);
    int32_t active = std::max(g0.active_subbands, g1.active_subbands);
    // Intensity coding fills the right channel as far as the left one reaches.
    if (intensity) active = std::max(active, (g0.nonzero + 17) / 18);
    g0.active_subbands = g1.active_subbands = active;
}

// Decodes one frame whose header has passed Check. If the output buffer is too small, it returns
// before touching the input. In all other cases it consumes the frame and sets *bytesOut to the
// full frame size, even when the sound is concealed, so the output timing is kept.
uint32_t MP3LayerIII::DecodeFrame(MP3BitRing& input, const MP3HeaderRecord& h, int16_t* out, int32_t capacityBytes,
                                  int32_t* bytesOut) {
    MP3FrameParams p{};
    p.channels = h.channels;
    p.rateIndex = h.versionIndex * 3 + h.sampleRateIndex;
    p.frameLengthBits = h.frameLengthBits;
    p.mode = h.mode;
    p.modeExtension = h.modeExtension;
    p.crc = h.crcPresent;
    p.headerBits = h.crcPresent ? 48 : 32;
    p.mpeg1 = h.versionIndex == 0;
    p.tableSet = h.versionIndex == 0 ? 1 : (h.versionIndex == 1 ? 0 : 2);
    const int32_t granules = p.mpeg1 ? 2 : 1;
    // Size in bytes at 2 bytes per sample: an MPEG-1 stereo frame needs 576 * 2 * 2 * 2 = 4608.
    const int32_t need = 576 * granules * p.channels * 2;
    if (out == nullptr || capacityBytes < need) return kMP3OutputTooSmall;

    const int32_t frameBytes = h.frameLengthBits / 8;
    input.ReadBytes(frame_, frameBytes);
    // Gives the bit reader the zero bytes that it needs after its data.
    std::memset(frame_ + frameBytes, 0, 16);
    // These sizes match what ReadSideInfo reads: for MPEG-1 stereo, 20 bits plus four granules of
    // 59 make 256 bits, or 32 bytes.
    const int32_t sideBytes = p.mpeg1 ? (p.channels == 1 ? 17 : 32) : (p.channels == 1 ? 9 : 17);
    const int32_t headerBytes = p.headerBits / 8;
    bool valid = ReadSideInfo(frame_ + headerBytes, p);
    if (p.crc) {
        // The checksum covers the last two header bytes and the side information, but not the two
        // checksum bytes between them.
        uint16_t crc = Crc16(0xFFFF, frame_ + 2, 2);
        crc = Crc16(crc, frame_ + headerBytes, sideBytes);
        if (crc != ((frame_[4] << 8) | frame_[5])) valid = false;
    }
    // Zeroed side information leaves the later stages with no active lines and plain long windows.
    if (!valid) std::memset(&side_, 0, sizeof(side_));

    const int32_t mainBytes = std::max(frameBytes - headerBytes - sideBytes, 0);
    // Taken before this frame's bytes are added, because main_data_begin counts back into earlier
    // frames only.
    const int32_t held = reservoirBytes_;
    constexpr int32_t kReservoir = 2048;
    if (reservoirBytes_ + mainBytes > kReservoir) {
        // No frame reaches back further than 511 bytes, so dropping all older
        // bytes at once is the same as dropping just enough, and rarer.
        const int32_t keep = std::min(reservoirBytes_, 512);
        std::memmove(reservoir_, reservoir_ + reservoirBytes_ - keep, static_cast<size_t>(keep));
        reservoirBytes_ = keep;
    }
    std::memcpy(reservoir_ + reservoirBytes_, frame_ + headerBytes + sideBytes, static_cast<size_t>(mainBytes));
    reservoirBytes_ += mainBytes;
    std::memset(reservoir_ + reservoirBytes_, 0, 16);

    uint32_t result = kMP3Ok;
    bool conceal = false;
    if (!valid) {
        result = kMP3Concealed;
        // No main data is parsed for a frame with bad side information.
        conceal = true;
    } else if (held < side_.main_data_begin) {
        // Typical for the first frames after a Reset. The frame's own bytes stay in the reservoir,
        // so later frames can still refer back to them.
        result = kMP3NoMainData;
        conceal = true;
    }
    // Starts main_data_begin bytes before this frame's own data. With 300 bytes held, 400 added
    // and a reach of 100, that is byte 200, bit 1600. The value is negative only when the frame is
    // concealed, and then it is not used.
    int32_t pos = (reservoirBytes_ - mainBytes - side_.main_data_begin) * 8;
    const int16_t* sbands = kMP3ShortBands[p.rateIndex];
    for (int gr = 0; gr < granules; ++gr) {
        if (!conceal) {
            DecodeGranule(gr, p, reservoir_, reservoirBytes_ * 8, &pos);
            Stereo(gr, p);
        } else {
            std::memset(spectrum_, 0, sizeof(spectrum_));
        }
        for (int ch = 0; ch < p.channels; ++ch) {
            MP3Granule& g = side_.granules[gr][ch];
            float* x = spectrum_[ch];
            if (!conceal) {
                const bool shortBlock = IsShortBlock(g);
                const bool mixed = shortBlock && g.mixed_block_flag;
                // Stereo has finished with the window-by-window layout, so the lines can now be
                // put in the order that the transform expects.
                if (shortBlock) MP3FilterBank::Reorder(x, sbands, mixed ? 3 : 0);
                int32_t boundaries = std::min(g.active_subbands, 31);
                // Aliasing is reduced only between long subbands: not at all in pure short blocks,
                // and in mixed ones at the boundaries inside the long part, 1 for two long
                // subbands and 3 for the four of row 8.
                if (shortBlock) boundaries = mixed ? (p.rateIndex == 8 ? 3 : 1) : 0;
                MP3FilterBank::AliasReduce(x, boundaries);
            }
            concealer_.Process(ch, conceal, p, &g, x);
            // Worked out again after Process, which receives g by pointer, instead of reusing the
            // values from before the call.
            const bool shortBlock = IsShortBlock(g);
            const bool mixed = shortBlock && g.mixed_block_flag;
            // One subband more than the active ones, because alias reduction spreads energy across
            // the last boundary. The total stays within 32.
            const int32_t transformed = std::min(g.active_subbands, 31) + 1;
            MP3FilterBank::Hybrid(x, overlap_[ch], g.window_switching_flag ? g.block_type : 0, mixed,
                                  p.rateIndex == 8 ? 4 : 2, transformed, time_[ch]);
        }
        int16_t* pcm = out + gr * 576 * p.channels;
        if (p.channels == 1) {
            synthesis_[0].Run(time_[0], pcm);
        } else {
            int16_t left[576], right[576];
            synthesis_[0].Run(time_[0], left);
            synthesis_[1].Run(time_[1], right);
            MP3Synthesis::Interleave(left, right, pcm);
        }
    }
    // After a bad frame the reservoir is emptied, so following frames that refer back are reported
    // as kMP3NoMainData instead of decoding from its bytes.
    if (!valid) reservoirBytes_ = 0;
    *bytesOut = need;
    return result;
}

}  // namespace codecs
