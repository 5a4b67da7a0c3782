/*
 * Drives a PeriodTimeline through its public calls and checks how periods are laid out, inserted,
 * removed, sought and refreshed. The fixture writes small manifest bodies to scratch files, and
 * ListManifest reads the period lengths back from them. A test usually installs a main manifest
 * with Main, queues and fetches others with Further, then edits or reads the timeline and checks
 * start times, lengths and indices. Asynchronous outcomes arrive in the shared listener log, while
 * the shared network parameters let a test make the network look dead. A manifest has to be
 * prefetched before its id can be inserted.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/kernel/IKernel.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/tests/ScratchDir.h"
#include "mediaengine/tests/TimelineDoubles.h"

namespace {

// Timeline values are in nanoseconds while manifest bodies list milliseconds, so a "10000" line
// becomes 10 * kTlS.
constexpr int64_t kTlMs = 1000000;
constexpr int64_t kTlS = 1000000000;

class PeriodTimelineTest : public ::testing::Test {
protected:
    // Init receives the addresses of fixture members, so what a test later changes in them is seen
    // by the timeline. Tests that need several fresh timelines call this again by hand.
    void SetUp() override {
        real = Engine::Get();
        engine = std::make_unique<ManifestTestEngine>(real);
        timeline = std::make_unique<PeriodTimeline>(engine.get());
        timeline->Init(&listener, nullptr, nullptr, &params, &abr);
    }
    void TearDown() override {
        // The timeline goes first, while the engine it was built on is still held.
        timeline.reset();
        real->Release();
        Kernel::Release();
    }
    std::string Write(const std::string& name, const std::string& body) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is handed out. Writing an existing name replaces its contents.
        std::ofstream(dir.File(name), std::ios::binary) << body;
        return dir.File(name);
    }
    // Main content of the given period lengths (ms), read from a file.
    ListManifest* Main(const std::string& body, bool deep = false) {
        // A body that starts with a "live" line makes dynamic content; otherwise the presentation
        // is complete. The returned pointer is borrowed, because the creating reference is given
        // up below, so it is good only while some period still holds the manifest.
        auto* m = new ListManifest(UTF8String(Write("main", body).c_str()), timeline.get(), engine.get(), deep);
        UTF8String text;
        EXPECT_EQ(timeline->SetMainManifest(m, kLocalFileLoader, 0, &text), kSuccess);
        m->Release();  // the periods keep it
        return m;
    }
    // A further manifest, loaded and fetched; its id.
    int32_t Further(const std::string& name, const std::string& body, int32_t kind = 5) {
        // Loading just queues the manifest and assigns an id; the read happens in PrefetchPeriod,
        // which reports it as one listener event. The 77 is a caller's value that comes back in
        // that event.
        EXPECT_EQ(timeline->LoadManifest(kind, UTF8String(Write(name, body).c_str()), 77), kAsyncOperationInProgress);
        // The log is not cleared when a test calls SetUp again, so growth is compared rather than
        // a total.
        const size_t before = listener.events.size();
        EXPECT_EQ(timeline->PrefetchPeriod(&abr), kSuccess);
        EXPECT_EQ(listener.events.size(), before + 1);
        // A failed EXPECT does not stop the function, so the empty log is checked before back() is
        // called.
        return listener.events.empty() ? -1 : listener.events.back().id;
    }
    // The argument is a position in the current list, not a period index. The two differ once a
    // live refresh has dropped periods from the front.
    int64_t Start(uint32_t i) { return timeline->PeriodAt(i)->virtualStart; }
    int64_t Length(uint32_t i) { return timeline->PeriodAt(i)->duration; }

    IEngine* real = nullptr;
    std::unique_ptr<ManifestTestEngine> engine;
    std::unique_ptr<PeriodTimeline> timeline;
    TimelineEventLog listener;
    ResetCountingSelector abr;
    // Changing networkCheckUrl after Init takes effect, which is how tests cut the network off.
    NetworkingParams params;
    ScratchDir dir;
};

TEST_F(PeriodTimelineTest, MainManifestLaysOutItsPeriods) {
    ListManifest* m = Main("10000\n20000\n");
    ASSERT_EQ(timeline->PeriodCount(), 2u);
    EXPECT_EQ(Start(1), 10 * kTlS);
    EXPECT_EQ(timeline->GetVirtualEndTime(), 30 * kTlS);
    EXPECT_TRUE(timeline->IsComplete());
    EXPECT_EQ(timeline->GetLastPeriodIndex(), 1);
    EXPECT_EQ(timeline->GetTargetDurationMs(), 2000);
    // Only one main manifest.
    UTF8String text;
    // Main has already given up the creating reference, so this one is taken for the length of the
    // refused call.
    m->AddRef();
    EXPECT_EQ(timeline->SetMainManifest(m, kLocalFileLoader, 0, &text), kInvalidOperation);
    m->Release();
    const std::string expected = "url::=" + dir.File("main") + ",periodIndex::=0";
    EXPECT_EQ(std::string(timeline->FormatPeriodError().data), expected);
}

TEST_F(PeriodTimelineTest, LoadManifestKindsAndIds) {
    Main("10000\n");
    // These kinds are refused up front, so "x" need not name a file. Kinds 3 and 5 are accepted
    // below.
    for (int32_t kind : {0, 1, 2, 7})
        EXPECT_EQ(timeline->LoadManifest(kind, UTF8String("x"), 0), kContainerNotSupported) << kind;
    // Ids count up by one from 9097696. The four refused loads above used none up.
    EXPECT_EQ(Further("a", "5000\n"), 9097696);
    EXPECT_EQ(Further("b", "5000\n", 3), 9097697);
    EXPECT_EQ(listener.events[0].userValue, 77);
    EXPECT_EQ(listener.events[0].duration, 5 * kTlS);
    EXPECT_EQ(timeline->ReleaseManifest(9097696), kSuccess);
    EXPECT_EQ(timeline->ReleaseManifest(9097696), kInvalidParameter);
}

TEST_F(PeriodTimelineTest, FailedPrefetchIsReportedAndForgotten) {
    Main("10000\n");
    ASSERT_EQ(timeline->LoadManifest(5, UTF8String(dir.File("missing").c_str()), 5), kAsyncOperationInProgress);
    ASSERT_EQ(timeline->LoadManifest(5, UTF8String(Write("empty", "\n").c_str()), 6), kAsyncOperationInProgress);
    // The network answers (the main manifest can be read), so these are the
    // manifests' own failures.
    EXPECT_EQ(timeline->PrefetchPeriod(&abr), kSuccess);
    ASSERT_EQ(listener.events.size(), 2u);
    EXPECT_NE(listener.events[0].status, kSuccess);
    EXPECT_EQ(listener.events[0].id, -1);
    EXPECT_EQ(listener.events[1].status, kParseError);
    EXPECT_EQ(timeline->ReleaseManifest(9097696), kInvalidParameter);
}

TEST_F(PeriodTimelineTest, DeadNetworkKeepsManifestsPending) {
    Main("10000\n");
    // After a failed read this address decides who is to blame. As it cannot be read either, the
    // manifest stays queued and no event is sent.
    params.networkCheckUrl.InitFromCString(dir.File("no-network").c_str());
    ASSERT_EQ(timeline->LoadManifest(5, UTF8String(dir.File("missing").c_str()), 5), kAsyncOperationInProgress);
    EXPECT_EQ(timeline->PrefetchPeriod(&abr), kNetworkDown);
    EXPECT_TRUE(listener.events.empty());
    // The check address is still dead, but the manifest itself can now be read, so the check does
    // not matter and the id given at load time is reported.
    Write("missing", "4000\n");
    EXPECT_EQ(timeline->PrefetchPeriod(&abr), kSuccess);
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].id, 9097696);
}

TEST_F(PeriodTimelineTest, AbortedReadsFailUntilResumed) {
    Main("10000\n");
    ASSERT_EQ(timeline->LoadManifest(5, UTF8String(Write("ad", "4000\n").c_str()), 5), kAsyncOperationInProgress);
    // The abort lasts until ResumeReads. The manifest stays queued meanwhile and no event is
    // logged for the aborted attempt, so a single event exists at the end.
    timeline->AbortReads();
    EXPECT_EQ(timeline->PrefetchPeriod(&abr), kOperationAborted);
    timeline->ResumeReads();
    EXPECT_EQ(timeline->PrefetchPeriod(&abr), kSuccess);
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0].status, kSuccess);
}

TEST_F(PeriodTimelineTest, HoldManifestIsNeverFetched) {
    Main("10000\n");
    ASSERT_EQ(timeline->LoadManifest(5, UTF8String("HOLD"), 1), kAsyncOperationInProgress);
    EXPECT_EQ(timeline->PrefetchPeriod(&abr), kSuccess);
    EXPECT_TRUE(listener.events.empty());
    InsertionResult r;
    // The id is known, as the release below shows, but without fetched content it cannot be
    // inserted.
    timeline->InsertPeriod(0, 0, 9097696, 0, 0, false, &r);
    EXPECT_EQ(r.result, kInvalidParameter);
    EXPECT_EQ(timeline->ReleaseManifest(9097696), kSuccess);
}

// Where an insertion lands relative to the period it names, by local time.
TEST_F(PeriodTimelineTest, InsertionPointFollowsTheTenMillisecondRule) {
    // The field periods is the count after the insertion. Points 5 ms from either edge snap to
    // that edge and leave two periods; 4 s splits the content into 0-4 s, the ad at 4-7 s and the
    // rest at 7-13 s.
    struct Case {
        int64_t at;
        uint32_t periods;
        int32_t insertedIndex;
    } cases[] = {
        {5 * kTlMs, 2, 0},               // just after the start: before the period
        {10 * kTlS - 5 * kTlMs, 2, 1},     // just before the end: after it
        {4 * kTlS, 3, 1},                // inside: the period is split
    };
    for (const Case& c : cases) {
        SetUp();
        Main("10000\n");
        const int32_t id = Further("ad", "3000\n");
        InsertionResult r;
        timeline->InsertPeriod(0, c.at, id, 42, 0, false, &r);
        EXPECT_EQ(r.result, kSuccess);
        EXPECT_EQ(r.periodIndex, c.insertedIndex);
        ASSERT_EQ(timeline->PeriodCount(), c.periods);
        EXPECT_EQ(timeline->PeriodAt(c.insertedIndex)->userData, 42);
        EXPECT_FALSE(timeline->PeriodAt(c.insertedIndex)->manifest->isMainContent);
        // Nothing is replaced, so the ad's 3 s are added to the 10 s wherever it lands.
        EXPECT_EQ(timeline->GetVirtualEndTime(), 13 * kTlS);
        if (c.periods == 3) {
            EXPECT_EQ(Length(0), 4 * kTlS);
            EXPECT_EQ(Start(2), 7 * kTlS);
            // Local time follows the source, not the timeline: the second piece resumes at 4 s of
            // its content although it starts at 7 s virtually.
            EXPECT_EQ(timeline->PeriodAt(2)->localStart, 4 * kTlS);
        }
        TearDown();
    }
}

TEST_F(PeriodTimelineTest, PostrollOnLiveContentIsRefused) {
    Main("live\n10000\n");
    EXPECT_TRUE(timeline->IsDynamic());
    EXPECT_TRUE(timeline->PeriodAt(0)->isLiveTail);
    const int32_t id = Further("ad", "3000\n");
    InsertionResult r;
    // 10 s is the end of the live tail, where more content may still arrive, so the insertion is
    // refused and the list stays unchanged.
    timeline->InsertPeriod(0, 10 * kTlS, id, 0, 0, false, &r);
    EXPECT_EQ(r.result, kPostrollWithLiveNotAllowed);
    EXPECT_EQ(timeline->PeriodCount(), 1u);
}

TEST_F(PeriodTimelineTest, ReplacementLongerThanContentLeavesLiveTailSkipping) {
    Main("live\n10000\n20000\n");
    const int32_t id = Further("ad", "3000\n");
    InsertionResult r;
    // At 5 s of the first period, replacing 30 s: 5 s of it, 20 s of the
    // second, and 5 s still to come on the live tail.
    timeline->InsertPeriod(0, 5 * kTlS, id, 0, 30 * kTlS, false, &r);
    EXPECT_EQ(r.result, kPartialReplacement);
    ASSERT_EQ(timeline->PeriodCount(), 3u);  // head, ad, live tail
    PeriodBase* tail = timeline->PeriodAt(2);
    EXPECT_EQ(tail->duration, 0);
    EXPECT_EQ(tail->pendingSkip, 5 * kTlS);
    EXPECT_TRUE(tail->isLiveTail);
    // The head's 5 s plus the ad's 3 s; the live tail adds nothing until content beyond its
    // pending skip arrives.
    EXPECT_EQ(timeline->GetVirtualEndTime(), 8 * kTlS);
    ASSERT_EQ(timeline->SeekInPeriod(2, 0, 0), kSuccess);
    SegmentRequest request;
    // An empty live tail asks the reader to wait instead of reporting the end.
    EXPECT_EQ(timeline->GetSegment(&request, 0), kLiveHold);
}

TEST_F(PeriodTimelineTest, ReplacementOfFollowingContent) {
    Main("10000\n20000\n");
    const int32_t id = Further("ad", "3000\n");
    InsertionResult r;
    // The second period's local time starts at 10 s, so 0 is taken as its start. The ad goes in
    // front and 4 s are cut from the period's head, moving its local start to 14 s; the total is
    // 30 + 3 - 4 = 29 s.
    timeline->InsertPeriod(1, 0, id, 0, 4 * kTlS, false, &r);
    EXPECT_EQ(r.result, kSuccess);
    EXPECT_EQ(r.periodIndex, 1);
    ASSERT_EQ(timeline->PeriodCount(), 3u);
    EXPECT_EQ(timeline->PeriodAt(2)->localStart, 14 * kTlS);
    EXPECT_EQ(timeline->GetVirtualEndTime(), 29 * kTlS);
    // Replacing past the end of finished content that follows nothing.
    const int32_t second = Further("ad2", "1000\n");
    // INT64_MAX stands for the end of the period. It is the last one, so there is no content left
    // to replace.
    timeline->InsertPeriod(2, INT64_MAX, second, 0, kTlS, false, &r);
    EXPECT_EQ(r.result, kRangeError);
}

TEST_F(PeriodTimelineTest, InsertionBeforeTheReadHeadMovesTheCurrentPeriod) {
    Main("10000\n20000\n");
    ASSERT_EQ(timeline->SeekByVirtualTime(12 * kTlS, 0), kSuccess);
    EXPECT_EQ(timeline->GetCurrentPeriodIndex(), 1);
    const int32_t id = Further("ad", "3000\n");
    InsertionResult r;
    timeline->InsertPeriod(0, 0, id, 0, 0, false, &r);
    EXPECT_TRUE(r.insertedBeforeReadHead);
    // The same content stays current: its index moves from 1 to 2 and the read position from 12 s
    // to 12 + 3 = 15 s.
    EXPECT_EQ(timeline->GetCurrentPeriodIndex(), 2);
    EXPECT_EQ(timeline->GetReadPosition(false), 15 * kTlS);
}

TEST_F(PeriodTimelineTest, RemovalNearAWholePeriodTakesIt) {
    Main("10000\n20000\n");
    const int32_t id = Further("ad", "3000\n");
    InsertionResult r;
    timeline->InsertPeriod(0, 4 * kTlS, id, 0, 0, false, &r);
    ASSERT_EQ(timeline->PeriodCount(), 4u);  // 0-4, ad, 4-10, 10-30
    // The range 4.005-6.995 s misses each edge of the ad by 5 ms. Both ends are widened to the
    // whole period and written back through the pointers.
    int64_t start = 4 * kTlS + 5 * kTlMs;
    int64_t end = 7 * kTlS - 5 * kTlMs;
    bool readHead = false;
    bool currentRemoved = false;
    EXPECT_EQ(timeline->RemoveByVirtualTime(&start, &end, &readHead, &currentRemoved, false), kSuccess);
    EXPECT_EQ(start, 4 * kTlS);
    EXPECT_EQ(end, 7 * kTlS);
    EXPECT_FALSE(currentRemoved);
    // The two pieces of the first period meet again and become one.
    ASSERT_EQ(timeline->PeriodCount(), 2u);
    EXPECT_EQ(Length(0), 10 * kTlS);
    EXPECT_EQ(timeline->GetVirtualEndTime(), 30 * kTlS);
    // An empty range is refused.
    start = end = kTlS;
    EXPECT_EQ(timeline->RemoveByVirtualTime(&start, &end, &readHead, &currentRemoved, false), kRangeError);
}

TEST_F(PeriodTimelineTest, RemovalInsideAPeriodCutsHeadOrTail) {
    Main("10000\n20000\n");
    // Local times 6-10 s reach the period's end, so its tail is cut and the next period moves up
    // to 6 s.
    int64_t start = 6 * kTlS;
    int64_t end = 10 * kTlS;
    bool readHead = false;
    EXPECT_EQ(timeline->RemoveByLocalTime(0, &start, &end, &readHead, false), kSuccess);
    EXPECT_EQ(Length(0), 6 * kTlS);
    EXPECT_EQ(Start(1), 6 * kTlS);
    start = 12 * kTlS;
    end = 11 * kTlS;
    EXPECT_EQ(timeline->RemoveByLocalTime(1, &start, &end, &readHead, false), kInvalidParameter);
    EXPECT_EQ(timeline->RemoveByLocalTime(5, &start, &end, &readHead, false), kRangeError);
}

TEST_F(PeriodTimelineTest, LiveRefreshDropsWhatLeftTheWindow) {
    ListManifest* m = Main("live\n10000\n10000\n10000\n");
    ASSERT_EQ(timeline->SeekByVirtualTime(25 * kTlS, 0), kSuccess);
    const int32_t lastId = timeline->PeriodAt(2)->id;
    // The last period grows from 10 s to 20 s to reach the new total. A window starting at 12 s
    // drops the first period whole and trims 2 s from the second.
    m->newTotal = 40 * kTlS;
    m->windowStart = 12 * kTlS;
    bool changed = false;
    EXPECT_EQ(timeline->Refresh(&changed), kSuccess);
    EXPECT_TRUE(changed);
    // Period indices keep counting across a refresh, so the survivors are 1 and 2 although
    // PeriodAt finds them at 0 and 1. The current index therefore still names the period that was
    // sought.
    EXPECT_EQ(timeline->GetFirstPeriodIndex(), 1);
    EXPECT_EQ(timeline->GetLastPeriodIndex(), 2);
    ASSERT_EQ(timeline->PeriodCount(), 2u);
    EXPECT_EQ(timeline->PeriodAt(0)->localStart, 12 * kTlS);
    EXPECT_EQ(timeline->PeriodAt(1)->id, lastId);
    EXPECT_EQ(timeline->PeriodAt(1)->duration, 20 * kTlS);
    EXPECT_EQ(timeline->GetCurrentPeriodIndex(), 2);
    EXPECT_EQ(timeline->GetPeriodInfo(2, -1)->periodId, lastId);
    EXPECT_EQ(timeline->GetPeriodInfo(0, -1), nullptr);
    EXPECT_EQ(listener.changes, std::vector<int32_t>{1});
    // The end of the presentation clears the timeline's live flag.
    m->endAfterRefresh = true;
    EXPECT_EQ(timeline->Refresh(&changed), kSuccess);
    EXPECT_TRUE(timeline->IsComplete());
    EXPECT_FALSE(timeline->PeriodAt(1)->isLiveTail);
}

TEST_F(PeriodTimelineTest, FailedRefreshReportsOnlyWhenTheNetworkAnswers) {
    ListManifest* m = Main("live\n10000\n");
    m->refreshStatus = kFileNotFound;
    bool changed = false;
    // The main manifest's file can still be read, so the network counts as up and the failure is
    // reported, under a playlist error instead of the file error.
    EXPECT_EQ(timeline->Refresh(&changed), kCannotLoadPlayList);
    EXPECT_EQ(abr.resets, 1);
    params.networkCheckUrl.InitFromCString(dir.File("nothing-here").c_str());
    // With the network unreachable, the same failed refresh is passed over as success, so an
    // outage does not end live playback.
    EXPECT_EQ(timeline->Refresh(&changed), kSuccess);
}

TEST_F(PeriodTimelineTest, EndOfLivePeriodRefreshesAndHolds) {
    ListManifest* m = Main("live\n4000\n");
    // The total equals the present length, so a refresh finds nothing new to play.
    m->newTotal = 4 * kTlS;
    uint32_t switched = 0;
    bool flag = false;
    EXPECT_EQ(timeline->NextSegment(1, &switched, &flag), kSuccess);
    EXPECT_EQ(timeline->NextSegment(1, &switched, &flag), kLiveHold);
    // No period follows the live one, so advancing gives the end of file even though reading on
    // merely holds.
    EXPECT_EQ(timeline->AdvanceToNextPeriod(false), kEof);
}

TEST_F(PeriodTimelineTest, LiveStartTimeIsThreeTargetDurationsBehind) {
    ListManifest* m = Main("live\n60000\n");
    m->targetMs = 10000;
    EXPECT_EQ(timeline->GetLiveStartTime(0), 30 * kTlS);
    // 60 - 30 - 40 = -10 s would lie before the content, so the floor of 10 / 2 = 5 s applies.
    EXPECT_EQ(timeline->GetLiveStartTime(40000), 5 * kTlS);  // never before half a target duration
    // An override is returned as it is, in nanoseconds, and is not raised to that floor.
    timeline->SetLiveStartOverride(7);
    EXPECT_EQ(timeline->GetLiveStartTime(0), 7);
}

TEST_F(PeriodTimelineTest, SeekMatchesInWholeMilliseconds) {
    Main("10000\n20000\n");
    // The exact end is a valid target and lands at the end of the last period; one millisecond
    // more is refused.
    EXPECT_EQ(timeline->SeekByVirtualTime(30 * kTlS, 0), kSuccess);
    EXPECT_EQ(timeline->GetCurrentPeriodIndex(), 1);
    EXPECT_EQ(static_cast<ListPeriod*>(timeline->PeriodAt(1))->position, 30 * kTlS);
    EXPECT_EQ(timeline->SeekByVirtualTime(30 * kTlS + kTlMs, 0), kInvalidSeekTime);
    // One nanosecond short of 10 s counts as 9999 ms, which still belongs to the first period.
    // Rounding up would pick the second.
    EXPECT_EQ(timeline->SeekByVirtualTime(10 * kTlS - 1, 0), kSuccess);
    EXPECT_EQ(timeline->GetCurrentPeriodIndex(), 0);
    int64_t t = 15 * kTlS;
    EXPECT_EQ(timeline->VirtualToLocalTime(&t), 1);
    EXPECT_EQ(t, 15 * kTlS);
    t = 99 * kTlS;
    // A time past the end is clamped to the last period's end, and t is overwritten with it.
    EXPECT_EQ(timeline->VirtualToLocalTime(&t), 1);
    EXPECT_EQ(t, 30 * kTlS);
    EXPECT_EQ(timeline->LocalToVirtualTime(7, 0), -1);
}

TEST_F(PeriodTimelineTest, CaptionChannelsAreFlaggedOnce) {
    ListManifest* m = Main("10000\n");
    // The first three calls are ignored: kind 1 ends at channel 5, kind 0 at channel 3, and there
    // is no kind 2.
    timeline->SetCaptionChannelPresent(kTlS, 1, 6);  // no seventh CEA-708 service
    timeline->SetCaptionChannelPresent(kTlS, 0, 4);
    timeline->SetCaptionChannelPresent(kTlS, 2, 0);
    EXPECT_TRUE(listener.changes.empty());
    timeline->SetCaptionChannelPresent(kTlS, 1, 5);
    timeline->SetCaptionChannelPresent(kTlS, 1, 5);
    timeline->SetCaptionChannelPresent(kTlS, 0, 3);
    // Three valid calls give two notifications, because the repeated channel was already flagged.
    EXPECT_EQ(listener.changes, (std::vector<int32_t>{2, 2}));
    EXPECT_TRUE(m->IsCaptionChannelPresent(1, 5));
    EXPECT_TRUE(m->IsCaptionChannelPresent(0, 3));
    EXPECT_FALSE(m->IsCaptionChannelPresent(0, 0));
}

TEST_F(PeriodTimelineTest, ProfileSelectionClampsTheIndex) {
    Main("10000\n");
    int32_t index = 9;
    EXPECT_EQ(timeline->SelectProfile(&index, true, 0), kSuccess);
    // The content offers one profile, so 9 is pulled back to 0. The trick-play call has no
    // candidate and writes -1 instead.
    EXPECT_EQ(index, 0);
    index = 0;
    EXPECT_EQ(timeline->SelectTrickPlayProfile(&index, true, 0), kNoUseableBitrateProfile);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(timeline->SupportsTrickPlay(-1));
    // Starts as true to prove that a refused call still writes false.
    bool changed = true;
    EXPECT_EQ(timeline->SelectTrack(4, 0, 0, UTF8String(""), &changed), kInvalidParameter);
    EXPECT_FALSE(changed);
    EXPECT_EQ(timeline->SetPauseAtPeriodEnd(3, 1), kRangeError);
    EXPECT_EQ(timeline->SetPauseAtPeriodEnd(0, 5), kSuccess);
    bool pause = false;
    int64_t value = 0;
    // Passing -1 instead of a period index finds the value set on period 0, the only period here.
    timeline->GetPauseAtPeriodEnd(-1, &pause, &value);
    EXPECT_TRUE(pause);
    EXPECT_EQ(value, 5);
}

// Main is not called, so each query has to answer from an empty list.
TEST_F(PeriodTimelineTest, EmptyTimelineAnswersWithoutPeriods) {
    SegmentRequest request;
    EXPECT_EQ(timeline->GetSegment(&request, 0), kIrrecoverableError);
    EXPECT_EQ(timeline->SeekByVirtualTime(0, 0), kInvalidSeekTime);
    EXPECT_EQ(timeline->GetVirtualEndTime(), 0);
    EXPECT_EQ(timeline->GetLiveStartTime(0), -1);
    EXPECT_EQ(timeline->GetTargetDurationMs(), 0);
    int32_t index = 0;
    EXPECT_EQ(timeline->SelectProfile(&index, true, 0), kGenericError);
    int64_t t = 5;
    EXPECT_EQ(timeline->VirtualToLocalTime(&t), 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(timeline->GetFirstSubscribedTagIndex(), -1);
    // The last index is below the first, so a loop from first to last runs zero times.
    EXPECT_EQ(timeline->GetLastSubscribedTagIndex(), -2);
}

}  // namespace
