// The pipeline's vertical stages: automatic orientation resolved per cluster by the characters'
// vertical orientation (against ICU's Vertical_Orientation), and the folding of untouched
// vertical advances into the offsets of chained glyphs.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <string>
#include <vector>

#include "modules/text/engine/UnicodeProperties.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/PipelineStages.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using fonttest::TestAllocator;

namespace {

TEST(VerticalOrientation, EveryCodePointHasICUsOrientation) {
    int differences = 0;
    for (UChar32 c = 0; c < 0x110000; ++c) {
        const int32_t vo = u_getIntPropertyValue(c, UCHAR_VERTICAL_ORIENTATION);
        UErrorCode error = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &error);
        const bool cjk = script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
                         script == USCRIPT_HANGUL;
        const int32_t expected = vo == U_VO_UPRIGHT ? (cjk ? 5 : 1)
                                 : vo == U_VO_TRANSFORMED_UPRIGHT ? 2
                                 : vo == U_VO_TRANSFORMED_ROTATED ? 3
                                                                  : 4;
        if (VerticalOrientationOf(c) != expected && ++differences < 10) ADD_FAILURE() << std::hex << c;
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(VerticalOrientationOf(-1), 4);
    EXPECT_EQ(VerticalOrientationOf(0x110000), 4);
}

struct Store {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store;
    explicit Store(const std::u16string& text) {
        store = CreateGlyphStore(a.get(), &status, 0);
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
    }
    ~Store() {
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
};

TEST(ResolveVerticalOrientation, CJKStandsUprightAndTheRestTurns) {
    // Han, Latin with a combining mark, kana, Hangul, a full-width letter, a fixed orientation,
    // an ideographic full stop and a small kana (transformed upright: they stand, in their
    // vertical forms), a corner bracket (transformed rotated: it turns).
    const std::u16string text = u"\u6F22a\u0301\u304B\uD55C\uFF21b\u3002\u3041\u300C";
    Store x(text);
    AnalyzeParagraph(x.store, 0, x.store->count);
    for (int32_t i = 0; i < x.store->count; ++i) SetRecordOrientation(x.store, i, i == 6 ? 2 : 4);
    ResolveVerticalOrientation(x.store, 0, x.store->count, 1, 0);
    std::vector<uint32_t> got;
    for (int32_t i = 0; i < x.store->count; ++i) got.push_back(RecordOrientation(x.store, i));
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 0, 0, 1, 1, 1, 2, 1, 1, 0}));  // the mark goes with its letter
    EXPECT_EQ(VerticalOrientationOf(0xFF21), 1);
    EXPECT_EQ(VerticalOrientationOf(0x6F22), 5);
}

void SetY(GlyphStore* s, int32_t i, int32_t yOffset, int32_t yAdvance) {
    GlyphAttributes* a = WritableAttributes(s, i);
    a->yOffset = yOffset;
    a->yAdvance = yAdvance;
}

TEST(FoldVerticalAdvances, UntouchedAdvancesBecomeOffsetsOfTheChainedGlyphs) {
    struct Case {
        const char* name;
        uint32_t level;
        std::vector<int32_t> offsets;
    } cases[] = {
        // Record 2 (offset 10, advance 50) is untouched; 1 and 3 are chained to it and carry
        // advances 7 and 11; record 0 ends the chain backwards, record 4 forwards.
        {"left to right", 0, {0, 7, 0, 40, 0}},
        {"right to left", 1, {0, 40, 0, 11, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store x(u"abcde");
        GlyphStore* s = x.store;
        for (int32_t i = 0; i < 5; ++i) {
            SetRecordLevel(s, i, c.level);
            s->records[i].flags2 &= ~(1u << 11);
        }
        SetY(s, 2, 10, 50);
        s->records[2].flags2 |= 1u << 11;
        SetY(s, 1, 0, 7);
        SetY(s, 3, 0, 11);
        SetY(s, 4, 0, 3);
        s->clusters[2].boundary |= 1u << 9;  // 1 is chained to 2
        s->clusters[3].boundary |= 1u << 9;  // 3 to 2
        FoldVerticalAdvances(s, 0, 5);
        std::vector<int32_t> offsets, advances;
        for (int32_t i = 0; i < 5; ++i) {
            offsets.push_back(s->records[i].attributes->yOffset);
            advances.push_back(s->records[i].attributes->yAdvance);
        }
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(advances, (std::vector<int32_t>{0, 0, 0, 0, 3}));  // record 4 is not chained
    }
}

TEST(FoldVerticalAdvances, AGlyphWithoutChainOnlyLosesItsOwnVerticalMove) {
    Store x(u"ab");
    SetY(x.store, 0, 25, 40);
    x.store->records[0].flags2 |= 1u << 11;
    SetY(x.store, 1, 5, 9);
    x.store->records[1].flags2 &= ~(1u << 11);
    FoldVerticalAdvances(x.store, 0, 2);
    EXPECT_EQ(x.store->records[0].attributes->yOffset, 0);
    EXPECT_EQ(x.store->records[0].attributes->yAdvance, 0);
    EXPECT_EQ(x.store->records[1].attributes->yOffset, 5);
    EXPECT_EQ(x.store->records[1].attributes->yAdvance, 9);
}

}  // namespace
