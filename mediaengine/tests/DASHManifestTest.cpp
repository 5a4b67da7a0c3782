/*
 * Parses whole MPD texts into a DASHManifest and checks its periods, profiles and segment
 * requests, with the single-file manifest and the manifest factory beside it. MpdText and
 * VideoAudioSets build the text, and ParsedMpd parses it, keeps the status and cleans up. Control
 * then runs through the manifest to a period, which holds a selected set per slot, combines them
 * into bitrate profiles and fills a SegmentRequest. Times are int64 nanoseconds, and several tests
 * push them to the ends of that range. Manifests made outside ParsedMpd are released by the test
 * itself, their periods cleared first unless they were merged away or never read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/fuzz/DashPeriodWalk.h"
#include "mediaengine/manifests/DASHManifest.h"
#include "mediaengine/manifests/DASHPeriod.h"
#include "mediaengine/manifests/DASHTimes.h"
#include "mediaengine/manifests/SingleFileManifest.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

// Absent and empty texts both come out as an empty string.
std::string MpdString(const UTF8String& s) { return s.data ? std::string(s.data, s.length) : std::string(); }

constexpr int64_t kMpdSecond = 1000000000;

// A manifest read from text, without a timeline (nothing remote is fetched).
struct ParsedMpd {
    // The URL is just a name here: it becomes the base of relative URLs. A parse that fails leaves
    // its code in status, and the manifest can still be inspected.
    explicit ParsedMpd(const std::string& text, const char* url = "http://media.example/live/a.mpd")
        : manifest(new DASHManifest(UTF8String(url), nullptr, nullptr, false, nullptr)) {
        status = manifest->ParseDocument(text.c_str(), int64_t(text.size()));
    }
    // The periods point back at their manifest, so they are cleared while it still exists, and the
    // reference is dropped after that.
    ~ParsedMpd() {
        manifest->ClearPeriods();
        manifest->Release();
    }
    // A copy would hold the same pointer and release the manifest a second time.
    ParsedMpd(const ParsedMpd&) = delete;
    ParsedMpd& operator=(const ParsedMpd&) = delete;
    DASHPeriod* Period(uint32_t i) { return manifest->periods[i]; }

    DASHManifest* manifest;
    int32_t status = 0;
};

std::string MpdText(const std::string& attributes, const std::string& periods) {
    return "<?xml version=\"1.0\"?>\n<MPD " + attributes + ">" + periods + "</MPD>";
}

// Builds one video and one audio set with segments of 2000 / 1000 = 2 s. The templates put a
// letter before an id that already has one, so representation v0 has URLs such as vv0-1.m4s.
// extraVideo goes inside the video set, after the numbered representations. Without a startNumber,
// numbering begins at 1.
std::string VideoAudioSets(int videoCount, int audioCount, const char* extraVideo = "") {
    std::string s = "<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.4d401f\">"
                    "<SegmentTemplate timescale=\"1000\" duration=\"2000\" media=\"v$RepresentationID$-$Number$.m4s\" "
                    "initialization=\"v$RepresentationID$.mp4\"/>";
    // The rates fall from 3 Mbit/s by 1 Mbit/s a step, so videoCount may be at most 3 for them to
    // stay above zero. The falling order also means the profiles have to be sorted by the period.
    for (int i = 0; i < videoCount; ++i)
        s += "<Representation id=\"v" + std::to_string(i) + "\" bandwidth=\"" + std::to_string(1000000 * (3 - i)) +
             "\" width=\"1280\" height=\"720\" codecs=\"avc1.4d401f\"/>";
    s += extraVideo;
    // Unlike the video template this one has no initialization, which the segment request test
    // relies on.
    s += "</AdaptationSet><AdaptationSet mimeType=\"audio/mp4\" lang=\"en\">"
         "<SegmentTemplate timescale=\"1000\" duration=\"2000\" media=\"a$RepresentationID$-$Number$.m4s\"/>";
    // Audio rates rise instead: 64000, then 128000.
    for (int i = 0; i < audioCount; ++i)
        s += "<Representation id=\"a" + std::to_string(i) + "\" bandwidth=\"" + std::to_string(64000 * (i + 1)) +
             "\" codecs=\"mp4a.40.2\"/>";
    return s + "</AdaptationSet>";
}

// Goes through the MPD's own attributes: which ones a static and a dynamic presentation need, and
// which contents fail.
TEST(DASHManifestTest, MpdAttributesAndTheirFailures) {
    struct Case {
        const char* attributes;
        const char* periods;
        // A static MPD without mediaPresentationDuration fails, as does a dynamic one without
        // availabilityStartTime, an unknown type, a missing or empty period and text that breaks
        // off.
        int32_t status;
        // Checked for the failing cases too: the type has been taken in before the missing start
        // time is noticed.
        bool dynamic;
        // Compared just on success. PT1H30M is 3600 + 1800 = 5400 s.
        int64_t presentation;
    } cases[] = {
        {"type=\"static\" mediaPresentationDuration=\"PT10S\"", "<Period>SETS</Period>", kSuccess, false, 10 * kMpdSecond},
        {"mediaPresentationDuration=\"PT1H30M\"", "<Period>SETS</Period>", kSuccess, false, 5400 * kMpdSecond},
        {"type=\"static\"", "<Period>SETS</Period>", kParseError, false, 0},
        {"type=\"other\" mediaPresentationDuration=\"PT10S\"", "<Period>SETS</Period>", kParseError, false, 0},
        {"type=\"dynamic\"", "<Period>SETS</Period>", kParseError, true, 0},
        {"mediaPresentationDuration=\"PT10S\"", "", kParseError, false, 10 * kMpdSecond},
        {"mediaPresentationDuration=\"PT10S\"", "<Period></Period>", kParseError, false, 10 * kMpdSecond},
        {"mediaPresentationDuration=\"PT10S\"", "<Period>SETS", kParseError, false, 10 * kMpdSecond},
        {"mediaPresentationDuration=\"PT10S\"", "<BaseURL>", kParseError, false, 10 * kMpdSecond},
    };
    for (const Case& c : cases) {
        std::string periods = c.periods;
        // SETS is a marker for a full pair of sets; cases without it are used as written.
        const size_t at = periods.find("SETS");
        if (at != std::string::npos) periods.replace(at, 4, VideoAudioSets(1, 1));
        ParsedMpd p(MpdText(c.attributes, periods));
        SCOPED_TRACE(std::string(c.attributes) + " " + c.periods);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.manifest->dynamic, c.dynamic);
        if (c.status == kSuccess) {
            EXPECT_EQ(p.manifest->GetDuration(), c.presentation);
            EXPECT_TRUE(p.manifest->IsLoaded());
            // Without a BaseURL the manifest URL is the one.
            ASSERT_EQ(p.manifest->baseURLs.count, 1u);
            EXPECT_EQ(MpdString(p.manifest->baseURLs[0]), "http://media.example/live/a.mpd");
        }
    }
    // The same kind of MPD as the failing dynamic case, now with its start time; it needs no
    // duration.
    ParsedMpd live(MpdText("type=\"dynamic\" availabilityStartTime=\"2019-03-01T00:00:00Z\"",
                    "<Period id=\"p\">" + VideoAudioSets(1, 1) + "</Period>"));
    ASSERT_EQ(live.status, kSuccess);
    EXPECT_EQ(live.manifest->minimumUpdatePeriod, 3600 * kMpdSecond);  // hourly without one
    // The text with midnight UTC written out and the bare date name the same moment.
    EXPECT_EQ(live.manifest->availabilityStartTime, ParseDashDateTime("2019-03-01"));
}

// Three periods, of which just the first has an id and the last has no duration.
TEST(DASHManifestTest, PeriodsTheirIdsStartsAndDurations) {
    const std::string sets = VideoAudioSets(1, 1);
    ParsedMpd p(MpdText("mediaPresentationDuration=\"PT30S\"", "<Period id=\"first\" duration=\"PT10S\">" + sets +
                                                            "</Period><Period duration=\"PT5S\">" + sets +
                                                            "</Period><Period>" + sets + "</Period>"));
    ASSERT_EQ(p.status, kSuccess);
    ASSERT_EQ(p.manifest->periods.count, 3u);
    EXPECT_EQ(MpdString(p.Period(0)->periodId), "first");
    // A period without an id is called by its position counted from 1.
    EXPECT_EQ(MpdString(p.Period(1)->periodId), "2");
    EXPECT_EQ(MpdString(p.Period(2)->periodId), "3");
    // No period has a start, so the durations before it add up: 10 s, then 10 + 5 = 15 s.
    EXPECT_EQ(p.Period(1)->localStart, 10 * kMpdSecond);
    EXPECT_EQ(p.Period(2)->localStart, 15 * kMpdSecond);
    // The last one reaches to the end of the presentation.
    EXPECT_EQ(p.Period(2)->duration, 15 * kMpdSecond);
    // From the segments, 2000 units at a timescale of 1000, and not from the periods.
    EXPECT_EQ(p.manifest->GetTargetDurationMs(), 2000);

    // The period holding a time becomes current; at a period's end the next one.
    EXPECT_EQ(p.manifest->SeekToTime(10 * kMpdSecond), 10 * kMpdSecond);
    EXPECT_EQ(p.manifest->currentPeriod, 1);
    // A negative time lies in no period, which currentPeriod shows as -1.
    p.manifest->SeekToTime(-1);
    EXPECT_EQ(p.manifest->currentPeriod, -1);

    // A copy of the presentation lies end to end.
    DASHManifest* copy = p.manifest->CloneWith(7);
    ASSERT_EQ(copy->periods.count, 3u);
    EXPECT_EQ(copy->periods[1]->virtualStart, 10 * kMpdSecond);
    EXPECT_EQ(copy->periods[2]->virtualStart, 15 * kMpdSecond);
    // The argument of CloneWith reaches the copied periods as their userData.
    EXPECT_EQ(copy->periods[2]->userData, 7);
    // The copied periods get ids of their own, so the two presentations can be told apart.
    EXPECT_NE(copy->periods[0]->id, p.Period(0)->id);
    // The copy belongs to the test and not to the ParsedMpd, so it is cleared and released here.
    copy->ClearPeriods();
    copy->Release();
}

// Cuts a piece off the start of a 10 s period and then splits the rest, checking the times of both
// parts.
TEST(DASHManifestTest, CutsAndSplitsOfAPeriod) {
    ParsedMpd p(MpdText("mediaPresentationDuration=\"PT10S\"", "<Period>" + VideoAudioSets(1, 1) + "</Period>"));
    ASSERT_EQ(p.status, kSuccess);
    DASHPeriod* period = p.Period(0);
    ASSERT_EQ(period->duration, 10 * kMpdSecond);
    // 1 s to 2 s lies inside the period, and taking it out would leave a hole; a cut has to reach
    // an end of the period.
    EXPECT_EQ(period->RemoveRange(kMpdSecond, 2 * kMpdSecond), kCannotEraseTimeline);
    // Wholly outside the period, which gets a different code from a cut in the middle.
    EXPECT_EQ(period->RemoveRange(20 * kMpdSecond, 21 * kMpdSecond), kRangeError);
    EXPECT_EQ(period->RemoveRange(0, kMpdSecond), kSuccess);
    // A cut at the front moves the start forward and shortens the duration by the same second, so
    // the end stays at 10 s.
    EXPECT_EQ(period->localStart, kMpdSecond);
    EXPECT_EQ(period->duration, 9 * kMpdSecond);

    // The split point counts on the same scale as localStart, not from the period's start: the
    // head keeps 4 - 1 = 3 s and the tail gets 10 - 4 = 6 s.
    PeriodBase* tail = period->SplitAt(4 * kMpdSecond);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(period->duration, 3 * kMpdSecond);
    EXPECT_EQ(tail->localStart, 4 * kMpdSecond);
    EXPECT_EQ(tail->duration, 6 * kMpdSecond);
    ASSERT_EQ(p.manifest->periods.count, 2u);
    // The manifest has taken the tail in right after the head, so it is cleared along with the
    // other periods.
    EXPECT_EQ(p.manifest->periods[1], tail);
    // The tail's sets stand at its start: segment 2 (4 s to 6 s).
    auto* t = static_cast<DASHPeriod*>(tail);
    ASSERT_NE(t->selected[0], nullptr);
    EXPECT_EQ(t->selected[0]->currentRepresentation->segmentIndex, 2);
}

// A profile's mean segment duration is that of its period as the period stands: a duration
// the period learns after its profiles were made (from the presentation, a cut or a split)
// is the one it divides.
TEST(DASHManifestTest, ProfileSegmentDurationsFollowTheirPeriod) {
    ParsedMpd p(MpdText("mediaPresentationDuration=\"PT10S\"", "<Period>" + VideoAudioSets(1, 1) + "</Period>"));
    ASSERT_EQ(p.status, kSuccess);
    DASHPeriod* period = p.Period(0);
    ASSERT_EQ(period->duration, 10 * kMpdSecond);
    ASSERT_NE(period->GetCurrentProfile(), nullptr);
    // Five segments of 2 s.
    EXPECT_EQ(period->GetCurrentProfile()->SegmentDuration(), 2 * kMpdSecond);
    // The head now covers 0 to 3 s and the tail 3 to 10 s.
    auto* tail = static_cast<DASHPeriod*>(period->SplitAt(3 * kMpdSecond));
    ASSERT_NE(tail, nullptr);
    ASSERT_NE(tail->GetCurrentProfile(), nullptr);
    struct Case {
        DASHPeriod* period;
        // The period's duration over its number of 2 s segments, that number rounded up: 3 / 2
        // gives two and 7 / 2 gives four.
        int64_t mean;
    } cases[] = {
        {period, 3 * kMpdSecond / 2},  // 3 s in two segments
        {tail, 7 * kMpdSecond / 4},    // 7 s in four
    };
    for (const Case& c : cases) EXPECT_EQ(c.period->GetCurrentProfile()->SegmentDuration(), c.mean);
    // This cut reaches the tail's end and is allowed. It leaves 6 s, which make three segments and
    // a mean of 2 s.
    ASSERT_EQ(tail->RemoveRange(9 * kMpdSecond, 10 * kMpdSecond), kSuccess);
    EXPECT_EQ(tail->GetCurrentProfile()->SegmentDuration(), 6 * kMpdSecond / 3);
}

// A split keeps every track choice, also the text set's, which no profile uses.
TEST(DASHManifestTest, ASplitKeepsTheSelectedSets) {
    // Text fills the third slot, after video and audio.
    const std::string text = "<AdaptationSet contentType=\"text\" mimeType=\"text/vtt\" lang=\"de\">"
                             "<SegmentTemplate timescale=\"1\" duration=\"2\" media=\"t$Number$.vtt\"/>"
                             "<Representation id=\"t\" bandwidth=\"1000\"/></AdaptationSet>";
    ParsedMpd p(MpdText("mediaPresentationDuration=\"PT10S\"", "<Period>" + VideoAudioSets(1, 1) + text + "</Period>"));
    ASSERT_EQ(p.status, kSuccess);
    DASHPeriod* period = p.Period(0);
    for (int slot = 0; slot < 3; ++slot) ASSERT_NE(period->selected[slot], nullptr) << slot;
    auto* tail = static_cast<DASHPeriod*>(period->SplitAt(4 * kMpdSecond));
    ASSERT_NE(tail, nullptr);
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_NE(tail->selected[slot], nullptr);
        // The tail has set objects of its own, so the choice is compared by id and not by address.
        EXPECT_NE(tail->selected[slot], period->selected[slot]);
        EXPECT_EQ(tail->selected[slot]->id, period->selected[slot]->id);
    }
}

TEST(DASHManifestTest, ProfilesCombineTheSelectedSetsByBandwidth) {
    // A representation with maxPlayoutRate is meant for trick play; it must not turn up among the
    // ordinary pairs.
    const char* trick = "<Representation id=\"t\" bandwidth=\"500000\" maxPlayoutRate=\"4\" codecs=\"avc1.4d401f\"/>";
    ParsedMpd p(MpdText("mediaPresentationDuration=\"PT10S\"", "<Period>" + VideoAudioSets(3, 2, trick) + "</Period>"));
    ASSERT_EQ(p.status, kSuccess);
    DASHPeriod* period = p.Period(0);
    BitrateProfile** list = nullptr;
    // Three video and two audio: six, and one for each audio alone beside the trick one.
    const int32_t n = period->GetProfiles(nullptr, &list);
    ASSERT_GE(n, 6);
    // The list rises in bandwidth although the video representations were written from high to
    // low.
    for (int32_t i = 1; i < n; ++i) EXPECT_LE(list[i - 1]->bandwidth, list[i]->bandwidth);
    int32_t pairs = 0;
    for (int32_t i = 0; i < n; ++i) {
        auto* d = static_cast<DASHProfile*>(list[i]);
        // Profiles with a single representation are passed over; the count below concerns the
        // pairs of video and audio.
        if (d->representationCount != 2) continue;
        ++pairs;
        // The codecs texts are joined by a comma, video first.
        EXPECT_EQ(std::string(d->codecs), "avc1.4d401f,mp4a.40.2");
        EXPECT_EQ(d->width, 1280);
    }
    // 3 video times 2 audio. The trick representation would have made it 8.
    EXPECT_EQ(pairs, 6);
    // The profile chosen at first is the one of the lowest bandwidth.
    EXPECT_EQ(list[0], period->GetCurrentProfile());
    BitrateProfile** tricks = nullptr;
    ASSERT_GE(period->GetTrickPlayProfiles(nullptr, &tricks), 1);
    EXPECT_TRUE(tricks[0]->trickPlay);

    // The audio track chosen again changes nothing; another one makes the profiles stale.
    bool changed = true;
    EXPECT_EQ(period->SelectTrack(nullptr, 1, 0, UTF8String(""), &changed), kSuccess);
    // The flag went in as true, so the call itself has written false.
    EXPECT_FALSE(changed);
    EXPECT_FALSE(period->profilesStale);
    // There is one audio set, so index 1 does not exist.
    EXPECT_EQ(period->SelectTrack(nullptr, 1, 1, UTF8String(""), &changed), kRangeError);
    // Here the choice goes by language: the audio set is en, and nothing matches fr.
    EXPECT_EQ(period->SelectTrack(nullptr, 5, 0, UTF8String("en"), &changed), kSuccess);
    EXPECT_EQ(period->SelectTrack(nullptr, 5, 0, UTF8String("fr"), &changed), kRangeError);
    EXPECT_EQ(period->SelectTrack(nullptr, 4, 0, UTF8String(""), &changed), kGenericError);
}

// Codecs texts joined past the profile's field are cut to it rather than dropped.
TEST(DASHManifestTest, ProfileCodecsPastTheirFieldAreCut) {
    // With the comma and mp4a.40.2 the joined text is 120 + 10 = 130 characters.
    const std::string video(120, 'v');
    const std::string sets =
        "<AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate timescale=\"1\" duration=\"2\" media=\"v$Number$\"/>"
        "<Representation id=\"v\" bandwidth=\"1000000\" codecs=\"" + video + "\"/>"
        "</AdaptationSet><AdaptationSet mimeType=\"audio/mp4\"><SegmentTemplate timescale=\"1\" duration=\"2\" "
        "media=\"a$Number$\"/><Representation id=\"a\" bandwidth=\"64000\" codecs=\"mp4a.40.2\"/></AdaptationSet>";
    ParsedMpd p(MpdText("mediaPresentationDuration=\"PT10S\"", "<Period>" + sets + "</Period>"));
    ASSERT_EQ(p.status, kSuccess);
    BitrateProfile** list = nullptr;
    ASSERT_EQ(p.Period(0)->GetProfiles(nullptr, &list), 1);
    const auto* d = static_cast<DASHProfile*>(list[0]);
    // One byte of the field is left for the terminator; the rest holds the start of the joined
    // text.
    EXPECT_EQ(std::string(d->codecs), (video + ",mp4a.40.2").substr(0, sizeof d->codecs - 1));
}

// Bandwidths of 2 Gbit/s and more (a uint32 attribute) keep the profiles in order.
TEST(DASHManifestTest, ProfileBandwidthsPastTheirFieldAreHeldAtItsLargest) {
    const std::string sets =
        "<AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate timescale=\"1\" duration=\"2\" media=\"v$Number$\"/>"
        "<Representation id=\"low\" bandwidth=\"1000000\"/><Representation id=\"high\" bandwidth=\"4000000000\"/>"
        "</AdaptationSet><AdaptationSet mimeType=\"audio/mp4\"><SegmentTemplate timescale=\"1\" duration=\"2\" "
        "media=\"a$Number$\"/><Representation id=\"a\" bandwidth=\"2000000000\"/></AdaptationSet>";
    ParsedMpd p(MpdText("mediaPresentationDuration=\"PT10S\"", "<Period>" + sets + "</Period>"));
    ASSERT_EQ(p.status, kSuccess);
    BitrateProfile** list = nullptr;
    const int32_t n = p.Period(0)->GetProfiles(nullptr, &list);
    ASSERT_EQ(n, 2);
    // 1000000 + 2000000000 still fits into int32, whose largest value is 2147483647.
    EXPECT_EQ(list[0]->bandwidth, 2001000000);
    // 4000000000 + 2000000000 is past even 32 unsigned bits. Wrapped it would be 1705032704 and
    // sort below the low profile; held at the largest value it stays last.
    EXPECT_EQ(list[1]->bandwidth, INT32_MAX);
    EXPECT_EQ(MpdString(static_cast<DASHProfile*>(list[1])->representations[0]->id), "high");
}

// Seeks into a period and checks the request it fills, then moves the streams separately and
// together up to the end.
TEST(DASHManifestTest, SegmentRequestsOfTheSelectedMedia) {
    ParsedMpd p(MpdText("mediaPresentationDuration=\"PT10S\"",
                 "<Period><BaseURL>media/</BaseURL>" + VideoAudioSets(1, 1) + "</Period>"));
    ASSERT_EQ(p.status, kSuccess);
    DASHPeriod* period = p.Period(0);
    SegmentRequest r;
    // A negative first argument is refused.
    EXPECT_EQ(period->GetSegment(&r, -1, 0), kCurrentPeriodExpired);
    // 3 s lies in the second segment, 2 s to 4 s, whose number is 2.
    period->Seek(3 * kMpdSecond, 0, 0);
    ASSERT_EQ(period->GetSegment(&r, 0, 0), kSuccess);
    SegmentSet* set = r.set;
    ASSERT_EQ(set->GetStreamCount(), 2);
    // The period's BaseURL is resolved against the manifest's URL, and the template's text follows
    // it.
    EXPECT_EQ(MpdString(set->GetURL(0)), "http://media.example/live/media/vv0-2.m4s");
    EXPECT_EQ(MpdString(set->GetURL(1)), "http://media.example/live/media/aa0-2.m4s");
    // Set to values the call must replace, so that an untouched output would show.
    int64_t offset = -1, length = -1;
    EXPECT_EQ(MpdString(set->GetInitURL(0, &offset, &length)), "http://media.example/live/media/vv0.mp4");
    EXPECT_EQ(offset, 0);
    // Without a byte range the initialization is the whole file: offset 0 and a length of
    // INT64_MAX.
    EXPECT_EQ(length, INT64_MAX);
    // The audio template names no initialization, so the URL is empty.
    EXPECT_EQ(MpdString(set->GetInitURL(1, &offset, &length)), "");
    EXPECT_EQ(set->GetParserType(0), kMP4Parser);
    EXPECT_EQ(set->GetStreamKind(0), 3);
    EXPECT_EQ(set->GetStreamKind(1), 1);
    // The seek lands 1 s into the segment that starts at 2 s.
    EXPECT_EQ(r.startTime, 2 * kMpdSecond);
    EXPECT_EQ(r.duration, 2 * kMpdSecond);
    EXPECT_EQ(r.headSkip, kMpdSecond);
    // Segment index 1 of five, as 10 s hold five segments of 2 s.
    EXPECT_FALSE(r.last);
    // Each stream's media starts at its segment's start; a stream past the set has none.
    EXPECT_EQ(set->GetSeekTime(0), 2 * kMpdSecond);
    EXPECT_EQ(set->GetSeekTime(1), 2 * kMpdSecond);
    EXPECT_EQ(set->GetSeekTime(2), INT64_MAX);
    // Only audio moves on; then both to the last segment.
    uint32_t switched = 0;
    bool flag = false;
    // The first argument is a mask with a bit per slot: 1 is video, 2 is audio and 3 is both.
    EXPECT_EQ(period->NextSegment(2, 0, 1, &switched, &flag, nullptr), kSuccess);
    EXPECT_EQ(period->selected[0]->currentRepresentation->segmentIndex, 1);
    EXPECT_EQ(period->selected[1]->currentRepresentation->segmentIndex, 2);
    // Video catches up, so both streams stand at index 2.
    EXPECT_EQ(period->NextSegment(1, 0, 1, &switched, &flag, nullptr), kSuccess);
    // Two steps lead to index 4, the last one, from 8 s to 10 s.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(period->NextSegment(3, 0, 1, &switched, &flag, nullptr), kSuccess);
    ASSERT_EQ(period->GetSegment(&r, 0, 0), kSuccess);
    // Stepping lands on a segment's start, so nothing is skipped at its head, unlike after the
    // seek.
    EXPECT_EQ(r.headSkip, 0);
    EXPECT_TRUE(r.last);
    // The mask still names both streams, but there is no segment left to move to.
    EXPECT_EQ(period->NextSegment(3, 0, 1, &switched, &flag, nullptr), kEndOfPeriod);
}

TEST(DASHManifestTest, ParserTypesByContentAndMimeType) {
    struct Case {
        const char* set;
        // A contentType that is itself a mime type is enough to find the parser; the bare word
        // video is not and needs a mimeType beside it.
        int32_t parser;
    } cases[] = {
        {"contentType=\"text\" mimeType=\"text/vtt\"", kWebVTTParser},
        {"contentType=\"video/mp4\"", kMP4Parser},
        {"contentType=\"video\"", kUnknownComponent},
        {"contentType=\"video\" mimeType=\"video/mp4\"", kMP4Parser},
        {"mimeType=\"audio/mp4\"", kMP4Parser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        ParsedMpd p(MpdText("mediaPresentationDuration=\"PT4S\"",
                     std::string("<Period><AdaptationSet ") + c.set +
                         "><SegmentTemplate duration=\"2\" media=\"m$Number$\"/><Representation id=\"r\" "
                         "bandwidth=\"1\"/></AdaptationSet></Period>"));
        ASSERT_EQ(p.status, kSuccess);
        DASHPeriod* period = p.Period(0);
        // The set is put into the slot by hand and the count raised to 1, so the question reaches
        // this set whatever the period itself selected.
        period->slotAdaptationSet[0] = period->adaptationSets[0];
        period->segmentSet.count = 1;
        EXPECT_EQ(period->segmentSet.GetParserType(0), c.parser);
    }
}

// The segments of an MPD ffmpeg wrote with one file per medium address that file's byte ranges.
TEST(DASHManifestTest, SingleFileSegmentsAreRangesOfTheBaseURL) {
    ScratchDir dir;
    const std::string mpd = dir.File("one.mpd");
    // A key frame every 10 frames at 10 frames a second, with scene cuts off, makes regular cuts
    // at each second.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -t 3 -c:v libx264 -g 10 -keyint_min 10 "
                       "-sc_threshold 0 -bf 0 -f dash -seg_duration 1 -single_file 1 '" + mpd + "'"));
    std::ifstream in(mpd);
    std::stringstream text;
    text << in.rdbuf();
    ParsedMpd p(text.str(), "http://127.0.0.1/x/one.mpd");
    ASSERT_EQ(p.status, kSuccess);
    DASHPeriod* period = p.Period(0);
    SegmentRequest r;
    ASSERT_EQ(period->GetSegment(&r, 0, 0), kSuccess);
    int64_t offset = 0, length = 0;
    // Initialization and media have the same URL; just the byte ranges tell them apart.
    EXPECT_EQ(MpdString(r.set->GetInitURL(0, &offset, &length)), "http://127.0.0.1/x/one-stream0.mp4");
    EXPECT_EQ(offset, 0);
    // Kept aside because GetByteRange below overwrites offset and length.
    const int64_t initLength = length;
    EXPECT_GT(initLength, 0);
    // A real range this time, not the INT64_MAX that stands for a whole file.
    EXPECT_LT(initLength, INT64_MAX);
    EXPECT_EQ(MpdString(r.set->GetURL(0)), "http://127.0.0.1/x/one-stream0.mp4");
    r.set->GetByteRange(0, &offset, &length);
    EXPECT_EQ(offset, initLength);  // the first fragment follows the header
    EXPECT_GT(length, 0);
    EXPECT_LT(length, INT64_MAX);
}

// The single-file manifest's one period: one segment, cut and split like a DASH period.
TEST(SingleFileManifestTest, OnePeriodOneProfileOneSegment) {
    // Made on the heap and reference counted; the test gives it back at the end with ClearPeriods
    // and Release.
    auto* m = new SingleFileManifest(6, UTF8String("http://127.0.0.1/a.mp4"), nullptr, nullptr, nullptr, false);
    UTF8String text;
    ASSERT_EQ(m->Load(nullptr, false, nullptr, &text, 3), kSuccess);
    EXPECT_EQ(MpdString(text), "http://127.0.0.1/a.mp4");
    EXPECT_FALSE(m->IsLoaded());  // only kind 4 is read
    EXPECT_EQ(m->GetTargetDurationMs(), 10000);
    ASSERT_EQ(m->periods.count, 1u);
    SingleFilePeriod* p = m->periods[0];
    // The last argument of Load arrives as the period's userData.
    EXPECT_EQ(p->userData, 3);
    EXPECT_EQ(p->segmentSet.GetParserType(0), 35);
    // The file itself is not read, so the test gives the period the length that the splits below
    // divide.
    p->duration = 10 * kMpdSecond;
    SegmentRequest r;
    // There is one segment, at 0 and 0; any other position counts as past the period.
    EXPECT_EQ(p->GetSegment(&r, 1, 0), kCurrentPeriodExpired);
    EXPECT_EQ(p->GetSegment(&r, 0, 1), kCurrentPeriodExpired);
    ASSERT_EQ(p->GetSegment(&r, 0, 0), kSuccess);
    EXPECT_TRUE(r.last);
    EXPECT_EQ(r.duration, 10 * kMpdSecond);
    int64_t offset = -1, length = 0;
    EXPECT_EQ(MpdString(r.set->GetInitURL(0, &offset, &length)), "http://127.0.0.1/a.mp4");
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(length, INT64_MAX);
    uint32_t switched = 1;
    bool flag = true;
    // The sole segment is also the last, so the first step already ends the period.
    EXPECT_EQ(p->NextSegment(1, 0, 1, &switched, &flag, nullptr), kEndOfPeriod);
    PeriodBase* tail = p->SplitAt(4 * kMpdSecond);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(p->duration, 4 * kMpdSecond);
    EXPECT_EQ(tail->localStart, 4 * kMpdSecond);
    EXPECT_EQ(tail->duration, 6 * kMpdSecond);
    // A split makes a profile for the tail instead of sharing the head's.
    EXPECT_NE(tail->GetCurrentProfile(), p->GetCurrentProfile());
    ASSERT_EQ(m->periods.count, 2u);
    // Each part of the split file is parsed from its own start: the head from 0, the tail from 4 s.
    struct SeekCase {
        PeriodBase* period;
        int64_t seek;
    } seeks[] = {{p, 0}, {tail, 4 * kMpdSecond}};
    for (const SeekCase& c : seeks) {
        SegmentRequest part;
        ASSERT_EQ(c.period->GetSegment(&part, 0, 0), kSuccess);
        // The set's start and its seek time agree: both parts read the same file, and the seek
        // time is what makes the tail begin 4 s into it.
        EXPECT_EQ(part.set->GetStartTime(), c.seek);
        EXPECT_EQ(part.set->GetSeekTime(0), c.seek);
    }
    // 20 s lies past the 10 s of the presentation; the first period is the current one afterwards.
    m->SeekToTime(20 * kMpdSecond);
    EXPECT_EQ(m->currentPeriod, 0);
    // A mean rate past the profile's 32 bits is its largest.
    m->meanBitrate = 5000000000;
    // Splits the tail, 4 s to 10 s, once more. The new part's profile is made with the mean rate
    // just set, 5000000000, which is above INT32_MAX.
    PeriodBase* fast = static_cast<SingleFilePeriod*>(tail)->SplitAt(5 * kMpdSecond);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->GetCurrentProfile()->bandwidth, INT32_MAX);
    m->meanBitrate = 0;
    // An insertion's copy has periods of its own, end to end.
    ManifestBase* copy = m->Clone();
    ASSERT_NE(copy, m);
    auto* c = static_cast<SingleFileManifest*>(copy);
    // The copy has the three parts from 0, 4 and 5 s.
    ASSERT_EQ(c->periods.count, 3u);
    EXPECT_EQ(c->periods[1]->virtualStart, 4 * kMpdSecond);
    // The copied periods belong to the copy, so both manifests have to be cleared and released on
    // their own.
    EXPECT_EQ(c->periods[1]->manifest, copy);
    copy->ClearPeriods();
    copy->Release();
    m->ClearPeriods();
    m->Release();
}

// A live refresh keeps the periods it knows (by id) and appends new ones.
TEST(DASHManifestTest, ARefreshMergesPeriodsById) {
    const std::string sets = VideoAudioSets(1, 1);
    const std::string live = "type=\"dynamic\" availabilityStartTime=\"2020-01-01T00:00:00\" minimumUpdatePeriod=\"PT2S\"";
    // Knows period a alone; the fresh text has the same period and a second one after it.
    ParsedMpd old(MpdText(live, "<Period id=\"a\" duration=\"PT10S\">" + sets + "</Period>"));
    ASSERT_EQ(old.status, kSuccess);
    EXPECT_EQ(old.manifest->minimumUpdatePeriod, 2 * kMpdSecond);
    DASHPeriod* kept = old.Period(0);
    // Not held in a ParsedMpd, since that would clear the periods at the end, and the merge hands
    // one of them over.
    auto* fresh = new DASHManifest(UTF8String("http://media.example/live/a.mpd"), nullptr, nullptr, false, nullptr);
    const std::string text =
        MpdText(live, "<Period id=\"a\" duration=\"PT10S\">" + sets + "</Period><Period id=\"b\">" + sets + "</Period>");
    ASSERT_EQ(fresh->ParseDocument(text.c_str(), int64_t(text.size())), kSuccess);
    ASSERT_EQ(old.manifest->MergeUpdate(fresh, 0), kSuccess);
    // Released before the checks, so what they look at must not depend on the fresh manifest.
    fresh->Release();
    ASSERT_EQ(old.manifest->periods.count, 2u);
    // The same object and not an equal one, so pointers to the period and its position survive the
    // refresh.
    EXPECT_EQ(old.Period(0), kept);
    EXPECT_EQ(MpdString(old.Period(1)->periodId), "b");
    // Period b has no start; it follows on the 10 s of period a.
    EXPECT_EQ(old.Period(1)->localStart, 10 * kMpdSecond);
    // The period taken over now points at the manifest that owns it.
    EXPECT_EQ(old.Period(1)->manifest, old.manifest);
}

// Live times at the ends of the int64 range: the presentation time, the refresh
// check and a refresh's shift are held at those ends rather than wrapping.
TEST(DASHManifestTest, LiveTimesAtTheEndsOfTheRangeAreHeldThere) {
    const std::string sets = VideoAudioSets(1, 1);
    const std::string early = "type=\"dynamic\" availabilityStartTime=\"-100000000-01-01\"";
    // The empty text is there just to get a manifest: the clock has to be replaced before the real
    // text is parsed, and the status of this first parse is not looked at.
    ParsedMpd old("");
    // A fixed time keeps the results the same on any day.
    old.manifest->wallClock = [] { return int64_t(1700000000) * kMpdSecond; };
    // An int64 of nanoseconds ends at about 9.2e9 s, so 1e30 s is held at INT64_MAX.
    const std::string oldText = MpdText(early + " minimumUpdatePeriod=\"PT1e30S\"",
                                        "<Period id=\"a\" duration=\"PT10S\">" + sets + "</Period>");
    ASSERT_EQ(old.manifest->ParseDocument(oldText.c_str(), int64_t(oldText.size())), kSuccess);
    EXPECT_EQ(old.manifest->availabilityStartTime, INT64_MIN);
    // The presentation has run from INT64_MIN until now, a span that int64 cannot hold.
    EXPECT_EQ(old.manifest->GetDuration(), INT64_MAX);
    EXPECT_EQ(old.manifest->minimumUpdatePeriod, INT64_MAX);
    // Never due: the refresh only moves the live edge.
    bool loaded = false;
    int64_t local = 1;
    EXPECT_EQ(old.manifest->Refresh(&loaded, nullptr, &local), kSuccess);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(old.manifest->GetDuration(), INT64_MAX);
    // A fresh MPD whose start lies at the other end moves the period by as far as it can.
    auto* fresh = new DASHManifest(UTF8String("http://media.example/live/a.mpd"), nullptr, nullptr, false, nullptr);
    const std::string text = MpdText("type=\"dynamic\" availabilityStartTime=\"100000000-01-01\"",
                                     "<Period id=\"a\" duration=\"PT10S\">" + sets + "</Period>");
    ASSERT_EQ(fresh->ParseDocument(text.c_str(), int64_t(text.size())), kSuccess);
    // The starts lie at opposite ends of the range, so their difference does not fit either and is
    // held as well.
    ASSERT_EQ(old.manifest->MergeUpdate(fresh, 0), kSuccess);
    fresh->Release();
    EXPECT_EQ(old.Period(0)->localStart, INT64_MAX);
    // Periods of no end: a copy's timeline starts add up to the end and stay there.
    const std::string endless = "<Period duration=\"PT1e30S\">" + sets + "</Period>";
    ParsedMpd three(MpdText("mediaPresentationDuration=\"PT1e30S\"", endless + endless + endless));
    ASSERT_EQ(three.status, kSuccess);
    DASHManifest* copy = three.manifest->CloneWith(7);
    ASSERT_EQ(copy->periods.count, 3u);
    EXPECT_EQ(copy->periods[0]->virtualStart, 0);
    // 0 + INT64_MAX is the end of the range; the next sum would pass it and stays there.
    EXPECT_EQ(copy->periods[1]->virtualStart, INT64_MAX);
    EXPECT_EQ(copy->periods[2]->virtualStart, INT64_MAX);
    copy->ClearPeriods();
    copy->Release();
}

}  // namespace

// The engine's DASH manifest factory makes DASH manifests only, passing its
// arguments through.
TEST(DASHManifestTest, TheFactoryMakesDashManifestsOnly) {
    IEngine* engine = Engine::Get();
    // A component of another type would make the cast give null, which the next check catches.
    auto* factory = dynamic_cast<ManifestFactory*>(engine->CreateComponent(kDASHManifestFactory));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->type, kDASHManifestFactory);
    const UTF8String url("http://media.example/a.mpd");
    // The factory answers for kind 5 and returns null for the others tried, including 6, the kind
    // the single-file manifest above was made with.
    for (int32_t kind : {3, 4, 6, 0}) EXPECT_EQ(factory->CreateManifest(kind, url, nullptr, nullptr, false), nullptr);
    ManifestBase* m = factory->CreateManifest(5, url, nullptr, nullptr, false);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(dynamic_cast<DASHManifest*>(m), nullptr);
    EXPECT_EQ(MpdString(m->url), "http://media.example/a.mpd");
    // Given back from the inside out: the manifest, the factory through the engine that made it,
    // the engine, and last the kernel. The manifest has read nothing, so there are no periods to
    // clear.
    m->Release();
    engine->DestroyComponent(factory);
    engine->Release();
    Kernel::Release();
}

// A period the manifest places at the end of time (its start saturates) ends there: its
// segments are asked for without its end running past what the times hold.
TEST(DASHManifestTest, APeriodAtTheEndOfTimeEndsThere) {
    // The start is about 1e16 s, or 1e25 ns, far above the 9.2e18 an int64 can hold, so it is held
    // at INT64_MAX.
    ParsedMpd p(MpdText("type=\"static\" mediaPresentationDuration=\"PT0S\"", "<Period start=\"PT9999999999999999S\" duration=\"PT6S\">" + VideoAudioSets(1, 1) +
                                "</Period>"));
    ASSERT_EQ(p.status, kSuccess);
    ASSERT_EQ(p.manifest->periods.count, 1u);
    DASHPeriod* period = p.Period(0);
    // Start plus 6 s would wrap to a negative end; it is held at the start's value instead.
    EXPECT_EQ(period->LocalEnd(), INT64_MAX);
    SegmentRequest request;
    // The status is not checked: what matters is that the sums inside stay in range.
    period->GetSegment(&request, 0, 0);
    // The extra sets of a request are the caller's to delete.
    for (SegmentSet* s : request.extraSets) delete s;
    uint32_t switched = 0;
    bool flag = false;
    // 7 sets the bits of all three slots.
    period->NextSegment(7, 0, 1, &switched, &flag, nullptr);
}

// A damaged manifest the fuzz target made, whose timeline counts fewer segments than none, down
// to the lowest count: asking for its segments step by step stays within the counts.
TEST(DASHManifestTest, SegmentsOfATimelineOfTheLowestCountAreAskedForSafely) {
    std::ifstream in(std::string(KESTREL_MEDIA_TEST_SOURCE_DIR) + "/fixtures/damaged-timeline-request.mpd", std::ios::binary);
    // Without this check a fixture that cannot be opened would show up as a parse error of empty
    // text.
    ASSERT_TRUE(in.good());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ParsedMpd p(text);
    ASSERT_EQ(p.status, kSuccess);
    // Nothing is compared; the test passes when the walk comes to its end without a crash or an
    // overflow being reported.
    for (uint32_t i = 0; i < p.manifest->periods.count; ++i) WalkPeriodSegments(p.Period(i), 8);
}

// A damaged manifest the fuzz target made, whose timeline counts its segments down to the lowest
// count: the period takes no duration from its segments rather than an overflowing last index.
TEST(DASHManifestTest, ATimelineOfTheLowestCountGivesNoDuration) {
    std::ifstream in(std::string(KESTREL_MEDIA_TEST_SOURCE_DIR) + "/fixtures/damaged-timeline-count.mpd", std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ParsedMpd p(text);
    // The status is part of the loop's condition, so a manifest that is refused passes as well; if
    // it is accepted, its periods must not have a negative duration.
    for (uint32_t i = 0; p.status == kSuccess && i < p.manifest->periods.count; ++i) EXPECT_GE(p.Period(i)->duration, 0);
}
