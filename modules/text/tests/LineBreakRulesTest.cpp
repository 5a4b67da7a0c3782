// Break classes and break opportunities of the space kind: the French spaces, separators and
// tabs, and break positions against ICU's line break iterator.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/text/layout/LineBreakRules.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using fonttest::TestAllocator;

namespace {

const LocaleLanguageEntry* Locale(const char* name) { return FindLocaleEntry(name, std::strlen(name)); }

// Takes a text through the steps up to its break opportunities and keeps the store for the checks.
// It owns both the store and the rules, and its destructor checks that nothing else stays
// allocated.
struct Broken {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store;
    SpaceRules* rules;
    Broken(const std::u16string& text, const char* locale) {
        store = CreateGlyphStore(a.get(), &status, 0);
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
        AnalyzeParagraph(store, 0, store->count);
        // The locale picks the rules, so the same text can get different space classes under "fr"
        // and "en".
        rules = SpaceRules::Create(a.get(), &status, Locale(locale));
        BreakOpportunities(store, 0, store->count, &rules->base);
    }
    ~Broken() {
        SpaceRules::Release(rules);
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
    std::vector<uint32_t> Classes() const {
        std::vector<uint32_t> out;
        for (int32_t i = 0; i < store->count; ++i) out.push_back(RecordBreakClass(store, i));
        return out;
    }
    std::vector<int32_t> Breaks() const {
        std::vector<int32_t> out;
        // Position i lies after record i - 1, so the last one is the end of the text. Position 0
        // is left out, as IcuBreaks leaves it out, and mandatory breaks count along with allowed
        // ones.
        for (int32_t i = 1; i <= store->count; ++i) {
            if (PositionBreakType(store, i) >= kBreakAllowed) out.push_back(i);
        }
        return out;
    }
};

std::vector<int32_t> IcuBreaks(const std::u16string& text) {
    UErrorCode error = U_ZERO_ERROR;
    // The iterator reads the caller's string in place, so the string must stay alive and unchanged
    // until ubrk_close.
    UBreakIterator* it = ubrk_open(UBRK_LINE, "en", reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &error);
    std::vector<int32_t> out;
    for (int32_t b = ubrk_first(it); U_SUCCESS(error) && b != UBRK_DONE; b = ubrk_next(it)) {
        // ubrk_first gives 0, the start of the text, which is no break between characters.
        if (b > 0) out.push_back(b);
    }
    ubrk_close(it);
    return out;
}

}  // namespace

TEST(LineBreakRules, ClassesOfSpacesSeparatorsAndTabs) {
    Broken plain(u"a b\tc\u00A0d\ne", "en");
    // One class for each of the nine records: the letters are 0, and the space, tab, no-break
    // space and line feed are 5, 1, 6 and 2. The two kinds of space differ, which is why position
    // 6 allows no break.
    EXPECT_EQ(plain.Classes(), (std::vector<uint32_t>{0, 5, 0, 1, 0, 6, 0, 2, 0}));
    EXPECT_EQ(PositionBreakType(plain.store, plain.store->count), kBreakMandatory);
    EXPECT_EQ(PositionBreakType(plain.store, 8), kBreakMandatory);  // after the line feed
    EXPECT_EQ(PositionBreakType(plain.store, 6), kBreakNone);       // no break after a no-break space
}

TEST(LineBreakRules, FrenchSpacesAroundPunctuation) {
    Broken french(u"Oui ! \u00AB mot \u00BB fin : ici", "fr");
    const std::vector<uint32_t> classes = french.Classes();
    // The spaces in this text are all plain U+0020. Their classes come from the locale and the
    // punctuation beside them: the one before the exclamation mark becomes thin, those inside the
    // guillemets and before the colon become fixed.
    EXPECT_EQ(classes[3], kBreakThinSpace);  // before !
    // Position 4 lies between that space and the mark, so the mark cannot start a line by itself.
    EXPECT_EQ(PositionBreakType(french.store, 4), kBreakNone);
    EXPECT_EQ(classes[5], kBreakWordSpace);
    EXPECT_EQ(classes[7], kBreakFixedSpace);   // after «
    EXPECT_EQ(classes[11], kBreakFixedSpace);  // before »
    EXPECT_EQ(classes[17], kBreakFixedSpace);  // before :
    Broken english(u"Oui ! x", "en");
    // The same space under English rules stays an ordinary word space.
    EXPECT_EQ(english.Classes()[3], kBreakWordSpace);
}

TEST(LineBreakRules, BreakPositionsEqualIcus) {
    const std::u16string strings[] = {
        u"The quick (brown) fox\u2014jumped over 3.14 lazy dogs.",
        u"well-known e-mail: \"quoted\" text, isn't it?",
        u"\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3002\u3053\u308C\u306F\u30C6\u30B9\u30C8\u3067\u3059\u3002",
        u"\uD55C\uAD6D\uC5B4 \uBB38\uC7A5\uC785\uB2C8\uB2E4",
        u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, hello",
        u"price $100 or 50% off; call 555-1234",
        u"line one\nline two\r\nthree",
    };
    // The expected positions come from the ICU in use and not from a fixed list, so both sides
    // follow its data. The last string has a line feed and a CR LF pair, which must break after
    // the pair and not inside it.
    for (const std::u16string& text : strings) {
        Broken b(text, "en");
        EXPECT_EQ(b.Breaks(), IcuBreaks(text));
    }
}

TEST(LineBreakRules, EntriesAndTheirSetters) {
    TestAllocator a;
    EngineStatus status = 0;
    SpaceRules* thai = SpaceRules::Create(a.get(), &status, Locale("th"));
    SpaceRules* english = SpaceRules::Create(a.get(), &status, Locale("en"));
    EXPECT_FALSE(thai->base.letterSpacingOff(&thai->base));
    EXPECT_TRUE(english->base.letterSpacingOff(&english->base));
    EXPECT_EQ(english->base.spacingEntryFor(&english->base, kBreakWordSpace)->maximum, 3072);
    // A pair with a fixed space has no entry, so callers have to expect null here, while two
    // ordinary characters do have one.
    EXPECT_EQ(english->base.pairEntryFor(&english->base, kBreakFixedSpace, kBreakOrdinary, 0), nullptr);
    EXPECT_NE(english->base.pairEntryFor(&english->base, kBreakOrdinary, kBreakOrdinary, 0), nullptr);
    EXPECT_TRUE(english->base.isDeferred(&english->base, kBreakWordSpace));
    EXPECT_FALSE(english->base.isDeferred(&english->base, kBreakOrdinary));
    // Each setter call is followed by a check of a priority that was not among its arguments, so
    // the setters fill in priorities beside the three numbers given.
    SpaceRules::SetSpacingEntry(english, 1, 1024, 2048, 3072);
    EXPECT_EQ(english->entries[1].shrinkPriority, 0);
    SpaceRules::SetSpacingEntry(english, 0, 1024, 2048, 3072);
    EXPECT_EQ(english->entries[0].stretchPriority, 1);
    // Letter spacing lands in entry 3, and setting it turns letterSpacingOff from true to false
    // for these rules.
    SpaceRules::SetLetterSpacing(english, 0, 0, 512);
    EXPECT_EQ(english->entries[3].unlimitedPriority, 2);
    EXPECT_FALSE(english->base.letterSpacingOff(&english->base));
    SpaceRules::Release(thai);
    SpaceRules::Release(english);
    // The allocator fails once its count passes this value, so the very next allocation fails.
    // Create must then return null, set the status and leave nothing allocated; both earlier rules
    // were released first to make the last check exact.
    a.failAfter = a.allocations;
    EXPECT_EQ(SpaceRules::Create(a.get(), &status, nullptr), nullptr);
    EXPECT_EQ(status & 0xFFFF, 0x3701);
    EXPECT_EQ(a.live, 0);
}

// A nested run's records take their width classes in the direction their own turns and the
// nested record's turns give together; finding the nested run's break opportunities does not
// set them again without the outer turns.
TEST(LineBreakRules, WidthClassesOfANestedRunFollowItsTurns) {
    struct Case {
        uint32_t outer, inner;  // quarter turns of the nested record and of the records inside
        bool vertical;
    } cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}, {2, 1, true}, {3, 0, true}};
    // The run is vertical when the turns add up to an odd number: 1 and 1 make 2, which is
    // horizontal again, while 2 and 1 make 3, which is vertical.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outer << " " << c.inner);
        TestAllocator a;
        EngineStatus status = 0;
        GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
        const uint16_t text[] = {'x', 'a', 'b'};
        AppendText(store, text, 0, 3, DecodeUtf16, 0);
        // Records 1 and 2 move into a store of their own, reached through record 1, and x stays
        // outside as the record without turns.
        NestRecords(store, 1, 3);
        GlyphStore* nested = NestedStoreOf(store, 1);
        ASSERT_NE(nested, nullptr);
        SetRecordOrientation(store, 1, c.outer);
        for (int32_t i = 0; i < nested->count; ++i) SetRecordOrientation(nested, i, c.inner);
        SpaceRules* rules = SpaceRules::Create(a.get(), &status, Locale("en"));
        // Replaces the real rule with one whose answer tells the direction it was asked for: 1 for
        // vertical, 2 for horizontal. The low two bits of flags2 then show which direction each
        // record got.
        rules->base.widthClassOf = [](const LineBreakRules*, int32_t, bool vertical) -> uint32_t {
            return vertical ? 1 : 2;
        };
        BreakOpportunities(store, 0, store->count, &rules->base);
        EXPECT_EQ(store->records[0].flags2 & 3, 2u);
        for (int32_t i = 0; i < nested->count; ++i) EXPECT_EQ(nested->records[i].flags2 & 3, c.vertical ? 1u : 2u) << i;
        EXPECT_EQ(RecordBreakClass(store, 1), kBreakNested);
        // The end of the nested run is a mandatory break within its own store.
        EXPECT_EQ(PositionBreakType(nested, nested->count), kBreakMandatory);
        SpaceRules::Release(rules);
        // Destroying the outer store has to free the nested one too, or the count of live blocks
        // would not be 0.
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
}
