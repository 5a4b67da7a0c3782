// Embedded runs: records nested into a store of their own, which line fitting fits as one line
// without a limit, drawing delivers between BeginEmbeddedRun and EndEmbeddedRun with positions
// from the run's origin, and orientation resolution resolves with its own values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/text/layout/LineDrawing.h"
#include "modules/text/layout/LineFitting.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/PipelineStages.h"
#include "modules/text/layout/SettingsSummary.h"
#include "modules/text/tests/EngineTestSupport.h"

using namespace fontengine;
using fonttest::TestAllocator;

namespace {

// The paragraph the tests share, with its embedded run already in place. The allocator is the
// first member, so it is destroyed last and can still be asked for its live count in the
// destructor.
struct Nested {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store;
    GlyphStore* inner = nullptr;
    SpaceRules* rules;
    // "ab cd ef" with "cd" nested; letters 1000, spaces 500.
    Nested() {
        store = CreateGlyphStore(a.get(), &status, 0);
        const std::u16string text = u"ab cd ef";
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
        AnalyzeParagraph(store, 0, store->count);
        // Turns the characters into glyphs by hand, kind 1 in the low three bits, so that no font
        // is needed. This comes before nesting, while all eight records are still in the one
        // store; afterwards the loop would miss c and d.
        for (int32_t i = 0; i < store->count; ++i) {
            GlyphRecord& r = store->records[i];
            r.flags = (r.flags & ~7u) | 1;
            r.xAdvance = r.trailingOffset = r.code == ' ' ? 500 : 1000;
        }
        SetRecordOrientation(store, 3, 4);
        NestRecords(store, 3, 5);
        inner = NestedStoreOf(store, 3);
        // The record standing for the run gets the run's width by hand: two letters of 1000.
        store->records[3].xAdvance = store->records[3].trailingOffset = 2000;
        rules = SpaceRules::Create(a.get(), &status, FindLocaleEntry("en", 2));
        rules->base.justificationMode = 2;
        // Run after nesting, so that the record standing for the run gets a break class of its
        // own.
        BreakOpportunities(store, 0, store->count, &rules->base);
    }
    // The inner store is not destroyed here: it belongs to the record that stands for it, and goes
    // with the outer store.
    ~Nested() {
        SpaceRules::Release(rules);
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
};

TEST(NestRecords, OneRecordStandsForTheNestedOnes) {
    Nested x;
    // Eight records less the two nested ones, plus the one that stands for them.
    ASSERT_EQ(x.store->count, 7);
    ASSERT_NE(x.inner, nullptr);
    EXPECT_EQ(RecordKind(x.store, 3), 4u);
    EXPECT_EQ(x.inner->count, 2);
    EXPECT_EQ(x.inner->records[0].code, 'c');
    EXPECT_EQ(x.inner->records[1].code, 'd');
    EXPECT_EQ(x.inner->clusters[0].source & kSourceIndexMask, 3u);
    // Two records have three cluster words, the last marking the end. The words keep the
    // paragraph's indexes, 3 to 5, and do not restart at 0.
    EXPECT_EQ(x.inner->clusters[2].source & kSourceIndexMask, 5u);
    EXPECT_EQ(x.store->clusters[4].source & kSourceIndexMask, 5u);  // the parent's words moved down
    EXPECT_EQ(x.store->records[4].code, ' ');
    EXPECT_EQ(RecordBreakClass(x.store, 3), kBreakNested);
}

TEST(NestRecords, WithoutMemoryTheParentStaysAsItWas) {
    for (int allowed = 0; allowed < 3; ++allowed) {
        TestAllocator a;
        EngineStatus status = 0;
        GlyphStore* store = CreateGlyphStore(a.get(), &status, 0);
        AppendText(store, u"abcd", 0, 4, DecodeUtf16, 0);
        // The limit is counted from the allocations made so far, so that the failure falls inside
        // NestRecords after 0, 1 or 2 successful ones.
        a.failAfter = a.allocations + allowed;
        NestRecords(store, 1, 3);
        a.failAfter = -1;
        // Both outcomes are accepted, as the test does not fix how many allocations nesting takes.
        // What it rules out is a half-done change: four records still characters, or three with
        // the run nested.
        if (store->status != 0) {
            EXPECT_EQ(store->status & 0xFF, kKindNoMemory);
            EXPECT_EQ(store->count, 4);
            EXPECT_EQ(RecordKind(store, 1), 0u);
        } else {
            EXPECT_EQ(store->count, 3);
        }
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
}

TEST(FitLine, ANestedRunIsFittedAsOneLineOfItsOwn) {
    Nested x;
    LineFitResult r{};
    // The natural width is 2000 + 500 + 2000 + 500 + 2000 = 7000, so justification has 13000 to
    // add before the line shows 20000.
    FitLine(x.store, 0, x.store->count, 20000, true, false, &x.rules->base, nullptr, nullptr, nullptr, &r);
    ASSERT_EQ(x.store->status, 0);
    EXPECT_EQ(r.nextStart, 7);
    EXPECT_EQ(r.width, 20000);  // the outer line is justified
    EXPECT_TRUE(PositionLineEnd(x.inner, 2));  // the inner one is a line of its own, not stretched
    EXPECT_EQ(x.inner->records[0].trailingSpacing + x.inner->records[1].trailingSpacing, 0);
    EXPECT_GT(x.store->records[2].trailingSpacing, 0);
}

// Writes each drawing call into a log of strings, so that whole sequences can be compared. The
// callbacks capture nothing and get only the table's address, so table must stay the first member
// for Of to turn that address back into the Calls.
struct Calls {
    LineDrawCallbacks table;
    std::vector<std::string> log;
    static Calls* Of(LineDrawCallbacks* t) { return reinterpret_cast<Calls*>(t); }
    Calls() {
        table.DrawGlyph = [](LineDrawCallbacks* t, void*, int32_t glyph, int32_t, const uint64_t*, int32_t x, int32_t,
                             int32_t) { Of(t)->log.push_back(std::string(1, char(glyph)) + "@" + std::to_string(x)); };
        table.DrawObject = nullptr;
        table.BeginEmbeddedRun = [](LineDrawCallbacks* t, int32_t, int32_t x, int32_t, int32_t o, int32_t p, int32_t q) {
            Of(t)->log.push_back("begin@" + std::to_string(x) + " o" + std::to_string(o) + " " + std::to_string(p) +
                                 " " + std::to_string(q));
        };
        table.EndEmbeddedRun = [](LineDrawCallbacks* t) { Of(t)->log.push_back("end"); };
        table.ClusterBoundary = nullptr;
        // Logged as the left and right edge, then the first and last text index.
        table.Cluster = [](LineDrawCallbacks* t, int32_t l, int32_t, int32_t r, int32_t cl, int32_t cr, int32_t, int32_t,
                           int32_t) {
            Of(t)->log.push_back("[" + std::to_string(l) + "," + std::to_string(r) + ") " + std::to_string(cl) + "-" +
                                 std::to_string(cr));
        };
    }
};

TEST(DrawLineRange, AnEmbeddedRunIsDrawnFromItsOwnOrigin) {
    Nested x;
    // Taken from the fixture's allocator because the record owns it: the store frees it, and the
    // live count must then be 0. Entries 6 and 7 come back as the last two values of the begin
    // call.
    auto* box = static_cast<int32_t*>(EngineAllocate(x.a.get(), sizeof(int32_t) * 8));
    for (int k = 0; k < 8; ++k) box[k] = k == 6 ? 1500 : k == 7 ? -300 : 0;
    x.store->records[3].font = box;  // the embedded box, owned by the record
    Calls direct;
    // A cluster is delivered only once the next record is reached, so b is drawn before the
    // cluster of a. The run starts at 2000 + 500 = 2500 and is 2000 wide, so the space after it is
    // drawn at 4500, and the run's own cluster, 3-5, follows that space.
    DrawLineRange(x.store, 0, x.store->count, x.store->count, &direct.table);
    // The space before the run is delivered before it begins; inside, positions start at 0.
    EXPECT_EQ(direct.log, (std::vector<std::string>{
                              "a@0", "b@1000", "[0,1000) 0-1", " @2000", "[1000,2000) 1-2", "[2000,2500) 2-3",
                              "begin@2500 o0 1500 -300", "c@0", "d@1000", "[0,1000) 3-4", "[1000,2000) 4-5", "end",
                              " @4500", "[2500,4500) 3-5", "e@5000", "[4500,5000) 5-6", "f@6000", "[5000,6000) 6-7",
                              "[6000,7000) 7-8"}));
    DrawRecording* r = RecordLineRange(x.store, 0, x.store->count, x.store->count, nullptr);
    Calls replayed;
    ReplayDrawRecording(r, &replayed.table);
    EXPECT_EQ(replayed.log, direct.log);
    // Freed before x goes out of scope, as its destructor expects nothing left in the allocator.
    FreeDrawRecording(x.a.get(), r);
}

TEST(DrawLineRange, AZeroWidthClusterBeforeAnEmbeddedRunIsDeliveredBeforeIt) {
    Nested x;
    // Without the space's 500 the run begins at 2000, the same position as the space's empty
    // cluster, so positions alone cannot tell which comes first.
    x.store->records[2].xAdvance = x.store->records[2].trailingOffset = 0;
    Calls direct;
    DrawLineRange(x.store, 0, x.store->count, x.store->count, &direct.table);
    // Gives a call's place in the log. A call that is not there gets the log's size, so it cannot
    // pass as the earlier of two.
    const auto at = [&](const std::string& call) {
        return std::find(direct.log.begin(), direct.log.end(), call) - direct.log.begin();
    };
    // The space sits where the run begins, and the run's own clusters come after it.
    EXPECT_LT(at("[2000,2000) 2-3"), at("begin@2000 o0 0 0")) << ::testing::PrintToString(direct.log);
    EXPECT_LT(at("[1000,2000) 1-2"), at("[2000,2000) 2-3"));
}

TEST(ResolveVerticalOrientation, ANestedRunResolvesWithItsOwnValues) {
    Nested x;
    for (int32_t i = 0; i < x.inner->count; ++i) {
        x.inner->records[i].flags &= ~7u;  // characters again
        // Starts from a value other than the expected 0, so that the checks show the nested
        // records really were resolved.
        SetRecordOrientation(x.inner, i, 4);
    }
    // A Han ideograph, which stands upright in vertical text, beside the Latin d, which is
    // normally turned. Both must come out as 0, though the outer call passes 1 and 3.
    x.inner->records[0].code = 0x6F22;
    ResolveVerticalOrientation(x.store, 0, x.store->count, 1, 3);
    EXPECT_EQ(RecordOrientation(x.inner, 0), 0u);  // upright, but nested stores take 0 and 0
    EXPECT_EQ(RecordOrientation(x.inner, 1), 0u);
}

}  // namespace
