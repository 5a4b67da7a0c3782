// Bidirectional levels against ICU's implementation of the same algorithm, over a table of
// strings and random mixtures of every class; and the cases the store handles by itself.
#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <random>
#include <string>
#include <vector>

#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/BidiLevels.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using fonttest::TestAllocator;

namespace {

struct Store {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store;
    Store(const std::u16string& text, int32_t paragraphLevel) {
        a.table.QueryOption = nullptr;  // paragraphs are split, as the caption layout has them
        store = CreateGlyphStore(a.get(), &status, paragraphLevel);
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
    }
    ~Store() {
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
    std::vector<int> Levels() {
        AssignBidiLevels(store, 0, store->count);
        std::vector<int> levels;
        for (int32_t i = 0; i < store->count; ++i) levels.push_back(int(RecordLevel(store, i)));
        return levels;
    }
};

// ICU's levels per code point; -1 where the algorithm removes the character (X9), whose level
// implementations choose freely. Text ICU finds all of one direction gets the paragraph's
// level throughout; only each level's parity is compared then (*parityOnly).
std::vector<int> IcuLevels(const std::u16string& text, int32_t paragraphLevel, bool* parityOnly) {
    UErrorCode error = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
                  paragraphLevel < 0 ? UBIDI_DEFAULT_LTR : UBiDiLevel(paragraphLevel), nullptr, &error);
    const UBiDiLevel* levels = ubidi_getLevels(bidi, &error);
    *parityOnly = ubidi_getDirection(bidi) != UBIDI_MIXED;
    std::vector<int> out;
    for (int32_t i = 0; U_SUCCESS(error) && i < int32_t(text.size());) {
        UChar32 c;
        int32_t at = i;
        U16_NEXT(text.data(), i, int32_t(text.size()), c);
        int32_t cls = BidiClass(c);
        bool removed = cls == kBidiBN || (cls >= kBidiLRE && cls <= kBidiLRO) || cls == kBidiPDF ||
                       cls == kBidiRLE || cls == kBidiRLO;
        out.push_back(removed ? -1 : levels[at]);
    }
    ubidi_close(bidi);
    return out;
}

void ExpectIcusLevels(const std::u16string& text, int32_t paragraphLevel) {
    Store s(text, paragraphLevel);
    bool parityOnly = false;
    std::vector<int> ours = s.Levels(), theirs = IcuLevels(text, paragraphLevel, &parityOnly);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (theirs[i] < 0) ours[i] = -1;
        if (parityOnly && theirs[i] >= 0) ours[i] &= 1, theirs[i] &= 1;
    }
    EXPECT_EQ(ours, theirs);
}

std::string Describe(const std::u16string& text) {
    std::string s;
    char buffer[8];
    for (char16_t c : text) {
        std::snprintf(buffer, sizeof buffer, "%04X ", unsigned(c));
        s += buffer;
    }
    return s;
}

}  // namespace

TEST(BidiLevels, StringsEqualIcus) {
    const std::u16string strings[] = {
        u"abc \u05D0\u05D1\u05D2 def",
        u"\u05E9\u05DC\u05D5\u05DD world",
        u"\u0627\u0644\u0639\u0631\u0628\u064A\u0629 123 \u0661\u0662\u0663",
        u"a (b [c) d] e",
        u"\u05D0 (\u05D1 [a] \u05D2) b",
        u"1+2=3 \u05D0 -4.5%",
        u"\u05D0\u05D1 12,345.67 $99",
        u"ab\u2067\u05D0\u05D1 cd\u2069ef",
        u"\u2068\u0627\u0628 abc\u2069 x",
        u"x \u2068abc",
        u"\u202Babc\u202C def \u202Ddef\u202C \u202Eghi\u202C",
        u"\u05D0\u05D1 \u202Aabc 12\u202C",
        u"\u05D0 a\u0301b \u05D1\u0591 c",
        u"a\tb\u05D0\tc",
        u"\u05D0 abc. \u2029def \u05D1.\r\nghi",
        u"\u05D0\u05D1 ",
        u"a \u05D0 ",
        u"(\u05D0)(a)[\u05D1 a]",
        u"\u3008\u05D0\u232A",
    };
    for (const std::u16string& text : strings) {
        for (int32_t level : {-1, 0, 1}) {
            SCOPED_TRACE(Describe(text) + " level " + std::to_string(level));
            ExpectIcusLevels(text, level);
        }
    }
}

TEST(BidiLevels, RandomMixturesEqualIcus) {
    const char16_t pool[] = {u'a', u'b', 0x05D0, 0x05D1, 0x0627, 0x0628, u'1', u'2', 0x0661, 0x06F1, u'+', u'-',
                             u',', u'.', u':', u'$', u'%', u' ', u'(', u')', u'[', u']', u'!', 0x0301, 0x200D,
                             0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, u'\t'};
    std::mt19937 random(56);
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        int length = 1 + int(random() % 24);
        for (int i = 0; i < length; ++i) {
            char16_t c = pool[random() % std::size(pool)];
            // A mark right after a bracket follows a rule of a later Unicode revision in ICU.
            if (c == 0x0301 && !text.empty() && BracketId(text.back()) != 0) continue;
            text += c;
        }
        int32_t level = int32_t(random() % 3) - 1;
        SCOPED_TRACE(Describe(text) + " level " + std::to_string(level));
        ExpectIcusLevels(text, level);
        ++compared;
        if (HasFailure()) break;
    }
    EXPECT_EQ(compared, 3000);
}

TEST(BidiLevels, LatinParagraphsAreLeftAlone) {
    for (int32_t level : {-1, 0, 2}) {
        Store s(u"plain latin text", level);
        EXPECT_EQ(s.Levels(), std::vector<int>(16, 0));
    }
    Store rtl(u"ab", 1);
    EXPECT_EQ(rtl.Levels(), (std::vector<int>{2, 2}));
    EXPECT_NE(rtl.store->records[0].flags & kParagraphParityBit, 0u);
}

TEST(BidiLevels, HebrewThenLatinIsARightToLeftParagraph) {
    Store s(u"\u05D0\u05D1 ab", -1);
    EXPECT_EQ(s.Levels(), (std::vector<int>{1, 1, 1, 2, 2}));
}

TEST(BidiLevels, EmbeddingsPastTheDepthLimitOnlyCount) {
    // 70 LREs: 62 valid pushes reach 124; eight more overflow and are cancelled by the first
    // eight PDFs, the ninth PDF pops 124.
    std::u16string text(70, u'\u202A');
    text += u"a";
    text += std::u16string(9, u'\u202C');
    text += u"b";
    Store s(text, 0);
    std::vector<int> levels = s.Levels();
    EXPECT_EQ(levels[61], 124);
    EXPECT_EQ(levels[62], 124);  // an overflowing LRE keeps the current level
    EXPECT_EQ(levels[70], 124);
    EXPECT_EQ(levels[80], 122);
}

TEST(BidiLevels, AHundredOpenersAreHandled) {
    std::u16string text = u"\u05D0" + std::u16string(100, u'(') + u"a" + std::u16string(100, u')');
    Store s(text, 0);
    std::vector<int> levels = s.Levels();
    EXPECT_EQ(levels.size(), text.size());
    EXPECT_EQ(s.status, 0);
}

TEST(BidiLevels, ParagraphSeparators) {
    Store s(u"a\r\nb\rc\u2029d\u0085e", 0);
    int32_t end = s.store->count;
    EXPECT_EQ(SplitParagraphAt(s.store, 0, end), 3);
    EXPECT_EQ(SplitParagraphAt(s.store, 3, end), 5);
    EXPECT_EQ(SplitParagraphAt(s.store, 5, end), 7);
    EXPECT_EQ(SplitParagraphAt(s.store, 7, end), 9);
    EXPECT_EQ(SplitParagraphAt(s.store, 9, end), end);
    // Each paragraph finds its own direction.
    Store mixed(u"\u05D0 a\nb \u05D0", -1);
    EXPECT_EQ(mixed.Levels(), (std::vector<int>{1, 1, 2, 1, 0, 0, 1}));
}

TEST(BidiLevels, FirstStrongSkipsIsolates) {
    Store s(u"\u2067a\u2069 \u05D0 b", 0);
    EXPECT_EQ(FindFirstStrongDirection(s.store, 0, s.store->count), 1);
    EXPECT_EQ(FindFirstStrongDirection(s.store, 0, 3), -1);
    EXPECT_FALSE(IsLeftToRightOnly(s.store, 0, s.store->count));
    Store controls(u"ab\u200Fc", 0);
    EXPECT_FALSE(IsLeftToRightOnly(controls.store, 0, controls.store->count));
    EXPECT_TRUE(IsLeftToRightOnly(controls.store, 0, 2));
}

TEST(BidiLevels, AllocationFailureKeepsTheLevelsAndTheNextParagraphGoesOn) {
    for (int allowed = 0; allowed < 6; ++allowed) {
        Store s(u"\u05D0 a\n\u05D1 b", -1);
        s.a.failAfter = s.a.allocations + allowed;
        AssignBidiLevels(s.store, 0, s.store->count);
        EXPECT_EQ(s.store->status & 0xFFFF, (kModuleShaping << 8) | 1);
        EXPECT_EQ(RecordLevel(s.store, 0), 0u);
    }
}

// An inline graphic counts as white space: inside an override it reads as the override's
// direction, but at the paragraph's end it returns to the paragraph level, as trailing spaces
// do; between two words of one direction it takes theirs.
TEST(BidiLevels, InlineGraphicsAreWhiteSpace) {
    auto graphicAt = [](Store& s, int32_t i) {
        uint32_t& flags = s.store->records[i].flags;
        flags = (flags & ~7u) | 7u;
    };
    Store trailing(u"\u202Eab?", 0);
    graphicAt(trailing, 3);
    std::vector<int> levels = trailing.Levels();
    EXPECT_EQ(levels[1], 1);
    EXPECT_EQ(levels[2], 1);
    EXPECT_EQ(levels[3], 0);

    Store inside(u"\u05D0 a?b", 1);
    graphicAt(inside, 3);
    EXPECT_EQ(inside.Levels(), (std::vector<int>{1, 1, 2, 2, 2}));
}
