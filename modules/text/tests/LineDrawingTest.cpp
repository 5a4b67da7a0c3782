// Line drawing through callbacks: visual order, cluster edges, zero-width clusters, ligature
// carets and trailing white space; and recordings, which replay what drawing delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/LineDrawing.h"
#include "modules/text/layout/LineFitting.h"
#include "modules/text/layout/ParagraphAnalysis.h"
#include "modules/text/layout/ShapingPipeline.h"
#include "modules/text/tests/InstalledFonts.h"

using namespace fontengine;
using namespace fonttest;

namespace {

// Every call as a line of text.
struct Log {
    // Has to stay the first member: the callbacks receive a pointer to this table, and Of casts it
    // back to the Log around it.
    LineDrawCallbacks table;
    std::vector<std::string> calls;
    // The caret indices of each cluster as numbers, so that a test can compute with them without
    // parsing the text.
    std::vector<std::pair<int32_t, int32_t>> cursorPairs;
    static Log* Of(LineDrawCallbacks* t) { return reinterpret_cast<Log*>(t); }
    static void Glyph(LineDrawCallbacks* t, void*, int32_t glyph, int32_t size, const uint64_t* attributes, int32_t x,
                      int32_t y, int32_t orientation) {
        // Missing attributes are logged as colour 0, so a null pointer does not stop the log.
        Of(t)->calls.push_back("glyph " + std::to_string(glyph) + " size " + std::to_string(size) + " at " +
                               std::to_string(x) + "," + std::to_string(y) + " o" + std::to_string(orientation) +
                               " colour " + std::to_string(attributes != nullptr ? attributes[0] : 0));
    }
    static void Object(LineDrawCallbacks* t, int32_t id, const uint64_t*, int32_t x, int32_t y, int32_t o) {
        Of(t)->calls.push_back("object " + std::to_string(id) + " at " + std::to_string(x) + "," + std::to_string(y) +
                               " o" + std::to_string(o));
    }
    static void Begin(LineDrawCallbacks* t, int32_t, int32_t x, int32_t y, int32_t o, int32_t p, int32_t q) {
        Of(t)->calls.push_back("begin " + std::to_string(x) + "," + std::to_string(y) + " o" + std::to_string(o) + " " +
                               std::to_string(p) + " " + std::to_string(q));
    }
    static void End(LineDrawCallbacks* t) { Of(t)->calls.push_back("end"); }
    static void Boundary(LineDrawCallbacks* t, int32_t inside) {
        Of(t)->calls.push_back(inside ? "boundary inside" : "boundary");
    }
    static void Cluster(LineDrawCallbacks* t, int32_t l, int32_t c, int32_t r, int32_t cl, int32_t cr, int32_t wl,
                        int32_t wr, int32_t level) {
        Of(t)->calls.push_back("cluster " + std::to_string(l) + " " + std::to_string(c) + " " + std::to_string(r) +
                               " (" + std::to_string(cl) + "," + std::to_string(cr) + ") words " + std::to_string(wl) +
                               std::to_string(wr) + " level " + std::to_string(level));
        Of(t)->cursorPairs.push_back({cl, cr});
    }
    // The functions are matched to the table by position, so their order must be that of the
    // fields in LineDrawCallbacks. They are static and hold no pointer to this object, so a Log
    // can be returned by value.
    Log() : table{Glyph, Object, Begin, End, Boundary, Cluster} {}
    std::vector<std::string> Clusters() const {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            if (c.rfind("cluster", 0) == 0) out.push_back(c);
        }
        return out;
    }
};

// Letters of 1000 as glyph ids equal to their codes, one cluster each unless told otherwise.
struct Line {
    TestAllocator a;
    EngineStatus status = 0;
    GlyphStore* store;
    explicit Line(const std::u16string& text, uint32_t level = 0, int32_t paragraphLevel = 0) {
        store = CreateGlyphStore(a.get(), &status, paragraphLevel);
        AppendText(store, text.data(), 0, int32_t(text.size()), DecodeUtf16, 0);
        // The loop includes count itself because there is one more cluster entry than records, for
        // the end of the text. The mark makes each character a cluster of its own.
        for (int32_t i = 0; i <= store->count; ++i) store->clusters[i].source |= kSourceAtom;
        // Marks the start of the text as a word edge, which appears as the first digit of "words
        // 10" in left-to-right logs and as the last digit of "words 01" in right-to-left ones.
        store->clusters[0].source |= kSourceWordStart;
        for (int32_t i = 0; i < store->count; ++i) {
            GlyphRecord& r = store->records[i];
            // Sets the low three bits to 1, which lets a record be drawn without real shaping;
            // clearing them again makes it an unshaped character. Bit 3 takes the direction of the
            // paragraph.
            r.flags = (r.flags & ~7u) | 1 | (paragraphLevel & 1) << 3;
            SetRecordLevel(store, i, level);
            // The combining acute accent gets no width, so a text can contain a zero-width
            // cluster.
            r.xAdvance = r.code == 0x301 ? 0 : 1000;
            r.trailingOffset = r.xAdvance;
            // This value appears in the logs in decimal, as colour 16711680.
            r.textAttributes[0] = 0xFF0000;
        }
    }
    ~Line() {
        DestroyGlyphStore(store);
        EXPECT_EQ(a.live, 0);
    }
    Log Draw(int32_t lineEnd = -1) {
        Log log;
        // Records from the line's end up to count are passed as trailing white space. Without an
        // argument the line takes the whole store and there are none.
        DrawLineRange(store, 0, lineEnd < 0 ? store->count : lineEnd, store->count, &log.table);
        return log;
    }
};

TEST(DrawLineRange, ALeftToRightLineDeliversGlyphsThenClustersOneStepLate) {
    Line x(u"abc");
    const Log log = x.Draw();
    // A cluster goes out after the next glyph, not after its own: "cluster 0 500 1000" follows
    // glyph 98, and the last one follows the closing boundary. The numbers are left edge, centre,
    // right edge and, in brackets, the caret indices at the two edges.
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "boundary",
                             "glyph 97 size 2048 at 0,0 o0 colour 16711680",
                             "boundary",
                             "glyph 98 size 2048 at 1000,0 o0 colour 16711680",
                             "cluster 0 500 1000 (0,1) words 10 level 0",
                             "boundary",
                             "glyph 99 size 2048 at 2000,0 o0 colour 16711680",
                             "cluster 1000 1500 2000 (1,2) words 00 level 0",
                             "boundary",
                             "cluster 2000 2500 3000 (2,3) words 00 level 0",
                         }));
}

TEST(DrawLineRange, ARightToLeftRunIsDeliveredFromItsEnd) {
    Line x(u"abc", 1);
    const Log log = x.Draw();
    // The letter c is leftmost and has the caret indices (3,2), since its left edge is the end of
    // the text. The word start belongs to index 0, which is now the right edge of a, so the final
    // cluster carries it.
    EXPECT_EQ(log.Clusters(), (std::vector<std::string>{
                                  "cluster 0 500 1000 (3,2) words 00 level 1",
                                  "cluster 1000 1500 2000 (2,1) words 00 level 1",
                                  "cluster 2000 2500 3000 (1,0) words 01 level 1",
                              }));
    EXPECT_EQ(log.calls[1], "glyph 99 size 2048 at 0,0 o0 colour 16711680");
}

TEST(DrawLineRange, AZeroWidthClusterSitsOnTheRightEdgeOfTheClusterBeforeIt) {
    Line x(u"a\u0301b");
    const Log log = x.Draw();
    // The accent takes 1000 for all three of its positions: the right edge of a, and the point
    // where b begins.
    EXPECT_EQ(log.Clusters(), (std::vector<std::string>{
                                  "cluster 0 500 1000 (0,1) words 10 level 0",
                                  "cluster 1000 1000 1000 (1,2) words 00 level 0",
                                  "cluster 1000 1500 2000 (2,3) words 00 level 0",
                              }));
}

TEST(DrawLineRange, AZeroWidthClusterThatLeadsALineSitsOnItsLeftEdge) {
    // Nothing comes before it to wait for: it goes out first, in visual order.
    const struct {
        std::u16string text;
        uint32_t level;
        std::vector<std::string> clusters;
    } cases[] = {
        {u"\u0301ab", 0,
         {"cluster 0 0 0 (0,1) words 10 level 0", "cluster 0 500 1000 (1,2) words 00 level 0",
          "cluster 1000 1500 2000 (2,3) words 00 level 0"}},
        {u"ab\u0301", 1,
         {"cluster 0 0 0 (3,2) words 00 level 1", "cluster 0 500 1000 (2,1) words 00 level 1",
          "cluster 1000 1500 2000 (1,0) words 01 level 1"}},
    };
    for (const auto& c : cases) {
        Line x(c.text, c.level);
        EXPECT_EQ(x.Draw().Clusters(), c.clusters) << c.level;
    }
}

TEST(DrawLineRange, ALigatureWithoutCaretsIsSplitEvenly) {
    Line x(u"fix");
    // Set before the records are joined, because the joined record keeps the width of its first
    // one: 1200 for the ligature instead of 1000.
    x.store->records[0].xAdvance = x.store->records[0].trailingOffset = 1200;
    LigateRecords(x.store, 0, 2, 0xFB01);
    ASSERT_EQ(x.store->count, 2);
    // One inner boundary splits the glyph into two clusters. With no carets to use, 1200 is
    // halved, giving 0 to 600 and 600 to 1200, and x follows from 1200 to 2200.
    ASSERT_EQ(ComponentBoundaryCount(x.store, 0), 1);
    const Log log = x.Draw();
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "boundary",
                             "glyph 64257 size 2048 at 0,0 o0 colour 16711680",
                             "boundary inside",
                             "cluster 0 300 600 (0,1) words 10 level 0",
                             "boundary",
                             "glyph 120 size 2048 at 1200,0 o0 colour 16711680",
                             "cluster 600 900 1200 (1,2) words 00 level 0",
                             "boundary",
                             "cluster 1200 1700 2200 (2,3) words 00 level 0",
                         }));
}

// Right to left the clusters still go out left to right: the ligature's last letter first,
// each over its own part of the glyph, meeting its neighbours without a gap.
TEST(DrawLineRange, ARightToLeftLigatureSplitsInVisualOrder) {
    Line x(u"fix", 1);
    x.store->records[0].xAdvance = x.store->records[0].trailingOffset = 1200;
    LigateRecords(x.store, 0, 2, 0xFB01);
    ASSERT_EQ(x.store->count, 2);
    const Log log = x.Draw();
    // The x takes 0 to 1000, so the ligature covers 1000 to 2200 and splits at 1600. Its left half
    // is i with (2,1) and its right half is f with (1,0).
    EXPECT_EQ(log.Clusters(), (std::vector<std::string>{
                                  "cluster 0 500 1000 (3,2) words 00 level 1",
                                  "cluster 1000 1300 1600 (2,1) words 00 level 1",
                                  "cluster 1600 1900 2200 (1,0) words 01 level 1",
                              }));
}

TEST(DrawLineRange, TrailingSpacesOfARightToLeftParagraphGoToTheLeft) {
    // Both levels are 1: the letters run right to left, and so does the paragraph, which is what
    // sends the spaces to the left.
    Line x(u"ab  ", 1, 1);
    // The line ends after two records, so the two spaces trail it. Each is 1000 wide, so they
    // start at -2000 and the letters still start at 0.
    const Log log = x.Draw(2);
    // The two spaces first, left of the origin, then the line's letters right to left.
    EXPECT_EQ(log.calls[1], "glyph 32 size 2048 at -2000,0 o0 colour 16711680");
    EXPECT_EQ(log.calls[3], "glyph 32 size 2048 at -1000,0 o0 colour 16711680");
    EXPECT_EQ(log.calls[6], "glyph 98 size 2048 at 0,0 o0 colour 16711680");
    // Drawing writes to the store: bit 11 of a record's flags says whether it was drawn as
    // trailing space, set here for the last space and clear for the first letter.
    EXPECT_EQ((x.store->records[3].flags >> 11) & 1, 1u);
    EXPECT_EQ((x.store->records[0].flags >> 11) & 1, 0u);
}

TEST(DrawLineRange, AnUnshapedCharacterIsReportedAndSkipped) {
    Line x(u"ab");
    // Undoes the mark that Line sets on each record, so that b counts as never shaped.
    x.store->records[1].flags &= ~7u;
    const Log log = x.Draw();
    // The whole status is compared here, including the part from MakeStatus's first argument.
    // Drawing still goes on past the bad record, so exactly one glyph, the a, is delivered.
    EXPECT_EQ(x.store->status, MakeStatus(1, kModuleLineDrawing, kKindBadArgument));
    EXPECT_EQ(std::count_if(log.calls.begin(), log.calls.end(), [](const std::string& c) { return c.rfind("glyph", 0) == 0; }), 1);
}

// The opcode bytes of a recording.
std::vector<int> Opcodes(const DrawRecording* r) { return std::vector<int>(r->opcodes, r->opcodes + r->opcodeCount); }

TEST(RecordLineRange, GlyphIdsBelow237TakeOneOpcode) {
    Line x(u"ab");
    // The two ids stand on either side of the limit. Id 236 becomes opcode 255, 19 above the id
    // and the largest value of a byte; 237 would need 256, so it takes opcode 18 instead.
    x.store->records[0].code = 236;
    x.store->records[1].code = 237;
    const int32_t client[2] = {7, -9};
    DrawRecording* r = RecordLineRange(x.store, 0, 2, 2, client);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->client[0], 7);
    EXPECT_EQ(r->client[1], -9);
    const std::vector<int> ops = Opcodes(r);
    EXPECT_NE(std::find(ops.begin(), ops.end(), 255), ops.end());
    EXPECT_NE(std::find(ops.begin(), ops.end(), 18), ops.end());
    // A recording ends with opcode 0.
    EXPECT_EQ(ops.back(), 0);
    Log direct = x.Draw(), replayed;
    ReplayDrawRecording(r, &replayed.table);
    EXPECT_EQ(replayed.calls, direct.calls);
    // Freed through the store's allocator, which the recording came from; Line's destructor would
    // otherwise count it as still allocated.
    FreeDrawRecording(x.store->allocator, r);
}

TEST(RecordLineRange, AReplayDeliversWhatDrawingDoesAndOnlyToTheCallbacksGiven) {
    Line x(u"a\u0301bcd  ");
    // Joins b and c, which leaves six records: a, the accent, the ligature, d and two spaces.
    // Record 3 is therefore d, which gets another colour, so the recording also has to carry a
    // change of attributes.
    LigateRecords(x.store, 2, 4, 0xFB01);
    x.store->records[3].textAttributes[0] = 0x00FF00;
    const int32_t client[2] = {0, 0};
    DrawRecording* r = RecordLineRange(x.store, 0, 4, x.store->count, client);
    const Log direct = x.Draw(4);
    Log all;
    ReplayDrawRecording(r, &all.table);
    EXPECT_EQ(all.calls, direct.calls);
    Log clustersOnly;
    // A null entry means that calls of that kind are dropped in the replay. The clusters must
    // still come out with the same numbers, so positions have to be followed even where the glyph
    // callback is missing.
    clustersOnly.table = LineDrawCallbacks{nullptr, nullptr, nullptr, nullptr, nullptr, Log::Cluster};
    ReplayDrawRecording(r, &clustersOnly.table);
    EXPECT_EQ(clustersOnly.calls, direct.Clusters());
    FreeDrawRecording(x.store->allocator, r);
}

TEST(RecordLineRange, RunningOutOfMemoryLeavesAReadableRecording) {
    for (int allowed = 0; allowed < 12; ++allowed) {
        SCOPED_TRACE(allowed);
        Line x(u"abcdefghijklmnop");
        // The colour changes at each record, so attributes have to be recorded again and again and
        // do not settle on one set.
        for (int32_t i = 0; i < x.store->count; ++i) x.store->records[i].textAttributes[0] = uint64_t(i % 3);
        // failAfter is a total, not a number still to come, so the allocations already made are
        // added. The loop lets from 0 to 11 more succeed and thereby moves the failure through the
        // recording.
        x.a.failAfter = x.a.allocations + allowed;
        DrawRecording* r = RecordLineRange(x.store, 0, x.store->count, x.store->count, nullptr);
        // Turns the failures off again, so that the replay and the direct drawing are not
        // affected.
        x.a.failAfter = -1;
        // When even the recording itself could not be made there is nothing to free, and the
        // status must name this module and the lack of memory.
        if (r == nullptr) {
            EXPECT_EQ(x.store->status & 0xFFFF, kModuleLineDrawing << 8 | kKindNoMemory);
            continue;
        }
        Log replayed;
        ReplayDrawRecording(r, &replayed.table);
        const Log direct = x.Draw();
        EXPECT_LE(replayed.calls.size(), direct.calls.size());
        // A shortened recording must replay as a prefix of the full list of calls: calls may be
        // missing at the end, but none may be wrong or out of order.
        for (size_t k = 0; k < replayed.calls.size(); ++k) EXPECT_EQ(replayed.calls[k], direct.calls[k]);
        // A shorter replay has to leave a status behind, since that is how a caller learns that
        // the recording is incomplete.
        if (replayed.calls.size() < direct.calls.size()) EXPECT_NE(x.store->status, 0);
        FreeDrawRecording(x.store->allocator, r);
    }
}

TEST(RecordLineRange, AFittedParagraphLineOfADebianFontReplaysExactly) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    InstalledFace installed{path, 0, "dejavu"};
    EngineFace f(installed);
    ASSERT_NE(f.face, nullptr);
    // The escaped bytes are four Hebrew letters in UTF-8, which put a right-to-left word into a
    // left-to-right line; the Latin words around it offer ligatures such as ffi and ffl.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        "office affluent \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D waffle fjord final");
    EngineStatus status = 0;
    GlyphStore* store = CreateGlyphStore(f.a.get(), &status, 0);
    AppendText(store, text.getBuffer(), 0, text.length(), DecodeUtf16, 0);
    for (int32_t i = 0; i < store->count; ++i) {
        store->records[i].font = f.face;
        // The size uses the same factor of 2048 as the line width passed to FitLine, so a size of
        // 14 is fitted to a width of 150.
        store->records[i].size = 14 * 2048;
    }
    AnalyzeParagraph(store, 0, store->count);
    SpaceRules* rules = SpaceRules::Create(f.a.get(), &status, FindLocaleEntry("en", 2));
    BreakOpportunities(store, 0, store->count, &rules->base);
    // Shaping can join records, so the new number it returns has to be stored before the line is
    // fitted; the old one would reach past the last record.
    store->count = ShapeRuns(store, 0, store->count, nullptr, 0);
    LineFitResult fit{};
    FitLine(store, 0, store->count, 150 * 2048, true, false, &rules->base, nullptr, nullptr, nullptr, &fit);
    ASSERT_EQ(store->status, 0);
    ASSERT_GT(fit.fittedEnd, 0);
    // The records from fittedEnd to nextStart are the white space after the line. The direct
    // drawing below gets the same three limits, without which the two logs could not be compared.
    DrawRecording* r = RecordLineRange(store, 0, fit.fittedEnd, fit.nextStart, nullptr);
    Log direct, replayed;
    DrawLineRange(store, 0, fit.fittedEnd, fit.nextStart, &direct.table);
    ReplayDrawRecording(r, &replayed.table);
    EXPECT_EQ(replayed.calls, direct.calls);
    // Every character of the line is a cluster of its own here (no marks), ligatures included:
    // the clusters' caret edges are every index from 0 to the end of the line, once each.
    std::vector<int32_t> edges;
    for (const auto& [left, right] : direct.cursorPairs) {
        EXPECT_EQ(std::abs(left - right), 1);
        // Taking the smaller index makes both directions alike: a right-to-left pair (3,2) and a
        // left-to-right pair (2,3) both stand for character 2.
        edges.push_back(std::min(left, right));
    }
    std::sort(edges.begin(), edges.end());
    std::vector<int32_t> expected;
    // The source field holds flags as well as the character index, so it is masked. The index at
    // nextStart is the number of characters that the line and its trailing space cover.
    for (int32_t k = 0; k < int32_t(store->clusters[fit.nextStart].source & kSourceIndexMask); ++k) expected.push_back(k);
    EXPECT_EQ(edges, expected);
    // nextStart counts records and expected counts characters, so the first is smaller just when
    // something on the line was joined. Without this the test could pass on a line with no
    // ligature.
    EXPECT_LT(fit.nextStart, int32_t(expected.size())) << "ligatures made fewer records than characters";
    FreeDrawRecording(store->allocator, r);
    // The rules, the recording and the store come from the allocator inside f, so they have to be
    // released before f goes out of scope.
    SpaceRules::Release(rules);
    DestroyGlyphStore(store);
}

}  // namespace
