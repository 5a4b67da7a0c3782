// The glyph store's edits (ligatures of neighbours and of marked records, expansions,
// removals) at random places of a long store, with the gap of a pass of edits open and
// without, against a plain list of (glyph, cluster word) pairs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "modules/text/engine/GlyphRun.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using namespace fonttest;

namespace {

struct Entry {
    int32_t code;
    uint32_t source;
};

struct Model {
    std::vector<Entry> entries;
    uint32_t endWord;
};

// Both read through the positions, so an open gap is seen through.
std::vector<Entry> Read(GlyphStore* s) {
    std::vector<Entry> out;
    for (int32_t i = 0; i < GlyphRunLength(s); ++i) out.push_back({int32_t(GetRunGlyph(s, i)), GetRunCharProperties(s, i)});
    return out;
}

bool operator==(const Entry& a, const Entry& b) { return a.code == b.code && a.source == b.source; }

// One random edit, to the store and to the model alike.
void RandomEdit(std::mt19937& random, GlyphStore* s, Model& m, int32_t& nextCode) {
    const int32_t n = int32_t(m.entries.size());
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    const int32_t at = pick(0, n - 1);
    switch (pick(0, 4)) {
        case 0: {  // neighbours ligated
            const int32_t end = std::min(n, at + pick(1, 4));
            LigateRecords(s, at, end, nextCode);
            m.entries[size_t(at)].code = nextCode++;
            m.entries.erase(m.entries.begin() + at + 1, m.entries.begin() + end);
            break;
        }
        case 1: {  // one record becomes up to four
            const int32_t count = pick(1, 4);
            std::vector<int32_t> codes;
            for (int32_t k = 0; k < count; ++k) codes.push_back(nextCode++);
            ExpandGlyph(s, at, codes.data(), count);
            m.entries[size_t(at)].code = codes[0];
            for (int32_t k = 1; k < count; ++k) m.entries.insert(m.entries.begin() + at + k, Entry{codes[size_t(k)], 0});
            break;
        }
        case 2: {  // removal; the first record's word stays first
            if (n < 3) break;
            RemoveRecord(s, at);
            if (at == 0) m.entries[1].source = m.entries[0].source;
            m.entries.erase(m.entries.begin() + at);
            break;
        }
        case 3: {  // marked records ligated over the ones between them
            std::vector<int32_t> marked{at};
            for (int32_t p = at + pick(1, 3); p < n && marked.size() < 4; p += pick(1, 3)) marked.push_back(p);
            LigateMarked(s, marked.data(), int32_t(marked.size()), nextCode);
            m.entries[size_t(at)].code = nextCode++;
            for (size_t k = marked.size(); k-- > 1;) m.entries.erase(m.entries.begin() + marked[k]);
            break;
        }
        default: {  // attributes of its own, released again by a later ligature or removal
            SetRunGlyphPosition(s, at, pick(-5, 5), 0, int32_t(GetRunGlyphXAdvance(s, at)), 0);
            break;
        }
    }
}

// The highest record of the store that carries records set aside, -1 for none.
int32_t HighestSavedIn(const GlyphStore* s) {
    for (int32_t i = s->count; i-- > 0;)
        if (s->records[i].attributes->saved != nullptr) return i;
    return -1;
}

// ClusterStart in the form of the other range queries.
int32_t ClusterStartOf(const GlyphStore* s, int32_t index, int32_t) { return ClusterStart(s, index); }

}  // namespace

TEST(GlyphStoreEdits, RandomEditsWithAndWithoutTheGapEqualAPlainList) {
    for (bool gap : {false, true}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(gap ? "gap" : "closed") + " seed " + std::to_string(seed));
            TestAllocator a;
            EngineStatus status = 0;
            GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
            std::vector<uint16_t> text;
            Model m;
            for (uint32_t k = 0; k < 3000; ++k) {
                text.push_back(uint16_t(0x4E00 + k));
                m.entries.push_back({int32_t(0x4E00 + k), k | kSourceCharacterStart});
            }
            m.endWord = uint32_t(text.size()) | kSourceCharacterStart;
            AppendText(s, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
            std::mt19937 random(seed);
            int32_t nextCode = 0x10000;
            if (gap) BeginGapEdits(s);
            for (int step = 0; step < 4000 && m.entries.size() > 8; ++step) {
                RandomEdit(random, s, m, nextCode);
                if (step % 500 == 0) {
                    ASSERT_EQ(Read(s), m.entries) << "step " << step;
                }
            }
            ASSERT_EQ(Read(s), m.entries);
            if (gap) {
                EXPECT_GT(s->gapSize, 0);
                EndGapEdits(s);
            }
            EXPECT_EQ(s->gapSize, 0);
            EXPECT_EQ(s->status, 0);
            // Closed, the records and words lie in order, the end word after them.
            ASSERT_EQ(s->count, int32_t(m.entries.size()));
            for (int32_t i = 0; i < s->count; ++i) {
                ASSERT_EQ(s->records[i].code, m.entries[size_t(i)].code) << i;
                ASSERT_EQ(s->clusters[i].source, m.entries[size_t(i)].source) << i;
            }
            EXPECT_EQ(s->clusters[s->count].source, m.endWord);
            DestroyGlyphStore(s);
            EXPECT_EQ(a.live, 0);
        }
    }
}

// A store destroyed or reset with the gap open frees every record's own memory.
TEST(GlyphStoreEdits, ResetWithTheGapOpenReleasesEverything) {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
    const uint16_t text[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    AppendText(s, text, 0, 6, DecodeUtf16, 0);
    BeginGapEdits(s);
    for (int32_t i = 0; i < 6; ++i) SetRunGlyphPosition(s, i, 1, 0, 0, 0);
    LigateRecords(s, 1, 3, 'x');
    EXPECT_EQ(s->gapSize, 1);
    ResetGlyphStore(s, 0);
    EXPECT_EQ(s->gapSize, 0);
    EXPECT_EQ(s->count, 0);
    AppendText(s, text, 0, 6, DecodeUtf16, 0);
    BeginGapEdits(s);
    SetRunGlyphPosition(s, 5, 1, 0, 0, 0);
    RemoveRecord(s, 2);
    DestroyGlyphStore(s);
    EXPECT_EQ(a.live, 0);
}

// Records set aside and appended back piece by piece come back as they were, whichever part is
// the shorter one (the records kept or the ones set aside), with what they own, and the
// records set aside stand in order from the start the store reports.
TEST(GlyphStoreEdits, RecordsSetAsideComeBackWhole) {
    struct Case {
        int32_t count, from;
    };
    for (const Case& c : {Case{40, 3}, Case{40, 37}, Case{40, 20}, Case{40, 0}, Case{40, 40}}) {
        SCOPED_TRACE(c.from);
        TestAllocator a;
        EngineStatus status = 0;
        GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
        std::vector<uint16_t> text;
        for (int32_t k = 0; k < c.count; ++k) text.push_back(uint16_t('a' + k % 26));
        AppendText(s, text.data(), 0, c.count, DecodeUtf16, 0);
        for (int32_t k = 0; k < c.count; k += 3) SetRunGlyphPosition(s, k, k, 0, 100 + k, 0);
        const std::vector<Entry> before = Read(s);
        std::vector<int32_t> advances;
        for (int32_t k = 0; k < c.count; ++k) advances.push_back(GetRunGlyphXAdvance(s, k));
        const uint32_t endWord = s->clusters[c.count].source;
        int32_t start = -1;
        GlyphStore* aside = DetachRecords(s, c.from, &start);
        ASSERT_NE(aside, nullptr);
        EXPECT_EQ(s->count, c.from);
        ASSERT_GE(start, 0);
        ASSERT_EQ(aside->count - start, c.count - c.from);
        for (int32_t k = start; k < aside->count; ++k)
            EXPECT_EQ(aside->records[k].code, before[size_t(c.from + k - start)].code);
        // The store kept its records apart from the others: editing them leaves those as they were.
        if (c.from > 1) LigateRecords(s, 0, 2, 'z');
        const int32_t kept = s->count;
        for (int32_t next = start; next < aside->count; next += 7) {
            ASSERT_TRUE(AppendRecords(s, aside, next, std::min(aside->count, next + 7)));
        }
        DestroyGlyphStore(aside);
        const std::vector<Entry> after = Read(s);
        ASSERT_EQ(int32_t(after.size()), kept + c.count - c.from);
        for (int32_t k = c.from; k < c.count; ++k) {
            const size_t at = size_t(kept + k - c.from);
            EXPECT_EQ(after[at], before[size_t(k)]);
            EXPECT_EQ(GetRunGlyphXAdvance(s, int32_t(at)), advances[size_t(k)]);
        }
        EXPECT_EQ(s->clusters[s->count].source, endWord);
        DestroyGlyphStore(s);
        EXPECT_EQ(a.live, 0);
    }
}

// When memory runs out setting records aside, the store keeps every record where it was.
TEST(GlyphStoreEdits, RecordsNotSetAsideWithoutMemoryStayPut) {
    for (int fails = 0; fails < 4; ++fails) {
        SCOPED_TRACE(fails);
        TestAllocator a;
        EngineStatus status = 0;
        GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
        const uint16_t text[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
        AppendText(s, text, 0, 8, DecodeUtf16, 0);
        SetRunGlyphPosition(s, 6, 1, 0, 0, 0);
        const std::vector<Entry> before = Read(s);
        a.failAfter = a.allocations + fails;
        int32_t start = 0;
        GlyphStore* aside = DetachRecords(s, 2, &start);
        a.failAfter = -1;
        if (aside == nullptr) {
            EXPECT_EQ(Read(s), before);
        } else {
            EXPECT_TRUE(AppendRecords(s, aside, start, aside->count));
            EXPECT_EQ(Read(s), before);
            DestroyGlyphStore(aside);
        }
        DestroyGlyphStore(s);
        EXPECT_EQ(a.live, 0);
    }
}

// A range nested after a substitution (a hyphenation) takes the records set aside with it: the
// nested store knows where they are and puts them back; one outside the range stays with the
// parent.
TEST(GlyphStoreEdits, ANestedRangeUndoesTheSubstitutionsItHolds) {
    struct Case {
        const char* name;
        int32_t first, end;         // the nested range of "abXYZef"
        int32_t lastSaved;          // the nested store's
        const char16_t* afterUndo;  // the nested store's codes after RestoreFrom
        int32_t parentLastSaved;    // where the parent then still finds one, -1 for none
    } cases[] = {
        {"the substitution inside", 1, 6, 1, u"bcde", -1},
        {"the substitution at the start", 2, 7, 0, u"cdef", -1},
        {"the substitution before the range", 5, 7, -1, u"ef", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestAllocator a;
        EngineStatus status = 0;
        GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
        const uint16_t text[] = {'a', 'b', 'c', 'd', 'e', 'f'};
        AppendText(s, text, 0, 6, DecodeUtf16, 0);
        GlyphStore* source = CreateGlyphStore(a.get(), &status, 0);
        const uint16_t replacement[] = {'X', 'Y', 'Z'};
        AppendText(source, replacement, 0, 3, DecodeUtf16, 2);
        ASSERT_EQ(SubstituteRange(s, 2, 4, source, 0, 3), 1);
        DestroyGlyphStore(source);
        NestRecords(s, c.first, c.end);
        ASSERT_EQ(s->status, 0);
        GlyphStore* nested = NestedStoreOf(s, c.first);
        ASSERT_NE(nested, nullptr);
        EXPECT_EQ(nested->lastSaved, c.lastSaved);
        RestoreFrom(nested, 0);
        std::u16string codes;
        for (int32_t k = 0; k < nested->count; ++k) codes += char16_t(nested->records[k].code);
        EXPECT_EQ(codes, c.afterUndo);
        EXPECT_EQ(HighestSavedIn(s), c.parentLastSaved);
        DestroyGlyphStore(s);
        EXPECT_EQ(a.live, 0);
    }
}

// Clusters start at 0, 2 and 5 of "abcdef"; records 0-2 use one font and 3-5 another, 0-1 are
// set at 2048 and 2-5 at 4096.
TEST(GlyphStoreQueries, ClustersAndRunsOfOneFontOrSize) {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
    const uint16_t text[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    AppendText(s, text, 0, 6, DecodeUtf16, 0);
    int fonts[2];
    for (int32_t k = 0; k < 6; ++k) {
        s->records[k].font = &fonts[k < 3 ? 0 : 1];
        s->records[k].size = k < 2 ? 2048 : 4096;
    }
    for (int32_t k : {0, 2, 5}) s->clusters[k].source |= kSourceAtom;
    struct Case {
        const char* name;
        int32_t (*query)(const GlyphStore*, int32_t, int32_t);
        int32_t index, end, expected;
    } cases[] = {
        {"cluster start of 0", ClusterStartOf, 0, 6, 0},
        {"cluster start inside", ClusterStartOf, 1, 6, 0},
        {"cluster start at one", ClusterStartOf, 2, 6, 2},
        {"cluster start later", ClusterStartOf, 4, 6, 2},
        {"cluster end", ClusterEnd, 2, 6, 5},
        {"cluster end at the end", ClusterEnd, 5, 6, 6},
        {"font run", FontRunEnd, 0, 6, 3},
        {"font run cut by end", FontRunEnd, 0, 2, 2},
        {"last font run", FontRunEnd, 3, 6, 6},
        {"size run", SizeRunEnd, 1, 6, 2},
        {"last size run", SizeRunEnd, 2, 6, 6},
    };
    for (const Case& c : cases) EXPECT_EQ(c.query(s, c.index, c.end), c.expected) << c.name;
    DestroyGlyphStore(s);
    EXPECT_EQ(a.live, 0);
}

// A record with attributes of its own expanded into three while memory runs out at each of the
// allocations in turn: the store either holds all three copies or still the one record.
TEST(GlyphStoreEdits, AnExpansionWithoutMemoryLeavesTheRecordAsItWas) {
    bool failed = false, done = false;
    for (int fails = 0; !done; ++fails) {
        SCOPED_TRACE(fails);
        TestAllocator a;
        EngineStatus status = 0;
        GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
        const uint16_t text[] = {'a', 'b', 'c'};
        AppendText(s, text, 0, 3, DecodeUtf16, 0);
        SetRunGlyphPosition(s, 1, 5, 0, 100, 0);
        const std::vector<Entry> before = Read(s);
        const int32_t codes[] = {'X', 'Y', 'Z'};
        a.failAfter = a.allocations + fails;
        ExpandGlyph(s, 1, codes, 3);
        a.failAfter = -1;
        if (s->status != 0) {
            failed = true;
            EXPECT_EQ(Read(s), before);
        } else {
            done = true;
            const std::vector<Entry> after = Read(s);
            ASSERT_EQ(after.size(), 5u);
            for (int32_t k = 1; k <= 3; ++k) EXPECT_EQ(after[size_t(k)].code, codes[k - 1]);
            for (int32_t k = 1; k <= 3; ++k) EXPECT_NE(s->records[k].attributes, &DefaultGlyphAttributes());
        }
        DestroyGlyphStore(s);
        EXPECT_EQ(a.live, 0);
    }
    EXPECT_TRUE(failed);
}

// The edits' small cases on "abcd", each checked on a fresh store.
TEST(GlyphStoreEdits, EdgeCasesOfTheEdits) {
    struct Case {
        const char* name;
        void (*check)(GlyphStore* s, TestAllocator& a);
    } cases[] = {
        {"an empty range appends nothing",
         [](GlyphStore* s, TestAllocator&) {
             const uint16_t text[] = {'x'};
             AppendText(s, text, 1, 1, DecodeUtf16, 9);
             EXPECT_EQ(s->count, 4);
             EXPECT_EQ(s->clusters[4].source, 4u | kSourceCharacterStart);  // after the last character
         }},
        {"an expansion into one record only rewrites the code",
         [](GlyphStore* s, TestAllocator& a) {
             const int before = a.allocations;
             const int32_t code = 'z';
             ExpandGlyph(s, 1, &code, 1);
             EXPECT_EQ(a.allocations, before);
             EXPECT_EQ(s->count, 4);
             EXPECT_EQ(s->records[1].code, 'z');
         }},
        {"a ligature over an inner atom boundary has one component boundary",
         [](GlyphStore* s, TestAllocator&) {
             s->clusters[2].source |= kSourceAtom;
             LigateRecords(s, 1, 4, 'L');
             ASSERT_EQ(s->count, 2);
             EXPECT_EQ(ComponentBoundaryCount(s, 1), 1);
             EXPECT_EQ(ComponentBoundaryWord(s->records[1].attributes->components, 0),
                       2u | kSourceAtom | kSourceCharacterStart);
         }},
        {"removing the first record keeps the first word",
         [](GlyphStore* s, TestAllocator&) {
             s->clusters[0].source |= kSourceAtom;
             const uint32_t first = s->clusters[0].source;
             RemoveRecord(s, 0);
             EXPECT_EQ(s->count, 3);
             EXPECT_EQ(s->records[0].code, 'b');
             EXPECT_EQ(s->clusters[0].source, first);
         }},
        {"a move into its own range changes nothing",
         [](GlyphStore* s, TestAllocator&) {
             const std::vector<Entry> before = Read(s);
             for (int32_t dest : {1, 2, 3}) MoveRecords(s, 1, 3, dest);
             EXPECT_EQ(Read(s), before);
         }},
        {"writing the value a record has keeps the shared attributes",
         [](GlyphStore* s, TestAllocator& a) {
             const int before = a.allocations;
             SetRunGlyphPosition(s, 2, 0, 0, 0, 0);
             SetTrackingLeading(s, 2, 0);
             SetTrackingTrailing(s, 2, 0);
             EXPECT_EQ(s->records[2].attributes, &DefaultGlyphAttributes());
             EXPECT_EQ(a.allocations, before);
             EXPECT_EQ(s->hasTracking, 0);
         }},
        {"no boundary after the last or before the first",
         [](GlyphStore* s, TestAllocator&) {
             for (int32_t k = 0; k <= 4; ++k) s->clusters[k].source |= kSourceAtom;
             EXPECT_EQ(NextBoundary(s, 1, false), 2);
             EXPECT_EQ(NextBoundary(s, 4, false), -1);
             EXPECT_EQ(PreviousBoundary(s, 0, false), -1);
             EXPECT_EQ(PreviousBoundary(s, 3, false), 2);
         }},
        {"undoing without substitutions changes nothing",
         [](GlyphStore* s, TestAllocator&) {
             const std::vector<Entry> before = Read(s);
             EXPECT_EQ(RestoreFrom(s, 0), 0);
             EXPECT_EQ(Read(s), before);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestAllocator a;
        EngineStatus status = 0;
        GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
        const uint16_t text[] = {'a', 'b', 'c', 'd'};
        AppendText(s, text, 0, 4, DecodeUtf16, 0);
        c.check(s, a);
        EXPECT_EQ(s->status, 0);
        DestroyGlyphStore(s);
        EXPECT_EQ(a.live, 0);
    }
}

// A store without records holds only its end word: no source character before it, every
// ligature permitted but the historical ones, pair adjustment undetermined.
TEST(GlyphStoreEdits, ANewOrResetStoreHoldsAnEmptyEndWord) {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* s = CreateGlyphStore(a.get(), &status, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(s->clusters[0].source, 0u);
    EXPECT_EQ(s->clusters[0].boundary, 0x0103);
    const uint16_t text[] = {'a', 'b'};
    AppendText(s, text, 0, 2, DecodeUtf16, 0);
    s->clusters[0].source |= kSourceAtom;
    ResetGlyphStore(s, 1);
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(s->clusters[0].source, 0u);
    EXPECT_EQ(s->clusters[0].boundary, 0x0103);
    DestroyGlyphStore(s);
    EXPECT_EQ(a.live, 0);
}
