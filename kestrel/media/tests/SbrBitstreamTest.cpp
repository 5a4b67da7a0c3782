// SBR header, time grid and CRC reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/media/codecs/SbrBitstream.h"

using namespace codecs;

namespace {

// MSB-first bit writer for payloads; the buffer keeps slack after the data as
// the payload record does.
class Bits {
public:
    // Appends the low n bits of value, highest first, and returns the writer so that calls chain
    // in stream order. Put(1, 1).Put(5, 4) gives the bits 1 0101, stored as the byte 0xA8 with
    // three unused low bits.
    Bits& Put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            // The new byte has to be pushed before the bit is set, because back() on an empty
            // vector is undefined.
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
            ++count_;
        }
        return *this;
    }
    // The reader works on padded_, a member of this object, so the Bits must outlive it and stay
    // unmoved while it is in use. Init receives the length in bits from count_, which leaves the
    // 16 zero bytes outside the payload.
    SbrBitReader Reader()
    {
        padded_ = bytes_;
        padded_.resize(bytes_.size() + 16, 0);
        SbrBitReader r;
        r.Init(padded_.data(), count_);
        return r;
    }
    int64_t Count() const { return count_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> padded_;
    int64_t count_ = 0;
};

// sbr_header() with both extra groups present.
Bits Header(int start, int stop, int xover, int freqScale, int alterScale, int noiseBands, int limiterBands,
            int limiterGains)
{
    // Order and widths are the syntax under test: 16 bits up to and including the two flags that
    // announce the extra groups, then 5 and 6 bits for the groups, 27 in all. The interpolation
    // bit is fixed at 1 and the smoothing bit at 0, so smoothing differs from the default of 1
    // checked later.
    Bits b;
    b.Put(1, 1).Put(start, 4).Put(stop, 4).Put(xover, 3).Put(0, 2).Put(1, 1).Put(1, 1);
    b.Put(freqScale, 2).Put(alterScale, 1).Put(noiseBands, 2);
    b.Put(limiterBands, 2).Put(limiterGains, 2).Put(1, 1).Put(0, 1);
    return b;
}

TEST(SbrBitstream, HeaderResetsOnlyWhenTheBandTablesChange)
{
    SbrHeader h;
    Bits first = Header(5, 9, 0, 2, 1, 2, 2, 2);
    SbrBitReader r = first.Reader();
    EXPECT_EQ(sbr::ParseHeader(h, r, 0), 1) << "no valid header yet";
    EXPECT_EQ(r.BitsConsumed(), first.Count());
    // The last argument of ParseHeader sets the mode: 0 is stored as 1 here, and 1 as 2 in the
    // loop below.
    EXPECT_EQ(h.channelMode, 1);
    EXPECT_EQ(h.stopFreq, 9);
    EXPECT_EQ(h.smoothingMode, 0);
    // Set by hand, since the parse above reported a reset for a header that was not yet valid.
    // From here on the result is meant to depend on which fields changed.
    h.state = 2;

    struct Case {
        const char* change;
        Bits bits;
        int reset;
    };
    const Case cases[] = {
        {"same", Header(5, 9, 0, 2, 1, 2, 2, 2), 0},
        {"limiter gains", Header(5, 9, 0, 2, 1, 2, 2, 3), 0},
        {"limiter bands", Header(5, 9, 0, 2, 1, 2, 1, 2), 0},
        {"noise bands", Header(5, 9, 0, 2, 1, 3, 2, 2), 1},
        {"start band", Header(6, 9, 0, 2, 1, 2, 2, 2), 1},
        {"stop band", Header(5, 8, 0, 2, 1, 2, 2, 2), 1},
        {"crossover", Header(5, 9, 1, 2, 1, 2, 2, 2), 1},
        {"frequency scale", Header(5, 9, 0, 1, 1, 2, 2, 2), 1},
        {"alter scale", Header(5, 9, 0, 2, 0, 2, 2, 2), 1},
    };
    for (const Case& c : cases) {
        // A fresh copy per row keeps the comparison against the same base header; parsing into h
        // itself would let one row's change leak into the next.
        SbrHeader copy = h;
        // Reader() fills padded_ and is not const, so the const row has to be copied first. The
        // copy also keeps the buffer alive for cr.
        Bits bits = c.bits;
        SbrBitReader cr = bits.Reader();
        EXPECT_EQ(sbr::ParseHeader(copy, cr, 1), c.reset) << c.change;
        EXPECT_EQ(copy.channelMode, 2) << c.change;
    }
    // Without the extra groups their fields take the defaults.
    Bits plain;
    plain.Put(0, 1).Put(5, 4).Put(9, 4).Put(0, 3).Put(0, 2).Put(0, 1).Put(0, 1);
    SbrBitReader pr = plain.Reader();
    // Both fields are moved off their defaults so that restoring them is visible. Only the
    // frequency scale accounts for the result 1: start, stop and crossover repeat the stored
    // values, and a change of limiter gains causes no reset.
    h.freqScale = 0;
    h.limiterGains = 0;
    EXPECT_EQ(sbr::ParseHeader(h, pr, 0), 1) << "frequency scale back to its default";
    EXPECT_EQ(h.freqScale, 2);
    EXPECT_EQ(h.alterScale, 1);
    EXPECT_EQ(h.noiseBands, 2);
    EXPECT_EQ(h.limiterBands, 2);
    EXPECT_EQ(h.limiterGains, 2);
    EXPECT_EQ(h.interpolFreq, 1);
    EXPECT_EQ(h.smoothingMode, 1);
    EXPECT_EQ(h.ampRes, 0);
}

struct GridCase {
    const char* name;
    // Value and bit width of each syntax element, in stream order.
    std::vector<std::pair<uint32_t, int>> fields;
    // Expected result of ParseGrid; with 0 the members below are not looked at.
    int parsed;
    std::vector<int> borders;  // envelope borders when parsed
    std::vector<int> freqRes;
    int transient;
    std::vector<int> noise;
};

TEST(SbrBitstream, TimeGrids)
{
    // A relative border code v stands for 2v + 2 slots. In "fixvar" the codes 1 and 0 step back
    // from 17 by 4 and 2, giving 13 and 11. A non-zero pointer p puts the transient at envelopes +
    // 1 - p, so 3 + 1 - 2 = 2, and pointer 0 gives -1. "varvar too many" asks for 3 + 2 + 1 = 6
    // envelopes, one above the five that CheckGrid accepts.
    const GridCase cases[] = {
        {"fixfix one", {{0, 2}, {0, 2}, {1, 1}}, 1, {0, 16}, {1}, -1, {0, 16}},
        {"fixfix two low", {{0, 2}, {1, 2}, {0, 1}}, 1, {0, 8, 16}, {0, 0}, -1, {0, 8, 16}},
        {"fixfix four", {{0, 2}, {2, 2}, {1, 1}}, 1, {0, 4, 8, 12, 16}, {1, 1, 1, 1}, -1, {0, 8, 16}},
        {"fixfix eight", {{0, 2}, {3, 2}, {1, 1}}, 0, {}, {}, 0, {}},
        // FIXVAR: trailing border 17, relative borders 4 and 2 from the end, pointer 2 of 2 bits.
        {"fixvar", {{1, 2}, {1, 2}, {2, 2}, {1, 2}, {0, 2}, {2, 2}, {1, 1}, {0, 1}, {1, 1}},
         1, {0, 11, 13, 17}, {1, 0, 1}, 2, {0, 13, 17}},
        {"fixvar one envelope", {{1, 2}, {1, 2}, {0, 2}, {1, 1}, {1, 1}}, 1, {0, 17}, {1}, 1, {0, 17}},
        {"fixvar pointer too large", {{1, 2}, {1, 2}, {1, 2}, {0, 2}, {3, 2}}, 0, {}, {}, 0, {}},
        // VARFIX: leading border 2, relative borders 6 and 4; pointer 0.
        {"varfix", {{2, 2}, {2, 2}, {2, 2}, {2, 2}, {1, 2}, {0, 2}, {1, 1}, {1, 1}, {0, 1}},
         1, {2, 8, 12, 16}, {1, 1, 0}, -1, {2, 8, 16}},
        // VARVAR with three leading and two trailing relative borders: refused.
        {"varvar too many", {{3, 2}, {0, 2}, {0, 2}, {3, 2}, {2, 2}}, 0, {}, {}, 0, {}},
        // VARVAR: 1 .. 18, one leading (+2), one trailing (-4); pointer 1 -> transient envelope 3.
        {"varvar", {{3, 2}, {1, 2}, {2, 2}, {1, 2}, {1, 2}, {0, 2}, {1, 2}, {1, 2}, {1, 1}, {1, 1}, {1, 1}},
         1, {1, 3, 14, 18}, {1, 1, 1}, 3, {1, 14, 18}},
    };
    for (const GridCase& c : cases) {
        Bits b;
        for (auto [v, n] : c.fields) b.Put(v, n);
        SbrBitReader r = b.Reader();
        SbrFrameData d;
        // An ASSERT, because the counts in d serve as array lengths below and mean nothing after
        // an unexpected refusal.
        ASSERT_EQ(sbr::ParseGrid(r, 16, d), c.parsed) << c.name;
        if (!c.parsed) continue;
        // An exact bit count shows that the pointer width was right (1 bit for one envelope, 2 for
        // two or three) and that the resolution flags were all read: one shared flag for FIXFIX,
        // one per envelope otherwise.
        EXPECT_EQ(r.BitsConsumed(), b.Count()) << c.name;
        EXPECT_EQ(std::vector<int>(d.envelopeBorders, d.envelopeBorders + d.numEnvelopes + 1), c.borders) << c.name;
        EXPECT_EQ(std::vector<int>(d.freqRes, d.freqRes + d.numEnvelopes), c.freqRes) << c.name;
        EXPECT_EQ(d.transientEnvelope, c.transient) << c.name;
        EXPECT_EQ(std::vector<int>(d.noiseBorders, d.noiseBorders + d.numNoiseFloors + 1), c.noise) << c.name;
    }
}

TEST(SbrBitstream, GridChecks)
{
    // Builds a grid directly, bypassing ParseGrid, so that CheckGrid also sees shapes the parser
    // would not produce. The lists hold borders including both ends, hence counts of size minus
    // one; an empty list would wrap the count.
    auto grid = [](std::vector<int> env, std::vector<int> noise, int transient = -1) {
        SbrFrameData d;
        d.numEnvelopes = static_cast<uint8_t>(env.size() - 1);
        for (size_t i = 0; i < env.size(); ++i) d.envelopeBorders[i] = static_cast<uint8_t>(env[i]);
        d.numNoiseFloors = static_cast<uint8_t>(noise.size() - 1);
        for (size_t i = 0; i < noise.size(); ++i) d.noiseBorders[i] = static_cast<uint8_t>(noise[i]);
        d.transientEnvelope = static_cast<int8_t>(transient);
        return d;
    };
    struct Case {
        const char* name;
        SbrFrameData d;
        int slots;
        int valid;
    };
    // With 16 slots the rows bracket the accepted ends: 15 and 20 are refused while 19 passes, and
    // a start at 4 is refused. A transient index equal to the envelope count still passes (2 of
    // 2), one more does not. The 15-slot row is refused although its grid fills the frame exactly.
    const Case cases[] = {
        {"one envelope", grid({0, 16}, {0, 16}), 16, 1},
        {"960-sample frame", grid({0, 15}, {0, 15}), 15, 0},
        {"ends before the frame", grid({0, 15}, {0, 15}), 16, 0},
        {"ends too late", grid({0, 20}, {0, 20}), 16, 0},
        {"starts too late", grid({4, 16}, {4, 16}), 16, 0},
        {"borders not increasing", grid({0, 8, 8, 16}, {0, 8, 16}), 16, 0},
        {"two noise floors for one envelope", grid({0, 16}, {0, 8, 16}), 16, 0},
        {"noise border off the envelope borders", grid({0, 8, 16}, {0, 6, 16}), 16, 0},
        {"noise floors miss the end", grid({0, 8, 17}, {0, 8, 16}), 16, 0},
        {"transient beyond the envelopes", grid({0, 8, 16}, {0, 8, 16}, 3), 16, 0},
        {"transient at the last", grid({0, 8, 16}, {0, 8, 16}, 2), 16, 1},
        {"five envelopes", grid({0, 3, 6, 9, 12, 19}, {0, 9, 19}), 16, 1},
        {"no envelope", grid({0}, {0, 16}), 16, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(sbr::CheckGrid(c.d, c.slots), c.valid) << c.name;
}

TEST(SbrBitstream, CrcTen)
{
    // The common CRC-10 check value: "123456789" gives 0x199.
    Bits message;
    for (char ch : std::string("123456789")) message.Put(static_cast<uint8_t>(ch), 8);
    EXPECT_EQ(sbr::SbrCrc(message.Reader(), message.Count()), 0x199u);

    // A CRC in front of the data matches; any flipped bit, or the wrong count, does not.
    Bits data;
    // 37 groups of 3 bits make 111 bits, so the data ends one bit short of a byte boundary and the
    // CRC has to stop inside a byte.
    for (int i = 0; i < 37; ++i) data.Put((i * 11 + 3) & 0x7, 3);
    const uint32_t crc = sbr::SbrCrc(data.Reader(), data.Count());
    // Copies the data bit by bit behind a 10-bit CRC field, which shifts it off its original byte
    // alignment. The bit at index flip is inverted; -1 matches no index and leaves the data
    // intact.
    auto withCrc = [&](int flip, uint32_t value) {
        Bits b;
        b.Put(value, 10);
        for (int64_t i = 0; i < data.Count(); ++i) {
            uint32_t bit = (data.Bytes()[i / 8] >> (7 - i % 8)) & 1u;
            b.Put(i == flip ? bit ^ 1u : bit, 1);
        }
        return b;
    };
    Bits good = withCrc(-1, crc);
    SbrBitReader r = good.Reader();
    EXPECT_EQ(sbr::CheckSbrCrc(r, data.Count()), 1);
    EXPECT_EQ(r.BitsConsumed(), 10) << "the reader continues after the CRC";
    // First bit, last bit of the first byte, one in the middle, and 110, the last of the 111 bits.
    for (int flip : {0, 7, 50, 110}) {
        Bits bad = withCrc(flip, crc);
        SbrBitReader br = bad.Reader();
        EXPECT_EQ(sbr::CheckSbrCrc(br, data.Count()), 0) << flip;
    }
    // More bits asked than the payload holds: only those present are checked.
    SbrBitReader over = good.Reader();
    // Asks for 211 bits where 111 follow the CRC. Counting the zero padding as data would change
    // the remainder, so the match depends on the limit given to Init.
    EXPECT_EQ(sbr::CheckSbrCrc(over, data.Count() + 100), 1);
}

}  // namespace
