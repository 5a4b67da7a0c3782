// The store's caret and word stops against ICU's character and word iterators, and the same
// stops when records are nested into an embedded run or joined into a ligature.
#include <gtest/gtest.h>
#include <unicode/ubrk.h>

#include <ostream>
#include <string>
#include <vector>

#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using fonttest::TestAllocator;

namespace {

// Entry k of either list answers for text index k - 1, because both fillers start at -1. The lists
// of a store and of ICU can therefore be compared as they are.
struct Stops {
    std::vector<int32_t> next, previous;
    bool operator==(const Stops&) const = default;
};
// GoogleTest finds this by argument lookup and prints the stops of a failed comparison instead of
// raw bytes.
void PrintTo(const Stops& s, std::ostream* os) {
    *os << "next";
    for (int32_t v : s.next) *os << " " << v;
    *os << " / previous";
    for (int32_t v : s.previous) *os << " " << v;
}

// For every index of the text and one past each end.
Stops OfStore(GlyphStore* s, int32_t length, bool words) {
    Stops out;
    // A text of 5 units gives 8 questions, -1 to 6, so the answers outside the text are compared
    // too.
    for (int32_t i = -1; i <= length + 1; ++i) {
        out.next.push_back(NextBoundary(s, i, words));
        out.previous.push_back(PreviousBoundary(s, i, words));
    }
    return out;
}

Stops OfIcu(const std::u16string& text, UBreakIteratorType type) {
    UErrorCode error = U_ZERO_ERROR;
    // The iterator refers to the text without copying it, so the string must stay alive and
    // unchanged until ubrk_close.
    UBreakIterator* it = ubrk_open(type, "en", reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &error);
    EXPECT_TRUE(U_SUCCESS(error));
    const int32_t n = int32_t(text.size());
    Stops out;
    for (int32_t i = -1; i <= n + 1; ++i) {
        // ICU reports the start and end of the text as boundaries too.
        const int32_t next = i < 0 ? 0 : i >= n ? UBRK_DONE : ubrk_following(it, i);
        // Indexes outside the text are answered here without asking ICU: past the end the nearest
        // stop is n, and at or before 0 there is none.
        int32_t previous = i > n ? n : i <= 0 ? UBRK_DONE : ubrk_preceding(it, i);
        // ICU finds nothing before an index inside the first character; the text's start is there.
        if (previous == UBRK_DONE && i > 0) previous = 0;
        // The store says -1 where there is no further stop, so ICU's end marker is brought to the
        // same value.
        out.next.push_back(next == UBRK_DONE ? -1 : next);
        out.previous.push_back(previous == UBRK_DONE ? -1 : previous);
    }
    ubrk_close(it);
    return out;
}

// The caller must destroy the store. The local status covers creation only; later failures are
// kept in the store's own status, which the tests check.
GlyphStore* Analyzed(TestAllocator& a, const std::u16string& text) {
    EngineStatus status = 0;
    GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
    AppendText(s, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
    // Takes a range of records, hence count and not the text's length; the boundary queries use
    // text indexes.
    AnalyzeParagraph(s, 0, s->count);
    return s;
}

// Combining marks, a surrogate pair, a syllable of three conjoining jamo, and the apostrophes and
// decimal point inside words: places where stops differ from code units or from spaces and
// punctuation.
const std::u16string kTexts[] = {
    u"ab c\u0301d ef",
    u"Hello, world. It's 3.14 o'clock!",
    u"\U0001F600 x\u0308y \u05E9\u05DC\u05D5\u05DD",
    u"\u1100\u1161\u11A8 \uAC00",
};

TEST(GlyphStoreBoundaries, CaretAndWordStopsAreICUsCharacterAndWordBoundaries) {
    for (const std::u16string& text : kTexts) {
        TestAllocator a;
        GlyphStore* s = Analyzed(a, text);
        const int32_t n = int32_t(text.size());
        SCOPED_TRACE(n);
        EXPECT_EQ(OfStore(s, n, false), OfIcu(text, UBRK_CHARACTER));
        EXPECT_EQ(OfStore(s, n, true), OfIcu(text, UBRK_WORD));
        EXPECT_EQ(s->status, 0);
        DestroyGlyphStore(s);
        EXPECT_EQ(a.live, 0);
    }
}

TEST(GlyphStoreBoundaries, EmbeddedRunsAndLigaturesKeepTheStopsInside) {
    const std::u16string text = u"ab cde fg";
    TestAllocator a;
    // The unedited store supplies the expected stops, so only the effect of the edits is tested
    // here.
    GlyphStore* plain = Analyzed(a, text);
    const Stops characters = OfStore(plain, int32_t(text.size()), false);
    const Stops words = OfStore(plain, int32_t(text.size()), true);
    struct Edit {
        const char* what;
        void (*apply)(GlyphStore*);
    } edits[] = {
        {"nested run", [](GlyphStore* s) { NestRecords(s, 3, 6); }},
        {"run nested twice", [](GlyphStore* s) {
             NestRecords(s, 3, 6);
             // The run "cde" is now record 3 of the outer store. Inside it the indexes start again
             // at 0, so 1 to 3 is "de".
             NestRecords(NestedStoreOf(s, 3), 1, 3);
         }},
        {"ligature", [](GlyphStore* s) { LigateRecords(s, 3, 6, 99); }},
        {"ligature of a ligature", [](GlyphStore* s) {
             LigateRecords(s, 4, 6, 98);
             // Record 4 already stands for "de", so 3 to 5 joins "c" with that ligature and covers
             // all of "cde".
             LigateRecords(s, 3, 5, 99);
         }},
        {"ligature in a nested run", [](GlyphStore* s) {
             LigateRecords(s, 7, 9, 97);
             // Record 7 is the ligature of "fg" by now, so the nested run holds the space and the
             // ligature.
             NestRecords(s, 6, 8);
         }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        GlyphStore* s = Analyzed(a, text);
        e.apply(s);
        ASSERT_EQ(s->status, 0);
        // Makes sure records really were merged; otherwise equal stops would prove nothing. The
        // queries still run over the full text length, as positions in the text don't change.
        EXPECT_LT(s->count, int32_t(text.size()));
        EXPECT_EQ(OfStore(s, int32_t(text.size()), false), characters);
        EXPECT_EQ(OfStore(s, int32_t(text.size()), true), words);
        DestroyGlyphStore(s);
    }
    DestroyGlyphStore(plain);
    EXPECT_EQ(a.live, 0);
}

TEST(GlyphStoreBoundaries, AnEmptyStoreOrOneWithoutMemoryForTheTableHasNoStops) {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* empty = CreateGlyphStore(a.get(), &status, 0);
    // Having no records is no error: the answer is -1 and the status stays 0.
    EXPECT_EQ(NextBoundary(empty, 0, false), -1);
    EXPECT_EQ(PreviousBoundary(empty, 1, true), -1);
    EXPECT_EQ(empty->status, 0);
    DestroyGlyphStore(empty);

    GlyphStore* s = Analyzed(a, u"ab cd");
    // Set after the analysis, so the allocation that fails is the one the first boundary query
    // makes for its table.
    a.failAfter = a.allocations;
    EXPECT_EQ(NextBoundary(s, 0, false), -1);
    // The low byte of a status is its kind. The query itself returns the same -1 as for no stop,
    // so only the status tells them apart.
    EXPECT_EQ(s->status & 0xFF, kKindNoMemory);
    a.failAfter = -1;
    DestroyGlyphStore(s);
    EXPECT_EQ(a.live, 0);

    // A reset store builds its table again for its new text.
    GlyphStore* r = Analyzed(a, u"abc def");
    EXPECT_EQ(NextBoundary(r, 0, true), 3);
    ResetGlyphStore(r, 0);
    AppendText(r, u"a bc", 0, 4, DecodeUtf16, 0);
    AnalyzeParagraph(r, 0, r->count);
    // "a" ends at 1; a table left over from "abc def" would still answer 3.
    EXPECT_EQ(NextBoundary(r, 0, true), 1);
    DestroyGlyphStore(r);
    EXPECT_EQ(a.live, 0);
}

}  // namespace
