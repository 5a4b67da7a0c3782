#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mediaengine/captions/CEA708Decoder.h"

namespace {

// A small DTVCC writer: service blocks of commands, wrapped in packets that
// count their sequence numbers.
class Cea708Writer {
public:
    // Define window w: anchor, rows and columns, visible.
    Cea708Writer& Define(int w, int rows, int columns, bool visible = true, uint8_t anchorV = 10) {
        return Bytes({uint8_t(0x98 + w), uint8_t((visible ? 0x20 : 0) | 0x18), anchorV, 20, uint8_t(rows - 1),
                      uint8_t(columns - 1), 0x09});
    }
    Cea708Writer& Text(const std::string& t) {
        for (char c : t) block_.push_back(static_cast<uint8_t>(c));
        return *this;
    }
    Cea708Writer& Bytes(std::initializer_list<uint8_t> b) {
        block_.insert(block_.end(), b);
        return *this;
    }
    // The block so far as one packet for the service.
    std::vector<uint8_t> Packet(int service = 1) {
        std::vector<uint8_t> p = {uint8_t(sequence_++ << 6)};
        sequence_ &= 3;
        for (size_t at = 0; at < block_.size(); at += 31) {
            const size_t n = std::min<size_t>(31, block_.size() - at);
            p.push_back(uint8_t(service << 5 | n));
            p.insert(p.end(), block_.begin() + static_cast<long>(at), block_.begin() + static_cast<long>(at + n));
        }
        block_.clear();
        return p;
    }

private:
    std::vector<uint8_t> block_;
    int sequence_ = 0;
};

struct DtvccRecorder : CEA708Output {
    void OnServicePresent(int s) override { present |= 1 << s; }
    void Render(int w) override { renders.push_back(w); }
    void Place(int w) override { placed.push_back(w); }
    void Remove(int w) override { removed.push_back(w); }
    void Erase(int w) override { erased.push_back(w); }
    void Publish() override { ++publishes; }
    void Resize(int w) override { resized.push_back(w); }
    int present = 0, publishes = 0;
    std::vector<int> renders, placed, removed, erased, resized;
};

struct DtvccDecoded {
    explicit DtvccDecoded(int service = 0) : decoder(&out) {
        decoder.selectedService = service;
        decoder.layoutKnown = true;
    }
    void Feed(const std::vector<uint8_t>& packet) { decoder.OnPacket(packet.data(), int32_t(packet.size()), 0); }
    DtvccRecorder out;
    CEA708Decoder decoder;
};

TEST(CEA708DecoderTest, WindowsShowWhatTheWriterPutIn) {
    Cea708Writer w;
    DtvccDecoded d;
    d.Feed(w.Define(0, 2, 32).Text("Hello").Bytes({0x0D}).Text("second row").Packet());
    const CaptionWindow& win = d.decoder.windows[0];
    EXPECT_TRUE(win.defined);
    EXPECT_TRUE(win.visible);
    EXPECT_EQ(win.RowText(0), "Hello");
    EXPECT_EQ(win.RowText(1), "second row");
    EXPECT_EQ(win.penForeground, 0xFFFFFFFFu) << "white, solid";
    d.Feed(w.Bytes({0x0D}).Text("third").Packet());
    EXPECT_EQ(win.RowText(0), "second row") << "the window scrolled";
    EXPECT_EQ(win.RowText(1), "third");
    EXPECT_TRUE(d.out.present & 1);
    // Another service's blocks are not decoded.
    DtvccDecoded other(1);
    Cea708Writer w2;
    other.Feed(w2.Define(0, 2, 32).Text("x").Packet());
    EXPECT_FALSE(other.decoder.windows[0].defined);
}

TEST(CEA708DecoderTest, CommandsAndLimits) {
    Cea708Writer w;
    DtvccDecoded d;
    // Pen location row 15 is row 14, column 63 is 41; 15 rows stay 15, 63 columns are 42.
    d.Feed(w.Define(1, 16, 64).Bytes({0x92, 0x0F, 0x3F}).Text("z").Packet());
    const CaptionWindow& big = d.decoder.windows[1];
    EXPECT_EQ(big.rows, 15);
    EXPECT_EQ(big.columns, 42);
    EXPECT_EQ(big.cells[14][41].codePoint, uint32_t('z'));
    // Colours: components of 1 are 0, of 2 are 255.
    d.Feed(w.Bytes({0x91, 0x15, 0x00, 0x00}).Text("k").Bytes({0x91, 0x2A, 0x80, 0x00}).Text("w").Packet());
    EXPECT_EQ(big.cells[14][41].foreground, 0xFFFFFFFFu);
    DtvccDecoded colours;
    Cea708Writer c;
    colours.Feed(c.Define(0, 1, 10)
                     .Bytes({0x91, 0x15, 0x00, 0x00})
                     .Text("k")
                     .Bytes({0x91, 0x2A, 0x80, 0x00})
                     .Text("w")
                     .Packet());
    EXPECT_EQ(colours.decoder.windows[0].cells[0][0].foreground, 0xFF000000u);
    EXPECT_EQ(colours.decoder.windows[0].cells[0][1].foreground, 0xFFFFFFFFu);
    EXPECT_EQ(colours.decoder.windows[0].cells[0][1].background, 0x80000000u) << "translucent";
    // EXT1 0x25 is the ellipsis; EXT1 0x90 with 0x04 after it skips 7 bytes in all.
    DtvccDecoded ext;
    Cea708Writer e;
    ext.Feed(e.Define(0, 1, 10).Bytes({0x10, 0x25, 0x10, 0x90, 0x04, 1, 2, 3, 4}).Text("a").Packet());
    EXPECT_EQ(ext.decoder.windows[0].RowText(0),
              "\xE2\x80\xA6"
              "a");
    // P16 carries a 16-bit character high byte first: 0xAC 0x00 is U+AC00 (Hangul GA), and
    // 0x4E 0x2D U+4E2D, as Korean and Chinese caption encoders write them.
    DtvccDecoded wide;
    Cea708Writer p;
    wide.Feed(p.Define(0, 1, 10).Bytes({0x18, 0xAC, 0x00, 0x18, 0x4E, 0x2D}).Text("a").Packet());
    EXPECT_EQ(wide.decoder.windows[0].RowText(0),
              "\xEA\xB0\x80"
              "\xE4\xB8\xAD"
              "a");
    // A second definition with another column count keeps the text that fits.
    DtvccDecoded resize;
    Cea708Writer r;
    resize.Feed(r.Define(0, 1, 10).Text("abcdefghij").Define(0, 1, 4).Packet());
    EXPECT_EQ(resize.decoder.windows[0].RowText(0), "abcd");
    EXPECT_EQ(resize.decoder.windows[0].columns, 4);
    EXPECT_FALSE(resize.out.resized.empty());
    // An undefined C1 code ends the block.
    DtvccDecoded stop;
    Cea708Writer s;
    stop.Feed(s.Define(0, 1, 10).Text("a").Bytes({0x93}).Text("b").Packet());
    EXPECT_EQ(stop.decoder.windows[0].RowText(0), "a");
    // Delete windows, then characters go nowhere.
    stop.Feed(s.Bytes({0x8C, 0x01}).Text("c").Packet());
    EXPECT_FALSE(stop.decoder.windows[0].defined);
}

TEST(CEA708DecoderTest, SequenceNumbersAndDelays) {
    DtvccDecoded d;
    Cea708Writer w;
    std::vector<uint8_t> define = w.Define(0, 1, 20).Packet();  // sequence 0
    d.Feed(define);
    std::vector<uint8_t> p1 = w.Text("one").Packet();    // 1
    std::vector<uint8_t> p2 = w.Text("two").Packet();    // 2
    std::vector<uint8_t> p3 = w.Text("three").Packet();  // 3
    std::vector<uint8_t> p0 = w.Text("zero").Packet();   // 0
    std::vector<uint8_t> p1b = w.Text("!").Packet();     // 1
    d.Feed(p2);                                          // 1 was expected: dropped, and so is 3
    d.Feed(p3);
    EXPECT_EQ(d.decoder.windows[0].RowText(0), "");
    d.Feed(p0);  // still 1 expected
    EXPECT_EQ(d.decoder.windows[0].RowText(0), "");
    d.Feed(p1);
    EXPECT_EQ(d.decoder.windows[0].RowText(0), "one");
    DtvccDecoded delayed;
    Cea708Writer dw;
    delayed.Feed(dw.Define(0, 1, 20).Bytes({0x8D, 10}).Text("later").Packet());
    delayed.Feed(dw.Text("+more").Packet());
    EXPECT_EQ(delayed.decoder.windows[0].RowText(0), "");
    EXPECT_EQ(delayed.decoder.heldBack.size(), 2u);
    // The component ends the delay once its time has passed.
    delayed.decoder.EndDelay(2000000000);
    EXPECT_EQ(delayed.decoder.windows[0].RowText(0), "later+more");
    EXPECT_TRUE(delayed.decoder.heldBack.empty());
    (void)p1b;
}

// A delay inside the held blocks holds the blocks after it again, and from
// the time the first delay ended, not from when it began.
TEST(CEA708DecoderTest, ADelayAmongHeldBlocksHoldsTheRestAgain) {
    DtvccDecoded d;
    Cea708Writer w;
    auto feedAt = [&](const std::vector<uint8_t>& p, int64_t t) { d.decoder.OnPacket(p.data(), int32_t(p.size()), t); };
    feedAt(w.Define(0, 1, 30).Bytes({0x8D, 10}).Packet(), 0);
    feedAt(w.Text("first").Packet(), 100000000);
    feedAt(w.Bytes({0x8D, 20}).Packet(), 200000000);
    feedAt(w.Text(" second").Packet(), 300000000);
    ASSERT_EQ(d.decoder.heldBack.size(), 3u);
    d.decoder.EndDelay(1100000000);
    EXPECT_EQ(d.decoder.windows[0].RowText(0), "first");
    EXPECT_EQ(d.decoder.delay, 20);
    EXPECT_EQ(d.decoder.delayStart, 1100000000);
    EXPECT_EQ(d.decoder.heldBack.size(), 1u);
    d.decoder.EndDelay(3200000000);
    EXPECT_EQ(d.decoder.windows[0].RowText(0), "first second");
    EXPECT_TRUE(d.decoder.heldBack.empty());
}

}  // namespace
