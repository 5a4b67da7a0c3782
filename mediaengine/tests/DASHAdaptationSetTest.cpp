/*
 * Reads AdaptationSet elements from MPD text without a manifest around them and checks what comes
 * out. ParseSets feeds the text to a tokenizer and hands an AdaptationSet tag, with the tokenizer
 * standing on it, to a new set, which reads on from there. TestPeriod plays the owning period: it
 * collects the cues, answers for URLs and refuses remote elements. The sets are given the period's
 * address, so a ParsedSets keeps both together. The tests then inspect the fields or drive the
 * sets through URL lookup, refresh, stepping, switching and copying.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mediaengine/engine/EngineStatus.h"
#include "mediaengine/manifests/DASHAdaptationSet.h"
#include "mediaengine/manifests/HLSAttributes.h"
#include "mediaengine/manifests/Metadata.h"
#include "mediaengine/manifests/TrackDescriptionSet.h"
#include "mediaengine/manifests/XmlTokenizer.h"
#include "mediaengine/tests/MediaFixtures.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

// Null data gives an empty string, so an absent text and an empty one compare alike in the checks.
std::string SetDashText(const UTF8String& s) { return s.data ? std::string(s.data, s.length) : std::string(); }

// The period's side, for sets read on their own.
struct TestPeriod : DASHPeriodParent {
    // An entry holds a reference to its cue, dropped here; an entry may be without a cue, hence
    // the check.
    ~TestPeriod() override {
        for (DASHCueEntry& c : cues)
            if (c.cue) c.cue->Release();
    }
    KernelArray<DASHCueEntry>& Cues() override { return cues; }
    const DASHSegmentInfo* SegmentInfo() const override { return &info; }
    bool BitstreamSwitching() const override { return false; }
    UTF8String ResolveURL(const UTF8String& url) const override { return ResolvePlaylistURL(url, manifestUrl, true); }
    UTF8String ResolveAgainstManifest(const UTF8String& url) const override {
        return ResolvePlaylistURL(url, manifestUrl, true);
    }
    // Nothing remote is read here.
    MediaBuffer* ReadRemoteElement(const UTF8String&, int32_t* status) override {
        *status = kFileNotFound;
        return nullptr;
    }
    // Handed out by reference, so a set that counts its nesting changes the period's own number.
    int32_t& RemoteDepth() override { return remoteDepth; }
    int64_t PeriodDuration() const override { return duration; }
    int32_t remoteDepth = 0;
    int64_t duration = 0;
    KernelArray<DASHCueEntry> cues;
    DASHSegmentInfo info;
    UTF8String manifestUrl{"http://media.example/dash/stream.mpd"};
};

// Every AdaptationSet of the text, in order; the first failure's status.
struct ParsedSets {
    // Declared before the sets, and so destroyed after them: they were parsed with its address.
    TestPeriod period;
    std::vector<std::unique_ptr<DASHAdaptationSet>> sets;
    int32_t status = 0;
};

// The result lives on the heap because the sets are given &out->period; returning it by value
// could move the period away from under them. Parsing stops at the first failing set, which stays
// in the vector as the last one so that a test can look at what it had read.
std::unique_ptr<ParsedSets> ParseSets(const std::string& text) {
    auto out = std::make_unique<ParsedSets>();
    XmlTokenizer tokenizer;
    tokenizer.Init(text.c_str(), false, true, -1);
    XmlToken token;
    // A nonzero return ends the reading, also at the plain end of the text. Text without any set
    // therefore gives status 0 and no sets.
    while (tokenizer.Next(&token, "") == 0) {
        if (token.kind != kXmlElementTag || strcmp(token.text, "AdaptationSet") != 0) continue;
        out->sets.push_back(std::make_unique<DASHAdaptationSet>());
        // The set is already in the vector, so the size is its position counted from 1.
        out->status = out->sets.back()->Parse(&out->period, &tokenizer, &token, int32_t(out->sets.size()));
        if (out->status) break;
    }
    return out;
}

// Runs real ffmpeg output through the parser and compares the URLs with the files on disk.
TEST(DASHAdaptationSetTest, FfmpegTemplatesAndTimelines) {
    ScratchDir dir;
    const std::string mpd = dir.File("out.mpd");
    // 25 frames a second with a key frame every 25 lets the video be cut at each second, so 4 s
    // give four video segments.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 -c:v libx264 "
                       "-g 25 -c:a aac -f dash -seg_duration 1 -use_timeline 1 -use_template 1 '" + mpd + "'"));
    std::ifstream in(mpd);
    std::stringstream ss;
    ss << in.rdbuf();
    auto p = ParseSets(ss.str());
    // Set after parsing, yet the paths checked below depend on it: URLs are resolved when they are
    // asked for, not while the sets are read.
    p->period.manifestUrl = UTF8String(("file://" + mpd).c_str());
    ASSERT_EQ(p->status, kSuccess);
    ASSERT_EQ(p->sets.size(), 2u);
    const DASHAdaptationSet& video = *p->sets[0];
    const DASHAdaptationSet& audio = *p->sets[1];
    EXPECT_EQ(video.contentFlags, 8u);
    EXPECT_EQ(audio.contentFlags, 2u);
    EXPECT_FLOAT_EQ(video.frameRate, 25.0f);
    // 128 by 96 pixels is 4:3.
    EXPECT_FLOAT_EQ(video.par, 4.0f / 3.0f);
    EXPECT_TRUE(video.bitstreamSwitching);
    EXPECT_EQ(SetDashText(video.name), "Main video");
    ASSERT_EQ(video.representations.count, 1u);
    const DASHRepresentation& v = *video.representations[0];
    // The exact rate and codecs text are what the encoder reports for this input, so they depend
    // on its settings above.
    EXPECT_EQ(v.bandwidth, 36810u);
    EXPECT_EQ(SetDashText(v.codecs), "avc1.f4000a");
    EXPECT_EQ(v.width, 128u);
    EXPECT_FLOAT_EQ(v.sar, 1.0f);
    // Every URL the representations list is a file ffmpeg wrote.
    for (const auto& set : p->sets) {
        KernelArray<UTF8String> urls;
        const DASHRepresentation& r = *set->representations[0];
        // The period length in nanoseconds, 4 s as encoded. Four segments of 1 s and an
        // initialization file make the five expected at least.
        EXPECT_EQ(r.CollectURLs(4000000000LL, &urls), kSuccess);
        ASSERT_GE(urls.count, 5u);
        for (const UTF8String& u : urls) {
            // Dropping the scheme leaves an absolute path that ReadFile can open.
            const std::string path = SetDashText(u).substr(strlen("file://"));
            EXPECT_FALSE(ReadFile(path).empty()) << path;
        }
    }
    TrackDescriptionSet tracks;
    for (const auto& set : p->sets) set->AddToMediaGroups(&tracks);
    ASSERT_EQ(tracks.video.count, 1u);
    ASSERT_EQ(tracks.audio.count, 1u);
    // The track entry points back at the set that added it, so it is of use just while that set
    // lives.
    EXPECT_EQ(tracks.audio[0]->owner, &audio);
    // Accepts 0.6 s to 1.0 s. Audio is cut at AAC frames of 1024 samples, about 21 ms at 48 kHz,
    // so its segments do not end on whole seconds.
    EXPECT_NEAR(double(audio.GetSegmentDuration()) / 1e9, 0.8, 0.2);
}

// One text with eight sets, addressed by index below; the sets differ in which attributes they
// leave out, and the checks show what fills the gap.
TEST(DASHAdaptationSetTest, AttributesInheritanceAndNames) {
    auto p = ParseSets(
        "<AdaptationSet mimeType=\"audio/mp4\" width=\"640\" height=\"360\">"
        "<Representation bandwidth=\"1\"/><Representation bandwidth=\"2\"/>"
        "<Representation bandwidth=\"3\" codecs=\"opus\" sar=\"16:9\" frameRate=\"24:1\"/></AdaptationSet>"
        "<AdaptationSet codecs=\"mp4a.40.2\"><Representation mimeType=\"audio/mp4\" sar=\"1:0\"/></AdaptationSet>"
        "<AdaptationSet mimeType=\"text/vtt\"><Representation/></AdaptationSet>"
        "<AdaptationSet mimeType=\"application/x\" subsegmentStartsWidthSAP=\"2\" subsegmentStartsWithSAP=\"3\">"
        "<Role value=\"main\"/><Representation/></AdaptationSet>"
        "<AdaptationSet mimeType=\"application/x\"><Representation/></AdaptationSet>"
        "<AdaptationSet mimeType=\"video/mp4\"><EssentialProperty schemeIdUri=\"http://dashif.org/guidelines/"
        "trickmode\" value=\"1\"/><Representation/></AdaptationSet>"
        // Text in MP4 samples, known by its codec (on the set or its representation).
        "<AdaptationSet mimeType=\"application/mp4\" codecs=\"stpp.ttml.im1t\"><Representation/></AdaptationSet>"
        "<AdaptationSet mimeType=\"application/mp4\"><Representation codecs=\"wvtt\"/></AdaptationSet>");
    ASSERT_EQ(p->status, kSuccess);
    ASSERT_EQ(p->sets.size(), 8u);
    for (size_t i : {6u, 7u}) {
        EXPECT_EQ(SetDashText(p->sets[i]->contentType), "text") << i;
        EXPECT_EQ(SetDashText(p->sets[i]->name), "Main CC") << i;
    }
    const DASHAdaptationSet& a = *p->sets[0];
    EXPECT_EQ(SetDashText(a.contentType), "audio");
    EXPECT_EQ(SetDashText(a.name), "Main audio");
    // The set has no sar, so the value comes from its width over its height, 640 / 360 = 1.78.
    EXPECT_FLOAT_EQ(a.sar, 640.0f / 360.0f);
    // Nothing in the text speaks of it; true is what a set has by default.
    EXPECT_TRUE(a.codingDependency);
    // A representation without an id gets its position counted from 1, here the third.
    EXPECT_EQ(SetDashText(a.representations[2]->id), "3");
    // Width and mime type stand on the set and are inherited; the third representation's own
    // codecs, sar and frame rate are its own values.
    EXPECT_EQ(a.representations[0]->width, 640u);
    EXPECT_EQ(SetDashText(a.representations[0]->mimeType), "audio/mp4");
    EXPECT_EQ(SetDashText(a.representations[2]->codecs), "opus");
    EXPECT_NEAR(a.representations[2]->sar, 1.7777778f, 1e-6);
    EXPECT_FLOAT_EQ(a.representations[2]->frameRate, 24.0f);
    // The set itself has no mime type, so its name is its codecs text, although the
    // representation's type does decide the content flags below.
    EXPECT_EQ(SetDashText(p->sets[1]->name), "mp4a.40.2");
    EXPECT_EQ(p->sets[1]->contentFlags, 2u);  // from the first representation's mime type
    // A ratio with a zero denominator, 1:0, reads as 0 instead of being divided.
    EXPECT_FLOAT_EQ(p->sets[1]->representations[0]->sar, 0.0f);
    EXPECT_EQ(SetDashText(p->sets[2]->name), "Main CC");
    // For content that is not audio, video or text the Role's value serves as the name; the next
    // set has no Role either and is called Empty!.
    EXPECT_EQ(SetDashText(p->sets[3]->name), "main");
    // The text carries both spellings, Width with 2 and With with 3; the value kept is the one
    // under Width.
    EXPECT_EQ(p->sets[3]->subsegmentStartsWithSAP, 2);
    EXPECT_EQ(SetDashText(p->sets[4]->name), "Empty!");
    EXPECT_EQ(p->sets[4]->contentFlags, 1u);
    EXPECT_TRUE(p->sets[5]->trickMode);
    TrackDescriptionSet tracks;
    p->sets[5]->AddToMediaGroups(&tracks);
    // A trick mode set is recognized as such and is not offered as a video track.
    EXPECT_EQ(tracks.video.count, 0u);
    // Neither set names a group, so they took consecutive numbers in reading order.
    EXPECT_EQ(p->sets[1]->group + 1, p->sets[2]->group);
}

// Four threads parse the same text at once, and the group numbers they draw must not collide.
TEST(DASHAdaptationSetTest, SetsWithoutAGroupGetOneOfTheirOwnWhateverThreadReadsThem) {
    // Every streamer reads its MPDs on its own thread; the groups come from one count.
    std::string text;
    // Many sets per thread make it likely that the threads draw numbers at the same time.
    for (int i = 0; i < 2000; ++i) text += "<AdaptationSet mimeType=\"audio/mp4\"><Representation/></AdaptationSet>";
    constexpr int kThreads = 4;
    // Sized before the threads start, so the outer vector does not move; a thread writes to its
    // own element and needs no lock.
    std::vector<std::vector<int32_t>> groups(kThreads);
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t)
        readers.emplace_back([&, t] {
            auto p = ParseSets(text);
            for (const auto& set : p->sets) groups[size_t(t)].push_back(set->group);
            // A failed parse empties the thread's list, which the total checked after the join
            // then shows.
            if (p->status != kSuccess) groups[size_t(t)].clear();
        });
    for (std::thread& r : readers) r.join();
    std::set<int32_t> seen;
    size_t total = 0;
    for (const std::vector<int32_t>& g : groups) {
        // Gaps are allowed, since other threads draw numbers in between.
        EXPECT_TRUE(std::is_sorted(g.begin(), g.end())) << "one MPD counts up in its order";
        seen.insert(g.begin(), g.end());
        total += g.size();
    }
    EXPECT_EQ(total, size_t(kThreads) * 2000);
    // The std::set drops duplicates, so equal sizes mean that all 8000 numbers differ.
    EXPECT_EQ(seen.size(), total) << "no two sets share a group";
    // A lower bound and not an exact number, because other tests in the same process may have
    // drawn from the count before.
    EXPECT_GE(*seen.begin(), 1000);
}

// Follows cues and BaseURL elements from the text to the period's list and the segment URLs, then
// the inputs that must fail.
TEST(DASHAdaptationSetTest, CuesBaseUrlsAndFailures) {
    auto p = ParseSets(
        "<AdaptationSet mimeType=\"video/mp4\"><BaseURL>v/</BaseURL><Representation id=\"r\">"
        "<BaseURL>x/  </BaseURL>"
        "<CueInfo><cue duration=\"5\" id=\"a\" time=\"10\" type=\"ad\"></cue><cue duration=\"6\" id=\"b\" time=\"20\" "
        "type=\"ad\"></cue></CueInfo>"
        "<SegmentTemplate media=\"seg-$Number$.m4s\" startNumber=\"1\" duration=\"2\" timescale=\"1\"/>"
        "</Representation></AdaptationSet>");
    ASSERT_EQ(p->status, kSuccess);
    // Cues inside a representation end up in the period's list, not in the set.
    ASSERT_EQ(p->period.cues.count, 2u);
    UTF8String tag, type;
    // A cue is stored like an HLS tag: its tag name under _tagName and its attributes under
    // upper-case names, so time is looked up as TIME.
    ASSERT_TRUE(p->period.cues[1].cue->ValueOf(UTF8String("_tagName"), &tag));
    EXPECT_EQ(SetDashText(tag), "#EXT-X-CUE");
    ASSERT_TRUE(p->period.cues[1].cue->ValueOf(UTF8String("TIME"), &type));
    EXPECT_EQ(SetDashText(type), "20");
    DASHRepresentation& r = *p->sets[0]->representations[0];
    ASSERT_EQ(r.baseURLs.count, 1u);
    // The two trailing spaces of the text come out as one, which then stays in the segment URL
    // below.
    EXPECT_EQ(SetDashText(r.baseURLs[0]), "x/ ");
    // The URL expected below carries this representation's base, so it is made current first.
    p->sets[0]->SetCurrentRepresentation(&r);
    UTF8String url("");
    int64_t start = 0, length = 0;
    ASSERT_TRUE(p->sets[0]->GetSegmentURL(0, &url, &start, &length));
    // The set's base, the representation's base and the template join up; index 0 with startNumber
    // 1 gives number 1. The manifest's URL is not part of it yet.
    EXPECT_EQ(SetDashText(url), "v/x/ seg-1.m4s");
    // The set's ResolveURL adds its own v/ and the period's URL, but not the representation's x/.
    EXPECT_EQ(SetDashText(p->sets[0]->ResolveURL(UTF8String("seg-1.m4s"))), "http://media.example/dash/v/seg-1.m4s");
    // A cue without a time fails the representation, its entry kept.
    auto bad = ParseSets(
        "<AdaptationSet mimeType=\"video/mp4\"><Representation><CueInfo><cue duration=\"5\" id=\"a\"/></CueInfo>"
        "</Representation></AdaptationSet>");
    EXPECT_EQ(bad->status, kParseError);
    ASSERT_EQ(bad->period.cues.count, 1u);
    UTF8String id;
    EXPECT_TRUE(bad->period.cues[0].cue->ValueOf(UTF8String("ID"), &id));
    // A set without any representation is an error, and so is text that breaks off inside a
    // BaseURL.
    EXPECT_EQ(ParseSets("<AdaptationSet mimeType=\"video/mp4\"></AdaptationSet>")->status, kParseError);
    EXPECT_EQ(ParseSets("<AdaptationSet><Representation><BaseURL>cut")->status, kParseError);

    // A BaseURL without text adds no base URL and leaves the element after it to be read.
    struct Case {
        const char* baseURL;
        int32_t status;
        // Compared just for the cases that succeed.
        uint32_t setBaseURLs, representationBaseURLs;
    } cases[] = {
        {"<BaseURL/>", kSuccess, 0, 0},
        {"<BaseURL></BaseURL>", kSuccess, 0, 0},
        {"<BaseURL>a/</BaseURL>", kSuccess, 1, 1},
        {"<BaseURL><SegmentBase/></BaseURL>", kParseError, 0, 0},
    };
    for (const Case& c : cases) {
        // The same BaseURL goes into the set and into the representation, followed both times by
        // an element whose absence would show that the reader had swallowed it.
        auto e = ParseSets(std::string("<AdaptationSet mimeType=\"video/mp4\">") + c.baseURL +
                           "<SegmentTemplate media=\"s\" duration=\"1\"/><Representation id=\"r\">" + c.baseURL +
                           "<SegmentList duration=\"1\"><SegmentURL media=\"m\"/></SegmentList>"
                           "</Representation></AdaptationSet>");
        EXPECT_EQ(e->status, c.status) << c.baseURL;
        if (c.status != kSuccess) continue;
        ASSERT_EQ(e->sets.size(), 1u) << c.baseURL;
        EXPECT_EQ(e->sets[0]->baseURLs.count, c.setBaseURLs) << c.baseURL;
        // The SegmentTemplate directly after the set's BaseURL was read.
        EXPECT_NE(e->sets[0]->segmentInfo.segmentTemplate, nullptr) << c.baseURL;
        ASSERT_EQ(e->sets[0]->representations.count, 1u) << c.baseURL;
        const DASHRepresentation& rep = *e->sets[0]->representations[0];
        EXPECT_EQ(rep.baseURLs.count, c.representationBaseURLs) << c.baseURL;
        EXPECT_EQ(rep.segmentInfo.lists.size(), 1u) << c.baseURL;
    }
}

// A live refresh matches representations by id and moves only templates.
TEST(DASHAdaptationSetTest, RefreshMatchesRepresentationsById) {
    // Ends inside the startNumber attribute; each use appends the number and closes the element.
    const std::string tmpl = "<SegmentTemplate media=\"$Number$\" duration=\"2\" timescale=\"1\" startNumber=\"";
    auto old = ParseSets("<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"a\">" + tmpl +
                         "10\"/></Representation></AdaptationSet>");
    ASSERT_EQ(old->status, kSuccess);
    // Without a fresh set to compare with, the refresh is refused.
    EXPECT_EQ(old->sets[0]->ApplyRefresh(nullptr, 0), kGenericError);
    struct Case {
        const char* name;
        std::string representation;
        int32_t status;
        // How far the template moved: a fresh startNumber of 13 against the old 10 gives 3. A
        // refused refresh leaves it at 0.
        int32_t numberOffset;
    } cases[] = {
        {"moved template", "<Representation id=\"a\">" + tmpl + "13\"/></Representation>", kSuccess, 3},
        {"other id", "<Representation id=\"b\">" + tmpl + "13\"/></Representation>", kGenericError, 0},
        {"template gone", "<Representation id=\"a\"><SegmentList duration=\"2\"><SegmentURL media=\"m\"/>"
                          "</SegmentList></Representation>",
         kGenericError, 0},
    };
    for (const Case& c : cases) {
        // Parsed anew for each case, since ApplyRefresh changes the set it is called on.
        auto before = ParseSets("<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"a\">" + tmpl +
                                "10\"/></Representation></AdaptationSet>");
        auto fresh = ParseSets("<AdaptationSet mimeType=\"video/mp4\">" + c.representation + "</AdaptationSet>");
        ASSERT_EQ(fresh->status, kSuccess) << c.name;
        EXPECT_EQ(before->sets[0]->ApplyRefresh(fresh->sets[0].get(), 0), c.status) << c.name;
        EXPECT_EQ(before->sets[0]->representations[0]->segmentInfo.segmentTemplate->numberOffset, c.numberOffset)
            << c.name;
    }
    // A SegmentList representation is matched but has nothing to move.
    const std::string list = "<Representation id=\"a\"><SegmentList duration=\"2\"><SegmentURL media=\"m\"/>"
                             "</SegmentList></Representation>";
    auto listed = ParseSets("<AdaptationSet mimeType=\"video/mp4\">" + list + "</AdaptationSet>");
    auto relisted = ParseSets("<AdaptationSet mimeType=\"video/mp4\">" + list + "</AdaptationSet>");
    EXPECT_EQ(listed->sets[0]->ApplyRefresh(relisted->sets[0].get(), 0), kSuccess);
}

// Drives the playing position of two representations, one by template and one by SegmentBase
// ranges, through steps, a switch, an alignment and a copy.
TEST(DASHAdaptationSetTest, StepsRangesAndRepresentationSwitches) {
    auto p = ParseSets(
        "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"a\">"
        "<SegmentTemplate media=\"$Number$.m4s\" duration=\"4\" timescale=\"1\"/></Representation>"
        "<Representation id=\"b\"><SegmentBase indexRange=\"0-99\"/></Representation></AdaptationSet>");
    ASSERT_EQ(p->status, kSuccess);
    DASHRepresentation& a = *p->sets[0]->representations[0];
    // 40 s in nanoseconds; with segments of 4 s that is ten, indexes 0 to 9.
    const int64_t period = 40LL * 1000000000;
    a.segmentIndex = 8;
    // 8 + 5 would be 13, past the end: the step returns -1 and leaves the index at 10, one after
    // the last.
    EXPECT_EQ(a.Step(period, 0, 5, 0, INT64_MAX), -1);
    EXPECT_EQ(a.segmentIndex, 10);
    a.segmentIndex = 3;
    EXPECT_EQ(a.Step(period, 0, 1, 0, INT64_MAX), 0);
    EXPECT_EQ(a.segmentIndex, 4);
    DASHRepresentation& b = *p->sets[0]->representations[1];
    KernelArray<SegmentRange> ranges;
    for (int i = 0; i < 3; ++i) {
        SegmentRange e;
        // The ranges cover 0 to 4 s, 4 to 8 s and 8 to 12 s.
        e.start = int64_t(i) * 4000000000;
        e.duration = 4000000000;
        ranges.Append(e);
    }
    // A time waiting for the ranges to become known. 7 s falls into the second range, so the index
    // becomes 1, and INT64_MAX then says that nothing is waiting.
    b.pendingTime = 7000000000;
    b.rangeIndex = -1;
    b.SetSegmentRanges(ranges);
    EXPECT_EQ(b.rangeIndex, 1);
    EXPECT_EQ(b.pendingTime, INT64_MAX);
    // Leaving a SegmentBase representation carries its time over.
    p->sets[0]->SetCurrentRepresentation(&b);
    p->sets[0]->SetCurrentRepresentation(&a);
    EXPECT_EQ(a.rangeIndex, 1);
    // The time carried over is the start of the range left, 4 s, and not the 7 s once asked for.
    EXPECT_EQ(a.pendingTime, 4000000000);
    // 9 s lies in segment 9 / 4 = 2, which starts at 8 s; that start is returned.
    EXPECT_EQ(p->sets[0]->AlignToTime(9000000000, 0, period), 8000000000);
    EXPECT_EQ(a.segmentIndex, 2);
    EXPECT_EQ(p->sets[0]->GetSegmentDuration(), 4000000000);
    // A copy for another period starts from the beginning.
    DASHAdaptationSet copy(*p->sets[0], &p->period);
    ASSERT_EQ(copy.representations.count, 2u);
    // The copy points into its own representations, and they point back at the copy; the source's
    // index of 2 is not taken along.
    EXPECT_EQ(copy.currentRepresentation, copy.representations[0]);
    EXPECT_EQ(copy.currentRepresentation->segmentIndex, 0);
    EXPECT_EQ(copy.currentRepresentation->adaptationSet, &copy);
}

}  // namespace
