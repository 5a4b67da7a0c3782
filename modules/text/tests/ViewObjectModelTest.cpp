// What a paragraph of a text view owns and how it hands it on: a pooled paragraph's reset,
// lines recycled on relayout, the end of a layout, run lines' recordings, and destruction.
#include <gtest/gtest.h>

#include "modules/text/layout/FallbackFontList.h"
#include "modules/text/layout/GlyphStore.h"
#include "modules/text/layout/LineBreakRules.h"
#include "modules/text/layout/LineDrawing.h"
#include "modules/text/tests/EngineTestSupport.h"
#include "modules/text/view/LineBox.h"
#include "modules/text/view/Paragraph.h"

namespace textview {

namespace {

using fonttest::TestAllocator;

// A paragraph holding one of everything it owns, all from the test's allocator.
template <typename P>
P* Stocked(TestAllocator& a) {
    // The caller deletes the paragraph. The store, the rules and the font list come from the
    // test's allocator, so its live count shows when they are released; the decoration spans come
    // from plain new and don't show in it.
    auto* p = new P(nullptr, nullptr);
    fontengine::EngineStatus status = 0;
    p->store = fontengine::CreateGlyphStore(a.get(), &status, 0);
    p->rules = &fontengine::SpaceRules::Create(a.get(), &status, fontengine::DefaultLocaleEntry())->base;
    p->fontLists.Append(fontengine::FallbackFontList::Create(a.get(), &status, nullptr));
    p->closedDecorations.Append(new DecorationSpan{});
    p->openDecorations.Append(new DecorationSpan{});
    p->lines.Append(p->CreateLine());
    // The creating calls share one status, so a single check at the end covers them.
    EXPECT_EQ(status, 0);
    return p;
}

// The recording names the allocator it came from, and each one adds one to the live count until
// its owner frees it.
fontengine::DrawRecording* Recording(TestAllocator& a) {
    auto* r = static_cast<fontengine::DrawRecording*>(fontengine::EngineAllocate(a.get(), sizeof(fontengine::DrawRecording)));
    *r = fontengine::DrawRecording{{0, 0}, a.get(), nullptr, 0, 0, nullptr, 0, 0};
    return r;
}

TEST(ViewParagraphs, AResetKeepsTheStoreAndLinesOnly) {
    TestAllocator a;
    RunParagraph* p = Stocked<RunParagraph>(a);
    // These values all differ from the ones a reset leaves, so a field that Reset misses fails its
    // check below.
    p->text = u"old";
    p->itemNumber = 4;
    p->markerStyle = 1;
    p->contentWidth = 33;
    p->whiteSpaceClass = 0;
    const int before = a.live;
    p->Reset();
    EXPECT_EQ(p->rules, nullptr);
    EXPECT_EQ(p->fontLists.Count(), 0u);
    EXPECT_EQ(p->closedDecorations.Count() + p->openDecorations.Count(), 0u);
    EXPECT_EQ(a.live, before - 2);  // the rules and the font list
    EXPECT_NE(p->store, nullptr);
    EXPECT_EQ(p->lines.Count(), 1u);
    EXPECT_TRUE(p->text.empty());
    EXPECT_EQ(p->itemNumber, 0);
    EXPECT_EQ(p->markerStyle, kNoListMarker);
    EXPECT_EQ(p->contentWidth, -1);
    EXPECT_EQ(p->whiteSpaceClass, 6u);
    delete p;
    EXPECT_EQ(a.live, 0);
}

TEST(ViewParagraphs, RelayoutReusesTextLinesOfTheParagraphsKind) {
    TestAllocator a;
    RangeParagraph p(nullptr, nullptr);
    LineBox* text = p.CreateLine();
    LineBox* marker = p.CreateLine();
    marker->kind = kLineListMarker;
    LineBox* ellipsis = p.CreateLine();
    ellipsis->kind = kLineEllipsis;
    // A run line in a range paragraph is of the wrong kind to be reused and has to be deleted, not
    // recycled.
    LineBox* foreign = new RunLine(nullptr, Recording(a));
    for (LineBox* line : {text, marker, ellipsis, foreign}) p.lines.Append(line);
    p.RecycleLines();
    EXPECT_EQ(p.lines.Count(), 0u);
    ASSERT_EQ(p.recycledLines.Count(), 1u);
    EXPECT_EQ(a.live, 0);  // the run line's recording went with it
    // TakeLine hands out a recycled line first and makes a new one of the paragraph's kind once
    // none is left. Either way the line leaves the paragraph, so the test deletes both itself.
    EXPECT_EQ(p.TakeLine(), text);
    LineBox* fresh = p.TakeLine();
    EXPECT_TRUE(fresh->IsRange());
    EXPECT_EQ(fresh->useGlyphCache, 1);
    delete text;
    delete fresh;
}

TEST(ViewParagraphs, AFinishedLayoutDropsWhatNoLineNeeds) {
    TestAllocator a;
    RunParagraph* run = Stocked<RunParagraph>(a);
    // Recycling first puts the stocked line on the recycled list, so that FinishLayout has
    // something to drop.
    run->RecycleLines();
    run->FinishLayout();
    EXPECT_EQ(run->recycledLines.Count(), 0u);
    EXPECT_EQ(run->store, nullptr);  // its lines replay recordings
    RangeParagraph* range = Stocked<RangeParagraph>(a);
    range->RecycleLines();
    range->FinishLayout();
    EXPECT_EQ(range->recycledLines.Count(), 0u);
    EXPECT_NE(range->store, nullptr);  // its lines draw from it
    delete run;
    delete range;
    EXPECT_EQ(a.live, 0);
}

TEST(ViewParagraphs, RunLinesOwnTheirRecording) {
    TestAllocator a;
    {
        RunLine line(nullptr, Recording(a));
        EXPECT_FALSE(line.IsRange());
        EXPECT_EQ(a.live, 1);
        fontengine::DrawRecording* next = Recording(a);
        // Taking a new recording frees the old one: the count goes from 2 back to 1.
        line.Reinitialise(next);
        EXPECT_EQ(line.recording, next);
        EXPECT_EQ(a.live, 1);
        // Handing over the recording the line already holds must not free it, or the line would be
        // left pointing at released memory.
        line.Reinitialise(next);
        EXPECT_EQ(a.live, 1);
    }
    // The line's destructor has released the last recording at the end of the scope.
    EXPECT_EQ(a.live, 0);
}

}  // namespace
}  // namespace textview
