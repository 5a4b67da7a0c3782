/*
 * CEA-608 decoding is checked from the bytes up: Cea608Writer builds the byte pairs, Decoded feeds
 * them to a decoder, and the tests read back the rows of the displayed window. Recorder keeps the
 * decoder's callbacks for tests that count draws or look at which channels were announced. Rows
 * are numbered from 1 in the writer and from 0 in RowText, so Address(15) is read back with
 * RowText(14).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediaengine/captions/CEA608Decoder.h"

namespace {

struct Pair {
    uint8_t b1, b2;
    int field;
};

// A small line-21 writer: control codes doubled as encoders send them, text in
// pairs of characters.
class Cea608Writer {
public:
    // The low bit of the channel becomes 0x08 in the first byte of control codes and the next bit
    // the field: channel 3 writes 0x08 on field 1.
    explicit Cea608Writer(int channel = 0) : channelBit_(channel & 1 ? 0x08 : 0), field_(channel >> 1) {}
    Cea608Writer& Control(uint8_t b1, uint8_t b2, bool twice = true) {
        const uint8_t first = static_cast<uint8_t>(b1 | channelBit_);
        pairs.push_back({first, b2, field_});
        if (twice) pairs.push_back({first, b2, field_});
        return *this;
    }
    // The first byte depends on the field, and Control adds the channel bit, so channel 1 sends
    // 0x1C and channel 2 sends 0x15.
    Cea608Writer& Misc(uint8_t code) { return Control(field_ ? 0x15 : 0x14, code); }
    // Row 1-15, column indent a multiple of 4.
    Cea608Writer& Address(int row, int indent = 0) {
        // First byte by row; entry 0 is a filler, as rows start at 1.
        static const uint8_t kFirst[16] = {0,    0x11, 0x11, 0x12, 0x12, 0x15, 0x15, 0x16,
                                           0x16, 0x17, 0x17, 0x10, 0x13, 0x13, 0x14, 0x14};
        // Rows other than 11 share their first byte in twos, and the second of each two is marked
        // by 0x20 in the second byte. Row 5 with indent 8 is 0x15 0x54, row 6 with no indent 0x15
        // 0x70.
        const bool second =
            row != 11 && (row == 2 || row == 4 || row == 6 || row == 8 || row == 10 || row == 13 || row == 15);
        return Control(kFirst[row], static_cast<uint8_t>((second ? 0x60 : 0x40) | 0x10 | (indent / 4) << 1));
    }
    // Text pairs are sent once, and an odd length is filled up with a 0: "one" becomes 'o' 'n' and
    // 'e' 0.
    Cea608Writer& Text(const std::string& t) {
        for (size_t i = 0; i < t.size(); i += 2)
            pairs.push_back({uint8_t(t[i]), uint8_t(i + 1 < t.size() ? t[i + 1] : 0), field_});
        return *this;
    }
    Cea608Writer& PopOn(int row, const std::string& text) {
        return Misc(0x20).Misc(0x2E).Address(row).Text(text).Misc(0x2F);
    }
    std::vector<Pair> pairs;

private:
    uint8_t channelBit_;
    int field_;
};

// present has one bit for each channel announced, so channel 2 sets 4.
struct Recorder : CEA608Output {
    void OnChannelPresent(int channel) override { present |= 1 << channel; }
    void Render(int window) override { renders.push_back(window); }
    void RemovePicture(int window) override { removed.push_back(window); }
    int present = 0;
    std::vector<int> renders, removed;
};

struct Decoded {
    explicit Decoded(int channel = 0) : decoder(&out) { decoder.selectedChannel = channel; }
    void Feed(const std::vector<Pair>& pairs) {
        for (const Pair& p : pairs) decoder.OnPair(p.b1, p.b2, p.field);
    }
    // Looks up the displayed index on each call, so it follows the decoder when a finished caption
    // brings the other window up.
    const CaptionWindow& Shown() const { return decoder.windows[decoder.displayed]; }
    Recorder out;
    CEA608Decoder decoder;
};

TEST(CEA608DecoderTest, PopOnCaptionsShowWhatTheWriterPutIn) {
    for (int channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(channel);
        Cea608Writer w(channel);
        w.PopOn(15, "Hello, world.");
        Decoded d(channel);
        // Holds back the last two pairs, which are the doubled end of caption code.
        d.Feed(std::vector<Pair>(w.pairs.begin(), w.pairs.end() - 2));
        EXPECT_EQ(d.Shown().RowText(14), "") << "nothing is shown before the end of caption";
        d.Feed(std::vector<Pair>(w.pairs.end() - 2, w.pairs.end()));
        EXPECT_EQ(d.Shown().RowText(14), "Hello, world.");
        EXPECT_TRUE(d.Shown().visible);
        EXPECT_TRUE(d.out.present & (1 << channel));
        Cea608Writer next(channel);
        next.PopOn(2, "Second");
        d.Feed(next.pairs);
        EXPECT_EQ(d.Shown().RowText(1), "Second");
        EXPECT_EQ(d.Shown().RowText(14), "") << "the other memory was erased before loading";
        // The neighbouring channel differs in the channel bit, the field or both, so over the four
        // rounds both ways of telling channels apart are tested.
        Decoded other((channel + 1) % 4);
        other.Feed(w.pairs);
        EXPECT_EQ(other.Shown().RowText(14), "") << "another channel's captions";
    }
}

TEST(CEA608DecoderTest, RollUpKeepsItsDepth) {
    Cea608Writer w;
    // Each return is sent twice but acts once, which is why "two" and "three" end up on adjacent
    // rows and only "one" has scrolled out.
    w.Misc(0x25).Address(15).Text("one").Misc(0x2D).Text("two").Misc(0x2D).Text("three");
    Decoded d;
    d.Feed(w.pairs);
    EXPECT_EQ(d.Shown().RowText(14), "three");
    EXPECT_EQ(d.Shown().RowText(13), "two");
    EXPECT_EQ(d.Shown().RowText(12), "") << "two rows only";
    Cea608Writer paint;
    paint.Misc(0x29).Address(5, 8).Text("painted");
    Decoded p;
    p.Feed(paint.pairs);
    EXPECT_EQ(p.Shown().RowText(4), "        painted");
}

TEST(CEA608DecoderTest, CodesAndCharacters) {
    {
        // A doubled control pair counts once; a third copy counts again.
        Cea608Writer w;
        // The two single erases make up one doubled code, so the count taken below starts with the
        // pair complete.
        w.Misc(0x29).Address(1).Text("x").Control(0x14, 0x2C, false).Control(0x14, 0x2C, false);
        Decoded d;
        d.Feed(w.pairs);
        const size_t renders = d.out.renders.size();
        d.Feed({{0x14, 0x2C, 0}});
        EXPECT_EQ(d.out.renders.size(), renders + 1) << "the third erase";
        EXPECT_EQ(d.Shown().RowText(0), "");
    }
    {
        // On field 1 a first byte below 0x10 carries a character of the channel in its second.
        Cea608Writer w;
        w.Misc(0x29).Address(1);
        Decoded d;
        d.Feed(w.pairs);
        // Control codes alone don't announce the channel; the character fed next does.
        EXPECT_EQ(d.out.present, 0);
        d.Feed({{0x01, 'q', 0}});
        EXPECT_EQ(d.Shown().RowText(0), "q");
        EXPECT_EQ(d.out.present, 1) << "CC1 is present";
    }
    {
        Decoded d;
        d.Feed(Cea608Writer().Text("dropped").pairs);
        EXPECT_EQ(d.Shown().RowText(14), "") << "no mode yet";
    }
    {
        Cea608Writer w;
        // The text "a" staying on row 3 shows that the first of the two codes didn't move the
        // cursor.
        w.Misc(0x29).Address(3).Control(0x10, 0x60).Text("a").Control(0x10, 0x40).Text("b");
        Decoded d;
        d.Feed(w.pairs);
        EXPECT_EQ(d.Shown().RowText(2), "a") << "0x10 0x60 is no address";
        EXPECT_EQ(d.Shown().RowText(10), "b") << "0x10 0x40 is row 11";
    }
    {
        Cea608Writer w;
        // The accented character takes the place of the plain "A" sent before it, so the expected
        // row has no "A" in it.
        w.Misc(0x29).Address(1).Text("A").Control(0x12, 0x20).Text("*").Control(0x11, 0x37).Control(0x10, 0x2F);
        Decoded d;
        d.Feed(w.pairs);
        EXPECT_EQ(d.Shown().RowText(0), "\xC3\x81\xC3\xA1\xE2\x99\xAA");  // Á, á (0x2A), the note
        EXPECT_EQ(d.Shown().penBackground, 0x80000000u) << "semi-transparent black";
    }
    {
        // XDS on field 2 hides the characters that follow until a control code.
        Cea608Writer w(2);
        w.Misc(0x29).Address(1);
        Decoded d(2);
        d.Feed(w.pairs);
        // The middle pair would print as "xy" if it were taken for caption text.
        d.Feed({{0x01, 0x03, 1}, {'x', 'y', 1}, {0x0F, 0x2A, 1}});
        EXPECT_EQ(d.Shown().RowText(0), "");
        d.Feed({{0x15, 0x2D, 1}});
        d.Feed({{'o', 'k', 1}});
        EXPECT_EQ(d.Shown().RowText(0), "ok") << "the carriage return at the base row cleared it";
    }
}

}  // namespace
